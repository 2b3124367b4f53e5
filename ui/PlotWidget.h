#pragma once

#include <QString>
#include <QWidget>

class QCustomPlot;

namespace fenmoor::ui {

// The live chart card of the test pages: one quantity over time with a
// measured and an optional target series.
class PlotWidget : public QWidget {
    Q_OBJECT

public:
    PlotWidget(const QString& title, const QString& yLabel, QWidget* parent = nullptr);
    ~PlotWidget() override;

    void append(double x, double actual, double target, bool hasTarget);
    void appendActual(double x, double value);
    void appendTarget(double x, double value);
    void advanceTimeline(double x);
    void breakSeries();
    void clear();
    void resetView();
    void resetFromInteraction();
    void setWindow(double seconds);
    void setRollingWindow(double window, double lead, double margin);
    void setRollingWindow(double window, double lead, double lowerMargin, double upperMargin);
    void setMotionSeries();
    void setSeriesNames(const QString& actual, const QString& target);
    void setAxisLabel(const QString& yLabel);
    void setScatterOnly(bool scatterOnly);
    void setPaused(bool paused);
    void showTargetGraph();
    int sampleCount() const;
    void scheduleReplot();
    void applyTheme();
    void refreshTheme();

    // The chart itself, for a page that sets its own x-axis label.
    QCustomPlot* customPlot() const { return plot; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCustomPlot* plot = nullptr;
};

} // namespace fenmoor::ui

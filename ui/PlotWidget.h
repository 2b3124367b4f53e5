#pragma once

#include "ui/PlotMath.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <limits>

class QCPGraph;
class QCustomPlot;
class QLabel;

namespace fenmoor::ui {

class InteractivePlot;
class SampleGraph;

// A graph on `chart` that, as a plot card's, hands at most two points per
// pixel column to the drawing and draws its lines in one painter call.
QCPGraph* addColumnGraph(QCustomPlot* chart);
// Drops what a column graph kept of its data: for whoever clears or replaces it.
void forgetColumns(QCPGraph* graph);
// The zoom window's copy of `source`: a plot card's keeps its reduction.
void addZoomGraph(QCustomPlot* zoomChart, const QCPGraph* source);

// The dashes that the last draw of a plot card's graph, or of its copy in a
// zoom window, cut for a dashed line; 0 for any other graph.
qsizetype drawnDashes(const QCPGraph* graph);

// The live chart card of the test pages: one quantity over time with a
// measured and an optional target series.
//
// Fed from the GUI thread at up to 1000 samples a second per series, it stays
// cheap: appends only mark the chart dirty, a replot runs at most every 33 ms
// and only while visible and not paused, each card on screen in its own slot
// of that period (so that a page's charts do not draw in one burst), a
// rolling window is trimmed every 0.032 s of plot time with its extremes kept
// incrementally, and in motion mode each series is reduced to two points per
// pixel column before drawing.
class PlotWidget : public QWidget {
    Q_OBJECT

public:
    using RollingRange = detail::RollingRange;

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
    // The value (left) axis label.
    void setAxisLabel(const QString& yLabel);
    void setScatterOnly(bool scatterOnly);
    void setPaused(bool paused);
    void showTargetGraph();
    int sampleCount() const;
    void scheduleReplot();
    void applyTheme();
    void refreshTheme();

    // The chart itself, for a page that sets its own x-axis label.
    QCustomPlot* customPlot() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    enum class Series {
        Actual,
        Target
    };

    void addPoint(Series series, double x, double value, bool gapOnPause);
    void setTargetShown(bool shown);
    void finishAppend(double x);
    void trimBefore(double key);
    void updateRanges(double x);
    void enterManualView();
    void replotStep();
    void leaveSlots();

    InteractivePlot* plot = nullptr;
    SampleGraph* actualGraph = nullptr;
    SampleGraph* targetGraph = nullptr;
    QLabel* pausedLabel = nullptr;
    QLabel* actualLegend = nullptr;
    QLabel* targetLegend = nullptr;
    QLabel* actualSwatch = nullptr;
    QLabel* targetSwatch = nullptr;
    QLabel* helpLabel = nullptr;
    RollingRange actualRange;
    RollingRange targetRange;
    double lastTrimTime = -1;
    bool motionMode = false;
    // objectName "plotReplot": tests fire it instead of waiting.
    QTimer replotTimer;
    double lastReplotMs = -std::numeric_limits<double>::infinity();
    double windowSeconds = 30;
    double leadSeconds = 3;
    double lowerMargin = 1;
    double upperMargin = 1;
    double latestTime = 0;
    bool dirty = true;
    bool rescalePending = false;
    bool paused = false;
    bool targetShown = false;
    bool follow = true;
    bool rolling = false;
    bool actualBreakPending = false;
    bool targetBreakPending = false;
};

}  // namespace fenmoor::ui

#include "ui/PlotWidget.h"

#include <qcustomplot.h>

#include <QVBoxLayout>

namespace fenmoor::ui {

PlotWidget::PlotWidget(const QString&, const QString&, QWidget* parent) : QWidget(parent)
{
    setObjectName("plotCard");
    auto* layout = new QVBoxLayout(this);
    plot = new QCustomPlot(this);
    layout->addWidget(plot);
}

PlotWidget::~PlotWidget() = default;

void PlotWidget::append(double, double, double, bool) {}
void PlotWidget::appendActual(double, double) {}
void PlotWidget::appendTarget(double, double) {}
void PlotWidget::advanceTimeline(double) {}
void PlotWidget::breakSeries() {}
void PlotWidget::clear() {}
void PlotWidget::resetView() {}
void PlotWidget::resetFromInteraction() {}
void PlotWidget::setWindow(double) {}
void PlotWidget::setRollingWindow(double, double, double) {}
void PlotWidget::setRollingWindow(double, double, double, double) {}
void PlotWidget::setMotionSeries() {}
void PlotWidget::setSeriesNames(const QString&, const QString&) {}
void PlotWidget::setAxisLabel(const QString&) {}
void PlotWidget::setScatterOnly(bool) {}
void PlotWidget::setPaused(bool) {}
void PlotWidget::showTargetGraph() {}
int PlotWidget::sampleCount() const { return 0; }
void PlotWidget::scheduleReplot() {}
void PlotWidget::applyTheme() {}
void PlotWidget::refreshTheme() {}
void PlotWidget::showEvent(QShowEvent* event) { QWidget::showEvent(event); }

} // namespace fenmoor::ui

#pragma once

#include <QString>

class QCPGraph;
class QCustomPlot;
class QToolButton;
class QWidget;

namespace fenmoor::ui {

// A "↗" button that opens one zoom window for the source chart; the window
// shares the source graphs' data and closes when the source goes.
QToolButton* channelZoom(QWidget* parent, QCustomPlot* source, const QString& name,
                         void (*addGraph)(QCustomPlot*, const QCPGraph*) = nullptr);

}  // namespace fenmoor::ui

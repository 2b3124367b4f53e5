/*
 * Makes a button that opens a live, enlarged copy of a chart in its own window. A click reaches
 * the state shared with the button, which either brings the open window forward or builds a new
 * one. From then on a timer owned by the window copies graphs, styles and, while the zoom chart's
 * "follow" property is true, axis ranges from the source. Data flows one way, and guarded pointers
 * let the source or the window go first.
 */
#include "ui/ChannelZoom.h"

#include "ui/Localization.h"
#include "ui/Theme.h"

#include <qcustomplot.h>

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace fenmoor::ui {

namespace {

using GraphFactory = void (*)(QCustomPlot*, const QCPGraph*);

// What one zoom button remembers between clicks.
struct ZoomButtonState {
    // Stays usable as a raw pointer because the click connection has this widget as its context
    // and ends with it.
    QWidget* parent = nullptr;
    QPointer<QCustomPlot> source;
    QString name;
    GraphFactory addGraph = nullptr;
    // Goes null once a closed window is deleted, which is how the next click knows to build a new
    // one.
    QPointer<QDialog> window;
};

// Mirrors the source chart into the zoom chart: the graph list, the shared
// data containers, the styles and, while following, the axis ranges.
void refresh(QDialog* window, QCustomPlot* zoom, QCustomPlot* source, GraphFactory addGraph)
{
    // A hidden or minimised window costs nothing per tick; the first tick after it is restored
    // catches up.
    if (!source || !window->isVisible() || window->isMinimized())
        return;
    if (zoom->graphCount() != source->graphCount()) {
        zoom->clearGraphs();
        // Seven graphs switch antialiasing off, six leave it as it was.
        if (source->graphCount() > 6)
            zoom->setNotAntialiasedElements(QCP::aePlottables);
        for (int i = 0; i < source->graphCount(); ++i) {
            if (addGraph)
                addGraph(zoom, source->graph(i));
            else
                zoom->addGraph();
        }
    }
    // A factory that added no graph (or more than one) must not leave us
    // reading past the end of either list.
    const int count = std::min(zoom->graphCount(), source->graphCount());
    for (int i = 0; i < count; ++i) {
        QCPGraph* graph = zoom->graph(i);
        const QCPGraph* original = source->graph(i);
        // Both graphs hold the same container, so samples added to the source appear here without
        // a copy. The pointer differs only for a new graph or after the source was given another
        // container.
        if (graph->data() != original->data())
            graph->setData(original->data());
        graph->setPen(original->pen());
        graph->setLineStyle(original->lineStyle());
        graph->setScatterStyle(original->scatterStyle());
        graph->setVisible(original->visible());
        graph->setName(original->name());
        // Hidden graphs lose their legend entry and regain it when shown, so the item count tested
        // after the loop covers visible graphs only.
        if (!original->visible())
            graph->removeFromLegend();
        else if (!zoom->legend->hasItemWithPlottable(graph))
            graph->addToLegend();
    }
    zoom->legend->setVisible(zoom->legend->itemCount() > 0);
    if (zoom->property("follow").toBool()) {
        zoom->xAxis->setRange(source->xAxis->range());
        zoom->yAxis->setRange(source->yAxis->range());
    }
    zoom->replot(QCustomPlot::rpQueuedReplot);
}

// Runs once per window, before the first refresh; graph pens are not set here because refresh
// copies them from the source.
void styleZoomChart(QCustomPlot* zoom)
{
    const ThemeColors colors(savedBackground());
    zoom->setBackground(colors.plot);
    zoom->axisRect()->setBackground(colors.plot);
    zoom->legend->setBrush(colors.plot);
    zoom->legend->setTextColor(colors.text);
    zoom->legend->setBorderPen(QPen(colors.border));
    for (QCPAxis* axis : {zoom->xAxis, zoom->yAxis}) {
        axis->setTickLabelColor(colors.text);
        axis->setLabelColor(colors.text);
        axis->setBasePen(QPen(colors.border));
        axis->setTickPen(QPen(colors.border));
        axis->setSubTickPen(QPen(colors.border));
        axis->grid()->setPen(QPen(colors.grid, 1, Qt::SolidLine));
    }
}

void open(const std::shared_ptr<ZoomButtonState>& state)
{
    if (state->window) {
        state->window->showNormal();
        state->window->raise();
        state->window->activateWindow();
        return;
    }
    if (!state->source)
        return;
    QCustomPlot* const source = state->source;

    auto* window = new QDialog(state->parent, Qt::Window);
    state->window = window;
    window->setObjectName("channelZoomWindow");
    // Closing deletes the dialog and with it the chart, the timer and the connections that use it
    // as context.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(state->name + QStringLiteral("  ·  ") + i18n::text(QStringLiteral("实时波形")));
    window->resize(920, 540);

    auto* layout = new QVBoxLayout(window);
    layout->addWidget(new QLabel(QStringLiteral("滚轮缩放，拖动平移，双击恢复实时跟随"), window));
    auto* zoom = new QCustomPlot(window);
    layout->addWidget(zoom, 1);

    styleZoomChart(zoom);
    zoom->setPlottingHint(QCP::phFastPolylines, true);
    zoom->setNoAntialiasingOnDrag(true);
    zoom->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    zoom->xAxis->setLabel(QStringLiteral("时间 / s"));
    zoom->yAxis->setLabel(source->yAxis->label());
    zoom->setProperty("follow", true);

    const GraphFactory addGraph = state->addGraph;
    // The refresh step holds a guarded pointer, so a tick after the source is gone passes null and
    // refresh returns at once.
    QPointer<QCustomPlot> guardedSource = source;
    auto step = [window, zoom, guardedSource, addGraph] { refresh(window, zoom, guardedSource, addGraph); };

    // Without clearing the flag, the next tick would overwrite the range the user has just chosen.
    // A plain click stops following too; the first press of a double click does so as well, then
    // the double click turns it on again.
    QObject::connect(zoom, &QCustomPlot::mouseWheel, window, [zoom] { zoom->setProperty("follow", false); });
    QObject::connect(zoom, &QCustomPlot::mousePress, window, [zoom] { zoom->setProperty("follow", false); });
    QObject::connect(zoom, &QCustomPlot::mouseDoubleClick, window, [zoom, step] {
        zoom->setProperty("follow", true);
        step();
    });
    // objectName "channelZoomRefresh": tests fire it instead of waiting.
    auto* timer = new QTimer(window);
    timer->setObjectName("channelZoomRefresh");
    // 50 ms gives at most 20 refreshes a second.
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, window, step);
    QObject::connect(source, &QObject::destroyed, window, [timer, window] {
        timer->stop();
        window->close();
    });

    // Must come before the first step, since refresh does nothing while the window is not visible.
    window->show();
    step();
    timer->start();
}

}  // namespace

QToolButton* channelZoom(QWidget* parent, QCustomPlot* source, const QString& name,
                         void (*addGraph)(QCustomPlot*, const QCPGraph*))
{
    auto* button = new QToolButton(parent);
    button->setObjectName("channelZoom");
    button->setText(QStringLiteral("↗"));
    button->setToolTip(QStringLiteral("单独放大 · ") + name);
    button->setFixedSize(27, 24);
    button->setAutoRaise(true);

    auto state = std::make_shared<ZoomButtonState>();
    state->parent = parent;
    state->source = source;
    state->name = name;
    state->addGraph = addGraph;
    // The lambda's copy of the shared pointer keeps the state alive as long as the connection.
    // Without a parent the button itself serves as context, because connect needs a non-null one.
    QObject::connect(button, &QToolButton::clicked, parent ? static_cast<QObject*>(parent) : button,
                     [state] { open(state); });
    return button;
}

}  // namespace fenmoor::ui

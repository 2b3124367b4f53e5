/*
 * Builds four live plots and keeps them fed, ranged and drawn. addLane() gives a joint eight
 * graphs, append() fills them through the returned Lane, and trimIfDue() bounds what is stored.
 * Appending draws nothing: it sets dirty, and the next repaint() with the panel on screen moves
 * the axes if following is set, draws the first plot and starts timers for the others. Wheel or
 * mouse press on a plot clears following, so the ranges stay with the user until resetFollowing().
 */
#include "ui/pages/MultiJointPlots.h"

#include "ui/AxisLabels.h"
#include "ui/ChannelZoom.h"
#include "ui/Localization.h"
#include "ui/PlotWidget.h"
#include "ui/Theme.h"
#include "ui/Widgets.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace fenmoor::ui::multijoint {

namespace {

const char* const valueLabels[MultiJointPlots::plotCount] = {"位置 / rad", "速度 / rad/s", "力矩 / N·m", "温度 / °C"};

// Graph k of a lane: its plot, its name suffix and whether it is dashed.
struct GraphSpec {
    int plot;
    const char* name;
    bool dashed;
};
// The order is a contract: append() fills values[g] in it, and applyVisibility() takes even g
// below 6 as feedback, odd g below 6 as target, and 6 and 7 as temperatures.
constexpr GraphSpec graphSpecs[8] = {{0, "反馈", false}, {0, "给定", true}, {1, "反馈", false}, {1, "给定", true},
                                     {2, "反馈", false}, {2, "给定", true}, {3, "电机", false}, {3, "驱动", true}};

// At most five value ticks, and as many as the axis height has room for:
// the ticker's rounding to readable steps can give half as many again, and
// even then the labels of a short plot must keep apart.
void fitValueTicks(QCustomPlot* plot)
{
    const QMargins margins = plot->axisRect()->margins();
    const int height = plot->viewport().height() - margins.top() - margins.bottom();
    const int labelRoom = QFontMetrics(plot->yAxis->tickLabelFont()).height() + 2;
    // With 90 px of height and 17 px per label this gives 180 / 51 = 3 ticks; even 4 labels after
    // rounding need only 68 px. The lower bound keeps one tick on a plot with hardly any height.
    plot->yAxis->ticker()->setTickCount(std::clamp(height * 2 / (3 * labelRoom), 1, 5));
}

}  // namespace

// The connections below capture this, so the object must stay at its address for as long as page
// and the plots can deliver signals. The panel is created without a parent; whoever takes it from
// panel() has to place it.
MultiJointPlots::MultiJointPlots(QWidget* page) : m_page(page)
{
    m_panel = new QWidget;
    auto* layout = new QVBoxLayout(m_panel);

    auto* strip = new QWidget;
    m_toggleStrip = new QHBoxLayout(strip);
    m_toggleStrip->setContentsMargins(0, 0, 0, 0);
    m_toggleStrip->setAlignment(Qt::AlignLeft);
    // The toggles sit in a scroll area so that many joints scroll sideways instead of forcing the
    // page wider.
    auto* stripArea = new QScrollArea;
    stripArea->setFrameShape(QFrame::NoFrame);
    stripArea->setWidgetResizable(true);
    stripArea->setFixedHeight(44);
    stripArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripArea->setWidget(strip);

    m_feedbackBox = new QCheckBox(QStringLiteral("反馈 / 实线"));
    m_feedbackBox->setChecked(true);
    m_targetBox = new QCheckBox(QStringLiteral("给定 / 虚线"));
    m_targetBox->setChecked(true);
    QPushButton* restore = widgets::button("恢复缩放", QString());
    QPushButton* clear = widgets::button("清空波形", QString());
    auto* top = new QHBoxLayout;
    top->addWidget(stripArea, 1);
    top->addWidget(m_feedbackBox);
    top->addWidget(m_targetBox);
    top->addWidget(widgets::label("温度  电机 ━  驱动 ┄", "muted"));
    top->addWidget(restore);
    top->addWidget(clear);
    layout->addLayout(top);

    // One ticker serves all four time axes. The value axes keep their own, because fitValueTicks()
    // sets a tick count per plot.
    QSharedPointer<QCPAxisTicker> ticker(new QCPAxisTicker);
    ticker->setTickCount(6);
    for (int i = 0; i < plotCount; ++i) {
        auto* plot = new QCustomPlot;
        m_plots[i] = plot;
        plot->setObjectName(QStringLiteral("multiPlot%1").arg(i));
        plot->setMinimumSize(160, 94);
        // Only top and bottom adapt to their labels. The fixed left and right margins keep the
        // time axes of the stacked plots aligned, however wide the value labels get.
        plot->axisRect()->setAutoMargins(QCP::msTop | QCP::msBottom);
        plot->axisRect()->setMargins(QMargins(95, 0, 20, 0));
        plot->xAxis->setTicker(ticker);
        plot->setPlottingHint(QCP::phFastPolylines, true);
        // No legend is shown; its items would still be laid out at every replot.
        plot->setAutoAddPlottableToLegend(false);
        plot->setNotAntialiasedElements(QCP::aePlottables);
        plot->setNoAntialiasingOnDrag(true);
        plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
        plot->xAxis->setRange(0, followSeconds);
        plot->yAxis->setRange(-1, 1);
        plot->yAxis->setLabel(QString::fromUtf8(valueLabels[i]));
        if (i == plotCount - 1)
            plot->xAxis->setLabel(QStringLiteral("时间 / s"));
        cacheAxisLabels(plot);
        plot->setToolTip(QStringLiteral("滚轮缩放，按住左键平移，双击恢复跟随。保留最近 30 秒。"));
        // Fitting before each draw lets the tick count follow a resized plot or changed margins.
        QObject::connect(plot, &QCustomPlot::beforeReplot, plot, [plot] { fitValueTicks(plot); });

        QToolButton* zoom = channelZoom(page, plot, QString::fromUtf8(valueLabels[i]), &addZoomGraph);
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        row->addWidget(plot, 1);
        row->addWidget(zoom, 0, Qt::AlignTop);
        layout->addLayout(row, 1);

        // objectName "multiPlotSlot": the plot's turn in the period; tests fire it.
        auto* slot = new QTimer(plot);
        slot->setObjectName("multiPlotSlot");
        slot->setSingleShot(true);
        slot->setTimerType(Qt::PreciseTimer);
        // Gives delays of 0, 10, 20 and 30 ms. The longest is below the 40 ms period, so a slot
        // fires before the next repaint() would restart it.
        slot->setInterval(i * repaintPeriodMs / plotCount);
        QObject::connect(slot, &QTimer::timeout, plot, [plot] {
            // The page may have been hidden between the start of the timer and its firing.
            if (plot->isVisible())
                plot->replot(QCustomPlot::rpQueuedRefresh);
        });
        m_slots[i] = slot;

        QObject::connect(plot, &QCustomPlot::mouseWheel, page, [this] { following = false; });
        QObject::connect(plot, &QCustomPlot::mousePress, page, [this] { following = false; });
        QObject::connect(plot, &QCustomPlot::mouseDoubleClick, page, [this] { resetFollowing(); });
        QObject::connect(plot->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), page,
                         [this, i](const QCPRange& range) { coupleTimeRange(i, range); });
    }

    QObject::connect(restore, &QPushButton::clicked, page, [this] { resetFollowing(); });
    QObject::connect(clear, &QPushButton::clicked, page, [this] { clearData(); });
    QObject::connect(m_feedbackBox, &QCheckBox::toggled, page, [this] { applyVisibility(); });
    QObject::connect(m_targetBox, &QCheckBox::toggled, page, [this] { applyVisibility(); });
}

MultiJointPlots::Lane MultiJointPlots::addLane(const QString& name, const QColor& colour, int k)
{
    Lane lane;
    lane.toggle = new QCheckBox(name);
    lane.toggle->setStyleSheet(QStringLiteral("color:") + colour.name() + QStringLiteral("; font-weight:600;"));
    // The first seven joints start shown, later ones hidden. This is set before toggled is
    // connected, so it does not trigger applyVisibility().
    lane.toggle->setChecked(k < 7);
    m_toggleStrip->addWidget(lane.toggle);
    QObject::connect(lane.toggle, &QCheckBox::toggled, m_page, [this] { applyVisibility(); });

    for (int g = 0; g < 8; ++g) {
        const GraphSpec& spec = graphSpecs[g];
        QCPGraph* graph = addColumnGraph(m_plots[spec.plot]);
        QPen pen(colour, 1, spec.dashed ? Qt::DashLine : Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
        pen.setCosmetic(true);
        graph->setPen(pen);
        graph->setAdaptiveSampling(true);
        graph->setName(name + QStringLiteral(" · ") + QString::fromUtf8(spec.name));
        lane.graphs[g] = graph;
    }
    // The lane must be in the list before applyVisibility(), which sets only listed lanes. The
    // list and the caller hold copies with the same pointers; both sets dangle once clearLanes()
    // has run.
    m_lanes.append(lane);
    applyVisibility();
    return lane;
}

void MultiJointPlots::clearLanes()
{
    for (QCustomPlot* plot : m_plots)
        plot->clearGraphs();
    while (QLayoutItem* item = m_toggleStrip->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_lanes.clear();
    // The keys are addresses of deleted graphs. A new graph could get the same address and would
    // inherit the old extremes.
    m_followRanges.clear();
}

void MultiJointPlots::applyVisibility()
{
    for (const Lane& lane : std::as_const(m_lanes)) {
        const bool shown = lane.toggle->isChecked();
        for (int g = 0; g < 8; ++g) {
            bool visible = shown;
            // The line-style boxes govern graphs 0 to 5 only. With the target box off, 1, 3 and 5
            // disappear, while the dashed temperature graph 7 still follows the joint's toggle.
            if (shown && g < 6)
                visible = g % 2 == 0 ? m_feedbackBox->isChecked() : m_targetBox->isChecked();
            lane.graphs[g]->setVisible(visible);
        }
    }
    dirty = true;
}

void MultiJointPlots::append(const Lane& lane, const JointSample& sample)
{
    const QList<Telemetry>& feedback = sample.feedbackSamples;
    const qsizetype n = feedback.size();
    if (n == 0)
        return;
    // The maximum over all lanes, so a joint that reports late cannot pull the shared window back.
    latestTime = std::max(latestTime, feedback.last().time);

    QVector<double> keys(n);
    std::array<QVector<double>, 8> values;
    for (QVector<double>& v : values)
        v.resize(n);
    for (qsizetype j = 0; j < n; ++j) {
        const Telemetry& f = feedback.at(j);
        // Targets pair with feedback by index, and sample.target fills in when there are fewer.
        // With three feedback samples and one sent target, j = 0 uses the sent one, j = 1 and 2
        // use sample.target.
        const Motion& t = sample.sentTargets.size() > j ? sample.sentTargets.at(j) : sample.target;
        keys[j] = f.time;
        values[0][j] = f.position;
        values[1][j] = t.position;
        values[2][j] = f.velocity;
        values[3][j] = t.velocity;
        values[4][j] = f.torque;
        values[5][j] = t.torque;
        values[6][j] = f.motorTemperature;
        values[7][j] = f.driverTemperature;
    }
    for (int g = 0; g < 8; ++g) {
        // The last argument promises QCustomPlot that the batch is in ascending key order, so
        // feedbackSamples must be sorted by time.
        lane.graphs[g]->addData(keys, values[g], true);
        FollowRange& follow = m_followRanges[lane.graphs[g]];
        for (qsizetype j = 0; j < n; ++j) {
            // Equal times are fine, a step back is not: keys 1.00, 1.02, 1.01 make the third
            // sample clear exact. It stays cleared, and followWindow() scans the graph, until
            // clearData() or clearLanes() drops the entry.
            if (keys[j] < follow.lastKey)
                follow.exact = false;
            follow.lastKey = std::max(follow.lastKey, keys[j]);
            // Values that are not finite are kept out of the extremes, yet their time still
            // advances lastKey.
            if (follow.exact && std::isfinite(values[g][j]))
                follow.range.append(keys[j], values[g][j]);
        }
    }
    dirty = true;
}

void MultiJointPlots::trimIfDue()
{
    if (latestTime - lastTrimTime < trimEverySeconds)
        return;
    // At latestTime 42 the graphs lose points before 12, and the rolling ranges are trimmed to 36.
    const double oldest = latestTime - keptSeconds;
    for (QCustomPlot* plot : m_plots) {
        for (int g = 0; g < plot->graphCount(); ++g)
            plot->graph(g)->data()->removeBefore(oldest);
    }
    // followWindow() trims too, but only while following and only for visible graphs; without this
    // the other ranges would keep growing.
    for (auto& [graph, follow] : m_followRanges)
        follow.range.trim(latestTime - followSeconds);
    lastTrimTime = latestTime;
}

void MultiJointPlots::clearData()
{
    for (QCustomPlot* plot : m_plots) {
        for (int g = 0; g < plot->graphCount(); ++g) {
            plot->graph(g)->data()->clear();
            forgetColumns(plot->graph(g));
        }
    }
    // The extremes describe points that are gone. append() creates fresh, exact entries on its
    // next call.
    m_followRanges.clear();
    dirty = true;
}

void MultiJointPlots::resetFollowing()
{
    // The axes move only at the next repaint(), through followWindow().
    following = true;
    dirty = true;
}

void MultiJointPlots::followWindow(QCustomPlot* plot)
{
    // At 4 s the window is 0 to 6; at 9.5 s it is 3.5 to 9.5.
    if (latestTime > followSeconds)
        plot->xAxis->setRange(latestTime - followSeconds, latestTime);
    else
        plot->xAxis->setRange(0, followSeconds);

    const QCPRange window = plot->xAxis->range();
    bool any = false;
    QCPRange values;
    for (int g = 0; g < plot->graphCount(); ++g) {
        QCPGraph* graph = plot->graph(g);
        if (!graph->visible() || graph->data()->isEmpty())
            continue;
        bool found = false;
        QCPRange range;
        const auto follow = m_followRanges.find(graph);
        // The rolling extremes have no upper limit in time, so they match the window only if it
        // reaches the graph's newest sample.
        if (follow != m_followRanges.end() && follow->second.exact && window.upper >= follow->second.lastKey) {
            detail::RollingRange& rolling = follow->second.range;
            // Trimmed samples do not come back, which suits a window that moves only forward as
            // append() raises latestTime.
            rolling.trim(window.lower);
            found = !rolling.empty();
            if (found)
                range = QCPRange(rolling.minimum(), rolling.maximum());
        } else {
            range = graph->getValueRange(found, QCP::sdBoth, window);
        }
        if (!found)
            continue;
        // A default QCPRange is 0 to 0; expanding it would turn values of 3 to 4 into 0 to 4.
        if (any)
            values.expand(range);
        else
            values = range;
        any = true;
    }
    // With nothing visible in the window the value axis keeps its range, though the time axis has
    // moved.
    if (!any)
        return;
    // A nearly constant signal gets a span of 1 around its centre, so 2.000 to 2.004 becomes 1.502
    // to 2.502. This avoids a zero-size range and keeps tiny noise from filling the plot.
    if (values.size() < 0.02) {
        const double centre = values.center();
        values = QCPRange(centre - 0.5, centre + 0.5);
    }
    plot->yAxis->setRange(values);
    // Leaves 6 % of the span free at each end: 0 to 10 becomes -0.6 to 10.6.
    plot->yAxis->scaleRange(1.12);
}

bool MultiJointPlots::repaint(bool onScreen)
{
    // dirty survives calls made off screen, so the first one on screen draws what has gathered.
    if (!dirty || !onScreen)
        return false;
    for (int i = 0; i < plotCount; ++i) {
        QCustomPlot* plot = m_plots[i];
        if (following && latestTime > 0)
            followWindow(plot);
        // One plot per slot of the page's period rather than all four in one burst.
        if (i == 0) {
            plot->replot(QCustomPlot::rpQueuedReplot);
            continue;
        }
        m_slots[i]->start();
    }
    // Must come after the loop: followWindow() moves the time axis, which makes coupleTimeRange()
    // set dirty again. Cleared earlier, the flag would cause another draw without new data.
    dirty = false;
    return true;
}

void MultiJointPlots::coupleTimeRange(int source, const QCPRange& range)
{
    // Setting the other axes emits rangeChanged for each of them and re-enters here; the flag
    // stops the recursion.
    if (rangeSyncing)
        return;
    rangeSyncing = true;
    for (int i = 0; i < plotCount; ++i) {
        if (i != source)
            m_plots[i]->xAxis->setRange(range);
    }
    rangeSyncing = false;
    // Dragging redraws only the plot under the mouse; the others get their new range on screen
    // through the next repaint().
    dirty = true;
}

void MultiJointPlots::theme()
{
    const ThemeColors colors(savedBackground());
    for (QCustomPlot* plot : m_plots) {
        plot->setBackground(colors.plot);
        plot->axisRect()->setBackground(colors.plot);
        for (QCPAxis* axis : {plot->xAxis, plot->yAxis}) {
            axis->setTickLabelColor(colors.text);
            axis->setLabelColor(colors.text);
            axis->grid()->setPen(QPen(colors.grid));
            axis->setBasePen(QPen(colors.border));
            axis->setTickPen(QPen(colors.border));
            axis->setSubTickPen(QPen(colors.border));
        }
        // Queued directly instead of through dirty, so new colours appear without waiting for
        // repaint(), and the axis ranges stay as they are.
        plot->replot(QCustomPlot::rpQueuedReplot);
    }
}

}  // namespace fenmoor::ui::multijoint

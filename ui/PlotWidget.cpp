/*
 * Shows a live chart card with an actual and a target series, its axes following the newest
 * sample. The append methods put samples into the graphs, mark the card dirty and start a
 * single-shot timer; when it fires, replotStep() refits the axes and redraws, provided the card is
 * visible and not paused. Panning or zooming by mouse stops the following, and a double click
 * resumes it. The graphs reduce dense data to pixel columns before painting and may cache that
 * reduction, so clearing data must also forget the cache. Visible cards share a list and a clock
 * that spread their redraws over one period.
 */
#include "ui/PlotWidget.h"

#include "ui/AxisLabels.h"
#include "ui/ChannelZoom.h"
#include "ui/Localization.h"
#include "ui/Theme.h"
#include "ui/Widgets.h"

#include <qcustomplot.h>

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace fenmoor::ui {

using i18n::text;

// The chart of a plot card: QCustomPlot's own mouse handling, plus callbacks
// that tell the card when the user took over the axes or asked for them back.
class InteractivePlot : public QCustomPlot {
public:
    explicit InteractivePlot(QWidget* parent) : QCustomPlot(parent) { }

    // Each callback may be left empty; the handlers test it before calling. The card sets them
    // right after creating its layout.
    std::function<void()> panStarted;
    std::function<void()> zoomed;
    std::function<void()> resetRequested;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        pressPosition = event->position();
        pressedButton = int(event->button());
        dragging = false;
        // The mode must be set before the base class sees the press, because that is where
        // QCustomPlot decides between starting a zoom rectangle and starting a range drag.
        setSelectionRectMode(event->button() == Qt::RightButton ? QCP::srmZoom : QCP::srmNone);
        QCustomPlot::mousePressEvent(event);
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (pressedButton == int(Qt::LeftButton) && !dragging) {
            const QPointF moved = event->position() - pressPosition;
            // A press that wobbles by a pixel or two is still a click and leaves the live view
            // alone. The distance is the sum of both axes, so 2 px across and 1 px down already
            // counts as a pan. The dragging flag limits the callback to one call per press.
            if (std::abs(moved.x()) + std::abs(moved.y()) >= 3) {
                dragging = true;
                if (panStarted)
                    panStarted();
            }
        }
        QCustomPlot::mouseMoveEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The base class goes first because it applies the dragged rectangle to the axes here;
        // switching the mode to none beforehand would cancel the rectangle and lose the zoom.
        QCustomPlot::mouseReleaseEvent(event);
        setSelectionRectMode(QCP::srmNone);
        if (event->button() == Qt::RightButton && zoomed)
            zoomed();
        pressedButton = 0;
        dragging = false;
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        setSelectionRectMode(QCP::srmNone);
        // Forgetting the button keeps a small movement before the second release from counting as
        // a pan, which would leave the live view that the double click has just restored.
        pressedButton = 0;
        dragging = false;
        QCustomPlot::mouseDoubleClickEvent(event);
        if (resetRequested)
            resetRequested();
        event->accept();
    }

    void wheelEvent(QWheelEvent* event) override
    {
        QCustomPlot::wheelEvent(event);
        if (zoomed)
            zoomed();
    }

private:
    QPointF pressPosition;
    // Holds a Qt::MouseButton value, or 0 while no press is being tracked.
    int pressedButton = 0;
    bool dragging = false;
};

// A graph that, when `decimate` is on, draws only what the pixel columns can
// show (keeping every peak and every gap) and draws a sample that stands
// alone between two gaps as a dot.
class SampleGraph : public QCPGraph {
public:
    SampleGraph(QCPAxis* keyAxis, QCPAxis* valueAxis) : QCPGraph(keyAxis, valueAxis) { }

    // Off by default, which leaves the point reduction to QCustomPlot's adaptive sampling.
    bool decimate = false;
    // Keeps the column reduction between draws; whoever clears or replaces
    // the data calls forgetColumns().
    bool cacheColumns = false;
    // The dashes the last draw of a dashed line cut.
    mutable qsizetype drawnDashes = 0;

    void forgetColumns() { columns.forget(); }

protected:
    void draw(QCPPainter* painter) override
    {
        // A true result means the line is settled, even if there was nothing to paint; the base
        // class runs only when drawColumns() declined before painting.
        if (!drawColumns(painter))
            QCPGraph::draw(painter);
    }

    // Kept for the drawing this class leaves to QCustomPlot (an export, say).
    void getOptimizedLineData(QVector<QCPGraphData>* lineData, const QCPGraphDataContainer::const_iterator& begin,
                              const QCPGraphDataContainer::const_iterator& end) const override
    {
        if (!decimate) {
            QCPGraph::getOptimizedLineData(lineData, begin, end);
            return;
        }
        if (!lineData)
            return;
        const QCPRange keys = keyAxis()->range();
        detail::decimateColumns(begin, end, keys.lower, keys.upper, double(keyAxis()->axisRect()->width()), *lineData);
    }

    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override
    {
        // The count is reset first so that a solid line, or one drawn by the base class, reports
        // zero dashes and not those of an earlier draw.
        drawnDashes = 0;
        if (!drawFastLines(painter, lines))
            QCPGraph::drawLinePlot(painter, lines);
        if (!decimate || painter->pen().style() == Qt::NoPen)
            return;
        drawLoneSamples(painter, lines);
    }

private:
    // The members carry the names of QCPGraphData's so that detail::decimateColumns can run over
    // mapped pixels as well as over raw samples; here key is the x pixel and value the y pixel.
    struct Pixel {
        double key;
        double value;
    };

    static bool finite(const QPointF& p) { return detail::finitePoint(p); }

    static void drawLoneSamples(QCPPainter* painter, const QList<QPointF>& lines)
    {
        const qsizetype count = lines.size();
        for (qsizetype i = 0; i < count; ++i) {
            // The ends of the list count as gaps. In the sequence NaN, p, NaN, q, r the point p
            // gets a dot, since no segment touches it, while q and r are joined by a line and get
            // none.
            if (finite(lines[i]) && (i == 0 || !finite(lines[i - 1])) && (i + 1 == count || !finite(lines[i + 1])))
                painter->drawPoint(lines[i]);
        }
    }

    // The pen's dash lengths in pixels (empty for a solid line); false for a
    // pen the cutting cannot follow.
    static bool dashLengths(const QPen& pen, QList<qreal>& lengths)
    {
        lengths.clear();
        if (pen.style() == Qt::SolidLine)
            return true;
        const QList<qreal> pattern = pen.dashPattern();
        // The pattern alternates dash and gap, so it needs an even number of entries. The negated
        // comparison rejects NaN along with zero and negative lengths.
        if (pattern.size() < 2 || pattern.size() % 2 != 0
            || std::any_of(pattern.begin(), pattern.end(), [](qreal v) { return !(v > 0); }))
            return false;
        // Qt gives dash patterns in units of the pen width, and pens thinner than 1 px count as 1
        // px. A pattern of 4, 2 on a 1.6 px pen becomes 6.4 px of dash and 3.2 px of gap.
        const qreal unit = std::max<qreal>(pen.widthF(), 1);
        for (const qreal v : pattern)
            lengths.append(v * unit);
        return true;
    }

    bool fastLinesApply(const QCPPainter* painter, const QPen& pen) const
    {
        // Vector output and painters that ask for no caching go to the base class, so an export is
        // not limited to what the screen's pixel columns can show.
        return mParentPlot->plottingHints().testFlag(QCP::phFastPolylines) && pen.style() != Qt::NoPen
            && !painter->modes().testFlag(QCPPainter::pmVectorized)
            && !painter->modes().testFlag(QCPPainter::pmNoCaching);
    }

    // The chart clips to its axis rectangle anyway; a line's end reaching a
    // little past it keeps the corner pixels.
    QRectF clipRect(const QPen& pen) const
    {
        const qreal unit = std::max<qreal>(pen.widthF(), 1);
        // The margin is two pen widths on each side, so a 1.7 px line may reach 3.4 px past the
        // axis rectangle.
        return QRectF(keyAxis()->axisRect()->rect()).adjusted(-2 * unit, -2 * unit, 2 * unit, 2 * unit);
    }

    // Draws the line of a reduced graph straight from its data in pixel
    // columns, without QCustomPlot's per-point mapping and segment drawing;
    // false (nothing drawn) where this does not apply and the base class draws.
    bool drawColumns(QCPPainter* painter)
    {
        drawnDashes = 0;
        QCPAxis* const keys = keyAxis();
        QCPAxis* const values = valueAxis();
        QList<qreal> lengths;
        // The shortcut holds for a plain, unfilled, unselected line without scatter symbols on
        // linear axes with a horizontal key axis. A new graph feature that changes the look must
        // be added to this test, or it would be silently left out of the drawing.
        if (!decimate || !keys || !values || mLineStyle != lsLine || !mScatterStyle.isNone()
            || mBrush.style() != Qt::NoBrush || !selection().isEmpty() || keys->orientation() != Qt::Horizontal
            || keys->scaleType() != QCPAxis::stLinear || values->scaleType() != QCPAxis::stLinear
            || !fastLinesApply(painter, mPen) || !dashLengths(mPen, lengths))
            return false;
        const QCPRange keyRange = keys->range();
        const QCPRange valueRange = values->range();
        // An empty range would divide by zero in the scales below, and with no data there is
        // nothing to draw, so the draw counts as done.
        if (keyRange.size() <= 0 || valueRange.size() <= 0 || mDataContainer->isEmpty())
            return true;

        // The axes' own mapping, as one product per coordinate.
        const double x0 = keys->coordToPixel(keyRange.lower);
        // Two axis lookups replace one per point. If keys 0 to 10 span pixels 80 to 480, xScale is
        // 40 and key 2.5 lands on 80 + 2.5 * 40 = 180. Linear axes make this exact, and a negative
        // scale covers y pixels that grow downwards as well as reversed axes.
        const double xScale = (keys->coordToPixel(keyRange.upper) - x0) / keyRange.size();
        const double y0 = values->coordToPixel(valueRange.lower);
        const double yScale = (values->coordToPixel(valueRange.upper) - y0) / valueRange.size();
        const QRect axisRect = keys->axisRect()->rect();
        const double left = axisRect.left();
        const double width = axisRect.width();

        painter->setPen(mPen);
        painter->setBrush(Qt::NoBrush);
        applyDefaultAntialiasingHint(painter);
        if (mPen.color().alpha() == 0)
            return true;
        const QRectF clip = clipRect(mPen);
        // Mapped to pixels, reduced to the path through each column once and
        // to the points a sub-pixel tolerance cannot drop.
        auto toPixel = [&](double key, double value) -> Pixel {
            return {x0 + (key - keyRange.lower) * xScale, y0 + (value - valueRange.lower) * yScale};
        };
        QCPGraphDataContainer::const_iterator begin, end;
        // The bounds take in one sample beyond each edge of the view where there is one, so that
        // the line runs on to the border instead of stopping at the last visible sample.
        getVisibleDataBounds(begin, end, QCPDataRange(0, dataCount()));
        const double keysPerPixel = keyRange.size() / width;
        // Only where many points share a pixel does keeping their reduction pay.
        if (cacheColumns && double(end - begin) > 8 * width && keysPerPixel > 0 && std::isfinite(keysPerPixel)) {
            // Columns of a power of two keys, one or two per pixel: the grid
            // stays while a growing window widens, and only new points are
            // reduced at each replot.
            columns.update(mDataContainer->constBegin(), mDataContainer->constEnd(),
                           std::exp2(std::floor(std::log2(keysPerPixel))));
            mapped.clear();
            columns.path(keyRange.lower, keyRange.upper,
                         [&](double key, double value) { mapped.push_back(toPixel(key, value)); });
        } else {
            // A reduction that is not kept up to date here must not be picked up again by a later
            // draw, so it is dropped and rebuilt when the data is dense again.
            columns.forget();
            mapped.resize(std::size_t(end - begin));
            auto out = mapped.begin();
            for (auto it = begin; it != end; ++it, ++out)
                *out = toPixel(it->key, it->value);
        }
        if (mapped.empty())
            return true;
        // This second pass works in pixels with one column per pixel. It is needed after the cache
        // too, because the cache's columns are narrower than a pixel and not aligned to the pixel
        // grid.
        detail::decimateColumns(mapped.begin(), mapped.end(), left, left + width, width, path);
        polyline.resize(qsizetype(path.size()));
        for (std::size_t i = 0; i < path.size(); ++i)
            polyline[qsizetype(i)] = QPointF(path[i].key, path[i].value);
        // Simplifying comes after the reduction, so it walks a number of points bound to the
        // chart's width and not to the sample count.
        detail::simplifyPath(polyline, pathTolerance);

        if (lengths.isEmpty()) {
            pieces.clear();
            dots.clear();
            detail::columnSpans(polyline, left, width, clip, pieces, dots);
            // A single call for all pieces avoids the painter's overhead per segment. Samples
            // without a neighbour have no segment, so they are painted as points afterwards.
            painter->drawLines(pieces);
            for (const QPointF& dot : std::as_const(dots))
                painter->drawPoint(dot);
            return true;
        }
        cutDashedLine(painter, polyline, lengths, clip);
        // The base class's drawLinePlot() is bypassed on this route, so the dots for lone samples
        // have to be drawn here as well.
        drawLoneSamples(painter, polyline);
        return true;
    }

    void cutDashedLine(QCPPainter* painter, const QList<QPointF>& lines, const QList<qreal>& lengths,
                       const QRectF& clip) const
    {
        QList<QLineF> dashes;
        dashes.reserve(lines.size());
        detail::cutDashes(lines, lengths, clip, dashes);
        detail::joinDashPieces(dashes, 0.5);
        // Counted after joining, so this is the number of lines handed to the painter.
        drawnDashes = dashes.size();
        QPen solid = painter->pen();
        const QPen pen = solid;
        // The dashes are already cut to length, so a dashed pen would break them up a second time,
        // and a square or round cap would lengthen each one into its gaps by half a pen width at
        // both ends.
        solid.setStyle(Qt::SolidLine);
        solid.setCapStyle(Qt::FlatCap);
        painter->setPen(solid);
        painter->drawLines(dashes);
        // The caller's pen is put back because the dots for lone samples are drawn with it
        // afterwards.
        painter->setPen(pen);
    }

    // With the fast-polyline hint QCustomPlot strokes a solid line with one
    // painter call per segment and a dashed line as one path, which together
    // cost most of a replot. Cut the line into segments (or dashes) here and
    // draw them in one call instead, only inside the axis rectangle: zoomed
    // far in, one segment reaches 1e15 px past the view.
    bool drawFastLines(QCPPainter* painter, const QVector<QPointF>& lines) const
    {
        const QPen pen = painter->pen();
        QList<qreal> lengths;
        // Declining must happen before anything is painted, since drawLinePlot() then lets the
        // base class draw the same line.
        if (!fastLinesApply(painter, pen) || !dashLengths(pen, lengths))
            return false;
        if (pen.color().alpha() == 0)
            return true;
        const QRectF clip = clipRect(pen);
        applyDefaultAntialiasingHint(painter);
        if (lengths.isEmpty()) {
            QList<QLineF> segments;
            segments.reserve(lines.size());
            detail::clipLines(lines, clip, segments);
            painter->drawLines(segments);
            return true;
        }
        cutDashedLine(painter, lines, lengths, clip);
        return true;
    }

    // Below what a line's antialiasing shows.
    static constexpr double pathTolerance = 0.25;

    detail::ColumnCache columns;
    // Reused between draws.
    std::vector<Pixel> mapped;
    std::vector<Pixel> path;
    QList<QPointF> polyline;
    QList<QLineF> pieces;
    QList<QPointF> dots;
};

namespace {

// A text key, passed through text() wherever it is shown: the header label uses it, and in motion
// mode the chart's tooltip does.
const char* const viewHint = "左键平移 · 滚轮 XY 缩放 · 右键框选 XY · 双击恢复实时";
// Measured on the series' own time axis, like motionPause and unlike replotPeriodMs, which is
// wall-clock time.
constexpr double trimInterval = 0.032;
constexpr double motionPause = 0.012;
constexpr double replotPeriodMs = 33;

// The cards on screen in the order they were shown; each replots in its own
// slot of the period, so that the charts of a page do not draw in one burst.
std::vector<const PlotWidget*>& shownCards()
{
    static std::vector<const PlotWidget*> cards;
    return cards;
}

// One clock serves all cards, since their slots can only be kept apart if they are measured from
// the same origin. It starts at the first call.
double clockMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return double(clock.nsecsElapsed()) / 1e6;
}

QPixmap swatch(const QPen& pen)
{
    QPixmap pixmap(22, 10);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.drawLine(QPointF(0, 5), QPointF(21, 5));
    return pixmap;
}

bool finiteValue(double value) { return std::isfinite(value); }

}  // namespace

void addZoomGraph(QCustomPlot* zoomChart, const QCPGraph* source)
{
    // The constructor registers the graph with the chart of the axes it is given, and that chart
    // owns and deletes it.
    auto* graph = new SampleGraph(zoomChart->xAxis, zoomChart->yAxis);
    // A source of another graph type leaves decimate off. The column cache is not switched on
    // here, so the zoomed graph reduces its data anew at each draw and needs no forgetColumns()
    // when its data changes.
    if (const auto* sample = dynamic_cast<const SampleGraph*>(source))
        graph->decimate = sample->decimate;
}

// The returned graph belongs to the chart. Since it caches its columns, the caller has to call
// forgetColumns() whenever it clears or replaces the data.
QCPGraph* addColumnGraph(QCustomPlot* chart)
{
    auto* graph = new SampleGraph(chart->xAxis, chart->yAxis);
    graph->decimate = true;
    graph->cacheColumns = true;
    return graph;
}

void forgetColumns(QCPGraph* graph)
{
    if (auto* sample = dynamic_cast<SampleGraph*>(graph))
        sample->forgetColumns();
}

qsizetype drawnDashes(const QCPGraph* graph)
{
    const auto* sample = dynamic_cast<const SampleGraph*>(graph);
    return sample ? sample->drawnDashes : 0;
}

PlotWidget::PlotWidget(const QString& title, const QString& yLabel, QWidget* parent) : QWidget(parent)
{
    setObjectName("plotCard");
    setMinimumSize(300, 135);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 9, 12, 8);
    layout->setSpacing(4);

    // Created ahead of the header because the zoom control added there takes the chart as an
    // argument.
    plot = new InteractivePlot(this);

    auto* header = new QHBoxLayout;
    auto* titleLabel = new QLabel(text(title), this);
    titleLabel->setObjectName("plotTitle");
    header->addWidget(titleLabel);
    actualSwatch = new QLabel(this);
    actualLegend = new QLabel(this);
    actualLegend->setObjectName("actualLegend");
    targetSwatch = new QLabel(this);
    targetLegend = new QLabel(this);
    targetLegend->setObjectName("targetLegend");
    header->addWidget(actualSwatch);
    header->addWidget(actualLegend);
    header->addWidget(targetSwatch);
    header->addWidget(targetLegend);
    targetSwatch->hide();
    targetLegend->hide();
    header->addStretch();
    pausedLabel = new QLabel(text("显示已暂停"), this);
    pausedLabel->setObjectName("plotPaused");
    pausedLabel->hide();
    header->addWidget(pausedLabel);
    // The hint gives way first, so that a narrow card (or a long English
    // hint) never forces the page wider than the card's own minimum.
    helpLabel = new widgets::PhraseLabel(text(viewHint), this);
    helpLabel->setObjectName("plotHelp");
    header->addWidget(helpLabel);
    header->addWidget(channelZoom(this, plot, text(title), &addZoomGraph));
    layout->addLayout(header);

    plot->setMinimumHeight(95);
    layout->addWidget(plot, 1);
    plot->panStarted = [this] { enterManualView(); };
    plot->zoomed = [this] { enterManualView(); };
    plot->resetRequested = [this] { resetView(); };

    // The chart shows no legend of its own, and an item per graph would still
    // be laid out at every replot.
    plot->setAutoAddPlottableToLegend(false);
    actualGraph = new SampleGraph(plot->xAxis, plot->yAxis);
    targetGraph = new SampleGraph(plot->xAxis, plot->yAxis);
    setSeriesNames("反馈", "目标");
    actualGraph->setName("反馈");
    targetGraph->setName("目标");
    actualGraph->setAdaptiveSampling(true);
    targetGraph->setAdaptiveSampling(true);
    actualGraph->setPen(QPen(QColor("#49dbbd"), 1.7, Qt::SolidLine));
    targetGraph->setPen(QPen(QColor("#719dff"), 1.6, Qt::DashLine));
    targetGraph->setVisible(false);

    plot->xAxis->setLabel(text("时间 / s"));
    plot->yAxis->setLabel(text(yLabel));
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    plot->axisRect()->setRangeDrag(Qt::Horizontal | Qt::Vertical);
    plot->axisRect()->setRangeZoom(Qt::Horizontal | Qt::Vertical);
    plot->legend->setVisible(false);
    // Solid lines as separate segments: the joins of one 1.7 px path over
    // thousands of points would cost most of a replot.
    plot->setPlottingHint(QCP::phFastPolylines, true);
    // One paint buffer instead of two: the overlay holds only the zoom
    // rectangle, and each paint would otherwise blend a second, mostly empty
    // buffer over the chart. A rectangle being dragged then replots the chart.
    plot->layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    // The chart fills all of itself with its background first.
    plot->setAttribute(Qt::WA_OpaquePaintEvent);

    // Needs both graphs and both swatch labels, since it sets the pens and paints the legend
    // samples from them.
    applyTheme();
    plot->xAxis->setRange(0, windowSeconds);
    plot->yAxis->setRange(-1, 1);
    cacheAxisLabels(plot);
    replotTimer.setParent(this);
    replotTimer.setObjectName("plotReplot");
    replotTimer.setTimerType(Qt::PreciseTimer);
    // A single-shot timer runs only after new work has been scheduled, so an idle card costs
    // nothing. scheduleReplot() passes its own delay at each start.
    replotTimer.setSingleShot(true);
    replotTimer.setInterval(33);
    connect(&replotTimer, &QTimer::timeout, this, [this] { replotStep(); });
}

// The shared list holds plain pointers, so a card has to remove itself before it goes, or the
// other cards would keep counting a dead one.
PlotWidget::~PlotWidget() { leaveSlots(); }

void PlotWidget::leaveSlots()
{
    std::vector<const PlotWidget*>& cards = shownCards();
    cards.erase(std::remove(cards.begin(), cards.end(), this), cards.end());
}

QCustomPlot* PlotWidget::customPlot() const { return plot; }

// Callers make sure x is finite and not before the last sample of this series; they clear the card
// first when time runs backwards.
void PlotWidget::addPoint(Series series, double x, double value, bool gapOnPause)
{
    const bool actual = series == Series::Actual;
    SampleGraph* graph = actual ? actualGraph : targetGraph;
    RollingRange& range = actual ? actualRange : targetRange;
    bool& breakPending = actual ? actualBreakPending : targetBreakPending;
    QCPGraphDataContainer& data = *graph->data();
    if (!data.isEmpty()) {
        const double lastKey = (data.constEnd() - 1)->key;
        // A NaN sample makes the graph break its line. Halfway between its neighbours it keeps the
        // keys in order: with the last sample at 1.000 and the next at 1.020, the pause of 0.020
        // exceeds motionPause and the marker goes to 1.010. An empty series has nothing to break
        // from and gets no marker.
        if (breakPending || (gapOnPause && x - lastKey > motionPause))
            data.add(QCPGraphData((lastKey + x) / 2, std::numeric_limits<double>::quiet_NaN()));
    }
    breakPending = false;
    data.add(QCPGraphData(x, value));
    // The marker is kept out of the range, which takes real values only. Without a rolling window
    // the value range is read from the graph at refit time instead.
    if (rolling)
        range.append(x, value);
}

void PlotWidget::append(double x, double actual, double target, bool hasTarget)
{
    // One bad number drops the whole sample. The target must be finite even when hasTarget is
    // false.
    if (!finiteValue(x) || !finiteValue(actual) || !finiteValue(target))
        return;
    const QCPGraphDataContainer& actualData = *actualGraph->data();
    // Time going backwards is taken as a new run, which empties both series and returns to the
    // live view. An equal time is accepted as one more sample.
    if (!actualData.isEmpty() && x < (actualData.constEnd() - 1)->key)
        clear();
    addPoint(Series::Actual, x, actual, false);
    if (hasTarget) {
        addPoint(Series::Target, x, target, false);
        if (!targetShown)
            setTargetShown(true);
    } else if (targetShown) {
        // A stream that stops sending targets would leave a stale line behind, so the data, its
        // cached columns, its range and any pending break go together.
        targetGraph->data()->clear();
        targetGraph->forgetColumns();
        targetRange.clear();
        targetBreakPending = false;
        setTargetShown(false);
    }
    finishAppend(x);
}

void PlotWidget::appendActual(double x, double value)
{
    if (!finiteValue(x) || !finiteValue(value))
        return;
    const QCPGraphDataContainer& data = *actualGraph->data();
    if (!data.isEmpty() && x < (data.constEnd() - 1)->key)
        clear();
    // Each series checks time against its own last sample, so the two may arrive interleaved with
    // one slightly behind the other.
    addPoint(Series::Actual, x, value, motionMode);
    finishAppend(x);
}

void PlotWidget::appendTarget(double x, double value)
{
    if (!finiteValue(x) || !finiteValue(value))
        return;
    const QCPGraphDataContainer& data = *targetGraph->data();
    if (!data.isEmpty() && x < (data.constEnd() - 1)->key)
        clear();
    addPoint(Series::Target, x, value, motionMode);
    if (!targetShown)
        setTargetShown(true);
    finishAppend(x);
}

// Moves the time on without adding a sample, so a rolling window keeps scrolling while no data
// arrives.
void PlotWidget::advanceTimeline(double x)
{
    if (!finiteValue(x) || x < 0)
        return;
    if (x < latestTime)
        clear();
    finishAppend(x);
}

void PlotWidget::setTargetShown(bool shown)
{
    targetShown = shown;
    targetGraph->setVisible(shown);
    targetSwatch->setVisible(shown);
    targetLegend->setVisible(shown);
}

void PlotWidget::trimBefore(double key)
{
    // The samples and the rolling ranges are cut at the same key, so that the value axis does not
    // go on reflecting samples that have left the window.
    actualGraph->data()->removeBefore(key);
    targetGraph->data()->removeBefore(key);
    actualRange.trim(key);
    targetRange.trim(key);
}

void PlotWidget::finishAppend(double x)
{
    // Trimming here bounds the data even while the card is paused, hidden or browsed by hand, when
    // updateRanges() does not run. Doing it at intervals of trimInterval avoids the work on each
    // sample.
    if (rolling && x - lastTrimTime >= trimInterval) {
        trimBefore(x - windowSeconds);
        lastTrimTime = x;
    }
    dirty = true;
    rescalePending = follow;
    // With interleaved series x may lie behind the newest time, and the maximum stops the view
    // from jumping back.
    latestTime = std::max(latestTime, x);
    scheduleReplot();
}

void PlotWidget::breakSeries()
{
    // The break is only noted here, because the marker's position depends on the next sample,
    // which addPoint() does not have until it arrives.
    actualBreakPending = !actualGraph->data()->isEmpty();
    targetBreakPending = !targetGraph->data()->isEmpty();
}

void PlotWidget::updateRanges(double x)
{
    if (rolling)
        trimBefore(x - windowSeconds);

    const QCPGraphDataContainer& actualData = *actualGraph->data();
    const QCPGraphDataContainer& targetData = *targetGraph->data();
    bool hasData = false;
    double first = 0;
    for (const QCPGraphDataContainer* data : {&actualData, &targetData}) {
        if (data->isEmpty())
            continue;
        // Samples are sorted by key, so the first one is the earliest of its series, and the
        // smaller of the two starts the time span.
        const double key = data->constBegin()->key;
        first = hasData ? std::min(first, key) : key;
        hasData = true;
    }
    const detail::Span time = detail::timeSpan(rolling, motionMode, x, windowSeconds, leadSeconds, hasData, first);
    // The time axis has to be set before the values are looked at, since the branch without a
    // rolling window considers only samples inside this range.
    plot->xAxis->setRange(time.lower, time.upper);

    if (rolling) {
        bool found = false;
        double low = 0, high = 0;
        for (const RollingRange* range : {&actualRange, &targetRange}) {
            if (range->empty())
                continue;
            low = found ? std::min(low, range->minimum()) : range->minimum();
            high = found ? std::max(high, range->maximum()) : range->maximum();
            found = true;
        }
        // With values from 2 to 5 and margins of 0.5 below and 1 above, the axis runs from 1.5 to
        // 6. If neither series has a value, the axis stays as it was.
        if (found && low <= high)
            plot->yAxis->setRange(low - lowerMargin, high + upperMargin);
        return;
    }

    const QCPRange keys = plot->xAxis->range();
    bool found = false;
    QCPRange values = actualGraph->getValueRange(found, QCP::sdBoth, keys);
    if (targetShown) {
        bool targetFound = false;
        const QCPRange targetValues = targetGraph->getValueRange(targetFound, QCP::sdBoth, keys);
        if (targetFound) {
            // QCPRange starts out as 0 to 0, so expanding it before anything was found would
            // wrongly pull zero into the view.
            if (found)
                values.expand(targetValues);
            else
                values = targetValues;
            found = true;
        }
    }
    if (!found)
        return;
    const detail::Span padded = detail::paddedValueSpan(values.lower, values.upper);
    plot->yAxis->setRange(padded.lower, padded.upper);
}

void PlotWidget::scheduleReplot()
{
    // A running timer already covers this request, which merges a burst of samples into one
    // replot. A hidden card stays dirty and is scheduled again by showEvent().
    if (!isVisible() || replotTimer.isActive())
        return;
    const std::vector<const PlotWidget*>& cards = shownCards();
    const auto slot = std::find(cards.begin(), cards.end(), this);
    const double delay =
        detail::slotDelay(clockMs(), lastReplotMs, int(slot - cards.begin()), int(cards.size()), replotPeriodMs, 2);
    // The timer takes whole milliseconds, and rounding down would fire it just before the card's
    // slot.
    replotTimer.start(int(std::ceil(delay)));
}

void PlotWidget::replotStep()
{
    // Returning early leaves dirty set, so the samples that came in meanwhile are drawn once the
    // card is resumed or shown.
    if (!dirty || paused || !isVisible())
        return;
    if (follow && rescalePending) {
        updateRanges(latestTime);
        rescalePending = false;
    }
    dirty = false;
    lastReplotMs = clockMs();
    // The chart is drawn into its buffer at once, while the widget's repaint is left to the event
    // loop.
    plot->replot(QCustomPlot::rpQueuedRefresh);
}

void PlotWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    std::vector<const PlotWidget*>& cards = shownCards();
    // The card has to be in the list before scheduleReplot() looks up its slot, and a second show
    // event must not give it two.
    if (std::find(cards.begin(), cards.end(), this) == cards.end())
        cards.push_back(this);
    dirty = true;
    rescalePending = follow;
    scheduleReplot();
}

void PlotWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    leaveSlots();
}

void PlotWidget::resetView()
{
    follow = true;
    const bool hasData = !actualGraph->data()->isEmpty() || !targetGraph->data()->isEmpty();
    // In motion mode advanceTimeline() may have moved the time on with no samples yet, and the
    // view should then stay at that time instead of returning to the start.
    if (hasData || (motionMode && latestTime > 0)) {
        updateRanges(latestTime);
    } else {
        plot->xAxis->setRange(0, windowSeconds + (rolling ? leadSeconds : 0));
        plot->yAxis->setRange(-1, 1);
    }
    dirty = true;
    rescalePending = false;
    pausedLabel->setText(text("显示已暂停"));
    // Manual browsing may have replaced the label's text, so it is restored before the label is
    // shown for a card that is still paused. The replot below ignores the pause, so a double click
    // on a paused card shows its newest data.
    pausedLabel->setVisible(paused);
    plot->replot();
}

void PlotWidget::resetFromInteraction() { resetView(); }

void PlotWidget::enterManualView()
{
    // Only the axes are frozen: samples are still stored and drawn, but finishAppend() copies this
    // flag and therefore requests no refit.
    follow = false;
    rescalePending = false;
    pausedLabel->setText(text("手动浏览 · 双击恢复实时"));
    pausedLabel->show();
}

void PlotWidget::setPaused(bool p)
{
    paused = p;
    pausedLabel->setText(p ? text("显示已暂停") : text("手动浏览 · 双击恢复实时"));
    if (p) {
        pausedLabel->show();
        return;
    }
    // Resuming does not leave a manual view, so its notice stays up until a double click resets
    // the axes.
    pausedLabel->setVisible(!follow);
    dirty = true;
    scheduleReplot();
}

void PlotWidget::clear()
{
    actualGraph->data()->clear();
    targetGraph->data()->clear();
    actualGraph->forgetColumns();
    targetGraph->forgetColumns();
    actualRange.clear();
    targetRange.clear();
    rescalePending = false;
    latestTime = 0;
    // Lying before time zero, this lets the first sample at 0 pass the trim interval. The window,
    // margins and modes survive a clear.
    lastTrimTime = -1;
    actualBreakPending = false;
    targetBreakPending = false;
    // Comes last because resetView() picks the ranges from the data and latestTime, which must
    // already be empty and zero.
    resetView();
}

void PlotWidget::setWindow(double seconds)
{
    // Anything up to 1, and NaN too, becomes a window of one second.
    windowSeconds = seconds > 1 ? seconds : 1.0;
    resetView();
}

void PlotWidget::setRollingWindow(double window, double lead, double margin)
{
    setRollingWindow(window, lead, margin, margin);
}

void PlotWidget::setRollingWindow(double window, double lead, double lower, double upper)
{
    windowSeconds = window > 1 ? window : 1.0;
    leadSeconds = lead > 0 ? lead : 0.0;
    lowerMargin = lower > 0 ? lower : 0.0;
    upperMargin = upper > 0 ? upper : 0.0;
    // The ranges are fed only while rolling, so samples stored earlier are added once at the
    // switch, without the gap markers. Repeating this on a later call would enter the same samples
    // twice.
    if (!rolling) {
        for (auto [graph, range] : {std::pair{actualGraph, &actualRange}, std::pair{targetGraph, &targetRange}}) {
            for (const QCPGraphData& point : *graph->data()) {
                if (finiteValue(point.value))
                    range->append(point.key, point.value);
            }
        }
    }
    rolling = true;
    resetView();
}

// From here on appendActual() and appendTarget() break the line at pauses, and both graphs draw
// through the cached column reduction. The target's legend shows even before it has data.
void PlotWidget::setMotionSeries()
{
    motionMode = true;
    for (SampleGraph* graph : {actualGraph, targetGraph}) {
        graph->decimate = true;
        graph->cacheColumns = true;
    }
    setTargetShown(true);
    plot->setToolTip(text(viewHint));
    helpLabel->hide();
}

void PlotWidget::setSeriesNames(const QString& actual, const QString& target)
{
    actualGraph->setName(text(actual));
    targetGraph->setName(text(target));
    actualLegend->setText(actualGraph->name());
    targetLegend->setText(targetGraph->name());
}

void PlotWidget::setAxisLabel(const QString& yLabel)
{
    plot->yAxis->setLabel(text(yLabel));
    // The label appears with the next scheduled replot; marking the card dirty does not start one.
    dirty = true;
}

void PlotWidget::setScatterOnly(bool scatterOnly)
{
    if (scatterOnly) {
        // With no line and a scatter symbol set, drawColumns() declines and QCustomPlot draws the
        // circles. The other branch removes the symbol again, which reopens the faster route.
        actualGraph->setLineStyle(QCPGraph::lsNone);
        actualGraph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 3));
    } else {
        actualGraph->setLineStyle(QCPGraph::lsLine);
        actualGraph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone, 6));
    }
    dirty = true;
}

void PlotWidget::showTargetGraph()
{
    if (!targetShown)
        setTargetShown(true);
}

int PlotWidget::sampleCount() const
{
    int count = 0;
    // Gap markers are stored as NaN samples and must not be counted. The loop visits the whole
    // actual series, so the cost grows with it.
    for (const QCPGraphData& point : *actualGraph->data())
        count += finiteValue(point.value) ? 1 : 0;
    return count;
}

void PlotWidget::applyTheme()
{
    const ThemeColors colors(savedBackground());
    plot->setBackground(colors.card);
    plot->axisRect()->setBackground(colors.plot);
    actualGraph->setPen(QPen(colors.actual, 1.7, Qt::SolidLine));
    targetGraph->setPen(QPen(colors.target, 1.6, Qt::DashLine));
    for (QCPAxis* axis : {plot->xAxis, plot->yAxis, plot->xAxis2, plot->yAxis2}) {
        axis->setBasePen(QPen(colors.muted));
        axis->setTickPen(QPen(colors.muted));
        axis->setSubTickPen(QPen(colors.muted));
        axis->setTickLabelColor(colors.muted);
        axis->setLabelColor(colors.text);
        axis->grid()->setPen(QPen(colors.grid, 1, Qt::DotLine));
        axis->grid()->setSubGridPen(QPen(colors.grid, 1, Qt::DotLine));
        axis->grid()->setZeroLinePen(QPen(colors.border, 1, Qt::SolidLine));
    }
    // A fixed left margin lines stacked plots up whatever their tick labels.
    plot->axisRect()->setAutoMargins(QCP::msTop | QCP::msRight | QCP::msBottom);
    // The left side is excluded from the automatic margins, so its 80 px hold, while the zeros for
    // the other sides are replaced by the automatic layout.
    plot->axisRect()->setMargins(QMargins(80, 0, 0, 0));
    // The swatches are painted from the graphs' pens, so they have to follow the pen changes
    // above.
    actualSwatch->setPixmap(swatch(actualGraph->pen()));
    targetSwatch->setPixmap(swatch(targetGraph->pen()));
    QColor fill = colors.accent;
    // An alpha of 35 out of 255 is about 14 percent, so the curves stay visible through the zoom
    // rectangle.
    fill.setAlpha(35);
    plot->selectionRect()->setPen(QPen(colors.accent, 1, Qt::DashLine));
    plot->selectionRect()->setBrush(fill);
}

void PlotWidget::refreshTheme()
{
    applyTheme();
    // This replots regardless of the dirty and paused flags, so a paused card changes its colours
    // too. Being queued, several requests in one pass of the event loop end in a single replot.
    plot->replot(QCustomPlot::rpQueuedReplot);
}

}  // namespace fenmoor::ui

/*
 * Checks the plot card in two layers: the arithmetic behind its drawing, run on plain vectors and
 * point lists, and the widget itself, driven through its public calls and simulated input. The
 * arithmetic tests mostly compare a reduction with a slower reference built on the spot, such as a
 * brute-force window, a fresh cache or a fully drawn polyline. The widget tests append samples,
 * fire the replot timer by name instead of waiting for it, and then read the axis ranges and graph
 * data straight from QCustomPlot. A new card is built before each test row and destroyed after it,
 * and the interface language is set back, so rows share no widget state. Random input is seeded
 * with constants, so a failing run can be repeated.
 */
#include "tests/support/ui/FireTimer.h"
#include "tests/support/ui/Pixels.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/Localization.h"
#include "ui/PlotMath.h"
#include "ui/PlotWidget.h"

#include <qcustomplot.h>

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QRandomGenerator>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <vector>

using fenmoor::ui::PlotWidget;
namespace detail = fenmoor::ui::detail;

namespace {

// As a sample's value this marks a gap in a series. NaN is unequal even to itself, so the tests
// look for it with std::isnan and not with a comparison.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Carries the member names key and value, as QCustomPlot's own QCPGraphData does. The reductions
// under test take iterators over it and append to vectors of it.
struct Point {
    double key;
    double value;
};

// Graph 0 holds the actual series and graph 1 the target. The reference leads into the graph's own
// container, so it must not outlive the plot.
QCPGraphDataContainer& actualData(PlotWidget& plot) { return *plot.customPlot()->graph(0)->data(); }
QCPGraphDataContainer& targetData(PlotWidget& plot) { return *plot.customPlot()->graph(1)->data(); }
// The range comes back by value, a snapshot that later replots leave alone. The wheel test relies
// on this to compare the axis before and after.
QCPRange timeAxis(PlotWidget& plot) { return plot.customPlot()->xAxis->range(); }
QCPRange valueAxis(PlotWidget& plot) { return plot.customPlot()->yAxis->range(); }
// Found by object name, so renaming the label in the widget makes this return null and the callers
// dereference it.
QLabel* pausedLabel(PlotWidget& plot) { return plot.findChild<QLabel*>("plotPaused"); }

// The result matters as much as the replot: false means that no replot was armed, which is how a
// hidden card is told from a shown one.
bool fireReplot(PlotWidget& plot) { return fenmoor::test::fireTimer(&plot, "plotReplot"); }

// Gap points are listed too, because they carry a real key and only their value is NaN.
std::vector<double> keysOf(const QCPGraphDataContainer& data)
{
    std::vector<double> keys;
    for (auto it = data.constBegin(); it != data.constEnd(); ++it)
        keys.push_back(it->key);
    return keys;
}

}  // namespace

// A slot whose name has a _data companion runs once for each row of it, and Qt Test calls init and
// cleanup around each of those runs.
class PlotWidgetTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlotWidget> plot;

    // Sized before it is shown, so the first layout already has the final size. Child labels
    // report isVisible() only inside a shown parent. This does not wait for the window to be
    // exposed; tests that send mouse or wheel events do so themselves.
    PlotWidget& shownPlot()
    {
        plot->resize(800, 300);
        plot->show();
        return *plot;
    }

private slots:
    void init() { plot = std::make_unique<PlotWidget>("位置", "角度 / rad"); }
    // The card goes first, so no live widget is around when the language changes back. Without the
    // reset, the English rows of cardLooksRight would leave their language to the tests that
    // follow.
    void cleanup()
    {
        plot.reset();
        fenmoor::ui::i18n::setLanguageCode("zh_CN");
    }

    // ---- arithmetic, no drawing ------------------------------------------

    void rollingRangeMatchesBruteForceWindow()
    {
        QRandomGenerator random(17);
        detail::RollingRange range;
        std::vector<Point> window;
        const double span = 0.25;
        for (int i = 0; i < 5000; ++i) {
            const double x = i * 0.001;
            // Coarse values, so that ties between equal samples are common.
            const double y = double(random.bounded(21)) - 10;
            // The reference window gets the same point, and both are trimmed by the same limit. A
            // point exactly on the limit stays in the window, so trim() has to keep it as well.
            range.append(x, y);
            window.push_back({x, y});
            // Trimming on every seventh step leaves points older than the span in place for a
            // while: about 251 right after a trim, about 257 just before the next. The extremes
            // must cover these too, since they are defined by the last trim and not by the span.
            if (i % 7 == 0) {
                range.trim(x - span);
                std::erase_if(window, [&](const Point& p) { return p.key < x - span; });
            }
            // The window cannot be empty here: the newest key is x, which is never below x - span.
            double low = window.front().value, high = low;
            for (const Point& p : window) {
                low = std::min(low, p.value);
                high = std::max(high, p.value);
            }
            QCOMPARE(range.minimum(), low);
            QCOMPARE(range.maximum(), high);
        }
        // The last key is 4.999, so this limit lies beyond all of them and the range has to end up
        // empty, not keep its newest point.
        range.trim(1e9);
        QVERIFY(range.empty());
    }

    void decimationKeepsEveryColumnsExtremes_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("columns");
        // Two points per column, its lowest and its highest, are the most a reduction may keep:
        // 500 columns give 1000.
        QTest::addColumn<int>("maximumKept");
        QTest::newRow("10000 points over 500 columns") << 10000 << 500 << 1000;
        QTest::newRow("100000 points over 800 columns") << 100000 << 800 << 1600;
        QTest::newRow("1000 points over 500 columns are all kept") << 1000 << 500 << 1000;
    }
    void decimationKeepsEveryColumnsExtremes()
    {
        QFETCH(int, points);
        QFETCH(int, columns);
        QFETCH(int, maximumKept);
        QRandomGenerator random(4);
        std::vector<Point> input;
        for (int i = 0; i < points; ++i)
            input.push_back({i * 0.001, std::sin(i * 0.01) + random.generateDouble()});
        // hi lies one step past the last key, so the last point falls into the last column and not
        // onto its far edge.
        const double lo = 0, hi = points * 0.001;
        std::vector<Point> out;
        detail::decimateColumns(input.begin(), input.end(), lo, hi, double(columns), out);

        QVERIFY2(int(out.size()) <= maximumKept, qPrintable(QString::number(out.size())));
        // With two points per column or fewer there is nothing to gain, and the input must pass
        // unchanged. The third row sits exactly on this limit, 1000 points for 500 columns.
        if (points <= 2 * columns)
            QCOMPARE(int(out.size()), points);
        // Strictly rising keys rule out a point that was put out twice, and a column whose two
        // extremes come in the wrong order of time.
        for (std::size_t i = 1; i < out.size(); ++i)
            QVERIFY(out[i - 1].key < out[i].key);
        // The same arithmetic as the reduction, so that a key on a column edge falls alike.
        const double scale = columns / (hi - lo);
        // For 10000 points over 500 columns hi is 10 and scale is 50, so key 0.019 gives 0.95 and
        // column 0, while 0.021 gives 1.05 and column 1.
        auto column = [&](double key) { return int(std::floor((key - lo) * scale)); };
        // The spare slot takes a key that rounding lifts onto the upper edge. A column without
        // points keeps its infinities in both the input's and the output's vectors, so it compares
        // equal.
        std::vector<double> low(columns + 1, kInf), high(columns + 1, -kInf);
        for (const Point& p : input) {
            low[column(p.key)] = std::min(low[column(p.key)], p.value);
            high[column(p.key)] = std::max(high[column(p.key)], p.value);
        }
        std::vector<double> keptLow(columns + 1, kInf), keptHigh(columns + 1, -kInf);
        for (const Point& p : out) {
            keptLow[column(p.key)] = std::min(keptLow[column(p.key)], p.value);
            keptHigh[column(p.key)] = std::max(keptHigh[column(p.key)], p.value);
        }
        // Compared exactly, without tolerance: the reduction has to pass on samples as they are,
        // not averages or interpolated values.
        QVERIFY(low == keptLow);
        QVERIFY(high == keptHigh);
    }

    // A dense series runs through each column once: from the extreme nearer
    // the line's previous point to the other, not down, up and down again.
    void decimationRunsThroughEachColumnOnce()
    {
        // A column holds about 43 points and the ripple repeats about every 20, so each column
        // sees full ripples and has two separate extremes.
        std::vector<Point> input;
        for (int i = 0; i < 30000; ++i)
            input.push_back({i * 0.001, std::sin(i * 0.001) + 0.08 * std::sin(i * 0.31)});
        std::vector<Point> out;
        detail::decimateColumns(input.begin(), input.end(), 0.0, 30.0, 700.0, out);
        // Exactly two points for each of the 700 columns. The loop below depends on this, as it
        // takes the output in pairs.
        QCOMPARE(out.size(), std::size_t(1400));
        double travel = 0;
        // Starts at the second pair, because the first has no earlier point to run on from. out[i
        // - 1] is where the line left the previous column, out[i] and out[i + 1] are this column's
        // two extremes.
        for (std::size_t i = 2; i < out.size(); i += 2) {
            const double previous = out[i - 1].value;
            QVERIFY(std::abs(out[i].value - previous) <= std::abs(out[i + 1].value - previous));
            travel += std::abs(out[i].value - previous) + std::abs(out[i + 1].value - out[i].value);
        }
        // About one ripple (0.16) per column, where a zigzag would travel two.
        QVERIFY2(travel < 700 * 0.16 * 1.3, qPrintable(QString::number(travel)));
    }

    void decimationLetsGapsThrough()
    {
        std::vector<Point> input;
        // Columns are 0.04 wide, so the two NaN samples at 1.500 and 1.501 lie in the middle of
        // the column from 1.48 to 1.52, with ordinary points on both sides of them.
        for (int i = 0; i < 4000; ++i)
            input.push_back({i * 0.001, i == 1500 || i == 1501 ? kNaN : 1.0});
        std::vector<Point> out;
        detail::decimateColumns(input.begin(), input.end(), 0.0, 4.0, 100.0, out);
        // Both NaN samples come through; neighbouring gaps are not merged into one.
        QCOMPARE(std::count_if(out.begin(), out.end(), [](const Point& p) { return std::isnan(p.value); }), 2);
        // The gap splits its column into a run before and a run after it.
        const auto gap = std::find_if(out.begin(), out.end(), [](const Point& p) { return std::isnan(p.value); });
        // The last point before the gap and the first one after it survive, although all values in
        // the column are equal. If they were dropped, the gap would be drawn wider than it is. gap
        // + 1 is the second NaN, hence gap + 2.
        QCOMPARE((gap - 1)->key, 1.499);
        QCOMPARE((gap + 2)->key, 1.502);
    }

    void decimationCopiesWithoutAUsablePixelRange_data()
    {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<double>("width");
        // None of these rows yields a usable scale of columns per key: it would be zero, negative,
        // infinite or NaN.
        QTest::newRow("no width") << 0.0 << 10.0 << 0.0;
        QTest::newRow("negative width") << 0.0 << 10.0 << -5.0;
        QTest::newRow("empty key range") << 3.0 << 3.0 << 500.0;
        QTest::newRow("inverted key range") << 10.0 << 0.0 << 500.0;
        QTest::newRow("NaN key range") << kNaN << 10.0 << 500.0;
    }
    void decimationCopiesWithoutAUsablePixelRange()
    {
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(double, width);
        std::vector<Point> input;
        for (int i = 0; i < 10000; ++i)
            input.push_back({i * 0.001, double(i % 13)});
        std::vector<Point> out;
        detail::decimateColumns(input.begin(), input.end(), lo, hi, width, out);
        // Equal size proves that the input was copied. A working reduction to 500 columns would
        // keep at most 1000 of the 10000 points.
        QCOMPARE(out.size(), input.size());
    }

    // Kept between updates while points come in batches and old ones are
    // trimmed, the runs are those of reducing the whole series afresh.
    void columnCacheFollowsAGrowingSeries_data()
    {
        QTest::addColumn<int>("batch");
        QTest::addColumn<double>("keep");
        QTest::addColumn<int>("gapEvery");
        QTest::addColumn<double>("width");
        // The width is the length of a column in key units: at one sample per millisecond, 1/64
        // holds 15 or 16 points. A keep of 0 switches trimming off and a gapEvery of 0 switches
        // gaps off.
        QTest::newRow("batches of 16, no trim") << 16 << 0.0 << 0 << 1.0 / 64;
        QTest::newRow("batches of 33, 5 s kept") << 33 << 5.0 << 0 << 1.0 / 128;
        QTest::newRow("single points with gaps, 2 s kept") << 1 << 2.0 << 97 << 1.0 / 32;
        // A batch spans 0.256 s and a column 1 s, so the last column stays open over several
        // updates and has to be taken up again each time.
        QTest::newRow("batches of 256, columns wider than a batch") << 256 << 3.0 << 500 << 1.0;
        // Columns as wide as the sample step put the keys on or next to an edge, where rounding
        // decides the column. The kept runs and the fresh ones must decide alike.
        QTest::newRow("points on column edges") << 7 << 1.0 << 0 << 1.0 / 1000;
    }
    void columnCacheFollowsAGrowingSeries()
    {
        QFETCH(int, batch);
        QFETCH(double, keep);
        QFETCH(int, gapEvery);
        QFETCH(double, width);
        QRandomGenerator random(9);
        std::vector<Point> series;
        detail::ColumnCache cache;
        // Counts on across the rounds, so the keys keep rising and each batch continues the
        // series.
        int next = 0;
        for (int round = 0; round < 300; ++round) {
            for (int i = 0; i < batch; ++i, ++next) {
                const double key = next * 0.001;
                const bool gap = gapEvery > 0 && next % gapEvery == 0;
                series.push_back({key, gap ? kNaN : std::sin(key * 3) + random.generateDouble()});
            }
            // Old points go before the update, so one update sees growth at the back and loss at
            // the front together. With batches of 33 and 5 s kept, this starts around round 151.
            // The newest point always stays, so the series never becomes empty.
            if (keep > 0) {
                const double oldest = series.back().key - keep;
                series.erase(series.begin(), std::find_if(series.begin(), series.end(),
                                                          [&](const Point& p) { return p.key >= oldest; }));
            }
            cache.update(series.begin(), series.end(), width);
            // Only the new points and the two end columns are reduced again.
            const std::size_t perColumn = std::size_t(std::ceil(width / 0.001)) + 1;
            // In the first round nothing has been kept yet, so there is no saving to check.
            if (round > 0)
                QVERIFY2(cache.lastReduced() <= std::size_t(batch) + 2 * perColumn,
                         qPrintable(QString("round %1: %2 points").arg(round).arg(cache.lastReduced())));
            // A new cache has no history and reduces the whole series, which makes it the
            // reference for the one kept since round 0.
            detail::ColumnCache fresh;
            fresh.update(series.begin(), series.end(), width);
            QCOMPARE(cache.runs().size(), fresh.runs().size());
            for (std::size_t r = 0; r < fresh.runs().size(); ++r) {
                const auto& a = cache.runs()[r];
                const auto& b = fresh.runs()[r];
                // Exact equality, as both sides should have picked the same samples. low and high
                // are left out for a run that counts no points; its column, keys and order still
                // have to match.
                QVERIFY2(a.column == b.column && a.firstKey == b.firstKey && a.lastKey == b.lastKey
                             && a.count == b.count && a.lowFirst == b.lowFirst
                             && (a.count == 0 || (a.low == b.low && a.high == b.high)),
                         qPrintable(QString("round %1, run %2").arg(round).arg(r)));
            }
        }
    }

    // A series cleared and filled again behind the cache's back (shorter, or
    // as long with other values) is noticed and reduced afresh.
    void columnCacheNoticesAReplacedSeries_data()
    {
        QTest::addColumn<int>("refilled");
        QTest::newRow("shorter") << 3000;
        // The hardest row: length and keys equal the old ones, so neither tells the series apart.
        // Only the values have changed.
        QTest::newRow("as long") << 5000;
        QTest::newRow("longer") << 7000;
    }
    void columnCacheNoticesAReplacedSeries()
    {
        QFETCH(int, refilled);
        std::vector<Point> series;
        for (int i = 0; i < 5000; ++i)
            series.push_back({i * 0.001, std::sin(i * 0.01)});
        detail::ColumnCache cache;
        cache.update(series.begin(), series.end(), 1.0 / 64);
        series.clear();
        // clear() keeps a vector's capacity, so the first two rows refill the same memory, and an
        // unchanged address proves nothing either. The old values lie between -1 and 1, the new
        // ones between 1 and 3, so a run left over from before shows up in low or high.
        for (int i = 0; i < refilled; ++i)
            series.push_back({i * 0.001, 2 + std::cos(i * 0.02)});
        cache.update(series.begin(), series.end(), 1.0 / 64);
        detail::ColumnCache fresh;
        fresh.update(series.begin(), series.end(), 1.0 / 64);
        QCOMPARE(cache.runs().size(), fresh.runs().size());
        for (std::size_t r = 0; r < fresh.runs().size(); ++r) {
            QCOMPARE(cache.runs()[r].low, fresh.runs()[r].low);
            QCOMPARE(cache.runs()[r].high, fresh.runs()[r].high);
        }
    }

    // The path through the runs keeps every column's extremes and every gap,
    // and follows the series where its columns hold one point each.
    void columnCachePathKeepsExtremesAndGaps()
    {
        std::vector<Point> series;
        for (int i = 0; i < 20000; ++i)
            series.push_back({i * 0.001, i == 7000 ? kNaN : std::sin(i * 0.001) + 0.1 * std::sin(i * 0.7)});
        detail::ColumnCache cache;
        const double width = 1.0 / 64;
        cache.update(series.begin(), series.end(), width);
        std::vector<Point> path;
        cache.path(5.0, 15.0, [&](double key, double value) { path.push_back({key, value}); });
        // The path has to begin before the view and end after it. Otherwise the line would stop at
        // its outermost points inside and not run on to the edges.
        QVERIFY(path.front().key < 5.0 && path.back().key > 15.0);
        QCOMPARE(std::count_if(path.begin(), path.end(), [](const Point& p) { return std::isnan(p.value); }), 1);
        // Ten seconds at 64 columns per second with two points each are 1280. The 8 leave room for
        // the gap and for the points outside the view, against 10000 samples within it.
        QVERIFY(path.size() <= std::size_t(2 * 10 * 64 + 8));
        std::map<double, std::pair<double, double>> expected, drawn;
        // Gathers the lowest and highest value of each column. The limits 5 and 15 are whole
        // multiples of 1/64, columns 320 to 959, so no column is cut in two and points outside the
        // view do not count.
        auto note = [&](std::map<double, std::pair<double, double>>& into, const Point& p) {
            if (std::isnan(p.value) || p.key < 5.0 || p.key >= 15.0)
                return;
            // A new entry starts with this point's value on both sides, so the next line handles
            // first and later points alike.
            auto [it, added] = into.try_emplace(std::floor(p.key / width), p.value, p.value);
            it->second = {std::min(it->second.first, p.value), std::max(it->second.second, p.value)};
        };
        for (const Point& p : series)
            note(expected, p);
        for (const Point& p : path)
            note(drawn, p);
        QVERIFY(expected == drawn);

        // Sparse: one point per column comes out as it went in.
        std::vector<Point> sparse{{0.0, 1}, {0.5, 2}, {1.0, kNaN}, {1.5, 3}, {2.0, 4}};
        detail::ColumnCache few;
        few.update(sparse.begin(), sparse.end(), 1.0 / 16);
        std::vector<Point> out;
        few.path(0.0, 2.0, [&](double key, double value) { out.push_back({key, value}); });
        QCOMPARE(out.size(), sparse.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            QCOMPARE(out[i].key, sparse[i].key);
            // Two NaN values never compare equal, so the gap needs its own test.
            QVERIFY(out[i].value == sparse[i].value || (std::isnan(out[i].value) && std::isnan(sparse[i].value)));
        }
    }

    // What a graph draws from a pixel path (two points per column, the
    // points a quarter pixel cannot show dropped, a dense column as one
    // upright line) inks the pixels the whole polyline inks, give or take
    // the pixel that a rasterized step may fall into on either side.
    void columnShapesInkWhatThePolylineInks_data()
    {
        QTest::addColumn<int>("shape");
        QTest::newRow("dense noise, 20 points a column") << 0;
        QTest::newRow("smooth sine, 0.3 points a column") << 1;
        QTest::newRow("steps and a lone point between gaps") << 2;
        QTest::newRow("beyond the view above and below") << 3;
        QTest::newRow("dense sine with ripple") << 4;
    }
    // Draws the same samples twice, once as the full polyline and once through the reduction
    // chain, and compares the two pictures in both directions: no ink may be missing and none may
    // be extra.
    void columnShapesInkWhatThePolylineInks()
    {
        QFETCH(int, shape);
        const int width = 300, height = 100;
        QRandomGenerator random(5);
        QList<QPointF> points;
        const int count = shape == 1 ? 90 : 6000;
        for (int i = 0; i < count; ++i) {
            // Puts each sample in the middle of its share of the width, from 0.025 to 299.975 for
            // 6000 samples, so none lies on the image's border.
            const double x = (i + 0.5) * width / count;
            double y = 50;
            switch (shape) {
            case 0: y = 50 + 30 * (random.generateDouble() - 0.5) + 10 * std::sin(x / 20); break;
            case 1: y = 50 + 40 * std::sin(x / 15); break;
            case 2: y = (i / 700) % 2 ? 20 : 80; break;
            // Runs from -70 to 170 in a view 100 high, so the curve leaves it at the top and at
            // the bottom.
            case 3: y = 50 + 120 * std::sin(x / 30); break;
            case 4: y = 50 + 35 * std::sin(x / 40) + 3 * std::sin(i * 0.9); break;
            }
            // Sample 2500 is left standing alone between two gaps. It has no neighbour to draw a
            // line to and can only appear as a dot.
            if (shape == 2 && ((i >= 2000 && i < 2500) || (i > 2500 && i < 3000)))
                y = kNaN;
            points.append(QPointF(x, y));
        }
        const QRectF view(0, 0, width, height);

        // Both pictures get the same image format and the same one-pixel pen, so a difference can
        // only come from what was drawn.
        auto inked = [&](auto draw) {
            QImage image(width, height, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            QPen pen(Qt::black, 1);
            pen.setCosmetic(true);
            painter.setPen(pen);
            draw(painter);
            return image;
        };
        const QImage expected = inked([&](QPainter& painter) {
            QList<QPointF> run;
            // Draws the points gathered since the last gap and starts anew. A single point needs
            // drawPoint, as a polyline of one point has no segment.
            auto flush = [&] {
                if (run.size() == 1)
                    painter.drawPoint(run.front());
                else if (run.size() > 1)
                    painter.drawPolyline(run.data(), int(run.size()));
                run.clear();
            };
            for (const QPointF& p : points) {
                if (std::isfinite(p.y()))
                    run.append(p);
                else
                    flush();
            }
            // The last run has no gap after it and would otherwise be left out.
            flush();
        });
        const QImage drawn = inked([&](QPainter& painter) {
            std::vector<Point> in, path;
            for (const QPointF& p : points)
                in.push_back({p.x(), p.y()});
            // The steps build on one another: the reduction to two points per pixel column, then
            // the simplification within a quarter pixel, then the split into lines and dots. The
            // key range equals the width, so one column is one pixel.
            detail::decimateColumns(in.begin(), in.end(), 0.0, double(width), double(width), path);
            QList<QPointF> polyline;
            for (const Point& p : path)
                polyline.append(QPointF(p.key, p.value));
            detail::simplifyPath(polyline, 0.25);
            QList<QLineF> lines;
            QList<QPointF> dots;
            // The area passed is two pixels larger than the image on each side, so ends cut at its
            // border fall outside the picture.
            detail::columnSpans(polyline, 0, width, view.adjusted(-2, -2, 2, 2), lines, dots);
            painter.drawLines(lines);
            for (const QPointF& dot : dots)
                painter.drawPoint(dot);
        });

        // Every inked pixel of one has an inked pixel of the other within one pixel.
        auto near = [](const QImage& image, int x, int y) {
            for (int dx = -1; dx <= 1; ++dx) {
                for (int dy = -1; dy <= 1; ++dy) {
                    const QPoint at(x + dx, y + dy);
                    // Neighbours beyond the border are skipped before pixel() is called, as it
                    // must not be given a position outside the image.
                    if (image.rect().contains(at) && qGray(image.pixel(at)) < 128)
                        return true;
                }
            }
            return false;
        };
        int inkedPixels = 0;
        for (int x = 0; x < width; ++x) {
            for (int y = 0; y < height; ++y) {
                const bool a = qGray(expected.pixel(x, y)) < 128, b = qGray(drawn.pixel(x, y)) < 128;
                inkedPixels += a ? 1 : 0;
                // Reads as an implication: where the polyline has ink, the other picture must have
                // some nearby. The next line asks the same the other way round.
                QVERIFY2(!a || near(drawn, x, y), qPrintable(QString("(%1, %2) missing").arg(x).arg(y)));
                QVERIFY2(!b || near(expected, x, y), qPrintable(QString("(%1, %2) extra").arg(x).arg(y)));
            }
        }
        // Two empty images would pass all the checks above, so some ink is required.
        QVERIFY(inkedPixels > width / 2);
    }

    // The path keeps every point that the line without it would pass more
    // than the tolerance away from, every gap and the ends of every run; a
    // smooth stretch needs few points.
    void simplifiedPathStaysWithinTolerance()
    {
        QRandomGenerator random(11);
        QList<QPointF> points;
        for (int i = 0; i < 4000; ++i) {
            const double x = i * 0.25;
            // The samples up to 3000 follow a smooth curve with one gap; the 999 after that carry
            // noise of up to 4 pixels, far above the tolerance.
            const double y = i == 1500 ? kNaN : 100 + 60 * std::sin(x / 50) + (i > 3000 ? 4 * random.generateDouble() : 0);
            points.append(QPointF(x, y));
        }
        QList<QPointF> kept = points;
        const double tolerance = 0.25;
        detail::simplifyPath(kept, tolerance);
        // Allows for keeping all the noisy points, about 1000, and leaves 400 for the 3000 smooth
        // ones.
        QVERIFY2(kept.size() < 1000 + 400, qPrintable(QString::number(kept.size())));
        QCOMPARE(std::count_if(kept.begin(), kept.end(), [](const QPointF& p) { return std::isnan(p.y()); }), 1);
        QCOMPARE(kept.front(), points.front());
        QCOMPARE(kept.back(), points.back());
        auto gap = std::find_if(kept.begin(), kept.end(), [](const QPointF& p) { return std::isnan(p.y()); });
        // The samples on both sides of the gap are the ends of their runs and have to be kept
        // exactly as they were.
        QCOMPARE(*(gap - 1), points[1499]);
        QCOMPARE(*(gap + 1), points[1501]);

        // Distance from p to the segment from a to b. t is clamped, so beyond an end the distance
        // to that end counts, and a segment without length counts as its point a. For p (1, 1), a
        // (0, 0) and b (4, 0), t is 4 / 16 = 0.25, the foot is (1, 0) and the distance 1.
        auto offLine = [](const QPointF& p, const QPointF& a, const QPointF& b) {
            const QPointF d = b - a;
            const double length2 = QPointF::dotProduct(d, d);
            const double t = length2 > 0 ? std::clamp(QPointF::dotProduct(p - a, d) / length2, 0.0, 1.0) : 0.0;
            return QLineF(p, a + d * t).length();
        };
        // Moves only forwards. Points and kept points both rise in x, so one pass over the two
        // lists is enough.
        qsizetype segment = 0;
        for (const QPointF& p : points) {
            if (!std::isfinite(p.y()))
                continue;
            // Also steps over a gap, so for the first point after it kept[segment] is the gap
            // itself. The check below skips that point, and the next one finds a proper segment.
            while (segment + 1 < kept.size() && (kept[segment + 1].x() < p.x() || !std::isfinite(kept[segment + 1].y())))
                ++segment;
            if (segment + 1 >= kept.size() || !std::isfinite(kept[segment].y()))
                continue;
            QVERIFY2(offLine(p, kept[segment], kept[segment + 1]) <= tolerance * 1.5,
                     qPrintable(QString("(%1, %2)").arg(p.x()).arg(p.y())));
        }
    }

    void dashPiecesJoinOnlyWhereStraight_data()
    {
        QTest::addColumn<QList<QLineF>>("pieces");
        QTest::addColumn<int>("joined");
        const QList<QLineF> straight{{0, 0, 1, 0.1}, {1, 0.1, 2, 0.2}, {2, 0.2, 4, 0.4}};
        // The middle point (2, 0) lies about 1.4 from the straight line between the outer ends,
        // well above the tolerance of 0.5.
        const QList<QLineF> corner{{0, 0, 2, 0}, {2, 0, 2, 2}};
        // These lie on one straight line, but their ends do not meet: the space from 2 to 3
        // belongs to the pattern and must stay.
        const QList<QLineF> apart{{0, 0, 2, 0}, {3, 0, 5, 0}, {6, 0, 8, 0}};
        // The bend at (2, 0.3) is 0.3 away from the line between the ends, within the tolerance of
        // 0.5.
        const QList<QLineF> slight{{0, 0, 2, 0.3}, {2, 0.3, 4, 0}};
        QTest::newRow("along one line: one dash") << straight << 1;
        QTest::newRow("a corner of two pixels stays") << corner << 2;
        QTest::newRow("separate dashes stay") << apart << 3;
        QTest::newRow("a bend within tolerance") << slight << 1;
    }
    void dashPiecesJoinOnlyWhereStraight()
    {
        QFETCH(QList<QLineF>, pieces);
        QFETCH(int, joined);
        // Taken before the call, because the pieces are joined in place. Joining may remove inner
        // points but never move the two outer ends.
        const QPointF from = pieces.front().p1(), to = pieces.back().p2();
        detail::joinDashPieces(pieces, 0.5);
        QCOMPARE(pieces.size(), qsizetype(joined));
        QCOMPARE(pieces.front().p1(), from);
        QCOMPARE(pieces.back().p2(), to);
    }

    void replotSlots_data()
    {
        QTest::addColumn<double>("now");
        QTest::addColumn<double>("last");
        QTest::addColumn<int>("slot");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("delay");
        // Stands for a card that has not drawn yet, so the minimum distance to the last replot
        // never applies.
        const double never = -kInf;
        QTest::newRow("one card: the next period") << 5.0 << never << 0 << 1 << 28.0;
        QTest::newRow("first of three") << 0.0 << never << 0 << 3 << 0.0;
        QTest::newRow("second of three") << 0.0 << never << 1 << 3 << 11.0;
        QTest::newRow("third of three") << 0.0 << never << 2 << 3 << 22.0;
        // Slot 1 of 3 is due at 11, 44, 77 and so on. At 40 the next of these is 44, hence 4.
        QTest::newRow("second of three, later") << 40.0 << never << 1 << 3 << 4.0;
        QTest::newRow("just drawn: a period later") << 67.0 << 66.5 << 0 << 3 << 32.0;
        // Slot 1 is due at 77, but that is only 17 after the last replot at 60, so it waits for
        // 110, which is 40 from now.
        QTest::newRow("slot moved since: not sooner") << 70.0 << 60.0 << 1 << 3 << 40.0;
        // The next turn at 99 comes 32.5 after the last replot, just short of a period. The slack
        // of 2 lets it pass; without it the card would miss a turn and wait until 132.
        QTest::newRow("timer rounding within the slack") << 98.0 << 66.5 << 0 << 3 << 1.0;
    }
    void replotSlots()
    {
        QFETCH(double, now);
        QFETCH(double, last);
        QFETCH(int, slot);
        QFETCH(int, count);
        QFETCH(double, delay);
        QCOMPARE(detail::slotDelay(now, last, slot, count, 33, 2), delay);
    }

    // Cards on screen together replot in their own slots of the 33 ms period,
    // not in one burst; each still at most once a period.
    void cardsOnScreenReplotInTurn()
    {
        QWidget page;
        auto* layout = new QVBoxLayout(&page);
        std::vector<PlotWidget*> cards;
        for (int i = 0; i < 3; ++i) {
            cards.push_back(new PlotWidget("位置", "角度 / rad"));
            // The layout belongs to the page, so adding a card makes the page its parent and
            // owner. The vector only borrows the pointers.
            layout->addWidget(cards.back());
        }
        page.resize(800, 900);
        page.show();
        QElapsedTimer clock;
        clock.start();
        // Gives the place of each armed replot within the 33 ms period. At 70 ms on the clock with
        // 18 ms remaining, the replot is due at 88, which is 22 into a period. Timers at rest are
        // left out, as they have no remaining time.
        auto dueTimes = [&] {
            std::vector<double> due;
            for (PlotWidget* card : cards) {
                auto* timer = card->findChild<QTimer*>("plotReplot");
                if (timer->isActive())
                    due.push_back(std::fmod(double(clock.elapsed() + timer->remainingTime()), 33.0));
            }
            std::sort(due.begin(), due.end());
            return due;
        };
        // Smallest distance between neighbours, with the period taken as a circle, so the last is
        // also compared with the first. For 2, 13 and 24 the last step is 2 - 24 + 33 = 11. The
        // input must be sorted.
        auto apart = [](const std::vector<double>& due) {
            double least = 33;
            for (std::size_t i = 0; i < due.size(); ++i)
                least = std::min(least, std::fmod(due[(i + 1) % due.size()] - due[i] + 33.0, 33.0));
            return least;
        };
        // Past the first replot after showing (armed while the others were still being shown).
        for (PlotWidget* card : cards)
            QVERIFY(fenmoor::test::fireTimer(card, "plotReplot"));
        for (PlotWidget* card : cards)
            card->appendActual(0.1, 1);
        std::vector<double> due = dueTimes();
        QCOMPARE(due.size(), std::size_t(3));
        // An even share is 11 ms. The 3 ms off it allow for timers and a clock that count in whole
        // milliseconds.
        QVERIFY2(apart(due) >= 33.0 / 3 - 3, qPrintable(QString::number(apart(due))));

        // One card fewer on screen: the other two share the period.
        cards[1]->hide();
        // Read before the replots, so the time subtracted at the end includes what the replots
        // themselves took.
        const qint64 drawnAt = clock.elapsed();
        // The result is ignored, because the card just hidden need not have a replot armed.
        for (PlotWidget* card : cards)
            fenmoor::test::fireTimer(card, "plotReplot");
        for (PlotWidget* card : cards)
            card->appendActual(0.2, 1);
        due = dueTimes();
        // All three cards were given a sample, but the hidden one must not arm its timer, nor hold
        // on to a slot that the others could share.
        QCOMPARE(due.size(), std::size_t(2));
        QVERIFY2(apart(due) >= 33.0 / 2 - 3, qPrintable(QString::number(apart(due))));
        // Just drawn, so not again within the period (less the time this test
        // itself took since, which a loaded machine stretches).
        for (PlotWidget* card : {cards[0], cards[2]}) {
            const int remaining = card->findChild<QTimer*>("plotReplot")->remainingTime();
            QVERIFY2(remaining >= 33 - 2 - 1 - (clock.elapsed() - drawnAt), qPrintable(QString::number(remaining)));
        }
    }

    // ---- view -----------------------------------------------------------

    // A dashed line through a 800 x 300 view whose segments reach `reach`
    // pixels beyond it on both sides: the work is bounded by the visible part.
    void dashesAreCutOnlyWhereVisible_data()
    {
        QTest::addColumn<double>("reach");
        // At the largest reach, cutting the whole line would yield about 1e17 dashes. Doubles of
        // that size are also 128 apart, so positions inside the view cannot be found by counting
        // up from the far end.
        for (const double reach : {1e3, 1e6, 1e9, 1e12, 1e15, 1e18})
            QTest::newRow(qPrintable(QString::number(reach))) << reach;
    }
    void dashesAreCutOnlyWhereVisible()
    {
        QFETCH(double, reach);
        const QRectF view(0, 0, 800, 300);
        const QList<qreal> pattern{6.4, 3.2};
        // The middle point lies inside the view, so both segments cross its edge and each must be
        // cut where it enters or leaves.
        const QList<QPointF> line{{-reach, 150}, {400, 100}, {800 + reach, 150 + reach / 1e3}};
        QList<QLineF> dashes;
        detail::cutDashes(line, pattern, view, dashes);
        // At most one dash per pattern period along the visible length of both segments.
        const double visible = 2 * std::hypot(800, 300);
        QVERIFY2(dashes.size() <= qsizetype(visible / 9.6) + 4, qPrintable(QString::number(dashes.size())));
        // Without this, a function that cuts nothing at all would satisfy every other check.
        QVERIFY(dashes.size() > 0);
        for (const QLineF& dash : dashes) {
            QVERIFY(view.adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(dash.p1()));
            QVERIFY(view.adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(dash.p2()));
            QVERIFY(dash.length() <= 6.4 + 1e-6);
        }
    }

    // Hidden parts only move the pattern on: the dashes that are seen fall
    // where cutting the whole line would put them, also after the line left
    // the view and came back, and a gap restarts the pattern.
    void clippedDashesKeepTheirPhase()
    {
        const QRectF view(100, 100, 200, 100);
        const QList<qreal> pattern{6.4, 3.2, 1.6, 3.2};
        // Passes through the view, leaves it on the right and comes back, then has a gap, and
        // finally starts outside on the left and leaves at the top.
        const QList<QPointF> line{{0, 150},     {250, 120},   {1000, 130},  {120, 180},
                                  {kNaN, kNaN}, {-50.3, 110}, {290, 190.7}, {290.5, -400}};
        QList<QLineF> clipped;
        detail::cutDashes(line, pattern, view, clipped);
        // This area contains every point of the line, so nothing is hidden and the cut is the
        // plain one from start to end.
        QList<QLineF> whole;
        detail::cutDashes(line, pattern, QRectF(-1e4, -1e4, 2e4, 2e4), whole);
        QList<QLineF> seen;
        for (const QLineF& dash : whole) {
            double t0 = 0, t1 = 1;
            // clipSegment narrows t0 and t1 to the part of the dash inside the view. A dash that
            // only touches the edge leaves no length and is not expected.
            if (detail::clipSegment(dash.p1(), dash.p2(), view, t0, t1) && t1 > t0)
                seen.append(QLineF(dash.pointAt(t0), dash.pointAt(t1)));
        }
        // A dash cut by the view's edge comes out as the piece inside it.
        auto same = [](const QPointF& a, const QPointF& b) { return QLineF(a, b).length() < 1e-6; };
        qsizetype matched = 0;
        for (const QLineF& dash : clipped) {
            for (const QLineF& expected : seen) {
                if (same(dash.p1(), expected.p1()) && same(dash.p2(), expected.p2())) {
                    ++matched;
                    break;
                }
            }
        }
        QVERIFY(clipped.size() > 20);
        // Each clipped dash must have a counterpart; with the equal counts below, no expected dash
        // may be missing either.
        QCOMPARE(matched, clipped.size());
        QCOMPARE(clipped.size(), seen.size());
    }

    // Zoomed far into a motion card and its zoom window with the dashed
    // target shown, a replot cuts no more dashes than the view can show.
    void deepZoomReplotIsBoundedByTheView_data()
    {
        QTest::addColumn<double>("span");
        // The samples are 1 ms apart. At a span of 1e-12 s the one segment in view is 1e9 times as
        // long as the view is wide.
        for (const double span : {1e-3, 1e-6, 1e-9, 1e-12})
            QTest::newRow(qPrintable(QString::number(span))) << span;
    }
    void deepZoomReplotIsBoundedByTheView()
    {
        QFETCH(double, span);
        PlotWidget& p = shownPlot();
        p.setRollingWindow(30, 3, 0.5);
        p.setMotionSeries();
        for (int i = 0; i <= 2000; ++i) {
            const double x = i * 0.001;
            p.appendActual(x, std::sin(x));
            p.appendTarget(x, std::sin(x) + 0.1);
        }
        QVERIFY(fireReplot(p));
        p.findChild<QToolButton*>("channelZoom")->click();
        auto* window = p.findChild<QDialog*>("channelZoomWindow");
        QVERIFY(window);
        QCustomPlot* zoom = window->findChild<QCustomPlot*>();
        // Filling the window is the work of its own refresh timer, so it is fired before the
        // graphs are counted.
        QVERIFY(fenmoor::test::fireTimer(window, "channelZoomRefresh"));
        QCOMPARE(zoom->graphCount(), 2);
        zoom->setProperty("follow", false);

        // Centred between two samples, so that one segment crosses the whole view.
        const double centre = 1.0005;
        for (QCustomPlot* chart : {p.customPlot(), zoom}) {
            chart->xAxis->setRange(centre - span / 2, centre + span / 2);
            // The target runs 0.1 above the actual series, so with 0.5 on either side both lines
            // cross the view.
            chart->yAxis->setRange(std::sin(centre) - 0.5, std::sin(centre) + 0.5);
            chart->replot();
            const double width = chart->axisRect()->width();
            const double height = chart->axisRect()->height();
            const qsizetype dashes = fenmoor::ui::drawnDashes(chart->graph(1));
            QVERIFY2(dashes > 0, "the target is drawn");
            // Width plus height is never less than the diagonal, so it bounds the visible length
            // of a straight segment.
            QVERIFY2(dashes <= qsizetype((width + height) / 9.6) + 8,
                     qPrintable(QString("%1 dashes in a %2 px view").arg(dashes).arg(width)));
        }
        window->close();
    }

    void emptyResetView_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("timeUpper");
        QTest::newRow("fixed 30 s") << 0 << 30.0;
        QTest::newRow("rolling 10 s plus 1 s lead") << 1 << 11.0;
        // A window of 0.2 s is raised to the smallest one allowed, 1 s.
        QTest::newRow("window below 1 s is 1 s") << 2 << 1.0;
        QTest::newRow("negative lead is none") << 3 << 30.0;
    }
    void emptyResetView()
    {
        QFETCH(int, mode);
        QFETCH(double, timeUpper);
        if (mode == 1)
            plot->setRollingWindow(10, 1, 0.5);
        if (mode == 2)
            plot->setWindow(0.2);
        if (mode == 3)
            plot->setRollingWindow(30, -1, -2);
        plot->resetView();
        QCOMPARE(timeAxis(*plot).lower, 0.0);
        QCOMPARE(timeAxis(*plot).upper, timeUpper);
        // Without samples the value axis is -1 to 1 in all modes; the margin of 0.5 in the rolling
        // row is not added to it.
        QCOMPARE(valueAxis(*plot).lower, -1.0);
        QCOMPARE(valueAxis(*plot).upper, 1.0);
    }

    void nonFiniteSamplesChangeNothing_data()
    {
        QTest::addColumn<int>("call");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("value");
        QTest::newRow("append NaN time") << 0 << kNaN << 1.0;
        QTest::newRow("append infinite actual") << 0 << 5.0 << kInf;
        // Time and actual value are usable here and the target is flagged as absent, yet the NaN
        // in it is enough to drop the sample. Otherwise the actual series would grow and the
        // target would be hidden.
        QTest::newRow("append NaN target without target") << 1 << 5.0 << 1.0;
        QTest::newRow("appendActual NaN value") << 2 << 5.0 << kNaN;
        QTest::newRow("appendTarget infinite time") << 3 << kInf << 1.0;
        QTest::newRow("advanceTimeline NaN") << 4 << kNaN << 0.0;
        // A negative time is ignored and not taken for time going back, which would clear the
        // plot.
        QTest::newRow("advanceTimeline negative") << 4 << -1.0 << 0.0;
    }
    void nonFiniteSamplesChangeNothing()
    {
        QFETCH(int, call);
        QFETCH(double, x);
        QFETCH(double, value);
        PlotWidget& p = shownPlot();
        // One accepted sample in both series is the state that the call below must leave as it is.
        p.append(1.0, 0.5, 0.25, true);
        switch (call) {
        case 0: p.append(x, value, 0.0, true); break;
        case 1: p.append(x, value, kNaN, false); break;
        case 2: p.appendActual(x, value); break;
        case 3: p.appendTarget(x, value); break;
        case 4: p.advanceTimeline(x); break;
        }
        QCOMPARE(actualData(p).size(), 1);
        QCOMPARE(targetData(p).size(), 1);
        QVERIFY(p.customPlot()->graph(1)->visible());
        QCOMPARE(p.sampleCount(), 1);
    }

    void timeGoingBackRestartsWithThatSample_data()
    {
        QTest::addColumn<int>("call");
        QTest::newRow("append") << 0;
        QTest::newRow("appendActual") << 1;
    }
    void timeGoingBackRestartsWithThatSample()
    {
        QFETCH(int, call);
        for (double x : {1.0, 2.0, 3.0})
            plot->append(x, x, x, true);
        if (call == 0)
            plot->append(0.5, 7, 7, false);
        else
            plot->appendActual(0.5, 7);
        QCOMPARE(keysOf(actualData(*plot)), std::vector<double>{0.5});
        QCOMPARE(actualData(*plot).constBegin()->value, 7.0);
        // The restart drops both series, also when only the actual one receives the sample.
        QVERIFY(targetData(*plot).isEmpty());
    }

    void timelineGoingBackClears()
    {
        plot->appendActual(2.0, 1);
        plot->advanceTimeline(5.0);
        QCOMPARE(actualData(*plot).size(), 1);
        // 4.0 is later than the only sample at 2.0 but earlier than the timeline at 5.0. The
        // timeline is what counts, so this clears.
        plot->advanceTimeline(4.0);
        QVERIFY(actualData(*plot).isEmpty());
    }

    void gapPoints_data()
    {
        QTest::addColumn<bool>("motion");
        QTest::addColumn<bool>("useAppend");
        QTest::addColumn<bool>("breakFirst");
        QTest::addColumn<bool>("gap");
        QTest::newRow("motion mode bridges no pause") << true << false << false << true;
        QTest::newRow("outside motion mode the pause is drawn through") << false << false << false << false;
        QTest::newRow("append never splits on a pause") << true << true << false << false;
        QTest::newRow("breakSeries splits append") << false << true << true << true;
    }
    void gapPoints()
    {
        QFETCH(bool, motion);
        QFETCH(bool, useAppend);
        QFETCH(bool, breakFirst);
        QFETCH(bool, gap);
        if (motion)
            plot->setMotionSeries();
        // One step of 1 ms and then a pause of 49 ms, long enough to be taken for a break in
        // motion mode.
        for (double x : {0.000, 0.001, 0.050}) {
            if (breakFirst && x == 0.050)
                plot->breakSeries();
            if (useAppend)
                plot->append(x, 1, 2, true);
            else
                plot->appendActual(x, 1);
        }
        const std::vector<double> keys = keysOf(actualData(*plot));
        // The inserted gap point is not a sample and does not count.
        QCOMPARE(plot->sampleCount(), 3);
        if (!gap) {
            QCOMPARE(keys, (std::vector<double>{0.000, 0.001, 0.050}));
            return;
        }
        QCOMPARE(keys.size(), std::size_t(4));
        // The gap point lies halfway between its neighbours: (0.001 + 0.050) / 2 = 0.0255.
        QCOMPARE(keys[2], 0.0255);
        QVERIFY(std::isnan((actualData(*plot).constBegin() + 2)->value));
    }

    void appendWithoutTargetHidesTheTarget()
    {
        PlotWidget& p = shownPlot();
        QVERIFY(!p.customPlot()->graph(1)->visible());
        p.append(0.1, 1, 2, true);
        p.append(0.2, 1, 2, true);
        QVERIFY(p.customPlot()->graph(1)->visible());
        QVERIFY(p.findChild<QLabel*>("targetLegend")->isVisible());
        // One sample without a target removes the earlier target points as well, while the actual
        // series goes on growing.
        p.append(0.3, 1, 0, false);
        QVERIFY(!p.customPlot()->graph(1)->visible());
        QVERIFY(!p.findChild<QLabel*>("targetLegend")->isVisible());
        QVERIFY(targetData(p).isEmpty());
        QCOMPARE(actualData(p).size(), 3);
    }

    void rollingWindowTrimsAndSpansTheWindow()
    {
        PlotWidget& p = shownPlot();
        // The third argument is the margin below and the fourth the one above. Calls that leave
        // the fourth out get the third on both sides.
        p.setRollingWindow(10, 1, 0.5, 2);
        p.setMotionSeries();
        for (int i = 0; i <= 2500; ++i) {
            const double x = i * 0.01;
            // The biggest values lie early, so a stale extreme would show.
            p.appendActual(x, (x < 12 ? 50.0 : 1.0) * std::sin(x));
            p.appendTarget(x, (x < 12 ? -80.0 : 1.5) * std::cos(x));
        }
        QVERIFY(fireReplot(p));
        double low = kInf, high = -kInf;
        for (const QCPGraphDataContainer* data : {&actualData(p), &targetData(p)}) {
            // The newest sample is at 25 s and the window is 10 s long, so older points have to be
            // gone from the data and not merely out of view.
            QVERIFY(data->constBegin()->key >= 15.0);
            for (auto it = data->constBegin(); it != data->constEnd(); ++it) {
                low = std::min(low, it->value);
                high = std::max(high, it->value);
            }
        }
        QCOMPARE(valueAxis(p).lower, low - 0.5);
        QCOMPARE(valueAxis(p).upper, high + 2);
        QCOMPARE(timeAxis(p).lower, 15.0);
        // 25 s plus the lead of 1 s.
        QCOMPARE(timeAxis(p).upper, 26.0);
    }

    void fixedModeFollowsNewestSample()
    {
        PlotWidget& p = shownPlot();
        p.setWindow(10);
        for (int i = 0; i <= 400; ++i)
            p.appendActual(i * 0.05, i % 2 ? 3.0 : 1.0);
        QVERIFY(fireReplot(p));
        QCOMPARE(timeAxis(p).lower, 0.0);
        // The window does not trim in this mode: all 20 s remain although it is only 10 s long,
        // and the axis starts at 0.
        QCOMPARE(actualData(p).size(), 401);
        // The room ahead of the newest sample is a twentieth of the 10 s window, not of the 20 s
        // shown.
        QCOMPARE(timeAxis(p).upper, 20.0 + 0.5);
        // The margin is a tenth of the value span: 3 - 1 = 2, so 0.2 on both sides.
        QCOMPARE(valueAxis(p).lower, 1.0 - 0.2);
        QCOMPARE(valueAxis(p).upper, 3.0 + 0.2);
    }

    void replotsOnlyWhileShownAndNotPaused()
    {
        plot->appendActual(1, 1);
        QVERIFY(!fireReplot(*plot));  // hidden: nothing armed
        PlotWidget& p = shownPlot();
        QVERIFY(fireReplot(p));  // shown: catches up
        // A single value has no span to take a share of, so the margin is a fixed 0.05.
        QCOMPARE(valueAxis(p).lower, 1 - 0.05);
        p.setPaused(true);
        QVERIFY(pausedLabel(p)->isVisible());
        p.appendActual(2, 5);
        // The timer still runs while paused, and the new sample is kept; only the axes hold still.
        QVERIFY(fireReplot(p));
        QCOMPARE(valueAxis(p).upper, 1 + 0.05);  // paused: axes stay
        p.setPaused(false);
        QVERIFY(!pausedLabel(p)->isVisible());
        // Resuming must arm a replot by itself, as no further sample arrives here.
        QVERIFY(fireReplot(p));
        QVERIFY(valueAxis(p).upper > 5);
    }

    void wheelEntersManualViewAndDoubleClickRestores()
    {
        PlotWidget& p = shownPlot();
        QVERIFY(QTest::qWaitForWindowExposed(&p));
        for (int i = 0; i <= 100; ++i)
            p.appendActual(i * 0.1, std::sin(i * 0.1));
        QVERIFY(fireReplot(p));
        QCustomPlot* chart = p.customPlot();
        const QPointF centre = chart->axisRect()->rect().center();
        // An angle of 120 is one notch of an ordinary mouse wheel.
        QWheelEvent wheel(centre, chart->mapToGlobal(centre), {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(chart, &wheel);
        QVERIFY(pausedLabel(p)->isVisible());
        QCOMPARE(pausedLabel(p)->text(), fenmoor::ui::i18n::text("手动浏览 · 双击恢复实时"));
        const QCPRange manual = timeAxis(p);
        // These samples reach three times as far in time and ten times as high, so an axis that
        // still followed them would move visibly.
        for (int i = 101; i <= 300; ++i)
            p.appendActual(i * 0.1, 10 * std::sin(i * 0.1));
        QVERIFY(fireReplot(p));
        QCOMPARE(timeAxis(p), manual);

        // The replot timer is not fired after this: the double click has to bring the axes up to
        // date at once.
        QTest::mouseDClick(chart, Qt::LeftButton, {}, centre.toPoint());
        QVERIFY(!pausedLabel(p)->isVisible());
        QCOMPARE(timeAxis(p).upper, 30.0 + 1.5);
        QVERIFY(valueAxis(p).upper > 10);
    }

    void panOfThreePixelsEntersManualView()
    {
        PlotWidget& p = shownPlot();
        QVERIFY(QTest::qWaitForWindowExposed(&p));
        QCustomPlot* chart = p.customPlot();
        const QPoint centre = chart->axisRect()->rect().center();
        QTest::mousePress(chart, Qt::LeftButton, {}, centre);
        // Distances add up along both axes: 1 + 1 = 2 is still a click, 2 + 1 = 3 is a pan,
        // although the straight distance is only about 2.2.
        QTest::mouseMove(chart, centre + QPoint(1, 1));
        QVERIFY(!pausedLabel(p)->isVisible());
        QTest::mouseMove(chart, centre + QPoint(2, 1));
        QVERIFY(pausedLabel(p)->isVisible());
        QTest::mouseRelease(chart, Qt::LeftButton, {}, centre + QPoint(2, 1));
    }

    void settersClampTheirValues()
    {
        PlotWidget& p = shownPlot();
        p.setRollingWindow(30, -1, -2);
        for (int i = 0; i <= 100; ++i)
            p.appendActual(i * 0.1, i % 3);
        QVERIFY(fireReplot(p));
        QCOMPARE(timeAxis(p).upper, 10.0);  // no lead
        QCOMPARE(valueAxis(p).lower, 0.0);  // no margins
        QCOMPARE(valueAxis(p).upper, 2.0);
        p.setRollingWindow(kNaN, kNaN, kNaN);
        // The setter applies the new window at once, without a replot being fired: 10 - 1 = 9.
        QCOMPARE(timeAxis(p).lower, 9.0);  // window of 1 s
    }

    void rollingModeTakesTheExistingPoints()
    {
        PlotWidget& p = shownPlot();
        p.appendActual(1, -4);
        p.appendActual(2, 6);
        // The points came in before the rolling mode was chosen, so the setter has to take their
        // extremes from the stored data: -4 - 1 and 6 + 1.
        p.setRollingWindow(30, 0, 1);
        QCOMPARE(valueAxis(p).lower, -5.0);
        QCOMPARE(valueAxis(p).upper, 7.0);
    }

    void axisLabelIsTheValueAxis()
    {
        plot->setAxisLabel("补偿值");
        // Compared with the translation of the same source text, so the check does not depend on
        // the language in use.
        QCOMPARE(plot->customPlot()->yAxis->label(), fenmoor::ui::i18n::text("补偿值"));
        QCOMPARE(plot->customPlot()->xAxis->label(), fenmoor::ui::i18n::text("时间 / s"));
    }

    void scatterOnlyDrawsMarkers()
    {
        plot->setScatterOnly(true);
        QCOMPARE(plot->customPlot()->graph(0)->lineStyle(), QCPGraph::lsNone);
        QCOMPARE(plot->customPlot()->graph(0)->scatterStyle().shape(), QCPScatterStyle::ssCircle);
        plot->setScatterOnly(false);
        QCOMPARE(plot->customPlot()->graph(0)->lineStyle(), QCPGraph::lsLine);
        QCOMPARE(plot->customPlot()->graph(0)->scatterStyle().shape(), QCPScatterStyle::ssNone);
    }

    void isolatedSampleIsDrawnAsADot()
    {
        PlotWidget& p = shownPlot();
        p.setMotionSeries();
        // The sample at 0.5 has pauses of about half a second on both sides, so motion mode puts a
        // gap before and after it and no line reaches it.
        for (double x : {0.0, 0.001, 0.002, 0.5, 1.0, 1.001})
            p.appendActual(x, x == 0.5 ? 0.8 : -0.8);
        QVERIFY(fireReplot(p));
        QCustomPlot* chart = p.customPlot();
        // Rendered at scale 1, so that the positions from coordToPixel are also pixel positions in
        // the image on screens with another scale.
        const QImage image = chart->toPixmap(chart->width(), chart->height(), 1.0).toImage();
        const QPoint dot(qRound(chart->xAxis->coordToPixel(0.5)), qRound(chart->yAxis->coordToPixel(0.8)));
        QVERIFY2(fenmoor::test::drawnAt(image, dot, chart->graph(0)->pen().color(),
                                        chart->axisRect()->backgroundBrush().color()),
                 "no dot where the lone sample lies");
    }

    void cardLooksRight_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("motion");
        QTest::addColumn<int>("width");
        QTest::newRow("zh_CN motion") << "zh_CN" << true << 800;
        QTest::newRow("en_US motion") << "en_US" << true << 800;
        QTest::newRow("en_US fixed") << "en_US" << false << 800;
        QTest::newRow("zh_CN fixed narrow") << "zh_CN" << false << 300;
    }
    // Checks little by itself: it puts the card into a state with most of its features visible and
    // saves a picture for a person to look at.
    void cardLooksRight()
    {
        QFETCH(QString, language);
        QFETCH(bool, motion);
        QFETCH(int, width);
        fenmoor::ui::i18n::setLanguageCode(language);
        // Built anew, because the card from init was created before the language was switched.
        plot = std::make_unique<PlotWidget>("位置", "角度 / rad");
        PlotWidget& p = shownPlot();
        p.resize(width, 300);
        p.setRollingWindow(30, 3, 0.5);
        if (motion)
            p.setMotionSeries();
        p.setSeriesNames("反馈", "目标");
        for (int i = 0; i <= 12000; ++i) {
            const double x = i * 0.001;
            if (x > 5 && x < 5.3)
                continue;  // a pause in the stream
            p.appendActual(x, std::sin(x) + 0.05 * std::sin(x * 300));
            p.appendTarget(x, std::sin(x));
        }
        // Everything drawn so far is dropped here, so the picture shows only what follows: about 6
        // s of new samples from 5.1 s on.
        p.appendActual(5.1, 0.9);  // restarts: time went back
        for (int i = 1; i <= 3000; ++i) {
            const double x = 5.1 + i * 0.002;
            // A pause with one sample in its middle, drawn as a dot.
            if (x < 7.0 || x > 7.2 || std::abs(x - 7.1) < 0.0005)
                p.appendActual(x, std::sin(x));
            p.appendTarget(x, std::sin(x) * 0.8);
        }
        QVERIFY(fireReplot(p));
        // A larger minimum width would force the card wider than the 300 pixels of the narrow row.
        QVERIFY(p.minimumSizeHint().width() <= 300);
        const QString tag = QString(QTest::currentDataTag()).replace(' ', '-');
        // The name depends on the row alone, such as plotwidget-zh_CN-motion.png, so a new run
        // overwrites the earlier picture.
        const QString file = QDir::temp().filePath(QString("plotwidget-%1.png").arg(tag));
        QVERIFY(p.grab().save(file));
        qInfo("plot card picture: %s", qPrintable(file));
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so moc's code for it has to be included
// below, after the class.
BRACKWELL_UI_TEST_MAIN(PlotWidgetTest)
#include "tst_plotwidget.moc"

/*
 * Checks that axis labels drawn through cacheAxisLabels look and behave like those of the stock
 * QCustomPlot axis. makePlot builds a plot from one table entry, with or without the cache, by
 * otherwise identical steps, and the table-driven tests compare such a pair by pixels, margins and
 * label boxes. The other tests change ranges or labels on cached plots and watch two counters,
 * layouts made and labels drawn from the cache. Those counters take no plot, so tests compare
 * readings taken before and after a step, not absolute values.
 */
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/AxisLabels.h"
#include "ui/PlotWidget.h"
#include "ui/pages/MultiJointPlots.h"

#include <qcustomplot.h>

#include <QImage>
#include <QTest>

#include <cmath>
#include <memory>
#include <vector>

using fenmoor::ui::cacheAxisLabels;
using fenmoor::ui::detail::axisLabelLayouts;
using fenmoor::ui::detail::axisLabelsFromCache;

namespace {

// mAxisPainter is protected in QCPAxis, so only a derived class may name it. The pointer to member
// still has QCPAxis as its class, which lets labelBox apply it to a plain QCPAxis; no AxisAccess
// object is ever created.
struct AxisAccess : QCPAxis {
    static constexpr auto painter = &AxisAccess::mAxisPainter;
};

// The painter fills in this box while it draws, so the plot must have been replotted before the
// call.
QRect labelBox(QCPAxis* axis) { return (axis->*AxisAccess::painter)->labelSelectionBox(); }

using Setup = void (*)(QCustomPlot&);

// The default for Case::after, so makePlot can call it without a null check.
void none(QCustomPlot&) { }

// Also the starting point for many cases below, which call it first and then change one aspect.
void chineseLabels(QCustomPlot& plot)
{
    plot.xAxis->setLabel(QStringLiteral("时间 / s"));
    plot.yAxis->setLabel(QStringLiteral("角度 / rad"));
}

// How a plot is set up before its first replot, and what changes after it.
struct Case {
    const char* name;
    // Runs before the cache is attached and before the first replot.
    Setup before;
    // Runs between the two replots, when a cached plot has already drawn its labels once and must
    // notice the change.
    Setup after = none;
};

// The order matters to laysLabelsOutOnlyWhenTheyChange, which takes entry 0 and needs labels that
// are not empty. The index also names dumped images.
const Case cases[] = {
    {"Chinese labels", chineseLabels},
    {"English labels",
     [](QCustomPlot& plot) {
         plot.xAxis->setLabel(QStringLiteral("Time / s"));
         plot.yAxis->setLabel(QStringLiteral("Angle / rad"));
     }},
    {"empty labels", [](QCustomPlot&) {}},
    {"blank labels",
     [](QCustomPlot& plot) {
         // Spaces are not an empty QString, so drawsWhatTheStockAxisDraws still expects both
         // counters to grow for this case.
         plot.xAxis->setLabel(QStringLiteral(" "));
         plot.yAxis->setLabel(QStringLiteral("  "));
     }},
    {"wide tick labels",
     [](QCustomPlot& plot) {
         chineseLabels(plot);
         // With format f and three decimals the ticks read like -100000.000, which widens the left
         // margin and pushes the label outwards.
         plot.yAxis->setRange(-123456.789, 123456.789);
         plot.yAxis->setNumberFormat(QStringLiteral("f"));
         plot.yAxis->setNumberPrecision(3);
     }},
    {"label set after a replot", chineseLabels,
     [](QCustomPlot& plot) {
         plot.xAxis->setLabel(QStringLiteral("位置 / rad"));
         plot.yAxis->setLabel(QStringLiteral("Velocity 速度 / rad/s"));
     }},
    {"label cleared after a replot", chineseLabels, [](QCustomPlot& plot) { plot.yAxis->setLabel(QString()); }},
    {"theme colour and font", chineseLabels,
     [](QCustomPlot& plot) {
         // Size and weight change the extent of the text, so the margins move too, while the
         // colour changes only the pixels.
         QFont font = plot.yAxis->labelFont();
         font.setPointSize(13);
         font.setBold(true);
         for (QCPAxis* axis : {plot.xAxis, plot.yAxis}) {
             axis->setLabelColor(QColor(0x2a, 0x9d, 0x8f));
             axis->setLabelFont(font);
         }
     }},
    {"all four sides",
     [](QCustomPlot& plot) {
         chineseLabels(plot);
         // QCustomPlot hides the top and right axes by default, and their labels would not be
         // drawn. The right label is also rotated the opposite way from the left one.
         plot.xAxis2->setVisible(true);
         plot.yAxis2->setVisible(true);
         plot.xAxis2->setLabel(QStringLiteral("顶部 top"));
         plot.yAxis2->setLabel(QStringLiteral("右侧 right / A"));
     }},
    {"no tick labels",
     [](QCustomPlot& plot) {
         chineseLabels(plot);
         plot.xAxis->setTickLabels(false);
         plot.yAxis->setTickLabels(false);
     }},
    {"label longer than its axis",
     [](QCustomPlot& plot) {
         chineseLabels(plot);
         plot.yAxis->setLabel(QStringLiteral("一个很长很长很长很长很长很长的纵轴标题 / a very long axis title"));
     }},
    {"two lines",
     [](QCustomPlot& plot) {
         plot.xAxis->setLabel(QStringLiteral("时间\ns"));
         plot.yAxis->setLabel(QStringLiteral("角度\nrad"));
     }},
    {"offset and padding",
     [](QCustomPlot& plot) {
         chineseLabels(plot);
         for (QCPAxis* axis : {plot.xAxis, plot.yAxis}) {
             // Offset, paddings and tick length all add to the distance between the axis and its
             // label, so the label's position depends on each of them.
             axis->setOffset(6);
             axis->setLabelPadding(11);
             axis->setTickLabelPadding(2);
             axis->setTickLengthOut(4);
         }
     }},
    {"selected label",
     [](QCustomPlot& plot) {
         chineseLabels(plot);
         plot.yAxis->setSelectedLabelColor(Qt::red);
         // A selected label is drawn with the selected colour and font instead of the normal ones.
         plot.yAxis->setSelectedParts(QCPAxis::spAxisLabel);
     }},
    {"resized after a replot", chineseLabels, [](QCustomPlot& plot) { plot.resize(520, 330); }},
    {"tick labels inside",
     [](QCustomPlot& plot) {
         chineseLabels(plot);
         plot.yAxis->setTickLabelSide(QCPAxis::lsInside);
     }},
    {"buffers at twice the pixel ratio",
     [](QCustomPlot& plot) {
         chineseLabels(plot);
         // At ratio 2 a label covers twice as many buffer pixels in each direction.
         plot.setBufferDevicePixelRatio(2);
     }},
};

// The order is fixed: setup, optional cache, first replot, late change, second replot. Only the
// cache call differs between the two variants, so any difference in the result comes from it.
std::unique_ptr<QCustomPlot> makePlot(const Case& setup, bool cached)
{
    auto plot = std::make_unique<QCustomPlot>();
    plot->resize(420, 260);
    plot->setBackground(QColor(0xfa, 0xfb, 0xfc));
    QCPGraph* graph = plot->addGraph();
    for (int i = 0; i <= 200; ++i)
        graph->addData(i * 0.05, std::sin(i * 0.05));
    plot->xAxis->setRange(0, 10);
    plot->yAxis->setRange(-1.2, 1.2);
    setup.before(*plot);
    if (cached)
        cacheAxisLabels(plot.get());
    plot->show();
    // rpImmediateRefresh repaints before returning, so the late change below meets a plot that has
    // really been drawn.
    plot->replot(QCustomPlot::rpImmediateRefresh);
    setup.after(*plot);
    plot->replot(QCustomPlot::rpImmediateRefresh);
    return plot;
}

// A common format lets pixel values be compared directly.
QImage image(QCustomPlot& plot) { return plot.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// The box around the pixels two images differ in; empty when none do.
QRect difference(const QImage& a, const QImage& b)
{
    // A null QRect united with another gives the other, so the first differing pixel starts the
    // box. Pixels (3,4) and (5,4) give 3,4 3x1. Both images must have the same size, which the
    // caller checks first.
    QRect box;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

QString describe(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

}  // namespace

class AxisLabelsTest : public QObject {
    Q_OBJECT

    void addCases()
    {
        // Rows carry just an index into the table, since a Case would need registering as a
        // metatype to travel in a column.
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(cases)); ++i)
            QTest::newRow(cases[i].name) << i;
    }

private slots:
    void drawsWhatTheStockAxisDraws_data() { addCases(); }
    void drawsWhatTheStockAxisDraws()
    {
        QFETCH(int, index);
        // Read before either plot is built, so the checks at the end measure growth during this
        // row.
        const int layoutsBefore = axisLabelLayouts();
        const int drawnBefore = axisLabelsFromCache();
        auto stock = makePlot(cases[index], false);
        auto cached = makePlot(cases[index], true);
        const QImage expected = image(*stock);
        const QImage actual = image(*cached);
        QCOMPARE(actual.size(), expected.size());
        const QRect differs = difference(actual, expected);
        if (!differs.isEmpty()) {
            // The images are saved before QVERIFY2, because a failing check returns from the test.
            // Without the variable nothing is written.
            const QString folder = qEnvironmentVariable("AXIS_LABELS_DUMP");
            if (!folder.isEmpty()) {
                expected.save(folder + QStringLiteral("/%1-stock.png").arg(index));
                actual.save(folder + QStringLiteral("/%1-cached.png").arg(index));
            }
        }
        QVERIFY2(differs.isEmpty(), qPrintable(QStringLiteral("pixels differ in ") + describe(differs)));
        // Exports paint uncached, as stock.
        QCOMPARE(cached->toPixmap(300, 200).toImage(), stock->toPixmap(300, 200).toImage());
        // Only a row with both labels empty skips the counters; the cleared-label row still has
        // its x label.
        const bool labelled = !cached->xAxis->label().isEmpty() || !cached->yAxis->label().isEmpty();
        if (labelled) {
            QVERIFY(axisLabelLayouts() > layoutsBefore);
            QVERIFY(axisLabelsFromCache() > drawnBefore);
        }
    }

    void keepsTheStockMarginsAndSelection_data() { addCases(); }
    void keepsTheStockMarginsAndSelection()
    {
        QFETCH(int, index);
        auto stock = makePlot(cases[index], false);
        auto cached = makePlot(cases[index], true);
        QCOMPARE(cached->axisRect()->margins(), stock->axisRect()->margins());
        QCOMPARE(cached->axisRect()->rect(), stock->axisRect()->rect());
        // Both plots have the same default axes in the same order, so equal indices mean the same
        // side.
        const QList<QCPAxis*> stockAxes = stock->axisRect()->axes();
        const QList<QCPAxis*> cachedAxes = cached->axisRect()->axes();
        for (int i = 0; i < stockAxes.size(); ++i) {
            QCOMPARE(cachedAxes[i]->label(), stockAxes[i]->label());
            QCOMPARE(labelBox(cachedAxes[i]), labelBox(stockAxes[i]));
        }
        // An empty label has no box worth hitting, hence the condition below.
        const QPoint onLabel = labelBox(cached->yAxis).center();
        if (!cached->yAxis->label().isEmpty())
            QCOMPARE(cached->yAxis->getPartAt(onLabel), QCPAxis::spAxisLabel);
    }

    // A scrolling plot replots with a new range each frame: its labels are
    // laid out once, and again only when they change.
    void laysLabelsOutOnlyWhenTheyChange()
    {
        auto plot = makePlot(cases[0], true);
        // One more replot lets the layout settle before the counter is read.
        plot->replot(QCustomPlot::rpImmediateRefresh);
        const int settled = axisLabelLayouts();
        for (int i = 1; i <= 30; ++i) {
            // At frame 30 x runs from 3 to 13 and y starts at -1.5. Tick labels change along the
            // way, but the axis labels do not.
            plot->xAxis->setRange(i * 0.1, 10 + i * 0.1);
            plot->yAxis->setRange(-1.2 - i * 0.01, 1.2);
            plot->replot(QCustomPlot::rpImmediateRefresh);
        }
        QCOMPARE(axisLabelLayouts(), settled);

        plot->yAxis->setLabel(QStringLiteral("转矩 / N·m"));
        plot->replot(QCustomPlot::rpImmediateRefresh);
        QVERIFY(axisLabelLayouts() > settled);
        // Callers must still read back the text they set, whatever the cache does to draw it.
        QCOMPARE(plot->yAxis->label(), QStringLiteral("转矩 / N·m"));

        cacheAxisLabels(plot.get());  // again: harmless
        // Read after the second cacheAxisLabels call, so the two replots that follow must add no
        // layouts at all.
        const int relabelled = axisLabelLayouts();
        plot->replot(QCustomPlot::rpImmediateRefresh);
        plot->replot(QCustomPlot::rpImmediateRefresh);
        QCOMPARE(axisLabelLayouts(), relabelled);
    }

    // The motion cards and the multi-joint plots draw their labels cached.
    void livePlotsDrawCachedLabels()
    {
        fenmoor::ui::PlotWidget card(QStringLiteral("速度"), QStringLiteral("速度 / rad/s"));
        card.resize(800, 260);
        card.show();
        // Declared before multi so that it outlives it; the panel becomes its child and is shown
        // with it.
        QWidget page;
        fenmoor::ui::multijoint::MultiJointPlots multi(&page);
        multi.panel()->setParent(&page);
        multi.panel()->resize(900, 600);
        page.resize(900, 600);
        page.show();
        std::vector<QCustomPlot*> plots{card.customPlot()};
        for (int i = 0; i < fenmoor::ui::multijoint::MultiJointPlots::plotCount; ++i)
            plots.push_back(multi.plot(i));
        for (QCustomPlot* plot : plots)
            plot->replot(QCustomPlot::rpImmediateRefresh);
        const int settled = axisLabelLayouts();
        // Ten frames of seven labels need at least 70 draws from the cache. The check is a lower
        // bound because extra repaints may add more.
        const int drawnBefore = axisLabelsFromCache();
        for (int i = 1; i <= 10; ++i) {
            for (QCustomPlot* plot : plots) {
                plot->xAxis->setRange(i, 6 + i);
                plot->replot(QCustomPlot::rpImmediateRefresh);
            }
        }
        QCOMPARE(axisLabelLayouts(), settled);
        // Two labels on the card, one on each plot and the time axis's below.
        QVERIFY(axisLabelsFromCache() - drawnBefore >= 10 * 7);
    }
};

BRACKWELL_UI_TEST_MAIN(AxisLabelsTest)
#include "tst_axislabels.moc"

/*
 * Feeds made-up joint reports to the multi-joint page and checks what its four live plots then
 * hold and show: curves, axis ranges, trimming, zooming and drawing order. Each test builds its
 * own Fixture and then a Plots, which looks up the page's widgets once, so no page state passes
 * between tests. Joints are published first, since the plots have no graphs until then. A report
 * adds samples to the curves at once, but the axes are fitted by the "multiRepaint" timer, so a
 * test fires that timer by hand before it checks a followed range.
 */
#include "tests/support/ui/FireTimer.h"
#include "tests/support/ui/MultiJointFixture.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/Localization.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QtTest>

#include <array>
#include <cmath>

using namespace fenmoor;
using namespace fenmoor::test;
using Fixture = fenmoor::test::MultiJointFixture;

namespace {

// A joint whose report carries feedback samples from `from` to `to` seconds, every 10 ms.
JointSample feeding(int node, double from, double to, float position = 0.5f)
{
    JointSample joint = Fixture::joint(node);
    joint.enabled = true;
    joint.sending = true;
    joint.received = 1;
    // Differs from the 0.75 in the sent targets below, so a test can tell which of the two was
    // plotted.
    joint.target.position = 0.25f;
    // Both ends count: 0.01 to 0.05 gives 4 steps and 5 samples, and equal ends give one. Rounding
    // matters because the quotient may come out just under a whole number, and truncating it would
    // lose the last sample.
    const int count = int(std::lround((to - from) / 0.01)) + 1;
    for (int i = 0; i < count; ++i) {
        // Computed from the index rather than summed up, so rounding errors do not build up over
        // long spans.
        const double t = from + i * 0.01;
        joint.feedbackSamples.append(Telemetry{t, position, 1.0f, -2.0f, 40.0f, 45.0f});
        // One target goes with each feedback sample, so both lists have the same length. Only the
        // position is set; the torque target stays at its default, which
        // eightGraphsPerCardInItsColour expects to be 0.
        Motion sent;
        sent.position = 0.75f;
        joint.sentTargets.append(sent);
    }
    return joint;
}

// Borrowed pointers into the fixture's page. Nothing is owned here, so a Plots must not be used
// after its Fixture is gone.
struct Plots {
    std::array<QCustomPlot*, 4> plot{};
    QTabWidget* tabs = nullptr;

    // Can run before anything is published, because the plots and tabs exist from the start.
    // Graphs come and go with the cards, so graph() looks them up on each call instead of keeping
    // them.
    explicit Plots(const Fixture& f)
    {
        for (int i = 0; i < 4; ++i)
            plot[i] = f.find<QCustomPlot>(QStringLiteral("multiPlot%1").arg(i));
        tabs = f.page->findChild<QTabWidget*>();
    }
    // Graph k (0..7) of the card-th card.
    QCPGraph* graph(int card, int k) const { return plot[k / 2]->graph(card * 2 + k % 2); }
    // The card must already have its graphs, as QCustomPlot returns null for an index it does not
    // have. Card 1, curve 5 is graph 1 * 2 + 1 = 3 of plot 2.
    int points(int card, int k) const { return graph(card, k)->data()->size(); }
};

// Compares the whole text as shown and returns null without a match. Searching by the base class
// finds check boxes, push buttons and tool buttons alike.
QAbstractButton* buttonWithText(const Fixture& f, const QString& text)
{
    for (QAbstractButton* b : f.page->findChildren<QAbstractButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// The page on its plot tab with `nodes` joints.
void openPlots(Fixture& f, const Plots& p)
{
    f.publish();
    f.show();
    // Needed for any check of a followed range: on the cards tab a repaint leaves the axes alone,
    // as drawsOnlyOnThePlotTab shows.
    p.tabs->setCurrentIndex(1);
}

bool rangeIs(const QCPRange& range, double lower, double upper)
{
    // Limits such as latest - 6 are computed in floating point, so they are compared with a small
    // tolerance.
    return qAbs(range.lower - lower) < 1e-9 && qAbs(range.upper - upper) < 1e-9;
}

}  // namespace

// The four live plots of the multi-joint page.
class MultiJointPlotsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs every test once per row added here. Tests with their own rows run for each
    // combination, so the three rows of followWindow run again in each language.
    void initTestCase_data();
    void init();

    void builtAsFourCoupledPlots();
    void eightGraphsPerCardInItsColour();
    void followWindow_data();
    void followWindow();
    void flatSignalGetsAUnitRange();
    void drawsOnlyOnThePlotTab();
    void boxesHideTheirCurves();
    void zoomingStopsFollowingUntilRestored();
    void clearEmptiesTheCurvesAndKeepsFollowing();
    void keepsTheLast30Seconds();
    void timeAxesMoveTogether();
    void zoomWindowSharesThePlotsData();
    void valueLabelsStayApart_data();
    void valueLabelsStayApart();
    void plotsDrawInTurn();
    void samplesOutOfOrderStillFitTheAxis();
};

void MultiJointPlotsTest::initTestCase_data() { addLanguageRows(); }

// Runs before each test and row, so the page that the test body builds next is created in the
// row's language.
void MultiJointPlotsTest::init() { useRowLanguage(); }

void MultiJointPlotsTest::builtAsFourCoupledPlots()
{
    Fixture f;
    Plots p(f);
    // Compared as they stand in every language row, so the axis labels must stay the same in all
    // of them. The tab title below goes through the translation instead.
    const char* labels[4] = {"位置 / rad", "速度 / rad/s", "力矩 / N·m", "温度 / °C"};
    for (int i = 0; i < 4; ++i) {
        QVERIFY(p.plot[i]);
        QCOMPARE(p.plot[i]->yAxis->label(), QString::fromUtf8(labels[i]));
        QCOMPARE(p.plot[i]->xAxis->label(), i == 3 ? QStringLiteral("时间 / s") : QString());
        // Fixed side margins keep the plot areas aligned: plots of equal width put the same time
        // at the same x pixel, however wide their value labels are.
        QCOMPARE(p.plot[i]->axisRect()->margins().left(), 95);
        QCOMPARE(p.plot[i]->axisRect()->margins().right(), 20);
        // Compares shared pointers, so all four axes must use one and the same ticker object. That
        // is why the tick count is checked on plot 0 alone.
        QCOMPARE(p.plot[i]->xAxis->ticker(), p.plot[0]->xAxis->ticker());
        QVERIFY(rangeIs(p.plot[i]->xAxis->range(), 0, 6));
        QVERIFY(rangeIs(p.plot[i]->yAxis->range(), -1, 1));
        QCOMPARE(p.plot[i]->graphCount(), 0);
    }
    QCOMPARE(p.plot[0]->xAxis->ticker()->tickCount(), 6);
    QCOMPARE(p.tabs->tabText(1), ui::i18n::text(QStringLiteral("实时波形")));
    const QList<QToolButton*> zooms = f.page->findChildren<QToolButton*>("channelZoom");
    QCOMPARE(zooms.size(), 4);
    QCOMPARE(zooms[2]->toolTip(), QStringLiteral("单独放大 · 力矩 / N·m"));
}

void MultiJointPlotsTest::eightGraphsPerCardInItsColour()
{
    Fixture f;
    Plots p(f);
    openPlots(f, p);
    // Cards are counted by their place in the report, not by node: node 4 is card 1 and its curves
    // are named J4. Two cards with two curves per plot give the 4 graphs expected in each.
    f.report(Fixture::reportOf({feeding(1, 0.01, 0.05), feeding(4, 0.01, 0.05)}, true));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(p.plot[i]->graphCount(), 4);

    const char* names[8] = {"反馈", "给定", "反馈", "给定", "反馈", "给定", "电机", "驱动"};
    for (int k = 0; k < 8; ++k) {
        QCPGraph* graph = p.graph(1, k);
        QCOMPARE(graph->name(), QStringLiteral("J4 · ") + QString::fromUtf8(names[k]));
        // Even curves are solid and odd ones dashed. On the temperature plot this separates motor
        // from driver, since both are measured there.
        QCOMPARE(graph->pen().style(), k % 2 ? Qt::DashLine : Qt::SolidLine);
        QVERIFY(graph->pen().isCosmetic());
        QCOMPARE(graph->pen().widthF(), 1.0);
        QCOMPARE(p.points(1, k), 5);
    }
    QVERIFY(p.graph(0, 0)->pen().color() != p.graph(1, 0)->pen().color());
    // Feedback against the sent targets, in sample order.
    const auto first = [&](int k) { return p.graph(0, k)->data()->constBegin()->value; };
    QCOMPARE(p.graph(0, 0)->data()->constBegin()->key, 0.01);
    QCOMPARE(first(0), 0.5);
    QCOMPARE(first(1), 0.75);
    QCOMPARE(first(2), 1.0);
    QCOMPARE(first(4), -2.0);
    QCOMPARE(first(5), 0.0);
    QCOMPARE(first(6), 40.0);
    QCOMPARE(first(7), 45.0);

    // Without sent targets the joint's current target stands for them.
    JointSample bare = feeding(1, 0.06, 0.06);
    bare.sentTargets.clear();
    f.report(Fixture::reportOf({bare, feeding(4, 0.06, 0.06)}, true));
    // Points are kept sorted by time, so the one before the end is the newest, at 0.06 s. The 0.25
    // is the joint's current target from feeding().
    QCOMPARE((p.graph(0, 1)->data()->constEnd() - 1)->value, 0.25);

    // Losing the connection takes the cards' graphs with them.
    f.publish(0);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(p.plot[i]->graphCount(), 0);
}

void MultiJointPlotsTest::followWindow_data()
{
    // The window is 6 s wide and ends at the newest sample, but never before 6 s: 3.2 gives 0..6
    // and 10 gives 4..10. At exactly 6 s both cases agree.
    QTest::addColumn<double>("latest");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::newRow("3.2 s: from zero") << 3.2 << 0.0 << 6.0;
    QTest::newRow("exactly 6 s") << 6.0 << 0.0 << 6.0;
    QTest::newRow("10 s: the newest 6 s") << 10.0 << 4.0 << 10.0;
}

void MultiJointPlotsTest::followWindow()
{
    QFETCH(double, latest);
    QFETCH(double, lower);
    QFETCH(double, upper);

    Fixture f;
    Plots p(f);
    openPlots(f, p);
    f.report(Fixture::reportOf({feeding(1, latest - 0.05, latest)}, true));
    QVERIFY(f.fire("multiRepaint"));
    for (int i = 0; i < 4; ++i)
        QVERIFY2(rangeIs(p.plot[i]->xAxis->range(), lower, upper), qPrintable(QString::number(i)));

    // Value axes scale to what is visible: position 0.5 and its targets 0.75.
    const QCPRange position = p.plot[0]->yAxis->range();
    QVERIFY(position.lower < 0.5 && position.upper > 0.75);
    // An equal margin above and below keeps the middle at 0.625.
    QCOMPARE(position.center(), (0.5 + 0.75) / 2);
    const QCPRange temperature = p.plot[3]->yAxis->range();
    QVERIFY(temperature.lower < 40 && temperature.upper > 45);
    // The visible span grows by 12 percent, half at each end: 40 to 45 becomes 5.6 wide, from 39.7
    // to 45.3.
    QVERIFY(qAbs(temperature.size() - 5 * 1.12) < 1e-9);
}

void MultiJointPlotsTest::flatSignalGetsAUnitRange()
{
    Fixture f;
    Plots p(f);
    openPlots(f, p);
    JointSample flat = feeding(1, 0.5, 1.0, 1.0f);
    // With no sent targets, the current target set on the next line is plotted instead.
    flat.sentTargets.clear();
    flat.target.position = 1.005f;  // a span below 0.02
    f.report(Fixture::reportOf({flat}, true));
    QVERIFY(f.fire("multiRepaint"));
    const QCPRange range = p.plot[0]->yAxis->range();
    // The target is converted from float because 1.005f is not exactly 1.005. The span of about
    // 0.005 counts as 1 and is widened to 1.12, so the axis reaches 0.56 either side of about
    // 1.0025.
    const double centre = (1.0 + double(1.005f)) / 2;
    QVERIFY(qAbs(range.lower - (centre - 0.56)) < 1e-6);
    QVERIFY(qAbs(range.upper - (centre + 0.56)) < 1e-6);

    // With the target hidden, the feedback alone: 1.0 gives 0.44 .. 1.56.
    buttonWithText(f, QStringLiteral("给定 / 虚线"))->click();
    // Hiding a curve takes it out of the fit, but the axis changes only at the next repaint.
    QVERIFY(f.fire("multiRepaint"));
    QVERIFY(qAbs(p.plot[0]->yAxis->range().lower - 0.44) < 1e-6);
    QVERIFY(qAbs(p.plot[0]->yAxis->range().upper - 1.56) < 1e-6);
}

void MultiJointPlotsTest::drawsOnlyOnThePlotTab()
{
    Fixture f;
    Plots p(f);
    f.publish();
    QVERIFY(!f.fire("multiRepaint"));  // the timer runs only while the page is shown
    f.show();
    f.report(Fixture::reportOf({feeding(1, 9.9, 10.0)}, true));
    QVERIFY(f.fire("multiRepaint"));  // on the cards tab: nothing drawn
    QVERIFY(rangeIs(p.plot[0]->xAxis->range(), 0, 6));

    // The samples that came in on the cards tab were kept, so the first repaint here reaches 4..10
    // without a new report.
    p.tabs->setCurrentIndex(1);
    QVERIFY(f.fire("multiRepaint"));
    QVERIFY(rangeIs(p.plot[0]->xAxis->range(), 4, 10));

    f.showOtherPage();
    QVERIFY(!f.fire("multiRepaint"));
    f.showPage();
    QVERIFY(f.fire("multiRepaint"));
}

void MultiJointPlotsTest::boxesHideTheirCurves()
{
    Fixture f;
    Plots p(f);
    openPlots(f, p);
    f.report(Fixture::reportOf({feeding(1, 0.01, 0.02), feeding(2, 0.01, 0.02)}, true));
    // One character per curve, in the order of k: 1 for shown, 0 for hidden. Characters 6 and 7
    // are the temperatures.
    const auto visible = [&](int card) {
        QString pattern;
        for (int k = 0; k < 8; ++k)
            pattern += p.graph(card, k)->visible() ? QLatin1Char('1') : QLatin1Char('0');
        return pattern;
    };
    QCOMPARE(visible(0), QStringLiteral("11111111"));

    buttonWithText(f, QStringLiteral("反馈 / 实线"))->click();
    // The feedback box hides curves 0, 2 and 4 on every card. Both temperatures stay, although
    // they are measured values too.
    QCOMPARE(visible(0), QStringLiteral("01010111"));
    QCOMPARE(visible(1), QStringLiteral("01010111"));
    buttonWithText(f, QStringLiteral("给定 / 虚线"))->click();
    QCOMPARE(visible(0), QStringLiteral("00000011"));
    buttonWithText(f, QStringLiteral("反馈 / 实线"))->click();
    QCOMPARE(visible(0), QStringLiteral("10101011"));

    buttonWithText(f, QStringLiteral("J2"))->click();  // the card's own toggle
    // A card's own toggle overrides the boxes and hides its temperatures as well. The other card
    // keeps the pattern the boxes gave it.
    QCOMPARE(visible(1), QStringLiteral("00000000"));
    QCOMPARE(visible(0), QStringLiteral("10101011"));
}

void MultiJointPlotsTest::zoomingStopsFollowingUntilRestored()
{
    Fixture f;
    Plots p(f);
    openPlots(f, p);
    f.report(Fixture::reportOf({feeding(1, 9.9, 10.0)}, true));
    QVERIFY(f.fire("multiRepaint"));
    QVERIFY(rangeIs(p.plot[1]->xAxis->range(), 4, 10));

    QCustomPlot* plot = p.plot[1];
    const QPointF centre = plot->axisRect()->rect().center();
    // An angle delta of 120 is one notch of an ordinary wheel, and a positive one zooms in.
    QWheelEvent wheel(centre, plot->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(plot, &wheel);
    const QCPRange zoomed = plot->xAxis->range();
    QVERIFY(zoomed.size() < 6);
    QVERIFY(rangeIs(p.plot[0]->xAxis->range(), zoomed.lower, zoomed.upper));  // coupled

    // If the plots still followed, a newest sample at 12 s would move the window to 6..12.
    f.report(Fixture::reportOf({feeding(1, 10.01, 12.0)}, true));
    QVERIFY(f.fire("multiRepaint"));
    QVERIFY(rangeIs(plot->xAxis->range(), zoomed.lower, zoomed.upper));  // new data no longer moves it

    buttonWithText(f, ui::i18n::text(QStringLiteral("恢复缩放")))->click();
    QVERIFY(f.fire("multiRepaint"));
    QVERIFY(rangeIs(plot->xAxis->range(), 6, 12));

    // Zooms again to stop the following, so that the double-click has something to restore.
    QApplication::sendEvent(plot, &wheel);
    QTest::mouseDClick(plot, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QVERIFY(f.fire("multiRepaint"));
    QVERIFY(rangeIs(plot->xAxis->range(), 6, 12));
}

void MultiJointPlotsTest::clearEmptiesTheCurvesAndKeepsFollowing()
{
    Fixture f;
    Plots p(f);
    openPlots(f, p);
    f.report(Fixture::reportOf({feeding(1, 7.5, 8.0)}, true));
    buttonWithText(f, ui::i18n::text(QStringLiteral("清空波形")))->click();
    // Clearing removes the points but keeps the graphs, so each curve can still be looked up.
    for (int k = 0; k < 8; ++k)
        QCOMPARE(p.points(0, k), 0);
    f.report(Fixture::reportOf({feeding(1, 8.01, 9.0)}, true));
    QVERIFY(f.fire("multiRepaint"));
    QVERIFY(rangeIs(p.plot[0]->xAxis->range(), 3, 9));
    // 8.01 to 9.0 s makes 100 samples. The 51 from before the clearing must not come back.
    QCOMPARE(p.points(0, 0), 100);
}

void MultiJointPlotsTest::keepsTheLast30Seconds()
{
    Fixture f;
    Plots p(f);
    openPlots(f, p);
    const auto oldest = [&](int k) { return p.graph(0, k)->data()->constBegin()->key; };
    f.report(Fixture::reportOf({feeding(1, 0.01, 1.0)}, true));
    QCOMPARE(p.points(0, 0), 100);

    f.report(Fixture::reportOf({feeding(1, 30.0, 30.2)}, true));  // trimmed before 0.2 s
    QVERIFY(qAbs(oldest(0) - 0.2) < 1e-6);
    f.report(Fixture::reportOf({feeding(1, 30.21, 30.4)}, true));  // 0.2 s of new data: not yet
    QVERIFY(qAbs(oldest(0) - 0.2) < 1e-6);
    // The last trim was made at 30.2 s, so 30.5 s is 0.3 s later and the limit moves to 30.5 - 30
    // = 0.5 s. Trimming in steps means that a curve may briefly hold slightly more than 30 s.
    f.report(Fixture::reportOf({feeding(1, 30.41, 30.5)}, true));  // 0.3 s: trimmed before 0.5 s
    for (int k = 0; k < 8; ++k) {
        // Nothing older than the limit may remain, and the first point kept must lie within one 10
        // ms sample step of it, so that not too much is cut either.
        QVERIFY2(oldest(k) >= 0.5 - 1e-6 && oldest(k) < 0.5 + 0.011, qPrintable(QString::number(oldest(k))));
        QVERIFY(p.graph(0, k)->data()->size() > 0);
    }
}

void MultiJointPlotsTest::timeAxesMoveTogether()
{
    Fixture f;
    Plots p(f);
    openPlots(f, p);
    f.report(Fixture::reportOf({feeding(1, 0.01, 0.5)}, true));
    // Set on plot 2 and not plot 0, so the coupling must work from any plot, and without a
    // repaint.
    p.plot[2]->xAxis->setRange(1, 3);
    for (int i = 0; i < 4; ++i)
        QVERIFY(rangeIs(p.plot[i]->xAxis->range(), 1, 3));
    p.plot[2]->yAxis->setRange(-7, 7);
    QVERIFY(!rangeIs(p.plot[0]->yAxis->range(), -7, 7));  // value axes stay per plot
}

void MultiJointPlotsTest::zoomWindowSharesThePlotsData()
{
    Fixture f;
    Plots p(f);
    openPlots(f, p);
    f.report(Fixture::reportOf({feeding(1, 0.01, 0.5)}, true));
    QToolButton* zoom = f.page->findChildren<QToolButton*>("channelZoom").first();
    zoom->click();
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Only a visible window counts, so one already closed but not yet deleted is passed over.
        if (w->objectName() == QLatin1String("channelZoomWindow") && w->isVisible())
            window = w;
    }
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QStringLiteral("位置 / rad  ·  ") + ui::i18n::text(QStringLiteral("实时波形")));
    QCOMPARE(window->parentWidget(), f.page);
    auto* mirror = window->findChild<QCustomPlot*>();
    QVERIFY(mirror);
    QCOMPARE(mirror->graphCount(), 2);
    // Compares shared pointers: the window's graph uses the very container of the page's graph, so
    // no samples are copied.
    QCOMPARE(mirror->graph(0)->data(), p.graph(0, 0)->data());
    QCOMPARE(mirror->yAxis->label(), QStringLiteral("位置 / rad"));
    window->close();
}

void MultiJointPlotsTest::valueLabelsStayApart_data() { addPageRoomRows(); }

void MultiJointPlotsTest::valueLabelsStayApart()
{
    QFETCH(QSize, size);
    Fixture f;
    Plots p(f);
    f.publish();
    f.show(size.width(), size.height());
    p.tabs->setCurrentIndex(1);
    // Temperatures five degrees apart, as a warm joint shows them.
    JointSample warm = feeding(1, 0.5, 1.0);
    for (int i = 0; i < warm.feedbackSamples.size(); ++i) {
        // Rises from 29.0 to about 33.9 over the 51 samples while the driver stays at 31, which
        // gives a narrow value axis where labels could crowd.
        warm.feedbackSamples[i].motorTemperature = 29.0f + 5.0f * float(i) / float(warm.feedbackSamples.size());
        warm.feedbackSamples[i].driverTemperature = 31.0f;
    }
    f.report(Fixture::reportOf({warm}, true));
    QVERIFY(f.fire("multiRepaint"));
    for (QCustomPlot* plot : p.plot) {
        // Ticks and pixel positions are settled while drawing, and after a repaint the later plots
        // still wait for their slots. Drawing at once makes the values read below current.
        plot->replot(QCustomPlot::rpImmediateRefresh);
        const QVector<double> ticks = plot->yAxis->tickVector();
        const int labelHeight = QFontMetrics(plot->yAxis->tickLabelFont()).height();
        QVERIFY2(!ticks.isEmpty(), qPrintable(plot->objectName()));
        for (int i = 1; i < ticks.size(); ++i) {
            // Pixel rows count downwards while values rise, hence the absolute distance.
            const double apart =
                std::abs(plot->yAxis->coordToPixel(ticks[i]) - plot->yAxis->coordToPixel(ticks[i - 1]));
            QVERIFY2(apart > labelHeight + 2,
                     qPrintable(QStringLiteral("%1: %2 px apart, labels %3 px high")
                                    .arg(plot->objectName())
                                    .arg(apart)
                                    .arg(labelHeight)));
        }
    }
    // Saves a picture only when the variable names a directory. Size and language are part of the
    // file name, so the rows do not overwrite one another.
    if (const QString dir = qEnvironmentVariable("BRACKWELL_GRAB_DIR"); !dir.isEmpty())
        p.plot[0]->parentWidget()->grab().save(QDir(dir).filePath(QStringLiteral("multijoint_plots_%1x%2_%3.png")
                                                                      .arg(size.width())
                                                                      .arg(size.height())
                                                                      .arg(ui::i18n::languageCode())));
}

// A repaint fits every axis at once but draws the four plots in turn over the
// 40 ms period, one per slot, rather than in one burst.
void MultiJointPlotsTest::plotsDrawInTurn()
{
    Fixture f;
    Plots p(f);
    openPlots(f, p);
    std::array<int, 4> drawn{};
    for (int i = 0; i < 4; ++i)
        QObject::connect(p.plot[i], &QCustomPlot::afterReplot, f.page, [&drawn, i] { ++drawn[i]; });
    f.report(Fixture::reportOf({feeding(1, 9.9, 10.0)}, true));
    QCoreApplication::processEvents();  // what showing the page queued
    // Counting starts only after the queued drawing is done, otherwise those draws would be taken
    // for the repaint's own.
    drawn = {};
    QVERIFY(f.fire("multiRepaint"));
    // All ranges are fitted before the later plots have drawn, so the time axes agree even while
    // the drawing is spread out.
    for (int i = 0; i < 4; ++i)
        QVERIFY(rangeIs(p.plot[i]->xAxis->range(), 4, 10));
    QCoreApplication::processEvents();
    QCOMPARE(drawn, (std::array<int, 4>{1, 0, 0, 0}));
    for (int i = 1; i < 4; ++i) {
        // Each later plot has its own timer child, at 10, 20 and 30 ms. Firing it by hand keeps
        // the test from waiting on real time.
        auto* slot = p.plot[i]->findChild<QTimer*>("multiPlotSlot");
        QVERIFY(slot && slot->isActive());
        QCOMPARE(slot->interval(), i * 10);
        QVERIFY(fireTimer(p.plot[i], "multiPlotSlot"));
    }
    QCOMPARE(drawn, (std::array<int, 4>{1, 1, 1, 1}));
}

// The value axis fits the newest 6 s also when a report brings samples
// older than the ones already drawn: inside the window they count, before it
// they do not.
void MultiJointPlotsTest::samplesOutOfOrderStillFitTheAxis()
{
    Fixture f;
    Plots p(f);
    openPlots(f, p);
    f.report(Fixture::reportOf({feeding(1, 9.0, 10.0, 0.5f)}, true));
    // Arrives last but lies before the window that starts at 4 s. It must neither move the window
    // back nor stretch the value axis to 3.0.
    f.report(Fixture::reportOf({feeding(1, 2.0, 2.5, 3.0f)}, true));
    QVERIFY(f.fire("multiRepaint"));
    QVERIFY(rangeIs(p.plot[0]->xAxis->range(), 4, 10));
    // Position 0.5 and its targets 0.75 alone.
    QVERIFY(qAbs(p.plot[0]->yAxis->range().center() - 0.625) < 1e-6);
    // Visible values run from 0.5 to 0.75, so the axis is 0.28 wide, from 0.485 to 0.765.
    QVERIFY(qAbs(p.plot[0]->yAxis->range().size() - 0.25 * 1.12) < 1e-6);
    // Also older than the newest sample, but inside 4..10. The values now span -3.0 to 0.75, and
    // the margin puts the lower end near -3.225.
    f.report(Fixture::reportOf({feeding(1, 8.0, 8.5, -3.0f)}, true));
    QVERIFY(f.fire("multiRepaint"));
    QVERIFY(p.plot[0]->yAxis->range().lower < -3.0);
}

BRACKWELL_UI_TEST_MAIN(MultiJointPlotsTest)
#include "tst_multijoint_plots.moc"

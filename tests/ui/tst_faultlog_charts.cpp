/*
 * Feeds built fault records to the fault log page and checks the charts, summary and cursor
 * read-out down to exact numbers and texts. showable makes raw bytes from a formula and parses
 * them; the tests pass both to ShowRecord, then work out the expected values from the same
 * formula. A sample's key is its index minus the number of samples before the trigger, and that
 * rule ties together record, time axis and cursor. The page's inner widgets are reached through
 * Access, and mouse and wheel events are sent straight to a plot.
 */
#include "tests/support/ui/UiTestEnvironment.h"

#include "core/services/AsyncDeviceService.h"
#include "tests/support/FaultRecordJoint.h"
#include "tests/support/ui/FaultLogDialogTestAccess.h"
#include "ui/Theme.h"
#include "ui/pages/FaultLogDialog.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QtTest/QtTest>

using fenmoor::test::FaultRecordJoint;
using Access = FaultLogDialogTestAccess;

namespace {

struct Showable {
    QByteArray bytes;
    FaultLog::Record record;
};

// Sample i carries p_act = i - 200 hundredths, ia = i % 1000 thousandths, a
// constant bus voltage of 48 V and a motor temperature that stays 0. Built
// before ShowRecord is called: the bytes and the record it parsed from them
// are ready whichever argument a compiler evaluates first.
Showable showable(std::uint32_t preSamples)
{
    FaultLog::Info info = FaultRecordJoint::info(preSamples, 21);
    info.statusWord = 0x0001;
    FaultRecordJoint::RawSample snapshot{};
    // The trigger snapshot is handed over apart from the samples. 480 tenths make the vbus 48 of
    // the summary; the other eleven values stay 0.
    snapshot[6] = 480;
    Showable shown;
    shown.bytes = FaultRecordJoint::buildRecord(
        info,
        [](int i) {
            FaultRecordJoint::RawSample raw{};
            // The longest record here has 1500 samples, so i ends at 1499 and p_act climbs one
            // hundredth per sample without wrapping. A p_act value therefore identifies its
            // sample: -2 is sample 0.
            raw[1] = (i % 2000) - 200;
            raw[6] = 480;
            raw[9] = i % 1000;
            return raw;
        },
        snapshot);
    QString error;
    if (!FaultLog::ParseRecord(shown.bytes, shown.record, error, nullptr))
        qFatal("%s", qPrintable(error));
    return shown;
}

// x counts widget pixels, not milliseconds on the axis. sendEvent delivers the move before it
// returns, so a caller can check the read-out on its next line. No button is held, which keeps the
// move from being a drag.
void moveOver(QCustomPlot* plot, double x)
{
    const QPointF position(x, plot->height() / 2.0);
    QMouseEvent event(QEvent::MouseMove, position, plot->mapToGlobal(position), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(plot, &event);
}

}  // namespace

// The six charts, the summary and the cursor read-out of a record shown.
class FaultLogChartsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and each data row, so no record or zoom carries over. The
    // window has to be exposed because some tests work in pixels.
    void init()
    {
        front = std::make_unique<fenmoor::AsyncDeviceService>(fenmoor::Simulated);
        page.reset(static_cast<FaultLogDialog*>(fenmoor::ui::createFaultLogPage(context())));
        page->resize(1050, 1500);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    }
    void cleanup()
    {
        // The page was built on a pointer to the service, so it has to go first.
        page.reset();
        front.reset();
    }

    void pageIsBuiltAsLaidOut();
    void keysRunFromTheWindowBeforeTheTrigger_data();
    void keysRunFromTheWindowBeforeTheTrigger();
    void cursorReadsTheSampleUnderTheMouse();
    void zoomMovesAllSixCharts();
    void summaryNamesTheJointOfALiveRecord();

private:
    fenmoor::ui::PageContext context() const
    {
        fenmoor::ui::PageContext context;
        context.service = front.get();
        return context;
    }

    std::unique_ptr<fenmoor::AsyncDeviceService> front;
    std::unique_ptr<FaultLogDialog> page;
};

void FaultLogChartsTest::pageIsBuiltAsLaidOut()
{
    QCOMPARE(page->windowTitle(), QStringLiteral("故障录波与诊断"));
    {
        // Adopted by a scroll area the way the main window does, it is no window of its own.
        QScrollArea area;
        // setWidget takes ownership: this second page is deleted with the area at the closing
        // brace, while the service it was given still exists.
        area.setWidget(fenmoor::ui::createFaultLogPage(context()));
        QVERIFY(!area.widget()->isWindow());
        // Escape closes dialogs, never a page.
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QTest::keyClick(area.widget(), Qt::Key_Escape);
        QVERIFY(area.widget()->isVisible());
    }
    QVERIFY(page->findChild<QLabel*>("faultLogStatus"));
    QCOMPARE(Access::status(*page)->text(), QStringLiteral("选择关节后可读取最新提交的记录，也可打开本地 BIN。"));
    QCOMPARE(Access::header(*page)->text(), QStringLiteral("离线查看"));
    const auto& plots = Access::plots(*page);
    QCOMPARE(plots.size(), 6);
    // The order here is the index the other tests rely on: chart 2 is torque, 3 bus voltage, 4
    // temperatures, 5 phase currents. Likewise graph(1) of chart 0 is p_act.
    const QStringList labels = {"位置 / rad",   "速度 / rad/s", "力矩字段 / Nm",
                                "母线电压 / V", "温度 / °C",    "三相电流 / A"};
    const QList<QStringList> names = {{"p_des", "p_act"}, {"v_des", "v_act"},           {"t_des", "t_act"},
                                      {"vbus"},           {"temp_motor", "temp_drive"}, {"ia", "ib", "ic"}};
    for (int chart = 0; chart < 6; ++chart) {
        QCustomPlot* plot = plots[chart];
        QCOMPARE(plot->yAxis->label(), labels[chart]);
        QCOMPARE(plot->xAxis->label(), QStringLiteral("相对触发时间 / ms"));
        QCOMPARE(plot->graphCount(), names[chart].size());
        for (int i = 0; i < plot->graphCount(); ++i)
            QCOMPARE(plot->graph(i)->name(), names[chart][i]);
        QCOMPARE(plot->axisRect()->rangeDrag(), Qt::Horizontal);
        QCOMPARE(plot->axisRect()->rangeZoom(), Qt::Horizontal);
        QVERIFY(Access::zeros(*page)[chart]->visible());
        QVERIFY(!Access::cursors(*page)[chart]->visible());
    }
    QCOMPARE(plots[5]->graph(2)->pen().color(), QColor("#0f766e"));

    // Nothing loaded: the read-out does nothing.
    const QString hint = Access::hint(*page)->text();
    moveOver(plots[0], 300);
    QCOMPARE(Access::hint(*page)->text(), hint);
    QVERIFY(!Access::cursors(*page)[0]->visible());
}

void FaultLogChartsTest::keysRunFromTheWindowBeforeTheTrigger_data()
{
    QTest::addColumn<int>("preSamples");
    QTest::newRow("nothing before the trigger") << 0;
    QTest::newRow("a full second before it") << 1000;
}

void FaultLogChartsTest::keysRunFromTheWindowBeforeTheTrigger()
{
    // Signed, so that -preSamples gives -1000 below; negating an unsigned value would wrap to a
    // huge positive number.
    QFETCH(int, preSamples);
    const Showable shown = showable(std::uint32_t(preSamples));
    page->ShowRecord(shown.bytes, shown.record, false);
    QCOMPARE(Access::recordBytes(*page), shown.bytes);  // what an export writes
    const auto& plots = Access::plots(*page);
    for (QCustomPlot* plot : plots) {
        QCOMPARE(plot->xAxis->range().lower, double(-preSamples));
        QCOMPARE(plot->xAxis->range().upper, 499.0);
        for (int i = 0; i < plot->graphCount(); ++i) {
            QCOMPARE(plot->graph(i)->data()->size(), preSamples + 500);
            QCOMPARE(plot->graph(i)->data()->constBegin()->key, double(-preSamples));
        }
    }
    // p_act follows its samples; the flat channels keep a band around their value.
    QCOMPARE(plots[0]->graph(1)->data()->at(0)->value, -2.0);
    QCOMPARE(plots[0]->yAxis->range().lower, -2.0);
    // A constant 48 would leave the axis an empty range, so it reaches one unit to either side, 47
    // to 49. Both temperatures at 0 give -1 to 1.
    QCOMPARE(plots[3]->yAxis->range(), QCPRange(47, 49));
    QCOMPARE(plots[4]->yAxis->range(), QCPRange(-1, 1));
    QCOMPARE(Access::progress(*page)->value(), 100);
    QCOMPARE(Access::hint(*page)->text(),
             QStringLiteral("横轴以触发为零点。p_des、v_des 和 t_des 为录波字段，含义随关节控制模式变化。"));
    // p_act tells the snapshot from the sample at the trigger: that sample holds -2 with nothing
    // before it and 8 with 1000 samples before it, while the snapshot holds 0.
    QVERIFY(Access::summary(*page)->text().endsWith(
        QStringLiteral("\n触发快照  p_des 0  ·  p_act 0  ·  v_des 0  ·  v_act 0  ·  t_des 0  ·  t_act 0  ·  "
                       "vbus 48  ·  temp_motor 0  ·  temp_drive 0  ·  ia 0  ·  ib 0  ·  ic 0")));
}

void FaultLogChartsTest::cursorReadsTheSampleUnderTheMouse()
{
    Showable shown = showable(1000);
    page->ShowRecord(shown.bytes, shown.record, false);
    QCustomPlot* plot = Access::plots(*page)[2];
    plot->replot();

    // Near key 10: the sample nearest to the key of that pixel column.
    const int pixel = int(std::round(plot->xAxis->coordToPixel(10)));
    const int key = int(std::lround(plot->xAxis->pixelToCoord(pixel)));
    QVERIFY(std::abs(key - 10) <= 1);
    // Key 10 would be index 1010: p_act is (1010 - 200) / 100 = 8.1 and ia is 10 thousandths,
    // 0.01.
    const int index = key + 1000;
    moveOver(plot, pixel);
    const QString readOut = Access::hint(*page)->text();
    QVERIFY2(readOut.startsWith(QStringLiteral("%1 ms  |  p_des 0  ·  p_act %2  ·  ")
                                    .arg(key)
                                    .arg(QString::number((index % 2000 - 200) / 100.0, 'g', 5))),
             qPrintable(readOut));
    QVERIFY(readOut.endsWith(QStringLiteral("ia %1  ·  ib 0  ·  ic 0").arg((index % 1000) / 1000.0)));
    QVERIFY(readOut.contains(QStringLiteral("  ·  vbus 48  ·  ")));
    // The mouse was over one chart, yet the cursors of all six follow. Two points with the same x
    // make the line vertical.
    for (QCPItemStraightLine* cursor : Access::cursors(*page)) {
        QVERIFY(cursor->visible());
        QCOMPARE(cursor->point1->coords().x(), double(key));
        QCOMPARE(cursor->point2->coords().x(), double(key));
    }

    // Beyond either end: the first and the last sample.
    moveOver(plot, 0);
    QVERIFY(Access::hint(*page)->text().startsWith(QStringLiteral("-1000 ms  |  p_des 0  ·  p_act -2  ·  ")));
    moveOver(plot, plot->width() - 1);
    QVERIFY(Access::hint(*page)->text().startsWith(QStringLiteral("499 ms  |  ")));
    QCOMPARE(Access::cursors(*page)[5]->point1->coords().x(), 499.0);

    // A new record hides the cursor again.
    shown = showable(0);
    page->ShowRecord(shown.bytes, shown.record, false);
    for (QCPItemStraightLine* cursor : Access::cursors(*page))
        QVERIFY(!cursor->visible());
}

void FaultLogChartsTest::zoomMovesAllSixCharts()
{
    const Showable shown = showable(1000);
    page->ShowRecord(shown.bytes, shown.record, false);
    const auto& plots = Access::plots(*page);
    const QCPRange valueRange = plots[1]->yAxis->range();
    plots[3]->xAxis->setRange(-50, 120);  // what a wheel zoom or drag on chart 4 does
    for (QCustomPlot* plot : plots)
        QCOMPARE(plot->xAxis->range(), QCPRange(-50, 120));
    QCOMPARE(plots[1]->yAxis->range(), valueRange);

    // An angle delta of 120 is one notch of an ordinary wheel, in the direction that zooms in. The
    // range before it runs from -50 to 120, hence the 170 below.
    QWheelEvent wheel(QPointF(300, 100), plots[0]->mapToGlobal(QPointF(300, 100)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(plots[0], &wheel);
    const QCPRange zoomed = plots[0]->xAxis->range();
    QVERIFY(zoomed.size() < 170);
    for (QCustomPlot* plot : plots)
        QCOMPARE(plot->xAxis->range(), zoomed);
}

void FaultLogChartsTest::summaryNamesTheJointOfALiveRecord()
{
    // Set before the record is shown, because a live record is read for the joint the session
    // addresses. Id 3 appears as J3 in the summary.
    front->session.address.id = 3;
    Showable shown = showable(1000);
    page->ShowRecord(shown.bytes, shown.record, true);
    QVERIFY(Access::summary(*page)->text().startsWith(QStringLiteral(
        "序号 21  |  状态 2  |  触发 tick 123456 ms  |  前窗 1000 ms / 后窗 500 ms\n按当前 J3 解析故障 0x0001")));

    // Opened from a file, the bits read for motor id 0.
    shown = showable(1000);
    // The session still addresses motor 3, so it is the false argument that keeps the joint out of
    // the fault line.
    page->ShowRecord(shown.bytes, shown.record, false);
    QVERIFY(Access::summary(*page)->text().contains(QStringLiteral("\n故障 0x0001")));

    // The picture, for a look.
    moveOver(Access::plots(*page)[0], 500);
    // Lets a pending paint run, so that the two moves are not merged into one redraw.
    QCoreApplication::processEvents();
    moveOver(Access::plots(*page)[0], 700);  // moved again: only the cursor layers redraw
    QCoreApplication::processEvents();
    // An unset or empty variable skips the picture; otherwise it holds the path to save to.
    const QString picture = qEnvironmentVariable("FAULTLOG_GRAB");
    if (!picture.isEmpty()) {
        qApp->setPalette(fenmoor::ui::themePalette(fenmoor::ui::savedBackground()));
        qApp->setStyleSheet(fenmoor::ui::styleSheet(fenmoor::ui::savedBackground()));
        QCoreApplication::processEvents();
        QVERIFY(page->grab().save(picture));
        qApp->setStyleSheet(QString());
    }
}

BRACKWELL_UI_TEST_MAIN(FaultLogChartsTest)
#include "tst_faultlog_charts.moc"

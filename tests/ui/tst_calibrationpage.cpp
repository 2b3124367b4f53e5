/*
 * Tests the calibration page by publishing device state, clicking its buttons and emitting the
 * service's report signals by hand, and also by running whole calibrations on a simulated drive.
 * open() builds the page and looks up its widgets; startedInput() goes on to an accepted input
 * start, from which most report tests continue. Results are read from labels, from the plots'
 * samples and from a state property on the status label. Expected texts pass through the same
 * translation lookup as the page's, because the tests run once for each language row.
 */
#include "tests/support/ui/PageFixture.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "core/protocol/StatusWordCatalog.h"
#include "ui/Localization.h"
#include "ui/PlotWidget.h"
#include "ui/pages/CalibrationPage.h"

#include <qcustomplot.h>

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QtTest/QtTest>

#include <memory>

using namespace fenmoor;
using namespace fenmoor::test;
using fenmoor::ui::PlotWidget;
using fenmoor::ui::i18n::text;

namespace {

constexpr int generous = 20000;  // ms; an input calibration of the simulated drive takes about 5 s

// Leaves the text untranslated, for symbols, for lines that are the same in each language and for
// test data that is translated later with text(). tr8 translates at once, so it depends on the
// current language.
QString u8(const char* source) { return QString::fromUtf8(source); }
QString tr8(const char* source) { return text(QString::fromUtf8(source)); }

QString bullets(const QStringList& lines)
{
    // Each entry gets one bullet, even if it contains line breaks: {"a\nb", "c"} becomes "•
    // a\nb\n•  c". driveRefusalShowsTheStatusWordLines relies on this.
    QStringList shown;
    for (const QString& line : lines)
        shown.append(u8("•  ") + line);
    return shown.join('\n');
}

}  // namespace

// The calibration page: start checks, the report timeline, the two sample
// plots and the output-shaft result, against published state and against the
// simulated drive.
class CalibrationPageTest : public QObject {
    Q_OBJECT

private slots:
    // Rows added here are global data in Qt Test: each test function runs once for each of them,
    // on top of its own rows.
    void initTestCase_data();
    void init();

    void builtWithItsLayout();
    void statusFollowsTheConnection();
    void startRefusals_data();
    void startRefusals();
    void inputCalibrationOnTheSimulatedDrive();
    void outputCalibrationOnTheSimulatedDrive();
    void stepOneDirection_data();
    void stepOneDirection();
    void timelineDropsRepeatsAndKeepsSixLines();
    void pointsCountFromZeroAndClearRestarts();
    void driveRefusalShowsTheStatusWordLines_data();
    void driveRefusalShowsTheStatusWordLines();
    void reportsForAnotherCalibrationAreIgnored();
    void endOfTheTaskWaitsForTheLateReport();
    void lostConnectionDropsTheAwaitedCalibration();

private:
    // Only the fixture is owned. The widget pointers belong to the page inside it and must not be
    // used once it is gone; moving a Page keeps them valid, since the fixture itself stays where
    // it is on the heap.
    struct Page {
        std::unique_ptr<PageFixture> fixture;
        PlotWidget* calibration = nullptr;
        PlotWidget* cogging = nullptr;
        QLabel* status = nullptr;
        QLabel* target = nullptr;
        QLabel* completion = nullptr;
        QLabel* timeline = nullptr;
        QLabel* ack = nullptr;
        QFrame* outputResult = nullptr;
        QList<QLabel*> values;
        QPushButton* input = nullptr;
        QPushButton* output = nullptr;
        QPushButton* clear = nullptr;
        AsyncDeviceService* front() const { return fixture->front.get(); }
        // The values seen in these tests are disconnected, idle, waiting, running, success and
        // error. Unlike the status text they do not change with the language.
        QString state() const { return status->property("calibrationState").toString(); }
        int points(const PlotWidget* plot) const { return test::points(plot); }
        // The x coordinate of sample i, which is its running number. Check points() first, because
        // i must lie inside the data.
        double key(const PlotWidget* plot, int i) const { return plot->customPlot()->graph(0)->data()->at(i)->key; }
    };
    static Page open(bool connectDrive = false);
    // Connected, idle and disabled as published state, then an accepted input start.
    static Page startedInput();
};

void CalibrationPageTest::initTestCase_data() { fenmoor::test::addLanguageRows(); }

// Qt Test calls this before each test function and data row, so the language is set before open()
// builds a page and searches it by translated text.
void CalibrationPageTest::init() { fenmoor::test::useRowLanguage(); }

// A lookup that finds nothing can leave a null pointer here; builtWithItsLayout checks the plots
// and the clear button for that.
CalibrationPageTest::Page CalibrationPageTest::open(bool connectDrive)
{
    Page page;
    page.fixture = std::make_unique<PageFixture>(ui::createCalibrationPage, connectingIf(connectDrive));
    PageFixture& f = *page.fixture;
    auto* splitter = f.page->findChild<QSplitter*>();
    // The plots are told apart by their place in the splitter, calibration first and cogging
    // second.
    page.calibration = qobject_cast<PlotWidget*>(splitter->widget(0));
    page.cogging = qobject_cast<PlotWidget*>(splitter->widget(1));
    page.status = f.find<QLabel>("calibrationStatus");
    page.target = f.find<QLabel>("calibrationTarget");
    page.completion = f.find<QLabel>("calibrationCompletion");
    page.timeline = f.find<QLabel>("calibrationTimeline");
    page.ack = f.find<QLabel>("calibrationOutputAck");
    page.outputResult = f.find<QFrame>("calibrationOutputResult");
    // All four values share one object name, so tests compare them by position and depend on their
    // order in the widget tree.
    page.values = f.page->findChildren<QLabel*>("calibrationProtocolValue");
    page.input = f.find<QPushButton>("inputCalibrationButton");
    page.output = f.find<QPushButton>("outputCalibrationButton");
    // The clear button is found by its translated caption, so the caption and the current language
    // must agree.
    for (QPushButton* button : f.page->findChildren<QPushButton*>()) {
        if (button->text() == tr8("清空校准数据"))
            page.clear = button;
    }
    return page;
}

// Leaves the page in the waiting state with an input calibration expected.
CalibrationPageTest::Page CalibrationPageTest::startedInput()
{
    Page page = open();
    // Must come before the click: while disconnected the page refuses to start, as startRefusals
    // shows.
    page.fixture->publish({});
    page.input->click();
    return page;
}

void CalibrationPageTest::builtWithItsLayout()
{
    Page page = open();
    // Checked first, because the lines below dereference these pointers.
    QVERIFY(page.calibration && page.cogging && page.clear);
    QVERIFY(!page.fixture->page->findChild<QSplitter*>()->childrenCollapsible());
    // Both plots count samples along x and keep their own value label.
    QCOMPARE(page.calibration->customPlot()->xAxis->label(), tr8("采样序号"));
    QCOMPARE(page.cogging->customPlot()->xAxis->label(), tr8("采样序号"));
    QCOMPARE(page.calibration->customPlot()->yAxis->label(), tr8("校准值"));
    QCOMPARE(page.cogging->customPlot()->yAxis->label(), tr8("补偿值"));
    QCOMPARE(page.calibration->customPlot()->graph(0)->lineStyle(), QCPGraph::lsLine);
    // The cogging samples are not joined by a line, unlike the calibration curve.
    QCOMPARE(page.cogging->customPlot()->graph(0)->lineStyle(), QCPGraph::lsNone);

    for (QPushButton* button : {page.input, page.output, page.clear}) {
        QVERIFY(button->property("calibrationAction").toBool());
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    }
    QCOMPARE(page.input->text(), tr8("输入轴校准"));
    QCOMPARE(page.output->text(), tr8("输出轴校准"));
    QVERIFY(page.fixture->find<QFrame>("calibrationResultPanel"));
    // isHidden() reports whether the widget itself was hidden. isVisible() would be false for
    // everything here, since the page is never shown.
    QVERIFY(page.outputResult->isHidden());
    QCOMPARE(page.values.size(), 4);
    for (QLabel* value : page.values)
        QCOMPARE(value->text(), u8("—"));
    QCOMPARE(page.fixture->page->findChildren<QLabel*>("calibrationProtocolKey").size(), 4);
    QCOMPARE(page.target->text(), tr8("尚未开始"));
    QCOMPARE(page.completion->text(), tr8("命令 31 · STEP：—"));
    // This property follows the arrival of the final report; both simulated runs check that it
    // turns true.
    QCOMPARE(page.completion->property("received").toBool(), false);
    QCOMPARE(page.timeline->text(), tr8("请选择输入轴或输出轴校准"));
    QCOMPARE(page.timeline->minimumHeight(), 92);
    auto* scroll = page.fixture->page->findChild<QScrollArea*>();
    QCOMPARE(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(scroll->minimumWidth(), 370);
    QCOMPARE(scroll->maximumWidth(), 388);
}

void CalibrationPageTest::statusFollowsTheConnection()
{
    Page page = open();
    // Nothing has been published yet, so this is what the page shows before any device state
    // arrives.
    QCOMPARE(page.status->text(), tr8("未连接"));
    QCOMPARE(page.state(), "disconnected");
    QVERIFY(page.input->isEnabled() && page.output->isEnabled());

    page.fixture->publish({});
    QCOMPARE(page.status->text(), tr8("准备就绪"));
    QCOMPARE(page.state(), "idle");
    // An enabled drive changes the hint but not the state, which stays idle.
    page.fixture->publish({.enabled = true});
    QCOMPARE(page.status->text(), tr8("请先失能"));
    QCOMPARE(page.state(), "idle");
    // Buttons stay enabled; the click says why nothing starts.
    QVERIFY(page.input->isEnabled() && page.output->isEnabled());
}

void CalibrationPageTest::startRefusals_data()
{
    // The rows also fix the order of the checks: connection first, then enabled, then a running
    // task. Enabled during a calibration therefore reports the enabled refusal. An empty refusal
    // means that the start is accepted.
    QTest::addColumn<int>("connection");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("power");
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("not connected") << 0 << false << 0 << 0 << u8("请先连接设备");
    QTest::newRow("recovering") << 4 << false << 0 << 0 << u8("请先连接设备");
    QTest::newRow("enabled") << 2 << true << 0 << 0 << u8("校准前请先失能");
    QTest::newRow("enabled while calibrating") << 2 << true << 0 << 1 << u8("校准前请先失能");
    QTest::newRow("another task") << 2 << false << 0 << 2 << u8("当前任务进行中，请先停止或等待结束");
    QTest::newRow("disable pending") << 2 << false << 2 << 0 << u8("当前任务进行中，请先停止或等待结束");
    // Power state 2 blocks a start when the operation is 0, as in the row before the previous
    // one's pattern, but not when the operation is 1.
    QTest::newRow("inside a calibration") << 2 << false << 2 << 1 << QString();
    QTest::newRow("ready") << 2 << false << 0 << 0 << QString();
}

void CalibrationPageTest::startRefusals()
{
    QFETCH(int, connection);
    QFETCH(bool, enabled);
    QFETCH(int, power);
    QFETCH(int, operation);
    QFETCH(QString, refusal);

    // Each button gets a fresh page, so the first click cannot affect the second.
    for (const bool outputShaft : {false, true}) {
        Page page = startedInput();
        // Puts one sample in the plot and one line in the timeline, so that a refusal has
        // something it could wrongly clear.
        emit page.front()->inputCalibrationPoint(0, 0.25);
        const QString timeline = page.timeline->text();
        // Published after the input start, so the click below meets a page that already awaits a
        // calibration.
        page.fixture->publish({.connectionState = connection,
                               .enabled = enabled,
                               .powerState = power,
                               .operation = DeviceOperation(operation)});
        (outputShaft ? page.output : page.input)->click();
        if (refusal.isEmpty()) {
            QCOMPARE(page.status->text(), tr8(outputShaft ? "等待输出轴校准应答" : "等待输入轴校准应答"));
            QCOMPARE(page.target->text(), tr8(outputShaft ? "输出轴校准" : "输入轴校准"));
            // Only an input start clears the plots.
            QCOMPARE(page.points(page.calibration), outputShaft ? 1 : 0);
            // The result panel belongs to the output shaft and appears only when that calibration
            // starts.
            QCOMPARE(page.outputResult->isHidden(), !outputShaft);
        } else {
            QCOMPARE(page.status->text(), text(refusal));
            // Nothing else moved.
            QCOMPARE(page.points(page.calibration), 1);
            QCOMPARE(page.target->text(), tr8("输入轴校准"));
            QCOMPARE(page.timeline->text(), timeline);
            QVERIFY(page.outputResult->isHidden());
        }
        // A refusal shows the same state as an accepted start, so only the status text tells the
        // two apart.
        QCOMPARE(page.state(), "waiting");
    }
}

void CalibrationPageTest::inputCalibrationOnTheSimulatedDrive()
{
    Page page = open(true);
    page.fixture->show();
    QCOMPARE(page.status->text(), tr8("准备就绪"));
    page.input->click();
    // Checked straight after the click, before the test returns to the event loop.
    QCOMPARE(page.status->text(), tr8("等待输入轴校准应答"));
    QCOMPARE(page.timeline->text(), tr8("等待设备开始校准"));
    QCOMPARE(page.completion->text(), tr8("命令 31 · STEP=5：尚未收到"));

    // Runs the event loop until the page reports success, or fails after 20000 ms.
    QTRY_COMPARE_WITH_TIMEOUT(page.state(), QString("success"), generous);
    QCOMPARE(page.status->text(), tr8("命令 31 · STEP=5 · 校准成功"));
    QCOMPARE(page.completion->text(), tr8("命令 31 · STEP=5：已收到"));
    QVERIFY(page.completion->property("received").toBool());
    for (PlotWidget* plot : {page.calibration, page.cogging}) {
        // Each plot counts its own samples, so both hold keys 0 to 127.
        QCOMPARE(page.points(plot), 128);
        for (int i = 0; i < 128; ++i)
            QCOMPARE(page.key(plot, i), double(i));
        // The x axis starts at sample 0 and holds the newest.
        const QCPRange x = plot->customPlot()->xAxis->range();
        QCOMPARE(x.lower, 0.0);
        QVERIFY(x.upper >= 128);
    }
    // The 128 samples of each kind leave a single line: kind 0 is shown as STEP=2 and kind 1 as
    // STEP=3.
    QCOMPARE(page.timeline->text(),
             bullets({tr8("命令 31 · STEP=0 · 校准开始"), tr8("命令 31 · STEP=2"), tr8("命令 31 · STEP=3"),
                      tr8("命令 31 · STEP=5 · 校准成功")}));
    // The service must be idle before a sample is emitted by hand, or one from the run itself
    // could be mistaken for it.
    QTRY_COMPARE_WITH_TIMEOUT(page.front()->operation, DeviceOperation::Idle, generous);

    // Reports after the end are not the page's any more.
    emit page.front()->inputCalibrationPoint(0, 1.0);
    QCOMPARE(page.points(page.calibration), 128);
    QCOMPARE(page.state(), "success");
}

void CalibrationPageTest::outputCalibrationOnTheSimulatedDrive()
{
    Page page = open(true);
    page.fixture->show();
    // Seen right after the page handled the acknowledgement.
    QString statusAtAck;
    QString timelineAtAck;
    // Directly connected slots run in the order of connection. The page was built earlier, so its
    // own handler has already updated the labels when this lambda reads them.
    QObject::connect(page.front(), &AsyncDeviceService::outputCalibrationCommandResponse, page.status, [&](ushort) {
        statusAtAck = page.status->text();
        timelineAtAck = page.timeline->text();
    });
    page.output->click();
    QVERIFY(!page.outputResult->isHidden());
    QCOMPARE(page.completion->text(), tr8("命令 31 · STEP=6：尚未收到"));
    QCOMPARE(page.timeline->text(), tr8("等待输出轴校准结果"));

    QTRY_COMPARE_WITH_TIMEOUT(page.state(), QString("success"), generous);
    QCOMPARE(page.ack->text(), tr8("设备应答 · 返回码 %1").arg("0x0000"));
    // These texts last only until the result arrives, so by the time the wait above ends they can
    // be checked only from the copies.
    QCOMPARE(statusAtAck, tr8("输出端编码器校准中"));
    QCOMPARE(timelineAtAck, tr8("输出端编码器校准中"));
    QCOMPARE(page.status->text(), tr8("输出轴校准成功"));
    // The progress text was a placeholder without a bullet, and the result replaces it instead of
    // being added below.
    QCOMPARE(page.timeline->text(), bullets({tr8("输出轴校准成功")}));
    QCOMPARE(page.completion->text(), tr8("命令 31 · STEP=6：已收到"));
    QVERIFY(page.completion->property("received").toBool());
    QStringList shown;
    for (QLabel* value : page.values)
        shown.append(value->text());
    // The first value is the step number 6, and the other three are the words of the result in
    // signal order.
    QCOMPARE(shown, QStringList({"6", "0", "0", "0"}));

    // Large words read in decimal.
    page.output->click();
    // A finished calibration takes no more results, hence the new start just before. 0xFFFF must
    // read 65535; taken as a signed 16-bit number it would be -1.
    emit page.front()->outputCalibrationResultReceived(0xFFFF, 1, 2);
    shown.clear();
    for (QLabel* value : page.values)
        shown.append(value->text());
    QCOMPARE(shown, QStringList({"6", "65535", "1", "2"}));
}

void CalibrationPageTest::stepOneDirection_data()
{
    // Only 0 and 1 name a direction. 2 and 0xFFFF check that any other tested code falls back to
    // the unknown text instead of being read as a flag.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("direction");
    QTest::newRow("reverse") << 0 << u8("编码器方向：反向");
    QTest::newRow("forward") << 1 << u8("编码器方向：正向");
    QTest::newRow("unknown") << 2 << u8("未知相序");
    QTest::newRow("all ones") << 0xFFFF << u8("未知相序");
}

void CalibrationPageTest::stepOneDirection()
{
    QFETCH(int, code);
    QFETCH(QString, direction);
    Page page = startedInput();
    // data0 and data2 carry nothing the page shows.
    emit page.front()->inputCalibrationReportReceived(1, 7, ushort(code), 9);
    // Only the direction is translated; the rest of the line is the same in each language.
    const QString line = u8("命令 31 · STEP=1 · %1").arg(text(direction));
    QCOMPARE(page.status->text(), line);
    // A step report alone moves the page from waiting to running, with no sample needed.
    QCOMPARE(page.state(), "running");
    QCOMPARE(page.timeline->text(), bullets({line}));
}

void CalibrationPageTest::timelineDropsRepeatsAndKeepsSixLines()
{
    Page page = startedInput();
    AsyncDeviceService* front = page.front();
    // The second identical report must leave the timeline as it was.
    emit front->inputCalibrationReportReceived(0, 0, 0, 0);
    emit front->inputCalibrationReportReceived(0, 0, 0, 0);
    emit front->inputCalibrationReportReceived(1, 0, 1, 0);
    emit front->inputCalibrationReportReceived(1, 0, 1, 0);
    const QString forward = u8("命令 31 · STEP=1 · %1").arg(tr8("编码器方向：正向"));
    QCOMPARE(page.timeline->text(), bullets({tr8("命令 31 · STEP=0 · 校准开始"), forward}));
    // A step the page does not know adds nothing.
    emit front->inputCalibrationReportReceived(4, 0, 0, 0);
    QCOMPARE(page.timeline->text(), bullets({tr8("命令 31 · STEP=0 · 校准开始"), forward}));

    // Two lines stand so far. Reverse, unknown, STEP=2, STEP=3 and STEP=5 bring the total to
    // seven, so the STEP=0 line drops out and six remain.
    emit front->inputCalibrationReportReceived(1, 0, 0, 0);
    emit front->inputCalibrationReportReceived(1, 0, 2, 0);
    emit front->inputCalibrationPoint(0, 0.1);
    emit front->inputCalibrationPoint(0, 0.2);  // the status counts, no second line
    emit front->inputCalibrationPoint(1, 3);
    // The count is 1 although two samples of kind 0 came before, because each kind is counted
    // separately.
    QCOMPARE(page.status->text(), tr8("命令 31 · STEP=3 · 已收到 %1 帧").arg(1));
    emit front->inputCalibrationReportReceived(5, 0, 0, 0);
    // The seventh line pushed the first out.
    QCOMPARE(page.timeline->text(),
             bullets({forward, u8("命令 31 · STEP=1 · %1").arg(tr8("编码器方向：反向")),
                      u8("命令 31 · STEP=1 · %1").arg(tr8("未知相序")), tr8("命令 31 · STEP=2"),
                      tr8("命令 31 · STEP=3"), tr8("命令 31 · STEP=5 · 校准成功")}));
    QCOMPARE(page.state(), "success");
}

void CalibrationPageTest::pointsCountFromZeroAndClearRestarts()
{
    Page page = startedInput();
    AsyncDeviceService* front = page.front();
    // Kind 0 goes to the calibration plot and is reported as STEP=2.
    emit front->inputCalibrationPoint(0, 0.5);
    QCOMPARE(page.status->text(), tr8("命令 31 · STEP=2 · 已收到 %1 帧").arg(1));
    QCOMPARE(page.state(), "running");
    emit front->inputCalibrationPoint(0, 0.6);
    emit front->inputCalibrationPoint(0, 0.7);
    QCOMPARE(page.status->text(), tr8("命令 31 · STEP=2 · 已收到 %1 帧").arg(3));
    // Kinds other than 0 and 1 are dropped: the count stays 3 and neither plot gains a sample.
    emit front->inputCalibrationPoint(2, 0.8);
    emit front->inputCalibrationPoint(-1, 0.8);
    QCOMPARE(page.status->text(), tr8("命令 31 · STEP=2 · 已收到 %1 帧").arg(3));
    QCOMPARE(page.points(page.calibration), 3);
    // Keys start at 0, so the third sample lies at 2.
    QCOMPARE(page.key(page.calibration, 2), 2.0);
    QCOMPARE(page.points(page.cogging), 0);

    // During the running task the clear keeps the panel.
    page.fixture->publish({.operation = DeviceOperation::Calibration});
    const QString timeline = page.timeline->text();
    page.clear->click();
    // Only the samples go; the timeline and target still describe the calibration in progress.
    QCOMPARE(page.points(page.calibration), 0);
    QCOMPARE(page.timeline->text(), timeline);
    QCOMPARE(page.target->text(), tr8("输入轴校准"));
    emit front->inputCalibrationPoint(0, 0.9);
    // Clearing also restarts the numbering, so the next sample has key 0 and the count reads 1,
    // not 4.
    QCOMPARE(page.key(page.calibration, 0), 0.0);
    QCOMPARE(page.status->text(), tr8("命令 31 · STEP=2 · 已收到 %1 帧").arg(1));

    // Idle, it resets the panel too.
    page.fixture->publish({});
    page.clear->click();
    QCOMPARE(page.points(page.calibration), 0);
    QCOMPARE(page.timeline->text(), tr8("请选择输入轴或输出轴校准"));
    QCOMPARE(page.target->text(), tr8("尚未开始"));
    QCOMPARE(page.completion->text(), tr8("命令 31 · STEP：—"));
}

void CalibrationPageTest::driveRefusalShowsTheStatusWordLines_data()
{
    QTest::addColumn<bool>("outputShaft");
    // The words differ in how many bits are set: 0x0006 has two and 0xFFFF all sixteen. Zero has
    // no row because it means acceptance.
    QTest::addColumn<int>("word");
    QTest::newRow("input, one bit") << false << 0x0001;
    QTest::newRow("input, two bits") << false << 0x0006;
    QTest::newRow("output, one bit") << true << 0x0010;
    QTest::newRow("output, all bits") << true << 0xFFFF;
}

void CalibrationPageTest::driveRefusalShowsTheStatusWordLines()
{
    QFETCH(bool, outputShaft);
    QFETCH(int, word);
    // Not startedInput(), because the row decides which button is clicked.
    Page page = open();
    page.fixture->publish({});
    AsyncDeviceService* front = page.front();
    (outputShaft ? page.output : page.input)->click();

    // An accepted start changes nothing for the input shaft.
    if (!outputShaft) {
        // The input shaft goes on waiting for its first report. For the output shaft a zero
        // response does change the text, as the simulated run checks.
        emit front->inputCalibrationCommandResponse(0);
        QCOMPARE(page.state(), "waiting");
    }
    if (outputShaft)
        emit front->outputCalibrationCommandResponse(ushort(word));
    else
        emit front->inputCalibrationCommandResponse(ushort(word));

    // The expected text is a failure title followed by the catalogue's lines for this word,
    // translated in the current language.
    QStringList lines{tr8(outputShaft ? "输出轴校准失败" : "输入轴校准失败")};
    lines += statusWordLines(ushort(word), int(front->address.id), true, [](const QString& s) { return text(s); });
    // Without this check, a catalogue that returned nothing would let the title alone pass the
    // comparison.
    QVERIFY(lines.size() > 1);
    QCOMPARE(page.status->text(), lines.join('\n'));
    QCOMPARE(page.state(), "error");
    // Title and lines form one timeline entry, so there is a single bullet at the top.
    QCOMPARE(page.timeline->text(), bullets({lines.join('\n')}));
    // Only the output shaft has an acknowledgement label.
    if (outputShaft)
        QCOMPARE(page.ack->text(), tr8("设备应答 · 返回码 %1").arg(statusWordHex(ushort(word))));

    // Nothing is awaited any more: a late final report is dropped.
    emit front->inputCalibrationReportReceived(5, 0, 0, 0);
    emit front->outputCalibrationResultReceived(1, 2, 3);
    QCOMPARE(page.state(), "error");
    QCOMPARE(page.values.first()->text(), u8("—"));
}

void CalibrationPageTest::reportsForAnotherCalibrationAreIgnored()
{
    Page page = startedInput();
    AsyncDeviceService* front = page.front();
    // Neither an accepting nor a refusing output response may touch a page that awaits the input
    // shaft.
    emit front->outputCalibrationCommandResponse(0);
    emit front->outputCalibrationCommandResponse(3);
    emit front->outputCalibrationResultReceived(1, 2, 3);
    QCOMPARE(page.state(), "waiting");
    QCOMPARE(page.timeline->text(), tr8("等待设备开始校准"));
    QCOMPARE(page.ack->text(), tr8("等待设备应答"));

    // Clicking the other button replaces the awaited calibration, so from here on the input
    // signals are the foreign ones.
    page.output->click();
    emit front->inputCalibrationCommandResponse(3);
    emit front->inputCalibrationReportReceived(0, 0, 0, 0);
    emit front->inputCalibrationPoint(0, 1.0);
    QCOMPARE(page.state(), "waiting");
    QCOMPARE(page.timeline->text(), tr8("等待输出轴校准结果"));
    // An output start does not clear the plots, so zero here means that the sample just emitted
    // was ignored.
    QCOMPARE(page.points(page.calibration), 0);
}

void CalibrationPageTest::endOfTheTaskWaitsForTheLateReport()
{
    Page page = startedInput();
    page.fixture->publish({.operation = DeviceOperation::Calibration});
    // The running task by itself does not end the wait for an answer; only a response or report
    // does.
    QCOMPARE(page.status->text(), tr8("等待输入轴校准应答"));
    // The task ended (the device service returns to idle just before step 5).
    page.fixture->publish({});
    // Returning to idle changes the text but keeps the calibration awaited, which is why the final
    // report below still counts.
    QCOMPARE(page.status->text(), tr8("校准等待已结束，等待设备完成报告"));
    QCOMPARE(page.state(), "waiting");
    emit page.front()->inputCalibrationReportReceived(5, 0, 0, 0);
    QCOMPARE(page.state(), "success");
    // A finished calibration stays on show through later refreshes.
    page.fixture->publish({});
    QCOMPARE(page.status->text(), tr8("命令 31 · STEP=5 · 校准成功"));
}

void CalibrationPageTest::lostConnectionDropsTheAwaitedCalibration()
{
    Page page = startedInput();
    emit page.front()->inputCalibrationPoint(0, 0.5);
    // Unlike a return to idle, this gives up the awaited calibration.
    page.fixture->publish({.connectionState = 0});
    QCOMPARE(page.status->text(), tr8("未连接"));
    QCOMPARE(page.state(), "disconnected");
    // Plots and panel keep their content; later reports are ignored.
    QCOMPARE(page.points(page.calibration), 1);
    QCOMPARE(page.target->text(), tr8("输入轴校准"));
    // Reconnecting does not resume it: the page is ready for a new start and the step 5 report
    // below changes nothing.
    page.fixture->publish({});
    QCOMPARE(page.status->text(), tr8("准备就绪"));
    emit page.front()->inputCalibrationReportReceived(5, 0, 0, 0);
    QCOMPARE(page.state(), "idle");
    // The line still names STEP=5 from the abandoned start, as not received.
    QCOMPARE(page.completion->text(), tr8("命令 31 · STEP=5：尚未收到"));
}

BRACKWELL_UI_TEST_MAIN(CalibrationPageTest)
#include "tst_calibrationpage.moc"

/*
 * Checks the motion page from both sides: tests click its buttons like an operator and emit the
 * front's signals like the service, then read the labels, buttons and plots. Pages opened without
 * a connection get their data from hand-made signals, so the expected counts are exact. Pages
 * opened with one run against the simulated drive, where each step waits for its visible effect
 * before the next begins. The recording that ends together with its stream is tested through a
 * whole main window, since the page alone is not enough for it. Stored motion settings are removed
 * and the language is set before each run, so no test depends on an earlier one.
 */
#include "tests/support/ui/PageFixture.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "tests/support/ui/MainWindowTestAccess.h"
#include "ui/Localization.h"
#include "ui/MainWindow.h"
#include "ui/PlotWidget.h"
#include "ui/pages/MotionPage.h"

#include <qcustomplot.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTime>
#include <QtTest/QtTest>

#include <array>
#include <cmath>

using namespace fenmoor;
using namespace fenmoor::test;
using fenmoor::ui::PlotWidget;
using fenmoor::ui::i18n::text;

namespace {

// Upper limit for waits on the simulated drive. The QTRY macros return as soon as their condition
// holds, so a large value costs time only when a test fails.
constexpr int generous = 10000;  // ms

// Counts the NaN points of a graph, which QCustomPlot draws as breaks in the line. Graph 0 holds
// the feedback and graph 1 the targets.
int gaps(const PlotWidget* plot, int graph)
{
    int count = 0;
    for (const QCPGraphData& point : *plot->customPlot()->graph(graph)->data())
        count += std::isnan(point.value) ? 1 : 0;
    return count;
}

// The three values differ, so a plot fed with the wrong quantity fails its check. Each is exact in
// binary, so the float compares cleanly with a double literal once it is in the plot.
Telemetry feedbackAt(double seconds)
{
    Telemetry telemetry;
    telemetry.time = seconds;
    telemetry.position = 0.5f;
    telemetry.velocity = 1.5f;
    telemetry.torque = -0.25f;
    return telemetry;
}

}  // namespace

// The motion page: three live plots fed by the front's motion events, the
// statistics card, the recording and folder buttons.
class MotionPageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();

    void builtWhileDisconnected();
    void lossRate_data();
    void lossRate();
    void streamsOnTheSimulatedDrive();
    void samplesAfterTheStreamEndedAreNotDrawn();
    void stopLeavesAGapAndAStartFollowsAgain();
    void clearEmptiesThePlots();
    void anotherJointClearsThePlots();
    void recordButtonFollowsTheFile();
    void theEndOfTheStreamClosesTheRecording();
    void folderButtonOpensTheRecordsFolder();
    void controlsFollowThePublishedState_data();
    void controlsFollowThePublishedState();
    void enableToggleDrivesTheSimulatedDrive();

private:
    // Owns the fixture and keeps raw pointers into its widgets, which are valid only while the
    // Page lives. Returning a Page by value is fine because the fixture itself stays where it is
    // on the heap.
    struct Page {
        std::unique_ptr<PageFixture> fixture;
        // In splitter order: position, velocity, torque. The tests rely on these indices.
        std::array<PlotWidget*, 3> plots{};
        QPushButton* record = nullptr;
        QLabel* value(const char* name) const { return fixture->find<QLabel>(name); }
    };
    static Page open(bool connect = false);
    // Publishes a stream the way the front does: flag first, then the signal.
    static void publishStream(PageFixture& f, bool active);
};

// Qt Test runs every test function once for each row added here, so a test with its own data table
// runs once for each pair of rows.
void MotionPageTest::initTestCase_data() { fenmoor::test::addLanguageRows(); }

void MotionPageTest::init()
{
    // Qt Test calls init() before each data row, so values saved by one row cannot become the
    // starting values of the next.
    QSettings().remove("motion");
    fenmoor::test::useRowLanguage();
}

// Callers that pass true still wait for a label or a button before they act on the drive.
MotionPageTest::Page MotionPageTest::open(bool connect)
{
    Page page;
    page.fixture = std::make_unique<PageFixture>(ui::createMotionPage, connectingIf(connect));
    auto* splitter = page.fixture->page->findChild<QSplitter*>();
    // The first three widgets of the splitter have to be the plots. Any other widget becomes null
    // in the cast, which builtWhileDisconnected() checks for.
    for (int i = 0; i < 3; ++i)
        page.plots[i] = qobject_cast<PlotWidget*>(splitter->widget(i));
    // The button is found by its text, so it is looked up here, before a click can change that
    // text, and the pointer is used from then on.
    page.record = buttonWithText(page.fixture->page.get(), text("开始记录 CSV"));
    return page;
}

void MotionPageTest::publishStream(PageFixture& f, bool active)
{
    // A slot that reads the field during the emit must find the same value as in the signal's
    // argument. The other order would show it the old state.
    f.front->motionActive = active;
    emit f.front->motionStateChanged(active);
}

void MotionPageTest::builtWhileDisconnected()
{
    Page page = open();
    for (PlotWidget* plot : page.plots)
        QVERIFY(plot);
    QVERIFY(page.record);
    QCOMPARE(page.value("singleMotionSent")->text(), "0");
    QCOMPARE(page.value("singleMotionReceived")->text(), "0");
    QCOMPARE(page.value("singleMotionLost")->text(), "0");
    QCOMPARE(page.value("singleMotionLossRate")->text(), "0.000%");
    // The number is spelled out, so a tool tip that names another limit than 100 ms fails here.
    QCOMPARE(page.value("singleMotionLost")->toolTip(), text("运动帧发出 %1 ms 后仍未匹配到应答，计为丢失。").arg(100));
    auto* hidden = page.fixture->find<QPushButton>("motionParametersButton");
    // isHidden() reports an explicit hide. isVisible() would not do, as it is also false for a
    // child whose window was never shown.
    QVERIFY(hidden && hidden->isHidden());
    QVERIFY(!page.fixture->find<QPushButton>("curveFollowButton")->isEnabled());
    auto* status = page.fixture->find<QLabel>("liveStatus");
    QCOMPARE(status->text(), text("等待连接设备"));
    // The first refresh stamps the time at once.
    QVERIFY(QTime::fromString(page.fixture->find<QLabel>("statusTime")->text(), "HH:mm:ss").isValid());
    QVERIFY(page.fixture->find<QLabel>("liveFaultHeading")->isHidden());
    QVERIFY(page.fixture->find<QLabel>("liveDeviceFaults")->isHidden());
    auto* toggle = motorToggle(page.fixture->page.get());
    QVERIFY(toggle && !toggle->isEnabled());
    QCOMPARE(toggle->text(), text("使能电机"));
}

// In each row sent equals received plus lost, and the rate is lost / sent with three decimals: 1 /
// 3 gives 33.333%.
void MotionPageTest::lossRate_data()
{
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("lost");
    QTest::addColumn<QString>("rate");
    // With nothing sent there is nothing to divide by, and the rate has to read zero rather than
    // NaN.
    QTest::newRow("nothing sent") << qint64(0) << qint64(0) << qint64(0) << "0.000%";
    QTest::newRow("one of three") << qint64(3) << qint64(2) << qint64(1) << "33.333%";
    QTest::newRow("all lost") << qint64(7) << qint64(0) << qint64(7) << "100.000%";
    QTest::newRow("one in a thousand") << qint64(1000) << qint64(999) << qint64(1) << "0.100%";
    // Cut to 32 bits, these counts would change in the labels and in the rate. Only 64-bit
    // handling all the way gives 3 / 9 here.
    QTest::newRow("beyond 32 bits") << qint64(9000000000000) << qint64(6000000000000) << qint64(3000000000000)
                                    << "33.333%";
}

void MotionPageTest::lossRate()
{
    QFETCH(qint64, sent);
    QFETCH(qint64, received);
    QFETCH(qint64, lost);
    QFETCH(QString, rate);

    Page page = open();
    SingleMotionStatistics statistics;
    statistics.sent = sent;
    statistics.received = received;
    statistics.lost = lost;
    // Field and signal carry the same numbers, so the result does not depend on which of the two
    // the page reads.
    page.fixture->front->singleMotionStatistics = statistics;
    emit page.fixture->front->singleMotionStatisticsChanged(statistics);
    QCOMPARE(page.value("singleMotionSent")->text(), QString::number(sent));
    QCOMPARE(page.value("singleMotionReceived")->text(), QString::number(received));
    QCOMPARE(page.value("singleMotionLost")->text(), QString::number(lost));
    QCOMPARE(page.value("singleMotionLossRate")->text(), rate);
}

// One full run on the drive: the mode is read, the stream is started, drawn and stopped, and the
// counters are cleared.
void MotionPageTest::streamsOnTheSimulatedDrive()
{
    Page page = open(true);
    PageFixture& f = *page.fixture;
    f.show();
    auto* mode = f.find<QLabel>("actualControlMode");
    QTRY_COMPARE_WITH_TIMEOUT(mode->text(), text("当前控制模式：") + text("MIT模式"), generous);

    auto* send = f.find<QPushButton>("sendMotionParameters");
    // A disabled button ignores clicks, so clicking before this wait could leave the test waiting
    // for a stream nobody started.
    QTRY_VERIFY_WITH_TIMEOUT(send->isEnabled(), generous);
    QTest::mouseClick(send, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(f.front->motionActive, generous);
    for (PlotWidget* plot : page.plots) {
        QTRY_VERIFY_WITH_TIMEOUT(plot->sampleCount() >= 50, generous);
        QVERIFY(points(plot, 1) >= 50);  // the targets beside the feedback
    }
    QTRY_VERIFY_WITH_TIMEOUT(page.value("singleMotionReceived")->text().toLongLong() > 0, generous);
    QVERIFY(page.value("singleMotionSent")->text().toLongLong() > 0);

    QTest::mouseClick(f.find<QPushButton>("stopMotionParameters"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!f.front->motionActive, generous);
    // The count is taken once the stream is known to be off. The pause then lets queued events
    // run, so a sample drawn late would show up as a difference.
    const int drawn = page.plots[0]->sampleCount();
    QTest::qWait(100);
    QCOMPARE(page.plots[0]->sampleCount(), drawn);

    QTest::mouseClick(f.find<QPushButton>("clearSingleMotionStatistics"), Qt::LeftButton);
    // The label is awaited because the clear need not be finished when the click returns. The rate
    // is then compared without a wait, so it has to change together with the count.
    QTRY_COMPARE_WITH_TIMEOUT(page.value("singleMotionSent")->text(), QString("0"), generous);
    QCOMPARE(page.value("singleMotionLossRate")->text(), QString("0.000%"));
}

void MotionPageTest::samplesAfterTheStreamEndedAreNotDrawn()
{
    Page page = open();
    PageFixture& f = *page.fixture;
    publishStream(f, true);
    emit f.front->motionSampleReceived(feedbackAt(1.0), 1.0, Motion{});
    emit f.front->motionTargetSent(1.0, Motion{0.25f, 0, 0, 0, 0});
    // A single sample must reach all three plots, and a single target must add one point beside it
    // in each.
    for (PlotWidget* plot : page.plots) {
        QCOMPARE(plot->sampleCount(), 1);
        QCOMPARE(points(plot, 1), 1);
    }
    QCOMPARE(page.plots[0]->customPlot()->graph(0)->data()->at(0)->value, 0.5);
    QCOMPARE(page.plots[1]->customPlot()->graph(0)->data()->at(0)->value, 1.5);
    QCOMPARE(page.plots[2]->customPlot()->graph(0)->data()->at(0)->value, -0.25);
    // The target position of 0.25 differs from the 0.5 fed back, so swapped graphs would be
    // noticed.
    QCOMPARE(page.plots[0]->customPlot()->graph(1)->data()->at(0)->value, 0.25);

    // The last batch may still hold samples when the stream has ended.
    publishStream(f, false);
    // The time is 1 ms past the first point, so a sample that was drawn would be a new point and
    // raise the counts to 2.
    emit f.front->motionSampleReceived(feedbackAt(1.001), 1.001, Motion{});
    emit f.front->motionTargetSent(1.001, Motion{});
    for (PlotWidget* plot : page.plots) {
        QCOMPARE(plot->sampleCount(), 1);
        QCOMPARE(points(plot, 1), 1);
    }
}

void MotionPageTest::stopLeavesAGapAndAStartFollowsAgain()
{
    Page page = open();
    PageFixture& f = *page.fixture;
    // The checks with isVisible() below can succeed only in a window that is shown.
    f.show();
    publishStream(f, true);
    // Five pairs, from 1.000 s to 1.004 s.
    for (int i = 0; i < 5; ++i) {
        emit f.front->motionTargetSent(1.0 + i * 0.001, Motion{});
        emit f.front->motionSampleReceived(feedbackAt(1.0 + i * 0.001), 0, Motion{});
    }
    publishStream(f, false);

    // The operator zooms into the stopped curve; the next stream follows live again.
    PlotWidget* angle = page.plots[0];
    auto* manual = angle->findChild<QLabel*>("plotPaused");
    // One wheel notch (120 units) sent straight to the inner plot widget.
    QWheelEvent wheel(QPointF(50, 50), angle->customPlot()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(angle->customPlot(), &wheel);
    // The plot must really have left live view here, or the check after the next start would prove
    // nothing.
    QVERIFY(manual->isVisible());

    // Within the 12 ms a pause alone would not break the curve.
    publishStream(f, true);
    QVERIFY(!manual->isVisible());
    // The last points lie at 1.004 s, so these come only 2 ms later. The break has to come from
    // the new start and not from the distance in time.
    emit f.front->motionTargetSent(1.006, Motion{});
    emit f.front->motionSampleReceived(feedbackAt(1.006), 0, Motion{});
    for (PlotWidget* plot : page.plots) {
        // Five samples and one more make 6. The break is not part of sampleCount() and shows up in
        // gaps() instead.
        QCOMPARE(plot->sampleCount(), 6);
        QCOMPARE(gaps(plot, 0), 1);
        QCOMPARE(gaps(plot, 1), 1);
    }
    // The right edge has reached the new sample, so the zoomed range was given up.
    QVERIFY(angle->customPlot()->xAxis->range().upper >= 1.006);

    // A restarted timeline empties the plots before the new stream is drawn.
    emit f.front->motionTimelineAdvanced(0);
    for (PlotWidget* plot : page.plots)
        QCOMPARE(plot->sampleCount(), 0);
}

void MotionPageTest::clearEmptiesThePlots()
{
    Page page = open();
    PageFixture& f = *page.fixture;
    publishStream(f, true);
    emit f.front->motionSampleReceived(feedbackAt(2.0), 0, Motion{});
    // With a point in each graph beforehand, the zeros below show that the clear empties the
    // targets as well as the feedback.
    emit f.front->motionTargetSent(2.0, Motion{});
    QTest::mouseClick(buttonWithText(f.page.get(), text("清空波形")), Qt::LeftButton);
    for (PlotWidget* plot : page.plots) {
        QCOMPARE(plot->sampleCount(), 0);
        QCOMPARE(points(plot, 1), 0);
    }
}

// The curves of one joint are not left under another one's name.
void MotionPageTest::anotherJointClearsThePlots()
{
    Page page = open();
    PageFixture& f = *page.fixture;
    publishStream(f, true);
    // Returns a bool because QCOMPARE inside a lambda would leave only the lambda and not the
    // test.
    const auto drawn = [&page](int expected) {
        for (PlotWidget* plot : page.plots) {
            if (plot->sampleCount() != expected || points(plot, 1) != expected)
                return false;
        }
        return true;
    };
    emit f.front->motionSampleReceived(feedbackAt(2.0), 0, Motion{});
    emit f.front->motionTargetSent(2.0, Motion{});
    QVERIFY(drawn(1));

    // stateChanged() also comes when nothing changed.
    PageFixture::State streaming;
    // The stream stays active in each publish, so a plot that empties does so because of the
    // address, and samples sent afterwards are still drawn.
    streaming.motionActive = true;
    f.publish(streaming);
    QVERIFY(drawn(1));

    // Both copies of the address change before the publish, so the page never sees them disagree.
    f.front->session.address.id = 2;
    f.front->address = f.front->session.address;
    f.publish(streaming);
    QVERIFY(drawn(0));

    emit f.front->motionSampleReceived(feedbackAt(2.5), 0, Motion{});
    emit f.front->motionTargetSent(2.5, Motion{});
    QVERIFY(drawn(1));
    // The id stays 2 and only the IP changes, which must count as another joint as well.
    f.front->session.address.ip = QStringLiteral("127.0.0.7");
    f.front->address = f.front->session.address;
    f.publish(streaming);
    QVERIFY(drawn(0));
}

void MotionPageTest::recordButtonFollowsTheFile()
{
    Page page = open();
    PageFixture& f = *page.fixture;

    QStringList errors;
    // Errors are collected so that a file that fails to open prints its reason in the next check.
    connect(f.recorder.get(), &RecordingService::errorOccurred, this, [&](const QString& e) { errors << e; });
    QTest::mouseClick(page.record, Qt::LeftButton);
    QVERIFY2(f.recorder->file.isOpen(), qPrintable(errors.join(" | ")));
    QCOMPARE(page.record->text(), text("停止记录"));
    QVERIFY(QFileInfo(f.recorder->file.fileName()).fileName().startsWith("motion_"));

    // The file, not the text, decides.
    page.record->setText(text("开始记录 CSV"));
    // The label now offers a start although a file is open, and the click must still stop the
    // recording.
    QTest::mouseClick(page.record, Qt::LeftButton);
    QVERIFY(!f.recorder->file.isOpen());
    QCOMPARE(page.record->text(), text("开始记录 CSV"));

    QTest::qWait(5);  // file names carry milliseconds; a name is never reused
    // This start bypasses the button, so its text can change only by following the recorder.
    QVERIFY(f.recorder->start(false));
    QCOMPARE(page.record->text(), text("停止记录"));
    f.recorder->stop();
    QCOMPARE(page.record->text(), text("开始记录 CSV"));
}

void MotionPageTest::theEndOfTheStreamClosesTheRecording()
{
    ui::MainWindow window(TestEnvironment::instance()->recordsDirectory(), TransportKind::Simulated);
    AsyncDeviceService& front = ui::MainWindowTestAccess::service(window);
    RecordingService& recorder = ui::MainWindowTestAccess::recorder(window);
    // The motion page sits at index 1 of the stacked pages. With another page there, the lookup of
    // the record button should fail at the check below.
    QWidget* page = ui::MainWindowTestAccess::pages(window)->widget(1);
    QPushButton* record = buttonWithText(page, text("开始记录 CSV"));
    QVERIFY(record);

    front.connectDevice(loopbackJoint());
    // 2 is the connected state.
    QTRY_COMPARE_WITH_TIMEOUT(front.connectionState, 2, generous);
    auto* send = page->findChild<QPushButton*>("sendMotionParameters");
    QTRY_VERIFY_WITH_TIMEOUT(send->isEnabled(), generous);

    // Recording begins before the stream, so the file is open when the first frames pass.
    QTest::mouseClick(record, Qt::LeftButton);
    QVERIFY(recorder.file.isOpen());
    const QString path = recorder.file.fileName();
    QTest::mouseClick(send, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(front.motionActive, generous);
    QTest::qWait(100);
    QTest::mouseClick(page->findChild<QPushButton*>("stopMotionParameters"), Qt::LeftButton);
    // Nothing in this test stops the recorder, so the file has to close as a result of the
    // stream's end.
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.file.isOpen(), generous);
    QCOMPARE(record->text(), text("开始记录 CSV"));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray rows = file.readAll();
    // Rows of both directions must have reached the disk by the time the file was closed.
    QVERIFY(rows.contains("TX") && rows.contains("RX"));
}

void MotionPageTest::folderButtonOpensTheRecordsFolder()
{
    Page page = open();
    PageFixture& f = *page.fixture;
    // Two levels that need not exist, so the button has to create the whole path and not just its
    // last folder.
    const QString directory = QDir(f.recorder->directory).filePath("deeper/still");
    f.recorder->directory = directory;
    // removeRecursively() also returns true for a folder that is not there, so this holds when
    // nothing was created yet.
    QVERIFY(QDir(QDir(directory).filePath("..")).removeRecursively());
    QVERIFY(!QDir(directory).exists());
    QTest::mouseClick(buttonWithText(f.page.get(), text("打开记录目录")), Qt::LeftButton);
    QVERIFY(QDir(directory).exists());
    QCOMPARE(f.openedUrls, QList<QUrl>{QUrl::fromLocalFile(directory)});

    // A setting that names a script is never handed to the desktop; the event
    // log (through the recorder) says why nothing opened.
    const QString script = QDir(directory).filePath("tool.sh");
    QCOMPARE(f.clickFolderButtonOnAFile(f.recorder.get(), script),
             QStringList{text("保存目录不是文件夹，未打开：") + script});
    // Still the one URL from the first click, so the script added none.
    QCOMPARE(f.openedUrls.size(), 1);
}

// Connection, power and operation are raw state numbers: power 1 is a pending enable and 3 an
// unconfirmed disable, operation 2 is the inspection and 7 homing. A toggle that offers to
// disable, or to retry it, works in each row, even during homing. One that offers to enable is off
// while disconnected and during the inspection.
void MotionPageTest::controlsFollowThePublishedState_data()
{
    QTest::addColumn<int>("connection");
    QTest::addColumn<int>("power");
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QString>("toggleText");
    QTest::addColumn<bool>("toggleEnabled");
    QTest::newRow("disconnected") << 0 << 0 << 0 << false << false << "使能电机" << false;
    QTest::newRow("connected, disabled") << 2 << 0 << 0 << false << true << "使能电机" << true;
    QTest::newRow("connected, enabled") << 2 << 0 << 0 << true << true << "失能电机" << true;
    QTest::newRow("enable pending") << 2 << 1 << 0 << false << false << "失能电机" << true;
    QTest::newRow("disable unconfirmed") << 2 << 3 << 6 << true << false << "重试失能" << true;
    QTest::newRow("homing") << 2 << 0 << 7 << false << false << "失能电机" << true;
    QTest::newRow("inspection") << 2 << 0 << 2 << false << false << "使能电机" << false;
}

void MotionPageTest::controlsFollowThePublishedState()
{
    QFETCH(int, connection);
    QFETCH(int, power);
    QFETCH(int, operation);
    QFETCH(bool, enabled);
    QFETCH(bool, ready);
    QFETCH(QString, toggleText);
    QFETCH(bool, toggleEnabled);

    Page page = open();
    PageFixture::State state;
    state.connectionState = connection;
    state.powerState = power;
    state.operation = DeviceOperation(operation);
    state.enabled = enabled;
    page.fixture->publish(state);
    QCOMPARE(page.fixture->find<QPushButton>("curveFollowButton")->isEnabled(), ready);
    // This button is hidden, but its enabled state must still follow the published one.
    QCOMPARE(page.fixture->find<QPushButton>("motionParametersButton")->isEnabled(), ready);
    QPushButton* toggle = motorToggle(page.fixture->page.get());
    // The table holds the source text. It is translated here because init() sets the language only
    // after the table is built.
    QCOMPARE(toggle->text(), text(toggleText));
    QCOMPARE(toggle->isEnabled(), toggleEnabled);
}

void MotionPageTest::enableToggleDrivesTheSimulatedDrive()
{
    Page page = open(true);
    PageFixture& f = *page.fixture;
    QPushButton* toggle = motorToggle(f.page.get());
    QTRY_VERIFY_WITH_TIMEOUT(toggle->isEnabled(), generous);
    QTest::mouseClick(toggle, Qt::LeftButton);
    // The enabled flag alone is not enough: powerState must also be back at 0, so that no power
    // change is still pending when the text is read.
    QTRY_VERIFY_WITH_TIMEOUT(f.front->enabled && f.front->powerState == 0, generous);
    QCOMPARE(toggle->text(), text("失能电机"));

    // The hidden button has no action.
    QSignalSpy changes(f.front.get(), &AsyncDeviceService::stateChanged);
    QTest::mouseClick(f.find<QPushButton>("motionParametersButton"), Qt::LeftButton);
    // Gives an unwanted action time to reach the drive before the flag is checked.
    QTest::qWait(50);
    QVERIFY(f.front->enabled);

    QTest::mouseClick(toggle, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!f.front->enabled && f.front->powerState == 0, generous);
    QCOMPARE(toggle->text(), text("使能电机"));
}

// The Q_OBJECT class is declared in a source file, so its moc code has to be included after it.
BRACKWELL_UI_TEST_MAIN(MotionPageTest)
#include "tst_motionpage.moc"

/*
 * Clicks through the temperature page and checks its status labels, its two plots and the state of
 * the temperature recorder. open() builds the page in a PageFixture and collects the widgets a
 * test needs; samples then arrive through the telemetryReceived signal of the fixture's device
 * service. Most tests emit samples made by hand, while recordsTheSimulatedDrive runs a connected
 * drive and reads the written file back. Every test runs once per language row, so expected
 * captions go through text().
 */
#include "tests/support/ui/PageFixture.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/Localization.h"
#include "ui/PlotWidget.h"
#include "ui/Theme.h"
#include "ui/pages/TemperaturePage.h"

#include <qcustomplot.h>

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QtTest/QtTest>

using namespace fenmoor;
using namespace fenmoor::test;
using fenmoor::ui::PlotWidget;
using fenmoor::ui::i18n::isEnglish;
using fenmoor::ui::i18n::text;

namespace {

// The QTRY macros return as soon as their condition holds, so a large limit costs time only when a
// test fails.
constexpr int generous = 10000;  // ms

// Sets just the time and the two temperatures; the other fields keep what Telemetry starts with.
Telemetry temperatures(double time, float motor, float driver)
{
    Telemetry telemetry;
    telemetry.time = time;
    telemetry.motorTemperature = motor;
    telemetry.driverTemperature = driver;
    return telemetry;
}

}  // namespace

// The temperature page: two rolling plots fed while drawing is on, and a
// temperature recording in the temperature recorder, toggled on their own.
class TemperaturePageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void initTestCase_data();
    void init();

    void drawingAndRecordingToggleIndependently();
    void clearEmptiesBothPlots();
    void theRecordingStopsItselfAfterTwoAndAHalfHours();
    void recordsTheSimulatedDrive();
    void folderButtonOpensTheRecordsFolder();

private:
    // The fixture owns the page, and the raw pointers lead into it, so they are valid only as long
    // as this struct keeps the fixture.
    struct Page {
        std::unique_ptr<PageFixture> fixture;
        PlotWidget* motor = nullptr;
        PlotWidget* driver = nullptr;
        QPushButton* draw = nullptr;
        QPushButton* record = nullptr;
        QLabel* drawStatus = nullptr;
        QLabel* recordStatus = nullptr;
    };
    static Page open(const PageFixture::Setup& setup = {});
};

void TemperaturePageTest::initTestCase() { useThemeForPictures(); }

// Rows added here are global data: Qt Test repeats each test function for each of them.
void TemperaturePageTest::initTestCase_data() { fenmoor::test::addLanguageRows(); }

// Runs before each test and row, so the language is set before open() builds the page and looks
// widgets up by their translated captions.
void TemperaturePageTest::init() { fenmoor::test::useRowLanguage(); }

TemperaturePageTest::Page TemperaturePageTest::open(const PageFixture::Setup& setup)
{
    Page page;
    page.fixture = std::make_unique<PageFixture>(ui::createTemperaturePage, setup);
    QWidget* root = page.fixture->page.get();
    auto* splitter = root->findChild<QSplitter*>();
    // Position decides which plot is which: 0 is the motor, 1 the driver. qobject_cast gives null
    // if another widget sits there, which the first test checks.
    page.motor = qobject_cast<PlotWidget*>(splitter->widget(0));
    page.driver = qobject_cast<PlotWidget*>(splitter->widget(1));
    // The lookups use the captions of an idle page, so they have to come before any click. The
    // pointers stay good afterwards, although the texts change.
    page.draw = buttonWithText(root, text("开始绘制"));
    page.record = buttonWithText(root, text("开始温度记录"));
    page.drawStatus = page.fixture->find<QLabel>("temperatureDrawStatus");
    page.recordStatus = labelWithText(root, text("记录未启动"));
    return page;
}

void TemperaturePageTest::drawingAndRecordingToggleIndependently()
{
    // One page goes through the whole sequence, and each block starts from the state the previous
    // one left, so blocks cannot be reordered on their own.
    Page page = open();
    PageFixture& f = *page.fixture;
    QVERIFY(page.motor && page.driver && page.draw && page.record && page.recordStatus);
    QCOMPARE(page.drawStatus->text(), text("绘制未开始"));

    // Nothing is drawn before the draw toggle.
    emit f.front->telemetryReceived(temperatures(1.0, 40.5f, 35.25f));
    QCOMPARE(page.motor->sampleCount(), 0);

    // The temperatures come with the motion feedback: until one arrives the
    // page says so.
    QTest::mouseClick(page.draw, Qt::LeftButton);
    QCOMPARE(page.draw->text(), text("停止绘制"));
    QCOMPARE(page.drawStatus->text(), text("温度随运动反馈更新，请先开始运动"));
    // Compares against literal texts in both languages. With text() on both sides the check would
    // also pass if the English entry were missing.
    QCOMPARE(text("温度随运动反馈更新，请先开始运动"),
             isEnglish() ? QString("Temperatures update with the motion feedback. Start a motion first")
                         : QString("温度随运动反馈更新，请先开始运动"));
    emit f.front->telemetryReceived(temperatures(1.5, 40.5f, 35.25f));
    QCOMPARE(page.drawStatus->text(), text("正在绘制"));
    QCOMPARE(page.motor->sampleCount(), 1);
    // The two values differ, so swapped plots would show. 40.5 and 35.25 are exact in binary, so
    // going from float to double does not change them.
    QCOMPARE(page.motor->customPlot()->graph(0)->data()->at(0)->value, 40.5);
    QCOMPARE(page.driver->customPlot()->graph(0)->data()->at(0)->value, 35.25);
    QVERIFY(!f.temperatureRecorder->file.isOpen());

    QTest::mouseClick(page.record, Qt::LeftButton);
    QVERIFY(f.temperatureRecorder->file.isOpen());
    QVERIFY(f.temperatureRecorder->temperatureMode);
    QCOMPARE(page.record->text(), text("停止温度记录"));
    QCOMPARE(page.recordStatus->text(), text("记录中 · 自动停止 2.5 h"));
    QCOMPARE(page.drawStatus->text(), text("正在绘制"));

    // Drawing stops, the recording goes on, the plots keep their points.
    QTest::mouseClick(page.draw, Qt::LeftButton);
    QCOMPARE(page.draw->text(), text("开始绘制"));
    QCOMPARE(page.drawStatus->text(), text("绘制已停止"));
    QVERIFY(f.temperatureRecorder->file.isOpen());
    emit f.front->telemetryReceived(temperatures(2.0, 41.0f, 36.0f));
    // The sample at 2.0 was not added: each plot still has the one point from 1.5.
    QCOMPARE(page.motor->sampleCount(), 1);
    QCOMPARE(page.driver->sampleCount(), 1);

    // Drawing anew waits for a new sample, whatever came before.
    QTest::mouseClick(page.draw, Qt::LeftButton);
    QCOMPARE(page.drawStatus->text(), text("温度随运动反馈更新，请先开始运动"));
    QTest::mouseClick(page.draw, Qt::LeftButton);
    QCOMPARE(page.drawStatus->text(), text("绘制已停止"));

    // The file decides, not the button's text.
    page.record->setText(text("开始温度记录"));
    // The button reads "start" while the file is open. Going by the text, this click would begin
    // another recording; going by the file, it ends the running one.
    QTest::mouseClick(page.record, Qt::LeftButton);
    QVERIFY(!f.temperatureRecorder->file.isOpen());
    QCOMPARE(page.record->text(), text("开始温度记录"));
    QCOMPARE(page.recordStatus->text(), text("记录已停止"));
    QCOMPARE(page.drawStatus->text(), text("绘制已停止"));

    // A stop made elsewhere (the window, on a lost connection) shows too.
    QTest::qWait(5);  // file names carry milliseconds
    // Without the pause, a restart within the same millisecond could get the name of the file just
    // closed.
    QTest::mouseClick(page.record, Qt::LeftButton);
    QVERIFY(f.temperatureRecorder->file.isOpen());
    // No button is involved, so the label can change only if the page hears of the stop from the
    // recorder.
    f.temperatureRecorder->stop();
    QCOMPARE(page.recordStatus->text(), text("记录已停止"));
}

void TemperaturePageTest::clearEmptiesBothPlots()
{
    Page page = open();
    PageFixture& f = *page.fixture;
    QTest::mouseClick(page.draw, Qt::LeftButton);
    emit f.front->telemetryReceived(temperatures(3.0, 50, 45));
    QTest::mouseClick(f.find<QPushButton>("temperatureClearButton"), Qt::LeftButton);
    QCOMPARE(page.motor->sampleCount(), 0);
    QCOMPARE(page.driver->sampleCount(), 0);
    // Clearing leaves drawing switched on: the next sample is plotted without another click, and
    // the count is 1, not 2.
    emit f.front->telemetryReceived(temperatures(3.1, 50, 45));
    QCOMPARE(page.motor->sampleCount(), 1);
    QCOMPARE(page.driver->sampleCount(), 1);
}

void TemperaturePageTest::theRecordingStopsItselfAfterTwoAndAHalfHours()
{
    Page page = open();
    PageFixture& f = *page.fixture;
    QTest::mouseClick(page.record, Qt::LeftButton);
    QTimer& autoStop = f.temperatureRecorder->autoStopTimer;
    QVERIFY(autoStop.isActive() && autoStop.isSingleShot());
    // 2.5 h × 3600 s × 1000 = 9000000 ms.
    QCOMPARE(autoStop.interval(), 9000000);
    // A single-shot timer is already inactive when its timeout arrives, and stopping it recreates
    // that. The signal is private to QTimer and cannot be emitted from here, so it is invoked by
    // name; the direct connection runs the slots before the next check.
    autoStop.stop();
    QVERIFY(QMetaObject::invokeMethod(&autoStop, "timeout", Qt::DirectConnection));
    QVERIFY(!f.temperatureRecorder->file.isOpen());
    QCOMPARE(page.record->text(), text("开始温度记录"));
    QCOMPARE(page.recordStatus->text(), text("记录已停止"));
}

void TemperaturePageTest::recordsTheSimulatedDrive()
{
    // The drive is connected before it is enabled. A failing QVERIFY leaves only this lambda, not
    // the test.
    Page page = open([](PageFixture& fixture) {
        QVERIFY(fixture.connectDrive());
        QVERIFY(fixture.enableDrive());
    });
    PageFixture& f = *page.fixture;
    f.show();
    // The rows are the window's business: it hands every sample to the recorder.
    RecordingService* recorder = f.temperatureRecorder.get();
    int samples = 0;
    connect(f.front.get(), &AsyncDeviceService::telemetryReceived, f.page.get(),
            [recorder, &samples](const Telemetry& telemetry) {
                // append() is called for every sample, but one counts only while the file is open,
                // so `samples` ends up as the number of rows to expect.
                if (recorder->file.isOpen())
                    ++samples;
                recorder->append(telemetry, Motion{});
            });

    QTest::mouseClick(page.record, Qt::LeftButton);
    QVERIFY(recorder->file.isOpen());
    // Noted while the file is open, so reading it back does not depend on what stopping does to
    // the recorder's file object.
    const QString path = recorder->file.fileName();
    QVERIFY(QFileInfo(path).fileName().startsWith("temperature_"));
    QVERIFY(path.endsWith(".csv"));
    QTest::mouseClick(page.draw, Qt::LeftButton);

    MotionProgram hold;  // a constant zero target keeps the replies coming
    f.front->startMotion(hold);
    // Recording began before drawing, so by now the file has been handed at least as many samples
    // as the plot shows.
    QTRY_VERIFY_WITH_TIMEOUT(page.motor->sampleCount() >= 20, generous);
    QTest::qWait(100);  // let the plots redraw once for the picture
    // The picture is optional and its result is not checked. The language code in the name keeps
    // the rows from overwriting each other.
    const QString dir = qEnvironmentVariable("BRACKWELL_GRAB_DIR");
    if (!dir.isEmpty())
        f.page->grab().save(QDir(dir).filePath("temperature_" + ui::i18n::languageCode() + ".png"));
    f.front->stopMotion();
    // The end of the motion is awaited, not assumed, before the recording is closed.
    QTRY_VERIFY_WITH_TIMEOUT(!f.front->motionActive, generous);

    QTest::mouseClick(page.record, Qt::LeftButton);
    QVERIFY(!recorder->file.isOpen());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The line feed after the last row makes split() return one empty piece at the end. With 20
    // rows there are 22 pieces: header, rows and the empty one, hence the 2 subtracted below. The
    // minimum of 3 stands for a single row.
    const QList<QByteArray> lines = file.readAll().split('\n');
    QVERIFY(lines.size() >= 3);
    QCOMPARE(lines.last(), QByteArray());  // every row ends with a line feed
    // Header and one row per sample the recorder was handed.
    QCOMPARE(lines.size() - 2, samples);
    QCOMPARE(lines[1].split(',').size(), lines[0].split(',').size());
}

void TemperaturePageTest::folderButtonOpensTheRecordsFolder()
{
    Page page = open();
    PageFixture& f = *page.fixture;
    // Two levels are missing on purpose, so the click has to create the whole path and not just
    // the last folder.
    const QString directory = QDir(f.temperatureRecorder->directory).filePath("temperature/folder");
    f.temperatureRecorder->directory = directory;
    QVERIFY(!QDir(directory).exists());
    QTest::mouseClick(buttonWithText(f.page.get(), text("打开记录目录")), Qt::LeftButton);
    QVERIFY(QDir(directory).exists());
    // The fixture collects the addresses the page wants opened, so the test can compare them.
    QCOMPARE(f.openedUrls, QList<QUrl>{QUrl::fromLocalFile(directory)});

    // A setting that names a script is never handed to the desktop; the event
    // log (through the recorder) says why nothing opened.
    const QString script = QDir(directory).filePath("tool.sh");
    QCOMPARE(f.clickFolderButtonOnAFile(f.temperatureRecorder.get(), script),
             QStringList{text("保存目录不是文件夹，未打开：") + script});
    // Still the one entry from the first click: the script added none.
    QCOMPARE(f.openedUrls.size(), 1);
    // The parent of "temperature/folder" is the "temperature" level, so both created folders go,
    // with whatever is in them.
    QVERIFY(QDir(QDir(directory).filePath("..")).removeRecursively());
}

BRACKWELL_UI_TEST_MAIN(TemperaturePageTest)
#include "tst_temperaturepage.moc"

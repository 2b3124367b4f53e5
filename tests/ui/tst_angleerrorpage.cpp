/*
 * Drives the angle-error page through its buttons, its spin boxes and the front's signals, then
 * checks the status line, the reply timer and the points in the three plots. A test calls open()
 * for a fresh page, publish() to give it a connection state, and reportQuery() to play the front's
 * report that a query began or ended; samples arrive as emitted angleErrorReceived() signals. One
 * test runs against a simulated drive instead, where the same steps happen asynchronously and are
 * waited for. Parameters are read back from the service itself with serviceParameters(), not from
 * the page.
 */
#include "tests/support/AsyncDeviceServiceTestAccess.h"
#include "tests/support/ui/FireTimer.h"
#include "tests/support/ui/PageFixture.h"
#include "tests/support/ui/TextFit.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/Localization.h"
#include "ui/PlotWidget.h"
#include "ui/Theme.h"
#include "ui/pages/AngleErrorPage.h"

#include <qcustomplot.h>

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QtTest>

#include <array>
#include <atomic>
#include <optional>

using namespace fenmoor;
using namespace fenmoor::test;
using fenmoor::ui::PlotWidget;
using fenmoor::ui::i18n::text;

namespace {

// Upper bound for waits that end as soon as their condition holds, so a passing run does not spend
// it.
constexpr int generous = 10000;  // ms

// One argument fixes the whole sample: sample(0.5f) has reference 0.5 and joint angle 0.498, while
// both error fields stay constant. Tests can therefore predict the value in each graph.
AngleErrorData sample(float reference)
{
    AngleErrorData data;
    data.referenceAngle = reference;
    data.jointAngle = reference - 0.002f;
    data.errorRadians = 0.002f;
    data.errorDegrees = 0.1146f;
    return data;
}

// The velocity and Kd the device service will send with its next request.
std::optional<std::pair<float, float>> serviceParameters(AsyncDeviceService& front)
{
    // Pair and flag are shared with the posted lambda by value, so it can still write to them if
    // it runs after this function has timed out and returned.
    auto result = std::make_shared<std::pair<float, float>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    AsyncDeviceServiceTestAccess::post(front, [result, done](DeviceService* service) {
        *result = {service->angleErrorVelocity(), service->angleErrorKd()};
        // Set after the pair is written: whoever reads true here also sees both floats, even from
        // another thread.
        done->store(true);
    });
    // qWaitFor() keeps the event loop running. A timeout gives nullopt, which is why callers
    // QVERIFY the optional before dereferencing it.
    if (!QTest::qWaitFor([done] { return done->load(); }, generous))
        return std::nullopt;
    return *result;
}

}  // namespace

// The dual-encoder angle-error page: start and stop of the periodic query, the
// reply hint, the three plots and the parameters it sends.
class AngleErrorPageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt takes this as the table of global data: the tests run once per language row, and a test
    // with its own _data slot runs for each combination of both tables.
    void initTestCase_data();
    // Runs before each test row, so it comes before open() builds the page and before text()
    // supplies the expected strings.
    void init();

    void builtWhileDisconnected();
    void samplesArePlottedOnceTheDriveAnswers();
    void withoutAnAnswerTheHintChangesAndStopStillWorks();
    void sampleAfterTheStopClickIsNotDrawn();
    void startFollowsTheFront_data();
    void startFollowsTheFront();
    void stateChangeBeforeTheActiveReportKeepsSamples();
    void parametersAreSentWhenEditingFinishes();
    void queriesTheSimulatedDrive();
    void plotHintsShowWholePhrases_data();
    void plotHintsShowWholePhrases();

private:
    // The fixture is owned here; the raw pointers are borrowed from its widgets and die with it.
    // Keep the Page alive for as long as one of them is used.
    struct Page {
        std::unique_ptr<PageFixture> fixture;
        PlotWidget* angles = nullptr;
        PlotWidget* errorRadians = nullptr;
        PlotWidget* errorDegrees = nullptr;
        QPushButton* start = nullptr;
        QPushButton* stop = nullptr;
        QLabel* status = nullptr;
    };
    static Page open(const PageFixture::Setup& setup = {});
    // Announces the query the way the front does: flag first, then the signal.
    static void reportQuery(PageFixture& f, bool active);
    static void grab(PageFixture& f, const QString& name);
};

void AngleErrorPageTest::initTestCase() { useThemeForPictures(); }

void AngleErrorPageTest::initTestCase_data() { fenmoor::test::addLanguageRows(); }

void AngleErrorPageTest::init() { fenmoor::test::useRowLanguage(); }

AngleErrorPageTest::Page AngleErrorPageTest::open(const PageFixture::Setup& setup)
{
    Page page;
    page.fixture = std::make_unique<PageFixture>(ui::createAngleErrorPage, setup);
    auto* plots = page.fixture->find<QWidget>("angleErrorPlots");
    auto* grid = qobject_cast<QGridLayout*>(plots->layout());
    // The cards are told apart by grid cell: angles in row 0, the two errors side by side in row
    // 1. Moving a card in the page's layout means changing these cells too. A widget of another
    // type leaves the pointer null, which builtWhileDisconnected() checks.
    page.angles = qobject_cast<PlotWidget*>(grid->itemAtPosition(0, 0)->widget());
    page.errorRadians = qobject_cast<PlotWidget*>(grid->itemAtPosition(1, 0)->widget());
    page.errorDegrees = qobject_cast<PlotWidget*>(grid->itemAtPosition(1, 1)->widget());
    page.start = page.fixture->find<QPushButton>("startAngleErrorQuery");
    page.stop = page.fixture->find<QPushButton>("stopAngleErrorQuery");
    page.status = page.fixture->find<QLabel>("angleErrorStatus");
    return page;
}

void AngleErrorPageTest::reportQuery(PageFixture& f, bool active)
{
    // A slot that looks at the flag while handling the signal must already find the new value,
    // hence this order.
    f.front->angleErrorQueryActive = active;
    emit f.front->angleErrorQueryStateChanged(active);
}

void AngleErrorPageTest::grab(PageFixture& f, const QString& name)
{
    // Unset gives an empty string and no picture is written. The language code in the file name
    // keeps the language rows from overwriting each other's pictures.
    const QString dir = qEnvironmentVariable("BRACKWELL_GRAB_DIR");
    if (!dir.isEmpty())
        f.page->grab().save(QDir(dir).filePath(name + "_" + ui::i18n::languageCode() + ".png"));
}

void AngleErrorPageTest::builtWhileDisconnected()
{
    // No publish() follows, so the page is seen as it was built: neither button can be used and
    // the live status asks for a device.
    Page page = open();
    QVERIFY(page.angles && page.errorRadians && page.errorDegrees);
    // The cards keep the name their style rule needs.
    QCOMPARE(page.angles->objectName(), "plotCard");
    QVERIFY(page.start && page.stop);
    QVERIFY(!page.start->isEnabled());
    QVERIFY(!page.stop->isEnabled());
    QCOMPARE(page.status->text(), text("已停止"));
    QCOMPARE(page.fixture->find<QLabel>("liveStatus")->text(), text("等待连接设备"));
    auto* velocity = page.fixture->find<QDoubleSpinBox>("angleErrorVelocity");
    auto* kd = page.fixture->find<QDoubleSpinBox>("angleErrorKd");
    QCOMPARE(velocity->minimum(), -100.0);
    QCOMPARE(velocity->decimals(), 3);
    QCOMPARE(kd->maximum(), 3276.7);
    QCOMPARE(kd->decimals(), 1);
}

void AngleErrorPageTest::samplesArePlottedOnceTheDriveAnswers()
{
    Page page = open();
    PageFixture& f = *page.fixture;
    // A default State counts as connected and idle, which is what enables the start button.
    f.publish({});
    QVERIFY(page.start->isEnabled());
    QTest::mouseClick(page.start, Qt::LeftButton);
    QCOMPARE(page.status->text(), text("命令已发送，等待设备应答…"));
    reportQuery(f, true);
    QVERIFY(!page.start->isEnabled());
    QVERIFY(page.stop->isEnabled());
    // The active report says that the query runs, not that the drive replied, so the text must
    // stay the same until the first sample.
    QCOMPARE(page.status->text(), text("命令已发送，等待设备应答…"));

    emit f.front->angleErrorReceived(sample(0.5f));
    QCOMPARE(page.status->text(), text("已收到设备应答"));
    // Graph 0 holds the joint angle and graph 1 the reference; one sample adds a point to both.
    QCOMPARE(points(page.angles, 0), 1);
    QCOMPARE(points(page.angles, 1), 1);
    // The expected value is computed in float and then widened, just as sample() does it. A plain
    // 0.498 would differ by the float rounding, which is more than QCOMPARE tolerates for doubles;
    // 0.5 on the next line is exact in float.
    QCOMPARE(page.angles->customPlot()->graph(0)->data()->at(0)->value, double(0.5f - 0.002f));
    QCOMPARE(page.angles->customPlot()->graph(1)->data()->at(0)->value, 0.5);
    QCOMPARE(page.errorRadians->sampleCount(), 1);
    QCOMPARE(page.errorDegrees->customPlot()->graph(0)->data()->at(0)->value, double(0.1146f));
    // No hint after the answer.
    QVERIFY(!fireTimer(f.page.get(), "angleErrorReplyTimer"));

    emit f.front->angleErrorReceived(sample(0.6f));
    QCOMPARE(page.angles->sampleCount(), 2);
    // Not strictly greater: two samples emitted back to back may get the same time key.
    QVERIFY(page.angles->customPlot()->graph(0)->data()->at(1)->key
            >= page.angles->customPlot()->graph(0)->data()->at(0)->key);
}

void AngleErrorPageTest::withoutAnAnswerTheHintChangesAndStopStillWorks()
{
    Page page = open();
    PageFixture& f = *page.fixture;
    f.publish({});
    QTest::mouseClick(page.start, Qt::LeftButton);
    reportQuery(f, true);
    auto* timer = f.page->findChild<QTimer*>("angleErrorReplyTimer");
    // Single shot, so one start can change the hint at most once.
    QVERIFY(timer && timer->isActive() && timer->isSingleShot());
    QCOMPARE(timer->interval(), 1500);
    // Firing by hand stands in for the 1500 ms wait. The query goes on afterwards, and just the
    // text changes.
    QVERIFY(fireTimer(f.page.get(), "angleErrorReplyTimer"));
    QCOMPARE(page.status->text(), text("未收到设备应答（仍在读取）"));

    // A late first answer is still reported.
    emit f.front->angleErrorReceived(sample(0.1f));
    QCOMPARE(page.status->text(), text("已收到设备应答"));

    QTest::mouseClick(page.start, Qt::LeftButton);  // disabled: nothing happens
    QVERIFY(page.stop->isEnabled());
    QTest::mouseClick(page.stop, Qt::LeftButton);
    // Text and timer react to the click itself. The buttons are checked after the front has
    // reported the end, because they follow that report.
    QCOMPARE(page.status->text(), text("已停止"));
    QVERIFY(!timer->isActive());
    reportQuery(f, false);
    QVERIFY(!page.stop->isEnabled());
    QVERIFY(page.start->isEnabled());
}

void AngleErrorPageTest::sampleAfterTheStopClickIsNotDrawn()
{
    Page page = open();
    PageFixture& f = *page.fixture;
    f.publish({});
    QTest::mouseClick(page.start, Qt::LeftButton);
    reportQuery(f, true);
    emit f.front->angleErrorReceived(sample(0.1f));
    QTest::mouseClick(page.stop, Qt::LeftButton);
    // Still queued when the stop was clicked; the query is not reported ended yet.
    emit f.front->angleErrorReceived(sample(0.2f));
    // The front's flag is still true when the second sample comes in, so the page has to remember
    // its own stop click to drop it. Two samples were emitted, one is counted.
    QCOMPARE(page.angles->sampleCount(), 1);
    QCOMPARE(page.errorRadians->sampleCount(), 1);
    QCOMPARE(page.status->text(), text("已停止"));
}

void AngleErrorPageTest::startFollowsTheFront_data()
{
    QTest::addColumn<int>("connection");
    QTest::addColumn<int>("power");
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("motion");
    QTest::addColumn<bool>("linearity");
    QTest::addColumn<bool>("enabled");
    // The baseline. The other rows change a single column of it, so a failing row names the one
    // condition that was not respected.
    QTest::newRow("ready") << 2 << 0 << 0 << false << false << true;
    QTest::newRow("streaming motion") << 2 << 0 << 0 << true << false << false;
    QTest::newRow("linearity running") << 2 << 0 << 0 << false << true << false;
    QTest::newRow("task running") << 2 << 0 << 1 << false << false << false;
    QTest::newRow("enable pending") << 2 << 1 << 0 << false << false << false;
    QTest::newRow("disconnected") << 0 << 0 << 0 << false << false << false;
}

void AngleErrorPageTest::startFollowsTheFront()
{
    QFETCH(int, connection);
    QFETCH(int, power);
    QFETCH(int, operation);
    QFETCH(bool, motion);
    QFETCH(bool, linearity);
    QFETCH(bool, enabled);

    Page page = open();
    PageFixture& f = *page.fixture;
    f.publish({});
    // Set straight on the front, ahead of the second publish(), so that the refresh it causes
    // already sees the flag.
    f.front->linearityActive = linearity;
    PageFixture::State state;
    state.connectionState = connection;
    state.powerState = power;
    state.operation = DeviceOperation(operation);
    state.motionActive = motion;
    f.publish(state);
    QCOMPARE(page.start->isEnabled(), enabled);
    // No row has a running query, so there is nothing to stop even where start is blocked.
    QVERIFY(!page.stop->isEnabled());

    // The activity signals refresh as well.
    f.front->motionActive = false;
    f.front->linearityActive = false;
    // The two flags were cleared without notice; this signal is what must make the page look at
    // them again.
    emit f.front->linearityStateChanged(false);
    // With both activities over, "streaming motion" and "linearity running" now enable start. The
    // rows for task, pending enable and lost connection stay disabled, since their cause was not
    // touched.
    QCOMPARE(page.start->isEnabled(), connection == 2 && power == 0 && operation == 0);
}

void AngleErrorPageTest::stateChangeBeforeTheActiveReportKeepsSamples()
{
    Page page = open();
    PageFixture& f = *page.fixture;
    f.publish({});
    QTest::mouseClick(page.start, Qt::LeftButton);
    // The front's noisy stateChanged() overtakes the query's own report.
    f.publish({});
    emit f.front->motionStateChanged(false);
    // Until here the flag was false although start had been clicked. A page that took a false flag
    // for a finished query would have stopped its reply timer and would drop the sample below.
    reportQuery(f, true);
    QCOMPARE(page.status->text(), text("命令已发送，等待设备应答…"));
    QVERIFY(f.page->findChild<QTimer*>("angleErrorReplyTimer")->isActive());
    emit f.front->angleErrorReceived(sample(0.3f));
    QCOMPARE(page.angles->sampleCount(), 1);
    QCOMPARE(page.status->text(), text("已收到设备应答"));
    grab(f, "angleerror_answer");
}

void AngleErrorPageTest::parametersAreSentWhenEditingFinishes()
{
    Page page = open();
    PageFixture& f = *page.fixture;
    // The window is shown so that the spin boxes can take focus for the typing.
    f.show();
    auto* velocity = f.find<QDoubleSpinBox>("angleErrorVelocity");
    auto* kd = f.find<QDoubleSpinBox>("angleErrorKd");
    // With keyboard tracking off, a spin box holds back valueChanged() while digits are typed and
    // emits it on Return, on losing focus or on a step.
    QVERIFY(!kd->keyboardTracking());
    QVERIFY(!velocity->keyboardTracking());

    kd->setFocus();
    // Selected text is replaced by the first key, so the box ends up holding 125 and not 125 mixed
    // into its old content.
    kd->selectAll();
    QTest::keyClicks(kd, "125");
    auto parameters = serviceParameters(*f.front);
    QVERIFY(parameters);
    QCOMPARE(parameters->second, 0.0f);  // "1", "12" never reached the drive

    QTest::keyClick(kd, Qt::Key_Return);
    parameters = serviceParameters(*f.front);
    QVERIFY(parameters);
    QCOMPARE(parameters->second, 125.0f);
    // Both values travel together, so the untouched velocity box contributes its 0.
    QCOMPARE(parameters->first, 0.0f);

    // A step is a finished edit, sent with both values.
    velocity->setFocus();
    QTest::keyClick(velocity, Qt::Key_Up);
    parameters = serviceParameters(*f.front);
    QVERIFY(parameters);
    // One step up from 0 is 0.1; Kd keeps the 125 entered before.
    QCOMPARE(parameters->first, 0.1f);
    QCOMPARE(parameters->second, 125.0f);
}

void AngleErrorPageTest::queriesTheSimulatedDrive()
{
    Page page = open([](PageFixture& fixture) { QVERIFY(fixture.connectDrive()); });
    PageFixture& f = *page.fixture;
    f.show();
    // The page learns of the connection asynchronously, so start may not be enabled yet.
    QTRY_VERIFY_WITH_TIMEOUT(page.start->isEnabled(), generous);
    // setValue() emits valueChanged() even with keyboard tracking off, so 2.5 needs no Return. The
    // service is asked for it near the end of the test.
    f.find<QDoubleSpinBox>("angleErrorKd")->setValue(2.5);
    QTest::mouseClick(page.start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(page.status->text(), text("已收到设备应答"), generous);
    // Several samples from one click show that the query repeats.
    QTRY_VERIFY_WITH_TIMEOUT(page.errorDegrees->sampleCount() >= 5, generous);
    QVERIFY(page.stop->isEnabled());
    QVERIFY(!page.start->isEnabled());
    QCOMPARE(page.errorDegrees->customPlot()->graph(0)->data()->at(0)->value, double(0.0572958f));
    QTest::qWait(100);  // let the plots redraw once for the picture
    grab(f, "angleerror_running");

    QTest::mouseClick(page.stop, Qt::LeftButton);
    // The click takes effect on the page at once, but this flag belongs to the front and changes
    // when the stop has gone through.
    QTRY_VERIFY_WITH_TIMEOUT(!f.front->angleErrorQueryActive, generous);
    QCOMPARE(page.status->text(), text("已停止"));
    QVERIFY(!page.stop->isEnabled());
    const auto parameters = serviceParameters(*f.front);
    QVERIFY(parameters);
    QCOMPARE(parameters->second, 2.5f);

    // Losing the connection ends a running query.
    QTest::mouseClick(page.start, Qt::LeftButton);
    // The query must be running before the connection is cut; otherwise the wait for the flag to
    // clear would pass without testing anything.
    QTRY_VERIFY_WITH_TIMEOUT(f.front->angleErrorQueryActive, generous);
    QVERIFY(f.disconnectDrive());
    QTRY_VERIFY_WITH_TIMEOUT(!f.front->angleErrorQueryActive, generous);
    QVERIFY(!page.start->isEnabled());
    QVERIFY(!page.stop->isEnabled());
    QCOMPARE(page.status->text(), text("已停止"));
}

void AngleErrorPageTest::plotHintsShowWholePhrases_data() { addPageRoomRows(); }

void AngleErrorPageTest::plotHintsShowWholePhrases()
{
    QFETCH(QSize, size);
    const QString sheet = qApp->styleSheet();
    // Applied before open(), because the sheet affects how much text fits into a card. It holds
    // for the whole application, so the old one is put back at the end for later tests.
    qApp->setStyleSheet(ui::styleSheet(ui::savedBackground()));
    Page page = open();
    page.fixture->show(size.width(), size.height());
    const QString whole = text("左键平移 · 滚轮 XY 缩放 · 右键框选 XY · 双击恢复实时");
    for (PlotWidget* card : {page.angles, page.errorRadians, page.errorDegrees}) {
        auto* hint = card->findChild<QLabel*>("plotHelp");
        const QString shown = hint->text();
        // Allowed are the full hint, none, or a cut at a separator. With the Chinese text, "左键平移"
        // passes because the hint goes on with " · ", while "左键" fails because it ends inside a
        // phrase.
        QVERIFY2(shown == whole || shown.isEmpty() || whole.startsWith(shown + QStringLiteral(" · ")),
                 qPrintable(shown));
        // The tooltip supplies the full hint where the card shows less, including when it shows
        // nothing; where all is visible it stays empty.
        QCOMPARE(hint->toolTip(), shown == whole ? QString() : whole);
        const QStringList cut = cutTexts(card);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join('\n')));
    }
    // In the usual window the wide card has room for all of it.
    if (size.width() > 1000)
        QCOMPARE(page.angles->findChild<QLabel*>("plotHelp")->text(), whole);
    // The size in the name separates the room rows; grab() adds the language.
    grab(*page.fixture, QStringLiteral("angleerror_%1x%2").arg(size.width()).arg(size.height()));
    qApp->setStyleSheet(sheet);
}

// Supplies main(). The .moc include below is needed because the Q_OBJECT class is defined in this
// source file.
BRACKWELL_UI_TEST_MAIN(AngleErrorPageTest)
#include "tst_angleerrorpage.moc"

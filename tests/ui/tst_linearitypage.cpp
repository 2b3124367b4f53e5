/*
 * Builds the linearity page in a PageFixture and checks its buttons, status line, plot and layout
 * from outside. Each test starts with open(), which collects the page's widgets into a Page.
 * Without a drive, state is fed by hand through the fixture's publish() and through
 * publishSampling(), and plot points by emitting the front's encoderPoint signal. One test
 * connects a drive instead and waits for its asynchronous changes. The language must be set before
 * the page is built, because the buttons are found by their translated text; init() does that
 * ahead of each test.
 */
#include "tests/support/ui/FireTimer.h"
#include "tests/support/ui/PageFixture.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/Localization.h"
#include "ui/PlotWidget.h"
#include "ui/pages/LinearityPage.h"

#include <qcustomplot.h>

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTime>
#include <QVBoxLayout>
#include <QtTest/QtTest>

#include <memory>

using namespace fenmoor;
using namespace fenmoor::test;
using fenmoor::ui::PlotWidget;
using fenmoor::ui::i18n::text;

namespace {

// Upper limit for the QTRY waits. They return as soon as their condition holds, so a large value
// costs time only in a run that fails.
constexpr int generous = 10000;  // ms

// Translates at the moment of the call, so the result belongs to the language row in force and
// must not be kept across rows.
QString tr8(const char* source) { return text(QString::fromUtf8(source)); }

}  // namespace

// The linearity page: the output encoder's angle on a rolling plot, its start
// and stop, the live-status panel, and a page that yields to its window.
class LinearityPageTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test takes this as the global data table: each test slot runs once per language row, and
    // a slot with its own table runs once per pair of rows.
    void initTestCase_data();
    void init();

    void builtWhileDisconnected();
    void controlsFollowThePublishedState_data();
    void controlsFollowThePublishedState();
    void startAndStopStampTheStatus();
    void plotRollsOverThirtySeconds();
    void samplesTheSimulatedDrive();
    void shrinksBelowItsContent();

private:
    // What one test works on. The fixture owns the page, and the widget pointers only borrow from
    // it, so they stay valid when the struct is moved and end with the fixture. A widget that
    // open() does not find stays null.
    struct Page {
        std::unique_ptr<PageFixture> fixture;
        PlotWidget* plot = nullptr;
        QPushButton* start = nullptr;
        QPushButton* stop = nullptr;
        QPushButton* clearPlot = nullptr;
        QPushButton* clearErrors = nullptr;
        QPushButton* toggle = nullptr;
        QLabel* time = nullptr;
        QLabel* status = nullptr;
        AsyncDeviceService* front() const { return fixture->front.get(); }
        // The qualified name is needed: inside this struct a plain points would find this member
        // and not the free function.
        int points() const { return test::points(plot); }
    };
    static Page open(bool connectDrive = false);
    static void publishSampling(Page& page, bool active);
};

void LinearityPageTest::initTestCase_data() { fenmoor::test::addLanguageRows(); }

void LinearityPageTest::init() { fenmoor::test::useRowLanguage(); }

LinearityPageTest::Page LinearityPageTest::open(bool connectDrive)
{
    Page page;
    page.fixture = std::make_unique<PageFixture>(ui::createLinearityPage, connectingIf(connectDrive));
    QWidget* root = page.fixture->page.get();
    page.plot = root->findChild<PlotWidget*>();
    // A button is recognised by its property or by its text in the current language. The property
    // is tested first, so the toggle is found without relying on its caption.
    for (QPushButton* button : root->findChildren<QPushButton*>()) {
        if (button->property("motorPowerToggle").toBool())
            page.toggle = button;
        else if (button->text() == tr8("发送参数"))
            page.start = button;
        else if (button->text() == tr8("停止"))
            page.stop = button;
        else if (button->text() == tr8("清除波形"))
            page.clearPlot = button;
        else if (button->text() == tr8("清除错误"))
            page.clearErrors = button;
    }
    page.time = page.fixture->find<QLabel>("statusTime");
    page.status = page.fixture->find<QLabel>("liveStatus");
    return page;
}

// The way the front announces it: the flag first, then the signal.
void LinearityPageTest::publishSampling(Page& page, bool active)
{
    // With the order turned round, a slot that reads the flag rather than the signal's argument
    // would still see the previous state.
    page.front()->linearityActive = active;
    emit page.front()->linearityStateChanged(active);
}

void LinearityPageTest::builtWhileDisconnected()
{
    Page page = open();
    // Checked first because open() leaves null for whatever it did not find, and the lines below
    // dereference these pointers.
    QVERIFY(page.plot && page.start && page.stop && page.clearPlot && page.clearErrors && page.toggle);
    QCOMPARE(page.start->objectName(), "primary");
    QCOMPARE(page.toggle->objectName(), "primary");
    QCOMPARE(page.toggle->text(), tr8("使能电机"));
    // The property does not keep the toggle usable without a device: it is set here, yet the
    // button is expected to be disabled further down.
    QVERIFY(page.toggle->property("alwaysAvailableAction").toBool());
    for (QPushButton* button : {page.start, page.stop, page.clearErrors})
        QVERIFY(!button->isEnabled());
    // Clearing the plot needs no device, so this button is expected to be enabled in every state
    // the tests publish, connected or not.
    QVERIFY(page.clearPlot->isEnabled());
    QVERIFY(!page.toggle->isEnabled());
    QCOMPARE(page.time->text(), "--:--:--");
    QCOMPARE(page.status->text(), tr8("未连接"));
    QVERIFY(page.fixture->find<QFrame>("statusPanel"));
    QVERIFY(page.fixture->find<QLabel>("liveFaultHeading")->isHidden());
    QCOMPARE(page.plot->customPlot()->yAxis->label(), tr8("角度 / rad"));
    QCOMPARE(page.plot->customPlot()->xAxis->label(), tr8("时间 / s"));
}

void LinearityPageTest::controlsFollowThePublishedState_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("power");
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("sampling");
    QTest::addColumn<bool>("startEnabled");
    QTest::addColumn<bool>("clearErrorsEnabled");
    QTest::addColumn<QString>("status");
    // The table holds Chinese source texts, and the test translates them. A data function runs
    // before init() has chosen the language for the row, so a translation made here could be in
    // the wrong one.
    const QString idle = QString::fromUtf8("线性度检查未开始");
    // Clearing errors stays possible on a disabled drive, while starting does not. The stop button
    // has no column, since it is expected to follow sampling alone.
    QTest::newRow("disabled") << false << 0 << 0 << false << false << true << idle;
    QTest::newRow("ready") << true << 0 << 0 << false << true << true << idle;
    QTest::newRow("another task") << true << 0 << 3 << false << false << false << idle;
    QTest::newRow("enable pending") << false << 1 << 0 << false << false << false << QString::fromUtf8("等待使能确认");
    // Sampling is still on here, so stop must stay enabled while the disable is pending, and the
    // waiting text must replace the one the start wrote.
    QTest::newRow("disable pending") << true << 2 << 0 << true << false << false << QString::fromUtf8("等待失能确认");
    QTest::newRow("disable unconfirmed") << true << 3 << 0 << false << false << false
                                         << QString::fromUtf8("失能未确认");
    // While sampling runs the status keeps what the start wrote.
    QTest::newRow("sampling") << true << 0 << 0 << true << false << true << QString::fromUtf8("线性度检查开始");
}

void LinearityPageTest::controlsFollowThePublishedState()
{
    QFETCH(bool, enabled);
    QFETCH(int, power);
    QFETCH(int, operation);
    QFETCH(bool, sampling);
    QFETCH(bool, startEnabled);
    QFETCH(bool, clearErrorsEnabled);
    QFETCH(QString, status);

    Page page = open();
    // Order matters in these steps: the drive is enabled first, then sampling starts and writes
    // its status, and the row's state comes last. The final publish thus shows whether a refresh
    // keeps or replaces what the start wrote.
    page.fixture->publish({.enabled = true});
    if (sampling)
        publishSampling(page, true);
    page.fixture->publish({.enabled = enabled, .powerState = power, .operation = DeviceOperation(operation)});
    QCOMPARE(page.start->isEnabled(), startEnabled);
    QCOMPARE(page.stop->isEnabled(), sampling);
    QCOMPARE(page.clearErrors->isEnabled(), clearErrorsEnabled);
    QVERIFY(page.clearPlot->isEnabled());
    QCOMPARE(page.status->text(), text(status));

    // Losing the connection disables all three and clears the stamp.
    page.fixture->publish({.connectionState = 0});
    for (QPushButton* button : {page.start, page.stop, page.clearErrors})
        QVERIFY(!button->isEnabled());
    QCOMPARE(page.time->text(), "--:--:--");
    QCOMPARE(page.status->text(), tr8("未连接"));
}

void LinearityPageTest::startAndStopStampTheStatus()
{
    Page page = open();
    page.fixture->publish({.enabled = true});
    QCOMPARE(page.time->text(), "--:--:--");
    QCOMPARE(page.status->text(), tr8("线性度检查未开始"));
    publishSampling(page, true);
    // The exact time cannot be predicted, so only its form is checked; the placeholder --:--:--
    // does not parse as a time.
    QVERIFY(QTime::fromString(page.time->text(), "HH:mm:ss").isValid());
    QCOMPARE(page.status->text(), tr8("线性度检查开始"));
    QVERIFY(!page.start->isEnabled());
    QVERIFY(page.stop->isEnabled());

    // Start and stop can fall within the same second and give equal stamps. A known time written
    // in between makes the stop's own stamp visible.
    page.time->setText("12:34:56");
    publishSampling(page, false);
    const QString stamped = page.time->text();
    QVERIFY(stamped != "12:34:56" && QTime::fromString(stamped, "HH:mm:ss").isValid());
    QCOMPARE(page.status->text(), tr8("线性度检查未开始"));
    QVERIFY(page.start->isEnabled());
    // Later refreshes keep the time of the stop.
    page.fixture->publish({.enabled = true});
    QCOMPARE(page.time->text(), stamped);
}

void LinearityPageTest::plotRollsOverThirtySeconds()
{
    Page page = open();
    page.fixture->show(1200, 700);
    AsyncDeviceService* front = page.front();
    // Feeds 401 points from 0 to 40.0 s that alternate between 1.0 and -2.0, which is more than
    // the thirty seconds the plot keeps.
    for (int i = 0; i <= 400; ++i)
        emit front->encoderPoint(i * 0.1, i % 2 == 0 ? 1.0 : -2.0);
    emit front->encoderPoint(40.0, qQNaN());
    // The NaN sent just before must leave no trace in the ranges read below, or the comparisons
    // with finite limits would fail.
    QVERIFY(fireTimer(page.plot, "plotReplot"));
    // The newest point lies at 40.0 s, so the axis starts thirty seconds earlier at 10.0 and
    // leaves 3 s free ahead of the curve, up to 43.0.
    const QCPRange x = page.plot->customPlot()->xAxis->range();
    QCOMPARE(x.lower, 10.0);
    QCOMPARE(x.upper, 43.0);
    // The samples span -2.0 to 1.0. The expected axis leaves 0.5 below the lowest and 3.0 above
    // the highest.
    const QCPRange y = page.plot->customPlot()->yAxis->range();
    QCOMPARE(y.lower, -2.5);
    QCOMPARE(y.upper, 4.0);
    // Older points are dropped (trimming runs in steps of 0.032 s of plot time).
    QVERIFY(page.plot->customPlot()->graph(0)->data()->constBegin()->key >= 10.0 - 0.1);
    // From 10.0 to 40.0 s in steps of 0.1 s there are 301 points; the limit allows one more for a
    // trim that lags behind.
    QVERIFY(page.points() <= 302);
    // The rolling plot draws one series without a target.
    QVERIFY(!page.plot->customPlot()->graph(1)->visible());

    // The timeline restarted: the older curve goes.
    emit front->encoderPoint(0.5, 0.25);
    // 0.5 s lies before the 40.0 s already drawn. That step back in time is what drops the old
    // points and leaves the new one alone.
    QCOMPARE(page.points(), 1);
    page.clearPlot->click();
    QCOMPARE(page.points(), 0);
}

void LinearityPageTest::samplesTheSimulatedDrive()
{
    Page page = open(true);
    page.fixture->show(1200, 700);
    QVERIFY(!page.start->isEnabled());
    QVERIFY(page.fixture->enableDrive());
    QTRY_VERIFY_WITH_TIMEOUT(page.start->isEnabled(), generous);

    // Connected after the page: counts what the page was handed.
    int arrived = 0;
    // A negative value means that no point has arrived yet. The slot below takes the first time it
    // sees and then only moves last forward.
    double first = -1;
    double last = -1;
    // Slots run in the order they were connected, so the page has handled a point by the time it
    // is counted here. The page as context object ends the connection when it is destroyed.
    QObject::connect(page.front(), &AsyncDeviceService::encoderPoint, page.fixture->page.get(),
                     [&](double seconds, double) {
                         ++arrived;
                         if (first < 0)
                             first = seconds;
                         last = seconds;
                     });

    page.start->click();
    QTRY_VERIFY_WITH_TIMEOUT(page.front()->linearityActive, generous);
    QCOMPARE(page.status->text(), tr8("线性度检查开始"));
    QVERIFY(page.stop->isEnabled() && !page.start->isEnabled());
    // Time is measured on the points' own timeline rather than by a wall clock, so a slow machine
    // lengthens the wait without distorting the rate.
    QTRY_VERIFY_WITH_TIMEOUT(last - first >= 2.0, generous);
    // A 2 ms poll: about 500 points per second of the timeline.
    const double rate = (arrived - 1) / (last - first);
    // The lower bound leaves room for a device thread slowed by a sanitizer on a loaded machine.
    QVERIFY2(rate > 150 && rate < 560, qPrintable(QString::number(rate)));
    // No events are processed between the end of the wait and this line, so both counts refer to
    // the same points. The run is also far shorter than thirty seconds, so none has been trimmed.
    QCOMPARE(page.points(), arrived);

    // The clear empties the plot; drawing goes on with the next point.
    page.clearPlot->click();
    QCOMPARE(page.points(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(page.points() > 10, generous);

    page.stop->click();
    QTRY_VERIFY_WITH_TIMEOUT(!page.front()->linearityActive, generous);
    QCOMPARE(page.status->text(), tr8("线性度检查未开始"));
    QVERIFY(page.start->isEnabled());
    // Kept as the end of the first run, to be compared with the first time of the second.
    const double ended = last;
    QVERIFY(ended > 2.0);

    // Errors are cleared through command 17.
    QSignalSpy messages(page.front(), &AsyncDeviceService::message);
    // The spy has to exist before the click. The message is compared in Chinese in both language
    // rows, because the front emits the source text and not a translation.
    page.clearErrors->click();
    QTRY_VERIFY_WITH_TIMEOUT(messages.contains(QVariantList{QString::fromUtf8("清除错误成功")}), generous);

    // Enabling again restarts the timeline, so the next run's first point
    // clears the previous curve.
    page.front()->setEnabled(false);
    // Waiting for the flag alone could catch the drive in between; a power state of 0 as well
    // means that no enable or disable is pending.
    QTRY_VERIFY_WITH_TIMEOUT(!page.front()->enabled && page.front()->powerState == 0, generous);
    QVERIFY(page.fixture->enableDrive());
    QTRY_VERIFY_WITH_TIMEOUT(page.start->isEnabled(), generous);
    // Reset before the click, so that the first point of the new run is counted and sets first
    // again.
    arrived = 0;
    first = last = -1;
    page.start->click();
    QTRY_VERIFY_WITH_TIMEOUT(arrived >= 50, generous);
    // On a timeline that kept running, the new run could not begin before the old one ended. The
    // equal count and the matching first key then show that nothing of the old curve is left.
    QVERIFY(first < ended);
    QCOMPARE(page.points(), arrived);
    QCOMPARE(page.plot->customPlot()->graph(0)->data()->constBegin()->key, first);
    page.stop->click();
    QTRY_VERIFY_WITH_TIMEOUT(!page.front()->linearityActive, generous);
}

void LinearityPageTest::shrinksBelowItsContent()
{
    Page page = open();
    auto* area = qobject_cast<QScrollArea*>(page.fixture->page.get());
    QVERIFY(area);
    // Zero hints and an ignored vertical policy let a surrounding layout squeeze the page, instead
    // of the page forcing a minimum height on its window.
    QCOMPARE(area->minimumSizeHint(), QSize(0, 0));
    QCOMPARE(area->minimumSize(), QSize(0, 0));
    QCOMPARE(area->sizePolicy().verticalPolicy(), QSizePolicy::Ignored);
    QCOMPARE(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // Given far less room than the control card needs, the page takes what
    // it is given and the card scrolls inside its own column.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window becomes the parent while the fixture still owns the page, so two owners exist
    // until the page is taken out again at the end.
    page.fixture->page->setParent(&window);
    layout->addWidget(page.fixture->page.get());
    window.resize(900, 160);
    window.show();
    // Sizes and scroll bar visibility are only meaningful once the window is shown and its layout
    // has run.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(area->height(), 160);
    QCOMPARE(window.height(), 160);
    QScrollArea* column = nullptr;
    for (QScrollArea* inner : area->findChildren<QScrollArea*>()) {
        if (inner != area)
            column = inner;
    }
    QVERIFY(column);
    QVERIFY(column->width() >= 330 && column->width() <= 348);
    QVERIFY(column->height() <= 160);
    QVERIFY(column->verticalScrollBar()->isVisible());
    QVERIFY(!column->horizontalScrollBar()->isVisible());
    QVERIFY(!area->horizontalScrollBar()->isVisible());
    // The content itself fits: only the control column scrolls.
    QCOMPARE(area->widget()->height(), 160);
    QCOMPARE(page.plot->height(), 160);
    QVERIFY(!area->verticalScrollBar()->isVisible());
    // Back out of the window before it goes, so the fixture deletes the page once.
    page.fixture->page->setParent(nullptr);
}

BRACKWELL_UI_TEST_MAIN(LinearityPageTest)
#include "tst_linearitypage.moc"

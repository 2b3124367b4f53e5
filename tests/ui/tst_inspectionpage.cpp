/*
 * Checks how the inspection page answers the operator's clicks and the device service's states and
 * signals. A test opens its own page and then either plays the service itself, with publish() and
 * emitted signals, or connects a loopback joint and lets the service work. A run has a fixed
 * order: a start click, a published Inspection state that starts the clock, stages and values, an
 * idle state, and last the finished result, which the page shows and which is saved as CSV. The
 * records directory and the default locale are shared by the whole program, so init() clears the
 * one and cleanupTestCase() restores the other.
 */
#include "tests/support/SmallDisk.h"
#include "tests/support/ui/FireTimer.h"
#include "tests/support/ui/InspectionDrive.h"
#include "tests/support/ui/PageFixture.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "core/protocol/StatusWordCatalog.h"
#include "ui/Localization.h"
#include "ui/Theme.h"
#include "ui/pages/InspectionPage.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest/QtTest>

using namespace fenmoor;
using namespace fenmoor::test;
using fenmoor::ui::i18n::text;

// The end-of-line inspection page: thresholds, the run and its clock, stages,
// status words, the result shown and saved, and the reset when the joint goes.
class InspectionPageTest : public QObject {
    Q_OBJECT

private slots:
    // Fills Qt Test's global table, so the tests below run once per language row.
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanupTestCase();

    void builtWithItsNamedControls();
    void enableRules_data();
    void enableRules();
    void thresholdsBlockTheStart_data();
    void thresholdsBlockTheStart();
    void thresholdsAreReadInTheCLocale();
    void refusalLeavesThePageAsItWas_data();
    void refusalLeavesThePageAsItWas();
    void acceptedStartResetsTheDisplayAndRunsTheClock();
    void statusTextsAndStages_data();
    void statusTextsAndStages();
    void statusWordsOnlyForNodes10And11WhileRunning_data();
    void statusWordsOnlyForNodes10And11WhileRunning();
    void finishedResults_data();
    void finishedResults();
    void aResultTheDiskCannotTakeIsShown();
    void stopClickStopsTheClock();
    void disconnectResetsThePage();
    void fullInspectionOnTheSimulatedDrive();

private:
    // The pointers lead into the fixture's page and service and are good only while this Page
    // lives.
    struct Page {
        std::unique_ptr<PageFixture> fixture;
        // In the order of the log line checked in thresholdsAreReadInTheCLocale(): linear, speed
        // torque, angle, position torque.
        std::array<QLineEdit*, 4> thresholds{};
        QPushButton* start = nullptr;
        QPushButton* stop = nullptr;
        QPushButton* history = nullptr;
        QLabel* state = nullptr;
        QLabel* statusWord = nullptr;
        QLabel* elapsed = nullptr;
        QLabel* info = nullptr;
        QTimer* clock = nullptr;
        // Looks the label up anew on each call. The page has values 0 to 8.
        QLabel* value(int index) const { return fixture->find<QLabel>(QStringLiteral("inspectionValue%1").arg(index)); }
        AsyncDeviceService& front() const { return *fixture->front; }
        void fill(const QStringList& values)
        {
            // value(i) gives an empty string past the end, so a list that is too short leaves the
            // remaining fields empty.
            for (int i = 0; i < 4; ++i)
                thresholds[std::size_t(i)]->setText(values.value(i));
        }
        // A start the service takes: click, then the state change it publishes.
        void acceptStart()
        {
            fill({"1", "1", "1", "1"});
            // The page must already show an idle, connected joint: click() on a disabled button
            // does nothing. The click alone does not start the clock either; the state published
            // next does.
            start->click();
            fixture->publish({.operation = DeviceOperation::Inspection});
        }
    };
    static Page open(const PageFixture::Setup& setup = {});
    // The three-string arg() fills the places in one pass, which gives 00:00:00 behind the label.
    static QString zeroTime() { return text("测试用时  %1:%2:%3").arg("00", "00", "00"); }
    static QStringList csvFiles();
    // Under the application's theme, as the window shows the page.
    static void grabThemed(QWidget* page, const QString& name);

    QLocale m_savedLocale;
};

void InspectionPageTest::initTestCase_data() { fenmoor::test::addLanguageRows(); }

void InspectionPageTest::initTestCase()
{
    // Thresholds are typed with a point wherever the bench stands.
    m_savedLocale = QLocale();
    // German writes the comma as decimal sign and the point as group separator, so a page that
    // read its fields in the default locale would misread "0.5".
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void InspectionPageTest::cleanupTestCase() { QLocale::setDefault(m_savedLocale); }

void InspectionPageTest::init()
{
    fenmoor::test::useRowLanguage();
    QDir records(TestEnvironment::instance()->recordsDirectory());
    // finishedResults() and the full inspection expect exactly one file, so records of an earlier
    // test or language row must be gone.
    for (const QString& name : records.entryList({"*.csv"}, QDir::Files))
        records.remove(name);
}

InspectionPageTest::Page InspectionPageTest::open(const PageFixture::Setup& setup)
{
    Page page;
    // The setup carries what a test wants different from the start: the identity, the node id or
    // the recorder's directory.
    page.fixture = std::make_unique<PageFixture>(ui::createInspectionPage, setup);
    PageFixture& f = *page.fixture;
    for (int i = 0; i < 4; ++i)
        page.thresholds[std::size_t(i)] = f.find<QLineEdit>(QStringLiteral("inspectionThreshold%1").arg(i));
    page.start = f.find<QPushButton>("primary");
    page.stop = f.find<QPushButton>("inspectionStop");
    page.history = f.find<QPushButton>("inspectionHistory");
    page.state = f.find<QLabel>("inspectionState");
    page.statusWord = f.find<QLabel>("inspectionStatusWord");
    page.elapsed = f.find<QLabel>("inspectionElapsed");
    page.info = f.find<QLabel>("inspectionHistoryInfo");
    // The clock is a QTimer below the page, found by name like the widgets. Tests ask whether it
    // is active and do not wait for real time to pass.
    page.clock = f.find<QTimer>("inspectionElapsedTimer");
    f.show(1100, 760);
    return page;
}

void InspectionPageTest::grabThemed(QWidget* page, const QString& name)
{
    // Palette and style sheet belong to the application and not to this page, so the old palette
    // is kept and put back for the tests that follow.
    const QPalette palette = qApp->palette();
    qApp->setPalette(ui::themePalette(ui::savedBackground()));
    qApp->setStyleSheet(ui::styleSheet(ui::savedBackground()));
    // Lets the page take on the new style before the picture is made.
    QCoreApplication::processEvents();
    // Pictures go to the temporary directory. Callers put the language into the name, so the rows
    // do not overwrite each other's.
    QVERIFY(page->grab().save(QDir::temp().filePath(name)));
    qApp->setStyleSheet(QString());
    qApp->setPalette(palette);
}

QStringList InspectionPageTest::csvFiles()
{
    // Bare file names in name order; a caller that opens one has to add the directory.
    return QDir(TestEnvironment::instance()->recordsDirectory()).entryList({"*.csv"}, QDir::Files, QDir::Name);
}

void InspectionPageTest::builtWithItsNamedControls()
{
    Page page = open();
    for (QLineEdit* field : page.thresholds) {
        QVERIFY(field);
        QCOMPARE(field->text(), QString());
        QCOMPARE(field->placeholderText(), "0.0");
        QVERIFY(field->alignment() & Qt::AlignRight);
    }
    QVERIFY(page.start && page.stop && page.history && page.state && page.statusWord && page.elapsed && page.info);
    QCOMPARE(page.start->text(), text("开始检查"));
    QCOMPARE(page.stop->text(), text("停止"));
    QCOMPARE(page.history->text(), text("获取下线检测数据"));
    QVERIFY(page.clock);
    QCOMPARE(page.clock->interval(), 200);
    QVERIFY(!page.clock->isActive());
    QCOMPARE(page.elapsed->text(), zeroTime());
    QCOMPARE(page.state->text(), text("未知状态"));
    QCOMPARE(page.statusWord->text(), text("未知状态"));
    // Built while the front is not connected: the not-connected note.
    QCOMPARE(page.info->text(), "连接后可获取最近一次下线记录。");
    for (int i = 0; i < 9; ++i) {
        QVERIFY2(page.value(i), qPrintable(QString::number(i)));
        QCOMPARE(page.value(i)->text(), text("—"));
    }
    // Value 8 is derived from two torques, so its tooltip states the formula.
    QCOMPARE(page.value(8)->toolTip(), "速度测试采集窗内（最大力矩 + 最小力矩）/ 2");
    QVERIFY(page.fixture->find<QWidget>("inspectionHistoryDialog"));
}

void InspectionPageTest::enableRules_data()
{
    QTest::addColumn<int>("connection");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("power");
    // Cast to DeviceOperation in the test: 0 is idle, 1 calibration, 2 inspection, as the row
    // names tell. In the connection column 2 is connected and 0 is not.
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("motion");
    QTest::addColumn<bool>("start");
    QTest::addColumn<bool>("history");
    QTest::addColumn<bool>("stop");

    QTest::newRow("idle joint") << 2 << false << 0 << 0 << false << true << true << false;
    QTest::newRow("not connected") << 0 << false << 0 << 0 << false << false << false << false;
    QTest::newRow("enabled") << 2 << true << 0 << 0 << false << false << false << false;
    QTest::newRow("enable pending") << 2 << false << 1 << 0 << false << false << false << false;
    QTest::newRow("inspection") << 2 << false << 0 << 2 << false << false << false << true;
    // Stop follows the operation alone: it stays open when the connection is lost during a run.
    QTest::newRow("inspection, connection lost") << 0 << false << 0 << 2 << false << false << false << true;
    QTest::newRow("calibration") << 2 << false << 0 << 1 << false << false << false << false;
    // A motion stream blocks reading the history but not the start.
    QTest::newRow("motion stream") << 2 << false << 0 << 0 << true << true << false << false;
}

void InspectionPageTest::enableRules()
{
    QFETCH(int, connection);
    QFETCH(bool, enabled);
    QFETCH(int, power);
    QFETCH(int, operation);
    QFETCH(bool, motion);
    Page page = open();
    page.fixture->publish({.connectionState = connection,
                           .enabled = enabled,
                           .powerState = power,
                           .operation = DeviceOperation(operation),
                           .motionActive = motion});
    // QTEST compares with the column of that name in the current row, so the expected columns need
    // no QFETCH.
    QTEST(page.start->isEnabled(), "start");
    QTEST(page.history->isEnabled(), "history");
    QTEST(page.stop->isEnabled(), "stop");
}

void InspectionPageTest::thresholdsBlockTheStart_data()
{
    QTest::addColumn<QStringList>("fields");
    // Index of the field that must get the focus, counted from 0.
    QTest::addColumn<int>("firstBad");

    QTest::newRow("empty") << QStringList{"", "1", "1", "1"} << 0;
    QTest::newRow("blank") << QStringList{"1", "   ", "1", "1"} << 1;
    QTest::newRow("negative") << QStringList{"1", "-1", "1", "1"} << 1;
    // 1e3 is a valid number for a parser, yet the page takes plain decimals only.
    QTest::newRow("exponent") << QStringList{"1", "1", "1e3", "1"} << 2;
    // Six decimals are one too many: 0.12345 passes in thresholdsAreReadInTheCLocale().
    QTest::newRow("six decimals") << QStringList{"1", "1", "1", "0.123456"} << 3;
    // The limit lies between 999999, which that test gets accepted, and this value.
    QTest::newRow("above the top") << QStringList{"1000000", "1", "1", "1"} << 0;
    QTest::newRow("decimal comma") << QStringList{"1", "1", "0,5", "1"} << 2;
    // Refused altogether, so it is read neither as one (German) nor as a thousand (English).
    QTest::newRow("group separator") << QStringList{"1", "1", "1", "1,000"} << 3;
    QTest::newRow("not a number") << QStringList{"1", "abc", "1", "1"} << 1;
    QTest::newRow("two bad, the first gets the focus") << QStringList{"1", "-2", "1", ""} << 1;
}

void InspectionPageTest::thresholdsBlockTheStart()
{
    QFETCH(QStringList, fields);
    QFETCH(int, firstBad);
    Page page = open();
    page.fixture->publish({});
    QSignalSpy said(page.fixture->front.get(), &AsyncDeviceService::message);
    page.fill(fields);
    // Bad thresholds do not disable the button; they are checked at the click, which can then say
    // what is wrong.
    QVERIFY(page.start->isEnabled());
    page.start->click();

    QCOMPARE(page.info->text(), "请完整填写四项非负测试阈值");
    // Asks the page and not the application: QWidget::focusWidget() also answers while the window
    // is not active.
    QCOMPARE(page.fixture->page->focusWidget(), page.thresholds[std::size_t(firstBad)]);
    // Nothing reached the service: it would have refused, out loud, to start
    // on a joint it is not connected to.
    QVERIFY(settle(page.front()));
    QCOMPARE(said.count(), 0);
    QVERIFY(!page.clock->isActive());
}

void InspectionPageTest::thresholdsAreReadInTheCLocale()
{
    Page page = open();
    // The service itself has to accept this start, so the joint is connected and not just
    // published as such.
    QVERIFY(page.fixture->connectDrive());
    QTRY_VERIFY(page.start->isEnabled());
    QSignalSpy said(page.fixture->front.get(), &AsyncDeviceService::message);
    // Accepted edge cases: blanks around a number, five decimals, zero, and the largest value.
    page.fill({" 0.5", "0.12345", "0", "999999 "});
    page.start->click();
    QTRY_COMPARE(page.front().operation, DeviceOperation::Inspection);
    QVERIFY(settle(page.front()));
    QStringList lines;
    for (const QList<QVariant>& args : said)
        lines << args.first().toString();
    // The numbers come back with a decimal point although the default locale is German, and in the
    // order of the fields.
    QVERIFY2(lines.contains("下线 J1 · 阈值 线性 0.5° / 速度力矩 0.12345 N·m / 角度 0° / 位置力矩 999999 N·m"),
             qPrintable(lines.join(" | ")));

    // Ends the run and waits for idle, so the test does not leave an inspection going.
    page.stop->click();
    QTRY_COMPARE(page.front().operation, DeviceOperation::Idle);
}

void InspectionPageTest::refusalLeavesThePageAsItWas_data()
{
    QTest::addColumn<bool>("motorZero");
    QTest::addColumn<QString>("refusal");
    // This refusal comes from the service, which connects to node 0 but does not inspect it. The
    // second row's text is emitted by the test in the service's place.
    QTest::newRow("motor id 0") << true << "下线检查前请先连接单个节点、失能，并结束其他任务";
    QTest::newRow("a Flash read running") << false << "正在获取下线记录";
}

void InspectionPageTest::refusalLeavesThePageAsItWas()
{
    QFETCH(bool, motorZero);
    QFETCH(QString, refusal);
    Page page = open();
    if (motorZero) {
        page.front().connectDevice(fenmoor::test::loopbackJoint(0));
        QTRY_COMPARE_WITH_TIMEOUT(page.front().connectionState, 2, 10000);
        QTRY_VERIFY(page.start->isEnabled());
    } else {
        page.fixture->publish({});
    }

    // What an earlier run left on the page.
    TestResult earlier;
    earlier.values = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Bits 0 to 8 are set, one per value, so the page shows all nine.
    earlier.validMask = 0x01FF;
    emit page.front().inspectionDataReceived(earlier);
    emit page.front().inspectionStatusChanged("测试失败");
    const QString stateBefore = page.state->text();
    const QString wordBefore = page.statusWord->text();

    page.fill({"1", "2", "3", "4"});
    page.start->click();
    // Emitted straight after the click, so it is the first answer to it. Whatever else the service
    // says until settle() returns must not replace this text.
    if (!motorZero)
        emit page.front().message(refusal);
    QVERIFY(settle(page.front()));

    QCOMPARE(page.info->text(), text(refusal));
    QVERIFY(!page.clock->isActive());
    QCOMPARE(page.elapsed->text(), zeroTime());
    QCOMPARE(page.state->text(), stateBefore);
    QCOMPARE(page.statusWord->text(), wordBefore);
    // The earlier values are still there: a refused start must not clear what the operator may be
    // reading.
    QCOMPARE(page.value(0)->text(), "1.00000");
    QCOMPARE(page.value(8)->text(), "9.00000");
    QCOMPARE(page.front().operation, DeviceOperation::Idle);

    // A refusal text that answers no start of ours is not the page's business.
    page.info->setText("—");
    // The same text as before, but the click has had its answer, so the page must leave its note
    // alone.
    emit page.front().message(refusal);
    QCOMPARE(page.info->text(), "—");
}

void InspectionPageTest::acceptedStartResetsTheDisplayAndRunsTheClock()
{
    Page page = open();
    page.fixture->publish({});
    TestResult earlier;
    // Gives the page nine values and below it a stage, so there is something for the start to
    // reset.
    earlier.validMask = 0x01FF;
    emit page.front().inspectionDataReceived(earlier);
    emit page.front().inspectionStep(5);

    page.fill({"1", "1", "1", "1"});
    page.start->click();
    QVERIFY(!page.clock->isActive());  // not before the service says so
    page.fixture->publish({.operation = DeviceOperation::Inspection});

    QVERIFY(page.clock->isActive());
    QCOMPARE(page.elapsed->text(), zeroTime());
    QCOMPARE(page.info->text(), "本次检测 · 未采集项目显示为 —");
    QCOMPARE(page.state->text(), text("未知状态"));
    QCOMPARE(page.statusWord->text(), text("未知状态"));
    for (int i = 0; i < 9; ++i)
        QCOMPARE(page.value(i)->text(), "—");
    // Fires the clock by hand. Less than a second has passed since the start, so the display still
    // reads zero.
    QVERIFY(fireTimer(page.fixture->page.get(), "inspectionElapsedTimer"));
    QCOMPARE(page.elapsed->text(), zeroTime());
    QVERIFY(page.stop->isEnabled());
    QVERIFY(!page.start->isEnabled());

    // The service's own refusal of that click (it is not really connected)
    // comes late and changes nothing.
    QVERIFY(settle(page.front()));
    QCOMPARE(page.info->text(), "本次检测 · 未采集项目显示为 —");
    QVERIFY(page.clock->isActive());

    // The test ends without a result (a failed send): the clock stops with it.
    page.fixture->publish({});
    QVERIFY(!page.clock->isActive());
}

void InspectionPageTest::statusTextsAndStages_data()
{
    QTest::addColumn<bool>("isStep");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("clockRuns");

    // clang-format off
    QTest::newRow("step 1") << true << 1 << QString() << "输入轴校准" << true;
    QTest::newRow("step 4") << true << 4 << QString() << "速度力矩检测" << true;
    QTest::newRow("step 7") << true << 7 << QString() << "检测完成" << true;
    // Stage 0 is the unknown state, while numbers outside 0 to 7, such as 8 and -1, are shown as
    // an unknown stage. None of them stops the clock.
    QTest::newRow("step 0") << true << 0 << QString() << "未知状态" << true;
    QTest::newRow("step 8") << true << 8 << QString() << "未知阶段" << true;
    QTest::newRow("step -1") << true << -1 << QString() << "未知阶段" << true;
    QTest::newRow("thresholds taken") << false << 0 << "设置成功" << "设置成功" << true;
    // A refusal ends the run for the page, so the clock stops without a new state from the
    // service.
    QTest::newRow("thresholds refused") << false << 0 << "设置失败" << "设置失败" << false;
    QTest::newRow("start refused") << false << 0 << "测试失败" << "测试失败" << false;
    QTest::newRow("disabled") << false << 0 << "电机失能成功" << "电机失能成功" << false;
    // The whole text has to match: one that merely begins with the failure text is shown, but the
    // clock goes on.
    QTest::newRow("failure only inside a text") << false << 0 << "测试失败 · 重试" << "测试失败 · 重试" << true;
    // clang-format on
}

void InspectionPageTest::statusTextsAndStages()
{
    QFETCH(bool, isStep);
    QFETCH(int, step);
    QFETCH(QString, status);
    QFETCH(QString, shown);
    QFETCH(bool, clockRuns);
    Page page = open();
    page.fixture->publish({});
    // Both kinds of signal are sent into a running test, so a stopped clock can only come from the
    // signal.
    page.acceptStart();
    QVERIFY(page.clock->isActive());
    if (isStep)
        emit page.front().inspectionStep(step);
    else
        emit page.front().inspectionStatusChanged(status);
    QCOMPARE(page.state->text(), text(shown));
    QCOMPARE(page.clock->isActive(), clockRuns);
}

void InspectionPageTest::statusWordsOnlyForNodes10And11WhileRunning_data()
{
    QTest::addColumn<int>("motor");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("word");
    QTest::addColumn<QString>("wordText");
    QTest::addColumn<QString>("shown");  // "#lines": the fault lines; empty: the card keeps "未知状态"
    QTest::addColumn<QString>("tone");

    // clang-format off
    QTest::newRow("J10 normal") << 10 << true << 0 << "状态正常" << "状态正常" << "success";
    // Word 0 alone does not give the success tone; here the text differs from the normal one and
    // the tone stays empty.
    QTest::newRow("J11 other text for zero") << 11 << true << 0 << "等待" << "等待" << "";
    // 0x0005 has bits 0 and 2 set. For a word with faults the page shows the catalogue's lines and
    // drops the text sent along, here "x".
    QTest::newRow("J11 faults") << 11 << true << 0x0005 << "x" << "#lines" << "danger";
    QTest::newRow("J1 is not watched") << 1 << true << 0x0005 << "x" << QString() << "";
    QTest::newRow("J10 without a test") << 10 << false << 0 << "状态正常" << QString() << "";
    // clang-format on
}

void InspectionPageTest::statusWordsOnlyForNodes10And11WhileRunning()
{
    QFETCH(int, motor);
    QFETCH(bool, running);
    QFETCH(int, word);
    QFETCH(QString, wordText);
    QFETCH(QString, shown);
    QFETCH(QString, tone);
    // The word's signal carries no node, so the page has to take it from the address of the
    // service, which is set here before the test begins.
    Page page = open([motor](PageFixture& f) { f.front->address.id = std::uint8_t(motor); });
    page.fixture->publish({.operation = running ? DeviceOperation::Inspection : DeviceOperation::Idle});
    emit page.front().inspectionStatusWordChanged(ushort(word), wordText);
    const QString expected = shown == "#lines" ? statusWordLines(ushort(word), motor, true, text).join('\n')
        : shown.isEmpty()                      ? text("未知状态")
                                               : text(shown);
    QCOMPARE(page.statusWord->text(), expected);
    QCOMPARE(page.statusWord->property("statusTone").toString(), tone);
}

void InspectionPageTest::finishedResults_data()
{
    QTest::addColumn<int>("node");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("word");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("wordHeader");  // empty: the card keeps "未知状态"
    QTest::addColumn<QString>("tone");

    const QString ended = "本次下线检测结束";
    // Rows with result 0 expect the first note, rows with 1 to 3 this one. The node alone does not
    // decide: the simulated J10 in the last test gets the first note.
    const QString feedback = "本次检测反馈 · 停机后可获取 Flash 记录核对保存结果";
    // clang-format off
    QTest::newRow("node 3 keeps the card") << 3 << 0 << 0x01FF << 0 << "测试成功" << ended << QString() << "";
    // 0x00FF leaves bit 8 clear, so value 8 must show the dash although the result holds a number
    // for it.
    QTest::newRow("eight values") << 3 << 0 << 0x00FF << 0 << "测试成功" << ended << QString() << "";
    QTest::newRow("J10 passed") << 10 << 1 << 0x01FF << 0 << "测试成功" << feedback << "本次检测 J10 · 0x0000"
                                << "success";
    // The verdict has a second line, and the state label shows only the first.
    QTest::newRow("J10 failed") << 10 << 2 << 0x01FF << 0x0003 << "测试失败\nbits" << feedback
                                << "本次检测 J10 · 0x0003" << "danger";
    // An aborted run still gets the success tone, because the tone belongs to the status word,
    // here 0, and not to the verdict.
    QTest::newRow("J11 aborted") << 11 << 3 << 0x000F << 0 << "测试中止" << feedback << "本次检测 J11 · 0x0000"
                                 << "success";
    // clang-format on
}

void InspectionPageTest::finishedResults()
{
    QFETCH(int, node);
    QFETCH(int, result);
    QFETCH(int, mask);
    QFETCH(int, word);
    QFETCH(QString, verdict);
    Page page = open([](PageFixture& f) {
        f.identity.deviceId = "D42";
        f.identity.serial = "S9";
    });
    page.fixture->publish({});
    page.acceptStart();

    TestResult finished;
    // Index 8 fits its tooltip: half the sum of indexes 6 and 5, (0.35 - 0.25) / 2 = 0.05.
    finished.values = {0.1f, -0.2f, 0.3f, 0.5f, 0.05f, -0.25f, 0.35f, 0.6f, 0.05f};
    finished.node = node;
    finished.result = TestOutcome(result);
    finished.validMask = std::uint16_t(mask);
    finished.statusWord = std::uint16_t(word);
    finished.text = verdict;
    finished.step = 6;
    // The service ends the test before it reports the result.
    page.fixture->publish({});
    emit page.front().inspectionFinished(finished);

    QVERIFY(!page.clock->isActive());
    QCOMPARE(page.state->text(), verdict.section('\n', 0, 0) + " · 阶段 6");
    QTEST(page.info->text(), "info");
    QFETCH(QString, wordHeader);
    const QStringList lines = statusWordLines(std::uint16_t(word), node, true, text);
    // Three cases: no header keeps the unknown text, word 0 has no fault lines and gives the
    // header with the normal text, and 0x0003 gives the header with its lines.
    const QString expectedWord = wordHeader.isEmpty()
        ? text("未知状态")
        : wordHeader + '\n' + (lines.isEmpty() ? text("状态正常") : lines.join('\n'));
    QCOMPARE(page.statusWord->text(), expectedWord);
    QTEST(page.statusWord->property("statusTone").toString(), "tone");
    for (int i = 0; i < 9; ++i) {
        // Bit i of the mask stands for value i. With 0x000F values 0 to 3 are shown and 4 to 8 are
        // dashes. QString::number() writes a point whatever the default locale.
        const QString expected = mask & (1 << i) ? QString::number(finished.values[i], 'f', 5) : "—";
        QCOMPARE(page.value(i)->text(), expected);
    }

    // Every finished result is saved, whatever its code.
    const QStringList files = csvFiles();
    QCOMPARE(files.size(), 1);
    // The name begins with the device type 03, which the test leaves at its default, followed
    // directly by the device id D42.
    QVERIFY2(files.first().startsWith("03D42_"), qPrintable(files.first()));
}

// The cause is on the page and in the event log (through the recorder).
void InspectionPageTest::aResultTheDiskCannotTakeIsShown()
{
    SmallDisk disk(64 * 1024);
    // Where no small disk can be mounted the test is skipped and does not count as failed.
    if (!disk.mounted())
        QSKIP(qPrintable("no small disk for the test: " + disk.why()));
    Page page = open([&disk](PageFixture& f) {
        // Only this page's recorder writes to the small disk; the shared records directory is not
        // touched.
        f.recorder->directory = disk.path();
        f.identity.deviceId = "D42";
    });
    QStringList errors;
    connect(page.fixture->recorder.get(), &RecordingService::errorOccurred, this,
            [&errors](const QString& e) { errors << e; });
    // The disk is filled before the run, so the write at its end is the one that fails.
    QVERIFY(disk.fill());
    page.fixture->publish({});
    page.acceptStart();
    TestResult finished;
    finished.node = 3;
    finished.validMask = 0x01FF;
    finished.text = "测试成功";
    page.fixture->publish({});
    emit page.front().inspectionFinished(finished);

    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith("磁盘空间不足，下线结果未保存：" + disk.path() + "/"),
             qPrintable(errors.first()));
    // The cause is added as a second line below the usual note, so the operator sees both that the
    // test ended and that it was not saved.
    QCOMPARE(page.info->text(), "本次下线检测结束\n" + text(errors.first()));
    grabThemed(page.fixture->page.get(), "inspection-not-saved-" + ui::i18n::languageCode() + ".png");
    disk.release();
}

void InspectionPageTest::stopClickStopsTheClock()
{
    Page page = open();
    page.fixture->publish({});
    page.acceptStart();
    QVERIFY(page.stop->isEnabled());
    page.stop->click();
    // The clock stops with the click itself: no idle state has been published yet, and the note
    // tells the operator to wait for the device.
    QVERIFY(!page.clock->isActive());
    QCOMPARE(page.info->text(), "等待设备停机。新固件保存完成后可获取中止记录。");
}

void InspectionPageTest::disconnectResetsThePage()
{
    Page page = open();
    page.fixture->publish({});
    page.acceptStart();
    TestResult data;
    data.validMask = 0x00FF;
    emit page.front().inspectionDataReceived(data);
    emit page.front().inspectionStep(3);
    // A measured zero is shown as a number, so it differs from the dash of a value not taken. It
    // also proves there was something to reset.
    QCOMPARE(page.value(0)->text(), "0.00000");

    // The connection goes while the operation still says inspection, so the reset must hang on the
    // connection.
    page.fixture->publish({.connectionState = 0, .operation = DeviceOperation::Inspection});
    QVERIFY(!page.clock->isActive());
    QCOMPARE(page.elapsed->text(), zeroTime());
    for (int i = 0; i < 9; ++i)
        QCOMPARE(page.value(i)->text(), "—");
    QCOMPARE(page.state->text(), text("未知状态"));
    QCOMPARE(page.statusWord->text(), text("未知状态"));
    QCOMPARE(page.info->text(), "连接后可获取最近一次下线记录。");
    QVERIFY(page.stop->isEnabled());  // a stop still reaches the drive
    QVERIFY(!page.start->isEnabled());

    // Back on the same joint, nothing reappears.
    page.fixture->publish({});
    QCOMPARE(page.value(0)->text(), "—");
    QVERIFY(!page.clock->isActive());
}

void InspectionPageTest::fullInspectionOnTheSimulatedDrive()
{
    // The language comes from the global table and is used for the picture names.
    QFETCH_GLOBAL(QString, language);
    Page page = open([](PageFixture& f) {
        f.identity.deviceId = "DEV-7";
        f.identity.serial = "SN-1";
    });
    // Node 10 is one of the two whose status words the page shows during a run, so the word card
    // is tested here as well.
    page.front().connectDevice(fenmoor::test::loopbackJoint(10));
    QTRY_COMPARE_WITH_TIMEOUT(page.front().connectionState, 2, 10000);
    QTRY_VERIFY(page.start->isEnabled());

    page.fill({"0.5", "1", "0.2", "1"});
    page.start->click();
    QTRY_COMPARE(page.front().operation, DeviceOperation::Inspection);
    QVERIFY(page.clock->isActive());
    QVERIFY(page.stop->isEnabled());
    // The operator scans the next device while this one runs.
    page.fixture->identity.deviceId = "DEV-8";
    page.fixture->identity.serial = "SN-2";

    // begin() must come before finish(); between them the page is checked in the middle of a run.
    QVERIFY(InspectionDrive::begin(page.front()));
    QCOMPARE(page.statusWord->text(), text("状态正常"));
    QCOMPARE(page.statusWord->property("statusTone").toString(), "success");
    QVERIFY(page.value(0)->text() != "—");
    grabThemed(page.fixture->page.get(), "inspection-running-" + language + ".png");

    QVERIFY(InspectionDrive::finish(page.front()));
    QTRY_COMPARE(page.front().operation, DeviceOperation::Idle);
    // Waited for separately, because the service can be idle before the result has reached the
    // page.
    QTRY_COMPARE(page.state->text(), "测试成功 · 阶段 7");
    QCOMPARE(page.info->text(), "本次下线检测结束");
    QCOMPARE(page.statusWord->text(), "本次检测 J10 · 0x0000\n" + text("状态正常"));
    QCOMPARE(page.statusWord->property("statusTone").toString(), "success");
    QVERIFY(!page.clock->isActive());
    QCOMPARE(page.value(8)->text(), "0.00500");
    QVERIFY(page.start->isEnabled());
    grabThemed(page.fixture->page.get(), "inspection-finished-" + language + ".png");

    // One row, under the identity of the start click.
    const QStringList files = csvFiles();
    // Type, device id, an underscore and the day. DEV-7 and not DEV-8 shows that the identity was
    // kept from the start click.
    QCOMPARE(files, QStringList{"03DEV-7_" + QDate::currentDate().toString("yyyyMMdd") + ".csv"});
    QFile file(QDir(TestEnvironment::instance()->recordsDirectory()).filePath(files.first()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 3);  // header, row, the empty rest after the last line feed
    QVERIFY(lines.at(2).isEmpty());
    const QList<QByteArray> cells = lines.at(1).split(',');
    // Cell 0 is the row number, 1 to 3 are type, device id and serial, 13 is value 8 as the page
    // shows it, and 14 is the verdict.
    QCOMPARE(cells.size(), 15);
    QCOMPARE(cells.at(0), "1");
    QCOMPARE(cells.at(1), "03");
    QCOMPARE(cells.at(2), "DEV-7");
    QCOMPARE(cells.at(3), "SN-1");
    QCOMPARE(cells.at(13), "0.00500");
    QCOMPARE(QString::fromUtf8(cells.at(14)), "测试成功");
}

BRACKWELL_UI_TEST_MAIN(InspectionPageTest)

#include "tst_inspectionpage.moc"

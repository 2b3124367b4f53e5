#include "tests/support/ui/InspectionDrive.h"
#include "tests/support/ui/PageFixture.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "core/protocol/StatusWordCatalog.h"
#include "ui/Localization.h"
#include "ui/Theme.h"
#include "ui/pages/InspectionPage.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QtTest>

using namespace fenmoor;
using namespace fenmoor::test;
using fenmoor::ui::i18n::text;

// The inspection record read back from the drive's Flash: the reading state,
// the reasons a drive gives instead of a record, a record in the page's cards
// and in the dialog, and answers that come too late to be shown.
class InspectionRecordTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();

    void dialogIsBuiltHidden();
    void readingStateThenTheServicesReason();
    void simulatedDriveBeforeAndAfterATest();
    void reasonsInsteadOfARecord_data();
    void reasonsInsteadOfARecord();
    void storedRecords_data();
    void storedRecords();
    void recordAfterTheJointWentIsIgnored();
    void closedDialogStillReceivesTheRecord();
    void recordNobodyAskedForIsIgnored();

private:
    struct Page {
        std::unique_ptr<PageFixture> fixture;
        QPushButton* history = nullptr;
        QPushButton* start = nullptr;
        QLabel* state = nullptr;
        QLabel* statusWord = nullptr;
        QLabel* elapsed = nullptr;
        QLabel* info = nullptr;
        QDialog* dialog = nullptr;
        QLabel* header = nullptr;
        QLabel* detail = nullptr;
        QWidget* grid = nullptr;
        QPushButton* close = nullptr;
        QLabel* value(int index) const { return fixture->find<QLabel>(QStringLiteral("inspectionValue%1").arg(index)); }
        QLabel* dialogValue(int index) const
        {
            return dialog->findChild<QLabel*>(QStringLiteral("historyValue%1").arg(index));
        }
        AsyncDeviceService& front() const { return *fixture->front; }
    };
    // A page whose front says it is connected to 127.0.0.5 / CAN 0 / M4 (the
    // device thread is not: a request that reaches it is refused with a reason).
    static Page open(bool published = true);
    static TestResult record(int result, int step, int mask, int word, const QString& verdict);
};

void InspectionRecordTest::initTestCase_data() { fenmoor::test::addLanguageRows(); }

void InspectionRecordTest::init() { fenmoor::test::useRowLanguage(); }

InspectionRecordTest::Page InspectionRecordTest::open(bool published)
{
    Page page;
    page.fixture = std::make_unique<PageFixture>(ui::createInspectionPage, [published](PageFixture& f) {
        if (published) {
            f.front->address.ip = "127.0.0.5";
            f.front->address.id = 4;
        }
    });
    PageFixture& f = *page.fixture;
    page.history = f.find<QPushButton>("inspectionHistory");
    page.start = f.find<QPushButton>("primary");
    page.state = f.find<QLabel>("inspectionState");
    page.statusWord = f.find<QLabel>("inspectionStatusWord");
    page.elapsed = f.find<QLabel>("inspectionElapsed");
    page.info = f.find<QLabel>("inspectionHistoryInfo");
    page.dialog = f.find<QDialog>("inspectionHistoryDialog");
    if (page.dialog) {
        const QList<QLabel*> labels = page.dialog->findChildren<QLabel*>();
        for (QLabel* label : labels) {
            if (label->objectName() == "section")
                page.header = label;
            else if (label->objectName() == "muted" && label->parentWidget() == page.dialog)
                page.detail = label;
        }
        page.grid = page.dialog->findChild<QLabel*>("historyValue0")->parentWidget();
        for (QPushButton* button : page.dialog->findChildren<QPushButton*>()) {
            if (button->text() == text("关闭"))
                page.close = button;
        }
    }
    f.show(1100, 760);
    if (published)
        f.publish({});
    return page;
}

TestResult InspectionRecordTest::record(int result, int step, int mask, int word, const QString& verdict)
{
    TestResult r;
    r.result = TestOutcome(result);
    r.step = step;
    r.validMask = std::uint16_t(mask);
    r.statusWord = std::uint16_t(word);
    r.text = verdict;
    r.metadata = 4000000000u;  // shown unsigned
    r.node = 10;
    r.values = {0.001f, -0.03f, 0.04f, 0.07f, 0.002f, -0.02f, 0.025f, 0.045f, 0.005f};
    r.thresholds = {0.5f, 1.25f, 20, 999999};
    return r;
}

void InspectionRecordTest::dialogIsBuiltHidden()
{
    Page page = open();
    QVERIFY(page.dialog && page.header && page.detail && page.grid && page.close);
    QVERIFY(!page.dialog->isVisible());
    QCOMPARE(page.dialog->parentWidget(), page.fixture->page.get());
    QCOMPARE(page.dialog->windowTitle(), "下线检测记录 · 设备 Flash");
    QCOMPARE(page.dialog->size(), QSize(510, 400));
    for (int i = 0; i < 9; ++i) {
        QVERIFY2(page.dialogValue(i), qPrintable(QString::number(i)));
        QCOMPARE(page.dialogValue(i)->text(), text("—"));
        QVERIFY(page.dialogValue(i)->toolTip().isEmpty());
    }
}

void InspectionRecordTest::readingStateThenTheServicesReason()
{
    Page page = open();
    TestResult earlier;
    earlier.validMask = 0x01FF;
    emit page.front().inspectionDataReceived(earlier);
    QVERIFY(page.history->isEnabled());
    page.history->click();

    QVERIFY(!page.history->isEnabled());
    QVERIFY(!page.start->isEnabled());
    QCOMPARE(page.info->text(), "正在读取设备 Flash…");
    for (int i = 0; i < 9; ++i)
        QCOMPARE(page.value(i)->text(), "—");
    QCOMPARE(page.state->text(), "—");
    QCOMPARE(page.statusWord->text(), "—");
    QCOMPARE(page.statusWord->property("statusTone").toString(), QString());
    QCOMPARE(page.elapsed->text(), "Flash 记录");
    QVERIFY(page.dialog->isVisible());
    QCOMPARE(page.dialog->windowModality(), Qt::WindowModal);
    QCOMPARE(page.header->text(), "正在读取设备 Flash…");
    QCOMPARE(page.detail->text(), "127.0.0.5 / CAN 0 / M4");
    QVERIFY(!page.grid->isVisible());

    // The device thread is not connected: it answers with its reason at once.
    QVERIFY(settle(page.front()));
    const QString reason = "请先连接单个节点并失能，等待当前任务结束";
    QCOMPARE(page.info->text(), reason);
    QCOMPARE(page.header->text(), reason);
    QVERIFY(!page.grid->isVisible());
    QVERIFY(page.history->isEnabled());
    QVERIFY(page.start->isEnabled());
}

void InspectionRecordTest::simulatedDriveBeforeAndAfterATest()
{
    QFETCH_GLOBAL(QString, language);
    Page page = open(false);
    page.front().connectDevice(fenmoor::test::loopbackJoint(4));
    QTRY_COMPARE_WITH_TIMEOUT(page.front().connectionState, 2, 10000);
    QTRY_VERIFY(page.history->isEnabled());

    // Before any test the drive holds no record.
    page.history->click();
    QTRY_COMPARE(page.info->text(), "暂无有效下线记录");
    QCOMPARE(page.header->text(), "暂无有效下线记录");
    QVERIFY(!page.grid->isVisible());
    QCOMPARE(page.value(0)->text(), "—");
    QCOMPARE(page.state->text(), "—");
    page.close->click();

    const QList<QLineEdit*> fields = page.fixture->page->findChildren<QLineEdit*>();
    for (QLineEdit* field : fields)
        field->setText("1");
    QTRY_VERIFY(page.start->isEnabled());
    page.start->click();
    QTRY_COMPARE(page.front().operation, DeviceOperation::Inspection);
    QVERIFY(InspectionDrive::begin(page.front()));
    QVERIFY(InspectionDrive::finish(page.front()));
    QTRY_COMPARE(page.front().operation, DeviceOperation::Idle);
    QTRY_COMPARE(page.state->text(), "测试成功 · 阶段 7");

    // The run is stored: result 1 with all nine values and its thresholds.
    QTRY_VERIFY(page.history->isEnabled());
    page.history->click();
    QTRY_COMPARE(page.elapsed->text(), "历史记录 #1 · 检测时 ID 4");
    QCOMPARE(page.state->text(), "历史 · 测试成功 · 检测完成");
    QCOMPARE(page.statusWord->text(), "历史 J4 · 0x0000");
    QCOMPARE(page.statusWord->property("statusTone").toString(), "success");
    const QString thresholds = "当次阈值    线性 10°    速度力矩 10 N·m\n角度 20°    位置力矩 30 N·m";
    QCOMPARE(page.info->text(), thresholds);
    QCOMPARE(page.value(0)->text(), "0.00120");
    QCOMPARE(page.value(8)->text(), "0.00500");
    QCOMPARE(page.header->text(), "记录 #1    检测时 J4    测试成功");
    QCOMPARE(page.detail->text(),
             "127.0.0.5 / CAN 0 / M4    检测完成    历史 J4 · 0x0000\n" + thresholds + "\n— 表示当次未采集或无效");
    for (int i = 0; i < 9; ++i)
        QCOMPARE(page.dialogValue(i)->text(), page.value(i)->text());
    QVERIFY(page.dialog->isVisible());
    QVERIFY(page.grid->isVisible());
    QVERIFY(page.dialog->width() >= 510);
    QVERIFY(page.history->isEnabled());

    const QPalette palette = qApp->palette();
    qApp->setPalette(ui::themePalette(ui::savedBackground()));
    qApp->setStyleSheet(ui::styleSheet(ui::savedBackground()));
    QCoreApplication::processEvents();
    QVERIFY(page.dialog->grab().save(QDir::temp().filePath("inspection-record-" + language + ".png")));
    QVERIFY(page.fixture->page->grab().save(QDir::temp().filePath("inspection-record-page-" + language + ".png")));
    qApp->setStyleSheet(QString());
    qApp->setPalette(palette);
}

void InspectionRecordTest::reasonsInsteadOfARecord_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("reason");
    QTest::newRow("refused or timed out") << 0 << "未收到下线记录，请核对连接及固件是否支持命令 54";
    QTest::newRow("no record") << 4 << "暂无有效下线记录";
    QTest::newRow("still saving") << 5 << "停机保存中，请稍后重新获取";
    QTest::newRow("check failed") << 6 << "下线记录保存或回读校验失败";
    QTest::newRow("unknown code") << 9 << "?";
}

void InspectionRecordTest::reasonsInsteadOfARecord()
{
    QFETCH(int, result);
    QFETCH(QString, reason);
    Page page = open();
    page.history->click();
    emit page.front().inspectionHistory(record(result, 7, 0x01FF, 0, reason));
    QVERIFY(settle(page.front()));  // the device thread's own reason comes second, unseen

    QCOMPARE(page.info->text(), reason);
    QCOMPARE(page.header->text(), reason);
    QVERIFY(!page.grid->isVisible());
    for (int i = 0; i < 9; ++i) {
        QCOMPARE(page.value(i)->text(), "—");
        QCOMPARE(page.dialogValue(i)->text(), text("—"));
    }
    QCOMPARE(page.state->text(), "—");
    QCOMPARE(page.statusWord->text(), "—");
    QCOMPARE(page.elapsed->text(), "Flash 记录");
    QVERIFY(page.history->isEnabled());
}

void InspectionRecordTest::storedRecords_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("word");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("tone");

    // clang-format off
    QTest::newRow("passed, nine values") << 1 << 7 << 0x01FF << 0 << "测试成功" << "检测完成" << "success";
    QTest::newRow("passed, 0x01EE") << 1 << 7 << 0x01EE << 0 << "测试成功" << "检测完成" << "success";
    QTest::newRow("passed, mask 0x00FF") << 1 << 7 << 0x00FF << 0 << "历史通过标记与反馈有效位不符，需复核"
                                         << "检测完成" << "danger";
    QTest::newRow("aborted") << 3 << 4 << 0x000F << 0 << "测试中止" << "速度力矩检测" << "danger";
    QTest::newRow("failed at step 0") << 2 << 0 << 0x0001 << 0 << "测试失败" << "未确定" << "danger";
    QTest::newRow("step 9") << 2 << 9 << 0x01FF << 0 << "测试失败" << "" << "danger";
    QTest::newRow("status word bits") << 2 << 5 << 0x003F << 0x0003 << "测试失败\n线性误差异常" << "角度误差检测"
                                      << "danger";
    // clang-format on
}

void InspectionRecordTest::storedRecords()
{
    QFETCH(int, result);
    QFETCH(int, step);
    QFETCH(int, mask);
    QFETCH(int, word);
    QFETCH(QString, verdict);
    QFETCH(QString, stage);
    Page page = open();
    page.history->click();
    const TestResult stored = record(result, step, mask, word, verdict);
    emit page.front().inspectionHistory(stored);
    QVERIFY(settle(page.front()));

    const QString firstLine = verdict.section('\n', 0, 0);
    QCOMPARE(page.elapsed->text(), "历史记录 #4000000000 · 检测时 ID 10");
    QCOMPARE(page.state->text(), "历史 · " + firstLine + " · " + stage);
    QString wordText = "历史 J10 · " + statusWordHex(std::uint16_t(word));
    const QStringList lines = statusWordLines(std::uint16_t(word), 10, true, text);
    if (!lines.isEmpty())
        wordText += "\n" + lines.join('\n');
    QCOMPARE(page.statusWord->text(), wordText);
    QTEST(page.statusWord->property("statusTone").toString(), "tone");
    const QString thresholds = "当次阈值    线性 0.5°    速度力矩 1.25 N·m\n角度 20°    位置力矩 999999 N·m";
    QCOMPARE(page.info->text(), thresholds);
    for (int i = 0; i < 9; ++i) {
        const QString expected = mask & (1 << i) ? QString::number(stored.values[i], 'f', 5) : "—";
        QCOMPARE(page.value(i)->text(), expected);
        QCOMPARE(page.dialogValue(i)->text(), expected);
    }
    QCOMPARE(page.header->text(), "记录 #4000000000    检测时 J10    " + firstLine);
    // The dialog names the joint addressed now, not the node of the record.
    QCOMPARE(page.detail->text(),
             "127.0.0.5 / CAN 0 / M4    " + stage + "    " + wordText + "\n" + thresholds + "\n— 表示当次未采集或无效");
    QVERIFY(page.grid->isVisible());
    QVERIFY(page.dialog->isVisible());
    QVERIFY(page.history->isEnabled());
    QVERIFY(page.start->isEnabled());
}

void InspectionRecordTest::recordAfterTheJointWentIsIgnored()
{
    Page page = open();
    page.history->click();
    QVERIFY(page.dialog->isVisible());
    page.fixture->publish({.connectionState = 0});
    QVERIFY(!page.dialog->isVisible());
    QCOMPARE(page.info->text(), "连接后可获取最近一次下线记录。");

    emit page.front().inspectionHistory(record(1, 7, 0x01FF, 0, "测试成功"));
    page.fixture->publish({});  // back, but the read was cancelled
    emit page.front().inspectionHistory(record(1, 7, 0x01FF, 0, "测试成功"));
    QVERIFY(settle(page.front()));

    QVERIFY(!page.dialog->isVisible());
    QCOMPARE(page.info->text(), "连接后可获取最近一次下线记录。");
    QCOMPARE(page.state->text(), text("未知状态"));
    QCOMPARE(page.statusWord->text(), text("未知状态"));
    QCOMPARE(page.value(0)->text(), "—");
    QCOMPARE(page.header->text(), "正在读取设备 Flash…");
    QVERIFY(page.history->isEnabled());
}

void InspectionRecordTest::closedDialogStillReceivesTheRecord()
{
    Page page = open();
    page.history->click();
    page.close->click();
    QVERIFY(!page.dialog->isVisible());
    QVERIFY(!page.history->isEnabled());  // closing does not cancel the read

    emit page.front().inspectionHistory(record(1, 7, 0x01FF, 0, "测试成功"));
    QVERIFY(!page.dialog->isVisible());
    QCOMPARE(page.state->text(), "历史 · 测试成功 · 检测完成");
    QCOMPARE(page.header->text(), "记录 #4000000000    检测时 J10    测试成功");
    QCOMPARE(page.dialogValue(8)->text(), "0.00500");

    // The next read opens it again.
    page.history->click();
    QVERIFY(page.dialog->isVisible());
}

void InspectionRecordTest::recordNobodyAskedForIsIgnored()
{
    Page page = open();
    const QString before = page.info->text();
    emit page.front().inspectionHistory(record(1, 7, 0x01FF, 0, "测试成功"));
    QCOMPARE(page.info->text(), before);
    QCOMPARE(page.state->text(), text("未知状态"));
    QCOMPARE(page.header->text(), QString());
    QVERIFY(!page.dialog->isVisible());
}

BRACKWELL_UI_TEST_MAIN(InspectionRecordTest)

#include "tst_inspectionrecord.moc"

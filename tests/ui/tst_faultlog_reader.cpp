#include "tests/support/ui/UiTestEnvironment.h"

#include "core/protocol/StatusWordCatalog.h"
#include "core/services/AsyncDeviceService.h"
#include "tests/support/Builders.h"
#include "tests/support/FakeAdapter.h"
#include "tests/support/FaultRecordJoint.h"
#include "tests/support/ui/FaultLogDialogTestAccess.h"

#include <QPushButton>
#include <QtTest/QtTest>

#include <functional>
#include <memory>

using fenmoor::AsyncDeviceService;
using fenmoor::CanFrame;
using fenmoor::test::FakeAdapter;
using fenmoor::test::FaultRecordJoint;
using Access = FaultLogDialogTestAccess;
using Step = FaultLogDialog::Step;

namespace {

constexpr int generous = 20000;  // ms; the machine is shared and loaded

// A record whose channels move, so that every chunk differs.
QByteArray movingRecord(FaultLog::Info& info)
{
    return FaultRecordJoint::buildRecord(info, [](int i) {
        FaultRecordJoint::RawSample raw{};
        for (int channel = 0; channel < FaultLog::ChannelCount; ++channel)
            raw[std::size_t(channel)] = (i * (channel + 3)) % 400 - 200 * (channel < 6);
        return raw;
    });
}

// A joint behind a fake adapter on loopback, a front connected to it over UDP
// and the page on that front, with timers that only the test fires.
struct Rig {
    FakeAdapter adapter;
    std::shared_ptr<FaultRecordJoint> joint = std::make_shared<FaultRecordJoint>();
    std::unique_ptr<AsyncDeviceService> front;
    std::unique_ptr<FaultLogDialog> page;

    bool start(int node = 3)
    {
        if (!adapter.isBound())
            return false;
        adapter.setResponder(FaultRecordJoint::responder(joint));
        front = std::make_unique<AsyncDeviceService>(fenmoor::Udp);
        front->connectSession(adapter.session(0, std::uint8_t(node)));
        if (!QTest::qWaitFor([&] { return front->connectionState == 2; }, generous))
            return false;
        // Let the start-up queries of the connection settle.
        QTest::qWait(400);
        page = std::make_unique<FaultLogDialog>(front.get(), nullptr);
        Access::holdTimers(*page);
        return true;
    }
    ~Rig()
    {
        page.reset();
        front.reset();
    }
};

// What happens while a chunk reply is held back.
enum class During {
    Nothing,
    NoOpSnapshot,
    Disconnect
};

struct Case {
    bool download = true;
    std::uint32_t preSamples = 0;
    std::function<void(FaultRecordJoint&, FaultLog::Info&, QByteArray&)> script;
    During during = During::Nothing;
    qint64 commitLimitMs = 29999;
    QString text;
    int summaries = -1;
    int chunks = -1;
    int polls = 0;
    int lastCount = -1;
    bool newRecord = false;
    bool summaryShown = false;
    bool committed = true;
};

}  // namespace

Q_DECLARE_METATYPE(Case)

class FaultLogReaderTest : public QObject {
    Q_OBJECT

private slots:
    void readsOverTheScriptedJoint_data();
    void readsOverTheScriptedJoint();
    void replyWindowAndCommitPollTimings();
    void queriesOverTheScriptedJoint();
    void simulatedDriveHasNoRecord();
    void buttonsFollowTheJoint();
};

void FaultLogReaderTest::readsOverTheScriptedJoint_data()
{
    QTest::addColumn<Case>("c");
    const QString done = QStringLiteral("录波读取完成，已核对序号、头部和采样区 CRC");
    const QString changed = QStringLiteral("下载期间记录多次变化，请重新读取");
    using J = FaultRecordJoint;
    using I = FaultLog::Info;

    Case c;
    c.download = false;
    c.script = [](J& j, I&, QByteArray&) { j.summaryStatuses = {4, 4, 4}; };
    c.text = QStringLiteral("录波摘要已更新；点击停机后读取录波下载波形。");
    c.summaries = 4, c.chunks = 0, c.polls = 3, c.summaryShown = true;
    QTest::newRow("summary after three commit waits") << c;

    c = {};
    c.text = done, c.summaries = 1, c.chunks = 145, c.lastCount = 16, c.newRecord = true;
    QTest::newRow("8080-byte record in 145 chunks") << c;

    c = {};
    c.preSamples = 1000;
    c.text = done, c.summaries = 1, c.chunks = 430, c.lastCount = 56, c.newRecord = true;
    QTest::newRow("24080-byte record in 430 chunks") << c;

    c = {};
    c.script = [](J& j, I&, QByteArray&) { j.summaryStatuses = {4}; };
    c.text = done, c.summaries = 2, c.chunks = 145, c.polls = 1, c.newRecord = true;
    QTest::newRow("commit wait before a download") << c;

    c = {};
    c.script = [](J& j, I&, QByteArray&) { j.duplicateAt = {112, 8064}; };
    c.text = done, c.summaries = 1, c.chunks = 145, c.newRecord = true;
    QTest::newRow("duplicate chunk replies ignored") << c;

    c = {};
    c.script = [](J& j, I&, QByteArray&) { j.lateAt = {560, 8064}; };
    c.text = done, c.summaries = 1, c.chunks = 145, c.newRecord = true;
    QTest::newRow("late reply to an earlier chunk ignored") << c;

    c = {};
    c.script = [](J& j, I&, QByteArray&) { j.ignoreAt[56] = 2; };
    c.text = done, c.summaries = 1, c.chunks = 147, c.newRecord = true;
    QTest::newRow("unanswered chunk sent again") << c;

    c = {};
    c.script = [](J& j, I&, QByteArray&) { j.ignoreAt[56] = -1; };
    c.text = QStringLiteral("命令 29 应答超时。请检查关节连接、数据段速率和固件支持。");
    c.summaries = 1, c.chunks = 5;
    QTest::newRow("chunk never answered: four sends, then time-out") << c;

    c = {};
    c.script = [](J& j, I&, QByteArray&) { j.countEchoes[56] = 55; };
    c.text = QStringLiteral("录波分包长度无效"), c.chunks = 2;
    QTest::newRow("wrong count echo ends the read") << c;

    c = {};
    c.script = [](J& j, I&, QByteArray&) { j.chunkStatuses[560] = {5, 5}; };
    c.text = done, c.summaries = 3, c.chunks = 11 + 11 + 145, c.newRecord = true;
    QTest::newRow("record changed twice: two fresh starts") << c;

    c = {};
    c.script = [](J& j, I&, QByteArray&) { j.chunkStatuses[560] = {5, 5, 5}; };
    c.text = changed, c.summaries = 3, c.chunks = 33;
    QTest::newRow("record changed a third time: ends") << c;

    c = {};
    c.script = [](J& j, I&, QByteArray&) { j.summaryStatuses = {5}; };
    c.text = changed, c.summaries = 1, c.chunks = 0;
    QTest::newRow("changed record reported to a summary: ends") << c;

    c = {};
    c.script = [](J&, I&, QByteArray& bytes) { bytes[200] = char(bytes[200] ^ 0x10); };
    c.text = QStringLiteral("采样区 CRC 校验失败"), c.chunks = 145;
    QTest::newRow("sample CRC mismatch keeps the previous record") << c;

    c = {};
    c.script = [](J&, I& summary, QByteArray&) { summary.triggerTick += 1; };
    c.text = QStringLiteral("录波头部与概要不一致，请重新读取"), c.chunks = 145;
    QTest::newRow("header differs from the summary") << c;

    c = {};
    c.script = [](J&, I& summary, QByteArray&) { summary.statusWord = 0; };
    c.text = QStringLiteral("录波概要格式、有效标记或采样长度不符"), c.chunks = 0;
    QTest::newRow("summary fails its checks") << c;

    c = {};
    c.committed = false;
    c.text = QStringLiteral("关节没有已提交的录波记录"), c.chunks = 0;
    QTest::newRow("no committed record") << c;

    c = {};
    c.script = [](J& j, I&, QByteArray&) { j.summaryStatuses = {2}; };
    c.text = QStringLiteral("关节拒绝录波请求格式或范围");
    QTest::newRow("request refused") << c;

    c = {};
    c.script = [](J& j, I&, QByteArray&) { j.chunkStatuses[0] = {3}; };
    c.text = QStringLiteral("关节录波保存或读取失败"), c.chunks = 1;
    QTest::newRow("joint-side read failure") << c;

    c = {};
    c.script = [](J& j, I&, QByteArray&) { j.summaryStatuses = {9}; };
    c.text = QStringLiteral("未知录波状态 9");
    QTest::newRow("unknown status") << c;

    c = {};
    c.script = [](J& j, I&, QByteArray&) { j.summaryStatuses = {4}; };
    c.commitLimitMs = -1;
    c.text = QStringLiteral("等待录波提交超过 30 秒。关节停稳后可重新查询。"), c.summaries = 1;
    QTest::newRow("commit wait beyond its limit") << c;

    c = {};
    c.script = [](J& j, I&, QByteArray&) { j.jointState = 2; };
    c.text = QStringLiteral("关节尚未停机，请停机后读取录波"), c.summaries = 0;
    QTest::newRow("joint not stopped") << c;

    c = {};
    c.script = [](J& j, I&, QByteArray&) { j.sequenceReads = false; };
    c.text = QStringLiteral("当前固件不支持带序号读取，请更新关节录波固件"), c.summaries = 1, c.chunks = 0;
    QTest::newRow("firmware without sequence-checked reads") << c;

    c = {};
    c.script = [](J& j, I&, QByteArray&) { j.holdAt = 1120; };
    c.during = During::NoOpSnapshot;
    c.text = done, c.chunks = 145, c.newRecord = true;
    QTest::newRow("snapshot without a change keeps the download") << c;

    c = {};
    c.script = [](J& j, I&, QByteArray&) { j.holdAt = 1120; };
    c.during = During::Disconnect;
    c.text = QStringLiteral("设备状态变化，请重新发起诊断"), c.chunks = 21;
    QTest::newRow("disconnect mid-download aborts") << c;
}

void FaultLogReaderTest::readsOverTheScriptedJoint()
{
    QFETCH(Case, c);
    Rig rig;
    QVERIFY2(rig.start(), qPrintable(rig.adapter.errorString()));
    FaultLogDialog& page = *rig.page;
    Access::setCommitLimit(page, c.commitLimitMs);

    // An earlier record on screen, which every failure must leave there.
    FaultLog::Info earlierInfo = FaultRecordJoint::info(0, 1);
    const QByteArray earlier = FaultRecordJoint::buildRecord(earlierInfo);
    FaultLog::Record earlierRecord;
    QString error;
    QVERIFY(FaultLog::ParseRecord(earlier, earlierRecord, error, nullptr));
    page.ShowRecord(earlier, earlierRecord, false);
    const QString earlierSummary = Access::summary(page)->text();

    FaultLog::Info info = FaultRecordJoint::info(c.preSamples);
    QByteArray bytes = movingRecord(info);
    const QByteArray intact = bytes;
    FaultLog::Info summary = info;
    if (c.script)
        c.script(*rig.joint, summary, bytes);
    if (c.committed)
        rig.joint->setRecord(bytes, summary);
    const int status51 = rig.joint->count(51);

    page.StartRead(c.download);
    QVERIFY(Access::step(page) != Step::Idle);
    QVERIFY(!rig.page->findChild<QPushButton*>("readFaultLog")->isEnabled());

    QElapsedTimer clock;
    clock.start();
    int polls = 0;
    int ignoredSeen = 0;
    bool acted = false;
    while (Access::step(page) != Step::Idle && clock.elapsed() < generous) {
        if (Access::step(page) == Step::WaitCommit) {
            QCOMPARE(Access::timer(page).isActive(), true);
            QVERIFY(Access::fire(page));  // the commit poll
            ++polls;
        } else if (rig.joint->ignored > ignoredSeen) {
            ignoredSeen = rig.joint->ignored;
            QVERIFY(Access::fire(page));  // the reply window of the unanswered send
        } else if (!rig.joint->held.isEmpty() && !acted) {
            acted = true;
            if (c.during == During::NoOpSnapshot) {
                emit rig.front->stateChanged();
                QCOMPARE(Access::step(page), Step::Chunk);
                QVERIFY(!rig.page->findChild<QPushButton*>("readFaultLog")->isEnabled());
                QVERIFY(rig.adapter.sendFrames(rig.joint->held));
            } else if (c.during == During::Disconnect) {
                rig.front->disconnectDevice();
            }
            rig.joint->held.clear();
        }
        QTest::qWait(1);
    }
    QCOMPARE(Access::step(page), Step::Idle);
    QCOMPARE(Access::status(page)->text(), c.text);
    QCOMPARE(polls, c.polls);
    if (c.summaries >= 0)
        QCOMPARE(rig.joint->summaryRequests, c.summaries);
    if (c.chunks >= 0)
        QCOMPARE(rig.joint->chunkOffsets.size(), c.chunks);
    if (c.lastCount >= 0)
        QCOMPARE(rig.joint->chunkCounts.last(), c.lastCount);
    for (std::uint32_t sequence : std::as_const(rig.joint->chunkSequences))
        QCOMPARE(sequence, summary.sequence);
    if (c.download && c.summaries > 0)
        QVERIFY(rig.joint->count(51) > status51);  // the stop was confirmed first

    if (c.newRecord) {
        QCOMPARE(Access::recordBytes(page), intact);
        QVERIFY(Access::liveRecord(page));
        QCOMPARE(Access::record(page).info, info);
        QCOMPARE(Access::progress(page)->value(), 100);
        QVERIFY(Access::summary(page)->text().contains(QStringLiteral("按当前 J3 解析故障 ")));
    } else {
        QCOMPARE(Access::recordBytes(page), earlier);
        QCOMPARE(Access::record(page).info, earlierInfo);
        if (c.summaryShown)
            QVERIFY(
                Access::summary(page)->text().startsWith(QStringLiteral("序号 7  |  状态 2  |  触发 tick 123456 ms")));
        else
            QCOMPARE(Access::summary(page)->text(), earlierSummary);
    }
    if (c.during != During::Disconnect)
        QVERIFY(rig.page->findChild<QPushButton*>("readFaultLog")->isEnabled());
}

void FaultLogReaderTest::replyWindowAndCommitPollTimings()
{
    Rig rig;
    QVERIFY(rig.start());
    FaultLogDialog page(rig.front.get(), nullptr);
    QCOMPARE(Access::replyWindowMs(page), 100);
    QCOMPARE(Access::commitPollMs(page), 200);

    page.StartRead(false);
    QCOMPARE(Access::timer(page).interval(), 100);
    QVERIFY(Access::timer(page).isSingleShot());

    // A "not yet committed" answer arms the 200 ms poll instead.
    CanFrame frame;
    frame.command = fenmoor::Command(29);
    frame.node = 3;
    frame.payload = QByteArray(64, '\0');
    frame.payload[1] = 4;
    frame.payload[44] = 6;
    emit rig.front->responseFrame(frame);
    QCOMPARE(Access::step(page), Step::WaitCommit);
    QCOMPARE(Access::timer(page).interval(), 200);
    QCOMPARE(Access::status(page)->text(), QStringLiteral("关节正在采集后窗或等待保存，录波状态 6…"));

    for (QPushButton* button : page.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("取消请求")) {
            QVERIFY(button->isEnabled());
            button->click();
        }
    }
    QCOMPARE(Access::step(page), Step::Idle);
    QCOMPARE(Access::status(page)->text(), QStringLiteral("已取消请求"));
    QVERIFY(!Access::timer(page).isActive());
}

void FaultLogReaderTest::queriesOverTheScriptedJoint()
{
    Rig rig;
    QVERIFY(rig.start());
    FaultLogDialog& page = *rig.page;
    const auto finished = [&] { return Access::step(page) == Step::Idle; };

    // Joint status with a fault word: one status line, then the fault lines.
    rig.joint->faultWord = 0x0003;
    rig.joint->busVoltage = 47.25f;
    QPushButton* status = nullptr;
    for (QPushButton* button : page.findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("关节状态"))
            status = button;
    QVERIFY(status && status->isEnabled());
    status->click();
    QCOMPARE(Access::status(page)->text(), QStringLiteral("正在查询 V3 诊断信息…"));
    QTRY_VERIFY_WITH_TIMEOUT(finished(), generous);
    const QStringList lines = Access::status(page)->text().split(QLatin1Char('\n'));
    QCOMPARE(
        lines.first(),
        QStringLiteral("关节状态 0（0 停机 / 1 输入校准 / 2 运行 / 3 输出校准）  |  母线 47.25 V  |  故障字 0x0003"));
    QCOMPARE(lines.mid(1), fenmoor::statusWordLines(0x0003, 3, true));

    // CAN counters.
    rig.joint->framesReceived = 4000000000u;
    page.findChild<QPushButton*>("queryCanCounters")->click();
    QTRY_VERIFY_WITH_TIMEOUT(finished(), generous);
    QCOMPARE(Access::status(page)->text(), QStringLiteral("关节 CAN 收帧 4000000000  |  发帧 1100"));

    // Command 50 unanswered: four sends, then command 38 with its own four.
    rig.joint->answerCalibration = false;
    rig.joint->phaseOrder = -1;
    rig.joint->electricalAngle = 1.2345678f;
    page.findChild<QPushButton*>("queryInputCalibration")->click();
    for (int send = 1; send <= 4; ++send) {
        QTRY_COMPARE_WITH_TIMEOUT(rig.joint->count(50), send, generous);
        QCOMPARE(Access::command(page), 50);
        QVERIFY(Access::fire(page));
    }
    QCOMPARE(Access::command(page), 38);
    QTRY_VERIFY_WITH_TIMEOUT(finished(), generous);
    QCOMPARE(Access::status(page)->text(), QStringLiteral("校准相序 -1  |  电气角度 1.234568 rad"));

    // Neither answered: the time-out names command 38.
    rig.joint->answerPhaseAngle = false;
    const int before50 = rig.joint->count(50);
    const int before38 = rig.joint->count(38);
    const auto sends = [&] { return rig.joint->count(50) - before50 + rig.joint->count(38) - before38; };
    page.findChild<QPushButton*>("queryInputCalibration")->click();
    for (int send = 1; send <= 8; ++send) {
        QTRY_COMPARE_WITH_TIMEOUT(sends(), send, generous);
        QVERIFY(Access::fire(page));
    }
    QCOMPARE(Access::status(page)->text(), QStringLiteral("命令 38 应答超时。请检查关节连接、数据段速率和固件支持。"));
    QCOMPARE(rig.joint->count(38) - before38, 4);
}

void FaultLogReaderTest::simulatedDriveHasNoRecord()
{
    AsyncDeviceService front(fenmoor::Simulated);
    front.connectDevice(fenmoor::test::loopbackJoint(2, QStringLiteral("127.0.0.9")));
    QTRY_COMPARE_WITH_TIMEOUT(front.connectionState, 2, generous);
    QTest::qWait(300);
    FaultLogDialog page(&front, nullptr);
    Access::holdTimers(page);
    QCOMPARE(Access::header(page)->text(), QStringLiteral("127.0.0.9 / CAN 0 / M2"));
    const auto finished = [&] { return Access::step(page) == Step::Idle; };

    page.StartRead(true);
    QTRY_VERIFY_WITH_TIMEOUT(finished(), generous);
    QCOMPARE(Access::status(page)->text(), QStringLiteral("关节没有已提交的录波记录"));
    QVERIFY(Access::recordBytes(page).isEmpty());

    page.StartRead(false);
    QTRY_VERIFY_WITH_TIMEOUT(finished(), generous);
    QCOMPARE(Access::status(page)->text(), QStringLiteral("关节没有已提交的录波记录"));

    for (QPushButton* button : page.findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("关节状态"))
            button->click();
    QTRY_VERIFY_WITH_TIMEOUT(finished(), generous);
    QCOMPARE(
        Access::status(page)->text(),
        QStringLiteral("关节状态 0（0 停机 / 1 输入校准 / 2 运行 / 3 输出校准）  |  母线 48.00 V  |  故障字 0x0000"));

    page.findChild<QPushButton*>("queryCanCounters")->click();
    QTRY_VERIFY_WITH_TIMEOUT(finished(), generous);
    QCOMPARE(Access::status(page)->text(), QStringLiteral("关节 CAN 收帧 1234  |  发帧 5678"));

    // The simulated drive answers command 50 with a single byte, which is no
    // answer: after four sends the page asks command 38.
    page.findChild<QPushButton*>("queryInputCalibration")->click();
    for (int send = 1; send <= 4; ++send) {
        QCOMPARE(Access::command(page), 50);
        QCOMPARE(Access::sendCount(page), send);
        QTest::qWait(20);
        QVERIFY(Access::fire(page));
    }
    QCOMPARE(Access::command(page), 38);
    QTRY_VERIFY_WITH_TIMEOUT(finished(), generous);
    QCOMPARE(Access::status(page)->text(), QStringLiteral("校准相序 0  |  电气角度 0.125 rad"));
}

void FaultLogReaderTest::buttonsFollowTheJoint()
{
    AsyncDeviceService front(fenmoor::Simulated);
    QTest::qWait(100);  // the first snapshot
    FaultLogDialog page(&front, nullptr);
    auto* read = page.findChild<QPushButton*>("readFaultLog");
    auto* counters = page.findChild<QPushButton*>("queryCanCounters");
    QPushButton* open = nullptr;
    QPushButton* exportButton = nullptr;
    QPushButton* cancel = nullptr;
    for (QPushButton* button : page.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("打开 BIN"))
            open = button;
        if (button->text() == QStringLiteral("导出 BIN / CSV"))
            exportButton = button;
        if (button->text() == QStringLiteral("取消请求"))
            cancel = button;
    }
    QVERIFY(open && exportButton && cancel);
    QCOMPARE(Access::header(page)->text(), QStringLiteral("离线查看"));
    QVERIFY(!read->isEnabled() && open->isEnabled() && !exportButton->isEnabled() && !cancel->isEnabled());

    front.connectionState = 2;
    emit front.stateChanged();
    QVERIFY(read->isEnabled() && counters->isEnabled());
    QVERIFY(Access::header(page)->text().endsWith(QStringLiteral(" / CAN 0 / M1")));

    front.motionActive = true;
    emit front.motionStateChanged(true);
    QVERIFY(!read->isEnabled());
    front.motionActive = false;
    front.linearityActive = true;
    emit front.linearityStateChanged(true);
    QVERIFY(!read->isEnabled() && open->isEnabled());
    front.linearityActive = false;
    emit front.linearityStateChanged(false);
    QVERIFY(read->isEnabled());

    // A request on a joint whose sends the device service drops: the buttons
    // stay locked through a snapshot without a change, and a real change
    // ends the request.
    page.StartRead(false);
    QVERIFY(cancel->isEnabled() && !read->isEnabled() && !open->isEnabled());
    emit front.stateChanged();
    QCOMPARE(Access::step(page), Step::Summary);
    QVERIFY(cancel->isEnabled() && !read->isEnabled());
    front.powerState = 1;
    emit front.stateChanged();
    QCOMPARE(Access::step(page), Step::Idle);
    QCOMPARE(Access::status(page)->text(), QStringLiteral("设备状态变化，请重新发起诊断"));
    QVERIFY(!read->isEnabled() && !cancel->isEnabled());

    // A send while the joint is busy fails at once.
    front.powerState = 0;
    front.operation = fenmoor::DeviceOperation::Parameters;
    page.StartRead(false);
    QCOMPARE(Access::status(page)->text(), QStringLiteral("发送请求失败，请检查转接板连接"));
    QCOMPARE(Access::step(page), Step::Idle);
    front.operation = fenmoor::DeviceOperation::Idle;
    front.connectionState = 0;
}

BRACKWELL_UI_TEST_MAIN(FaultLogReaderTest)
#include "tst_faultlog_reader.moc"

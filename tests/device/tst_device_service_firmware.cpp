/*
 * Checks DeviceService's firmware upgrade from the start call to the final status text: erase with
 * command 18, the image in 8-byte blocks with 19, its length and CRC with 20, the start with 21
 * and version queries with 22. startFirmwareUpdate() has the file read on a pool thread, so tests
 * call waitForImage() before they expect traffic; after that, test::runFirmware() or timers fired
 * by hand move the upgrade on. SimulatedRig plays a whole drive, while ScriptedRig answers what a
 * test scripts and so can withhold, repeat or spoil replies. The spacing test at the end differs:
 * it runs the service on a device thread in real time and measures the gaps between blocks.
 */
#include "core/device/DeviceService.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "tests/support/DeviceServiceTestAccess.h"
#include "tests/support/FakeMotionPlatform.h"
#include "tests/support/ScriptedTransport.h"
#include "tests/support/SignalRecorder.h"
#include "tests/support/SimulatedRig.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <vector>

using namespace fenmoor;
using namespace fenmoor::test;

namespace {

// The default options select mode 0, where the next block does not wait for the reply to the last
// one.
FirmwareUpdateOptions fast() { return FirmwareUpdateOptions{}; }

// Mode 1 waits for the reply to each block. retries counts restarts of the whole image, not
// resends of one block, so slow(2) allows up to three erases. It comes first in the argument list:
// slow(2, 0) means two restarts and no frame delay.
FirmwareUpdateOptions slow(int retries = 2, int frameDelayMs = 20, int ackTimeoutMs = 1000)
{
    FirmwareUpdateOptions options;
    options.mode = 1;
    options.frameDelayMs = frameDelayMs;
    options.ackTimeoutMs = ackTimeoutMs;
    options.retries = retries;
    return options;
}

// The fixed seed gives the same bytes for the same size on each run, so a failing CRC or block
// comparison can be reproduced.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(20261221);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// Collects the first argument of each recorded signal with this name, in the order of emission.
// Repeated values stay in the list, so a test also sees a progress value that was sent twice.
QList<int> intArgs(const SignalRecorder& events, const QByteArray& name)
{
    QList<int> values;
    for (const auto& entry : events.entries) {
        if (entry.name == name)
            values.append(entry.args.value(0).toInt());
    }
    return values;
}

QStringList textArgs(const SignalRecorder& events, const QByteArray& name)
{
    QStringList values;
    for (const auto& entry : events.entries) {
        if (entry.name == name)
            values.append(entry.args.value(0).toString());
    }
    return values;
}

// Progress of a whole upgrade: 0 at the erase, 1 after it, one value per block,
// 99 after the verify, 100 with the version.
QList<int> expectedProgress(qint64 length)
{
    // length must be a multiple of 8, since a shorter last block would get no value here. For 24
    // bytes the blocks give 8*98/24+1 = 33, 16*98/24+1 = 66 and 24*98/24+1 = 99, so the list is 0,
    // 1, 33, 66, 99, 99, 100.
    QList<int> values{0, 1};
    for (qint64 offset = 8; offset <= length; offset += 8)
        values.append(int(std::min<qint64>(99, offset * 98 / length + 1)));
    values.append(99);
    values.append(100);
    return values;
}

// The image is read on a pool thread; hand its result over without letting
// the service's timers run.
void waitForImage()
{
    // The wait comes first so that the reader's result is already posted when the next line
    // delivers it.
    QThreadPool::globalInstance()->waitForDone();
    // processEvents() would also run timers that are due and could send blocks a test has not
    // asked for; the block counts rely on ticks fired by hand.
    QCoreApplication::sendPostedEvents();
}

// A service on a scripted joint (node 2 on channel 0).
struct ScriptedRig : ScriptedJointRig {
    // The version reply is scripted before connecting, so a test starts with a connected, idle
    // service that already knows version V3-118 unless it passes another one.
    explicit ScriptedRig(QByteArray version = versionPayload(3, 118))
    {
        create(std::move(version));
        connect(sessionFor(QStringLiteral("127.0.0.5"), 0, 2));
    }

    // Builds a frame as the joint would send it, for Access::receive() or a responder. Without a
    // sequence argument the frame carries none; tests of duplicate or old replies must pass one.
    CanFrame frame(int command, QByteArray payload, std::optional<std::uint16_t> sequence = {}) const
    {
        CanFrame reply = Access::makeFrame(*service, command, std::move(payload));
        reply.sequence = sequence;
        return reply;
    }
};

}  // namespace

// Each test builds its own rig, so the temporary directory is the one thing they share.
class TestDeviceServiceFirmware : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // The file is closed when this returns, so its bytes are on disk before the service opens it.
    // A second call with the same name overwrites the first image, and a file that can't be opened
    // gives an empty path.
    QString imageFile(const QByteArray& bytes, const QString& name = QStringLiteral("image.bin"))
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write(bytes);
        return path;
    }

private slots:
    void fastBlocksKeepTheirSpacingOnTheDeviceThread();
    void progressOnTheSimulatedDrive_data();
    void progressOnTheSimulatedDrive();
    void hundredKibAcknowledged();
    void shortImageIsPadded();
    void wrongCrcOnTheSimulatedDrive_data();
    void wrongCrcOnTheSimulatedDrive();
    void imageOverTheSimulatedLimit_data();
    void imageOverTheSimulatedLimit();
    void refusals_data();
    void refusals();
    void refusedWhileRunningOnlyLogs();
    void fastModeIgnoresTheSlowLimits();
    void stepFailures_data();
    void stepFailures();
    void restartsTable_data();
    void restartsTable();
    void duplicateAcknowledgementIsDropped();
    void sequenceWrapsForward();
    void missingAcknowledgementRestarts();
    void rebootPollsThenGiveUp();
    void implausibleVersionIsIgnored();
    void featuresAreReadAgainAfterUpgrade();
    void closingTheSessionEndsTheUpgrade();
    void imageIsReadOffTheServiceThread();
    void updateEndedWhileReadingDropsTheImage_data();
    void updateEndedWhileReadingDropsTheImage();
};

void TestDeviceServiceFirmware::progressOnTheSimulatedDrive_data()
{
    QTest::addColumn<int>("mode");
    // The fast row expects the block tick of 2 ms, the acknowledged row the default frameDelayMs
    // of slow().
    QTest::addColumn<int>("pacingMs");
    QTest::addColumn<QString>("transferText");
    QTest::newRow("fast") << 0 << 2 << QStringLiteral("升级区已擦除，正在传输固件");
    QTest::newRow("acknowledged") << 1 << 20 << QStringLiteral("升级区已擦除，正在逐帧确认写入");
}

void TestDeviceServiceFirmware::progressOnTheSimulatedDrive()
{
    QFETCH(int, mode);
    QFETCH(int, pacingMs);
    QFETCH(QString, transferText);

    SimulatedRig rig;
    rig.connect();
    DeviceService& s = *rig.service;
    SignalRecorder events(&s);
    const QByteArray image = randomBytes(1600);
    s.startFirmwareUpdate(imageFile(image), mode == 1 ? slow() : fast());
    waitForImage();
    QCOMPARE(s.operation(), DeviceOperation::Firmware);
    // The two modes are paced by different means: acknowledged blocks by the firmwarePacing timer,
    // fast blocks by a separate block tick. The interval has to be read from the one in use.
    QCOMPARE(mode == 1 ? timerInterval(s, "firmwarePacing") : Access::firmwareBlockTickInterval(s), pacingMs);

    // Progress after block 100 of 200 reads 50.
    for (int block = 1; block < 100; ++block)
        QVERIFY(test::fireFirmwarePacing(s));
    // Block 1 left as soon as the erase was answered, so 99 ticks make 100 blocks. Progress is
    // then 800*98/1600+1 = 50.
    QCOMPARE(rig.sim->count(19), 100);
    QCOMPARE(intArgs(events, "firmwareProgress").last(), 50);

    test::runFirmware(s);
    QCOMPARE(intArgs(events, "firmwareProgress"), expectedProgress(1600));
    QCOMPARE(s.operation(), DeviceOperation::Idle);
    QCOMPARE(s.version(), QStringLiteral("V3-118"));

    // The exact order on the wire, with nothing repeated: one erase, 1600/8 = 200 blocks, the
    // check, the start and one version query.
    QList<int> wire{18};
    for (int block = 0; block < 200; ++block)
        wire.append(19);
    wire += QList<int>{20, 21, 22};
    QCOMPARE(rig.sim->commands(), wire);

    QStringList status = textArgs(events, "firmwareStatusChanged");
    QCOMPARE(status,
             (QStringList{QStringLiteral("正在请求设备擦除升级区"), transferText,
                          QStringLiteral("固件传输完成，正在校验"), QStringLiteral("整包已校验，等待关节重启"),
                          QStringLiteral("整包已校验，等待关节重启并确认版本（1/9）"),
                          QStringLiteral("升级成功，关节已重新上线，设备返回版本 V3-118")}));
    QVERIFY(events.messages().contains(QStringLiteral("固件升级开始")));
    QVERIFY(events.messages().contains(QStringLiteral("任务切换 空闲 → firmware")));
    QVERIFY(events.messages().contains(QStringLiteral("任务切换 firmware → 空闲")));
    QVERIFY(events.messages().contains(QStringLiteral("升级成功，关节已重新上线，设备返回版本 V3-118")));
    QCOMPARE(events.args("jointStatusChanged").value(0).toInt(), -2);
    // The filter leaves out the service's other timers, which may go on running after an upgrade.
    QVERIFY(Access::activeTimers(s).filter(QStringLiteral("firmware")).isEmpty());
}

// A long acknowledged transfer: 102400 bytes are 12800 blocks, far more than there are
// percentages, so the same progress value is expected many times in a row.
void TestDeviceServiceFirmware::hundredKibAcknowledged()
{
    SimulatedRig rig;
    rig.connect();
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"firmwareProgress", "firmwareStatusChanged", "versionChanged"});
    const QByteArray image = randomBytes(100 * 1024);
    s.startFirmwareUpdate(imageFile(image), slow(2, 20, 1000));
    waitForImage();
    test::runFirmware(s);

    QCOMPARE(s.operation(), DeviceOperation::Idle);
    QCOMPARE(events.last("versionChanged").value(0).toString(), QStringLiteral("V3-118"));
    QCOMPARE(textArgs(events, "firmwareStatusChanged").last(),
             QStringLiteral("升级成功，关节已重新上线，设备返回版本 V3-118"));
    QCOMPARE(intArgs(events, "firmwareProgress"), expectedProgress(image.size()));

    // What reached the joint is the file, block by block, and the check that
    // the joint accepted carries its length and CRC.
    QByteArray written;
    QByteArray check;
    for (const CanFrame& frame : rig.sim->sent) {
        if (int(frame.command) == 19)
            written += frame.payload;
        if (int(frame.command) == 20)
            check = frame.payload;
    }
    QCOMPARE(written, image);
    // The check payload is eight bytes, four for the length followed by four for the CRC.
    QCOMPARE(check, Codec::u32(std::uint32_t(image.size())) + Codec::u32(Codec::crc32(image)));
}

// An image that doesn't fill its last block is padded with zero bytes, and the length and CRC in
// the check cover the padding too. A CRC over the bare file would not match what the joint has
// received.
void TestDeviceServiceFirmware::shortImageIsPadded()
{
    SimulatedRig rig;
    rig.connect();
    DeviceService& s = *rig.service;
    const QByteArray image = QByteArray("thirteen byte");
    QCOMPARE(image.size(), 13);
    s.startFirmwareUpdate(imageFile(image), fast());
    waitForImage();
    test::runFirmware(s);
    QCOMPARE(s.version(), QStringLiteral("V3-118"));

    QList<QByteArray> blocks;
    QByteArray check;
    for (const CanFrame& frame : rig.sim->sent) {
        if (int(frame.command) == 19)
            blocks.append(frame.payload);
        if (int(frame.command) == 20)
            check = frame.payload;
    }
    // 13 bytes need 3 more to reach 16. The first block is then "thirteen", the second " byte"
    // followed by three zeros.
    const QByteArray padded = image + QByteArray(3, '\0');
    QCOMPARE(blocks, (QList<QByteArray>{padded.left(8), padded.mid(8)}));
    QCOMPARE(check, Codec::u32(16) + Codec::u32(Codec::crc32(padded)));
}

void TestDeviceServiceFirmware::wrongCrcOnTheSimulatedDrive_data()
{
    QTest::addColumn<FirmwareUpdateOptions>("options");
    // One erase for each attempt: the fast row ends at the first failure, while slow(1) erases
    // once more for its single restart.
    QTest::addColumn<int>("erases");
    QTest::addColumn<QString>("failure");
    QTest::newRow("fast") << fast() << 1 << QStringLiteral("固件升级失败 · 设备报告 CRC 校验失败");
    QTest::newRow("acknowledged, one restart")
        << slow(1) << 2 << QStringLiteral("固件升级失败 · 设备报告 CRC 校验失败 · 整包重试已用尽 · 1/1");
}

// A rejected check must not lead to the start command. In acknowledged mode it restarts the whole
// image until the restarts are used up; in fast mode it ends the upgrade at once.
void TestDeviceServiceFirmware::wrongCrcOnTheSimulatedDrive()
{
    QFETCH(FirmwareUpdateOptions, options);
    QFETCH(int, erases);
    QFETCH(QString, failure);

    SimulatedRig rig;
    rig.connect();
    // The check leaves with one CRC bit flipped.
    rig.sim->alter = [](CanFrame& frame) {
        // Bytes 0 to 3 hold the length and stay as they are, so the drive reports a CRC failure
        // and not a length mismatch. The hook stays in place for the restart, which therefore
        // fails in the same way.
        if (int(frame.command) == 20 && frame.payload.size() == 8)
            frame.payload[4] = char(frame.payload[4] ^ 0x01);
    };
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"firmwareStatusChanged", "message"});
    s.startFirmwareUpdate(imageFile(randomBytes(64)), options);
    waitForImage();
    test::runFirmware(s);

    QCOMPARE(rig.sim->count(18), erases);
    QCOMPARE(rig.sim->count(21), 0);
    QCOMPARE(textArgs(events, "firmwareStatusChanged").last(), failure);
    QCOMPARE(events.messages().last(), failure);
    // The announcement of a restart is expected just in the row that has one.
    if (erases > 1)
        QVERIFY(textArgs(events, "firmwareStatusChanged")
                    .contains(QStringLiteral("固件升级 · 设备报告 CRC 校验失败 · 将重新擦除并整包重试 · 1/1")));
    QCOMPARE(s.operation(), DeviceOperation::Idle);
    QVERIFY(Access::activeTimers(s).filter(QStringLiteral("firmware")).isEmpty());
}

// Sends one block more than the drive can hold: 256*1024 bytes are 32768 blocks, and the 8 extra
// bytes make block 32769.
void TestDeviceServiceFirmware::imageOverTheSimulatedLimit_data()
{
    QTest::addColumn<FirmwareUpdateOptions>("options");
    QTest::addColumn<QString>("failure");
    // The drive holds 256 KiB; block 32769 is refused with code 1.
    QTest::newRow("acknowledged") << slow(2, 0)
                                  << QStringLiteral("固件升级失败 · 数据帧写入失败 · 32769/32769 · 设备错误码 · 0x01");
    // Without acknowledgements the refusal goes unseen and the check is never answered.
    QTest::newRow("fast") << fast() << QStringLiteral("固件升级失败 · 等待校验应答超时");
}

void TestDeviceServiceFirmware::imageOverTheSimulatedLimit()
{
    QFETCH(FirmwareUpdateOptions, options);
    QFETCH(QString, failure);

    SimulatedRig rig;
    rig.connect();
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"firmwareStatusChanged"});
    s.startFirmwareUpdate(imageFile(randomBytes(256 * 1024 + 8)), options);
    waitForImage();
    test::runFirmware(s);
    // In fast mode runFirmware() gets as far as the unanswered check, so the timeout has to be
    // fired by hand. In acknowledged mode the upgrade has already failed by now.
    if (options.mode == 0) {
        QCOMPARE(Access::interval(s, "firmwareStepTimeout"), 3000);
        QVERIFY(fireTimer(s, "firmwareStepTimeout"));
    }
    QCOMPARE(textArgs(events, "firmwareStatusChanged").last(), failure);
    QCOMPARE(s.operation(), DeviceOperation::Idle);
    QCOMPARE(rig.sim->count(21), 0);
}

void TestDeviceServiceFirmware::refusals_data()
{
    // Selects the setup made in refusals(). "file" leaves the rig ready and the image valid, so
    // that the options alone can cause the refusal; a misspelt tag would silently do the same.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<FirmwareUpdateOptions>("options");
    QTest::addColumn<QString>("text");

    const QString outOfRange = QStringLiteral("固件升级失败 · 慢速升级设置超出范围");
    // These six rows hold values outside the slow limits. Other tests run with a frame delay of 0
    // and with 0 retries, so both of those are accepted.
    QTest::newRow("frame delay 2001") << "file" << slow(2, 2001) << outOfRange;
    QTest::newRow("frame delay -1") << "file" << slow(2, -1) << outOfRange;
    QTest::newRow("ack timeout 99") << "file" << slow(2, 20, 99) << outOfRange;
    QTest::newRow("ack timeout 30001") << "file" << slow(2, 20, 30001) << outOfRange;
    QTest::newRow("retries 6") << "file" << slow(6) << outOfRange;
    QTest::newRow("retries -1") << "file" << slow(-1) << outOfRange;
    QTest::newRow("missing file") << "missing" << fast() << QStringLiteral("固件升级失败 · 无法打开固件文件");
    QTest::newRow("empty file") << "empty" << fast() << QStringLiteral("固件升级失败 · 固件文件为空");
    QTest::newRow("one byte over the largest image")
        << "huge" << fast() << QStringLiteral("固件升级失败 · 固件文件过大");
    // One text serves all four states in which the service can't take the task.
    const QString busy = QStringLiteral("固件升级需要已连接、已失能且无其他任务");
    QTest::newRow("not connected") << "disconnected" << fast() << busy;
    QTest::newRow("enabled") << "enabled" << fast() << busy;
    QTest::newRow("other task") << "task" << fast() << busy;
    QTest::newRow("power handshake") << "handshake" << fast() << busy;
}

// A refused start reports its text once as status and once as message, sends no frame, emits no
// progress and leaves the current operation as it was.
void TestDeviceServiceFirmware::refusals()
{
    QFETCH(QString, situation);
    QFETCH(FirmwareUpdateOptions, options);
    QFETCH(QString, text);

    ScriptedRig rig;
    DeviceService& s = *rig.service;
    QString path = imageFile(randomBytes(16));
    if (situation == "missing")
        path = m_dir.filePath(QStringLiteral("no-such.bin"));
    else if (situation == "empty")
        path = imageFile({}, QStringLiteral("empty.bin"));
    else if (situation == "huge") {
        // Sparse: the size is refused before anything is read.
        path = imageFile({}, QStringLiteral("huge.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(qint64(2147483640) + 1));
    } else if (situation == "disconnected")
        s.disconnectDevice();
    else if (situation == "enabled")
        Access::setEnabled(s, true);
    else if (situation == "task")
        Access::setOperation(s, DeviceOperation::Calibration);
    else if (situation == "handshake")
        Access::setPowerState(s, DeviceService::EnablePending);
    // Read after the setup, because the "task" row has just put the service into Calibration and a
    // refused start must not reset that to Idle.
    const DeviceOperation before = s.operation();

    // Recording starts, and the sent list is emptied, after the setup. Frames and signals from
    // connecting or disconnecting would otherwise be counted against the refused start.
    SignalRecorder events(&s, {"firmwareStatusChanged", "message", "firmwareProgress"});
    rig.wire->clearSent();
    s.startFirmwareUpdate(path, options);
    // Some refusals depend on the file, so the pool thread must be finished before the absence of
    // traffic means anything.
    waitForImage();
    QVERIFY(rig.wire->sent.isEmpty());
    QCOMPARE(textArgs(events, "firmwareStatusChanged"), QStringList{text});
    QCOMPARE(events.messages(), QStringList{text});
    QCOMPARE(events.count("firmwareProgress"), 0);
    QCOMPARE(s.operation(), before);
}

// Unlike the refusals of an idle service, a start during an upgrade leaves the status signal
// alone, so a listener keeps the text of the upgrade that is running.
void TestDeviceServiceFirmware::refusedWhileRunningOnlyLogs()
{
    ScriptedRig rig;
    DeviceService& s = *rig.service;
    // No reply to the erase is scripted, so the first upgrade stays at that step while the second
    // start comes in.
    s.startFirmwareUpdate(imageFile(randomBytes(16)), fast());
    waitForImage();
    QCOMPARE(s.operation(), DeviceOperation::Firmware);
    SignalRecorder events(&s, {"firmwareStatusChanged", "message"});
    s.startFirmwareUpdate(imageFile(randomBytes(16)), fast());
    waitForImage();
    QCOMPARE(events.count("firmwareStatusChanged"), 0);
    QCOMPARE(events.messages(), QStringList{QStringLiteral("固件升级需要已连接、已失能且无其他任务")});
    QCOMPARE(rig.wire->count(18), 1);
}

// The three values are outside the slow limits, since refusals() already rejects 2001, 99 and 6.
// In mode 0 they are neither checked nor used.
void TestDeviceServiceFirmware::fastModeIgnoresTheSlowLimits()
{
    ScriptedRig rig;
    DeviceService& s = *rig.service;
    FirmwareUpdateOptions options;
    options.frameDelayMs = 5000;
    options.ackTimeoutMs = 1;
    options.retries = 9;
    s.startFirmwareUpdate(imageFile(randomBytes(16)), options);
    waitForImage();
    QCOMPARE(s.operation(), DeviceOperation::Firmware);
    QCOMPARE(rig.wire->count(18), 1);
    // The erase waits its own 3000 ms and not the 1 ms given as ackTimeoutMs.
    QCOMPARE(Access::interval(s, "firmwareStepTimeout"), 3000);
}

void TestDeviceServiceFirmware::stepFailures_data()
{
    QTest::addColumn<int>("failedSend");  // -1: none
    // Status byte in the reply to command 18: 0 means erased, and 1 ends the upgrade.
    QTest::addColumn<int>("eraseAnswer");
    // Status byte in the reply to command 20: 0 passes, 1 and 2 have texts of their own, and the
    // other two codes used here are shown as two hex digits.
    QTest::addColumn<int>("verifyAnswer");
    QTest::addColumn<QString>("text");
    QTest::newRow("erase send") << 18 << 0 << 0 << QStringLiteral("固件升级失败 · 命令 18 发送失败");
    QTest::newRow("block send") << 19 << 0 << 0 << QStringLiteral("固件升级失败 · 命令 19 发送失败");
    QTest::newRow("verify send") << 20 << 0 << 0 << QStringLiteral("固件升级失败 · 命令 20 发送失败");
    QTest::newRow("start send") << 21 << 0 << 0 << QStringLiteral("固件升级失败 · 命令 21 发送失败");
    QTest::newRow("erase refused") << -1 << 1 << 0 << QStringLiteral("固件升级失败 · 设备擦除升级区失败");
    QTest::newRow("verify 0x1A") << -1 << 0 << 0x1A << QStringLiteral("固件升级失败 · 校验错误码 · 0x1A");
    QTest::newRow("verify 0x05") << -1 << 0 << 0x05 << QStringLiteral("固件升级失败 · 校验错误码 · 0x05");
    QTest::newRow("verify length") << -1 << 0 << 1 << QStringLiteral("固件升级失败 · 设备报告长度不一致");
    QTest::newRow("verify crc") << -1 << 0 << 2 << QStringLiteral("固件升级失败 · 设备报告 CRC 校验失败");
}

// Breaks one step at a time in fast mode, where each of these failures ends the upgrade without a
// restart. Blocks need no scripted reply in this mode.
void TestDeviceServiceFirmware::stepFailures()
{
    QFETCH(int, failedSend);
    QFETCH(int, eraseAnswer);
    QFETCH(int, verifyAnswer);
    QFETCH(QString, text);

    ScriptedRig rig;
    rig.wire->answer(18, QByteArray(1, char(eraseAnswer)));
    rig.wire->answer(20, QByteArray(1, char(verifyAnswer)));
    if (failedSend >= 0)
        rig.wire->failSends(failedSend, 1);
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"firmwareStatusChanged"});
    s.startFirmwareUpdate(imageFile(randomBytes(24)), fast());
    waitForImage();
    test::runFirmware(s);
    QCOMPARE(textArgs(events, "firmwareStatusChanged").last(), text);
    QCOMPARE(s.operation(), DeviceOperation::Idle);
    // The start may be attempted just in the row that makes it fail. In the other rows the upgrade
    // must have ended before it.
    if (failedSend != 21)
        QCOMPARE(rig.wire->count(21), 0);
}

// With n restarts allowed, a joint that stays silent sees n + 1 erases before the upgrade gives
// up.
void TestDeviceServiceFirmware::restartsTable_data()
{
    QTest::addColumn<int>("retries");
    QTest::addColumn<bool>("answerErase");
    QTest::addColumn<int>("erases");
    QTest::addColumn<QString>("failure");
    QTest::newRow("no restarts, erase silent") << 0 << false << 1 << QStringLiteral("固件升级失败 · 等待擦除应答超时");
    // 16 bytes are two blocks, and the first one gets no answer, hence "1/2" and the 1000 ms
    // timeout. The "2/2" at the end counts the restarts.
    QTest::newRow("two restarts, blocks silent")
        << 2 << true << 3 << QStringLiteral("固件升级失败 · 等待数据帧应答超时 · 1/2 · 1000 ms · 整包重试已用尽 · 2/2");
    QTest::newRow("one restart, erase silent")
        << 1 << false << 2 << QStringLiteral("固件升级失败 · 等待擦除应答超时 · 整包重试已用尽 · 1/1");
}

void TestDeviceServiceFirmware::restartsTable()
{
    QFETCH(int, retries);
    QFETCH(bool, answerErase);
    QFETCH(int, erases);
    QFETCH(QString, failure);

    ScriptedRig rig;
    if (answerErase)
        rig.wire->answer(18, QByteArray(1, '\0'));
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"firmwareStatusChanged"});
    s.startFirmwareUpdate(imageFile(randomBytes(16)), slow(retries));
    waitForImage();
    // Each round starts with its erase already sent. It fires the timeout of the silent step and
    // then, except in the last round, the delay that leads to the next erase.
    for (int round = 0; round < erases; ++round) {
        QCOMPARE(rig.wire->count(18), round + 1);
        // A silent block waits the ackTimeoutMs of slow(), a silent erase the fixed 3000 ms.
        QCOMPARE(Access::interval(s, "firmwareStepTimeout"), answerErase ? 1000 : 3000);
        QVERIFY(fireTimer(s, "firmwareStepTimeout"));
        if (round + 1 < erases) {
            // The timer that spaces the blocks also holds the delay before a restart, so its
            // interval changes from frameDelayMs to ackTimeoutMs here.
            QCOMPARE(Access::interval(s, "firmwarePacing"), 1000);  // the restart waits ackTimeoutMs
            QVERIFY(fireTimer(s, "firmwarePacing"));
        }
    }
    QCOMPARE(rig.wire->count(18), erases);
    QCOMPARE(textArgs(events, "firmwareStatusChanged").last(), failure);
    QCOMPARE(s.operation(), DeviceOperation::Idle);
    QVERIFY(Access::activeTimers(s).filter(QStringLiteral("firmware")).isEmpty());
}

// A reply counts when its sequence is newer than the last accepted one. Without that rule a
// repeated reply to block 1 would pass for the reply to block 2, and the transfer would run ahead
// of what the joint has written.
void TestDeviceServiceFirmware::duplicateAcknowledgementIsDropped()
{
    ScriptedRig rig;
    DeviceService& s = *rig.service;
    // Block acknowledgements carry the adapter's sequence numbers; the script
    // says which sequence each reply to 19 has (none: unanswered).
    QList<std::optional<std::uint16_t>> blockSequences{std::uint16_t(10), std::uint16_t(10)};
    // The erase is answered with 7, so the first block reply at 10 is newer and accepted, while
    // the second one, also 10, is not.
    std::uint16_t next = 7;
    rig.wire->responder = [&](const CanFrame& request) -> QList<CanFrame> {
        const int command = int(request.command);
        if (command == 18 || command == 20)
            return {rig.frame(command, QByteArray(1, '\0'), next++)};
        if (command == 19 && !blockSequences.isEmpty()) {
            const auto sequence = blockSequences.takeFirst();
            if (sequence)
                return {rig.frame(19, QByteArray(1, '\0'), *sequence)};
        }
        return {};
    };
    SignalRecorder events(&s, {"firmwareProgress"});
    s.startFirmwareUpdate(imageFile(randomBytes(24)), slow());
    waitForImage();
    QCOMPARE(rig.wire->count(19), 1);
    QCOMPARE(intArgs(events, "firmwareProgress"), (QList<int>{0, 1, 33}));

    // Block 2 meets the repeated acknowledgement of block 1: dropped.
    QVERIFY(fireTimer(s, "firmwarePacing"));
    QCOMPARE(rig.wire->count(19), 2);
    QCOMPARE(intArgs(events, "firmwareProgress").last(), 33);
    // Block 2 is still waiting for its reply: the timeout runs, and the pacing for block 3 has not
    // begun.
    QVERIFY(Access::isActive(s, "firmwareStepTimeout"));
    QVERIFY(!Access::isActive(s, "firmwarePacing"));

    // The real acknowledgement, newer, moves on by one block only.
    Access::receive(s, rig.frame(19, QByteArray(1, '\0'), 11));
    QCOMPARE(intArgs(events, "firmwareProgress").last(), 66);
    // The same sequence again while the pacing timer runs: it is dropped too, so the next tick
    // sends block 3 and not a later one.
    Access::receive(s, rig.frame(19, QByteArray(1, '\0'), 11));
    QCOMPARE(intArgs(events, "firmwareProgress").last(), 66);
    QVERIFY(fireTimer(s, "firmwarePacing"));
    QCOMPARE(rig.wire->count(19), 3);
}

// Sequence numbers are 16 bits wide and wrap to 0, so newer has to be judged by the distance
// modulo 65536. A plain comparison would take 0x0000 for older than 0xFFFF and stall the transfer.
void TestDeviceServiceFirmware::sequenceWrapsForward()
{
    ScriptedRig rig;
    DeviceService& s = *rig.service;
    // One number for the erase and one for each of the three blocks. The list is then empty, so
    // the check goes unanswered and its replies can be fed in by hand.
    QList<std::uint16_t> sequences{0xFFFE, 0xFFFF, 0x0000, 0x0001};
    rig.wire->responder = [&](const CanFrame& request) -> QList<CanFrame> {
        const int command = int(request.command);
        if ((command == 18 || command == 19) && !sequences.isEmpty())
            return {rig.frame(command, QByteArray(1, '\0'), sequences.takeFirst())};
        return {};
    };
    SignalRecorder events(&s, {"firmwareProgress"});
    s.startFirmwareUpdate(imageFile(randomBytes(24)), slow());
    waitForImage();
    QVERIFY(fireTimer(s, "firmwarePacing"));
    QVERIFY(fireTimer(s, "firmwarePacing"));
    // Erase at 0xFFFE, blocks at 0xFFFF, 0x0000 and 0x0001: all newer.
    QCOMPARE(intArgs(events, "firmwareProgress"), (QList<int>{0, 1, 33, 66, 99}));
    // A reply from before the wrap is old.
    QVERIFY(fireTimer(s, "firmwarePacing"));  // stage 4 → check sent
    QCOMPARE(rig.wire->count(20), 1);
    // 0xFFFF lies two steps behind the last accepted 0x0001, although it is the larger number, so
    // the start must not follow.
    Access::receive(s, rig.frame(20, QByteArray(1, '\0'), 0xFFFF));
    QCOMPARE(rig.wire->count(21), 0);
    Access::receive(s, rig.frame(20, QByteArray(1, '\0'), 0x0002));
    QCOMPARE(rig.wire->count(21), 1);
}

// A block without a reply is not sent again by itself. After the timeout the whole image starts
// over, beginning with a new erase.
void TestDeviceServiceFirmware::missingAcknowledgementRestarts()
{
    ScriptedRig rig;
    rig.wire->answer(18, QByteArray(1, '\0'));
    rig.wire->answer(19, QByteArray(1, '\0'), 1);  // block 1 only
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"firmwareStatusChanged", "firmwareProgress"});
    s.startFirmwareUpdate(imageFile(randomBytes(24)), slow(2, 20, 400));
    waitForImage();
    QVERIFY(fireTimer(s, "firmwarePacing"));
    QCOMPARE(rig.wire->count(19), 2);
    // ackTimeoutMs is used twice, as the wait for the reply and then as the delay before the
    // restart.
    QCOMPARE(Access::interval(s, "firmwareStepTimeout"), 400);
    QVERIFY(fireTimer(s, "firmwareStepTimeout"));
    QCOMPARE(textArgs(events, "firmwareStatusChanged").last(),
             QStringLiteral("固件升级 · 等待数据帧应答超时 · 2/3 · 400 ms · 将重新擦除并整包重试 · 1/2"));
    QCOMPARE(Access::interval(s, "firmwarePacing"), 400);
    QVERIFY(fireTimer(s, "firmwarePacing"));
    // The whole image again, from the erase and from progress 0.
    QCOMPARE(rig.wire->count(18), 2);
    // The first three values were 0, 1 and 33. The one scripted block reply is used up, so the
    // second attempt gets no further than 1.
    QCOMPARE(intArgs(events, "firmwareProgress").mid(3), (QList<int>{0, 1}));
}

// After the start command the joint is asked for its version up to nine times. If it stays silent,
// the upgrade ends with a text that says the check passed but the version is unconfirmed, and the
// image is not sent again.
void TestDeviceServiceFirmware::rebootPollsThenGiveUp()
{
    ScriptedRig rig;
    rig.wire->answer(18, QByteArray(1, '\0'));
    rig.wire->answer(20, QByteArray(1, '\0'));
    // The version reply had to work for connecting, so it is switched off here and not left out of
    // the script.
    rig.wire->silence(22);  // the joint does not come back
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"firmwareStatusChanged", "firmwareProgress"});
    s.startFirmwareUpdate(imageFile(randomBytes(8)), fast());
    waitForImage();
    test::runFirmware(s);
    QCOMPARE(rig.wire->count(21), 1);
    QCOMPARE(intArgs(events, "firmwareProgress").last(), 99);

    // The waits grow from 750 to 3000 ms and add up to 4000 + 6*3000 = 22000 ms for the joint to
    // come back.
    const QList<int> waits{750, 1250, 2000, 3000, 3000, 3000, 3000, 3000, 3000};
    for (int poll = 0; poll < 9; ++poll) {
        // runFirmware() leaves off with the first query already sent, so the count starts at 1.
        // Each timeout but the ninth sends the next query.
        QCOMPARE(rig.wire->count(22), poll + 1);
        QCOMPARE(Access::interval(s, "firmwareStepTimeout"), waits[poll]);
        QCOMPARE(textArgs(events, "firmwareStatusChanged").last(),
                 QStringLiteral("整包已校验，等待关节重启并确认版本（%1/9）").arg(poll + 1));
        QVERIFY(fireTimer(s, "firmwareStepTimeout"));
    }
    QCOMPARE(rig.wire->count(22), 9);
    QCOMPARE(textArgs(events, "firmwareStatusChanged").last(),
             QStringLiteral("整包校验通过，尚未确认复位后版本。请核对节点和速率，未重复刷写。"));
    QCOMPARE(s.operation(), DeviceOperation::Idle);
    QCOMPARE(rig.wire->count(18), 1);  // nothing was flashed again
}

// Not every reply to 22 proves that the joint is back: it must come after the start command and
// hold a plausible version. Until then the upgrade goes on waiting.
void TestDeviceServiceFirmware::implausibleVersionIsIgnored()
{
    ScriptedRig rig;
    rig.wire->answer(18, QByteArray(1, '\0'));
    rig.wire->answer(20, QByteArray(1, '\0'));
    rig.wire->silence(22);
    DeviceService& s = *rig.service;
    s.startFirmwareUpdate(imageFile(randomBytes(8)), fast());
    waitForImage();
    // Before the start the version replies are not for the upgrade.
    Access::receive(s, rig.frame(22, versionPayload(614, 1214)));
    QCOMPARE(s.version(), QStringLiteral("V3-118"));
    test::runFirmware(s);
    QCOMPARE(rig.wire->count(22), 1);
    // A first number of 0 or 0xFFFF is rejected, and so is a payload of three bytes.
    for (const QByteArray& payload : {versionPayload(0, 1), versionPayload(0xFFFF, 1), QByteArray(3, '\1')}) {
        Access::receive(s, rig.frame(22, payload));
        QCOMPARE(s.operation(), DeviceOperation::Firmware);
    }
    // Two bytes are enough. The second number then reads 0, which gives V7-0.
    Access::receive(s, rig.frame(22, Codec::u16(7)));
    QCOMPARE(s.version(), QStringLiteral("V7-0"));
    QCOMPARE(s.operation(), DeviceOperation::Idle);
}

void TestDeviceServiceFirmware::featuresAreReadAgainAfterUpgrade()
{
    // A drive whose firmware answers the feature query.
    ScriptedRig rig(versionPayload(614, 1214));
    DeviceService& s = *rig.service;
    // The constructor has already connected once. Connecting again with an empty sent list shows
    // that this version leads to exactly one feature query, command 55.
    s.disconnectDevice();
    rig.wire->clearSent();
    s.connectSession(sessionFor(QStringLiteral("127.0.0.5"), 0, 2));
    QCOMPARE(rig.wire->count(55), 1);
    rig.wire->answer(18, QByteArray(1, '\0'));
    rig.wire->answer(20, QByteArray(1, '\0'));
    rig.wire->clearSent();

    s.startFirmwareUpdate(imageFile(randomBytes(8)), fast());
    waitForImage();
    test::runFirmware(s);
    QCOMPARE(s.operation(), DeviceOperation::Idle);
    // Taken from the start command on: the returned version is followed by a new feature query,
    // since the features read before the upgrade belong to the old firmware.
    QCOMPARE(rig.wire->sentCommands().mid(rig.wire->sentCommands().indexOf(21)), (QList<int>{21, 22, 55}));
}

void TestDeviceServiceFirmware::closingTheSessionEndsTheUpgrade()
{
    ScriptedRig rig;
    rig.wire->answer(18, QByteArray(1, '\0'));
    rig.wire->answer(19, QByteArray(1, '\0'));
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"firmwareStatusChanged"});
    s.startFirmwareUpdate(imageFile(randomBytes(64)), slow());
    waitForImage();
    // The first block has been acknowledged and the next one is due, so the session is closed with
    // a timer running. Left active, that timer would go on with the transfer after the disconnect.
    QVERIFY(Access::isActive(s, "firmwarePacing"));
    s.disconnectDevice();
    QCOMPARE(textArgs(events, "firmwareStatusChanged").last(), QStringLiteral("固件升级中断 · 设备连接已断开"));
    QCOMPARE(s.operation(), DeviceOperation::Idle);
    QVERIFY(Access::activeTimers(s).filter(QStringLiteral("firmware")).isEmpty());
}

void TestDeviceServiceFirmware::imageIsReadOffTheServiceThread()
{
    ScriptedRig rig;
    rig.wire->answer(18, QByteArray(1, '\0'));
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"firmwareProgress", "message"});
    // 1003 bytes are not a multiple of 8; 5 zeros bring them to 1008, or 126 blocks.
    const QByteArray image = randomBytes(1003);
    s.startFirmwareUpdate(imageFile(image), fast());
    // The call returns with the task taken and nothing sent yet.
    QCOMPARE(s.operation(), DeviceOperation::Firmware);
    QCOMPARE(events.messages().last(), QStringLiteral("固件升级开始"));
    // This can't race with the pool thread: even a finished read waits as a posted event until
    // waitForImage() delivers it.
    QVERIFY(rig.wire->sent.isEmpty());
    QCOMPARE(events.count("firmwareProgress"), 0);

    waitForImage();
    QCOMPARE(rig.wire->sentCommands(), (QList<int>{18, 19}));
    // The erase and then block 1. With 1008 bytes the first block gives 8*98/1008+1 = 1, the same
    // value as the finished erase.
    QCOMPARE(intArgs(events, "firmwareProgress"), (QList<int>{0, 1, 1}));
    test::runFirmware(s);
    QByteArray check;
    for (const CanFrame& frame : rig.wire->sent) {
        if (int(frame.command) == 20)
            check = frame.payload;
    }
    const QByteArray padded = image + QByteArray(5, '\0');
    QCOMPARE(check, Codec::u32(1008) + Codec::u32(Codec::crc32(padded)));
}

void TestDeviceServiceFirmware::updateEndedWhileReadingDropsTheImage_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("text");
    QTest::newRow("session closed") << "close" << QStringLiteral("固件升级中断 · 设备连接已断开");
    QTest::newRow("disable request") << "disable" << QStringLiteral("失能请求已中止固件传输");
}

// The upgrade can end while its image is still being read. The result that arrives afterwards
// belongs to no running upgrade and must not start an erase.
void TestDeviceServiceFirmware::updateEndedWhileReadingDropsTheImage()
{
    QFETCH(QString, end);
    QFETCH(QString, text);

    ScriptedRig rig;
    DeviceService& s = *rig.service;
    SignalRecorder events(&s, {"firmwareStatusChanged"});
    s.startFirmwareUpdate(imageFile(randomBytes(64)), fast());
    // A second start while the image is read is refused as for a running update.
    s.startFirmwareUpdate(imageFile(randomBytes(64), QStringLiteral("other.bin")), fast());
    // The second start logs its refusal and leaves the status alone. Its image has a file name of
    // its own because imageFile() would otherwise truncate the file being read.
    QCOMPARE(events.count("firmwareStatusChanged"), 0);
    if (end == "close")
        s.disconnectDevice();
    else
        s.setEnabled(false);
    QCOMPARE(textArgs(events, "firmwareStatusChanged"), QStringList{text});
    // Checks just that the upgrade has let go of the service, whichever way it was ended.
    QVERIFY(s.operation() != DeviceOperation::Firmware);
    rig.wire->clearSent();

    // The late result is delivered here; the checks below show that it sends no erase, adds no
    // status and starts no timer.
    waitForImage();
    QCOMPARE(rig.wire->count(18), 0);
    QCOMPARE(events.count("firmwareStatusChanged"), 1);
    QVERIFY(Access::activeTimers(s).filter(QStringLiteral("firmware")).isEmpty());
}

namespace {

// Answers the upgrade's steps at once and notes when each block left.
class TimedJoint : public test::ScriptedTransport {
public:
    bool send(const CanFrame& frame) override
    {
        // The time is taken before the frame is passed on, so the work done for the reply is not
        // part of it.
        if (int(frame.command) == 19)
            blockSentNs.push_back(motion::steadyNowNs());
        return ScriptedTransport::send(frame);
    }
    std::vector<std::int64_t> blockSentNs;  // device thread, read after the transfer
};

}  // namespace

// Real time, on a device thread: the fast blocks are paced by the thread's
// high-resolution loop, never closer than 2 ms and without the wake-up delay
// of a re-armed timer added to every gap.
void TestDeviceServiceFirmware::fastBlocksKeepTheirSpacingOnTheDeviceThread()
{
    auto log = std::make_shared<test::MotionPlatformLog>();
    DeviceIoThread thread(std::make_unique<test::FakeMotionPlatform>(log));
    thread.start();
    QObject context;
    context.moveToThread(&thread);
    // Runs the work on the device thread and waits for it, so the lambdas may use the test's local
    // variables by reference. Calling it from the device thread itself would deadlock, and it
    // needs the thread's event loop, so it can't be used after shutDown().
    const auto onDevice = [&](auto work) { QMetaObject::invokeMethod(&context, work, Qt::BlockingQueuedConnection); };

    const QString path = imageFile(randomBytes(8 * 64));
    TimedJoint* joint = nullptr;
    DeviceService* service = nullptr;
    // Written on the device thread and polled on the test thread, hence atomic.
    std::atomic<int> progress{0};
    onDevice([&] {
        auto owned = std::make_unique<TimedJoint>();
        // The service takes ownership of the transport. This pointer is for reading the times and
        // is not used once the service has been deleted.
        joint = owned.get();
        joint->answer(22, versionPayload(3, 118));
        for (int command : {18, 19, 20})
            joint->answer(command, QByteArray(1, '\0'));
        service = new DeviceService(std::move(owned));
        QObject::connect(service, &DeviceService::firmwareProgress, service, [&](int percent) { progress = percent; });
        service->connectSession(sessionFor(QStringLiteral("127.0.0.5"), 0, 2));
        service->startFirmwareUpdate(path, FirmwareUpdateOptions{});
    });
    // 99 first appears with block 64, as 512*98/512+1 = 99; block 63 gives 504*98/512+1 = 97.
    // Reaching it therefore means that the whole image has left.
    QTRY_VERIFY_WITH_TIMEOUT(progress >= 99, 20000);
    std::vector<std::int64_t> sent;
    // The times are copied, and the service is disconnected and deleted, on the thread it lives
    // on. This has to happen before the thread is shut down.
    onDevice([&] {
        sent = joint->blockSentNs;
        service->disconnectDevice();
        delete service;
    });
    thread.shutDown();

    QCOMPARE(sent.size(), std::size_t(64));
    std::vector<double> gapsMs;
    for (std::size_t i = 1; i < sent.size(); ++i)
        gapsMs.push_back(double(sent[i] - sent[i - 1]) / 1e6);
    // Sorting puts the smallest gap first and the median in the middle: 64 blocks give 63 gaps, so
    // index 31.
    std::sort(gapsMs.begin(), gapsMs.end());
    QVERIFY2(gapsMs.front() >= 2.0, qPrintable(QString::number(gapsMs.front())));
    // The median is tested and not the largest gap, so a single pause of a busy machine doesn't
    // fail the test, while a delay added to each gap does.
    QVERIFY2(gapsMs[gapsMs.size() / 2] < 2.3, qPrintable(QString::number(gapsMs[gapsMs.size() / 2])));
    QVERIFY(log->count(QStringLiteral("begin")) >= 1);  // the loop's fine timing paced them
}

// The test class is declared in this source file, so its moc output has to be included below for
// the build to find its meta-object.
BRACKWELL_TEST_MAIN(TestDeviceServiceFirmware)
#include "tst_device_service_firmware.moc"

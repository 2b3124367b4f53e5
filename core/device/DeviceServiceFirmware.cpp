/*
 * Replaces the drive's firmware. The image is read on a pool thread, then m_firmware.stage moves
 * through erase, transfer, verification, reboot and version polls; a reply counts only in the
 * stage that waits for it, and the step timer limits those waits. Mode 1 waits for the
 * acknowledgement of each block and can restart the whole image, while the fast mode sends on a 2
 * ms tick and relies on the final check. Signals and sends may end the update, so the stage is
 * often compared again after them. Errors leave through failFirmwareUpdate.
 */
#include "core/device/DeviceService.h"

#include "core/protocol/LegacyCanFdCodec.h"

#include <QFile>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <iterator>

// Firmware upgrade: erase (18), 8-byte blocks (19), length and CRC check (20),
// start (21), then the version (22) read back after the reboot.

namespace fenmoor {

namespace {

// The largest multiple of 8 below 2^31, so rounding a permitted size up to whole blocks still fits
// a signed 32-bit number.
constexpr qint64 largestImage = 2147483640;
// Fast mode: the drive programs each block; two never come closer than this.
constexpr std::int64_t fastBlockSpacingNs = 2'000'000;
// Wait after each version query before the next one, 22 s in total. The number of entries is also
// the number of polls; the status text in queryFirmwareAfterBoot spells out the 9 and must change
// with it.
constexpr int rebootPollWaitsMs[] = {750, 1250, 2000, 3000, 3000, 3000, 3000, 3000, 3000};
constexpr int rebootPolls = int(std::size(rebootPollWaitsMs));

QString hexByte(quint8 value) { return QStringLiteral("%1").arg(uint(value), 2, 16, QLatin1Char('0')).toUpper(); }

}  // namespace

// Loading is tested separately because the stage is still None while the image is being read.
bool DeviceService::firmwareRunning() const { return m_firmware.stage != FirmwareStage::None || m_firmware.loading; }

bool DeviceService::firmwareAwaitingVersion() const
{
    return m_firmware.stage == FirmwareStage::Rebooting || m_firmware.stage == FirmwareStage::VersionPolls;
}

void DeviceService::startFirmwareUpdate(const QString& path, FirmwareUpdateOptions options)
{
    if (m_state != Connected || m_power.enabled || m_operation != DeviceOperation::Idle || m_power.state != Stable) {
        const QString text = QStringLiteral("固件升级需要已连接、已失能且无其他任务");
        // A refused second start must not overwrite the status line of the update in progress; it
        // gets the message only.
        if (!firmwareRunning())
            emit firmwareStatusChanged(text);
        emit message(text);
        return;
    }
    if (options.mode == 1
        && (options.frameDelayMs < 0 || options.frameDelayMs > 2000 || options.ackTimeoutMs < 100
            || options.ackTimeoutMs > 30000 || options.retries < 0 || options.retries > 5)) {
        failFirmwareUpdate(QStringLiteral("固件升级失败 · 慢速升级设置超出范围"));
        return;
    }

    // The size is checked here; reading and the CRC, which take long for a
    // large image, run off the device thread.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        failFirmwareUpdate(QStringLiteral("固件升级失败 · 无法打开固件文件"));
        return;
    }
    const qint64 size = file.size();
    file.close();
    if (size <= 0) {
        failFirmwareUpdate(QStringLiteral("固件升级失败 · 固件文件为空"));
        return;
    }
    if (size > largestImage) {
        failFirmwareUpdate(QStringLiteral("固件升级失败 · 固件文件过大"));
        return;
    }

    m_firmware.options = options;
    m_firmware.restarts = 0;
    m_firmware.polls = 0;
    clearFirmwareSequenceFilter();
    m_firmwareRebootTimer.stop();

    cancelJointRead();
    emit jointStatusChanged(-2, 0, 0);
    stopMotion();
    stopLinearity();
    setOperation(DeviceOperation::Firmware);
    emit message(QStringLiteral("固件升级开始"));
    // Slots of the signals above may have ended the operation or the connection, and then no read
    // is started.
    if (m_operation == DeviceOperation::Firmware && m_state == Connected)
        loadFirmwareImage(path, size);
}

namespace {

struct LoadedImage {
    QByteArray image;  // empty: not read whole
    std::uint32_t crc = 0;
};

// Held once, already padded with zeros to whole blocks; a file that grew
// since its size was taken is cut at that size.
LoadedImage readImage(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Rounds up to whole blocks: 13 bytes give (13 + 7) / 8 * 8 = 16, the last three staying zero.
    QByteArray image((size + 7) / 8 * 8, '\0');
    qint64 got = 0;
    // A read may return less than asked, so it is repeated. An end or error before the expected
    // size gives an empty image, which the caller treats as a failed read.
    while (got < size) {
        const qint64 n = file.read(image.data() + got, size - got);
        if (n <= 0)
            return {};
        got += n;
    }
    // Covers the zero padding too, matching the padded length that is sent with it for
    // verification.
    const std::uint32_t crc = LegacyCanFdCodec::crc32(image);
    return {std::move(image), crc};
}

}  // namespace

void DeviceService::loadFirmwareImage(const QString& path, qint64 size)
{
    m_firmware.loading = true;
    const std::uint64_t generation = ++m_firmware.loadGeneration;
    // QPromise can be moved but not copied. The shared pointer lets the task hold it and keeps it
    // alive until the worker has finished, even if the watcher is gone by then.
    auto promise = std::make_shared<QPromise<LoadedImage>>();
    auto* watcher = new QFutureWatcher<LoadedImage>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        // A future that finished without a result would give nothing to fetch, so it is turned
        // into an empty image and reported as a failed read.
        LoadedImage loaded = watcher->future().resultCount() > 0 ? watcher->future().result() : LoadedImage{};
        watcher->setFuture(QFuture<LoadedImage>());  // the image is held once, here
        firmwareImageLoaded(generation, std::move(loaded.image), loaded.crc);
    });
    watcher->setFuture(promise->future());
    QThreadPool::globalInstance()->start([promise, path, size] {
        promise->start();
        promise->addResult(readImage(path, size));
        promise->finish();
    });
}

void DeviceService::firmwareImageLoaded(std::uint64_t generation, QByteArray image, std::uint32_t crc)
{
    if (!m_firmware.loading || generation != m_firmware.loadGeneration)
        return;  // the update ended while the image was read
    m_firmware.loading = false;
    if (image.isEmpty()) {
        failFirmwareUpdate(QStringLiteral("固件升级失败 · 读取固件文件不完整"));
        return;
    }
    m_firmware.image = std::move(image);
    m_firmware.crc = crc;
    startFirmwareErase();
}

void DeviceService::startFirmwareErase()
{
    // Also the entry for a whole-image retry, so the offset goes back to the first block.
    m_firmware.offset = 0;
    m_firmware.stage = FirmwareStage::EraseRequested;
    emit firmwareProgress(0);
    emit firmwareStatusChanged(QStringLiteral("正在请求设备擦除升级区"));
    if (m_firmware.stage != FirmwareStage::EraseRequested)
        return;
    const bool slow = m_firmware.options.mode == 1;
    // In slow mode the acknowledgement timeout can lengthen this wait but not shorten it: 500 ms
    // still gives 3000, 8000 ms gives 8000.
    m_firmwareStepTimer.start(slow ? std::max(3000, m_firmware.options.ackTimeoutMs) : 3000);
    // The stage test avoids a second failure report when the update already ended inside send.
    if (!send(CAN_CMD_WRITE_APP_BACK_START) && m_firmware.stage == FirmwareStage::EraseRequested)
        failFirmwareUpdate(QStringLiteral("固件升级失败 · 命令 18 发送失败"));
}

void DeviceService::sendNextFirmwareBlock()
{
    if (m_state != Connected)
        return;
    const bool slow = m_firmware.options.mode == 1;
    const qint64 length = m_firmware.image.size();

    // The pending stage decides what one call does: erase again, request verification or send one
    // block.
    if (m_firmware.stage == FirmwareStage::RestartScheduled) {
        startFirmwareErase();
        return;
    }
    if (m_firmware.stage == FirmwareStage::BlocksSent) {
        m_firmware.stage = FirmwareStage::VerifyRequested;
        emit firmwareStatusChanged(QStringLiteral("固件传输完成，正在校验"));
        if (m_firmware.stage != FirmwareStage::VerifyRequested)
            return;
        m_firmwareStepTimer.start(slow ? std::max(3000, m_firmware.options.ackTimeoutMs) : 3000);
        // The length is that of the padded image, the same bytes the CRC was taken over.
        const QByteArray check = LegacyCanFdCodec::u32(std::uint32_t(length)) + LegacyCanFdCodec::u32(m_firmware.crc);
        if (!send(CAN_CMD_CHECK_APP_BACK, check) && m_firmware.stage == FirmwareStage::VerifyRequested)
            failFirmwareUpdate(QStringLiteral("固件升级失败 · 命令 20 发送失败"));
        return;
    }
    if (m_firmware.stage != FirmwareStage::Transferring)
        return;
    // Reached in fast mode after the last block. The slow mode sets BlocksSent itself in
    // advanceFirmwareOffset.
    if (m_firmware.offset >= length) {
        m_firmwareBlockTick.stop();
        m_firmware.stage = FirmwareStage::BlocksSent;
        m_firmwarePacingTimer.start(2);
        return;
    }
    const QByteArray block = m_firmware.image.mid(m_firmware.offset, 8);
    if (slow) {
        // Set before the send, because handleFirmwareReply accepts a block acknowledgement in this
        // stage only.
        m_firmware.stage = FirmwareStage::AwaitingBlockAck;
        m_firmwareStepTimer.start(m_firmware.options.ackTimeoutMs);
    }
    const FirmwareStage stage = m_firmware.stage;
    if (!send(CAN_CMD_WRITE_APP_BACK, block)) {
        if (m_firmware.stage == stage)
            failFirmwareUpdate(QStringLiteral("固件升级失败 · 命令 19 发送失败"));
        return;
    }
    if (!slow && m_firmware.stage == FirmwareStage::Transferring) {
        // The fast mode counts a block as done once it is sent. In slow mode the offset stays
        // until the acknowledgement, so error texts name the block in question.
        m_firmware.offset += 8;
        // Paced by the device thread's high-resolution tick: the next block
        // is due 2 ms after this send returned, whatever wakes the thread in
        // between (the acknowledgements do), and no later.
        if (!m_firmwareBlockTick.isActive())
            m_firmwareBlockTick.start();
        m_firmwareBlockTick.holdNextTick(motion::steadyNowNs() + fastBlockSpacingNs);
        // Runs from 1 to 99: for an 800-byte image, offset 400 gives 400 * 98 / 800 + 1 = 50. The
        // value 100 is left to the confirmed version after the reboot.
        emit firmwareProgress(int(std::min<qint64>(99, m_firmware.offset * 98 / length + 1)));
    }
}

void DeviceService::onFirmwareBlockTick()
{
    // The tick stops itself when the transfer has left this stage, changed to slow mode or lost
    // its connection.
    if (m_firmware.stage != FirmwareStage::Transferring || m_firmware.options.mode == 1 || m_state != Connected) {
        m_firmwareBlockTick.stop();
        return;
    }
    sendNextFirmwareBlock();
}

void DeviceService::advanceFirmwareOffset()
{
    const qint64 length = m_firmware.image.size();
    m_firmware.offset += 8;
    m_firmware.stage = m_firmware.offset >= length ? FirmwareStage::BlocksSent : FirmwareStage::Transferring;
    // The configured frame delay is counted from the acknowledgement, not from the send of the
    // block.
    m_firmwarePacingTimer.start(m_firmware.options.frameDelayMs);
    emit firmwareProgress(int(std::min<qint64>(99, m_firmware.offset * 98 / length + 1)));
}

void DeviceService::handleFirmwareReply(const CanFrame& frame)
{
    if (m_operation != DeviceOperation::Firmware || frame.payload.size() != 1)
        return;
    const int number = int(frame.command);
    // The stage must match the command. In fast mode the stage stays Transferring, so block
    // acknowledgements are ignored, error codes included, and the verdict of command 20 decides.
    // The sequence filter is asked last, so an unexpected reply does not count as the last
    // accepted one.
    const bool expected = (number == CAN_CMD_WRITE_APP_BACK_START && m_firmware.stage == FirmwareStage::EraseRequested)
        || (number == CAN_CMD_WRITE_APP_BACK && m_firmware.stage == FirmwareStage::AwaitingBlockAck)
        || (number == CAN_CMD_CHECK_APP_BACK && m_firmware.stage == FirmwareStage::VerifyRequested);
    if (!expected || !takeFirmwareAcknowledgement(frame))
        return;
    const quint8 answer = quint8(frame.payload.at(0));
    m_firmwareStepTimer.stop();

    if (number == CAN_CMD_WRITE_APP_BACK_START) {
        if (answer != 0) {
            failFirmwareUpdate(QStringLiteral("固件升级失败 · 设备擦除升级区失败"));
            return;
        }
        m_firmware.stage = FirmwareStage::Transferring;
        emit firmwareProgress(1);
        emit firmwareStatusChanged(m_firmware.options.mode == 1 ? QStringLiteral("升级区已擦除，正在逐帧确认写入")
                                                                : QStringLiteral("升级区已擦除，正在传输固件"));
        if (m_firmware.stage == FirmwareStage::Transferring)
            sendNextFirmwareBlock();
        return;
    }

    if (number == CAN_CMD_WRITE_APP_BACK) {
        if (answer != 0) {
            // Blocks are counted from 1: offset 16 in an 80-byte image reads as 3/10.
            failFirmwareUpdate(QStringLiteral("固件升级失败 · 数据帧写入失败 · %1/%2 · 设备错误码 · 0x%3")
                                   .arg(m_firmware.offset / 8 + 1)
                                   .arg(qint64(m_firmware.image.size()) / 8)
                                   .arg(hexByte(answer)));
            return;
        }
        advanceFirmwareOffset();
        return;
    }

    // 20: the joint's verdict on length and CRC.
    switch (answer) {
    case 0:
        // The stage changes before the send, so a failure inside it can be told from an update
        // that has already ended.
        m_firmware.stage = FirmwareStage::Rebooting;
        if (!send(CAN_CMD_DFU_START)) {
            if (m_firmware.stage == FirmwareStage::Rebooting)
                failFirmwareUpdate(QStringLiteral("固件升级失败 · 命令 21 发送失败"));
            return;
        }
        if (m_firmware.stage != FirmwareStage::Rebooting)
            return;
        // The later stages never send the image again, so its memory can go now. This also resets
        // the sequence filter before the version replies.
        releaseFirmwareImage();
        // The new image may have other features: read again after the reboot.
        m_watch.driveFeatures = 0;
        emit firmwareProgress(99);
        emit firmwareStatusChanged(QStringLiteral("整包已校验，等待关节重启"));
        if (m_firmware.stage == FirmwareStage::Rebooting)
            m_firmwareRebootTimer.start(1500);
        return;
    // Length and CRC mismatches may be cured by sending the image again; other codes end the
    // update at once.
    case 1: retryFirmwareImage(QStringLiteral("设备报告长度不一致")); return;
    case 2: retryFirmwareImage(QStringLiteral("设备报告 CRC 校验失败")); return;
    default: failFirmwareUpdate(QStringLiteral("固件升级失败 · 校验错误码 · 0x") + hexByte(answer)); return;
    }
}

void DeviceService::queryFirmwareAfterBoot()
{
    if (m_firmware.stage != FirmwareStage::Rebooting && m_firmware.stage != FirmwareStage::VersionPolls)
        return;
    m_firmware.stage = FirmwareStage::VersionPolls;
    const int n = m_firmware.polls;
    m_firmware.polls = n + 1;
    // The count before this query picks the wait: the first poll waits 750 ms, the fourth and
    // later ones 3000 ms.
    m_firmwareStepTimer.start(rebootPollWaitsMs[std::clamp(n, 0, rebootPolls - 1)]);
    emit firmwareStatusChanged(QStringLiteral("整包已校验，等待关节重启并确认版本（%1/9）").arg(n + 1));
    if (m_firmware.stage == FirmwareStage::VersionPolls)
        send(CAN_CMD_GET_FW_VERSION);
}

bool DeviceService::acceptFirmwareVersion(const CanFrame& frame)
{
    // A version reply counts only after at least one query of this stage, so an earlier one cannot
    // pass as proof of the reboot.
    if (m_operation != DeviceOperation::Firmware || m_firmware.stage != FirmwareStage::VersionPolls
        || m_firmware.polls < 1)
        return false;
    const QByteArray& payload = frame.payload;
    if (payload.size() != 2 && payload.size() != 4)
        return false;
    // 0 and 0xFFFF are not taken as a version; polling then goes on until the step timer runs out.
    const std::uint16_t major = LegacyCanFdCodec::readU16(payload, 0);
    if (major == 0 || major == 0xFFFF)
        return false;
    return takeFirmwareAcknowledgement(frame);
}

void DeviceService::completeFirmwareAfterReboot()
{
    if (m_firmware.stage != FirmwareStage::VersionPolls)
        return;
    m_firmwareStepTimer.stop();
    // The update is closed before the signals, so slots see it as finished. The text reads
    // m_version, so the caller must have stored the new version first.
    m_firmware.stage = FirmwareStage::None;
    setOperation(DeviceOperation::Idle);
    emit firmwareProgress(100);
    const QString text = QStringLiteral("升级成功，关节已重新上线，设备返回版本 ") + m_version;
    emit firmwareStatusChanged(text);
    emit message(text);
    // The feature bits were cleared for the new image; ask for them now that
    // its version is known, not only at the next connection.
    queryDriveFeatures();
}

void DeviceService::handleFirmwareTimeout()
{
    switch (m_firmware.stage) {
    case FirmwareStage::EraseRequested: retryFirmwareImage(QStringLiteral("等待擦除应答超时")); break;
    case FirmwareStage::AwaitingBlockAck:
        retryFirmwareImage(QStringLiteral("等待数据帧应答超时 · %1/%2 · %3 ms")
                               .arg(m_firmware.offset / 8 + 1)
                               .arg(qint64(m_firmware.image.size()) / 8)
                               .arg(m_firmware.options.ackTimeoutMs));
        break;
    case FirmwareStage::VerifyRequested: retryFirmwareImage(QStringLiteral("等待校验应答超时")); break;
    case FirmwareStage::VersionPolls:
        // After the last poll the update fails without a retry: the image was already verified and
        // released, so nothing is left to send again.
        if (m_firmware.polls < rebootPolls)
            queryFirmwareAfterBoot();
        else
            failFirmwareUpdate(QStringLiteral("整包校验通过，尚未确认复位后版本。请核对节点和速率，未重复刷写。"));
        break;
    default: break;
    }
}

void DeviceService::retryFirmwareImage(const QString& reason)
{
    const int retries = m_firmware.options.retries;
    // Only the slow mode restarts, and the count covers the whole update, not one block. With
    // retries set to 2 the image is sent at most three times; the next problem fails the update.
    if (m_firmware.options.mode == 1 && m_firmware.restarts < retries) {
        ++m_firmware.restarts;
        m_firmware.stage = FirmwareStage::RestartScheduled;
        m_firmwareStepTimer.stop();
        const QString text = QStringLiteral("固件升级 · %1 · 将重新擦除并整包重试 · %2/%3")
                                 .arg(reason)
                                 .arg(m_firmware.restarts)
                                 .arg(retries);
        emit firmwareStatusChanged(text);
        emit message(text);
        // One acknowledgement timeout passes before the erase is requested again, which leaves
        // time for late replies to arrive while no stage accepts them.
        if (m_firmware.stage == FirmwareStage::RestartScheduled)
            m_firmwarePacingTimer.start(m_firmware.options.ackTimeoutMs);
        return;
    }
    QString text = QStringLiteral("固件升级失败 · ") + reason;
    if (m_firmware.restarts > 0)
        text += QStringLiteral(" · 整包重试已用尽 · %1/%2").arg(m_firmware.restarts).arg(retries);
    failFirmwareUpdate(text);
}

void DeviceService::failFirmwareUpdate(const QString& text)
{
    m_firmware.loading = false;
    // A reader still at work cannot be stopped, but with a new number its result is dropped in
    // firmwareImageLoaded.
    ++m_firmware.loadGeneration;
    m_firmwarePacingTimer.stop();
    m_firmwareBlockTick.stop();
    m_firmwareStepTimer.stop();
    m_firmwareRebootTimer.stop();
    m_firmware.stage = FirmwareStage::None;
    releaseFirmwareImage();
    // The operation is left alone if another one is set, as this function also reports starts that
    // were refused before the update began.
    if (m_operation == DeviceOperation::Firmware)
        setOperation(DeviceOperation::Idle);
    emit firmwareStatusChanged(text);
    emit message(text);
}

void DeviceService::releaseFirmwareImage()
{
    m_firmware.image = QByteArray();
    m_firmware.offset = 0;
    m_firmware.crc = 0;
    clearFirmwareSequenceFilter();
}

// ---------------------------------------------------------------------------
// Acknowledgement filter of the slow mode: the adapter numbers its datagrams,
// so a reply that is not newer than the last accepted one is a duplicate.

void DeviceService::clearFirmwareSequenceFilter()
{
    m_firmware.sequenceValid = false;
    m_firmware.sequenceHigh = 0;
    m_firmware.ackValid = false;
    m_firmware.ackSequence = 0;
    m_firmware.frameValid = false;
}

void DeviceService::trackFirmwareSequence(const CanFrame& frame)
{
    // Must run for a frame before takeFirmwareAcknowledgement looks at it, since the result is
    // kept for that one frame. Clearing it first keeps an untracked frame from using the numbers
    // of the one before.
    m_firmware.frameValid = false;
    if (m_firmware.options.mode != 1 || m_operation != DeviceOperation::Firmware || !frame.sequence)
        return;
    const std::uint16_t raw = *frame.sequence;
    qint64 running = raw;
    if (m_firmware.sequenceValid) {
        // Extends the 16-bit counter to a running number across its wrap. With a high mark of
        // 65534, raw 2 differs by 4 modulo 65536 and becomes 65538. Raw 65533 differs by 65535,
        // which is above 0x7FFF and so means -1, giving 65533, an older frame.
        const qint64 difference = qint64(std::uint16_t(raw - std::uint16_t(m_firmware.sequenceHigh)));
        running = m_firmware.sequenceHigh + (difference > 0x7FFF ? difference - 0x10000 : difference);
    }
    // The high mark only moves forward; a late frame gets its own older number without pulling the
    // mark back.
    if (!m_firmware.sequenceValid || running > m_firmware.sequenceHigh)
        m_firmware.sequenceHigh = running;
    m_firmware.sequenceValid = true;
    m_firmware.frameValid = true;
    m_firmware.frameRaw = raw;
    m_firmware.frameSequence = running;
}

bool DeviceService::takeFirmwareAcknowledgement(const CanFrame& frame)
{
    // Without tracking for this very frame there is nothing to compare, so the reply is accepted.
    // That covers the fast mode and frames that carry no sequence number.
    if (m_firmware.options.mode != 1 || !frame.sequence || !m_firmware.frameValid
        || m_firmware.frameRaw != *frame.sequence)
        return true;
    m_firmware.frameValid = false;
    // Equal means the same datagram again, lower means one overtaken by a newer reply. The mark
    // survives a whole-image restart, so an old reply from the previous pass is still refused.
    if (m_firmware.ackValid && m_firmware.frameSequence <= m_firmware.ackSequence)
        return false;
    m_firmware.ackValid = true;
    m_firmware.ackSequence = m_firmware.frameSequence;
    return true;
}

}  // namespace fenmoor

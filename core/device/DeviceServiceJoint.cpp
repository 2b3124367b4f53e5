/*
 * Keeps the running task, reports device faults, polls the joint status and sends plain commands.
 * A poll opens a read window. The reply is decoded and published by preJointStatus, then passed
 * through m_preDecodedJointStatus to handleJointStatusReply, which updates the power flags and may
 * disable the joint. Status words from other replies share the same fault report. Emitted signals
 * can run code that changes the session, so the status path compares the session generation after
 * them before it goes on.
 */
#include "core/device/DeviceService.h"

#include "core/protocol/LegacyCanFdCodec.h"
#include "core/protocol/StatusWordCatalog.h"

#include <QtEndian>

#include <cmath>

namespace fenmoor {

// Task state, device faults, the joint-status poll, plain commands and the
// rate measurement.

namespace {

QString taskText(DeviceOperation task)
{
    switch (task) {
    case DeviceOperation::Idle: return QStringLiteral("空闲");
    case DeviceOperation::Calibration: return QStringLiteral("calibration");
    case DeviceOperation::Inspection: return QStringLiteral("inspection");
    case DeviceOperation::Parameters: return QStringLiteral("parameters");
    case DeviceOperation::Firmware: return QStringLiteral("firmware");
    case DeviceOperation::MultiJoint: return QStringLiteral("multiJoint");
    case DeviceOperation::MotionStop: return QStringLiteral("motionStop");
    case DeviceOperation::Homing: return QStringLiteral("homing");
    }
    // Reached only by a value outside the listed tasks; the switch has no default, so a compiler
    // can warn when a new task is not listed.
    return {};
}

// Lets a refusal, a failed send or a timeout reach the receiver through inspectionHistory; fields
// other than the text keep their defaults.
TestResult historyResult(QString text)
{
    TestResult result;
    result.text = std::move(text);
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Task

void DeviceService::setOperation(DeviceOperation task)
{
    // The cleanups below depend on which task is being left, and m_operation still holds the old
    // one while they and the change message run.
    const DeviceOperation old = m_operation;
    // Setting Inspection again while it runs keeps its stage. Really leaving it advances the
    // generation, so a number captured during that inspection no longer equals the current one.
    if (old == DeviceOperation::Inspection && task != DeviceOperation::Inspection) {
        m_inspectionFeedbackTimer.stop();
        resetInspectionStage();
        ++m_inspectionGeneration;
    }
    if (task == DeviceOperation::Parameters && old != DeviceOperation::Parameters)
        clearMultiJoints();
    // Going to Idle leaves the stop confirmation and the angle error query running; a real task
    // ends both.
    if (task != DeviceOperation::Idle) {
        m_stopConfirmTimer.stop();
        stopAngleErrorQuery();
    }
    if (task != DeviceOperation::Calibration)
        m_calibrationReportTimer.stop();
    // Setting the same task again prints nothing, but stateChanged is still emitted below.
    if (task != old)
        emit message(QStringLiteral("任务切换 %1 → %2").arg(taskText(old), taskText(task)));
    m_operation = task;
    emit stateChanged();
}

// Needs one addressed joint, so id 0 is refused. The guard timer runs 550 ms from the moment a
// zero is sent, which keeps two of them more than the drive's 500 ms apart: a request 400 ms after
// the last is refused, one after 600 ms passes if the earlier task has ended. A history read in
// progress also blocks homing.
bool DeviceService::canSetHome() const
{
    return m_state == Connected && m_address.id >= 1 && m_address.id <= 15 && !m_setHomeGuardTimer.isActive()
        && !m_historyTimer.isActive() && m_operation == DeviceOperation::Idle && m_power.state == Stable;
}

// ---------------------------------------------------------------------------
// Device faults

void DeviceService::reportDeviceFault(ushort word, Command command)
{
    // The same word from the same address is reported once, however often it is polled. Zero is
    // compared like any other word, so 4, 4, 0 gives a report for the first and the third. A
    // failed enable or calibration is the exception: it repeats the message for a known word, but
    // not deviceFaultReported.
    const int number = int(command);
    const bool failureOfCommand = number == CAN_CMD_MOTOR_ENABLE || number == CAN_CMD_MOTOR_CALIBRATION
        || number == CAN_CMD_OUT_ENCODER_CALIBRATION;
    if (m_watch.faultReported && m_faultAddress == m_address && m_faultWord == word) {
        if (!failureOfCommand)
            return;
    } else {
        // Stored before the signal, so a handler that leads back here with the same word finds it
        // already reported.
        m_watch.faultReported = true;
        m_faultAddress = m_address;
        m_faultWord = word;
        emit deviceFaultReported(m_address, word);
    }
    const QString label = number == CAN_CMD_MOTOR_ENABLE ? QStringLiteral("电机使能失败")
        : number == CAN_CMD_MOTOR_CALIBRATION            ? QStringLiteral("输入轴校准失败")
        : number == CAN_CMD_OUT_ENCODER_CALIBRATION      ? QStringLiteral("输出轴校准失败")
                                                         : QStringLiteral("状态字");
    QString text = QStringLiteral("J%1 · %2 · %3").arg(m_address.id).arg(label, statusWordHex(word));
    const QStringList lines = statusWordLines(word, m_address.id, true);
    if (lines.isEmpty())
        text += QStringLiteral(" · 状态正常");
    else
        text += QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
    emit message(text);
}

void DeviceService::handleStatusWordReply(const CanFrame& frame)
{
    // A payload of another length is dropped whole, without a report or a disable.
    if (frame.payload.size() != 2)
        return;
    const ushort word = LegacyCanFdCodec::readU16(frame.payload, 0);
    // Copied before the signals below, so the decision at the end still refers to this frame.
    const bool probeAnswer = m_frameAnswersProbe;
    emit statusWordReceived(word);
    reportDeviceFault(word, frame.command);
    // The inspection is given zero words too.
    if (m_operation == DeviceOperation::Inspection)
        inspectionStatusWord(word);
    if (word == 0 || m_state != Connected)
        return;
    // The idle probe's answer on a joint that cannot be powered needs no disable.
    // A joint known to be enabled (from the joint-status poll or a recovery)
    // can be powered even when this session sent no enable.
    const bool nothingPowered = !m_power.enableSent && !m_power.enabled && !streaming()
        && m_operation == DeviceOperation::Idle && m_power.state == Stable;
    // Example: a nonzero word that answers the idle probe on an unpowered, idle joint is only
    // reported. The same word in reply to any other command goes on to the safety disable, even if
    // nothing seems powered.
    if (probeAnswer && nothingPowered)
        return;
    requestSafetyDisable(QStringLiteral("设备报告故障 · 已发送电机失能命令"));
}

// ---------------------------------------------------------------------------
// Joint status

std::optional<DeviceService::JointStatus> DeviceService::decodeJointStatus(const CanFrame& frame) const
{
    // Layout: state in bytes 0 and 1, faults in 2 and 3, voltage as a float in 4 to 7. The byte
    // order depends on the node that sent the frame.
    const QByteArray& p = frame.payload;
    if (p.size() != 8)
        return std::nullopt;
    JointStatus status;
    if (multiJointBigEndian(frame.node)) {
        status.state = qFromBigEndian<quint16>(p.constData());
        status.faults = qFromBigEndian<quint16>(p.constData() + 2);
        status.voltage = qFromBigEndian<float>(p.constData() + 4);
    } else {
        status.state = LegacyCanFdCodec::readU16(p, 0);
        status.faults = LegacyCanFdCodec::readU16(p, 2);
        status.voltage = LegacyCanFdCodec::readFloat(p, 4);
    }
    // Only states 0 to 3 are accepted. The finite check is needed beside the sign check because
    // NaN < 0 is false and would let NaN through.
    if (status.state > 3 || !std::isfinite(status.voltage) || status.voltage < 0)
        return std::nullopt;
    return status;
}

// First half of the reply handling: publishes the values and returns true only when a decoded
// status is left for handleJointStatusReply.
bool DeviceService::preJointStatus(const CanFrame& frame)
{
    // Dropped first, so that no early return can leave an older status behind for the handler.
    m_preDecodedJointStatus.reset();
    if (m_power.state != Stable || m_operation == DeviceOperation::Homing || m_operation == DeviceOperation::Firmware
        || m_watch.jointStatusDiscard)
        return false;
    // A frame that does not decode leaves the read window and the retry timer running, so it does
    // not use up the poll.
    const std::optional<JointStatus> status = decodeJointStatus(frame);
    if (!status)
        return false;
    const std::uint64_t generation = m_sessionGeneration;
    // Cancelled before the signal: the answered read can no longer expire, and a new poll started
    // by a receiver is not cancelled with it.
    cancelJointRead();
    emit jointStatusChanged(status->state, status->faults, status->voltage);
    if (generation != m_sessionGeneration)
        return false;
    if (m_live.jointStatusUnavailable) {
        m_live.jointStatusUnavailable = false;
        emit stateChanged();
        if (generation != m_sessionGeneration)
            return false;
    }
    m_preDecodedJointStatus = status;
    return true;
}

void DeviceService::handleJointStatusReply(const CanFrame&)
{
    // Taking the value empties the slot, so one decoded status is acted on once. The conditions
    // are tested again because receivers of the earlier signals may have started homing or a
    // disable.
    const std::optional<JointStatus> status = std::exchange(m_preDecodedJointStatus, std::nullopt);
    if (!status || m_power.state != Stable || m_operation == DeviceOperation::Homing || m_watch.jointStatusDiscard)
        return;
    const std::uint64_t generation = m_sessionGeneration;
    reportDeviceFault(status->faults, CAN_CMD_GET_JOINTSTATUS);
    if (generation != m_sessionGeneration)
        return;
    // State 0 means the joint is off, so no earlier enable is still in force.
    if (status->state == 0) {
        m_power.enableSent = false;
        stopStopHeartbeat();
    }
    // The stream ends on a fault in whatever state the joint is; the disable is added only for
    // state 2, enabled. Once that disable is under way, the Stable test at the end prevents a
    // second one.
    if (status->faults != 0 && streaming()) {
        endMotionStream();
        if (status->state == 2)
            beginDisable(PlainDisable);
        if (generation != m_sessionGeneration)
            return;
    }
    const bool enabled = status->state == 2;
    // Acts on changes only: states 0, 2, 2, 0 on a joint that is not streaming confirm the enable
    // once, at the first 2, and emit stateChanged twice.
    if (m_power.enabled != enabled) {
        m_power.enabled = enabled;
        if (enabled && !streaming())
            onSingleEnableConfirmed();
        emit stateChanged();
        if (generation != m_sessionGeneration)
            return;
    }
    // An enabled joint that reports a fault is disabled as for a faulty
    // status word, streaming or not: while it answers this poll, no status
    // word probe would ever see the fault.
    if (status->faults != 0 && m_power.enabled && m_power.state == Stable)
        requestSafetyDisable(QStringLiteral("设备报告故障 · 已发送电机失能命令"));
}

bool DeviceService::canPollJointStatus() const
{
    if (m_state != Connected || multiScanRunning())
        return false;
    // Multi-joint operation decides per node whether a read fits in; the four tasks below exclude
    // it altogether.
    if (m_operation == DeviceOperation::MultiJoint) {
        if (!multiAllowsJointRead(m_address.id))
            return false;
    } else if (m_operation == DeviceOperation::Inspection || m_operation == DeviceOperation::Parameters
               || m_operation == DeviceOperation::Firmware || m_operation == DeviceOperation::Homing) {
        return false;
    }
    // A pending disable request holds the read back even before the handshake has changed the
    // power state.
    return m_power.state == Stable && !m_disableRequested.load();
}

void DeviceService::pollJointStatus()
{
    // Ends an earlier read and sets the attempt count to 0. In jointStatusChanged, -2 stands for a
    // poll that was not possible and -1 for one that expired.
    cancelJointRead();
    if (!canPollJointStatus()) {
        emit jointStatusChanged(-2, 0, 0);
        return;
    }
    // One window covers all attempts. While frames stream, the retries are set 135 ms and then 275
    // ms apart, so the lone third read leaves after about 410 ms and has some 440 ms for its
    // answer.
    m_jointReadWindow.start(850);
    attemptJointRead();
}

void DeviceService::attemptJointRead()
{
    if (!m_jointReadWindow.isActive())
        return;
    // Asked again at each attempt, since a task or a disable may have begun after the poll was
    // started.
    if (!canPollJointStatus()) {
        cancelJointRead();
        emit jointStatusChanged(-2, 0, 0);
        return;
    }
    ++m_watch.jointReadAttempts;
    // While frames stream, the read rides behind the next motion batch, twice;
    // the third attempt goes out alone.
    if (m_address.id != 0 && (motionTickRunning() || multiTickRunning()) && m_watch.jointReadAttempts <= 2) {
        m_watch.jointStatusPiggyback = true;
        m_jointRetryTimer.start(m_watch.jointReadAttempts == 1 ? 135 : 275);
        return;
    }
    m_watch.jointStatusPiggyback = false;
    send(CAN_CMD_GET_JOINTSTATUS);
}

void DeviceService::cancelJointRead()
{
    m_watch.jointStatusPiggyback = false;
    m_watch.jointReadAttempts = 0;
    m_jointReadWindow.stop();
    m_jointRetryTimer.stop();
}

void DeviceService::expireJointRead()
{
    // Cancelled before the signal, so a poll that a receiver starts at once is kept.
    cancelJointRead();
    emit jointStatusChanged(-1, 0, 0);
}

// ---------------------------------------------------------------------------
// Drive features

void DeviceService::queryDriveFeatures()
{
    // The features are asked of this one firmware only; for others driveFeatures stays as it was.
    if (m_state == Connected && m_version == QLatin1String("V614-1214"))
        send(CAN_CMD_DRIVE_FEATURES);
}

void DeviceService::handleDriveFeatureReply(const CanFrame& frame)
{
    const QByteArray& p = frame.payload;
    if (p.size() != 4 || !p.startsWith(QByteArray::fromRawData(driveFeatureTag, 3)))
        return;
    // The byte after the three tag bytes is a bit mask of which the low two bits are kept: 0x07 is
    // stored as 0x03. requestHomeCapture needs bit 0x02.
    m_watch.driveFeatures = std::uint8_t(p.at(3)) & 0x03;
    emit stateChanged();
}

// ---------------------------------------------------------------------------
// Plain commands

void DeviceService::command(Command command)
{
    const int number = int(command);
    // Power commands take setEnabled's path and are not sent as plain frames.
    if (number == CAN_CMD_MOTOR_DISABLE || number == CAN_CMD_MOTOR_ENABLE) {
        setEnabled(number == CAN_CMD_MOTOR_ENABLE);
        return;
    }
    // An enabled joint captures its position before it lets go; a disabled one goes through the
    // disable handshake first. A repeat during homing is ignored without a message.
    if (number == CAN_CMD_SET_HOME) {
        if (canSetHome()) {
            if (m_power.enabled)
                requestHomeCapture();
            else
                beginDisable(SetHomeDisable);
        } else if (m_operation != DeviceOperation::Homing) {
            emit message(QStringLiteral("设零需要连接单个关节并结束其他任务，两次设零须间隔至少 500 ms"));
        }
        return;
    }
    // Other commands are dropped, not queued, during a disable handshake or homing.
    if (m_power.state != Stable || m_operation == DeviceOperation::Homing)
        return;
    if (number == CAN_CMD_GET_EOL_HISTORY) {
        if (m_state == Connected && m_operation == DeviceOperation::Idle && !streaming() && !m_power.enabled
            && m_address.id != 0 && !m_historyTimer.isActive()) {
            emit message(QStringLiteral("读取下线记录 · 命令 54 · ") + m_address.key());
            // Started before sending; while it runs, a second history read and homing are refused.
            m_historyTimer.start(1800);
            if (!send(CAN_CMD_GET_EOL_HISTORY)) {
                // Stopped so that the failed send is not followed by a timeout result as well.
                m_historyTimer.stop();
                emit inspectionHistory(historyResult(QStringLiteral("下线记录请求发送失败")));
            }
        } else {
            emit inspectionHistory(historyResult(QStringLiteral("请先连接单个节点并失能，等待当前任务结束")));
        }
        return;
    }
    if (m_operation == DeviceOperation::MultiJoint)
        return;
    // These three are held back while the configuration is being read or written; other commands
    // still pass.
    if (systemConfigRunning()
        && (number == CAN_CMD_MOTOR_RESET || number == CAN_CMD_SAVE_CONFIG || number == CAN_CMD_ERROR_RESET)) {
        emit message(QStringLiteral("请等待配置读写结束后再执行此操作"));
        return;
    }
    send(command);
}

void DeviceService::onHistoryTimeout()
{
    emit inspectionHistory(historyResult(QStringLiteral("未收到下线记录，请核对连接及固件是否支持命令 54")));
}

// ---------------------------------------------------------------------------
// Rates

void DeviceService::measureRates()
{
    // Divides by the time really elapsed, so a late tick does not distort the rate: 500 frames in
    // 1.25 s give 400 per second.
    const double seconds = double(m_rateWindow.nsecsElapsed()) / 1e9;
    if ((motionTickRunning() || multiTickRunning()) && seconds > 0)
        emit motionSendRateMeasured(double(m_framesSentInWindow) / seconds);
    else
        emit motionSendRateMeasured(0);
    // Counter and window restart together; the reply rate below still uses the seconds measured
    // above.
    m_framesSentInWindow = 0;
    m_rateWindow.start();
    const int replies =
        m_state == Connected && seconds > 0 ? int(std::lround(double(m_watch.motionRepliesInWindow) / seconds)) : 0;
    emit refreshRateChanged(replies);
    m_watch.motionRepliesInWindow = 0;
}

}  // namespace fenmoor

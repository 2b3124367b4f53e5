// Single-joint motion streaming: the program and its tick, the motion
// timeline, the sent/received/lost statistics, the command-4 feedback, the send
// rate, and the control-mode switch before a stream (commands 42, 36, 43, 40).

#include "core/device/DeviceService.h"

#include "core/device/HostConfiguration.h"
#include "core/device/MotionWaveform.h"
#include "core/protocol/LegacyCanFdCodec.h"

#include <charconv>
#include <cmath>

namespace fenmoor {

namespace {

// Milliseconds since the last accepted command-4 reply within which sequence numbers are compared.
// After a longer silence the next reply passes whatever its number, so a counter that started
// again cannot block feedback for good.
constexpr qint64 replyFilterWindowMs = 100;
// Applies to each step, not to the whole switch: the timer is started again with every command the
// switch sends.
constexpr int modeSwitchTimeoutMs = 1500;
// An absolute tolerance, not scaled to the value: 0.5005 matches a requested 0.5, while 0.502 does
// not.
constexpr float slopeTolerance = 0.001f;
// At one frame per tick this is about 50 ms of refused sending at 1000 Hz, or 100 ms at 500 Hz.
constexpr int motionSendFailureLimit = 50;  // consecutive failed stream frames

// The shortest text that reads back as the same float.
QString shortest(float value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general);
    // std::to_chars writes no terminating zero, so the length has to come from the returned end
    // pointer.
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

bool slopeMatches(float read, float requested)
{
    // A NaN read back never matches.
    return std::abs(read - requested) <= slopeTolerance;
}

}  // namespace

bool DeviceService::motionTickRunning() const { return m_motionTick.isActive(); }

// The running timer itself is the stream flag. Stopping it makes streaming() false at once, before
// any signal goes out.
bool DeviceService::streaming() const { return m_motionTick.isActive(); }

// Stops the ticks only. The program and target stay in place and no signal is emitted;
// endMotionStream does the full cleanup.
void DeviceService::stopMotionTick() { m_motionTick.stop(); }

double DeviceService::timelineSeconds() const
{
    // Reads 0 until the timeline is first started. Targets and feedback are both stamped from this
    // clock, so their times can be compared directly.
    return m_motionTimeline.isValid() ? double(m_motionTimeline.nsecsElapsed()) / 1e9 : 0.0;
}

void DeviceService::setUpMotion()
{
    connect(&m_motionTick, &MotionTimer::timeout, this, &DeviceService::onMotionTick);
    m_motionTick.setInterval(1000 / m_motionSendHz);
}

void DeviceService::restartRateWindow()
{
    // Both counters and the window restart together; otherwise frames counted under an earlier
    // stream or rate would be divided by the new window's time.
    m_framesSentInWindow = 0;
    m_watch.motionRepliesInWindow = 0;
    m_rateWindow.start();
}

// ---------------------------------------------------------------- the stream

void DeviceService::startMotion(const MotionProgram& program)
{
    // Every check comes before the first change, so a refused call leaves a running stream on its
    // previous program.
    if (m_angleErrorTimer.isActive()) {
        emit message(QStringLiteral("请先停止双编角度误差发送"));
        return;
    }
    if (m_state != Connected || m_operation != DeviceOperation::Idle || m_power.state != Stable) {
        emit message(QStringLiteral("请先连接设备，并结束其他任务"));
        return;
    }
    // Modes 0 and -1 (not read back yet) pass along with 3 and 4, because only modes above 0 are
    // tested.
    if (program.waveform == 3 && m_single.controlMode > 0 && m_single.controlMode != 3 && m_single.controlMode != 4) {
        emit message(QStringLiteral("速度跟随需要读取 MIT、速度或速度爬升模式"));
        return;
    }
    // The torque sine sends position 0: in a position mode that drives the
    // enabled joint to zero.
    if (program.waveform != 0 && program.waveform != 1 && program.waveform != 3 && m_single.controlMode > 4) {
        emit message(QStringLiteral("位置模式下不支持力矩跟随，未向关节发送零位置"));
        return;
    }
    // A program mode of -1 skips this check. An unread control mode counts as 0, so a program made
    // for mode 0 is accepted while m_single.controlMode is still -1.
    if (program.mode != -1 && program.mode != std::max(m_single.controlMode, 0)) {
        emit message(QStringLiteral("控制模式已变化，请重新读取"));
        return;
    }
    if (const QString error = motionProgramError(program); !error.isEmpty()) {
        emit message(error);
        return;
    }

    // The confirmation wait and the heartbeat belong to the previous stop. A new stream replaces
    // that stop, so neither may go on to act on its behalf.
    m_stopConfirmTimer.stop();
    stopStopHeartbeat();
    m_single.program = program;
    // A running stream is changed in place: the next tick reads the new program, while the timer,
    // the timeline and the rate window carry on undisturbed.
    if (streaming()) {
        emit message(QStringLiteral("运动参数已立即更新"));
    } else {
        restartRateWindow();
        m_motionSendFailures = 0;
        m_motionTick.setInterval(1000 / m_motionSendHz);
        // Started before the signals, so that slots already see streaming() as true.
        m_motionTick.start();
        emit motionStateChanged(true);
        emit message(QStringLiteral("运动控制已启动"));
    }
    const Motion& t = program.target;
    emit message(
        QStringLiteral("J%1 · 模式 %2 · %3 Hz · P %4 / V %5 / T或Iq %6 / Kp %7 / Kd %8")
            .arg(m_address.id)
            .arg(m_single.controlMode)
            .arg(m_motionSendHz)
            .arg(shortest(t.position), shortest(t.velocity), shortest(t.torque), shortest(t.kp), shortest(t.kd)));
}

void DeviceService::onMotionTick()
{
    // The waveform time comes from the clock, not from a tick count. When sending pauses for a
    // handshake, the curve therefore continues at the current time and not at the point where it
    // stopped.
    const double seconds = timelineSeconds();
    // A stream that survives a handshake keeps ticking and resumes by itself.
    if (m_disableRequested.load() || m_power.state != Stable)
        return;
    sendMotionFrame(seconds);
}

void DeviceService::sendMotionFrame(double seconds)
{
    const Motion target = motionWaveformTarget(m_single.program, seconds);
    // Stored before the send, because a reply handled inside the send is reported together with
    // m_single.target.
    m_single.target = target;
    if (sendSingleMotion(target, false)) {
        if (m_state == Connected)
            emit motionTargetSent(seconds, target);
        return;
    }
    // A link that keeps refusing the stream: stop it and disable, rather than
    // stream on blind until the joint is declared offline.
    if (m_motionSendFailures >= motionSendFailureLimit && m_state == Connected && streaming()) {
        m_motionSendFailures = 0;
        // Ends the stream before the disable is requested, so beginDisable finds streaming() false
        // and does not end it a second time.
        endMotionStream();
        emit message(QStringLiteral("运动指令连续 %1 次发送失败，已停止发送并请求失能").arg(motionSendFailureLimit));
        beginDisable(PlainDisable);
    }
}

bool DeviceService::sendSingleMotion(const Motion& motion, bool flagged)
{
    // The session can change while send() runs. The generation is compared afterwards so that a
    // frame and its replies are not booked into the next session's statistics.
    const std::uint64_t generation = m_sessionGeneration;
    // Taken before the send, so that a reply collected during it does not carry an earlier time
    // than its own frame.
    const qint64 now = m_motionReplyClock.elapsed();

    // The simulated drive answers inside the send: collect those replies and
    // book them after the frame itself.
    const bool outerSend = m_motionSendInProgress;
    // Swapping also keeps nested sends apart. If an outer send has already collected {5} and the
    // inner one collects {7}, the first swap sets {5} aside and the second restores it, leaving
    // {7} here.
    QList<qint64> collected;
    collected.swap(m_syncReplyTimes);
    m_motionSendInProgress = true;
    const bool sent = send(CAN_CMD_MOTOR_CONTROL, LegacyCanFdCodec::motion(motion));
    m_motionSendInProgress = outerSend;
    collected.swap(m_syncReplyTimes);

    if (generation != m_sessionGeneration)
        return false;
    // A refused frame is not booked. Callers pass flagged as true for the single zero or hold
    // frame of a stop, and false for stream frames and for the closing zero frame of stopMotion.
    if (sent)
        m_tracker.book(now, flagged);
    for (const qint64 replyTime : std::as_const(collected)) {
        if (m_tracker.accountReply(replyTime))
            m_stopConfirmTimer.stop();
    }
    return sent;
}

bool DeviceService::accountSingleMotionReply()
{
    const qint64 now = m_motionReplyClock.elapsed();
    // The frame being answered is not booked yet, so only the time is kept. Returning false leaves
    // the confirmation timer alone here; sendSingleMotion stops it later if the collected reply
    // calls for that.
    if (m_motionSendInProgress) {
        m_syncReplyTimes.append(now);
        return false;
    }
    return m_tracker.accountReply(now);
}

void DeviceService::endMotionStream()
{
    // Sends nothing to the joint; whether a zero frame, a hold frame or a disable follows is up to
    // the caller. The signals below can run slots that start a disable, which is why callers
    // compare m_disableGeneration afterwards.
    m_motionTick.stop();
    emit motionSendRateMeasured(0);
    m_framesSentInWindow = 0;
    m_single.program = MotionProgram{};
    m_single.target = Motion{};
    cancelJointRead();
    emit motionStateChanged(false);
    emit targetChanged(Motion{});
}

void DeviceService::handleTelemetryReply(const CanFrame& frame)
{
    if (frame.payload.size() != 16)
        return;
    std::optional<Telemetry> feedback = LegacyCanFdCodec::telemetry(frame.payload);
    if (!feedback)
        return;

    const qint64 now = m_motionReplyClock.elapsed();
    // The difference is taken in 16 bits, so a wrap counts as progress: after 65535, number 0
    // gives +1 and passes. After 10, another 10 gives 0 and a late 9 gives -1, and both are
    // dropped. Replies without a number are not filtered.
    if (frame.sequence) {
        // The adapter may deliver one reply twice.
        if (m_single.replySequenceValid && now - m_single.lastReplyMs < replyFilterWindowMs
            && std::int16_t(std::uint16_t(*frame.sequence - m_single.lastReplySequence)) <= 0)
            return;
        m_single.lastReplySequence = *frame.sequence;
        m_single.replySequenceValid = true;
    }
    m_single.lastReplyMs = now;

    // Evidence of life for the liveness check.
    m_live.recentTraffic = true;
    m_live.awaiting = false;
    m_live.probeSent = false;
    m_live.misses = 0;
    // The reply is counted first in either case. While a command-56 stop is waiting, though, a
    // motion reply does not confirm it, so the timer keeps running until that command's own reply
    // or the timeout.
    if (accountSingleMotionReply() && !m_power.zeroDemandPending)
        m_stopConfirmTimer.stop();

    ++m_watch.motionRepliesInWindow;
    // Restarts the age that feedbackFresh() checks before a position is held on stopping.
    m_power.feedbackAge.start();
    // Replaces the decoded time with the host timeline, the same base the sent targets use.
    feedback->time = timelineSeconds();
    m_lastFeedback = *feedback;
    m_power.lastFeedbackValid = true;
    emit telemetryReceived(*feedback);
    if (streaming())
        emit motionSampleReceived(*feedback, feedback->time, m_single.target);
}

// ---------------------------------------------------------------- statistics, timeline, rate

void DeviceService::onStatisticsTick()
{
    // Brings the tracker up to the present before its counters are copied, so the snapshot belongs
    // to this moment.
    m_tracker.advance(m_motionReplyClock.elapsed());
    const SingleMotionStatistics now{m_tracker.sent, m_tracker.received, m_tracker.lost};
    if (!(now == m_single.lastStatistics)) {
        m_single.lastStatistics = now;
        emit singleMotionStatisticsChanged(now);
    }
    // Moves the timeline on even when no feedback arrives.
    if (m_state == Connected && streaming())
        emit motionTimelineAdvanced(timelineSeconds());
}

void DeviceService::clearSingleMotionStatistics()
{
    // Clears only the counts; the duplicate filter keeps its last sequence number, since the
    // session goes on.
    m_tracker.clearCounts();
    m_single.lastStatistics = {};
    emit singleMotionStatisticsChanged({});
}

void DeviceService::resetSingleStatistics()
{
    // Also forgets the last sequence number, so the first reply afterwards is accepted whatever
    // its number.
    m_tracker.reset();
    m_single.replySequenceValid = false;
    m_single.lastReplySequence = 0;
    m_single.lastReplyMs = 0;
    m_single.lastStatistics = {};
    emit singleMotionStatisticsChanged({});
}

void DeviceService::resetMotionTimeline()
{
    // The waveform runs on this clock too, so a reset during a stream also takes the waveform back
    // to time 0.
    m_motionTimeline.start();
    if (streaming())
        emit motionTimelineAdvanced(0);
}

void DeviceService::setMotionSendHz(int hz)
{
    // Both rates give a whole number of milliseconds per tick, 2 and 1. A rate of 300 would be cut
    // to 3 ms and really run at about 333 Hz.
    if (hz != 500 && hz != 1000) {
        emit message(QStringLiteral("发送频率仅支持 500 Hz 或 1000 Hz"));
        return;
    }
    if (hz == m_motionSendHz)
        return;
    m_motionSendHz = hz;
    m_motionTick.setInterval(1000 / hz);  // a running tick restarts with it
    // A failed write does not undo the change: the new rate stays in use for this run.
    if (!HostConfiguration::storeMotionSendHz(HostConfiguration::filePath(), hz))
        emit message(QStringLiteral("发送频率已切换为 %1 Hz，但无法写入 config.ini，下次启动将恢复原值").arg(hz));
    restartRateWindow();
    emit motionSendHzChanged(hz);
}

// ---------------------------------------------------------------- control-mode switch

void DeviceService::startModeMotion(int mode, MotionProgram program, float slope)
{
    // Everything is validated before the running stream is touched. An empty encoding from the
    // codec marks a target that cannot be sent, and mode 5 is refused here although
    // writeControlMode accepts it.
    if (m_state != Connected || m_operation != DeviceOperation::Idle || m_power.state != Stable
        || m_angleErrorTimer.isActive() || m_queries.linearityActive || mode < 0 || mode > 7 || mode == 5
        || !std::isfinite(slope) || slope < 0 || LegacyCanFdCodec::motion(program.target).isEmpty()) {
        emit message(QStringLiteral("控制参数无效或当前任务未结束"));
        return;
    }
    m_writeOnly = false;
    stopMotion();
    // stopMotion can itself end in a disable, for example in a position mode without fresh
    // feedback. The switch must then not take over the operation.
    if (m_operation != DeviceOperation::Idle || m_power.state != Stable)
        return;
    m_requestedMode = mode;
    m_requestedSlope = slope;
    m_pendingProgram = program;
    m_single.programPending = true;
    m_single.slopeWrite = false;
    // Steps: 1 waits for the configuration read, 2 for the answer to the mode write, 3 for the
    // read-back, and 0 means no step is open. The slope write is tracked by its own flag.
    m_single.modeStep = 1;
    m_single.modeSwitchPending = true;
    setOperation(DeviceOperation::Parameters);
    // State and timer are set before the send, so a reply handled during the send finds the switch
    // ready to advance.
    m_modeSwitchTimer.start(modeSwitchTimeoutMs);
    if (!send(CAN_CMD_GET_CONTROL_CONFIG))
        failModeSwitch();
}

void DeviceService::writeControlMode(int mode)
{
    if (m_state != Connected || m_power.enabled || m_operation != DeviceOperation::Idle || m_power.state != Stable
        || mode < 0 || mode > 7) {
        emit message(QStringLiteral("写入控制模式前请先连接、失能并结束其他任务"));
        return;
    }
    stopMotion();
    m_requestedMode = mode;
    // Carries the known slope over, so that finishModeMotion stores the same value again and a
    // plain mode write does not alter it.
    m_requestedSlope = m_controlSlope;
    m_writeOnly = true;
    m_single.programPending = false;
    m_single.slopeWrite = false;
    // Enters at step 2: no read is needed first, as the mode is written whatever the present one
    // is.
    m_single.modeStep = 2;
    m_single.modeSwitchPending = true;
    setOperation(DeviceOperation::Parameters);
    m_modeSwitchTimer.start(modeSwitchTimeoutMs);
    if (!send(CAN_CMD_SET_CONTROL_MODE, LegacyCanFdCodec::u16(std::uint16_t(mode))))
        failModeSwitch();
}

void DeviceService::failModeSwitch()
{
    // The timeout ends the switch with its message.
    m_single.modeStep = 0;
    m_single.slopeWrite = false;
    // With the step and slope flag cleared, late replies no longer advance the switch.
    // modeSwitchPending and the Parameters operation stay set until the timer fires 1 ms later and
    // onModeSwitchTimeout clears them in one place.
    m_modeSwitchTimer.start(1);
}

void DeviceService::cancelModeSwitch()
{
    // Leaves the operation as it is; each caller sets the one that follows.
    m_modeSwitchTimer.stop();
    m_single.modeSwitchPending = false;
    m_single.modeStep = 0;
    m_single.slopeWrite = false;
    m_single.programPending = false;
}

void DeviceService::onModeSwitchTimeout()
{
    if (!m_single.modeSwitchPending)
        return;
    cancelModeSwitch();
    setOperation(DeviceOperation::Idle);
    emit message(QStringLiteral("控制模式设置失败或应答超时，未启动发送"));
}

void DeviceService::finishModeMotion()
{
    m_modeSwitchTimer.stop();
    // Copied because the flags are cleared before the program starts.
    const bool programPending = m_single.programPending;
    m_single.modeSwitchPending = false;
    m_single.modeStep = 0;
    m_single.slopeWrite = false;
    m_single.programPending = false;
    m_single.controlMode = m_requestedMode;
    m_controlSlope = m_requestedSlope;
    // Must be Idle before startMotion, which refuses any other operation. The state is tested
    // again below because the signals in between may have started another task.
    setOperation(DeviceOperation::Idle);
    emit controlModeReceived(m_single.controlMode, m_controlSlope);
    if (m_writeOnly)
        emit message(QStringLiteral("控制模式写入并读回确认成功"));
    else if (programPending && m_operation == DeviceOperation::Idle && m_power.state == Stable)
        startMotion(m_pendingProgram);
}

// Step 1 read, or the read-back after the write, or after the slope write.
void DeviceService::continueModeSwitch()
{
    // If the first read already shows the requested mode, no write is made and control passes
    // straight to the slope check.
    if (m_single.modeStep == 1 && m_single.controlMode != m_requestedMode) {
        if (m_power.enabled) {
            emit message(QStringLiteral("请先失能后切换控制模式"));
            failModeSwitch();
            return;
        }
        m_single.modeStep = 2;
        m_modeSwitchTimer.start(modeSwitchTimeoutMs);
        if (!send(CAN_CMD_SET_CONTROL_MODE, LegacyCanFdCodec::u16(std::uint16_t(m_requestedMode))))
            failModeSwitch();
        return;
    }
    // Past the first read a different mode ends the switch instead of causing another write, so it
    // cannot loop.
    if (m_single.controlMode != m_requestedMode) {
        emit message(QStringLiteral("模式读回与请求不一致，未启动目标发送"));
        failModeSwitch();
        return;
    }
    if (m_requestedMode == int(ControlMode::VelocityRamp) && !slopeMatches(m_controlSlope, m_requestedSlope)) {
        if (m_power.enabled) {
            failModeSwitch();
            return;
        }
        // While this flag is set, configuration replies do not re-enter continueModeSwitch; only
        // the parameter reply or the timeout ends the step.
        m_single.slopeWrite = true;
        m_modeSwitchTimer.start(modeSwitchTimeoutMs);
        if (!send(CAN_CMD_SET_CONTROL_PARAM, QByteArray(1, '\x01') + LegacyCanFdCodec::floats({m_requestedSlope})))
            failModeSwitch();
        return;
    }
    finishModeMotion();
}

void DeviceService::handleMotionReply(const CanFrame& frame)
{
    const QByteArray& payload = frame.payload;
    switch (frame.command) {
    case CAN_CMD_MOTOR_CONTROL: handleTelemetryReply(frame); return;
    case CAN_CMD_GET_CONTROL_CONFIG: {
        if (payload.size() < 28)
            return;
        const int mode = std::uint8_t(payload.at(0));
        // A mode byte above 7 keeps the previous mode, but the slope is still taken and the signal
        // still goes out.
        if (mode <= 7)
            m_single.controlMode = mode;
        m_controlSlope = LegacyCanFdCodec::readFloat(payload, 8);
        emit controlModeReceived(m_single.controlMode, m_controlSlope);
        if (m_single.modeSwitchPending && m_single.modeStep >= 1 && !m_single.slopeWrite)
            continueModeSwitch();
        return;
    }
    case CAN_CMD_SET_CONTROL_MODE: {
        if (payload.size() < 3 || !m_single.modeSwitchPending || m_single.modeStep != 2)
            return;
        const int actual = LegacyCanFdCodec::readU16(payload, 0);
        const int status = std::uint8_t(payload.at(2));
        // The echoed mode and the status must both agree; a zero status with another mode counts
        // as a refusal.
        if (actual != m_requestedMode || status != 0) {
            emit message(QStringLiteral("模式切换被关节拒绝，返回状态 %1，实际模式 %2").arg(status).arg(actual));
            failModeSwitch();
            return;
        }
        m_single.modeStep = 3;
        m_modeSwitchTimer.start(modeSwitchTimeoutMs);
        // The acknowledgement alone is not enough, so the value is read back. A pure mode write
        // needs only the mode, while a pending program also needs the slope from the
        // configuration.
        if (!send(m_writeOnly ? CAN_CMD_GET_CONTROL_MODE : CAN_CMD_GET_CONTROL_CONFIG))
            failModeSwitch();
        return;
    }
    case CAN_CMD_GET_CONTROL_MODE: {
        if (payload.size() < 2)
            return;
        const int mode = LegacyCanFdCodec::readU16(payload, 0);
        if (mode > 7)
            return;
        // startMotion accepts an unread mode as 0. This reply is where that assumption can turn
        // out false, and it must be tested before controlMode is overwritten.
        if (m_single.controlMode == -1 && mode != 0 && streaming()) {
            // The stream was sent as MIT targets: stop it without a zero frame.
            beginDisable(PlainDisable);
            emit message(QStringLiteral("关节返回非 MIT 模式，已停止兼容发送并请求失能"));
        }
        m_single.controlMode = mode;
        emit controlModeReceived(mode, m_controlSlope);
        if (m_single.modeSwitchPending && m_writeOnly && m_single.modeStep == 3) {
            if (mode == m_requestedMode) {
                finishModeMotion();
            } else {
                emit message(QStringLiteral("控制模式读回不一致"));
                failModeSwitch();
            }
        }
        return;
    }
    case CAN_CMD_SET_CONTROL_PARAM:
        if (payload.size() < 6 || !m_single.slopeWrite)
            return;
        // Cleared first, so a repeated reply is ignored.
        m_single.slopeWrite = false;
        if (payload.at(0) == 1 && payload.at(1) == 0
            && slopeMatches(LegacyCanFdCodec::readFloat(payload, 2), m_requestedSlope))
            finishModeMotion();
        else
            failModeSwitch();
        return;
    default: return;
    }
}

}  // namespace fenmoor

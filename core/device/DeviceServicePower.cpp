// Power handshake of the single joint: enable (command 2), disable with retries
// (command 1), what follows a confirmed disable, the operator's stop of a
// stream, the zero-demand stop (command 56) with its heartbeat (command 58) and
// the protective disable.
//
// The one rule above all: a joint that is enabled in a position mode never gets
// a zero position. Without fresh feedback to hold, it is disabled first and the
// zero frame follows only after the disable is confirmed.

#include "core/device/DeviceService.h"

#include "core/protocol/LegacyCanFdCodec.h"

#include <algorithm>

namespace fenmoor {

namespace {

// The requests go out at about 0, 120 and 240 ms, and the joint is reported as unconfirmed at
// about 360 ms. With the inspection interval of 350 ms that takes about 1050 ms.
constexpr int disableAttemptLimit = 3;
constexpr int disableRetryMs = 120;
constexpr int inspectionDisableRetryMs = 350;
constexpr int stopConfirmMs = 200;
// Used where one zero frame may be repeated. With the 135 ms wait after the retry, an unanswered
// stop turns into a disable after about 355 ms.
constexpr int zeroStopConfirmMs = 220;
constexpr int zeroStopRetryMs = 135;
// About the oldest position a stop may hold; past this age the joint is disabled instead.
constexpr qint64 feedbackFreshMs = 100;
constexpr int setHomeSettleMs = 250;
constexpr int heartbeatMaxMs = 40;

// How a stop treats the joint: modes above 4 are position modes, and so is a
// mode not read back yet, since a drive in a position mode takes the all-zero
// target as "go to 0".
bool positionMode(int controlMode) { return controlMode > 4 || controlMode < 0; }

}  // namespace

bool DeviceService::canKeepMotionOnPowerChange() const
{
    // EnablePending is allowed because a stream may already be running when the joint is enabled.
    // A true result lets a disable use StreamingStop, which leaves the tick alive.
    return motionTickRunning() && m_operation == DeviceOperation::Idle
        && (m_power.state == Stable || m_power.state == EnablePending) && !m_queries.linearityActive
        && !m_phaseAngleTimer.isActive() && !m_angleErrorTimer.isActive();
}

void DeviceService::onSingleEnableConfirmed()
{
    // A running stream keeps its current statistics period across the enable.
    if (streaming())
        return;
    m_tracker.markNewPeriod();
}

bool DeviceService::feedbackFresh() const
{
    // False until the first feedback arrives; an age of exactly 100 ms still counts as fresh.
    return m_power.lastFeedbackValid && m_power.feedbackAge.isValid()
        && m_power.feedbackAge.elapsed() <= feedbackFreshMs;
}

void DeviceService::stopStopHeartbeat()
{
    m_stopHeartbeatTimer.stop();
    // Zero means no token is held, and onStopHeartbeat tests for it. Clearing zeroDemandPending as
    // well makes a late command-56 reply be ignored.
    m_power.stopToken = 0;
    m_power.zeroDemandPending = false;
}

// ---------------------------------------------------------------- enable / disable

void DeviceService::setEnabled(bool enable)
{
    // Branches off before the checks below, which restrict enabling only.
    if (!enable) {
        requestDisable();
        return;
    }
    if (m_state != Connected) {
        emit message(QStringLiteral("请先连接设备"));
        return;
    }
    if (m_operation == DeviceOperation::MultiJoint) {
        emit message(QStringLiteral("请使用多关节页面的使能按钮"));
        return;
    }
    if (m_power.state != Stable
        || (m_operation != DeviceOperation::Idle && m_operation != DeviceOperation::Calibration)) {
        emit message(QStringLiteral("当前任务进行中，请先停止或等待结束"));
        return;
    }
    if (m_power.enabled || m_disableRequested.load())
        return;
    const bool streamRunning = streaming();
    if (streamRunning)
        cancelJointRead();

    // Set before the calibration is suspended, so that slots run by setOperation already see the
    // handshake as open.
    m_power.state = EnablePending;
    const bool suspendCalibration = m_operation == DeviceOperation::Calibration;
    // Kept so that a refused send can put the calibration back, including its report polling if
    // that was active.
    const int calibrationKind = m_calibrationKind;
    const bool calibrationPolling = m_calibrationReportTimer.isActive();
    if (suspendCalibration) {
        m_calibrationKind = 0;
        setOperation(DeviceOperation::Idle);
    }
    m_enableTimer.start(enableReplyTimeoutMs);
    emit stateChanged();
    // A slot of stateChanged may have begun a disable. Sending the enable after that would switch
    // the joint on against the newer request.
    if (m_power.state != EnablePending)
        return;

    if (!send(CAN_CMD_MOTOR_ENABLE)) {
        m_enableTimer.stop();
        m_power.state = Stable;
        if (suspendCalibration) {
            m_calibrationKind = calibrationKind;
            setOperation(DeviceOperation::Calibration);
            if (calibrationPolling)
                m_calibrationReportTimer.start();
        }
        emit stateChanged();
        return;
    }
    // The timeline starts with the enable, except under a running stream, whose waveform would
    // otherwise jump back to time 0.
    if (!streaming())
        m_motionTimeline.start();
}

void DeviceService::onEnableTimeout()
{
    if (m_power.state != EnablePending)
        return;
    emit message(QStringLiteral("使能应答超时，正在请求失能"));
    // A missing reply does not prove that the joint stayed off, so it is disabled rather than just
    // marked as settled.
    beginDisable(canKeepMotionOnPowerChange() ? StreamingStop : PlainDisable);
}

void DeviceService::requestDisable()
{
    // Consumes the pending request. Left set, it would keep onMotionTick silent and make
    // setEnabled return without effect.
    m_disableRequested.exchange(0);
    if (m_state == Recovering || m_state == RecoveryDisabling || m_state == RecoveredUnconfirmed) {
        disableDuringRecovery();
        return;
    }
    if (m_state != Connected) {
        emit message(QStringLiteral("请先连接设备"));
        return;
    }
    if (m_operation == DeviceOperation::MultiJoint) {
        stopJoints({});
        return;
    }
    // With a disable already pending, canKeepMotionOnPowerChange() is false. Without this return,
    // a repeated request would turn the StreamingStop into a plain disable and set the operation
    // to MotionStop.
    if (m_power.state == DisablePending && m_power.disablePurpose == StreamingStop)
        return;
    if (canKeepMotionOnPowerChange())
        beginDisable(StreamingStop);
    else if (m_operation == DeviceOperation::Inspection)
        beginDisable(InspectionStop);
    else
        beginDisable(PlainDisable);
}

void DeviceService::beginDisable(DisablePurpose purpose)
{
    if (m_state != Connected)
        return;
    // Raised even when a disable is already pending. stopMotion and stopMotionFromPanel compare it
    // to notice a disable requested from a slot while they were ending the stream.
    ++m_disableGeneration;
    if (m_power.state == DisablePending) {
        // A plain disable overrides a pending follow-up, nothing else changes.
        if (purpose == PlainDisable && m_power.disablePurpose != PlainDisable) {
            // The retries go on, but the follow-up is dropped: a pending SetHomeDisable, for
            // instance, no longer starts the homing timer once the disable is confirmed.
            m_power.disablePurpose = PlainDisable;
            setOperation(DeviceOperation::MotionStop);
        }
        return;
    }

    stopStopHeartbeat();
    m_home.capturePending = false;
    cancelJointRead();

    m_power.disablePurpose = purpose;
    // Set before the cleanup below. If one of its signals calls beginDisable again, that call
    // takes the pending branch above instead of starting a second handshake.
    m_power.state = DisablePending;
    m_watch.jointStatusDiscard = true;
    m_power.disableAttempts = 0;

    m_enableTimer.stop();
    m_stopConfirmTimer.stop();
    m_homeStepTimer.stop();
    m_home.ackPending = false;

    cancelModeSwitch();
    // A StreamingStop leaves the tick running. onMotionTick sends nothing while the state is not
    // Stable, and continues by itself after the confirmation.
    if (purpose != StreamingStop && streaming())
        endMotionStream();

    stopPhaseAngleQuery();
    stopLinearity();
    stopAngleErrorQuery();

    // Tasks that are cut short here are ended with their own cancelled or failed result, so
    // whoever waits for them gets an answer.
    if (m_historyTimer.isActive()) {
        m_historyTimer.stop();
        TestResult cancelled;
        cancelled.text = QStringLiteral("已取消读取下线记录");
        emit inspectionHistory(cancelled);
    }
    if (systemConfigRunning())
        finishSystemConfig(false, QStringLiteral("失能请求已取消配置任务，请重新读取设备"));
    if (firmwareRunning())
        failFirmwareUpdate(QStringLiteral("失能请求已中止固件传输"));
    if (m_rateChange.changePending) {
        m_canFdRateTimer.stop();
        m_rateChange.changePending = false;
        emit canFdDataRateFinished(m_rateChangeRequested, false);
    }
    m_calibrationKind = 0;

    // The operation remains Inspection until finishPanelStop sets it to Idle, so stateChanged is
    // emitted directly instead of going through setOperation.
    if (purpose == InspectionStop) {
        ++m_inspectionGeneration;
        m_inspectionStopRequested = true;
        m_inspectionFeedbackTimer.stop();
        m_inspectionStepTimer.stop();
        m_inspectionStartTimer.stop();
        m_inspectionStatusTimer.stop();
        emit inspectionStatusChanged(QStringLiteral("已请求停止，等待失能应答"));
        emit stateChanged();
    } else {
        setOperation(purpose == SetHomeDisable ? DeviceOperation::Homing : DeviceOperation::MotionStop);
    }
    emit message(QStringLiteral("等待失能确认"));
    advancePanelStop();
}

void DeviceService::advancePanelStop()
{
    if (m_power.state != DisablePending || m_state != Connected)
        return;
    if (m_power.disableAttempts < disableAttemptLimit) {
        ++m_power.disableAttempts;
        // Started before the send, so that a confirmation handled during the send can stop it.
        m_disableRetryTimer.start(m_power.disablePurpose == InspectionStop ? inspectionDisableRetryMs : disableRetryMs);
        // Not checked: the retry timer sends again.
        send(CAN_CMD_MOTOR_DISABLE);
        return;
    }
    // Not a settled state: enabling stays refused and m_power.enabled is not cleared, because the
    // joint may still be on. A late confirmation is still accepted by handlePowerReply.
    m_power.state = DisableUnconfirmed;
    if (streaming())
        endMotionStream();
    if (m_power.disablePurpose == SetHomeDisable) {
        // Homing is given up here, so a confirmation that arrives later ends as a plain disable.
        // The other purposes are kept and used again when the stop is retried.
        m_power.disablePurpose = PlainDisable;
        setOperation(DeviceOperation::MotionStop);
        emit message(QStringLiteral("失能未确认，已取消设零，请检查关节并重试失能"));
        return;
    }
    emit stateChanged();
    if (m_power.disablePurpose == InspectionStop)
        emit inspectionStatusChanged(QStringLiteral("失能未确认，请检查设备并重试停止"));
    emit message(QStringLiteral("失能未确认，请检查关节后重试停止"));
}

void DeviceService::finishPanelStop()
{
    m_disableRetryTimer.stop();
    const DisablePurpose purpose = m_power.disablePurpose;
    // Settled before the follow-up runs, with the purpose saved above. A new disable requested
    // from a slot would otherwise be taken as part of the finished handshake.
    m_power.state = Stable;
    m_power.disablePurpose = PlainDisable;
    switch (purpose) {
    case SetHomeDisable:
        // The operation stays Homing here; the homing timer carries on after the settling time.
        m_homeStepTimer.start(setHomeSettleMs);
        emit stateChanged();
        emit message(QStringLiteral("失能已确认，等待关节静止后设零"));
        break;
    case ZeroMotionAfterDisable: {
        // The joint has just confirmed the disable, which is what makes the zero position
        // permissible even in a position mode.
        const bool sent = sendSingleMotion(Motion{}, true);
        setOperation(DeviceOperation::Idle);
        emit message(sent ? QStringLiteral("关节已应答失能，五项零指令已发送")
                          : QStringLiteral("失能已确认，零给定发送失败"));
        break;
    }
    case InspectionStop:
        setOperation(DeviceOperation::Idle);
        emit inspectionStatusChanged(QStringLiteral("已收到失能应答，旧固件需核实检测状态"));
        emit message(QStringLiteral("已收到失能应答，新固件停机保存后可获取下线记录"));
        break;
    case PlainDisable:
    case StreamingStop:
        setOperation(DeviceOperation::Idle);
        emit message(QStringLiteral("电机失能成功"));
        break;
    }
}

// ---------------------------------------------------------------- replies 1, 2, 56

void DeviceService::handlePowerReply(const CanFrame& frame)
{
    const QByteArray& payload = frame.payload;
    switch (frame.command) {
    case CAN_CMD_MOTOR_ENABLE:
        // Accepted only while an enable is pending, so a reply arriving after the timeout has
        // moved on to the disable cannot mark the joint as enabled.
        if (payload.size() != 2 || m_power.state != EnablePending)
            return;
        m_enableTimer.stop();
        m_power.state = Stable;
        if (const std::uint16_t word = LegacyCanFdCodec::readU16(payload, 0); word == 0) {
            m_watch.jointStatusDiscard = false;
            // Tested before the flag is set, so a new statistics period begins only on the change
            // from disabled to enabled.
            if (!m_power.enabled)
                onSingleEnableConfirmed();
            m_power.enabled = true;
            emit stateChanged();
            emit message(QStringLiteral("电机使能成功"));
        } else {
            m_power.enableSent = false;
            if (streaming())
                endMotionStream();
            reportDeviceFault(word, CAN_CMD_MOTOR_ENABLE);
            emit stateChanged();
        }
        return;
    case CAN_CMD_MOTOR_DISABLE:
        // DisableUnconfirmed is accepted too, so a confirmation that comes after the last attempt
        // still completes the stop.
        if (payload.size() != 1 || (m_power.state != DisablePending && m_power.state != DisableUnconfirmed))
            return;
        if (const std::uint8_t code = std::uint8_t(payload.at(0)); code != 0) {
            // The handshake goes on: the retry timer asks again.
            emit message(QStringLiteral("设备拒绝失能，返回码 %1").arg(code));
            return;
        }
        m_power.enableSent = false;
        m_power.enabled = false;
        m_stopConfirmTimer.stop();
        finishPanelStop();
        return;
    case CAN_CMD_STOP_DEMAND: {
        if (payload.size() != 4 || !m_power.zeroDemandPending || streaming() || m_operation != DeviceOperation::Idle)
            return;
        // Cleared before the status is examined, so that only one reply is evaluated. A bad status
        // leaves the confirmation timer running, and its timeout then requests the disable.
        m_power.zeroDemandPending = false;
        const std::uint8_t status = std::uint8_t(payload.at(0));
        const int driveTimeoutMs = std::uint8_t(payload.at(1));
        const std::uint16_t token = LegacyCanFdCodec::readU16(payload, 2);
        if (status != 0 || token == 0)
            return;  // the confirmation timeout decides
        m_stopConfirmTimer.stop();
        m_power.stopToken = token;
        // The heartbeat runs four times per drive timeout, within 1 to 40 ms: 100 gives 25 ms, 255
        // gives 63 and is cut to 40, and 3 gives 0 and is raised to 1. A timeout of 0 means no
        // heartbeat is started.
        if (m_power.enabled && driveTimeoutMs != 0)
            m_stopHeartbeatTimer.start(std::clamp(driveTimeoutMs / 4, 1, heartbeatMaxMs));
        emit message(QStringLiteral("零给定已确认，运动参数已停发"));
        return;
    }
    default: return;
    }
}

// ---------------------------------------------------------------- stopping

void DeviceService::stopMotionFromPanel()
{
    if (m_state != Connected)
        return;
    // Handled before the streaming() test, because startModeMotion has already stopped the old
    // stream. Returning there first would let the pending program start after the operator's stop.
    if (m_single.modeSwitchPending && m_single.programPending) {
        cancelModeSwitch();
        if (m_operation == DeviceOperation::Parameters)
            setOperation(DeviceOperation::Idle);
        emit message(QStringLiteral("已取消待启动的运动程序"));
    }
    if (m_power.state == DisableUnconfirmed) {
        // Starts a new set of attempts with the same purpose, since this state is not
        // DisablePending.
        beginDisable(m_power.disablePurpose);
        return;
    }
    if (!streaming())
        return;
    if (m_power.state == DisablePending) {
        // The handshake is already under way; ending the stream just keeps it from resuming after
        // the confirmation.
        endMotionStream();
        return;
    }

    // Command 56 needs bit 0 of the drive's feature mask and an enabled joint. Where it is
    // available, no position has to be held, so stale feedback does not matter.
    const bool zeroDemand = (m_watch.driveFeatures & 0x01) && m_power.enabled;
    const bool holdPosition = positionMode(m_single.controlMode);
    if (holdPosition && !zeroDemand && !feedbackFresh()) {
        // Nothing to hold: disable first, the zero frame follows the confirmation.
        emit message(QStringLiteral("无有效位置反馈，已转入保护停机，未向使能关节发送零角度"));
        beginDisable(ZeroMotionAfterDisable);
        return;
    }
    // Taken now: ending the stream resets the stored target, not the feedback.
    const float heldPosition = m_lastFeedback.position;

    // Ending the stream emits signals whose slots may request a disable. In that case the
    // generation differs, and no stop frame may follow.
    const std::uint64_t generation = m_disableGeneration;
    endMotionStream();
    if (generation != m_disableGeneration || m_disableRequested.load())
        return;
    stopLinearity();
    if (generation != m_disableGeneration || m_disableRequested.load())
        return;

    Motion stopFrame;
    QString text = QStringLiteral("已停止周期发送并发送一次零给定，驱动器通信保护仍有效");
    if (holdPosition || zeroDemand || !m_power.enabled || m_power.state != Stable) {
        // No retry here, because onStopConfirmationTimeout repeats with an all-zero frame, which
        // must not replace a hold position.
        m_zeroMotionRetryAllowed = false;
        m_stopConfirmTimer.start(stopConfirmMs);
        if (zeroDemand) {
            // Set before the send so that a reply handled inside it is accepted; taken back if the
            // send fails.
            m_power.zeroDemandPending = true;
            if (send(CAN_CMD_STOP_DEMAND, QByteArray(16, '\0')))
                return;  // the reply or the confirmation timeout decides
            m_power.zeroDemandPending = false;
            failStopFrame();
            return;
        }
        if (holdPosition) {
            // Only the position is filled in; the other fields keep their default values.
            stopFrame.position = heldPosition;
            text = QStringLiteral("已停发，旧固件按最近反馈位置保持，通信保护仍有效");
        }
    } else {
        m_zeroMotionRetryAllowed = true;
        m_stopConfirmTimer.start(zeroStopConfirmMs);
    }
    if (sendSingleMotion(stopFrame, true))
        emit message(text);
    else
        failStopFrame();
}

void DeviceService::failStopFrame()
{
    m_stopConfirmTimer.stop();
    // A disable has already been requested elsewhere, so no second one is started.
    if (m_disableRequested.load())
        return;
    emit message(QStringLiteral("零给定发送失败，正在请求失能"));
    beginDisable(PlainDisable);
}

void DeviceService::onStopConfirmationTimeout()
{
    if (m_state != Connected || streaming() || m_operation != DeviceOperation::Idle || m_power.state == DisablePending
        || m_power.state == DisableUnconfirmed)
        return;
    // All conditions are tested again because the joint may have changed during the wait. Only a
    // joint that is still enabled and outside the position modes gets the repeated zero frame.
    if (m_zeroMotionRetryAllowed && m_power.enabled && m_power.state == Stable && !positionMode(m_single.controlMode)
        && !m_disableRequested.load()) {
        // Cleared before the repeat, so the next timeout goes straight to the disable. If the
        // repeat is refused by the link, the disable follows at once.
        m_zeroMotionRetryAllowed = false;
        m_stopConfirmTimer.start(zeroStopRetryMs);
        if (sendSingleMotion(Motion{}, true))
            return;
        m_stopConfirmTimer.stop();
    }
    emit message(QStringLiteral("停止后的零给定应答未确认，正在请求失能"));
    beginDisable(PlainDisable);
}

void DeviceService::onStopHeartbeat()
{
    // The heartbeat ends itself: as soon as one of these conditions fails, the next beat sends
    // nothing and drops the token. The send result is not checked, since the next beat tries
    // again.
    if (m_state == Connected && !streaming() && m_power.enabled && m_power.stopToken != 0
        && m_operation == DeviceOperation::Idle && m_power.state == Stable) {
        send(CAN_CMD_STOP_HEARTBEAT, LegacyCanFdCodec::u16(m_power.stopToken));
        return;
    }
    stopStopHeartbeat();
}

void DeviceService::stopMotion()
{
    if (!streaming())
        return;
    // A mode that has not been read counts as a position mode, so an enabled joint then takes the
    // path that holds or disables instead of getting the zero frame below.
    if (m_state == Connected && positionMode(m_single.controlMode) && m_power.enabled) {
        stopMotionFromPanel();
        return;
    }
    const std::uint64_t generation = m_disableGeneration;
    endMotionStream();
    // Sent unflagged and without starting the confirmation timer. It is left out if a slot of
    // endMotionStream began a disable.
    if (m_state == Connected && generation == m_disableGeneration)
        sendSingleMotion(Motion{}, false);
    emit message(QStringLiteral("运动指令已停止"));
}

void DeviceService::requestSafetyDisable(const QString& text)
{
    auto disableNow = [&] {
        // Outside the position modes a zero frame goes out before the disable. In a position mode
        // the stream is left to beginDisable, which ends it without sending a target.
        if (streaming() && !positionMode(m_single.controlMode))
            stopMotion();
        emit message(text);
        beginDisable(PlainDisable);
    };
    if (streaming() && m_power.state == Stable && m_power.enabled) {
        if (m_state == Connected)
            disableNow();
        return;
    }
    // The joint is off or already being disabled, so the stream is only ended; no zero frame is
    // sent.
    if (streaming() && (m_power.state == DisablePending || (m_power.state == Stable && !m_power.enabled)))
        endMotionStream();
    const bool enabledAndSettled =
        m_power.enabled && m_power.state != DisablePending && m_power.state != DisableUnconfirmed;
    // An enable still waiting for its reply may yet take effect, so it is answered with a disable
    // too. A joint that is already off, or whose disable is pending or unconfirmed, gets neither a
    // message nor a new handshake.
    const bool enabling = !m_power.enabled && m_power.state == EnablePending;
    if (m_state == Connected && (enabledAndSettled || enabling))
        disableNow();
}

}  // namespace fenmoor

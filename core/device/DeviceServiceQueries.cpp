/*
 * Sends one-shot and timer-driven queries to the joint and turns the replies into signals. A start
 * method checks that the joint is free, starts a timer and announces the new state; the timer's
 * poll method repeats the request, and handleQueryReply decodes the answers. The linearity flag
 * and the phase and angle-error timers also act as gates, so a reply that arrives after its poll
 * has stopped is dropped. The announced flags in m_queries limit the "device answered" message to
 * the first valid reply after a start.
 */
#include "core/device/DeviceService.h"

#include "core/protocol/LegacyCanFdCodec.h"

#include <cmath>
#include <utility>

// Polls of the single joint while no procedure runs: linearity sampling of the
// output encoder (26/27), the UVW phase angle (38), the dual-encoder angle
// error (39) and the CAN FD counters (53).

namespace fenmoor {

namespace {

using Codec = LegacyCanFdCodec;

// Kd travels as tenths in a 16-bit field: 3276.7 becomes 32767, the largest value that is still
// positive when read as a signed number.
constexpr float maximumKd = 3276.7f;

}  // namespace

bool DeviceService::powerHandshakePending() const { return m_power.state != Stable; }

// A one-off query waits silently while a multi-joint run, homing or a power
// handshake holds the joint; without a session it says so.
bool DeviceService::readyForQuery()
{
    if (m_operation == DeviceOperation::MultiJoint || m_operation == DeviceOperation::Homing || powerHandshakePending())
        return false;
    // This check comes after the busy check, so a query made during homing stays silent even when
    // the link is down.
    if (m_state != Connected) {
        emit message(QStringLiteral("请先连接设备"));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Linearity

void DeviceService::startLinearity()
{
    if (m_operation == DeviceOperation::MultiJoint)
        return;
    // Linearity sampling and the angle-error poll exclude each other; startAngleErrorQuery makes
    // the matching check on linearityActive.
    if (m_angleErrorTimer.isActive()) {
        emit message(QStringLiteral("请先停止双编角度误差发送"));
        return;
    }
    if (m_state != Connected) {
        emit message(QStringLiteral("请先连接设备"));
        return;
    }
    if (!m_power.enabled) {
        emit message(QStringLiteral("请先使能电机"));
        return;
    }
    if (m_operation != DeviceOperation::Idle || m_power.state != Stable) {
        emit message(QStringLiteral("当前任务进行中"));
        return;
    }
    if (m_queries.linearityActive)
        return;
    // The flag is set before the timer starts because both onLinearityPoll and the reply handler
    // ignore their input while it is false. No request goes out here; the first one follows the
    // first timer tick.
    m_queries.linearityActive = true;
    m_linearityTimer.start();
    emit linearityStateChanged(true);
    emit message(QStringLiteral("线性度检查开始"));
}

void DeviceService::stopLinearity()
{
    if (!m_queries.linearityActive)
        return;
    // Clearing the flag first means an encoder reply still in flight adds no point after the stop.
    m_queries.linearityActive = false;
    m_linearityTimer.stop();
    // The local state is reset even without a session; just the stop command needs a connected
    // device.
    if (m_state == Connected)
        send(CAN_CMD_STOP_GET_OUT_ENCODER_ANGLE, {});
    emit linearityStateChanged(false);
    emit message(QStringLiteral("线性度检查停止"));
}

void DeviceService::onLinearityPoll()
{
    if (m_queries.linearityActive)
        send(CAN_CMD_GET_OUT_ENCODER, {});
}

// ---------------------------------------------------------------------------
// Phase angle

void DeviceService::startPhaseAngleQuery()
{
    if (!readyForQuery())
        return;
    // The running timer is itself the "query active" state, so a second start changes nothing and
    // sends no extra request.
    if (m_phaseAngleTimer.isActive())
        return;
    m_queries.phaseAngleAnnounced = true;
    m_phaseAngleTimer.start();
    emit phaseAngleQueryStateChanged(true);
    // The first request goes out at once instead of waiting for a full timer interval.
    send(CAN_CMD_GET_PHASE_ANGLE, {});
    emit message(QStringLiteral("UVW 相位与电角度读取已启动"));
}

void DeviceService::stopPhaseAngleQuery()
{
    if (!m_phaseAngleTimer.isActive())
        return;
    m_phaseAngleTimer.stop();
    m_queries.phaseAngleAnnounced = false;
    emit phaseAngleQueryStateChanged(false);
    emit message(QStringLiteral("UVW 相位与电角度读取已停止"));
}

void DeviceService::onPhaseAnglePoll() { send(CAN_CMD_GET_PHASE_ANGLE, {}); }

// ---------------------------------------------------------------------------
// Angle error

void DeviceService::setAngleErrorParameters(float velocity, float kd)
{
    // NaN, infinity or a Kd outside 0 to 3276.7 leaves both stored values as they were, so
    // velocity and Kd change together or not at all. This range also keeps the conversion to
    // tenths within 16 bits.
    if (!std::isfinite(velocity) || !std::isfinite(kd) || kd < 0 || kd > maximumKd)
        return;
    m_angleErrorVelocity = velocity;
    m_angleErrorKd = kd;
}

QByteArray DeviceService::angleErrorPayload() const
{
    // std::lround rounds halves away from zero.
    const auto tenths = std::uint16_t(std::lround(double(m_angleErrorKd) * 10.0));
    return Codec::floats({m_angleErrorVelocity}) + Codec::u16(tenths);
}

void DeviceService::startAngleErrorQuery()
{
    if (m_state != Connected) {
        emit message(QStringLiteral("请先连接设备"));
        return;
    }
    // This query carries a velocity and a Kd, so it demands an idle joint with no streaming, where
    // the phase query settles for readyForQuery.
    if (m_operation != DeviceOperation::Idle || powerHandshakePending() || streaming() || m_queries.linearityActive
        || m_angleErrorTimer.isActive())
        return;
    m_queries.angleErrorAnnounced = true;
    m_angleErrorTimer.start();
    emit angleErrorQueryStateChanged(true);
    send(CAN_CMD_GET_ANGLE_ERROR, angleErrorPayload());
    emit message(QStringLiteral("角度误差读取已启动"));
}

void DeviceService::stopAngleErrorQuery()
{
    if (!m_angleErrorTimer.isActive())
        return;
    // With the timer stopped first, no later poll can send the stored velocity again after the
    // zero command below.
    m_angleErrorTimer.stop();
    // Zero velocity and zero Kd end the drive's own sweep.
    if (m_state == Connected)
        send(CAN_CMD_GET_ANGLE_ERROR, QByteArray(6, '\0'));
    m_queries.angleErrorAnnounced = false;
    emit angleErrorQueryStateChanged(false);
    emit message(QStringLiteral("角度误差读取已停止"));
}

// The payload is rebuilt on each tick, so values accepted by setAngleErrorParameters during a run
// take effect with the next poll.
void DeviceService::onAngleErrorPoll() { send(CAN_CMD_GET_ANGLE_ERROR, angleErrorPayload()); }

// ---------------------------------------------------------------------------
// CAN FD counters

void DeviceService::queryCanFdCounters()
{
    if (!readyForQuery())
        return;
    // There is no timer here: one call sends one request, and the flag allows one confirmation
    // message for it.
    m_queries.countersAnnounced = true;
    send(CAN_CMD_GET_CANFD_TX_RX_COUNT, {});
}

// ---------------------------------------------------------------------------
// Replies

void DeviceService::handleQueryReply(const CanFrame& frame)
{
    const QByteArray& payload = frame.payload;
    switch (int(frame.command)) {
    case CAN_CMD_GET_OUT_ENCODER:
        if (m_queries.linearityActive && payload.size() >= 4) {
            // Points are stamped with the time on the shared motion timeline, in seconds;
            // 1,500,000,000 ns gives 1.5. If that clock has not been started, the points carry 0.
            const double seconds = m_motionTimeline.isValid() ? double(m_motionTimeline.nsecsElapsed()) / 1e9 : 0.0;
            emit encoderPoint(seconds, double(Codec::readFloat(payload, 0)));
        }
        break;
    case CAN_CMD_GET_PHASE_ANGLE:
        if (m_phaseAngleTimer.isActive() && payload.size() >= 8) {
            PhaseAngleData data;
            data.phaseOrder = Codec::readI32(payload, 0);
            data.electricalOffset = Codec::readFloat(payload, 4);
            // Leaving before the exchange keeps the announced flag set, so an unusable reply does
            // not use up the confirmation message.
            if (!std::isfinite(data.electricalOffset))
                break;
            emit phaseAngleReceived(data);
            // std::exchange reads the flag and clears it in one step, so later replies of the same
            // run emit data without repeating the message.
            if (std::exchange(m_queries.phaseAngleAnnounced, false))
                emit message(QStringLiteral("UVW相位与电角度已收到设备应答"));
        }
        break;
    case CAN_CMD_GET_ANGLE_ERROR:
        if (m_angleErrorTimer.isActive() && payload.size() >= 16) {
            AngleErrorData data;
            data.referenceAngle = Codec::readFloat(payload, 0);
            data.jointAngle = Codec::readFloat(payload, 4);
            data.errorRadians = Codec::readFloat(payload, 8);
            data.errorDegrees = Codec::readFloat(payload, 12);
            // One non-finite value discards the whole sample, so receivers do not get a partly
            // valid set of angles.
            if (!std::isfinite(data.referenceAngle) || !std::isfinite(data.jointAngle)
                || !std::isfinite(data.errorRadians) || !std::isfinite(data.errorDegrees))
                break;
            emit angleErrorReceived(data);
            if (std::exchange(m_queries.angleErrorAnnounced, false))
                emit message(QStringLiteral("角度误差读取已收到设备应答"));
        }
        break;
    case CAN_CMD_GET_CANFD_TX_RX_COUNT:
        // Unlike the polled replies, counters are passed on whether or not a query is outstanding;
        // the flag affects just the message.
        if (payload.size() >= 8) {
            CanFdCounters counters;
            // The codec reads a signed number, and the cast restores the unsigned count: a raw
            // value of -1 becomes 4294967295.
            counters.rxCount = std::uint32_t(Codec::readI32(payload, 0));
            counters.txCount = std::uint32_t(Codec::readI32(payload, 4));
            emit canFdCountersReceived(counters);
            if (std::exchange(m_queries.countersAnnounced, false))
                emit message(QStringLiteral("CAN FD收发计数查询已收到设备应答"));
        }
        break;
    default: break;
    }
}

}  // namespace fenmoor

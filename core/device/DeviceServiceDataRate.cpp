/*
 * Switches the drive's CAN FD data rate and reports success only after a reconnect at the new
 * rate. setCanFdDataRate sends the request, which a reply, a failed send or the timeout settles.
 * An accepting reply stores a copy of the session with the new bitrate and starts a short delay,
 * after which reconnectAtNewRate opens it. changePending covers the wait for the reply,
 * verificationPending the stage after it.
 */
#include "core/device/DeviceService.h"

// Switching the joint's CAN FD data rate (command 37) and proving the switch
// by reconnecting at the new rate.

namespace fenmoor {

namespace {

constexpr int rateReplyMs = 1500;
constexpr int reconnectDelayMs = 100;

}  // namespace

void DeviceService::setCanFdDataRate(uchar mbps)
{
    if (m_state != Connected || m_power.enabled || m_operation != DeviceOperation::Idle || m_power.state != Stable
        || streaming() || m_rateChange.changePending) {
        emit message(QStringLiteral("修改CAN FD数据波特率需要已连接、已失能且无其他任务"));
        emit canFdDataRateRequestSent(mbps, false);
        return;
    }
    if (mbps != 5 && mbps != 8) {
        emit message(QStringLiteral("CAN FD数据波特率只支持5 Mbps或8 Mbps"));
        emit canFdDataRateRequestSent(mbps, false);
        return;
    }

    stopPhaseAngleQuery();
    stopAngleErrorQuery();
    m_rateChangeRequested = mbps;
    // Set before the send, because handleCanFdRateReply ignores a reply while no change is
    // pending.
    m_rateChange.changePending = true;
    setOperation(DeviceOperation::Parameters);
    m_canFdRateTimer.start(rateReplyMs);
    const bool sent = send(CAN_CMD_SET_CANFD_DATA_RATE, QByteArray(1, mbps == 8 ? '\x01' : '\x00'));
    emit canFdDataRateRequestSent(mbps, sent);
    if (sent) {
        emit message(QStringLiteral("正在请求切换至 %1 Mbps，等待关节确认").arg(mbps));
        return;
    }
    m_rateChange.changePending = false;
    m_canFdRateTimer.stop();
    setOperation(DeviceOperation::Idle);
    emit canFdDataRateFinished(mbps, false);
}

void DeviceService::handleCanFdRateReply(const CanFrame& frame)
{
    if (!m_rateChange.changePending || frame.payload.isEmpty())
        return;
    m_canFdRateTimer.stop();
    const auto code = std::uint8_t(frame.payload.at(0));
    // Code 0 stands for 5 Mbps and 1 for 8 Mbps. Any other code becomes 255, which no accepted
    // request can equal, so it ends as a refusal.
    const uchar actual = code == 0 ? 5 : code == 1 ? 8 : 255;
    const uchar requested = m_rateChangeRequested;
    const bool success = actual == requested;
    m_rateChange.changePending = false;
    emit canFdDataRateResponse(requested, actual, success);

    if (!success) {
        setOperation(DeviceOperation::Idle);
        emit canFdDataRateFinished(requested, false);
        emit message(QStringLiteral("关节拒绝切换至 %1 Mbps，请确认已停机且无其他任务").arg(requested));
        return;
    }

    m_rateReconnectSession = m_session;
    // In bits per second: 8 becomes 8000000. The rest of the session is kept for the reconnect.
    m_rateReconnectSession.bitrate = std::int32_t(actual) * 1000000;
    // If the session is replaced during the delay, this number no longer matches and
    // reconnectAtNewRate does nothing.
    m_rateReconnectGeneration = m_sessionGeneration;
    // Counted as waiting for verification from the acknowledgement on, so that
    // a session closed before the reconnect still ends the change (as failed).
    m_rateChange.verificationPending = true;
    m_rateVerificationMbps = actual;
    m_canFdReconnectTimer.start(reconnectDelayMs);
    emit message(QStringLiteral("关节已确认 %1 Mbps，正在同步转接板并重新连接").arg(actual));
}

void DeviceService::reconnectAtNewRate()
{
    // A close meanwhile has already reported the end.
    if (!m_rateChange.verificationPending || m_rateReconnectGeneration != m_sessionGeneration)
        return;
    const uchar rate = m_rateVerificationMbps;
    if (m_state != Connected) {
        m_rateChange.verificationPending = false;
        emit canFdDataRateFinished(rate, false);
        return;
    }

    // The reconnection's own close must not count as the end of the change.
    m_rateChange.verificationPending = false;
    connectSession(m_rateReconnectSession);
    m_rateChange.verificationPending = true;
    m_rateVerificationMbps = rate;
    if (m_state == Failed) {
        m_rateChange.verificationPending = false;
        emit canFdDataRateFinished(rate, false);
        return;
    }
    finishCanFdRateVerification();
}

void DeviceService::finishCanFdRateVerification()
{
    // When the new session is not yet Connected, this returns with the flag still set, so a later
    // call can complete the change.
    if (!m_rateChange.verificationPending || m_state != Connected)
        return;
    m_rateChange.verificationPending = false;
    emit canFdDataRateFinished(m_rateVerificationMbps, true);
    emit message(QStringLiteral("CAN FD已切换至 %1 Mbps，目标速率版本握手验证成功").arg(m_rateVerificationMbps));
}

void DeviceService::onCanFdRateTimeout()
{
    if (!m_rateChange.changePending)
        return;
    m_rateChange.changePending = false;
    setOperation(DeviceOperation::Idle);
    emit canFdDataRateFinished(m_rateChangeRequested, false);
    emit message(QStringLiteral("CAN FD 速率修改未收到应答，请使用自动连接搜索5M/8M，确认关节当前速率"));
}

}  // namespace fenmoor

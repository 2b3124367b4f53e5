#include "core/device/DeviceService.h"

// Setting the joint's zero point: on a disabled joint after a disable
// handshake (command 6), on an enabled joint by the drive's latched capture
// (command 57).

namespace fenmoor {

namespace {

constexpr int setHomeGuardMs = 550;
constexpr int setHomeReplyMs = 1800;
constexpr int homeCaptureReplyMs = 3000;
constexpr std::uint8_t latchedCaptureFeature = 0x02;

}  // namespace

QByteArray DeviceService::homeCaptureWord() { return QByteArrayLiteral("LTCH"); }

bool DeviceService::setHomeAckPending() const { return m_home.ackPending; }

void DeviceService::requestHomeCapture()
{
    if (!(m_watch.driveFeatures & latchedCaptureFeature)) {
        emit message(QStringLiteral("当前固件未确认支持卸力前锁存。请在失能状态设零，未执行失能或写入。"));
        return;
    }

    // The drive releases torque itself: nothing may keep it powered meanwhile.
    m_stopHeartbeatTimer.stop();
    m_power.stopToken = 0;
    m_power.zeroDemandPending = false;
    if (streaming())
        endMotionStream();

    m_home.ackPending = true;
    m_home.capturePending = true;
    m_setHomeGuardTimer.start(setHomeGuardMs);
    m_homeStepTimer.start(homeCaptureReplyMs);
    setOperation(DeviceOperation::Homing);
    emit message(QStringLiteral("正在锁存双编位置，等待关节失能和保存确认"));

    if (!send(CAN_CMD_CAPTURE_HOME, homeCaptureWord())) {
        emit message(QStringLiteral("锁存请求未发送，已请求失能"));
        beginDisable(PlainDisable);
    }
}

void DeviceService::advanceHome()
{
    if (m_state != Connected || m_operation != DeviceOperation::Homing || m_power.state != Stable)
        return;

    if (m_home.capturePending) {
        // Never written twice: the drive may have stored it already.
        emit message(QStringLiteral("锁存设零结果未确认，已请求失能。请核对零点，未重复写入"));
        beginDisable(PlainDisable);
        return;
    }
    if (m_home.ackPending) {
        m_home.ackPending = false;
        setOperation(DeviceOperation::Idle);
        emit message(QStringLiteral("设零应答超时，设备保存结果未确认，请核对当前零点"));
        return;
    }

    // The joint has been disabled and at rest for 250 ms.
    m_home.ackPending = true;
    m_setHomeGuardTimer.start(setHomeGuardMs);
    m_homeStepTimer.start(setHomeReplyMs);
    if (!send(CAN_CMD_SET_HOME, {})) {
        m_homeStepTimer.stop();
        m_home.ackPending = false;
        setOperation(DeviceOperation::Idle);
        emit message(QStringLiteral("设零请求发送失败，请检查设备连接"));
    }
}

void DeviceService::handleHomeReply(const CanFrame& frame)
{
    if (frame.command == CAN_CMD_SET_HOME)
        onSetHomeReply(frame.payload);
    else if (frame.command == CAN_CMD_CAPTURE_HOME)
        onHomeCaptureReply(frame.payload);
}

void DeviceService::onSetHomeReply(const QByteArray& payload)
{
    // During a latched capture command 6 was never sent; a stray answer must
    // not report that capture as a stored zero.
    if (payload.size() != 1 || m_operation != DeviceOperation::Homing || !m_home.ackPending || m_home.capturePending)
        return;
    m_homeStepTimer.stop();
    m_home.ackPending = false;
    setOperation(DeviceOperation::Idle);

    const auto code = std::uint8_t(payload.at(0));
    switch (code) {
    case 0: emit message(QStringLiteral("设置零点成功")); break;
    case 1: emit message(QStringLiteral("设置零点失败 · 关节未静止、设备忙或 Flash 保存失败，请核对后再操作")); break;
    case 2: emit message(QStringLiteral("设置零点失败 · 固件限制两次设零至少间隔 500 ms")); break;
    default: emit message(QStringLiteral("设置零点失败 · 设备返回码 %1").arg(code)); break;
    }
}

void DeviceService::onHomeCaptureReply(const QByteArray& payload)
{
    if (payload.size() != 1 || m_operation != DeviceOperation::Homing || !m_home.capturePending)
        return;
    m_homeStepTimer.stop();
    m_home.ackPending = false;
    m_home.capturePending = false;

    const auto code = std::uint8_t(payload.at(0));
    if (code == 0 || code == 3) {
        // The drive has released torque on its own.
        m_power.enableSent = false;
        m_power.enabled = false;
        m_watch.jointStatusDiscard = true;
    }
    setOperation(DeviceOperation::Idle);

    if (code == 0) {
        emit message(QStringLiteral("锁存设零成功，已保存卸力前的双编码器位置，关节已失能"));
    } else if (code == 3) {
        emit message(QStringLiteral("关节已失能，锁存零点保存失败，请重新核对"));
    } else {
        emit message(QStringLiteral("未能锁存零点，请确认静止及双编码器校准状态。已请求失能，未改写零点"));
        beginDisable(PlainDisable);
    }
}

}  // namespace fenmoor

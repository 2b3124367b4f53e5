#include "core/device/DeviceService.h"

namespace fenmoor {

// Task state, device faults, the joint-status poll, plain commands and the
// rate measurement.

void DeviceService::setOperation(DeviceOperation task)
{
    m_operation = task;
    emit stateChanged();
}

void DeviceService::reportDeviceFault(ushort, Command) {}
bool DeviceService::canSetHome() const { return false; }
bool DeviceService::canPollJointStatus() const
{
    if (m_state != Connected || multiScanRunning())
        return false;
    if (m_operation == DeviceOperation::MultiJoint) {
        if (!multiAllowsJointRead(m_address.id))
            return false;
    } else if (m_operation == DeviceOperation::Inspection || m_operation == DeviceOperation::Parameters
               || m_operation == DeviceOperation::Firmware || m_operation == DeviceOperation::Homing) {
        return false;
    }
    return m_powerState == Stable && !m_disableRequested.load();
}
void DeviceService::pollJointStatus() {}
void DeviceService::attemptJointRead() {}
void DeviceService::cancelJointRead()
{
    m_jointStatusPiggyback = false;
    m_jointReadAttempts = 0;
    m_jointReadWindow.stop();
    m_jointRetryTimer.stop();
}
void DeviceService::expireJointRead() {}
std::optional<DeviceService::JointStatus> DeviceService::decodeJointStatus(CanFrame const&) const { return {}; }
bool DeviceService::preJointStatus(CanFrame const&) { return true; }
void DeviceService::handleJointStatusReply(CanFrame const&) {}
void DeviceService::handleStatusWordReply(CanFrame const&) {}
void DeviceService::handleDriveFeatureReply(CanFrame const&) {}
void DeviceService::queryDriveFeatures() {}
void DeviceService::measureRates() {}
void DeviceService::onHistoryTimeout() {}
void DeviceService::command(Command) {}

}  // namespace fenmoor

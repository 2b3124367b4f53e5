#include "core/device/DeviceService.h"

namespace fenmoor {

// Liveness while connected, going offline and the recovery probes.

void DeviceService::checkConnection() {}
void DeviceService::accountLiveness(CanFrame const&) {}
void DeviceService::goOffline() {}
void DeviceService::pollRecovery() {}
void DeviceService::fallBackToRecovering() {}
void DeviceService::handleRecoveryReply(CanFrame const&) {}
void DeviceService::completeRecovery(JointStatus const&) {}
void DeviceService::confirmRecoveryDisable() {}

}  // namespace fenmoor

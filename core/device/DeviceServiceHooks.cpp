// Placeholder bodies of the procedures that live in files of their own.
//
// The core (construction, send path, dispatcher, session close) calls these
// hooks. Each block below does the "nothing is running" answer of its area, so
// the core builds and behaves correctly before the procedure exists. Whoever
// builds an area defines its functions in the area's own file and deletes the
// block here; the linker reports a block left behind as a duplicate symbol.

#include "core/device/DeviceService.h"

namespace fenmoor {


// ---- multi-joint control -------------------------------------------------------------
void DeviceService::multiRequest(MultiAction, QList<int>, QList<Motion>, int, QList<PositionFollow>) {}
bool DeviceService::receiveMulti(CanFrame const&) { return false; }
void DeviceService::closeMulti() {}
bool DeviceService::multiKnowsNode(int) const { return false; }
bool DeviceService::multiScanRunning() const { return false; }
bool DeviceService::multiTickRunning() const { return false; }
bool DeviceService::multiSendingTo(int, qint64*) const { return false; }
bool DeviceService::multiNeedsDisable(int) const { return false; }
bool DeviceService::multiAllowsJointRead(int) const { return false; }
bool DeviceService::multiJointBigEndian(int) const { return false; }
void DeviceService::clearMultiJoints() {}
void DeviceService::maintainMulti() {}
void DeviceService::sendStoppedHeartbeats() {}
void DeviceService::stopJoints(QList<int> const&) {}

}  // namespace fenmoor

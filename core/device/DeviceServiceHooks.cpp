// Placeholder bodies of the procedures that live in files of their own.
//
// The core (construction, send path, dispatcher, session close) calls these
// hooks. Each block below does the "nothing is running" answer of its area, so
// the core builds and behaves correctly before the procedure exists. Whoever
// builds an area defines its functions in the area's own file and deletes the
// block here; the linker reports a block left behind as a duplicate symbol.

#include "core/device/DeviceService.h"

namespace fenmoor {


// ---- firmware upgrade ------------------------------------------------------------
void DeviceService::startFirmwareUpdate(QString const&, FirmwareUpdateOptions) {}
bool DeviceService::firmwareRunning() const { return false; }
bool DeviceService::firmwareAwaitingVersion() const { return false; }
void DeviceService::trackFirmwareSequence(CanFrame const&) {}
bool DeviceService::acceptFirmwareVersion(CanFrame const&) { return false; }
void DeviceService::completeFirmwareAfterReboot() {}
void DeviceService::failFirmwareUpdate(QString const&) {}
void DeviceService::handleFirmwareReply(CanFrame const&) {}
void DeviceService::sendNextFirmwareBlock() {}
void DeviceService::handleFirmwareTimeout() {}
void DeviceService::queryFirmwareAfterBoot() {}

// ---- legacy parameters -------------------------------------------------------------
void DeviceService::readParameters() {}
void DeviceService::writeParameters(QList<double> const&, ParameterGroup, bool) {}
void DeviceService::v3Request(QList<int>, QList<double>, bool) {}
bool DeviceService::v3TakesReply(Command) const { return false; }
void DeviceService::handleV3(Command, QByteArray const&) {}
void DeviceService::forgetV3Read() {}

// ---- system configuration ----------------------------------------------------------
void DeviceService::systemConfigAction(int) {}
void DeviceService::systemConfigRead(QList<int>) {}
void DeviceService::systemConfigWrite(QList<int>, QList<double>, bool) {}
bool DeviceService::systemConfigRunning() const { return false; }
bool DeviceService::systemConfigTakesReply(Command) const { return false; }
bool DeviceService::systemConfigNodeSwitch(CanFrame const&) const { return false; }
void DeviceService::handleSystemConfig(Command, QByteArray const&) {}
void DeviceService::handleSystemConfigReply(CanFrame const&) {}
void DeviceService::finishSystemConfig(bool, QString const&) {}
void DeviceService::clearParameter59ReadOnly() {}
void DeviceService::onSystemConfigTimeout() {}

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

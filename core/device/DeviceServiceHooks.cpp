// Placeholder bodies of the procedures that live in files of their own.
//
// The core (construction, send path, dispatcher, session close) calls these
// hooks. Each block below does the "nothing is running" answer of its area, so
// the core builds and behaves correctly before the procedure exists. Whoever
// builds an area defines its functions in the area's own file and deletes the
// block here; the linker reports a block left behind as a duplicate symbol.

#include "core/device/DeviceService.h"

namespace fenmoor {

// ---- homing ----------------------------------------------------------------
void DeviceService::advanceHome() {}
void DeviceService::requestHomeCapture() {}
bool DeviceService::setHomeAckPending() const { return false; }
void DeviceService::handleHomeReply(CanFrame const&) {}

// ---- calibration and end-of-line inspection --------------------------------
void DeviceService::calibrate(bool) {}
void DeviceService::cancelCalibration() {}
void DeviceService::startInspection(std::array<float, 4> const&) {}
void DeviceService::stopInspection() {}
void DeviceService::resetInspectionStage() {}
void DeviceService::handleCalibrationReply(CanFrame const&) {}
void DeviceService::inspectionStatusWord(ushort) {}
void DeviceService::onCalibrationReportPoll() {}
void DeviceService::onInspectionStepPoll() {}
void DeviceService::onInspectionStartRepeat() {}
void DeviceService::onInspectionStatusPoll() {}
void DeviceService::onInspectionFeedbackTimeout() {}

// ---- sampling queries --------------------------------------------------------
void DeviceService::startLinearity() {}
void DeviceService::stopLinearity() {}
void DeviceService::startPhaseAngleQuery() {}
void DeviceService::stopPhaseAngleQuery() {}
void DeviceService::setAngleErrorParameters(float, float) {}
void DeviceService::startAngleErrorQuery() {}
void DeviceService::stopAngleErrorQuery() {}
void DeviceService::queryCanFdCounters() {}
void DeviceService::handleQueryReply(CanFrame const&) {}
void DeviceService::onLinearityPoll() {}
void DeviceService::onPhaseAnglePoll() {}
void DeviceService::onAngleErrorPoll() {}

// ---- CAN FD data rate ----------------------------------------------------------
void DeviceService::setCanFdDataRate(uchar) {}
void DeviceService::handleCanFdRateReply(CanFrame const&) {}
void DeviceService::onCanFdRateTimeout() {}
void DeviceService::finishCanFdRateVerification() {}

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


}  // namespace fenmoor

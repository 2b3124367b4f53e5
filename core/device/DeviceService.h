#pragma once

// The device service: one transport, one drive session, every operation on a
// drive. It runs in the thread that constructed it (the device thread behind
// the front, the GUI thread inside the device discovery).
//
// The class is split over several source files, one per area:
//   DeviceService.cpp               construction, send path, reply
//                                   dispatcher, connecting and closing a session
//   DeviceServiceLiveness.cpp       liveness check, going offline, recovery
//   DeviceServiceJoint.cpp          task state, device faults, joint-status
//                                   poll, plain commands, rate measurement
//   DeviceServicePower.cpp          enable, disable with retries, stops, the
//                                   zero-demand stop and its heartbeat
//   DeviceServiceMotion.cpp         single-joint motion streaming and the
//                                   control-mode switch before a stream
//   DeviceServiceHoming.cpp         setting the zero point
//   DeviceServiceCalibration.cpp    encoder calibration, end-of-line
//                                   inspection and its stored record
//   DeviceServiceQueries.cpp        polls while no procedure runs: linearity,
//                                   phase angle, angle error, CAN FD counters
//   DeviceServiceDataRate.cpp       switching the CAN FD data rate
//   DeviceServiceFirmware.cpp       firmware upgrade
//   DeviceServiceSystemConfig.cpp   the system-configuration step queue
//   V3ConfigService.cpp             legacy (V3) parameter tasks on that queue
//   MultiJointService.cpp           several joints driven together
// Every member below is grouped by the area that owns it.

#include "core/protocol/DeviceTypes.h"
#include "core/device/SingleMotionTracker.h"
#include "core/protocol/CanFrame.h"
#include "core/protocol/CommandCatalog.h"
#include "core/transport/MotionTimer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

namespace fenmoor {

class Transport;

// How long an enable waits for the drive's reply, for one joint or several.
inline constexpr int enableReplyTimeoutMs = 600;

// The task the device service runs; one at a time.
enum class DeviceOperation : std::uint8_t {
    Idle = 0,
    Calibration = 1,
    Inspection = 2,
    Parameters = 3,
    Firmware = 4,
    MultiJoint = 5,
    MotionStop = 6,
    Homing = 7,
};

// The drive's control mode travels as a plain int; these are its names.
// -1 means not read back since the session opened; modes above 4 are
// position modes.
enum class ControlMode : int {
    Mit = 0,
    Current = 1,
    CurrentRamp = 2,
    Velocity = 3,
    VelocityRamp = 4,
    PositionFilter = 5,
    PositionProfile = 6,
    Position = 7,
};

// The result code of an inspection or a stored record, as the drive sends it;
// any code other than these means failed as well.
enum class TestOutcome : int {
    Running = 0,  // also: no result code in the reply, or a failed record read
    Pass = 1,
    Fail = 2,
    Aborted = 3,
    // Record reads only.
    NoValidRecord = 4,
    Saving = 5,           // the drive is still saving its record
    SaveCheckFailed = 6,  // saving or reading it back failed its check
};

// One end-of-line inspection result (also a stored record read back).
struct TestResult {
    std::array<float, 9> values{};  // valid where the bit of validMask is set
    QString text;
    std::uint16_t validMask = 0x00FF;
    std::uint16_t statusWord = 0;
    std::uint32_t metadata = 0;
    int step = 0;
    int node = 0;
    TestOutcome result = TestOutcome::Running;
    std::array<float, 4> thresholds{};
};

// Options of a firmware upgrade (limits checked in slow mode only).
struct FirmwareUpdateOptions {
    int mode = 0;  // 0 fast, 1 slow with acknowledged blocks
    int frameDelayMs = 20;
    int ackTimeoutMs = 1000;
    int retries = 2;
};

// The legacy parameter groups that are written together.
enum class ParameterGroup : int {
    Motor = 0,       // ids 7, 10, 9, 8
    Protection = 1,  // ids 12, 13, 11, 14, 15
};

// A request of the multi-joint page.
enum class MultiAction : int {
    Scan = 0,
    Enable = 1,
    Send = 2,
    StopAndDisable = 3,
    Exit = 4,
    ClearCounters = 5,
    KeepAlive = 6,
    StopSending = 7,
    SetZero = 8,
    DisableNode = 9,
};

// One joint's row of a multi-joint report.
struct JointSample {
    int node = 0;
    std::uint8_t capabilities = 0;  // bit 0 zero-demand stop, bit 1 latched home capture
    bool bigEndian = false;
    bool enabled = false;
    bool sending = false;
    bool awaitingReply = false;
    bool disableUnconfirmed = false;
    int controlMode = -1;
    int jointState = 0;
    std::uint16_t statusWord = 0;
    bool statusWordValid = false;
    std::int64_t sent = 0;
    std::int64_t received = 0;
    std::int64_t lost = 0;
    Motion target;
    Telemetry feedback;
    QList<Telemetry> feedbackSamples;
    QList<Motion> sentTargets;
    bool zeroing = false;
    bool awaitingZeroDemand = false;
    bool stopped = false;
    int canTimeoutMs = 0;
};

// The multi-joint state as published to the page.
struct MultiReport {
    QList<JointSample> joints;
    QString text;
    bool scanning = false;
    bool active = false;
    double elapsedSeconds = 0;
};

class DeviceService : public QObject {
    Q_OBJECT

public:
    enum ConnectionState : int {
        Disconnected = 0,
        Connecting = 1,
        Connected = 2,
        Failed = 3,
        Recovering = 4,
        RecoveryDisabling = 5,
        RecoveredUnconfirmed = 6,
    };

    enum PowerState : int {
        Stable = 0,
        EnablePending = 1,
        DisablePending = 2,
        DisableUnconfirmed = 3,
    };

    enum DisablePurpose : int {
        PlainDisable = 0,
        StreamingStop = 1,
        ZeroMotionAfterDisable = 2,
        SetHomeDisable = 3,
        InspectionStop = 4,
    };

    // ======================= system configuration: one queued step =========
    struct ConfigRequest {
        std::uint8_t command = 0;  // 44, 45, 46, 8, 9, 37; legacy: 7..15, 16, 24
        int id = 0;                // parameter id; action for 46; 0 for the full legacy read
        double value = 0;          // value to write, or what a verifying read must find
        bool verify = false;       // a read that checks the preceding write
    };

    // First three bytes of a drive-feature reply (command 55).
    static constexpr char driveFeatureTag[] = "FTR";

    DeviceService(std::unique_ptr<Transport> transport, QObject* parent = nullptr);
    // Runs on a simulated drive.
    explicit DeviceService(QObject* parent = nullptr);
    // Sends nothing: owners disconnect first.
    ~DeviceService() override;

    // --- state mirrored by the front (read in the owning thread) ------------
    ConnectionState connectionState() const { return m_state; }
    bool isEnabled() const { return m_enabled; }
    PowerState powerState() const { return m_powerState; }
    DeviceOperation operation() const { return m_operation; }
    bool canSetHome() const;
    bool modeSwitchPending() const { return m_modeSwitchPending; }
    // A control-mode switch that starts a motion program when it completes.
    bool modeMotionPending() const { return m_modeSwitchPending && m_programPending; }
    // The recovery could not read the joint status back.
    bool jointStatusUnavailable() const { return m_jointStatusUnavailable; }
    DeviceAddress address() const { return m_address; }
    DeviceSession session() const { return m_session; }
    Motion target() const { return m_target; }
    QString version() const { return m_version; }
    int controlMode() const { return m_controlMode; }
    int motionSendHz() const { return m_motionSendHz; }
    int phaseAngleRateHz() const { return m_phaseAngleRateHz; }
    int angleErrorRateHz() const { return m_angleErrorRateHz; }
    std::uint16_t requestToken() const { return m_requestToken; }

    // Raised by the front from its own thread before it queues a disable, so
    // that already queued sends stop at once (only command 1 still passes).
    void raiseDisableRequest() noexcept { m_disableRequested.store(1); }

    // --- session (connecting, closing, recovery) ----------------------------
    void connectSession(DeviceSession session);
    void connectDevice(DeviceAddress address);
    void disconnectDevice();
    void confirmRecoveryDisable();

    // --- plain commands and the raw diagnostic request ----------------------
    void command(Command command);
    void sendDiagnostic(Command command, QByteArray payload);

    // --- power handshake and single-joint motion ----------------------------
    void setEnabled(bool enable);
    void stopMotion();
    void stopMotionFromPanel();
    void startMotion(MotionProgram const& program);
    void startModeMotion(int mode, MotionProgram program, float slope);
    void writeControlMode(int mode);
    void setMotionSendHz(int hz);
    void resetMotionTimeline();
    void clearSingleMotionStatistics();

    // --- sampling queries ----------------------------------------------------
    void startLinearity();
    void stopLinearity();
    void startPhaseAngleQuery();
    void stopPhaseAngleQuery();
    void setAngleErrorParameters(float velocity, float kd);
    void startAngleErrorQuery();
    void stopAngleErrorQuery();
    void queryCanFdCounters();

    // --- CAN FD data rate ----------------------------------------------------
    void setCanFdDataRate(uchar mbps);

    // --- calibration and end-of-line inspection -----------------------------
    void calibrate(bool outputShaft);
    void cancelCalibration();
    void startInspection(std::array<float, 4> const& thresholds);
    void stopInspection();

    // --- legacy parameters, system configuration, firmware ------------------
    void readParameters();
    void writeParameters(QList<double> const& values, ParameterGroup group, bool save);
    void v3Request(QList<int> ids, QList<double> values, bool save);
    void systemConfigAction(int action);
    void systemConfigRead(QList<int> ids);
    void systemConfigWrite(QList<int> ids, QList<double> values, bool save);
    void startFirmwareUpdate(QString const& path, FirmwareUpdateOptions options);

    // --- multi-joint control -------------------------------------------------
    void multiRequest(MultiAction action, QList<int> nodes, QList<Motion> motions, int rateHz,
                      QList<PositionFollow> follows);

signals:
    void stateChanged();
    void responseFrame(CanFrame frame);
    void telemetryReceived(Telemetry telemetry);
    void refreshRateChanged(int repliesPerSecond);
    void motionSampleReceived(Telemetry feedback, double sampleSeconds, Motion target);
    void targetChanged(Motion target);
    void motionTargetSent(double seconds, Motion target);
    void singleMotionStatisticsChanged(SingleMotionStatistics statistics);
    void motionTimelineAdvanced(double seconds);
    void motionStateChanged(bool active);
    void encoderPoint(double time, double value);
    void linearityStateChanged(bool active);
    void phaseAngleReceived(PhaseAngleData data);
    void phaseAngleQueryStateChanged(bool active);
    void angleErrorReceived(AngleErrorData data);
    void angleErrorQueryStateChanged(bool active);
    void canFdCountersReceived(CanFdCounters counters);
    void canFdDataRateRequestSent(uchar requested, bool success);
    void canFdDataRateResponse(uchar requested, uchar actual, bool success);
    void canFdDataRateFinished(uchar rate, bool success);
    void inputCalibrationCommandResponse(ushort result);
    void inputCalibrationReportReceived(ushort step, ushort data0, ushort data1, ushort data2);
    void inputCalibrationPoint(int series, double value);
    void outputCalibrationCommandResponse(ushort result);
    void outputCalibrationResultReceived(ushort data0, ushort data1, ushort data2);
    void inspectionStatusChanged(QString status);
    void inspectionStatusWordChanged(ushort word, QString text);
    void statusWordReceived(ushort word);
    void deviceFaultReported(DeviceAddress address, ushort word);
    void inspectionStep(int step);
    void inspectionDataReceived(TestResult result);
    void inspectionFinished(TestResult result);
    void inspectionHistory(TestResult result);
    void v3Values(QList<double> values, bool big, int verified);
    void multiUpdate(MultiReport report);
    void systemConfigValue(QByteArray reply);
    void systemConfigFinished(bool success, QString result);
    void systemConfigProgress(int done, int total);
    void parametersReceived(QList<double> values);
    void firmwareProgress(int percent);
    void firmwareStatusChanged(QString status);
    void jointStatusChanged(int state, ushort faults, float voltage);
    void versionChanged(QString version);
    void motionSendHzChanged(int hz);
    void motionSendRateMeasured(double hz);
    void controlModeReceived(int mode, float slope);
    void message(QString text);

private:
    // Test fixtures (tests/support) reach the private state through this.
    friend struct DeviceServiceTestAccess;

    struct JointStatus {
        int state = 0;
        std::uint16_t faults = 0;
        float voltage = 0;
    };

    // ======================= core: frames, send path, dispatcher ============
    CanFrame makeFrame(Command command, QByteArray payload) const;
    bool send(Command command, QByteArray payload = {});
    bool sendMotionBatch(QList<CanFrame> const& frames);
    void receive(CanFrame const& frame);
    // Publishes the frame with the current UTC time; false when a listener
    // closed the session meanwhile.
    bool publishFrame(CanFrame const& frame);
    void dispatch(CanFrame const& frame);
    void handleVersionReply(CanFrame const& frame);
    void setAddress(DeviceAddress const& address);
    bool fromAdapter(CanFrame const& frame) const;
    bool fromChannel(CanFrame const& frame) const;
    bool fromNode(CanFrame const& frame) const;
    QString addressText() const;  // "%1 / CAN %2 / M%3"

    // ======================= core: session ===================================
    void sessionEstablished();
    void failConnection(QString const& text);
    void closeSession(ConnectionState state);
    // recoveryDisable: the recovery was disabling a joint that answers.
    void bestEffortSafeShutdown(bool disable, bool recoveryDisable = false);
    void onConnectTimeout();
    void onVersionRepeat();
    // Asks for the control mode once a session is (re-)established.
    void readControlMode();

    // ======================= liveness and recovery ===========================
    void checkConnection();
    void accountLiveness(CanFrame const& frame);
    void goOffline();
    void pollRecovery();
    void fallBackToRecovering();
    void handleRecoveryReply(CanFrame const& frame);
    void completeRecovery(JointStatus const& status);
    // The operator's disable in a recovery state: command 1 at once.
    void disableDuringRecovery();

    // ======================= task state, faults, joint status ================
    void setOperation(DeviceOperation task);
    void reportDeviceFault(ushort word, Command command);
    bool canPollJointStatus() const;
    void pollJointStatus();
    void attemptJointRead();
    void cancelJointRead();
    void expireJointRead();
    std::optional<JointStatus> decodeJointStatus(CanFrame const& frame) const;
    // The dispatcher's pre-step for command 51; false drops the frame.
    bool preJointStatus(CanFrame const& frame);
    void handleJointStatusReply(CanFrame const& frame);
    void handleStatusWordReply(CanFrame const& frame);
    void handleDriveFeatureReply(CanFrame const& frame);
    void queryDriveFeatures();
    void measureRates();
    void onHistoryTimeout();

    // ======================= hooks of the procedures (own files) =============
    // Power handshake and single-joint motion.
    void beginDisable(DisablePurpose purpose);
    void advancePanelStop();
    void requestSafetyDisable(QString const& text);
    void endMotionStream();
    void resetSingleStatistics();
    void onSingleEnableConfirmed();
    bool canKeepMotionOnPowerChange() const;
    bool motionTickRunning() const;  // the single-joint motion tick runs
    bool streaming() const;          // single-joint streaming runs
    void stopMotionTick();
    void handlePowerReply(CanFrame const& frame);   // 1, 2, 56
    void handleMotionReply(CanFrame const& frame);  // 4, 36, 40, 42, 43
    void onEnableTimeout();
    void onStopConfirmationTimeout();
    void onStopHeartbeat();
    void onStatisticsTick();
    void onModeSwitchTimeout();
    // Homing.
    void advanceHome();
    void requestHomeCapture();
    bool setHomeAckPending() const;
    void handleHomeReply(CanFrame const& frame);  // 6, 57
    // Calibration and end-of-line inspection.
    void handleCalibrationReply(CanFrame const& frame);  // 3, 25, 31..35, 54
    void inspectionStatusWord(ushort word);              // a 23 reply during an inspection
    void resetInspectionStage();
    void onCalibrationReportPoll();
    void onInspectionStepPoll();
    void onInspectionStartRepeat();
    void onInspectionStatusPoll();
    void onInspectionFeedbackTimeout();
    // Sampling queries.
    void handleQueryReply(CanFrame const& frame);  // 26, 38, 39, 53
    void onLinearityPoll();
    void onPhaseAnglePoll();
    void onAngleErrorPoll();
    // CAN FD data rate.
    void handleCanFdRateReply(CanFrame const& frame);  // 37
    void onCanFdRateTimeout();
    void finishCanFdRateVerification();
    // Firmware.
    bool firmwareRunning() const;
    bool firmwareAwaitingVersion() const;  // waits for the version after the reboot
    void trackFirmwareSequence(CanFrame const& frame);
    bool acceptFirmwareVersion(CanFrame const& frame);
    void completeFirmwareAfterReboot();
    void failFirmwareUpdate(QString const& text);
    void handleFirmwareReply(CanFrame const& frame);  // 18, 19, 20
    void sendNextFirmwareBlock();
    void handleFirmwareTimeout();
    void queryFirmwareAfterBoot();
    // Legacy parameters.
    bool v3TakesReply(Command command) const;
    void handleV3(Command command, QByteArray const& payload);
    void forgetV3Read();
    // System configuration.
    bool systemConfigRunning() const;
    bool systemConfigTakesReply(Command command) const;
    bool systemConfigNodeSwitch(CanFrame const& frame) const;
    void handleSystemConfig(Command command, QByteArray const& payload);
    void handleSystemConfigReply(CanFrame const& frame);  // 44, 45, 46
    void finishSystemConfig(bool success, QString const& text);
    void clearParameter59ReadOnly();
    void onSystemConfigTimeout();
    // Multi-joint control, as the core asks about one node of the table:
    //   multiKnowsNode       the node is in the joint table
    //   multiTickRunning     the multi-joint motion tick runs
    //   multiSendingTo       frames go to the node; *lastReplyAgeMs gets the
    //                        age of its last motion reply (-1 none)
    //   multiNeedsDisable    enabled, awaiting a reply, sent to, awaiting a
    //                        zero-demand reply or zeroing (going offline)
    //   multiAllowsJointRead in the table and not awaiting an enable, disable
    //                        or stop reply, not zeroing, no zero demand open
    //   multiJointBigEndian  the node answers in big-endian order
    bool receiveMulti(CanFrame const& frame);
    void closeMulti();
    bool multiKnowsNode(int node) const;
    bool multiScanRunning() const;
    bool multiTickRunning() const;
    bool multiSendingTo(int node, qint64* lastReplyAgeMs) const;
    bool multiNeedsDisable(int node) const;
    bool multiAllowsJointRead(int node) const;
    bool multiJointBigEndian(int node) const;
    void clearMultiJoints();  // a configuration task forgets the joint table
    void maintainMulti();
    void sendStoppedHeartbeats();

    // ======================= homing (DeviceServiceHoming.cpp) ==============
public:
    // The four ASCII letters command 57 carries; the multi-joint set-zero
    // sends the same word.
    static QByteArray homeCaptureWord();

private:
    void onSetHomeReply(QByteArray const& payload);       // 6
    void onHomeCaptureReply(QByteArray const& payload);   // 57

    // ======================= calibration and inspection =====================
    // (DeviceServiceCalibration.cpp)
    void onCalibrationCommandReply(int command, QByteArray const& payload);  // 3, 25
    void onCalibrationReport(QByteArray const& payload);                     // 31
    void onInspectionReply(int command, QByteArray const& payload);          // 32..35
    void onHistoryReply(QByteArray const& payload);                          // 54
    // Checks and reads a 48-byte result (35) or a 64-byte stored record (54).
    void takeResultRecord(QByteArray const& payload, bool history);
    void takeOlderResult(QByteArray const& payload);
    void finishInspection(TestResult const& result);
    void scheduleInspectionFollowUp(int action);
    void onInspectionFollowUp();
    bool inspectionRunning() const;  // task Inspection and no stop requested
    bool inspectionPolling() const;  // status poll running, start repeat stopped
    // (calibration kind and inspection stop-requested: power handshake block)
    int m_inspectionStep = 0;
    std::uint16_t m_inspectionStatusWord = 0;  // OR of the words read
    int m_inspectionFollowUpAction = 0;        // 1: send 34 and poll, 2: send 35
    std::uint64_t m_inspectionFollowUpGeneration = 0;
    // The 500 ms follow-up sends after the start and after each step poll.
    QTimer m_inspectionFollowUpTimer;  // "inspectionFollowUp"

    // ======================= sampling queries (DeviceServiceQueries.cpp) ====
public:
    // Command 39: float velocity, uint16 round(10 x Kd).
    QByteArray angleErrorPayload() const;
    float angleErrorVelocity() const { return m_angleErrorVelocity; }
    float angleErrorKd() const { return m_angleErrorKd; }

private:
    bool powerHandshakePending() const;
    bool readyForQuery();
    float m_angleErrorVelocity = 0;
    float m_angleErrorKd = 0;

    // ======================= CAN FD data rate (DeviceServiceDataRate.cpp) ===
    void reconnectAtNewRate();
    DeviceSession m_rateReconnectSession;
    std::uint64_t m_rateReconnectGeneration = 0;
    // The reconnection 100 ms after the joint's acknowledgement.
    QTimer m_canFdReconnectTimer;  // "canFdReconnect"
    // Sets up the two delayed actions above (once, by the constructor).
    void setUpProcedures();
    // The delayed actions of the procedures, apart from the service's timers.
    QList<QTimer*> m_delayedActions;

    // ======================= members =========================================
    // Owned transport.
    std::unique_ptr<Transport> m_transport;

    // Session.
    ConnectionState m_state = Disconnected;
    DeviceAddress m_address;
    DeviceSession m_session;
    std::uint8_t m_boardByte = 0;      // frame board byte of the address
    std::uint64_t m_boardNumber = 0;   // whole number after the third dot
    QString m_version;
    std::uint64_t m_sessionGeneration = 0;
    std::uint64_t m_disableGeneration = 0;
    std::uint64_t m_inspectionGeneration = 0;
    std::uint64_t m_configGeneration = 0;
    std::uint16_t m_requestToken = 1;
    bool m_closing = false;  // a session close is in progress

    // Send path bookkeeping.
    std::atomic<std::uint8_t> m_disableRequested{0};
    bool m_enableSent = false;
    QElapsedTimer m_lastPowerCommand;
    bool m_faultRecordRead = false;
    bool m_jointStatusDiscard = false;
    bool m_jointStatusPiggyback = false;
    int m_framesSentInWindow = 0;
    int m_motionRepliesInWindow = 0;

    // Liveness and recovery.
    bool m_liveAwaiting = false;
    bool m_liveProbeSent = false;
    bool m_liveRecentTraffic = false;
    int m_liveMisses = 0;
    std::uint8_t m_livenessProbe = CAN_CMD_GET_STATUSWORD;
    std::uint8_t m_recoveryProbe = CAN_CMD_GET_FW_VERSION;
    std::uint32_t m_recoveryTries = 0;
    std::uint32_t m_recoveryAnswers = 0;
    bool m_disableNeeded = false;
    bool m_recoveryDisableConfirmed = false;
    int m_recoveryDisableRounds = 0;  // disables resent to a joint still enabled
    bool m_jointStatusUnavailable = false;
    bool m_statusWordAnswered = false;
    int m_lastRecoveryJointState = -1;
    bool m_adapterAnswered = false;

    // Task, faults, joint status, features.
    DeviceOperation m_operation = DeviceOperation::Idle;
    bool m_faultReported = false;
    DeviceAddress m_faultAddress;
    std::uint16_t m_faultWord = 0;
    int m_jointReadAttempts = 0;
    std::optional<JointStatus> m_preDecodedJointStatus;  // command 51: pre-step to dispatch
    bool m_frameAnswersProbe = false;  // the frame in hand answers the liveness probe
    std::uint8_t m_driveFeatures = 0;
    QElapsedTimer m_rateWindow;

    // Power handshake.
    PowerState m_powerState = Stable;
    DisablePurpose m_disablePurpose = PlainDisable;
    int m_disableAttempts = 0;
    bool m_enabled = false;
    bool m_zeroDemandPending = false;
    bool m_zeroMotionRetryAllowed = false;
    std::uint16_t m_stopToken = 0;
    bool m_stopHeartbeatActive = false;
    Telemetry m_lastFeedback;
    bool m_lastFeedbackValid = false;
    QElapsedTimer m_feedbackAge;

    // Single-joint motion.
    int m_controlMode = -1;
    MotionProgram m_program;
    Motion m_target;
    int m_motionSendHz = 500;
    bool m_modeSwitchPending = false;
    QElapsedTimer m_motionTimeline;
    QElapsedTimer m_motionReplyClock;

    // Homing.
    bool m_homeCapturePending = false;
    bool m_homeAckPending = false;

    // Sampling queries.
    int m_phaseAngleRateHz = 100;
    int m_angleErrorRateHz = 100;
    bool m_linearityActive = false;
    bool m_phaseAngleAnnounced = false;
    bool m_angleErrorAnnounced = false;
    bool m_countersAnnounced = false;

    // CAN FD data rate.
    bool m_rateChangePending = false;
    uchar m_rateChangeRequested = 0;
    bool m_rateVerificationPending = false;
    uchar m_rateVerificationMbps = 0;

    // Multi-joint control.
    QElapsedTimer m_multiClock;

    // Timers (no parent: they live in the constructing thread). Tests find
    // each by its objectName through m_timerList.
    QList<QTimer*> m_timerList;
    QTimer m_multiMaintenanceTimer;   // "multiMaintenance"
    QTimer m_multiHeartbeatTimer;     // "multiHeartbeat"
    QTimer m_systemConfigTimer;       // "systemConfigReply"
    QTimer m_jointPollTimer;          // "jointStatusPoll"
    QTimer m_jointReadWindow;         // "jointStatusWindow"
    QTimer m_jointRetryTimer;         // "jointStatusRetry"
    QTimer m_stopHeartbeatTimer;      // "stopHeartbeat"
    QTimer m_disableRetryTimer;       // "disableRetry"
    QTimer m_stopConfirmTimer;        // "stopConfirmation"
    QTimer m_enableTimer;             // "enableTimeout"
    QTimer m_homeStepTimer;           // "homeStep"
    QTimer m_setHomeGuardTimer;       // "setHomeGuard"
    QTimer m_statisticsTimer;         // "statistics"
    QTimer m_linearityTimer;          // "linearityPoll"
    QTimer m_phaseAngleTimer;         // "phaseAnglePoll"
    QTimer m_angleErrorTimer;         // "angleErrorPoll"
    QTimer m_inspectionStepTimer;     // "inspectionStepPoll"
    QTimer m_inspectionStartTimer;    // "inspectionStartRepeat"
    QTimer m_inspectionStatusTimer;   // "inspectionStatusPoll"
    QTimer m_inspectionFeedbackTimer; // "inspectionFeedback"
    QTimer m_historyTimer;            // "historyTimeout"
    QTimer m_calibrationReportTimer;  // "calibrationReportPoll"
    QTimer m_firmwarePacingTimer;     // "firmwarePacing"
    QTimer m_firmwareStepTimer;       // "firmwareStepTimeout"
    QTimer m_firmwareRebootTimer;     // "firmwareRebootWait"
    QTimer m_connectTimer;            // "connectTimeout"
    QTimer m_versionRepeatTimer;      // "versionRepeat"
    QTimer m_livenessTimer;           // "liveness"
    QTimer m_rateTimer;               // "rateMeasurement"
    QTimer m_modeSwitchTimer;         // "modeSwitchTimeout"
    QTimer m_canFdRateTimer;          // "canFdRateTimeout"

    // ======================= power handshake (DeviceServicePower.cpp) =======
    void requestDisable();
    void finishPanelStop();
    void failStopFrame();
    void stopStopHeartbeat();
    // Valid feedback younger than 100 ms: a position-mode joint can hold it.
    bool feedbackFresh() const;
    // Multi-joint disable of the given nodes (all when empty).
    void stopJoints(QList<int> const& nodes);
    // Calibration and inspection state that a disable clears.
    int m_calibrationKind = 0;  // 0 none, 1 input shaft, 2 output shaft
    bool m_inspectionStopRequested = false;

    // ======================= single-joint motion (DeviceServiceMotion.cpp) ==
    void setUpMotion();  // once, by the constructor
    void onMotionTick();
    void sendMotionFrame(double seconds);
    // Sends and books one command-4 frame; `flagged` marks a stop frame.
    bool sendSingleMotion(Motion const& motion, bool flagged);
    bool accountSingleMotionReply();
    void handleTelemetryReply(CanFrame const& frame);
    double timelineSeconds() const;
    void restartRateWindow();
    void continueModeSwitch();
    void finishModeMotion();
    void failModeSwitch();
    void cancelModeSwitch();

    MotionTimer m_motionTick;  // a stream runs exactly while it is active
    SingleMotionTracker m_tracker;
    SingleMotionStatistics m_lastStatistics;
    bool m_motionSendInProgress = false;
    int m_motionSendFailures = 0;  // consecutive stream frames the transport refused
    QList<qint64> m_syncReplyTimes;  // replies that arrived inside a send
    bool m_replySequenceValid = false;
    std::uint16_t m_lastReplySequence = 0;
    qint64 m_lastReplyMs = 0;
    float m_controlSlope = 0;  // velocity-ramp slope read back
    // Mode switch: step 1 read, 2 write, 3 read back (0 failed or idle).
    int m_modeStep = 0;
    bool m_slopeWrite = false;
    bool m_writeOnly = false;
    int m_requestedMode = 0;
    float m_requestedSlope = 0;
    bool m_programPending = false;
    MotionProgram m_pendingProgram;

    // ======================= firmware upgrade (DeviceServiceFirmware.cpp) ===
    void startFirmwareErase();
    void advanceFirmwareOffset();
    void onFirmwareBlockTick();  // fast mode: the next block is due
    void retryFirmwareImage(QString const& reason);
    // The acknowledgement filter: false drops a reply that is not newer than
    // the last accepted one.
    bool takeFirmwareAcknowledgement(CanFrame const& frame);
    void clearFirmwareSequenceFilter();
    void releaseFirmwareImage();
    // The image is read and its CRC computed on a pool thread; the result
    // comes back through the event loop of the service's thread.
    void loadFirmwareImage(QString const& path, qint64 size);
    void firmwareImageLoaded(std::uint64_t generation, QByteArray image, std::uint32_t crc);

    // Fast mode's block pacing, on the device thread's high-resolution loop.
    MotionTimer m_firmwareBlockTick;
    enum class FirmwareStage : int {
        None = 0,              // no update
        EraseRequested = 1,    // 18 sent
        Transferring = 2,      // next block due
        AwaitingBlockAck = 3,  // slow: block sent, acknowledgement awaited
        BlocksSent = 4,        // all blocks sent
        VerifyRequested = 5,   // 20 sent
        RestartScheduled = 6,  // whole-image restart scheduled
        Rebooting = 7,         // 21 sent, joint rebooting
        VersionPolls = 8,      // version polls after the reboot
    };
    FirmwareStage m_firmwareStage = FirmwareStage::None;
    bool m_firmwareLoading = false;           // image being read, before the erase
    std::uint64_t m_firmwareLoadGeneration = 0;  // a failed or ended update drops a late image
    QByteArray m_firmwareImage;  // padded to a multiple of 8
    qint64 m_firmwareOffset = 0;
    std::uint32_t m_firmwareCrc = 0;
    FirmwareUpdateOptions m_firmwareOptions;
    int m_firmwareRestarts = 0;
    int m_firmwarePolls = 0;
    bool m_firmwareSequenceValid = false;  // highest running sequence seen
    qint64 m_firmwareSequenceHigh = 0;
    bool m_firmwareAckValid = false;  // last accepted acknowledgement
    qint64 m_firmwareAckSequence = 0;
    bool m_firmwareFrameValid = false;  // running sequence of the frame in hand
    std::uint16_t m_firmwareFrameRaw = 0;
    qint64 m_firmwareFrameSequence = 0;

    // ======================= system configuration (DeviceServiceSystemConfig.cpp)
    void setUpSystemConfig();  // once, by the constructor
    bool beginSystemConfig(bool write);
    void sendNextSystemConfig();
    void sendCurrentSystemConfig();
    void advanceConfig(int delayMs);
    void configFailure(QString const& reason);
    QString configStep() const;
    void reopenConfigLink();

    bool m_configActive = false;
    bool m_configV3 = false;
    QList<ConfigRequest> m_configQueue;
    std::optional<ConfigRequest> m_configCurrent;
    int m_configRetries = 0;
    int m_configDone = 0;
    int m_configTotal = 0;
    QString m_configDoneText;
    std::optional<DeviceSession> m_pendingSession;
    bool m_parameter59ReadOnly = false;
    std::uint64_t m_configStepGeneration = 0;  // task of the armed step or reopen timer
    QTimer m_systemConfigStepTimer;    // "systemConfigStep": gap before the next step
    QTimer m_systemConfigReopenTimer;  // "systemConfigReopen": wait before the new link

    // ======================= legacy parameters (V3ConfigService.cpp) ========
    bool v3ReadBelongsHere() const;
    // Puts the over-voltage write first when the new under-voltage would not
    // stay below the joint's current over-voltage.
    void orderVoltageWrites(double currentOverVoltage);

    std::array<double, 9> m_v3Values{};  // ids 7..15 of the last read
    bool m_v3Valid = false;
    bool m_v3BigEndian = false;
    int m_v3Node = 0;  // node the values were read from

    // ======================= multi-joint control (MultiJointService.cpp) =====
    // Up to seven joints of the session's channel, driven together. The hooks
    // declared with the procedures above (receiveMulti, closeMulti, the
    // multi* queries, maintainMulti, sendStoppedHeartbeats and the one-list
    // stopJoints) are defined there as well.
    struct JointState : JointSample {
        struct Sent {
            qint64 sentAtMs = 0;
            Motion target;
        };
        std::deque<Sent> sentFrames;  // oldest first
        PositionFollow follow;
        qint64 followStartNs = 0;
        std::uint16_t stopToken = 0;
        qint64 nextHeartbeatMs = 0;
        int heartbeatIntervalMs = 0;
        bool zeroLatched = false;
        bool keepSending = false;
        int stopStage = 0;
        qint64 stopDeadlineMs = 0;
        qint64 replyDeadlineMs = 0;
        qint64 lastReplyMs = 0;
        int attempts = 0;
        QByteArray payload;
    };

    void tickMulti();
    void stopJoints(QList<int> const& nodes, bool twice, bool keep);
    bool sendJoint(int node, Command command, QByteArray payload = {});
    void publishMulti();
    qint64 multiNowNs() const;
    qint64 multiNowMs() const { return multiNowNs() / 1'000'000; }
    JointState* multiJoint(int node);
    void enterMultiTask();
    void startMultiTick(int rateHz);
    void setMultiText(QString text);
    bool multiCommonRefused(QList<int> const& nodes);
    void multiScanStep();
    void multiScan();
    void multiStop(MultiAction action, QList<int> nodes);
    void multiSetZero(int node);
    void multiStopSending(int node);
    void multiEnable(QList<int> const& nodes);
    void multiSend(QList<int> const& nodes, QList<Motion> const& targets, int rateHz,
                   QList<PositionFollow> const& follows);
    void multiClearCounters(QList<int> const& nodes);
    bool multiEndRun(QList<CanFrame>& queued);
    void multiStatus(int node, std::uint16_t word, Command command, int previousJointState);
    void multiDisableConfirmed(int node);
    void multiEnableReply(int node, std::uint16_t error);
    void multiMotionReply(int node, QByteArray const& payload);
    void multiZeroDemandReply(int node, QByteArray const& payload);
    void multiSetZeroReply(int node, Command command, int code);

    QMap<int, JointState> m_joints;       // by node id
    MotionTimer m_multiTick;              // tickMulti at the send rate
    bool m_multiTickWired = false;
    int m_multiScanStep = 0;              // 0 no scan, 1..37 scanning
    int m_multiRate = 0;                  // 250, 500 or 1000 once sending started
    qint64 m_multiKeepAliveMs = 0;        // last sign of life from the page
    bool m_multiStopping = false;         // an exit or a page time-out runs
    QString m_multiText;
    QString m_multiLoggedText;
    std::optional<QString> m_multiEnableRejections;  // set while an enable batch is handed over
    qint64 m_multiNextStatisticsMs = 0;
    // Tests stop the multi-joint clock and move it by hand.
    bool m_multiClockManual = false;
    qint64 m_multiClockSkewNs = 0;
};

}  // namespace fenmoor

Q_DECLARE_METATYPE(fenmoor::DeviceOperation)
Q_DECLARE_METATYPE(fenmoor::TestResult)
Q_DECLARE_METATYPE(fenmoor::FirmwareUpdateOptions)
Q_DECLARE_METATYPE(fenmoor::ParameterGroup)
Q_DECLARE_METATYPE(fenmoor::MultiAction)
Q_DECLARE_METATYPE(fenmoor::JointSample)
Q_DECLARE_METATYPE(fenmoor::MultiReport)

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
// The header follows this order: the public interface at the top, area by
// area, then one private section per file with its methods, its timers and
// its state.

#include "core/device/SingleMotionTracker.h"
#include "core/protocol/CanFrame.h"
#include "core/protocol/CommandCatalog.h"
#include "core/protocol/DeviceTypes.h"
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
    // ======================= core: construction, session ====================
    enum ConnectionState : int {
        Disconnected = 0,
        Connecting = 1,
        Connected = 2,
        Failed = 3,
        Recovering = 4,
        RecoveryDisabling = 5,
        RecoveredUnconfirmed = 6,
    };

    DeviceService(std::unique_ptr<Transport> transport, QObject* parent = nullptr);
    // Runs on a simulated drive.
    explicit DeviceService(QObject* parent = nullptr);
    // Sends nothing: owners disconnect first.
    ~DeviceService() override;

    // State mirrored by the front (read in the owning thread).
    ConnectionState connectionState() const { return m_state; }
    DeviceAddress address() const { return m_address; }
    DeviceSession session() const { return m_session; }
    QString version() const { return m_version; }
    std::uint16_t requestToken() const { return m_requestToken; }

    void connectSession(DeviceSession session);
    void connectDevice(DeviceAddress address);
    void disconnectDevice();

    // ======================= liveness and recovery ===========================
    // The recovery could not read the joint status back.
    bool jointStatusUnavailable() const { return m_live.jointStatusUnavailable; }
    void confirmRecoveryDisable();

    // ======================= task state, plain commands ======================
    DeviceOperation operation() const { return m_operation; }
    void command(Command command);
    // The raw diagnostic request.
    void sendDiagnostic(Command command, QByteArray payload);

    // ======================= power handshake =================================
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

    bool isEnabled() const { return m_power.enabled; }
    PowerState powerState() const { return m_power.state; }
    // Raised by the front from its own thread before it queues a disable, so
    // that already queued sends stop at once (only command 1 still passes).
    void raiseDisableRequest() noexcept { m_disableRequested.store(1); }
    void setEnabled(bool enable);
    void stopMotion();
    void stopMotionFromPanel();

    // ======================= single-joint motion =============================
    Motion target() const { return m_single.target; }
    int controlMode() const { return m_single.controlMode; }
    int motionSendHz() const { return m_motionSendHz; }
    bool modeSwitchPending() const { return m_single.modeSwitchPending; }
    // A control-mode switch that starts a motion program when it completes.
    bool modeMotionPending() const { return m_single.modeSwitchPending && m_single.programPending; }
    void startMotion(const MotionProgram& program);
    void startModeMotion(int mode, MotionProgram program, float slope);
    void writeControlMode(int mode);
    void setMotionSendHz(int hz);
    void resetMotionTimeline();
    void clearSingleMotionStatistics();

    // ======================= homing ==========================================
    bool canSetHome() const;
    // The four ASCII letters command 57 carries; the multi-joint set-zero
    // sends the same word.
    static QByteArray homeCaptureWord();

    // ======================= calibration and end-of-line inspection ==========
    void calibrate(bool outputShaft);
    void cancelCalibration();
    void startInspection(const std::array<float, 4>& thresholds);
    void stopInspection();

    // ======================= sampling queries ================================
    int phaseAngleRateHz() const { return m_phaseAngleRateHz; }
    int angleErrorRateHz() const { return m_angleErrorRateHz; }
    void startLinearity();
    void stopLinearity();
    void startPhaseAngleQuery();
    void stopPhaseAngleQuery();
    void setAngleErrorParameters(float velocity, float kd);
    void startAngleErrorQuery();
    void stopAngleErrorQuery();
    void queryCanFdCounters();
    // Command 39: float velocity, uint16 round(10 x Kd).
    QByteArray angleErrorPayload() const;
    float angleErrorVelocity() const { return m_angleErrorVelocity; }
    float angleErrorKd() const { return m_angleErrorKd; }

    // ======================= CAN FD data rate ================================
    void setCanFdDataRate(uchar mbps);

    // ======================= firmware upgrade ================================
    void startFirmwareUpdate(const QString& path, FirmwareUpdateOptions options);

    // ======================= system configuration ============================
    // One queued step.
    struct ConfigRequest {
        std::uint8_t command = 0;  // 44, 45, 46, 8, 9, 37; legacy: 7..15, 16, 24
        int id = 0;                // parameter id; action for 46; 0 for the full legacy read
        double value = 0;          // value to write, or what a verifying read must find
        bool verify = false;       // a read that checks the preceding write
    };

    void systemConfigAction(int action);
    void systemConfigRead(QList<int> ids);
    void systemConfigWrite(QList<int> ids, QList<double> values, bool save);

    // ======================= legacy (V3) parameters ==========================
    void readParameters();
    void writeParameters(const QList<double>& values, ParameterGroup group, bool save);
    void v3Request(QList<int> ids, QList<double> values, bool save);

    // ======================= multi-joint control =============================
    void multiRequest(MultiAction action, QList<int> nodes, QList<Motion> motions, int rateHz,
                      QList<PositionFollow> follows);

    // First three bytes of a drive-feature reply (command 55).
    static constexpr char driveFeatureTag[] = "FTR";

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

    // Each area below holds its methods, its timers and its state. The state
    // that closeSession resets is one struct per area whose defaults are the
    // values of a closed session; what outlives a session (settings, counters
    // that only grow, values kept for the next one) stays outside it.

    // A joint-status reply (command 51) decoded.
    struct JointStatus {
        int state = 0;
        std::uint16_t faults = 0;
        float voltage = 0;
    };

    // ======================= core (DeviceService.cpp) ========================
    // Frames, send path, reply dispatcher, connecting and closing a session.
    CanFrame makeFrame(Command command, QByteArray payload) const;
    bool send(Command command, QByteArray payload = {});
    bool sendMotionBatch(const QList<CanFrame>& frames);
    void receive(const CanFrame& frame);
    // Publishes the frame with the current UTC time; false when a listener
    // closed the session meanwhile.
    bool publishFrame(const CanFrame& frame);
    void dispatch(const CanFrame& frame);
    void handleVersionReply(const CanFrame& frame);
    void setAddress(const DeviceAddress& address);
    bool fromAdapter(const CanFrame& frame) const;
    bool fromChannel(const CanFrame& frame) const;
    bool fromNode(const CanFrame& frame) const;
    QString addressText() const;  // "%1 / CAN %2 / M%3"
    void sessionEstablished();
    void failConnection(const QString& text);
    void closeSession(ConnectionState state);
    // recoveryDisable: the recovery was disabling a joint that answers.
    void bestEffortSafeShutdown(bool disable, bool recoveryDisable = false);
    void onConnectTimeout();
    void onVersionRepeat();
    // Asks for the control mode once a session is (re-)established.
    void readControlMode();

    // Owned transport.
    std::unique_ptr<Transport> m_transport;
    // The session; kept by a close apart from its state.
    ConnectionState m_state = Disconnected;
    DeviceAddress m_address;
    DeviceSession m_session;
    std::uint8_t m_boardByte = 0;     // frame board byte of the address
    std::uint64_t m_boardNumber = 0;  // whole number after the third dot
    QString m_version;
    std::uint16_t m_requestToken = 1;
    // Counted up by every close: late work of an older session finds itself out.
    std::uint64_t m_sessionGeneration = 0;
    bool m_closing = false;  // a session close is in progress
    std::atomic<std::uint8_t> m_disableRequested{0};
    // The frame in hand (set by receive for each frame).
    bool m_frameAnswersProbe = false;                    // it answers the liveness probe
    std::optional<JointStatus> m_preDecodedJointStatus;  // command 51: pre-step to dispatch

    // The constructor sets up the timers of every area and lists them here
    // (no parent: they live in the constructing thread); tests find each by
    // its objectName. The procedures' delayed actions and the configuration
    // step timers are set up by their own areas.
    QList<QTimer*> m_timerList;
    QTimer m_connectTimer;        // "connectTimeout"
    QTimer m_versionRepeatTimer;  // "versionRepeat"

    // ======================= liveness and recovery (DeviceServiceLiveness.cpp)
    void checkConnection();
    void accountLiveness(const CanFrame& frame);
    void goOffline();
    void pollRecovery();
    void fallBackToRecovering();
    void handleRecoveryReply(const CanFrame& frame);
    void completeRecovery(const JointStatus& status);
    // The operator's disable in a recovery state: command 1 at once.
    void disableDuringRecovery();

    struct Liveness {
        bool awaiting = false;
        bool probeSent = false;
        bool recentTraffic = false;
        int misses = 0;
        std::uint8_t probe = CAN_CMD_GET_STATUSWORD;
        std::uint8_t recoveryProbe = CAN_CMD_GET_FW_VERSION;
        std::uint32_t recoveryTries = 0;
        std::uint32_t recoveryAnswers = 0;
        bool recoveryDisableConfirmed = false;
        int recoveryDisableRounds = 0;  // disables resent to a joint still enabled
        bool jointStatusUnavailable = false;
        int lastRecoveryJointState = -1;
        bool adapterAnswered = false;
        bool faultRecordRead = false;    // a fault-record read was sent
        QElapsedTimer lastPowerCommand;  // the last power or motion command
    };
    Liveness m_live;
    // What a close into Recovering keeps for the recovery.
    struct OfflineMarks {
        bool disableNeeded = false;
        bool statusWordAnswered = false;
    };
    OfflineMarks m_offline;

    QTimer m_livenessTimer;  // "liveness"

    // ======================= task state, faults, joint status (DeviceServiceJoint.cpp)
    // Also the plain commands and the rate measurement.
    void setOperation(DeviceOperation task);
    void reportDeviceFault(ushort word, Command command);
    bool canPollJointStatus() const;
    void pollJointStatus();
    void attemptJointRead();
    void cancelJointRead();
    void expireJointRead();
    std::optional<JointStatus> decodeJointStatus(const CanFrame& frame) const;
    // The dispatcher's pre-step for command 51; false drops the frame.
    bool preJointStatus(const CanFrame& frame);
    void handleJointStatusReply(const CanFrame& frame);
    void handleStatusWordReply(const CanFrame& frame);
    void handleDriveFeatureReply(const CanFrame& frame);
    void queryDriveFeatures();
    void measureRates();
    void onHistoryTimeout();

    DeviceOperation m_operation = DeviceOperation::Idle;
    struct Watch {
        bool faultReported = false;
        std::uint8_t driveFeatures = 0;
        int jointReadAttempts = 0;
        bool jointStatusDiscard = false;
        bool jointStatusPiggyback = false;
        int motionRepliesInWindow = 0;
    };
    Watch m_watch;
    // The last fault reported, kept so that a repeat is not reported again.
    DeviceAddress m_faultAddress;
    std::uint16_t m_faultWord = 0;
    // Rate measurement window.
    QElapsedTimer m_rateWindow;
    int m_framesSentInWindow = 0;

    QTimer m_jointPollTimer;   // "jointStatusPoll"
    QTimer m_jointReadWindow;  // "jointStatusWindow"
    QTimer m_jointRetryTimer;  // "jointStatusRetry"
    QTimer m_rateTimer;        // "rateMeasurement"
    QTimer m_historyTimer;     // "historyTimeout"

    // ======================= power handshake (DeviceServicePower.cpp) =======
    // Enable, disable with retries, stops, the zero-demand stop and its heartbeat.
    void requestDisable();
    void beginDisable(DisablePurpose purpose);
    void advancePanelStop();
    void finishPanelStop();
    void failStopFrame();
    void requestSafetyDisable(const QString& text);
    void stopStopHeartbeat();
    // Valid feedback younger than 100 ms: a position-mode joint can hold it.
    bool feedbackFresh() const;
    void onSingleEnableConfirmed();
    bool canKeepMotionOnPowerChange() const;
    void handlePowerReply(const CanFrame& frame);  // 1, 2, 56
    void onEnableTimeout();
    void onStopConfirmationTimeout();
    void onStopHeartbeat();

    struct Power {
        PowerState state = Stable;
        DisablePurpose disablePurpose = PlainDisable;
        int disableAttempts = 0;
        bool enabled = false;
        bool enableSent = false;
        bool zeroDemandPending = false;
        std::uint16_t stopToken = 0;
        bool lastFeedbackValid = false;
        QElapsedTimer feedbackAge;
    };
    Power m_power;
    Telemetry m_lastFeedback;  // valid while m_power.lastFeedbackValid
    bool m_zeroMotionRetryAllowed = false;
    std::uint64_t m_disableGeneration = 0;  // counted up by every disable and close

    QTimer m_stopHeartbeatTimer;  // "stopHeartbeat"
    QTimer m_disableRetryTimer;   // "disableRetry"
    QTimer m_stopConfirmTimer;    // "stopConfirmation"
    QTimer m_enableTimer;         // "enableTimeout"

    // ======================= single-joint motion (DeviceServiceMotion.cpp) ==
    // Streaming and the control-mode switch before a stream.
    void setUpMotion();              // once, by the constructor
    bool motionTickRunning() const;  // the single-joint motion tick runs
    bool streaming() const;          // single-joint streaming runs
    void stopMotionTick();
    void onMotionTick();
    void sendMotionFrame(double seconds);
    // Sends and books one command-4 frame; `flagged` marks a stop frame.
    bool sendSingleMotion(const Motion& motion, bool flagged);
    bool accountSingleMotionReply();
    void endMotionStream();
    void handleTelemetryReply(const CanFrame& frame);
    void handleMotionReply(const CanFrame& frame);  // 4, 36, 40, 42, 43
    void onStatisticsTick();
    void resetSingleStatistics();
    double timelineSeconds() const;
    void restartRateWindow();
    void continueModeSwitch();
    void finishModeMotion();
    void failModeSwitch();
    void cancelModeSwitch();
    void onModeSwitchTimeout();

    struct SingleMotion {
        int controlMode = -1;  // -1: not read back since the session opened
        MotionProgram program;
        Motion target;
        // Mode switch: step 1 read, 2 write, 3 read back (0 failed or idle).
        bool modeSwitchPending = false;
        int modeStep = 0;
        bool slopeWrite = false;
        bool programPending = false;
        // The stream's replies.
        bool replySequenceValid = false;
        std::uint16_t lastReplySequence = 0;
        qint64 lastReplyMs = 0;
        SingleMotionStatistics lastStatistics;
    };
    SingleMotion m_single;
    int m_motionSendHz = 500;  // from the host configuration
    QElapsedTimer m_motionTimeline;
    QElapsedTimer m_motionReplyClock;
    SingleMotionTracker m_tracker;
    bool m_motionSendInProgress = false;
    int m_motionSendFailures = 0;    // consecutive stream frames the transport refused
    QList<qint64> m_syncReplyTimes;  // replies that arrived inside a send
    float m_controlSlope = 0;        // velocity-ramp slope read back
    // The switch requested.
    bool m_writeOnly = false;
    int m_requestedMode = 0;
    float m_requestedSlope = 0;
    MotionProgram m_pendingProgram;

    MotionTimer m_motionTick;  // a stream runs exactly while it is active
    QTimer m_statisticsTimer;  // "statistics"
    QTimer m_modeSwitchTimer;  // "modeSwitchTimeout"

    // ======================= homing (DeviceServiceHoming.cpp) ===============
    // Setting the zero point.
    void advanceHome();
    void requestHomeCapture();
    bool setHomeAckPending() const;
    void handleHomeReply(const CanFrame& frame);         // 6, 57
    void onSetHomeReply(const QByteArray& payload);      // 6
    void onHomeCaptureReply(const QByteArray& payload);  // 57

    struct Homing {
        bool capturePending = false;
        bool ackPending = false;
    };
    Homing m_home;

    QTimer m_homeStepTimer;      // "homeStep"
    QTimer m_setHomeGuardTimer;  // "setHomeGuard"

    // ======================= calibration and inspection (DeviceServiceCalibration.cpp)
    // Encoder calibration, end-of-line inspection and its stored record.
    // Sets up the procedures' delayed actions (once, by the constructor).
    void setUpProcedures();
    void handleCalibrationReply(const CanFrame& frame);                      // 3, 25, 31..35, 54
    void onCalibrationCommandReply(int command, const QByteArray& payload);  // 3, 25
    void onCalibrationReport(const QByteArray& payload);                     // 31
    void onInspectionReply(int command, const QByteArray& payload);          // 32..35
    void onHistoryReply(const QByteArray& payload);                          // 54
    void inspectionStatusWord(ushort word);                                  // a 23 reply during an inspection
    // Checks and reads a 48-byte result (35) or a 64-byte stored record (54).
    void takeResultRecord(const QByteArray& payload, bool history);
    void takeOlderResult(const QByteArray& payload);
    void finishInspection(const TestResult& result);
    void resetInspectionStage();
    void scheduleInspectionFollowUp(int action);
    void onInspectionFollowUp();
    bool inspectionRunning() const;  // task Inspection and no stop requested
    bool inspectionPolling() const;  // status poll running, start repeat stopped
    void onCalibrationReportPoll();
    void onInspectionStepPoll();
    void onInspectionStartRepeat();
    void onInspectionStatusPoll();
    void onInspectionFeedbackTimeout();

    // The inspection stage.
    struct InspectionStage {
        int step = 0;
        std::uint16_t statusWord = 0;  // OR of the words read
        int followUpAction = 0;        // 1: send 34 and poll, 2: send 35
    };
    InspectionStage m_inspection;
    // Cleared by a disable, not by a close.
    int m_calibrationKind = 0;  // 0 none, 1 input shaft, 2 output shaft
    bool m_inspectionStopRequested = false;
    std::uint64_t m_inspectionGeneration = 0;
    std::uint64_t m_inspectionFollowUpGeneration = 0;

    QTimer m_calibrationReportTimer;   // "calibrationReportPoll"
    QTimer m_inspectionStepTimer;      // "inspectionStepPoll"
    QTimer m_inspectionStartTimer;     // "inspectionStartRepeat"
    QTimer m_inspectionStatusTimer;    // "inspectionStatusPoll"
    QTimer m_inspectionFeedbackTimer;  // "inspectionFeedback"
    // The 500 ms follow-up sends after the start and after each step poll.
    QTimer m_inspectionFollowUpTimer;  // "inspectionFollowUp"
    // The delayed actions of the procedures, apart from the service's timers.
    QList<QTimer*> m_delayedActions;

    // ======================= sampling queries (DeviceServiceQueries.cpp) ====
    // Polls while no procedure runs: linearity, phase angle, angle error, CAN FD counters.
    bool powerHandshakePending() const;
    bool readyForQuery();
    void handleQueryReply(const CanFrame& frame);  // 26, 38, 39, 53
    void onLinearityPoll();
    void onPhaseAnglePoll();
    void onAngleErrorPoll();

    struct Queries {
        bool linearityActive = false;
        bool phaseAngleAnnounced = false;
        bool angleErrorAnnounced = false;
        bool countersAnnounced = false;
    };
    Queries m_queries;
    // From the host configuration and the page.
    int m_phaseAngleRateHz = 100;
    int m_angleErrorRateHz = 100;
    float m_angleErrorVelocity = 0;
    float m_angleErrorKd = 0;

    QTimer m_linearityTimer;   // "linearityPoll"
    QTimer m_phaseAngleTimer;  // "phaseAnglePoll"
    QTimer m_angleErrorTimer;  // "angleErrorPoll"

    // ======================= CAN FD data rate (DeviceServiceDataRate.cpp) ===
    void handleCanFdRateReply(const CanFrame& frame);  // 37
    void onCanFdRateTimeout();
    void finishCanFdRateVerification();
    void reconnectAtNewRate();

    struct RateChange {
        bool changePending = false;
        bool verificationPending = false;
    };
    RateChange m_rateChange;
    // Read only while the matching flag above is set.
    uchar m_rateChangeRequested = 0;
    uchar m_rateVerificationMbps = 0;
    DeviceSession m_rateReconnectSession;
    std::uint64_t m_rateReconnectGeneration = 0;

    QTimer m_canFdRateTimer;  // "canFdRateTimeout"
    // The reconnection 100 ms after the joint's acknowledgement.
    QTimer m_canFdReconnectTimer;  // "canFdReconnect"

    // ======================= firmware upgrade (DeviceServiceFirmware.cpp) ===
    bool firmwareRunning() const;
    bool firmwareAwaitingVersion() const;  // waits for the version after the reboot
    void startFirmwareErase();
    void sendNextFirmwareBlock();
    void onFirmwareBlockTick();  // fast mode: the next block is due
    void advanceFirmwareOffset();
    void handleFirmwareReply(const CanFrame& frame);  // 18, 19, 20
    void handleFirmwareTimeout();
    void queryFirmwareAfterBoot();
    bool acceptFirmwareVersion(const CanFrame& frame);
    void completeFirmwareAfterReboot();
    void retryFirmwareImage(const QString& reason);
    void failFirmwareUpdate(const QString& text);
    void releaseFirmwareImage();
    void clearFirmwareSequenceFilter();
    void trackFirmwareSequence(const CanFrame& frame);
    // The acknowledgement filter: false drops a reply that is not newer than
    // the last accepted one.
    bool takeFirmwareAcknowledgement(const CanFrame& frame);
    // The image is read and its CRC computed on a pool thread; the result
    // comes back through the event loop of the service's thread.
    void loadFirmwareImage(const QString& path, qint64 size);
    void firmwareImageLoaded(std::uint64_t generation, QByteArray image, std::uint32_t crc);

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
    // A close does not reset it: a running update fails with its own message.
    struct Firmware {
        FirmwareStage stage = FirmwareStage::None;
        bool loading = false;              // image being read, before the erase
        std::uint64_t loadGeneration = 0;  // a failed or ended update drops a late image
        QByteArray image;                  // padded to a multiple of 8
        qint64 offset = 0;
        std::uint32_t crc = 0;
        FirmwareUpdateOptions options;
        int restarts = 0;
        int polls = 0;
        bool sequenceValid = false;  // highest running sequence seen
        qint64 sequenceHigh = 0;
        bool ackValid = false;  // last accepted acknowledgement
        qint64 ackSequence = 0;
        bool frameValid = false;  // running sequence of the frame in hand
        std::uint16_t frameRaw = 0;
        qint64 frameSequence = 0;
    };
    Firmware m_firmware;

    // Fast mode's block pacing, on the device thread's high-resolution loop.
    MotionTimer m_firmwareBlockTick;
    QTimer m_firmwarePacingTimer;  // "firmwarePacing"
    QTimer m_firmwareStepTimer;    // "firmwareStepTimeout"
    QTimer m_firmwareRebootTimer;  // "firmwareRebootWait"

    // ======================= system configuration (DeviceServiceSystemConfig.cpp)
    // The step queue.
    void setUpSystemConfig();  // once, by the constructor
    bool systemConfigRunning() const;
    bool systemConfigTakesReply(Command command) const;
    bool systemConfigNodeSwitch(const CanFrame& frame) const;
    void clearParameter59ReadOnly();
    bool beginSystemConfig(bool write);
    void sendNextSystemConfig();
    void sendCurrentSystemConfig();
    QString configStep() const;
    void advanceConfig(int delayMs);
    void reopenConfigLink();
    void handleSystemConfigReply(const CanFrame& frame);  // 44, 45, 46
    void handleSystemConfig(Command command, const QByteArray& payload);
    void onSystemConfigTimeout();
    void configFailure(const QString& reason);
    void finishSystemConfig(bool success, const QString& text);

    // A close ends a running task through finishSystemConfig.
    struct SystemConfig {
        bool active = false;
        bool v3 = false;
        QList<ConfigRequest> queue;
        std::optional<ConfigRequest> current;
        int retries = 0;
        int done = 0;
        int total = 0;
        QString doneText;
        std::optional<DeviceSession> pendingSession;
        bool parameter59ReadOnly = false;
        std::uint64_t stepGeneration = 0;  // task of the armed step or reopen timer
    };
    SystemConfig m_config;
    std::uint64_t m_configGeneration = 0;  // counted up by every task

    QTimer m_systemConfigTimer;        // "systemConfigReply"
    QTimer m_systemConfigStepTimer;    // "systemConfigStep": gap before the next step
    QTimer m_systemConfigReopenTimer;  // "systemConfigReopen": wait before the new link

    // ======================= legacy parameters (V3ConfigService.cpp) ========
    // Legacy (V3) parameter tasks on the system-configuration queue.
    bool v3TakesReply(Command command) const;
    void handleV3(Command command, const QByteArray& payload);
    void forgetV3Read();
    bool v3ReadBelongsHere() const;
    // Puts the over-voltage write first when the new under-voltage would not
    // stay below the joint's current over-voltage.
    void orderVoltageWrites(double currentOverVoltage);

    // Whose values the last read holds.
    struct V3Read {
        bool valid = false;
        int node = 0;  // node the values were read from
    };
    V3Read m_v3Read;
    std::array<double, 9> m_v3Values{};  // ids 7..15 of the last read
    bool m_v3BigEndian = false;

    // ======================= multi-joint control (MultiJointService.cpp) =====
    // Up to seven joints of the session's channel, driven together. What the
    // rest of the service asks about one node of the table:
    //   multiKnowsNode       the node is in the joint table
    //   multiTickRunning     the multi-joint motion tick runs
    //   multiSendingTo       frames go to the node; *lastReplyAgeMs gets the
    //                        age of its last motion reply (-1 none)
    //   multiNeedsDisable    enabled, awaiting a reply, sent to, awaiting a
    //                        zero-demand reply or zeroing (going offline)
    //   multiAllowsJointRead in the table and not awaiting an enable, disable
    //                        or stop reply, not zeroing, no zero demand open
    //   multiJointBigEndian  the node answers in big-endian order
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

    bool receiveMulti(const CanFrame& frame);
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
    // Multi-joint disable of the given nodes (all when empty).
    void stopJoints(const QList<int>& nodes);
    void stopJoints(const QList<int>& nodes, bool twice, bool keep);
    void tickMulti();
    bool sendJoint(int node, Command command, QByteArray payload = {});
    void publishMulti();
    qint64 multiNowNs() const;
    qint64 multiNowMs() const { return multiNowNs() / 1'000'000; }
    JointState* multiJoint(int node);
    void enterMultiTask();
    void startMultiTick(int rateHz);
    void setMultiText(QString text);
    bool multiCommonRefused(const QList<int>& nodes);
    void multiScanStep();
    void multiScan();
    void multiStop(MultiAction action, QList<int> nodes);
    void multiSetZero(int node);
    void multiStopSending(int node);
    void multiEnable(const QList<int>& nodes);
    void multiSend(const QList<int>& nodes, const QList<Motion>& targets, int rateHz,
                   const QList<PositionFollow>& follows);
    void multiClearCounters(const QList<int>& nodes);
    bool multiEndRun(QList<CanFrame>& queued);
    void multiStatus(int node, std::uint16_t word, Command command, int previousJointState);
    void multiDisableConfirmed(int node);
    void multiEnableReply(int node, std::uint16_t error);
    void multiMotionReply(int node, const QByteArray& payload);
    void multiZeroDemandReply(int node, const QByteArray& payload);
    void multiSetZeroReply(int node, Command command, int code);

    struct Multi {
        QMap<int, JointState> joints;  // by node id
        int scanStep = 0;              // 0 no scan, 1..37 scanning
        bool stopping = false;         // an exit or a page time-out runs
        QString loggedText;
        std::optional<QString> enableRejections;  // set while an enable batch is handed over
    };
    Multi m_multi;
    int m_multiRate = 0;            // 250, 500 or 1000 once sending started
    qint64 m_multiKeepAliveMs = 0;  // last sign of life from the page
    QString m_multiText;
    qint64 m_multiNextStatisticsMs = 0;
    QElapsedTimer m_multiClock;
    // Tests stop the multi-joint clock and move it by hand.
    bool m_multiClockManual = false;
    qint64 m_multiClockSkewNs = 0;

    MotionTimer m_multiTick;  // tickMulti at the send rate
    bool m_multiTickWired = false;
    QTimer m_multiMaintenanceTimer;  // "multiMaintenance"
    QTimer m_multiHeartbeatTimer;    // "multiHeartbeat"
};

}  // namespace fenmoor

Q_DECLARE_METATYPE(fenmoor::DeviceOperation)
Q_DECLARE_METATYPE(fenmoor::TestResult)
Q_DECLARE_METATYPE(fenmoor::FirmwareUpdateOptions)
Q_DECLARE_METATYPE(fenmoor::ParameterGroup)
Q_DECLARE_METATYPE(fenmoor::MultiAction)
Q_DECLARE_METATYPE(fenmoor::JointSample)
Q_DECLARE_METATYPE(fenmoor::MultiReport)

/*
 * Puts a QObject in front of a device service that runs in another thread. Requests go out through
 * post(), which hands a callable the DeviceService pointer. Results come back by two routes:
 * slow-changing state as a whole StateSnapshot, and motion-rate traffic as batches of MotionEvent.
 * Because the operations return void, a caller learns the outcome of a request from the signals
 * and the published members.
 */
#pragma once

#include "core/device/DeviceService.h"
#include "core/transport/MotionTimer.h"

#include <QList>
#include <QObject>
#include <QTime>
#include <QTimer>

#include <array>
#include <functional>

namespace fenmoor {

// The user interface's handle on the device service. The service, its
// transport and its timers live in the "device-communication" thread; every
// operation here copies its arguments into a queued call and returns at once,
// and everything that comes back arrives as this object's signals in the
// caller's (GUI) thread. The public data members are the published state: they
// are written in the GUI thread only, right before the matching signal.
class AsyncDeviceService : public QObject {
    Q_OBJECT

public:
    explicit AsyncDeviceService(TransportKind kind, QObject* parent = nullptr);
    ~AsyncDeviceService() override;

    // Operations: each queues one call of the device service's operation of
    // the same name.
    void disconnectDevice();
    // Right after this call `enabled` still holds its old value, since the device thread may not
    // have run the request yet. Read the new value when stateChanged() arrives.
    void setEnabled(bool enable);
    void confirmRecoveryDisable();
    void command(Command command);
    void startMotion(const MotionProgram& program);
    void stopMotion();
    void resetMotionTimeline();
    void clearSingleMotionStatistics();
    void startLinearity();
    void stopLinearity();
    void startPhaseAngleQuery();
    void stopPhaseAngleQuery();
    void setAngleErrorParameters(float velocity, float kd);
    void startAngleErrorQuery();
    void stopAngleErrorQuery();
    void queryCanFdCounters();
    // Takes whole Mbit/s, while DeviceSession::bitrate counts bit/s: 5 here corresponds to 5000000
    // there.
    void setCanFdDataRate(uchar mbps);
    void calibrate(bool outputShaft);
    void cancelCalibration();
    void startInspection(const std::array<float, 4>& thresholds);
    void stopInspection();
    void readParameters();
    void writeParameters(const QList<double>& values, ParameterGroup group, bool save);
    void startModeMotion(int mode, MotionProgram program, float slope);
    void writeControlMode(int mode);
    void setMotionSendHz(int hz);
    void multiRequest(MultiAction action, QList<int> nodes, QList<Motion> motions, int rateHz,
                      QList<PositionFollow> follows);
    void systemConfigAction(int action);
    void systemConfigRead(QList<int> ids);
    void systemConfigWrite(QList<int> ids, QList<double> values, bool save);
    void v3Request(QList<int> ids, QList<double> values, bool save);
    void sendDiagnostic(Command command, QByteArray payload);
    void startFirmwareUpdate(const QString& path, FirmwareUpdateOptions options);
    void connectSession(DeviceSession session);
    // An address names only ip, channel and motor id. A DeviceSession also carries the bitrate and
    // the protocol, so use connectSession() when those have to be chosen by the caller.
    void connectDevice(DeviceAddress address);

signals:
    void stateChanged();
    void responseFrame(CanFrame frame);
    void telemetryReceived(Telemetry telemetry);
    void refreshRateChanged(int repliesPerSecond);
    void motionSampleReceived(Telemetry feedback, double sampleSeconds, Motion target);
    void motionTargetSent(double seconds, Motion target);
    void singleMotionStatisticsChanged(SingleMotionStatistics statistics);
    void motionTimelineAdvanced(double seconds);
    void targetChanged(Motion target);
    void motionStateChanged(bool active);
    void encoderPoint(double time, double value);
    void linearityStateChanged(bool active);
    void phaseAngleReceived(PhaseAngleData data);
    void phaseAngleQueryStateChanged(bool active);
    void angleErrorReceived(AngleErrorData data);
    void angleErrorQueryStateChanged(bool active);
    void canFdCountersReceived(CanFdCounters counters);
    void canFdDataRateRequestSent(uchar requested, bool success);
    // Carries the requested rate beside the actual one, so a listener can tell a device that kept
    // another rate from one that took the request.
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
    // Unlike statusWordReceived(), names the device the word belongs to, so a listener need not
    // assume that it is the one in `address`.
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
    void jointDisplayChanged();
    void versionChanged(QString version);
    void motionSendHzChanged(int hz);
    void motionSendRateMeasured(double hz);
    void controlModeReceived(int mode, float slope);
    void message(QString text);

private:
    friend struct AsyncDeviceServiceTestAccess;

    // One motion-rate event waiting in the device thread for the next batch.
    struct MotionEvent {
        // Tells the receiver which payload an event carries. All kinds share one struct and
        // therefore one list, which lets a batch keep events of different kinds in the order they
        // were appended.
        enum Kind : int {
            Response = 0,
            Feedback = 1,
            Sample = 2,
            TargetSent = 3
        };
        int kind = Response;
        CanFrame frame;
        Telemetry telemetry;
        Motion motion;
        double time = 0;
    };

    // The device service's state as copied on every stateChanged().
    struct StateSnapshot {
        // Each field has a public member of the same name and the same default further down. A
        // field added here needs such a counterpart too, or the GUI side has nowhere to publish
        // it.
        int connectionState = 0;
        bool enabled = false;
        int powerState = 0;
        bool canSetHome = false;
        bool modeSwitchPending = false;
        bool jointStatusUnread = false;
        DeviceOperation operation = DeviceOperation::Idle;
        DeviceAddress address;
        DeviceSession session;
        Motion target;
    };

    // The callable runs later and in the device thread, so it has to own what it uses: a reference
    // to a caller's local would dangle by then. It cannot return a result either; answers have to
    // come back as signals.
    void post(std::function<void(DeviceService*)> call);
    void wireWorker();
    void publishState(DeviceService* source);
    void flushMotionEvents();
    // Takes the event as an rvalue so that its frame and telemetry can be moved into the list
    // instead of copied at motion rate.
    void appendMotionEvent(MotionEvent&& event, QTimer* batchTimer);
    void deliverMotionEvents(const QList<MotionEvent>& events);
    void applySnapshot(const StateSnapshot& snapshot);
    void resetJointDisplay();
    void onJointStatus(int state, ushort faults, float voltage);
    void onDeviceFault(const DeviceAddress& faultAddress, ushort word);

    // Belongs to the device thread although it sits in a GUI-thread object, so GUI code must not
    // touch it without synchronisation. It is declared before deviceThread and is therefore
    // destroyed after it.
    QList<MotionEvent> pendingMotionEvents;

public:
    SingleMotionStatistics singleMotionStatistics;

private:
    DeviceIoThread deviceThread;
    QObject* worker = nullptr;
    // Null until set. The object lives in the device thread, so GUI code reaches it through post()
    // and does not call it directly.
    DeviceService* service = nullptr;

public:
    int connectionState = 0;
    bool enabled = false;
    bool jointStatusUnread = false;
    int powerState = 0;
    bool modeSwitchPending = false;
    bool canSetHome = false;
    // The activity flags and motionSendHz are not part of StateSnapshot. Each has a change signal
    // of its own, such as motionStateChanged() for this one, so stateChanged() is not the signal
    // to watch for them.
    bool motionActive = false;
    bool linearityActive = false;
    bool phaseAngleQueryActive = false;
    int motionSendHz = 500;
    bool angleErrorQueryActive = false;
    DeviceOperation operation = DeviceOperation::Idle;
    int jointState = -1;
    ushort faultWord = 0;
    // Separates a reported word of 0 from no report at all, because faultWord starts at 0 too.
    bool faultWordKnown = false;
    float busVoltage = 0;
    // A default QTime is null, so isValid() is false until a time has been stored.
    QTime jointStatusTime;
    bool jointStatusStale = false;
    DeviceAddress address;
    DeviceSession session;
    Motion target;
};

}  // namespace fenmoor

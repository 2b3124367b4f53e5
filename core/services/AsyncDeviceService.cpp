/*
 * Runs a DeviceService in a thread of its own and offers its operations and signals to the owner's
 * thread. Calls go in through post, which queues them in order on a worker object living in the
 * device thread. Results come back as queued calls on this object: motion-rate events are gathered
 * into batches, state travels as a snapshot, and other signals are relayed one by one. The state
 * members are the owner's copies, not the device's live values. Construction and destruction wait
 * for the device thread, so destroying this object from that thread would deadlock.
 */
#include "core/services/AsyncDeviceService.h"

#include "core/transport/TransportFactory.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <utility>

namespace fenmoor {

namespace {

// A batch never holds more than this many events; a burst is cut into several.
constexpr qsizetype batchLimit = 128;
// No motion-rate event waits longer than this in the device thread.
constexpr int batchIntervalMs = 16;

// Snapshots carry the connection state as an int, so this must equal the service's value for a
// connected device.
constexpr int connectedState = 2;

// The session used when only an address is known: 5 Mbit/s and the registry's built-in protocol.
// The constructor and connectDevice both use it, so they agree on the defaults.
DeviceSession defaultSessionFor(const DeviceAddress& address)
{
    DeviceSession result;
    result.address = address;
    result.bitrate = 5000000;
    result.protocol = QString::fromLatin1(defaultProtocolId);
    return result;
}

}  // namespace

// The worker has no parent because Qt does not move an object with a parent to another thread. It
// is the target of the queued calls, and the service becomes its child inside the device thread.
AsyncDeviceService::AsyncDeviceService(TransportKind kind, QObject* parent) : QObject(parent), worker(new QObject)
{
    session = defaultSessionFor(address);

    // The display cache must see these before any other listener does.
    connect(this, &AsyncDeviceService::jointStatusChanged, this, &AsyncDeviceService::onJointStatus);
    // Relayed fault reports reach the display through this slot, in the owner's thread.
    connect(this, &AsyncDeviceService::deviceFaultReported, this, &AsyncDeviceService::onDeviceFault);

    // The device thread's one word on its scheduling class goes to the event log.
    connect(&deviceThread, &DeviceIoThread::schedulingNotice, this, &AsyncDeviceService::message);
    // The name is set before the start because QThread hands its object name to the system thread
    // as it starts.
    deviceThread.setObjectName(QStringLiteral("device-communication"));
    worker->moveToThread(&deviceThread);
    deviceThread.start(QThread::HighestPriority);

    // The blocking call keeps this stack frame alive while the lambda runs, which is what makes
    // the reference to configuredHz valid. It also means that service is set before the
    // constructor returns, so the owner's thread may read the pointer afterwards.
    int configuredHz = motionSendHz;
    QMetaObject::invokeMethod(
        worker,
        [this, kind, &configuredHz] {
            // Made in the device thread, so that QObjects created here belong to it and get their
            // events there.
            auto transport = TransportFactory::create(kind, QString::fromLatin1(defaultProtocolId));
            service = new DeviceService(std::move(transport), worker);
            configuredHz = service->motionSendHz();
            wireWorker();
        },
        Qt::BlockingQueuedConnection);
    motionSendHz = configuredHz;
}

// Takes the service down in its own thread and waits for that to finish. Calls posted earlier
// stand first in the worker's queue, so they still run before the disconnect.
AsyncDeviceService::~AsyncDeviceService()
{
    if (worker && deviceThread.isRunning()) {
        // The worker needs a thread to go to that outlives the device thread; without an
        // application object, this object's thread serves.
        QThread* home = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : thread();
        QMetaObject::invokeMethod(
            worker,
            [this, home] {
                if (service) {
                    // Disconnecting and deleting happen here because a QObject with timers must be
                    // destroyed in the thread it lives in. Clearing the pointer turns calls that
                    // are still queued into no-ops.
                    service->disconnectDevice();
                    delete service;
                    service = nullptr;
                }
                // moveToThread has to be called from the object's current thread, so the worker
                // must leave from in here, before the thread is shut down.
                worker->moveToThread(home);
            },
            Qt::BlockingQueuedConnection);
    }
    deviceThread.shutDown();
    delete worker;
    worker = nullptr;
}

// The operations below reach the service through here. The call runs later, in the order posted,
// so it must hold copies of its arguments and no references to the caller's locals. Nothing is
// returned: outcomes arrive as signals. If the thread is not running, the call is dropped without
// notice.
void AsyncDeviceService::post(std::function<void(DeviceService*)> call)
{
    if (!worker || !deviceThread.isRunning())
        return;
    QMetaObject::invokeMethod(
        worker,
        [this, call = std::move(call)] {
            if (service)
                call(service);
        },
        Qt::QueuedConnection);
}

// ---- operations -----------------------------------------------------------

void AsyncDeviceService::disconnectDevice()
{
    post([](DeviceService* s) { s->disconnectDevice(); });
}

void AsyncDeviceService::setEnabled(bool enable)
{
    // Raised here, not in the device thread, so that sends already queued
    // behind us stop before the disable itself is reached.
    if (!enable && service && worker && deviceThread.isRunning())
        service->raiseDisableRequest();
    // The request itself still waits its turn behind earlier calls; for a disable, the flag above
    // is already up when this runs.
    post([enable](DeviceService* s) { s->setEnabled(enable); });
}

void AsyncDeviceService::confirmRecoveryDisable()
{
    post([](DeviceService* s) { s->confirmRecoveryDisable(); });
}

void AsyncDeviceService::command(Command command)
{
    // Enable and disable given as plain commands take the setEnabled path too. Otherwise such a
    // disable would wait in the queue without its request being raised early.
    if (command == CAN_CMD_MOTOR_DISABLE || command == CAN_CMD_MOTOR_ENABLE) {
        setEnabled(command == CAN_CMD_MOTOR_ENABLE);
        return;
    }
    post([command](DeviceService* s) { s->command(command); });
}

void AsyncDeviceService::startMotion(const MotionProgram& program)
{
    // The program is captured by value, since the caller's object may be gone when the device
    // thread gets to it.
    post([program](DeviceService* s) { s->startMotion(program); });
}

void AsyncDeviceService::stopMotion()
{
    post([](DeviceService* s) { s->stopMotionFromPanel(); });
}

void AsyncDeviceService::resetMotionTimeline()
{
    post([](DeviceService* s) { s->resetMotionTimeline(); });
}

void AsyncDeviceService::clearSingleMotionStatistics()
{
    post([](DeviceService* s) { s->clearSingleMotionStatistics(); });
}

void AsyncDeviceService::startLinearity()
{
    post([](DeviceService* s) { s->startLinearity(); });
}

void AsyncDeviceService::stopLinearity()
{
    post([](DeviceService* s) { s->stopLinearity(); });
}

void AsyncDeviceService::startPhaseAngleQuery()
{
    post([](DeviceService* s) { s->startPhaseAngleQuery(); });
}

void AsyncDeviceService::stopPhaseAngleQuery()
{
    post([](DeviceService* s) { s->stopPhaseAngleQuery(); });
}

void AsyncDeviceService::setAngleErrorParameters(float velocity, float kd)
{
    post([velocity, kd](DeviceService* s) { s->setAngleErrorParameters(velocity, kd); });
}

void AsyncDeviceService::startAngleErrorQuery()
{
    post([](DeviceService* s) { s->startAngleErrorQuery(); });
}

void AsyncDeviceService::stopAngleErrorQuery()
{
    post([](DeviceService* s) { s->stopAngleErrorQuery(); });
}

void AsyncDeviceService::queryCanFdCounters()
{
    post([](DeviceService* s) { s->queryCanFdCounters(); });
}

void AsyncDeviceService::setCanFdDataRate(uchar mbps)
{
    post([mbps](DeviceService* s) { s->setCanFdDataRate(mbps); });
}

void AsyncDeviceService::calibrate(bool outputShaft)
{
    post([outputShaft](DeviceService* s) { s->calibrate(outputShaft); });
}

void AsyncDeviceService::cancelCalibration()
{
    post([](DeviceService* s) { s->cancelCalibration(); });
}

void AsyncDeviceService::startInspection(const std::array<float, 4>& thresholds)
{
    post([thresholds](DeviceService* s) { s->startInspection(thresholds); });
}

void AsyncDeviceService::stopInspection()
{
    post([](DeviceService* s) { s->stopInspection(); });
}

void AsyncDeviceService::readParameters()
{
    post([](DeviceService* s) { s->readParameters(); });
}

void AsyncDeviceService::writeParameters(const QList<double>& values, ParameterGroup group, bool save)
{
    // QList shares its data under an atomic count, so this copy is cheap and the caller may change
    // its own list straight away.
    post([values, group, save](DeviceService* s) { s->writeParameters(values, group, save); });
}

void AsyncDeviceService::startModeMotion(int mode, MotionProgram program, float slope)
{
    post([mode, program, slope](DeviceService* s) { s->startModeMotion(mode, program, slope); });
}

void AsyncDeviceService::writeControlMode(int mode)
{
    post([mode](DeviceService* s) { s->writeControlMode(mode); });
}

void AsyncDeviceService::setMotionSendHz(int hz)
{
    post([hz](DeviceService* s) { s->setMotionSendHz(hz); });
}

void AsyncDeviceService::multiRequest(MultiAction action, QList<int> nodes, QList<Motion> motions, int rateHz,
                                      QList<PositionFollow> follows)
{
    // The lists came in by value and are moved into the closure, so handing them over copies no
    // elements.
    post([action, nodes = std::move(nodes), motions = std::move(motions), rateHz, follows = std::move(follows)](
             DeviceService* s) { s->multiRequest(action, nodes, motions, rateHz, follows); });
}

void AsyncDeviceService::systemConfigAction(int action)
{
    post([action](DeviceService* s) { s->systemConfigAction(action); });
}

void AsyncDeviceService::systemConfigRead(QList<int> ids)
{
    post([ids = std::move(ids)](DeviceService* s) { s->systemConfigRead(ids); });
}

void AsyncDeviceService::systemConfigWrite(QList<int> ids, QList<double> values, bool save)
{
    post([ids = std::move(ids), values = std::move(values), save](DeviceService* s) {
        s->systemConfigWrite(ids, values, save);
    });
}

void AsyncDeviceService::v3Request(QList<int> ids, QList<double> values, bool save)
{
    post([ids = std::move(ids), values = std::move(values), save](DeviceService* s) {
        s->v3Request(ids, values, save);
    });
}

void AsyncDeviceService::sendDiagnostic(Command command, QByteArray payload)
{
    post([command, payload = std::move(payload)](DeviceService* s) { s->sendDiagnostic(command, payload); });
}

void AsyncDeviceService::startFirmwareUpdate(const QString& path, FirmwareUpdateOptions options)
{
    post([path, options](DeviceService* s) { s->startFirmwareUpdate(path, options); });
}

void AsyncDeviceService::connectSession(DeviceSession newSession)
{
    // The local session and address change at once, before the device thread has seen the request.
    // Joint-status and fault reports still on their way from another address then no longer match,
    // and cannot show up as the new joint's values.
    session = newSession;
    address = newSession.address;
    resetJointDisplay();
    post([newSession = std::move(newSession)](DeviceService* s) { s->connectSession(newSession); });
}

void AsyncDeviceService::connectDevice(DeviceAddress deviceAddress)
{
    connectSession(defaultSessionFor(deviceAddress));
}

// ---- the way back -----------------------------------------------------------

void AsyncDeviceService::wireWorker()
{
    // This runs in the device thread, called from the constructor. Direct connections run where
    // the service emits and may touch the pending batch; queued ones run in the owner's thread and
    // may touch the published members. Keep the two apart, since no lock guards either. Qt calls
    // the slots of one signal in the order they were connected, so the order of these connections
    // matters.
    DeviceService* source = service;

    // A child of the service, so it lives in the device thread and is deleted with it.
    auto* batchTimer = new QTimer(source);
    batchTimer->setInterval(batchIntervalMs);
    batchTimer->setSingleShot(true);
    connect(batchTimer, &QTimer::timeout, source, [this] { flushMotionEvents(); });

    // Group A: motion-rate events wait in the device thread for the next batch.
    connect(
        source, &DeviceService::responseFrame, source,
        [this, batchTimer](const CanFrame& frame) {
            if (frame.command == CAN_CMD_MOTOR_CONTROL) {
                MotionEvent event;
                event.kind = MotionEvent::Response;
                // Copied, because the reference is good only for the length of this call while the
                // event waits for its batch.
                event.frame = frame;
                appendMotionEvent(std::move(event), batchTimer);
                return;
            }
            // Group B: another reply must not overtake the motion events before it.
            flushMotionEvents();
            QMetaObject::invokeMethod(
                this, [this, frame] { emit responseFrame(frame); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    connect(
        source, &DeviceService::telemetryReceived, source,
        [this, batchTimer](const Telemetry& telemetry) {
            MotionEvent event;
            event.kind = MotionEvent::Feedback;
            event.telemetry = telemetry;
            appendMotionEvent(std::move(event), batchTimer);
        },
        Qt::DirectConnection);
    connect(
        source, &DeviceService::motionSampleReceived, source,
        [this, batchTimer](const Telemetry& feedback, double sampleSeconds, const Motion& motion) {
            // Feedback, time and target travel in one event, so the owner cannot pair a feedback
            // with the target of another sample.
            MotionEvent event;
            event.kind = MotionEvent::Sample;
            event.telemetry = feedback;
            event.time = sampleSeconds;
            event.motion = motion;
            appendMotionEvent(std::move(event), batchTimer);
        },
        Qt::DirectConnection);
    connect(
        source, &DeviceService::motionTargetSent, source,
        [this, batchTimer](double seconds, const Motion& motion) {
            MotionEvent event;
            event.kind = MotionEvent::TargetSent;
            event.time = seconds;
            event.motion = motion;
            appendMotionEvent(std::move(event), batchTimer);
        },
        Qt::DirectConnection);

    // Group B: flush first, so these never overtake earlier motion events.
    connect(
        source, &DeviceService::stateChanged, source,
        [this, source] {
            flushMotionEvents();
            publishState(source);
        },
        Qt::DirectConnection);
    // This must stay ahead of the queued connection to the same signal further down. The pending
    // batch is then posted first, and when motion stops the owner gets the last motion events
    // before motionActive turns false.
    connect(
        source, &DeviceService::motionStateChanged, source, [this] { flushMotionEvents(); }, Qt::DirectConnection);
    connect(
        source, &DeviceService::motionTimelineAdvanced, source,
        [this](double seconds) {
            flushMotionEvents();
            QMetaObject::invokeMethod(
                this, [this, seconds] { emit motionTimelineAdvanced(seconds); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);

    // Group C: the published member is stored right before the signal.
    connect(
        source, &DeviceService::singleMotionStatisticsChanged, this,
        [this](const SingleMotionStatistics& statistics) {
            singleMotionStatistics = statistics;
            emit singleMotionStatisticsChanged(statistics);
        },
        Qt::QueuedConnection);
    connect(
        source, &DeviceService::motionStateChanged, this,
        [this](bool active) {
            motionActive = active;
            emit motionStateChanged(active);
        },
        Qt::QueuedConnection);
    connect(
        source, &DeviceService::linearityStateChanged, this,
        [this](bool active) {
            linearityActive = active;
            emit linearityStateChanged(active);
        },
        Qt::QueuedConnection);
    connect(
        source, &DeviceService::phaseAngleQueryStateChanged, this,
        [this](bool active) {
            phaseAngleQueryActive = active;
            emit phaseAngleQueryStateChanged(active);
        },
        Qt::QueuedConnection);
    connect(
        source, &DeviceService::angleErrorQueryStateChanged, this,
        [this](bool active) {
            angleErrorQueryActive = active;
            emit angleErrorQueryStateChanged(active);
        },
        Qt::QueuedConnection);
    connect(
        source, &DeviceService::targetChanged, this,
        [this](const Motion& motion) {
            // Motion samples and snapshots write target as well, also in the owner's thread, so
            // whichever is delivered last wins.
            target = motion;
            emit targetChanged(motion);
        },
        Qt::QueuedConnection);

    // Group E: plain relays, not ordered against the batch.
    const auto relay = [this, source](auto from, auto to) { connect(source, from, this, to, Qt::QueuedConnection); };
    // Queued delivery stores copies of the arguments, so their types must be ones that Qt's
    // meta-type system can copy. A further service signal reaches listeners only once it is
    // connected here or in one of the groups.
    relay(&DeviceService::refreshRateChanged, &AsyncDeviceService::refreshRateChanged);
    relay(&DeviceService::encoderPoint, &AsyncDeviceService::encoderPoint);
    relay(&DeviceService::phaseAngleReceived, &AsyncDeviceService::phaseAngleReceived);
    relay(&DeviceService::angleErrorReceived, &AsyncDeviceService::angleErrorReceived);
    relay(&DeviceService::canFdCountersReceived, &AsyncDeviceService::canFdCountersReceived);
    relay(&DeviceService::canFdDataRateRequestSent, &AsyncDeviceService::canFdDataRateRequestSent);
    relay(&DeviceService::canFdDataRateResponse, &AsyncDeviceService::canFdDataRateResponse);
    relay(&DeviceService::canFdDataRateFinished, &AsyncDeviceService::canFdDataRateFinished);
    relay(&DeviceService::inputCalibrationCommandResponse, &AsyncDeviceService::inputCalibrationCommandResponse);
    relay(&DeviceService::inputCalibrationReportReceived, &AsyncDeviceService::inputCalibrationReportReceived);
    relay(&DeviceService::inputCalibrationPoint, &AsyncDeviceService::inputCalibrationPoint);
    relay(&DeviceService::outputCalibrationCommandResponse, &AsyncDeviceService::outputCalibrationCommandResponse);
    relay(&DeviceService::outputCalibrationResultReceived, &AsyncDeviceService::outputCalibrationResultReceived);
    relay(&DeviceService::inspectionStatusChanged, &AsyncDeviceService::inspectionStatusChanged);
    relay(&DeviceService::inspectionStatusWordChanged, &AsyncDeviceService::inspectionStatusWordChanged);
    relay(&DeviceService::statusWordReceived, &AsyncDeviceService::statusWordReceived);
    // Passed on whatever its address, which the signal carries; onDeviceFault picks out the
    // reports of the joint on display.
    relay(&DeviceService::deviceFaultReported, &AsyncDeviceService::deviceFaultReported);
    relay(&DeviceService::inspectionStep, &AsyncDeviceService::inspectionStep);
    relay(&DeviceService::inspectionDataReceived, &AsyncDeviceService::inspectionDataReceived);
    relay(&DeviceService::inspectionFinished, &AsyncDeviceService::inspectionFinished);
    relay(&DeviceService::inspectionHistory, &AsyncDeviceService::inspectionHistory);
    relay(&DeviceService::v3Values, &AsyncDeviceService::v3Values);
    relay(&DeviceService::multiUpdate, &AsyncDeviceService::multiUpdate);
    relay(&DeviceService::systemConfigValue, &AsyncDeviceService::systemConfigValue);
    relay(&DeviceService::systemConfigFinished, &AsyncDeviceService::systemConfigFinished);
    relay(&DeviceService::systemConfigProgress, &AsyncDeviceService::systemConfigProgress);
    relay(&DeviceService::parametersReceived, &AsyncDeviceService::parametersReceived);
    relay(&DeviceService::firmwareProgress, &AsyncDeviceService::firmwareProgress);
    relay(&DeviceService::firmwareStatusChanged, &AsyncDeviceService::firmwareStatusChanged);
    relay(&DeviceService::versionChanged, &AsyncDeviceService::versionChanged);
    relay(&DeviceService::motionSendRateMeasured, &AsyncDeviceService::motionSendRateMeasured);
    relay(&DeviceService::controlModeReceived, &AsyncDeviceService::controlModeReceived);
    relay(&DeviceService::message, &AsyncDeviceService::message);

    // Group D: a joint-status report is tagged with the joint it was read from.
    connect(
        source, &DeviceService::jointStatusChanged, source,
        [this, source](int state, ushort faults, float voltage) {
            // Read now, in the device thread, because the service may be on another joint by the
            // time the owner handles the report. The check inside runs on delivery: a report
            // queued just before a switch finds a different address and is dropped, as is one that
            // arrives after a disconnect.
            DeviceAddress from = source->address();
            QMetaObject::invokeMethod(
                this,
                [this, from = std::move(from), state, faults, voltage] {
                    if (from == address && connectionState == connectedState)
                        emit jointStatusChanged(state, faults, voltage);
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);

    connect(
        source, &DeviceService::motionSendHzChanged, this,
        [this](int hz) {
            motionSendHz = hz;
            emit motionSendHzChanged(hz);
        },
        Qt::QueuedConnection);

    // Posts a first snapshot, so the owner's copies take on the service's starting state once the
    // owner's event loop runs.
    publishState(source);
}

// Adds one event and decides when the batch leaves. The 128th event sends it at once; otherwise
// the timer does. The timer is started only when idle and not restarted, so a steady stream cannot
// push the deadline back: events at 0, 5 and 10 ms leave together at about 16 ms.
void AsyncDeviceService::appendMotionEvent(MotionEvent&& event, QTimer* batchTimer)
{
    pendingMotionEvents.append(std::move(event));
    if (pendingMotionEvents.size() >= batchLimit)
        flushMotionEvents();
    // After a full batch the timer may run out with nothing pending; flushMotionEvents then
    // returns without posting.
    if (!batchTimer->isActive())
        batchTimer->start();
}

void AsyncDeviceService::flushMotionEvents()
{
    if (pendingMotionEvents.isEmpty())
        return;
    // std::exchange empties the pending list and gives the whole batch to the closure, so the
    // threads do not work on the same list. Calls queued on this object keep their order, so
    // whatever the device thread posts after this arrives after the batch.
    QMetaObject::invokeMethod(
        this, [this, events = std::exchange(pendingMotionEvents, {})] { deliverMotionEvents(events); },
        Qt::QueuedConnection);
}

// Replays a batch as separate signals in the order the service emitted them, so listeners need not
// know about batching.
void AsyncDeviceService::deliverMotionEvents(const QList<MotionEvent>& events)
{
    for (const MotionEvent& event : events) {
        switch (event.kind) {
        case MotionEvent::Response: emit responseFrame(event.frame); break;
        case MotionEvent::Feedback: emit telemetryReceived(event.telemetry); break;
        case MotionEvent::Sample:
            // Set before the signal, so a listener that reads target sees the motion of this
            // sample and not of a later one in the batch.
            target = event.motion;
            emit motionSampleReceived(event.telemetry, event.time, event.motion);
            break;
        case MotionEvent::TargetSent: emit motionTargetSent(event.time, event.motion); break;
        }
    }
}

// Reads the service in its own thread and posts the result as one value. The owner does not have
// to query the live object, and the fields of one snapshot belong to the same moment.
void AsyncDeviceService::publishState(DeviceService* source)
{
    StateSnapshot snapshot;
    snapshot.connectionState = int(source->connectionState());
    snapshot.enabled = source->isEnabled();
    snapshot.powerState = int(source->powerState());
    snapshot.canSetHome = source->canSetHome();
    // A plain control-mode write runs the same switch but starts nothing.
    snapshot.modeSwitchPending = source->modeMotionPending();
    snapshot.jointStatusUnread = source->jointStatusUnavailable();
    snapshot.operation = source->operation();
    snapshot.address = source->address();
    snapshot.session = source->session();
    snapshot.target = source->target();
    QMetaObject::invokeMethod(
        this, [this, snapshot = std::move(snapshot)] { applySnapshot(snapshot); }, Qt::QueuedConnection);
}

void AsyncDeviceService::applySnapshot(const StateSnapshot& snapshot)
{
    // Worked out before address is overwritten below, or the new address would be compared with
    // itself. Another joint, a lost connection or a firmware update leaves the shown values
    // without meaning.
    const bool reset = !(snapshot.address == address) || snapshot.connectionState != connectedState
        || snapshot.operation == DeviceOperation::Firmware;
    connectionState = snapshot.connectionState;
    enabled = snapshot.enabled;
    powerState = snapshot.powerState;
    canSetHome = snapshot.canSetHome;
    modeSwitchPending = snapshot.modeSwitchPending;
    jointStatusUnread = snapshot.jointStatusUnread;
    operation = snapshot.operation;
    address = snapshot.address;
    session = snapshot.session;
    target = snapshot.target;
    if (reset)
        resetJointDisplay();
    // Emitted last, so a listener finds the new state in place and the display already cleared
    // where that was needed.
    emit stateChanged();
}

void AsyncDeviceService::resetJointDisplay()
{
    // A state of -1 means that none has been read. The fault word needs its own flag, since 0 is
    // also a real reading with no fault bit set.
    jointState = -1;
    faultWord = 0;
    faultWordKnown = false;
    busVoltage = 0;
    jointStatusTime = QTime();
    jointStatusStale = false;
    emit jointDisplayChanged();
}

void AsyncDeviceService::onJointStatus(int state, ushort faults, float voltage)
{
    // Reports are queued, so one can arrive after a disconnect or after an update has begun. It
    // must not fill the cleared display again.
    if (connectionState != connectedState || operation == DeviceOperation::Firmware)
        return;
    if (state < 0) {
        // A failed read marks the shown values as old, once.
        if (jointStatusStale)
            return;
        // State, fault word, voltage and time stay as they were, so the display still tells when
        // the last good read took place.
        jointStatusStale = true;
        emit jointDisplayChanged();
        return;
    }
    jointStatusStale = false;
    jointState = state;
    faultWord = faults;
    faultWordKnown = true;
    busVoltage = voltage;
    jointStatusTime = QTime::currentTime();
    emit jointDisplayChanged();
}

// A fault report carries only the word. Joint state, voltage, read time and the stale mark keep
// what the last status read left, so a new word does not make old values look fresh.
void AsyncDeviceService::onDeviceFault(const DeviceAddress& faultAddress, ushort word)
{
    if (connectionState != connectedState || operation == DeviceOperation::Firmware)
        return;
    if (!(faultAddress == address))
        return;
    // Repeats of the same word cause no signal. The flag matters for the first report: a word of 0
    // equals the cleared faultWord, yet it must still be recorded as known.
    if (faultWordKnown && word == faultWord)
        return;
    faultWord = word;
    faultWordKnown = true;
    emit jointDisplayChanged();
}

}  // namespace fenmoor

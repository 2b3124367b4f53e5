/*
 * Runs the session of one drive: it wires up the service's timers and transport, gates outgoing
 * commands by session state, sorts incoming frames and hands accepted replies to the handler of
 * their area. A session opens with a version request, and the version reply turns Connecting into
 * Connected, which starts the liveness and joint-status polls. Outgoing commands pass through
 * send, which also books the power state. Incoming frames run through receive, which filters by
 * address and state, publishes the frame and then calls a task handler or dispatch. Ends of a
 * session meet in closeSession, whose order matters because its shutdown frames depend on state
 * that later steps clear. A session generation, counted up by each close, tells running code that
 * a listener has ended its session.
 */
#include "core/device/DeviceService.h"

#include "core/device/HostConfiguration.h"
#include "core/transport/Transport.h"
#include "core/transport/TransportFactory.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QtEndian>

#include <cmath>

namespace fenmoor {

namespace {

// Reads a little-endian 16-bit value and returns 0 when the payload does not hold both bytes, so
// callers need no length check of their own. A two-byte payload read at offset 2 gives 0, because
// 2 is less than 2 + 2. A 0 can therefore mean a real zero or a missing field.
std::uint16_t u16At(const QByteArray& payload, int offset)
{
    if (offset < 0 || payload.size() < offset + 2)
        return 0;
    return qFromLittleEndian<quint16>(payload.constData() + offset);
}

// Turns a rate into whole milliseconds, clamped at both ends. A rate of 0 or below counts as 1 Hz
// and gives 1000 ms, 300 Hz gives 3 ms, and 3000 Hz would round to 0 but is raised to 1, since a
// QTimer with interval 0 fires on every pass of the event loop.
int pollIntervalMs(int rateHz) { return std::max(1, int(std::lround(1000.0 / double(std::max(1, rateHz))))); }

// Qt must know these types by name before a signal can carry them through a queued connection, so
// the constructor registers them before it connects anything.
void registerServiceMetaTypes()
{
    registerProtocolMetaTypes();
    registerDeviceMetaTypes();
    qRegisterMetaType<DeviceOperation>();
    qRegisterMetaType<TestResult>();
    qRegisterMetaType<FirmwareUpdateOptions>();
    qRegisterMetaType<ParameterGroup>();
    qRegisterMetaType<MultiAction>();
    qRegisterMetaType<JointSample>();
    qRegisterMetaType<MultiReport>();
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and teardown

DeviceService::DeviceService(std::unique_ptr<Transport> transport, QObject* parent)
    : QObject(parent), m_transport(std::move(transport))
{
    registerServiceMetaTypes();
    m_session.address = m_address;
    setAddress(m_address);

    // Gives a timer its name, type and handler and enters it in m_timerList. An interval of 0 is
    // not applied, which suits timers that get their time when started, as connectSession does
    // with the version repeat. The timer is held by reference, so it must be a member that lives
    // as long as the service.
    const auto setup = [this](QTimer& timer, const char* name, bool singleShot, bool precise, int intervalMs,
                              auto handler) {
        timer.setObjectName(QLatin1String(name));
        m_timerList.append(&timer);
        timer.setSingleShot(singleShot);
        timer.setTimerType(precise ? Qt::PreciseTimer : Qt::CoarseTimer);
        if (intervalMs > 0)
            timer.setInterval(intervalMs);
        connect(&timer, &QTimer::timeout, this, handler);
    };
    setup(m_multiMaintenanceTimer, "multiMaintenance", false, true, 25, [this] { maintainMulti(); });
    setup(m_multiHeartbeatTimer, "multiHeartbeat", true, true, 0, [this] { sendStoppedHeartbeats(); });
    setup(m_systemConfigTimer, "systemConfigReply", true, false, 0, [this] { onSystemConfigTimeout(); });
    setup(m_jointPollTimer, "jointStatusPoll", false, true, 1000, [this] { pollJointStatus(); });
    // A window opened together with a poll runs out 150 ms before the next 1000 ms poll, so one
    // read is settled before another is due.
    setup(m_jointReadWindow, "jointStatusWindow", true, true, 850, [this] { expireJointRead(); });
    setup(m_jointRetryTimer, "jointStatusRetry", true, false, 0, [this] { attemptJointRead(); });
    setup(m_stopHeartbeatTimer, "stopHeartbeat", false, true, 0, [this] { onStopHeartbeat(); });
    setup(m_disableRetryTimer, "disableRetry", true, false, 0, [this] { advancePanelStop(); });
    setup(m_stopConfirmTimer, "stopConfirmation", true, false, 0, [this] { onStopConfirmationTimeout(); });
    setup(m_enableTimer, "enableTimeout", true, false, enableReplyTimeoutMs, [this] { onEnableTimeout(); });
    setup(m_homeStepTimer, "homeStep", true, false, 0, [this] { advanceHome(); });
    setup(m_setHomeGuardTimer, "setHomeGuard", true, true, 550, [this] { emit stateChanged(); });
    setup(m_statisticsTimer, "statistics", false, false, 50, [this] { onStatisticsTick(); });
    setup(m_linearityTimer, "linearityPoll", false, true, 2, [this] { onLinearityPoll(); });
    setup(m_phaseAngleTimer, "phaseAnglePoll", false, true, 10, [this] { onPhaseAnglePoll(); });
    setup(m_angleErrorTimer, "angleErrorPoll", false, true, 10, [this] { onAngleErrorPoll(); });
    setup(m_inspectionStepTimer, "inspectionStepPoll", false, false, 1000, [this] { onInspectionStepPoll(); });
    setup(m_inspectionStartTimer, "inspectionStartRepeat", false, false, 500, [this] { onInspectionStartRepeat(); });
    setup(m_inspectionStatusTimer, "inspectionStatusPoll", false, false, 1000, [this] { onInspectionStatusPoll(); });
    setup(m_inspectionFeedbackTimer, "inspectionFeedback", true, false, 0, [this] { onInspectionFeedbackTimeout(); });
    setup(m_historyTimer, "historyTimeout", true, false, 1800, [this] { onHistoryTimeout(); });
    setup(m_calibrationReportTimer, "calibrationReportPoll", false, false, 500, [this] { onCalibrationReportPoll(); });
    setup(m_firmwarePacingTimer, "firmwarePacing", true, true, 0, [this] { sendNextFirmwareBlock(); });
    setup(m_firmwareStepTimer, "firmwareStepTimeout", true, true, 0, [this] { handleFirmwareTimeout(); });
    setup(m_firmwareRebootTimer, "firmwareRebootWait", true, false, 1500, [this] { queryFirmwareAfterBoot(); });
    setup(m_connectTimer, "connectTimeout", true, false, 2200, [this] { onConnectTimeout(); });
    setup(m_versionRepeatTimer, "versionRepeat", false, false, 0, [this] { onVersionRepeat(); });
    setup(m_livenessTimer, "liveness", false, true, 1000, [this] { checkConnection(); });
    setup(m_rateTimer, "rateMeasurement", false, false, 1000, [this] { measureRates(); });
    setup(m_modeSwitchTimer, "modeSwitchTimeout", true, false, 1500, [this] { onModeSwitchTimeout(); });
    setup(m_canFdRateTimer, "canFdRateTimeout", true, false, 1500, [this] { onCanFdRateTimeout(); });

    // Token in 1..65534 from one 32-bit draw.
    const std::uint64_t draw = QRandomGenerator::global()->generate();
    // Scales the 32-bit draw to the range without a modulo. A draw of 0 gives 1, 2147483648 gives
    // 32768, and the largest draw gives 65533 + 1 = 65534, so 0 and 65535 cannot occur. The
    // product needs up to 48 bits, which is why draw is held in 64.
    m_requestToken = std::uint16_t(((draw * 65534u) >> 32) + 1u);

    m_motionReplyClock.start();
    // This timer and the rate timer below start with the service and not with a session. They are
    // absent from the timers that closeSession stops, so their handlers must cope with being
    // called while no drive is connected.
    m_statisticsTimer.start();
    m_rateWindow.start();
    m_rateTimer.start();

    // A null transport is accepted here. The code that uses it later has to test for it, as send,
    // sendMotionBatch, connectSession and the closing functions do.
    if (m_transport) {
        connect(m_transport.get(), &Transport::frameReceived, this, &DeviceService::receive);
        connect(m_transport.get(), &Transport::errorOccurred, this, &DeviceService::message);
    }

    const QString configPath = HostConfiguration::filePath();
    m_motionSendHz = HostConfiguration::motionSendHz(configPath);
    setUpMotion();
    connect(&m_firmwareBlockTick, &MotionTimer::timeout, this, &DeviceService::onFirmwareBlockTick);
    m_firmwareBlockTick.setInterval(2);
    setUpSystemConfig();
    const auto [phaseHz, angleErrorHz] = HostConfiguration::periodicQueryRates(configPath);
    m_phaseAngleRateHz = phaseHz;
    m_angleErrorRateHz = angleErrorHz;
    // Replaces the 10 ms given to setup above with the configured rate; 100 Hz comes to the same
    // 10 ms, 50 Hz to 20 ms.
    m_phaseAngleTimer.setInterval(pollIntervalMs(phaseHz));
    m_angleErrorTimer.setInterval(pollIntervalMs(angleErrorHz));
    setUpProcedures();
}

DeviceService::DeviceService(QObject* parent)
    : DeviceService(TransportFactory::create(TransportKind::Simulated, QString::fromLatin1(defaultProtocolId)), parent)
{
}

// The transport is the first data member, so it is destroyed last, after the timers and the state
// that receive works on. Without the disconnect, a frame emitted during its destruction could
// still call receive on members that are already gone.
DeviceService::~DeviceService()
{
    // Nothing may reach a half-destroyed service while the transport goes.
    if (m_transport)
        m_transport->disconnect(this);
}

// ---------------------------------------------------------------------------
// Frames and the send path

void DeviceService::setAddress(const DeviceAddress& address)
{
    // Keeps the address and the two forms of its board number in step: outgoing frames carry the
    // byte, while fromAdapter compares replies with the whole number. m_session is left alone, so
    // a caller that changes the session must set both, as connectSession does.
    m_address = address;
    m_boardNumber = boardNumber(address.ip);
    m_boardByte = std::uint8_t(m_boardNumber % 256);
}

QString DeviceService::addressText() const { return m_address.key(); }

CanFrame DeviceService::makeFrame(Command command, QByteArray payload) const
{
    CanFrame frame;
    frame.board = m_boardByte;
    frame.channel = m_address.channel;
    frame.node = m_address.id;
    frame.command = command;
    frame.payload = std::move(payload);
    return frame;
}

// Checks the command against the session state, books it, then hands it to the transport.
// Connecting lets through just the version request, and the three recovery states just the current
// recovery probe. Disconnected and Failed refuse everything with a message. True means that the
// transport took the frame, not that the drive answered it.
bool DeviceService::send(Command command, QByteArray payload)
{
    const int number = int(command);
    bool allowed = false;
    switch (m_state) {
    case Connecting: allowed = number == CAN_CMD_GET_FW_VERSION; break;
    case Recovering:
    case RecoveryDisabling:
    case RecoveredUnconfirmed: allowed = number == m_live.recoveryProbe; break;
    case Connected:
        // While a disable is pending or has been requested from the other thread, other commands
        // are dropped without a message, so a running stream does not flood the log. The flag is
        // atomic because raiseDisableRequest may set it from outside this thread, ahead of sends
        // that are already queued here.
        if ((m_power.state == DisablePending || m_disableRequested.load()) && number != CAN_CMD_MOTOR_DISABLE)
            return false;
        allowed = true;
        break;
    case Disconnected:
    case Failed: break;
    }
    if (!allowed) {
        emit message(QStringLiteral("请先连接设备"));
        return false;
    }

    const CanFrame frame = makeFrame(command, std::move(payload));
    // The booking below comes before the transmission because a simulated drive can answer inside
    // the transport's send, and the reply handler must already see enableSent. If the transport
    // refuses the frame, the old value is put back, so an enable that never left does not count as
    // sent, nor does it erase an earlier one that did.
    const bool previousEnableSent = m_power.enableSent;
    switch (number) {
    case CAN_CMD_MOTOR_ENABLE:
        m_power.enableSent = true;
        m_live.lastPowerCommand.start();
        break;
    case CAN_CMD_GET_JOINTSTATUS:
        if (m_power.state == Stable && m_operation != DeviceOperation::Homing)
            m_watch.jointStatusDiscard = false;
        break;
    case CAN_CMD_MOTOR_DISABLE:
    case CAN_CMD_MOTOR_CONTROL:
    case CAN_CMD_GET_ANGLE_ERROR: m_live.lastPowerCommand.start(); break;
    case CAN_CMD_GET_FAULT_LOG: m_live.faultRecordRead = true; break;
    default: break;
    }

    bool sent = false;
    // A motion frame takes the batch route while a joint-status read is waiting to travel along,
    // so that both leave in one call instead of the read needing a transmission of its own.
    if (number == CAN_CMD_MOTOR_CONTROL && m_watch.jointStatusPiggyback && motionTickRunning())
        sent = sendMotionBatch({frame});
    else
        sent = m_transport && m_transport->send(frame);

    const bool streamFrame = number == CAN_CMD_MOTOR_CONTROL && motionTickRunning();
    if (sent) {
        if (streamFrame) {
            ++m_framesSentInWindow;
            m_motionSendFailures = 0;
        }
        return true;
    }
    if (number == CAN_CMD_MOTOR_ENABLE)
        m_power.enableSent = previousEnableSent;
    // A refused version request ends the connection attempt at once instead of waiting for the
    // timeout. For a stream the failure counter limits the messages: the first refusal tests 0 and
    // reports, the second tests 1 and stays silent, and the next stream frame that gets through
    // sets it back to 0. Other commands do not touch the counter and report each failure.
    if (m_state == Connecting)
        failConnection(QStringLiteral("通信建立失败 · 版本请求发送失败"));
    else if (!streamFrame || m_motionSendFailures++ == 0)
        emit message(QStringLiteral("UDP 发送失败 · 命令 %1").arg(number));  // once per burst of a stream
    return false;
}

bool DeviceService::sendMotionBatch(const QList<CanFrame>& frames)
{
    if (!m_transport)
        return false;
    // If the joint may not be polled now, the request stays set and waits for a later batch.
    // Otherwise both flags are cleared before sending, so the read is attached to one batch even
    // when that batch is refused, and a reply that arrives inside sendBatch finds the discard mark
    // already gone.
    if (m_watch.jointStatusPiggyback && canPollJointStatus()) {
        m_watch.jointStatusPiggyback = false;
        m_watch.jointStatusDiscard = false;
        QList<CanFrame> withRead = frames;
        withRead.append(makeFrame(CAN_CMD_GET_JOINTSTATUS, {}));
        return m_transport->sendBatch(withRead);
    }
    return m_transport->sendBatch(frames);
}

void DeviceService::sendDiagnostic(Command command, QByteArray payload)
{
    const int number = int(command);
    const bool allowedCommand = number == CAN_CMD_GET_FAULT_LOG || number == CAN_CMD_GET_PHASE_ANGLE
        || number == CAN_CMD_GET_Calibration || number == CAN_CMD_GET_JOINTSTATUS
        || number == CAN_CMD_GET_CANFD_TX_RX_COUNT;
    // A diagnostic request is dropped without a message unless the drive is connected and stable
    // and no task, stream, angle-error poll or linearity poll is running. This keeps its reply
    // from mixing with the replies those are waiting for. Commands outside the five listed above
    // are dropped in the same way.
    if (m_state != Connected || m_operation != DeviceOperation::Idle || m_power.state != Stable || streaming()
        || m_angleErrorTimer.isActive() || m_queries.linearityActive || !allowedCommand)
        return;
    send(command, std::move(payload));
}

// ---------------------------------------------------------------------------
// Reply dispatcher

bool DeviceService::fromAdapter(const CanFrame& frame) const { return std::uint64_t(frame.board) == m_boardNumber; }

bool DeviceService::fromChannel(const CanFrame& frame) const
{
    return fromAdapter(frame) && frame.channel == m_address.channel;
}

bool DeviceService::fromNode(const CanFrame& frame) const { return fromChannel(frame) && frame.node == m_address.id; }

// Works on a copy, so the caller's frame keeps its own timestamp. The generation is compared
// rather than the state because a listener may close the session and open another, after which the
// state alone could look unchanged. When this returns false, the caller must stop handling the
// frame.
bool DeviceService::publishFrame(const CanFrame& frame)
{
    CanFrame stamped = frame;
    stamped.timestamp = QDateTime::currentDateTimeUtc();
    const std::uint64_t generation = m_sessionGeneration;
    emit responseFrame(stamped);
    return generation == m_sessionGeneration;
}

// Takes a frame through its stages in a fixed order: recovery, firmware sequence, liveness,
// multi-joint, acceptance, publishing, then a task handler or dispatch. Each stage may end the
// session or consume the frame, so state is tested again where an earlier call could have changed
// it.
void DeviceService::receive(const CanFrame& frame)
{
    if (m_closing)
        return;
    const int number = int(frame.command);
    const int length = int(frame.payload.size());
    const bool adapter = fromAdapter(frame);
    const bool channel = adapter && frame.channel == m_address.channel;
    const bool node = channel && frame.node == m_address.id;
    const bool versionLengthValid = number != CAN_CMD_GET_FW_VERSION || length == 2 || length == 4;
    m_frameAnswersProbe = node && m_live.probeSent && number == m_live.probe;
    m_preDecodedJointStatus.reset();  // only this frame's pre-step may fill it

    // In recovery, a valid reply to a known command proves that the adapter is alive, even when it
    // comes from another channel or node. To be published and handled, a frame must also come from
    // this node and answer the current probe. The rest end here, so a late motion or power reply
    // cannot reach the normal handlers.
    if (m_state == Recovering || m_state == RecoveryDisabling || m_state == RecoveredUnconfirmed) {
        const bool validReply = validResponsePayload(std::uint8_t(number), length);
        if (adapter && commandSpec(std::uint8_t(number)) && validReply)
            m_live.adapterAnswered = true;
        if (node && number == m_live.recoveryProbe && validReply) {
            const std::uint64_t generation = m_sessionGeneration;
            if (!publishFrame(frame) || generation != m_sessionGeneration)
                return;
            if (number == CAN_CMD_GET_STATUSWORD && length == 2)
                m_offline.statusWordAnswered = true;
            handleRecoveryReply(frame);
        }
        return;
    }

    // Sequences are followed for the whole board, before the channel and node filter, because the
    // upgrade compares its acknowledgements with the highest running sequence seen.
    if (adapter && frame.sequence && firmwareRunning())
        trackFirmwareSequence(frame);

    if (node && m_state == Connected) {
        if (number == CAN_CMD_GET_STATUSWORD && length == 2)
            m_offline.statusWordAnswered = true;
        // A joint status refused by the pre-step is gone for good: it counts neither for liveness
        // nor for the multi-joint table, and it is not published.
        if (number == CAN_CMD_GET_JOINTSTATUS && !preJointStatus(frame))
            return;
        accountLiveness(frame);
    }

    if (m_state == Connected) {
        // During the multi-joint task the table sees a frame first, and a true result ends its way
        // here. The second test below gives status replies of known nodes to the table as well,
        // but ignores the result, so the single-joint handling still gets them.
        if (m_operation == DeviceOperation::MultiJoint && receiveMulti(frame))
            return;
        if (m_state == Connected && (number == CAN_CMD_GET_JOINTSTATUS || number == CAN_CMD_GET_STATUSWORD)
            && multiKnowsNode(frame.node))
            receiveMulti(frame);
    }

    // Lets a running configuration task claim a frame from a different node of the same channel,
    // which the plain node test would throw away.
    const bool nodeSwitch = channel && systemConfigRunning() && systemConfigNodeSwitch(frame);

    bool accepted = false;
    if (m_state == Connected) {
        // A connected session takes frames of its own node or of a node switch. Connecting takes
        // nothing but a version reply of 2 or 4 bytes; one of 3 bytes is ignored and the connect
        // timeout keeps running. In Disconnected and Failed nothing is accepted.
        accepted = channel && (node || nodeSwitch);
        if (accepted && number == CAN_CMD_GET_FW_VERSION && firmwareAwaitingVersion() && !versionLengthValid)
            accepted = false;
    } else if (m_state == Connecting) {
        accepted = number == CAN_CMD_GET_FW_VERSION && versionLengthValid && (node || nodeSwitch);
    }
    if (!accepted)
        return;

    if (!publishFrame(frame))
        return;

    if (v3TakesReply(frame.command)) {
        handleV3(frame.command, frame.payload);
        return;
    }
    // These commands can belong to a configuration task or to none, so the task is asked first. If
    // it declines, a data-rate reply goes on to handleCanFdRateReply in dispatch, while the other
    // two end in its default branch, having already been published.
    if ((number == CAN_CMD_SET_ID || number == CAN_CMD_SET_CAN_TIMEOUT || number == CAN_CMD_SET_CANFD_DATA_RATE)
        && systemConfigRunning() && systemConfigTakesReply(frame.command)) {
        handleSystemConfig(frame.command, frame.payload);
        return;
    }
    dispatch(frame);
}

void DeviceService::dispatch(const CanFrame& frame)
{
    const QByteArray& payload = frame.payload;
    switch (int(frame.command)) {
    case CAN_CMD_MOTOR_DISABLE:
    case CAN_CMD_MOTOR_ENABLE:
    case CAN_CMD_STOP_DEMAND: handlePowerReply(frame); break;
    case CAN_CMD_MOTOR_CALIBRATION:
    case CAN_CMD_OUT_ENCODER_CALIBRATION:
    case CAN_CMD_CALIB_REPORT:
    case CAN_CMD_SET_TEST_SCOPE:
    case CAN_CMD_SET_START_TEST:
    case CAN_CMD_GET_TEST_STEP:
    case CAN_CMD_GET_TEST_DATA:
    case CAN_CMD_GET_EOL_HISTORY: handleCalibrationReply(frame); break;
    case CAN_CMD_MOTOR_CONTROL:
    case CAN_CMD_SET_CONTROL_MODE:
    case CAN_CMD_SET_CONTROL_PARAM:
    case CAN_CMD_GET_CONTROL_CONFIG:
    case CAN_CMD_GET_CONTROL_MODE: handleMotionReply(frame); break;
    case CAN_CMD_MOTOR_RESET:
        if (!payload.isEmpty())
            emit message(payload.at(0) == 0 ? QStringLiteral("电机复位成功") : QStringLiteral("电机复位失败"));
        break;
    case CAN_CMD_SET_HOME:
    case CAN_CMD_CAPTURE_HOME: handleHomeReply(frame); break;
    case CAN_CMD_ERROR_RESET:
        if (payload.size() == 1)
            emit message(payload.at(0) == 0 ? QStringLiteral("清除错误成功") : QStringLiteral("清除错误失败"));
        break;
    case CAN_CMD_WRITE_APP_BACK_START:
    case CAN_CMD_WRITE_APP_BACK:
    case CAN_CMD_CHECK_APP_BACK: handleFirmwareReply(frame); break;
    case CAN_CMD_GET_FW_VERSION: handleVersionReply(frame); break;
    case CAN_CMD_GET_STATUSWORD: handleStatusWordReply(frame); break;
    case CAN_CMD_GET_OUT_ENCODER:
    case CAN_CMD_GET_PHASE_ANGLE:
    case CAN_CMD_GET_ANGLE_ERROR:
    case CAN_CMD_GET_CANFD_TX_RX_COUNT: handleQueryReply(frame); break;
    case CAN_CMD_STOP_GET_OUT_ENCODER_ANGLE:
        if (!payload.isEmpty() && payload.at(0) == 0)
            emit message(QStringLiteral("编码器采集已停止"));
        break;
    case CAN_CMD_SET_CANFD_DATA_RATE: handleCanFdRateReply(frame); break;
    case CAN_CMD_SYSTEM_READ:
    case CAN_CMD_SYSTEM_WRITE:
    case CAN_CMD_SYSTEM_ACTION: handleSystemConfigReply(frame); break;
    case CAN_CMD_GET_JOINTSTATUS: handleJointStatusReply(frame); break;
    case CAN_CMD_DRIVE_FEATURES: handleDriveFeatureReply(frame); break;
    default:
        // Legacy parameters go through the task routing only; the rest (the
        // fault-record replies among them) reach their pages as responseFrame.
        break;
    }
}

void DeviceService::handleVersionReply(const CanFrame& frame)
{
    const QByteArray& payload = frame.payload;
    if (!validResponsePayload(CAN_CMD_GET_FW_VERSION, int(payload.size())))
        return;
    if (firmwareRunning() && !acceptFirmwareVersion(frame))
        return;
    // Each half is a 16-bit number printed in decimal: the bytes 02 01 05 00 give V258-5. A
    // two-byte reply has no second half and shows 0 there.
    m_version = QStringLiteral("V%1-%2").arg(u16At(payload, 0)).arg(payload.size() >= 4 ? u16At(payload, 2) : 0);
    emit versionChanged(m_version);
    // The same reply serves three purposes. A wait after a firmware reboot comes first, then the
    // opening of a session; any other version reply just renews the drive features.
    if (firmwareAwaitingVersion())
        completeFirmwareAfterReboot();
    else if (m_state == Connecting)
        sessionEstablished();
    else
        queryDriveFeatures();
}

// ---------------------------------------------------------------------------
// Connecting and closing

void DeviceService::connectDevice(DeviceAddress address)
{
    DeviceSession session;
    session.address = std::move(address);
    connectSession(std::move(session));
}

void DeviceService::connectSession(DeviceSession session)
{
    // Closes whatever was open, even in Failed, so the new session starts from reset state. The
    // session comes by value, so a caller may pass a copy of the current one without the close
    // affecting it.
    disconnectDevice();
    m_single.controlMode = -1;
    clearParameter59ReadOnly();
    m_session = std::move(session);
    setAddress(m_session.address);
    m_motionTimeline.start();
    m_state = Connecting;
    emit stateChanged();
    emit message(QStringLiteral("正在建立通信 · ") + addressText());
    // The two signals above may run listeners that disconnect at once; the transport must then not
    // be opened for a session that has already ended.
    if (m_state != Connecting)
        return;

    if (!m_transport || !m_transport->open(m_session)) {
        m_state = Failed;
        emit stateChanged();
        emit message(QStringLiteral("通信建立失败 · 无法打开 UDP 会话"));
        return;
    }
    // Started before the request goes out, because a reply that arrives inside send already runs
    // sessionEstablished, which stops this timer.
    m_connectTimer.start(2200);
    // A positive delay postpones the first request and then repeats it at the same interval. With
    // 500 ms, requests leave at 500, 1000, 1500 and 2000 ms before the timeout at 2200. Without a
    // delay a single request is sent at once.
    const int delayMs = m_transport->initialRequestDelayMs();
    if (delayMs > 0)
        m_versionRepeatTimer.start(delayMs);
    else
        send(CAN_CMD_GET_FW_VERSION);
}

void DeviceService::onConnectTimeout()
{
    if (m_state == Connecting)
        failConnection(QStringLiteral("通信建立失败 · 版本应答超时"));
}

void DeviceService::onVersionRepeat()
{
    if (m_state == Connecting)
        send(CAN_CMD_GET_FW_VERSION);
    else
        m_versionRepeatTimer.stop();
}

void DeviceService::sessionEstablished()
{
    m_connectTimer.stop();
    m_versionRepeatTimer.stop();
    // The state must change before the queries at the end of this function, since send refuses
    // everything but the version request while Connecting.
    m_state = Connected;
    m_livenessTimer.start(1000);
    m_jointPollTimer.start(1000);
    emit stateChanged();
    emit message(QStringLiteral("通信建立成功 · ") + m_address.key());
    finishCanFdRateVerification();
    queryDriveFeatures();
    readControlMode();
}

void DeviceService::readControlMode()
{
    // Until the drive names its mode every stop is made as for a position mode.
    if (m_state == Connected && m_single.controlMode < 0)
        send(CAN_CMD_GET_CONTROL_CONFIG);
}

void DeviceService::disconnectDevice()
{
    if (m_state == Connected)
        emit message(QStringLiteral("断开会话 · ") + addressText());
    closeSession(Disconnected);
}

void DeviceService::failConnection(const QString& text)
{
    // A second failure of the same attempt stays silent, so one message is shown and the closing
    // steps do not run again.
    if (m_state == Failed || m_state == Disconnected)
        return;
    closeSession(Failed);
    emit message(text);
}

void DeviceService::closeSession(ConnectionState state)
{
    // Replies to the closing frames (the simulated drive answers inside send)
    // belong to a session that is ending.
    m_closing = true;

    // 1. What ran, for the signals at the end.
    const bool wasStreaming = streaming();
    // These values are read before anything is reset: linearityActive goes with m_queries, the
    // timers are stopped further down, and recoveryDisableConfirmed is wiped with m_live. Read
    // later, they would report that nothing had been running.
    const bool wasLinearity = m_queries.linearityActive;
    const bool wasPhaseAngle = m_phaseAngleTimer.isActive();
    const bool wasAngleError = m_angleErrorTimer.isActive();
    // A joint that may still be enabled from before it went offline gets its
    // disable on the way out, whichever recovery state the close comes from.
    const bool recoveryDisablePending =
        (m_state == Recovering || m_state == RecoveryDisabling || m_state == RecoveredUnconfirmed)
        && m_offline.disableNeeded && !m_live.recoveryDisableConfirmed;

    // 2. Polls, joint-status read, faults, features, rate window, stop heartbeat.
    m_livenessTimer.stop();
    m_jointPollTimer.stop();
    cancelJointRead();
    m_watch = {};
    stopStopHeartbeat();  // the timer; the power state follows in 10

    // 3. Liveness and recovery, the power-command clock; a close into
    // Recovering keeps what the recovery needs.
    m_live = {};
    if (state != Recovering)
        m_offline = {};

    // 4. Inspection.
    m_stopConfirmTimer.stop();
    m_historyTimer.stop();
    m_inspectionFeedbackTimer.stop();
    resetInspectionStage();
    ++m_inspectionGeneration;

    // 5. Multi-joint, legacy read, disable retries.
    closeMulti();
    forgetV3Read();
    m_disableRetryTimer.stop();

    // 6. Tasks waiting for this session.
    if (systemConfigRunning())
        finishSystemConfig(false, QStringLiteral("设备已断开，系统配置任务取消"));
    if (m_rateChange.verificationPending) {
        // The flag is dropped before the signal, so a listener that looks at the service or starts
        // a new change finds nothing pending. The change below follows the same pattern.
        m_rateChange.verificationPending = false;
        emit canFdDataRateFinished(m_rateVerificationMbps, false);
    }
    // A change still awaiting its reply ends here as well: every end reports.
    if (m_rateChange.changePending) {
        m_rateChange.changePending = false;
        emit canFdDataRateFinished(m_rateChangeRequested, false);
    }

    // 7.
    m_calibrationReportTimer.stop();
    ++m_sessionGeneration;
    m_canFdRateTimer.stop();
    // The whole switch: a late slope acknowledgement must find nothing to finish.
    cancelModeSwitch();

    // 8. Whether the joint may still hold power.
    const bool disable = state == Recovering ? m_offline.disableNeeded
                                             : (m_power.enabled || m_power.enableSent || m_power.state != Stable
                                                || wasStreaming || m_operation == DeviceOperation::Inspection);

    // 9.
    if (m_operation == DeviceOperation::Homing)
        emit message(setHomeAckPending() ? QStringLiteral("设零应答未确认 · 连接已断开，请重新核对零点")
                                         : QStringLiteral("连接已断开，设零已取消"));

    // 10. Power handshake.
    ++m_disableGeneration;
    m_disableRetryTimer.stop();
    m_stopConfirmTimer.stop();
    m_enableTimer.stop();
    m_homeStepTimer.stop();
    m_setHomeGuardTimer.stop();
    // Step 8 must come before this reset, because it derives the need for a disable from these
    // fields. An enable that was sent but not yet confirmed has enabled false and enableSent true,
    // and still leads to a disable.
    m_power = {};
    m_home = {};
    resetSingleStatistics();

    // 11.
    bestEffortSafeShutdown(disable, recoveryDisablePending);

    // 12. Everything that still ticks.
    m_connectTimer.stop();
    m_versionRepeatTimer.stop();
    // The tick and the angle-error timer have to run until the shutdown frames are out, because
    // bestEffortSafeShutdown asks them whether a stream or a sweep needs stopping.
    stopMotionTick();
    m_linearityTimer.stop();
    m_phaseAngleTimer.stop();
    m_angleErrorTimer.stop();
    m_inspectionStepTimer.stop();
    m_inspectionStartTimer.stop();
    m_inspectionStatusTimer.stop();

    // 13. Offline keeps the transport for the recovery probes.
    if (state != Recovering && m_transport)
        m_transport->close();

    // 14.
    m_state = state;
    m_operation = DeviceOperation::Idle;
    m_single = {};
    m_queries = {};
    m_rateChange = {};

    // Lowered before the signals below, so that a listener which reconnects from one of them can
    // receive replies, including one that arrives inside send.
    m_closing = false;

    // 15.
    if (firmwareRunning())
        failFirmwareUpdate(QStringLiteral("固件升级中断 · 设备连接已断开"));

    // 16.
    emit targetChanged(Motion{});
    emit stateChanged();
    if (wasStreaming)
        emit motionStateChanged(false);
    if (wasLinearity)
        emit linearityStateChanged(false);
    if (wasPhaseAngle)
        emit phaseAngleQueryStateChanged(false);
    if (wasAngleError)
        emit angleErrorQueryStateChanged(false);
    // The dash goes to the listeners; this close leaves m_version itself as it was, so version()
    // still returns the last text.
    emit versionChanged(QStringLiteral("—"));
    emit refreshRateChanged(0);
}

// Writes to the transport directly, because send would refuse other commands during a pending
// disable and would emit messages. The results are ignored, as the session ends either way.
// Closing a stream in mode 3 sends the zero target and then the disable; in mode 7 or -1 just the
// disable. It relies on closeSession not having changed m_state or m_single yet.
void DeviceService::bestEffortSafeShutdown(bool disable, bool recoveryDisable)
{
    if (!m_transport || !m_transport->isOpen())
        return;
    if (recoveryDisable) {
        m_transport->send(makeFrame(CAN_CMD_MOTOR_DISABLE, {}));
        return;
    }
    if (m_state != Connected)
        return;
    // With a disable already requested, the sweep stop and the zero target are skipped and the
    // disable goes out alone, whatever the disable argument says.
    if (m_disableRequested.load()) {
        m_transport->send(makeFrame(CAN_CMD_MOTOR_DISABLE, {}));
        return;
    }
    if (m_angleErrorTimer.isActive())
        m_transport->send(
            makeFrame(CAN_CMD_GET_ANGLE_ERROR, QByteArray(6, '\0')));  // float 0, uint16 0: stop the sweep
    // Only a joint known to be in a torque or velocity mode may get the
    // all-zero target: in a position mode, or an unknown one, it means "go to 0".
    if (streaming() && m_single.controlMode >= 0 && m_single.controlMode <= 4)
        m_transport->send(makeFrame(CAN_CMD_MOTOR_CONTROL, QByteArray(16, '\0')));  // the all-zero target
    if (disable)
        m_transport->send(makeFrame(CAN_CMD_MOTOR_DISABLE, {}));
}

}  // namespace fenmoor

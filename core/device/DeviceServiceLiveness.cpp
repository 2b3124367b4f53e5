/*
 * Notices when a joint stops answering and brings it back to a known state. While connected,
 * checkConnection counts silent ticks, accountLiveness clears the count, and the third miss closes
 * the session. After that the same tick drives pollRecovery, which sends one probe at a time and
 * changes it after repeated silence, while handleRecoveryReply picks the next step from the
 * answers. The usual order is version, disable if one is owed, joint status, connected.
 * m_offline.disableNeeded carries the owed disable from the loss into the recovery.
 */
#include "core/device/DeviceService.h"

#include "core/protocol/LegacyCanFdCodec.h"
#include "core/transport/Transport.h"

namespace fenmoor {

// Liveness while connected, going offline and the recovery probes.

namespace {

// Disables sent again to a joint that acknowledged one but still reports
// itself enabled, as many as the disable handshake's own attempts.
constexpr int recoveryDisableRoundLimit = 3;

// These states are driven by the recovery probes; the miss counter of a live connection does not
// apply to them.
bool inRecovery(DeviceService::ConnectionState state)
{
    return state == DeviceService::Recovering || state == DeviceService::RecoveryDisabling
        || state == DeviceService::RecoveredUnconfirmed;
}

}  // namespace

// ---------------------------------------------------------------------------
// Liveness while connected

void DeviceService::checkConnection()
{
    if (inRecovery(m_state)) {
        pollRecovery();
        return;
    }
    if (m_state != Connected)
        return;

    const int node = m_address.id;
    // Stays -1 unless multiSendingTo supplies an age, and a negative age is not taken as a fresh
    // reply below.
    qint64 lastReplyAgeMs = -1;
    const bool multiSending =
        m_operation == DeviceOperation::MultiJoint && multiKnowsNode(node) && multiSendingTo(node, &lastReplyAgeMs);

    // Long tasks may keep the joint silent; they are not a loss.
    const DeviceOperation task = m_operation;
    if (task == DeviceOperation::Calibration || task == DeviceOperation::Inspection
        || task == DeviceOperation::Parameters || task == DeviceOperation::Firmware || task == DeviceOperation::Homing
        || m_power.state == DisablePending || multiScanRunning() || m_live.faultRecordRead) {
        // Everything is cleared, so the first tick after the task starts counting from zero.
        // faultRecordRead is used up here and excuses a single tick.
        m_live.awaiting = false;
        m_live.probeSent = false;
        m_live.recentTraffic = false;
        m_live.misses = 0;
        m_live.faultRecordRead = false;
        return;
    }

    // A reply from this joint within the last 999 ms settles the tick without a probe.
    if (multiSending && lastReplyAgeMs >= 0 && lastReplyAgeMs <= 999) {
        m_live.awaiting = false;
        m_live.misses = 0;
    } else if (m_live.awaiting) {
        // With an idle, silent joint the first tick sends a probe, the second and third count
        // misses 1 and 2 and probe again, and the fourth reaches 3 and goes offline.
        ++m_live.misses;
        if (m_live.misses > 2) {
            goOffline();
            return;
        }
    }

    // Read and cleared in one step, so traffic spares the joint a probe for one tick only.
    const bool recentTraffic = std::exchange(m_live.recentTraffic, false);
    if (streaming() || m_queries.linearityActive || m_phaseAngleTimer.isActive() || multiSending
        || m_angleErrorTimer.isActive()) {
        // The regular replies are the evidence.
        m_live.awaiting = true;
        // No probe is sent here, but awaiting is set, so missing replies still count as misses.
        m_live.probeSent = false;
    } else if (recentTraffic || (m_live.lastPowerCommand.isValid() && m_live.lastPowerCommand.elapsed() < 1000)) {
        // Other traffic, or a power command less than a second old, postpones the probe to a later
        // tick.
        m_live.awaiting = false;
    } else {
        m_live.awaiting = true;
        m_live.probeSent = true;
        send(static_cast<Command>(m_live.probe));
    }
}

void DeviceService::accountLiveness(const CanFrame& frame)
{
    // Takes a well-formed reply as proof of life and clears the misses.
    const int number = int(frame.command);
    const int length = int(frame.payload.size());
    if (streaming() || number == CAN_CMD_MOTOR_CONTROL)
        return;  // motion replies are accounted by the motion reply handling
    // Nothing is awaited and traffic is already noted, so another frame would change nothing.
    if (!m_live.awaiting && m_live.recentTraffic)
        return;
    // While a periodic query runs, only its own replies count; otherwise unrelated frames would
    // hide that the query has gone silent.
    if ((m_queries.linearityActive && number != CAN_CMD_GET_OUT_ENCODER)
        || (m_phaseAngleTimer.isActive() && number != CAN_CMD_GET_PHASE_ANGLE)
        || (m_angleErrorTimer.isActive() && number != CAN_CMD_GET_ANGLE_ERROR))
        return;
    if (number == CAN_CMD_GET_FW_VERSION && length != 2 && length != 4)
        return;
    // Unknown commands and lengths that do not fit the command are no evidence of a working joint.
    if (!commandSpec(std::uint8_t(number)) || !validResponsePayload(std::uint8_t(number), length))
        return;
    if (number == CAN_CMD_GET_STATUSWORD && length != 2)
        return;
    const bool probeAnswer = m_live.probeSent && number == m_live.probe;
    m_live.awaiting = false;
    m_live.probeSent = false;
    m_live.misses = 0;
    // A probe's answer is not noted as traffic, so the next tick of an idle joint probes again.
    // Any other reply lets that tick skip the probe.
    if (!probeAnswer)
        m_live.recentTraffic = true;
}

void DeviceService::goOffline()
{
    // A joint known to be enabled must be disabled as well, not only one that
    // was being enabled, driven or was streaming.
    m_offline.disableNeeded = m_power.enableSent || m_power.state != Stable || streaming() || m_power.enabled
        || multiNeedsDisable(m_address.id);
    // The need for a disable is worked out above, before the close, while the power and stream
    // state still describes the lost connection.
    closeSession(Recovering);
    // The timer and the message depend on the state actually reached after the close.
    if (m_state == Recovering) {
        m_livenessTimer.start(1000);
        emit message(QStringLiteral("设备离线 · 连续三个检测周期未收到目标应答 · ") + m_address.key());
    }
}

// ---------------------------------------------------------------------------
// Recovery

void DeviceService::fallBackToRecovering()
{
    // A silent adapter gets its socket reopened.
    if (!m_live.adapterAnswered && m_transport)
        m_transport->close();
    // Reset only when coming from another state. In repeated rounds of Recovering, an acknowledged
    // disable and an unavailable joint status stay remembered.
    if (m_state != Recovering) {
        m_live.recoveryAnswers = 0;
        m_live.recoveryDisableConfirmed = false;
        m_live.jointStatusUnavailable = false;
        m_state = Recovering;
        emit stateChanged();
    }
    // The adapter has to answer again in the next round, or its connection is closed once more;
    // the probes restart with the version.
    m_live.adapterAnswered = false;
    m_live.recoveryTries = 0;
    m_live.recoveryProbe = CAN_CMD_GET_FW_VERSION;
}

void DeviceService::pollRecovery()
{
    if (!inRecovery(m_state))
        return;

    if (m_state == RecoveredUnconfirmed) {
        // An extra joint status read gets one unanswered try here and then yields to the idle
        // probe. The idle probe gets three before the recovery starts over.
        if (m_live.recoveryProbe == CAN_CMD_GET_JOINTSTATUS && m_live.recoveryTries >= 1) {
            m_live.recoveryProbe = m_live.probe;
            m_live.recoveryTries = 0;
        } else if (m_live.recoveryProbe != CAN_CMD_GET_JOINTSTATUS && m_live.recoveryTries >= 3) {
            if (m_live.recoveryProbe == CAN_CMD_GET_STATUSWORD)
                m_offline.statusWordAnswered = false;
            fallBackToRecovering();
        }
    } else if (m_live.recoveryTries >= 3) {
        // Three sends have gone unanswered. A silent status word or disable goes back to the
        // version, to learn whether the joint answers at all. A silent version request ends in the
        // default branch, which may close the transport.
        switch (m_live.recoveryProbe) {
        case CAN_CMD_GET_STATUSWORD:
            m_offline.statusWordAnswered = false;
            m_live.recoveryTries = 0;
            m_live.recoveryProbe = CAN_CMD_GET_FW_VERSION;
            break;
        case CAN_CMD_GET_JOINTSTATUS:
            m_live.recoveryTries = 0;
            // From here the recovery can finish without a joint status, on the version or status
            // word answers alone.
            m_live.jointStatusUnavailable = true;
            m_live.recoveryProbe = m_live.recoveryDisableConfirmed ? 22 : 23;
            break;
        case CAN_CMD_MOTOR_DISABLE:
            // disableNeeded stays set, so the next version answer leads back to the disable.
            m_live.recoveryTries = 0;
            m_live.recoveryProbe = CAN_CMD_GET_FW_VERSION;
            break;
        default: fallBackToRecovering(); break;
        }
    }

    if (!m_transport)
        return;
    // Ticks spent opening the transport, or waiting for an adapter that needs a delay before its
    // first request, return before the count and are not charged to the joint.
    if (!m_transport->isOpen()) {
        if (!m_transport->open(m_session))
            return;  // retried every tick, without a message
        if (m_transport->initialRequestDelayMs() > 0)
            return;
    }
    // Counted before sending, because handleRecoveryReply ignores replies while the count is 0.
    ++m_live.recoveryTries;
    // The disable probe goes out directly: the public disable would clear a
    // disable request the GUI raised meanwhile.
    send(static_cast<Command>(m_live.recoveryProbe));
}

void DeviceService::disableDuringRecovery()
{
    m_offline.disableNeeded = true;
    // An earlier acknowledgement does not cover this new request, so the disable must be confirmed
    // again, with a full set of rounds.
    m_live.recoveryDisableConfirmed = false;
    m_live.recoveryDisableRounds = 0;
    if (m_state == Recovering) {
        // The joint has not answered yet: one disable now, and the recovery
        // disables again once it answers.
        if (m_transport && m_transport->isOpen())
            m_transport->send(makeFrame(CAN_CMD_MOTOR_DISABLE, {}));
        return;
    }
    // Remembered so that a repeated request restarts the probe without a second stateChanged.
    const bool changed = m_state != RecoveryDisabling;
    m_state = RecoveryDisabling;
    m_live.recoveryProbe = CAN_CMD_MOTOR_DISABLE;
    m_live.recoveryTries = 0;
    if (changed)
        emit stateChanged();
    // A receiver of stateChanged may have moved the state on; the disable is sent now only if it
    // is still wanted.
    if (m_state == RecoveryDisabling)
        pollRecovery();
}

void DeviceService::handleRecoveryReply(const CanFrame& frame)
{
    if (m_live.recoveryTries == 0)
        return;  // no probe outstanding
    const int number = int(frame.command);
    const QByteArray& payload = frame.payload;

    if (number == CAN_CMD_GET_FW_VERSION || number == CAN_CMD_GET_STATUSWORD) {
        // Probe and session are noted before the signals and compared after them, so an answer is
        // not applied to a step that a receiver has already replaced.
        const std::uint8_t probe = m_live.recoveryProbe;
        const std::uint64_t generation = m_sessionGeneration;
        const bool versionAnswer = number == CAN_CMD_GET_FW_VERSION;
        if (versionAnswer) {
            if (payload.size() != 2 && payload.size() != 4)
                return;
            // Two words, 614 and 1214, give V614-1214; a two-byte answer gives V614-0.
            m_version = QStringLiteral("V%1-%2")
                            .arg(LegacyCanFdCodec::readU16(payload, 0))
                            .arg(payload.size() >= 4 ? LegacyCanFdCodec::readU16(payload, 2) : 0);
            emit versionChanged(m_version);
        } else {
            if (payload.size() != 2)
                return;
            reportDeviceFault(LegacyCanFdCodec::readU16(payload, 0), frame.command);
        }
        if (generation != m_sessionGeneration || probe != m_live.recoveryProbe || !inRecovery(m_state))
            return;

        // As long as the joint status may still be read, only a version answer moves the recovery
        // on; a status word is reported and otherwise ignored.
        if (!m_live.jointStatusUnavailable) {
            if (!versionAnswer)
                return;
            m_state = RecoveryDisabling;
            // An owed, unacknowledged disable comes before the joint status. pollRecovery sends
            // the chosen command at once instead of waiting for the next tick.
            m_live.recoveryProbe = m_offline.disableNeeded && !m_live.recoveryDisableConfirmed ? 1 : 51;
            m_live.recoveryTries = 0;
            emit stateChanged();
            pollRecovery();
            return;
        }
        // Without a joint status, the acknowledgement is the only evidence that the joint is off,
        // so an owed disable must be confirmed before going on.
        if (m_offline.disableNeeded && !m_live.recoveryDisableConfirmed) {
            if (!versionAnswer)
                return;
            m_state = RecoveryDisabling;
            m_live.recoveryProbe = CAN_CMD_MOTOR_DISABLE;
            m_live.recoveryTries = 0;
            emit stateChanged();
            pollRecovery();
            return;
        }

        // The probe for an idle joint follows whether this joint has been answering status words.
        m_live.probe = m_offline.statusWordAnswered ? 23 : 22;
        m_live.recoveryTries = 0;
        if (m_state == RecoveredUnconfirmed) {
            // Every tenth answer, one more try at the joint status.
            if (++m_live.recoveryAnswers >= 10) {
                m_live.recoveryAnswers = 0;
                m_live.recoveryProbe = CAN_CMD_GET_JOINTSTATUS;
            } else {
                m_live.recoveryProbe = m_live.probe;
            }
            return;
        }
        // Reaching this point without an acknowledgement means no disable was owed. The power
        // state is then unknown, and confirmRecoveryDisable can settle it later.
        const bool confirmed = m_live.recoveryDisableConfirmed;
        if (confirmed) {
            m_state = Connected;
            m_jointPollTimer.start(1000);
        } else {
            m_state = RecoveredUnconfirmed;
            m_live.recoveryProbe = m_live.probe;
        }
        queryDriveFeatures();
        readControlMode();
        m_offline.disableNeeded = false;
        emit stateChanged();
        emit message(confirmed ? QStringLiteral("设备已恢复在线 · 失能应答已确认，关节状态未回读")
                               : QStringLiteral("设备已恢复在线 · 使能状态未确认，可手动确认失能"));
        return;
    }

    if (number == CAN_CMD_MOTOR_DISABLE) {
        // Only a single zero byte acknowledges the disable. Anything else leaves the try count as
        // it is, so the probe still runs out after three.
        if (payload.size() != 1 || payload.at(0) != 0)
            return;
        m_power.enabled = false;
        m_live.recoveryDisableConfirmed = true;
        m_live.recoveryTries = 0;
        // The acknowledgement does not end the recovery; the next tick asks for further evidence
        // first.
        m_live.recoveryProbe = m_live.jointStatusUnavailable ? 22 : 51;
        emit message(QStringLiteral("恢复连接 · 已收到目标关节失能应答"));
        return;
    }

    if (number == CAN_CMD_GET_JOINTSTATUS) {
        const std::optional<JointStatus> status = decodeJointStatus(frame);
        if (!status)
            return;
        m_live.jointStatusUnavailable = false;
        // The joint acknowledged a disable but does not report state 0 yet, so the confirmation is
        // withdrawn and the waiting goes on.
        if (status->state != 0 && m_offline.disableNeeded) {
            m_live.recoveryDisableConfirmed = false;
            if (status->state != m_live.lastRecoveryJointState)
                emit message(QStringLiteral("恢复连接 · 已收到失能应答，等待关节报告停机"));
            m_live.lastRecoveryJointState = status->state;
            m_live.recoveryTries = 0;
            // Acknowledged but still enabled: disable again, a bounded number of times.
            if (status->state == 2) {
                // Reports of state 2 trigger a new disable three times. The fourth raises the
                // counter to 4 and prints the request to check the joint; later ones do neither.
                if (m_live.recoveryDisableRounds < recoveryDisableRoundLimit) {
                    ++m_live.recoveryDisableRounds;
                    m_live.recoveryProbe = CAN_CMD_MOTOR_DISABLE;
                    pollRecovery();
                } else if (m_live.recoveryDisableRounds == recoveryDisableRoundLimit) {
                    ++m_live.recoveryDisableRounds;
                    emit message(QStringLiteral("恢复连接 · 关节仍报告已使能，请检查关节并手动失能"));
                }
            }
            return;
        }
        // A calibrating joint with no disable owed is left to finish. Clearing the tries keeps the
        // polling from running into its limit.
        if ((status->state == 1 || status->state == 3) && !m_offline.disableNeeded) {
            if (status->state != m_live.lastRecoveryJointState)
                emit message(QStringLiteral("恢复连接 · 目标关节正在校准，等待停机"));
            m_live.lastRecoveryJointState = status->state;
            m_live.recoveryTries = 0;
            return;
        }
        m_live.recoveryTries = 0;
        // Only state 0, or state 2 with no disable owed, gets this far. An enabled joint is taken
        // over as enabled, not switched off.
        if (status->state == 2) {
            m_power.enabled = true;
            if (!streaming())
                onSingleEnableConfirmed();
        } else {
            m_offline.disableNeeded = false;
            m_power.enabled = false;
        }
        completeRecovery(*status);
    }
}

void DeviceService::completeRecovery(const JointStatus& status)
{
    const std::uint64_t generation = m_sessionGeneration;
    // Set before the queries, since queryDriveFeatures sends only while Connected.
    m_state = Connected;
    m_jointPollTimer.start(1000);
    queryDriveFeatures();
    readControlMode();
    emit stateChanged();
    // A receiver may have closed or replaced the session; the status belongs to the old one and is
    // then not published.
    if (generation != m_sessionGeneration)
        return;
    emit jointStatusChanged(status.state, status.faults, status.voltage);
    reportDeviceFault(status.faults, CAN_CMD_GET_JOINTSTATUS);
    emit message((status.state == 2 ? QStringLiteral("设备已恢复在线 · 关节报告已使能，请核对现场状态 · ")
                                    : QStringLiteral("设备已恢复在线 · 关节停机状态已核实 · "))
                 + m_address.key());
}

void DeviceService::confirmRecoveryDisable()
{
    // Only a joint that is back online with an unknown power state can be confirmed this way.
    if (m_state != RecoveredUnconfirmed)
        return;
    m_offline.disableNeeded = true;
    // A manual request gets a fresh set of disable rounds, even if earlier ones were used up.
    m_live.recoveryDisableRounds = 0;
    m_live.recoveryProbe = CAN_CMD_MOTOR_DISABLE;
    m_live.recoveryTries = 0;
    m_state = RecoveryDisabling;
    emit stateChanged();
    // Sends the disable without waiting for the next tick; it does nothing if a receiver has
    // meanwhile ended the recovery.
    pollRecovery();
}

}  // namespace fenmoor

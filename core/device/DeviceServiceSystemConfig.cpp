/*
 * Runs configuration tasks as a chain of single requests, with at most one step in flight. A
 * public call claims the joint through beginSystemConfig and fills the queue; sendNextSystemConfig
 * moves the first entry into m_config.current and sends it under a time-out. A matching reply
 * leads to advanceConfig, which clears the current step and arms a short timer that sends the next
 * one, until an empty queue means success. Errors pass through configFailure, and
 * finishSystemConfig clears the task state. A generation counter keeps delayed callbacks from
 * acting on a later task.
 */
#include "core/device/DeviceService.h"

#include "core/device/V3Config.h"
#include "core/protocol/SystemConfigProtocol.h"
#include "core/transport/Transport.h"

#include <QtEndian>

#include <cmath>

// System configuration: one ordered queue of request/reply steps (read, write
// with read-back, save, restore), shared with the legacy parameter tasks. A
// step that moves the joint to another node id or data rate reopens the link
// and only adopts the new session once a read over it confirms the change.

namespace fenmoor {

namespace {

// Nine significant digits are enough to tell any two single-precision values apart, so a failed
// comparison shows two different texts; 0.1f prints as 0.100000001.
QString valueText(double value) { return QString::number(value, 'g', 9); }

}  // namespace

void DeviceService::setUpSystemConfig()
{
    // Children of the service (tests find them by name); they are members, so
    // they go before the service's own teardown.
    for (QTimer* timer : {&m_systemConfigStepTimer, &m_systemConfigReopenTimer}) {
        timer->setSingleShot(true);
        timer->setParent(this);
    }
    m_systemConfigStepTimer.setObjectName(QStringLiteral("systemConfigStep"));
    m_systemConfigReopenTimer.setObjectName(QStringLiteral("systemConfigReopen"));
    m_systemConfigReopenTimer.setInterval(120);
    // The callback sends just when the task that armed the timer is still the running one and no
    // step is in flight, which prevents two outstanding requests.
    connect(&m_systemConfigStepTimer, &QTimer::timeout, this, [this] {
        if (m_config.active && m_config.stepGeneration == m_configGeneration && !m_config.current)
            sendNextSystemConfig();
    });
    connect(&m_systemConfigReopenTimer, &QTimer::timeout, this, [this] { reopenConfigLink(); });
}

bool DeviceService::systemConfigRunning() const { return m_config.active; }

bool DeviceService::systemConfigTakesReply(Command command) const
{
    // This matches on the command alone; the parameter id and the token are compared later, in
    // handleSystemConfig.
    return m_config.active && m_config.current && m_config.current->command == std::uint8_t(command);
}

bool DeviceService::systemConfigNodeSwitch(const CanFrame& frame) const
{
    // A joint that changes its node id may acknowledge under the new one. While moving from 1 to
    // 5, a set-id frame from node 5 therefore counts as the answer to the pending step.
    return m_config.active && m_config.current && m_config.current->command == CAN_CMD_SET_ID
        && frame.command == CAN_CMD_SET_ID && m_config.pendingSession
        && m_config.pendingSession->address.id != m_address.id && frame.node == m_config.pendingSession->address.id;
}

void DeviceService::clearParameter59ReadOnly() { m_config.parameter59ReadOnly = false; }

// ---------------------------------------------------------------------------
// Starting and filling a task

bool DeviceService::beginSystemConfig(bool write)
{
    // Reads are allowed with the motor enabled, writes and actions are not. Linearity sampling
    // blocks the task, whereas the phase and angle-error polls are simply stopped below.
    if (m_state != Connected || m_operation != DeviceOperation::Idle || m_power.state != Stable || streaming()
        || m_queries.linearityActive || (write && m_power.enabled)) {
        // The refusal is emitted directly because finishSystemConfig would clear the queue and
        // timers of a task that may already be running.
        emit systemConfigFinished(false, QStringLiteral("系统配置需要已连接、无其他任务；写入和保存必须失能"));
        return false;
    }
    stopPhaseAngleQuery();
    stopAngleErrorQuery();
    m_config.active = true;
    m_config.v3 = false;
    // A new number makes step and reopen callbacks armed for an earlier task fail their generation
    // check.
    ++m_configGeneration;
    m_config.queue.clear();
    m_config.current.reset();
    m_config.pendingSession.reset();
    m_config.done = 0;
    m_config.total = 0;
    m_config.retries = 0;
    m_config.doneText.clear();
    // From here the joint counts as busy, so every later exit has to go through finishSystemConfig
    // to return it to idle.
    setOperation(DeviceOperation::Parameters);
    return true;
}

void DeviceService::systemConfigRead(QList<int> ids)
{
    if (!beginSystemConfig(false))
        return;
    for (const int id : ids) {
        // The range is tested before the cast to 16 bits; otherwise 65537 would wrap to 1 and read
        // a different parameter. One unknown id ends the task before anything is sent.
        if (id < 0 || id > 65535 || !systemParameter(quint16(id))) {
            finishSystemConfig(false, QStringLiteral("未知配置项 %1").arg(id));
            return;
        }
        m_config.queue.append({44, id, 0, false});
    }
    if (ids.isEmpty()) {
        finishSystemConfig(false, QStringLiteral("没有可读取的配置"));
        return;
    }
    m_config.doneText = QStringLiteral("已读取 %1 项配置").arg(ids.size());
    m_config.total = int(m_config.queue.size());
    emit systemConfigProgress(0, m_config.total);
    sendNextSystemConfig();
}

void DeviceService::systemConfigWrite(QList<int> ids, QList<double> values, bool save)
{
    if (ids.isEmpty() || ids.size() != values.size()) {
        emit systemConfigFinished(false, QStringLiteral("没有待写入的配置"));
        return;
    }
    if (!beginSystemConfig(true))
        return;
    // Address 0 is the broadcast address, and a write needs one joint to answer and be read back.
    // The task has already begun, so it is ended properly instead of just returning.
    if (m_address.id == 0) {
        finishSystemConfig(false, QStringLiteral("禁止使用广播地址写入配置"));
        return;
    }

    // The steps are collected in local lists and handed over after the loop, so one bad entry
    // rejects the batch before the first request. Link changes are kept apart to run after the
    // ordinary writes.
    QList<ConfigRequest> queue;
    QList<ConfigRequest> linkSteps;
    QList<int> seen;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const int id = ids[i];
        const auto refuse = [this, id] {
            finishSystemConfig(false, QStringLiteral("配置项 %1 不可写或数值无效，未发送本批请求").arg(id));
        };
        const SystemParameter* row = id >= 0 && id <= 65535 ? systemParameter(quint16(id)) : nullptr;
        // A repeated id is refused, since two values for one parameter would leave the intended
        // one unclear. Ids 71 and 72 pass even when the table marks them as not writable, because
        // they have commands of their own.
        if (!row || seen.contains(id) || (!row->writable && id != 71 && id != 72))
            return refuse();
        seen.append(id);
        const float single = float(values[i]);
        // The limits are narrowed to float as well. With a maximum of 0.1, the value 0.1f is
        // slightly above the double 0.1 and would be refused if the limit were not converted.
        if (!std::isfinite(single) || single < float(row->minimum) || single > float(row->maximum))
            return refuse();
        // Integer parameters are also carried as floats, so a fractional value such as 2.5 is
        // refused here instead of being cut off later.
        if (row->type != QLatin1String("float") && std::floor(single) != single)
            return refuse();
        if (id == 72 && single != 5.0f && single != 8.0f)
            return refuse();
        if (id == 59 && m_config.parameter59ReadOnly && m_address.id != 1)
            return refuse();
        // The verifying read compares single precision with single precision.
        const double value = double(single);
        // Prepending the node id and appending the data rate fixes their order whatever order the
        // caller used. Changing both gives: set 71, read 71, set 72, read 72.
        if (id == 71) {
            linkSteps.prepend({8, 71, value, false});
        } else if (id == 72) {
            // A read-only 59, as learned from its last read, is written with command 9 instead of
            // the generic write 45, but is verified by the same read.
            linkSteps.append({37, 72, value, false});
        } else if (id == 59 && m_config.parameter59ReadOnly) {
            queue.append({9, 59, value, false});
            queue.append({44, 59, value, true});
        } else {
            queue.append({45, id, value, false});
            queue.append({44, id, value, true});
        }
    }
    // The verifying read directly follows its link change, so it is the first request sent over
    // the reopened link and decides whether the new session is adopted.
    for (const ConfigRequest& link : linkSteps) {
        queue.append(link);
        queue.append({44, link.id, link.value, true});
    }
    // Saving comes last, so it is reached only after each earlier write has been read back with
    // the expected value.
    if (save) {
        queue.append({46, 1, 0, false});
        m_config.doneText = QStringLiteral("配置已写入并读回，设备已确认 Flash 保存");
    } else if (!linkSteps.isEmpty()) {
        m_config.doneText = QStringLiteral("写入与读回一致，已核对新链路。通信切换会保存当前运行配置");
    } else {
        m_config.doneText = QStringLiteral("写入与读回一致。当前为运行值，请点击“保存到设备”以便掉电保留");
    }
    m_config.queue = queue;
    m_config.total = int(m_config.queue.size());
    emit systemConfigProgress(0, m_config.total);
    sendNextSystemConfig();
}

void DeviceService::systemConfigAction(int action)
{
    // This is checked before the task begins, so a refusal leaves the operation state and any
    // running task alone. Action 1 saves and action 2 restores defaults.
    if (m_address.id == 0 || (action != 1 && action != 2)) {
        emit systemConfigFinished(false, QStringLiteral("配置操作无效或使用了广播地址"));
        return;
    }
    if (!beginSystemConfig(true))
        return;
    m_config.doneText = action == 1 ? QStringLiteral("设备已确认 Flash 保存并校验通过")
                                    : QStringLiteral("已恢复运行配置，保留通信与编码器校准数据，尚未保存");
    m_config.queue = {{46, action, 0, false}};
    m_config.total = 1;
    emit systemConfigProgress(0, 1);
    sendNextSystemConfig();
}

// ---------------------------------------------------------------------------
// Steps

void DeviceService::sendNextSystemConfig()
{
    if (!m_config.active)
        return;
    // An empty queue is the normal end of a task: each step before it has been confirmed, because
    // a failure clears the queue and the active flag.
    if (m_config.queue.isEmpty()) {
        finishSystemConfig(true, m_config.doneText);
        return;
    }
    m_config.current = m_config.queue.takeFirst();
    // Each step gets a new token, and a retry keeps it, so a late answer to the first attempt
    // still matches. Zero is skipped when the counter wraps.
    if (++m_requestToken == 0)
        m_requestToken = 1;
    m_config.retries = 0;
    sendCurrentSystemConfig();
}

void DeviceService::sendCurrentSystemConfig()
{
    if (!m_config.active || !m_config.current)
        return;
    const ConfigRequest step = *m_config.current;
    const bool read = m_config.v3 ? step.command == CAN_CMD_GET_CONFIG : step.command == CAN_CMD_SYSTEM_READ;
    // The power state is checked again for each step that is not a read, because the motor may
    // have been enabled since the task began.
    if (!read && m_power.enabled) {
        configFailure(QStringLiteral("设备已使能"));
        return;
    }

    QByteArray payload;
    int timeoutMs = 800;
    bool showsValue = false;
    if (m_config.v3) {
        if (step.command == CAN_CMD_SAVE_CONFIG) {
            timeoutMs = 3000;
        } else if (step.command != CAN_CMD_GET_CONFIG) {
            // V3 values are encoded in the byte order held in m_v3BigEndian and need a valid
            // earlier read. Without one the payload stays empty and the step fails before anything
            // is sent.
            if (m_v3Read.valid)
                payload = v3::encode(step.id, step.value, m_v3BigEndian);
            if (payload.isEmpty()) {
                configFailure(QStringLiteral("V3 参数无效"));
                return;
            }
            timeoutMs = step.command == CAN_CMD_SET_ID ? 3000 : 800;
            showsValue = true;
        }
    } else {
        switch (step.command) {
        case CAN_CMD_SYSTEM_READ: payload = systemParameterRequest(quint16(step.id), m_requestToken); break;
        case CAN_CMD_SYSTEM_WRITE:
            payload = systemParameterRequest(quint16(step.id), m_requestToken, float(step.value));
            showsValue = true;
            break;
        case CAN_CMD_SYSTEM_ACTION:
            // The request is four bytes: action, zero, then the token with its low byte first.
            // Action 1 with token 0x1234 gives 01 00 34 12.
            payload = QByteArray(1, char(step.id)) + QByteArray(1, '\0');
            payload.resize(4);
            qToLittleEndian<quint16>(m_requestToken, payload.data() + 2);
            timeoutMs = 2000;
            break;
        case CAN_CMD_SET_ID:
            payload = QByteArray(1, char(int(step.value)));
            timeoutMs = 3000;
            showsValue = true;
            break;
        case CAN_CMD_SET_CANFD_DATA_RATE:
            // The rate is sent as a code, 1 for 8 and 0 for 5; the reply handler expects the same
            // code back.
            payload = QByteArray(1, char(step.value == 8 ? 1 : 0));
            timeoutMs = 3000;
            showsValue = true;
            break;
        case CAN_CMD_SET_CAN_TIMEOUT:
            payload = QByteArray(1, char(int(step.value)));
            showsValue = true;
            break;
        default: break;
        }
    }
    if (step.command == CAN_CMD_SET_ID || (!m_config.v3 && step.command == CAN_CMD_SET_CANFD_DATA_RATE)) {
        // The target session starts as a copy of the current one with a single field changed, so a
        // rate change that follows a node change keeps the new id. A rate of 5 is stored as
        // 5000000.
        m_config.pendingSession = m_session;
        if (step.command == CAN_CMD_SET_ID)
            m_config.pendingSession->address.id = std::uint8_t(int(step.value));
        else
            m_config.pendingSession->bitrate = int(step.value) * 1000000;
    }

    QString line = QStringLiteral("J%1 · %2 · 命令 %3 · 第 %4/%5 步")
                       .arg(m_address.id)
                       .arg(configStep())
                       .arg(step.command)
                       .arg(m_config.done + 1)
                       .arg(m_config.total);
    if (showsValue)
        line += QStringLiteral(" · 目标值 %1").arg(valueText(step.value));
    emit message(line);
    // A slot connected to the message may have ended the task, so the state is checked again
    // before anything is sent.
    if (!m_config.active || !m_config.current)
        return;

    // The timer starts before the send because a link reply is accepted only while it runs, and an
    // answer could arrive during the call.
    m_systemConfigTimer.start(timeoutMs);
    const std::uint64_t generation = m_configGeneration;
    // If the send itself ended this task or led to a new one, the generation differs and the
    // failure is not charged to the wrong task.
    if (!send(static_cast<Command>(step.command), payload) && m_config.active && generation == m_configGeneration)
        configFailure(QStringLiteral("请求发送失败"));
}

QString DeviceService::configStep() const
{
    if (!m_config.current)
        return QStringLiteral("系统配置");
    const ConfigRequest& step = *m_config.current;
    if (m_config.v3) {
        if (step.command == CAN_CMD_SAVE_CONFIG)
            return QStringLiteral("V3 保存到设备");
        if (step.id == 0)
            return QStringLiteral("V3 读取配置");
        return QStringLiteral("V3 %1%2").arg(v3::field(step.id).name,
                                             step.verify ? QStringLiteral("复读") : QStringLiteral("写入"));
    }
    if (step.command == CAN_CMD_SYSTEM_ACTION)
        return step.id == 1 ? QStringLiteral("保存到 Flash") : QStringLiteral("恢复默认值");
    const SystemParameter* row = systemParameter(quint16(step.id));
    const QString kind = step.verify
        ? QStringLiteral("写后读回")
        : (step.command == CAN_CMD_SYSTEM_READ ? QStringLiteral("读取") : QStringLiteral("写入"));
    return QStringLiteral("%1 %2（编号 %3）").arg(kind, row ? row->name : QString()).arg(step.id);
}

void DeviceService::advanceConfig(int delayMs)
{
    // The time-out stops before the signal goes out, so the finished step cannot expire. A slot
    // may end the task during the progress signal, hence the check before the next step is armed.
    m_systemConfigTimer.stop();
    m_config.current.reset();
    ++m_config.done;
    emit systemConfigProgress(m_config.done, m_config.total);
    if (!m_config.active)
        return;
    m_config.stepGeneration = m_configGeneration;
    m_systemConfigStepTimer.start(delayMs);
}

void DeviceService::reopenConfigLink()
{
    if (!m_config.active || m_config.stepGeneration != m_configGeneration || !m_config.pendingSession)
        return;
    // The address changes as soon as the link opens so that the verifying read reaches the new
    // node, while pendingSession stays set to mark the switch as unconfirmed.
    if (m_transport && m_transport->open(*m_config.pendingSession)) {
        setAddress(m_config.pendingSession->address);
        // The transport may ask for a longer pause after opening, and 5 ms is the minimum: 0
        // becomes 5, and 200 stays 200.
        advanceConfig(std::max(5, m_transport->initialRequestDelayMs()));
    } else {
        configFailure(QStringLiteral("无法打开目标链路"));
    }
}

// ---------------------------------------------------------------------------
// Replies and time-outs

void DeviceService::handleSystemConfigReply(const CanFrame& frame) { handleSystemConfig(frame.command, frame.payload); }

void DeviceService::handleSystemConfig(Command command, const QByteArray& payload)
{
    if (!m_config.active || m_config.v3 || !m_config.current || m_config.current->command != std::uint8_t(command))
        return;
    const ConfigRequest step = *m_config.current;
    // Unsigned bytes are needed for the comparisons below; a refusal code of 255 could read as -1
    // through plain char.
    const auto* bytes = reinterpret_cast<const uchar*>(payload.constData());

    switch (int(command)) {
    case CAN_CMD_SET_ID:
    case CAN_CMD_SET_CAN_TIMEOUT:
    case CAN_CMD_SET_CANFD_DATA_RATE: {
        // The timer stops at the first valid link acknowledgement, so a repeated one during the
        // reopen delay is ignored and does not restart it.
        if (payload.size() != 1 || !m_systemConfigTimer.isActive())
            return;
        const int expected = step.id == 72 ? (step.value == 8 ? 1 : 0) : int(step.value);
        const int answer = bytes[0];
        if (answer != expected) {
            if (command != CAN_CMD_SET_CAN_TIMEOUT && answer == 255) {
                // A refusal means the device stayed on the old link. Dropping the pending session
                // first keeps configFailure from closing a connection that still works.
                m_config.pendingSession.reset();
                configFailure(QStringLiteral("设备拒绝切换，请检查停机状态和 Flash"));
            }
            return;
        }
        if (command == CAN_CMD_SET_CAN_TIMEOUT) {
            advanceConfig(5);
            return;
        }
        // The step stays current during the reopen delay, but its time-out must not fire while the
        // link is being replaced.
        m_systemConfigTimer.stop();
        m_config.stepGeneration = m_configGeneration;
        m_systemConfigReopenTimer.start();
        return;
    }
    case CAN_CMD_SYSTEM_ACTION: {
        // The reply holds the action, a status byte, the token and a 32-bit version. One with
        // another action or token belongs to a different request and leaves the time-out running.
        if (payload.size() != 8 || bytes[0] != step.id || qFromLittleEndian<quint16>(bytes + 2) != m_requestToken)
            return;
        if (qFromLittleEndian<quint32>(bytes + 4) != 1) {
            configFailure(QStringLiteral("应答协议版本不匹配"));
            return;
        }
        if (bytes[1] != 0) {
            configFailure(systemConfigError(bytes[1]));
            return;
        }
        advanceConfig(5);
        return;
    }
    case CAN_CMD_SYSTEM_READ:
    case CAN_CMD_SYSTEM_WRITE: {
        const auto reply = parseSystemParameter(payload);
        if (!reply || reply->id != step.id || reply->token != m_requestToken)
            return;
        if (reply->status != 0) {
            configFailure(systemConfigError(reply->status));
            return;
        }
        // A write acknowledgement only moves the queue on; the value itself is checked by the read
        // step that follows.
        if (command == CAN_CMD_SYSTEM_WRITE) {
            advanceConfig(5);
            return;
        }
        const bool supported = reply->access & 0x01;
        if (step.verify) {
            // Exact comparison works because step.value was narrowed to float before it was
            // widened again; 0.1 is stored as 0.100000001490116 on both sides.
            if (!supported || double(reply->value) != step.value) {
                configFailure(QStringLiteral("读回不一致，期望 %1，实际 %2")
                                  .arg(valueText(step.value), valueText(double(reply->value))));
                return;
            }
            // A matching read over the reopened link is the proof that the switch worked, so only
            // now does the target become the session. Slots of stateChanged may end the task,
            // hence the check after it.
            if (m_config.pendingSession) {
                m_session = *m_config.pendingSession;
                m_config.pendingSession.reset();
                emit stateChanged();
                if (!m_config.active)
                    return;
            }
        }
        // Bit 1 of the access byte marks a writable parameter, and bit 0, tested above, a
        // supported one. The result is kept for later write batches to choose their command.
        if (reply->id == 59)
            m_config.parameter59ReadOnly = !(reply->access & 0x02);
        if ((reply->id == 11 || reply->id == 23) && supported) {
            if (reply->id == 11)
                m_single.controlMode = int(reply->value);
            else
                m_controlSlope = reply->value;
            // A slope that arrives while the mode is still negative is stored without a signal and
            // goes out with the next report of a valid mode.
            if (m_single.controlMode >= 0)
                emit controlModeReceived(m_single.controlMode, m_controlSlope);
        }
        emit message(QStringLiteral("配置 %1 · 读回 %2")
                         .arg(reply->id)
                         .arg(supported ? valueText(double(reply->value)) : QStringLiteral("不支持")));
        emit systemConfigValue(payload);
        if (m_config.active && m_config.current)
            advanceConfig(5);
        return;
    }
    default: return;
    }
}

void DeviceService::onSystemConfigTimeout()
{
    if (!m_config.active || !m_config.current)
        return;
    const ConfigRequest step = *m_config.current;
    // The counter value before this time-out is tested: reads and generic writes fail at 1, so
    // they are sent at most twice; a save or restore action fails at 2, so at most three times.
    const int before = m_config.retries++;
    const QString lost = QStringLiteral("应答超时，请检查通信和设备状态");
    bool retry = false;
    if (m_config.v3) {
        if (step.command == CAN_CMD_GET_CONFIG) {
            if (before == 0)
                retry = true;
            else
                return configFailure(lost);
        } else if (step.command == CAN_CMD_SAVE_CONFIG) {
            // A lost V3 save reply does not show whether the save took place, so the request is
            // not repeated and the user is asked to check.
            return configFailure(QStringLiteral("V3 保存未确认，请重新核对，未重复擦写"));
        } else if (step.command != CAN_CMD_SET_ID && m_version == QLatin1String("V614-1203") && m_address.id != 1) {
            return configFailure(QStringLiteral("V614-1203 的此项写入仅对 1 号节点开放，请核对配套固件并重新读取"));
        } else {
            return configFailure(QStringLiteral("V3 写应答超时，设备可能限制写入，请失能后重新读取"));
        }
    } else if (step.command == CAN_CMD_SET_ID || step.command == CAN_CMD_SET_CANFD_DATA_RATE) {
        // Link changes are not retried: after a lost reply the joint may already be on the new
        // node id or rate. The pending session is still set, so configFailure also ends the
        // connection.
        return configFailure(lost);
    } else if (step.command == CAN_CMD_SYSTEM_ACTION) {
        if (before >= 2)
            return configFailure(QStringLiteral("应答超时，执行结果未确认，请重新读取设备并核实持久化状态"));
        retry = true;
    } else {
        if (before >= 1)
            return configFailure(lost);
        retry = true;
    }
    if (retry) {
        emit message(configStep() + QStringLiteral("应答超时，使用原请求重试"));
        sendCurrentSystemConfig();
    }
}

// ---------------------------------------------------------------------------
// Failure and the end of a task

void DeviceService::configFailure(const QString& reason)
{
    if (!m_config.active)
        return;
    // The text is built before finishSystemConfig runs, because configStep and the pending-session
    // test depend on state that it clears.
    QString text =
        QStringLiteral("%1失败，%2。已完成 %3/%4 步").arg(configStep(), reason).arg(m_config.done).arg(m_config.total);
    const bool linkPending = m_config.pendingSession.has_value();
    if (linkPending)
        text += QStringLiteral("。链路切换未确认，请使用自动连接重新搜索节点和速率");
    else if (m_config.current
             && (m_config.current->verify || (!m_config.v3 && m_config.current->command == CAN_CMD_SYSTEM_WRITE)))
        text += QStringLiteral("。部分运行值可能已变更，后续写入和保存已停止");
    finishSystemConfig(false, text);
    // With an unconfirmed switch neither the old nor the new link can be relied on, so the
    // connection is failed too, after the task has been closed.
    if (linkPending && m_state == Connected)
        failConnection(text);
}

void DeviceService::finishSystemConfig(bool success, const QString& text)
{
    // A V3 read result survives only a successful V3 task; after a failure or a task of the other
    // kind the device may hold different values.
    if (!(success && m_config.v3))
        forgetV3Read();
    // The flag is remembered because this can run with no task active; the operation must then
    // keep its value, as it may belong to other work.
    const bool wasActive = m_config.active;
    m_config.v3 = false;
    m_config.active = false;
    m_systemConfigTimer.stop();
    m_systemConfigStepTimer.stop();
    m_systemConfigReopenTimer.stop();
    m_config.queue.clear();
    m_config.current.reset();
    m_config.pendingSession.reset();
    if (wasActive && m_operation == DeviceOperation::Parameters)
        setOperation(DeviceOperation::Idle);
    // The signals come last, when the state is cleared and the joint released, so a slot can start
    // the next task directly.
    emit systemConfigFinished(success, text);
    emit message(text);
}

}  // namespace fenmoor

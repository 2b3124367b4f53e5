/*
 * Reads, writes, checks and saves the nine legacy parameters of one joint, ids 7..15, each held at
 * array index id - 7. v3Request and writeParameters check a whole batch and fill m_config.queue
 * before the first request goes out; handleV3 then takes the replies one step at a time and
 * advances or fails the task. An accepted read fills m_v3Values, m_v3BigEndian and m_v3Read, on
 * which later writes build. v3Request therefore needs an earlier read of the same node before it
 * writes or saves, while writeParameters puts a read at the head of its own queue.
 */
#include "core/device/DeviceService.h"

#include "core/device/V3Config.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

// The legacy (V3) parameter tasks. They run on the configuration queue: every
// write is confirmed by its echo and by an independent read in the joint's
// byte order, and nothing is written to a joint whose byte order is unknown.

namespace fenmoor {

namespace {

// Gives the fewest digits that still convert back to the same double, so two different values
// never look alike in the mismatch message.
QString shortest(double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); }

// Tenths of a volt, so that "1 V below" is an exact comparison.
qint64 tenths(double volts) { return qint64(std::llround(volts * 10.0)); }

// One decimal, cut toward zero; the small bias keeps 4.1 from becoming 4.0
// through its binary form.
double truncateToTenths(double value)
{
    if (!std::isfinite(value))
        return value;
    // 48.27 becomes 482.7, is cut to 482 and returns as 48.2; -48.27 gives -48.2.
    return std::trunc(value * 10.0 + (value >= 0 ? 1e-7 : -1e-7)) / 10.0;
}

}  // namespace

bool DeviceService::v3TakesReply(Command command) const
{
    return m_config.active && m_config.v3 && m_config.current && m_config.current->command == std::uint8_t(command);
}

void DeviceService::forgetV3Read() { m_v3Read = {}; }

// A read counts only for the node it came from, so after a switch to another id the stored values
// and byte order cannot be used for a write.
bool DeviceService::v3ReadBelongsHere() const { return m_v3Read.valid && m_v3Read.node == m_address.id; }

void DeviceService::readParameters() { v3Request({}, {}, false); }

void DeviceService::v3Request(QList<int> ids, QList<double> values, bool save)
{
    if (!beginSystemConfig(!ids.isEmpty() || save))
        return;
    m_config.v3 = true;
    // Node 0 is refused even for a plain read. Values pair with ids by position, and a save has to
    // be a request of its own.
    if (m_address.id == 0 || ids.size() != values.size() || (save && !ids.isEmpty())) {
        finishSystemConfig(false, QStringLiteral("V3 请求无效，禁止广播写入"));
        return;
    }

    if (ids.isEmpty() && !save) {
        m_config.queue = {{24, 0, 0, false}};
        m_config.doneText = QStringLiteral("已读取全部 9 项 V3 配置");
    } else if (!v3ReadBelongsHere()) {
        finishSystemConfig(false, QStringLiteral("请先读取当前节点的 V3 参数"));
        return;
    } else if (save) {
        m_config.queue = {{16, 0, 0, false}};
        m_config.doneText = QStringLiteral("设备已确认 V3 保存成功");
    } else {
        // Starts from the values last read, so that a batch with only one of the two voltages is
        // still checked against the other one in the joint.
        std::array<double, 9> working = m_v3Values;
        QList<int> seen;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            const int id = ids[i];
            // An empty encoding means refusal, and one bad or repeated id drops the whole batch
            // before anything is sent. This is also the only check here on ids used as index id -
            // 7.
            if (seen.contains(id) || v3::encode(id, values[i], m_v3BigEndian).isEmpty()) {
                finishSystemConfig(false, QStringLiteral("V3 参数范围或精度不符，未发送本批次"));
                return;
            }
            seen.append(id);
            working[std::size_t(id - 7)] = values[i];
        }
        // Indexes 6 and 5 are ids 13 and 12. With 24.0 V under-voltage, 25.0 V passes (250 against
        // 250) and 24.9 V is refused (249).
        if (tenths(working[6]) < tenths(working[5]) + 10) {
            finishSystemConfig(false, QStringLiteral("过压阈值须至少高于欠压阈值 1 V"));
            return;
        }
        if (seen.contains(7) && !seen.contains(11))
            emit message(QStringLiteral("减速比改变会影响输出端扭矩限幅，请核对实际读回值"));
        // The order is fixed, whatever order the caller used. Id 8 comes last because the joint
        // answers under another node id from then on.
        for (const int id : {7, 9, 10, 11, 12, 13, 14, 15, 8}) {
            if (!seen.contains(id))
                continue;
            const double value = working[std::size_t(id - 7)];
            // Each write is followed directly by its verifying read; orderVoltageWrites moves the
            // two as a pair.
            m_config.queue.append({std::uint8_t(id), id, value, false});
            m_config.queue.append({24, id, value, true});
        }
        orderVoltageWrites(m_v3Values[6]);
        m_config.doneText = seen.contains(8) ? QStringLiteral("新节点及写入值已复核，请确认设备的保存方式")
                                             : QStringLiteral("写入与独立读回一致，掉电保留请保存到设备");
    }
    m_config.total = int(m_config.queue.size());
    emit systemConfigProgress(0, m_config.total);
    sendNextSystemConfig();
}

void DeviceService::writeParameters(const QList<double>& values, ParameterGroup group, bool save)
{
    if (!beginSystemConfig(true))
        return;
    m_config.v3 = true;
    if (values.size() != 9 || m_address.id == 0) {
        finishSystemConfig(false, QStringLiteral("参数或节点无效"));
        return;
    }

    // The leading read supplies the byte order and the current values that the writes after it
    // need.
    QList<ConfigRequest> queue = {{24, 0, 0, false}};
    std::array<double, 9> given{};
    const QList<int> ids = group == ParameterGroup::Motor ? QList<int>{7, 10, 9, 8} : QList<int>{12, 13, 11, 14, 15};
    for (const int id : ids) {
        double value = values[id - 7];
        if (id > 10)
            value = truncateToTenths(value);
        // Only a refusal matters here. The byte order passed is provisional, as the joint's own is
        // not known until the leading read is answered.
        if (v3::encode(id, value, false).isEmpty()) {
            finishSystemConfig(false, QStringLiteral("参数范围或精度不符，未发送本批次"));
            return;
        }
        given[std::size_t(id - 7)] = value;
        queue.append({std::uint8_t(id), id, value, false});
        queue.append({24, id, value, true});
    }
    // Limited to the protection group: for the motor group both entries are still 0, and 0 < 0 +
    // 10 would refuse every batch.
    if (group == ParameterGroup::Protection && tenths(given[6]) < tenths(given[5]) + 10) {
        finishSystemConfig(false, QStringLiteral("过压阈值须至少高于欠压阈值 1 V"));
        return;
    }
    if (save) {
        queue.append({16, 0, 0, false});
        m_config.doneText = QStringLiteral("参数已写入设备并确认保存");
    } else {
        m_config.doneText = QStringLiteral("参数写入与读回一致");
    }
    // The order of the two voltage writes is settled once the leading read
    // has shown the joint's current over-voltage.
    m_config.queue = queue;
    // Writes and their verifying reads count separately: the protection group with a save makes 1
    // + 10 + 1 = 12 steps.
    m_config.total = int(m_config.queue.size());
    emit systemConfigProgress(0, m_config.total);
    sendNextSystemConfig();
}

void DeviceService::orderVoltageWrites(double currentOverVoltage)
{
    const auto writeOf = [this](int id) -> qsizetype {
        for (qsizetype i = 0; i < m_config.queue.size(); ++i) {
            if (m_config.queue[i].command == id && !m_config.queue[i].verify)
                return i;
        }
        return -1;
    };
    const qsizetype under = writeOf(12);
    const qsizetype over = writeOf(13);
    if (under < 0 || over < 0 || under + 1 >= m_config.queue.size() || over + 1 >= m_config.queue.size())
        return;
    // Under-voltage at or above (over-voltage - 1 V) would leave the joint with
    // limits that no read decodes any more; raise the over-voltage first then.
    const bool overFirst = tenths(m_config.queue[under].value) > tenths(currentOverVoltage) - 10;
    const qsizetype first = overFirst ? over : under;
    const qsizetype second = overFirst ? under : over;
    if (first < second)
        return;
    const ConfigRequest write = m_config.queue[first];
    const ConfigRequest check = m_config.queue[first + 1];
    // The pair removed lies behind second, so that index stays valid. Inserting the check before
    // the write at the same place leaves the write in front: 12, check, 13, check becomes 13,
    // check, 12, check.
    m_config.queue.remove(first, 2);
    m_config.queue.insert(second, check);
    m_config.queue.insert(second, write);
}

void DeviceService::handleV3(Command command, const QByteArray& reply)
{
    if (!m_config.active || !m_config.v3 || !m_config.current || m_config.current->command != std::uint8_t(command)
        || !m_systemConfigTimer.isActive())
        return;
    // A copy, because the signals and calls below can change or clear m_config.current while the
    // step is still needed.
    const ConfigRequest step = *m_config.current;
    const int number = int(command);

    if (number == CAN_CMD_GET_CONFIG) {
        const auto decoded = v3::decode(reply, m_address.id);
        if (!decoded) {
            configFailure(QStringLiteral("节点、数据长度或字节序无法确认，已禁止写入"));
            return;
        }
        if (step.verify) {
            const double read = decoded->values[step.id - 7];
            const QByteArray wanted = v3::encode(step.id, step.value, decoded->bigEndian);
            // Compares encoded bytes rather than doubles, so only differences that the wire format
            // can carry count. A byte order that changed since the first read fails too.
            if (!m_v3Read.valid || decoded->bigEndian != m_v3BigEndian || wanted.isEmpty()
                || v3::encode(step.id, read, decoded->bigEndian) != wanted) {
                configFailure(
                    QStringLiteral("独立读回不一致，期望 %1，实际 %2").arg(shortest(step.value), shortest(read)));
                return;
            }
        }
        // The pending address enters the session only now, after the reply has been decoded and,
        // for a verifying read, matched.
        if (m_config.pendingSession) {
            m_session.address = m_config.pendingSession->address;
            m_config.pendingSession.reset();
            emit stateChanged();
            // A receiver of the signal may have ended the task.
            if (!m_config.active)
                return;
        }
        // Stored only after the checks above, so a failed verification leaves the last accepted
        // values in place.
        for (int i = 0; i < 9; ++i)
            m_v3Values[std::size_t(i)] = decoded->values[i];
        m_v3Read.valid = true;
        m_v3BigEndian = decoded->bigEndian;
        m_v3Read.node = m_address.id;

        QStringList items;
        for (int id = 7; id <= 15; ++id) {
            if (step.verify && id != step.id)
                continue;
            items.append(
                QStringLiteral("%1=%2").arg(v3::field(id).name, QString::number(decoded->values[id - 7], 'g', 9)));
        }
        emit message(QStringLiteral("V3 J%1 · %2 · %3")
                         .arg(m_address.id)
                         .arg(items.join(QStringLiteral(" / ")),
                              step.verify ? QStringLiteral("复读一致") : QStringLiteral("读取")));
        emit v3Values(decoded->values, decoded->bigEndian, step.id);
        // The leading read of writeParameters still has writes queued behind it and is not
        // reported as a finished read.
        if (!step.verify && m_config.queue.isEmpty())
            emit parametersReceived(decoded->values);
        if (!m_config.active || !m_config.current)
            return;
        // m_v3Values[6] now holds the joint's actual over-voltage, and the voltage writes are
        // still waiting in the queue.
        if (!step.verify)
            orderVoltageWrites(m_v3Values[6]);
        advanceConfig(12);
        return;
    }

    if (number == CAN_CMD_SAVE_CONFIG) {
        if (reply.size() != 1) {
            configFailure(QStringLiteral("保存应答长度无效"));
        } else if (reply.at(0) == 0) {
            advanceConfig(12);
        } else {
            configFailure(QStringLiteral("命令 16 返回码 %1").arg(quint8(reply.at(0))));
        }
        return;
    }

    // Write echo of 7..15.
    if (reply == v3::encode(step.id, step.value, m_v3BigEndian)) {
        if (number == CAN_CMD_SET_ID) {
            // The address changes before the next step, so that the verifying read is checked
            // against the new node id.
            if (m_config.pendingSession)
                setAddress(m_config.pendingSession->address);
            advanceConfig(150);
        } else {
            advanceConfig(12);
        }
        return;
    }
    // A one-byte reply, whatever its value, is taken as an acknowledgement without an echo; the
    // verifying read that follows settles the value.
    if (number == CAN_CMD_SET_DRIVE_TEMPERATURE && reply.size() == 1) {
        advanceConfig(12);
        return;
    }
    // The new address is dropped first; the step still ends as a failure below.
    if (number == CAN_CMD_SET_ID && reply == QByteArray(1, char(0xFF)))
        m_config.pendingSession.reset();
    configFailure(QStringLiteral("写入回显与请求不一致，检查设备状态或参数范围"));
}

}  // namespace fenmoor

/*
 * Answers read, write and action requests against a sparse table of parameter values. process
 * checks the payload length and passes the bytes to readOrWrite or action, which decode them as
 * little-endian and build a reply of fixed size that repeats the request's token. An id without an
 * entry in m_values takes its catalogue default, so removing an entry restores that default. The
 * caller passes in the enabled state: it turns writes and actions away with Busy but leaves reads
 * alone.
 */
#include "core/transport/SimulatedSystemConfig.h"

#include "core/protocol/SystemConfigProtocol.h"

#include <QtEndian>

#include <cmath>

namespace fenmoor {

namespace {

// These numbers go out as the status byte of a reply, so they must not be renumbered; 5 is not
// used here.
enum Status : quint8 {
    Ok = 0,
    UnknownParameter = 1,
    ReadOnly = 2,
    OutOfRange = 3,
    Busy = 4,
    NotImplemented = 6,
    Constraint = 7,
};

// The writes below cover all 24 bytes, which is why the buffer may start uninitialized; a changed
// field must leave no gap.
QByteArray parameterReply(quint16 id, quint16 token, quint8 status, quint8 access, float value, float minimum,
                          float maximum, float defaultValue)
{
    QByteArray reply(24, Qt::Uninitialized);
    auto* out = reinterpret_cast<uchar*>(reply.data());
    qToLittleEndian<quint16>(id, out);
    qToLittleEndian<quint16>(token, out + 2);
    out[4] = status;
    out[5] = access;
    qToLittleEndian<quint16>(1, out + 6);
    qToLittleEndian<float>(value, out + 8);
    qToLittleEndian<float>(minimum, out + 12);
    qToLittleEndian<float>(maximum, out + 16);
    qToLittleEndian<float>(defaultValue, out + 20);
    return reply;
}

bool wholeNumberType(const QString& type)
{
    return type == QLatin1String("int") || type == QLatin1String("mode") || type == QLatin1String("bool");
}

}  // namespace

// The length checks here are what keep the raw pointer reads in readOrWrite and action inside the
// payload, since neither checks again.
QByteArray SimulatedSystemConfig::process(Command command, const QByteArray& payload, bool enabled)
{
    switch (command) {
    case CAN_CMD_SYSTEM_READ: return payload.size() == 4 ? readOrWrite(command, payload, enabled) : QByteArray();
    case CAN_CMD_SYSTEM_WRITE: return payload.size() == 8 ? readOrWrite(command, payload, enabled) : QByteArray();
    case CAN_CMD_SYSTEM_ACTION: return payload.size() == 4 ? action(payload, enabled) : QByteArray();
    default: return {};
    }
}

float SimulatedSystemConfig::value(quint16 id) const
{
    if (auto it = m_values.constFind(id); it != m_values.constEnd())
        return it.value();
    const SystemParameter* row = systemParameter(id);
    return row ? static_cast<float>(row->defaultValue) : 0.0f;
}

void SimulatedSystemConfig::setValue(quint16 id, float value) { m_values.insert(id, value); }

QByteArray SimulatedSystemConfig::readOrWrite(Command command, const QByteArray& payload, bool enabled)
{
    const auto* in = reinterpret_cast<const uchar*>(payload.constData());
    const quint16 id = qFromLittleEndian<quint16>(in);
    const quint16 token = qFromLittleEndian<quint16>(in + 2);

    const SystemParameter* row = systemParameter(id);
    if (!row)
        return parameterReply(id, token, UnknownParameter, 0, 0, 0, 0, 0);

    const bool unsupported = row->type == QLatin1String("unsupported");
    // 0 for an unsupported parameter, 1 for one that can be read, 3 for one that can also be
    // written.
    const quint8 access = unsupported ? 0 : (row->writable ? 3 : 1);
    const float minimum = static_cast<float>(row->minimum);
    const float maximum = static_cast<float>(row->maximum);
    const float defaultValue = static_cast<float>(row->defaultValue);
    // Taken before any change, so a refused write reports the value still in force.
    const float current = value(id);
    auto reply = [&](quint8 status, float v) {
        return parameterReply(id, token, status, access, v, minimum, maximum, defaultValue);
    };

    if (command == CAN_CMD_SYSTEM_READ)
        return reply(Ok, current);

    const float requested = qFromLittleEndian<float>(in + 4);
    // The first failing check decides the status: writing a read-only parameter on an enabled
    // drive gives Busy, not ReadOnly.
    if (enabled)
        return reply(Busy, current);
    if (unsupported)
        return reply(NotImplemented, current);
    if (!row->writable)
        return reply(ReadOnly, current);
    // Compared in single precision: the range travels as floats, so a bound read
    // back from the drive must itself be accepted.
    if (!std::isfinite(requested) || requested < minimum || requested > maximum)
        return reply(OutOfRange, current);
    // Whole-number types travel as floats too, so 2.0 passes and 2.5 is refused.
    if (wholeNumberType(row->type) && std::trunc(requested) != requested)
        return reply(OutOfRange, current);

    // Relations between stored parameters. With 42 at 80 and 44 at 70, moving the pair to 100 and
    // 90 needs 42 written first, because 90 is not below 80.
    bool related = true;
    switch (id) {
    case 41: related = requested >= value(40) + 1.0f; break;
    case 42: related = requested > value(44); break;
    case 43: related = requested > value(45); break;
    case 44: related = requested < value(42); break;
    case 45: related = requested < value(43); break;
    default: break;
    }
    if (!related)
        return reply(Constraint, current);

    m_values.insert(id, requested);
    return reply(Ok, requested);
}

QByteArray SimulatedSystemConfig::action(const QByteArray& payload, bool enabled)
{
    const auto* in = reinterpret_cast<const uchar*>(payload.constData());
    const quint8 action = in[0];
    const quint16 token = qFromLittleEndian<quint16>(in + 2);

    quint8 status = Ok;
    if (enabled) {
        status = Busy;
    } else if (action == 1) {
        // Saving to Flash has nothing observable in the simulation.
    } else if (action == 2) {
        // Restoring defaults keeps the gear ratio, the CAN timeout and the link (node id, data rate).
        QHash<quint16, float> kept;
        // An id that was never stored is not copied and goes on using its default.
        for (quint16 id : {quint16(9), quint16(59), quint16(71), quint16(72)}) {
            if (auto it = m_values.constFind(id); it != m_values.constEnd())
                kept.insert(id, it.value());
        }
        // Dropping the other entries is the whole restore, because value then falls back to the
        // catalogue.
        m_values = kept;
    } else {
        status = NotImplemented;
    }

    QByteArray reply(8, Qt::Uninitialized);
    auto* out = reinterpret_cast<uchar*>(reply.data());
    out[0] = action;
    out[1] = status;
    qToLittleEndian<quint16>(token, out + 2);
    qToLittleEndian<quint32>(1, out + 4);
    return reply;
}

}  // namespace fenmoor

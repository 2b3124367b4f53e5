/*
 * Simulates a set of joints that answer CAN request frames. A request is matched to a joint by
 * node, logged, and turned into a reply by its command number; some commands also change the
 * joint's enabled flag and state. The state sits behind a shared pointer, so copies of the bus,
 * including the one inside responder(), work on the same joints under the same mutex. Tests add
 * and adjust joints first, then install the responder where requests arrive.
 */
#include "tests/support/FakeBus.h"
#include "tests/support/Builders.h"

#include "core/protocol/LegacyCanFdCodec.h"
#include "tests/support/ScriptedTransport.h"

#include <QtEndian>

#include <algorithm>

namespace fenmoor::test {

namespace {

using Codec = LegacyCanFdCodec;

// For 3200 (0x0C80) big-endian gives 0C 80 and little-endian 80 0C.
QByteArray u16(std::uint16_t value, bool big)
{
    QByteArray bytes(2, Qt::Uninitialized);
    if (big)
        qToBigEndian<quint16>(value, bytes.data());
    else
        qToLittleEndian<quint16>(value, bytes.data());
    return bytes;
}

QByteArray f32(float value, bool big)
{
    QByteArray bytes(4, Qt::Uninitialized);
    if (big)
        qToBigEndian<float>(value, bytes.data());
    else
        qToLittleEndian<float>(value, bytes.data());
    return bytes;
}

// A reply addressed like its request.
constexpr auto reply = &ScriptedTransport::replyTo;

}  // namespace

FakeBus::FakeBus() : m_state(std::make_shared<State>()) { m_state->version = versionPayload(); }

// Adding a node that exists resets it to defaults, counters included. The lock covers only this
// call, so finish changes through the returned reference before requests arrive from another
// thread.
FakeBus::Joint& FakeBus::add(int node, bool bigEndian)
{
    QMutexLocker lock(&m_state->mutex);
    Joint& joint = m_state->joints[node];
    joint = Joint{};
    joint.node = node;
    joint.bigEndian = bigEndian;
    return joint;
}

// Returns null for an unknown node; find() is used so that looking one up does not create it.
FakeBus::Joint* FakeBus::joint(int node)
{
    QMutexLocker lock(&m_state->mutex);
    const auto it = m_state->joints.find(node);
    return it == m_state->joints.end() ? nullptr : &it.value();
}

QList<int> FakeBus::nodes() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->joints.keys();
}

void FakeBus::setVersion(QByteArray payload)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->version = std::move(payload);
}

// A negative command counts all requests to the node, answered or not. After commands 4, 4 and 23,
// asking for 4 gives 2 and asking for -1 gives 3.
int FakeBus::count(int node, int command) const
{
    QMutexLocker lock(&m_state->mutex);
    const auto it = m_state->joints.constFind(node);
    if (it == m_state->joints.cend())
        return 0;
    return command < 0 ? int(it->commands.size()) : int(it->commands.count(command));
}

// Joints keep their settings, enabled flag and last target; only the log and the motion count
// restart.
void FakeBus::clearCounts()
{
    QMutexLocker lock(&m_state->mutex);
    for (Joint& joint : m_state->joints) {
        joint.commands.clear();
        joint.motionFrames = 0;
    }
}

// The payload is 18 bytes: one float, two single bytes and six 16-bit words. The byte order flag
// affects all but the single bytes.
QByteArray FakeBus::legacyRead(int node, int canTimeoutMs, bool big)
{
    QByteArray p;
    p += f32(10.0f, big);  // gear ratio
    p += char(node);
    // The field is one byte wide, so 300 is sent as 255; without the clamp it would wrap to 44.
    p += char(std::clamp(canTimeoutMs, 0, 255));
    p += u16(1000, big);  // current-loop bandwidth
    p += u16(250, big);   // torque limit 25.0
    p += u16(180, big);   // under-voltage 18.0
    p += u16(600, big);   // over-voltage 60.0
    p += u16(1000, big);  // motor over-temperature 100.0
    p += u16(900, big);   // driver over-temperature 90.0
    return p;
}

// Echoes the demanded position, velocity and torque as if reached at once, followed by two
// constant words, 16 bytes in all.
QByteArray FakeBus::feedback(const Motion& target, bool big)
{
    return f32(target.position, big) + f32(target.velocity, big) + f32(target.torque, big) + u16(3200, big)
        + u16(2900, big);
}

Motion FakeBus::target(const QByteArray& payload, bool big)
{
    Motion m;
    // Any other length yields a default Motion, and the fixed offsets below stay inside the
    // payload.
    if (payload.size() != 16)
        return m;
    const char* p = payload.constData();
    const auto word = [&](int offset) {
        return big ? qFromBigEndian<quint16>(p + offset) : qFromLittleEndian<quint16>(p + offset);
    };
    const auto real = [&](int offset) {
        return big ? qFromBigEndian<float>(p + offset) : qFromLittleEndian<float>(p + offset);
    };
    m.position = real(0);
    m.velocity = real(4);
    m.torque = real(8);
    // Gains travel as tenths: a word of 125 becomes 12.5.
    m.kp = word(12) / 10.f;
    m.kd = word(14) / 10.f;
    return m;
}

QList<CanFrame> FakeBus::answer(const CanFrame& request)
{
    QMutexLocker lock(&m_state->mutex);
    const auto it = m_state->joints.find(request.node);
    if (it == m_state->joints.end())
        return {};
    Joint& j = it.value();
    const int command = int(request.command);
    // Logged before the silent check, so count() also sees requests that a silent joint leaves
    // unanswered. Requests to unknown nodes are not logged.
    j.commands.append(command);
    if (j.silent)
        return {};
    const bool big = j.bigEndian;

    switch (command) {
    case 22: return {reply(request, m_state->version)};
    case 24: return {reply(request, legacyRead(j.node, j.canTimeoutMs, big))};
    case 55: return {reply(request, QByteArray("FTR") + char(j.capabilities))};
    case 43: return {reply(request, u16(std::uint16_t(j.controlMode), big))};
    case 23:
        if (!j.answerStatus)
            return {};
        return {reply(request, u16(j.statusWord, big))};
    case 51:
        if (!j.answerStatus)
            return {};
        return {reply(request, u16(std::uint16_t(j.jointState), big) + u16(j.statusWord, big) + f32(48.f, big))};
    case 2:
        if (!j.answerEnable)
            return {};
        // A nonzero error is still sent as the reply, but the joint's state stays as it was.
        if (j.enableError == 0) {
            j.enabled = true;
            j.jointState = 2;
        }
        return {reply(request, u16(j.enableError, big))};
    case 1:
        // A positive value is the number of disable requests still to be ignored, a negative one
        // ignores them without end. With 2, the third request is the first to take effect.
        if (j.ignoreDisables != 0) {
            if (j.ignoreDisables > 0)
                --j.ignoreDisables;
            return {};
        }
        j.enabled = false;
        j.jointState = 0;
        return {reply(request, QByteArray(1, '\0'))};
    case 4:
        // Counted and stored before the answer check, so a test can inspect the demand even when
        // the reply is withheld.
        ++j.motionFrames;
        j.lastTarget = target(request.payload, big);
        if (!j.answerMotion)
            return {};
        return {reply(request, feedback(j.lastTarget, big))};
    case 56: {
        if (!j.answerZeroDemand)
            return {};
        QByteArray p;
        p += char(j.zeroDemandStatus);
        p += char(j.zeroDemandHold);
        // The token does not follow the joint's bigEndian setting, unlike the words built with the
        // local u16().
        p += Codec::u16(j.zeroDemandToken);
        return {reply(request, p)};
    }
    case 57:
        if (!j.answerSetZero)
            return {};
        // Codes 0 and 3 switch the joint off; any other code is reported with the state unchanged.
        if (j.captureCode == 0 || j.captureCode == 3) {
            j.enabled = false;
            j.jointState = 0;
        }
        return {reply(request, QByteArray(1, char(j.captureCode)))};
    case 6:
        // Shares its answer switch with command 57, but leaves the joint's state alone.
        if (!j.answerSetZero)
            return {};
        return {reply(request, QByteArray(1, char(j.setHomeCode)))};
    default: return {};
    }
}

std::function<QList<CanFrame>(const CanFrame&)> FakeBus::responder()
{
    // The copy keeps the state alive after the original bus is gone, and later changes to the
    // joints show up in its answers.
    FakeBus copy = *this;  // shares the state
    return [copy](const CanFrame& request) mutable { return copy.answer(request); };
}

}  // namespace fenmoor::test

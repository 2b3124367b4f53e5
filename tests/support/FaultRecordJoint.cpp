/*
 * Builds a fault recording byte by byte and then plays the joint that serves it. A test makes an
 * info, lets buildRecord fill the bytes and put the CRC into that same info, and hands both to
 * setRecord. After that responder() routes the record and diagnostic commands to answer(), which
 * passes command 29 on to answerRecord. There scripted oddities and real checks run in a fixed
 * order, and the first one that applies decides the reply.
 */
#include "tests/support/FaultRecordJoint.h"

#include "core/protocol/LegacyCanFdCodec.h"
#include "tests/support/Builders.h"
#include "tests/support/FakeAdapter.h"

#include <QtEndian>

#include <cstring>

namespace fenmoor::test {

namespace {

// Where each channel sits in a 16-byte sample.
constexpr std::array<int, FaultLog::ChannelCount> firstBits = {0, 12, 24, 34, 44, 54, 64, 74, 84, 94, 104, 114};
// The channels lie back to back, each starting where the one before ends: 0 + 12 = 12, 24 + 10 =
// 34. The last ends at 114 + 10 = 124, so the top four bits of byte 15 stay zero.
constexpr std::array<int, FaultLog::ChannelCount> widths = {12, 12, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};

void put16(QByteArray& bytes, int offset, std::uint32_t value)
{
    qToLittleEndian<quint16>(quint16(value), bytes.data() + offset);
}

void put32(QByteArray& bytes, int offset, std::uint32_t value)
{
    qToLittleEndian<quint32>(value, bytes.data() + offset);
}

QByteArray packSample(const FaultRecordJoint::RawSample& raw)
{
    QByteArray sample(16, '\0');
    for (int channel = 0; channel < FaultLog::ChannelCount; ++channel) {
        // The mask keeps the low two's complement bits, so -1 in a 10-bit channel becomes 0x3FF
        // and cannot spill into the next channel.
        const std::uint32_t bits = std::uint32_t(raw[std::size_t(channel)]) & ((1u << widths[channel]) - 1);
        for (int bit = 0; bit < widths[channel]; ++bit) {
            if ((bits >> bit) & 1u) {
                // Bits count from the low end of byte 0: bit 0 of channel 1 is n = 12, which is
                // bit 4 of byte 1.
                const int n = firstBits[channel] + bit;
                sample[n / 8] = char(sample[n / 8] | (1 << (n % 8)));
            }
        }
    }
    return sample;
}

}  // namespace

FaultLog::Info FaultRecordJoint::info(std::uint32_t preSamples, std::uint32_t sequence)
{
    FaultLog::Info info;
    info.sequence = sequence;
    // 505 is the 500 samples after the trigger plus the 80-byte header counted as five 16-byte
    // units, so preSamples 0 gives 505 * 16 = 8080.
    info.recordSize = (preSamples + 505) * 16;
    info.preSamples = preSamples;
    info.postSamples = 500;
    info.triggerTick = 123456;
    info.phaseCode = 0;
    info.statusWord = 0x0001;
    info.state = 2;
    return info;
}

QByteArray FaultRecordJoint::buildRecord(FaultLog::Info& info, const std::function<RawSample(int)>& sample,
                                         const RawSample& snapshot)
{
    const int count = int(info.preSamples + info.postSamples);
    QByteArray bytes(80, '\0');
    put32(bytes, 0x00, 0x464C4F47);  // "GOLF"
    put16(bytes, 0x04, 2);
    put16(bytes, 0x06, 80);
    put32(bytes, 0x08, info.sequence);
    put32(bytes, 0x0C, 1000);
    put32(bytes, 0x10, info.preSamples);
    put32(bytes, 0x14, info.postSamples);
    put32(bytes, 0x18, std::uint32_t(count));
    put32(bytes, 0x1C, 16);
    put32(bytes, 0x20, std::uint32_t(count * 16));
    put16(bytes, 0x24, info.statusWord);
    put16(bytes, 0x26, info.state);
    for (int channel = 0; channel < FaultLog::ChannelCount; ++channel)
        put16(bytes, 0x28 + 2 * channel, std::uint32_t(snapshot[std::size_t(channel)]));
    put32(bytes, 0x40, info.triggerTick);
    put32(bytes, 0x48, 0x4C4F474F);  // "OGOL"
    put32(bytes, 0x4C, info.phaseCode);
    bytes.reserve(80 + count * 16);
    for (int i = 0; i < count; ++i)
        bytes.append(packSample(sample ? sample(i) : RawSample{}));
    // The CRC covers the samples only, so writing it into the header afterwards does not change
    // it. Pass info to setRecord after this call, or the summary reports an older CRC.
    info.sampleCrc = LegacyCanFdCodec::crc32(bytes.mid(80));
    put32(bytes, 0x44, info.sampleCrc);
    return bytes;
}

// The fields are packed without alignment (32-bit values at 10 and 46), so the offsets differ from
// those of the record header.
QByteArray FaultRecordJoint::summaryReply(const FaultLog::Info& info, int recordingState, bool sequenceReads)
{
    QByteArray reply(64, '\0');
    put16(reply, 2, 2);
    put32(reply, 4, info.recordSize);
    put16(reply, 8, 80);
    put32(reply, 10, info.preSamples + info.postSamples);
    put16(reply, 14, 16);
    put32(reply, 16, 1000);
    put32(reply, 20, info.preSamples);
    put32(reply, 24, info.postSamples);
    put16(reply, 28, info.statusWord);
    put16(reply, 30, info.state);
    put32(reply, 32, info.sampleCrc);
    put32(reply, 36, info.triggerTick);
    put32(reply, 40, info.sequence);
    reply[44] = char(recordingState);
    reply[45] = 1;
    put32(reply, 46, info.phaseCode);
    reply[51] = sequenceReads ? 1 : 0;
    return reply;
}

// m_lastChunkReply is left as it is, so a lateAt offset can bring back a chunk of the previous
// record.
void FaultRecordJoint::setRecord(const QByteArray& record, const FaultLog::Info& summary)
{
    m_record = record;
    m_summary = summary;
    m_hasRecord = true;
}

void FaultRecordJoint::clearRecord()
{
    m_record.clear();
    m_hasRecord = false;
}

// Requests for the fallback do not pass through answer(), so `commands` lists only the five
// numbers tested here.
FaultRecordJoint::Responder FaultRecordJoint::responder(std::shared_ptr<FaultRecordJoint> joint, Responder fallback)
{
    if (!fallback)
        fallback = FakeAdapter::echo();
    return [joint = std::move(joint), fallback = std::move(fallback)](const CanFrame& request) {
        const int number = int(request.command);
        if (number == 29 || number == 38 || number == 50 || number == 51 || number == 53)
            return joint->answer(request);
        return fallback(request);
    };
}

QList<CanFrame> FaultRecordJoint::answer(const CanFrame& request)
{
    const int number = int(request.command);
    commands.append(number);
    switch (number) {
    case 29: return answerRecord(request);
    case 51: {
        QByteArray out(8, '\0');
        put16(out, 0, std::uint32_t(jointState));
        put16(out, 2, faultWord);
        // The float's bit pattern goes through an integer so that put32 can write it in
        // little-endian order.
        std::uint32_t raw = 0;
        std::memcpy(&raw, &busVoltage, sizeof raw);
        put32(out, 4, raw);
        return {replyTo(request, out)};
    }
    case 53: {
        QByteArray out(8, '\0');
        put32(out, 0, framesReceived);
        put32(out, 4, framesSent);
        return {replyTo(request, out)};
    }
    case 50:
    case 38: {
        // Both commands share one reply layout and differ only in their switch. A silenced request
        // has already been added to `commands`.
        if ((number == 50 && !answerCalibration) || (number == 38 && !answerPhaseAngle))
            return {};
        QByteArray out(8, '\0');
        put32(out, 0, std::uint32_t(phaseOrder));
        std::uint32_t raw = 0;
        std::memcpy(&raw, &electricalAngle, sizeof raw);
        put32(out, 4, raw);
        return {replyTo(request, out)};
    }
    default: return {};
    }
}

QList<CanFrame> FaultRecordJoint::answerRecord(const CanFrame& request)
{
    const QByteArray& in = request.payload;
    QByteArray out(64, '\0');
    if (in.size() == 1 && in[0] == 0) {
        ++summaryRequests;
        // Scripted statuses come before the record check, so they are answered even when no record
        // is set.
        if (!summaryStatuses.isEmpty()) {
            out[1] = char(summaryStatuses.takeFirst());
            out[44] = char(recordingState);
            return {replyTo(request, out)};
        }
        if (!m_hasRecord) {
            out[1] = 1;
            return {replyTo(request, out)};
        }
        return {replyTo(request, summaryReply(m_summary, recordingState, sequenceReads))};
    }

    out[0] = in.isEmpty() ? 0 : in[0];
    // A chunk request is 12 bytes: the value 2, the offset in bytes 1 to 4, the count in byte 5
    // and the sequence in bytes 6 to 9. Anything else gets status 2 and stays out of the chunk
    // lists.
    if (in.size() != 12 || in[0] != 2) {
        out[1] = 2;
        return {replyTo(request, out)};
    }
    const std::uint32_t offset = qFromLittleEndian<quint32>(in.constData() + 1);
    const int count = std::uint8_t(in[5]);
    const std::uint32_t sequence = qFromLittleEndian<quint32>(in.constData() + 6);
    chunkOffsets.append(offset);
    chunkCounts.append(count);
    chunkSequences.append(sequence);

    // The request is already in the chunk lists, so an ignored one still shows there. A positive
    // count runs down to 0 and the offset is then answered; a negative count never changes.
    if (ignoreAt.contains(offset) && ignoreAt[offset] != 0) {
        if (ignoreAt[offset] > 0)
            --ignoreAt[offset];
        ++ignored;
        return {};
    }
    put32(out, 2, offset);
    out[6] = char(count);
    // A reference, so that takeFirst uses up the script itself and not a copy.
    QList<int>& scripted = chunkStatuses[offset];
    if (!scripted.isEmpty()) {
        out[1] = char(scripted.takeFirst());
        return {replyTo(request, out)};
    }
    if (!m_hasRecord) {
        out[1] = 1;
        return {replyTo(request, out)};
    }
    if (sequence != m_summary.sequence) {
        out[1] = 5;
        return {replyTo(request, out)};
    }
    // At most 56 bytes fit behind the 8-byte reply header in 64. The sum is taken in 64 bits
    // because offset 0xFFFFFFFF plus 1 would wrap to 0 and pass. With 8080 bytes, offset 8064
    // allows a count of 16 but not 17.
    if (count < 1 || count > 56 || qint64(offset) + count > m_record.size()) {
        out[1] = 2;
        return {replyTo(request, out)};
    }
    std::memcpy(out.data() + 8, m_record.constData() + offset, std::size_t(count));
    if (countEchoes.contains(offset))
        out[6] = char(countEchoes[offset]);

    QList<CanFrame> replies;
    // The stale reply goes out ahead of the right one. m_lastChunkReply is replaced only below, so
    // here it still holds the chunk served before this one; status replies never enter it.
    if (lateAt.contains(offset) && !m_lastChunkReply.isEmpty())
        replies.append(replyTo(request, m_lastChunkReply));
    replies.append(replyTo(request, out));
    if (duplicateAt.contains(offset))
        replies.append(replyTo(request, out));
    m_lastChunkReply = out;
    // Resetting holdAt first makes the hold work once, so a repeated request is answered normally.
    // Late and duplicate replies are held along with the chunk.
    if (offset == holdAt) {
        holdAt = std::numeric_limits<std::uint32_t>::max();
        held += replies;
        return {};
    }
    return replies;
}

}  // namespace fenmoor::test

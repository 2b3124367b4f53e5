/*
 * Validates and unpacks the bytes of a fault recording, then renders them as CSV or text. The
 * summary parser and the record parser both fill an Info from different byte layouts, and
 * ParseRecord can compare its own against the one ParseInfo produced. Both parsers check the size
 * before reading fields and assign their output only after the last check. Two constant tables
 * drive the channel decoding: one for the bit-packed samples, one for the 16-bit values in the
 * record header. Nothing is kept between calls.
 */
#include "core/protocol/FaultLogProtocol.h"

#include "core/protocol/LegacyCanFdCodec.h"
#include "core/protocol/StatusWordCatalog.h"

#include <QStringList>
#include <QtEndian>

#include <charconv>
#include <cstdlib>

namespace FaultLog {
namespace {

constexpr int replySize = 64;
constexpr int headerSize = 80;
constexpr int sampleSize = 16;
constexpr std::uint32_t formatVersion = 2;
constexpr std::uint32_t sampleRate = 1000;
constexpr std::uint32_t maxPreSamples = 1000;
constexpr std::uint32_t postSampleCount = 500;
// This lower bound only guarantees that the header fields can be read. The exact length is checked
// later against the header's own sample count.
constexpr int minRecordSize = headerSize;
// The 505 is the 500 samples from the trigger on plus 5, the 80-byte header counted in 16-byte
// units.
constexpr int maxRecordSize = (maxPreSamples + 505) * sampleSize;  // 24080
constexpr std::uint32_t headMagic = 0x464C4F47;                    // "GOLF"
constexpr std::uint32_t endMagic = 0x4C4F474F;                     // "OGOL"
constexpr int maxChunk = 56;

// The raw integer is divided by the divisor. A signed 12-bit field with divisor 100 therefore
// spans -20.48 to 20.47.
struct Field {
    int firstBit;
    int width;
    bool isSigned;
    double divisor;
};

// Bit fields of one sample, in channel order; bits 124..127 are unused.
constexpr std::array<Field, ChannelCount> fields = {{
    {0, 12, true, 100},
    {12, 12, true, 100},
    {24, 10, true, 10},
    {34, 10, true, 10},
    {44, 10, true, 10},
    {54, 10, true, 10},
    {64, 10, false, 10},
    {74, 10, true, 2},
    {84, 10, true, 2},
    {94, 10, false, 1000},
    {104, 10, false, 1000},
    {114, 10, false, 1000},
}};

// The header's 16-bit snapshot values, in channel order: signedness and
// divisor (x 0.5 for the temperatures is the same as / 2).
struct SnapshotScale {
    bool isSigned;
    double divisor;
};
constexpr std::array<SnapshotScale, ChannelCount> snapshotScales = {{
    {true, 100},
    {true, 100},
    {true, 10},
    {true, 10},
    {true, 10},
    {true, 10},
    {false, 10},
    {true, 2},
    {true, 2},
    {false, 1000},
    {false, 1000},
    {false, 1000},
}};

std::uint16_t u16(const char* data, int offset) { return qFromLittleEndian<quint16>(data + offset); }

std::uint32_t u32(const char* data, int offset) { return qFromLittleEndian<quint32>(data + offset); }

std::uint64_t u64(const unsigned char* data) { return qFromLittleEndian<quint64>(data); }

// The values sit at 0x28 to 0x3F, two bytes per channel, directly before the trigger tick at 0x40.
// Channel 6 is read at 0x34. A signed raw 0xFF38 is -200, which gives -2.0 with divisor 100.
double snapshotValue(const char* header, int channel)
{
    const std::uint16_t raw = u16(header, 0x28 + 2 * channel);
    const SnapshotScale scale = snapshotScales[std::size_t(channel)];
    const double value = scale.isSigned ? double(static_cast<std::int16_t>(raw)) : double(raw);
    return value / scale.divisor;
}

// The sample is treated as one 128-bit little-endian number held in two halves, so bit 64 of the
// table is bit 0 of the high half.
Row decodeSample(const unsigned char* sample)
{
    const std::uint64_t low = u64(sample);
    const std::uint64_t high = u64(sample + 8);
    Row row{};
    for (std::size_t channel = 0; channel < fields.size(); ++channel) {
        const Field& field = fields[channel];
        std::uint64_t raw = 0;
        if (field.firstBit >= 64) {
            raw = high >> (field.firstBit - 64);
        } else {
            raw = low >> field.firstBit;
            // A field that crosses bit 64 would take its upper bits from the high half. A field
            // ending exactly at bit 64, such as bits 54..63, needs nothing from it.
            if (field.firstBit + field.width > 64)
                raw |= high << (64 - field.firstBit);
        }
        raw &= (std::uint64_t{1} << field.width) - 1;
        std::int64_t value = std::int64_t(raw);
        // Two's complement sign extension: a 12-bit raw 0xF9C is 3996, its top bit is set, so 4096
        // is subtracted to give -100, or -1.0 after the divisor 100.
        if (field.isSigned && (raw >> (field.width - 1)) != 0)
            value -= std::int64_t{1} << field.width;
        row[channel] = double(value) / field.divisor;
    }
    return row;
}

void appendNumber(QByteArray& out, double value)
{
    // Same text as printf's %.12g, whatever the process locale.
    char buffer[32];
    // Twelve significant digits need at most 19 characters, exponent and sign included, so the
    // 32-byte buffer cannot run out.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 12);
    out.append(buffer, int(result.ptr - buffer));
}

void appendTime(QByteArray& out, std::int64_t millis)
{
    // The sign is written separately because the integer division drops it for times under one
    // second: -5 ms must become "-0.005", yet -5 / 1000 is 0.
    if (millis < 0)
        out.append('-');
    const std::int64_t magnitude = std::llabs(millis);
    out.append(QByteArray::number(magnitude / 1000));
    out.append('.');
    out.append(QByteArray::number(magnitude % 1000).rightJustified(3, '0'));
}

}  // namespace

bool ParseInfo(const QByteArray& reply, Info& out, QString& error)
{
    const char* data = reply.constData();
    // The size test comes first, so the byte reads here and at the offsets below stay inside the
    // reply.
    if (reply.size() != replySize || data[0] != 0 || data[1] != 0) {
        error = QStringLiteral("概要应答格式无效");
        return false;
    }
    const std::uint32_t pre = u32(data, 20);
    // The order matters: pre is bounded before it enters the size arithmetic, so (pre + 505) * 16
    // cannot wrap. With pre = 1000 the reply must state 1500 samples and 24080 bytes.
    const bool valid = static_cast<std::uint8_t>(data[45]) == 1 && u16(data, 2) == formatVersion
        && u16(data, 8) == headerSize && u16(data, 14) == sampleSize && u32(data, 16) == sampleRate
        && pre <= maxPreSamples && u32(data, 24) == postSampleCount && u32(data, 10) == pre + postSampleCount
        && u32(data, 4) == (pre + 505) * sampleSize && u16(data, 28) != 0 && u16(data, 30) <= 3;
    if (!valid) {
        error = QStringLiteral("录波概要格式、有效标记或采样长度不符");
        return false;
    }
    Info info;
    info.sequence = u32(data, 40);
    info.recordSize = u32(data, 4);
    info.preSamples = pre;
    info.postSamples = u32(data, 24);
    info.sampleCrc = u32(data, 32);
    info.triggerTick = u32(data, 36);
    info.phaseCode = u32(data, 46);
    info.statusWord = u16(data, 28);
    info.state = u16(data, 30);
    out = info;
    return true;
}

// Checks run from cheap to costly: length, header fields, agreement with the summary, then the CRC
// over the sample area. Samples are decoded only once all of them pass.
bool ParseRecord(const QByteArray& bytes, Record& out, QString& error, const Info* expected)
{
    const qsizetype length = bytes.size();
    if (length < minRecordSize || length > maxRecordSize) {
        error = QStringLiteral("录波文件长度超出范围");
        return false;
    }
    const char* data = bytes.constData();
    const std::uint32_t pre = u32(data, 0x10);
    // The actual byte count must agree with the header in two ways: as (pre + 505) * 16 for the
    // whole record, and less the 80 header bytes for the sample area. The decoding loop relies on
    // this to stay inside the buffer.
    const bool valid = u32(data, 0x00) == headMagic && u32(data, 0x48) == endMagic && u16(data, 0x04) == formatVersion
        && u16(data, 0x06) == headerSize && u32(data, 0x1C) == sampleSize && u32(data, 0x0C) == sampleRate
        && pre <= maxPreSamples && u32(data, 0x14) == postSampleCount && u32(data, 0x18) == pre + postSampleCount
        && std::uint64_t(length) == (pre + 505) * sampleSize && u16(data, 0x24) != 0 && u16(data, 0x26) <= 3
        && std::uint64_t(u32(data, 0x20)) == std::uint64_t(length - headerSize);
    if (!valid) {
        error = QStringLiteral("录波头部、提交标记或采样尺寸不符");
        return false;
    }

    Info info;
    info.sequence = u32(data, 0x08);
    info.recordSize = std::uint32_t(length);
    info.preSamples = pre;
    info.postSamples = u32(data, 0x14);
    info.sampleCrc = u32(data, 0x44);
    info.triggerTick = u32(data, 0x40);
    info.phaseCode = u32(data, 0x4C);
    info.statusWord = u16(data, 0x24);
    info.state = u16(data, 0x26);
    // Every Info field takes part in the comparison, so a record with another sequence number or
    // CRC than the summary is refused.
    if (expected && !(info == *expected)) {
        error = QStringLiteral("录波头部与概要不一致，请重新读取");
        return false;
    }

    // fromRawData wraps the caller's bytes without copying them, so this view must not outlive
    // `bytes`. The CRC covers the samples only, not the header.
    const QByteArray sampleArea = QByteArray::fromRawData(data + headerSize, length - headerSize);
    if (fenmoor::LegacyCanFdCodec::crc32(sampleArea) != info.sampleCrc) {
        error = QStringLiteral("采样区 CRC 校验失败");
        return false;
    }

    Row snapshot{};
    for (int channel = 0; channel < ChannelCount; ++channel)
        snapshot[std::size_t(channel)] = snapshotValue(data, channel);
    std::vector<Row> samples;
    const std::size_t count = pre + postSampleCount;
    samples.reserve(count);
    const auto* sample = reinterpret_cast<const unsigned char*>(data + headerSize);
    for (std::size_t i = 0; i < count; ++i, sample += sampleSize)
        samples.push_back(decodeSample(sample));

    out.info = info;
    out.snapshot = snapshot;
    out.samples = std::move(samples);
    return true;
}

// Byte 0 is 2, bytes 1..4 the offset, byte 5 the count and bytes 6..9 the sequence, with two zero
// bytes at the end. Offset 56, sequence 7 and count 56 give 02 38 00 00 00 38 07 00 00 00 00 00.
QByteArray ReadRequest(std::uint32_t offset, std::uint32_t sequence, int count)
{
    if (count < 1 || count > maxChunk)
        return {};
    QByteArray request(12, '\0');
    char* data = request.data();
    data[0] = 2;
    qToLittleEndian<quint32>(offset, data + 1);
    data[5] = static_cast<char>(count);
    qToLittleEndian<quint32>(sequence, data + 6);
    return request;
}

QByteArray ToCsv(const Record& record)
{
    QByteArray out;
    // Only a size estimate to limit reallocation; longer lines still grow the array.
    out.reserve(int(record.samples.size() + 1) * 120);
    out.append("index,time_s,phase");
    for (const char* name : FieldNames) {
        out.append(',');
        out.append(name);
    }
    out.append('\n');
    // Held as a signed 64-bit value so that index - trigger can go negative. With 1000 samples
    // before the trigger, row 0 is at -1.000 and row 1000 is at 0.000, the first one marked
    // "post".
    const std::int64_t trigger = record.info.preSamples;
    for (std::size_t i = 0; i < record.samples.size(); ++i) {
        const std::int64_t index = std::int64_t(i);
        out.append(QByteArray::number(index));
        out.append(',');
        appendTime(out, index - trigger);
        out.append(index < trigger ? ",pre" : ",post");
        for (double value : record.samples[i]) {
            out.append(',');
            appendNumber(out, value);
        }
        out.append('\n');
    }
    return out;
}

QString DescribeFault(const Info& info, int nodeId)
{
    QStringList lines;
    lines.append(fenmoor::statusWordHex(info.statusWord));
    lines.append(fenmoor::statusWordLines(info.statusWord, nodeId, true));
    // The upper half must match the phase-loss marker and at least one phase bit must be set,
    // otherwise no phase line is added. For example, 0x504C0005 names phases A and C.
    if ((info.phaseCode & 0xFFFF0000u) == 0x504C0000u && (info.phaseCode & 0x7u) != 0) {
        QString phases;
        if (info.phaseCode & 0x1u)
            phases += QLatin1Char('A');
        if (info.phaseCode & 0x2u)
            phases += QLatin1Char('B');
        if (info.phaseCode & 0x4u)
            phases += QLatin1Char('C');
        lines.append(QStringLiteral("逻辑相 %1 缺相").arg(phases));
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace FaultLog

#pragma once

// Fault recordings read with command 29: the summary reply, the chunk
// request and the record (80-byte header, then 16-byte bit-packed samples at
// 1 kHz around the trigger), parsed, exported as CSV and described as text.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace FaultLog {

inline constexpr int ChannelCount = 12;

// The channels of every sample, in sample order.
inline constexpr std::array<const char*, ChannelCount> FieldNames = {
    "p_des", "p_act", "v_des", "v_act", "t_des", "t_act", "vbus", "temp_motor", "temp_drive", "ia", "ib", "ic",
};

struct Info {
    std::uint32_t sequence = 0;
    std::uint32_t recordSize = 0;   // (preSamples + 505) * 16 bytes
    std::uint32_t preSamples = 0;   // samples before the trigger, at most 1000
    std::uint32_t postSamples = 0;  // samples from the trigger on, 500
    std::uint32_t sampleCrc = 0;    // CRC-32 of the sample area
    std::uint32_t triggerTick = 0;  // drive time of the trigger, ms
    std::uint32_t phaseCode = 0;    // 0x504C0000..0x504CFFFF: phase loss, bits 0..2 = A, B, C
    std::uint16_t statusWord = 0;
    std::uint16_t state = 0;  // 0..3

    friend bool operator==(const Info&, const Info&) = default;
};

using Row = std::array<double, ChannelCount>;

struct Record {
    Info info;                 // from the record header
    Row snapshot{};            // the header's channel values at the trigger
    std::vector<Row> samples;  // preSamples + 500 rows, one per ms
};

// Checks and reads the 64-byte summary reply (status 0). `out` is written
// only on success; `error` gets the reason otherwise.
bool ParseInfo(const QByteArray& reply, Info& out, QString& error);

// Checks the whole record (length, header, the summary it must match when
// `expected` is given, the CRC of the sample area) and decodes it. `out` is
// left unchanged on failure.
bool ParseRecord(const QByteArray& bytes, Record& out, QString& error, const Info* expected);

// The 12-byte chunk request, or an empty array unless count lies in 1..56.
QByteArray ReadRequest(std::uint32_t offset, std::uint32_t sequence, int count);

// "index,time_s,phase,<channels>" and one line per sample, "\n" after each.
QByteArray ToCsv(const Record& record);

// The status word in hex, one line per set status bit of that motor, and the
// lost phases if the phase code names any.
QString DescribeFault(const Info& info, int nodeId);

}  // namespace FaultLog

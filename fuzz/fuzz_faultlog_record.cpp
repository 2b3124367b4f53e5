#include "core/protocol/FaultLogProtocol.h"
#include "core/protocol/LegacyCanFdCodec.h"

#include <QtEndian>

#include <cstddef>
#include <cstdint>

// Byte 0 chooses the mode, the rest is a record file. Bit 0 set: the CRC field
// is rewritten to match the sample area, so that the fuzzer reaches the
// decoder and the CSV export; bit 1 set: the record is also checked against
// the summary taken from its own header.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0];
    QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    if ((mode & 1) && bytes.size() >= 80) {
        const quint32 crc = fenmoor::LegacyCanFdCodec::crc32(bytes.mid(80));
        qToLittleEndian<quint32>(crc, bytes.data() + 0x44);
    }

    FaultLog::Record record;
    QString error;
    if (!FaultLog::ParseRecord(bytes, record, error, nullptr)) {
        if (error.isEmpty() || !record.samples.empty())
            __builtin_trap();
        return 0;
    }
    if (record.samples.size() != record.info.preSamples + 500u || record.info.recordSize != quint32(bytes.size()))
        __builtin_trap();
    if (mode & 2) {
        FaultLog::Record again;
        if (!FaultLog::ParseRecord(bytes, again, error, &record.info))
            __builtin_trap();
    }
    const QByteArray csv = FaultLog::ToCsv(record);
    if (csv.count('\n') != qsizetype(record.samples.size() + 1))
        __builtin_trap();
    return 0;
}

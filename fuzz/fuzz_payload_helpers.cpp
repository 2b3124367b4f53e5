// The payload readers, the feedback decoder, the length rules and the board
// byte must take any bytes without reading out of bounds.
#include "core/protocol/CanFrame.h"
#include "core/protocol/CommandCatalog.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "core/protocol/StatusWordCatalog.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using fenmoor::LegacyCanFdCodec;
    if (size < 3)
        return 0;
    // Signed, so it covers -128 to 127: offsets before the start of the payload, inside it and
    // past its end. It also serves as a length further down.
    const int offset = std::int8_t(data[0]);
    const std::uint8_t command = data[1];
    // High byte first: 0x12 then 0x34 gives 0x1234. The low byte is also the first payload byte,
    // and is 0 when the input has just three bytes.
    const std::uint16_t word = std::uint16_t(data[2] << 8 | (size > 3 ? data[3] : 0));
    const QByteArray payload(reinterpret_cast<const char*>(data) + 3, qsizetype(size - 3));

    LegacyCanFdCodec::readU16(payload, offset);
    LegacyCanFdCodec::readI32(payload, offset);
    LegacyCanFdCodec::readFloat(payload, offset);
    LegacyCanFdCodec::crc32(payload);
    // A sample may be refused, but one that is returned must hold finite numbers.
    if (const auto sample = LegacyCanFdCodec::telemetry(payload)) {
        if (!std::isfinite(sample->position) || !std::isfinite(sample->velocity) || !std::isfinite(sample->torque))
            std::abort();
    }
    fenmoor::validRequestPayload(command, int(payload.size()));
    fenmoor::validResponsePayload(command, int(payload.size()));
    fenmoor::canFdDlcForLength(offset);
    fenmoor::canFdLength(command);
    fenmoor::statusWordLines(word, offset, true, {});

    // Invalid UTF-8 turns into replacement characters, so arbitrary bytes still make a usable
    // string.
    const std::uint8_t board = fenmoor::boardByte(QString::fromUtf8(payload));
    (void)board;
    return 0;
}

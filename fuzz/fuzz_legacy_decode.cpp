// Any datagram that reaches the UDP socket goes through this decoder first.
#include "core/protocol/LegacyCanFdCodec.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const fenmoor::LegacyCanFdCodec codec;
    const QByteArray datagram(reinterpret_cast<const char*>(data), qsizetype(size));
    const fenmoor::DecodeResult result = codec.decode(datagram);

    // Frames and an error never come together, and one of them always comes.
    if (result.error.isEmpty() == result.frames.isEmpty())
        __builtin_trap();
    if (result.frames.size() > 12)
        __builtin_trap();
    for (const fenmoor::CanFrame& frame : result.frames) {
        if (frame.node > 15 || frame.payload.size() > 64 || !frame.sequence)
            __builtin_trap();
    }

    // What decodes and can be sent back decodes to the same frames.
    if (!result.frames.isEmpty()) {
        const auto sequence = std::uint8_t(*result.frames.first().sequence >> 8);
        const QByteArray again = codec.encodeResponse(result.frames, sequence);
        if (!again.isEmpty()) {
            const fenmoor::DecodeResult second = codec.decode(again);
            if (!second.error.isEmpty() || second.frames.size() != result.frames.size())
                __builtin_trap();
            for (qsizetype i = 0; i < second.frames.size(); ++i) {
                fenmoor::CanFrame expected = result.frames[i];
                expected.sequence = std::uint16_t(sequence << 8 | i);
                if (!(second.frames[i] == expected))
                    __builtin_trap();
            }
        }
    }
    return 0;
}

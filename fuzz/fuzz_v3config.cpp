#include "core/device/V3Config.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Any bytes as a legacy read reply (first byte: the node asked for), and as a
// value to encode. A decoded reply must encode back field by field in the
// byte order it was found in; swapping a motion payload twice is a no-op.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int node = data[0] % 17;
    const QByteArray reply(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    if (const auto decoded = fenmoor::v3::decode(reply, node)) {
        if (decoded->values.size() != 9 || decoded->values[1] != node)
            __builtin_trap();
        for (int id = 8; id <= 15; ++id) {
            const int offset = id == 8 ? 4 : id == 9 ? 5 : 6 + (id - 10) * 2;
            const QByteArray bytes = fenmoor::v3::encode(id, decoded->values[id - 7], decoded->bigEndian);
            if (!bytes.isEmpty() && bytes != reply.mid(offset, bytes.size()))
                __builtin_trap();
        }
    }
    if (size >= 10) {
        double value;
        std::memcpy(&value, data + 2, sizeof value);
        const QByteArray bytes = fenmoor::v3::encode(7 + data[1] % 11, value, data[1] & 0x80);
        if (!bytes.isEmpty() && (!std::isfinite(value) || bytes.size() > 4))
            __builtin_trap();
    }
    const QByteArray motion = reply.left(16);
    const QByteArray swapped = fenmoor::v3::swapMotion(motion);
    if (motion.size() == 16 ? fenmoor::v3::swapMotion(swapped) != motion : !swapped.isEmpty())
        __builtin_trap();
    return 0;
}

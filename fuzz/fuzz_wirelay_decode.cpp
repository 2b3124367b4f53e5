// The datagram header check: whatever it accepts must be exactly what the
// encoder would have written.
#include "core/protocol/WirelayV1Codec.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray datagram(reinterpret_cast<const char*>(data), qsizetype(size));
    fenmoor::WirelayPacket packet;
    QString error;
    const bool ok = fenmoor::WirelayV1Codec::decode(datagram, packet, error);
    if (ok != error.isEmpty())
        __builtin_trap();
    if (ok) {
        const QByteArray again =
            fenmoor::WirelayV1Codec::encode(packet.payload, packet.type, packet.sequence, packet.direction);
        if (again != datagram)
            __builtin_trap();
    }
    return 0;
}

#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace fenmoor {

// One datagram between the host and the adapter board, after its header.
struct WirelayPacket {
    std::uint8_t sequence = 0;
    std::uint8_t direction = 0;
    std::uint8_t type = 0;
    QByteArray payload;
};

// The adapter board's datagram: a 10-byte header, then the payload.
//
//   0..1   magic 0x5A51 ("QZ"), LE
//   2      sequence (the host always sends 1)
//   3      version 1
//   4      direction: 0x12 host to adapter, 0x21 adapter to host
//   5      type: 0xA1 configuration, 0xA2 downlink batch, 0xA3 uplink batch
//   6..7   payload length, LE
//   8..9   byte sum of the payload modulo 65536, LE
class WirelayV1Codec {
public:
    static constexpr std::uint16_t Magic = 0x5A51;
    static constexpr std::uint8_t Version = 1;
    static constexpr int HeaderSize = 10;
    static constexpr std::uint8_t HostToAdapter = 0x12;
    static constexpr std::uint8_t AdapterToHost = 0x21;
    static constexpr std::uint8_t ConfigurationType = 0xA1;
    static constexpr std::uint8_t DownlinkType = 0xA2;
    static constexpr std::uint8_t UplinkType = 0xA3;
    static constexpr int ConfigurationBlockSize = 38;
    static constexpr int ConfigurationBodySize = 4 * ConfigurationBlockSize;
    static constexpr std::uint32_t NominalBitrate = 1000000;

    // Empty for a payload of 65536 bytes or more.
    static QByteArray encode(const QByteArray& payload, std::uint8_t type, std::uint8_t sequence,
                             std::uint8_t direction);

    // Checks size, magic, version, length and checksum, not direction or type.
    // The packet is written only on success.
    static bool decode(const QByteArray& datagram, WirelayPacket& packet, QString& error);

    // The four channel blocks; empty unless the data rate is 5 or 8 Mbit/s.
    static QByteArray configurationBody(std::uint8_t board, std::uint32_t dataRate);

    static std::uint16_t checksum(const QByteArray& payload);
};

}  // namespace fenmoor

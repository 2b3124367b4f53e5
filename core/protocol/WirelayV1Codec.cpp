/*
 * Wraps payloads in the adapter board's datagram, checks and unwraps what comes back, and builds
 * the board's channel configuration. Encoding and decoding share the header offsets and the
 * checksum, so a change to one needs the same in the other. A configuration body is only a payload
 * and still needs encode to become a datagram.
 */
#include "core/protocol/WirelayV1Codec.h"

#include <QtEndian>

#include <numeric>

namespace fenmoor {

std::uint16_t WirelayV1Codec::checksum(const QByteArray& payload)
{
    const auto* bytes = reinterpret_cast<const uchar*>(payload.constData());
    // The sum is cut to 16 bits at the end: 258 bytes of 0xFF add up to 65790, which gives 254.
    return std::uint16_t(std::accumulate(bytes, bytes + payload.size(), std::uint32_t(0)));
}

QByteArray WirelayV1Codec::encode(const QByteArray& payload, std::uint8_t type, std::uint8_t sequence,
                                  std::uint8_t direction)
{
    if (payload.size() > 0xFFFF)
        return {};
    QByteArray datagram(HeaderSize, '\0');
    auto* header = reinterpret_cast<uchar*>(datagram.data());
    qToLittleEndian<std::uint16_t>(Magic, header);
    header[2] = sequence;
    header[3] = Version;
    header[4] = direction;
    header[5] = type;
    qToLittleEndian<std::uint16_t>(std::uint16_t(payload.size()), header + 6);
    qToLittleEndian<std::uint16_t>(checksum(payload), header + 8);
    // Appending may reallocate the buffer and leave header dangling, so the header is filled
    // first.
    datagram.append(payload);
    return datagram;
}

bool WirelayV1Codec::decode(const QByteArray& datagram, WirelayPacket& packet, QString& error)
{
    if (datagram.size() < HeaderSize) {
        error = QStringLiteral("UDP 报文短于 10 字节以太网帧头");
        return false;
    }
    const auto* header = reinterpret_cast<const uchar*>(datagram.constData());
    if (qFromLittleEndian<std::uint16_t>(header) != Magic || header[3] != Version) {
        error = QStringLiteral("以太网帧头或协议版本错误");
        return false;
    }
    // The addition is done in int, so a length of 65535 gives 65545 rather than wrapping.
    if (qFromLittleEndian<std::uint16_t>(header + 6) + HeaderSize != datagram.size()) {
        error = QStringLiteral("以太网报文长度字段与实际长度不匹配");
        return false;
    }
    QByteArray payload = datagram.mid(HeaderSize);
    if (qFromLittleEndian<std::uint16_t>(header + 8) != checksum(payload)) {
        error = QStringLiteral("以太网报文载荷累加和错误");
        return false;
    }
    packet.sequence = header[2];
    packet.direction = header[4];
    packet.type = header[5];
    packet.payload = std::move(payload);
    return true;
}

QByteArray WirelayV1Codec::configurationBody(std::uint8_t board, std::uint32_t dataRate)
{
    if (dataRate != 5000000 && dataRate != 8000000)
        return {};
    QByteArray body(ConfigurationBodySize, '\0');
    for (int channel = 0; channel < 4; ++channel) {
        // Blocks are 38 bytes apart, so channel 2 starts at byte 76; bytes not set here stay zero.
        auto* block = reinterpret_cast<uchar*>(body.data()) + channel * ConfigurationBlockSize;
        block[0] = board;
        block[1] = std::uint8_t(channel);
        qToLittleEndian<std::uint32_t>(NominalBitrate, block + 2);
        qToLittleEndian<std::uint32_t>(dataRate, block + 6);
        // The board firmware expects these two bytes set; their meaning is its own.
        block[23] = 1;
        block[27] = 1;
    }
    return body;
}

}  // namespace fenmoor

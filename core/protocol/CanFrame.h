#pragma once

#include "core/protocol/CommandCatalog.h"

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <string_view>

namespace fenmoor {

// Board number of an adapter address text: the text after the third dot read
// as an unsigned decimal number; 0 when there is no third dot, the text is not
// plain digits, or the number does not fit 32 bits. Replies are accepted
// against this whole number, so a board 300 does not answer for board 44.
constexpr std::uint64_t boardNumber(std::string_view address)
{
    // Plain index loops: this also runs at compile time in sanitizer builds,
    // where the library's search functions are not constant expressions.
    std::size_t position = 0;
    for (int dots = 0; dots < 3; ++dots) {
        while (position < address.size() && address[position] != '.')
            ++position;
        if (position == address.size())
            return 0;
        ++position;
    }
    if (position == address.size())
        return 0;
    std::uint64_t value = 0;
    for (; position < address.size(); ++position) {
        const char c = address[position];
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + std::uint64_t(c - '0');
        if (value > 0xFFFFFFFFull)
            return 0;
    }
    return value;
}

std::uint64_t boardNumber(QStringView address);

// The adapter address an operator typed, blanks around it ignored: exactly four
// decimal parts 0..255 without leading zeros ("127.0.0.1"). A null string for
// anything else: a part read as octal or hex, fewer or more parts, a bare
// number, a host name or IPv6 would otherwise reach another host.
QString typedAdapterAddress(QStringView typed);

// Board byte of a frame: the board number modulo 256.
constexpr std::uint8_t boardByte(std::string_view address) { return std::uint8_t(boardNumber(address) % 256); }
std::uint8_t boardByte(QStringView address);
inline std::uint8_t boardByte(const QString& address) { return boardByte(QStringView(address)); }
inline std::uint8_t boardByte(const char* address) { return boardByte(std::string_view(address)); }

// The adapter address used until the operator picks another one. It is on a
// private network; nothing in the tests or tools ever sends to it.
inline constexpr char defaultAdapterAddress[] = "192.168.10.20";
inline constexpr std::uint8_t defaultAdapterBoard = boardByte(std::string_view(defaultAdapterAddress));

// Identifier of the one built-in adapter protocol.
inline constexpr char defaultProtocolId[] = "corvane.wirelay.canfd.v1";

// One CAN FD frame. The ranges (channel 0..3, node 0..15 or 31, payload 0..64
// bytes) are checked by the codecs and the command catalogue, not here.
struct CanFrame {
    std::uint8_t board = defaultAdapterBoard;
    std::uint8_t channel = 0;
    std::uint8_t node = 1;
    Command command = Command(0);
    QByteArray payload;
    QDateTime timestamp;                    // receive time; null until stamped
    std::optional<std::uint16_t> sequence;  // (datagram sequence << 8) | container index

    friend bool operator==(const CanFrame&, const CanFrame&) = default;
};

// One joint: adapter, CAN channel, motor id.
struct DeviceAddress {
    QString ip = QString::fromLatin1(defaultAdapterAddress);
    std::uint8_t channel = 0;
    std::uint8_t id = 1;

    // "ip / CAN channel / Mid": the display and de-duplication text of a joint.
    QString key() const;

    friend bool operator==(const DeviceAddress&, const DeviceAddress&) = default;
};

// What a transport is opened with.
struct DeviceSession {
    DeviceAddress address;
    std::int32_t bitrate = 5000000;  // CAN FD data phase, bit/s: 5000000 or 8000000
    QString protocol = QString::fromLatin1(defaultProtocolId);

    friend bool operator==(const DeviceSession&, const DeviceSession&) = default;
};

// One adapter board of the device registry; the registry fills it.
struct BoardProfile {
    QString ip;
    std::uint32_t bitrate = 0;
    QString protocol;

    friend bool operator==(const BoardProfile&, const BoardProfile&) = default;
};

// The device under test.
struct Identity {
    QString deviceType = QStringLiteral("03");
    QString deviceId;
    QString serial;

    friend bool operator==(const Identity&, const Identity&) = default;
};

// Every value other than Simulated means UDP.
enum TransportKind : int {
    Simulated = 0,
    Udp = 1,
};

// Registers the records above with Qt's meta-type system (idempotent).
void registerProtocolMetaTypes();

}  // namespace fenmoor

Q_DECLARE_METATYPE(fenmoor::CanFrame)
Q_DECLARE_METATYPE(fenmoor::DeviceAddress)
Q_DECLARE_METATYPE(fenmoor::DeviceSession)
Q_DECLARE_METATYPE(fenmoor::BoardProfile)
Q_DECLARE_METATYPE(fenmoor::Identity)

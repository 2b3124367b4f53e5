#pragma once

// Addresses, sessions and frames as the tests, benchmarks and fuzz targets
// build them. Every address is on loopback (127.0.0.x): the simulated drive
// takes any address, a fake adapter binds its own.
//
//   service.connectSession(sessionFor(loopbackAdapter(5), 0, 2));
//   front.connectDevice(loopbackJoint(4));                 // 127.0.0.5 / CAN 0 / M4
//   transport.send(frame(1, CAN_CMD_MOTOR_CONTROL, QByteArray(16, '\0')));
//   registry.addMotor(jointAt("127.0.0.5/2/7"));

#include "core/protocol/CanFrame.h"
#include "core/protocol/LegacyCanFdCodec.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace fenmoor::test {

// "127.0.0.<n>".
inline QString loopbackAdapter(int n) { return QStringLiteral("127.0.0.%1").arg(n); }

// Motor `id` on channel 0 of the adapter at `ip`.
inline DeviceAddress loopbackJoint(int id = 1, const QString& ip = QStringLiteral("127.0.0.5"))
{
    DeviceAddress address;
    address.ip = ip;
    address.channel = 0;
    address.id = std::uint8_t(id);
    return address;
}

// An "ip/channel/id" entry, as the tables of the registry tests write joints.
inline DeviceAddress jointAt(const QString& entry)
{
    const QStringList parts = entry.split(QLatin1Char('/'));
    return DeviceAddress{parts.value(0), std::uint8_t(parts.value(1).toInt()), std::uint8_t(parts.value(2).toInt())};
}

inline DeviceSession sessionFor(const QString& ip = QStringLiteral("127.0.0.7"), int channel = 1, int node = 3,
                                int bitrate = 5000000)
{
    DeviceSession session;
    session.address.ip = ip;
    session.address.channel = std::uint8_t(channel);
    session.address.id = std::uint8_t(node);
    session.bitrate = bitrate;
    return session;
}

// A frame to `node` on channel 0 of the default board.
inline CanFrame frame(int node, Command command, QByteArray payload = {})
{
    CanFrame frame;
    frame.node = std::uint8_t(node);
    frame.command = command;
    frame.payload = std::move(payload);
    return frame;
}

// A frame to the joint at `address`, on the board its address names.
inline CanFrame frameFor(const DeviceAddress& address, Command command, QByteArray payload = {})
{
    CanFrame frame;
    frame.board = boardByte(address.ip);
    frame.channel = address.channel;
    frame.node = address.id;
    frame.command = command;
    frame.payload = std::move(payload);
    return frame;
}

// The joint's answer to `request`: addressed like it, with `payload`.
inline CanFrame replyTo(const CanFrame& request, QByteArray payload)
{
    CanFrame reply;
    reply.board = request.board;
    reply.channel = request.channel;
    reply.node = request.node;
    reply.command = request.command;
    reply.payload = std::move(payload);
    return reply;
}

// The version reply, firmware V<major>-<minor>; the fakes answer V3-118
// unless a test sets its own.
inline QByteArray versionPayload(int major = 3, int minor = 118)
{
    return LegacyCanFdCodec::u16(std::uint16_t(major)) + LegacyCanFdCodec::u16(std::uint16_t(minor));
}

}  // namespace fenmoor::test

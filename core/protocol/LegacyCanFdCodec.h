#pragma once

#include "core/protocol/CanFrame.h"
#include "core/protocol/DeviceTypes.h"
#include "core/protocol/Protocol.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>

namespace fenmoor {

// The adapter protocol in use: CAN FD containers inside adapter datagrams.
// Besides its codec role it hosts the stateless payload helpers that every
// layer building or reading a drive payload uses.
class LegacyCanFdCodec : public Protocol {
public:
    // Most joints one downlink batch may address; a trailing joint-status
    // poll may ride along with a motion batch.
    static constexpr int MaxBatchJoints = 7;

    QString id() const override;
    // One frame whose payload has exactly its catalogue length: 84 bytes.
    QByteArray encode(const CanFrame& frame, std::uint8_t sequence) const override;
    // Up to seven frames of one command for distinct nodes 1..15 on one board
    // and channel, plus an optional trailing command-51 frame after command-4
    // frames.
    QByteArray encodeBatch(const QList<CanFrame>& frames, std::uint8_t sequence) const override;
    // An uplink batch; damaged containers are dropped as long as one survives.
    DecodeResult decode(const QByteArray& datagram) const override;
    // The 162-byte board configuration.
    QByteArray configuration(std::uint8_t board, std::uint32_t dataRate, std::uint8_t sequence) const override;

    // What the adapter board sends back: frames as uplink containers.
    QByteArray encodeResponse(const QList<CanFrame>& frames, std::uint8_t sequence) const;

    // ---- Payload field helpers (stateless; defined in LegacyCanFdPayload.cpp) ----

    // Bounded little-endian readers: 0 (readFloat: a quiet NaN) when the
    // offset is negative or too few bytes remain.
    static std::uint16_t readU16(const QByteArray& payload, int offset);
    static std::int32_t readI32(const QByteArray& payload, int offset);
    static float readFloat(const QByteArray& payload, int offset);

    // Little-endian writers.
    static QByteArray u16(std::uint16_t value);
    static QByteArray u32(std::uint32_t value);
    static QByteArray floats(std::initializer_list<float> values);

    // Payload bytes of a CAN FD DLC (canFdLength).
    static int dataLength(std::uint8_t dlc);

    // The 16-byte command-4 request; empty unless every value is finite and
    // Kp and Kd lie in 0..3276.7.
    static QByteArray motion(const Motion& target);

    // The command-4 feedback (first 16 bytes); empty when the payload is short
    // or position, velocity or torque is not finite. `time` is left at 0.
    static std::optional<Telemetry> telemetry(const QByteArray& payload);

    // CRC-32: polynomial 0x04C11DB7, initial 0, MSB first, no reflection, no
    // final XOR (firmware images and fault recordings).
    static std::uint32_t crc32(const QByteArray& data);

    // ---- end of payload field helpers ----
};

}  // namespace fenmoor

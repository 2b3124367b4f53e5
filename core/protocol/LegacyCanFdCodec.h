#pragma once

#include "core/protocol/CanFrame.h"
#include "core/protocol/Protocol.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

namespace fenmoor {

// The protocol in use: CAN FD containers inside adapter datagrams.
class LegacyCanFdCodec : public Protocol {
public:
    // Most joints one downlink batch may address; a trailing joint-status
    // poll may ride along with a motion batch.
    static constexpr int MaxBatchJoints = 7;
    static constexpr int MaxUplinkContainers = 12;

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
};

}  // namespace fenmoor

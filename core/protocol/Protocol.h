#pragma once

#include "core/protocol/CanFrame.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

namespace fenmoor {

// Frames of one received datagram, in container order, or the reason it was
// refused. A transport passes on the frames only when the error is empty.
struct DecodeResult {
    QList<CanFrame> frames;
    QString error;
};

// A wire format between frames and adapter datagrams. A transport owns one and
// knows nothing of the bytes itself.
class Protocol {
public:
    virtual ~Protocol();

    virtual QString id() const = 0;
    // Empty when the frame may not be sent.
    virtual QByteArray encode(const CanFrame& frame, std::uint8_t sequence) const = 0;
    // One datagram for all frames. By default only a single frame can go.
    virtual QByteArray encodeBatch(const QList<CanFrame>& frames, std::uint8_t sequence) const;
    virtual DecodeResult decode(const QByteArray& datagram) const = 0;
    // Empty when the board cannot be configured for that data rate.
    virtual QByteArray configuration(std::uint8_t board, std::uint32_t dataRate, std::uint8_t sequence) const = 0;
};

}  // namespace fenmoor

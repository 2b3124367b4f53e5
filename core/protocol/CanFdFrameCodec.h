#pragma once

#include "core/protocol/CanFrame.h"

#include <QByteArray>
#include <QString>

namespace fenmoor {

// One CAN FD frame in the fixed-size container the adapter board carries inside
// its datagrams: 74 bytes towards a joint (downlink), 82 bytes back (uplink).
//
//   0      board
//   1      channel
//   2..5   CAN id, LE: bits 0..3 node, bit 4 drive-return flag, bits 5..10 command
//   6..9   format word, LE: 0x30 | DLC
//   10..   payload, zero padded to the container size
//
// Encoders return an empty array when they refuse; decoders return false and
// replace the error text.
class CanFdFrameCodec {
public:
    static constexpr int TxContainerSize = 74;
    static constexpr int RxContainerSize = 82;
    static constexpr int PayloadOffset = 10;
    static constexpr std::uint32_t ReturnFlag = 0x10;
    static constexpr std::uint32_t FormatBits = 0x30;
    static constexpr std::uint8_t BroadcastNode = 31;
    static constexpr std::uint8_t BroadcastCommand = 28;

    static QByteArray encode(const CanFrame& frame, int containerSize, bool uplink);
    static QByteArray encodeTx(const CanFrame& frame);
    static QByteArray encodeRx(const CanFrame& frame);

    // Leaves the frame's timestamp and sequence as they were. On a catalogue
    // length mismatch the frame already holds the decoded fields.
    static bool decode(const QByteArray& container, int expectedSize, bool uplink, CanFrame& frame, QString& error);
    static bool decodeTx(const QByteArray& container, CanFrame& frame, QString& error);
    static bool decodeRx(const QByteArray& container, CanFrame& frame, QString& error);
};

}  // namespace fenmoor

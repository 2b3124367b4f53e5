/*
 * Wraps CAN frames into containers and those into adapter datagrams, and unwraps them again. Going
 * out, each frame becomes a container through CanFdFrameCodec, and WirelayV1Codec puts the joined
 * containers into one datagram with its type, direction and sequence. Coming in, decode reverses
 * the two layers. The encoders report refusal by an empty array, while decode reports through the
 * error of its result. The codec holds no state, so the caller supplies the sequence number.
 */
#include "core/protocol/LegacyCanFdCodec.h"

#include "core/protocol/CanFdFrameCodec.h"
#include "core/protocol/CommandCatalog.h"
#include "core/protocol/WirelayV1Codec.h"

namespace fenmoor {

QString LegacyCanFdCodec::id() const { return QString::fromLatin1(defaultProtocolId); }

QByteArray LegacyCanFdCodec::encode(const CanFrame& frame, std::uint8_t sequence) const
{
    if (!validRequestPayload(std::uint8_t(frame.command), int(frame.payload.size())))
        return {};
    const QByteArray container = CanFdFrameCodec::encodeTx(frame);
    if (container.isEmpty())
        return {};
    return WirelayV1Codec::encode(container, WirelayV1Codec::DownlinkType, sequence, WirelayV1Codec::HostToAdapter);
}

// All or nothing: one unsuitable frame makes the whole batch empty, so a joint is not silently
// left out.
QByteArray LegacyCanFdCodec::encodeBatch(const QList<CanFrame>& frames, std::uint8_t sequence) const
{
    if (frames.isEmpty())
        return {};
    const CanFrame& first = frames.constFirst();
    // The trailing poll does not count towards the joint limit, so seven motion frames plus one
    // poll pass as eight frames. After any other first command, a last frame of command 51 is an
    // ordinary member and must match the first.
    const bool statusRidesAlong = frames.size() >= 2 && first.command == CAN_CMD_MOTOR_CONTROL
        && frames.constLast().command == CAN_CMD_GET_JOINTSTATUS;
    const qsizetype counted = statusRidesAlong ? frames.size() - 1 : frames.size();
    if (counted > MaxBatchJoints)
        return {};

    QByteArray containers;
    containers.reserve(frames.size() * CanFdFrameCodec::TxContainerSize);
    std::uint16_t seenNodes = 0;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const CanFrame& frame = frames.at(i);
        if (frame.board != first.board || frame.channel != first.channel)
            return {};
        // This range check must precede the shift below, which needs the node to be a valid bit
        // number of the 16-bit mask.
        if (frame.node < 1 || frame.node > 15)
            return {};
        if (!validRequestPayload(std::uint8_t(frame.command), int(frame.payload.size())))
            return {};
        // Only counted frames must share the command and have distinct nodes. The trailing poll
        // skips this, so it may address a node that already has a motion frame.
        if (i < counted) {
            const std::uint16_t bit = std::uint16_t(1u << frame.node);
            if (frame.command != first.command || (seenNodes & bit) != 0)
                return {};
            seenNodes |= bit;
        }
        const QByteArray container = CanFdFrameCodec::encodeTx(frame);
        if (container.isEmpty())
            return {};
        containers.append(container);
    }
    return WirelayV1Codec::encode(containers, WirelayV1Codec::DownlinkType, sequence, WirelayV1Codec::HostToAdapter);
}

QByteArray LegacyCanFdCodec::encodeResponse(const QList<CanFrame>& frames, std::uint8_t sequence) const
{
    QByteArray containers;
    containers.reserve(frames.size() * CanFdFrameCodec::RxContainerSize);
    for (const CanFrame& frame : frames) {
        const QByteArray container = CanFdFrameCodec::encodeRx(frame);
        if (container.isEmpty())
            return {};
        containers.append(container);
    }
    return WirelayV1Codec::encode(containers, WirelayV1Codec::UplinkType, sequence, WirelayV1Codec::AdapterToHost);
}

// Errors of the datagram itself end decoding at once, whereas errors of single containers are set
// aside until it is known whether any frame survived.
DecodeResult LegacyCanFdCodec::decode(const QByteArray& datagram) const
{
    DecodeResult result;
    WirelayPacket packet;
    if (!WirelayV1Codec::decode(datagram, packet, result.error))
        return result;
    if (packet.direction != WirelayV1Codec::AdapterToHost || packet.type != WirelayV1Codec::UplinkType) {
        result.error = QStringLiteral("收到的 UDP 报文不是 CAN FD 上行应答");
        return result;
    }
    constexpr int size = CanFdFrameCodec::RxContainerSize;
    const qsizetype length = packet.payload.size();
    // A whole number of containers is required, so each slice taken in the loop is complete.
    if (length < 1 || length > 1024 || length % size != 0) {
        result.error = QStringLiteral("CAN FD 上行容器总长度无效");
        return result;
    }

    QString firstError;
    const qsizetype count = length / size;
    result.frames.reserve(count);
    for (qsizetype k = 0; k < count; ++k) {
        CanFrame frame;
        QString error;
        if (CanFdFrameCodec::decodeRx(packet.payload.mid(k * size, size), frame, error)) {
            // The high byte is the datagram's sequence and the low part the container's position:
            // sequence 0x12 and k = 3 give 0x1203. Dropped containers still use up their position,
            // so the numbers can have gaps.
            frame.sequence = std::uint16_t(packet.sequence << 8 | k);
            result.frames.append(std::move(frame));
        } else if (firstError.isEmpty()) {
            // Only the first container error is kept, and it is reported only if no frame was
            // decoded.
            firstError = error;
        }
    }
    // One damaged container must not cost the replies of the other joints.
    if (result.frames.isEmpty())
        result.error = firstError;
    return result;
}

QByteArray LegacyCanFdCodec::configuration(std::uint8_t board, std::uint32_t dataRate, std::uint8_t sequence) const
{
    // An empty body means the board or data rate was not accepted, and that is passed on as an
    // empty datagram.
    const QByteArray body = WirelayV1Codec::configurationBody(board, dataRate);
    if (body.isEmpty())
        return {};
    return WirelayV1Codec::encode(body, WirelayV1Codec::ConfigurationType, sequence, WirelayV1Codec::HostToAdapter);
}

}  // namespace fenmoor

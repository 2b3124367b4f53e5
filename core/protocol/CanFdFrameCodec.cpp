/*
 * Converts between CanFrame and the fixed-size adapter container in both directions. The Tx and Rx
 * wrappers fix size and direction for one shared encode and one shared decode. Encoding checks the
 * field ranges and that the payload fits; decoding goes further and holds the payload length
 * against the command catalogue. No state is kept between calls.
 */
#include "core/protocol/CanFdFrameCodec.h"

#include "core/protocol/CommandCatalog.h"

#include <QtEndian>

namespace fenmoor {

namespace {

bool isBroadcast(std::uint8_t command, std::uint8_t node)
{
    return command == CanFdFrameCodec::BroadcastCommand && node == CanFdFrameCodec::BroadcastNode;
}

}  // namespace

QByteArray CanFdFrameCodec::encode(const CanFrame& frame, int containerSize, bool uplink)
{
    const auto command = std::uint8_t(frame.command);
    if (frame.channel > 3)
        return {};
    // The command-28 broadcast is the one frame addressed to node 31, and only
    // the host sends it; a reply always names the node that answers.
    const bool broadcast = !uplink && isBroadcast(command, frame.node);
    // The id has four bits for the node and six for the command, so larger values would spill into
    // neighbouring fields.
    if (!broadcast && (frame.node > 15 || command >= 64))
        return {};
    if (frame.payload.size() > 64)
        return {};
    const int dlc = canFdDlcForLength(int(frame.payload.size()));
    // The room needed follows the DLC, not the payload: 18 bytes round up to DLC 11, which is 20
    // bytes, so the container must hold at least 30.
    if (dlc < 0 || containerSize < PayloadOffset + canFdLength(std::uint8_t(dlc)))
        return {};

    // The zero fill also supplies the padding between the payload's end and the DLC length.
    QByteArray container(containerSize, '\0');
    auto* bytes = reinterpret_cast<uchar*>(container.data());
    bytes[0] = frame.board;
    bytes[1] = frame.channel;
    // Command 24 to node 3 gives 768 | 3 = 0x303, and 0x313 as a reply. The broadcast gives 0x39F,
    // where node 31 itself sets bit 4.
    std::uint32_t canId = std::uint32_t(command) << 5 | frame.node;
    if (uplink)
        canId |= ReturnFlag;
    qToLittleEndian<std::uint32_t>(canId, bytes + 2);
    qToLittleEndian<std::uint32_t>(FormatBits | std::uint32_t(dlc), bytes + 6);
    std::copy(frame.payload.cbegin(), frame.payload.cend(), container.begin() + PayloadOffset);
    return container;
}

QByteArray CanFdFrameCodec::encodeTx(const CanFrame& frame) { return encode(frame, TxContainerSize, false); }

QByteArray CanFdFrameCodec::encodeRx(const CanFrame& frame) { return encode(frame, RxContainerSize, true); }

bool CanFdFrameCodec::decode(const QByteArray& container, int expectedSize, bool uplink, CanFrame& frame,
                             QString& error)
{
    // The second test keeps the header reads below inside the array even if a caller expects a
    // smaller size.
    if (container.size() != expectedSize || container.size() < PayloadOffset) {
        error = uplink ? QStringLiteral("CAN FD 上行容器长度不是 82 字节")
                       : QStringLiteral("CAN FD 下行容器长度不是 74 字节");
        return false;
    }
    const auto* bytes = reinterpret_cast<const uchar*>(container.constData());
    const auto canId = qFromLittleEndian<std::uint32_t>(bytes + 2);
    const auto format = qFromLittleEndian<std::uint32_t>(bytes + 6);
    // The mask keeps the code within 0..15, so the length is never -1.
    const int length = canFdLength(std::uint8_t(format & 0x0F));
    const auto command = std::uint8_t((canId >> 5) & 0x3F);
    // Only a downlink container can be the broadcast: every reply has the
    // return flag set, so a command-28 reply from node 15 has the same low
    // five bits as the broadcast and still comes from node 15.
    const bool broadcast = !uplink && command == BroadcastCommand && (canId & 0x1F) == 0x1F;

    if (!uplink) {
        // A request id must fit 11 bits, and the upper half of the format byte must be the 3 from
        // FormatBits. Replies are not held to this.
        if (canId > 0x7FF || bytes[1] > 3 || ((format >> 4) & 0x0F) != 3) {
            error = QStringLiteral("不支持的 CAN FD 帧格式");
            return false;
        }
        if ((canId & ReturnFlag) != 0 && !broadcast) {
            error = QStringLiteral("CAN FD 下行帧错误设置驱动器返回标志 bit4");
            return false;
        }
    }

    frame.board = bytes[0];
    frame.channel = bytes[1];
    // The mask drops the return flag, so 0x313 yields node 3; the broadcast needs its own case, or
    // it would come out as node 15.
    frame.node = broadcast ? BroadcastNode : std::uint8_t(canId & 0x0F);
    frame.command = Command(command);
    frame.payload = container.mid(PayloadOffset, length);

    // Requests must have exactly a catalogued length, while replies need only reach a minimum.
    if (!uplink && !validRequestPayload(command, length)) {
        error = QStringLiteral("CAN FD 请求 DLC 与命令目录不匹配");
        return false;
    }
    if (uplink && !validResponsePayload(command, length)) {
        error = QStringLiteral("CAN FD 应答 DLC 与命令目录不匹配");
        return false;
    }
    return true;
}

bool CanFdFrameCodec::decodeTx(const QByteArray& container, CanFrame& frame, QString& error)
{
    return decode(container, TxContainerSize, false, frame, error);
}

bool CanFdFrameCodec::decodeRx(const QByteArray& container, CanFrame& frame, QString& error)
{
    return decode(container, RxContainerSize, true, frame, error);
}

}  // namespace fenmoor

#include "core/protocol/CanFrame.h"

namespace fenmoor {

std::uint64_t boardNumber(QStringView address)
{
    // Anything outside Latin-1 cannot be a digit or a dot, so the conversion
    // cannot turn a bad text into a good one.
    const QByteArray text = address.toLatin1();
    return boardNumber(std::string_view(text.constData(), std::size_t(text.size())));
}

std::uint8_t boardByte(QStringView address) { return std::uint8_t(boardNumber(address) % 256); }

QString DeviceAddress::key() const
{
    // The multi-argument form keeps a '%' in the address text from being
    // taken as a placeholder.
    return QStringLiteral("%1 / CAN %2 / M%3").arg(ip, QString::number(channel), QString::number(id));
}

void registerProtocolMetaTypes()
{
    qRegisterMetaType<CanFrame>();
    qRegisterMetaType<DeviceAddress>();
    qRegisterMetaType<DeviceSession>();
    qRegisterMetaType<BoardProfile>();
    qRegisterMetaType<Identity>();
}

}  // namespace fenmoor

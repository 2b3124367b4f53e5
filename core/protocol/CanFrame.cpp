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

QString typedAdapterAddress(QStringView typed)
{
    const QStringView text = typed.trimmed();
    qsizetype parts = 0;
    for (const QStringView part : text.split(QLatin1Char('.'))) {
        if (++parts > 4 || part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.front() == QLatin1Char('0')))
            return {};
        int value = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return {};
            value = value * 10 + (c.unicode() - '0');
        }
        if (value > 255)
            return {};
    }
    if (parts != 4)
        return {};
    return text.toString();
}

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

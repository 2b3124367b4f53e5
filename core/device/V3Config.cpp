/*
 * Converts joint parameters between engineering values and wire bytes, and works out a joint's
 * byte order from its read reply. Decoding reads the reply twice, as received and with its
 * multi-byte fields reversed, and accepts it only if exactly one reading is plausible. The
 * resulting flag has the form encode expects for later writes.
 */
#include "core/device/V3Config.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace fenmoor::v3 {

namespace {

// Offsets of the multi-byte fields in the read reply, with their widths.
struct Span {
    int offset;
    int width;
};
// Bytes 4 and 5 are single-byte fields, so they are absent here and read the same in both orders.
constexpr Span multiByteFields[] = {{0, 4}, {6, 2}, {8, 2}, {10, 2}, {12, 2}, {14, 2}, {16, 2}};

void reverse(QByteArray& bytes, int offset, int width)
{
    std::reverse(bytes.begin() + offset, bytes.begin() + offset + width);
}

std::optional<QList<double>> plausibleReading(const QByteArray& reply, int nodeId)
{
    const auto* in = reinterpret_cast<const uchar*>(reply.constData());
    const float gear = qFromLittleEndian<float>(in);
    const double bandwidth = qFromLittleEndian<quint16>(in + 6);
    // Values are appended in id order, so index i holds parameter i + 7; the checks below and
    // callers depend on that.
    QList<double> values{double(gear), double(nodeId), double(in[5]), bandwidth};
    for (int offset = 8; offset <= 16; offset += 2)
        values.append(double(qFromLittleEndian<quint16>(in + offset)) / 10.0);
    const double under = values[5];
    const double over = values[6];
    // The gear ratio separates the orders well: 1.0 is 00 00 80 3F in little-endian, and reversed
    // it reads as a tiny number far below 0.99.
    const bool plausible = std::isfinite(gear) && std::fabs(double(gear)) >= 0.99 && std::fabs(double(gear)) <= 500.0
        && bandwidth > 0 && under < over && over <= 1000 && values[7] > 0 && values[7] <= 500 && values[8] > 0
        && values[8] <= 500;
    if (!plausible)
        return std::nullopt;
    return values;
}

}  // namespace

const Field& field(int id)
{
    static const QList<Field> fields = {
        {QStringLiteral("减速比"), QStringLiteral("/"), 1, 500, 6},
        {QStringLiteral("关节 ID"), QStringLiteral("/"), 1, 15, 0},
        {QStringLiteral("CAN 超时"), QStringLiteral("ms"), 0, 255, 0},
        {QStringLiteral("电流环带宽"), QStringLiteral("Hz"), 1, 65535, 0},
        {QStringLiteral("限制扭矩"), QStringLiteral("N·m"), 0.1, 6553.5, 1},
        {QStringLiteral("欠压阈值"), QStringLiteral("V"), 0, 999, 1},
        {QStringLiteral("过压阈值"), QStringLiteral("V"), 1, 1000, 1},
        {QStringLiteral("电机过温阈值"), QStringLiteral("°C"), 1, 500, 1},
        {QStringLiteral("驱动器过温阈值"), QStringLiteral("°C"), 1, 500, 1},
    };
    static const Field none;
    if (id < 7 || id > 15)
        return none;
    return fields[id - 7];
}

QByteArray encode(int id, double value, bool bigEndian)
{
    // NaN must be refused here because it would pass both range comparisons below.
    if (id < 7 || id > 15 || !std::isfinite(value))
        return {};
    const Field& row = field(id);
    if (value < row.minimum || value > row.maximum)
        return {};

    QByteArray out;
    if (id == 7) {
        out.resize(4);
        qToLittleEndian<float>(float(value), out.data());
    } else if (id <= 10) {
        const double whole = std::round(value);
        if (std::fabs(value - whole) > 1e-6)
            return {};
        if (id == 10) {
            out.resize(2);
            qToLittleEndian<quint16>(quint16(whole), out.data());
        } else {
            out = QByteArray(1, char(quint8(whole)));
        }
    } else {
        // Ids 11 to 15 travel as tenths: 12.3 becomes 123, sent as 7B 00 or 00 7B, while 12.34 is
        // refused. The largest limit, 6553.5, gives 65535 and just fits 16 bits.
        const double tenths = std::round(value * 10.0);
        if (std::fabs(value - tenths / 10.0) > 1e-6)
            return {};
        out.resize(2);
        qToLittleEndian<quint16>(quint16(tenths), out.data());
    }
    if (bigEndian)
        std::reverse(out.begin(), out.end());
    return out;
}

std::optional<Decoded> decode(const QByteArray& reply, int nodeId)
{
    // The size test must come first, as it guards the read of byte 4. In a 20-byte reply the last
    // two bytes are ignored.
    if ((reply.size() != 18 && reply.size() != 20) || nodeId < 1 || nodeId > 15 || quint8(reply[4]) != nodeId)
        return std::nullopt;
    QByteArray swapped = reply;
    for (const Span& span : multiByteFields)
        reverse(swapped, span.offset, span.width);
    const auto little = plausibleReading(reply, nodeId);
    const auto big = plausibleReading(swapped, nodeId);
    if (little.has_value() == big.has_value())
        return std::nullopt;
    return Decoded{little ? *little : *big, big.has_value()};
}

QByteArray swapMotion(QByteArray payload)
{
    if (payload.size() != 16)
        return {};
    // Reversal undoes itself, so the same call converts in either direction.
    for (const Span& span : {Span{0, 4}, Span{4, 4}, Span{8, 4}, Span{12, 2}, Span{14, 2}})
        reverse(payload, span.offset, span.width);
    return payload;
}

}  // namespace fenmoor::v3

// Payload field helpers of LegacyCanFdCodec. The codec role lives in
// LegacyCanFdCodec.cpp.
#include "core/protocol/LegacyCanFdCodec.h"

#include "core/protocol/CommandCatalog.h"

#include <QtEndian>

#include <bit>
#include <cmath>

namespace fenmoor {

namespace {

// The sum is made in qsizetype, so where that is 64 bits wide a large offset cannot overflow int.
// A field ending exactly at the payload's end fits.
bool fits(const QByteArray& payload, int offset, int width)
{
    return offset >= 0 && qsizetype(offset) + width <= payload.size();
}

// Tenths of a gain in 0..3276.7, rounded half away from zero.
std::uint16_t tenths(float gain) { return std::uint16_t(std::lround(double(gain) * 10.0)); }

// The upper limit makes tenths() yield at most 32767, which fits its 16-bit result. NaN and
// infinity must be refused here, before they reach lround.
bool validGain(float gain) { return std::isfinite(gain) && gain >= 0.0f && gain <= 3276.7f; }

}  // namespace

// The fallback 0 looks the same as a transmitted zero, so a caller that must tell them apart has
// to check the payload size first, as telemetry() does.
std::uint16_t LegacyCanFdCodec::readU16(const QByteArray& payload, int offset)
{
    if (!fits(payload, offset, 2))
        return 0;
    return qFromLittleEndian<quint16>(payload.constData() + offset);
}

std::int32_t LegacyCanFdCodec::readI32(const QByteArray& payload, int offset)
{
    if (!fits(payload, offset, 4))
        return 0;
    return qFromLittleEndian<qint32>(payload.constData() + offset);
}

// A missing field comes back as NaN rather than 0, so an isfinite test catches it.
float LegacyCanFdCodec::readFloat(const QByteArray& payload, int offset)
{
    if (!fits(payload, offset, 4))
        return std::bit_cast<float>(0x7FC00000u);
    return std::bit_cast<float>(qFromLittleEndian<quint32>(payload.constData() + offset));
}

QByteArray LegacyCanFdCodec::u16(std::uint16_t value)
{
    QByteArray bytes(2, Qt::Uninitialized);
    qToLittleEndian<quint16>(value, bytes.data());
    return bytes;
}

QByteArray LegacyCanFdCodec::u32(std::uint32_t value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(value, bytes.data());
    return bytes;
}

// Each float is converted through its bit pattern, which keeps the byte order the same on any
// host. No values give an empty array.
QByteArray LegacyCanFdCodec::floats(std::initializer_list<float> values)
{
    QByteArray bytes(qsizetype(values.size()) * 4, Qt::Uninitialized);
    char* out = bytes.data();
    for (const float value : values) {
        qToLittleEndian<quint32>(std::bit_cast<quint32>(value), out);
        out += 4;
    }
    return bytes;
}

int LegacyCanFdCodec::dataLength(std::uint8_t dlc) { return canFdLength(dlc); }

// Three floats sit at offsets 0, 4 and 8, and the gains at 12 and 14, so all 16 uninitialized
// bytes get written. A Kp of 12.5 is sent as 125, the bytes 7D 00.
QByteArray LegacyCanFdCodec::motion(const Motion& target)
{
    if (!std::isfinite(target.position) || !std::isfinite(target.velocity) || !std::isfinite(target.torque)
        || !validGain(target.kp) || !validGain(target.kd))
        return {};
    QByteArray bytes(16, Qt::Uninitialized);
    char* out = bytes.data();
    qToLittleEndian<quint32>(std::bit_cast<quint32>(target.position), out);
    qToLittleEndian<quint32>(std::bit_cast<quint32>(target.velocity), out + 4);
    qToLittleEndian<quint32>(std::bit_cast<quint32>(target.torque), out + 8);
    qToLittleEndian<quint16>(tenths(target.kp), out + 12);
    qToLittleEndian<quint16>(tenths(target.kd), out + 14);
    return bytes;
}

std::optional<Telemetry> LegacyCanFdCodec::telemetry(const QByteArray& payload)
{
    // With 16 bytes assured, none of the readers below can return its fallback value. Longer
    // payloads are accepted and the rest is ignored.
    if (payload.size() < 16)
        return std::nullopt;
    Telemetry sample;
    sample.position = readFloat(payload, 0);
    sample.velocity = readFloat(payload, 4);
    sample.torque = readFloat(payload, 8);
    if (!std::isfinite(sample.position) || !std::isfinite(sample.velocity) || !std::isfinite(sample.torque))
        return std::nullopt;
    // Temperatures are signed hundredths of a degree, so the raw value must pass through qint16
    // before scaling: 0xFE0C is -500, or -5 °C. Without the cast it would read as 650.36 °C.
    sample.motorTemperature = float(qint16(readU16(payload, 12))) / 100.0f;
    sample.driverTemperature = float(qint16(readU16(payload, 14))) / 100.0f;
    return sample;
}

std::uint32_t LegacyCanFdCodec::crc32(const QByteArray& data)
{
    // Bitwise on purpose: no table, eight shift steps per byte.
    std::uint32_t crc = 0;
    for (const char byte : data) {
        // Each byte enters at the top because the CRC runs MSB first. For the single byte 0x01,
        // seven shifts bring its bit to the top and the eighth replaces it with the polynomial,
        // giving 0x04C11DB7. Empty data gives 0.
        crc ^= std::uint32_t(std::uint8_t(byte)) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

}  // namespace fenmoor

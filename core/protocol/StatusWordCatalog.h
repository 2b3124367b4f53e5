#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace fenmoor {

// Bit numbers of the drive's 16-bit status (fault) word.
enum class MotorStatusFlag : std::uint8_t {
    OVER_VOLTAGE_PROTECTION = 0,
    UNDER_VOLTAGE_PROTECTION = 1,
    OVER_CURRENT_PROTECTION = 2,
    MOTOR_OVER_TEMPERATURE = 3,
    DRIVER_OVER_TEMPERATURE = 4,
    CAN_TIMEOUT = 5,
    MOTOR_TEMPERATURE_SENSOR_LOST = 6,
    JOINT_INIT_ROTATION = 7,
    OUTPUT_ENCODER_CALIBRATION_FAILED = 8,
    OUTPUT_ENCODER_LOST = 9,
    INPUT_ENCODER_LOST = 10,
    INPUT_ENCODER_COMPENSATION_ABNORMAL = 11,
    CURRENT_SAMPLING_BIAS_ABNORMAL = 12,
    UVW_PHASE_OVER_CURRENT = 13,
    OUTPUT_ENCODER_UNCALIBRATED = 14,
    TWO_IN_ONE_FIRMWARE_MISSING = 15,
};

struct StatusBitSpec {
    MotorStatusFlag bit;
    std::string_view name;
    const char* text;           // UTF-8
    const char* alternateText;  // UTF-8 meaning on motors 10 and 11, or null
};

// The 16 rows, bit 0 first.
std::span<const StatusBitSpec> statusBitSpecs();

bool hasStatusFlag(std::uint16_t word, MotorStatusFlag flag);

// "0x" and four upper-case hexadecimal digits.
QString statusWordHex(std::uint16_t word);

// One line per set bit, bit 0 first; withHex appends " (0x....)" with the
// bit's mask after translation.
QStringList statusWordLines(std::uint16_t word, int nodeId, bool withHex,
                            const std::function<QString(const QString&)>& translate = {});

}  // namespace fenmoor

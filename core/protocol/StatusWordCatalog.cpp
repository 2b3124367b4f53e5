/*
 * Turns the drive's 16-bit status word into readable lines. A constant table gives each bit its
 * name and texts, and the line builder walks it, testing the word against each row's mask. The
 * node id picks between two meanings for some bits, and translation comes before the optional hex
 * suffix.
 */
#include "core/protocol/StatusWordCatalog.h"

#include <array>

namespace fenmoor {

namespace {

using F = MotorStatusFlag;

// Rows follow bit order, which is also the order of the lines shown. A non-null fourth column
// marks a bit whose meaning depends on the node.
constexpr std::array<StatusBitSpec, 16> catalogue{{
    {F::OVER_VOLTAGE_PROTECTION, "OVER_VOLTAGE_PROTECTION", "母线过压保护", nullptr},
    {F::UNDER_VOLTAGE_PROTECTION, "UNDER_VOLTAGE_PROTECTION", "母线欠压保护", nullptr},
    {F::OVER_CURRENT_PROTECTION, "OVER_CURRENT_PROTECTION", "持续堵转过流保护", nullptr},
    {F::MOTOR_OVER_TEMPERATURE, "MOTOR_OVER_TEMPERATURE", "电机过温保护", nullptr},
    {F::DRIVER_OVER_TEMPERATURE, "DRIVER_OVER_TEMPERATURE", "驱动器过温保护", nullptr},
    {F::CAN_TIMEOUT, "CAN_TIMEOUT", "通讯超时保护", nullptr},
    {F::MOTOR_TEMPERATURE_SENSOR_LOST, "MOTOR_TEMPERATURE_SENSOR_LOST", "电机温感线断连", nullptr},
    {F::JOINT_INIT_ROTATION, "JOINT_INIT_ROTATION", "关节位置校验异常", "线性误差异常"},
    {F::OUTPUT_ENCODER_CALIBRATION_FAILED, "OUTPUT_ENCODER_CALIBRATION_FAILED", "输出端编码器校准失败", nullptr},
    {F::OUTPUT_ENCODER_LOST, "OUTPUT_ENCODER_LOST", "输出端编码器识别异常", nullptr},
    {F::INPUT_ENCODER_LOST, "INPUT_ENCODER_LOST", "输入端编码器识别异常", "速度力矩极值中点超限"},
    {F::INPUT_ENCODER_COMPENSATION_ABNORMAL, "INPUT_ENCODER_COMPENSATION_ABNORMAL", "输入端编码器补偿值异常",
     "保留故障位"},
    {F::CURRENT_SAMPLING_BIAS_ABNORMAL, "CURRENT_SAMPLING_BIAS_ABNORMAL", "电流采样偏置异常", "速度扭矩波动异常"},
    {F::UVW_PHASE_OVER_CURRENT, "UVW_PHASE_OVER_CURRENT", "UVW 相线过流", "位置扭矩波动异常"},
    {F::OUTPUT_ENCODER_UNCALIBRATED, "OUTPUT_ENCODER_UNCALIBRATED", "输出端编码器未校准", "双编角度误差异常"},
    {F::TWO_IN_ONE_FIRMWARE_MISSING, "TWO_IN_ONE_FIRMWARE_MISSING", "未刷 2in1 固件",
     "下线上电自检异常（未刷 2in1 固件）"},
}};

// CAN_TIMEOUT is bit 5, so its mask is 1 << 5, or 0x0020.
constexpr std::uint16_t mask(MotorStatusFlag flag) { return std::uint16_t(1u << unsigned(flag)); }

}  // namespace

std::span<const StatusBitSpec> statusBitSpecs() { return catalogue; }

bool hasStatusFlag(std::uint16_t word, MotorStatusFlag flag) { return (word & mask(flag)) != 0; }

QString statusWordHex(std::uint16_t word)
{
    // Only the digits are upper-cased, as the prefix is joined afterwards: 0x2a gives 0x002A.
    return QStringLiteral("0x") + QString::number(word, 16).rightJustified(4, QLatin1Char('0')).toUpper();
}

QStringList statusWordLines(std::uint16_t word, int nodeId, bool withHex,
                            const std::function<QString(const QString&)>& translate)
{
    QStringList lines;
    for (const StatusBitSpec& spec : catalogue) {
        if (!hasStatusFlag(word, spec.bit))
            continue;
        // Motors 10 and 11 use some bits differently; on an unknown node such a
        // bit cannot be named.
        QString text;
        // UVW_PHASE_OVER_CURRENT reads 位置扭矩波动异常 on node 10, UVW 相线过流 on node 3 and the
        // unknown-node text on node 0. CAN_TIMEOUT has no alternate, so its text needs no node id.
        if (!spec.alternateText)
            text = QString::fromUtf8(spec.text);
        else if (nodeId < 1 || nodeId > 15)
            text = QStringLiteral("节点 ID 未知，故障含义待确认");
        else if (nodeId == 10 || nodeId == 11)
            text = QString::fromUtf8(spec.alternateText);
        else
            text = QString::fromUtf8(spec.text);
        // The translator gets the text without the mask, so its lookup keys stay free of it.
        if (translate)
            text = translate(text);
        if (withHex)
            text += QStringLiteral(" (%1)").arg(statusWordHex(mask(spec.bit)));
        lines.append(text);
    }
    return lines;
}

}  // namespace fenmoor

/*
 * Turns a frame's command byte and payload into operator text, keeping nothing between calls.
 * summary hands the frame to describe, which picks a layout by command and checks the payload
 * before reading fixed offsets. A payload that fits no layout yields nothing, and summary then
 * falls back to a generic text. Names take a separate path: commandName tries the local table
 * first, then the command catalogue. Status words are spelled out by the status word catalogue,
 * for which the node number has to be passed along.
 */
#include "core/services/FrameDiagnostics.h"

#include "core/protocol/CanFrame.h"
#include "core/protocol/CommandCatalog.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "core/protocol/StatusWordCatalog.h"

#include <array>
#include <optional>

namespace fenmoor {

namespace {

using Translator = FrameDiagnostics::Translator;

// An empty std::function throws when called, hence the test before the call.
QString resolved(const Translator& translator, const QString& text) { return translator ? translator(text) : text; }

struct NamedCommand {
    std::uint8_t command;
    const char* name;
};

// The size must match the number of rows: a larger one would add blank entries with command 0 and
// a null name, a smaller one does not compile. The lookup is linear, so gaps in the numbering do
// no harm.
constexpr std::array<NamedCommand, 46> kCommandNames{{
    {1, "失能"},
    {2, "使能"},
    {3, "输入轴校准"},
    {4, "电机控制/状态"},
    {5, "复位"},
    {6, "设置零点"},
    {7, "设置减速比"},
    {8, "设置电机 ID"},
    {9, "设置超时"},
    {10, "设置带宽"},
    {11, "设置电流"},
    {12, "设置欠压"},
    {13, "设置过压"},
    {14, "设置电机温度阈值"},
    {15, "设置驱动器温度阈值"},
    {16, "保存配置"},
    {17, "清除错误"},
    {18, "固件升级开始"},
    {19, "固件数据"},
    {20, "固件校验"},
    {21, "固件启动"},
    {22, "版本"},
    {23, "状态字"},
    {24, "参数配置"},
    {25, "输出轴校准"},
    {26, "编码器数据"},
    {27, "停止编码器采集"},
    {28, "查询 CAN ID"},
    {29, "故障录波"},
    {31, "校准过程数据"},
    {32, "测试阈值"},
    {33, "开始测试"},
    {34, "测试步骤"},
    {35, "测试结果"},
    {37, "设置CAN FD数据波特率"},
    {38, "UVW 相位与电角度"},
    {39, "双编角度误差"},
    {43, "读取控制模式"},
    {44, "读取系统配置"},
    {45, "写入系统配置"},
    {46, "保存或恢复系统配置"},
    {50, "读取校准信息"},
    {51, "读取关节状态"},
    {52, "扩展电机控制/状态"},
    {53, "CAN FD 收发计数"},
    {54, "下线历史记录"},
}};

QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

// QByteArray holds plain char, which may be signed: without the cast 0xE1 could read as -31 and
// never equal the marker tested in describe.
std::uint8_t byteAt(const QByteArray& payload, int offset) { return static_cast<std::uint8_t>(payload.at(offset)); }

quint16 u16(const QByteArray& payload, int offset) { return LegacyCanFdCodec::readU16(payload, offset); }
qint32 i32(const QByteArray& payload, int offset) { return LegacyCanFdCodec::readI32(payload, offset); }
// Keeps the bits and drops the sign, so a counter past 2147483647 does not turn negative: -1
// becomes 4294967295.
quint32 u32(const QByteArray& payload, int offset) { return static_cast<quint32>(i32(payload, offset)); }
double f32(const QByteArray& payload, int offset) { return LegacyCanFdCodec::readFloat(payload, offset); }

// The status word as hex, followed by one line per set bit.
QString faultText(quint16 word, int node, const Translator& translator)
{
    QString text = statusWordHex(word);
    if (word != 0)
        text += QLatin1Char('\n') + statusWordLines(word, node, true, translator).join(QLatin1Char('\n'));
    return text;
}

// The reading of a payload, or nothing when no row of the command applies.
std::optional<QString> describe(const CanFrame& frame, const Translator& tr)
{
    const QByteArray& p = frame.payload;
    const int n = static_cast<int>(p.size());
    const auto t = [&tr](const char* text) { return resolved(tr, QString::fromUtf8(text)); };

    switch (static_cast<std::uint8_t>(frame.command)) {
    case CAN_CMD_MOTOR_ENABLE:
    case CAN_CMD_MOTOR_CALIBRATION:
    case CAN_CMD_OUT_ENCODER_CALIBRATION:
        // Exactly two bytes are accepted here; a reply of any other length ends up as raw data in
        // summary.
        if (n != 2)
            return std::nullopt;
        if (u16(p, 0) == 0)
            return t("设备已接受请求");
        return t("设备拒绝请求") + QLatin1Char(' ') + faultText(u16(p, 0), frame.node, tr);
    case CAN_CMD_MOTOR_CONTROL: {
        // No length check is needed before this call, as an empty result already stands for a
        // payload that does not decode.
        const auto feedback = LegacyCanFdCodec::telemetry(p);
        if (!feedback)
            return std::nullopt;
        // The values go in with one arg call, which fills all places in a single pass and never
        // searches inserted text for further markers.
        return t("角度 %1 rad；角速度 %2 rad/s；扭矩 %3 N·m；电机 %4 °C；驱动器 %5 °C")
            .arg(fixed(feedback->position, 4), fixed(feedback->velocity, 4), fixed(feedback->torque, 4),
                 fixed(feedback->motorTemperature, 2), fixed(feedback->driverTemperature, 2));
    }
    case CAN_CMD_GET_FW_VERSION:
        if (n < 4)
            return std::nullopt;
        return t("版本 V%1-%2").arg(QString::number(u16(p, 0)), QString::number(u16(p, 2)));
    case CAN_CMD_GET_STATUSWORD:
        if (n < 2)
            return std::nullopt;
        if (u16(p, 0) == 0)
            return t("状态正常");
        return t("状态字") + QLatin1Char(' ') + faultText(u16(p, 0), frame.node, tr);
    case CAN_CMD_GET_CONFIG:
        // The text uses bytes 0 to 7 only, yet a reply shorter than 18 bytes is not interpreted at
        // all.
        if (n < 18)
            return std::nullopt;
        return t("减速比 %1；电机 ID %2；超时 %3；带宽 %4 Hz")
            .arg(fixed(f32(p, 0), 3), QString::number(byteAt(p, 4)), QString::number(byteAt(p, 5)),
                 QString::number(u16(p, 6)));
    case CAN_CMD_GET_OUT_ENCODER:
        if (n < 4)
            return std::nullopt;
        return t("编码器值 %1").arg(fixed(f32(p, 0), 6));
    case CAN_CMD_CALIB_REPORT: {
        if (n < 2)
            return std::nullopt;
        const quint16 step = u16(p, 0);
        // Stages 2, 3 and 6 carry values only when the payload has 8 bytes. A shorter one drops
        // through to the plain stage text, so stage 2 in a 2-byte payload still shows its number.
        if (step == 2 && n >= 8)
            return t("阶段 2；电机编码器校准值 %1").arg(fixed(f32(p, 4), 6));
        if (step == 3 && n >= 8)
            return t("阶段 3；齿槽补偿值 %1").arg(QString::number(i32(p, 4)));
        // This stage packs three 16-bit values from offset 2 on, where stages 2 and 3 hold one
        // 32-bit value at offset 4.
        if (step == 6 && n >= 8)
            return t("阶段 6；输出轴结果 DATA0=%1，DATA1=%2，DATA2=%3")
                .arg(QString::number(u16(p, 2)), QString::number(u16(p, 4)), QString::number(u16(p, 6)));
        return t("校准阶段 %1").arg(QString::number(step));
    }
    case CAN_CMD_SET_TEST_SCOPE:
    case CAN_CMD_SET_START_TEST:
        if (n < 1)
            return std::nullopt;
        return t("应答值 %1").arg(QString::number(byteAt(p, 0)));
    case CAN_CMD_GET_TEST_STEP:
        if (n < 1)
            return std::nullopt;
        return t("测试步骤 %1").arg(QString::number(byteAt(p, 0)));
    case CAN_CMD_GET_TEST_DATA:
    case CAN_CMD_GET_EOL_HISTORY: {
        // This test has to come before the plain reading below: a 48-byte record also passes the
        // 32-byte check and would be shown as eight bare floats.
        if (n >= 48 && byteAt(p, 36) == 0xE1) {
            const quint16 mask = u16(p, 42);
            // Bit 8 of the mask tells whether the mean is valid. A mask of 0x0FF is printed as
            // 0x0ff with a dash for the mean; 0x1FF shows the float at offset 32.
            const QString mean = (mask & 0x0100) ? fixed(f32(p, 32), 5) : QStringLiteral("—");
            // The record header stays as the drive's engineers read it: never translated.
            QString text = QStringLiteral("下线记录 · 阶段 %1 · 结果码 %2 · 有效项 0x%3 · 均值 %4")
                               .arg(QString::number(byteAt(p, 38)), QString::number(byteAt(p, 37)),
                                    QStringLiteral("%1").arg(mask, 3, 16, QLatin1Char('0')), mean);
            // The fault lines take their node from byte 39 of the record, not from the frame. A
            // zero word adds no lines.
            const quint16 word = u16(p, 40);
            if (word != 0)
                text += QLatin1Char('\n') + statusWordLines(word, byteAt(p, 39), true, tr).join(QLatin1Char('\n'));
            return text;
        }
        if (n < 32)
            return std::nullopt;
        QStringList values;
        // Eight floats at offsets 0, 4 and so on up to 28, which is why 32 bytes are required
        // above.
        for (int offset = 0; offset < 32; offset += 4)
            values << fixed(f32(p, offset), 5);
        return t("8 项测试结果：") + values.join(t("，"));
    }
    case CAN_CMD_SET_CANFD_DATA_RATE:
        if (n < 1)
            return std::nullopt;
        // Codes from 2 up count as a refusal, so the line below only has to tell 1 (8 Mbps) from 0
        // (5 Mbps).
        if (byteAt(p, 0) >= 2)
            return t("关节拒绝修改 CAN FD 数据波特率");
        return t("CAN FD数据波特率 %1 Mbps").arg(QString::number(byteAt(p, 0) == 1 ? 8 : 5));
    case CAN_CMD_GET_PHASE_ANGLE: {
        if (n < 8)
            return std::nullopt;
        const qint32 order = i32(p, 0);
        // Only 0 and 1 have names; for any other value the number is still printed beside the
        // unknown label, so nothing received is hidden.
        const QString name = order == 0 ? t("UVW正向") : order == 1 ? t("UWV反向") : t("未知相序");
        return t("相序 %1（%2）；电气角度偏置 %3 rad").arg(QString::number(order), name, fixed(f32(p, 4), 6));
    }
    case CAN_CMD_GET_ANGLE_ERROR:
        if (n < 16)
            return std::nullopt;
        // The degree figure is the drive's own value at offset 12, not converted here from the
        // radians at offset 8.
        return t("参考角度 %1 rad；关节端角度 %2 rad；角度误差 %3 rad / %4°")
            .arg(fixed(f32(p, 0), 6), fixed(f32(p, 4), 6), fixed(f32(p, 8), 6), fixed(f32(p, 12), 4));
    case CAN_CMD_GET_Calibration:
        if (n < 8)
            return std::nullopt;
        return t("电机相序 %1；电气角度 %2 rad").arg(QString::number(i32(p, 0)), fixed(f32(p, 4), 6));
    case CAN_CMD_GET_JOINTSTATUS:
        if (n < 8)
            return std::nullopt;
        // The fault word sits at offset 2, between the joint status and the voltage, but is
        // printed last because it can add several lines.
        return t("关节状态 %1；母线电压 %2 V").arg(QString::number(u16(p, 0)), fixed(f32(p, 4), 2)) + QLatin1Char('\n')
            + t("故障字") + QLatin1Char(' ') + faultText(u16(p, 2), frame.node, tr);
    case CAN_CMD_MOTOR_CONTROL_CR_ASU: {
        // Checked apart from the telemetry decoding, since the fault word read below occupies
        // bytes 18 and 19.
        if (n < 20)
            return std::nullopt;
        const auto feedback = LegacyCanFdCodec::telemetry(p);
        if (!feedback)
            return std::nullopt;
        // The voltage is a signed count of hundredths: 4800 gives 48.00 V, and 0xFF9C, which is
        // -100, gives -1.00 V. Without the qint16 cast the latter would show as 655.00+ V.
        const double voltage = static_cast<qint16>(u16(p, 16)) / 100.0;
        return t("角度 %1 rad；角速度 %2 rad/s；扭矩 %3 N·m；母线电压 %4 V")
                   .arg(fixed(feedback->position, 4), fixed(feedback->velocity, 4), fixed(feedback->torque, 4),
                        fixed(voltage, 2))
            + QLatin1Char('\n') + t("故障字") + QLatin1Char(' ') + faultText(u16(p, 18), frame.node, tr);
    }
    case CAN_CMD_GET_CANFD_TX_RX_COUNT:
        if (n < 8)
            return std::nullopt;
        return t("CAN FD 接收 %1 帧；发送 %2 帧").arg(QString::number(u32(p, 0)), QString::number(u32(p, 4)));
    // Commands without a layout of their own are read by length alone: one byte as a code, two as
    // a 16-bit value. An empty or longer payload is left to summary.
    default:
        if (n == 1)
            return t("应答码 %1").arg(QString::number(byteAt(p, 0)));
        if (n == 2)
            return t("应答值 %1").arg(QString::number(u16(p, 0)));
        return std::nullopt;
    }
}

}  // namespace

// The first matching table row wins and its name is translated. A catalogue identifier is returned
// as it stands, without passing through the translator.
QString FrameDiagnostics::commandName(std::uint8_t command, Translator translator)
{
    for (const NamedCommand& entry : kCommandNames) {
        if (entry.command == command)
            return resolved(translator, QString::fromUtf8(entry.name));
    }
    // Commands added to the drive after the name table was written still have
    // their catalogue identifier, which says more than "unknown".
    if (const CommandSpec* spec = commandSpec(command))
        return QString::fromLatin1(spec->name.data(), static_cast<qsizetype>(spec->name.size()));
    return resolved(translator, QStringLiteral("未知命令"));
}

QString FrameDiagnostics::summary(const CanFrame& frame, Translator translator)
{
    if (std::optional<QString> text = describe(frame, translator))
        return *text;
    // Reached when describe gave nothing. A 3-byte version reply, one short of the 4 needed, is
    // reported as raw data; only an empty payload is reported as having no data.
    return resolved(translator, frame.payload.isEmpty() ? QStringLiteral("无数据区") : QStringLiteral("原始数据"));
}

QStringList FrameDiagnostics::statusWordFaults(std::uint16_t word, bool withHex, Translator translator,
                                               bool alternateNode)
{
    // There is no frame to take a node from, so the flag picks the number handed on: 10 when set,
    // otherwise 1.
    return statusWordLines(word, alternateNode ? 10 : 1, withHex, translator);
}

}  // namespace fenmoor

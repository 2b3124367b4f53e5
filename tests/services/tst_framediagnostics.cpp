/*
 * Checks the texts that FrameDiagnostics produces for CAN frames, command numbers and status
 * words. Small builders assemble payloads byte by byte, partly with LegacyCanFdCodec, and wrap
 * them in frames; the data-driven slots then compare each text literally. A separate slot passes a
 * translator and shows which pieces of a text go through it. The expected strings pin decimals,
 * units, separators and line breaks, so a change of wording in the service has to be made here
 * too.
 */
#include "core/protocol/CanFrame.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "core/services/FrameDiagnostics.h"
#include "tests/support/Builders.h"
#include "tests/support/TestEnvironment.h"

#include <limits>

using fenmoor::CanFrame;
using fenmoor::Command;
using fenmoor::FrameDiagnostics;
using fenmoor::LegacyCanFdCodec;

namespace {

CanFrame frame(int command, const QByteArray& payload, int node = 1)
{
    return fenmoor::test::frame(node, Command(command), payload);
}

// Values are written as int so that bytes above 127, such as 0xE1 and 0xFF, need no cast at the
// call; char(v) keeps the low eight bits.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

QByteArray zeros(int n) { return QByteArray(n, '\0'); }

// The step through int16_t gives a negative value its two's complement pattern: -150 becomes
// 65386, or 0xFF6A, which the feedback row expects back as -1.50 °C.
QByteArray i16(int value) { return LegacyCanFdCodec::u16(std::uint16_t(std::int16_t(value))); }

// A stored end-of-line record: nine floats, the 0xE1 header, thresholds.
QByteArray record(int size, int result, int step, int node, std::uint16_t word, std::uint16_t mask, float mean)
{
    // Eight zero floats fill bytes 0 to 31 and the mean sits at 32, so the 0xE1 header starts at
    // byte 36. Word, mask and a zero u32 follow, which ends the fixed part at 48 bytes.
    QByteArray p = zeros(32) + LegacyCanFdCodec::floats({mean});
    p += bytes({0xE1, result, step, node});
    p += LegacyCanFdCodec::u16(word) + LegacyCanFdCodec::u16(mask) + LegacyCanFdCodec::u32(0);
    // Size must be at least 48: a 48-byte record gets no padding, a 64-byte one gets 16 zero
    // bytes.
    return p + zeros(size - int(p.size()));
}

QByteArray feedback(float position, float velocity, float torque, int motor, int driver)
{
    return LegacyCanFdCodec::floats({position, velocity, torque}) + i16(motor) + i16(driver);
}

}  // namespace

// Qt Test runs each private slot as a test and pairs a slot with the _data slot of the same name,
// running it once per row.
class FrameDiagnosticsTest : public QObject {
    Q_OBJECT
private slots:
    void summaries_data()
    {
        QTest::addColumn<CanFrame>("frame");
        QTest::addColumn<QString>("expected");

        const float nan = std::numeric_limits<float>::quiet_NaN();
        QTest::newRow("one-byte answer") << frame(1, bytes({0})) << "应答码 0";
        QTest::newRow("uncatalogued two bytes") << frame(9, LegacyCanFdCodec::u16(0x1234)) << "应答值 4660";
        QTest::newRow("unread payload") << frame(44, zeros(24)) << "原始数据";
        QTest::newRow("empty payload") << frame(28, {}) << "无数据区";
        QTest::newRow("enable accepted") << frame(2, bytes({0, 0})) << "设备已接受请求";
        QTest::newRow("enable short") << frame(2, bytes({0})) << "原始数据";
        // Bytes 0x80, 0 read as 0x0080, low byte first. For node 10 this bit names the linearity
        // fault; statusWordFaults below shows the other text the same bit can have.
        QTest::newRow("enable refused node 10")
            << frame(2, bytes({0x80, 0}), 10) << "设备拒绝请求 0x0080\n线性误差异常 (0x0080)";
        QTest::newRow("calibration refused")
            << frame(25, bytes({0x01, 0}), 1) << "设备拒绝请求 0x0001\n母线过压保护 (0x0001)";
        QTest::newRow("feedback")
            << frame(4, feedback(1.5f, -2.25f, 0.125f, 2575, -150))
            << "角度 1.5000 rad；角速度 -2.2500 rad/s；扭矩 0.1250 N·m；电机 25.75 °C；驱动器 -1.50 °C";
        // One NaN among otherwise valid fields is enough to turn the whole feedback frame into raw
        // data.
        QTest::newRow("feedback NaN velocity") << frame(4, feedback(1.f, nan, 0.f, 0, 0)) << "原始数据";
        QTest::newRow("feedback short") << frame(4, zeros(15)) << "原始数据";
        QTest::newRow("version") << frame(22, bytes({3, 0, 118, 0})) << "版本 V3-118";
        QTest::newRow("version short") << frame(22, bytes({3, 0})) << "原始数据";
        QTest::newRow("status word clear") << frame(23, bytes({0, 0})) << "状态正常";
        QTest::newRow("status word") << frame(23, bytes({0x21, 0}))
                                     << "状态字 0x0021\n母线过压保护 (0x0001)\n通讯超时保护 (0x0020)";
        // 4 + 1 + 1 + 2 + 10 bytes make 18; the 17-byte row after it falls one short and is shown
        // raw.
        QTest::newRow("parameters") << frame(
            24, LegacyCanFdCodec::floats({10.f}) + bytes({5, 20}) + LegacyCanFdCodec::u16(1000) + zeros(10))
                                    << "减速比 10.000；电机 ID 5；超时 20；带宽 1000 Hz";
        QTest::newRow("parameters short") << frame(24, zeros(17)) << "原始数据";
        QTest::newRow("encoder") << frame(26, LegacyCanFdCodec::floats({0.5f})) << "编码器值 0.500000";
        QTest::newRow("calibration step 2")
            << frame(31, LegacyCanFdCodec::u16(2) + zeros(2) + LegacyCanFdCodec::floats({0.25f}))
            << "阶段 2；电机编码器校准值 0.250000";
        // Step 3 reads four bytes as a signed integer, so all ones give -1. The counters row near
        // the end reads the same bytes unsigned and expects 4294967295.
        QTest::newRow("calibration step 3")
            << frame(31, LegacyCanFdCodec::u16(3) + zeros(2) + bytes({0xFF, 0xFF, 0xFF, 0xFF}))
            << "阶段 3；齿槽补偿值 -1";
        QTest::newRow("calibration step 6") << frame(31,
                                                     LegacyCanFdCodec::u16(6) + LegacyCanFdCodec::u16(1)
                                                         + LegacyCanFdCodec::u16(2) + LegacyCanFdCodec::u16(3))
                                            << "阶段 6；输出轴结果 DATA0=1，DATA1=2，DATA2=3";
        QTest::newRow("calibration step 2 short") << frame(31, LegacyCanFdCodec::u16(2)) << "校准阶段 2";
        QTest::newRow("calibration step 5") << frame(31, LegacyCanFdCodec::u16(5) + zeros(6)) << "校准阶段 5";
        QTest::newRow("thresholds ack") << frame(32, bytes({1})) << "应答值 1";
        QTest::newRow("start empty") << frame(33, {}) << "无数据区";
        QTest::newRow("test step") << frame(34, bytes({5})) << "测试步骤 5";
        QTest::newRow("stored record") << frame(54, record(64, 1, 7, 1, 0, 0x01FF, 0.005f))
                                       << "下线记录 · 阶段 7 · 结果码 1 · 有效项 0x1ff · 均值 0.00500";
        // Mask 0x00FF leaves bit 8 clear, so the mean prints as a dash although the payload holds
        // 1.0. The word 0x0480 is 0x0400 + 0x0080, giving two fault lines in ascending bit order.
        QTest::newRow("record without mean, with faults")
            << frame(35, record(48, 2, 4, 10, 0x0480, 0x00FF, 1.f))
            << "下线记录 · 阶段 4 · 结果码 2 · 有效项 0x0ff · 均值 —\n线性误差异常 (0x0080)\n速度力矩极值中点超限 (0x0400)";
        QTest::newRow("eight results")
            << frame(35, LegacyCanFdCodec::floats({0.0012f, -0.03f, 1.f, 2.f, 0.f, -1.f, 0.5f, 3.25f}))
            << "8 项测试结果：0.00120，-0.03000，1.00000，2.00000，0.00000，-1.00000，0.50000，3.25000";
        // Byte 36 is zero instead of 0xE1, so the length of 64 alone does not make a record; the
        // first eight floats are shown.
        QTest::newRow("record without marker reads as eight results")
            << frame(54, zeros(64))
            << "8 项测试结果：0.00000，0.00000，0.00000，0.00000，0.00000，0.00000，0.00000，0.00000";
        QTest::newRow("results short") << frame(35, zeros(31)) << "原始数据";
        QTest::newRow("rate 8") << frame(37, bytes({1})) << "CAN FD数据波特率 8 Mbps";
        QTest::newRow("rate 5") << frame(37, bytes({0})) << "CAN FD数据波特率 5 Mbps";
        QTest::newRow("rate refused") << frame(37, bytes({2})) << "关节拒绝修改 CAN FD 数据波特率";
        QTest::newRow("phase reverse") << frame(38, LegacyCanFdCodec::u32(1) + LegacyCanFdCodec::floats({0.5f}))
                                       << "相序 1（UWV反向）；电气角度偏置 0.500000 rad";
        QTest::newRow("phase unknown") << frame(38, LegacyCanFdCodec::u32(7) + LegacyCanFdCodec::floats({-0.25f}))
                                       << "相序 7（未知相序）；电气角度偏置 -0.250000 rad";
        QTest::newRow("angle error")
            << frame(39, LegacyCanFdCodec::floats({1.f, 0.999f, 0.001f, 0.0573f}))
            << "参考角度 1.000000 rad；关节端角度 0.999000 rad；角度误差 0.001000 rad / 0.0573°";
        QTest::newRow("calibration info") << frame(50, LegacyCanFdCodec::u32(0) + LegacyCanFdCodec::floats({2.5f}))
                                          << "电机相序 0；电气角度 2.500000 rad";
        QTest::newRow("joint status") << frame(
            51, LegacyCanFdCodec::u16(2) + LegacyCanFdCodec::u16(0) + LegacyCanFdCodec::floats({48.f}))
                                      << "关节状态 2；母线电压 48.00 V\n故障字 0x0000";
        QTest::newRow("extended feedback")
            << frame(52, feedback(0.f, 1.f, -0.5f, 0, 0) + i16(4800) + LegacyCanFdCodec::u16(0x0004))
            << "角度 0.0000 rad；角速度 1.0000 rad/s；扭矩 -0.5000 N·m；母线电压 48.00 V\n故障字 0x0004\n持续堵转过流保护 (0x0004)";
        QTest::newRow("extended feedback short") << frame(52, feedback(0.f, 1.f, 0.f, 0, 0)) << "原始数据";
        QTest::newRow("counters") << frame(53, bytes({1, 0, 0, 0, 2, 0, 0, 0})) << "CAN FD 接收 1 帧；发送 2 帧";
        QTest::newRow("counters high") << frame(53, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}))
                                       << "CAN FD 接收 4294967295 帧；发送 0 帧";
    }
    void summaries()
    {
        QFETCH(CanFrame, frame);
        QFETCH(QString, expected);
        QCOMPARE(FrameDiagnostics::summary(frame), expected);
    }

    // Fixed texts are translated before their arguments go in; the record header
    // and the hexadecimal parts never are.
    void translation()
    {
        // Known texts become English and anything else comes back in angle brackets, so the
        // expected strings show which pieces went through the translator. The version text is
        // matched with %1 and %2 still in it, which works only if translation precedes filling in.
        const auto english = [](const QString& text) {
            if (text == QStringLiteral("版本 V%1-%2"))
                return QStringLiteral("Version V%1-%2");
            if (text == QStringLiteral("设备拒绝请求"))
                return QStringLiteral("Rejected");
            if (text == QStringLiteral("线性误差异常"))
                return QStringLiteral("Linearity error");
            if (text == QStringLiteral("失能"))
                return QStringLiteral("Disable");
            return QStringLiteral("<") + text + QStringLiteral(">");
        };
        QCOMPARE(FrameDiagnostics::summary(frame(22, bytes({3, 0, 118, 0})), english),
                 QStringLiteral("Version V3-118"));
        QCOMPARE(FrameDiagnostics::summary(frame(2, bytes({0x80, 0}), 10), english),
                 QStringLiteral("Rejected 0x0080\nLinearity error (0x0080)"));
        QCOMPARE(
            FrameDiagnostics::summary(frame(54, record(64, 2, 4, 11, 0x0080, 0x01FF, 0.5f)), english),
            QStringLiteral("下线记录 · 阶段 4 · 结果码 2 · 有效项 0x1ff · 均值 0.50000\nLinearity error (0x0080)"));
        // Heading and separator are translated as pieces of their own: eight values give one
        // heading and seven separators, each in brackets, while the numbers stay bare.
        QCOMPARE(
            FrameDiagnostics::summary(frame(35, zeros(32)), english),
            QStringLiteral(
                "<8 项测试结果：>0.00000<，>0.00000<，>0.00000<，>0.00000<，>0.00000<，>0.00000<，>0.00000<，>0.00000"));
        QCOMPARE(FrameDiagnostics::summary(frame(28, {}), english), QStringLiteral("<无数据区>"));
        QCOMPARE(FrameDiagnostics::commandName(1, english), QStringLiteral("Disable"));
        QCOMPARE(FrameDiagnostics::commandName(30, english), QStringLiteral("<未知命令>"));
        QCOMPARE(FrameDiagnostics::commandName(36, english), QStringLiteral("CAN_CMD_SET_CONTROL_MODE"));
    }

    void commandNames_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("name");
        QTest::newRow("1") << 1 << "失能";
        QTest::newRow("4") << 4 << "电机控制/状态";
        QTest::newRow("22") << 22 << "版本";
        QTest::newRow("29") << 29 << "故障录波";
        QTest::newRow("37") << 37 << "设置CAN FD数据波特率";
        QTest::newRow("53") << 53 << "CAN FD 收发计数";
        QTest::newRow("54") << 54 << "下线历史记录";
        // Catalogued commands the name table never learnt keep their catalogue name.
        QTest::newRow("36") << 36 << "CAN_CMD_SET_CONTROL_MODE";
        QTest::newRow("40") << 40 << "CAN_CMD_SET_CONTROL_PARAM";
        QTest::newRow("42") << 42 << "CAN_CMD_GET_CONTROL_CONFIG";
        QTest::newRow("55") << 55 << "CAN_CMD_DRIVE_FEATURES";
        QTest::newRow("56") << 56 << "CAN_CMD_STOP_DEMAND";
        QTest::newRow("57") << 57 << "CAN_CMD_CAPTURE_HOME";
        QTest::newRow("58") << 58 << "CAN_CMD_STOP_HEARTBEAT";
        // The unknown text is expected for zero, for gaps such as 30 and 41, and for values past
        // 58 up to 255, the largest that the uint8_t cast below keeps.
        for (int command : {0, 30, 41, 47, 48, 49, 59, 63, 255})
            QTest::newRow(qPrintable(QString::number(command))) << command << "未知命令";
    }
    void commandNames()
    {
        QFETCH(int, command);
        QFETCH(QString, name);
        QCOMPARE(FrameDiagnostics::commandName(std::uint8_t(command)), name);
    }

    void statusWordFaults()
    {
        // 0x0081 is 0x0001 + 0x0080. The second argument selects the wording of bit 0x0080, and
        // the last one appends the hexadecimal bit in brackets; the shorter call below leaves it
        // off.
        QCOMPARE(FrameDiagnostics::statusWordFaults(0x0081, true, {}, true),
                 QStringList({"母线过压保护 (0x0001)", "线性误差异常 (0x0080)"}));
        QCOMPARE(FrameDiagnostics::statusWordFaults(0x0081, false), QStringList({"母线过压保护", "关节位置校验异常"}));
        QVERIFY(FrameDiagnostics::statusWordFaults(0, true).isEmpty());
    }
};

// The class is declared in this .cpp, so the moc output included below has to follow it for the
// Q_OBJECT code to see the full class.
BRACKWELL_TEST_MAIN(FrameDiagnosticsTest)
#include "tst_framediagnostics.moc"

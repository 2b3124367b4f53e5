/*
 * Holds the host's side of the drive's system-parameter exchange: a fixed catalogue, the request
 * and reply byte formats, and the texts for status codes. A caller builds a request from a
 * parameter id and a token of its choosing, and later parses the 24-byte reply, which has an id
 * and a token next to value, limits and default. Nothing here keeps state between request and
 * reply, so pairing them is the caller's job. Values travel as 32-bit floats for every parameter
 * type, while the catalogue keeps doubles.
 */
#include "core/protocol/SystemConfigProtocol.h"

#include <QtEndian>

#include <array>
#include <cmath>

namespace fenmoor {

// Ids skip 33 to 39, so a row's index is not its id: id 40 sits at index 33. The limits do not
// hold every rule; some stand only in the notes. By range ids 42 and 44 may be 100 and 110, yet
// the derating start must lie below the motor threshold, and id 72 spans 5 to 8 although only 5
// and 8 are supported. Group -1 does not mean read-only, since ids 28 to 31 are in it and
// writable. Changing the current-loop bandwidth recalculates those four, so earlier readings of
// them go out of date.
const QList<SystemParameter>& systemParameters()
{
    // Function-local static: built once, thread-safely, on first use.
    // One parameter a line.
    // clang-format off
    static const QList<SystemParameter> rows = {
        {0, 4, QStringLiteral("配置协议版本"), QStringLiteral("/"), 1, 1, 1, false, QStringLiteral("int"), QStringLiteral("需要配套系统配置固件")},
        {1, 0, QStringLiteral("转动惯量"), QStringLiteral("kg·m²"), 1e-09, 1, 1.96e-05, true, QStringLiteral("float"), QStringLiteral("电机轴等效转动惯量")},
        {2, 0, QStringLiteral("转矩常数"), QStringLiteral("N·m/A"), 0, 20, 0.03953484, false, QStringLiteral("float"), QStringLiteral("电机轴小电流斜率；实际控制采用三次多项式拟合，固定只读")},
        {3, 0, QStringLiteral("电机磁极对数"), QStringLiteral("Npp"), 1, 64, 7, false, QStringLiteral("int"), QString()},
        {4, 0, QStringLiteral("电机相电阻"), QStringLiteral("Ω"), 0, 10, 0.1, false, QStringLiteral("float"), QString()},
        {5, 0, QStringLiteral("电机 d 轴电感"), QStringLiteral("H"), 0, 1, 0.0002, false, QStringLiteral("float"), QString()},
        {6, 0, QStringLiteral("电机 q 轴电感"), QStringLiteral("H"), 0, 1, 0.0002, false, QStringLiteral("float"), QString()},
        {7, 0, QStringLiteral("电机电流限制"), QStringLiteral("A"), 0.01, 200, 65, true, QStringLiteral("float"), QStringLiteral("Iq最大限制")},
        {8, 0, QStringLiteral("电机转速限制"), QStringLiteral("rad/s"), 0.001, 100000, 1200, true, QStringLiteral("float"), QStringLiteral("电机轴机械角速度；用于速度/位置模式限幅，MIT/电流模式不构成独立超速保护")},
        {9, 0, QStringLiteral("减速比"), QStringLiteral("/"), 1, 500, 56.274, true, QStringLiteral("float"), QStringLiteral("关节电机减速比")},
        {10, 2, QStringLiteral("校准电压"), QStringLiteral("V"), 0.1, 10, 2.5, true, QStringLiteral("float"), QStringLiteral("供原校准流程使用；修改不会触发校准，内部电流保护保留")},
        {11, 2, QStringLiteral("控制模式"), QStringLiteral("/"), 0, 7, 0, true, QStringLiteral("mode"), QStringLiteral("仅失能时修改；不启动目标发送或使能")},
        {12, 2, QStringLiteral("位置环增益"), QStringLiteral("1/s"), 0, 1000, 10, true, QStringLiteral("float"), QStringLiteral("电机轴位置误差到电机轴速度")},
        {13, 2, QStringLiteral("速度环比例增益"), QStringLiteral("N·m/(rad/s)"), 0, 1000, 0.01, true, QStringLiteral("float"), QStringLiteral("电机轴速度误差到电机轴转矩")},
        {14, 2, QStringLiteral("速度环积分增益"), QStringLiteral("N·m/rad"), 0, 1000, 0.01, true, QStringLiteral("float"), QStringLiteral("连续时间增益；控制器只乘一次速度环采样周期")},
        {15, 2, QStringLiteral("电流环带宽"), QStringLiteral("Hz"), 300, 2000, 500, true, QStringLiteral("float"), QStringLiteral("沿用原固件 Hz 定义；与电角速度 rad/s 不混用")},
        {16, 2, QStringLiteral("死区补偿"), QStringLiteral("/"), 0, 1, 0, true, QStringLiteral("bool"), QStringLiteral("运行配置开关；只允许失能后修改")},
        {17, 2, QStringLiteral("弱磁控制"), QStringLiteral("/"), 0, 1, 1, true, QStringLiteral("bool"), QStringLiteral("受电流圆及弱磁电流上限约束")},
        {18, -1, QStringLiteral("齿槽转矩补偿"), QString(), 0, 1, 0, false, QStringLiteral("unsupported"), QStringLiteral("当前固件未接入可用齿槽标定表和补偿链路")},
        {19, -1, QStringLiteral("多轴同步"), QString(), 0, 1, 0, false, QStringLiteral("unsupported"), QStringLiteral("当前协议未实现同步目标队列及触发命令")},
        {20, -1, QStringLiteral("目标速度窗口"), QStringLiteral("rad/s"), 0, 100000, 0, false, QStringLiteral("unsupported"), QStringLiteral("当前固件未实现独立到位判定窗口")},
        {21, -1, QStringLiteral("目标位置窗口"), QStringLiteral("rad"), 0, 1000, 0, false, QStringLiteral("unsupported"), QStringLiteral("当前固件未实现独立到位判定窗口")},
        {22, 2, QStringLiteral("电流爬升率"), QStringLiteral("A/s"), 0, 10000, 10, true, QStringLiteral("float"), QStringLiteral("电流爬升模式；只在控制模式为[电流爬升]时有效")},
        {23, 2, QStringLiteral("速度爬升率"), QStringLiteral("rad/s²"), 0, 100000, 60, true, QStringLiteral("float"), QStringLiteral("电机轴速度爬升模式；只在控制模式为[速度爬升]时有效")},
        {24, 2, QStringLiteral("位置滤波带宽"), QStringLiteral("rad/s"), 0.1, 5000, 35, true, QStringLiteral("float"), QStringLiteral("控制器自然频率定义，不标成 Hz")},
        {25, 2, QStringLiteral("位置轨迹最大速度"), QStringLiteral("rad/s"), 0.001, 10000, 200, true, QStringLiteral("float"), QStringLiteral("位置轨迹最大速度；只在控制模式为[位置轨迹]时有效")},
        {26, 2, QStringLiteral("位置轨迹加速度"), QStringLiteral("rad/s²"), 0.001, 100000, 50, true, QStringLiteral("float"), QStringLiteral("位置轨迹加速度；只在控制模式为[位置轨迹]时有效")},
        {27, 2, QStringLiteral("位置轨迹减速度"), QStringLiteral("rad/s²"), 0.001, 100000, 50, true, QStringLiteral("float"), QStringLiteral("位置轨迹减速度；只在控制模式为[位置轨迹]时有效")},
        {28, -1, QStringLiteral("d 轴电流环比例增益"), QStringLiteral("固件系数"), 0, 1000, 0.01, true, QStringLiteral("float"), QStringLiteral("沿用原离散电流环系数；改变电流环带宽会重新计算这些值")},
        {29, -1, QStringLiteral("q 轴电流环比例增益"), QStringLiteral("固件系数"), 0, 1000, 0.01, true, QStringLiteral("float"), QStringLiteral("沿用原离散电流环系数；改变电流环带宽会重新计算这些值")},
        {30, -1, QStringLiteral("d 轴电流环积分系数"), QStringLiteral("固件系数"), 0, 10, 0.01, true, QStringLiteral("float"), QStringLiteral("沿用原离散电流环系数；改变电流环带宽会重新计算这些值")},
        {31, -1, QStringLiteral("q 轴电流环积分系数"), QStringLiteral("固件系数"), 0, 10, 0.01, true, QStringLiteral("float"), QStringLiteral("沿用原离散电流环系数；改变电流环带宽会重新计算这些值")},
        {32, 2, QStringLiteral("弱磁负 d 轴电流上限"), QStringLiteral("A"), 0, 20, 15, true, QStringLiteral("float"), QStringLiteral("幅值上限，受总电流限制和 FW_MAX_ID_RATIO 限制")},
        {40, 3, QStringLiteral("欠压阈值"), QStringLiteral("V"), 0, 150, 20, false, QStringLiteral("float"), QStringLiteral("固件当前未启用欠压检测，仅显示配置值")},
        {41, 3, QStringLiteral("过压阈值"), QStringLiteral("V"), 1, 120, 120, true, QStringLiteral("float"), QStringLiteral("过压检测阈值保护")},
        {42, 3, QStringLiteral("电机过温阈值"), QStringLiteral("°C"), 1, 120, 120, true, QStringLiteral("float"), QStringLiteral("电机过温检测阈值保护")},
        {43, 3, QStringLiteral("驱动器过温阈值"), QStringLiteral("°C"), 1, 110, 110, true, QStringLiteral("float"), QStringLiteral("驱动器过温检测阈值保护")},
        {44, 3, QStringLiteral("电机降额起点"), QStringLiteral("°C"), 0, 119, 105, true, QStringLiteral("float"), QStringLiteral("须低于电机过温阈值，当前降额支路仅在节点 ID 大于 1 时运行")},
        {45, 3, QStringLiteral("驱动器降额起点"), QStringLiteral("°C"), 0, 109, 95, true, QStringLiteral("float"), QStringLiteral("须低于驱动器过温阈值，当前降额支路仅在节点 ID 大于 1 时运行")},
        {46, 3, QStringLiteral("三相峰值过流阈值"), QStringLiteral("A"), 0, 200, 60, false, QStringLiteral("float"), QStringLiteral("三相峰值限流阈值；运行时每个采样周期检测")},
        {47, -1, QStringLiteral("堵转普通过载电流"), QStringLiteral("A"), 0, 200, 35, false, QStringLiteral("float"), QStringLiteral("同时要求关节侧角速度绝对值小于 0.5 rad/s")},
        {48, -1, QStringLiteral("普通过载确认时间"), QStringLiteral("s"), 0, 60, 5, false, QStringLiteral("float"), QStringLiteral("按原 PWM 计数常量换算；未改变原检测算法")},
        {49, -1, QStringLiteral("堵转严重过载电流"), QStringLiteral("A"), 0, 200, 45, false, QStringLiteral("float"), QStringLiteral("沿用当前型号严重过载阈值")},
        {50, -1, QStringLiteral("严重过载确认时间"), QStringLiteral("s"), 0, 60, 3, false, QStringLiteral("float"), QStringLiteral("按原 PWM 计数常量换算")},
        {51, -1, QStringLiteral("堵转速度判定阈值"), QStringLiteral("rad/s"), 0, 10, 0.5, false, QStringLiteral("float"), QStringLiteral("关节输出轴；沿用现有实现")},
        {52, 3, QStringLiteral("运行缺相检测"), QStringLiteral("/"), 0, 1, 1, false, QStringLiteral("bool"), QStringLiteral("两电阻采样重构，不能区分断线与传感器异常")},
        {53, -1, QStringLiteral("缺相检测最低电角速度"), QStringLiteral("rad/s"), 0, 10000, 100, false, QStringLiteral("float"), QStringLiteral("电角速度，非电机机械角速度")},
        {54, -1, QStringLiteral("缺相检测最低电流"), QStringLiteral("A"), 0, 200, 3, false, QStringLiteral("float"), QStringLiteral("缺相检测要求的最小电流")},
        {55, -1, QStringLiteral("缺相检测启动等待"), QStringLiteral("s"), 0, 10, 0.2, false, QStringLiteral("float"), QStringLiteral("启动阶段等待时间")},
        {56, -1, QStringLiteral("缺相检测统计窗口"), QStringLiteral("s"), 0, 10, 0.1, false, QStringLiteral("float"), QStringLiteral("缺相能量统计窗口")},
        {57, -1, QStringLiteral("缺相检测能量比阈值"), QString(), 0, 1, 0.04, false, QStringLiteral("float"), QStringLiteral("疑似缺相与正常相的能量比判据")},
        {58, -1, QStringLiteral("缺相连续确认窗口数"), QStringLiteral("次"), 1, 100, 3, false, QStringLiteral("int"), QStringLiteral("连续满足条件后确认缺相")},
        {59, 4, QStringLiteral("CAN 超时配置"), QStringLiteral("ms"), 0, 255, 200, true, QStringLiteral("int"), QStringLiteral("运动模式下超过设定时间未收到有效控制帧则停机。0 表示关闭超时保护")},
        {60, -1, QStringLiteral("CAN 超时保护生效"), QString(), 0, 1, 0, false, QStringLiteral("bool"), QStringLiteral("只读。返回当前配置下运动超时计时是否启用")},
        {61, 3, QStringLiteral("输出端编码器断连保护"), QStringLiteral("/"), 0, 1, 1, false, QStringLiteral("bool"), QStringLiteral("输出端编码器通信检查，区分单编和双编")},
        {62, 3, QStringLiteral("电机温度传感器异常保护"), QStringLiteral("/"), 0, 1, 1, false, QStringLiteral("bool"), QStringLiteral("电机温度传感器异常保护功能是否启用")},
        {63, -1, QStringLiteral("编码器线性异常保护"), QString(), 0, 1, 1, false, QStringLiteral("bool"), QStringLiteral("检测编码器线性异常并置故障")},
        {64, -1, QStringLiteral("电流零偏自检"), QString(), 0, 1, 1, false, QStringLiteral("bool"), QStringLiteral("上电 1024 次采样，偏离 ADC 中值超过 200 置故障")},
        {65, -1, QStringLiteral("故障清除最短等待"), QStringLiteral("ms"), 0, 10000, 1000, false, QStringLiteral("int"), QStringLiteral("仅用于过温故障的自动恢复计时，仍须满足两项降温条件")},
        {66, -1, QStringLiteral("过压确认时间"), QStringLiteral("ms"), 0, 10000, 200, false, QStringLiteral("int"), QStringLiteral("运行中母线过压持续确认时间")},
        {67, -1, QStringLiteral("温度故障恢复温差"), QStringLiteral("°C"), 0, 100, 20, false, QStringLiteral("float"), QStringLiteral("原温度故障位清除条件")},
        {68, -1, QStringLiteral("降额支路恢复迟滞"), QStringLiteral("°C"), 0, 100, 2, false, QStringLiteral("float"), QStringLiteral("原 Temperature_Derate 实现")},
        {69, -1, QStringLiteral("当前节点温度降额支路"), QString(), 0, 1, 0, false, QStringLiteral("bool"), QStringLiteral("按当前 CAN ID > 1 返回实际调用条件；过温故障检测仍独立存在")},
        {70, 2, QStringLiteral("弱磁电流比例硬上限"), QStringLiteral("/"), 0, 1, 0.75, false, QStringLiteral("float"), QStringLiteral("弱磁电流还受总电流限制比例约束")},
        {71, 4, QStringLiteral("当前节点 ID"), QStringLiteral("/"), 1, 15, 1, false, QStringLiteral("int"), QStringLiteral("范围 1～15。请确保目标 ID 空闲，修改后自动保存并核对新地址")},
        {72, 4, QStringLiteral("当前 CAN FD 数据段速率"), QStringLiteral("Mbps"), 5, 8, 5, false, QStringLiteral("int"), QStringLiteral("仅支持 5 或 8 Mbps。修改后自动保存，同步转接板并读回确认")},
        {73, -1, QStringLiteral("PWM 频率"), QStringLiteral("Hz"), 1, 100000, 25000, false, QStringLiteral("int"), QStringLiteral("固定硬件采样周期；与上位机 500/1000 Hz 发送频率无关")},
        {74, -1, QStringLiteral("当前故障字"), QStringLiteral("位掩码"), 0, 65535, 0, false, QStringLiteral("int"), QStringLiteral("本次读取时的故障位；详细解释见故障录波与诊断")},
        {75, 3, QStringLiteral("输出端编码器校准有效"), QStringLiteral("/"), 0, 1, 0, false, QStringLiteral("bool"), QStringLiteral("仅反映现有校准标志，恢复配置默认值不改变该标志")},
        {76, -1, QStringLiteral("过压处理标志"), QString(), 0, 1, 0, false, QStringLiteral("bool"), QStringLiteral("读取现有过压状态标志，不更改泄放与停机逻辑")},
        {77, -1, QStringLiteral("Boot 自检故障"), QString(), 0, 1, 0, false, QStringLiteral("bool"), QStringLiteral("读取实际故障位；具体含义沿用原固件")},
    };
    // clang-format on
    return rows;
}

// A linear search, because the gaps in the ids rule out plain indexing. The list is const and
// built once, so the returned pointer stays valid until static objects are destroyed at exit.
// Callers must handle null, which an id such as 35 gives.
const SystemParameter* systemParameter(quint16 id)
{
    for (const SystemParameter& row : systemParameters()) {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

// The length tells a read from a write. For id 7 and token 0x1234 a read is 07 00 34 12, and
// writing 65 adds 00 00 82 42. The value is not compared with the catalogue here, so the limits
// and the writable flag are up to the caller.
QByteArray systemParameterRequest(quint16 id, quint16 token, std::optional<float> value)
{
    // The buffer starts uninitialized, which works only because the stores below fill it: id and
    // token cover bytes 0 to 3, and the value covers 4 to 7 when those exist.
    QByteArray request(value ? 8 : 4, Qt::Uninitialized);
    auto* out = reinterpret_cast<uchar*>(request.data());
    qToLittleEndian<quint16>(id, out);
    qToLittleEndian<quint16>(token, out + 2);
    // Tests whether a value was given, not whether it is non-zero: writing 0 still makes an 8-byte
    // request.
    if (value)
        qToLittleEndian<float>(*value, out + 4);
    return request;
}

// Reads a fixed little-endian layout and gives nothing for a reply that breaks it. Success means
// only that the reply is well formed: one with a non-zero status is returned too, so look at
// status before using the value. The id and token are copied out unchecked, for the caller to
// compare with its request.
std::optional<SystemParameterReply> parseSystemParameter(const QByteArray& payload)
{
    // The exact size comes first, since the reads below go up to byte 23 without further bounds
    // checks.
    if (payload.size() != 24)
        return std::nullopt;
    const auto* in = reinterpret_cast<const uchar*>(payload.constData());
    // The word at bytes 6 and 7 must be 1, or the reply is refused whatever else it holds.
    if (qFromLittleEndian<quint16>(in + 6) != 1)
        return std::nullopt;
    SystemParameterReply reply;
    reply.id = qFromLittleEndian<quint16>(in);
    reply.token = qFromLittleEndian<quint16>(in + 2);
    reply.status = in[4];
    reply.access = in[5];
    // A 2 is refused like anything above 3, so callers have just the three documented cases to
    // handle.
    if (reply.access != 0 && reply.access != 1 && reply.access != 3)
        return std::nullopt;
    // The four floats start at bytes 8, 12, 16 and 20. A default such as 0.01 comes back rounded
    // to single precision, so comparing it with the catalogue's double by == fails.
    reply.value = qFromLittleEndian<float>(in + 8);
    reply.minimum = qFromLittleEndian<float>(in + 12);
    reply.maximum = qFromLittleEndian<float>(in + 16);
    reply.defaultValue = qFromLittleEndian<float>(in + 20);
    // This has to come before the range test: a comparison with NaN is false, so a NaN minimum
    // would pass there and reach the caller.
    for (float v : {reply.value, reply.minimum, reply.maximum, reply.defaultValue}) {
        if (!std::isfinite(v))
            return std::nullopt;
    }
    // Equal limits are allowed, as in row 0 where both are 1. The value itself is not compared
    // with them.
    if (reply.minimum > reply.maximum)
        return std::nullopt;
    return reply;
}

// The code is used as an index, so the order of the texts is part of the protocol. Code 0 gives 成功
// and code 7 the last entry; 8 lies outside the array and gives 未知设备错误 8, so the number still
// reaches the reader.
QString systemConfigError(quint8 code)
{
    // A new code needs its text at the matching index and a larger array size.
    static const std::array<QString, 8> texts = {
        QStringLiteral("成功"),
        QStringLiteral("未知参数"),
        QStringLiteral("参数只读"),
        QStringLiteral("数值超出范围或无效"),
        QStringLiteral("关节未停稳或任务忙碌"),
        QStringLiteral("Flash保存失败"),
        QStringLiteral("固件未实现该功能"),
        QStringLiteral("参数间约束不满足"),
    };
    if (code < texts.size())
        return texts[code];
    return QStringLiteral("未知设备错误 %1").arg(code);
}

}  // namespace fenmoor

/*
 * Runs encoder calibration and the end-of-line inspection on the connected drive, and takes in the
 * stored inspection record. handleCalibrationReply routes replies by command number, and timers
 * send the polls in between. A calibration waits for the final report that matches
 * m_calibrationKind. An inspection goes from thresholds to a repeated start command, then to
 * alternating step and data queries beside status-word polls, until finishInspection publishes a
 * result. A signal's slot may stop or restart a run, so state or m_inspectionGeneration is checked
 * again after several emits and sends.
 */
#include "core/device/DeviceService.h"

#include "core/protocol/LegacyCanFdCodec.h"
#include "core/protocol/StatusWordCatalog.h"

#include <charconv>
#include <cmath>

// Encoder calibration (commands 3, 25 and the report 31), the end-of-line
// inspection (32 to 35 with status-word polls) and the stored end-of-line
// record (54).

namespace fenmoor {

namespace {

using Codec = LegacyCanFdCodec;

constexpr int calibrationReportMs = 500;
constexpr int inspectionStartRepeatMs = 500;
constexpr int inspectionPollMs = 1000;
constexpr int inspectionFollowUpMs = 500;
constexpr int inspectionFeedbackMs = 4500;
constexpr int inspectionLongFeedbackMs = 90000;
constexpr int inspectionLongNode = 10;
constexpr std::uint8_t resultMarker = 0xE1;

// Shortest text that reads back as the same float.
QString shortest(float value)
{
    // Without a precision argument to_chars gives the fewest digits that round-trip, so 0.1f
    // prints as 0.1. It writes no terminator, hence the explicit length.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general);
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

// Status-word lines with their bit values, untranslated, one per line.
QString statusText(std::uint16_t word, int node) { return statusWordLines(word, node, true).join(QLatin1Char('\n')); }

}  // namespace

void DeviceService::setUpProcedures()
{
    const auto setup = [this](QTimer& timer, const char* name, int intervalMs, auto handler) {
        timer.setObjectName(QLatin1String(name));
        m_delayedActions.append(&timer);
        timer.setSingleShot(true);
        timer.setTimerType(Qt::CoarseTimer);
        timer.setInterval(intervalMs);
        connect(&timer, &QTimer::timeout, this, handler);
    };
    setup(m_inspectionFollowUpTimer, "inspectionFollowUp", inspectionFollowUpMs, [this] { onInspectionFollowUp(); });
    setup(m_canFdReconnectTimer, "canFdReconnect", 100, [this] { reconnectAtNewRate(); });
}

// ---------------------------------------------------------------------------
// Calibration

void DeviceService::calibrate(bool outputShaft)
{
    // A calibration in progress may be started again, also for the other shaft. Only the idle path
    // needs a Stable power state; both need a connected, disabled drive.
    const bool restarting = m_operation == DeviceOperation::Calibration;
    const bool idle = m_operation == DeviceOperation::Idle && m_power.state == Stable;
    if (m_state != Connected || m_power.enabled || !(idle || restarting)) {
        emit message(QStringLiteral("校准前请先失能，并结束其他任务"));
        return;
    }

    stopMotion();
    m_calibrationReportTimer.start(calibrationReportMs);
    // Kept for a failed send: on a restart the earlier kind comes back and its polling goes on,
    // while a first start is undone completely.
    const int previousKind = m_calibrationKind;
    const bool wasIdle = m_operation == DeviceOperation::Idle;
    m_calibrationKind = outputShaft ? 2 : 1;
    if (wasIdle)
        setOperation(DeviceOperation::Calibration);

    if (!send(outputShaft ? CAN_CMD_OUT_ENCODER_CALIBRATION : CAN_CMD_MOTOR_CALIBRATION, {})) {
        m_calibrationKind = previousKind;
        if (wasIdle) {
            m_calibrationReportTimer.stop();
            setOperation(DeviceOperation::Idle);
        }
    }
}

void DeviceService::cancelCalibration()
{
    if (m_operation != DeviceOperation::Calibration) {
        emit message(QStringLiteral("当前没有正在等待的校准任务"));
        return;
    }
    // With the kind cleared, a late final report still delivers its data but ends nothing. This
    // ends the waiting only; no stop command is sent from here.
    m_calibrationKind = 0;
    m_calibrationReportTimer.stop();
    setOperation(DeviceOperation::Idle);
    emit message(QStringLiteral("已结束校准等待"));
}

void DeviceService::onCalibrationReportPoll()
{
    if (m_operation != DeviceOperation::Calibration) {
        m_calibrationReportTimer.stop();
        return;
    }
    send(CAN_CMD_CALIB_REPORT, {});
}

void DeviceService::handleCalibrationReply(const CanFrame& frame)
{
    switch (int(frame.command)) {
    case CAN_CMD_MOTOR_CALIBRATION:
    case CAN_CMD_OUT_ENCODER_CALIBRATION: onCalibrationCommandReply(int(frame.command), frame.payload); break;
    case CAN_CMD_CALIB_REPORT: onCalibrationReport(frame.payload); break;
    case CAN_CMD_SET_TEST_SCOPE:
    case CAN_CMD_SET_START_TEST:
    case CAN_CMD_GET_TEST_STEP:
    case CAN_CMD_GET_TEST_DATA: onInspectionReply(int(frame.command), frame.payload); break;
    case CAN_CMD_GET_EOL_HISTORY: onHistoryReply(frame.payload); break;
    default: break;
    }
}

void DeviceService::onCalibrationCommandReply(int command, const QByteArray& payload)
{
    if (payload.size() < 2)
        return;
    const std::uint16_t result = Codec::readU16(payload, 0);
    const bool output = command == CAN_CMD_OUT_ENCODER_CALIBRATION;
    if (output)
        emit outputCalibrationCommandResponse(result);
    else
        emit inputCalibrationCommandResponse(result);

    // Evaluated after the signals, so a slot that cancelled the calibration is respected. A reply
    // for the other shaft must not end the current wait.
    const bool running = m_operation == DeviceOperation::Calibration && m_calibrationKind == (output ? 2 : 1);
    if (!running)
        return;
    // Nonzero ends the wait. Zero only means that the command was taken: completion comes from the
    // report, step 5 for kind 1 and step 6 for kind 2.
    if (result != 0) {
        m_calibrationKind = 0;
        m_calibrationReportTimer.stop();
        setOperation(DeviceOperation::Idle);
        reportDeviceFault(result, static_cast<Command>(command));
    } else if (output) {
        emit message(QStringLiteral("输出端编码器校准中"));
    }
}

void DeviceService::onCalibrationReport(const QByteArray& payload)
{
    if (payload.size() < 8)
        return;
    // Four 16-bit words: the step, then data at bytes 2, 4 and 6. Steps 2 and 3 read bytes 4 to 7
    // as one 32-bit number instead, the same space as d1 and d2.
    const std::uint16_t step = Codec::readU16(payload, 0);
    const std::uint16_t d0 = Codec::readU16(payload, 2);
    const std::uint16_t d1 = Codec::readU16(payload, 4);
    const std::uint16_t d2 = Codec::readU16(payload, 6);

    // Ends the wait if the report belongs to the kind in progress, and tells whether it did. A
    // repeated final report therefore still delivers its data but gives no second completion
    // message. The state is cleared before the data signal, so slots already see Idle.
    const auto endCalibration = [this](int kind) {
        if (m_operation != DeviceOperation::Calibration || m_calibrationKind != kind)
            return false;
        m_calibrationKind = 0;
        m_calibrationReportTimer.stop();
        setOperation(DeviceOperation::Idle);
        return true;
    };

    switch (step) {
    case 0:
    case 1: emit inputCalibrationReportReceived(step, d0, d1, d2); break;
    case 2: emit inputCalibrationPoint(0, double(Codec::readFloat(payload, 4))); break;
    case 3: emit inputCalibrationPoint(1, double(Codec::readI32(payload, 4))); break;
    case 5: {
        const bool ended = endCalibration(1);
        emit inputCalibrationReportReceived(5, d0, d1, d2);
        if (ended)
            emit message(QStringLiteral("输入轴校准完成"));
        break;
    }
    case 6: {
        const bool ended = endCalibration(2);
        emit outputCalibrationResultReceived(d0, d1, d2);
        if (ended)
            emit message(QStringLiteral("输出轴校准成功 · step 6"));
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------------------
// End-of-line inspection

bool DeviceService::inspectionRunning() const
{
    // A requested stop makes the inspection count as over while the operation is still Inspection,
    // so polls and replies that fall into the disable are dropped.
    return m_operation == DeviceOperation::Inspection && !m_inspectionStopRequested;
}

bool DeviceService::inspectionPolling() const
{
    // Both timers start when the thresholds are accepted, and the start reply stops the start
    // timer. The pair thus marks the phase after that reply, the one in which step, data and
    // status words count.
    return m_inspectionStatusTimer.isActive() && !m_inspectionStartTimer.isActive();
}

void DeviceService::resetInspectionStage()
{
    m_inspection = {};
    m_inspectionFollowUpTimer.stop();
}

void DeviceService::startInspection(const std::array<float, 4>& thresholds)
{
    if (m_state != Connected || m_address.id == 0 || m_power.enabled || m_operation != DeviceOperation::Idle
        || m_power.state != Stable) {
        emit message(QStringLiteral("下线检查前请先连接单个节点、失能，并结束其他任务"));
        return;
    }
    for (const float threshold : thresholds) {
        // A NaN would pass a plain comparison with zero, so finiteness is tested first.
        if (!std::isfinite(threshold) || threshold < 0) {
            emit message(QStringLiteral("测试阈值无效"));
            return;
        }
    }
    if (m_historyTimer.isActive()) {
        emit message(QStringLiteral("正在获取下线记录"));
        return;
    }

    stopMotion();
    stopLinearity();
    m_inspectionStopRequested = false;
    // Each run gets its own number, so a pending follow-up or code resuming after a signal can
    // tell that its run was replaced.
    ++m_inspectionGeneration;
    m_inspectionFeedbackTimer.start(inspectionFeedbackMs);
    m_inspection = {};
    m_inspectionFollowUpTimer.stop();

    emit message(
        QStringLiteral("下线 J%1 · 阈值 线性 %2° / 速度力矩 %3 N·m / 角度 %4° / 位置力矩 %5 N·m")
            .arg(m_address.id)
            .arg(shortest(thresholds[0]), shortest(thresholds[1]), shortest(thresholds[2]), shortest(thresholds[3])));

    setOperation(DeviceOperation::Inspection);
    // The operation is set before this send because inspection replies are ignored while no
    // inspection runs. A failed send undoes it and the feedback timer.
    if (!send(CAN_CMD_SET_TEST_SCOPE, Codec::floats({thresholds[0], thresholds[1], thresholds[2], thresholds[3]}))) {
        m_inspectionFeedbackTimer.stop();
        setOperation(DeviceOperation::Idle);
    }
}

void DeviceService::stopInspection()
{
    if (m_operation == DeviceOperation::Inspection)
        beginDisable(InspectionStop);
}

void DeviceService::scheduleInspectionFollowUp(int action)
{
    // One follow-up can be pending at a time: a new one replaces the action and restarts the
    // delay.
    m_inspection.followUpAction = action;
    m_inspectionFollowUpGeneration = m_inspectionGeneration;
    m_inspectionFollowUpTimer.start(inspectionFollowUpMs);
}

void DeviceService::onInspectionFollowUp()
{
    // Action 1 asks for the step, starts the periodic step poll and queues action 2, which asks
    // for the data. Counted from the start reply, the step is asked at 500 ms, the data at 1000,
    // the step again at 1500 and the data at 2000, so the queries alternate.
    const int action = m_inspection.followUpAction;
    m_inspection.followUpAction = 0;
    if (m_inspectionFollowUpGeneration != m_inspectionGeneration || !inspectionRunning())
        return;
    if (action == 1) {
        send(CAN_CMD_GET_TEST_STEP, {});
        // The run may have ended inside send; the step timer must not be started for it then.
        if (!inspectionRunning() || m_inspectionFollowUpGeneration != m_inspectionGeneration)
            return;
        m_inspectionStepTimer.start(inspectionPollMs);
        scheduleInspectionFollowUp(2);
    } else if (action == 2) {
        send(CAN_CMD_GET_TEST_DATA, {});
    }
}

void DeviceService::onInspectionStepPoll()
{
    if (!inspectionRunning()) {
        m_inspectionStepTimer.stop();
        return;
    }
    send(CAN_CMD_GET_TEST_STEP, {});
    if (inspectionRunning())
        scheduleInspectionFollowUp(2);
}

void DeviceService::onInspectionStartRepeat()
{
    if (!inspectionRunning()) {
        m_inspectionStartTimer.stop();
        return;
    }
    send(CAN_CMD_SET_START_TEST, {});
}

void DeviceService::onInspectionStatusPoll()
{
    if (!inspectionRunning()) {
        m_inspectionStatusTimer.stop();
        return;
    }
    send(CAN_CMD_GET_STATUSWORD, {});
}

void DeviceService::onInspectionFeedbackTimeout()
{
    if (!inspectionRunning())
        return;
    emit message(QStringLiteral("下线检测反馈超时，停止重试启动并请求失能"));
    beginDisable(InspectionStop);
}

void DeviceService::inspectionStatusWord(ushort word)
{
    if (!inspectionRunning() || !inspectionPolling())
        return;
    const int node = m_address.id;
    if (node == 10 || node == 11) {
        const QString text = word == 0 ? QStringLiteral("状态正常") : statusText(word, node);
        emit inspectionStatusWordChanged(word, text);
    }
    // Bits are collected with OR and stay set for the run: 0x0004 followed by 0 leaves 0x0004.
    // takeOlderResult relies on this to fail a run whose status bit has gone again.
    m_inspection.statusWord |= word;
}

void DeviceService::onInspectionReply(int command, const QByteArray& payload)
{
    if (!inspectionRunning())
        return;
    switch (command) {
    case CAN_CMD_SET_TEST_SCOPE:
        // An active timer here means that the thresholds were already accepted, so a duplicate
        // reply must not begin the start phase again.
        if (payload.isEmpty() || m_inspectionStartTimer.isActive() || m_inspectionStatusTimer.isActive())
            return;
        if (payload.at(0) == 1) {
            emit inspectionStatusChanged(QStringLiteral("设置成功"));
            if (!inspectionRunning())
                return;
            m_inspectionStatusTimer.start(inspectionPollMs);
            m_inspectionStartTimer.start(inspectionStartRepeatMs);
            send(CAN_CMD_SET_START_TEST, {});
        } else {
            emit inspectionStatusChanged(QStringLiteral("设置失败"));
            m_inspectionFeedbackTimer.stop();
            setOperation(DeviceOperation::Idle);
        }
        break;
    case CAN_CMD_SET_START_TEST:
        // The start command is repeated and may be answered more than once. The first reply stops
        // the timer, so this check drops the later ones.
        if (payload.isEmpty() || !m_inspectionStartTimer.isActive())
            return;
        m_inspectionStartTimer.stop();
        if (payload.at(0) == 1) {
            const bool knownFirmware =
                m_version == QLatin1String("V614-1205") || m_version == QLatin1String("V614-1207");
            // Node 10 gets 90 s until its first result unless it reports one of the two versions
            // above; other cases get 4.5 s.
            m_inspectionFeedbackTimer.start(
                m_address.id == inspectionLongNode && !knownFirmware ? inspectionLongFeedbackMs : inspectionFeedbackMs);
            emit inspectionStatusChanged(QStringLiteral("开始测试"));
            if (inspectionRunning())
                scheduleInspectionFollowUp(1);
        } else {
            m_inspectionStatusTimer.stop();
            emit inspectionStatusChanged(QStringLiteral("测试失败"));
            m_inspectionFeedbackTimer.stop();
            setOperation(DeviceOperation::Idle);
        }
        break;
    case CAN_CMD_GET_TEST_STEP:
        if (payload.isEmpty() || !inspectionPolling())
            return;
        m_inspection.step = std::uint8_t(payload.at(0));
        emit inspectionStep(m_inspection.step);
        break;
    case CAN_CMD_GET_TEST_DATA:
        if (!inspectionPolling())
            return;
        // The length tells the form: 48 bytes include a result code, 32 bytes are eight bare
        // floats. Other lengths are ignored and do not renew the feedback timer.
        if (payload.size() == 48)
            takeResultRecord(payload, false);
        else if (payload.size() == 32)
            takeOlderResult(payload);
        break;
    default: break;
    }
}

void DeviceService::takeResultRecord(const QByteArray& payload, bool history)
{
    // Nine floats fill bytes 0 to 35, followed by marker, result, step and node as single bytes,
    // then status word, value mask and metadata. A stored record adds four threshold floats from
    // byte 48. The length is not tested here: callers must pass 48 bytes for a live record and 64
    // for a stored one.
    if (std::uint8_t(payload.at(36)) != resultMarker)
        return;
    const auto result = TestOutcome(std::uint8_t(payload.at(37)));
    const int step = std::uint8_t(payload.at(38));
    const int node = std::uint8_t(payload.at(39));
    const std::uint16_t statusWord = Codec::readU16(payload, 40);
    const std::uint16_t mask = Codec::readU16(payload, 42);
    const auto metadata = std::uint32_t(Codec::readI32(payload, 44));

    TestResult record;
    record.result = result;
    record.step = step;
    record.node = node;
    record.statusWord = statusWord;
    record.validMask = mask;
    record.metadata = metadata;

    if (history) {
        if (result == TestOutcome::NoValidRecord || result == TestOutcome::Saving
            || result == TestOutcome::SaveCheckFailed) {
            // The drive has no record to give: the read ends here.
            m_historyTimer.stop();
            record.text = result == TestOutcome::NoValidRecord ? QStringLiteral("暂无有效下线记录")
                : result == TestOutcome::Saving ? QStringLiteral("停机保存中，请稍后重新获取")
                                                : QStringLiteral("下线记录保存或回读校验失败");
            emit inspectionHistory(record);
            return;
        }
        // A rejected stored record leaves m_historyTimer running, so a later reply can still be
        // taken. Its node is checked for range only and need not be the connected one.
        if (result == TestOutcome::Running || int(result) > 6 || node < 1 || node > 15)
            return;
    } else if (int(result) > 3 || node != m_address.id) {
        return;
    }
    if (step > 7 || mask > 0x1FF)
        return;
    // A pass counts only at step 7 with no status bit set. A record that contradicts itself is
    // dropped, not turned into a failure.
    if (result == TestOutcome::Pass && (step != 7 || statusWord != 0))
        return;
    if (history) {
        for (int i = 0; i < 4; ++i) {
            const float threshold = Codec::readFloat(payload, 48 + 4 * i);
            if (!std::isfinite(threshold) || threshold < 0)
                return;
            record.thresholds[std::size_t(i)] = threshold;
        }
    }
    for (int i = 0; i < 9; ++i) {
        // Unmarked values are skipped before the finite check, so a NaN there does not reject the
        // record. With mask 0x003 the floats at bytes 0 and 4 are read and the other seven keep
        // their initial value.
        if (!(mask & (1u << i)))
            continue;
        const float value = Codec::readFloat(payload, 4 * i);
        if (!std::isfinite(value))
            return;
        record.values[std::size_t(i)] = value;
    }

    if (!history && result == TestOutcome::Running) {
        m_inspectionFeedbackTimer.start(inspectionFeedbackMs);
        emit inspectionDataReceived(record);
        return;
    }

    record.text = result == TestOutcome::Pass ? QStringLiteral("测试成功")
        : result == TestOutcome::Aborted      ? QStringLiteral("测试中止")
                                              : QStringLiteral("测试失败");
    if (statusWord != 0)
        record.text += QLatin1Char('\n') + statusText(statusWord, node);

    if (history) {
        // 0x1FF marks all nine values, 0x1EE all but values 0 and 4. A stored pass with another
        // mask keeps its result code but gets a text asking for a recheck.
        if (result == TestOutcome::Pass && mask != 0x1FF && mask != 0x1EE)
            record.text = QStringLiteral("历史通过标记与反馈有效位不符，需复核");
        m_historyTimer.stop();
        emit inspectionHistory(record);
        return;
    }
    m_inspectionFeedbackTimer.start(inspectionFeedbackMs);
    // Taken before the signal: if a slot starts another run, this record must not finish the newer
    // one.
    const std::uint64_t generation = m_inspectionGeneration;
    emit inspectionDataReceived(record);
    if (generation == m_inspectionGeneration && inspectionRunning())
        finishInspection(record);
}

void DeviceService::takeOlderResult(const QByteArray& payload)
{
    TestResult record;
    for (int i = 0; i < 8; ++i) {
        const float value = Codec::readFloat(payload, 4 * i);
        if (!std::isfinite(value))
            return;
        record.values[std::size_t(i)] = value;
    }
    record.validMask = 0x00FF;
    auto& v = record.values;
    // Values 1 and 2, like 5 and 6, must be in ascending order. A reversed pair loses its two bits
    // and the next one: 0x00FF becomes 0x00F1 for the first pair, 0x001F for the second and 0x0011
    // for both.
    if (v[1] > v[2])
        record.validMask &= 0xFFF1;
    if (v[5] > v[6])
        record.validMask &= 0xFF1F;
    const int step = m_inspection.step;
    // This form does not carry value 8, so it is derived as a midpoint: -0.2 and 0.4 give 0.1. It
    // needs a step above 4 or a collected status bit, and two zeros count only at step 7.
    if ((step > 4 || m_inspection.statusWord != 0) && v[1] <= v[2] && (v[1] != 0 || v[2] != 0 || step == 7)) {
        record.validMask |= 0x0100;
        v[8] = (v[1] + v[2]) / 2;
    }

    const int node = m_address.id;
    m_inspectionFeedbackTimer.start(node == inspectionLongNode && step <= 1 ? inspectionLongFeedbackMs
                                                                            : inspectionFeedbackMs);
    const std::uint64_t generation = m_inspectionGeneration;
    emit inspectionDataReceived(record);
    if (generation != m_inspectionGeneration || !inspectionRunning())
        return;

    // This form has no result code: pass and failure are told by the text.
    if (m_inspection.statusWord != 0) {
        // Tested before the step, so a collected status bit makes the run a failure even at step
        // 7. With no bit and an earlier step, neither branch applies and polling goes on.
        record.statusWord = m_inspection.statusWord;
        record.step = step;
        record.node = node;
        record.text = QStringLiteral("测试失败\n") + statusText(m_inspection.statusWord, node);
        finishInspection(record);
    } else if (step == 7) {
        record.statusWord = 0;
        record.step = step;
        record.node = node;
        record.text = QStringLiteral("测试成功");
        finishInspection(record);
    }
}

void DeviceService::finishInspection(const TestResult& result)
{
    m_inspectionStepTimer.stop();
    m_inspectionStartTimer.stop();
    m_inspectionStatusTimer.stop();
    m_inspectionFeedbackTimer.stop();
    m_inspectionFollowUpTimer.stop();
    m_inspection.followUpAction = 0;
    // Timers and operation are settled before the signal, so a slot already sees the run as
    // finished.
    setOperation(DeviceOperation::Idle);
    emit inspectionFinished(result);
}

// ---------------------------------------------------------------------------
// Stored end-of-line record

void DeviceService::onHistoryReply(const QByteArray& payload)
{
    // The active timer marks an open request; without one the record is ignored. The length covers
    // the thresholds, which are read up to byte 63.
    if (payload.size() != 64 || !m_historyTimer.isActive())
        return;
    takeResultRecord(payload, true);
}

}  // namespace fenmoor

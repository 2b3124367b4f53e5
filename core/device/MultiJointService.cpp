/*
 * Turns page requests, timer ticks and CAN replies into changes of the per-joint state in
 * m_multi.joints, and reports that state as one MultiReport. multiRequest() checks a request and
 * hands it on; flags such as awaitingReply are set before the frame leaves, receiveMulti() passes
 * replies to the handlers that clear them, and maintainMulti() deals with what stays unanswered.
 * tickMulti() streams the motion frames, and stopJoints() is the common way into a disable. Joints
 * are entered during a scan, and a changed m_sessionGeneration after a call means the old state
 * must no longer be touched.
 */
#include "core/device/DeviceService.h"

#include "core/device/V3Config.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "core/protocol/StatusWordCatalog.h"
#include "core/transport/Transport.h"

#include <QtEndian>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace fenmoor {

// Multi-joint control: up to seven joints of the session's CAN channel, scanned,
// enabled, driven together at 250, 500 or 1000 Hz, stopped, zeroed and disabled.
// Everything runs in the device thread.

namespace {

constexpr int maxJoints = 7;
// The page has to send KeepAlive more often than this. Beyond it the tick, or the maintenance
// while no tick runs, disables all active joints.
constexpr qint64 keepAliveLimitMs = 800;
constexpr qint64 feedbackLimitMs = 150;
// A motion frame unanswered for longer than this counts as lost and leaves sentFrames. Keep it
// below allZeroReplyMs: the maintenance repeats an all-zero stop only when nothing is in flight,
// and at 65 ms a frame sent at 0 ms is already gone. With a larger limit the first missing reply
// could disable every joint at once.
constexpr qint64 inFlightLimitMs = 49;
constexpr qint64 disableRetryMs = 180;
// Includes the first disable from stopJoints(). That one leaves at 0 ms, retries follow at about
// 180, 360 and 540 ms, and at about 720 ms the joint is marked disableUnconfirmed.
constexpr int disableAttempts = 4;
constexpr qint64 zeroDemandReplyMs = 200;
constexpr qint64 allZeroReplyMs = 65;
constexpr qint64 setZeroReplyMs = 3000;
constexpr qint64 statisticsPeriodMs = 5000;
// Bounds the samples gathered between two reports. Further replies still update the feedback and
// the counters, but add no sample until publishMulti() empties the lists.
constexpr int maxSamplesPerReport = 256;
constexpr std::uint16_t canTimeoutBit = 0x0020;

QString jointsText(const QList<int>& nodes)
{
    if (nodes.isEmpty())
        return QStringLiteral("全部");
    QStringList items;
    for (int node : nodes)
        items.append(QStringLiteral("J%1").arg(node));
    return items.join(QLatin1Char(','));
}

QString actionText(MultiAction action)
{
    switch (action) {
    case MultiAction::Scan: return QStringLiteral("手动扫描");
    case MultiAction::Enable: return QStringLiteral("请求使能");
    case MultiAction::Send: return QStringLiteral("请求下发");
    case MultiAction::StopAndDisable: return QStringLiteral("请求停止并失能");
    case MultiAction::Exit: return QStringLiteral("退出");
    case MultiAction::ClearCounters: return QStringLiteral("清零计数");
    case MultiAction::KeepAlive: return {};
    case MultiAction::StopSending: return QStringLiteral("停止发送");
    case MultiAction::SetZero: return QStringLiteral("设零");
    case MultiAction::DisableNode: return QStringLiteral("单节点失能");
    }
    return {};
}

// Shortest 'g' text that reads back as the same float (0.0001, not 1e-04).
QString shortest(float value)
{
    char buffer[32];
    // to_chars writes no terminating zero, so the length has to come from the returned pointer.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general);
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

QString shortest(double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); }

// Frames go to the transport in groups of at most seven, one call per group;
// a disable that fails to leave is retried by the maintenance.
void sendDisableBatches(Transport& transport, const QList<CanFrame>& frames)
{
    // mid() cuts the last group short: 15 frames leave as 7, 7 and 1.
    for (qsizetype start = 0; start < frames.size(); start += maxJoints)
        transport.sendBatch(frames.mid(start, maxJoints));
}

bool jointActive(const JointSample& j)
{
    // Any of these flags keeps the multi-joint task open and makes the joint a target of a stop
    // for all. A joint waiting for its disable still counts, because awaitingReply stays set until
    // the confirmation arrives.
    return j.enabled || j.awaitingReply || j.sending || j.awaitingZeroDemand || j.zeroing;
}

// A status word that was never read counts as free of faults, so a joint is not refused merely for
// not having reported one.
bool faultFree(const JointSample& j) { return !j.statusWordValid || j.statusWord == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Small helpers

qint64 DeviceService::multiNowNs() const
{
    // Before the first scan the clock has not been started and the time is 0. A manual clock
    // ignores the elapsed time and moves only through the skew.
    if (!m_multiClock.isValid())
        return 0;
    return (m_multiClockManual ? 0 : m_multiClock.nsecsElapsed()) + m_multiClockSkewNs;
}

DeviceService::JointState* DeviceService::multiJoint(int node)
{
    // The pointer is valid only while the entry stays in the map. Callers therefore look the joint
    // up again after a signal or a send, during which the joints could have been cleared.
    const auto it = m_multi.joints.find(node);
    return it == m_multi.joints.end() ? nullptr : &it.value();
}

void DeviceService::enterMultiTask()
{
    if (m_operation != DeviceOperation::MultiJoint)
        setOperation(DeviceOperation::MultiJoint);
    if (!m_multiMaintenanceTimer.isActive())
        m_multiMaintenanceTimer.start();
}

void DeviceService::startMultiTick(int rateHz)
{
    // Wired on first use, outside the constructor.
    if (!m_multiTickWired) {
        m_multiTickWired = true;
        connect(&m_multiTick, &MotionTimer::timeout, this, &DeviceService::tickMulti);
    }
    // One rate serves all sending joints. It is kept after the tick stops, so that
    // multiDisableConfirmed() can resume at the same rate.
    m_multiRate = rateHz;
    // The allowed rates divide evenly: 250, 500 and 1000 Hz give 4, 2 and 1 ms. A running timer
    // just gets the new interval.
    m_multiTick.setInterval(1000 / rateHz);
    if (!m_multiTick.isActive())
        m_multiTick.start();
}

void DeviceService::setMultiText(QString text) { m_multiText = std::move(text); }

bool DeviceService::sendJoint(int node, Command command, QByteArray payload)
{
    // Returns false without sending when there is no connection or the node is outside 1..15, so
    // callers have to undo the state they set in advance.
    if (m_state != Connected || node < 1 || node > 15 || !m_transport)
        return false;
    // A disable raised by the GUI lets only the disable through.
    if (m_disableRequested.load() && command != CAN_CMD_MOTOR_DISABLE)
        return false;
    CanFrame frame = makeFrame(command, std::move(payload));
    frame.node = std::uint8_t(node);
    // The session's own node is also followed by the single-joint state, which has to learn of
    // frames sent from here.
    if (node == m_address.id) {
        if (command == CAN_CMD_GET_JOINTSTATUS && m_power.state == Stable)
            m_watch.jointStatusDiscard = false;
        if (command == CAN_CMD_MOTOR_CONTROL)
            m_live.lastPowerCommand.start();
    }
    return m_transport->send(frame);
}

// ---------------------------------------------------------------------------
// Hooks the rest of the service asks

bool DeviceService::multiKnowsNode(int node) const { return m_multi.joints.contains(node); }

bool DeviceService::multiScanRunning() const { return m_multi.scanStep != 0; }

bool DeviceService::multiTickRunning() const { return m_multiTick.isActive(); }

bool DeviceService::multiSendingTo(int node, qint64* lastReplyAgeMs) const
{
    const auto it = m_multi.joints.constFind(node);
    if (it == m_multi.joints.cend() || !it->sending)
        return false;
    // The age is written only for a joint that is being sent to; on a false result the caller's
    // variable is left alone.
    if (lastReplyAgeMs)
        *lastReplyAgeMs = multiNowMs() - it->lastReplyMs;
    return true;
}

bool DeviceService::multiNeedsDisable(int node) const
{
    const auto it = m_multi.joints.constFind(node);
    return it != m_multi.joints.cend() && jointActive(*it);
}

bool DeviceService::multiAllowsJointRead(int node) const
{
    const auto it = m_multi.joints.constFind(node);
    // A joint that is merely sending may be read; one with an outstanding enable, disable, zeroing
    // or stop may not. An unknown node is refused.
    return it != m_multi.joints.cend() && !it->awaitingReply && !it->zeroing && !it->awaitingZeroDemand;
}

bool DeviceService::multiJointBigEndian(int node) const
{
    const auto it = m_multi.joints.constFind(node);
    return it != m_multi.joints.cend() && it->bigEndian;
}

void DeviceService::clearMultiJoints() { m_multi.joints.clear(); }

// ---------------------------------------------------------------------------
// Requests of the page

void DeviceService::multiRequest(MultiAction action, QList<int> nodes, QList<Motion> motions, int rateHz,
                                 QList<PositionFollow> follows)
{
    // Handled before the log line, which would otherwise repeat with each sign of life from the
    // page. It counts only while the multi-joint task is running.
    if (action == MultiAction::KeepAlive) {
        if (m_operation == DeviceOperation::MultiJoint)
            m_multiKeepAliveMs = multiNowMs();
        return;
    }
    emit message(QStringLiteral("%1 / CAN %2 · %3 %4")
                     .arg(m_address.ip)
                     .arg(int(m_address.channel))
                     .arg(actionText(action), jointsText(nodes)));

    switch (action) {
    case MultiAction::Scan: multiScan(); return;
    case MultiAction::Exit:
        if (m_operation == DeviceOperation::MultiJoint) {
            m_multi.scanStep = 0;
            // Set before the stop: multiCommonRefused() turns down new requests from here on, and
            // the maintenance clears the flag once no joint is active.
            m_multi.stopping = true;
            stopJoints({}, false, false);
            // Run at once instead of waiting for the timer: with no active joint this pass already
            // returns the operation to Idle.
            maintainMulti();
        } else {
            m_multi.joints.clear();
            publishMulti();
        }
        return;
    case MultiAction::StopAndDisable:
    case MultiAction::DisableNode: multiStop(action, std::move(nodes)); return;
    case MultiAction::KeepAlive: return;
    case MultiAction::Enable:
    case MultiAction::Send:
    case MultiAction::ClearCounters:
    case MultiAction::StopSending:
    case MultiAction::SetZero: break;
    }

    // Stop, exit and scan have returned above, so a stop is never held back by these conditions.
    // Past this point the list holds 1 to 7 nodes, though not yet known or distinct ones.
    if (multiCommonRefused(nodes))
        return;
    switch (action) {
    case MultiAction::SetZero:
        if (nodes.size() != 1 || !m_multi.joints.contains(nodes.first())) {
            setMultiText(QStringLiteral("请选择一个已扫描关节"));
            publishMulti();
            return;
        }
        multiSetZero(nodes.first());
        return;
    case MultiAction::StopSending:
        if (nodes.size() == 1 && m_multi.joints.contains(nodes.first()))
            multiStopSending(nodes.first());
        return;
    default: break;
    }

    // Enable, Send and ClearCounters.
    const auto refuse = [this](QString text) {
        setMultiText(std::move(text));
        publishMulti();
    };
    const bool send = action == MultiAction::Send;
    // Any joint being zeroed blocks the request, even one that is not in the list.
    if (std::any_of(m_multi.joints.cbegin(), m_multi.joints.cend(), [](const JointState& j) { return j.zeroing; }))
        return refuse(QStringLiteral("请等待设零完成"));
    // Targets are matched to nodes by index, so the sizes must agree. The follow list may be
    // empty, which means that no joint follows a sine.
    if (send
        && (motions.size() != nodes.size() || (!follows.isEmpty() && follows.size() != nodes.size())
            || (rateHz != 250 && rateHz != 500 && rateHz != 1000)))
        return refuse(QStringLiteral("目标或频率无效"));

    // Joints outside the list keep running and use up the same limits; listed ones are left out
    // here so that they are not counted twice.
    int othersActive = 0;
    int othersSending = 0;
    for (const JointState& j : std::as_const(m_multi.joints)) {
        if (nodes.contains(j.node))
            continue;
        othersActive += jointActive(j) ? 1 : 0;
        othersSending += j.sending ? 1 : 0;
    }
    if (othersActive + nodes.size() > maxJoints)
        return refuse(QStringLiteral("受控节点总数不能超过七个"));
    if (send) {
        // The budget is in motion frames per second. At 8 Mbit/s, 3500 / 1000 allows 3 joints and
        // 3500 / 500 allows 7; at 5 Mbit/s, 2500 / 1000 allows 2 and 2500 / 500 allows 5. At 250
        // Hz the cap of seven applies. Any other bitrate gives 0 and refuses every send.
        const int budget = m_session.bitrate == 8000000 ? 3500 : m_session.bitrate == 5000000 ? 2500 : 0;
        const int limit = std::min(budget / rateHz, maxJoints);
        if (othersSending + nodes.size() > limit)
            return refuse(QStringLiteral("超出当前总线的下发预算，请降低频率或减少节点"));
    }

    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const int node = nodes.at(i);
        const JointState* j = multiJoint(node);
        // indexOf() finds the first occurrence, so a repeated node fails at its second place: in
        // 3, 5, 3 the last entry has index 2 but is found at 0.
        if (!j || nodes.indexOf(node) != i)
            return refuse(QStringLiteral("节点无效，请重新扫描"));
        if (j->awaitingReply || j->awaitingZeroDemand || j->disableUnconfirmed || !faultFree(*j) || j->controlMode > 0
            || (!j->enabled && j->jointState > 0))
            return refuse(QStringLiteral("J%1 尚未就绪，请确认 MIT 模式和故障状态").arg(node));
    }

    if (send) {
        // All joints are checked before multiSend() touches the first one, so a refusal leaves the
        // whole group as it was.
        for (qsizetype i = 0; i < nodes.size(); ++i) {
            const int node = nodes.at(i);
            const JointState& j = *multiJoint(node);
            const PositionFollow follow = follows.isEmpty() ? PositionFollow{} : follows.at(i);
            // The bounds cover the extremes of the sine: |offset| + amplitude for position and 2π
            // * amplitude * frequency for velocity. At 20 Hz an amplitude of 0.7 rad peaks near 88
            // rad/s and passes, while 1 rad peaks near 126 and is refused.
            const bool followValid = !follow.enabled
                || (std::isfinite(follow.amplitude) && follow.amplitude >= 0 && std::isfinite(follow.frequency)
                    && follow.frequency > 0 && follow.frequency <= 20 && std::isfinite(follow.offset)
                    && std::abs(follow.offset) + follow.amplitude <= 100
                    && follow.amplitude * follow.frequency * 2 * std::numbers::pi <= 100);
            if (j.awaitingZeroDemand || !followValid)
                return refuse(QStringLiteral("J%1 需等待停止应答或检查跟随幅值、频率及偏置").arg(node));
            // Stricter than the check above, which refuses only states greater than 0: a joint
            // that is not enabled must be at exactly 0 before it is sent to.
            if (!j.enabled && j.jointState != 0)
                return refuse(QStringLiteral("J%1 未确认停机，请先点击失能，再发送参数").arg(node));
            const Motion& t = motions.at(i);
            // An empty payload means that the codec cannot carry the target. The limits after it
            // are narrower ones of this service, in rad, rad/s and N·m.
            if (LegacyCanFdCodec::motion(t).isEmpty() || std::abs(t.position) > 100 || std::abs(t.velocity) > 100
                || std::abs(t.torque) > 500 || t.kp > 1023 || t.kd > 51)
                return refuse(QStringLiteral("J%1 目标越界").arg(node));
        }
        multiSend(nodes, motions, rateHz, follows);
        return;
    }
    if (action == MultiAction::ClearCounters) {
        multiClearCounters(nodes);
        return;
    }
    multiEnable(nodes);
}

bool DeviceService::multiCommonRefused(const QList<int>& nodes)
{
    // The first request after a scan starts from Idle, later ones find the multi-joint task
    // already running; any other operation refuses them.
    const bool taskAllows =
        m_operation == DeviceOperation::MultiJoint || (m_operation == DeviceOperation::Idle && m_power.state == Stable);
    const bool allowed = m_state == Connected && !m_historyTimer.isActive() && !m_power.enabled && !streaming()
        && !m_queries.linearityActive && !m_phaseAngleTimer.isActive() && !m_angleErrorTimer.isActive() && taskAllows
        && m_multi.scanStep == 0 && !m_multi.stopping && !nodes.isEmpty() && nodes.size() <= maxJoints;
    if (allowed)
        return false;
    setMultiText(QStringLiteral("请选择 1～7 个已扫描节点，确认单关节任务已结束"));
    publishMulti();
    return true;
}

void DeviceService::multiScan()
{
    // Unlike the other requests, a scan needs the Idle operation, because it throws away the
    // joints and restarts the clock they are timed by.
    const bool allowed = m_state == Connected && m_operation == DeviceOperation::Idle && m_power.state == Stable
        && !m_historyTimer.isActive() && !m_power.enabled && !streaming() && !m_queries.linearityActive
        && !m_phaseAngleTimer.isActive() && !m_angleErrorTimer.isActive() && !m_rateChange.changePending;
    if (!allowed) {
        setMultiText(QStringLiteral("请先连接、失能并结束其他任务，再扫描当前通道"));
        publishMulti();
        return;
    }
    // The clock starts again at zero, so every time stored against it has to be reset with it. An
    // old keep-alive time would lie in the future and delay the timeout.
    m_multiClock.start();
    if (m_multiClockManual)
        m_multiClockSkewNs = 0;
    m_multiKeepAliveMs = 0;
    m_multiNextStatisticsMs = statisticsPeriodMs;
    m_multi.stopping = false;
    m_multi.joints.clear();
    // Only marks the scan as begun; the maintenance timer then performs one step per pass.
    m_multi.scanStep = 1;
    setMultiText(QStringLiteral("正在查询当前总线 · ID 1–15"));
    enterMultiTask();
    publishMulti();
}

void DeviceService::multiScanStep()
{
    // Steps 1 to 30 ask each ID twice, starting with the session's own. With own ID 3, step 1 asks
    // node 3, step 13 node 15, step 14 node 1 and step 16 node 3 again. Joints that have already
    // answered are skipped in the second round.
    if (m_multi.scanStep >= 1 && m_multi.scanStep <= 30) {
        const int step = m_multi.scanStep++;
        const int own = m_address.id == 0 ? 1 : m_address.id;
        const int node = ((step + own - 2) % 15) + 1;
        if (!m_multi.joints.contains(node))
            sendJoint(node, CAN_CMD_GET_CONFIG);
        // The thirtieth step does not return: scanStep is 31 by now, and the status words are
        // requested in the same pass.
        if (step < 30)
            return;
    }
    if (m_multi.scanStep == 31) {
        for (int node : m_multi.joints.keys()) {
            // A joint whose GET_JOINTSTATUS reply has arrived already has its status word, so only
            // the remaining ones are asked.
            const JointState* j = multiJoint(node);
            if (j && !j->statusWordValid)
                sendJoint(node, CAN_CMD_GET_STATUSWORD);
        }
        m_multi.scanStep = 32;
        return;
    }
    // Five passes without requests leave time for the last replies before the scan ends.
    if (m_multi.scanStep >= 32 && m_multi.scanStep <= 36) {
        ++m_multi.scanStep;
        return;
    }
    m_multi.scanStep = 0;
    setMultiText(QStringLiteral("当前通道发现 %1 个节点 · 本档上限见已选计数").arg(m_multi.joints.size()));
}

void DeviceService::multiStop(MultiAction action, QList<int> nodes)
{
    // A stop can also begin from Idle, for joints left over from a scan. It then needs a known,
    // non-empty node list; otherwise the request is dropped without a message.
    if (m_state == Connected && m_operation == DeviceOperation::Idle) {
        if (m_power.state != Stable || m_power.enabled || streaming() || nodes.isEmpty())
            return;
        for (int node : std::as_const(nodes)) {
            if (!m_multi.joints.contains(node))
                return;
        }
        // Refreshed before the task starts, since the stored time may be old and the maintenance
        // would take it for a silent page.
        m_multiKeepAliveMs = multiNowMs();
        enterMultiTask();
    }
    if (m_operation != DeviceOperation::MultiJoint)
        return;
    // During a scan the stop only cancels the scan. The pass run here then finds no active joint
    // and closes the task.
    if (m_multi.scanStep != 0) {
        m_multi.scanStep = 0;
        setMultiText(QStringLiteral("扫描已取消"));
        maintainMulti();
        return;
    }
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    setMultiText(QStringLiteral("已停止下发，等待失能确认"));
    // Here an empty list selects all active joints. Only the disable of a single node asks for its
    // periodic sending to go on after the confirmation.
    stopJoints(nodes, false, action == MultiAction::DisableNode && nodes.size() == 1);
}

void DeviceService::multiSetZero(int node)
{
    // The caller has checked that the node is known; the pointer is not tested here.
    JointState& j = *multiJoint(node);
    bool othersBusy = false;
    for (const JointState& other : std::as_const(m_multi.joints)) {
        if (other.node != node
            && (other.enabled || other.awaitingReply || other.awaitingZeroDemand || other.sending || other.zeroing
                || other.jointState > 0))
            othersBusy = true;
    }
    if (j.awaitingReply || j.awaitingZeroDemand || j.zeroing || j.disableUnconfirmed || !faultFree(j)
        || (!j.enabled && j.jointState != 0) || othersBusy) {
        setMultiText(QStringLiteral("设零前请结束其他节点任务并确认本关节静止"));
        publishMulti();
        return;
    }
    // An enabled joint can be zeroed only through CAPTURE_HOME, which capability bit 0x02
    // announces. A disabled one uses SET_HOME and needs no capability.
    if (j.enabled && !(j.capabilities & 0x02)) {
        setMultiText(QStringLiteral("当前固件未确认支持卸力前锁存，请在失能状态设零"));
        publishMulti();
        return;
    }
    const qint64 now = multiNowMs();
    m_multiKeepAliveMs = now;
    // The whole state is set before the frame leaves, because a reply may arrive from within the
    // send and is accepted only while zeroing is set.
    j.replyDeadlineMs = now + setZeroReplyMs;
    j.zeroing = true;
    j.sending = false;
    j.stopped = false;
    // Records which of the two commands is outstanding. receiveMulti() uses it to ignore the reply
    // of the other one, and the maintenance to decide whether a timeout needs a disable.
    j.zeroLatched = j.enabled;
    j.follow = PositionFollow{};
    j.stopToken = 0;
    const bool latched = j.zeroLatched;
    setMultiText(QStringLiteral("等待 J%1 设零应答").arg(node));
    enterMultiTask();

    const bool sent =
        latched ? sendJoint(node, CAN_CMD_CAPTURE_HOME, homeCaptureWord()) : sendJoint(node, CAN_CMD_SET_HOME);
    if (!sent) {
        // Looked up again rather than using j, since the send may have changed the joints.
        if (JointState* again = multiJoint(node))
            again->zeroing = false;
        setMultiText(QStringLiteral("设零请求发送失败"));
        // A latched zeroing began on an enabled joint whose sending has just been ended, so the
        // joint is disabled. Without the latch it was already disabled.
        if (latched)
            stopJoints({node}, false, false);
    }
    publishMulti();
}

void DeviceService::multiStopSending(int node)
{
    JointState* j = multiJoint(node);
    // An exchange is already outstanding and its handler will settle the state; a second stop
    // would overwrite its deadline.
    if (j->awaitingReply || j->awaitingZeroDemand || j->zeroing)
        return;
    if (!j->enabled && j->jointState != 0) {
        setMultiText(QStringLiteral("J%1 尚未确认停机，请先点击失能").arg(node));
        publishMulti();
        return;
    }
    // Outside MIT mode the all-zero target commands position 0. Such a joint
    // is never enabled or sent to here, so there is nothing to stop.
    if (j->controlMode > 0) {
        setMultiText(QStringLiteral("J%1 尚未就绪，请确认 MIT 模式和故障状态").arg(node));
        publishMulti();
        return;
    }
    enterMultiTask();
    const qint64 now = multiNowMs();
    m_multiKeepAliveMs = now;
    if (node == m_address.id)
        cancelJointRead();

    j = multiJoint(node);
    if (!j)
        return;
    // Sixteen zero bytes read the same in either byte order, so no swap is needed for big-endian
    // joints.
    const QByteArray zeros(16, '\0');
    j->follow = PositionFollow{};
    j->sending = false;
    j->payload = zeros;
    // Stage 1 is the first all-zero frame and stage 2 its single repetition by maintainMulti().
    j->stopStage = 1;
    j->awaitingZeroDemand = true;
    j->stopped = true;
    j->stopToken = 0;
    j->stopDeadlineMs = now + allZeroReplyMs;

    // With capability bit 0x01 an enabled joint confirms the stop through STOP_DEMAND and a token
    // for heartbeats. Otherwise an ordinary all-zero motion frame is sent and its motion reply
    // serves as the confirmation.
    if (j->enabled && (j->capabilities & 0x01)) {
        setMultiText(QStringLiteral("J%1 等待零给定停发确认").arg(node));
        j->stopDeadlineMs = now + zeroDemandReplyMs;
        if (!sendJoint(node, CAN_CMD_STOP_DEMAND, zeros))
            stopJoints({node}, false, false);
    } else {
        // Entered before sending, so that a reply from within the send finds its frame. A failed
        // send takes the entry and the count back.
        j->sentFrames.push_back({now, Motion{}});
        ++j->sent;
        setMultiText(QStringLiteral("J%1 已停止周期下发，等待零给定应答").arg(node));
        if (!sendJoint(node, CAN_CMD_MOTOR_CONTROL, zeros)) {
            if (JointState* again = multiJoint(node); again && !again->sentFrames.empty()) {
                again->sentFrames.pop_back();
                --again->sent;
            }
            setMultiText(QStringLiteral("停止发送失败，已请求全部失能"));
            stopJoints({}, false, false);
            return;
        }
    }
    publishMulti();
}

void DeviceService::multiClearCounters(const QList<int>& nodes)
{
    // Checked for all joints first, so a refusal leaves no counter half cleared.
    for (int node : nodes) {
        const JointState& j = *multiJoint(node);
        if (j.sending || j.awaitingZeroDemand) {
            setMultiText(QStringLiteral("请先停止下发"));
            publishMulti();
            return;
        }
    }
    for (int node : nodes) {
        JointState& j = *multiJoint(node);
        j.sent = 0;
        j.received = 0;
        j.lost = 0;
        // With the outstanding frames gone, late replies to them are ignored and cannot raise the
        // fresh counters.
        j.sentFrames.clear();
    }
    setMultiText(QStringLiteral("统计已清零"));
    publishMulti();
}

void DeviceService::multiEnable(const QList<int>& nodes)
{
    // The queued disable follows; it must not find an enable on its way.
    if (m_disableRequested.load())
        return;
    if (std::any_of(m_multi.joints.cbegin(), m_multi.joints.cend(),
                    [](const JointState& j) { return j.awaitingReply || j.awaitingZeroDemand; })) {
        setMultiText(QStringLiteral("请先停止正在下发的节点并等待应答"));
        publishMulti();
        return;
    }
    const qint64 now = multiNowMs();
    m_multiKeepAliveMs = now;
    enterMultiTask();
    setMultiText(QStringLiteral("等待逐节点使能确认"));

    QList<CanFrame> batch;
    for (int node : nodes) {
        JointState* j = multiJoint(node);
        // Joints that are already enabled stay untouched and keep moving; only the others get a
        // frame.
        if (!j || j->enabled)
            continue;
        j->awaitingReply = true;
        // Zero attempts together with awaitingReply marks an outstanding enable, and one or more
        // an outstanding disable. Reply handling and timeouts both tell the two apart by this
        // number.
        j->attempts = 0;
        j->replyDeadlineMs = now + enableReplyTimeoutMs;
        CanFrame frame = makeFrame(CAN_CMD_MOTOR_ENABLE, {});
        frame.node = std::uint8_t(node);
        batch.append(frame);
        if (node == m_address.id)
            m_live.lastPowerCommand.start();
    }

    // Every listed joint already enabled: nothing to hand over, which is no
    // failure (refusing it would disable joints that may be moving).
    if (!batch.isEmpty()) {
        // Rejections that arrive from within the send are collected, so that
        // the batch is not stopped halfway through.
        m_multi.enableRejections = QString();
        const std::uint64_t generation = m_sessionGeneration;
        const bool sent = m_transport && m_transport->sendBatch(batch);
        const QString rejections = m_multi.enableRejections.value_or(QString());
        // Reset before anything returns, so that refusals arriving later stop the joints directly
        // again.
        m_multi.enableRejections.reset();
        // The session changed during the send; the joints now belong to another state and must not
        // be stopped or reported from here.
        if (generation != m_sessionGeneration)
            return;
        if (!rejections.isEmpty()) {
            setMultiText(rejections);
            // One refusal stops every active joint, so a group does not remain partly enabled.
            stopJoints({}, false, false);
        } else if (!sent) {
            setMultiText(QStringLiteral("使能发送失败，正在停止分组"));
            stopJoints({}, false, false);
        }
    }
    publishMulti();
}

void DeviceService::multiSend(const QList<int>& nodes, const QList<Motion>& targets, int rateHz,
                              const QList<PositionFollow>& follows)
{
    const qint64 nowNs = multiNowNs();
    const qint64 now = nowNs / 1'000'000;
    m_multiKeepAliveMs = now;
    enterMultiTask();

    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const int node = nodes.at(i);
        JointState* j = multiJoint(node);
        if (!j)
            continue;
        const PositionFollow follow = follows.isEmpty() ? PositionFollow{} : follows.at(i);
        if (j->sending) {
            // A joint already following at the same frequency keeps its start time, so a new
            // amplitude or offset does not make the phase jump. A new frequency restarts the sine
            // at phase 0.
            if (!(j->follow.enabled && j->follow.frequency == follow.frequency))
                j->followStartNs = nowNs;
        } else {
            j->stopped = false;
            // Gives a newly started joint the full 150 ms for its first reply; the old time would
            // trip the feedback limit on the first tick.
            j->lastReplyMs = now;
            j->followStartNs = nowNs;
        }
        j->follow = follow;
        j->target = targets.at(i);
        j->stopToken = 0;
        j->payload = LegacyCanFdCodec::motion(j->target);
        // Big-endian joints need the swapped payload. Whatever rebuilds the payload, as the tick
        // does when following, has to repeat this.
        if (j->bigEndian)
            j->payload = v3::swapMotion(j->payload);
        j->sending = true;

        const Motion& t = j->target;
        QString line =
            QStringLiteral("J%1 · %2 Hz · P %3 rad / V %4 rad/s / T %5 N·m / Kp %6 / Kd %7")
                .arg(node)
                .arg(rateHz)
                .arg(shortest(t.position), shortest(t.velocity), shortest(t.torque), shortest(t.kp), shortest(t.kd));
        if (follow.enabled)
            line += QStringLiteral(" · 正弦 幅值 %1 rad / 频率 %2 Hz / 偏置 %3 rad")
                        .arg(shortest(follow.amplitude), shortest(follow.frequency), shortest(follow.offset));
        emit message(line);
    }

    // Sending at another rate changes the common tick, so joints that were already sending follow
    // the new rate too.
    if (!m_multiTick.isActive() || rateHz != m_multiRate)
        startMultiTick(rateHz);
    setMultiText(QStringLiteral("正在下发 · 每节点 %1 Hz，未自动使能").arg(rateHz));
    publishMulti();
}

// ---------------------------------------------------------------------------
// Sending, supervision, stopping and reports

void DeviceService::tickMulti()
{
    // No motion frame passes a disable the GUI raised; the tick resumes by
    // itself when the disable keeps a joint sending.
    if (m_disableRequested.load())
        return;
    const qint64 nowNs = multiNowNs();
    const qint64 now = nowNs / 1'000'000;
    // Checked before a frame is built, so a silent page stops the motion even while all joints
    // still reply.
    if (now - m_multiKeepAliveMs > keepAliveLimitMs) {
        setMultiText(QStringLiteral("界面响应超时，已请求全部失能"));
        stopJoints({}, false, false);
        return;
    }

    QList<CanFrame> batch;
    batch.reserve(maxJoints + 1);
    for (JointState& j : m_multi.joints) {
        if (!j.sending)
            continue;
        // The batch is still being gathered, so one silent joint keeps this tick's frames from all
        // the others as well.
        if (now - j.lastReplyMs > feedbackLimitMs) {
            setMultiText(QStringLiteral("J%1 反馈超时，已请求全部失能").arg(j.node));
            stopJoints({}, false, false);
            return;
        }
        if (j.follow.enabled) {
            const double omega = 2 * std::numbers::pi * j.follow.frequency;
            // Time is taken in nanoseconds from the joint's own start. With amplitude 0.5 rad, 1
            // Hz and offset 0.2 rad, the position is 0.2 with 3.14 rad/s at the start, and 0.7
            // with almost no velocity after 0.25 s.
            const double tau = double(nowNs - j.followStartNs) * 1e-9;
            j.target.position = float(j.follow.amplitude * std::sin(omega * tau) + j.follow.offset);
            j.target.velocity = float(j.follow.amplitude * omega * std::cos(omega * tau));
            j.target.torque = 0;
            j.payload = LegacyCanFdCodec::motion(j.target);
            if (j.bigEndian)
                j.payload = v3::swapMotion(j.payload);
        }
        CanFrame frame = makeFrame(CAN_CMD_MOTOR_CONTROL, j.payload);
        frame.node = std::uint8_t(j.node);
        batch.append(std::move(frame));
    }
    if (batch.isEmpty()) {
        // No joint is sending any more, so the tick ends itself; other code need only clear the
        // sending flags.
        m_multiTick.stop();
        return;
    }

    // Recorded before the send, for replies that arrive within it. The target is kept with the
    // time, so a reply can later be paired with what was asked.
    for (const CanFrame& frame : std::as_const(batch)) {
        if (frame.node == m_address.id)
            m_live.lastPowerCommand.start();
        JointState& j = *multiJoint(frame.node);
        j.sentFrames.push_back({now, j.target});
        ++j.sent;
    }
    const std::uint64_t generation = m_sessionGeneration;
    const bool sent = sendMotionBatch(batch);
    // After a session change neither the counters nor the joints may be corrected.
    if (generation != m_sessionGeneration)
        return;
    if (sent) {
        m_framesSentInWindow += int(batch.size());
        return;
    }
    for (const CanFrame& frame : std::as_const(batch)) {
        JointState* j = multiJoint(frame.node);
        // Only a newest entry that carries this tick's time is taken back; older frames really
        // left and still await their replies.
        if (j && !j->sentFrames.empty() && j->sentFrames.back().sentAtMs == now) {
            j->sentFrames.pop_back();
            --j->sent;
        }
    }
    setMultiText(QStringLiteral("下发失败，已请求全部失能"));
    stopJoints({}, false, false);
}

// A run that ends early still sends the disable retries it already counted,
// so that every counted attempt really left.
bool DeviceService::multiEndRun(QList<CanFrame>& queued)
{
    // exchange() empties the caller's list, so the same retries cannot be sent twice.
    if (m_transport && !queued.isEmpty())
        sendDisableBatches(*m_transport, std::exchange(queued, {}));
    return true;
}

void DeviceService::maintainMulti()
{
    if (m_multi.scanStep != 0) {
        multiScanStep();
        // The pass that ends the scan goes on below, finds nothing active and returns the
        // operation to Idle.
        if (m_multi.scanStep != 0)
            return;
    }

    const qint64 now = multiNowMs();
    bool statisticsDue = false;
    if (now >= m_multiNextStatisticsMs) {
        m_multiNextStatisticsMs = now + statisticsPeriodMs;
        statisticsDue = true;
    }

    QList<CanFrame> disables;
    bool active = false;
    // Iterates over a copy of the keys and looks each joint up, since messages and sends inside
    // the loop could change the joints.
    for (int node : m_multi.joints.keys()) {
        JointState* j = multiJoint(node);
        if (!j)
            continue;
        // Done before the stop deadlines are examined, which rely on expired frames having left
        // the list.
        while (!j->sentFrames.empty() && now - j->sentFrames.front().sentAtMs > inFlightLimitMs) {
            j->sentFrames.pop_front();
            ++j->lost;
        }
        if (statisticsDue && j->sending)
            emit message(QStringLiteral("J%1 · %2 Hz · 发送 %3 接收 %4 超时 %5 在途 %6")
                             .arg(node)
                             .arg(m_multiRate)
                             .arg(j->sent)
                             .arg(j->received)
                             .arg(j->lost)
                             .arg(qint64(j->sentFrames.size())));
        j = multiJoint(node);
        if (!j)
            continue;

        // Zeroing is not repeated, as the write may have been carried out although its reply was
        // lost. Only the latched form, begun on an enabled joint, leads to a disable.
        if (j->zeroing && now >= j->replyDeadlineMs) {
            j->zeroing = false;
            setMultiText(QStringLiteral("J%1 设零未确认，请检查关节，不自动重复写入").arg(node));
            if (j->zeroLatched) {
                multiEndRun(disables);
                stopJoints({node}, false, false);
                return;
            }
        }

        if (j->awaitingZeroDemand && now >= j->stopDeadlineMs) {
            const bool zeroDemand = j->enabled && (j->capabilities & 0x01);
            // The all-zero stop gets one more try, and only when the first frame has expired. A
            // missing STOP_DEMAND reply, a failed second stage or frames still in flight disable
            // all active joints.
            bool failed = zeroDemand || j->stopStage != 1 || !j->sentFrames.empty();
            if (!failed) {
                j->stopStage = 2;
                j->stopDeadlineMs = now + allZeroReplyMs;
                j->sentFrames.push_back({now, Motion{}});
                ++j->sent;
                emit message(QStringLiteral("J%1 · 停止应答缺失，补发全零给定").arg(node));
                if (!sendJoint(node, CAN_CMD_MOTOR_CONTROL, QByteArray(16, '\0'))) {
                    if (JointState* again = multiJoint(node); again && !again->sentFrames.empty()) {
                        again->sentFrames.pop_back();
                        --again->sent;
                    }
                    failed = true;
                }
                j = multiJoint(node);
            }
            if (failed) {
                setMultiText(QStringLiteral("J%1 停止反馈超时，已请求全部失能").arg(node));
                multiEndRun(disables);
                stopJoints({}, false, false);
                return;
            }
            if (!j)
                continue;
        } else if (j->awaitingReply && now >= j->replyDeadlineMs) {
            // Zero attempts means that an enable went unanswered. The joint's state is then
            // unknown, so the whole group is disabled rather than asked again.
            if (j->attempts == 0) {
                setMultiText(QStringLiteral("使能应答超时，已请求全部失能"));
                multiEndRun(disables);
                stopJoints({}, false, false);
                return;
            }
            if (j->attempts < disableAttempts) {
                // The attempt is counted here but the frame leaves after the loop, which is why
                // each early return calls multiEndRun() first.
                ++j->attempts;
                j->replyDeadlineMs = now + disableRetryMs;
                CanFrame frame = makeFrame(CAN_CMD_MOTOR_DISABLE, {});
                frame.node = std::uint8_t(node);
                disables.append(frame);
            } else {
                // The text is set once, though this branch runs again in each pass. awaitingReply
                // stays set, so the task remains open and a late confirmation is still accepted.
                if (!j->disableUnconfirmed)
                    setMultiText(QStringLiteral("J%1 失能未确认，请检查设备并重试失能").arg(node));
                j->keepSending = false;
                j->disableUnconfirmed = true;
            }
        }
        // Frames in flight keep the task open too, until they are answered or counted as lost.
        if (jointActive(*j) || !j->sentFrames.empty())
            active = true;
    }

    if (m_transport)
        sendDisableBatches(*m_transport, disables);

    if (active) {
        // The tick watches the keep-alive itself while it runs. This covers joints that are
        // enabled but not sent to, and setting stopping keeps the stop from being repeated in
        // every pass.
        if (!m_multiTick.isActive() && now - m_multiKeepAliveMs > keepAliveLimitMs && !m_multi.stopping) {
            m_multi.stopping = true;
            setMultiText(QStringLiteral("界面响应超时，已请求全部失能"));
            stopJoints({}, false, false);
        }
    } else {
        m_multiMaintenanceTimer.stop();
        m_multiTick.stop();
        m_multi.stopping = false;
        // Only texts about work in progress are replaced; a reported failure stays visible.
        if (m_multiText.startsWith(QStringLiteral("正在下发")) || m_multiText.startsWith(QStringLiteral("已停止下发"))
            || m_multiText.startsWith(QStringLiteral("等待逐节点")))
            setMultiText(QStringLiteral("已停止，关节已确认失能"));
        if (m_operation == DeviceOperation::MultiJoint)
            setOperation(DeviceOperation::Idle);
    }
    publishMulti();
}

void DeviceService::stopJoints(const QList<int>& nodes) { stopJoints(nodes, false, false); }

void DeviceService::stopJoints(const QList<int>& nodes, bool twice, bool keep)
{
    const qint64 now = multiNowMs();
    QList<int> targets;
    // An empty list means the active joints only. Named nodes are disabled whether or not they
    // look active, with unknown and repeated ones left out.
    if (nodes.isEmpty()) {
        for (const JointState& j : std::as_const(m_multi.joints)) {
            if (jointActive(j))
                targets.append(j.node);
        }
    } else {
        for (int node : nodes) {
            if (m_multi.joints.contains(node) && !targets.contains(node))
                targets.append(node);
        }
    }

    QList<CanFrame> batch;
    for (int node : std::as_const(targets)) {
        JointState& j = *multiJoint(node);
        // Sending may resume after the disable only for a joint that was sending, shows no fault
        // and has no unconfirmed disable behind it.
        const bool keepForm = keep && j.sending && !j.disableUnconfirmed && faultFree(j);
        j.stopped = false;
        j.stopToken = 0;
        j.zeroing = false;
        j.awaitingZeroDemand = false;
        j.zeroLatched = false;
        j.keepSending = keepForm;
        // The sine is kept for a joint that will resume; its start time is unchanged, so it
        // continues at the phase the clock has reached.
        if (!keepForm)
            j.follow = PositionFollow{};
        // Even a joint that keeps its sending pauses until multiDisableConfirmed() sets the flag
        // again. enabled is left alone, because only a reply proves the joint is off.
        j.sending = false;
        j.awaitingReply = true;
        // Counts the frame sent below and marks the outstanding reply as that of a disable.
        j.attempts = 1;
        j.replyDeadlineMs = now + disableRetryMs;
        CanFrame frame = makeFrame(CAN_CMD_MOTOR_DISABLE, {});
        frame.node = std::uint8_t(node);
        batch.append(frame);
    }

    // Evaluated over all joints, since those not named in this stop may still need the tick.
    if (std::none_of(m_multi.joints.cbegin(), m_multi.joints.cend(), [](const JointState& j) { return j.sending; })) {
        m_multiTick.stop();
        if (m_multiText.startsWith(QStringLiteral("正在下发")))
            setMultiText(QStringLiteral("已停止下发，等待失能确认"));
    }
    if (!batch.isEmpty() && m_transport) {
        cancelJointRead();
        sendDisableBatches(*m_transport, batch);
        // Used on closing, where the maintenance has already stopped and no retry will follow.
        if (twice)
            sendDisableBatches(*m_transport, batch);
    }
    if (!twice)
        publishMulti();
}

void DeviceService::sendStoppedHeartbeats()
{
    if (m_state != Connected || m_operation != DeviceOperation::MultiJoint || m_multi.stopping)
        return;
    const qint64 now = multiNowMs();
    qint64 soonest = -1;
    for (int node : m_multi.joints.keys()) {
        JointState* j = multiJoint(node);
        // Only an enabled joint that confirmed its stop with a token gets heartbeats. Clearing the
        // token, as a new send or a stop does, ends them.
        if (!j || !j->stopped || !j->enabled || j->sending || j->awaitingReply || j->zeroing || j->stopToken == 0)
            continue;
        if (now >= j->nextHeartbeatMs) {
            j->nextHeartbeatMs = now + j->heartbeatIntervalMs;
            const std::uint16_t token = j->stopToken;
            sendJoint(node, CAN_CMD_STOP_HEARTBEAT, LegacyCanFdCodec::u16(token));
            j = multiJoint(node);
            if (!j)
                continue;
        }
        // The timer is started for the nearest due joint, at least 1 ms ahead. With no joint left
        // it is not started again.
        const qint64 wait = std::max<qint64>(1, j->nextHeartbeatMs - now);
        soonest = soonest < 0 ? wait : std::min(soonest, wait);
    }
    if (soonest >= 0)
        m_multiHeartbeatTimer.start(int(soonest));
}

void DeviceService::closeMulti()
{
    // The timers stop first, so that no motion frame can follow the disables.
    m_multiTick.stop();
    m_multiMaintenanceTimer.stop();
    m_multiHeartbeatTimer.stop();
    if (m_operation == DeviceOperation::MultiJoint)
        stopJoints({}, true, false);
    // Drops joints, scan step and pending flags together, so replies that arrive later find no
    // joint and are ignored.
    m_multi = {};
}

void DeviceService::publishMulti()
{
    MultiReport report;
    report.scanning = m_multi.scanStep != 0;
    report.active = m_operation == DeviceOperation::MultiJoint;
    report.elapsedSeconds = m_multiClock.isValid() ? double(multiNowMs()) / 1000.0 : 0;
    report.text = m_multiText;
    report.joints.reserve(m_multi.joints.size());
    for (JointState& j : m_multi.joints) {
        // Only the JointSample part goes into the report. Clearing the lists afterwards means that
        // no sample is reported twice.
        report.joints.append(static_cast<const JointSample&>(j));
        j.feedbackSamples.clear();
        j.sentTargets.clear();
    }
    // The same text is logged once, however many reports carry it.
    if (!m_multiText.isEmpty() && m_multiText != m_multi.loggedText) {
        m_multi.loggedText = m_multiText;
        emit message(QStringLiteral("多关节 · ") + m_multiText);
    }
    emit multiUpdate(report);
}

// ---------------------------------------------------------------------------
// Replies

bool DeviceService::receiveMulti(const CanFrame& frame)
{
    if (!fromChannel(frame) || frame.node < 1 || frame.node > 15)
        return true;
    const int node = frame.node;
    const int number = int(frame.command);
    const QByteArray& p = frame.payload;

    if (m_multi.scanStep != 0 && number == CAN_CMD_GET_CONFIG) {
        const std::optional<v3::Decoded> read = v3::decode(p, node);
        // In the second round a joint may answer again; its entry is kept, so states already read
        // are not lost.
        if (!read || read->values.size() < 3 || m_multi.joints.contains(node))
            return true;
        JointState entry;
        entry.node = node;
        entry.bigEndian = read->bigEndian;
        entry.canTimeoutMs = int(read->values.at(2));  // legacy parameter 9
        m_multi.joints.insert(node, entry);
        emit message(QStringLiteral("发现 J%1 · CAN 超时 %2 ms").arg(node).arg(entry.canTimeoutMs));
        // Sent after the insert, as the replies are dropped for an unknown joint. The control mode
        // reply in turn requests the joint status.
        sendJoint(node, CAN_CMD_DRIVE_FEATURES);
        sendJoint(node, CAN_CMD_GET_CONTROL_MODE);
        return true;
    }

    JointState* j = multiJoint(node);
    if (!j)
        return true;
    const bool big = j->bigEndian;
    const auto word = [&p, big](int offset) -> std::uint16_t {
        // A field beyond the end of the payload reads as 0; otherwise the byte order found during
        // the scan applies.
        if (p.size() < offset + 2)
            return 0;
        return big ? qFromBigEndian<quint16>(p.constData() + offset) : LegacyCanFdCodec::readU16(p, offset);
    };

    switch (number) {
    case CAN_CMD_MOTOR_DISABLE:
        // A disable counts as confirmed only while one is outstanding, so a stray reply cannot end
        // the wait for an enable.
        if (j->awaitingReply && j->attempts > 0 && p.size() == 1 && p.at(0) == 0)
            multiDisableConfirmed(node);
        break;
    case CAN_CMD_MOTOR_ENABLE:
        if (j->awaitingReply && j->attempts == 0 && p.size() == 2)
            multiEnableReply(node, word(0));
        break;
    case CAN_CMD_MOTOR_CONTROL:
        if (!j->sentFrames.empty() && p.size() == 16)
            multiMotionReply(node, p);
        break;
    case CAN_CMD_SET_HOME:
        if (j->zeroing && !j->zeroLatched && p.size() == 1)
            multiSetZeroReply(node, frame.command, std::uint8_t(p.at(0)));
        break;
    case CAN_CMD_GET_STATUSWORD:
        if (p.size() == 2)
            multiStatus(node, word(0), frame.command, j->jointState);
        break;
    case CAN_CMD_GET_CONTROL_MODE:
        if (m_multi.scanStep != 0 && p.size() == 2) {
            j->controlMode = word(0);
            emit message(QStringLiteral("J%1 · 控制模式 %2").arg(node).arg(word(0)));
            sendJoint(node, CAN_CMD_GET_JOINTSTATUS);
        }
        break;
    case CAN_CMD_GET_JOINTSTATUS:
        if (p.size() == 8 && word(0) <= 3) {
            // The old state is passed along because multiStatus() runs after the new one is stored
            // and could not see the change otherwise.
            const int previous = j->jointState;
            j->jointState = word(0);
            multiStatus(node, word(2), frame.command, previous);
        }
        break;
    case CAN_CMD_DRIVE_FEATURES:
        if (p.size() == 4 && p.startsWith(QByteArray::fromRawData(driveFeatureTag, 3))) {
            // Only the two bits used here are kept: 0x01 for STOP_DEMAND and 0x02 for
            // CAPTURE_HOME. A byte of 0x07 gives 0x03.
            j->capabilities = std::uint8_t(p.at(3)) & 0x03;
            if (node == m_address.id)
                m_watch.driveFeatures = j->capabilities;
        }
        break;
    case CAN_CMD_STOP_DEMAND:
        if (j->awaitingZeroDemand && j->enabled && (j->capabilities & 0x01) && p.size() == 4)
            multiZeroDemandReply(node, p);
        break;
    case CAN_CMD_CAPTURE_HOME:
        if (j->zeroLatched && j->zeroing && p.size() == 1)
            multiSetZeroReply(node, frame.command, std::uint8_t(p.at(0)));
        break;
    default: break;
    }
    return true;
}

void DeviceService::multiDisableConfirmed(int node)
{
    JointState& j = *multiJoint(node);
    j.enabled = false;
    j.awaitingReply = false;
    j.disableUnconfirmed = false;
    j.jointState = 0;
    j.attempts = 0;
    // The fault state is tested again, since a fault may have been reported after the disable went
    // out.
    if (j.keepSending && faultFree(j) && !m_multi.stopping) {
        j.sending = true;
        j.keepSending = false;
        // The pause for the disable must not count as missing feedback, or the next tick could
        // stop all joints.
        j.lastReplyMs = multiNowMs();
        if (!m_multiTick.isActive())
            startMultiTick(m_multiRate == 0 ? 500 : m_multiRate);
        setMultiText(QStringLiteral("J%1 已失能，周期发送保持").arg(node));
    } else {
        j.sending = false;
        j.keepSending = false;
    }
    emit message(
        QStringLiteral("J%1 · 失能已确认 · 发送 %2 接收 %3 超时 %4").arg(node).arg(j.sent).arg(j.received).arg(j.lost));
}

void DeviceService::multiEnableReply(int node, std::uint16_t error)
{
    JointState& j = *multiJoint(node);
    j.awaitingReply = false;
    j.enabled = error == 0;
    j.statusWord = error;
    j.statusWordValid = true;
    if (error == 0) {
        // State 2 is the running state that multiStatus() expects of an enabled joint.
        j.jointState = 2;
        setMultiText(QStringLiteral("J%1 使能已确认").arg(node)
                     + (j.sending ? QStringLiteral("，周期发送保持") : QStringLiteral("，尚未启动周期发送")));
        return;
    }
    if (node == m_address.id) {
        const std::uint64_t generation = m_sessionGeneration;
        reportDeviceFault(error, CAN_CMD_MOTOR_ENABLE);
        if (generation != m_sessionGeneration)
            return;
    }
    const QString text = QStringLiteral("J%1 使能被拒绝 · %2\n").arg(node).arg(statusWordHex(error))
        + statusWordLines(error, node, true).join(QLatin1Char('\n'));
    setMultiText(text);
    // multiEnable() is still inside its send and will stop the joints itself once the batch has
    // been handed over.
    if (m_multi.enableRejections) {
        if (!m_multi.enableRejections->isEmpty())
            m_multi.enableRejections->append(QLatin1Char('\n'));
        m_multi.enableRejections->append(text);
        return;
    }
    stopJoints({}, false, false);
}

void DeviceService::multiMotionReply(int node, const QByteArray& payload)
{
    JointState& j = *multiJoint(node);
    const std::optional<Telemetry> telemetry =
        LegacyCanFdCodec::telemetry(j.bigEndian ? v3::swapMotion(payload) : payload);
    if (!telemetry)
        return;
    const qint64 now = multiNowMs();
    // Expired frames go first, so the reply is not paired with a lost one. At 51 ms a frame sent
    // at 0 ms is dropped, while one sent at 2 ms is exactly 49 ms old and is matched.
    while (!j.sentFrames.empty() && now - j.sentFrames.front().sentAtMs > inFlightLimitMs) {
        j.sentFrames.pop_front();
        ++j.lost;
    }
    if (j.sentFrames.empty())
        return;
    const JointState::Sent match = j.sentFrames.front();
    j.sentFrames.pop_front();
    ++j.received;
    j.lastReplyMs = now;
    ++m_watch.motionRepliesInWindow;
    j.feedback = *telemetry;
    j.feedback.time = double(now) / 1000.0;

    const bool zeroDemandStop = j.enabled && (j.capabilities & 0x01);
    // Replies are matched oldest first, so an empty list means the all-zero frame itself was
    // answered and not just a motion frame sent before it.
    if (j.awaitingZeroDemand && !zeroDemandStop && j.sentFrames.empty()) {
        j.awaitingZeroDemand = false;
        QString text = QStringLiteral("J%1 已发送全零并停发，未请求失能").arg(node);
        if (j.enabled && j.canTimeoutMs != 0)
            text += QStringLiteral(" · 驱动 CAN 超时 %1 ms 后可能失能").arg(j.canTimeoutMs);
        setMultiText(text);
        emit message(QStringLiteral("J%1 · 停发时累计发送 %2 接收 %3 超时 %4")
                         .arg(node)
                         .arg(j.sent)
                         .arg(j.received)
                         .arg(j.lost));
    }
    // Looked up again after the signal. Feedback and target are appended together, so equal
    // indexes in the two lists belong to the same frame.
    JointState* again = multiJoint(node);
    if (again && again->sending && again->feedbackSamples.size() < maxSamplesPerReport) {
        again->feedbackSamples.append(again->feedback);
        again->sentTargets.append(match.target);
    }
}

void DeviceService::multiZeroDemandReply(int node, const QByteArray& payload)
{
    JointState& j = *multiJoint(node);
    const int status = std::uint8_t(payload.at(0));
    const int holdTimeout = std::uint8_t(payload.at(1));
    // The token goes back in the byte order it came in (little-endian).
    const std::uint16_t token = LegacyCanFdCodec::readU16(payload, 2);
    if (status == 0 && token != 0) {
        j.awaitingZeroDemand = false;
        // Four beats fit into the hold time, within 1 to 40 ms: 100 gives 25, 3 gives 1 and 255
        // gives 40.
        j.heartbeatIntervalMs = std::clamp(holdTimeout / 4, 1, 40);
        j.nextHeartbeatMs = 0;
        // A hold time of 0 needs no heartbeats, so the token is dropped. Otherwise the zero in
        // nextHeartbeatMs makes the first beat due at once.
        j.stopToken = holdTimeout != 0 ? token : 0;
        setMultiText(QStringLiteral("J%1 零给定已确认，已停发").arg(node));
        if (j.stopToken != 0)
            sendStoppedHeartbeats();
        return;
    }
    setMultiText(QStringLiteral("零给定未确认，已请求失能"));
    stopJoints({node}, false, false);
}

void DeviceService::multiSetZeroReply(int node, Command command, int code)
{
    JointState& j = *multiJoint(node);
    j.zeroing = false;
    if (int(command) == 6) {
        const QString result = code == 0 ? QStringLiteral("设零成功")
            : code == 2                  ? QStringLiteral("设零过于频繁")
                                         : QStringLiteral("设零失败，请确认静止、失能");
        setMultiText(QStringLiteral("J%1 ").arg(node) + result);
        return;
    }
    j.zeroLatched = false;
    // Both codes mean the joint is now disabled and differ only in whether the zero was saved. Any
    // other code leaves that open, so a disable is sent.
    if (code == 0 || code == 3) {
        j.enabled = false;
        j.jointState = 0;
        setMultiText(
            QStringLiteral("J%1 ").arg(node)
            + (code == 0 ? QStringLiteral("双编锁存设零成功，已失能") : QStringLiteral("已失能，零点保存失败")));
        return;
    }
    setMultiText(QStringLiteral("J%1 锁存失败，已请求失能，未重新写入").arg(node));
    stopJoints({node}, false, false);
}

void DeviceService::multiStatus(int node, std::uint16_t word, Command command, int previousJointState)
{
    JointState* j = multiJoint(node);
    const bool own = node == m_address.id && m_operation == DeviceOperation::MultiJoint;
    const bool scanning = m_multi.scanStep != 0;
    const bool sameWord = j->statusWordValid && j->statusWord == word;
    if (!sameWord) {
        j->statusWord = word;
        j->statusWordValid = true;
    }
    if (own) {
        const std::uint64_t generation = m_sessionGeneration;
        reportDeviceFault(word, command);
        // Reporting the fault may have ended the session, after which the joint must not be used.
        if (generation != m_sessionGeneration)
            return;
    } else if (!sameWord && node != m_address.id) {
        QString line = QStringLiteral("J%1 · STATUSWORD %2").arg(node).arg(statusWordHex(word));
        if (word == 0)
            line += QStringLiteral(" · 状态正常");
        else
            line += QLatin1Char('\n') + statusWordLines(word, node, true).join(QLatin1Char('\n'));
        emit message(line);
    }
    j = multiJoint(node);
    if (!j)
        return;
    const bool stateChangedNow = j->jointState != previousJointState;
    // While a disable or a zeroing is outstanding the word is only recorded. Its own reply or
    // deadline decides, and a second stop would restart the retry count.
    if (j->attempts > 0 || j->zeroing) {
        if (!scanning && (!sameWord || stateChangedNow))
            publishMulti();
        return;
    }

    if (j->enabled && word == 0) {
        // Without a fault, only the joint status can show that an enabled joint has left the
        // running state; a plain status word says nothing about it.
        if (command == CAN_CMD_GET_JOINTSTATUS && j->jointState != 2) {
            setMultiText(QStringLiteral("J%1 已退出运行，已停止下发并请求全部失能").arg(node));
            stopJoints({}, false, false);
            // A disabled joint with a fault gets here only if it is being enabled, sent to or
            // stopped; an idle one is just reported.
            return;
        }
    } else if (j->enabled || (word != 0 && (j->awaitingReply || j->sending || j->awaitingZeroDemand))) {
        // After a stop no motion frames reach the drive, so a CAN timeout alone is expected and
        // affects this joint only. The word must match exactly: 0x0021 carries another fault and
        // stops all joints.
        if (j->stopped && !j->awaitingZeroDemand && !j->sending && word == canTimeoutBit) {
            setMultiText(QStringLiteral("J%1 停发后驱动 CAN 超时，正在确认该节点失能").arg(node));
            stopJoints({node}, false, false);
        } else {
            setMultiText(QStringLiteral("J%1 报告故障，已请求全部失能").arg(node));
            stopJoints({}, false, false);
        }
        return;
    }
    if (!scanning && (!sameWord || stateChangedNow))
        publishMulti();
}

}  // namespace fenmoor

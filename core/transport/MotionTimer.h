#pragma once

// Motion tick of the device thread.
//
// Usage:
//   - The owner of the device thread creates one DeviceIoThread, names it,
//     starts it (QThread::HighestPriority) and moves its worker objects into
//     it. Before destroying it, it calls shutDown() from its own thread.
//   - Code on the device thread creates a MotionTimer (no arguments, no
//     parent; a member of an object that lives on the device thread is the
//     usual form), connects timeout(), sets the interval in milliseconds and
//     calls start() / stop() from that thread. The first timer started on the
//     device thread is driven by the thread's loop: ticks land within tens of
//     microseconds of a fixed grid of deadlines. A second timer started there
//     meanwhile, and every timer on any other thread (the GUI thread, a test),
//     works as a precise QTimer instead.
//   - While the loop drives a timer the device thread alone runs in a
//     real-time scheduling class where the system grants one (see
//     MotionPlatform); where it does not, the thread's schedulingNotice()
//     says so once, for the event log.
//   - Slots connected directly run inside the tick. A slot that runs long only
//     delays the next tick: up to 12 ms of missed ticks are caught up (at most
//     twice the rate), beyond that the grid restarts from now.
//   - Events (queued calls, socket notifiers, other QTimers) are delivered
//     between ticks, never during one.
//   - start(), stop(), setInterval() and destruction must happen on the
//     thread the timer lives on.

#include <QObject>
#include <QThread>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/transport/MotionPlatform.h"

class QAbstractEventDispatcher;

namespace fenmoor {

// The schedule arithmetic of the loop, in steady-clock nanoseconds.
namespace motion {

inline constexpr std::int64_t minimumSlackNs = 360'000;
inline constexpr std::int64_t maximumSlackNs = 850'000;
inline constexpr std::int64_t slackDecayStepNs = 50'000;
inline constexpr std::int64_t slackDecayPeriodNs = 250'000'000;
inline constexpr std::int64_t overshootMarginNs = 100'000;
inline constexpr std::int64_t catchUpLimitNs = 12'000'000;
inline constexpr std::int64_t yieldWindowNs = 250'000;
inline constexpr std::int64_t waitLimitExtraNs = 1'000'000;
// In the normal scheduling class a wake-up this late was preempted: spinning
// longer cannot win that time back, it only takes processor time the fair
// scheduler then withholds. Such wake-ups lift the slack to this at most.
inline constexpr std::int64_t preemptedLateNs = 1'000'000;
inline constexpr std::int64_t preemptedSlackNs = minimumSlackNs + 50'000;

std::int64_t steadyNowNs();
std::int64_t intervalNs(int intervalMs);

// Next tick: deadline on the fixed grid, but never before earliest.
struct Grid {
    std::int64_t deadline = 0;
    std::int64_t earliest = 0;
    friend bool operator==(const Grid&, const Grid&) = default;
};

Grid startGrid(std::int64_t nowNs, std::int64_t intervalNs);
std::int64_t tickTarget(const Grid& grid);
// After a tick at nowNs: the next grid point, or a new grid from now when
// more than catchUpLimitNs behind; ticks stay half an interval apart.
Grid advanceGrid(const Grid& grid, std::int64_t nowNs, std::int64_t intervalNs);

// How long before the target the thread stops sleeping and spins.
struct Slack {
    std::int64_t slack = minimumSlackNs;
    std::int64_t nextDecay = 0;
    friend bool operator==(const Slack&, const Slack&) = default;
};

Slack decaySlack(const Slack& slack, std::int64_t nowNs);
// lateNs: how far past (target - slack) the thread woke from its sleep;
// realTime: whether the thread runs in a real-time scheduling class.
std::int64_t coverOvershoot(std::int64_t slackNs, std::int64_t lateNs, bool realTime = true);

}  // namespace motion

class DeviceIoThread;

class MotionTimer : public QObject {
    Q_OBJECT
public:
    MotionTimer();
    ~MotionTimer() override;

    int interval() const { return m_interval; }
    bool isActive() const { return m_active; }

public slots:
    void start();
    void stop();
    // Restarts an active timer: the next tick comes one new interval from now.
    void setInterval(int ms);

public:
    // The next tick comes no earlier than this steady-clock time (ns), for a
    // slot that must keep a spacing measured from its own work rather than
    // from the grid. When the loop does not drive the timer, a tick that would
    // come sooner is skipped.
    void holdNextTick(std::int64_t notBeforeNs);

signals:
    void timeout();

private:
    friend class DeviceIoThread;

    void releaseThread();

    // Child of this timer so that it follows a moveToThread.
    QTimer m_timer;
    int m_interval = 2;
    bool m_active = false;
    std::int64_t m_notBeforeNs = 0;
    motion::Grid m_grid;
};

class DeviceIoThread : public QThread {
    Q_OBJECT
public:
    explicit DeviceIoThread(QObject* parent = nullptr);
    // For tests: the thread uses the given platform layer instead of the system's.
    explicit DeviceIoThread(std::unique_ptr<MotionPlatform> platform, QObject* parent = nullptr);
    ~DeviceIoThread() override;

    // Ends the loop (also while a motion timer runs) and waits for the thread.
    void shutDown();

    // The text said once when the system refused the thread its real-time class.
    static QString normalSchedulingNotice();

signals:
    // Emitted on the device thread, at most once in its life.
    void schedulingNotice(const QString& text);

protected:
    void run() override;

private:
    friend class MotionTimer;
    void runLoop(QAbstractEventDispatcher* dispatcher);
    void noteNormalScheduling();

    std::unique_ptr<MotionPlatform> m_platform;
    bool m_toldNormalScheduling = false;  // device thread only
    // The running loop's dispatcher, for shutDown() to wake from its thread.
    std::mutex m_dispatcherMutex;
    QAbstractEventDispatcher* m_dispatcher = nullptr;
};

}  // namespace fenmoor

/*
 * Runs a periodic tick from the device thread's own loop: it sleeps until shortly before a grid
 * deadline, spins for the rest and emits timeout() inline. runLoop() sets thread-local pointers
 * that tell MotionTimer::start() whether it can claim the loop; if not, the timer runs on its
 * QTimer. While the claim lasts, the platform's fine timing and real-time class are held, and
 * releaseThread() gives them back. shutDown() reaches a blocked loop through the dispatcher that
 * run() publishes under a mutex.
 */
#include "core/transport/MotionTimer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// ThreadSanitizer cannot see Qt's own synchronisation (its mutexes are futexes
// in an uninstrumented library): the hand-offs of the device thread to its
// owner are told to it here, and nothing happens in other builds.
#if defined(__SANITIZE_THREAD__)
#define BRACKWELL_TSAN_ANNOTATE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BRACKWELL_TSAN_ANNOTATE 1
#endif
#endif
#ifdef BRACKWELL_TSAN_ANNOTATE
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace fenmoor {

namespace {

// What the thread did happens before what its owner does after the hand-off.
inline void handOff([[maybe_unused]] const void* key)
{
#ifdef BRACKWELL_TSAN_ANNOTATE
    __tsan_release(const_cast<void*>(key));
#endif
}

inline void takeOver([[maybe_unused]] const void* key)
{
#ifdef BRACKWELL_TSAN_ANNOTATE
    __tsan_acquire(const_cast<void*>(key));
#endif
}

}  // namespace

namespace motion {

std::int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Widened to 64 bits before multiplying: 3000 ms is 3,000,000,000 ns, too large for a 32-bit int.
// A negative interval counts as 0.
std::int64_t intervalNs(int intervalMs) { return std::int64_t{std::max(intervalMs, 0)} * 1'000'000; }

Grid startGrid(std::int64_t nowNs, std::int64_t intervalNs) { return {nowNs + intervalNs, nowNs + intervalNs}; }

std::int64_t tickTarget(const Grid& grid) { return std::max(grid.deadline, grid.earliest); }

// With a 2 ms interval and a tick due at 10 ms: run at 10.1 ms, the next target is 12 ms. Run at
// 15 ms, the deadline is still 12 but earliest is 16, so missed ticks follow 1 ms apart. Run at 25
// ms, 12 + 12 is already past and the grid restarts at 27 ms.
Grid advanceGrid(const Grid& grid, std::int64_t nowNs, std::int64_t intervalNs)
{
    Grid next = grid;
    next.deadline += intervalNs;
    if (next.deadline + catchUpLimitNs < nowNs)
        next.deadline = nowNs + intervalNs;
    next.earliest = nowNs + intervalNs / 2;
    return next;
}

// Takes off at most one step per call, however long ago the last decay was due.
Slack decaySlack(const Slack& slack, std::int64_t nowNs)
{
    if (nowNs < slack.nextDecay)
        return slack;
    return {std::max(slack.slack - slackDecayStepNs, minimumSlackNs), nowNs + slackDecayPeriodNs};
}

// Never lowers the slack. A wake-up 400,000 ns late gives 500,000; one 900,000 ns late is capped
// at 850,000. In the normal class, 1,200,000 ns late lifts 360,000 only to 410,000.
std::int64_t coverOvershoot(std::int64_t slackNs, std::int64_t lateNs, bool realTime)
{
    if (!realTime && lateNs >= preemptedLateNs)
        return std::max(slackNs, std::min(preemptedSlackNs, maximumSlackNs));
    return std::min(maximumSlackNs, std::max(slackNs, lateNs + overshootMarginNs));
}

}  // namespace motion

namespace {

// Set only inside DeviceIoThread::run, null on every other thread.
thread_local MotionPlatform* wakeTimer = nullptr;
thread_local DeviceIoThread* loopThread = nullptr;
// The one timer of this thread that the loop drives.
thread_local MotionTimer* runningTimer = nullptr;
// Whether beginFineTiming and beginRealTime took effect and must be undone.
thread_local bool fineResolution = false;
thread_local bool realTime = false;

inline void cpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

MotionTimer::MotionTimer() : m_timer(this)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Zero means no hold was ever set. A tick that comes too soon is dropped, not postponed,
        // so the next chance is a full interval later.
        if (m_notBeforeNs == 0 || motion::steadyNowNs() >= m_notBeforeNs)
            emit timeout();
    });
}

MotionTimer::~MotionTimer() { stop(); }

void MotionTimer::start()
{
    m_active = false;
    m_timer.stop();
    // A restart must let go of the loop first, otherwise the check below would see this timer as a
    // rival and the begin calls would lose their matching end calls.
    if (runningTimer == this)
        releaseThread();
    m_active = true;
    if (!wakeTimer || runningTimer) {
        m_timer.start(std::max(m_interval, 0));
        return;
    }
    fineResolution = wakeTimer->beginFineTiming();
    realTime = wakeTimer->beginRealTime();
    if (!realTime && loopThread)
        loopThread->noteNormalScheduling();
    // Read after the platform calls, which can take long, so that the first tick is still a whole
    // interval away.
    m_grid = motion::startGrid(motion::steadyNowNs(), motion::intervalNs(m_interval));
    runningTimer = this;
}

void MotionTimer::stop()
{
    m_active = false;
    m_timer.stop();
    if (runningTimer == this)
        releaseThread();
}

void MotionTimer::setInterval(int ms)
{
    m_interval = ms;
    if (m_active)
        start();
}

void MotionTimer::holdNextTick(std::int64_t notBeforeNs)
{
    m_notBeforeNs = notBeforeNs;
    // Can only push the pending tick later. advanceGrid() overwrites earliest, so the hold covers
    // one tick of the grid.
    if (runningTimer == this)
        m_grid.earliest = std::max(m_grid.earliest, notBeforeNs);
}

void MotionTimer::releaseThread()
{
    runningTimer = nullptr;
    if (realTime && wakeTimer)
        wakeTimer->endRealTime();
    realTime = false;
    if (fineResolution && wakeTimer)
        wakeTimer->endFineTiming();
    fineResolution = false;
}

DeviceIoThread::DeviceIoThread(QObject* parent) : DeviceIoThread(createSystemMotionPlatform(), parent) { }

DeviceIoThread::DeviceIoThread(std::unique_ptr<MotionPlatform> platform, QObject* parent)
    : QThread(parent), m_platform(std::move(platform))
{
}

DeviceIoThread::~DeviceIoThread()
{
    // Destroying a running QThread aborts the program.
    if (isRunning())
        shutDown();
}

void DeviceIoThread::shutDown()
{
    requestInterruption();
    // Ends the plain event loop that runLoop() falls back on; the interruption flag ends the
    // motion loop.
    quit();
    {
        // Only while run() holds it: the thread deletes its dispatcher once
        // run() has returned, which the interruption may make it do now.
        std::lock_guard lock(m_dispatcherMutex);
        if (m_dispatcher)
            m_dispatcher->wakeUp();
    }
    // Must come after the mutex is released: run() takes it once more before it returns, and
    // waiting with it held would deadlock.
    wait();
    takeOver(this);  // everything the thread did before it ended
}

QString DeviceIoThread::normalSchedulingNotice()
{
    return QStringLiteral("未获实时调度，数据流在负载下会抖动；授权：limits.d 中 rtprio 或 setcap cap_sys_nice+ep");
}

void DeviceIoThread::noteNormalScheduling()
{
    if (m_toldNormalScheduling)
        return;
    m_toldNormalScheduling = true;
    emit schedulingNotice(normalSchedulingNotice());
}

void DeviceIoThread::run()
{
    QAbstractEventDispatcher* dispatcher = eventDispatcher();
    {
        std::lock_guard lock(m_dispatcherMutex);
        m_dispatcher = dispatcher;
    }
    runLoop(dispatcher);
    {
        std::lock_guard lock(m_dispatcherMutex);
        m_dispatcher = nullptr;
    }
    handOff(this);
}

void DeviceIoThread::runLoop(QAbstractEventDispatcher* dispatcher)
{
    // wakeTimer stays null on this path, so timers started here use their QTimer.
    if (!m_platform || !dispatcher || !m_platform->openWakeTimer()) {
        if (!isInterruptionRequested())
            QThread::run();
        return;
    }
    MotionPlatform* const platform = m_platform.get();
    wakeTimer = platform;
    loopThread = this;

    motion::Slack slack{motion::minimumSlackNs, motion::steadyNowNs()};
    while (!isInterruptionRequested()) {
        // No exec() runs here, so deleteLater() requests are delivered explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!runningTimer) {
            slack.slack = motion::minimumSlackNs;
            dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
            continue;
        }
        QCoreApplication::sendPostedEvents();
        dispatcher->processEvents(QEventLoop::AllEvents);
        // Read again because the events just delivered may have stopped, replaced or destroyed the
        // timer.
        MotionTimer* const timer = runningTimer;
        if (!timer || isInterruptionRequested())
            continue;

        const std::int64_t interval = motion::intervalNs(timer->m_interval);
        const std::int64_t target = motion::tickTarget(timer->m_grid);
        std::int64_t now = motion::steadyNowNs();
        slack = motion::decaySlack(slack, now);
        // A target 2,000,000 ns away with a slack of 360,000 gives a sleep of 1,640,000 ns.
        const std::int64_t sleep = target - now - slack.slack;
        if (sleep > 0) {
            if (platform->sleep(sleep, interval + motion::waitLimitExtraNs)) {
                const std::int64_t late = motion::steadyNowNs() - (target - slack.slack);
                slack.slack = motion::coverOvershoot(slack.slack, late, realTime);
            }
        } else if (target - now > motion::yieldWindowNs) {
            // Too close to sleep, yet far enough away to let another thread run once before
            // spinning.
            platform->yield();
        }
        while (motion::steadyNowNs() < target)
            cpuPause();
        if (isInterruptionRequested())
            break;

        now = motion::steadyNowNs();
        // Advanced before the slots run, so that their holdNextTick(), stop() or setInterval()
        // acts on the coming tick and is not overwritten. The loop does not touch the timer after
        // the emit.
        timer->m_grid = motion::advanceGrid(timer->m_grid, now, interval);
        emit timer->timeout();
    }

    // A timer still running keeps its active flag but no longer holds the
    // thread's fine timing.
    if (runningTimer)
        runningTimer->releaseThread();
    platform->closeWakeTimer();
    // Cleared only after the release above, since releaseThread() skips the platform's end calls
    // once this is null.
    wakeTimer = nullptr;
    loopThread = nullptr;
}

}  // namespace fenmoor

// Lateness of the device thread's motion tick against its deadline, and the
// thread's CPU share, at 1 ms and 2 ms; the same for a precise QTimer on an
// ordinary thread. BENCH_TIMER_SECONDS shortens the 20 s per run.

#include "bench/BenchSupport.h"
#include "core/transport/MotionTimer.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <vector>

using namespace fenmoor;
using fenmoor::bench::threadCpuNs;

namespace {

constexpr std::int64_t ms = 1'000'000;

struct Result {
    std::vector<std::int64_t> lateness;  // ns
    double cpuPercent = 0;
};

// Runs on the measured thread. Each tick is compared with the deadline the
// timer itself aims at, following its own rule for falling behind, so one late
// tick is counted once and not carried into every later one.
struct Probe {
    std::int64_t interval = 0;
    std::int64_t duration = 0;
    std::int64_t expected = 0;
    std::int64_t end = 0;
    std::int64_t wallStart = 0;
    std::int64_t cpuStart = 0;
    std::function<void(std::int64_t&, std::int64_t)> rebase;
    Result result;

    // Before the timer starts: nothing slow may sit between its start and begin().
    void prepare(int intervalMs, std::int64_t durationNs)
    {
        interval = intervalMs * ms;
        duration = durationNs;
        result.lateness.reserve(std::size_t(durationNs / interval + 16));
        cpuStart = threadCpuNs();
    }
    // Right after the timer's start(), which lays its first deadline one
    // interval from then.
    void begin()
    {
        wallStart = motion::steadyNowNs();
        expected = wallStart + interval;
        end = wallStart + duration;
    }
    // True when the run is over.
    bool tick()
    {
        const std::int64_t now = motion::steadyNowNs();
        result.lateness.push_back(now - expected);
        rebase(expected, now);
        if (now < end)
            return false;
        result.cpuPercent = 100.0 * double(threadCpuNs() - cpuStart) / double(now - wallStart);
        return true;
    }
};

// Makes a `TimerType` on the already started `thread` and lets it drive the
// probe until the run is over.
template <typename TimerType>
Result runProbe(QThread& thread, Probe& probe, int intervalMs, std::int64_t durationNs,
                const std::function<void(TimerType&)>& configure = {})
{
    QObject* worker = new QObject;
    worker->moveToThread(&thread);
    std::promise<Result> done;
    std::future<Result> result = done.get_future();
    QMetaObject::invokeMethod(worker, [&] {
        auto* timer = new TimerType;
        if (configure)
            configure(*timer);
        timer->setInterval(intervalMs);
        QObject::connect(timer, &TimerType::timeout, timer, [&, timer] {
            if (probe.tick()) {
                timer->stop();
                timer->deleteLater();
                done.set_value(probe.result);
            }
        });
        probe.prepare(intervalMs, durationNs);
        timer->start();
        probe.begin();
    });
    Result measured = result.get();
    QMetaObject::invokeMethod(
        worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
    return measured;
}

Result measureMotionTimer(int intervalMs, std::int64_t durationNs)
{
    DeviceIoThread thread;
    thread.setObjectName(QStringLiteral("device-communication"));
    thread.start(QThread::HighestPriority);

    Probe probe;
    probe.rebase = [&probe](std::int64_t& expected, std::int64_t now) {
        expected += probe.interval;
        if (expected + motion::catchUpLimitNs < now)
            expected = now + probe.interval;
    };
    Result measured = runProbe<MotionTimer>(thread, probe, intervalMs, durationNs);
    thread.shutDown();
    return measured;
}

Result measureQTimer(int intervalMs, std::int64_t durationNs)
{
    QThread thread;
    thread.start(QThread::HighestPriority);

    Probe probe;
    // A precise QTimer keeps its grid, but restarts it from now once a whole
    // interval has been missed.
    probe.rebase = [&probe](std::int64_t& expected, std::int64_t now) {
        expected += probe.interval;
        if (expected < now)
            expected = now + probe.interval;
    };
    Result measured = runProbe<QTimer>(thread, probe, intervalMs, durationNs,
                                       [](QTimer& timer) { timer.setTimerType(Qt::PreciseTimer); });
    thread.quit();
    thread.wait();
    return measured;
}

double percentileUs(const std::vector<std::int64_t>& sorted, double fraction)
{
    if (sorted.empty())
        return 0;
    const auto index = std::size_t(fraction * double(sorted.size() - 1));
    return double(sorted[index]) / 1000.0;
}

void print(const char* name, Result result)
{
    std::sort(result.lateness.begin(), result.lateness.end());
    std::printf("%s.p50.us: %.1f us\n", name, percentileUs(result.lateness, 0.50));
    std::printf("%s.p99.us: %.1f us\n", name, percentileUs(result.lateness, 0.99));
    std::printf("%s.p999.us: %.1f us\n", name, percentileUs(result.lateness, 0.999));
    std::printf("%s.max.us: %.1f us\n", name, percentileUs(result.lateness, 1.0));
    std::printf("%s.cpu.pct: %.1f %%\n", name, result.cpuPercent);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool ok = false;
    int seconds = qEnvironmentVariableIntValue("BENCH_TIMER_SECONDS", &ok);
    if (!ok || seconds <= 0)
        seconds = 20;
    const std::int64_t duration = std::int64_t(seconds) * 1000 * ms;

    print("timer.1ms", measureMotionTimer(1, duration));
    print("timer.2ms", measureMotionTimer(2, duration));
    print("qtimer.1ms", measureQTimer(1, duration));
    print("qtimer.2ms", measureQTimer(2, duration));
    return 0;
}

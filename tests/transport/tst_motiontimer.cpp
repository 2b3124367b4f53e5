/*
 * Checks periodic motion ticks on two levels: the grid and slack arithmetic with made-up times,
 * and real timers running on a device thread. The arithmetic tests compare exact nanosecond
 * values. Most threaded tests use a fake platform that records its calls in a shared log, and
 * compare tick times as well as the order in which fine timing is taken and given back; the others
 * use the system layer and read the kernel's settings for the thread. Timers of a running device
 * thread are created, changed and deleted through blocking calls on it, so the test thread can use
 * the results once a call returns.
 */
#include "tests/support/FakeMotionPlatform.h"
#include "tests/support/TestEnvironment.h"

#include "core/transport/MotionTimer.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

#include <atomic>

#include <sched.h>
#include <sys/prctl.h>

using namespace fenmoor;
using fenmoor::test::FakeMotionPlatform;
using fenmoor::test::MotionPlatformLog;

namespace {

constexpr std::int64_t ms = 1'000'000;
constexpr std::int64_t us = 1'000;

// Tick times of the schedule when every wake-up is exact and the slot of tick
// stallTick (0-based) keeps the thread busy for stallNs.
QList<std::int64_t> simulate(int intervalMs, int stallTick, std::int64_t stallNs, int ticks)
{
    const std::int64_t interval = motion::intervalNs(intervalMs);
    std::int64_t now = 0;
    // The grid starts at time 0, so the first target lies one interval later: 2 ms for a 2 ms
    // timer.
    motion::Grid grid = motion::startGrid(now, interval);
    QList<std::int64_t> times;
    for (int i = 0; i < ticks; ++i) {
        // A target already in the past fires at once. With 2 ms and a 5 ms stall after the tick at
        // 6, now is 11 while the next grid point was 8, so the tick lands on 11.
        now = std::max(now, motion::tickTarget(grid));
        times.append(now);
        grid = motion::advanceGrid(grid, now, interval);
        // The stall comes after the grid has advanced, as the work of a slot does, so the next
        // target is set without knowledge of it. A stallTick of -1 matches no tick and gives a run
        // without a stall.
        if (i == stallTick)
            now += stallNs;
    }
    return times;
}

// Takes doubles so that half-millisecond ticks can be written plainly: 8.5 becomes 8,500,000 ns.
QList<std::int64_t> inMs(std::initializer_list<double> values)
{
    QList<std::int64_t> result;
    for (double value : values)
        result.append(static_cast<std::int64_t>(value * ms));
    return result;
}

// Tick times seen on the device thread.
struct TickLog {
    // Guards times, which grows on the device thread while the test thread reads it. Readers work
    // on a copy, so a tick is held up only for the length of that copy.
    std::mutex mutex;
    std::vector<std::int64_t> times;

    void add()
    {
        // Taken before the lock, so waiting for a reader does not shift the recorded time.
        const std::int64_t now = motion::steadyNowNs();
        std::lock_guard lock(mutex);
        times.push_back(now);
    }
    std::vector<std::int64_t> snapshot()
    {
        std::lock_guard lock(mutex);
        return times;
    }
    std::vector<std::int64_t> after(std::int64_t since)
    {
        std::vector<std::int64_t> result;
        for (std::int64_t time : snapshot())
            if (time > since)
                result.push_back(time);
        return result;
    }
    // Waits (generously, the machine is shared) for a tick later than since.
    bool waitAfter(std::int64_t since = 0)
    {
        // Polls every 5 ms and gives up after 5 s. It blocks the test thread without running its
        // event loop, so it suits ticks from another thread only.
        QElapsedTimer clock;
        clock.start();
        while (after(since).empty()) {
            if (clock.elapsed() > 5000)
                return false;
            QThread::msleep(5);
        }
        return true;
    }
};

// Returns the middle gap, so a few long stalls do not distort the result: gaps of 2, 2 and 40 ms
// give 2. With an even number of gaps the upper of the two middle ones is taken, and fewer than
// two ticks give 0.
std::int64_t medianGap(const std::vector<std::int64_t>& times)
{
    std::vector<std::int64_t> gaps;
    for (std::size_t i = 1; i < times.size(); ++i)
        gaps.push_back(times[i] - times[i - 1]);
    if (gaps.empty())
        return 0;
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    return gaps[gaps.size() / 2];
}

// A started device thread with a fake layer and a worker to run code on it.
struct DeviceThread {
    // Shared with the fake platform, which goes to the thread, so a test can still read the calls
    // after shutting the thread down.
    std::shared_ptr<MotionPlatformLog> log = std::make_shared<MotionPlatformLog>();
    std::unique_ptr<DeviceIoThread> thread;
    QObject* worker = new QObject;

    explicit DeviceThread(bool openResult = true, bool beginResult = true, bool realTimeResult = true)
    {
        // The answers must be in place before the thread starts, because the wake timer is opened
        // even when no timer is ever started on that thread.
        log->openResult = openResult;
        log->beginResult = beginResult;
        log->realTimeResult = realTimeResult;
        thread = std::make_unique<DeviceIoThread>(std::make_unique<FakeMotionPlatform>(log));
        thread->setObjectName(QStringLiteral("device-communication"));
        worker->moveToThread(thread.get());
        thread->start(QThread::HighestPriority);
    }
    ~DeviceThread()
    {
        // The worker belongs to the device thread and is deleted there while that thread runs.
        // After a test has shut it down, a blocking call would wait for ever, so the worker is
        // deleted directly. In that case shutDown below runs a second time.
        if (thread->isRunning())
            run([this] { delete worker; });
        else
            delete worker;
        thread->shutDown();
    }
    void run(const std::function<void()>& call)
    {
        // Returns after the call has finished, which is what lets callers capture their locals by
        // reference and read them straight afterwards. Calling it from the device thread itself
        // would deadlock.
        QMetaObject::invokeMethod(worker, call, Qt::BlockingQueuedConnection);
    }
    MotionTimer* startTimer(int intervalMs, TickLog* ticks, std::int64_t* startedAt = nullptr)
    {
        MotionTimer* timer = nullptr;
        run([&] {
            timer = new MotionTimer;
            // With the timer as context the tick is recorded directly on the device thread, not
            // queued, so its time is that of the signal. The log must outlive the timer.
            QObject::connect(timer, &MotionTimer::timeout, timer, [ticks] { ticks->add(); });
            timer->setInterval(intervalMs);
            // Read before start, so the grid cannot begin earlier than this and a first tick is
            // due no sooner than startedAt plus one interval.
            if (startedAt)
                *startedAt = motion::steadyNowNs();
            timer->start();
        });
        return timer;
    }
    void destroy(MotionTimer* timer)
    {
        run([timer] { delete timer; });
    }
};

}  // namespace

class MotionTimerTest : public QObject {
    Q_OBJECT
private slots:
    void scheduleAfterStall_data()
    {
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("stallTick");
        QTest::addColumn<double>("stallMs");
        QTest::addColumn<QList<std::int64_t>>("expected");

        QTest::newRow("no stall, 2 ms") << 2 << -1 << 0.0 << inMs({2, 4, 6, 8, 10});
        // The stalled tick at 6 ends at 11: one tick at once, then 1 ms
        // spacing until the grid is reached again at 16.
        QTest::newRow("2 ms, 5 ms stall") << 2 << 2 << 5.0 << inMs({2, 4, 6, 11, 12, 13, 14, 16, 18});
        // Too far behind: one tick at once, the grid restarts from it.
        QTest::newRow("2 ms, 20 ms stall") << 2 << 2 << 20.0 << inMs({2, 4, 6, 26, 28, 30, 32});
        // Half of 1 ms is 500 us, not 0: the catch-up ticks stay apart.
        QTest::newRow("1 ms, 5 ms stall")
            << 1 << 2 << 5.0 << inMs({1, 2, 3, 8, 8.5, 9, 9.5, 10, 10.5, 11, 11.5, 12, 13, 14});
        // The tick due at 8 comes at 10. Half an interval later is 12, which is also a grid point,
        // so a single short step is enough to be back on the grid.
        QTest::newRow("4 ms, 6 ms stall") << 4 << 0 << 6.0 << inMs({4, 10, 12, 16, 20});
    }
    void scheduleAfterStall()
    {
        QFETCH(int, interval);
        QFETCH(int, stallTick);
        QFETCH(double, stallMs);
        QFETCH(QList<std::int64_t>, expected);
        // The length of the expected list sets how many ticks are simulated.
        QCOMPARE(simulate(interval, stallTick, static_cast<std::int64_t>(stallMs * ms), expected.size()), expected);
    }

    void advanceGrid_data()
    {
        QTest::addColumn<std::int64_t>("deadline");
        QTest::addColumn<std::int64_t>("now");
        QTest::addColumn<std::int64_t>("nextDeadline");
        QTest::addColumn<std::int64_t>("nextEarliest");

        // Interval 2 ms throughout.
        QTest::newRow("on time") << 10 * ms << 10 * ms << 12 * ms << 11 * ms;
        // The lag is counted from the next grid point, not from the old deadline: 10 + 2 = 12, and
        // 24 is exactly 12 ms past it, so the grid is kept. The earliest time is half an interval
        // after now, 25.
        QTest::newRow("12 ms behind is caught up") << 10 * ms << 24 * ms << 12 * ms << 25 * ms;
        // One nanosecond more gives up the old grid, and the next deadline becomes now plus a full
        // interval.
        QTest::newRow("just over 12 ms behind re-bases") << 10 * ms << 24 * ms + 1 << 26 * ms + 1 << 25 * ms + 1;
    }
    void advanceGrid()
    {
        QFETCH(std::int64_t, deadline);
        QFETCH(std::int64_t, now);
        QFETCH(std::int64_t, nextDeadline);
        QFETCH(std::int64_t, nextEarliest);
        const motion::Grid next = motion::advanceGrid({deadline, 0}, now, 2 * ms);
        QCOMPARE(next.deadline, nextDeadline);
        QCOMPARE(next.earliest, nextEarliest);
    }

    void slackDecay_data()
    {
        QTest::addColumn<std::int64_t>("slack");
        QTest::addColumn<std::int64_t>("nextDecay");
        QTest::addColumn<std::int64_t>("now");
        QTest::addColumn<std::int64_t>("expectedSlack");
        QTest::addColumn<std::int64_t>("expectedNextDecay");

        QTest::newRow("not yet due") << 600 * us << 1000 * ms << 999 * ms << 600 * us << 1000 * ms;
        // Being due includes the exact moment. The slack drops by 50 us and the next step is set
        // 250 ms later.
        QTest::newRow("due") << 600 * us << 1000 * ms << 1000 * ms << 550 * us << 1250 * ms;
        // 380 - 50 would be 330, below the floor of 360, so the floor is used. The next step
        // counts from now, 5 + 250 = 255 ms, not from the missed due time, so a late call does not
        // cause several steps in a row.
        QTest::newRow("stops at the floor") << 380 * us << std::int64_t{0} << 5 * ms << 360 * us << 255 * ms;
        // The due time moves on even when there is nothing left to take off.
        QTest::newRow("floor stays") << 360 * us << std::int64_t{0} << std::int64_t{0} << 360 * us << 250 * ms;
    }
    void slackDecay()
    {
        QFETCH(std::int64_t, slack);
        QFETCH(std::int64_t, nextDecay);
        QFETCH(std::int64_t, now);
        QFETCH(std::int64_t, expectedSlack);
        QFETCH(std::int64_t, expectedNextDecay);
        const motion::Slack result = motion::decaySlack({slack, nextDecay}, now);
        QCOMPARE(result.slack, expectedSlack);
        QCOMPARE(result.nextDecay, expectedNextDecay);
    }

    void slackGrowth_data()
    {
        QTest::addColumn<std::int64_t>("slack");
        QTest::addColumn<std::int64_t>("late");
        QTest::addColumn<bool>("realTime");
        QTest::addColumn<std::int64_t>("expected");

        // The wanted slack is the overshoot plus 100 us, and it is used only when larger than the
        // present one: 50 + 100 = 150 leaves 360 alone, while the 400 us of the next row gives
        // 500.
        QTest::newRow("small overshoot keeps the slack") << 360 * us << 50 * us << true << 360 * us;
        QTest::newRow("covers overshoot plus margin") << 360 * us << 400 * us << true << 500 * us;
        // 3 ms plus the margin would be 3100 us, so the upper limit applies.
        QTest::newRow("never above 850 us") << 500 * us << 3 * ms << true << 850 * us;
        QTest::newRow("woke early") << 450 * us << -20 * us << true << 450 * us;
        // In the normal class a wake-up 1 ms late or more was preempted.
        QTest::newRow("normal class, overshoot covered as before") << 360 * us << 400 * us << false << 500 * us;
        // The last value treated as an ordinary overshoot: 999 + 100 exceeds the limit and gives
        // 850. One microsecond more, in the next row, counts as preemption and gives only 410.
        QTest::newRow("normal class, just under 1 ms late") << 360 * us << 999 * us << false << 850 * us;
        QTest::newRow("normal class, preempted lifts 50 us at most") << 360 * us << 1 * ms << false << 410 * us;
        QTest::newRow("normal class, long preemption") << 360 * us << 40 * ms << false << 410 * us;
        // The slack stays at 600 and does not become 650, so the lift for a preemption is not
        // simply added to whatever slack there is.
        QTest::newRow("normal class, preemption keeps a larger slack") << 600 * us << 5 * ms << false << 600 * us;
    }
    void slackGrowth()
    {
        QFETCH(std::int64_t, slack);
        QFETCH(std::int64_t, late);
        QFETCH(bool, realTime);
        QFETCH(std::int64_t, expected);
        QCOMPARE(motion::coverOvershoot(slack, late, realTime), expected);
    }

    void slackGrowsAtOnceAndDecaysSlowly()
    {
        motion::Slack slack{motion::minimumSlackNs, 0};
        // At the floor this changes nothing but the due time, which moves to 250 ms. The loop
        // below therefore meets a due step on its first pass.
        slack = motion::decaySlack(slack, 0);
        // 600 us of overshoot plus the 100 us margin lifts the slack from 360 to 700 in one call.
        slack.slack = motion::coverOvershoot(slack.slack, 600 * us);
        QCOMPARE(slack.slack, 700 * us);
        std::int64_t now = 0;
        QList<std::int64_t> seen;
        for (int step = 0; step < 10; ++step) {
            // Each pass moves exactly to the next due time, so each one takes a step: 700, 650 and
            // so on to 400, then 360 instead of 350, where it stays.
            now += 250 * ms;
            slack = motion::decaySlack(slack, now);
            seen.append(slack.slack / us);
        }
        QCOMPARE(seen, (QList<std::int64_t>{650, 600, 550, 500, 450, 400, 360, 360, 360, 360}));
    }

    void systemLayerSleepIsBounded()
    {
        std::unique_ptr<MotionPlatform> platform = createSystemMotionPlatform();
        // Without an open wake timer a sleep has to report failure; callers cannot rely on it
        // having waited.
        QVERIFY(!platform->sleep(1 * ms, 2 * ms));
        QVERIFY(platform->openWakeTimer());
        QElapsedTimer clock;
        clock.start();
        QVERIFY(platform->sleep(300 * us, 10 * ms));
        QVERIFY(clock.nsecsElapsed() >= 300 * us);
        clock.restart();
        // The second argument bounds the wait: 2 s are asked for, but the 2 ms limit ends the
        // sleep, and reaching that limit still counts as success. The check allows 1 s, far from
        // both values, to tolerate a busy machine.
        QVERIFY(platform->sleep(2000 * ms, 2 * ms));
        QVERIFY2(clock.nsecsElapsed() < 1000 * ms, "the time-out did not bound the sleep");
        platform->closeWakeTimer();
    }

    void ticksOnTheDeviceThread_data()
    {
        QTest::addColumn<int>("interval");
        QTest::newRow("1 ms") << 1;
        QTest::newRow("2 ms") << 2;
        QTest::newRow("4 ms") << 4;
    }
    void ticksOnTheDeviceThread()
    {
        QFETCH(int, interval);
        DeviceThread device;
        TickLog ticks;
        std::int64_t startedAt = 0;
        MotionTimer* timer = device.startTimer(interval, &ticks, &startedAt);
        QThread::msleep(300);
        // Deleting the timer first makes the log final before it is read.
        device.destroy(timer);

        const std::vector<std::int64_t> times = ticks.snapshot();
        QVERIFY(!times.empty());
        const std::int64_t intervalNs = interval * ms;
        // Ticks never come before their grid point.
        QVERIFY(times.front() >= startedAt + intervalNs);
        // The number of intervals between the start and the last tick bounds the tick count, since
        // catch-up ticks fill missed grid points and add none. If the last tick of a 2 ms timer
        // comes after 300 ms, at most 150 ticks are allowed and at least 15 required.
        const double gridPoints = double(times.back() - startedAt) / double(intervalNs);
        QVERIFY2(double(times.size()) <= gridPoints + 0.01, qPrintable(QString::number(times.size())));
        // Generous: the machine is shared; stalls beyond 12 ms lose ticks.
        QVERIFY2(double(times.size()) >= gridPoints * 0.1, qPrintable(QString::number(times.size())));
        // The lower limit is the catch-up spacing of half an interval. The upper one is 15 ms for
        // the 1 and 2 ms timers and 20 ms for the 4 ms timer.
        const std::int64_t gap = medianGap(times);
        // Generous too: a shared machine can starve the thread; past the 12 ms
        // stall after which the grid restarts, the timer is lost, not late.
        QVERIFY2(gap >= intervalNs / 2 && gap < std::max(intervalNs * 5, 15 * ms), qPrintable(QString::number(gap)));
        // Recorded sleeps show that the ticks came through the platform layer and not from a
        // QTimer.
        QVERIFY(device.log->count(QStringLiteral("sleep")) > 0);
        QCOMPARE(device.log->pairing(), (QStringList{"open", "begin", "end"}));
    }

    void secondTimerRunsOnItsQTimer()
    {
        DeviceThread device;
        TickLog firstTicks;
        TickLog secondTicks;
        MotionTimer* first = device.startTimer(2, &firstTicks);
        MotionTimer* second = device.startTimer(2, &secondTicks);
        QVERIFY(firstTicks.waitAfter());
        QVERIFY(secondTicks.waitAfter());
        // Both timers tick, yet fine timing was taken once: one timer per device thread holds it
        // and the other has to do without.
        QCOMPARE(device.log->count(QStringLiteral("begin")), 1);

        device.run([first] { first->stop(); });
        // Read after the blocking stop has returned, so a tick of the first timer later than this
        // would mean that it was still running.
        const std::int64_t stoppedAt = motion::steadyNowNs();
        QVERIFY(secondTicks.waitAfter(stoppedAt));
        QVERIFY(firstTicks.after(stoppedAt).empty());
        // The second stays on its QTimer after the first has let go.
        QCOMPARE(device.log->pairing(), (QStringList{"open", "begin", "end"}));
        device.destroy(second);
        device.destroy(first);
    }

    void setIntervalRebases_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("2 to 4 ms") << 2 << 4;
        QTest::newRow("1 to 4 ms") << 1 << 4;
        QTest::newRow("4 to 1 ms") << 4 << 1;
    }
    void setIntervalRebases()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        DeviceThread device;
        TickLog ticks;
        MotionTimer* timer = device.startTimer(from, &ticks);
        QThread::msleep(30);
        std::int64_t calledAt = 0;
        device.run([&] {
            // Read on the device thread right before the change, so no tick can slip in between
            // and the first later tick belongs to the new interval.
            calledAt = motion::steadyNowNs();
            timer->setInterval(to);
        });
        QVERIFY(ticks.waitAfter(calledAt));
        device.destroy(timer);

        const std::vector<std::int64_t> later = ticks.after(calledAt);
        // The new grid starts at the call. Going from 2 to 4 ms, a tick left over from the old
        // grid would come within about 2 ms and fail here. The 200 ms in the next check only allow
        // for a busy machine.
        QVERIFY(later.front() >= calledAt + to * ms);
        QVERIFY(later.front() < calledAt + to * ms + 200 * ms);
        // Restarting hands the fine timing back and takes it again.
        QCOMPARE(device.log->pairing(), (QStringList{"open", "begin", "end", "begin", "end"}));
    }

    void fineTimingUndoneOnlyWhenTaken_data()
    {
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("taken") << true << QStringList{"open", "begin", "end", "begin", "end"};
        // A refusal is not remembered: the restart asks again, and neither attempt is followed by
        // an end, as there is nothing to give back.
        QTest::newRow("refused") << false << QStringList{"open", "begin", "begin"};
    }
    void fineTimingUndoneOnlyWhenTaken()
    {
        QFETCH(bool, taken);
        QFETCH(QStringList, calls);
        DeviceThread device(true, taken);
        TickLog ticks;
        MotionTimer* timer = device.startTimer(2, &ticks);
        device.run([timer] {
            timer->setInterval(1);
            timer->stop();
        });
        QCOMPARE(device.log->pairing(), calls);
        device.destroy(timer);
        // The timer is already stopped, so destroying it must not give fine timing back a second
        // time.
        QCOMPARE(device.log->pairing(), calls);
    }

    void shutDownWhileATimerRuns()
    {
        DeviceThread device;
        TickLog ticks;
        MotionTimer* timer = device.startTimer(1, &ticks);
        QVERIFY(ticks.waitAfter());
        QElapsedTimer clock;
        clock.start();
        device.thread->shutDown();
        QVERIFY(device.thread->isFinished());
        QVERIFY(clock.elapsed() < 5000);
        // The running timer has to let go of fine timing before the wake timer is closed.
        QCOMPARE(device.log->pairing(), (QStringList{"open", "begin", "end", "close"}));
        // The device thread is finished, so the timer is deleted from here; the blocking destroy
        // would never return.
        delete timer;
    }

    void realTimeTakenAndGivenBackInPairs_data()
    {
        QTest::addColumn<bool>("granted");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("notices");

        // The real-time class is nested inside fine timing: taken after it and given back before
        // it.
        const QStringList pair{"begin", "realtime", "normal", "end"};
        for (const char* ending : {"stop", "destroy", "shut down"})
            QTest::newRow(qPrintable(QStringLiteral("granted, %1").arg(QLatin1String(ending))))
                << true << QString::fromLatin1(ending) << pair << 0;
        // Changing the interval of a running timer gives both back and takes them again, hence two
        // full pairs for one restart followed by a stop.
        QTest::newRow("granted, restart") << true << "restart" << pair + pair << 0;
        // Refused: nothing to give back, and the notice comes once.
        const QStringList refused{"begin", "realtime", "end"};
        QTest::newRow("refused, stop") << false << "stop" << refused << 1;
        QTest::newRow("refused, shut down") << false << "shut down" << refused << 1;
        // The class is asked for again at the restart, but the notice must not be repeated.
        QTest::newRow("refused, restart") << false << "restart" << refused + refused << 1;
    }
    void realTimeTakenAndGivenBackInPairs()
    {
        QFETCH(bool, granted);
        QFETCH(QString, ending);
        QFETCH(QStringList, calls);
        QFETCH(int, notices);
        std::atomic<int> said{0};
        std::atomic<bool> sameText{true};
        DeviceThread device(true, true, granted);
        // Connected before the timer starts, so the first notice is not missed. The direct
        // connection runs the handler on the emitting thread at once; a queued one would wait for
        // the test thread's event loop. This is also why both results are atomic.
        QObject::connect(
            device.thread.get(), &DeviceIoThread::schedulingNotice, device.thread.get(),
            [&](const QString& text) {
                ++said;
                sameText = sameText && text == DeviceIoThread::normalSchedulingNotice();
            },
            Qt::DirectConnection);
        TickLog ticks;
        MotionTimer* timer = device.startTimer(1, &ticks);
        QVERIFY(ticks.waitAfter());
        if (ending == QLatin1String("stop") || ending == QLatin1String("restart")) {
            device.run([timer, ending] {
                if (ending == QLatin1String("restart"))
                    timer->setInterval(2);
                timer->stop();
            });
            device.destroy(timer);
        } else if (ending == QLatin1String("destroy")) {
            device.destroy(timer);
        } else {
            device.thread->shutDown();
            delete timer;
        }
        const QStringList kinds{"begin", "end", "realtime", "normal"};
        // Keeps the four kinds that matter, so the rows that shut the thread down, and therefore
        // also log a close, compare with the same lists as the others.
        QCOMPARE(device.log->only(kinds), calls);
        QCOMPARE(said.load(), notices);
        QVERIFY(sameText);
    }

    // Running as root (as the benchmarks and CI do) the class is granted;
    // elsewhere it is refused, unless a limits entry or capability allows it.
    void systemLayerTakesTheRealTimeClassWhileRunning()
    {
        DeviceIoThread thread;
        std::atomic<int> said{0};
        QObject::connect(
            &thread, &DeviceIoThread::schedulingNotice, &thread, [&](const QString&) { ++said; }, Qt::DirectConnection);
        QObject* worker = new QObject;
        worker->moveToThread(&thread);
        thread.start();
        // Asks about the calling thread, so it has to run through the worker to see the device
        // thread. The reset-on-fork flag may be combined with the policy and is masked out before
        // comparing.
        auto policy = [] { return sched_getscheduler(0) & ~SCHED_RESET_ON_FORK; };
        auto priority = [] {
            sched_param param{};
            sched_getparam(0, &param);
            return param.sched_priority;
        };
        TickLog ticks;
        int before = -1, running = -1, runningPriority = -1, after = -1, afterPriority = -1;
        int gui = -1;
        MotionTimer* timer = nullptr;
        auto run = [&](const std::function<void()>& call) {
            QMetaObject::invokeMethod(worker, call, Qt::BlockingQueuedConnection);
        };
        run([&] {
            before = policy();
            timer = new MotionTimer;
            QObject::connect(timer, &MotionTimer::timeout, timer, [&ticks] { ticks.add(); });
            timer->start();
            // Read in the same call as start, so the class must already be in force when start
            // returns.
            running = policy();
            runningPriority = priority();
        });
        QVERIFY(ticks.waitAfter());
        // Read on the test thread while the timer runs: the change of class must stay with the
        // device thread.
        gui = policy();
        run([&] {
            delete timer;
            // Deleting the running timer must restore the class before the destructor returns.
            after = policy();
            afterPriority = priority();
            delete worker;
        });
        thread.shutDown();
        QCOMPARE(before, SCHED_OTHER);
        QCOMPARE(gui, SCHED_OTHER);
        QCOMPARE(after, before);
        QCOMPARE(afterPriority, 0);
        // Either outcome passes, but the notice has to match it: exactly one when the thread
        // stayed in the normal class, none when real time was granted.
        if (running == SCHED_OTHER) {
            QCOMPARE(said.load(), 1);
        } else {
            QVERIFY(running == SCHED_FIFO || running == SCHED_RR);
            QVERIFY(runningPriority > 0 && runningPriority <= realTimePriority);
            QCOMPARE(said.load(), 0);
        }
    }

    void guiThreadTimerNeverTouchesTheLayer()
    {
        DeviceThread device;
        // Timer slack belongs to the calling thread, here the one that also runs the timer below.
        const int slackBefore = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        MotionTimer timer;
        QSignalSpy spy(&timer, &MotionTimer::timeout);
        timer.setInterval(1);
        timer.start();
        QVERIFY(timer.isActive());
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 5, 5000);
        QCOMPARE(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), slackBefore);
        timer.stop();
        QVERIFY(!timer.isActive());
        // The single entry comes from the start of the device thread; the timer on the test thread
        // added none.
        QCOMPARE(device.log->pairing(), QStringList{"open"});
    }

    void systemLayerLowersTheSlackWhileRunning()
    {
        DeviceIoThread thread;
        QObject* worker = new QObject;
        worker->moveToThread(&thread);
        thread.start();
        TickLog ticks;
        int before = 0;
        int running = 0;
        int after = 0;
        MotionTimer* timer = nullptr;
        auto run = [&](const std::function<void()>& call) {
            QMetaObject::invokeMethod(worker, call, Qt::BlockingQueuedConnection);
        };
        run([&] {
            before = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
            timer = new MotionTimer;
            QObject::connect(timer, &MotionTimer::timeout, timer, [&ticks] { ticks.add(); });
            timer->start();
            running = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        });
        QVERIFY(ticks.waitAfter());
        run([&] {
            delete timer;
            after = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
            delete worker;
        });
        thread.shutDown();
        // If the thread already started at 1 ns or less, a lowered slack could not be told from an
        // unchanged one.
        QVERIFY(before > 1);
        // 1 ns in the normal class; recent kernels give real-time threads none.
        QVERIFY2(running == 1 || running == 0, qPrintable(QString::number(running)));
        QCOMPARE(after, before);
    }

    void withoutWakeTimerEveryTimerUsesQTimer()
    {
        DeviceThread device(false);
        TickLog ticks;
        MotionTimer* timer = device.startTimer(2, &ticks);
        QVERIFY(ticks.waitAfter());
        device.destroy(timer);
        // After a failed open the timer neither tries again nor asks for fine timing, yet it still
        // ticks.
        QCOMPARE(device.log->pairing(), QStringList{"open"});
    }

    void deferredDeletesRunBetweenTicks()
    {
        DeviceThread device;
        TickLog ticks;
        MotionTimer* timer = device.startTimer(1, &ticks);
        QPointer<QObject> doomed;
        device.run([&] {
            doomed = new QObject;
            // The object lives on the device thread, so the deletion is left to that thread's
            // event loop. Further ticks before it happens may call deleteLater again, which does
            // no harm.
            QObject::connect(timer, &MotionTimer::timeout, doomed, &QObject::deleteLater);
        });
        // The pointer becomes null while the 1 ms timer is still running. A loop that served ticks
        // but starved deferred deletes would leave it set until the time-out.
        QTRY_VERIFY_WITH_TIMEOUT(doomed.isNull(), 5000);
        device.destroy(timer);
    }
};

BRACKWELL_TEST_MAIN(MotionTimerTest)
#include "tst_motiontimer.moc"

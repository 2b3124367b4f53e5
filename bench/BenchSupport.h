#pragma once

// Set-up shared by the bench programs: a temporary home, the clocks, waiting
// on the main thread, figures on stdout, the device thread and the adapter's
// own thread.

#include "core/protocol/DeviceTypes.h"
#include "core/transport/MotionTimer.h"
#include "tests/support/FakeAdapter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

namespace fenmoor::bench {

// Settings and records stay out of the user's store. Made before the
// application, so that it already sees the temporary HOME.
struct TemporaryHome {
    QTemporaryDir dir;
    TemporaryHome()
    {
        qputenv("HOME", dir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    }
    // Settings as INI files in the temporary home; after the application is made.
    void useIniSettings() const
    {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    }
};

// The device service writes config.ini beside the program; a bench leaves none behind.
inline void removeProgramConfig()
{
    QFile::remove(QCoreApplication::applicationDirPath() + QStringLiteral("/config.ini"));
}

// The steady clock, in ns; the motion timer's own clock.
inline std::int64_t steadyNs() { return motion::steadyNowNs(); }

inline std::int64_t threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

inline void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `condition` holds; false once timeoutMs passed.
// `step` runs the loop once between two looks at the condition.
template <typename Condition, typename Step> bool runUntil(Condition condition, int timeoutMs, Step step)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        step();
    }
    return true;
}

// Looks at the condition every 5 ms.
template <typename Condition> bool spinUntil(Condition condition, int timeoutMs)
{
    return runUntil(condition, timeoutMs, [] { spin(5); });
}

// As spinUntil, but without resting between looks: for figures where a few
// milliseconds of waiting would show.
template <typename Condition> bool pollUntil(Condition condition, int timeoutMs)
{
    return runUntil(condition, timeoutMs, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
}

// The nearest-rank percentile, p in [0, 1].
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t rank = std::size_t(std::ceil(p * double(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

inline double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

// One "name: number unit" line on stdout.
inline void print(const char* name, double value, const char* unit)
{
    std::printf("%s: %.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

// A position sine as the stream benches run it.
inline MotionProgram positionSine(double amplitude, double frequency, float kp, float kd)
{
    MotionProgram program;
    program.waveform = 1;
    program.amplitude = amplitude;
    program.frequency = frequency;
    program.target.kp = kp;
    program.target.kd = kd;
    return program;
}

// False, with the reason on stderr, when the fake adapter found no loopback
// address to bind.
inline bool adapterBound(const test::FakeAdapter& adapter, const char* bench)
{
    if (adapter.isBound())
        return true;
    std::fprintf(stderr, "%s: no loopback address for the fake adapter: %s\n", bench,
                 qPrintable(adapter.errorString()));
    return false;
}

// The device thread, with an object living on it to run work there.
struct DeviceThread {
    DeviceIoThread thread;
    QObject context;

    DeviceThread()
    {
        thread.setObjectName(QStringLiteral("device-communication"));
        thread.start(QThread::HighestPriority);
        context.moveToThread(&thread);
    }
    // Runs `work` on the device thread and waits for it.
    template <typename Work> void run(Work work)
    {
        QMetaObject::invokeMethod(&context, work, Qt::BlockingQueuedConnection);
    }
    void shutDown() { thread.shutDown(); }
};

// A thread of its own for `object` (the fake adapter), so that its arrival
// times are not held up by the main thread. stop() brings it back first.
class OwnThread {
public:
    explicit OwnThread(QObject& object) : m_object(object)
    {
        m_thread.start(QThread::HighestPriority);
        m_object.moveToThread(&m_thread);
    }
    ~OwnThread() { stop(); }
    OwnThread(const OwnThread&) = delete;
    OwnThread& operator=(const OwnThread&) = delete;

    void stop()
    {
        if (!m_thread.isRunning())
            return;
        QThread* const home = QCoreApplication::instance()->thread();
        QMetaObject::invokeMethod(
            &m_object, [&] { m_object.moveToThread(home); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

private:
    QObject& m_object;
    QThread m_thread;
};

}  // namespace fenmoor::bench

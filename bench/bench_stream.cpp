// Single-joint streaming for 10 s at 1000 Hz and at 500 Hz: a device service
// on a real device thread sends over UDP to the fake adapter on loopback, which
// answers every motion frame. Printed per rate: the service's sent, received
// and lost counts; the rate and the deviation of the gaps between datagrams
// from the period, both seen at the adapter; and the device thread's CPU time
// per tick outside the wait.
//
// Then the same as the operator gets it (stream.window.*): the main window on
// the motion page, plotting, streams 10 s at 500 and at 1000 Hz to the same
// adapter, first on a quiet machine, then with one busy loop per CPU started
// here (stream.window.busy.*). Printed per case: the rate, the ticks lost (the
// grid points that saw no datagram), the deviation p99 and the longest gap,
// all from the adapter's kernel receive stamps; and once whether the device
// thread streamed in a real-time scheduling class.
//
// --grab <file.png> saves the window on its event-log page at the end.

#include "bench/UiBenchSupport.h"
#include "core/device/DeviceService.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "core/services/AsyncDeviceService.h"
#include "core/transport/TransportFactory.h"
#include "tests/support/AsyncDeviceServiceTestAccess.h"
#include "tests/support/Builders.h"
#include "tests/support/DeviceServiceTestAccess.h"
#include "tests/support/FakeAdapter.h"
#include "tests/support/ui/MainWindowTestAccess.h"
#include "ui/MainWindow.h"

#include <QSemaphore>
#include <QTextCursor>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

using namespace fenmoor;
using namespace fenmoor::bench;
using fenmoor::test::FakeAdapter;
using Access = fenmoor::DeviceServiceTestAccess;
using Codec = fenmoor::LegacyCanFdCodec;

namespace {

constexpr int streamSeconds = 10;

// The stream as the adapter saw it: gaps between arrivals against the period.
struct Gaps {
    double rateHz = 0;
    double deviationP99Us = 0;
    double deviationMaxUs = 0;
    double longestGapMs = 0;
    long long lost = 0;  // grid points between the first and last arrival without one
};

// Needs at least two arrivals.
Gaps measureGaps(const std::vector<qint64>& arrivals, int hz)
{
    const double periodNs = 1e9 / hz;
    std::vector<double> deviations;
    Gaps gaps;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        const double gap = double(arrivals[i] - arrivals[i - 1]);
        deviations.push_back(std::abs(gap - periodNs) / 1000.0);
        gaps.longestGapMs = std::max(gaps.longestGapMs, gap / 1e6);
    }
    std::sort(deviations.begin(), deviations.end());
    gaps.deviationP99Us = percentile(deviations, 0.99);
    gaps.deviationMaxUs = deviations.back();
    const double span = double(arrivals.back() - arrivals.front());
    gaps.rateHz = span > 0 ? double(arrivals.size() - 1) / (span / 1e9) : 0;
    gaps.lost = std::max(0LL, std::llround(span / periodNs) - (long long)(arrivals.size() - 1));
    return gaps;
}

// The arrival times of the motion datagrams the adapter holds.
std::vector<qint64> motionArrivals(const FakeAdapter& adapter)
{
    std::vector<qint64> arrivals;
    for (const auto& datagram : adapter.batches()) {
        const bool motion = std::any_of(datagram.frames.begin(), datagram.frames.end(),
                                        [](const CanFrame& f) { return f.command == 4; });
        if (motion)
            arrivals.push_back(datagram.receivedNs);
    }
    return arrivals;
}

// What the device thread reports back.
struct Shared {
    std::atomic<int> state{0};
    std::atomic<bool> enabled{false};
    std::atomic<std::int64_t> sent{0}, received{0}, lost{0};
    std::atomic<std::int64_t> ticks{0};
    std::atomic<std::int64_t> tickCpuNs{0};
    std::int64_t tickStart = 0;          // device thread only
    std::vector<std::int64_t> tickWall;  // device thread only, read after the stream
};

bool streamAt(int hz, FakeAdapter& adapter)
{
    DeviceThread thread;

    Shared shared;
    DeviceService* service = nullptr;
    auto onDevice = [&](auto work) { thread.run(work); };
    onDevice([&] {
        service =
            new DeviceService(TransportFactory::create(TransportKind::Udp, QString::fromLatin1(defaultProtocolId)));
        QObject::connect(service, &DeviceService::stateChanged, service, [&] {
            shared.state = service->connectionState();
            shared.enabled = service->isEnabled();
        });
        QObject::connect(service, &DeviceService::singleMotionStatisticsChanged, service,
                         [&](SingleMotionStatistics s) {
                             shared.sent = s.sent;
                             shared.received = s.received;
                             shared.lost = s.lost;
                         });
        Access::instrumentMotionTick(
            *service,
            [&] {
                shared.tickStart = threadCpuNs();
                if (shared.tickWall.size() < 20000)
                    shared.tickWall.push_back(motion::steadyNowNs());
            },
            [&] {
                shared.tickCpuNs += threadCpuNs() - shared.tickStart;
                ++shared.ticks;
            });
        service->setMotionSendHz(hz);
        service->connectSession(adapter.session(0, 1));
    });

    bool ok = spinUntil([&] { return shared.state == DeviceService::Connected; }, 5000);
    if (ok) {
        onDevice([&] { service->setEnabled(true); });
        ok = spinUntil([&] { return shared.enabled.load(); }, 5000);
    }
    if (!ok)
        std::fprintf(stderr, "stream.%dhz: the fake adapter did not connect or enable\n", hz);

    std::vector<qint64> arrivals;
    SingleMotionStatistics counts;
    if (ok) {
        adapter.clear();
        const MotionProgram program = positionSine(0.5, 1.0, 20, 1);
        onDevice([&] { service->startMotion(program); });
        spin(streamSeconds * 1000);
        onDevice([&] { service->stopMotionFromPanel(); });
        spin(300);  // replies in flight and one statistics period
        counts = {shared.sent.load(), shared.received.load(), shared.lost.load()};
        arrivals = motionArrivals(adapter);
    }
    onDevice([&] {
        service->disconnectDevice();
        delete service;
    });
    thread.shutDown();
    if (!ok || arrivals.size() < 3)
        return false;

    // The stop frame is the last motion datagram; leave it out of the gaps.
    arrivals.pop_back();
    const double periodNs = 1e9 / hz;
    const Gaps gaps = measureGaps(arrivals, hz);
    {
        // Where the jitter comes from: the ticks themselves, on stderr.
        std::vector<double> tickDev;
        for (std::size_t i = 1; i < shared.tickWall.size(); ++i)
            tickDev.push_back(std::abs(double(shared.tickWall[i] - shared.tickWall[i - 1]) - periodNs) / 1000.0);
        std::sort(tickDev.begin(), tickDev.end());
        if (!tickDev.empty())
            std::fprintf(stderr, "stream.%dhz (ticks at the device thread): gap deviation p99 %.1f us, max %.1f us\n",
                         hz, tickDev[std::size_t(0.99 * (tickDev.size() - 1))], tickDev.back());
    }
    const double tickCpuUs = shared.ticks ? double(shared.tickCpuNs) / shared.ticks / 1000.0 : 0;

    std::printf("stream.%dhz.sent: %lld frames\n", hz, (long long)counts.sent);
    std::printf("stream.%dhz.received: %lld frames\n", hz, (long long)counts.received);
    std::printf("stream.%dhz.lost: %lld frames\n", hz, (long long)counts.lost);
    std::printf("stream.%dhz.rate_hz: %.2f Hz\n", hz, gaps.rateHz);
    std::printf("stream.%dhz.gap_dev_p99_us: %.1f us\n", hz, gaps.deviationP99Us);
    std::printf("stream.%dhz.gap_dev_max_us: %.1f us\n", hz, gaps.deviationMaxUs);
    std::printf("stream.%dhz.tick_cpu_us: %.2f us\n", hz, tickCpuUs);
    std::fflush(stdout);
    return true;
}

// One busy loop per CPU this process may run on, as a build beside the
// program would be; each also stops by itself after a minute.
class BusyLoops {
public:
    BusyLoops()
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        const int cpus =
            sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : int(std::thread::hardware_concurrency());
        const std::int64_t until = steadyNs() + 60'000'000'000;
        for (int i = 0; i < std::max(cpus, 1); ++i) {
            m_loops.emplace_back([this, until] {
                for (std::uint64_t turn = 1; !m_stop.load(std::memory_order_relaxed); ++turn) {
                    if (turn % 4096 == 0 && steadyNs() > until)
                        break;
                }
            });
        }
    }
    ~BusyLoops()
    {
        m_stop = true;
        for (std::thread& loop : m_loops)
            loop.join();
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

    int count() const { return int(m_loops.size()); }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_loops;
};

// One stream of the main window to the adapter. False, with the reason on
// stderr, when the joint could not be enabled or streamed to. *realTime tells
// whether the device thread streamed in a real-time scheduling class.
bool windowStreamAt(ui::MainWindow& window, FakeAdapter& adapter, int hz, const std::string& prefix, bool* realTime)
{
    AsyncDeviceService& front = ui::MainWindowTestAccess::service(window);
    const std::string name = prefix + "." + std::to_string(hz) + "hz";
    auto fail = [&](const char* why) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), why);
        return false;
    };
    front.setMotionSendHz(hz);
    if (!spinUntil([&] { return front.motionSendHz == hz; }, 10000))
        return fail("the send rate did not change");
    front.setEnabled(true);
    if (!spinUntil([&] { return front.enabled && front.powerState == 0; }, 10000))
        return fail("the joint could not be enabled");
    spin(300);  // the panel's mode read
    front.startMotion(positionSine(0.8, 0.5, 5, 0.5));
    if (!spinUntil([&] { return front.motionActive; }, 10000))
        return fail("the stream did not start");
    spin(300);  // past the start

    // The device thread's class, seen from the thread itself.
    std::atomic<int> policy{-1};
    AsyncDeviceServiceTestAccess::post(
        front, [&policy](DeviceService*) { policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK; });
    adapter.clear();
    spin(streamSeconds * 1000);
    const std::vector<qint64> arrivals = motionArrivals(adapter);
    const bool streamed = front.motionActive;
    front.stopMotion();
    spinUntil([&] { return !front.motionActive; }, 10000);
    front.setEnabled(false);
    spinUntil([&] { return !front.enabled; }, 10000);
    if (!streamed || arrivals.size() < 3)
        return fail("the stream ended early");
    *realTime = policy == SCHED_FIFO || policy == SCHED_RR;

    const Gaps gaps = measureGaps(arrivals, hz);
    std::printf("%s.rate_hz: %.2f Hz\n", name.c_str(), gaps.rateHz);
    std::printf("%s.lost: %lld ticks\n", name.c_str(), gaps.lost);
    std::printf("%s.gap_dev_p99_us: %.1f us\n", name.c_str(), gaps.deviationP99Us);
    std::printf("%s.longest_gap_ms: %.2f ms\n", name.c_str(), gaps.longestGapMs);
    std::fflush(stdout);
    return true;
}

// The main window on the motion page, connected to the adapter over UDP,
// streams at both rates, quiet and then busy.
bool streamWithTheWindow(const QString& records, FakeAdapter& adapter, const QString& grabPath)
{
    using Access = ui::MainWindowTestAccess;
    ui::MainWindow window(records, TransportKind::Udp);
    window.resize(1366, 820);
    window.selectPage(1);
    window.show();
    AsyncDeviceService& front = Access::service(window);
    front.connectSession(adapter.session(0, 1));
    if (!spinUntil([&] { return front.connectionState == DeviceService::Connected; }, 10000)) {
        std::fprintf(stderr, "stream.window: the fake adapter did not connect\n");
        return false;
    }

    bool ok = true;
    bool realTime = true;
    for (const bool busy : {false, true}) {
        std::unique_ptr<BusyLoops> loops;
        if (busy) {
            loops = std::make_unique<BusyLoops>();
            std::fprintf(stderr, "stream.window.busy: %d busy loops\n", loops->count());
        }
        for (const int hz : {500, 1000}) {
            bool granted = false;
            ok = windowStreamAt(window, adapter, hz, busy ? "stream.window.busy" : "stream.window", &granted) && ok;
            realTime = realTime && granted;
        }
    }
    std::printf("stream.window.realtime: %d\n", ok && realTime ? 1 : 0);
    std::fflush(stdout);

    Access::flushAll(window);
    if (Access::logView(window)->toPlainText().contains(DeviceIoThread::normalSchedulingNotice()))
        std::fprintf(stderr, "stream.window: the event log says the stream runs without real-time scheduling\n");
    if (!grabPath.isEmpty()) {
        window.selectPage(11);  // the event log, from its first line
        Access::logView(window)->moveCursor(QTextCursor::Start);
        QCoreApplication::processEvents();
        if (!window.grab().save(grabPath))
            std::fprintf(stderr, "stream.window: could not save %s\n", qPrintable(grabPath));
    }
    front.disconnectDevice();
    spinUntil([&] { return front.connectionState == 0; }, 5000);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    // Settings and records stay out of the user's store; config.ini lives
    // beside this program and is written by the send-rate change.
    UiBenchApplication app(argc, argv, true);
    app.styleLikeTheProgram();

    FakeAdapter adapter;
    if (!adapterBound(adapter, "stream"))
        return 1;
    adapter.setResponder([](const CanFrame& request) -> QList<CanFrame> {
        switch (request.command) {
        case 22: return {FakeAdapter::replyTo(request, fenmoor::test::versionPayload())};
        case 2: return {FakeAdapter::replyTo(request, Codec::u16(0))};
        case 1: return {FakeAdapter::replyTo(request, QByteArray(1, '\0'))};
        case 4: return {FakeAdapter::replyTo(request, request.payload.left(12) + Codec::u16(3200) + Codec::u16(2900))};
        case 51: return {FakeAdapter::replyTo(request, Codec::u16(2) + Codec::u16(0) + Codec::floats({48.f}))};
        default: return FakeAdapter::echo()(request);
        }
    });

    // The adapter reads on a thread of its own, so that its arrival times are
    // not held up by this thread.
    OwnThread adapterThread(adapter);

    bool ok = streamAt(1000, adapter);
    ok = streamAt(500, adapter) && ok;
    ok = streamWithTheWindow(app.recordsDirectory(), adapter, app.grabPath()) && ok;
    adapterThread.stop();
    removeProgramConfig();
    return ok ? 0 : 1;
}

// Single-joint streaming for 10 s at 1000 Hz and at 500 Hz: a device service
// on a real device thread sends over UDP to the fake adapter on loopback, which
// answers every motion frame. Printed per rate: the service's sent, received
// and lost counts; the rate and the deviation of the gaps between datagrams
// from the period, both seen at the adapter; and the device thread's CPU time
// per tick outside the wait.

#include "bench/BenchSupport.h"
#include "core/device/DeviceService.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "core/transport/TransportFactory.h"
#include "tests/support/Builders.h"
#include "tests/support/DeviceServiceTestAccess.h"
#include "tests/support/FakeAdapter.h"

#include <atomic>
#include <cstdio>
#include <vector>

using namespace fenmoor;
using namespace fenmoor::bench;
using fenmoor::test::FakeAdapter;
using Access = fenmoor::DeviceServiceTestAccess;
using Codec = fenmoor::LegacyCanFdCodec;

namespace {

constexpr int streamSeconds = 10;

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

        for (const auto& datagram : adapter.batches()) {
            const bool motion = std::any_of(datagram.frames.begin(), datagram.frames.end(),
                                            [](const CanFrame& f) { return f.command == 4; });
            if (motion)
                arrivals.push_back(datagram.receivedNs);
        }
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
    std::vector<double> deviations;
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        deviations.push_back(std::abs(double(arrivals[i] - arrivals[i - 1]) - periodNs) / 1000.0);
    std::sort(deviations.begin(), deviations.end());
    const double p99 = percentile(deviations, 0.99);
    const double span = double(arrivals.back() - arrivals.front()) / 1e9;
    const double rate = span > 0 ? double(arrivals.size() - 1) / span : 0;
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
    std::printf("stream.%dhz.rate_hz: %.2f Hz\n", hz, rate);
    std::printf("stream.%dhz.gap_dev_p99_us: %.1f us\n", hz, p99);
    std::printf("stream.%dhz.gap_dev_max_us: %.1f us\n", hz, deviations.back());
    std::printf("stream.%dhz.tick_cpu_us: %.2f us\n", hz, tickCpuUs);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // Settings and records stay out of the user's store; config.ini lives
    // beside this program and is written by the send-rate change.
    TemporaryHome home;
    QCoreApplication app(argc, argv);
    home.useIniSettings();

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
    adapterThread.stop();
    removeProgramConfig();
    return ok ? 0 : 1;
}

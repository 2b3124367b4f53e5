// Multi-joint tick for seven joints at 1000 Hz: a device service on a real
// device thread scans, enables and drives seven joints over UDP to the fake
// adapter on loopback, behind which a fake bus of seven joints (one of them
// big-endian) answers every frame. The send request itself is held to the bus
// budget (seven joints are accepted up to 500 Hz at 8 Mbit/s), so the tick is
// then moved to 1 ms directly. Printed: the device thread's CPU time per tick
// (median and 99th percentile) and the rate of motion datagrams seen at the
// adapter.

#include "bench/BenchSupport.h"
#include "core/device/DeviceService.h"
#include "core/transport/TransportFactory.h"
#include "tests/support/DeviceServiceTestAccess.h"
#include "tests/support/FakeAdapter.h"
#include "tests/support/FakeBus.h"

#include <atomic>
#include <cstdio>
#include <vector>

using namespace fenmoor;
using namespace fenmoor::bench;
using fenmoor::test::FakeAdapter;
using fenmoor::test::FakeBus;
using Access = fenmoor::DeviceServiceTestAccess;

namespace {

constexpr int runSeconds = 5;
const QList<int> joints{1, 2, 3, 4, 5, 6, 7};

// What the device thread reports back.
struct Shared {
    std::atomic<int> state{0};
    std::atomic<bool> scanning{false};
    std::atomic<int> found{0}, enabled{0}, sending{0};
    // Summed over the joints of the latest report, not added up from report to report.
    std::atomic<std::int64_t> sent{0}, received{0}, lost{0};
    std::int64_t tickStart = 0;     // device thread only
    std::vector<double> tickCpuUs;  // device thread only, read after the run
};

}  // namespace

// Runs in stages, each started only if the one before succeeded: connect, scan, enable, drive. A
// failed stage leaves ok false, and the teardown still runs before the exit code 1 is returned.
int main(int argc, char** argv)
{
    TemporaryHome home;
    QCoreApplication app(argc, argv);
    home.useIniSettings();

    FakeBus bus;
    for (int node : joints)
        bus.add(node, node == 4);
    FakeAdapter adapter;
    if (!adapterBound(adapter, "multi"))
        return 1;
    adapter.setResponder(bus.responder());
    OwnThread adapterThread(adapter);

    DeviceThread thread;
    const auto onDevice = [&](auto work) { thread.run(work); };

    Shared shared;
    // Room for 7000 ticks, 5 s of run plus 2 s of slack at 1000 ticks per second, so that no
    // reallocation lands inside a measured tick.
    shared.tickCpuUs.reserve(std::size_t(runSeconds + 2) * 1000);
    DeviceService* service = nullptr;
    onDevice([&] {
        // Created on the device thread, because a QObject belongs to the thread that constructs
        // it.
        service =
            new DeviceService(TransportFactory::create(TransportKind::Udp, QString::fromLatin1(defaultProtocolId)));
        QObject::connect(service, &DeviceService::stateChanged, service,
                         [&] { shared.state = service->connectionState(); });
        QObject::connect(service, &DeviceService::multiUpdate, service, [&](const MultiReport& report) {
            int enabled = 0, sending = 0;
            std::int64_t sent = 0, received = 0, lost = 0;
            for (const JointSample& j : report.joints) {
                // A bool adds 0 or 1, so the sum reaches 7 only once all seven joints are enabled.
                enabled += j.enabled;
                sending += j.sending;
                sent += j.sent;
                received += j.received;
                lost += j.lost;
            }
            shared.scanning = report.scanning;
            shared.found = int(report.joints.size());
            shared.enabled = enabled;
            shared.sending = sending;
            shared.sent = sent;
            shared.received = received;
            shared.lost = lost;
        });
        // The two hooks bracket a tick and read the thread's CPU clock, so time spent asleep or
        // preempted is not counted. A difference of 85000 ns is stored as 85.0 us.
        Access::instrumentMultiTick(
            *service, [&] { shared.tickStart = threadCpuNs(); },
            [&] {
                // Past the reserved capacity samples are dropped rather than letting the vector
                // grow.
                if (shared.tickCpuUs.size() < shared.tickCpuUs.capacity())
                    shared.tickCpuUs.push_back(double(threadCpuNs() - shared.tickStart) / 1000.0);
            });
        // Connected last, so that the handlers above are in place before the first state change.
        service->connectSession(adapter.session(0, 1, 8000000));
    });

    const auto request = [&](MultiAction action, QList<int> nodes, QList<Motion> motions = {}, int rate = 500) {
        // The arguments are captured by copy, so the work does not depend on the caller's
        // temporaries.
        onDevice([=, &service] { service->multiRequest(action, nodes, motions, rate, {}); });
    };

    bool ok = spinUntil([&] { return shared.state == DeviceService::Connected; }, 5000);
    if (ok) {
        request(MultiAction::Scan, {});
        // scanning is also false before the scan begins; the joint count keeps this wait from
        // passing too early.
        ok = spinUntil([&] { return !shared.scanning && shared.found == int(joints.size()); }, 5000);
    }
    if (ok) {
        request(MultiAction::Enable, joints);
        ok = spinUntil([&] { return shared.enabled == int(joints.size()); }, 5000);
    }
    if (!ok)
        std::fprintf(stderr, "multi: the fake bus did not connect, scan or enable (%d joints found, %d enabled)\n",
                     shared.found.load(), shared.enabled.load());

    std::vector<qint64> arrivals;
    if (ok) {
        QList<Motion> motions;
        for (int node : joints) {
            Motion m;
            // Targets run from 0.1 for node 1 to 0.7 for node 7, appended in the order of the
            // joints list sent with them.
            m.position = 0.1f * float(node);
            m.kp = 20;
            m.kd = 1;
            motions.append(m);
        }
        request(MultiAction::Send, joints, motions, 500);
        onDevice([&] {
            // Ticks from before the change of period are discarded in the same device-thread call
            // that starts the 1 ms tick. clear() keeps the reserved capacity.
            shared.tickCpuUs.clear();
            Access::startMultiTick(*service, 1000);
        });
        adapter.clear();
        QElapsedTimer run;
        run.start();
        // The time is checked only between 200 ms spins, so the run can pass 5 s slightly; the
        // slack in the reserve covers it.
        while (run.elapsed() < runSeconds * 1000) {
            request(MultiAction::KeepAlive, {});
            spin(200);
        }
        request(MultiAction::StopAndDisable, {});
        spin(300);
        for (const auto& datagram : adapter.batches()) {
            // A datagram counts once however many command 4 frames it holds, so the rate is in
            // datagrams, not frames.
            if (std::any_of(datagram.frames.begin(), datagram.frames.end(),
                            [](const CanFrame& f) { return f.command == 4; }))
                arrivals.push_back(datagram.receivedNs);
        }
    }
    std::vector<double> tickCpuUs;
    // The samples are copied and the service deleted on the thread that owns both, while that
    // thread still runs.
    onDevice([&] {
        tickCpuUs = shared.tickCpuUs;
        service->disconnectDevice();
        delete service;
    });
    thread.shutDown();
    adapterThread.stop();
    removeProgramConfig();

    if (!ok || arrivals.size() < 3 || tickCpuUs.empty())
        return 1;
    const double span = double(arrivals.back() - arrivals.front()) / 1e9;
    // n arrivals enclose n - 1 intervals: 5001 datagrams over 5 s give 1000 Hz.
    const double rate = span > 0 ? double(arrivals.size() - 1) / span : 0;
    // The counts go to stderr, leaving stdout to the measured figures.
    std::fprintf(stderr, "multi.7x1000hz: %zu ticks, %lld frames sent, %lld matched, %lld lost\n", tickCpuUs.size(),
                 (long long)shared.sent.load(), (long long)shared.received.load(), (long long)shared.lost.load());
    std::printf("multi.7x1000hz.tick_cpu_p50_us: %.2f us\n", percentile(tickCpuUs, 0.50));
    std::printf("multi.7x1000hz.tick_cpu_p99_us: %.2f us\n", percentile(tickCpuUs, 0.99));
    std::printf("multi.7x1000hz.rate_hz: %.2f Hz\n", rate);
    std::fflush(stdout);
    return 0;
}

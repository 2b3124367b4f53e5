// Motion-rate events carried from the device thread to the GUI thread: through
// the front's batches, against one plain queued signal per event; and the GUI
// thread's delivery latency while the simulated drive streams at 1000 Hz.

#include "bench/UiBenchSupport.h"
#include "core/services/AsyncDeviceService.h"
#include "tests/support/AsyncDeviceServiceTestAccess.h"
#include "tests/support/Builders.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace fenmoor;
using fenmoor::bench::print;
using fenmoor::bench::steadyNs;

namespace {

constexpr int eventCount = 200000;

double batchedEventsPerSecond()
{
    AsyncDeviceService front(TransportKind::Simulated);
    bench::pollUntil([] { return false; }, 50);  // let the first snapshot pass
    int received = 0;
    QObject::connect(&front, &AsyncDeviceService::telemetryReceived, &front, [&](Telemetry) { ++received; });
    QElapsedTimer clock;
    clock.start();
    AsyncDeviceServiceTestAccess::post(front, [](DeviceService* service) {
        Telemetry telemetry;
        for (int i = 0; i < eventCount; ++i) {
            telemetry.time = i * 0.001;
            emit service->telemetryReceived(telemetry);
        }
    });
    if (!bench::pollUntil([&] { return received >= eventCount; }, 120000))
        return 0;
    return eventCount / (clock.nsecsElapsed() / 1e9);
}

class PlainEmitter : public QObject {
    Q_OBJECT
signals:
    void telemetryReceived(Telemetry telemetry);
};

double plainEventsPerSecond()
{
    QThread thread;
    thread.setObjectName(QStringLiteral("plain-emitter"));
    PlainEmitter emitter;
    emitter.moveToThread(&thread);
    thread.start(QThread::HighestPriority);
    QObject receiver;
    int received = 0;
    QObject::connect(
        &emitter, &PlainEmitter::telemetryReceived, &receiver, [&](Telemetry) { ++received; }, Qt::QueuedConnection);
    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(&emitter, [&emitter] {
        Telemetry telemetry;
        for (int i = 0; i < eventCount; ++i) {
            telemetry.time = i * 0.001;
            emit emitter.telemetryReceived(telemetry);
        }
    });
    const bool done = bench::pollUntil([&] { return received >= eventCount; }, 120000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    thread.quit();
    thread.wait();
    return done ? eventCount / seconds : 0;
}

struct Latency {
    double p50 = -1;
    double p99 = -1;
};

Latency streamingLatency()
{
    // Sent-target events: the device thread notes when each was emitted, the
    // GUI thread when it arrived; the front keeps their order.
    constexpr int capacity = 20000;
    std::vector<std::int64_t> emitted(capacity, 0);
    std::vector<std::int64_t> arrived(capacity, 0);
    int emittedCount = 0;  // device thread only
    int arrivedCount = 0;  // GUI thread only
    bool measuring = false;
    AsyncDeviceService front(TransportKind::Simulated);

    QSemaphore hooked;
    AsyncDeviceServiceTestAccess::post(front, [&](DeviceService* service) {
        QObject::connect(
            service, &DeviceService::motionTargetSent, service,
            [&](double, Motion) {
                if (emittedCount < capacity)
                    emitted[emittedCount++] = steadyNs();
            },
            Qt::DirectConnection);
        hooked.release();
    });
    hooked.acquire();
    QObject::connect(&front, &AsyncDeviceService::motionTargetSent, &front, [&](double, Motion) {
        if (arrivedCount < capacity)
            arrived[arrivedCount++] = steadyNs();
        measuring = true;
    });

    front.connectDevice(test::loopbackJoint(1, QStringLiteral("127.0.0.9")));
    if (!bench::pollUntil([&] { return front.connectionState == 2; }, 10000))
        return {};
    front.setMotionSendHz(1000);
    if (!bench::pollUntil([&] { return front.motionSendHz == 1000; }, 10000))
        return {};
    front.setEnabled(true);
    if (!bench::pollUntil([&] { return front.enabled; }, 10000))
        return {};
    const MotionProgram program = bench::positionSine(0.1, 0.5, 5, 0.5);
    front.startMotion(program);
    if (!bench::pollUntil([&] { return measuring; }, 10000))
        return {};
    bench::pollUntil([&] { return arrivedCount >= 3000; }, 20000);
    front.stopMotion();
    front.setEnabled(false);
    bench::pollUntil([&] { return !front.enabled && !front.motionActive; }, 10000);

    // Every event that arrived was emitted before it, in the same order.
    std::vector<double> latencies;
    for (int i = 0; i < arrivedCount; ++i)
        latencies.push_back((arrived[i] - emitted[i]) / 1e6);
    if (latencies.empty())
        return {};
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) { return latencies[std::min(latencies.size() - 1, size_t(q * latencies.size()))]; };
    return {at(0.50), at(0.99)};
}

}  // namespace

int main(int argc, char** argv)
{
    // Keep the device service's config.ini and the settings away from the user's.
    bench::TemporaryHome home;
    QCoreApplication app(argc, argv);

    print("front.batched.events_per_s", batchedEventsPerSecond(), "events/s");
    print("front.plain.events_per_s", plainEventsPerSecond(), "events/s");
    // Only when the simulated drive could be enabled and streamed to.
    const Latency latency = streamingLatency();
    if (latency.p50 >= 0) {
        print("front.latency.p50_ms", latency.p50, "ms");
        print("front.latency.p99_ms", latency.p99, "ms");
    } else {
        std::fprintf(stderr, "front.latency: the simulated drive could not be enabled and streamed to\n");
    }
    return 0;
}

#include "bench_front.moc"

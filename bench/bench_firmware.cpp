// Fast-mode firmware upgrade of a 4 KiB image (512 blocks): a device service on
// a real device thread sends over UDP to the fake adapter on loopback, which
// acknowledges every block, as a drive does. Printed: the blocks per second
// and the smallest gap between two blocks, both from the adapter's kernel
// receive stamps. Nothing leaves 127.0.0.0/8.
#include "bench/BenchSupport.h"
#include "core/device/DeviceService.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "core/transport/TransportFactory.h"
#include "tests/support/Builders.h"
#include "tests/support/FakeAdapter.h"

#include <QFile>
#include <QRandomGenerator>

#include <atomic>
#include <cstdio>
#include <vector>

using namespace fenmoor;
using namespace fenmoor::bench;
using fenmoor::test::FakeAdapter;
using Codec = fenmoor::LegacyCanFdCodec;

namespace {

constexpr int imageBytes = 4096;

}  // namespace

int main(int argc, char** argv)
{
    TemporaryHome home;
    QCoreApplication app(argc, argv);
    home.useIniSettings();

    FakeAdapter adapter;
    if (!adapterBound(adapter, "firmware"))
        return 1;
    // Set while the adapter still lives on the main thread; from the move below on, its events are
    // handled on its own thread.
    adapter.setResponder([](const CanFrame& request) -> QList<CanFrame> {
        switch (request.command) {
        case 22: return {FakeAdapter::replyTo(request, fenmoor::test::versionPayload())};
        case 18:
        case 19:
        case 20: return {FakeAdapter::replyTo(request, QByteArray(1, '\0'))};  // erased, written, verified
        case 21: return {};                                                    // the joint reboots
        default: return FakeAdapter::echo()(request);
        }
    });
    OwnThread adapterThread(adapter);

    QFile image(home.dir.filePath(QStringLiteral("image.bin")));
    if (!image.open(QIODevice::WriteOnly))
        return 1;
    QByteArray bytes(imageBytes, Qt::Uninitialized);
    // The fixed seed gives the same image on every run.
    QRandomGenerator generator(4096);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    image.write(bytes);
    // Closed before the upgrade starts, so the buffered bytes are on disk when the service is
    // handed the path.
    image.close();

    DeviceThread thread;
    DeviceService* service = nullptr;
    // Written on the device thread and polled by the main thread, hence atomic.
    std::atomic<int> state{0};
    std::atomic<int> progress{0};
    // The service is created on the device thread and so belongs to it; with the service as
    // context, both lambdas run there too. run() blocks, so `service` is set before the main
    // thread goes on.
    thread.run([&] {
        service =
            new DeviceService(TransportFactory::create(TransportKind::Udp, QString::fromLatin1(defaultProtocolId)));
        QObject::connect(service, &DeviceService::stateChanged, service, [&] { state = service->connectionState(); });
        QObject::connect(service, &DeviceService::firmwareProgress, service, [&](int percent) { progress = percent; });
        service->connectSession(adapter.session(0, 1));
    });
    bool ok = spinUntil([&] { return state == DeviceService::Connected; }, 5000);
    if (!ok)
        std::fprintf(stderr, "firmware: the fake adapter did not connect\n");
    std::vector<qint64> arrivals;
    if (ok) {
        spin(200);  // the handshake's follow-up reads
        // Drops what the handshake left behind, so the batches read below start with the transfer.
        adapter.clear();
        FirmwareUpdateOptions fast;
        const QString path = image.fileName();
        thread.run([&] { service->startFirmwareUpdate(path, fast); });
        ok = spinUntil([&] { return progress >= 99; }, 20000);
        if (!ok)
            std::fprintf(stderr, "firmware: the transfer did not finish\n");
        // A block counts only when its frame with command 19 travels alone in a datagram; other
        // requests are passed over.
        for (const auto& datagram : adapter.batches()) {
            if (datagram.frames.size() == 1 && datagram.frames.first().command == 19)
                arrivals.push_back(datagram.receivedNs);
        }
    }
    // Also reached after a failed connect or transfer. The service is deleted on its own thread,
    // which has to happen before shutDown(), since run() needs that thread's event loop to return.
    thread.run([&] {
        service->disconnectDevice();
        delete service;
    });
    thread.shutDown();
    adapterThread.stop();
    removeProgramConfig();
    // Exactly 4096 / 8 = 512 arrivals are required, so a lost or repeated block fails the run
    // instead of bending the figures. It also guarantees the two arrivals that the gap code below
    // reads.
    if (!ok || arrivals.size() != imageBytes / 8) {
        std::fprintf(stderr, "firmware: %zu blocks seen, %d expected\n", arrivals.size(), imageBytes / 8);
        return 1;
    }

    qint64 smallest = arrivals[1] - arrivals[0];
    std::vector<double> gaps;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        smallest = std::min(smallest, arrivals[i] - arrivals[i - 1]);
        gaps.push_back(double(arrivals[i] - arrivals[i - 1]) / 1000.0);
    }
    const double span = double(arrivals.back() - arrivals.front()) / 1e9;
    // The 512 arrivals leave 511 gaps, kept in microseconds, so 2500 is 2.5 ms. The median is the
    // 256th smallest gap and p99 the 506th, as ceil(0.99 * 511) = 506.
    std::fprintf(stderr, "firmware.fast: gap p50 %.1f us, p99 %.1f us, %d above 2.5 ms\n", percentile(gaps, 0.5),
                 percentile(gaps, 0.99),
                 int(std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 2500; })));
    // Counts intervals, not blocks, because the span runs from the first arrival to the last: 511
    // intervals in 1.022 s give 500.0 blocks/s.
    std::printf("firmware.fast.blocks_per_s: %.1f blocks/s\n", double(arrivals.size() - 1) / span);
    std::printf("firmware.fast.min_gap_us: %.1f us\n", double(smallest) / 1000.0);
    return 0;
}

// The UDP link on loopback against the fake adapter running in a thread of
// its own: the round trip of one frame and the frames per second sustained
// in batches of seven joints. Nothing leaves 127.0.0.0/8.
#include "bench/BenchSupport.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "core/transport/UdpTransport.h"
#include "tests/support/Builders.h"
#include "tests/support/FakeAdapter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace fenmoor;
using fenmoor::test::FakeAdapter;

namespace {

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    registerProtocolMetaTypes();

    auto* adapter = new FakeAdapter;
    if (!adapter->isBound()) {
        std::fprintf(stderr, "fake adapter: %s\n", qPrintable(adapter->errorString()));
        return 1;
    }
    adapter->setEcho();
    QThread adapterThread;
    adapter->moveToThread(&adapterThread);
    adapterThread.start();

    UdpTransport transport(std::make_unique<LegacyCanFdCodec>());
    int received = 0;
    int lost = 0;
    QObject::connect(&transport, &Transport::frameReceived, [&] { ++received; });
    if (!transport.open(adapter->session(0, 1))) {
        std::fprintf(stderr, "cannot open the transport\n");
        return 1;
    }

    CanFrame frame = test::frame(1, CAN_CMD_MOTOR_CONTROL, QByteArray(16, '\0'));
    frame.board = adapter->board();

    // Round trip of one frame.
    std::vector<double> roundTrips;
    for (int i = 0; i < 5500; ++i) {
        QElapsedTimer timer;
        timer.start();
        const int target = received + 1;
        transport.send(frame);
        if (!bench::pollUntil([&] { return received >= target; }, 1000)) {
            ++lost;
            received = target;
            continue;
        }
        if (i >= 500)  // warm-up
            roundTrips.push_back(double(timer.nsecsElapsed()) / 1e3);
    }

    // Batches of seven joints, one in flight at a time, for two seconds.
    QList<CanFrame> batch;
    for (std::uint8_t node = 1; node <= 7; ++node) {
        frame.node = node;
        batch.append(frame);
    }
    const int start = received;
    int unanswered = 0;  // frames of batches given up on, counted as not carried
    int lostBatches = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.nsecsElapsed() < 2'000'000'000) {
        const int target = received + 7;
        transport.sendBatch(batch);
        if (!bench::pollUntil([&] { return received >= target; }, 1000)) {
            ++lostBatches;
            unanswered += target - received;
            received = target;
        }
    }
    const double batchFps = double(received - start - unanswered) / (double(timer.nsecsElapsed()) / 1e9);

    transport.close();
    adapterThread.quit();
    adapterThread.wait();
    delete adapter;

    if (lost > 0)
        std::fprintf(stderr, "udp: %d round trips got no answer within 1 s\n", lost);
    if (lostBatches > 0)
        std::fprintf(stderr, "udp: %d batches of seven were not fully answered within 1 s\n", lostBatches);
    std::printf("udp.rtt.p50.us: %.1f us\n", percentile(roundTrips, 0.50));
    std::printf("udp.rtt.p99.us: %.1f us\n", percentile(roundTrips, 0.99));
    std::printf("udp.batch7.fps: %.0f frames/s\n", batchFps);
    return 0;
}

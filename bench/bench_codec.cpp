// Frames per second through the protocol codec: single-frame encode, a 7+1
// motion batch and the decode of a full 12-container uplink datagram.
#include "core/protocol/LegacyCanFdCodec.h"
#include "tests/support/Builders.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace fenmoor;

namespace {

CanFrame frame(std::uint8_t node, Command command, int length)
{
    return test::frame(node, command, QByteArray(length, char(0x5A)));
}

// Best of three runs of about 0.3 s each, in frames per second.
double framesPerSecond(int framesPerCall, const std::function<qsizetype()>& call)
{
    double best = 0;
    // Every result passes through this volatile, so the optimiser has to keep the calls being
    // timed.
    volatile qsizetype sink = 0;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        qint64 calls = 0;
        // The clock is read once per 1000 calls, which keeps its own cost small in the figure. A
        // run may therefore pass 0.3 s by up to one block of calls.
        while (timer.nsecsElapsed() < 300'000'000) {
            for (int i = 0; i < 1000; ++i)
                sink = sink + call();
            calls += 1000;
        }
        // Divides by the time really taken, overshoot included: 50000 calls of 8 frames in 0.4 s
        // are 400000 frames, or 1000000 frames/s.
        best = std::max(best, double(calls) * framesPerCall / (double(timer.nsecsElapsed()) / 1e9));
    }
    return best;
}

}  // namespace

int main()
{
    const LegacyCanFdCodec codec;

    const CanFrame single = frame(1, CAN_CMD_MOTOR_CONTROL, 16);
    const double encode = framesPerSecond(1, [&] { return codec.encode(single, 1).size(); });

    QList<CanFrame> batch;
    for (std::uint8_t node = 1; node <= 7; ++node)
        batch.append(frame(node, CAN_CMD_MOTOR_CONTROL, 16));
    // The eighth frame carries no data and goes to node 3, which already has a motion frame in
    // this batch.
    batch.append(frame(3, CAN_CMD_GET_JOINTSTATUS, 0));
    const double batch8 = framesPerSecond(8, [&] { return codec.encodeBatch(batch, 1).size(); });

    QList<CanFrame> replies;
    // The loop's 1 to 12 become nodes 2 to 13, so no two replies share a node.
    for (std::uint8_t node = 1; node <= 12; ++node)
        replies.append(frame(std::uint8_t(node % 15 + 1), CAN_CMD_MOTOR_CONTROL, 16));
    // Encoded once, outside the timing, so that only the decode is measured.
    const QByteArray uplink = codec.encodeResponse(replies, 1);
    const double decode12 = framesPerSecond(12, [&] { return codec.decode(uplink).frames.size(); });

    std::printf("codec.encode.fps: %.0f frames/s\n", encode);
    std::printf("codec.batch8.fps: %.0f frames/s\n", batch8);
    std::printf("codec.decode12.fps: %.0f frames/s\n", decode12);
    return 0;
}

// Throughput of the firmware/fault-recording CRC-32 over a 16 MiB buffer.
#include "core/protocol/LegacyCanFdCodec.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>

int main()
{
    QByteArray buffer(16 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(0x5EED);
    generator.fillRange(reinterpret_cast<quint32*>(buffer.data()), buffer.size() / 4);

    // Best of a few runs, so a busy machine does not decide the figure.
    double bestSeconds = 1e9;
    volatile std::uint32_t sink = 0;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        sink = sink ^ fenmoor::LegacyCanFdCodec::crc32(buffer);
        bestSeconds = std::min(bestSeconds, double(timer.nsecsElapsed()) / 1e9);
    }
    std::printf("crc32.mbps: %.0f MB/s\n", double(buffer.size()) / 1e6 / std::max(bestSeconds, 1e-9));
    return 0;
}

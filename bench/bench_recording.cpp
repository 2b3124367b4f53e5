// Motion recording: rows written per second flat out, and the GUI thread's cost
// per row when a 1000 Hz stream feeds the recorder (rows plus the periodic flush).
#include "core/services/RecordingService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <thread>

using fenmoor::Motion;
using fenmoor::RecordingService;
using fenmoor::Telemetry;

namespace {

void feed(RecordingService& recorder, int i)
{
    const double t = i * 0.001;
    if (i % 2 == 0)
        recorder.appendSent(t, Motion{float(0.5 * t), 1.25f, -0.125f, 30.f, 1.5f});
    else
        recorder.appendFeedback(Telemetry{t, float(0.5 * t), 1.2498f, -0.1249f, 41.25f, 38.5f});
}

double rowsPerSecond(const QString& dir)
{
    RecordingService recorder(dir);
    if (!recorder.start(false))
        return 0;
    constexpr int rows = 1000000;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < rows; ++i) {
        feed(recorder, i);
        if (i % 2000 == 1999)
            QMetaObject::invokeMethod(&recorder.flushTimer, "timeout");
    }
    recorder.stop();
    return rows / (clock.nsecsElapsed() / 1e9);
}

double guiMicrosecondsPerRow(const QString& dir)
{
    RecordingService recorder(dir);
    if (!recorder.start(false))
        return 0;
    constexpr int rows = 3000;  // three seconds at 1000 rows per second
    qint64 busy = 0;
    QElapsedTimer clock;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < rows; ++i) {
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
        clock.start();
        feed(recorder, i);
        if (i % 1000 == 999)
            QMetaObject::invokeMethod(&recorder.flushTimer, "timeout");
        busy += clock.nsecsElapsed();
    }
    clock.start();
    recorder.stop();
    busy += clock.nsecsElapsed();
    return busy / 1000.0 / rows;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // QByteArray::number keeps the decimal point whatever the user's locale.
    std::printf("record.rows_per_s: %s rows/s\n", QByteArray::number(rowsPerSecond(dir.path()), 'f', 0).constData());
    std::printf("record.gui_us_per_row: %s us\n",
                QByteArray::number(guiMicrosecondsPerRow(dir.path()), 'f', 3).constData());
    std::fflush(stdout);
    return 0;
}

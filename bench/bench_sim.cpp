// Command-4 answers per second of the simulated drive: one enabled joint, one
// receiver counting replies, frames sent back to back in the calling thread.
#include "core/protocol/LegacyCanFdCodec.h"
#include "core/transport/SimulatedTransport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <cmath>

using namespace fenmoor;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    SimulatedTransport drive;
    DeviceSession session;
    session.address.ip = QStringLiteral("127.0.0.1");
    if (!drive.open(session))
        return 1;

    qint64 answers = 0;
    float position = 0;
    QObject::connect(&drive, &Transport::frameReceived, &drive, [&](const CanFrame& frame) {
        if (frame.command != CAN_CMD_MOTOR_CONTROL)
            return;
        if (const auto feedback = LegacyCanFdCodec::telemetry(frame.payload)) {
            position = feedback->position;
            ++answers;
        }
    });

    CanFrame frame;
    frame.node = session.address.id;
    frame.command = CAN_CMD_MOTOR_ENABLE;
    drive.send(frame);

    frame.command = CAN_CMD_MOTOR_CONTROL;
    // Payloads prepared beforehand so that the figure is the drive's, not the encoder's.
    QList<QByteArray> payloads;
    for (int i = 0; i < 1000; ++i)
        payloads << LegacyCanFdCodec::motion(Motion{float(std::sin(i * 0.00628)), 0.5f, 0.1f, 20.0f, 1.0f});

    constexpr qint64 frames = 2000000;
    QElapsedTimer timer;
    timer.start();
    for (qint64 i = 0; i < frames; ++i) {
        frame.payload = payloads[i % payloads.size()];
        drive.send(frame);
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    if (answers != frames || !std::isfinite(position))
        return 2;
    QTextStream(stdout) << "sim.cmd4.per_s: " << qint64(double(answers) / seconds) << " /s\n";
    return 0;
}

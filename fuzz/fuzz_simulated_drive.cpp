// Feeds the simulated drive arbitrary frames and ticks: every request the
// device service or a test can make must be answered or ignored, never crash.
#include "core/protocol/SystemConfigProtocol.h"
#include "core/transport/SimulatedTransport.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

using namespace fenmoor;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The drive's tick timer needs an application object in this thread.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SimulatedTransport drive;
    DeviceSession session;
    session.address.ip = QStringLiteral("127.0.0.1");
    if (!drive.open(session))
        return 0;
    std::uint8_t node = session.address.id;
    QObject::connect(&drive, &Transport::frameReceived, &drive, [&](const CanFrame& frame) {
        node = frame.node;
        parseSystemParameter(frame.payload);
    });

    // Records: command, length (low 7 bits; top bit = tick instead), payload.
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::uint8_t command = data[at];
        const std::uint8_t control = data[at + 1];
        at += 2;
        if (control & 0x80) {
            for (int i = 0; i < (control & 0x7F); ++i)
                drive.tick();
            continue;
        }
        const std::size_t length = std::min<std::size_t>(control & 0x7F, size - at);
        CanFrame frame;
        frame.node = node;
        frame.command = Command(command);
        frame.payload = QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(length));
        at += length;
        drive.send(frame);
        if (command == CAN_CMD_SET_ID && length > 0)
            node = frame.payload.at(0);
    }
    return 0;
}

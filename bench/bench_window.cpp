// The main window: how long it takes to build and show, and how much of the
// GUI thread it takes while it follows a 1000 Hz stream on the simulated drive
// with its footer, event log and both recorders wired.

#include "bench/UiBenchSupport.h"
#include "tests/support/ui/MainWindowTestAccess.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

using namespace fenmoor;
using namespace fenmoor::ui;
using Access = MainWindowTestAccess;

namespace {

double buildMs(const QString& records)
{
    std::vector<double> samples;
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer clock;
        clock.start();
        auto window = std::make_unique<MainWindow>(records, TransportKind::Simulated);
        window->show();
        QCoreApplication::processEvents();
        samples.push_back(clock.nsecsElapsed() / 1e6);
        window.reset();
        QCoreApplication::processEvents();
    }
    return bench::percentile(samples, 0.5);
}

// -1 when the simulated drive could not be connected, enabled or streamed to.
double streamGuiCpuPercent(const QString& records)
{
    MainWindow window(records, TransportKind::Simulated);
    window.show();
    AsyncDeviceService& front = Access::service(window);

    // A loopback joint, picked and connected through the device card.
    DeviceRegistry& registry = Access::registry(window);
    registry.addBoard(BoardProfile{QStringLiteral("127.0.0.9"), 5000000, QString::fromLatin1(defaultProtocolId)});
    registry.addMotor(DeviceAddress{QStringLiteral("127.0.0.9"), 0, 1});
    QComboBox* selector = Access::deviceSelector(window);
    selector->setCurrentIndex(selector->findText(QStringLiteral("127.0.0.9 / CAN 0 / M1")));
    Access::connectButton(window)->click();
    if (!bench::spinUntil([&] { return front.connectionState == 2; }, 10000))
        return -1;
    front.setMotionSendHz(1000);
    if (!bench::spinUntil([&] { return front.motionSendHz == 1000; }, 10000))
        return -1;
    front.setEnabled(true);
    if (!bench::spinUntil([&] { return front.enabled; }, 10000))
        return -1;
    if (!Access::recorder(window).start(false) || !Access::temperatureRecorder(window).start(true))
        return -1;

    const MotionProgram program = bench::positionSine(0.1, 0.5, 5, 0.5);
    front.startMotion(program);
    if (!bench::spinUntil([&] { return front.motionActive; }, 10000))
        return -1;
    bench::spin(500);  // past the start

    const bench::CpuShare share;
    bench::spin(10000);
    const double percent = share.percent();
    const bool streamed = front.motionActive;

    front.stopMotion();
    front.setEnabled(false);
    bench::spinUntil([&] { return !front.enabled && !front.motionActive; }, 10000);
    return streamed ? percent : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    bench::UiBenchApplication app(argc, argv, true);
    const QString records = app.recordsDirectory();

    bench::print("ui.window.build.ms", buildMs(records), "ms");
    const double cpu = streamGuiCpuPercent(records);
    if (cpu >= 0)
        bench::print("ui.stream1000.gui_cpu_pct", cpu, "%");
    else
        std::fprintf(stderr, "ui.stream1000: the simulated drive could not be enabled and streamed to\n");
    bench::removeProgramConfig();
    return 0;
}

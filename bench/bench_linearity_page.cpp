// The linearity page while the simulated drive's output encoder is read every
// 2 ms for 20 s: the GUI thread's CPU share. Every encoder answer reaches the
// page as its own queued signal. The main window is shown at 1366 x 820 on
// the linearity page.
//
// --grab <file.png> saves the window at the end of the run.

#include "bench/UiBenchSupport.h"
#include "core/services/AsyncDeviceService.h"
#include "tests/support/Builders.h"
#include "tests/support/ui/MainWindowTestAccess.h"
#include "ui/MainWindow.h"
#include "ui/PlotWidget.h"

#include <QElapsedTimer>

#include <cstdio>
#include <memory>

using namespace fenmoor;

namespace {

constexpr int sampleSeconds = 20;
constexpr int linearityPage = 5;

}  // namespace

int main(int argc, char** argv)
{
    bench::UiBenchApplication app(argc, argv, false);
    const QString grabPath = app.grabPath();
    app.styleLikeTheProgram();

    auto window = std::make_unique<ui::MainWindow>(app.recordsDirectory(), TransportKind::Simulated);
    AsyncDeviceService* const front = &ui::MainWindowTestAccess::service(*window);
    bench::spin(50);  // the first snapshot

    window->resize(1366, 820);
    window->selectPage(linearityPage);
    window->show();
    QWidget* const page = ui::MainWindowTestAccess::pages(*window)->widget(linearityPage);
    if (!page->findChild<ui::PlotWidget*>()) {
        std::fprintf(stderr, "ui.linearity: the page has no plot\n");
        return 1;
    }

    // Connected after the page: counts the points the page was handed.
    qint64 points = 0;
    QObject::connect(front, &AsyncDeviceService::encoderPoint, page, [&](double, double) { ++points; });

    front->connectDevice(test::loopbackJoint(1, QStringLiteral("127.0.0.9")));
    if (!bench::spinUntil([&] { return front->connectionState == 2; }, 10000)) {
        std::fprintf(stderr, "ui.linearity: the simulated drive did not connect\n");
        return 1;
    }
    front->setEnabled(true);
    if (!bench::spinUntil([&] { return front->enabled && front->powerState == 0; }, 10000)) {
        std::fprintf(stderr, "ui.linearity: the simulated drive could not be enabled\n");
        return 1;
    }
    front->startLinearity();
    if (!bench::spinUntil([&] { return front->linearityActive; }, 10000)) {
        std::fprintf(stderr, "ui.linearity: the sampling did not start\n");
        return 1;
    }

    bench::spin(500);  // settle
    const qint64 firstPoint = points;
    const bench::CpuShare share;
    bench::spin(sampleSeconds * 1000);
    const double cpuShare = share.percent();
    const double rate = double(points - firstPoint) * 1e9 / double(share.wallNs());

    if (!grabPath.isEmpty() && !window->grab().save(grabPath))
        std::fprintf(stderr, "ui.linearity: could not save %s\n", qPrintable(grabPath));

    front->stopLinearity();
    front->setEnabled(false);
    bench::spinUntil([&] { return !front->linearityActive && !front->enabled; }, 10000);

    bench::print("ui.linearity.gui_cpu_pct", cpuShare, "%");
    std::fprintf(stderr, "ui.linearity: %lld points on the page, %.1f per second\n",
                 static_cast<long long>(points - firstPoint), rate);

    window.reset();
    bench::removeProgramConfig();
    return 0;
}

// The motion page under a 1000 Hz stream from the simulated drive for 20 s:
// the GUI thread's CPU share, the time of one replot of the three plots, the
// GUI thread's bursts (from waking up to waiting again: what keeps a CPU from
// the device thread) and the delay from a sample's arrival in the device
// thread to its append on the page. The main window is shown at 1366 x 820 on the motion page.
//
// --grab <file.png> saves the streaming window at the end of the run.

#include "bench/UiBenchSupport.h"
#include "core/protocol/CanFrame.h"
#include "core/services/AsyncDeviceService.h"
#include "tests/support/AsyncDeviceServiceTestAccess.h"
#include "tests/support/Builders.h"
#include "tests/support/ui/MainWindowTestAccess.h"
#include "ui/MainWindow.h"
#include "ui/PlotWidget.h"

#include <qcustomplot.h>

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QSemaphore>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

using namespace fenmoor;
using fenmoor::bench::steadyNs;

namespace {

constexpr int streamSeconds = 20;
constexpr int capacity = (streamSeconds + 10) * 1000;

// The replots of the three plots, grouped into rounds of one draw of each: a
// plot that draws again before the others did closes the round early, and
// such an incomplete round is not counted.
class ReplotRounds {
public:
    void watch(QCustomPlot* plot, int index)
    {
        QObject::connect(plot, &QCustomPlot::beforeReplot, plot, [this, index] { m_started[index] = steadyNs(); });
        QObject::connect(plot, &QCustomPlot::afterReplot, plot, [this, index] {
            if (!recording)
                return;
            if (m_done[index])
                reset();
            m_drawn[index] = steadyNs() - m_started[index];
            m_done[index] = true;
            if (m_done[0] && m_done[1] && m_done[2]) {
                rounds.push_back((m_drawn[0] + m_drawn[1] + m_drawn[2]) / 1e6);
                reset();
            }
        });
    }
    bool recording = false;
    std::vector<double> rounds;

private:
    void reset()
    {
        for (int i = 0; i < 3; ++i) {
            m_drawn[i] = 0;
            m_done[i] = false;
        }
    }
    std::int64_t m_started[3] = {};
    std::int64_t m_drawn[3] = {};
    bool m_done[3] = {};
};

// The GUI thread's busy stretches: from the first event after its event
// loop was about to wait to the next time it is about to wait again.
class Bursts : public QObject {
public:
    Bursts()
    {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (recording && m_started > 0)
                lengths.push_back(double(steadyNs() - m_started) / 1e6);
            m_started = 0;
        });
        QCoreApplication::instance()->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_started == 0)
            m_started = steadyNs();
        return QObject::eventFilter(watched, event);
    }
    bool recording = false;
    std::vector<double> lengths;

private:
    std::int64_t m_started = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    bench::UiBenchApplication app(argc, argv, false);
    const QString grabPath = app.grabPath();
    app.styleLikeTheProgram();

    auto window = std::make_unique<ui::MainWindow>(app.recordsDirectory(), TransportKind::Simulated);
    AsyncDeviceService* const front = &ui::MainWindowTestAccess::service(*window);
    bench::spinUntil([] { return false; }, 50);  // the first snapshot

    // Each sample's arrival, noted in the device thread as the service emits it.
    std::vector<std::int64_t> emitted(capacity, 0);
    std::atomic<int> emittedCount{0};
    QSemaphore hooked;
    AsyncDeviceServiceTestAccess::post(*front, [&](DeviceService* service) {
        QObject::connect(
            service, &DeviceService::motionSampleReceived, service,
            [&](Telemetry, double, Motion) {
                const int i = emittedCount.load(std::memory_order_relaxed);
                if (i < capacity) {
                    emitted[i] = steadyNs();
                    emittedCount.store(i + 1, std::memory_order_release);
                }
            },
            Qt::DirectConnection);
        hooked.release();
    });
    hooked.acquire();

    window->resize(1366, 820);
    window->selectPage(1);
    window->show();
    QWidget* const page = ui::MainWindowTestAccess::pages(*window)->widget(1);

    Bursts bursts;
    ReplotRounds replots;
    const QList<ui::PlotWidget*> plots = page->findChildren<ui::PlotWidget*>();
    for (int i = 0; i < 3 && i < plots.size(); ++i)
        replots.watch(plots[i]->customPlot(), i);

    // Connected after the page: runs once the page has appended the sample.
    std::vector<double> latencies;
    latencies.reserve(capacity);
    int arrivedCount = 0;
    bool measuring = false;
    QObject::connect(front, &AsyncDeviceService::motionSampleReceived, page, [&](Telemetry, double, Motion) {
        const std::int64_t now = steadyNs();
        const int i = arrivedCount++;
        if (measuring && i < capacity)
            latencies.push_back((now - emitted[i]) / 1e6);
    });

    front->connectDevice(test::loopbackJoint(1, QStringLiteral("127.0.0.9")));
    front->setMotionSendHz(1000);
    if (!bench::spinUntil([&] { return front->connectionState == 2 && front->motionSendHz == 1000; }, 10000)) {
        std::fprintf(stderr, "ui.motion1000: the simulated drive did not connect at 1000 Hz\n");
        return 1;
    }
    front->setEnabled(true);
    if (!bench::spinUntil([&] { return front->enabled && front->powerState == 0; }, 10000)) {
        std::fprintf(stderr, "ui.motion1000: the simulated drive could not be enabled\n");
        return 1;
    }
    bench::spin(300);  // the panel's mode read
    const MotionProgram program = bench::positionSine(0.8, 0.5, 5, 0.5);
    front->startMotion(program);
    if (!bench::spinUntil([&] { return front->motionActive; }, 10000)) {
        std::fprintf(stderr, "ui.motion1000: the stream did not start\n");
        return 1;
    }

    bench::spin(500);  // settle
    measuring = true;
    replots.recording = true;
    bursts.recording = true;
    const bench::CpuShare share;
    // The backlog: samples emitted in the device thread but not yet on the page.
    std::vector<int> backlog;
    for (int second = 0; second < streamSeconds; ++second) {
        bench::spin(1000);
        backlog.push_back(emittedCount.load(std::memory_order_acquire) - arrivedCount);
    }
    const double cpuShare = share.percent();
    measuring = false;
    replots.recording = false;
    bursts.recording = false;

    if (!grabPath.isEmpty() && !window->grab().save(grabPath))
        std::fprintf(stderr, "ui.motion1000: could not save %s\n", qPrintable(grabPath));

    front->stopMotion();
    front->setEnabled(false);
    bench::spinUntil([&] { return !front->motionActive && !front->enabled; }, 10000);

    bench::print("ui.motion1000.gui_cpu_pct", cpuShare, "%");
    bench::print("ui.motion1000.replot.p99.ms", bench::percentile(replots.rounds, 0.99), "ms");
    bench::print("ui.motion1000.burst.p99.ms", bench::percentile(bursts.lengths, 0.99), "ms");
    bench::print("ui.motion1000.event_latency.p99.ms", bench::percentile(latencies, 0.99), "ms");
    // Keeping up: the backlog at the end is no larger than at the start.
    const int first = backlog.empty() ? 0 : backlog.front();
    const int last = backlog.empty() ? 0 : backlog.back();
    std::fprintf(stderr,
                 "ui.motion1000: %zu samples on the page, %zu replot rounds (p50 %.3f ms), %zu bursts (p50 %.3f ms, "
                 "longest %.3f ms), backlog %d -> %d samples\n",
                 latencies.size(), replots.rounds.size(), bench::percentile(replots.rounds, 0.5), bursts.lengths.size(),
                 bench::percentile(bursts.lengths, 0.5), bench::percentile(bursts.lengths, 1.0), first, last);

    window.reset();
    bench::removeProgramConfig();
    return last > first + 200 ? 2 : 0;
}

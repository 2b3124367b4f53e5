// The multi-joint page under seven joints at 500 Hz with its plot tab on
// screen (offscreen, 1366 x 820): a producer thread builds one report every
// 25 ms, as the device service publishes them while driving, and hands it to
// the GUI thread queued, the way the front relays it. The plots hold 30 s of
// data before the measurement starts, and 30 s of reports are measured.
// Printed: the median time the page takes for one report, the 99th percentile
// of one repaint (the axis fitting plus the replot of all four plots) and the
// GUI thread's CPU share.
//
// --grab <file.png> saves the page at the end of the run.

#include "bench/UiBenchSupport.h"
#include "core/services/AsyncDeviceService.h"
#include "ui/Fonts.h"
#include "ui/Theme.h"
#include "ui/pages/MultiJointPage.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace fenmoor;
using fenmoor::bench::print;
using fenmoor::bench::steadyNs;

namespace {

constexpr int joints = 7;
constexpr int rateHz = 500;
constexpr int reportMs = 25;
constexpr int runSeconds = 30;
constexpr int historySeconds = 30;

// Builds the reports of seven joints streaming at 500 Hz on the multi-joint clock.
class Reports {
public:
    MultiReport next()
    {
        MultiReport report;
        report.active = true;
        report.text = QStringLiteral("正在下发 · 每节点 500 Hz，未自动使能");
        const int samples = int(std::lround((m_reports + 1) * reportMs * rateHz / 1000.0)) - m_samples;
        for (int node = 1; node <= joints; ++node) {
            JointSample j;
            j.node = node;
            j.enabled = true;
            j.sending = true;
            j.controlMode = 0;
            j.statusWordValid = true;
            j.sent = m_samples + samples;
            j.received = j.sent;
            j.feedbackSamples.reserve(samples);
            j.sentTargets.reserve(samples);
            for (int i = 0; i < samples; ++i) {
                const double t = double(m_samples + i) / rateHz;
                const double phase = 2 * M_PI * 0.5 * t + node;
                Telemetry f;
                f.time = t;
                f.position = float(0.8 * std::sin(phase));
                f.velocity = float(0.8 * M_PI * std::cos(phase));
                f.torque = float(0.2 * std::sin(phase + 0.3));
                f.motorTemperature = float(35 + node + 0.01 * t);
                f.driverTemperature = float(38 + node);
                Motion target;
                target.position = float(0.8 * std::sin(phase + 0.02));
                target.velocity = f.velocity;
                j.feedbackSamples.append(f);
                j.sentTargets.append(target);
            }
            j.feedback = j.feedbackSamples.last();
            j.target = j.sentTargets.last();
            report.joints.append(std::move(j));
        }
        m_samples += samples;
        ++m_reports;
        return report;
    }

private:
    int m_reports = 0;
    int m_samples = 0;
};

// Times one repaint: from the repaint timer's event to the end of its handler,
// plus the four queued replots it asked for.
class RepaintTimes : public QObject {
public:
    RepaintTimes(QTimer* timer, const std::vector<QCustomPlot*>& plots) : m_plots(plots)
    {
        timer->installEventFilter(this);
        // Connected after the page: runs once the page's repaint step returned.
        QObject::connect(timer, &QTimer::timeout, this, [this] {
            if (m_timerStarted)
                m_handlerNs = steadyNs() - m_timerStarted;
            m_timerStarted = 0;
            m_replotted = 0;
            m_replotNs = 0;
        });
        for (QCustomPlot* plot : m_plots) {
            QObject::connect(plot, &QCustomPlot::beforeReplot, this, [this] { m_replotStart = steadyNs(); });
            QObject::connect(plot, &QCustomPlot::afterReplot, this, [this] {
                m_replotNs += steadyNs() - m_replotStart;
                if (++m_replotted == int(m_plots.size()) && recording && m_handlerNs > 0) {
                    rounds.push_back(double(m_handlerNs + m_replotNs) / 1e6);
                    m_handlerNs = 0;
                }
            });
        }
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Timer)
            m_timerStarted = steadyNs();
        return QObject::eventFilter(watched, event);
    }

    bool recording = false;
    std::vector<double> rounds;

private:
    std::vector<QCustomPlot*> m_plots;
    std::int64_t m_timerStarted = 0;
    std::int64_t m_handlerNs = 0;
    std::int64_t m_replotStart = 0;
    std::int64_t m_replotNs = 0;
    int m_replotted = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    bench::TemporaryHome home;
    QApplication app(argc, argv);
    home.useIniSettings();
    app.setOrganizationName(QStringLiteral("Corvane"));
    app.setApplicationName(QStringLiteral("Brackwell"));
    QString grabPath;
    const QStringList arguments = app.arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--grab")); at >= 0 && at + 1 < arguments.size())
        grabPath = arguments.at(at + 1);
    app.setStyle(QStringLiteral("Fusion"));
    ui::installFontSubstitutions();
    app.setPalette(ui::themePalette(ui::savedBackground()));
    app.setStyleSheet(ui::styleSheet(ui::savedBackground()));

    // A front that stays unconnected behind the page; the page sees a
    // connected 8 Mbit/s session in a multi-joint task.
    auto front = std::make_unique<AsyncDeviceService>(TransportKind::Simulated);
    bench::spinUntil([] { return false; }, 50);  // the first snapshot
    ui::PageContext context;
    context.service = front.get();
    std::unique_ptr<QWidget> page(ui::createMultiJointPage(context));
    front->connectionState = 2;
    front->session.bitrate = 8000000;
    front->operation = DeviceOperation::MultiJoint;
    emit front->stateChanged();

    page->resize(1366, 820);
    page->show();
    page->findChild<QTabWidget*>()->setCurrentIndex(1);
    bench::spin(200);

    std::vector<QCustomPlot*> plots;
    for (int i = 0; i < 4; ++i)
        plots.push_back(page->findChild<QCustomPlot*>(QStringLiteral("multiPlot%1").arg(i)));
    auto* repaintTimer = page->findChild<QTimer*>(QStringLiteral("multiRepaint"));
    if (!repaintTimer || plots.back() == nullptr) {
        std::fprintf(stderr, "ui.multi: the page has no plots or repaint timer\n");
        return 1;
    }
    RepaintTimes repaints(repaintTimer, plots);

    std::vector<double> handling;
    handling.reserve(std::size_t(runSeconds) * 1000 / reportMs + 100);
    bool measuring = false;
    AsyncDeviceService* const relay = front.get();
    const auto deliver = [&](const MultiReport& report) {
        const std::int64_t start = steadyNs();
        emit relay->multiUpdate(report);
        if (measuring)
            handling.push_back(double(steadyNs() - start) / 1000.0);
    };

    // 30 s of history first, as fast as the page takes it.
    Reports reports;
    for (int i = 0; i < historySeconds * 1000 / reportMs; ++i)
        deliver(reports.next());
    bench::spin(200);

    // Then 30 s in real time from a producer thread.
    std::atomic<bool> producing{true};
    std::atomic<int> produced{0};
    std::thread producer([&] {
        auto due = std::chrono::steady_clock::now();
        while (producing.load()) {
            due += std::chrono::milliseconds(reportMs);
            std::this_thread::sleep_until(due);
            MultiReport report = reports.next();
            QMetaObject::invokeMethod(
                relay, [&deliver, report] { deliver(report); }, Qt::QueuedConnection);
            ++produced;
        }
    });

    measuring = true;
    repaints.recording = true;
    const std::int64_t cpuStart = bench::threadCpuNs();
    QElapsedTimer wall;
    wall.start();
    bench::spin(runSeconds * 1000);
    const double cpuShare = 100.0 * double(bench::threadCpuNs() - cpuStart) / double(wall.nsecsElapsed());
    measuring = false;
    repaints.recording = false;
    producing = false;
    producer.join();
    bench::spin(100);

    if (!grabPath.isEmpty() && !page->grab().save(grabPath))
        std::fprintf(stderr, "ui.multi: could not save %s\n", qPrintable(grabPath));

    const double median = bench::percentile(handling, 0.5);
    const double repaintP99 = bench::percentile(repaints.rounds, 0.99);
    print("ui.multi.report.us", median, "us");
    print("ui.multi.repaint.p99.ms", repaintP99, "ms");
    print("ui.multi.gui_cpu_pct", cpuShare, "%");
    std::fprintf(stderr, "ui.multi: %zu reports handled of %d produced, %zu repaints, repaint median %.3f ms\n",
                 handling.size(), produced.load(), repaints.rounds.size(), bench::percentile(repaints.rounds, 0.5));

    page.reset();
    front.reset();
    bench::removeProgramConfig();
    // The repaint of the four plots must fit its 40 ms period; said, not
    // failed, so that bench/run still prints the figures after this one.
    if (repaintP99 >= 40.0)
        std::fprintf(stderr, "ui.multi: the repaint does not fit its 40 ms period\n");
    return 0;
}

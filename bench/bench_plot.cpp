// The live plot cards at 1000 Hz: the cost of one appended point, the time of
// one replot of 1, 4 and 8 cards in the rolling motion view, the same 8 charts
// drawn as plain graphs without the per-column reduction (adaptive sampling
// only) for comparison, with both series solid (the baseline) and with the
// target dashed as the cards draw it, one fixed-view card holding 10 minutes of data, and
// one motion card zoomed to a 1 ns span with its dashed target shown.
//
// Plot time is simulated: batches of 16 samples per 16 ms, as the front
// delivers them; the replot timers are fired by hand, so the figures do not
// wait on the clock.

#include "bench/UiBenchSupport.h"
#include "tests/support/ui/FireTimer.h"
#include "ui/PlotWidget.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QElapsedTimer>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

using fenmoor::bench::median;
using fenmoor::bench::print;
using fenmoor::ui::PlotWidget;

namespace {

constexpr double sampleRate = 1000;
constexpr int batchSamples = 16;
constexpr double liveSeconds = 60;
constexpr double rollingWindow = 30;
constexpr int replotEveryBatches = 4;  // measured every 64 ms of plot time once the window is full

// A feedback that is a slow sine with a fast ripple, so that every pixel
// column holds a real spread; the target is the slow sine.
double feedback(int plot, double x) { return std::sin(x + plot) + 0.08 * std::sin(x * 310 + plot); }
double target(int plot, double x) { return std::sin(x + plot); }

std::unique_ptr<PlotWidget> liveCard(int index)
{
    auto card = std::make_unique<PlotWidget>(QStringLiteral("速度 %1").arg(index), QStringLiteral("速度 / rad/s"));
    card->setRollingWindow(rollingWindow, 3, 0.5);
    card->setMotionSeries();
    card->resize(800, 260);
    card->show();
    return card;
}

// Replots every card and lets the queued repaints run; milliseconds.
double replotCards(const std::vector<PlotWidget*>& cards)
{
    QElapsedTimer clock;
    clock.start();
    for (PlotWidget* card : cards)
        fenmoor::test::fireTimer(card, QStringLiteral("plotReplot"));
    QApplication::processEvents();
    return double(clock.nsecsElapsed()) / 1e6;
}

// The same charts as plain graphs on the cards' data, at the cards' ranges.
double replotBaseline(const std::vector<std::unique_ptr<QCustomPlot>>& charts, const std::vector<PlotWidget*>& cards)
{
    for (std::size_t i = 0; i < charts.size(); ++i) {
        charts[i]->xAxis->setRange(cards[i]->customPlot()->xAxis->range());
        charts[i]->yAxis->setRange(cards[i]->customPlot()->yAxis->range());
    }
    QElapsedTimer clock;
    clock.start();
    for (const auto& chart : charts)
        chart->replot(QCustomPlot::rpQueuedRefresh);
    QApplication::processEvents();
    return double(clock.nsecsElapsed()) / 1e6;
}

std::unique_ptr<QCustomPlot> baselineChart(const PlotWidget& card, bool dashedTarget)
{
    QCustomPlot* source = card.customPlot();
    auto chart = std::make_unique<QCustomPlot>();
    chart->resize(source->size());
    chart->setPlottingHints(source->plottingHints());
    chart->axisRect()->setAutoMargins(QCP::msTop | QCP::msRight | QCP::msBottom);
    chart->axisRect()->setMargins(QMargins(80, 0, 0, 0));
    for (int g = 0; g < source->graphCount(); ++g) {
        QCPGraph* graph = chart->addGraph();
        graph->setData(source->graph(g)->data());
        QPen pen = source->graph(g)->pen();
        if (!dashedTarget)
            pen.setStyle(Qt::SolidLine);
        graph->setPen(pen);
        graph->setAdaptiveSampling(true);
    }
    chart->show();
    return chart;
}

struct LiveResult {
    double appendNsPerSample = 0;
    double replotMs = 0;
    double baselineMs = 0;
    double dashedBaselineMs = 0;
};

LiveResult runLive(int plots, bool withBaseline)
{
    std::vector<std::unique_ptr<PlotWidget>> owned;
    std::vector<PlotWidget*> cards;
    for (int i = 0; i < plots; ++i) {
        owned.push_back(liveCard(i));
        cards.push_back(owned.back().get());
    }
    QApplication::processEvents();
    std::vector<std::unique_ptr<QCustomPlot>> charts;
    std::vector<std::unique_ptr<QCustomPlot>> dashedCharts;
    if (withBaseline) {
        for (const auto& card : cards) {
            charts.push_back(baselineChart(*card, false));
            dashedCharts.push_back(baselineChart(*card, true));
        }
        QApplication::processEvents();
    }

    std::vector<double> replots;
    std::vector<double> baselines;
    std::vector<double> dashedBaselines;
    std::int64_t appendNs = 0;
    std::int64_t appended = 0;
    const int batches = int(liveSeconds * sampleRate) / batchSamples;
    for (int batch = 0; batch < batches; ++batch) {
        QElapsedTimer clock;
        clock.start();
        for (int s = 0; s < batchSamples; ++s) {
            const double x = double(batch * batchSamples + s) / sampleRate;
            for (int p = 0; p < plots; ++p) {
                cards[std::size_t(p)]->appendActual(x, feedback(p, x));
                cards[std::size_t(p)]->appendTarget(x, target(p, x));
            }
        }
        appendNs += clock.nsecsElapsed();
        appended += std::int64_t(batchSamples) * plots * 2;

        const double plotTime = double((batch + 1) * batchSamples) / sampleRate;
        if (plotTime < rollingWindow || batch % replotEveryBatches != 0) {
            // Nobody waits on the 33 ms timers: they are fired by hand above.
            for (PlotWidget* card : cards)
                card->findChild<QTimer*>(QStringLiteral("plotReplot"))->stop();
            continue;
        }
        replots.push_back(replotCards(cards));
        if (withBaseline) {
            baselines.push_back(replotBaseline(charts, cards));
            dashedBaselines.push_back(replotBaseline(dashedCharts, cards));
        }
    }
    LiveResult result;
    result.appendNsPerSample = double(appendNs) / double(std::max<std::int64_t>(appended, 1));
    result.replotMs = median(replots);
    result.baselineMs = median(baselines);
    result.dashedBaselineMs = median(dashedBaselines);
    return result;
}

double runFixedTenMinutes()
{
    PlotWidget card(QStringLiteral("电机温度"), QStringLiteral("温度 / °C"));
    card.resize(800, 260);
    card.show();
    QApplication::processEvents();
    const int samples = int(600 * sampleRate);
    for (int i = 0; i < samples; ++i) {
        const double x = double(i) / sampleRate;
        card.appendActual(x, feedback(0, x));
        card.appendTarget(x, target(0, x));
    }
    const std::vector<PlotWidget*> one{&card};
    std::vector<double> replots;
    for (int i = 0; i < 15; ++i) {
        card.scheduleReplot();
        card.advanceTimeline(double(samples - 1) / sampleRate);  // marks it dirty, as a new sample would
        replots.push_back(replotCards(one));
    }
    if (card.sampleCount() != samples)
        std::fprintf(stderr, "plot.fixed10min: the fixed view dropped points (%d of %d kept)\n", card.sampleCount(),
                     samples);
    return median(replots);
}

// A motion card holding 30 s of both series, zoomed to 1 ns between two
// samples, so that one dashed segment crosses the view 1e12 px long.
double runDeepZoom()
{
    const std::unique_ptr<PlotWidget> card = liveCard(0);
    for (int i = 0; i < int(rollingWindow * sampleRate); ++i) {
        const double x = double(i) / sampleRate;
        card->appendActual(x, feedback(0, x));
        card->appendTarget(x, target(0, x));
    }
    const std::vector<PlotWidget*> one{card.get()};
    replotCards(one);
    QCustomPlot* chart = card->customPlot();
    const double centre = 15.0005;
    chart->xAxis->setRange(centre - 0.5e-9, centre + 0.5e-9);
    chart->yAxis->setRange(target(0, centre) - 0.5, target(0, centre) + 0.5);
    std::vector<double> replots;
    for (int i = 0; i < 15; ++i) {
        QElapsedTimer clock;
        clock.start();
        chart->replot(QCustomPlot::rpQueuedRefresh);
        QApplication::processEvents();
        replots.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    if (fenmoor::ui::drawnDashes(chart->graph(1)) == 0)
        std::fprintf(stderr, "plot.deepzoom: the dashed target was not drawn\n");
    return median(replots);
}

}  // namespace

int main(int argc, char** argv)
{
    fenmoor::bench::TemporaryHome home;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("Corvane"));
    app.setApplicationName(QStringLiteral("Brackwell"));
    home.useIniSettings();

    const LiveResult one = runLive(1, false);
    const LiveResult four = runLive(4, false);
    const LiveResult eight = runLive(8, true);
    print("plot.append.ns_per_sample", eight.appendNsPerSample, "ns");
    print("plot.replot.1.ms", one.replotMs, "ms");
    print("plot.replot.4.ms", four.replotMs, "ms");
    print("plot.replot.8.ms", eight.replotMs, "ms");
    print("plot.replot.8.baseline.ms", eight.baselineMs, "ms");
    print("plot.replot.8.baseline_dashed.ms", eight.dashedBaselineMs, "ms");
    print("plot.replot.8.vs_baseline", eight.replotMs / eight.baselineMs, "x");
    print("plot.fixed10min.replot.ms", runFixedTenMinutes(), "ms");
    print("plot.deepzoom.replot.ms", runDeepZoom(), "ms");
    return 0;
}

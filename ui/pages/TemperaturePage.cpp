/*
 * Plots motor and driver temperature from the telemetry signal and starts or stops a temperature
 * recording. The two run independently: drawing is a flag in PageState that the telemetry handler
 * checks, while the recording button acts on the recorder and its texts follow the recorder's
 * changed signal. The page keeps no samples itself; they go straight into the two plots.
 */
#include "ui/pages/TemperaturePage.h"

#include "core/services/AsyncDeviceService.h"
#include "core/services/RecordingService.h"
#include "ui/Localization.h"
#include "ui/PlotWidget.h"
#include "ui/Widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace fenmoor::ui {

namespace {

// Drawing is the page's own switch; recording is the recorder's state.
struct PageState {
    bool drawing = false;
    // Since the drawing started; the temperatures come with the motion feedback.
    bool sampleArrived = false;
};

// Until the first temperature arrives the page says where they come from.
QString drawingText(const PageState& state)
{
    // sampleArrived counts only while drawing, so a stopped page shows the same text whether or
    // not data came.
    if (!state.drawing)
        return i18n::text("绘制已停止");
    return i18n::text(state.sampleArrived ? "正在绘制" : "温度随运动反馈更新，请先开始运动");
}

}  // namespace

QWidget* createTemperaturePage(PageContext context)
{
    AsyncDeviceService* const front = context.service;
    RecordingService* const recorder = context.temperatureRecorder;
    // Shared by the draw button's handler and the telemetry handler, which both outlive this
    // function.
    auto state = std::make_shared<PageState>();

    auto* page = new QWidget;
    auto* root = new QHBoxLayout(page);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(16);

    auto* splitter = new QSplitter(Qt::Vertical);
    splitter->setChildrenCollapsible(false);
    auto* motor = new PlotWidget("电机温度", "温度 / °C");
    auto* driver = new PlotWidget("驱动器温度", "温度 / °C");
    int index = 0;
    for (PlotWidget* plot : {motor, driver}) {
        // The 30 belongs with the label below that promises the last 30 seconds; change them
        // together.
        plot->setRollingWindow(30, 3, 0.5);
        splitter->addWidget(plot);
        splitter->setStretchFactor(index++, 1);
    }
    root->addWidget(splitter, 1);

    // An output parameter: widgets::card() sets it, so it can be used only after the next
    // statement.
    QVBoxLayout* layout = nullptr;
    root->addWidget(widgets::controlColumn(widgets::card("温度记录", layout)));

    layout->addWidget(widgets::label("显示最近 30 秒数据。绘制与文件记录分别控制。", "muted"));
    QPushButton* drawToggle = widgets::button("开始绘制", "primary");
    QPushButton* recordToggle = widgets::button("开始温度记录", "primary");
    layout->addWidget(drawToggle);
    layout->addWidget(recordToggle);

    auto* clear = new QPushButton(i18n::text("清空波形"));
    clear->setObjectName("temperatureClearButton");
    clear->setCursor(Qt::PointingHandCursor);
    auto* folder = new QPushButton(i18n::text("打开记录目录"));
    folder->setCursor(Qt::PointingHandCursor);
    auto* buttons = new QWidget;
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(8);
    buttonRow->addWidget(clear);
    buttonRow->addWidget(folder);
    layout->addWidget(buttons);

    auto* drawStatus = new QLabel(i18n::text("绘制未开始"));
    drawStatus->setWordWrap(true);
    drawStatus->setObjectName("temperatureDrawStatus");
    layout->addWidget(drawStatus);
    QLabel* recordStatus = widgets::label("记录未启动", "badge");
    layout->addWidget(recordStatus);
    layout->addStretch();
    // This text and the recording badge merely state the 2.5 h limit. The recorder enforces it, so
    // a new limit means changing these texts too.
    layout->addWidget(widgets::label("最长连续记录 2.5 小时，达到时限后自动停止并保存。", "muted"));

    // Resetting sampleArrived makes each start wait for fresh data. The status goes from the hint
    // about starting a motion to the drawing text at the first sample, then to stopped at the next
    // click. Curves already drawn are left in place.
    QObject::connect(drawToggle, &QPushButton::clicked, page, [state, drawToggle, drawStatus] {
        state->drawing = !state->drawing;
        state->sampleArrived = false;
        drawToggle->setText(i18n::text(state->drawing ? "停止绘制" : "开始绘制"));
        drawStatus->setText(drawingText(*state));
    });
    QObject::connect(recordToggle, &QPushButton::clicked, page, [recorder] {
        // The file, not the button's text, says whether a recording runs. The
        // recorder ends a temperature recording by itself after 2.5 h.
        if (recorder->file.isOpen())
            recorder->stop();
        else
            recorder->start(true);
    });
    // The texts change on the recorder's signal and not on the click, so they can also follow a
    // stop that was not made with this button.
    QObject::connect(recorder, &RecordingService::changed, page,
                     [recordToggle, recordStatus](bool active, const QString&) {
                         recordToggle->setText(i18n::text(active ? "停止温度记录" : "开始温度记录"));
                         recordStatus->setText(i18n::text(active ? "记录中 · 自动停止 2.5 h" : "记录已停止"));
                     });
    // openUrl is copied into the lambda because context is gone once this function returns.
    QObject::connect(folder, &QPushButton::clicked, page,
                     [recorder, openUrl = context.openUrl] { widgets::openFolder(recorder, openUrl); });
    // Empties the curves only. Drawing and recording carry on, so new samples appear at once if
    // drawing is on.
    QObject::connect(clear, &QPushButton::clicked, page, [motor, driver] {
        motor->clear();
        driver->clear();
    });
    // Samples that arrive while drawing is off are dropped, not kept for later, so the curves have
    // no data for that time.
    QObject::connect(front, &AsyncDeviceService::telemetryReceived, page,
                     [state, motor, driver, drawStatus](const Telemetry& telemetry) {
                         if (!state->drawing)
                             return;
                         // Runs once per drawing run, which saves setting the same label text at
                         // each sample.
                         if (!state->sampleArrived) {
                             state->sampleArrived = true;
                             drawStatus->setText(drawingText(*state));
                         }
                         // Both plots get the same telemetry.time, so their curves can be compared
                         // moment by moment.
                         motor->append(telemetry.time, telemetry.motorTemperature, 0, false);
                         driver->append(telemetry.time, telemetry.driverTemperature, 0, false);
                     });
    return page;
}

}  // namespace fenmoor::ui

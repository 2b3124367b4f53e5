/*
 * Builds the calibration page: two plots on the left, the start buttons and a panel that logs the
 * drive's reports on the right. A start click sets awaited to the input or output axis and then
 * calls calibrate on the service. The calibration signals are let through only while awaited names
 * their axis; a success report, a refusal or a lost connection sets it back to None. The handlers
 * share one CalibrationState but copy the CalibrationView, a plain set of widget pointers.
 * startRefusal decides at the click whether a start may go out, and refresh follows the service's
 * state changes.
 */
#include "ui/pages/CalibrationPage.h"

#include "core/protocol/StatusWordCatalog.h"
#include "core/services/AsyncDeviceService.h"
#include "ui/Localization.h"
#include "ui/PlotWidget.h"
#include "ui/Widgets.h"

#include <qcustomplot.h>

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

#include <array>
#include <memory>

namespace fenmoor::ui {

namespace {

using i18n::text;

// Counts entries, not rows on screen: a refusal is one entry with several lines.
constexpr int maxTimelineLines = 6;
constexpr int calibrationSamples = 128;

// The calibration whose reports the handlers accept. A report for the other axis, or one that
// comes under None, is dropped.
enum class Awaited {
    None,
    Input,
    Output
};

// What the handlers share; the page root owns every connection that holds it.
struct CalibrationState {
    Awaited awaited = Awaited::None;
    // Samples received per series since the plots were last cleared. The count also gives the next
    // x, so it must be reset together with the curves.
    std::array<int, 2> points{0, 0};
    // Entries as shown, already translated, oldest first.
    QStringList timeline;
};

// Copied by value into the handlers, so each pointer must be set before the connects; a later
// assignment would not reach the copies. The page's widget tree owns the widgets.
struct CalibrationView {
    std::array<PlotWidget*, 2> plots{};
    QLabel* status = nullptr;
    QLabel* target = nullptr;
    QLabel* completion = nullptr;
    QLabel* timeline = nullptr;
    QFrame* outputResult = nullptr;
    QLabel* outputAck = nullptr;
    // STEP, DATA0, DATA1, DATA2.
    std::array<QLabel*, 4> values{};
};

QString u8(const char* source) { return QString::fromUtf8(source); }

// The state is kept in a dynamic property for style rules to select on. Qt does not restyle a
// widget when such a property changes, hence the repolish. refresh reads the property back to
// learn which kind of status is showing.
void setStatus(QLabel* status, const QString& shown, const char* state)
{
    status->setText(shown);
    status->setProperty("calibrationState", QString::fromLatin1(state));
    widgets::repolish(status);
}

// Takes the source text and translates it here, unlike setStatus, which expects text ready to
// show.
void setCompletion(QLabel* completion, const char* source, bool received)
{
    completion->setText(text(u8(source)));
    completion->setProperty("received", received);
    widgets::repolish(completion);
}

// Puts the panel back to its wording before a start, and hides the output result. Status, plots
// and awaited are left alone. The start handlers call this first and set their own texts
// afterwards, which it would otherwise overwrite.
void resetPanel(const CalibrationView& view, CalibrationState& state)
{
    for (QLabel* value : view.values)
        value->setText(u8("—"));
    view.outputAck->setText(text(u8("等待设备应答")));
    view.outputResult->hide();
    view.target->setText(text(u8("尚未开始")));
    setCompletion(view.completion, "命令 31 · STEP：—", false);
    state.timeline.clear();
    view.timeline->setText(text(u8("请选择输入轴或输出轴校准")));
}

// A report repeated by the drive's poll adds no second line.
void appendTimeline(const CalibrationView& view, CalibrationState& state, const QString& line)
{
    // Compared after translation, because the list holds translated entries. Only the newest entry
    // counts, so the same line may appear again after a different one.
    const QString shown = text(line);
    if (!state.timeline.isEmpty() && state.timeline.last() == shown)
        return;
    state.timeline.append(shown);
    // With six entries kept, a seventh pushes out the oldest.
    while (state.timeline.size() > maxTimelineLines)
        state.timeline.removeFirst();
    // The label is rebuilt whole from the list, so a placeholder set straight on it disappears
    // with the next new entry.
    QStringList bullets;
    for (const QString& entry : state.timeline)
        bullets.append(u8("•  ") + entry);
    view.timeline->setText(bullets.join(QLatin1Char('\n')));
}

// Curves and counters must fall back together. A sample is drawn at x = points - 1 after counting,
// so a counter left at 128 would start the new curve at x = 128 instead of 0.
void clearPlots(const CalibrationView& view, CalibrationState& state)
{
    for (PlotWidget* plot : view.plots)
        plot->clear();
    state.points = {0, 0};
}

// Empty when a start may be requested, else the reason shown to the operator.
QString startRefusal(const AsyncDeviceService* front)
{
    // The order of the tests settles which reason is named when several apply: connection first,
    // then an enabled drive, then a busy service.
    if (front->connectionState != DeviceService::Connected)
        return u8("请先连接设备");
    if (front->enabled)
        return u8("校准前请先失能");
    // A start inside a running calibration is the device service's business.
    if (front->operation == DeviceOperation::Calibration)
        return {};
    if (front->operation == DeviceOperation::Idle && front->powerState == DeviceService::Stable)
        return {};
    return u8("当前任务进行中，请先停止或等待结束");
}

// The drive refused the start: the title and one line per set bit of its word.
void showRefusal(const CalibrationView& view, CalibrationState& state, const char* title, ushort result,
                 const AsyncDeviceService* front)
{
    QStringList lines{text(u8(title))};
    lines += statusWordLines(result, int(front->address.id), true, [](const QString& s) { return text(s); });
    // Title and status lines are joined into one entry, so a refusal takes one of the six places
    // and is compared as a whole when it repeats.
    const QString message = lines.join(QLatin1Char('\n'));
    appendTimeline(view, state, message);
    setStatus(view.status, text(message), "error");
    // Ends the wait, so later reports of this attempt are dropped and refresh does not replace the
    // error with its waiting text.
    state.awaited = Awaited::None;
}

PlotWidget* samplePlot(const char* title, const char* valueLabel)
{
    auto* plot = new PlotWidget(u8(title), u8(valueLabel));
    plot->setWindow(calibrationSamples);
    // The plot card labels its x axis with time; these plots count samples.
    plot->customPlot()->xAxis->setLabel(text(u8("采样序号")));
    return plot;
}

QPushButton* actionButton(const char* source)
{
    QPushButton* button = widgets::button(u8(source), {});
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("calibrationAction", true);
    return button;
}

}  // namespace

// Builds the widgets first, filling view on the way, and connects last. The page is returned
// without a parent, so the caller takes ownership. The service must not be null: the first refresh
// reads it.
QWidget* createCalibrationPage(PageContext context)
{
    AsyncDeviceService* const front = context.service;
    auto state = std::make_shared<CalibrationState>();
    CalibrationView view;

    auto* page = new QWidget;
    auto* root = new QHBoxLayout(page);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(16);

    auto* splitter = new QSplitter(Qt::Vertical);
    // Without this, dragging the handle could shrink a plot to nothing.
    splitter->setChildrenCollapsible(false);
    view.plots[0] = samplePlot("电机与编码器校准", "校准值");
    view.plots[1] = samplePlot("电机齿槽转矩补偿校准", "补偿值");
    view.plots[1]->setScatterOnly(true);
    for (int i = 0; i < 2; ++i) {
        splitter->addWidget(view.plots[i]);
        splitter->setStretchFactor(i, 1);
    }
    root->addWidget(splitter, 1);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With the horizontal bar off, the part of a card wider than the view could not be reached.
    // The minimum of 370 leaves 22 pixels beside the card's own 348 for the vertical bar.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumWidth(370);
    scroll->setMaximumWidth(388);
    QVBoxLayout* workflow = nullptr;
    // card sets workflow by reference; everything below in this column goes into that layout.
    QFrame* card = widgets::card(u8("校准工作流"), workflow);
    card->setMinimumWidth(348);
    scroll->setWidget(card);
    root->addWidget(scroll);

    workflow->addWidget(widgets::label(u8("失能状态下进行校准。输入轴报告将按阶段显示在左侧曲线。"), "muted"));
    QPushButton* inputButton = actionButton("输入轴校准");
    inputButton->setObjectName("inputCalibrationButton");
    QPushButton* outputButton = actionButton("输出轴校准");
    outputButton->setObjectName("outputCalibrationButton");
    QPushButton* clearButton = actionButton("清空校准数据");
    for (QPushButton* button : {inputButton, outputButton, clearButton})
        workflow->addWidget(button);

    view.status = widgets::label(u8("准备就绪"), "calibrationStatus");
    workflow->addWidget(view.status);

    auto* panel = new QFrame;
    panel->setObjectName("calibrationResultPanel");
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(14, 13, 14, 13);
    panelLayout->setSpacing(11);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(widgets::label(u8("校准状态"), "calibrationPanelTitle"));
    heading->addStretch();
    view.target = widgets::label(u8("尚未开始"), "calibrationTarget");
    heading->addWidget(view.target);
    panelLayout->addLayout(heading);

    view.completion = widgets::label(u8("命令 31 · STEP：—"), "calibrationCompletion");
    view.completion->setProperty("received", false);
    panelLayout->addWidget(view.completion);

    view.timeline = widgets::label(u8("请选择输入轴或输出轴校准"), "calibrationTimeline");
    view.timeline->setMinimumHeight(92);
    view.timeline->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    view.timeline->setTextInteractionFlags(Qt::TextSelectableByMouse);
    panelLayout->addWidget(view.timeline);

    // Stays hidden until an output axis start shows it; resetPanel hides it again.
    view.outputResult = new QFrame;
    view.outputResult->setObjectName("calibrationOutputResult");
    auto* outputLayout = new QVBoxLayout(view.outputResult);
    outputLayout->setContentsMargins(10, 9, 10, 9);
    outputLayout->setSpacing(7);
    outputLayout->addWidget(widgets::label(u8("输出轴设备反馈"), "calibrationOutputTitle"));
    view.outputAck = widgets::label(u8("等待设备应答"), "calibrationOutputAck");
    outputLayout->addWidget(view.outputAck);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    // Same order as CalibrationView::values, which the result handler fills by index.
    const std::array<const char*, 4> keys{"STEP", "DATA0", "DATA1", "DATA2"};
    for (int i = 0; i < 4; ++i) {
        auto* key = new QLabel(text(QString::fromLatin1(keys[i])));
        key->setObjectName("calibrationProtocolKey");
        key->setWordWrap(true);
        view.values[i] = widgets::label(u8("—"), "calibrationProtocolValue");
        // Two key and value pairs per row: i = 3 (DATA2) goes to row 3 / 2 = 1, with its key in
        // column 2 and its value in column 3.
        grid->addWidget(key, i / 2, (i % 2) * 2);
        grid->addWidget(view.values[i], i / 2, (i % 2) * 2 + 1);
    }
    outputLayout->addLayout(grid);
    view.outputResult->hide();
    panelLayout->addWidget(view.outputResult);

    workflow->addWidget(panel);
    workflow->addStretch();

    // A refused click changes the status line alone; plots, panel and awaited keep what an earlier
    // run left.
    QObject::connect(inputButton, &QPushButton::clicked, page, [front, state, view] {
        if (const QString refusal = startRefusal(front); !refusal.isEmpty()) {
            setStatus(view.status, text(refusal), "waiting");
            return;
        }
        clearPlots(view, *state);
        resetPanel(view, *state);
        // Set before calibrate is called, so that an answer raised during the call is not dropped.
        state->awaited = Awaited::Input;
        view.target->setText(text(u8("输入轴校准")));
        setCompletion(view.completion, "命令 31 · STEP=5：尚未收到", false);
        view.timeline->setText(text(u8("等待设备开始校准")));
        setStatus(view.status, text(u8("等待输入轴校准应答")), "waiting");
        front->calibrate(false);
    });
    // Unlike the input start, this leaves the curves alone: points are accepted for an input run
    // only, so the last input curves stay visible beside the output result.
    QObject::connect(outputButton, &QPushButton::clicked, page, [front, state, view] {
        if (const QString refusal = startRefusal(front); !refusal.isEmpty()) {
            setStatus(view.status, text(refusal), "waiting");
            return;
        }
        resetPanel(view, *state);
        state->awaited = Awaited::Output;
        view.target->setText(text(u8("输出轴校准")));
        setCompletion(view.completion, "命令 31 · STEP=6：尚未收到", false);
        view.outputResult->show();
        view.timeline->setText(text(u8("等待输出轴校准结果")));
        setStatus(view.status, text(u8("等待输出轴校准应答")), "waiting");
        front->calibrate(true);
    });
    // The curves go at once, even during a run, and the next point starts again at count 1 and x =
    // 0. awaited is not touched, so a report that is still due is accepted after the clear.
    QObject::connect(clearButton, &QPushButton::clicked, page, [front, state, view] {
        clearPlots(view, *state);
        // The panel keeps what a running calibration has reported so far.
        if (front->operation == DeviceOperation::Idle && front->powerState == DeviceService::Stable)
            resetPanel(view, *state);
    });

    QObject::connect(front, &AsyncDeviceService::inputCalibrationPoint, page, [state, view](int series, double value) {
        // series indexes both points and plots, so any value but 0 and 1 has to stop here.
        if (state->awaited != Awaited::Input || (series != 0 && series != 1))
            return;
        // n counts from 1 and x from 0: the first sample of a series has n = 1 and is drawn at x =
        // 0.
        const int n = ++state->points[series];
        const QString count =
            text(u8(series == 0 ? "命令 31 · STEP=2 · 已收到 %1 帧" : "命令 31 · STEP=3 · 已收到 %1 帧")).arg(n);
        // The first point of a series adds the timeline line and sets the running style; later
        // points just renew the count. After a clear during a run n is 1 again, and appendTimeline
        // drops the line if it is still the newest.
        if (n == 1) {
            appendTimeline(view, *state, u8(series == 0 ? "命令 31 · STEP=2" : "命令 31 · STEP=3"));
            setStatus(view.status, count, "running");
        } else {
            view.status->setText(count);
        }
        view.plots[series]->append(n - 1, value, 0, false);
    });
    QObject::connect(front, &AsyncDeviceService::inputCalibrationCommandResponse, page,
                     [front, state, view](ushort result) {
                         // Result 0 is passed over: the status of an accepted input start changes
                         // with the STEP=0 report, not with this response.
                         if (state->awaited != Awaited::Input || result == 0)
                             return;
                         showRefusal(view, *state, "输入轴校准失败", result, front);
                     });
    QObject::connect(front, &AsyncDeviceService::outputCalibrationCommandResponse, page,
                     [front, state, view](ushort result) {
                         if (state->awaited != Awaited::Output)
                             return;
                         // The return code is shown whether or not it is zero; a nonzero one then
                         // ends the wait through showRefusal.
                         view.outputAck->setText(text(u8("设备应答 · 返回码 %1")).arg(statusWordHex(result)));
                         if (result != 0) {
                             showRefusal(view, *state, "输出轴校准失败", result, front);
                             return;
                         }
                         // Shown over the list, which the next report line brings back.
                         view.timeline->setText(text(u8("输出端编码器校准中")));
                         setStatus(view.status, text(u8("输出端编码器校准中")), "running");
                     });
    QObject::connect(front, &AsyncDeviceService::inputCalibrationReportReceived, page,
                     [state, view](ushort step, ushort, ushort data1, ushort) {
                         if (state->awaited != Awaited::Input)
                             return;
                         // Steps 2 and 3 have no branch here: their samples come through
                         // inputCalibrationPoint as series 0 and 1. Of the steps handled, 5 alone
                         // ends the wait.
                         if (step == 0) {
                             const QString line = u8("命令 31 · STEP=0 · 校准开始");
                             appendTimeline(view, *state, line);
                             setStatus(view.status, text(line), "running");
                         } else if (step == 1) {
                             // 0 is shown as reversed and 1 as forward; any other value is
                             // reported as an unknown phase order.
                             const QString direction = data1 == 0 ? text(u8("编码器方向：反向"))
                                 : data1 == 1                     ? text(u8("编码器方向：正向"))
                                                                  : text(u8("未知相序"));
                             const QString line = u8("命令 31 · STEP=1 · %1").arg(direction);
                             appendTimeline(view, *state, line);
                             setStatus(view.status, text(line), "running");
                         } else if (step == 5) {
                             const QString line = u8("命令 31 · STEP=5 · 校准成功");
                             appendTimeline(view, *state, line);
                             setStatus(view.status, text(line), "success");
                             setCompletion(view.completion, "命令 31 · STEP=5：已收到", true);
                             // Points and steps that follow the success no longer change the page.
                             state->awaited = Awaited::None;
                         }
                     });
    QObject::connect(front, &AsyncDeviceService::outputCalibrationResultReceived, page,
                     [state, view](ushort data0, ushort data1, ushort data2) {
                         if (state->awaited != Awaited::Output)
                             return;
                         // The signal carries the three data words but no step, so the step is
                         // written as a constant.
                         view.values[0]->setText(QStringLiteral("6"));
                         view.values[1]->setText(QString::number(data0));
                         view.values[2]->setText(QString::number(data1));
                         view.values[3]->setText(QString::number(data2));
                         const QString line = u8("输出轴校准成功");
                         appendTimeline(view, *state, line);
                         setStatus(view.status, text(line), "success");
                         setCompletion(view.completion, "命令 31 · STEP=6：已收到", true);
                         state->awaited = Awaited::None;
                     });

    // Runs on each state change of the service and once at the end of the build. It copies the
    // shared pointer, so it works on the same awaited as the handlers.
    const auto refresh = [front, state, view, inputButton, outputButton] {
        // Never disabled: the click itself says why a start cannot run.
        inputButton->setEnabled(true);
        outputButton->setEnabled(true);
        if (front->connectionState != DeviceService::Connected) {
            // Reports that belong to the broken run are then ignored, even after a reconnect.
            state->awaited = Awaited::None;
            setStatus(view.status, text(u8("未连接")), "disconnected");
            return;
        }
        if (state->awaited != Awaited::None && front->operation != DeviceOperation::Calibration) {
            // Still awaited: a final report that arrives late is shown.
            setStatus(view.status, text(u8("校准等待已结束，等待设备完成报告")), "waiting");
            return;
        }
        // Only a disconnected or idle status gives way to the ready text. After a reconnect, for
        // example, "disconnected" becomes "idle", while a "success" or "error" stays readable
        // through further state changes until the next click or a lost connection.
        const QString current = view.status->property("calibrationState").toString();
        if (current == QLatin1String("disconnected") || current == QLatin1String("idle"))
            setStatus(view.status, text(u8(front->enabled ? "请先失能" : "准备就绪")), "idle");
    };
    QObject::connect(front, &AsyncDeviceService::stateChanged, page, refresh);
    // Brings the status in line with a service that is not connected when the page is built.
    refresh();
    return page;
}

}  // namespace fenmoor::ui

/*
 * Builds the motion page: three stacked plots for angle, velocity and torque, next to a column
 * with live status, frame statistics, motion parameters and run controls. Feedback samples and
 * sent targets arrive as separate service signals and are split by quantity over the plots; both
 * are dropped once motion is no longer active. Time advances through a signal of its own. Buttons
 * act on the service, the recorder or the plots directly, while the recording button's label and
 * the statistics follow signals. Construction order matters, because slots on one signal run in
 * the order they were connected.
 */
#include "ui/pages/MotionPage.h"

#include "core/services/AsyncDeviceService.h"
#include "core/services/RecordingService.h"
#include "ui/Localization.h"
#include "ui/PlotWidget.h"
#include "ui/Widgets.h"
#include "ui/pages/CurveFollowDialog.h"
#include "ui/pages/MotionParametersPanel.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWidget>

#include <array>

namespace fenmoor::ui {

namespace {

// The drive counts a frame as lost when no reply matched it this long after sending.
constexpr int lostAfterMs = 100;

// Nothing sent yet counts as 0.000% and avoids a division by zero. Otherwise 3 lost of 2000 sent
// gives 0.150%.
QString lossRateText(const SingleMotionStatistics& statistics)
{
    const double rate = statistics.sent == 0 ? 0.0 : double(statistics.lost) * 100.0 / double(statistics.sent);
    return QString::number(rate, 'f', 3) + QLatin1Char('%');
}

// Expects a count of zero or more, as the conversion is to an unsigned type.
QString countText(std::int64_t count) { return QString::number(qulonglong(count)); }

// Labels are written through one lambda, used for the first fill and for later updates, so both
// show the numbers alike.
QWidget* createSingleMotionStatistics(AsyncDeviceService* service)
{
    auto* card = new QFrame;
    card->setObjectName("card");
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 6, 12, 8);
    layout->setSpacing(3);

    auto* header = new QHBoxLayout;
    header->addWidget(widgets::label("运动通信统计", "section"), 1);
    auto* clear = new QPushButton(i18n::text("清零统计"));
    clear->setObjectName("clearSingleMotionStatistics");
    clear->setCursor(Qt::PointingHandCursor);
    clear->setMinimumHeight(24);
    clear->setStyleSheet("QPushButton { min-height: 21px; padding: 1px 9px; }");
    header->addWidget(clear);
    layout->addLayout(header);

    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(1);
    grid->setHorizontalSpacing(8);
    // Position of a title in the grid; its value goes one column to the right. Titles therefore
    // take columns 0 and 2, values 1 and 3.
    struct Cell {
        int row;
        int column;
        const char* title;
        const char* objectName;
    };
    // The order here sets the indices into values: 0 sent, 1 received, 2 lost, 3 loss rate. The
    // tooltips and the show lambda rely on it, so reorder them together.
    const Cell cells[] = {{0, 0, "发送", "singleMotionSent"},
                          {0, 2, "接收", "singleMotionReceived"},
                          {1, 0, "丢失", "singleMotionLost"},
                          {1, 2, "丢包率", "singleMotionLossRate"}};
    std::array<QLabel*, 4> values{};
    for (int i = 0; i < 4; ++i) {
        grid->addWidget(widgets::label(QString::fromUtf8(cells[i].title), "muted"), cells[i].row, cells[i].column);
        auto* value = new QLabel;
        value->setObjectName(cells[i].objectName);
        value->setWordWrap(false);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(value, cells[i].row, cells[i].column + 1);
        values[i] = value;
    }
    // The number is filled in after translation, so the translated text is looked up with %1 still
    // in it.
    values[2]->setToolTip(i18n::text("运动帧发出 %1 ms 后仍未匹配到应答，计为丢失。").arg(lostAfterMs));
    values[3]->setToolTip(i18n::text("丢包率 = 丢失帧数 / 发送帧数 × 100%"));
    layout->addLayout(grid);

    // Copies the array of label pointers, since the local one is gone when the signal fires.
    auto show = [values](const SingleMotionStatistics& statistics) {
        values[0]->setText(countText(statistics.sent));
        values[1]->setText(countText(statistics.received));
        values[2]->setText(countText(statistics.lost));
        values[3]->setText(lossRateText(statistics));
    };
    // Shows the service's current counts right away; the signal covers later changes.
    show(service->singleMotionStatistics);
    QObject::connect(service, &AsyncDeviceService::singleMotionStatisticsChanged, card, show);
    // Clears the counts in the service and leaves the labels alone; they are written solely by
    // show.
    QObject::connect(clear, &QPushButton::clicked, card, [service] { service->clearSingleMotionStatistics(); });
    return card;
}

}  // namespace

QWidget* createMotionPage(PageContext context)
{
    // Button handlers keep these raw pointers, so the service and the recorder must both exist and
    // outlive the page.
    AsyncDeviceService* const front = context.service;
    RecordingService* const recorder = context.recorder;

    auto* page = new QWidget;
    auto* root = new QHBoxLayout(page);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(12);

    auto* splitter = new QSplitter(Qt::Vertical);
    // Stops a plot from being dragged down to nothing.
    splitter->setChildrenCollapsible(false);
    auto* angle = new PlotWidget("角度", "角度 / rad");
    auto* velocity = new PlotWidget("角速度", "角速度 / rad/s");
    auto* torque = new PlotWidget("扭矩 / Iq", "N·m / A（电流模式）");
    // Groups the plots for actions that treat them alike. The named pointers are still needed
    // where each plot takes its own quantity.
    const std::array<PlotWidget*, 3> plots{angle, velocity, torque};
    for (int i = 0; i < 3; ++i) {
        plots[i]->setRollingWindow(30, 3, 1);
        plots[i]->setMotionSeries();
        splitter->addWidget(plots[i]);
        // Equal factors let the three plots share extra height evenly.
        splitter->setStretchFactor(i, 1);
    }
    root->addWidget(splitter, 1);

    QVBoxLayout* controls = nullptr;
    // controls is null until this call sets it to the column's layout, so it must come before the
    // widgets are added.
    root->addWidget(widgets::controlColumn(controls));

    // Built in this order so that on stateChanged() the live status refreshes
    // first, then the panel, then the enable toggle and the buttons.
    controls->addWidget(widgets::liveStatus(front, page));
    controls->addWidget(createSingleMotionStatistics(front));
    controls->addWidget(createMotionParametersPanel(context, page));

    QVBoxLayout* run = nullptr;
    QFrame* runCard = widgets::card("运行控制", run);
    run->addWidget(widgets::motorEnable(front, page));
    QPushButton* curveFollow = widgets::button("曲线跟随", {});
    curveFollow->setObjectName("curveFollowButton");
    run->addWidget(curveFollow);
    QPushButton* record = widgets::button("开始记录 CSV", {});
    QPushButton* folder = widgets::button("打开记录目录", {});
    auto* recordRow = new QHBoxLayout;
    recordRow->setContentsMargins(0, 0, 0, 0);
    recordRow->setSpacing(8);
    recordRow->addWidget(record);
    recordRow->addWidget(folder);
    run->addLayout(recordRow);
    QPushButton* clear = widgets::button("清空波形", {});
    run->addWidget(clear);
    controls->addWidget(runCard);
    controls->addStretch();

    // Kept for the window's lifecycle test, which looks it up by name; it does nothing.
    QPushButton* parametersButton = widgets::button("运动参数", {});
    parametersButton->setObjectName("motionParametersButton");
    parametersButton->setParent(page);
    parametersButton->hide();
    widgets::enableButton(parametersButton, front, page, false);
    widgets::enableButton(curveFollow, front, page, false);

    // The context is captured by value, because the parameter no longer exists when the button is
    // clicked.
    QObject::connect(curveFollow, &QPushButton::clicked, page, [context, page] { showCurveDialog(context, page); });
    QObject::connect(record, &QPushButton::clicked, page, [recorder] {
        // The file, not the button's text, says whether a recording runs.
        if (recorder->file.isOpen())
            recorder->stop();
        else
            recorder->start(false);
    });
    QObject::connect(folder, &QPushButton::clicked, page,
                     [recorder, openUrl = context.openUrl] { widgets::openFolder(recorder, openUrl); });
    QObject::connect(clear, &QPushButton::clicked, page, [plots] {
        for (PlotWidget* plot : plots)
            plot->clear();
    });
    // The curves belong to one joint: another session starts them afresh.
    QObject::connect(front, &AsyncDeviceService::stateChanged, page,
                     [front, plots, shown = front->session.address]() mutable {
                         // stateChanged also fires for changes within a session, so an unchanged
                         // address leaves the curves alone. Going from joint 1 to joint 2 clears
                         // them once; the next signal for joint 2 finds the address already
                         // stored.
                         if (front->session.address == shown)
                             return;
                         // The lambda is mutable so that it can remember this address between
                         // calls.
                         shown = front->session.address;
                         for (PlotWidget* plot : plots)
                             plot->clear();
                     });
    // The label follows the recorder's signal rather than the click, so it also changes when a
    // recording is started or stopped from elsewhere.
    QObject::connect(recorder, &RecordingService::changed, record, [record](bool active, const QString&) {
        record->setText(i18n::text(active ? "停止记录" : "开始记录 CSV"));
    });

    // Samples that arrive after the stream ended (still queued in its last
    // batch) are not drawn.
    QObject::connect(front, &AsyncDeviceService::motionSampleReceived, page,
                     [front, angle, velocity, torque](const Telemetry& feedback, double, const Motion&) {
                         if (!front->motionActive)
                             return;
                         // One sample feeds all three plots with the same timestamp, which keeps
                         // the curves aligned in time.
                         angle->appendActual(feedback.time, feedback.position);
                         velocity->appendActual(feedback.time, feedback.velocity);
                         torque->appendActual(feedback.time, feedback.torque);
                     });
    // Moves all three plots on together, independent of samples. This handler has no motionActive
    // check, unlike the two that add points.
    QObject::connect(front, &AsyncDeviceService::motionTimelineAdvanced, page, [plots](double seconds) {
        for (PlotWidget* plot : plots)
            plot->advanceTimeline(seconds);
    });
    QObject::connect(front, &AsyncDeviceService::motionTargetSent, page,
                     [front, angle, velocity, torque](double seconds, const Motion& target) {
                         // The same check as for feedback, so a target that arrives after the end
                         // adds no point to a finished curve.
                         if (!front->motionActive)
                             return;
                         angle->appendTarget(seconds, target.position);
                         velocity->appendTarget(seconds, target.velocity);
                         torque->appendTarget(seconds, target.torque);
                     });
    // Start and end of motion take different steps, and neither calls clear(): that is left to the
    // clear button and to a change of joint.
    QObject::connect(front, &AsyncDeviceService::motionStateChanged, page, [plots](bool active) {
        for (PlotWidget* plot : plots) {
            if (active)
                plot->resetView();
            else
                plot->breakSeries();
        }
    });
    // The page has no parent yet, so the caller must put it into a layout or container that takes
    // ownership.
    return page;
}

}  // namespace fenmoor::ui

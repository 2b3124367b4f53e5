/*
 * Builds the page that runs an angle error query and plots its samples. The boxes and buttons call
 * the device service; its signals come back through one shared PageState, which draws samples only
 * while querying is set and words the status label with the help of a reply timer. The lambdas
 * that hold this state are connected with the page as context, so they end with it. Every state
 * signal leads to refresh, which takes the service's own angleErrorQueryActive as the last word on
 * whether a query runs.
 */
#include "ui/pages/AngleErrorPage.h"

#include "core/services/AsyncDeviceService.h"
#include "ui/Localization.h"
#include "ui/PlotWidget.h"
#include "ui/Widgets.h"

#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace fenmoor::ui {

namespace {

// Compared as a plain number with the service's connectionState, so it must follow any renumbering
// of those states.
constexpr int connectedState = 2;
// How long the status label waits for a first sample before it says that none came; the query
// itself runs on.
constexpr int replyHintMs = 1500;

// The value is set before a handler is connected, so building the box sends nothing to the
// service.
QDoubleSpinBox* parameterBox(const char* objectName, double minimum, double maximum, int decimals)
{
    auto* box = new QDoubleSpinBox;
    box->setObjectName(objectName);
    box->setRange(minimum, maximum);
    box->setDecimals(decimals);
    box->setSingleStep(0.1);
    box->setValue(0);
    box->setButtonSymbols(QAbstractSpinBox::PlusMinus);
    box->setMinimumWidth(110);
    // A half-typed value must not reach a running query: send when editing ends.
    box->setKeyboardTracking(false);
    return box;
}

// The widget pointers are borrowed: the page's widget tree owns the widgets, so the state must not
// be used after the page is gone.
struct PageState {
    AsyncDeviceService* front = nullptr;
    // Samples are drawn only while set.
    bool querying = false;
    // True from a start to the first sample, a stop, or a refresh that finds no active query.
    bool awaitingReply = false;
    // A start click the device service has not yet reported active.
    bool startPending = false;
    // Started once with the page and not restarted by a new query, so x keeps growing across stops
    // and starts.
    QElapsedTimer clock;
    QTimer* replyTimer = nullptr;
    QDoubleSpinBox* velocity = nullptr;
    QDoubleSpinBox* kd = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* stopButton = nullptr;
    QLabel* status = nullptr;
    PlotWidget* angles = nullptr;
    PlotWidget* errorRadians = nullptr;
    PlotWidget* errorDegrees = nullptr;

    // Sends both values together, whichever box changed, and also when no query runs.
    void sendParameters() const { front->setAngleErrorParameters(float(velocity->value()), float(kd->value())); }

    void showStatus(const char* chinese) const { status->setText(i18n::text(QString::fromUtf8(chinese))); }

    // Restarting the single-shot timer gives each start the full 1500 ms.
    void awaitReply()
    {
        awaitingReply = true;
        showStatus("命令已发送，等待设备应答…");
        replyTimer->start(replyHintMs);
    }

    // The flags come before the service calls, so that a report raised during a call finds
    // startPending set. The parameters go out ahead of the query, so that it can begin with the
    // values in the boxes.
    void start()
    {
        querying = true;
        startPending = true;
        awaitReply();
        sendParameters();
        front->startAngleErrorQuery();
    }

    // Clears querying before the service is told, so samples still on their way are dropped. If
    // startPending stayed set, a late active report of the earlier start would switch the drawing
    // on again.
    void stop()
    {
        querying = false;
        awaitingReply = false;
        startPending = false;
        replyTimer->stop();
        showStatus("已停止");
        front->stopAngleErrorQuery();
    }

    void onReplyTimeout() const
    {
        // The flag stays set: a late first sample still reports the reply.
        if (awaitingReply)
            showStatus("未收到设备应答（仍在读取）");
    }

    void onQueryState(bool active)
    {
        // A state change between the click and this report has run the refresh
        // and cleared the flags; the query the click asked for is running now.
        if (active && startPending) {
            startPending = false;
            querying = true;
            // A wait that is still running is left alone, so this report does not lengthen it.
            if (!awaitingReply)
                awaitReply();
        }
        refresh();
    }

    void onSample(const AngleErrorData& data)
    {
        if (!querying)
            return;
        // Read once per sample, so the three plots share the same x. It is in seconds: 2500000000
        // ns gives 2.5.
        const double x = double(clock.nsecsElapsed()) / 1e9;
        angles->append(x, data.jointAngle, data.referenceAngle, true);
        errorRadians->appendActual(x, data.errorRadians);
        errorDegrees->appendActual(x, data.errorDegrees);
        if (awaitingReply) {
            awaitingReply = false;
            replyTimer->stop();
            showStatus("已收到设备应答");
        }
    }

    // Start needs a connected, idle service with stable power and no motion, linearity or angle
    // error run. Stop depends on the active query alone.
    void refresh()
    {
        const bool connected = front->connectionState == connectedState;
        startButton->setEnabled(connected && front->operation == DeviceOperation::Idle
                                && front->powerState == DeviceService::Stable && !front->motionActive
                                && !front->linearityActive && !front->angleErrorQueryActive);
        stopButton->setEnabled(front->angleErrorQueryActive);
        // A lost connection drops the pending start, so a later active report is not taken for the
        // answer to that click.
        if (!connected)
            startPending = false;
        // Also catches a query that ended without the stop button.
        if (!front->angleErrorQueryActive) {
            querying = false;
            awaitingReply = false;
            replyTimer->stop();
            showStatus("已停止");
        }
    }
};

}  // namespace

// The page is returned without a parent, so the caller takes ownership. The service must not be
// null: refresh reads it before the return.
QWidget* createAngleErrorPage(PageContext context)
{
    auto state = std::make_shared<PageState>();
    state->front = context.service;
    AsyncDeviceService* const front = context.service;

    auto* page = new QWidget;
    state->clock.start();
    state->replyTimer = new QTimer(page);
    state->replyTimer->setObjectName("angleErrorReplyTimer");
    state->replyTimer->setSingleShot(true);
    state->replyTimer->setInterval(replyHintMs);

    auto* root = new QHBoxLayout(page);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(16);

    // The cards keep their own objectName, which their style rule needs.
    auto* plotArea = new QWidget;
    plotArea->setObjectName("angleErrorPlots");
    auto* grid = new QGridLayout(plotArea);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(14);
    state->angles = new PlotWidget("双编角度", "角度 / rad");
    state->angles->setSeriesNames("关节端角度", "参考角度");
    state->errorRadians = new PlotWidget("角度误差 rad", "rad");
    state->errorDegrees = new PlotWidget("角度误差 °", "°");
    for (PlotWidget* plot : {state->angles, state->errorRadians, state->errorDegrees})
        plot->setRollingWindow(30, 5, 0.01);
    grid->addWidget(state->angles, 0, 0, 1, 2);
    grid->addWidget(state->errorRadians, 1, 0);
    grid->addWidget(state->errorDegrees, 1, 1);
    for (int i = 0; i < 2; ++i) {
        grid->setColumnStretch(i, 1);
        grid->setRowStretch(i, 1);
    }
    root->addWidget(plotArea, 1);

    QVBoxLayout* controls = nullptr;
    // controlColumn sets controls by reference; the pointer is null until this call.
    root->addWidget(widgets::controlColumn(controls));

    controls->addWidget(widgets::liveStatus(front, page));

    QVBoxLayout* query = nullptr;
    QFrame* queryCard = widgets::card("双编角度误差读取", query);
    state->velocity = parameterBox("angleErrorVelocity", -100, 100, 3);
    state->kd = parameterBox("angleErrorKd", 0, 3276.7, 1);
    auto* form = new QFormLayout;
    form->addRow(new QLabel(i18n::text("期望角速度 / rad/s")), state->velocity);
    form->addRow(new QLabel(QStringLiteral("Kd")), state->kd);
    query->addLayout(form);

    state->startButton = widgets::button("开始发送", "primary");
    state->startButton->setObjectName("startAngleErrorQuery");
    state->stopButton = widgets::button("停止发送", {});
    state->stopButton->setObjectName("stopAngleErrorQuery");
    query->addWidget(widgets::row({state->startButton, state->stopButton}));

    state->status = widgets::label("未开始", "badge");
    state->status->setObjectName("angleErrorStatus");
    query->addWidget(state->status);
    query->addWidget(widgets::label("停止发送时将发送零速度和零 Kd。运动调试与本采集不能同时运行。", "muted"));
    controls->addWidget(queryCard);
    controls->addStretch();

    // With keyboard tracking off, typing sends once at the end of the edit, while each step of the
    // buttons sends at once.
    for (QDoubleSpinBox* box : {state->velocity, state->kd})
        QObject::connect(box, &QDoubleSpinBox::valueChanged, page, [state](double) { state->sendParameters(); });
    QObject::connect(state->startButton, &QPushButton::clicked, page, [state] { state->start(); });
    QObject::connect(state->stopButton, &QPushButton::clicked, page, [state] { state->stop(); });
    QObject::connect(state->replyTimer, &QTimer::timeout, page, [state] { state->onReplyTimeout(); });

    // The page is the context object here: should the service outlive it, no handler runs on
    // deleted widgets.
    QObject::connect(front, &AsyncDeviceService::angleErrorReceived, page,
                     [state](const AngleErrorData& data) { state->onSample(data); });
    QObject::connect(front, &AsyncDeviceService::angleErrorQueryStateChanged, page,
                     [state](bool active) { state->onQueryState(active); });
    QObject::connect(front, &AsyncDeviceService::motionStateChanged, page, [state](bool) { state->refresh(); });
    QObject::connect(front, &AsyncDeviceService::linearityStateChanged, page, [state](bool) { state->refresh(); });
    QObject::connect(front, &AsyncDeviceService::stateChanged, page, [state] { state->refresh(); });

    // Sets the buttons from the present state, since no signal need come before the page is shown.
    state->refresh();
    return page;
}

}  // namespace fenmoor::ui

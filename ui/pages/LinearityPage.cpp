/*
 * Builds the linearity page as a plot beside a column of controls, with its behaviour held in
 * signal connections made at the end. Button clicks go to the service, and the service's signals
 * bring back encoder points and state changes. The page keeps no copy of the device state: a
 * refresh lambda reads the service's fields anew and sets the buttons and status text from them.
 * It runs once during construction and again on both state signals.
 */
#include "ui/pages/LinearityPage.h"

#include "core/services/AsyncDeviceService.h"
#include "ui/Localization.h"
#include "ui/PlotWidget.h"
#include "ui/Widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTime>
#include <QVBoxLayout>
#include <QWidget>

namespace fenmoor::ui {

namespace {

using i18n::text;

QString u8(const char* source) { return QString::fromUtf8(source); }

// Lets an enclosing layout give the page less room than its content wants;
// the scroll bars take over instead.
class FlexibleScrollArea : public QScrollArea {
public:
    QSize minimumSizeHint() const override { return {0, 0}; }
};

// Passes the label through u8(), so callers give the UTF-8 literal directly, and adds the hand
// cursor that this page's action buttons share.
QPushButton* pointingButton(const char* source, const QString& styleClass)
{
    QPushButton* button = widgets::button(u8(source), styleClass);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

QWidget* createLinearityPage(PageContext context)
{
    AsyncDeviceService* const front = context.service;

    auto* page = new FlexibleScrollArea;
    // The content follows the viewport's size, which is why the horizontal bar can be switched off
    // below.
    page->setWidgetResizable(true);
    page->setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    page->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    page->setMinimumSize(0, 0);
    page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page->setFrameShape(QFrame::NoFrame);

    auto* content = new QWidget;
    // Ignored makes the layout disregard the height hint, so a tall content doesn't push the
    // window larger. The plot and the control column repeat this, as one of them left out would
    // bring its own height back.
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    content->setMinimumSize(0, 0);
    auto* root = new QHBoxLayout(content);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(16);

    auto* plot = new PlotWidget(u8("输出轴编码器角度"), u8("角度 / rad"));
    plot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    plot->setMinimumHeight(0);
    plot->setRollingWindow(30, 3, 0.5, 3);
    root->addWidget(plot, 1);

    QVBoxLayout* controls = nullptr;
    // card() receives the null pointer by reference and sets it to the card's layout; controls
    // can't be used before this call.
    QScrollArea* column = widgets::controlColumn(widgets::card(u8("线性度检查"), controls));
    column->setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    column->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    column->setMinimumHeight(0);
    root->addWidget(column);

    QPushButton* start = pointingButton("发送参数", QStringLiteral("primary"));
    QPushButton* stop = pointingButton("停止", {});
    QPushButton* clearPlot = pointingButton("清除波形", {});
    QPushButton* clearErrors = pointingButton("清除错误", {});
    for (QPushButton* button : {start, stop, clearPlot, clearErrors})
        controls->addWidget(button);

    auto* panel = new QFrame;
    panel->setObjectName("statusPanel");
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(14, 12, 14, 12);
    panelLayout->setSpacing(4);
    auto* section = new QLabel(text(u8("实时状态")));
    section->setObjectName("section");
    section->setWordWrap(true);
    panelLayout->addWidget(section);
    auto* time = new QLabel(text(u8("--:--:--")));
    time->setObjectName("statusTime");
    time->setWordWrap(true);
    panelLayout->addWidget(time);
    widgets::addLiveFaults(front, panelLayout);
    auto* status = new QLabel(text(u8("线性度检查未开始")));
    status->setObjectName("liveStatus");
    status->setWordWrap(true);
    panelLayout->addWidget(status);
    controls->addWidget(panel);
    controls->addStretch();
    controls->addWidget(widgets::motorEnable(front, content));

    // Called after the content has its layout, as QScrollArea requires; from here the scroll area
    // owns the content.
    page->setWidget(content);

    QObject::connect(start, &QPushButton::clicked, front, &AsyncDeviceService::startLinearity);
    QObject::connect(stop, &QPushButton::clicked, front, &AsyncDeviceService::stopLinearity);
    QObject::connect(clearPlot, &QPushButton::clicked, plot, &PlotWidget::clear);
    QObject::connect(clearErrors, &QPushButton::clicked, page, [front] { front->command(CAN_CMD_ERROR_RESET); });

    // A point older than the newest one (the timeline restarted) clears the plot first.
    QObject::connect(front, &AsyncDeviceService::encoderPoint, page,
                     [plot](double seconds, double value) { plot->append(seconds, value, 0, false); });
    // Stamps the time at both start and stop but writes text only for a start. The text after a
    // stop comes from refresh, which is connected to the same signal later and so runs after this
    // slot.
    QObject::connect(front, &AsyncDeviceService::linearityStateChanged, page, [time, status](bool active) {
        time->setText(QTime::currentTime().toString("HH:mm:ss"));
        if (active)
            status->setText(text(u8("线性度检查开始")));
    });

    // Captures the pointers by value, because the connections use this lambda long after the
    // function has returned.
    const auto refresh = [front, start, stop, clearErrors, time, status] {
        // Without a connection nothing may be sent, so stop is disabled too. Clearing the plot is
        // local and stays available. The return keeps the text below from replacing the "not
        // connected" message.
        if (front->connectionState != DeviceService::Connected) {
            for (QPushButton* button : {start, stop, clearErrors})
                button->setEnabled(false);
            time->setText(u8("--:--:--"));
            status->setText(text(u8("未连接")));
            return;
        }
        // Quiet means that no other operation runs and the power state isn't changing. With an
        // enabled, quiet drive and no check running, start is on and stop is off.
        const bool quiet = front->operation == DeviceOperation::Idle && front->powerState == DeviceService::Stable;
        start->setEnabled(front->enabled && quiet && !front->linearityActive);
        // Stop doesn't depend on quiet, so a running check can be ended even during another
        // operation or a power change.
        stop->setEnabled(front->linearityActive);
        clearErrors->setEnabled(quiet);
        // A power change takes precedence over the idle text. When power is stable and a check is
        // active, neither branch writes, and the start message set by the signal handler remains.
        if (front->powerState != DeviceService::Stable)
            status->setText(widgets::powerTransitionText(DeviceService::PowerState(front->powerState)));
        else if (!front->linearityActive)
            status->setText(text(u8("线性度检查未开始")));
    };
    QObject::connect(front, &AsyncDeviceService::stateChanged, page, refresh);
    QObject::connect(front, &AsyncDeviceService::linearityStateChanged, page, refresh);
    // Sets the first state by hand, since no signal has arrived yet.
    refresh();
    return page;
}

}  // namespace fenmoor::ui

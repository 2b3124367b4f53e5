/*
 * Turns multi-joint reports into one card and one plot lane per joint, and button clicks into
 * requests. updateNodes() receives a report, adds missing cards, stores the samples and calls
 * refresh(), which recomputes the enabled states from them. Clicks on joint actions pass through
 * operate(), which collects values or asks a question before request() hands the result to the
 * service. The flags scanning and active follow the reports and are cleared on disconnect. A
 * question runs a nested event loop in which the cards may be reset, so code after it has to look
 * its card up again.
 */
#include "ui/pages/MultiJointPage.h"

#include "core/services/AsyncDeviceService.h"
#include "ui/Localization.h"
#include "ui/Prompts.h"
#include "ui/Widgets.h"
#include "ui/pages/MultiJointCard.h"
#include "ui/pages/MultiJointHooks.h"
#include "ui/pages/MultiJointPlots.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <optional>

namespace fenmoor::ui {

namespace {

using multijoint::Card;

// Five ticks, 750 ms, fit into the service's 800 ms limit, so single late ticks do no harm.
constexpr int keepAliveMs = 150;
constexpr int repaintMs = 40;
constexpr qint64 fullUpdateMs = 99;  // full report handling at most every 100 ms
// Compared with "greater than", so two columns start at a width of 1050.
constexpr int twoColumnsAbove = 1049;

// The scroll area takes ownership of content; the tab widget later takes the area.
QScrollArea* scrolled(QWidget* content)
{
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(content);
    return area;
}

// Lets confirmed() notice that another device was selected while a question was open.
bool sameAddress(const DeviceAddress& a, const DeviceAddress& b)
{
    return a.ip == b.ip && a.channel == b.channel && a.id == b.id;
}

// Page 2: up to seven joints of the current CAN channel driven together. The
// page does no bus work; every button is one multi-joint request of the front,
// and everything it shows comes from the front's multi-joint reports. While a
// multi-joint task runs it feeds the service's watchdog every 150 ms, shown or
// not: without it the service disables every joint after 800 ms.
class MultiPage : public QWidget {
public:
    explicit MultiPage(AsyncDeviceService* service);
    ~MultiPage() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QList<int> selected() const;
    void operate(MultiAction action, QList<int> nodes);
    void updateNodes(const MultiReport& report);
    void refresh();
    void resetCards();
    void addCard(int node);
    void repaintPlots();
    void theme();

    void scan();
    void keepAlive();
    void stateChange();
    void request(MultiAction action, const QList<int>& nodes, const QList<Motion>& motions, int rateHz,
                 const QList<PositionFollow>& follows);
    bool canOperate() const;
    int budget() const;
    int rate() const;
    bool hiddenNow() const;
    bool connected() const { return service->connectionState == DeviceService::Connected; }
    // A Yes/No question; afterwards the page must still be on screen, connected
    // and on the same joint address.
    bool confirmed(const QString& title, const QString& text);
    void setStatus(const QString& text);
    void placeCards();

    AsyncDeviceService* const service;
    QMap<int, Card> cards;

    QPushButton* scanButton = nullptr;
    QComboBox* frequencyBox = nullptr;
    QPushButton* enableSelectedButton = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* masterStop = nullptr;
    QPushButton* clearCountersButton = nullptr;
    QLabel* selectionLine = nullptr;
    QTabWidget* tabs = nullptr;
    QWidget* plotTab = nullptr;
    QGridLayout* cardGrid = nullptr;
    QLabel* statusLine = nullptr;
    // Used by handlers of the page's widgets, which is why the destructor deletes those widgets
    // first.
    std::unique_ptr<multijoint::MultiJointPlots> plots;
    QTimer* keepAliveTimer = nullptr;
    QTimer* repaintTimer = nullptr;

    std::optional<qint64> updateClock;  // start of the last full update, ms
    // Set by scan() before the request goes out, then overwritten by each report.
    bool scanning = false;
    // A multi-joint task is running according to the last report; keepAlive() sends only while
    // this holds.
    bool active = false;
    bool hidden = false;
    // Used to place new cards and to lay out existing ones; resizeEvent() keeps it in step with
    // the width.
    int columns = 2;
    int asking = 0;  // questions open (their nested loops may reset the cards)
};

MultiPage::MultiPage(AsyncDeviceService* service) : service(service)
{
    setObjectName("multiJointPage");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    scanButton = widgets::button("扫描关节", QString());
    scanButton->setObjectName("multiScan");
    scanButton->setToolTip(QStringLiteral("手动扫描当前已连接通道，不改变通信速率，不自动使能"));
    frequencyBox = new QComboBox;
    frequencyBox->setObjectName("multiFrequency");
    for (int hz : {250, 500, 1000})
        frequencyBox->addItem(QStringLiteral("%1 Hz").arg(hz), hz);
    // Selects 500 Hz. The change signal is not connected yet, so refresh() does not run on a
    // half-built page.
    frequencyBox->setCurrentIndex(1);
    frequencyBox->setToolTip(QStringLiteral(
        "每节点每周期含一次请求和一次应答。仲裁段均为 1 Mbps，数据段越快，占用越短。\n5 / 8 Mbps 软件预算分别为 2500 / "
        "3500 次往返每秒，最多 7 节点。实际能力以总线实测为准。"));
    enableSelectedButton = widgets::button("使能所选", QString());
    enableSelectedButton->setObjectName("multiEnable");
    startButton = widgets::button("开始下发", QString());
    startButton->setObjectName("multiStart");
    masterStop = widgets::button("总控停止", QString());
    masterStop->setObjectName("multiStop");
    masterStop->setToolTip(QStringLiteral("停止所有正在下发的关节并请求全部失能"));
    clearCountersButton = widgets::button("清零计数", QString());

    auto* toolbar = new QHBoxLayout;
    toolbar->addWidget(scanButton);
    toolbar->addWidget(frequencyBox);
    toolbar->addWidget(enableSelectedButton);
    toolbar->addWidget(startButton);
    toolbar->addWidget(masterStop);
    toolbar->addStretch();
    toolbar->addWidget(clearCountersButton);
    layout->addLayout(toolbar);

    selectionLine = widgets::label("未选择节点", "muted");
    layout->addWidget(selectionLine);

    tabs = new QTabWidget;
    auto* cardArea = new QWidget;
    cardGrid = new QGridLayout(cardArea);
    cardGrid->setAlignment(Qt::AlignTop);
    tabs->addTab(scrolled(cardArea), i18n::text("关节下发参数"));
    plots = std::make_unique<multijoint::MultiJointPlots>(this);
    plotTab = scrolled(plots->panel());
    tabs->addTab(plotTab, i18n::text("实时波形"));
    layout->addWidget(tabs, 1);

    statusLine = widgets::label("连接后请点击“扫描关节”，查询当前 CAN 通道", "muted");
    layout->addWidget(statusLine);

    keepAliveTimer = new QTimer(this);
    keepAliveTimer->setObjectName("multiKeepAlive");
    keepAliveTimer->setInterval(keepAliveMs);
    repaintTimer = new QTimer(this);
    repaintTimer->setObjectName("multiRepaint");
    // Qt's default coarse timer may deviate by about five percent; the precise type keeps the 40
    // ms drawing interval more even.
    repaintTimer->setTimerType(Qt::PreciseTimer);
    repaintTimer->setInterval(repaintMs);

    connect(scanButton, &QPushButton::clicked, this, [this] { scan(); });
    connect(enableSelectedButton, &QPushButton::clicked, this, [this] { operate(MultiAction::Enable, selected()); });
    connect(startButton, &QPushButton::clicked, this, [this] { operate(MultiAction::Send, selected()); });
    // Goes straight to request(), since operate() ignores an empty node list. It asks no question,
    // so nothing delays the stop.
    connect(masterStop, &QPushButton::clicked, this, [this] { request(MultiAction::StopAndDisable, {}, {}, 500, {}); });
    connect(clearCountersButton, &QPushButton::clicked, this,
            [this] { operate(MultiAction::ClearCounters, selected()); });
    // The joint budget depends on the rate, so the buttons and the selection line must be worked
    // out again.
    connect(frequencyBox, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(service, &AsyncDeviceService::multiUpdate, this,
            [this](const MultiReport& report) { updateNodes(report); });
    connect(service, &AsyncDeviceService::stateChanged, this, [this] { stateChange(); });
    connect(keepAliveTimer, &QTimer::timeout, this, [this] { keepAlive(); });
    connect(repaintTimer, &QTimer::timeout, this, [this] { repaintPlots(); });

    // Runs for the whole life of the page, while the repaint timer runs only when the page is
    // shown.
    keepAliveTimer->start();
    theme();
    // Comes last, because it touches the buttons, labels and boxes created above.
    refresh();
}

// Members are destroyed before the QWidget base deletes its children, so without this step the
// plots would go before the widgets.
MultiPage::~MultiPage()
{
    // The widgets go while the plot state their handlers use still exists.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

// The page's one path to the service's multiRequest(), so the observer is told of keep-alives and
// scans as well.
void MultiPage::request(MultiAction action, const QList<int>& nodes, const QList<Motion>& motions, int rateHz,
                        const QList<PositionFollow>& follows)
{
    multijoint::observeRequest(action, nodes, motions, rateHz, follows);
    service->multiRequest(action, nodes, motions, rateHz, follows);
}

// The map is ordered by node, so the list is ascending whatever order the boxes were picked in:
// picking 5 and then 2 gives 2, 5.
QList<int> MultiPage::selected() const
{
    QList<int> nodes;
    for (auto it = cards.cbegin(); it != cards.cend(); ++it) {
        if (it->pick->isChecked())
            nodes.append(it.key());
    }
    return nodes;
}

int MultiPage::rate() const { return frequencyBox->currentData().toInt(); }

// Gives 0 for a data rate that nodeBudget() does not know, and then any selection is over budget.
int MultiPage::budget() const { return multijoint::nodeBudget(service->session.bitrate, rate()); }

// The service must be idle with powerState 0 or already in a multi-joint task. A joint enabled or
// moved outside this page excludes operating from here.
bool MultiPage::canOperate() const
{
    const bool taskAllows = (service->operation == DeviceOperation::Idle && service->powerState == 0)
        || service->operation == DeviceOperation::MultiJoint;
    return connected() && taskAllows && !scanning && !service->enabled && !service->motionActive;
}

bool MultiPage::hiddenNow() const { return window()->isMinimized() || !isVisible() || hidden; }

void MultiPage::setStatus(const QString& text)
{
    if (statusLine->text() != text)
        statusLine->setText(text);
}

// Calls at an unsuitable moment are ignored silently, but another task in progress is reported in
// the status line.
void MultiPage::scan()
{
    if (!isVisible() || !connected() || scanning || active)
        return;
    const AsyncDeviceService& s = *service;
    if (s.operation != DeviceOperation::Idle || s.powerState != 0 || s.enabled || s.motionActive || s.linearityActive
        || s.phaseAngleQueryActive || s.angleErrorQueryActive) {
        setStatus(QStringLiteral("请先结束其他任务并失能，再扫描关节"));
        return;
    }
    // The old cards go first, as the scan decides anew which joints exist.
    resetCards();
    // Set before the request, so that a second click is ignored even if no report has arrived yet.
    scanning = true;
    refresh();
    request(MultiAction::Scan, {}, {}, 500, {});
}

// The timer ticks all the time; an idle page sends nothing.
void MultiPage::keepAlive()
{
    if (active)
        request(MultiAction::KeepAlive, {}, {}, 500, {});
}

bool MultiPage::confirmed(const QString& title, const QString& text)
{
    // Copied before the question, because the service's address may change while the nested loop
    // runs.
    const DeviceAddress before = service->address;
    const QPointer<MultiPage> alive(this);
    ++asking;
    const QMessageBox::StandardButton answer = prompts::ask(this, title, text);
    // The page may have been deleted while the question was open. In that case no member may be
    // touched, not even the counter.
    if (!alive)
        return false;
    --asking;
    // A Yes counts only for the situation in which it was asked; a hidden page, a lost connection
    // or another address turns it into a refusal.
    return answer == QMessageBox::Yes && isVisible() && connected() && sameAddress(service->address, before);
}

// The list is a copy, so it stays valid when a question's nested loop removes the card whose click
// started the call.
void MultiPage::operate(MultiAction action, QList<int> nodes)
{
    if (nodes.isEmpty())
        return;
    // Read before any question, so the request uses the rate that was selected at the click.
    const int rateHz = rate();
    switch (action) {
    // Builds two lists parallel to nodes, one entry per joint. If one card is missing, nothing is
    // sent, since the entries would no longer match.
    case MultiAction::Send: {
        QList<Motion> motions;
        QList<PositionFollow> follows;
        for (int node : std::as_const(nodes)) {
            const auto it = cards.constFind(node);
            if (it == cards.cend())
                return;
            motions.append(it->motion());
            follows.append(it->positionFollow());
        }
        request(MultiAction::Send, nodes, motions, rateHz, follows);
        return;
    }
    // The question gets extra lines when a picked joint is already sending, as it would act on
    // those values at once, or has not reported its mode. A node without a card adds no warning
    // but stays in the request.
    case MultiAction::Enable: {
        QString text = QStringLiteral("使能后关节可能产生力矩。请核对节点、工作模式和台架安全状态。");
        bool sending = false;
        bool modeUnknown = false;
        QStringList names;
        for (int node : std::as_const(nodes)) {
            names.append(QStringLiteral("J%1").arg(node));
            const auto it = cards.constFind(node);
            if (it == cards.cend())
                continue;
            sending = sending || it->sample.sending;
            modeUnknown = modeUnknown || it->sample.controlMode < 0;
        }
        if (sending)
            text += QStringLiteral("\n存在周期发送中的节点，使能后将立即执行正在发送的参数。");
        if (modeUnknown)
            text += QStringLiteral("\n部分旧关节未返回模式，请确认其使用 V3 五参数控制。");
        if (confirmed(QStringLiteral("确认使能 ") + names.join(QStringLiteral("、")), text))
            request(MultiAction::Enable, nodes, {}, rateHz, {});
        return;
    }
    case MultiAction::SetZero: {
        // Zeroing handles one joint per request; any further nodes are ignored.
        const int node = nodes.first();
        const auto it = cards.constFind(node);
        if (it == cards.cend())
            return;
        // Selects the question text and is compared again afterwards, because an enabled joint is
        // zeroed by a different procedure.
        const bool enabledBefore = it->sample.enabled;
        const QString text = enabledBefore
            ? QStringLiteral("记录卸力前的双编码器位置后关节会失能。确认负载有支撑、关节已静止，继续？")
            : QStringLiteral("将当前机械位置设为零点并写入设备。请确认已静止、失能且没有外部控制。继续？");
        if (!confirmed(QStringLiteral("J%1 设置零点").arg(node), text))
            return;
        // The card may have gone or changed while the question was open.
        const auto again = cards.constFind(node);
        // The old iterator may point into a cleared map, so a fresh lookup is used. If the enable
        // state changed, the answer belonged to the other text and is dropped.
        if (again == cards.cend() || again->sample.enabled != enabledBefore)
            return;
        request(MultiAction::SetZero, {node}, {}, rateHz, {});
        return;
    }
    case MultiAction::ClearCounters:
    case MultiAction::StopSending:
    case MultiAction::DisableNode: request(action, nodes, {}, rateHz, {}); return;
    case MultiAction::Scan:
    case MultiAction::StopAndDisable:
    case MultiAction::Exit:
    case MultiAction::KeepAlive: return;  // sent by the page directly, or never
    }
}

// A disconnect clears the flags and cards here without waiting for a report. When a parameter
// session starts with no task active, the cards are dropped too and a new scan is requested from
// the user.
void MultiPage::stateChange()
{
    if (!connected()) {
        scanning = false;
        active = false;
        resetCards();
        setStatus(QStringLiteral("连接后请点击“扫描关节”"));
    } else if (!active && !cards.isEmpty() && service->operation == DeviceOperation::Parameters) {
        resetCards();
        setStatus(QStringLiteral("配置会话已变更，请手动重新扫描"));
    }
    refresh();
}

void MultiPage::updateNodes(const MultiReport& report)
{
    scanning = report.scanning;
    active = report.active;
    if (!connected())
        return;

    const bool pageHidden = hiddenNow();
    const qint64 now = multijoint::nowMs();
    // With the last full update at 1000 ms, a report at 1099 is not full but one at 1100 is.
    // Without an active task every report on a visible page is full, while a hidden page gets
    // none.
    const bool full = !pageHidden && (!updateClock || now - *updateClock > fullUpdateMs || !active);
    if (full)
        updateClock = now;
    bool refreshNeeded = full || report.joints.size() != cards.size();

    // A different joint count means the set has changed. All cards are dropped and the loop below
    // rebuilds them from this report, with the default selection.
    if (report.joints.size() != cards.size() && !cards.isEmpty() && !report.scanning)
        resetCards();
    setStatus(report.text);
    // Reports during a scan update only the status and the buttons; their samples are not used.
    if (scanning) {
        refresh();
        return;
    }

    // Without a running task the lines are rewritten on each report, even on a hidden page.
    const bool rewriteLines = full || !active;
    for (const JointSample& sample : report.joints) {
        if (!cards.contains(sample.node))
            addCard(sample.node);
        // Taken after addCard(), so the entry exists and the reference refers to the stored card.
        Card& card = cards[sample.node];
        if (multijoint::takeSample(card, sample, rewriteLines))
            refreshNeeded = true;
        // Gets the report's own sample, because the copy in the card has its sample lists cleared.
        plots->append({card.plotToggle, card.graphs}, sample);
    }
    plots->trimIfDue();

    // A hidden page skips this while a task runs; showEvent() refreshes when it comes back.
    if (refreshNeeded && (!pageHidden || !active))
        refresh();
}

// Works in two passes: the first gathers facts about all cards, the second applies the rules to
// each card and sums up the selection. The toolbar buttons follow last, as they depend on both.
void MultiPage::refresh()
{
    const QList<int> picked = selected();
    const bool operable = canOperate();
    const int allowed = budget();

    bool cardBusy = false;
    bool anyAwaiting = false;
    bool anySending = false;
    for (const Card& card : std::as_const(cards)) {
        cardBusy = cardBusy || multijoint::busy(card.sample);
        anyAwaiting = anyAwaiting || multijoint::awaiting(card.sample);
        anySending = anySending || card.sample.sending;
    }

    // Starts false for an empty selection, so the start button is disabled without any picked
    // joint.
    bool allSendable = !picked.isEmpty();
    bool pickedNotEditable = false;
    bool pickedEnablable = false;
    qint64 sent = 0;
    qint64 received = 0;
    qint64 lost = 0;
    for (auto it = cards.begin(); it != cards.end(); ++it) {
        Card& card = *it;
        multijoint::CardGate gate;
        gate.canOperate = operable;
        gate.anyAwaiting = anyAwaiting;
        gate.pickedCount = int(picked.size());
        // Only the other cards count, so an enabled joint does not block its own zeroing.
        for (const Card& other : std::as_const(cards)) {
            if (other.node != card.node && multijoint::holdsOthers(other.sample))
                gate.othersBusy = true;
        }
        multijoint::applyEnableRules(card, gate);
        // Reads the states that applyEnableRules() has just set: the send button stands for
        // sendable() and the follow box for editable(). It must therefore come after that call.
        if (card.pick->isChecked()) {
            allSendable = allSendable && card.sendButton->isEnabled();
            pickedNotEditable = pickedNotEditable || !card.follow->isEnabled();
            pickedEnablable = pickedEnablable || (card.follow->isEnabled() && !card.sample.enabled);
        }
        sent += card.sample.sent;
        received += card.sample.received;
        lost += card.sample.lost;
    }

    // Seven picked joints at 5 Mbit/s and 500 Hz exceed the budget of 5, so enabling and starting
    // are blocked until the rate or the selection is reduced.
    const bool overBudget = picked.size() > allowed;
    const QString tail = overBudget ? QStringLiteral("请降低频率或减少节点")
                                    : QStringLiteral("%1 Mbps").arg(service->session.bitrate / 1000000);
    // The budget is the last argument although it appears second in the text, as %6.
    selectionLine->setText(QStringLiteral("已选 %1 / %6    发送 %2    接收 %3    丢失 %4    %5")
                               .arg(QString::number(picked.size()), QString::number(sent), QString::number(received),
                                    QString::number(lost), tail, QString::number(allowed)));

    scanButton->setEnabled(operable && !cardBusy && !active);
    frequencyBox->setEnabled(!anySending && !anyAwaiting);
    clearCountersButton->setEnabled(operable && !cardBusy && !picked.isEmpty());
    // Each picked joint must be editable and at least one must still be disabled.
    enableSelectedButton->setEnabled(!overBudget && !anyAwaiting && !pickedNotEditable && pickedEnablable);
    // Joints that already send remain sendable, so the same button also updates running targets;
    // its text changes accordingly.
    startButton->setEnabled(!overBudget && allSendable);
    startButton->setText(i18n::text(anySending ? QStringLiteral("更新下发") : QStringLiteral("开始下发")));
    // Does not depend on canOperate(), so stopping remains possible when other actions are barred.
    masterStop->setEnabled(cardBusy || active);
}

void MultiPage::resetCards()
{
    // The map is emptied before the widgets go, so a handler that runs during the deletion finds
    // no pointer to a deleted card.
    cards.clear();
    plots->clearLanes();
    // A question's nested loop may run this from a card's own click: such
    // widgets go once that loop has returned.
    while (QLayoutItem* item = cardGrid->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            if (asking > 0) {
                // The widget leaves the page at once, although its deletion is postponed.
                widget->hide();
                widget->setParent(nullptr);
                widget->deleteLater();
            } else {
                delete widget;
            }
        }
        // takeAt() hands over the layout item, and deleting the item does not delete its widget.
        delete item;
    }
    plots->resetFollowing();
    plots->lastTrimTime = 0;
    plots->latestTime = 0;
    // Makes the next report on a visible page a full one.
    updateClock.reset();
}

// The number of existing cards gives the new card's grid place, colour and plot lane, so these
// follow the order of the joints in the report.
void MultiPage::addCard(int node)
{
    const int k = int(cards.size());
    multijoint::CardActions actions;
    actions.context = this;
    actions.operate = [this](MultiAction action, int n) { operate(action, {n}); };
    actions.refresh = [this] { refresh(); };
    // The first cards start picked up to the budget: of seven joints at 5 Mbit/s and 500 Hz, the
    // first five.
    Card card = multijoint::makeCard(node, k < budget(), actions);
    card.colour = multijoint::cardColour(k);
    // With two columns, k = 3 lands in row 1, column 1.
    cardGrid->addWidget(card.frame, k / columns, k % columns);

    const multijoint::MultiJointPlots::Lane lane = plots->addLane(QStringLiteral("J%1").arg(node), card.colour, k);
    card.plotToggle = lane.toggle;
    card.graphs = lane.graphs;
    // Inserted once the lane's pointers are set, because the map keeps a copy and later changes to
    // the local would not reach it.
    cards.insert(node, card);
}

// The plots are also called when off screen and are told so by the flag.
void MultiPage::repaintPlots()
{
    const bool onScreen = tabs->currentWidget() == plotTab && isVisible() && !window()->isMinimized();
    plots->repaint(onScreen);
}

void MultiPage::theme() { plots->theme(); }

// Empties the grid and fills it again in the same order. The widgets keep their parent and state;
// only the layout items are replaced.
void MultiPage::placeCards()
{
    QList<QWidget*> widgets;
    while (QLayoutItem* item = cardGrid->takeAt(0)) {
        if (item->widget())
            widgets.append(item->widget());
        delete item;
    }
    for (int i = 0; i < widgets.size(); ++i)
        cardGrid->addWidget(widgets.at(i), i / columns, i % columns);
}

void MultiPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int wanted = width() > twoColumnsAbove ? 2 : 1;
    // Cards are moved only when the width crosses the limit, not on every resize.
    if (wanted == columns)
        return;
    columns = wanted;
    placeCards();
}

void MultiPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    hidden = false;
    // Samples may have arrived while the page was hidden, so the plots are marked for redrawing
    // and the report limit is reset.
    plots->dirty = true;
    updateClock.reset();
    repaintTimer->start(repaintMs);
    theme();
    refresh();
}

// Only drawing stops here. The keep-alive timer runs on, so a task continues while another page is
// shown.
void MultiPage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    repaintTimer->stop();
    hidden = true;
}

void MultiPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A palette event can arrive during construction, before the plots exist, hence the pointer
    // check.
    if (event->type() == QEvent::PaletteChange && plots)
        theme();
}

}  // namespace

// The page is created without a parent, so the caller has to place it in a parent or delete it.
QWidget* createMultiJointPage(PageContext context) { return new MultiPage(context.service); }

}  // namespace fenmoor::ui

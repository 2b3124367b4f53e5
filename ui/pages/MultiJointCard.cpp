/*
 * Builds the card of one joint and decides from its last JointSample what the card shows and which
 * controls are enabled. takeSample() stores a sample and rewrites the lines; applyEnableRules()
 * then combines the stored sample with the page-wide facts in CardGate, so the sample has to be
 * taken first. Clicks are not handled here but passed to the page through CardActions. The page
 * reads the inputs back with motion() and positionFollow() when it builds a request. The
 * predicates on a sample serve both these rules and the page's own buttons.
 */
#include "ui/pages/MultiJointCard.h"

#include "core/protocol/StatusWordCatalog.h"
#include "ui/Localization.h"
#include "ui/Theme.h"
#include "ui/Widgets.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace fenmoor::ui::multijoint {

namespace {

// Bit in JointSample::capabilities that lets an enabled joint be zeroed; without it the joint must
// be disabled first.
constexpr std::uint8_t latchedCapture = 0x02;

// A joint that has not delivered a valid status word does not count as faulty, whatever the word
// field holds.
bool fault(const JointSample& s) { return s.statusWordValid && s.statusWord != 0; }

// Conditions that bar new requests to the joint. Being enabled or sending is not among them,
// unlike in busy(), because a running joint can still be updated or stopped.
bool blocked(const JointSample& s) { return s.awaitingReply || s.awaitingZeroDemand || s.zeroing; }

// Everything a card reports that decides its enable rules and its lines.
bool differs(const JointSample& a, const JointSample& b)
{
    // Feedback values and counters are left out: a change in them alone does not make the page
    // refresh. The words are compared only when both are valid, since a word without its valid
    // flag means nothing.
    return a.enabled != b.enabled || a.awaitingReply != b.awaitingReply || a.jointState != b.jointState
        || a.awaitingZeroDemand != b.awaitingZeroDemand || a.sending != b.sending || a.zeroing != b.zeroing
        || a.capabilities != b.capabilities || a.disableUnconfirmed != b.disableUnconfirmed
        || a.statusWordValid != b.statusWordValid
        || (a.statusWordValid && b.statusWordValid && a.statusWord != b.statusWord);
}

QDoubleSpinBox* field(double minimum, double maximum, int decimals, const QString& objectName)
{
    auto* box = new QDoubleSpinBox;
    box->setRange(minimum, maximum);
    box->setDecimals(decimals);
    box->setValue(0);
    box->setSingleStep(0.1);
    box->setButtonSymbols(QAbstractSpinBox::PlusMinus);
    box->setMinimumWidth(110);
    // The box signals a new value when editing ends, not after each typed digit.
    box->setKeyboardTracking(false);
    box->setObjectName(objectName);
    return box;
}

// An empty object name leaves the button unnamed, as for the enable button.
QPushButton* namedButton(const char* text, const QString& objectName)
{
    QPushButton* button = widgets::button(QString::fromUtf8(text), QString());
    if (!objectName.isEmpty())
        button->setObjectName(objectName);
    return button;
}

// Skips the call when nothing changed, since reports may rewrite the lines many times a second.
void setText(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}

}  // namespace

int nodeBudget(int bitrate, int rateHz)
{
    const int frames = bitrate == 8000000 ? 3500 : bitrate == 5000000 ? 2500 : 0;
    if (frames == 0)
        return 0;
    // At 500 Hz, 3500 / 500 gives 7 joints and 2500 / 500 gives 5. At 250 Hz the quotients are 14
    // and 10, so the cap of seven applies.
    if (rateHz == 250 || rateHz == 500)
        return std::min(7, frames / rateHz);
    if (rateHz == 1000)
        return bitrate == 8000000 ? 3 : 2;
    return 0;
}

// The first matching condition wins, so the order is a ranking: zeroing and missing replies come
// before faults, and faults before normal running. A joint that is sending while it reports a
// fault shows the fault.
QString stateLineText(const JointSample& s)
{
    if (s.zeroing)
        return QStringLiteral("正在设零");
    if (s.awaitingReply)
        return s.disableUnconfirmed ? QStringLiteral("失能未确认") : QStringLiteral("等待应答");
    if (s.disableUnconfirmed || fault(s))
        return QStringLiteral("设备报告故障");
    if (s.sending)
        return s.enabled ? QStringLiteral("周期发送 · 已使能") : QStringLiteral("周期发送 · 已失能");
    if (s.awaitingZeroDemand)
        return QStringLiteral("等待零给定反馈");
    if (s.stopped)
        return s.enabled ? QStringLiteral("已停发 · 使能保持") : QStringLiteral("已停发 · 已失能");
    if (s.enabled)
        return QStringLiteral("已使能");
    if (s.jointState > 0)
        return QStringLiteral("设备非停机 · 可请求失能");
    if (s.controlMode > 0)
        return QStringLiteral("非 MIT 模式");
    // Positive states have returned above, so this catches the negative ones.
    if (s.jointState != 0)
        return QStringLiteral("状态待确认 · 可请求失能");
    // Only a negative mode is left here, one the joint did not report; it is shown as compatible
    // with MIT rather than as MIT.
    if (s.controlMode != 0)
        return QStringLiteral("已失能 · MIT 兼容");
    return QStringLiteral("已失能 · MIT");
}

QString feedbackLineText(const JointSample& s)
{
    if (s.received <= 0)
        return QStringLiteral("等待运动反馈");
    const Telemetry& f = s.feedback;
    return QStringLiteral("%1 rad    %2 rad/s    %3 N·m    电机 %4 °C    驱动 %5 °C")
        .arg(QString::number(double(f.position), 'f', 3), QString::number(double(f.velocity), 'f', 2),
             QString::number(double(f.torque), 'f', 2), QString::number(double(f.motorTemperature), 'f', 1),
             QString::number(double(f.driverTemperature), 'f', 1));
}

// Nothing sent yet shows a dash, which also avoids dividing by zero. Losing 5 of 1000 gives 0.500%
// in orange, since it is at least 0.1; losing 50 of 1000 gives 5.000% and red.
QString statsLineText(const JointSample& s)
{
    QString colour = QStringLiteral("#16a36e");
    QString rate = QStringLiteral("—");
    if (s.sent != 0) {
        const double r = double(s.lost) * 100.0 / double(s.sent);
        rate = QString::number(r, 'f', 3) + QLatin1Char('%');
        if (r >= 5)
            colour = QStringLiteral("#e44747");
        else if (r >= 0.1)
            colour = QStringLiteral("#e68b19");
    }
    // This form of arg() fills all places in one pass, so the percent sign inside rate is not
    // taken for a place marker.
    return QStringLiteral("发送 %1　接收 %2　丢失 %3　<b style='color:%4'>丢包率 %5</b>")
        .arg(QString::number(qlonglong(s.sent)), QString::number(qlonglong(s.received)),
             QString::number(qlonglong(s.lost)), colour, rate);
}

// Call it only with a valid word. Zero gives a single line; any other word puts the catalog's
// lines below the hexadecimal value, translated through the callback.
QString statusWordLineText(const JointSample& s)
{
    QString line = QStringLiteral("STATUSWORD · ") + statusWordHex(s.statusWord);
    if (s.statusWord == 0)
        return line + QStringLiteral(" · 状态正常");
    const QStringList lines =
        statusWordLines(s.statusWord, s.node, true, [](const QString& source) { return i18n::text(source); });
    return line + QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
}

QColor cardColour(int k)
{
    // A hue step of 137 degrees keeps neighbouring cards apart: k = 0, 1, 2 give 173, 310 and 87.
    // As 137 and 360 share no factor, no hue repeats within 360 cards.
    const QColor base = QColor::fromHsv((137 * k + 173) % 360, 192, 218, 255);
    return readableColor(base, ThemeColors(savedBackground()).plot, 3.8);
}

// The indices follow the order in which makeCard() fills targets, with the gains at 2 and 3 and
// the torque last.
Motion Card::motion() const
{
    Motion m;
    m.position = float(targets[0]->value());
    m.velocity = float(targets[1]->value());
    m.kp = float(targets[2]->value());
    m.kd = float(targets[3]->value());
    m.torque = float(targets[4]->value());
    return m;
}

// The three numbers are filled in even when following is off; the enabled flag tells the receiver
// whether they count.
PositionFollow Card::positionFollow() const
{
    PositionFollow f;
    f.enabled = follow->isChecked();
    f.amplitude = amplitude->value();
    f.frequency = frequency->value();
    f.offset = offset->value();
    return f;
}

Card makeCard(int node, bool picked, const CardActions& actions)
{
    Card card;
    card.node = node;
    const QString name = QStringLiteral("J%1").arg(node);

    // The frame has no parent yet. The layouts below make the card's widgets its children, so
    // deleting the frame deletes them too, while copies of Card only copy pointers.
    card.frame = new QFrame;
    card.frame->setObjectName("card");
    auto* layout = new QVBoxLayout(card.frame);
    layout->setContentsMargins(13, 11, 13, 11);
    layout->setSpacing(7);

    card.pick = new QCheckBox(QStringLiteral("关节 ") + name);
    card.pick->setObjectName(QStringLiteral("pick") + name);
    // Set before the toggled signal is connected; otherwise building the card would call refresh()
    // before the page has stored it.
    card.pick->setChecked(picked);
    card.stateLine = widgets::label(QStringLiteral("在线"), "muted");
    card.stateLine->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    card.follow = new QCheckBox(QStringLiteral("MIT 位置跟随"));
    card.follow->setObjectName(QStringLiteral("sine") + name);
    card.zeroButton = namedButton("设零", QStringLiteral("home") + name);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    header->addWidget(card.pick);
    header->addWidget(card.stateLine, 1);
    header->addWidget(card.follow);
    header->addWidget(card.zeroButton);
    layout->addLayout(header);

    const auto target = [&name](int index, double minimum, double maximum, int decimals) {
        return field(minimum, maximum, decimals, name + QStringLiteral("Target%1").arg(index));
    };
    // Filled in the index order that motion() and applyEnableRules() rely on. The object names
    // follow it as well: the Kp box of joint 3 is "J3Target2".
    card.targets = {target(0, -100, 100, 4), target(1, -100, 100, 3), target(2, 0, 1023, 1), target(3, 0, 51, 1),
                    target(4, -500, 500, 3)};
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(5);
    grid->addWidget(widgets::label("位置 / rad", "muted"), 0, 0);
    grid->addWidget(card.targets[0], 0, 1);
    grid->addWidget(widgets::label("速度 / rad/s", "muted"), 0, 2);
    grid->addWidget(card.targets[1], 0, 3);
    grid->addWidget(widgets::label("刚度 Kp", "muted"), 1, 0);
    grid->addWidget(card.targets[2], 1, 1);
    grid->addWidget(widgets::label("阻尼 Kd", "muted"), 1, 2);
    grid->addWidget(card.targets[3], 1, 3);
    grid->addWidget(widgets::label("前馈力矩 / N·m", "muted"), 2, 0);
    grid->addWidget(card.targets[4], 2, 1, 1, 3);
    layout->addLayout(grid);

    card.amplitude = field(0, 100, 4, QStringLiteral("amp") + name);
    card.frequency = field(0, 20, 3, QStringLiteral("freq") + name);
    card.offset = field(-100, 100, 4, QStringLiteral("offset") + name);
    card.followPanel = new QWidget;
    auto* followGrid = new QGridLayout(card.followPanel);
    followGrid->setContentsMargins(0, 0, 0, 0);
    followGrid->addWidget(widgets::label("幅值 / rad", "muted"), 0, 0);
    followGrid->addWidget(widgets::label("频率 / Hz", "muted"), 0, 1);
    followGrid->addWidget(widgets::label("位置偏置 / rad", "muted"), 0, 2);
    followGrid->addWidget(card.amplitude, 1, 0);
    followGrid->addWidget(card.frequency, 1, 1);
    followGrid->addWidget(card.offset, 1, 2);
    card.followPanel->setToolTip(
        QStringLiteral("正弦位置及对应速度，使用上方 Kp 和 Kd，前馈力矩为零。点击发送后应用。"));
    // Matches the unchecked follow box; the toggled handler below shows the panel.
    card.followPanel->setVisible(false);
    layout->addWidget(card.followPanel);

    card.enableButton = namedButton("使能", QString());
    card.disableButton = namedButton("失能", QStringLiteral("disable") + name);
    card.disableButton->setToolTip(QStringLiteral("停止该关节下发并请求失能"));
    card.sendButton = namedButton("发送", QStringLiteral("start") + name);
    card.sendButton->setToolTip(QStringLiteral("按所选频率持续发送。发送不改变使能状态。"));
    card.stopButton = namedButton("停止", QStringLiteral("pause") + name);
    card.stopButton->setToolTip(QStringLiteral("下发全零并停止周期发送，保留输入值。驱动侧 CAN 超时保护仍会执行。"));
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    for (QPushButton* button : {card.enableButton, card.disableButton, card.sendButton, card.stopButton})
        buttons->addWidget(button);
    layout->addLayout(buttons);

    card.feedbackLine = widgets::label(QStringLiteral("—"), "muted");
    layout->addWidget(card.feedbackLine);

    card.statsLine = widgets::label(QStringLiteral("—"), QString());
    card.statsLine->setObjectName(QStringLiteral("stats") + name);
    card.statsLine->setToolTip(QStringLiteral("命令 4 无序号。按 50 ms 内有效应答估算，未超时的在途帧不计丢失。"));
    card.statusWordLine = widgets::label(QStringLiteral("STATUSWORD · 等待设备上报"), QString());
    card.statusWordLine->setObjectName(QStringLiteral("statusWord") + name);
    // The line may hold several catalog texts joined by line breaks, which plain text keeps and
    // does not read as markup.
    card.statusWordLine->setTextFormat(Qt::PlainText);
    card.statusWordLine->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* lines = new QHBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->addWidget(card.statsLine, 1);
    lines->addWidget(card.statusWordLine, 1);
    layout->addLayout(lines);

    // The functions are copied out of actions, because the handlers run long after this reference
    // may have ended.
    QWidget* const context = actions.context;
    const auto refresh = actions.refresh;
    const auto operate = actions.operate;
    QObject::connect(card.pick, &QCheckBox::toggled, context, [refresh] { refresh(); });
    // The handler captures the widget pointer itself, as card is a local that is returned by
    // value.
    QWidget* const panel = card.followPanel;
    QObject::connect(card.follow, &QCheckBox::toggled, context, [panel, refresh](bool checked) {
        panel->setVisible(checked);
        refresh();
    });
    // The outer lambda may capture by reference because it is used only here; the click handler it
    // installs copies everything it needs.
    const auto connectAction = [&](QPushButton* button, MultiAction action) {
        QObject::connect(button, &QPushButton::clicked, context, [operate, action, node] { operate(action, node); });
    };
    connectAction(card.enableButton, MultiAction::Enable);
    connectAction(card.sendButton, MultiAction::Send);
    connectAction(card.stopButton, MultiAction::StopSending);
    connectAction(card.disableButton, MultiAction::DisableNode);
    connectAction(card.zeroButton, MultiAction::SetZero);
    return card;
}

// Adds jointState > 0 to the conditions of busy(): a disabled joint that does not report
// standstill still keeps the others from being zeroed.
bool holdsOthers(const JointSample& s)
{
    return s.enabled || s.awaitingReply || s.sending || s.awaitingZeroDemand || s.zeroing || s.jointState > 0;
}

// Also keeps the card's disable button and the page's master stop usable when the page may not
// operate otherwise.
bool busy(const JointSample& s)
{
    return s.awaitingReply || s.sending || s.awaitingZeroDemand || s.enabled || s.zeroing;
}

bool awaiting(const JointSample& s) { return s.awaitingReply || s.awaitingZeroDemand; }

// A negative controlMode, meaning not reported, is accepted here, and so is a negative jointState
// on a disabled joint. The page adds a warning about the unknown mode before enabling.
bool editable(const JointSample& s, bool canOperate)
{
    return canOperate && !blocked(s) && !s.disableUnconfirmed && !fault(s) && s.controlMode <= 0
        && (s.enabled || s.jointState <= 0);
}

// Stricter than editable() for a disabled joint, which must report exactly 0. With jointState -1
// its values can be edited but not sent.
bool sendable(const JointSample& s, bool canOperate)
{
    return canOperate && !blocked(s) && !s.disableUnconfirmed && !fault(s) && s.controlMode <= 0
        && (s.enabled || s.jointState == 0);
}

void applyEnableRules(Card& card, const CardGate& gate)
{
    const JointSample& s = card.sample;
    const bool canEdit = editable(s, gate.canOperate);
    const bool following = card.follow->isChecked();

    // A picked card can still be unpicked at any count. An unpicked one needs at most six others
    // picked, which limits the selection to seven.
    card.pick->setEnabled(gate.canOperate && !s.awaitingReply && !s.sending && !s.awaitingZeroDemand && !s.enabled
                          && (card.pick->isChecked() || gate.pickedCount <= 6));
    card.follow->setEnabled(canEdit);
    card.enableButton->setEnabled(canEdit && !s.enabled && !gate.anyAwaiting);
    card.sendButton->setEnabled(sendable(s, gate.canOperate));
    // A fault or an unconfirmed disable does not bar stopping, although both bar sending.
    card.stopButton->setEnabled(gate.canOperate && !blocked(s) && (s.enabled || s.jointState == 0));
    // A busy joint can be disabled even while the page may not operate.
    card.disableButton->setEnabled(gate.canOperate || busy(s));
    const bool latch = (s.capabilities & latchedCapture) != 0;
    // An enabled joint needs the latch bit and a disabled one must be at state 0. Any other card
    // that is busy or moving blocks zeroing in both cases.
    card.zeroButton->setEnabled(gate.canOperate && !gate.othersBusy && !blocked(s) && !s.disableUnconfirmed && !fault(s)
                                && (s.enabled ? latch : s.jointState == 0));
    for (int i = 0; i < 5; ++i) {
        // While the joint follows the sine, position and velocity come from it and the torque is
        // zero, so only the two gains stay editable.
        const bool gain = i == 2 || i == 3;
        card.targets[i]->setEnabled(canEdit && (!following || gain));
    }
    for (QDoubleSpinBox* box : {card.amplitude, card.frequency, card.offset})
        box->setEnabled(canEdit && following);

    card.zeroButton->setText(i18n::text(s.enabled ? QStringLiteral("锁存并设零") : QStringLiteral("设零")));
    card.zeroButton->setToolTip(s.enabled && !latch ? QStringLiteral("此固件未提供双编锁存，请先失能。")
                                                    : QStringLiteral("仅操作本节点，保存后保持失能。"));
}

bool takeSample(Card& card, const JointSample& sample, bool rewriteLines)
{
    // This is a reference to the stored sample, so every comparison with it must come before
    // card.sample is overwritten below.
    const JointSample& old = card.sample;
    const bool changed = differs(sample, old);

    // Runs on each new word, independent of rewriteLines. A sample without a valid word leaves the
    // last shown word in place.
    if (sample.statusWordValid && (!old.statusWordValid || old.statusWord != sample.statusWord)) {
        card.statusWordLine->setText(statusWordLineText(sample));
        card.statusWordLine->setProperty("statusTone", sample.statusWord != 0 ? "danger" : "success");
        // A style rule that depends on a dynamic property takes effect only when the style is
        // applied again.
        widgets::repolish(card.statusWordLine);
    }

    card.sample = sample;
    // The sample lists are drawn once; the card keeps only the state.
    card.sample.feedbackSamples.clear();
    card.sample.sentTargets.clear();

    // When only feedback or counters moved, the texts wait until the caller sets rewriteLines,
    // which limits how often the labels are redrawn.
    if (changed || rewriteLines) {
        setText(card.stateLine, stateLineText(sample));
        setText(card.feedbackLine, feedbackLineText(sample));
        setText(card.statsLine, statsLineText(sample));
        card.sendButton->setText(i18n::text(sample.sending ? QStringLiteral("更新") : QStringLiteral("发送")));
    }
    return changed;
}

}  // namespace fenmoor::ui::multijoint

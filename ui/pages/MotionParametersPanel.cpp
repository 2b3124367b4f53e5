/*
 * Builds the card that sends five fixed target values as one motion program and shows the control
 * mode reported by the drive. The signal handlers share one PanelState, which holds the widgets
 * and the last known mode. A state change that finds the service ready and the mode unread sends a
 * query; the answer arrives through controlModeReceived. The mode then decides which boxes can be
 * edited and which values go out as zero. Box values are loaded from QSettings when the card is
 * built and stored again on each send, before the program starts.
 */
#include "ui/pages/MotionParametersPanel.h"

#include "core/services/AsyncDeviceService.h"
#include "ui/Localization.h"
#include "ui/Widgets.h"

#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>
#include <QWidget>

#include <array>
#include <memory>

namespace fenmoor::ui {

namespace {

constexpr int connectedState = 2;
// Lies outside the reported range 0 to 7, so it cannot be mistaken for a mode. valuesUsedBy()
// treats it like MIT, and send() turns it into 0.
constexpr int notReadBack = -1;

// Indexed by the reported mode number, so the order is fixed; onModeReceived() checks the range
// before it indexes.
const char* const modeNames[] = {"MIT模式",      "电流模式",     "电流爬升模式", "速度模式",
                                 "速度爬升模式", "位置滤波模式", "位置轮廓模式", "位置模式"};

// The order is shared by valueRows, PanelState::boxes and the arrays returned by valuesUsedBy(). A
// new value needs an entry at the same position in each of them.
enum Value {
    Position,
    Velocity,
    Torque,
    Kp,
    Kd,
    ValueCount
};

// One input box: its label and range, and the settings key that remembers its value, with the
// default used when nothing is stored.
struct ValueRow {
    const char* label;
    const char* objectName;
    double minimum;
    double maximum;
    const char* key;
    double defaultValue;
};

const ValueRow valueRows[ValueCount] = {
    {"期望角度 / rad", "fixedPosition", -100, 100, "motion/fixed/position", 0},
    {"期望角速度 / rad/s", "fixedVelocity", -100, 100, "motion/fixed/velocity", 0},
    {"前馈力矩 / N·m", "fixedTorque", -500, 500, "motion/fixed/torque", 0},
    {"位置刚度 Kp", "fixedKp", 0, 1023, "motion/fixed/kp", 10},
    {"速度刚度 Kd", "fixedKd", 0, 51, "motion/fixed/kd", 0.5},
};

// Which of the five values a control mode uses; the others go out as zero.
std::array<bool, ValueCount> valuesUsedBy(int mode)
{
    switch (mode) {
    case 1:
    case 2: return {false, false, true, false, false};
    case 3:
    case 4: return {false, true, false, false, false};
    // Mode 5 sends position together with velocity; torque, Kp and Kd go out as 0.
    case 5: return {true, true, false, false, false};
    case 6:
    case 7: return {true, false, false, false, false};
    default:  // MIT, or nothing trustworthy read back
        return {true, true, true, true, true};
    }
}

// In these modes the torque box carries a current. Only its label changes; the number still
// travels in target.torque.
bool isCurrentMode(int mode) { return mode == 1 || mode == 2; }

// Kept alive by the handlers that capture it. The widget pointers do not own anything: the widgets
// belong to the panel, and the connections end with it.
struct PanelState {
    PageContext context;
    int mode = notReadBack;
    QLabel* modeLabel = nullptr;
    QPushButton* readButton = nullptr;
    QPushButton* sendButton = nullptr;
    QPushButton* stopButton = nullptr;
    QLabel* sendState = nullptr;
    QLabel* torqueLabel = nullptr;
    std::array<QDoubleSpinBox*, ValueCount> boxes{};

    AsyncDeviceService* front() const { return context.service; }
    bool connected() const { return front()->connectionState == connectedState; }
    // Condition for both the mode query and sending: connected, no operation running and
    // powerState 0.
    bool ready() const
    {
        return connected() && front()->operation == DeviceOperation::Idle && front()->powerState == 0;
    }

    // Recomputes the boxes, buttons and texts from the mode and the service without changing
    // either, so any handler may call it after its own update.
    void refresh() const
    {
        const std::array<bool, ValueCount> used = valuesUsedBy(mode);
        for (int i = 0; i < ValueCount; ++i)
            boxes[i]->setEnabled(used[i]);
        torqueLabel->setText(i18n::text(isCurrentMode(mode) ? "期望 Iq / A" : "前馈力矩 / N·m"));

        readButton->setEnabled(ready());
        sendButton->setEnabled(ready());
        // A disable left unconfirmed by a motion stop is repeated by the stop button.
        const bool stopUseful = front()->motionActive || front()->modeSwitchPending
            || (front()->powerState == 3 && front()->operation == DeviceOperation::MotionStop);
        // Depends on the connection and not on ready(), so stopping remains possible while an
        // operation is running.
        stopButton->setEnabled(connected() && stopUseful);

        widgets::showMotionState(sendState, front(), "正在发送");
    }

    void showNotReadBack() const { modeLabel->setText(i18n::text("MIT 兼容模式（未读回）")); }

    // Losing the connection forgets the mode, so the next connection queries it afresh. Once a
    // mode from 0 to 7 is known, state changes send no further query.
    void onStateChanged()
    {
        if (!connected()) {
            mode = notReadBack;
            modeLabel->setText(i18n::text("当前控制模式：未连接"));
        } else if (mode == notReadBack && ready()) {
            showNotReadBack();
            front()->command(Command(43));
        }
        refresh();
    }

    // A number outside 0 to 7 is shown as it is but counts as not read back: a reported 9 displays
    // "9" and leaves all five boxes enabled.
    void onModeReceived(int reported)
    {
        QString name;
        if (reported >= 0 && reported <= 7) {
            mode = reported;
            name = i18n::text(QString::fromUtf8(modeNames[reported]));
        } else {
            mode = notReadBack;
            name = QString::number(reported);
        }
        modeLabel->setText(i18n::text("当前控制模式：") + name);
        refresh();
    }

    void send() const
    {
        // All five values are stored, also those the current mode ignores, so a disabled box keeps
        // its value across a mode change or a restart.
        QSettings settings;
        for (int i = 0; i < ValueCount; ++i)
            settings.setValue(QString::fromLatin1(valueRows[i].key), boxes[i]->value());
        settings.sync();

        const std::array<bool, ValueCount> used = valuesUsedBy(mode);
        // With mode 3, a velocity of 2.5 and a Kp of 10, the program carries velocity 2.5 and Kp
        // 0, although the Kp box still shows 10.
        auto value = [&](Value which) { return used[which] ? float(boxes[which]->value()) : 0.0f; };
        MotionProgram program;
        program.target.position = value(Position);
        program.target.velocity = value(Velocity);
        program.target.torque = value(Torque);
        program.target.kp = value(Kp);
        program.target.kd = value(Kd);
        // An unread mode goes out as 0, which fits valuesUsedBy(): both 0 and notReadBack use all
        // five values.
        program.mode = mode == notReadBack ? 0 : mode;
        program.waveform = 0;
        program.amplitude = 1.0;
        program.frequency = 0.2;
        program.offset = 0;
        front()->startMotion(program);
    }
};

}  // namespace

QWidget* createMotionParametersPanel(PageContext context, QWidget* page)
{
    // The handlers below copy this pointer, so the state outlives this function.
    auto state = std::make_shared<PanelState>();
    state->context = context;

    auto* panel = new QWidget(page);
    panel->setObjectName("card");
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(14);
    layout->addWidget(widgets::label("运动参数", "section"));

    state->modeLabel = widgets::label("当前控制模式：未连接", "badge");
    state->modeLabel->setObjectName("actualControlMode");
    state->readButton = widgets::button("读取", {});
    state->readButton->setObjectName("readControlMode");
    auto* modeRow = new QHBoxLayout;
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(8);
    modeRow->addWidget(state->modeLabel, 1);
    modeRow->addWidget(state->readButton);
    layout->addLayout(modeRow);

    layout->addWidget(widgets::label("控制模式在系统配置中设置。", "muted"));

    QSettings settings;
    auto* form = new QFormLayout;
    form->setSpacing(10);
    for (int i = 0; i < ValueCount; ++i) {
        const ValueRow& row = valueRows[i];
        QDoubleSpinBox* box = widgets::spin(row.minimum, row.maximum, row.defaultValue, 2);
        box->setObjectName(row.objectName);
        // The box clamps a stored value to its range (a kd of 60 shows as 51).
        box->setValue(settings.value(QString::fromLatin1(row.key), row.defaultValue).toDouble());
        state->boxes[i] = box;
        auto* rowLabel = new QLabel(i18n::text(QString::fromUtf8(row.label)));
        // This label is kept because refresh() changes its text with the mode.
        if (i == Torque)
            state->torqueLabel = rowLabel;
        form->addRow(rowLabel, box);
    }
    layout->addLayout(form);

    state->sendState = widgets::label("已停止", "muted");
    state->sendState->setProperty("motionSendState", true);
    layout->addWidget(state->sendState);

    state->sendButton = widgets::button("发送参数", "primary");
    state->sendButton->setObjectName("sendMotionParameters");
    state->stopButton = widgets::button("停止发送", {});
    state->stopButton->setObjectName("stopMotionParameters");
    state->stopButton->setToolTip(
        i18n::text("停发后保留输入。旧固件绝对位置按最近反馈保持，不发零角度。没有可靠反馈时执行保护停机。"));
    auto* sendRow = new QHBoxLayout;
    sendRow->setContentsMargins(0, 0, 0, 0);
    sendRow->setSpacing(8);
    sendRow->addWidget(state->sendButton);
    sendRow->addWidget(state->stopButton);
    layout->addLayout(sendRow);

    // The panel is the context of each connection, so none fires after it is gone. The read and
    // stop handlers hold the plain service pointer, which must stay valid as long as the panel.
    AsyncDeviceService* front = context.service;
    QObject::connect(state->readButton, &QPushButton::clicked, panel, [front] { front->command(Command(43)); });
    QObject::connect(state->sendButton, &QPushButton::clicked, panel, [state] { state->send(); });
    QObject::connect(state->stopButton, &QPushButton::clicked, panel, [front] { front->stopMotion(); });

    QObject::connect(front, &AsyncDeviceService::controlModeReceived, panel,
                     [state](int mode, float) { state->onModeReceived(mode); });
    QObject::connect(front, &AsyncDeviceService::stateChanged, panel, [state] { state->onStateChanged(); });
    QObject::connect(front, &AsyncDeviceService::motionStateChanged, panel, [state](bool) { state->refresh(); });

    // The card may be built while the device is already connected, when no state change is due
    // that would start the query.
    if (state->connected()) {
        state->showNotReadBack();
        if (state->ready())
            front->command(Command(43));
    }
    state->refresh();
    return panel;
}

}  // namespace fenmoor::ui

/*
 * Builds, and later reopens, one non-modal dialog per page that starts and stops sinusoidal
 * torque, position or velocity following. A table describes the boxes: a Box value indexes both
 * boxRows and DialogState::boxes, and each row names its tab, range and settings key. A start
 * click turns the open tab into a MotionProgram for the device service, whose answer is recognised
 * by its message text while awaitingStart is set. The values are read from QSettings when the
 * dialog is built and saved on a stop, on quit and on a close with no motion running.
 */
#include "ui/pages/CurveFollowDialog.h"

#include "core/services/AsyncDeviceService.h"
#include "ui/Localization.h"
#include "ui/Widgets.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace fenmoor::ui {

namespace {

// Matched as a plain number against connectionState, so it must stay equal to the value the
// service uses when connected.
constexpr int connectedState = 2;

// The order is the tab order on screen, the index into tabTitles and the number stored under
// tabKey; reordering would make a stored number select another tab.
enum Tab {
    TorqueTab,
    PositionTab,
    VelocityTab,
    TabCount
};

// Indexes boxRows and DialogState::boxes, so the order here and the order of the table rows must
// match.
enum Box {
    TorqueAmplitude,
    TorqueFrequency,
    PositionAmplitude,
    PositionFrequency,
    PositionOffset,
    PositionKp,
    PositionKd,
    VelocityAmplitude,
    VelocityFrequency,
    VelocityKd,
    BoxCount
};

struct BoxRow {
    Tab tab;
    const char* label;
    const char* objectName;
    double minimum;
    double maximum;
    // QSettings key; a value stored under an old key is not found after a rename.
    const char* key;
};

// Rows are matched to Box by position alone: two swapped rows would give each box the other's
// range and key. A missing last row still compiles and is filled with zeros and null strings.
// Within a tab, the boxes appear in this order.
const BoxRow boxRows[BoxCount] = {
    {TorqueTab, "幅值", "torqueAmplitude", 0, 100, "motion/curve/torqueAmplitude"},
    {TorqueTab, "频率 / Hz", "torqueFrequency", 0, 20, "motion/curve/torqueFrequency"},
    {PositionTab, "幅值", "positionAmplitude", 0, 100, "motion/curve/positionAmplitude"},
    {PositionTab, "频率 / Hz", "positionFrequency", 0, 20, "motion/curve/positionFrequency"},
    {PositionTab, "位置偏置 / rad", "positionOffset", -100, 100, "motion/curve/positionOffset"},
    {PositionTab, "位置刚度 Kp", "positionKp", 0, 1023, "motion/curve/positionKp"},
    {PositionTab, "速度刚度 Kd", "positionKd", 0, 51, "motion/curve/positionKd"},
    {VelocityTab, "幅值 / rad/s", "velocityAmplitude", 0, 100, "motion/curve/velocityAmplitude"},
    {VelocityTab, "频率 / Hz", "velocityFrequency", 0, 20, "motion/curve/velocityFrequency"},
    {VelocityTab, "速度刚度 Kd", "velocityKd", 0, 51, "motion/curve/velocityKd"},
};

const char* const tabTitles[TabCount] = {"力矩跟随", "位置跟随", "速度跟随"};
const char* const tabKey = "motion/curve/tab";
constexpr int defaultTab = PositionTab;

// The order the save step writes the keys in; -1 stands for the tab.
constexpr int tabSlot = -1;
// Names each box and the tab once. A box added to the enum but not here would not be saved: the
// array grows with BoxCount and its spare element becomes 0, which is TorqueAmplitude again.
constexpr std::array<int, BoxCount + 1> saveOrder{
    VelocityAmplitude, VelocityFrequency, VelocityKd,     tabSlot,    TorqueAmplitude, TorqueFrequency,
    PositionAmplitude, PositionFrequency, PositionOffset, PositionKp, PositionKd};

// What the device service answers a start with. Anything else it logs in the
// meantime (faults, joint status) is not about this start.
bool startAccepted(const QString& message)
{
    // Whole texts are compared, so a change of wording in the service must be repeated here, or
    // the dialog goes on waiting.
    return message == QStringLiteral("运动控制已启动") || message == QStringLiteral("运动参数已立即更新");
}

bool startRefused(const QString& message)
{
    static const char* const refusals[] = {
        "请先停止双编角度误差发送",
        "请先连接设备，并结束其他任务",
        "速度跟随需要读取 MIT、速度或速度爬升模式",
        "位置模式下不支持力矩跟随，未向关节发送零位置",
        "控制模式已变化，请重新读取",
    };
    for (const char* refusal : refusals) {
        if (message == QString::fromUtf8(refusal))
            return true;
    }
    // Matched by its beginning, so the message may carry details after it; the texts above must
    // match in full.
    return message.startsWith(QStringLiteral("运动参数无效"));
}

struct DialogState {
    PageContext context;
    QTabWidget* tabs = nullptr;
    std::array<QDoubleSpinBox*, BoxCount> boxes{};
    QLabel* followState = nullptr;
    QLabel* refusal = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* stopButton = nullptr;
    // Set by a start click until the device service answers it.
    bool awaitingStart = false;

    AsyncDeviceService* front() const { return context.service; }
    double value(Box box) const { return boxes[box]->value(); }

    // Reads the open tab only; values on the other tabs do not enter the program.
    MotionProgram program() const
    {
        MotionProgram program;
        program.target = Motion{};
        program.mode = -1;
        program.amplitude = 1.0;
        program.frequency = 0.2;
        program.offset = 0;
        // The waveform numbers do not follow the tab indexes: torque is tab 0 but waveform 2,
        // position is 1 in both, and velocity is tab 2 but waveform 3.
        switch (tabs->currentIndex()) {
        case TorqueTab:
            program.waveform = 2;
            program.amplitude = value(TorqueAmplitude);
            program.frequency = value(TorqueFrequency);
            break;
        case VelocityTab:
            program.waveform = 3;
            program.amplitude = value(VelocityAmplitude);
            program.frequency = value(VelocityFrequency);
            program.target.kd = float(value(VelocityKd));
            break;
        // Takes the position tab, and any index outside the enum, so the program is filled in
        // either way.
        default:
            program.waveform = 1;
            program.amplitude = value(PositionAmplitude);
            program.frequency = value(PositionFrequency);
            program.offset = value(PositionOffset);
            program.target.kp = float(value(PositionKp));
            program.target.kd = float(value(PositionKd));
            break;
        }
        return program;
    }

    // Stores all ten boxes and the tab index, whichever tab is open.
    void save() const
    {
        // Built without arguments, it finds its storage through the application's organization and
        // application names, which must be set by then.
        QSettings settings;
        for (int slot : saveOrder) {
            if (slot == tabSlot)
                settings.setValue(QString::fromLatin1(tabKey), tabs->currentIndex());
            else
                settings.setValue(QString::fromLatin1(boxRows[slot].key), boxes[slot]->value());
        }
        settings.sync();
    }

    // An empty message hides the label; this is how a new or accepted start clears an old refusal.
    void showRefusal(const QString& message) const
    {
        refusal->setText(message);
        refusal->setVisible(!message.isEmpty());
    }

    void refresh()
    {
        const AsyncDeviceService* service = front();
        const bool connected = service->connectionState == connectedState;
        // A message that comes after a reconnect is then not taken for the answer to an old click.
        if (!connected)
            awaitingStart = false;
        // motionActive does not block Start, as the service may also answer a start by updating
        // the parameters of a running motion.
        startButton->setEnabled(connected && service->operation == DeviceOperation::Idle
                                && service->powerState == DeviceService::Stable);
        // Besides a running motion, Stop covers a pending mode switch and a motion stop whose
        // disable is unconfirmed, so that the stop can be requested again.
        stopButton->setEnabled(connected
                               && (service->motionActive || service->modeSwitchPending
                                   || (service->powerState == DeviceService::DisableUnconfirmed
                                       && service->operation == DeviceOperation::MotionStop)));
        widgets::showMotionState(followState, service, "正在跟随");
    }

    // A text that is neither an acceptance nor a refusal leaves the wait as it is. Matching needs
    // the service's own wording, so translation comes after it, for the label only.
    void onMessage(const QString& message)
    {
        if (!awaitingStart)
            return;
        if (startAccepted(message)) {
            awaitingStart = false;
            showRefusal({});
        } else if (startRefused(message)) {
            awaitingStart = false;
            showRefusal(i18n::text(message));
        }
    }
};

QDialog* buildDialog(const PageContext& context, QWidget* page)
{
    auto state = std::make_shared<DialogState>();
    state->context = context;

    auto* dialog = new QDialog(page);
    // showCurveDialog finds the dialog again by this name, so the two must agree.
    dialog->setObjectName("curveFollowDialog");
    dialog->setWindowTitle(i18n::text("曲线跟随"));
    dialog->setModal(false);
    dialog->setMinimumWidth(440);

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(14);
    layout->addWidget(widgets::label("周期运动设置", "title"));
    layout->addWidget(widgets::label("位置、速度或力矩正弦跟随。速度刚度 Kd 在 MIT 模式下生效。", "muted"));

    // Read once: later openings show what the boxes hold.
    QSettings settings;
    state->tabs = new QTabWidget;
    state->tabs->setObjectName("curveFollowTabs");
    // Longer (English) titles widen the dialog instead of hiding behind arrows.
    state->tabs->setUsesScrollButtons(false);
    std::array<QFormLayout*, TabCount> forms{};
    // All tabs must exist before the box loop, which adds each box to the form of its row's tab.
    for (int tab = 0; tab < TabCount; ++tab) {
        auto* tabPage = new QWidget;
        forms[tab] = new QFormLayout(tabPage);
        forms[tab]->setContentsMargins(16, 18, 16, 18);
        forms[tab]->setSpacing(12);
        state->tabs->addTab(tabPage, i18n::text(QString::fromUtf8(tabTitles[tab])));
    }
    for (int i = 0; i < BoxCount; ++i) {
        const BoxRow& row = boxRows[i];
        QDoubleSpinBox* box = widgets::spin(row.minimum, row.maximum, 0, 2);
        box->setObjectName(row.objectName);
        bool ok = false;
        // Text such as "nan" converts with ok set, hence the extra test for a finite number. For
        // torqueAmplitude, a stored 150 ends as 100 and "abc" as 0.
        const double stored = settings.value(QString::fromLatin1(row.key), 0.0).toDouble(&ok);
        // The box clamps to its range; a damaged value falls back to the default.
        box->setValue(ok && std::isfinite(stored) ? stored : 0.0);
        state->boxes[i] = box;
        forms[row.tab]->addRow(new QLabel(i18n::text(QString::fromUtf8(row.label))), box);
    }
    bool tabOk = false;
    const int storedTab = settings.value(QString::fromLatin1(tabKey), defaultTab).toInt(&tabOk);
    // A stored 7 becomes 2, the last tab. Without the clamp, setCurrentIndex would ignore it and
    // leave the first tab open.
    state->tabs->setCurrentIndex(tabOk ? std::clamp(storedTab, 0, TabCount - 1) : defaultTab);
    layout->addWidget(state->tabs);

    state->followState = widgets::label("已停止", "muted");
    state->followState->setObjectName("curveFollowState");
    layout->addWidget(state->followState);

    // The device service's answer to a refused start, kept until the next start.
    state->refusal = widgets::label({}, "curveFollowRefusal");
    state->refusal->setTextFormat(Qt::PlainText);
    state->refusal->setProperty("statusTone", QStringLiteral("danger"));
    state->refusal->hide();
    layout->addWidget(state->refusal);

    state->startButton = widgets::button("开始跟随", "primary");
    state->startButton->setObjectName("curveFollowStart");
    state->stopButton = widgets::button("停止发送", {});
    state->stopButton->setObjectName("curveFollowStop");
    state->stopButton->setToolTip(
        i18n::text("停发后保留输入。旧固件绝对位置按最近反馈保持，不发零角度。没有可靠反馈时执行保护停机。"));
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addWidget(state->startButton);
    buttons->addWidget(state->stopButton);
    layout->addLayout(buttons);

    AsyncDeviceService* front = context.service;
    // A close while a stream runs keeps the stream and the stored values.
    QObject::connect(dialog, &QDialog::finished, dialog, [state] {
        if (!state->front()->motionActive)
            state->save();
    });
    QObject::connect(state->startButton, &QPushButton::clicked, dialog, [state] {
        state->showRefusal({});
        // Set before startMotion, as the answer may be raised during the call. The old refusal is
        // cleared earlier still, so that a new one is not wiped.
        state->awaitingStart = true;
        state->front()->startMotion(state->program());
    });
    QObject::connect(state->stopButton, &QPushButton::clicked, dialog, [state] {
        // Cleared first, so that texts logged during the stop are not read as the answer to a
        // start.
        state->awaitingStart = false;
        state->front()->stopMotion();
        // Also stores edits that a close during the motion left unsaved.
        state->save();
    });
    // Unlike a close, quitting saves even while a motion runs.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, dialog, [state] { state->save(); });
    QObject::connect(front, &AsyncDeviceService::stateChanged, dialog, [state] { state->refresh(); });
    QObject::connect(front, &AsyncDeviceService::motionStateChanged, dialog, [state](bool active) {
        // A motion that runs makes an old refusal out of date, whatever started it.
        if (active)
            state->showRefusal({});
        state->refresh();
    });
    QObject::connect(front, &AsyncDeviceService::message, dialog,
                     [state](const QString& message) { state->onMessage(message); });

    state->refresh();
    widgets::plainEnter(dialog);
    return dialog;
}

}  // namespace

// Builds the dialog on the first call for a page and reuses it afterwards, so unsaved edits
// survive a close and context matters in that first call only. The page must not be null, as it is
// searched for the dialog and becomes its parent.
QDialog* showCurveDialog(PageContext context, QWidget* page)
{
    auto* dialog = page->findChild<QDialog*>(QStringLiteral("curveFollowDialog"));
    if (!dialog)
        dialog = buildDialog(context, page);
    dialog->show();
    // show alone would not bring forward a dialog that is already open behind another window.
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

}  // namespace fenmoor::ui

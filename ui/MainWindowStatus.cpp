/*
 * Carries the service's state into the widgets: connection texts, enabled buttons, live telemetry
 * and the status word banner. updateState derives its texts from the connection state, the running
 * operation and the power state, while refreshControls sets which controls may be used. Telemetry
 * is stored first and drawn later by showPendingTelemetry, so fast samples do not each repaint the
 * footer; during a multi-joint task the values come from its report instead. The banner is bound
 * to one joint through statusWordAddress, and resizeStatusFooter reads that binding and the
 * label's line count, so both must be set before it is called.
 */
#include "ui/MainWindow.h"

#include "core/protocol/StatusWordCatalog.h"
#include "ui/Localization.h"
#include "ui/MainWindowShared.h"
#include "ui/Prompts.h"
#include "ui/Widgets.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>

#include <algorithm>

namespace fenmoor::ui {

namespace {

using i18n::text;

constexpr int connected = DeviceService::Connected;

// Texts are UTF-8 source strings that are translated when shown. `tone` and `property` are not
// shown: they become the dynamic properties "statusTone" and "connectionState", which a style
// sheet can select on.
struct StateRow {
    const char* status;
    const char* tone;
    const char* toolTip;
    const char* property;
    const char* identity;  // null: the status alone, without the joint
};

// Indexed by the connection state; row 2's status text depends on more.
const StateRow stateRows[] = {
    {"● 未连接", "muted", "尚未建立设备通信", "disconnected", nullptr},
    {"● 正在建立通信…", "warning", "等待设备返回合法版本应答", "connecting", "● 连接中"},
    {"", "success", "已收到当前关节的有效应答，空闲时每秒检测一次", "connected", "● 已连接"},
    {"● 通信失败", "danger", "未收到设备应答，请检查 IP、网卡和设备供电", "failed", "● 连接失败"},
    {"● 未连接 / 离线", "danger", "连续三个检测周期未收到目标应答，正在自动探测原设备", "failed", "● 离线"},
    {"● 已发现设备 / 核对停机状态", "warning", "正在核实原设备的停机与保护状态", "connecting", "● 恢复确认中"},
    {"● 在线 / 使能状态未确认", "warning", "原关节已应答，命令 51 尚无回读。可手动确认失能后继续操作。", "connecting",
     "● 在线 / 使能状态未确认"},
};

QString localTime() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")); }

// All three parts must agree: the same id on another channel or behind another IP is a different
// joint.
bool sameJoint(const DeviceAddress& a, const DeviceAddress& b)
{
    return a.ip == b.ip && a.channel == b.channel && a.id == b.id;
}

}  // namespace

// Works from the service's current values and keeps little of its own, so it can be called after
// any change. The status text is settled in layers, where a later one replaces an earlier one: the
// row of the table, then enabled or disabled, then the unread joint status, then a pending power
// change.
void MainWindow::updateState()
{
    const int state = service.connectionState;
    const DeviceSession& session = service.session;

    if (state == connected) {
        {
            // Storing the session must not set off the registry's own signals in the middle of
            // this update. The inner block ends the silence before loadProfiles runs.
            const QSignalBlocker blocker(&registry);
            registry.storeDiscoveredSession(session);
        }
        const QString key = session.address.key();
        if (deviceSelector && deviceSelector->currentText() != key) {
            // The list is reloaded before the key is selected, because setCurrentText on a combo
            // box that is not editable picks only an entry it already has. The blocker keeps this
            // selection from being taken for a choice by the user.
            loadProfiles();
            {
                const QSignalBlocker blocker(deviceSelector);
                deviceSelector->setCurrentText(key);
            }
            QSettings().setValue(QStringLiteral("device/lastSelection"), deviceSelector->currentText());
        }
    }

    const QString identityText =
        QStringLiteral("%1 · %2 Mbps · CAN %3 · ID %4")
            .arg(session.address.ip, QString::number(session.bitrate / 1000000),
                 QString::number(session.address.channel), QString::number(session.address.id));

    QString status;
    QString tone;
    QString toolTip;
    QString property;
    QString identityLabel;
    // A state outside the table leaves all five strings empty instead of reading past its end.
    if (state >= 0 && state < int(std::size(stateRows))) {
        const StateRow& row = stateRows[state];
        status = QString::fromUtf8(row.status);
        tone = QString::fromLatin1(row.tone);
        toolTip = QString::fromUtf8(row.toolTip);
        property = QString::fromLatin1(row.property);
        identityLabel = row.identity ? text(QString::fromUtf8(row.identity)) + QStringLiteral(" · ") + identityText
                                     : QString::fromUtf8(row.status);
    }
    if (state == connected) {
        if (service.operation == DeviceOperation::MultiJoint)
            status = QStringLiteral("● 多关节 / 见节点状态");
        else
            status = service.enabled ? QStringLiteral("● 通信正常 / 已使能") : QStringLiteral("● 通信正常 / 已失能");
        // Replaces the text chosen above, also during a multi-joint task: the enabled state is
        // then known from command replies, not from a status that was read back.
        if (service.jointStatusUnread) {
            status = service.enabled ? QStringLiteral("● 在线 / 已使能 / 状态未回读")
                                     : QStringLiteral("● 在线 / 已失能 / 状态未回读");
            toolTip = QStringLiteral("当前使能状态依据设备命令应答，关节状态命令 51 尚无回读");
        }
        // Last and strongest layer: while the service waits for a confirmation, the plain enabled
        // or disabled text would claim too much. An enabled joint with DisablePending shows 等待失能确认
        // in the warning tone; only DisableUnconfirmed turns to danger.
        if (service.powerState != DeviceService::Stable) {
            switch (service.powerState) {
            case DeviceService::EnablePending: status = text(QStringLiteral("等待使能确认")); break;
            case DeviceService::DisablePending: status = text(QStringLiteral("等待失能确认")); break;
            case DeviceService::DisableUnconfirmed: status = text(QStringLiteral("失能未确认")); break;
            default: status.clear(); break;
            }
            tone = service.powerState == DeviceService::DisableUnconfirmed ? QStringLiteral("danger")
                                                                           : QStringLiteral("warning");
            toolTip = status;
        }
    }

    // On a line of its own: the device card has no width to spare at the
    // window's minimum size.
    QString shownStatus = text(status);
    if (simulated)
        shownStatus += QLatin1Char('\n') + text(QStringLiteral("模拟驱动器"));
    connectionStatusLabel->setText(shownStatus);
    connectionStatusLabel->setProperty("statusTone", tone);
    connectionStatusLabel->setToolTip(text(toolTip));
    connectionIdentityLabel->setText(text(identityLabel));
    connectionIdentityLabel->setToolTip(text(toolTip));
    connectionIdentityLabel->setProperty("connectionState", property);
    // The tone and state properties set above take effect on screen only once the labels are
    // repolished.
    widgets::repolish(connectionStatusLabel);
    widgets::repolish(connectionIdentityLabel);

    // One button serves four actions, and its text names the one for this state. The range test
    // relies on the enum keeping the recovery states next to each other, from Recovering to
    // RecoveredUnconfirmed.
    if (state == DeviceService::Connecting)
        connectButton->setText(text(QStringLiteral("取消连接")));
    else if (state == connected)
        connectButton->setText(text(QStringLiteral("断开连接")));
    else if (state >= DeviceService::Recovering && state <= DeviceService::RecoveredUnconfirmed)
        connectButton->setText(text(QStringLiteral("停止自动重连")));
    else
        connectButton->setText(text(QStringLiteral("连接设备")));

    confirmDisableButton->setVisible(state == DeviceService::RecoveredUnconfirmed);

    const bool idle = service.operation == DeviceOperation::Idle && service.powerState == DeviceService::Stable;
    parametersButton->setEnabled(state == connected && idle);
    // Needs a connected, disabled joint. Unlike the parameters button it stays enabled while the
    // firmware operation itself is running.
    firmwareButton->setEnabled(state == connected && !service.enabled
                               && (idle || service.operation == DeviceOperation::Firmware));
    firmwareButton->setToolTip(text(QStringLiteral("升级前请确认电机已失能。升级过程中请保持设备连接并勿关闭软件。")));

    if (service.operation == DeviceOperation::MotionStop && service.motionActive
        && service.powerState == DeviceService::DisablePending) {
        operationLabel->setText(text(QStringLiteral("等待失能确认")));
    } else if (service.operation == DeviceOperation::Idle) {
        operationLabel->clear();
    } else {
        static const char* const tasks[] = {"校准",       "下线检查", "参数写入",  "固件升级",
                                            "多关节控制", "停止运动", "失能并设零"};
        // The array starts at operation 1, so value 4 picks tasks[3], 固件升级. Its order must follow
        // the enum; a value outside 1 to 7 gives an empty task name.
        const int op = int(service.operation);
        const QString task = op >= 1 && op <= 7 ? text(QString::fromUtf8(tasks[op - 1])) : QString();
        operationLabel->setText(text(QStringLiteral("当前任务")) + QStringLiteral(" · ") + task);
    }

    const int motor = session.address.id;
    // The banner belongs to an inspection of motor 10 or 11 on a live connection; in all other
    // cases the binding is dropped and the banner hidden.
    if (state == connected && service.operation == DeviceOperation::Inspection && (motor == 10 || motor == 11)) {
        if (!statusWordAddress || !sameJoint(*statusWordAddress, session.address)) {
            // Set before the reset, since that ends in resizeStatusFooter, which lays the footer
            // out by whether a joint is bound. The branch below clears the binding first for the
            // same reason.
            statusWordAddress = session.address;
            resetStatusWordDisplay(true, false);
        }
        statusWordBanner->show();
    } else {
        if (statusWordAddress) {
            statusWordAddress.reset();
            resetStatusWordDisplay(false, false);
        }
        statusWordBanner->hide();
    }
    resizeStatusFooter();

    // The values shown when the multi-joint task starts or ends would stay on
    // screen as if they were live.
    const bool multi = service.operation == DeviceOperation::MultiJoint;
    if (multi != footerFollowsMultiJoint)
        clearTelemetryDisplay();
    footerFollowsMultiJoint = multi;

    // Applies to every state but connected, also while a lost device is being searched for, so
    // recordings end with the connection. Several such updates can follow each other, so stop() is
    // also called on recorders that are already stopped.
    if (state != connected) {
        clearTelemetryDisplay();
        recorder.stop();
        temperatureRecorder.stop();
    }
}

// Stops the timer and drops the waiting sample as well; otherwise an old value could replace the
// dashes a moment later.
void MainWindow::clearTelemetryDisplay()
{
    metricsTimer.stop();
    telemetryPending = false;
    for (QLabel* label : std::as_const(telemetryLabels))
        label->setText(QStringLiteral("—"));
}

// The connection state is left out on purpose of the test, because the same button also cancels
// and disconnects. At least one motor must be registered.
bool MainWindow::connectButtonAllowed() const
{
    // An upgrade that is cut leaves the drive without a valid image.
    return !registry.motors.isEmpty() && service.operation != DeviceOperation::Firmware;
}

// Needs the page stack to exist. During a multi-joint task the single-joint commands give way to
// the global stop button, and the device and language cannot be changed.
void MainWindow::refreshControls()
{
    const bool multi = service.operation == DeviceOperation::MultiJoint;
    // While an image is transferred nothing may end the session or the program.
    const bool firmware = service.operation == DeviceOperation::Firmware;
    globalStopButton->setVisible(multi);
    for (QWidget* widget :
         std::initializer_list<QWidget*>{deviceManageButton, languageSelector, deviceSelector, autoConnectButton})
        widget->setEnabled(!multi && !firmware);
    connectButton->setEnabled(connectButtonAllowed());
    sendRateSelector->setEnabled(!multi && pages->currentIndex() != detail::multiJointPage);
    for (QWidget* widget : std::initializer_list<QWidget*>{setHomeButton, resetButton, clearErrorButton})
        widget->setVisible(!multi);
    setHomeButton->setText(text(service.enabled ? QStringLiteral("锁存并设零") : QStringLiteral("设零")));
    setHomeButton->setEnabled(service.canSetHome);
    // Reset and clear error need a live connection and a settled power state: a pending enable or
    // disable blocks them just as the listed operations do.
    const DeviceOperation op = service.operation;
    const bool commandsAllowed = service.connectionState == connected && op != DeviceOperation::Parameters
        && op != DeviceOperation::MultiJoint && op != DeviceOperation::Homing
        && service.powerState == DeviceService::Stable;
    resetButton->setEnabled(commandsAllowed);
    clearErrorButton->setEnabled(commandsAllowed);
}

// A disabled joint is sent the command at once. An enabled one will lose its holding torque, so
// the user is asked first, and the button's text set in refreshControls tells the two cases apart.
void MainWindow::setHome()
{
    // A copy, so that it still holds the old address when the answer arrives and can be compared
    // with the service's current one.
    const DeviceAddress noted = service.address;
    if (!service.enabled) {
        service.command(Command(6));
        return;
    }
    const auto answer =
        prompts::ask(this, text(QStringLiteral("锁存并设零")),
                     text(QStringLiteral("将记录卸力前的双编位置，随后关节失能。请确认关节静止、负载已支撑。继续？")));
    // The question ran a nested loop: the joint may have changed meanwhile.
    if (answer == QMessageBox::Yes && service.enabled && service.canSetHome && sameJoint(service.address, noted))
        service.command(Command(6));
}

void MainWindow::onTelemetry(const Telemetry& telemetry)
{
    // While the multi-joint task runs the footer follows its report instead.
    if (service.operation != DeviceOperation::MultiJoint)
        showTelemetrySoon(telemetry);
    // The recorder gets each sample that arrives here, including those the footer skips or leaves
    // to the multi-joint report.
    temperatureRecorder.append(telemetry, Motion{});
}

// Keeps just the newest sample. A running timer is not restarted, so a steady stream cannot put
// off the drawing: if three samples come before it fires, the third is shown.
void MainWindow::showTelemetrySoon(const Telemetry& telemetry)
{
    pendingTelemetry = telemetry;
    telemetryPending = true;
    if (!metricsTimer.isActive())
        metricsTimer.start();
}

void MainWindow::onMultiUpdate(const MultiReport& report)
{
    // A report that arrives after the task has ended would otherwise overwrite the telemetry of
    // the single joint.
    if (service.operation != DeviceOperation::MultiJoint)
        return;
    const int selected = service.session.address.id;
    const auto joint = std::find_if(report.joints.cbegin(), report.joints.cend(),
                                    [selected](const JointSample& sample) { return sample.node == selected; });
    // A joint that has not answered yet has no values to show.
    if (joint != report.joints.cend() && joint->received > 0)
        showTelemetrySoon(joint->feedback);
    else
        clearTelemetryDisplay();
}

void MainWindow::showPendingTelemetry()
{
    if (!telemetryPending)
        return;
    telemetryPending = false;
    const float values[] = {pendingTelemetry.position, pendingTelemetry.velocity, pendingTelemetry.torque,
                            pendingTelemetry.motorTemperature, pendingTelemetry.driverTemperature};
    // Fills the labels by position, in the order in which buildStatusFooter created them, and
    // stops at the shorter of the two lists. Values get two decimals, so 1.23456 shows as "1.23".
    for (int i = 0; i < telemetryLabels.size() && i < int(std::size(values)); ++i)
        telemetryLabels.at(i)->setText(QString::number(double(values[i]), 'f', 2));
}

// Accepts a word only while the banner is bound and the service still addresses that same joint,
// so a late reply from another joint is not shown under the wrong name. A word of 0 is the normal
// state; any other value is shown as a fault with one line per decoded entry.
void MainWindow::showStatusWord(ushort word)
{
    if (!statusWordAddress || !sameJoint(service.address, *statusWordAddress))
        return;
    if (!statusWordValueLabel || !statusWordTimeLabel || !statusWordBanner)
        return;
    const int motor = statusWordAddress->id;
    const QStringList lines = statusWordLines(word, motor, true, [](const QString& s) { return text(s); });
    const QString hex = statusWordHex(word);
    const QString body = word == 0 ? text(QStringLiteral("状态正常")) : lines.join(QLatin1Char('\n'));
    const QString value = QStringLiteral("STATUSWORD · J%1\n").arg(motor) + body;
    const QString toolTip = value + QStringLiteral(" · ") + text(QStringLiteral("原始状态字")) + QLatin1Char(' ') + hex;
    statusWordValueLabel->setText(value);
    statusWordValueLabel->setToolTip(toolTip);
    statusWordTimeLabel->setText(text(QStringLiteral("收到命令 23")) + QStringLiteral(" · ") + hex
                                 + QStringLiteral(" · ") + localTime());
    statusWordTimeLabel->setToolTip(toolTip);
    statusWordClearButton->setEnabled(true);
    statusWordBanner->setProperty("statusState", word == 0 ? QStringLiteral("normal") : QStringLiteral("fault"));
    widgets::repolish(statusWordBanner);
    // Must follow the new text, because the footer's height is taken from the line breaks in the
    // label.
    resizeStatusFooter();
}

// `cleared` matters only with `isConnected`: it then tells that the user emptied the display and
// notes the local time. Otherwise the time line says that nothing has been received yet. The clear
// button is disabled, as there is nothing left to clear.
void MainWindow::resetStatusWordDisplay(bool isConnected, bool cleared)
{
    if (!statusWordBanner || !statusWordValueLabel || !statusWordTimeLabel)
        return;
    statusWordBanner->setProperty("statusState",
                                  isConnected ? QStringLiteral("waiting") : QStringLiteral("disconnected"));
    QString message;
    if (!isConnected)
        message = text(QStringLiteral("尚未连接设备"));
    else if (cleared)
        message = text(QStringLiteral("显示已清除，等待新应答"));
    else
        message = text(QStringLiteral("等待真实应答或设备主动上报"));
    statusWordValueLabel->setText(QStringLiteral("STATUSWORD · ") + message);
    statusWordValueLabel->setToolTip(statusWordValueLabel->text());
    if (isConnected && cleared)
        statusWordTimeLabel->setText(text(QStringLiteral("本地显示已清除")) + QStringLiteral(" · ") + localTime());
    else
        statusWordTimeLabel->setText(text(QStringLiteral("命令 23")) + QStringLiteral(" · ")
                                     + text(QStringLiteral("尚未收到")));
    statusWordTimeLabel->setToolTip(statusWordTimeLabel->text());
    if (statusWordClearButton)
        statusWordClearButton->setEnabled(false);
    widgets::repolish(statusWordBanner);
    resizeStatusFooter();
}

void MainWindow::resizeStatusFooter()
{
    auto* metrics = findChild<QWidget*>(QStringLiteral("statusMetrics"));
    if (!metrics || !statusWordValueLabel || !operationLabel)
        return;
    const int w = width();
    const bool bound = statusWordAddress.has_value();
    // Each line break in the status word adds one line of height. With two decoded lines the text
    // has two breaks; at a line spacing of 16 that adds 32, and the stacked footer becomes 68 + 32
    // = 100 high.
    const int extra = bound
        ? int(statusWordValueLabel->text().count(QLatin1Char('\n'))) * statusWordValueLabel->fontMetrics().lineSpacing()
        : 0;
    // A window 1509 wide or less stacks the halves, and from 1510 they share one row. A bound
    // status word stacks them at any width, since its text needs the room.
    const bool stacked = w <= 1509 || bound;
    // The box layout is turned in place, so no widget has to be moved or created again.
    if (auto* layout = qobject_cast<QBoxLayout*>(metrics->layout())) {
        layout->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        layout->setSpacing(stacked ? 0 : 8);
    }
    operationLabel->setVisible(!bound && w >= 1070);
    statusBar()->setFixedHeight((stacked ? 68 : 42) + extra);
}

}  // namespace fenmoor::ui

/*
 * Shows a window-modal dialog that searches an adapter's CAN channel for a motor and hands the
 * session it finds to the registry and then to the caller's connect function. A click on start
 * checks the address, runs beforeStart, saves the inputs and starts a DeviceDiscovery; from then
 * on the discovery's signals drive the progress bar, texts and buttons. A small shared state lets
 * the finished step know that a device was already found. Discovery and timers are children of the
 * dialog, which deletes itself on closing and stops a running search first.
 */
#include "ui/dialogs/AutoConnectDialog.h"

#include "core/services/DeviceDiscovery.h"
#include "core/services/DeviceRegistry.h"
#include "ui/Localization.h"
#include "ui/Widgets.h"

#include <QDialog>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace fenmoor::ui {

namespace {

// Settings keys that keep the last address and channel between openings of the dialog.
const QString ipKey = QStringLiteral("discovery/ip");
const QString channelKey = QStringLiteral("discovery/channel");

constexpr int pulseIntervalMs = 260;
// Long enough for the operator to read what was found before the dialog goes.
constexpr int closeDelayMs = 1100;

// What the start action, the found step and the finished step share.
struct ScanState {
    // Set when a device is found, so that a scanFinished coming after it does not overwrite the
    // result with the message that nothing answered.
    bool found = false;
    // Number of dots behind the searching text, running from 0 to 3.
    int pulsePhase = 0;
};

// Colours the label through the style sheet; the repolish is what makes the changed property
// visible. An empty tone returns it to the neutral look.
void setTone(QLabel* label, const QString& tone)
{
    label->setProperty("statusTone", tone);
    widgets::repolish(label);
}

// Integer division, meant for whole megabits: 5000000 gives "5", while a fraction would be
// dropped.
QString rateMbps(std::int32_t bitrate) { return QString::number(bitrate / 1000000); }

}  // namespace

// Returns at once with the dialog already shown; the outcome arrives through connect. The returned
// pointer is valid only until the dialog closes. Both functions may be empty, but without a
// registry a found device ends in the error branch and connect is not called.
QDialog* showAutoConnectDialog(DeviceRegistry* registry, std::function<void()> beforeStart,
                               std::function<void(const DeviceSession&)> connect, QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName("autoConnectDialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(i18n::text("自动连接设备"));
    dialog->setMinimumSize(580, 470);
    dialog->resize(620, 500);
    dialog->setWindowModality(Qt::WindowModal);

    // The lambdas below hold copies of this pointer, so the state outlives this function and goes
    // when the last of their connections does.
    auto state = std::make_shared<ScanState>();
    auto* discovery = new DeviceDiscovery(dialog);
    auto* pulseTimer = new QTimer(dialog);
    pulseTimer->setObjectName("autoConnectPulseTimer");
    pulseTimer->setInterval(pulseIntervalMs);
    auto* closeTimer = new QTimer(dialog);
    closeTimer->setObjectName("autoConnectCloseTimer");
    closeTimer->setSingleShot(true);
    closeTimer->setInterval(closeDelayMs);

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(26, 24, 26, 24);
    layout->setSpacing(16);
    layout->addWidget(widgets::label("自动连接", "title"));
    layout->addWidget(
        widgets::label("输入通信板 IP 和 CAN 通道，程序将依次搜索 5 Mbps、8 Mbps 下的电机 ID 0–15。", "muted"));

    const QSettings settings;
    QVBoxLayout* cardLayout = nullptr;
    QFrame* addressCard = widgets::card(QString(), cardLayout);
    auto* form = new QFormLayout;
    form->setHorizontalSpacing(18);
    form->setVerticalSpacing(12);
    auto* ipEdit = new QLineEdit(settings.value(ipKey, QString::fromLatin1(defaultAdapterAddress)).toString());
    ipEdit->setObjectName("autoConnectIp");
    auto* channelSpin = new QSpinBox;
    channelSpin->setObjectName("autoConnectChannel");
    // The range is set before the stored value, which is thereby clamped: a saved channel of 7
    // would appear as 3.
    channelSpin->setRange(0, 3);
    channelSpin->setValue(settings.value(channelKey, 0).toInt());
    form->addRow(i18n::text("IPv4 地址"), ipEdit);
    form->addRow(i18n::text("CAN 通道"), channelSpin);
    cardLayout->addLayout(form);
    layout->addWidget(addressCard);

    auto* progress = new QProgressBar;
    progress->setObjectName("autoConnectProgress");
    // Two bit rates times 16 IDs make 32 attempts. The scan's own total replaces this once it
    // starts.
    progress->setRange(0, 32);
    progress->setValue(0);
    progress->setFormat(QStringLiteral("0 / 32"));
    layout->addWidget(progress);

    auto* panel = new QFrame;
    panel->setObjectName("scanPanel");
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(16, 14, 16, 14);
    panelLayout->setSpacing(5);
    QLabel* pulse = widgets::label("等待开始", "scanPulse");
    QLabel* attempt = widgets::label("搜索顺序：5 Mbps / ID 0–15 → 8 Mbps / ID 0–15", "muted");
    QLabel* result = widgets::label("尚未检索", "scanResult");
    result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    panelLayout->addWidget(pulse);
    panelLayout->addWidget(attempt);
    panelLayout->addSpacing(4);
    panelLayout->addWidget(result);
    layout->addWidget(panel, 1);

    QPushButton* startButton = widgets::button("开始自动搜索", "primary");
    startButton->setObjectName("startAutoConnect");
    QPushButton* stopButton = widgets::button("停止搜索", QString());
    stopButton->setObjectName("stopAutoConnect");
    stopButton->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addWidget(startButton);
    buttons->addWidget(stopButton);
    layout->addLayout(buttons);

    // Shared by the four ways a search ends: found, finished, stopped and refused. It is harmless
    // if the pulse timer is not running.
    auto controlsIdle = [=] {
        ipEdit->setEnabled(true);
        channelSpin->setEnabled(true);
        startButton->setEnabled(true);
        stopButton->setEnabled(false);
        pulseTimer->stop();
    };

    QObject::connect(startButton, &QPushButton::clicked, dialog, [=] {
        const QString address = typedAdapterAddress(ipEdit->text());
        // Checked before beforeStart, so a mistyped address does not cost the user the session
        // that is still open.
        if (address.isNull()) {
            pulse->setText(i18n::text("输入有误"));
            result->setText(i18n::text("请输入有效 IPv4 地址和 CAN 通道"));
            setTone(result, QStringLiteral("danger"));
            return;
        }
        // Ending the window's own session may run nested work; the dialog is
        // checked again afterwards.
        const QPointer<QDialog> alive(dialog);
        if (beforeStart)
            beforeStart();
        if (!alive)
            return;
        QSettings store;
        // Stores the checked address, not the raw text, so the next opening starts from a usable
        // value.
        store.setValue(ipKey, address);
        store.setValue(channelKey, channelSpin->value());
        // Must be reset before the start. After a device that could not be stored, a leftover true
        // would make the next scanFinished return early and leave the inputs locked and the dots
        // running.
        state->found = false;
        state->pulsePhase = 0;
        setTone(result, QString());
        discovery->start(address, channelSpin->value());
    });
    QObject::connect(stopButton, &QPushButton::clicked, dialog, [discovery] { discovery->stop(); });
    // Covers each way of finishing the dialog, so no search goes on behind a closed window.
    QObject::connect(dialog, &QDialog::finished, dialog, [discovery] { discovery->stop(); });
    QObject::connect(closeTimer, &QTimer::timeout, dialog, [dialog] { dialog->accept(); });

    QObject::connect(pulseTimer, &QTimer::timeout, dialog, [=] {
        // Steps through 1, 2, 3 and 0 dots, so a full cycle takes 4 × 260 = 1040 ms.
        state->pulsePhase = (state->pulsePhase + 1) % 4;
        pulse->setText(i18n::text("正在搜索") + QString(state->pulsePhase, QChar(0x00B7)));
    });

    // The inputs are locked here and not in the click handler, so a start that the discovery
    // refuses never locks them.
    QObject::connect(discovery, &DeviceDiscovery::scanStarted, dialog, [=](int total) {
        ipEdit->setEnabled(false);
        channelSpin->setEnabled(false);
        startButton->setEnabled(false);
        stopButton->setEnabled(true);
        progress->setRange(0, total);
        progress->setValue(0);
        progress->setFormat(QStringLiteral("0 / %1").arg(total));
        pulse->setText(i18n::text("正在搜索"));
        result->setText(i18n::text("等待设备版本应答…"));
        pulseTimer->start();
    });

    QObject::connect(discovery, &DeviceDiscovery::attemptStarted, dialog,
                     [=](int current, int total, const DeviceSession& session) {
                         progress->setValue(current);
                         progress->setFormat(QStringLiteral("%1 / %2").arg(current).arg(total));
                         // The two strings go in with one call and fill %1 and %2 together; the
                         // numbers then take the lowest marker left, so their order matters.
                         attempt->setText(QStringLiteral("%1 · %2 Mbps · CAN %3 · ID %4")
                                              .arg(session.address.ip, rateMbps(session.bitrate))
                                              .arg(session.address.channel)
                                              .arg(session.address.id));
                     });

    QObject::connect(
        discovery, &DeviceDiscovery::deviceFound, dialog, [=](const DeviceSession& session, const QString& version) {
            // Set before connect runs, since that call may process further events, among them the
            // end of the scan.
            state->found = true;
            controlsIdle();
            pulse->setText(i18n::text("已发现设备，正在连接…"));
            setTone(result, QStringLiteral("success"));
            result->setText(QStringLiteral("IP：%1    波特率：%2 Mbps\nCAN 通道：%3    电机 ID：%4    固件版本：%5")
                                .arg(session.address.ip, rateMbps(session.bitrate))
                                .arg(session.address.channel)
                                .arg(session.address.id)
                                .arg(version.isEmpty() ? QStringLiteral("—") : version));
            // The session is stored before connecting. If that fails, the dialog stays open with
            // its controls already released, and the user can search again.
            if (!registry || !registry->storeDiscoveredSession(session)) {
                pulse->setText(i18n::text("自动连接结果无效，未保存设备"));
                setTone(result, QStringLiteral("danger"));
                return;
            }
            // The connect function may close and delete the dialog, so nothing of it is touched
            // afterwards unless this pointer still holds.
            const QPointer<QDialog> alive(dialog);
            if (connect)
                connect(session);
            if (!alive)
                return;
            // controlsIdle has just released the start button; it is locked again so that no new
            // search begins during the 1.1 seconds before the dialog closes.
            startButton->setEnabled(false);
            stopButton->setEnabled(false);
            closeTimer->start();
        });

    // Handles a scan that ran to its end without a device; after a find the text and tone of that
    // step stay.
    QObject::connect(discovery, &DeviceDiscovery::scanFinished, dialog, [=](int attempted) {
        if (state->found)
            return;
        controlsIdle();
        pulse->setText(i18n::text("检索完成"));
        setTone(result, QStringLiteral("warning"));
        result->setText(i18n::text("未发现可应答电机。已检查 5 Mbps、8 Mbps 和 ID 0–15，共 %1 项。").arg(attempted));
    });

    // Reports how far the search got before it was stopped, and leaves the dialog open for another
    // try.
    QObject::connect(discovery, &DeviceDiscovery::scanStopped, dialog, [=](int attempted) {
        controlsIdle();
        pulse->setText(i18n::text("搜索已停止"));
        setTone(result, QStringLiteral("warning"));
        result->setText(i18n::text("已完成 %1 / 32 项").arg(attempted));
    });

    // Handles input that the discovery itself rejects, beyond the address check made at the click.
    // The reason is translated here.
    QObject::connect(discovery, &DeviceDiscovery::validationFailed, dialog, [=](const QString& reason) {
        controlsIdle();
        pulse->setText(i18n::text("输入有误"));
        setTone(result, QStringLiteral("danger"));
        result->setText(i18n::text(reason));
    });

    // Keeps Enter in the address or channel field from clicking a button, so a search begins only
    // when the start button itself is used.
    widgets::plainEnter(dialog);
    dialog->show();
    return dialog;
}

}  // namespace fenmoor::ui

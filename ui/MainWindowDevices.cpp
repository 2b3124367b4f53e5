#include "ui/MainWindow.h"

#include "ui/MainWindowShared.h"
#include "ui/ReleaseNotesDialog.h"
#include "ui/dialogs/AutoConnectDialog.h"
#include "ui/dialogs/DeviceManagerDialog.h"

#include <QComboBox>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QSettings>

#include <algorithm>

namespace fenmoor::ui {

namespace {

const QString lastSelectionKey = QStringLiteral("device/lastSelection");

// Shows, raises and activates the window's open dialog of that name; false
// when there is none.
bool raiseExisting(QWidget* window, const QString& objectName)
{
    auto* dialog = window->findChild<QDialog*>(objectName);
    if (!dialog)
        return false;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return true;
}

}  // namespace

void MainWindow::loadProfiles()
{
    const QString current = deviceSelector->currentText();
    QSettings settings;
    const QString stored = settings.value(lastSelectionKey).toString();
    {
        const QSignalBlocker blocker(deviceSelector);
        deviceSelector->clear();
        for (const DeviceAddress& motor : std::as_const(registry.motors))
            deviceSelector->addItem(motor.key(), motor.key());

        int chosen =
            current.isEmpty() ? -1 : deviceSelector->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (chosen < 0 && !stored.isEmpty())
            chosen = deviceSelector->findText(stored, Qt::MatchExactly | Qt::MatchCaseSensitive);
        for (int i = 0; chosen < 0 && i < registry.motors.size(); ++i) {
            if (!registry.motors.at(i).ip.startsWith(QStringLiteral("127.")))
                chosen = i;
        }
        if (chosen >= 0) {
            deviceSelector->setCurrentIndex(chosen);
            settings.setValue(lastSelectionKey, deviceSelector->currentText());
        }
    }
    connectButton->setEnabled(connectButtonAllowed());
}

void MainWindow::onConnectClicked()
{
    const int state = service.connectionState;
    if (state == DeviceService::Connecting || state == DeviceService::Connected || state == DeviceService::Recovering
        || state == DeviceService::RecoveryDisabling || state == DeviceService::RecoveredUnconfirmed) {
        service.disconnectDevice();
        return;
    }
    // Items map to motors by their key, not their place: the loopback demo's
    // entry is in the selector but not in the registry.
    const QString key = deviceSelector->currentData().toString();
    const auto motor = std::find_if(registry.motors.cbegin(), registry.motors.cend(),
                                    [&key](const DeviceAddress& address) { return address.key() == key; });
    if (key.isEmpty() || motor == registry.motors.cend())
        return;
    DeviceSession session;
    session.address = *motor;
    session.bitrate = 5000000;
    session.protocol = QString::fromLatin1(defaultProtocolId);
    for (const BoardProfile& board : std::as_const(registry.boards)) {
        if (board.ip == session.address.ip) {
            session.bitrate = std::int32_t(board.bitrate);
            session.protocol = board.protocol;
            break;
        }
    }
    service.connectSession(session);
}

void MainWindow::onDeviceSelected(int index)
{
    service.disconnectDevice();
    recorder.stop();
    temperatureRecorder.stop();
    if (index >= 0)
        QSettings().setValue(lastSelectionKey, deviceSelector->currentText());
}

void MainWindow::onRegistryChanged()
{
    service.disconnectDevice();
    loadProfiles();
}

// The three dialogs below delete themselves when closed; looking them up by
// name keeps each to one instance while it is open.
void MainWindow::openAutoConnect()
{
    autoConnectButton->setChecked(true);
    if (raiseExisting(this, QStringLiteral("autoConnectDialog")))
        return;
    auto beforeStart = [window = QPointer<MainWindow>(this)] {
        if (window)
            window->service.disconnectDevice();
    };
    auto connectFound = [window = QPointer<MainWindow>(this)](const DeviceSession& session) {
        if (window)
            window->onAutoConnectFound(session);
    };
    QDialog* dialog = showAutoConnectDialog(&registry, beforeStart, connectFound, this);
    if (dialog)
        connect(dialog, &QDialog::finished, autoConnectButton, [this] { autoConnectButton->setChecked(false); });
}

// The dialog stores a found joint in the registry before it calls this: the
// registry's change has disconnected and refilled the selector by then, so the
// new motor is there to select.
void MainWindow::onAutoConnectFound(const DeviceSession& session)
{
    const QString key = session.address.key();
    const int index = deviceSelector->findText(key, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        const QSignalBlocker blocker(deviceSelector);
        deviceSelector->setCurrentIndex(index);
    }
    QSettings().setValue(lastSelectionKey, key);
    log(QStringLiteral("自动连接发现设备 · %1 · %2 Mbps").arg(key).arg(session.bitrate / 1000000));
    service.connectSession(session);
}

void MainWindow::manageDevices()
{
    autoConnectButton->setChecked(false);
    if (raiseExisting(this, QStringLiteral("deviceManagerDialog")))
        return;
    showDeviceManager(&registry, this);
}

void MainWindow::showReleaseNotes()
{
    if (raiseExisting(this, QStringLiteral("releaseNotesDialog")))
        return;
    createReleaseNotesDialog(this)->show();
}

}  // namespace fenmoor::ui

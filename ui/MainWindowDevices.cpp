#include "ui/MainWindow.h"

#include "ui/MainWindowParts.h"

#include <QComboBox>
#include <QPushButton>
#include <QSettings>

namespace fenmoor::ui {

namespace {

const QString lastSelectionKey = QStringLiteral("device/lastSelection");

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
            deviceSelector->addItem(motor.key());

        int chosen = current.isEmpty() ? -1 : deviceSelector->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive);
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
    if (state == DeviceService::Connecting || state == DeviceService::Connected ||
        state == DeviceService::Recovering || state == DeviceService::RecoveryDisabling ||
        state == DeviceService::RecoveredUnconfirmed) {
        service.disconnectDevice();
        return;
    }
    const int index = deviceSelector->currentIndex();
    // The selector is refilled on every registry change; an index beyond the
    // registry would be a stale entry, not a joint to connect to.
    if (index < 0 || index >= registry.motors.size())
        return;
    DeviceSession session;
    session.address = registry.motors.at(index);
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

// The automatic-connection, device-manager and release-notes dialogs are
// opened here once they are built.
void MainWindow::openAutoConnect() {}

void MainWindow::manageDevices() {}

void MainWindow::showReleaseNotes() {}

}  // namespace fenmoor::ui

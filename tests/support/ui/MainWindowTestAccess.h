#pragma once

// Test access to the main window's members and its two 50 ms timers.
//
// Instead of waiting for a timer, a test checks that it is armed and fires
// it:  QVERIFY(Access::fire(Access::logTimer(window)));

#include "tests/support/TestEnvironment.h"
#include "ui/MainWindow.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <memory>

namespace fenmoor::ui {

struct MainWindowTestAccess {
    // A window on the simulated drive (or the given transport) that records
    // into the test's records folder.
    static std::unique_ptr<MainWindow> create(TransportKind kind = TransportKind::Simulated)
    {
        return std::make_unique<MainWindow>(test::TestEnvironment::instance()->recordsDirectory(), kind);
    }

    static AsyncDeviceService& service(MainWindow& w) { return w.service; }
    static RecordingService& recorder(MainWindow& w) { return w.recorder; }
    static RecordingService& temperatureRecorder(MainWindow& w) { return w.temperatureRecorder; }
    static Identity& identity(MainWindow& w) { return w.identity; }
    static DeviceRegistry& registry(MainWindow& w) { return w.registry; }
    static QStackedWidget* pages(MainWindow& w) { return w.pages; }
    static QLabel* pageTitle(MainWindow& w) { return w.pageTitle; }
    static QLabel* connectionStatusLabel(MainWindow& w) { return w.connectionStatusLabel; }
    static QLabel* connectionIdentityLabel(MainWindow& w) { return w.connectionIdentityLabel; }
    static QLabel* operationLabel(MainWindow& w) { return w.operationLabel; }
    static QLabel* statusWordValueLabel(MainWindow& w) { return w.statusWordValueLabel; }
    static QLabel* statusWordTimeLabel(MainWindow& w) { return w.statusWordTimeLabel; }
    static QFrame* statusWordBanner(MainWindow& w) { return w.statusWordBanner; }
    static const QList<QLabel*>& telemetryLabels(MainWindow& w) { return w.telemetryLabels; }
    static const QList<QPushButton*>& navButtons(MainWindow& w) { return w.navButtons; }
    static QComboBox* deviceSelector(MainWindow& w) { return w.deviceSelector; }
    static QPushButton* connectButton(MainWindow& w) { return w.connectButton; }
    static QPushButton* firmwareButton(MainWindow& w) { return w.firmwareButton; }
    static QPlainTextEdit* logView(MainWindow& w) { return w.logView; }
    static QStringList& pendingLogLines(MainWindow& w) { return w.pendingLogLines; }
    static const QString& lastLogMessage(MainWindow& w) { return w.lastLogMessage; }
    static const std::optional<DeviceAddress>& statusWordAddress(MainWindow& w) { return w.statusWordAddress; }
    static QTimer& logTimer(MainWindow& w) { return w.logTimer; }
    static QTimer& metricsTimer(MainWindow& w) { return w.metricsTimer; }
    static void log(MainWindow& w, const QString& message) { w.log(message); }

    // Device selection and dialog hooks.
    static QPushButton* autoConnectButton(MainWindow& w) { return w.autoConnectButton; }
    static void loadProfiles(MainWindow& w) { w.loadProfiles(); }
    static void openAutoConnect(MainWindow& w) { w.openAutoConnect(); }
    static void autoConnectFound(MainWindow& w, const DeviceSession& session) { w.onAutoConnectFound(session); }
    static void manageDevices(MainWindow& w) { w.manageDevices(); }
    static void showReleaseNotes(MainWindow& w) { w.showReleaseNotes(); }

    // Appearance, language and the window menu.
    static void applyBackgroundTheme(MainWindow& w, const QColor& colour) { w.applyBackgroundTheme(colour); }
    static bool handleSystemCommand(MainWindow& w, int id) { return w.handleSystemCommand(id); }
    static void installSystemMenu(MainWindow& w) { w.installNativeSystemMenu(); }
    static QMenu* windowMenu(MainWindow& w) { return w.windowMenu; }
    static QLabel* brandingLogo(MainWindow& w) { return w.brandingLogo; }
    static QComboBox* languageSelector(MainWindow& w) { return w.languageSelector; }

    // Firmware and record-folder dialogs.
    static void firmwareDialog(MainWindow& w) { w.firmwareDialog(); }
    static void storageDialog(MainWindow& w) { w.storageDialog(); }

    // Fires an armed single-shot timer now; false when it is not armed.
    static bool fire(QTimer& timer)
    {
        if (!timer.isActive())
            return false;
        timer.stop();
        return QMetaObject::invokeMethod(&timer, "timeout", Qt::DirectConnection);
    }
    // Flushes the event log until nothing is pending; the number of flushes.
    static int flushAll(MainWindow& w)
    {
        int flushes = 0;
        while (fire(w.logTimer))
            ++flushes;
        return flushes;
    }

    // Runs right after the page factories, where a page connects: what a test
    // connects here behaves like a page's connection.
    static void setPageProbe(std::function<void(MainWindow&)> probe) { MainWindow::pageProbe = std::move(probe); }
    // The program's folder the next windows see (empty: the real one).
    static void setProgramFolder(QString folder) { MainWindow::programFolder = std::move(folder); }
};

}  // namespace fenmoor::ui

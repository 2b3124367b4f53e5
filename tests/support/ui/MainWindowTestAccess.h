#pragma once

// Test access to the main window's members and its two 50 ms timers.
//
// Instead of waiting for a timer, a test checks that it is armed and fires
// it:  QVERIFY(Access::fire(Access::logTimer(window)));

#include "ui/MainWindow.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

namespace fenmoor::ui {

struct MainWindowTestAccess {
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
};

}  // namespace fenmoor::ui

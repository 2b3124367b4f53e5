#pragma once

// The workbench's one top-level window: the front, the two recorders, the
// identity of the device under test, the registry, the event log and the
// twelve pages.
//
// The class is split over several source files, one per area:
//   MainWindow.cpp            construction, page switching, teardown
//   MainWindowLayout.cpp      sidebar, top bar, device card, footer, resizing
//   MainWindowStatus.cpp      connection state, controls, footer values,
//                             status-word banner
//   MainWindowEventLog.cpp    the event log's queue and flush
//   MainWindowDevices.cpp     device selector, connect button, registry
//   MainWindowAppearance.cpp  theme actions, language
//   MainWindowSystemMenu.cpp  the system-menu extension (native on Windows,
//                             a Qt menu elsewhere); ids in SystemMenu.h
//   MainWindowDialogs.cpp     firmware and record-folder dialogs
//   MainWindowCapture.cpp     screenshots of the capture modes, the demos
// MainWindowShared.h holds what those files share and nobody else needs.

#include "core/protocol/CanFrame.h"
#include "core/protocol/DeviceTypes.h"
#include "core/services/AsyncDeviceService.h"
#include "core/services/DeviceRegistry.h"
#include "core/services/RecordingService.h"

#include <QColor>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPoint;
class QPushButton;
class QStackedWidget;
class QUrl;
class QVBoxLayout;

namespace fenmoor::ui {

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow(QString recordsDir, TransportKind kind, QWidget* parent = nullptr);
    ~MainWindow() override;

    void selectPage(int index);
    // The twelve pages, each in its scroll area.
    QStackedWidget* pageStack() const { return pages; }

    // What the window asks of the desktop: the file, folder and colour
    // pickers, opening a folder, the program's own command line, starting a
    // program and quitting. Tests replace them, so that nothing waits in a
    // nested loop, opens a file browser or starts the program. An empty
    // result is a cancelled choice; an invalid colour too.
    struct Desktop {
        std::function<QString(QWidget* parent, const QString& caption, const QString& filter)> openFile;
        std::function<QString(QWidget* parent, const QString& caption, const QString& start)> chooseFolder;
        std::function<QColor(const QColor& initial, QWidget* parent, const QString& title)> chooseColour;
        std::function<bool(const QUrl& url)> openUrl;
        // The program path first, as QCoreApplication::arguments() gives it.
        std::function<QStringList()> arguments;
        std::function<bool(const QString& program, const QStringList& arguments, const QString& workingDirectory)>
            startProgram;
        std::function<void()> quit;
        // Ends every event loop at once with `code`; no window is asked.
        std::function<void(int code)> exit;
    };
    Desktop desktop() const;
    void setDesktop(Desktop replacement);

    // Moves both recorders to `directory` and stores it; false, with both
    // recorders left where they were, when either refuses.
    bool setRecordingDirectory(const QString& directory);

    // Read by the self-test mode.
    bool systemMenuInstalled = false;

    // The capture modes (MainWindowCapture.cpp). Each screenshot that cannot
    // be taken is skipped; the bool results tell whether all were written.
    void capturePages(const QString& folder);
    bool captureDeviceDialog(const QString& file);
    bool captureAuxiliaryDialogs(const QString& folder);
    // The demos: the simulated (or first listed) joint, or a joint behind a
    // loopback adapter, enabled and moving without an operator.
    void startDemoMotion();
    void startLoopbackDemo();

    // The end of a close, for when nobody is there to answer (a termination
    // signal, named by `cause`): no question is asked, a firmware transfer
    // is cut, and the program leaves its event loop with 0; the teardown
    // then makes the joint safe and closes the recordings as on any close.
    void endWithoutQuestions(const QString& cause);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend struct MainWindowTestAccess;

    // Construction.
    void buildSidebar(QWidget* central);
    void buildContent(QWidget* central);
    QWidget* buildTopBar();
    QWidget* buildDeviceCard();
    void buildLogView();
    void buildPages();
    void buildStatusFooter();
    void connectWindow();

    // Layout.
    void setSidebarCollapsed(bool collapsed);
    void loadLogo(QSize size);

    // Connection state, controls and footer.
    void updateState();
    void refreshControls();
    void showStatusWord(ushort word);
    void resetStatusWordDisplay(bool connected, bool cleared);
    void resizeStatusFooter();
    void onTelemetry(const Telemetry& telemetry);
    void showTelemetrySoon(const Telemetry& telemetry);
    void onMultiUpdate(const MultiReport& report);
    void showPendingTelemetry();
    void setHome();
    void clearTelemetryDisplay();

    // Event log.
    void log(const QString& message);
    void flushLog();
    void logInspectionResult(const QString& label, const TestResult& result);

    // Devices.
    void loadProfiles();
    void onConnectClicked();
    void onDeviceSelected(int index);
    void onRegistryChanged();
    bool connectButtonAllowed() const;
    void openAutoConnect();
    void onAutoConnectFound(const DeviceSession& session);
    void manageDevices();
    void showReleaseNotes();

    // Appearance.
    void createAppearanceActions();
    void applyBackgroundTheme(const QColor& colour);
    void chooseCustomBackground();
    void updateNativeThemeChecks();
    void installNativeSystemMenu();
    void installPortableSystemMenu();
    bool handleSystemCommand(int id);
    void showWindowMenu(const QPoint& globalPosition);
    void setSystemMenuCheck(int id, bool checked);
    void onLanguageSelected(int index);

    // Dialogs.
    void firmwareDialog();
    void storageDialog();

    // Members in the order they are built; they die in reverse, the front last.
    // The session runs on the built-in simulated drive, not on an adapter.
    const bool simulated;
    AsyncDeviceService service;
    RecordingService recorder;
    RecordingService temperatureRecorder;
    Identity identity;
    DeviceRegistry registry;
    QComboBox* deviceSelector = nullptr;
    QStackedWidget* pages = nullptr;
    QLabel* pageTitle = nullptr;
    QLabel* connectionStatusLabel = nullptr;
    QLabel* connectionIdentityLabel = nullptr;
    QLabel* refreshRateLabel = nullptr;
    QLabel* firmwareVersionLabel = nullptr;
    QLabel* operationLabel = nullptr;
    QLabel* statusWordValueLabel = nullptr;
    QLabel* statusWordTimeLabel = nullptr;
    QFrame* statusWordBanner = nullptr;
    QList<QLabel*> telemetryLabels;
    QList<QPushButton*> navButtons;
    QTimer metricsTimer;
    QTimer logTimer;
    QStringList pendingLogLines;
    QString lastLogMessage;
    Telemetry pendingTelemetry;
    bool telemetryPending = false;
    // The footer shows the multi-joint report's values, not single-joint samples.
    bool footerFollowsMultiJoint = false;
    std::optional<DeviceAddress> statusWordAddress;
    void* backgroundMenu = nullptr;
    QPlainTextEdit* logView = nullptr;
    QPushButton* connectButton = nullptr;
    QPushButton* confirmDisableButton = nullptr;
    QPushButton* autoConnectButton = nullptr;
    QPushButton* parametersButton = nullptr;
    QPushButton* firmwareButton = nullptr;
    QPushButton* storageButton = nullptr;
    QPushButton* statusWordClearButton = nullptr;

    // Widgets the handlers above reach often; all owned by the widget tree.
    QComboBox* sendRateSelector = nullptr;
    QComboBox* languageSelector = nullptr;
    QLabel* motionRateTitle = nullptr;
    QLabel* brandingLogo = nullptr;
    QPushButton* setHomeButton = nullptr;
    QPushButton* resetButton = nullptr;
    QPushButton* clearErrorButton = nullptr;
    QPushButton* globalStopButton = nullptr;
    QPushButton* deviceManageButton = nullptr;
    QVBoxLayout* contentLayout = nullptr;
    static Desktop defaultDesktop();
    Desktop desktopHooks = defaultDesktop();
    // Off Windows: the Qt menu that carries the system-menu items.
    QMenu* windowMenu = nullptr;

    // Tests only: runs where the page factories connect (see the test access).
    static inline std::function<void(MainWindow&)> pageProbe;
    // Tests only: the program's folder in place of applicationDirPath.
    static inline QString programFolder;
};

// The records folder both recorders start in: the requested one when given,
// else the stored "storage/recordDirectory", else the default below.
// `programDir` is the program's folder (applicationDirPath when empty).
QString resolvedRecordDirectory(const QString& requested, const QString& programDir = {});
// "records" beside the program where it can be written (a checkout, a portable
// folder), else in the user's data folder (an installed program in a read-only
// place); `inUserData` tells which.
QString defaultRecordDirectory(const QString& programDir, bool* inUserData = nullptr);

}  // namespace fenmoor::ui

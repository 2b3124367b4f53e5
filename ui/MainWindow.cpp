/*
 * Builds the workbench window, connects it to the device front, switches its pages and takes it
 * down again; it also decides which folder the recordings go to. The constructor works in stages:
 * widgets first, then signal connections, then profiles, the first page and the initial state.
 * From then on signals from the front drive the log, the labels and the recorders, while page
 * changes made here go through selectPage. A close may be refused while firmware is being
 * transferred. The destructor stops the recorders and the connection while the members are still
 * whole, and only then cuts the signals.
 */
#include "ui/MainWindow.h"

#include "ui/Localization.h"
#include "ui/MainWindowShared.h"
#include "ui/Prompts.h"
#include "ui/Widgets.h"
#include "ui/pages/AngleErrorPage.h"
#include "ui/pages/CalibrationPage.h"
#include "ui/pages/EventLogPage.h"
#include "ui/pages/FaultLogDialog.h"
#include "ui/pages/IdentityPage.h"
#include "ui/pages/InspectionPage.h"
#include "ui/pages/LinearityPage.h"
#include "ui/pages/MotionPage.h"
#include "ui/pages/MultiJointPage.h"
#include "ui/pages/ResponsePage.h"
#include "ui/pages/SystemConfigPage.h"
#include "ui/pages/TemperaturePage.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace fenmoor::ui {

namespace detail {

const QStringList& pageTitles()
{
    // The position in this list is the page index: it must match the order of the addWidget calls
    // in buildPages and the navigation buttons. Index 1, for example, is the motion page that
    // selectPage(1) opens. The entries are Chinese source texts, so callers pass them through
    // i18n::text before showing them.
    static const QStringList titles{
        QStringLiteral("条形码扫描"),   QStringLiteral("运动调试"),       QStringLiteral("多关节控制"),
        QStringLiteral("系统配置"),     QStringLiteral("编码器校准"),     QStringLiteral("线性度检查"),
        QStringLiteral("双编角度误差"), QStringLiteral("故障录波与诊断"), QStringLiteral("下线检查"),
        QStringLiteral("温度监测"),     QStringLiteral("电机应答"),       QStringLiteral("事件日志"),
    };
    return titles;
}

}  // namespace detail

namespace {

// The program's own folder, or the one a test put in its place.
QString programDirectory(const QString& given)
{
    return given.isEmpty() ? QCoreApplication::applicationDirPath() : given;
}

}  // namespace

// Only looks at the file system and creates nothing. The answer can change between calls if
// permissions change or a "records" entry appears.
QString defaultRecordDirectory(const QString& programDir, bool* inUserData)
{
    const QString beside = QDir(programDir).filePath(QStringLiteral("records"));
    const QFileInfo records(beside);
    // An existing "records" must be a writable folder, so a plain file of that name sends the
    // records to the user's data folder. When nothing exists yet, the program folder itself has to
    // be writable, because "records" would have to be created in it.
    const bool writable =
        records.exists() ? records.isDir() && records.isWritable() : QFileInfo(programDir).isWritable();
    if (inUserData)
        *inUserData = !writable;
    if (writable)
        return beside;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("records"));
}

// A requested folder is returned as given and never touches the settings; one made of blanks
// counts as not given. Otherwise the stored value wins over the default, except for the one former
// location handled below.
QString resolvedRecordDirectory(const QString& requested, const QString& programDir)
{
    if (!requested.trimmed().isEmpty())
        return requested;
    const QString appDir = programDirectory(programDir);
    const QString fallback = defaultRecordDirectory(appDir);
    QSettings settings;
    QString value = settings.value(QStringLiteral("storage/recordDirectory"), fallback).toString();
    // Moves a stored setting away from "Fenmoor/bin/records" two levels above the program folder.
    // With the program in D:/Apps/New/bin, cdUp twice gives D:/Apps, so a stored
    // D:/Apps/Fenmoor/bin/records, in any letter case, is replaced by the default and written
    // back. When the program folder has no two levels above it, cdUp fails and the stored value is
    // kept.
    QDir grandparent(appDir);
    if (grandparent.cdUp() && grandparent.cdUp()) {
        const QString former =
            QFileInfo(grandparent.filePath(QStringLiteral("Fenmoor/bin/records"))).absoluteFilePath();
        if (QFileInfo(value).absoluteFilePath().compare(former, Qt::CaseInsensitive) == 0) {
            value = fallback;
            settings.setValue(QStringLiteral("storage/recordDirectory"), value);
        }
    }
    return value;
}

// Members are initialised in the order the header declares them, so recorder.directory is already
// set when temperatureRecorder copies its starting folder from it. Moving temperatureRecorder
// ahead of recorder in the class would read an unbuilt object.
MainWindow::MainWindow(QString recordsDir, TransportKind kind, QWidget* parent)
    : QMainWindow(parent), simulated(kind == TransportKind::Simulated), service(kind),
      recorder(resolvedRecordDirectory(recordsDir, programFolder)), temperatureRecorder(recorder.directory),
      registry(QString())
{
    // Both timers fire once per start, so whoever queues telemetry or log lines has to start them
    // again. Whatever gathers during the 50 ms is handled in one pass instead of one repaint per
    // signal.
    metricsTimer.setSingleShot(true);
    metricsTimer.setInterval(50);
    logTimer.setSingleShot(true);
    logTimer.setInterval(50);

    // A simulated session looks like a real joint at the default address
    // otherwise: the title says which it is.
    QString title = QStringLiteral("Corvane · ") + i18n::text(QStringLiteral("Brackwell")) + QStringLiteral(" · V")
        + QCoreApplication::applicationVersion();
    if (simulated)
        title += QStringLiteral(" · ") + i18n::text(QStringLiteral("模拟驱动器"));
    setWindowTitle(title);
    resize(1366, 820);
    setMinimumSize(900, 560);
    widgets::installInputRules();

    createAppearanceActions();
    // Runs on the first turn of the event loop, after the constructor has returned. With the
    // window as context, the call is dropped if the window is destroyed before that.
    QTimer::singleShot(0, this, [this] { installNativeSystemMenu(); });

    auto* central = new QWidget;
    auto* centralLayout = new QHBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    setCentralWidget(central);
    buildSidebar(central);
    buildContent(central);

    // The order matters: buildPages hands logView to the event-log page and adds the stack to
    // contentLayout, so both must exist by then. connectWindow comes last because it uses the
    // buttons and labels the earlier steps create, and because its slots are to run after those of
    // the pages.
    buildLogView();
    buildPages();
    buildStatusFooter();
    connectWindow();

    loadProfiles();
    selectPage(1);
    // Both are also slots of stateChanged. Calling them here gives the window its initial state
    // without waiting for a first signal.
    updateState();
    refreshControls();
    log(QStringLiteral("Brackwell已启动"));
    // Installed in a read-only folder, the program keeps its records in the
    // user's data folder; said once, so that the operator finds them.
    bool inUserData = false;
    // The default is worked out again only to learn whether it lies in the user's data folder. The
    // note is logged only if the recorder really uses that folder; a requested or stored folder
    // elsewhere stays unmentioned.
    const QString fallback = defaultRecordDirectory(programDirectory(programFolder), &inUserData);
    if (inUserData && recorder.directory == QDir::cleanPath(QFileInfo(fallback).absoluteFilePath()))
        log(i18n::text(QStringLiteral("程序目录不可写，记录保存到：")) + QDir::toNativeSeparators(recorder.directory));
}

MainWindow::~MainWindow()
{
    // Dialogs and other windows of ours go before the members they use:
    // left to the widget tree they would outlive the front, the registry and
    // the recorders.
    QList<QPointer<QWidget>> windows;
    // Drop-down lists are windows too, but their combo box owns them and
    // would be left holding a dangling list.
    for (QWidget* child : findChildren<QWidget*>()) {
        if (child->isWindow() && child->windowType() != Qt::Popup)
            windows.append(child);
    }
    // The windows are collected first and deleted afterwards, since deleting one may take others
    // in the list with it. QPointer turns null in that case, which prevents a second delete.
    for (const QPointer<QWidget>& window : windows) {
        if (window) {
            window->close();
            delete window.data();
        }
    }

    // Stopped while the signals are still connected, so the closing messages of the recorders and
    // the front still reach the window's handlers. The child widgets also still exist here:
    // QWidget deletes them only after this class's members are gone.
    recorder.stop();
    temperatureRecorder.stop();
    service.disconnectDevice();

    // Nothing of the window runs while its members are going.
    metricsTimer.stop();
    logTimer.stop();
    // Cuts the connections whose receiver or context is the window, lambdas included. Without
    // this, a signal sent while the members are being destroyed could run a handler that uses a
    // member already gone.
    QObject::disconnect(&service, nullptr, this, nullptr);
    QObject::disconnect(&recorder, nullptr, this, nullptr);
    QObject::disconnect(&temperatureRecorder, nullptr, this, nullptr);
    QObject::disconnect(&registry, nullptr, this, nullptr);

    // The log view is parentless until the event-log page takes it.
    if (logView && !logView->parent())
        delete logView;
}

void MainWindow::buildLogView()
{
    logView = new QPlainTextEdit;
    logView->setReadOnly(true);
    // Beyond 10000 lines the oldest are dropped, which bounds memory in long sessions.
    logView->document()->setMaximumBlockCount(10000);
    connect(&logTimer, &QTimer::timeout, this, &MainWindow::flushLog);
}

void MainWindow::buildPages()
{
    pages = new QStackedWidget;
    // Ignored makes the layout disregard the height the pages would like, so a tall page scrolls
    // instead of forcing the window to grow.
    pages->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    pages->setMinimumHeight(0);

    PageContext context;
    context.service = &service;
    context.recorder = &recorder;
    context.temperatureRecorder = &temperatureRecorder;
    context.identity = &identity;
    // The callback may be kept by a page, so it holds a guarded pointer and does nothing once the
    // window is gone.
    context.openMotionPage = [window = QPointer<MainWindow>(this)] {
        if (window)
            window->selectPage(1);
    };
    // Looks up the hook at each call rather than copying it, so a replacement made after the pages
    // were built still takes effect.
    context.openUrl = [this](const QUrl& url) { return desktopHooks.openUrl(url); };

    // The factories connect to the front while they run: on every signal the
    // window also listens to, the page's slot comes first.
    pages->addWidget(createIdentityPage(context));
    pages->addWidget(createMotionPage(context));
    pages->addWidget(createMultiJointPage(context));
    pages->addWidget(createSystemConfigPage(context));
    pages->addWidget(createCalibrationPage(context));
    pages->addWidget(createLinearityPage(context));
    pages->addWidget(createAngleErrorPage(context));
    pages->addWidget(createFaultLogPage(context));
    pages->addWidget(createInspectionPage(context));
    pages->addWidget(createTemperaturePage(context));
    pages->addWidget(createResponsePage(context));
    pages->addWidget(createEventLogPage(logView, &recorder));
    if (pageProbe)
        pageProbe(*this);

    // Wraps each page in a scroll area at its old index. removeWidget does not delete the page;
    // setWidget then makes the scroll area its owner. From here on pages->widget(i) returns the
    // scroll area, so a page's own widgets have to be found with findChild, as selectPage does.
    for (int i = 0; i < pages->count(); ++i) {
        QWidget* page = pages->widget(i);
        pages->removeWidget(page);
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setWidget(page);
        pages->insertWidget(i, scroll);
    }
    contentLayout->addWidget(pages, 1);
}

void MainWindow::connectWindow()
{
    connect(deviceManageButton, &QPushButton::clicked, this, &MainWindow::manageDevices);
    connect(autoConnectButton, &QPushButton::clicked, this, &MainWindow::openAutoConnect);
    connect(parametersButton, &QPushButton::clicked, this, [this] { selectPage(detail::systemConfigPage); });
    connect(firmwareButton, &QPushButton::clicked, this, &MainWindow::firmwareDialog);
    connect(storageButton, &QPushButton::clicked, this, &MainWindow::storageDialog);
    connect(setHomeButton, &QPushButton::clicked, this, &MainWindow::setHome);
    connect(resetButton, &QPushButton::clicked, this, [this] { service.command(Command(5)); });
    connect(clearErrorButton, &QPushButton::clicked, this, [this] { service.command(Command(17)); });
    connect(statusWordClearButton, &QPushButton::clicked, this,
            [this] { resetStatusWordDisplay(service.connectionState == DeviceService::Connected, true); });
    connect(connectButton, &QPushButton::clicked, this, &MainWindow::onConnectClicked);
    // currentIndexChanged also fires when code changes the index, not only on a choice by the
    // operator. The connection is already in place when the constructor calls loadProfiles.
    connect(deviceSelector, &QComboBox::currentIndexChanged, this, &MainWindow::onDeviceSelected);

    connect(&service, &AsyncDeviceService::stateChanged, this, &MainWindow::updateState);
    connect(&service, &AsyncDeviceService::versionChanged, firmwareVersionLabel, &QLabel::setText);
    connect(&service, &AsyncDeviceService::refreshRateChanged, this, [this](int rate) {
        refreshRateLabel->setText(detail::refreshRateText(rate));
        refreshRateLabel->setProperty("active", rate > 0);
        // Qt does not re-evaluate style sheet rules when a dynamic property changes, so the label
        // must be repolished for "active" to show.
        widgets::repolish(refreshRateLabel);
    });
    connect(&service, &AsyncDeviceService::inspectionStatusWordChanged, this,
            [this](ushort word, const QString&) { showStatusWord(word); });
    connect(&service, &AsyncDeviceService::message, this, &MainWindow::log);
    // The lambda keeps the last step between calls and logs only changes: steps 1, 1, 2 give two
    // lines. The optional starts empty, so even a first step of 0 is logged.
    connect(&service, &AsyncDeviceService::inspectionStep, this,
            [this, previous = std::optional<int>()](int step) mutable {
                if (previous == step)
                    return;
                previous = step;
                log(QStringLiteral("下线检测 · 阶段 %1").arg(step));
            });
    // Same filter for the status text. As the remembered text starts empty, an empty first status
    // adds no line.
    connect(&service, &AsyncDeviceService::inspectionStatusChanged, this,
            [this, previous = QString()](const QString& status) mutable {
                if (status == previous)
                    return;
                previous = status;
                log(QStringLiteral("下线检测 · ") + status);
            });
    connect(&service, &AsyncDeviceService::inspectionHistory, this,
            [this](const TestResult& result) { logInspectionResult(QStringLiteral("Flash 下线历史"), result); });
    connect(&service, &AsyncDeviceService::inspectionFinished, this,
            [this](const TestResult& result) { logInspectionResult(QStringLiteral("下线结束"), result); });
    connect(&service, &AsyncDeviceService::firmwareStatusChanged, this,
            [this](const QString& status) { log(QStringLiteral("升级 · ") + status); });
    connect(&service, &AsyncDeviceService::motionSendHzChanged, this,
            [this](int hz) { log(QStringLiteral("单关节发送频率 %1 Hz").arg(hz)); });
    // A second receiver of versionChanged: the label shows every value, while the log skips the
    // empty text and the dash, which carry no version.
    connect(&service, &AsyncDeviceService::versionChanged, this, [this](const QString& version) {
        if (!version.isEmpty() && version != QStringLiteral("—"))
            log(QStringLiteral("固件版本 ") + version);
    });

    connect(&metricsTimer, &QTimer::timeout, this, &MainWindow::showPendingTelemetry);
    connect(&service, &AsyncDeviceService::telemetryReceived, this, &MainWindow::onTelemetry);
    connect(&service, &AsyncDeviceService::multiUpdate, this, &MainWindow::onMultiUpdate);
    connect(&service, &AsyncDeviceService::motionTargetSent, &recorder, &RecordingService::appendSent);
    // The recorder is the context object, so this connection ends with the recorder and is not
    // among those the destructor cuts for the window.
    connect(&service, &AsyncDeviceService::motionSampleReceived, &recorder,
            [this](const Telemetry& feedback, double, const Motion&) { recorder.appendFeedback(feedback); });
    // The end of motion also ends the motion recording; the temperature recording runs on.
    connect(&service, &AsyncDeviceService::motionStateChanged, this, [this](bool active) {
        if (!active)
            recorder.stop();
    });
    for (RecordingService* recording : {&recorder, &temperatureRecorder}) {
        connect(recording, &RecordingService::errorOccurred, this, &MainWindow::log);
        connect(recording, &RecordingService::changed, this, [this](bool active, const QString& path) {
            // An empty path is a recording closed after a failed write: its
            // error is already in the log, and the file is not a saved one.
            if (active)
                log(i18n::text(QStringLiteral("开始记录：")) + path);
            else if (!path.isEmpty())
                log(i18n::text(QStringLiteral("记录已保存：")) + path);
        });
    }
    // Slots run in the order they were connected, so on each stateChanged the controls are
    // refreshed after updateState has run.
    connect(&service, &AsyncDeviceService::stateChanged, this, &MainWindow::refreshControls);
    connect(&registry, &DeviceRegistry::changed, this, &MainWindow::onRegistryChanged);
    connect(&registry, &DeviceRegistry::errorOccurred, this, &MainWindow::log);
}

// An index outside the stack, or a call before the stack exists, changes nothing. Selecting the
// current page again refreshes title, buttons and rate selector but adds no log line.
void MainWindow::selectPage(int index)
{
    if (!pages || index < 0 || index >= pages->count())
        return;
    const QString& title = detail::pageTitles().value(index);

    if (sendRateSelector) {
        const bool multiPage = index == detail::multiJointPage;
        sendRateSelector->setVisible(!multiPage);
        // The caption of the rate selector needs room: below a width of 1090 it stays hidden even
        // on pages that show the selector.
        if (motionRateTitle)
            motionRateTitle->setVisible(!multiPage && width() >= 1090);
        if (multiPage) {
            sendRateSelector->setEnabled(false);
            sendRateSelector->setToolTip(QStringLiteral("多关节频率在本页单独设置"));
        } else {
            // A multi-joint task keeps running when its page is left, so the selector stays locked
            // on the other pages until that operation ends.
            sendRateSelector->setEnabled(service.operation != DeviceOperation::MultiJoint);
            sendRateSelector->setToolTip(QStringLiteral("运动指令发送频率"));
        }
    }

    if (index != pages->currentIndex()) {
        const QString suffix =
            service.operation == DeviceOperation::MultiJoint ? QStringLiteral(" · 多关节任务保持运行") : QString();
        log(QStringLiteral("切换工作页 · ") + i18n::text(title) + suffix);
    }

    pages->setCurrentIndex(index);
    if (auto* scroll = findChild<QScrollArea*>(QStringLiteral("navigationScroll")); scroll && index < navButtons.size())
        scroll->ensureWidgetVisible(navButtons.at(index), 0, 4);
    if (pageTitle)
        pageTitle->setText(i18n::text(title));
    for (int i = 0; i < navButtons.size(); ++i)
        navButtons.at(i)->setChecked(i == index);

    if (index == 0) {
        // Deferred to the next turn of the event loop, so that the click that switched the page
        // cannot take the focus back afterwards. Focus goes to the device ID while that is blank
        // and to the serial number once it is filled; selecting the text lets the next input
        // replace it.
        QTimer::singleShot(0, this, [this] {
            QWidget* page = pages->widget(0);
            if (!page)
                return;
            const QString name = identity.deviceId.trimmed().isEmpty() ? QStringLiteral("barcodeDeviceId")
                                                                       : QStringLiteral("barcodeSerial");
            if (auto* edit = page->findChild<QLineEdit*>(name)) {
                edit->setFocus();
                edit->selectAll();
            }
        });
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Cutting a transfer leaves the drive without a valid image.
    if (service.operation == DeviceOperation::Firmware) {
        const auto answer = prompts::ask(
            this, i18n::text(QStringLiteral("固件升级")),
            i18n::text(QStringLiteral("固件升级正在进行，关闭软件会中断传输并使设备没有可用固件。仍要关闭？")));
        // Only an explicit Yes goes on; any other answer, including a dismissed question, keeps
        // the window open and the transfer running.
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::endWithoutQuestions(const QString& cause)
{
    if (service.operation == DeviceOperation::Firmware)
        log(QStringLiteral("固件升级中断 · 程序收到结束信号 · ") + cause);
    log(i18n::text(QStringLiteral("收到结束信号")) + QStringLiteral(" · ") + cause + QStringLiteral(" · ")
        + i18n::text(QStringLiteral("安全关闭")));
    // The log timer gets no further turn once the event loop ends, so the queue is emptied here by
    // hand. The loop relies on flushLog removing lines at each call.
    while (!pendingLogLines.isEmpty())
        flushLog();
    // Not quit(): that would close the window through its question. An open
    // question or dialog returns as unanswered.
    if (desktopHooks.exit)
        desktopHooks.exit(0);
}

}  // namespace fenmoor::ui

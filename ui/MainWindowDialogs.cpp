/*
 * Builds the firmware and storage dialogs, changes the recording folder, and supplies the
 * functions through which the window reaches the desktop. Button handlers call those functions
 * through desktopHooks at the moment of the click, so a replacement set earlier also applies to a
 * dialog already open. The firmware dialog reads its controls back by object name when an upgrade
 * starts, and follows the device service through its signals. The storage dialog hands its text to
 * setRecordingDirectory, which keeps the motion and temperature recorders in the same folder.
 */
#include "ui/MainWindow.h"

#include "ui/Localization.h"
#include "ui/MainWindowShared.h"
#include "ui/Widgets.h"

#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

namespace fenmoor::ui {

namespace detail {

// Finds the controls by the object names firmwareDialog gives them, so a name must change in both
// places. A control that is not found leaves its option at the default of FirmwareUpdateOptions.
FirmwareUpdateOptions firmwareOptions(const QDialog* dialog)
{
    FirmwareUpdateOptions options;
    if (auto* mode = dialog->findChild<QComboBox*>(QStringLiteral("firmwareTransferMode")))
        options.mode = mode->currentData().toInt();
    // Taken in both modes: the device service checks them in the slow one only.
    if (auto* spin = dialog->findChild<QSpinBox*>(QStringLiteral("firmwareFrameInterval")))
        options.frameDelayMs = spin->value();
    if (auto* spin = dialog->findChild<QSpinBox*>(QStringLiteral("firmwareAckTimeout")))
        options.ackTimeoutMs = spin->value();
    if (auto* spin = dialog->findChild<QSpinBox*>(QStringLiteral("firmwareImageRestarts")))
        options.retries = spin->value();
    return options;
}

}  // namespace detail

namespace {

using detail::action;
using detail::text;

const QString firmwareDialogName = QStringLiteral("firmwareUpdateDialog");
// Written only after both recorders have accepted the folder.
const QString recordDirectoryKey = QStringLiteral("storage/recordDirectory");

// The range has to come before the value: a new spin box spans 0 to 99, so 1000 set first would be
// cut to 99 and then raised to the minimum of 100 by a range of 100 to 30000.
QSpinBox* spin(const QString& objectName, int minimum, int maximum, int value, const QString& suffix)
{
    auto* box = new QSpinBox;
    box->setObjectName(objectName);
    box->setRange(minimum, maximum);
    box->setValue(value);
    box->setSuffix(suffix);
    return box;
}

}  // namespace

// A cancelled choice comes back as an empty string or an invalid colour, and the callers test for
// that. A replacement has to answer the same way.
MainWindow::Desktop MainWindow::defaultDesktop()
{
    Desktop desktop;
    desktop.openFile = [](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
    };
    desktop.chooseFolder = [](QWidget* parent, const QString& caption, const QString& start) {
        return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
    };
    desktop.chooseColour = [](const QColor& initial, QWidget* parent, const QString& title) {
        return QColorDialog::getColor(initial, parent, title);
    };
    desktop.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    desktop.arguments = [] { return QCoreApplication::arguments(); };
    // True means the new process was started. onLanguageSelected quits this program only on that
    // answer.
    desktop.startProgram = [](const QString& program, const QStringList& arguments, const QString& workingDirectory) {
        return QProcess::startDetached(program, arguments, workingDirectory);
    };
    desktop.quit = [] { QCoreApplication::quit(); };
    desktop.exit = [](int code) { QCoreApplication::exit(code); };
    return desktop;
}

// Returns a copy: changing it has no effect until it is handed back through setDesktop.
MainWindow::Desktop MainWindow::desktop() const { return desktopHooks; }

// Replaces the whole set. The members are called without a check for an empty function, so each
// one in use must be filled.
void MainWindow::setDesktop(Desktop replacement) { desktopHooks = std::move(replacement); }

// One dialog for the window's lifetime: closing only hides it, so the chosen
// file, the settings, the progress and the last status are there again.
void MainWindow::firmwareDialog()
{
    if (auto* existing = findChild<QDialog*>(firmwareDialogName)) {
        existing->show();
        existing->raise();
        existing->activateWindow();
        return;
    }

    auto* dialog = new QDialog(this);
    dialog->setObjectName(firmwareDialogName);
    dialog->setWindowTitle(i18n::text(QStringLiteral("固件升级")));
    dialog->setMinimumWidth(550);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(text(QStringLiteral("固件升级"), QStringLiteral("title")));
    QLabel* warning = text(QStringLiteral("升级前请确认电机已失能。升级过程中请保持设备连接并勿关闭软件。"),
                           QStringLiteral("warning"));
    warning->setWordWrap(true);
    layout->addWidget(warning);

    auto* fileRow = new QHBoxLayout;
    fileRow->setContentsMargins(0, 0, 0, 0);
    fileRow->setSpacing(8);
    auto* path = new QLineEdit;
    path->setReadOnly(true);
    path->setPlaceholderText(i18n::text(QStringLiteral("选择 .bin 文件")));
    QPushButton* chooseFile = action(QStringLiteral("选择固件"), QString());
    fileRow->addWidget(path);
    fileRow->addWidget(chooseFile);
    layout->addLayout(fileRow);

    auto* modeForm = new QFormLayout;
    auto* mode = new QComboBox;
    mode->setObjectName(QStringLiteral("firmwareTransferMode"));
    // The item data, 0 for fast and 1 for slow, is what refresh and firmwareOptions read; the
    // shown text is free to change with the language.
    mode->addItem(i18n::text(QStringLiteral("快速（连续发送）")), 0);
    mode->addItem(i18n::text(QStringLiteral("慢速可靠（逐帧应答）")), 1);
    modeForm->addRow(i18n::text(QStringLiteral("传输模式")), mode);
    layout->addLayout(modeForm);
    QLabel* description = text(QString(), QStringLiteral("muted"));
    description->setWordWrap(true);
    layout->addWidget(description);

    // Groups the three spin boxes so that one call shows, hides or disables them together. They
    // remain descendants of the dialog, which lets firmwareOptions find them even while hidden.
    auto* slow = new QWidget;
    slow->setObjectName(QStringLiteral("firmwareSlowSettings"));
    auto* slowForm = new QFormLayout(slow);
    slowForm->setContentsMargins(0, 0, 0, 0);
    slowForm->addRow(i18n::text(QStringLiteral("应答后帧间隔")),
                     spin(QStringLiteral("firmwareFrameInterval"), 0, 2000, 20, QStringLiteral(" ms")));
    QSpinBox* ackTimeout = spin(QStringLiteral("firmwareAckTimeout"), 100, 30000, 1000, QStringLiteral(" ms"));
    ackTimeout->setToolTip(i18n::text(QStringLiteral("擦除和整包校验至少等待 3000 ms。")));
    slowForm->addRow(i18n::text(QStringLiteral("数据帧应答超时")), ackTimeout);
    slowForm->addRow(i18n::text(QStringLiteral("整包重试次数")),
                     spin(QStringLiteral("firmwareImageRestarts"), 0, 5, 2, QString()));
    layout->addWidget(slow);

    auto* progress = new QProgressBar;
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setFormat(QStringLiteral("%p%"));
    layout->addWidget(progress);
    QLabel* status = text(QStringLiteral("等待选择固件"), QStringLiteral("muted"));
    status->setWordWrap(true);
    layout->addWidget(status);
    QPushButton* start = action(QStringLiteral("开始升级"), QStringLiteral("primary"));
    layout->addWidget(start);

    // What the dialog lets the operator do follows the mode and the front's published state.
    const auto refresh = [this, mode, description, slow, chooseFile, path, start] {
        const bool slowMode = mode->currentData().toInt() == 1;
        description->setText(i18n::text(
            slowMode ? QStringLiteral("每个 8 字节块收到写入应答后才继续。应答超时将重新擦除备份区，从首帧重传。")
                     : QStringLiteral("每 2 ms 连续发送一个 8 字节块，传输结束后校验整包。")));
        slow->setVisible(slowMode);
        // During an upgrade the mode, the file and the slow settings are locked, so the dialog
        // keeps showing what the upgrade was started with.
        const bool upgrading = service.operation == DeviceOperation::Firmware;
        slow->setEnabled(!upgrading);
        mode->setEnabled(!upgrading);
        chooseFile->setEnabled(!upgrading);
        // Start needs a chosen file, a connected and disabled motor, an idle service and stable
        // power. A running upgrade makes the operation Firmware rather than Idle, so a second
        // click cannot start another.
        start->setEnabled(!path->text().isEmpty() && service.connectionState == DeviceService::Connected
                          && !service.enabled && service.operation == DeviceOperation::Idle
                          && service.powerState == DeviceService::Stable);
    };
    // The dialog is the context object of these connections, so they end with it and the captured
    // widget pointers are not used after it is gone.
    connect(mode, &QComboBox::currentIndexChanged, dialog, refresh);
    connect(&service, &AsyncDeviceService::stateChanged, dialog, refresh);
    connect(chooseFile, &QPushButton::clicked, dialog, [this, dialog, path, progress, status, refresh] {
        const QString chosen = desktopHooks.openFile(dialog, i18n::text(QStringLiteral("选择固件")),
                                                     i18n::text(QStringLiteral("固件 (*.bin)")));
        // A cancelled choice keeps the earlier file, progress and status.
        if (chosen.isEmpty())
            return;
        path->setText(QDir::toNativeSeparators(chosen));
        progress->setValue(0);
        status->setText(i18n::text(QStringLiteral("固件已选择，等待开始")));
        // Setting the path raises no signal that refresh listens to; without this call the start
        // button would stay disabled until the next mode or state change.
        refresh();
    });
    connect(start, &QPushButton::clicked, dialog, [this, dialog, path, progress] {
        progress->setValue(0);
        // The options are read at the click, so the latest spin box values count.
        service.startFirmwareUpdate(path->text(), detail::firmwareOptions(dialog));
    });
    // Both signals keep arriving while the dialog is hidden, so it is up to date when shown again.
    connect(&service, &AsyncDeviceService::firmwareProgress, progress, &QProgressBar::setValue);
    connect(&service, &AsyncDeviceService::firmwareStatusChanged, status,
            [status](const QString& text) { status->setText(i18n::text(text)); });

    // Neither signal has fired yet: this first call fills in the description, hides the slow
    // settings and sets the start button.
    refresh();
    widgets::plainEnter(dialog);
    dialog->setWindowModality(Qt::WindowModal);
    // Returns at once instead of waiting for the dialog to close; the capture code relies on this
    // to find and save it.
    dialog->show();
}

// Unlike the firmware dialog, this one is deleted on closing and built anew each time, so unsaved
// text is lost and the field starts from the folder in force.
void MainWindow::storageDialog()
{
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(i18n::text(QStringLiteral("数据存储")));
    dialog->setMinimumWidth(620);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(14);
    layout->addWidget(text(QStringLiteral("数据存储"), QStringLiteral("title")));
    layout->addWidget(
        text(QStringLiteral("运动记录、温度记录、下线检查和事件日志统一使用此目录。"), QStringLiteral("muted")));
    auto* edit = new QLineEdit(recorder.directory);
    edit->setObjectName(QStringLiteral("recordDirectoryEdit"));
    edit->setPlaceholderText(i18n::text(QStringLiteral("输入保存目录")));
    layout->addWidget(edit);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QPushButton* browse = action(QStringLiteral("浏览…"), QString());
    QPushButton* openCurrent = action(QStringLiteral("打开当前目录"), QString());
    row->addWidget(browse);
    row->addWidget(openCurrent);
    layout->addLayout(row);
    QPushButton* save = action(QStringLiteral("保存设置"), QStringLiteral("primary"));
    layout->addWidget(save);

    // Only fills in the field; the recorders keep their folder until the save button is pressed.
    connect(browse, &QPushButton::clicked, dialog, [this, dialog, edit] {
        const QString chosen =
            desktopHooks.chooseFolder(dialog, i18n::text(QStringLiteral("选择保存目录")), edit->text());
        if (!chosen.isEmpty())
            edit->setText(QDir::toNativeSeparators(chosen));
    });
    // Opens the folder in force, not a path typed above but not yet saved.
    connect(openCurrent, &QPushButton::clicked, dialog, [this] {
        widgets::openFolder(
            recorder.directory, [this](const QString& message) { log(message); }, desktopHooks.openUrl);
    });
    connect(save, &QPushButton::clicked, dialog, [this, dialog, edit] {
        // A refused folder leaves the dialog open with the text as typed, ready to be corrected.
        if (!setRecordingDirectory(edit->text()))
            return;
        edit->setText(QDir::toNativeSeparators(recorder.directory));
        dialog->accept();
    });

    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
}

// Changes both recorders or neither. Returns false, with the stored setting untouched, when a
// recording is running or either recorder refuses the folder.
bool MainWindow::setRecordingDirectory(const QString& directory)
{
    // Both files are checked before either recorder is touched, so a running recording is never
    // split from its folder.
    if (recorder.file.isOpen() || temperatureRecorder.file.isOpen()) {
        log(i18n::text(QStringLiteral("请先停止正在进行的记录，再修改保存目录")));
        return false;
    }
    // Kept for the way back: by the time the temperature recorder can refuse, the motion recorder
    // has already moved.
    const QString previous = recorder.directory;
    if (!recorder.setDirectory(directory))
        return false;
    if (!temperatureRecorder.setDirectory(directory)) {
        // Both recorders stay in one folder: the motion recorder goes back
        // (directly, should its old folder have gone meanwhile).
        if (!recorder.setDirectory(previous))
            recorder.directory = previous;
        return false;
    }
    // Stores the path the recorder now holds rather than the argument, so the setting matches what
    // is in use.
    QSettings().setValue(recordDirectoryKey, recorder.directory);
    log(i18n::text(QStringLiteral("保存目录已更新：")) + recorder.directory);
    return true;
}

}  // namespace fenmoor::ui

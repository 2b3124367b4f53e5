/*
 * Drives the live window to screenshot its pages and dialogs, and starts two demo motions through
 * the device service. A capture method opens a dialog, lets the event loop lay it out and paint
 * it, looks it up among the application's top-level widgets, saves it and closes it. The dialogs
 * must therefore open without blocking; otherwise the lookup would run only after they had closed.
 * The demos share one motion program but differ in their target: one takes the connected or first
 * registered motor, the other a loopback session.
 */
#include "ui/MainWindow.h"

#include "ui/Localization.h"
#include "ui/dialogs/ParametersDialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>

#include <memory>

namespace fenmoor::ui {

namespace {

void processEvents() { QCoreApplication::processEvents(); }

// Long enough for a page's first layout and paint, short enough for twelve.
void settle() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50); }

// The format follows the file's suffix; a file that cannot be written is a
// screenshot skipped.
bool save(QWidget* widget, const QString& path) { return widget && widget->grab().save(path); }

// A dialog that was closed and waits for its deferred deletion keeps its
// title: the shown one is the one just opened.
QDialog* topLevelDialog(const std::function<bool(const QDialog*)>& matches)
{
    // A hidden match is only the fallback. The loop runs on to the end in case a visible dialog
    // with the same title or name comes later in the list.
    QDialog* hidden = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (!dialog || !matches(dialog))
            continue;
        if (dialog->isVisible())
            return dialog;
        if (!hidden)
            hidden = dialog;
    }
    return hidden;
}

// Takes the source text and translates it as the dialogs do for their titles, so the match holds
// in whichever language is active.
QDialog* dialogTitled(const QString& source)
{
    const QString title = i18n::text(source);
    return topLevelDialog([&](const QDialog* dialog) { return dialog->windowTitle() == title; });
}

QDialog* dialogNamed(const QString& objectName)
{
    return topLevelDialog([&](const QDialog* dialog) { return dialog->objectName() == objectName; });
}

// Accepts null, so callers can pass on a failed lookup. The dialog object may outlive this call,
// which is why topLevelDialog prefers a visible match.
void closeDialog(QDialog* dialog)
{
    if (dialog)
        dialog->close();
    processEvents();
}

// A slow position sine that any control mode accepts.
MotionProgram demoProgram()
{
    MotionProgram program;
    program.target.position = 0;
    program.target.velocity = 0;
    program.target.torque = 0;
    program.target.kp = 10.0f;
    program.target.kd = 0.5f;
    program.mode = -1;
    program.waveform = 1;
    program.amplitude = 1.0;
    program.frequency = 0.2;
    program.offset = 0;
    return program;
}

}  // namespace

// Files are numbered from 1: index 0 becomes page-1.png. A page that fails to save is passed over
// and the rest still follow.
void MainWindow::capturePages(const QString& folder)
{
    QDir().mkpath(folder);
    for (int i = 0; pages && i < pages->count(); ++i) {
        selectPage(i);
        settle();
        save(this, folder + QStringLiteral("/page-%1.png").arg(i + 1));
    }
    selectPage(1);
}

// Returns true only when all four pictures are written: the manager, its protocol popup, its
// second tab and the auto-connect dialog.
bool MainWindow::captureDeviceDialog(const QString& file)
{
    manageDevices();
    processEvents();
    QDialog* manager = dialogTitled(QStringLiteral("通信板与电机管理"));
    if (!manager)
        return false;

    // Only the last suffix is split off, so "shot.v2.png" gives "shot.v2-popup.png" for the popup,
    // and the extra pictures keep the format of the first.
    const QFileInfo info(file);
    const QString stem = info.absolutePath() + QLatin1Char('/') + info.completeBaseName();
    const QString suffix = info.suffix();

    // The results are collected rather than returned at once, so that the manager is closed
    // whichever picture fails.
    const bool first = save(manager, file);
    auto* tabs = manager->findChild<QTabWidget*>();
    auto* protocol = manager->findChild<QComboBox*>(QStringLiteral("boardProtocolCombo"));

    bool second = false;
    if (protocol) {
        protocol->showPopup();
        processEvents();
        // An open combo box list is a window of its own and would be missing from a grab of the
        // manager.
        second =
            save(protocol->view() ? protocol->view()->window() : nullptr, stem + QStringLiteral("-popup.") + suffix);
        protocol->hidePopup();
    }
    bool third = false;
    if (tabs && tabs->count() > 1) {
        tabs->setCurrentIndex(1);
        processEvents();
        third = save(manager, stem + QStringLiteral("-motor.") + suffix);
    }
    closeDialog(manager);

    if (!first || !second || !third)
        return false;
    openAutoConnect();
    processEvents();
    QDialog* autoConnect = dialogNamed(QStringLiteral("autoConnectDialog"));
    // A dialog that was not found is null here; save() then gives false and closeDialog() does
    // nothing.
    const bool written = save(autoConnect, stem + QStringLiteral("-auto-connect.") + suffix);
    closeDialog(autoConnect);
    return written;
}

// A failed picture clears the result but does not stop the run: "&=" evaluates save() even when
// complete is already false. Only a missing curve button or curve dialog returns early, and by
// then the other pictures have been tried.
bool MainWindow::captureAuxiliaryDialogs(const QString& folder)
{
    QDir().mkpath(folder);
    const QString base = folder + QLatin1Char('/');
    bool complete = true;

    showParameters(&service, this);
    processEvents();
    if (QDialog* parameters = dialogTitled(QStringLiteral("电机参数"))) {
        complete &= save(parameters, base + QStringLiteral("parameters.png"));
        if (auto* tabs = parameters->findChild<QTabWidget*>(QStringLiteral("parameterTabs"))) {
            tabs->setCurrentIndex(1);
            processEvents();
            complete &= save(parameters, base + QStringLiteral("parameters-protection.png"));
        } else {
            complete = false;
        }
        closeDialog(parameters);
    } else {
        complete = false;
    }

    firmwareDialog();
    processEvents();
    if (QDialog* firmware = dialogTitled(QStringLiteral("固件升级"))) {
        complete &= save(firmware, base + QStringLiteral("firmware.png"));
        if (auto* mode = firmware->findChild<QComboBox*>(QStringLiteral("firmwareTransferMode"))) {
            mode->setCurrentIndex(1);
            processEvents();
            complete &= save(firmware, base + QStringLiteral("firmware-slow.png"));
        } else {
            complete = false;
        }
        closeDialog(firmware);
    } else {
        complete = false;
    }

    storageDialog();
    processEvents();
    if (QDialog* storage = dialogTitled(QStringLiteral("数据存储"))) {
        complete &= save(storage, base + QStringLiteral("storage.png"));
        closeDialog(storage);
    } else {
        complete = false;
    }

    selectPage(1);
    processEvents();
    auto* curveButton = findChild<QPushButton*>(QStringLiteral("curveFollowButton"));
    if (!curveButton)
        return false;
    // A disabled button ignores click(), in which case no dialog opens and the lookup below ends
    // the method.
    curveButton->click();
    processEvents();
    QDialog* curve = dialogTitled(QStringLiteral("曲线跟随"));
    if (!curve)
        return false;
    complete &= save(curve, base + QStringLiteral("curve-follow.png"));
    closeDialog(curve);
    return complete;
}

// Works on the motor already connected, or else on the first one registered, and so can move a
// real joint.
void MainWindow::startDemoMotion()
{
    if (service.connectionState != DeviceService::Connected && !registry.motors.isEmpty())
        service.connectDevice(registry.motors.first());
    // Queued behind the connection: the device service may refuse them while
    // it is still connecting, as it would for an operator.
    service.setEnabled(true);
    service.startMotion(demoProgram());
    service.startLinearity();
}

void MainWindow::startLoopbackDemo()
{
    DeviceSession session;
    session.address = DeviceAddress{QStringLiteral("127.0.0.1"), 0, 1};
    session.bitrate = 5000000;
    session.protocol = QString::fromLatin1(defaultProtocolId);

    {
        // Shown in the selector only; no device-selection handling runs.
        const QSignalBlocker blocker(deviceSelector);
        // Added without item data: onConnectClicked reads an empty key from this entry and starts
        // nothing.
        deviceSelector->insertItem(0, session.address.key());
        deviceSelector->setCurrentIndex(0);
    }

    // The handler acts for the loopback session only. It waits for that
    // session to start (states published before it are the previous
    // session's), and is dropped once the session fails or ends; selecting
    // or connecting another joint ends it first. The demo never enables a
    // joint the operator chose.
    enum Step {
        Waiting,
        Connecting,
        Enabling
    };
    // Shared because the handler's captured copies are const, and the connection is known only
    // after connect() has returned, when the lambda already holds its handle.
    auto step = std::make_shared<Step>(Waiting);
    auto handle = std::make_shared<QMetaObject::Connection>();
    auto drop = [handle] { QObject::disconnect(*handle); };
    *handle = connect(&service, &AsyncDeviceService::stateChanged, this, [this, session, step, drop] {
        const int state = service.connectionState;
        const bool live =
            service.session == session && (state == DeviceService::Connecting || state == DeviceService::Connected);
        // Falls through after leaving Waiting, so a first live state that is already Connected
        // enables the joint in the same call.
        if (*step == Waiting) {
            if (!live)
                return;
            *step = Connecting;
        }
        if (!live) {
            drop();
            return;
        }
        // The step moves on before setEnabled(), so a state change raised inside that call already
        // meets the Enabling branch. Motion starts only once the service reports the joint
        // enabled.
        if (*step == Connecting && state == DeviceService::Connected) {
            *step = Enabling;
            service.setEnabled(true);
        } else if (*step == Enabling && service.enabled) {
            drop();
            service.startMotion(demoProgram());
        }
    });
    // Comes after the handler is connected, so that no state of the new session is missed.
    service.connectSession(session);
}

}  // namespace fenmoor::ui

/*
 * Drives a real MainWindow by triggering its actions, filling its fields and clicking its buttons,
 * and turns the first mismatch into an exit code. Widgets are looked up by object name, so a name
 * changed in the window has to change here too. The window checks build on one another: early ones
 * prove that controls exist, and later ones use those controls directly. The lifecycle rounds
 * instead compare the application's top-level widgets with a snapshot taken before the first
 * round.
 */
#include "ui/SelfTest.h"

#include "ui/MainWindow.h"
#include "ui/StartUp.h"
#include "ui/Theme.h"

#include <qcustomplot.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>

namespace fenmoor::ui {

namespace {

void processEvents() { QCoreApplication::processEvents(); }

QString versionText() { return QStringLiteral("V") + QCoreApplication::applicationVersion(); }

template <typename T> bool has(MainWindow& window, const char* name)
{
    // Both the type and the name must match, at any depth below the window.
    return window.findChild<T*>(QLatin1String(name)) != nullptr;
}

bool trigger(MainWindow& window, const char* name)
{
    // False means only that no such action exists; a disabled one gives true although nothing ran.
    // The self-test therefore judges by the effect that follows, not by this result.
    auto* action = window.findChild<QAction*>(QLatin1String(name));
    if (!action)
        return false;
    action->trigger();
    processEvents();
    return true;
}

// A dialog closed earlier may still wait for its deletion: the shown one counts.
QDialog* releaseNotesDialog(MainWindow& window)
{
    QDialog* first = nullptr;
    for (QDialog* dialog : window.findChildren<QDialog*>(QStringLiteral("releaseNotesDialog"))) {
        if (dialog->isVisible())
            return dialog;
        if (!first)
            first = dialog;
    }
    // Reached when no match is visible: a hidden dialog, or null if there is none. Callers test
    // for null, and the self-test for visibility too.
    return first;
}

QCustomPlot* firstPlot(MainWindow& window) { return window.findChild<QCustomPlot*>(); }

QColor axisBackground(QCustomPlot* plot)
{
    QCPAxisRect* rect = plot ? plot->axisRect(0) : nullptr;
    // Without a plot or an axis rect the colour is invalid, which compares unequal to any valid
    // theme colour.
    return rect ? rect->backgroundBrush().color() : QColor();
}

QString windowColour() { return QGuiApplication::palette().color(QPalette::Window).name(); }

bool startPageShown(MainWindow& window) { return window.pageStack() && window.pageStack()->currentIndex() == 1; }

}  // namespace

int runSelfTestChecks(MainWindow& window)
{
    // Other platform plugins, such as offscreen, go without the system menu check.
    return runSelfTestChecks(window, QGuiApplication::platformName() == QLatin1String("windows"));
}

int runSelfTestChecks(MainWindow& window, bool nativeSystemMenu)
{
    // Delivers what showing the window left in the queue, so that the checks see it settled.
    processEvents();

    if (QApplication::windowIcon().isNull() || window.windowIcon().isNull())
        return exitcode::windowIcon;
    if (!startPageShown(window))
        return exitcode::startPage;

    for (QComboBox* combo : window.findChildren<QComboBox*>()) {
        // Lightness runs from 0 to 255: #303030 has 48 and passes, white has 255 and fails. This
        // expects a dark theme, so it has to run before the switch to the light one.
        if (combo->view() && combo->view()->palette().color(QPalette::Base).lightness() > 80)
            return exitcode::lightDropDown;
    }

    // The barcode step near the end uses its two fields and its button without a null test and
    // relies on this check.
    if (!has<QLineEdit>(window, "barcodeDeviceId") || !has<QLineEdit>(window, "barcodeSerial")
        || !has<QPushButton>(window, "barcodeConfirmButton") || !has<QPushButton>(window, "parametersButton")
        || !has<QPushButton>(window, "autoConnectEntry") || !has<QPushButton>(window, "startAngleErrorQuery")
        || !has<QPushButton>(window, "statusWordClear") || !has<QLabel>(window, "globalStatusWordValue")
        || !has<QLabel>(window, "refreshRate") || !has<QAction>(window, "releaseNotesAction")
        || !has<QAction>(window, "backgroundGraphiteAction"))
        return exitcode::missingControl;

    if (!window.windowTitle().contains(versionText(), Qt::CaseSensitive))
        return exitcode::windowTitle;

    if (nativeSystemMenu && !window.systemMenuInstalled)
        return exitcode::systemMenu;

    trigger(window, "releaseNotesAction");
    {
        QDialog* notes = releaseNotesDialog(window);
        auto* version = notes ? notes->findChild<QLabel*>(QStringLiteral("releaseVersion")) : nullptr;
        if (!notes || !notes->isVisible() || !version || !version->text().contains(versionText()))
            return exitcode::releaseNotes;
        notes->close();
    }

    trigger(window, "backgroundGraphiteAction");
    const QString graphite = QString::fromLatin1(graphiteBackgroundName);
    // QColor::name() gives lower-case "#rrggbb", so the background constants must be written that
    // way to compare equal. Checked are both the stored choice and the palette in use.
    if (savedBackground().name() != graphite || windowColour() != graphite)
        return exitcode::graphiteTheme;
    QCustomPlot* plot = firstPlot(window);
    if (!plot || axisBackground(plot) != ThemeColors(QColor(graphite)).plot)
        return exitcode::graphitePlot;

    if (!has<QAction>(window, "backgroundLightAction"))
        return exitcode::lightAction;
    trigger(window, "backgroundLightAction");
    const QString light = QString::fromLatin1(lightBackgroundName);
    const QColor lightPlot = ThemeColors(QColor(light)).plot;
    // The plot is the one found under graphite, already known to be non-null, so the chart has to
    // survive a theme switch and be recoloured in place. The tick labels are measured against the
    // new plot colour; a contrast of exactly 4.5 passes.
    if (savedBackground().name() != light || windowColour() != light || axisBackground(plot) != lightPlot
        || contrastRatio(plot->xAxis->tickLabelColor(), lightPlot) < 4.5)
        return exitcode::lightTheme;

    // Must still be disabled here, before an identity is confirmed. A missing button would slip
    // through, but the control check has ruled that out.
    if (auto* parameters = window.findChild<QPushButton*>(QStringLiteral("parametersButton"));
        parameters && parameters->isEnabled())
        return exitcode::parametersEnabled;

    // From the barcode page, so that the confirmation is what opens the
    // motion page.
    window.selectPage(0);
    processEvents();
    window.findChild<QLineEdit*>(QStringLiteral("barcodeDeviceId"))->setText(QStringLiteral("SMOKE-ID"));
    window.findChild<QLineEdit*>(QStringLiteral("barcodeSerial"))->setText(QStringLiteral("SMOKE-SERIAL"));
    // Nothing processes events between the click and the page test, so the page has to change
    // within the click itself; a queued change would count as a failure.
    window.findChild<QPushButton*>(QStringLiteral("barcodeConfirmButton"))->click();
    if (!startPageShown(window))
        return exitcode::identityPage;

    window.selectPage(0);
    return 0;
}

QList<QPointer<QWidget>> topLevelWidgetsNow()
{
    QList<QPointer<QWidget>> widgets;
    for (QWidget* widget : QApplication::topLevelWidgets())
        widgets.append(widget);
    return widgets;
}

int runLifecycleRound(const QString& recordsDir, const QList<QPointer<QWidget>>& before)
{
    // On the heap because it is to go through deleteLater(); the guard turns null once it is
    // really destroyed.
    auto* window = new MainWindow(recordsDir, TransportKind::Simulated, nullptr);
    const QPointer<MainWindow> guard(window);
    window->show();

    for (int i = 0; window->pageStack() && i < window->pageStack()->count(); ++i)
        window->selectPage(i);

    for (const char* name : {"autoConnectEntry", "deviceManageButton", "storageSettingsButton",
                             "motionParametersButton", "curveFollowButton"}) {
        if (auto* button = window->findChild<QPushButton*>(QLatin1String(name))) {
            // click() does nothing on a disabled button, so each is enabled first, whatever state
            // the window gave it. A button that is not found is passed over and does not fail the
            // round.
            button->setEnabled(true);
            button->click();
        }
    }
    if (auto* action = window->findChild<QAction*>(QStringLiteral("releaseNotesAction")))
        action->trigger();

    processEvents();
    // Through the deferred deletion, as the event loop would: a window that
    // something keeps alive shows up here.
    window->deleteLater();
    // processEvents() does not by itself carry out deferred deletions, so they are sent
    // explicitly; otherwise the guard would still be set and each round would fail.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    processEvents();
    if (guard)
        return exitcode::windowSurvived;

    QSet<QWidget*> known;
    for (const QPointer<QWidget>& widget : before) {
        // A widget that has died since the snapshot reads as null and is left out. With raw
        // pointers, a new widget at a reused address would pass as known.
        if (widget)
            known.insert(widget.data());
    }
    // Hidden widgets are listed too, so a dialog that was closed but never deleted is found as
    // well.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!known.contains(widget))
            return exitcode::windowLeftBehind;
    }
    return 0;
}

int runLifecycleTest(const QString& recordsDir)
{
    // Taken once for all rounds, so that a widget leaked by one round can never count as known in
    // the next.
    const QList<QPointer<QWidget>> before = topLevelWidgetsNow();
    for (int round = 0; round < 40; ++round) {
        if (const int code = runLifecycleRound(recordsDir, before))
            return code;
    }
    return 0;
}

int runDelayedStep(MainWindow& window, const StartOptions& options, const QString& recordsDir)
{
    if (options.smokeTest) {
        // A records folder that does not exist gives an empty list and passes.
        const QStringList recordings = QDir(recordsDir).entryList({QStringLiteral("motion*.csv")}, QDir::Files);
        if (!recordings.isEmpty())
            return exitcode::motionRecording;
    }

    if (options.capture) {
        // Made absolute, so that the captures do not depend on how the path was typed or on a
        // later change of the working directory.
        const QString folder = QFileInfo(*options.capture).absoluteFilePath();
        window.capturePages(folder);
        if (trigger(window, "releaseNotesAction")) {
            if (QDialog* notes = releaseNotesDialog(window)) {
                notes->grab().save(folder + QStringLiteral("/release-notes.png"));
                notes->close();
            }
        }
    }
    if (options.captureDeviceDialog)
        window.captureDeviceDialog(QFileInfo(*options.captureDeviceDialog).absoluteFilePath());
    if (options.captureAuxiliaryDialogs)
        window.captureAuxiliaryDialogs(QFileInfo(*options.captureAuxiliaryDialogs).absoluteFilePath());

    for (int i = 0; window.pageStack() && i < window.pageStack()->count(); ++i) {
        window.selectPage(i);
        // Gives each page up to 50 ms for its pending events. User input is held back, so a stray
        // click or key cannot interfere with the visit.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
    }
    return 0;
}

}  // namespace fenmoor::ui

/*
 * Proves that the self-test gives the right exit code for what is wrong, by breaking a healthy
 * window in one way at a time. A table pairs each fault with its code, and a data-driven test
 * builds a fresh window, applies the fault and runs the checks. Two further tests cover a whole
 * create-and-destroy round, spoiled through an application-wide event filter, and the delayed step
 * that looks for recordings. Icon, theme and settings outlive a window, so they are reset before
 * each test.
 */
#include "tests/support/ui/MainWindowTestAccess.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "core/services/RecordingService.h"
#include "ui/SelfTest.h"
#include "ui/StartUp.h"

#include <qcustomplot.h>

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QIcon>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>

#include <memory>

using namespace fenmoor;
using namespace fenmoor::ui;
using Access = MainWindowTestAccess;

namespace {

const QString appIcon = QStringLiteral(":/branding/corvane-app-icon.svg");

// Gives null when no descendant has both this type and this object name. Callers use the result
// unchecked, so the names must match those the window sets.
template <typename T> T* named(MainWindow& w, const char* name) { return w.findChild<T*>(QLatin1String(name)); }

// The null receiver and method are wildcards: this one signal loses all its connections, while the
// sender stays present and enabled. The self-test still finds the control, but triggering it has
// no effect.
void cutOff(QObject* sender, const char* signal) { QObject::disconnect(sender, signal, nullptr, nullptr); }

// One way the freshly shown window can be wrong, and the code the self-test
// must give for it.
struct Fault {
    const char* name;
    int code;
    // Handed to the checks as an argument. The one row that sets it leaves the window alone,
    // because the claim about the platform is itself the fault.
    bool nativeSystemMenu;
    void (*apply)(MainWindow&);
};

// The first row changes nothing and must give 0, which shows that the other codes come from their
// faults. The lambdas must stay without captures, or they no longer convert to the function
// pointer in Fault.
const Fault faults[] = {
    {"nothing wrong", 0, false, [](MainWindow&) {}},
    {"a named control is missing", exitcode::missingControl, false,
     [](MainWindow& w) { named<QLabel>(w, "refreshRate")->setObjectName({}); }},
    {"confirming the identity opens no page", exitcode::identityPage, false,
     [](MainWindow& w) { cutOff(named<QPushButton>(w, "barcodeConfirmButton"), SIGNAL(clicked(bool))); }},
    {"a drop-down list is light", exitcode::lightDropDown, false,
     [](MainWindow& w) {
         // The palette goes on the view that shows the list, not on the combo box; Base is the
         // role item views use behind their items.
         QAbstractItemView* view = w.findChild<QComboBox*>()->view();
         QPalette light = view->palette();
         light.setColor(QPalette::Base, Qt::white);
         view->setPalette(light);
     }},
    {"another page is current", exitcode::startPage, false, [](MainWindow& w) { w.selectPage(3); }},
    {"no window icon", exitcode::windowIcon, false, [](MainWindow&) { QApplication::setWindowIcon(QIcon()); }},
    {"parameters open while disconnected", exitcode::parametersEnabled, false,
     [](MainWindow& w) { named<QPushButton>(w, "parametersButton")->setEnabled(true); }},
    {"the title lacks the version", exitcode::windowTitle, false,
     [](MainWindow& w) { w.setWindowTitle(QStringLiteral("Brackwell")); }},
    {"the release notes do not open", exitcode::releaseNotes, false,
     [](MainWindow& w) { cutOff(named<QAction>(w, "releaseNotesAction"), SIGNAL(triggered(bool))); }},
    {"graphite is not applied", exitcode::graphiteTheme, false,
     [](MainWindow& w) { cutOff(named<QAction>(w, "backgroundGraphiteAction"), SIGNAL(triggered(bool))); }},
    {"a plot keeps its colour", exitcode::graphitePlot, false,
     [](MainWindow& w) {
         QCustomPlot* plot = w.findChild<QCustomPlot*>();
         // Slots run in the order they were connected, so this late one follows the window's own
         // handlers and its red replaces the colour they set.
         QObject::connect(named<QAction>(w, "backgroundGraphiteAction"), &QAction::triggered, plot,
                          [plot] { plot->axisRect()->setBackground(Qt::red); });
     }},
    {"no system menu where the platform has one", exitcode::systemMenu, true, [](MainWindow&) {}},
    {"the light action is missing", exitcode::lightAction, false,
     [](MainWindow& w) { named<QAction>(w, "backgroundLightAction")->setObjectName({}); }},
    {"light is not applied", exitcode::lightTheme, false,
     [](MainWindow& w) { cutOff(named<QAction>(w, "backgroundLightAction"), SIGNAL(triggered(bool))); }},
};

// Spoils a lifecycle round from outside: keeps its window from being deleted,
// or leaves a top-level widget behind when the window shows.
class RoundSpoiler : public QObject {
public:
    bool keepWindow = false;
    bool leaveWidget = false;
    // Turns null if the window is deleted after all, so deleting through it later is harmless.
    QPointer<MainWindow> kept;
    std::unique_ptr<QWidget> left;

protected:
    // Installed on the application, so it sees the events of every object and has to pick out the
    // main window.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = qobject_cast<MainWindow*>(watched);
        if (!window)
            return false;
        // Returning true swallows the event, so a deleteLater() on the window never takes effect.
        if (keepWindow && event->type() == QEvent::DeferredDelete) {
            kept = window;
            return true;
        }
        // Show can arrive more than once; one widget is enough. Having no parent makes it
        // top-level, even though it is never shown.
        if (leaveWidget && event->type() == QEvent::Show && !left)
            left = std::make_unique<QWidget>();
        return false;
    }
};

}  // namespace

// The program's own checks: each one, made to fail in turn, gives its code.
class SelfTestTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MainWindow> window;

    MainWindow& shown()
    {
        // Replaces any earlier window. A missed exposure only warns, so the checks still run and
        // give their own verdict.
        window = Access::create();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("window not exposed");
        return *window;
    }

private slots:
    void initTestCase() { QCoreApplication::setApplicationVersion(QStringLiteral("1.0.17")); }
    void init()
    {
        QSettings().clear();
        applySavedTheme();
        // The row without an icon clears it for the whole application, so it has to be put back
        // for the next row.
        QApplication::setWindowIcon(QIcon(appIcon));
        QVERIFY(!QApplication::windowIcon().isNull());
    }
    void cleanup()
    {
        window.reset();
        // No event loop runs between tests, so deletions still pending are carried out here and
        // cannot leak into the next one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void eachCheckGivesItsCode_data()
    {
        // The row carries an index into the table, as Fault is not a type the test data can hold.
        QTest::addColumn<int>("fault");
        for (int i = 0; i < int(std::size(faults)); ++i)
            QTest::newRow(faults[i].name) << i;
    }
    void eachCheckGivesItsCode()
    {
        QFETCH(int, fault);
        MainWindow& w = shown();
        faults[fault].apply(w);
        QCOMPARE(runSelfTestChecks(w, faults[fault].nativeSystemMenu), faults[fault].code);
        if (faults[fault].code == 0) {
            // Passed, it leaves the barcode page open with the identity it confirmed.
            QCOMPARE(w.pageStack()->currentIndex(), 0);
            QCOMPARE(named<QLineEdit>(w, "barcodeDeviceId")->text(), QStringLiteral("SMOKE-ID"));
        }
    }

    void lifecycleRoundCodes_data()
    {
        QTest::addColumn<bool>("keepWindow");
        QTest::addColumn<bool>("leaveWidget");
        QTest::addColumn<int>("code");
        QTest::newRow("a clean round") << false << false << 0;
        QTest::newRow("the window lives on") << true << false << exitcode::windowSurvived;
        QTest::newRow("a top-level widget is left") << false << true << exitcode::windowLeftBehind;
    }
    void lifecycleRoundCodes()
    {
        QFETCH(bool, keepWindow);
        QFETCH(bool, leaveWidget);
        QFETCH(int, code);
        QTemporaryDir records;
        RoundSpoiler spoiler;
        spoiler.keepWindow = keepWindow;
        spoiler.leaveWidget = leaveWidget;
        // The widgets that exist already, so the round can tell them from those it leaves.
        const QList<QPointer<QWidget>> before = topLevelWidgetsNow();
        qApp->installEventFilter(&spoiler);
        const int result = runLifecycleRound(records.path(), before);
        // Must come off once the round is over, or it would go on swallowing deletions.
        qApp->removeEventFilter(&spoiler);
        // In the row that keeps the window nobody else deletes it; in the others this is null.
        delete spoiler.kept.data();
        QCOMPARE(result, code);
        // Shows that the filter really acted, and only in the row that asked for it.
        QCOMPARE(bool(spoiler.left), leaveWidget);
    }

    void delayedStepFindsAnUnaskedRecording_data()
    {
        QTest::addColumn<bool>("smokeTest");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<int>("code");
        QTest::newRow("self-test, nothing recorded") << true << false << 0;
        QTest::newRow("self-test, a motion recording") << true << true << exitcode::motionRecording;
        // The same recording as in the row above, but outside the self-test it is no error.
        QTest::newRow("capture, a motion recording") << false << true << 0;
    }
    void delayedStepFindsAnUnaskedRecording()
    {
        QFETCH(bool, smokeTest);
        QFETCH(bool, recorded);
        QFETCH(int, code);
        QTemporaryDir records;
        if (recorded) {
            // A real recording in its own scope, so the service is gone before the delayed step
            // looks at the folder.
            RecordingService recording(records.path());
            QVERIFY(recording.start(false));
            recording.stop();
        }
        StartOptions options;
        options.smokeTest = smokeTest;
        QCOMPARE(runDelayedStep(shown(), options, records.path()), code);
    }
};

BRACKWELL_UI_TEST_MAIN(SelfTestTest)
#include "tst_selftest.moc"

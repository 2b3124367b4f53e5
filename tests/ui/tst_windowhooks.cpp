/*
 * Builds a main window against a registry held in the settings and checks how it picks a device,
 * connects, reacts to changes and opens its dialogs. Settings are the shared state: init() clears
 * them, storeRegistry() fills them, and build() must come afterwards because the window reads them
 * as it starts. Tests then press buttons or change the selector and compare widgets, settings and
 * the device service's session. Connection state changes asynchronously, so it is polled, while
 * selector and settings are expected to be right as soon as a call returns.
 */
#include "tests/support/Builders.h"
#include "tests/support/ui/MainWindowTestAccess.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/Localization.h"

#include <QAction>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSettings>

#include <memory>

using namespace fenmoor;
using namespace fenmoor::ui;
using Access = MainWindowTestAccess;

namespace {

// Upper bound for waits on the connection state. The waits end as soon as the state is reached, so
// a large value costs time only when a test fails.
constexpr int generousMs = 10000;

// "ip/channel/id" entries; every adapter gets a board at 5 Mbit/s unless
// `fastBoards` names it (8 Mbit/s).
void storeRegistry(const QStringList& motors, const QStringList& fastBoards = {})
{
    QJsonArray boards;
    QStringList seen;
    QJsonArray motorArray;
    for (const QString& entry : motors) {
        const DeviceAddress joint = fenmoor::test::jointAt(entry);
        if (!seen.contains(joint.ip)) {
            seen.append(joint.ip);
            boards.append(QJsonObject{{"ip", joint.ip},
                                      {"bitrate", fastBoards.contains(joint.ip) ? 8000000 : 5000000},
                                      {"protocol", "corvane.wirelay.canfd.v1"}});
        }
        motorArray.append(QJsonObject{{"ip", joint.ip}, {"channel", joint.channel}, {"id", joint.id}});
    }
    // QSettings objects on the same store within a process see each other's values at once, so the
    // window can read this without a sync.
    QSettings settings;
    settings.setValue("registry/schema", 1);
    settings.setValue(
        "registry/data",
        QJsonDocument(QJsonObject{{"boards", boards}, {"motors", motorArray}}).toJson(QJsonDocument::Compact));
}

// Uses the same parser as storeRegistry(), so the expected text and the stored motor come from one
// reading of the entry.
QString key(const QString& entry) { return fenmoor::test::jointAt(entry).key(); }

}  // namespace

// Device selection, connecting and the hooks that open the window's dialogs.
class WindowHooksTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MainWindow> window;

    // Anything the window should find at start has to be in the settings before this call. The
    // reference stays valid until cleanup() or the next build().
    MainWindow& build()
    {
        window = Access::create();
        return *window;
    }
    // Returns false if Connected is not reached in time. The button toggles, so call this only
    // while disconnected; on a live session the same click would end it.
    bool connectSelected(MainWindow& w)
    {
        AsyncDeviceService& front = Access::service(w);
        Access::connectButton(w)->click();
        return QTest::qWaitFor([&] { return front.connectionState == DeviceService::Connected; }, generousMs);
    }
    // The search is recursive and also finds closed dialogs that still await deletion, so a test
    // waits for the deletion before it counts again.
    int dialogsNamed(const QString& name) { return window->findChildren<QDialog*>(name).size(); }

private slots:
    // Rows added here are global data: Qt Test repeats the test functions, with their own rows,
    // for each of them.
    void initTestCase_data() { fenmoor::test::addLanguageRows(); }
    void init() { fenmoor::test::startWithClearedSettings(); }
    void cleanup() { window.reset(); }

    // The order of choice is the current entry, the stored one, the first adapter outside 127.x,
    // then index 0. Each row takes away the stronger candidates to expose the next one.
    void loadProfilesPrecedence_data()
    {
        QTest::addColumn<QStringList>("motors");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("current");  // chosen before the refill, signals blocked
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("storedAfter");  // empty: nothing stored

        const QStringList mixed{"127.0.0.1/0/1", "127.0.0.7/1/3", "127.0.0.8/0/2", "10.20.30.40/0/4"};
        // Current is .7 and stored is .8, so index 1 wins over index 2 and the stored value is
        // overwritten to match.
        QTest::newRow("the current entry outlives a refill")
            << mixed << key("127.0.0.8/0/2") << key("127.0.0.7/1/3") << 1 << key("127.0.0.7/1/3");
        QTest::newRow("the stored selection comes next")
            << mixed << key("127.0.0.8/0/2") << QString() << 2 << key("127.0.0.8/0/2");
        QTest::newRow("the stored selection matches case-sensitively")
            << QStringList{"127.0.0.1/0/1", "10.20.30.40/0/4"} << key("127.0.0.1/0/1").toLower() << QString() << 1
            << key("10.20.30.40/0/4");
        // Index 3 is picked although three loopback entries stand before it.
        QTest::newRow("a stored motor that is gone gives way to the first real adapter")
            << mixed << key("127.0.0.9/0/9") << QString() << 3 << key("10.20.30.40/0/4");
        QTest::newRow("loopback first, a real adapter second")
            << QStringList{"127.0.0.1/0/1", "10.20.30.40/0/4"} << QString() << QString() << 1 << key("10.20.30.40/0/4");
        // Index 0 is shown but not written, so a mere loopback fallback does not become a
        // remembered choice.
        QTest::newRow("only loopback motors store nothing")
            << QStringList{"127.0.0.1/0/1", "127.0.0.2/0/1"} << QString() << QString() << 0 << QString();
        QTest::newRow("no motors") << QStringList{} << QString() << QString() << -1 << QString();
    }
    void loadProfilesPrecedence()
    {
        QFETCH(QStringList, motors);
        QFETCH(QString, stored);
        QFETCH(QString, current);
        QFETCH(int, selected);
        QFETCH(QString, storedAfter);

        storeRegistry(motors);
        MainWindow& w = build();
        QComboBox* selector = Access::deviceSelector(w);
        QCOMPARE(selector->count(), motors.size());
        for (int i = 0; i < motors.size(); ++i)
            QCOMPARE(selector->itemText(i), key(motors.at(i)));

        {
            // Building has already filled the selector once. Blocking keeps this change from
            // reaching the window's handlers, and -1 stands for having no current entry.
            const QSignalBlocker blocker(selector);
            selector->setCurrentIndex(current.isEmpty() ? -1 : selector->findText(current));
        }
        QSettings settings;
        // Start-up may have stored a selection of its own, which would pass for the row's value,
        // so the key is removed first.
        settings.remove("device/lastSelection");
        if (!stored.isEmpty())
            settings.setValue("device/lastSelection", stored);
        Access::loadProfiles(w);

        QCOMPARE(selector->currentIndex(), selected);
        // A missing key reads as an empty string, which is how the rows express that nothing was
        // stored.
        QCOMPARE(settings.value("device/lastSelection").toString(), storedAfter);
        QCOMPARE(Access::connectButton(w)->isEnabled(), !motors.isEmpty());
    }

    // Here the value is stored before the window exists. The expected entry is index 1, whereas
    // the fallback would take the real adapter at index 2.
    void startUpRestoresTheStoredSelection()
    {
        storeRegistry({"127.0.0.1/0/1", "127.0.0.2/0/5", "10.20.30.40/0/4"});
        QSettings().setValue("device/lastSelection", key("127.0.0.2/0/5"));
        MainWindow& w = build();
        QCOMPARE(Access::deviceSelector(w)->currentText(), key("127.0.0.2/0/5"));
    }

    void connectChoosesTheSession_data()
    {
        QTest::addColumn<bool>("fastBoard");
        QTest::addColumn<bool>("boardKnown");
        QTest::addColumn<int>("bitrate");
        QTest::newRow("the board's own rate") << true << true << 8000000;
        QTest::newRow("a board at the default rate") << false << true << 5000000;
        // The board is stored at 8000000 and then removed, so a result of 5000000 proves that the
        // default was used and not a leftover rate.
        QTest::newRow("no board for the adapter: defaults") << true << false << 5000000;
    }
    void connectChoosesTheSession()
    {
        QFETCH(bool, fastBoard);
        QFETCH(bool, boardKnown);
        QFETCH(int, bitrate);

        storeRegistry({"127.0.0.1/0/1", "127.0.0.5/2/7"}, fastBoard ? QStringList{"127.0.0.5"} : QStringList{});
        MainWindow& w = build();
        DeviceRegistry& registry = Access::registry(w);
        // Only the board goes; the motor stays in the registry and in the selector, so it can
        // still be chosen.
        if (!boardKnown)
            registry.boards.removeIf([](const BoardProfile& board) { return board.ip == "127.0.0.5"; });
        QComboBox* selector = Access::deviceSelector(w);
        {
            const QSignalBlocker blocker(selector);
            selector->setCurrentIndex(1);
        }
        Access::connectButton(w)->click();
        // Read without waiting: the click must have filled in the session before it returns,
        // whether or not the connection succeeds later.
        const DeviceSession& session = Access::service(w).session;
        QCOMPARE(session.address, (DeviceAddress{"127.0.0.5", 2, 7}));
        QCOMPARE(session.bitrate, bitrate);
        QCOMPARE(session.protocol, QStringLiteral("corvane.wirelay.canfd.v1"));
    }

    void connectButtonDisconnectsALiveSession()
    {
        storeRegistry({"127.0.0.5/0/1"});
        MainWindow& w = build();
        QVERIFY(connectSelected(w));
        Access::connectButton(w)->click();
        QTRY_COMPARE_WITH_TIMEOUT(Access::service(w).connectionState, int(DeviceService::Disconnected), generousMs);
    }

    // Adding a motor ends the live session. The refill keeps the earlier joint current at index 0
    // and puts the new one after it.
    void aRegistryChangeDisconnectsAndRefills()
    {
        storeRegistry({"127.0.0.5/0/1"});
        MainWindow& w = build();
        QVERIFY(connectSelected(w));
        QVERIFY(Access::registry(w).addMotor(DeviceAddress{"127.0.0.5", 1, 2}));
        QTRY_COMPARE_WITH_TIMEOUT(Access::service(w).connectionState, int(DeviceService::Disconnected), generousMs);
        QComboBox* selector = Access::deviceSelector(w);
        QCOMPARE(selector->count(), 2);
        QCOMPARE(selector->itemText(1), key("127.0.0.5/1/2"));
        QCOMPARE(selector->currentText(), key("127.0.0.5/0/1"));
    }

    // The button and the selector are checked without a wait, so the window must react to
    // addMotor() before that call returns.
    void anEmptyRegistryDisablesConnectUntilAMotorIsAdded()
    {
        storeRegistry({});
        MainWindow& w = build();
        QVERIFY(!Access::connectButton(w)->isEnabled());
        DeviceRegistry& registry = Access::registry(w);
        QVERIFY(registry.addBoard(BoardProfile{"127.0.0.6", 5000000, "corvane.wirelay.canfd.v1"}));
        QVERIFY(registry.addMotor(DeviceAddress{"127.0.0.6", 0, 3}));
        QVERIFY(Access::connectButton(w)->isEnabled());
        QCOMPARE(Access::deviceSelector(w)->count(), 1);
    }

    void choosingAnotherJointStopsRecordingAndDisconnects()
    {
        storeRegistry({"127.0.0.5/0/1", "127.0.0.5/0/2"});
        MainWindow& w = build();
        QVERIFY(connectSelected(w));
        QVERIFY(Access::recorder(w).start(false));
        QVERIFY(Access::temperatureRecorder(w).start(true));
        Access::deviceSelector(w)->setCurrentIndex(1);
        // Both recorders must have closed their files by the time the selector change returns;
        // only the disconnect may finish later.
        QVERIFY(!Access::recorder(w).file.isOpen());
        QVERIFY(!Access::temperatureRecorder(w).file.isOpen());
        QCOMPARE(QSettings().value("device/lastSelection").toString(), key("127.0.0.5/0/2"));
        QTRY_COMPARE_WITH_TIMEOUT(Access::service(w).connectionState, int(DeviceService::Disconnected), generousMs);
        // Connecting the new joint waits for the button.
        QTest::qWait(50);
        QCOMPARE(Access::service(w).connectionState, int(DeviceService::Disconnected));
    }

    // The found session carries 8000000 while the stored board says 5000000. The found rate has to
    // win, in the session as well as in the log line.
    void aFoundJointIsSelectedLoggedAndConnected()
    {
        storeRegistry({"127.0.0.1/0/1", "127.0.0.5/3/9"});
        MainWindow& w = build();
        Access::flushAll(w);
        DeviceSession session;
        session.address = DeviceAddress{"127.0.0.5", 3, 9};
        session.bitrate = 8000000;
        Access::autoConnectFound(w, session);

        QCOMPARE(Access::deviceSelector(w)->currentText(), key("127.0.0.5/3/9"));
        QCOMPARE(QSettings().value("device/lastSelection").toString(), key("127.0.0.5/3/9"));
        QCOMPARE(Access::service(w).session.address, session.address);
        QCOMPARE(Access::service(w).session.bitrate, 8000000);
        QCOMPARE(Access::lastLogMessage(w),
                 i18n::text(QStringLiteral("自动连接发现设备 · %1 · 8 Mbps").arg(key("127.0.0.5/3/9"))));
        // The selection was made with the selector's signals blocked: no disconnect.
        QTRY_COMPARE_WITH_TIMEOUT(Access::service(w).connectionState, int(DeviceService::Connected), generousMs);
    }

    void autoConnectButtonFollowsItsDialog()
    {
        MainWindow& w = build();
        QPushButton* button = Access::autoConnectButton(w);
        QVERIFY(button->isCheckable());

        button->click();
        QVERIFY(button->isChecked());
        QCOMPARE(dialogsNamed("autoConnectDialog"), 1);
        // A second press raises the open dialog and keeps the button checked.
        button->click();
        // click() itself toggles a checkable button, so this press unchecks it and the window has
        // to check it again.
        QVERIFY(button->isChecked());
        QCOMPARE(dialogsNamed("autoConnectDialog"), 1);

        // The pointer turns null once the dialog is destroyed. The button must be unchecked right
        // after close(), while the deletion may come later.
        QPointer<QDialog> dialog = w.findChild<QDialog*>("autoConnectDialog");
        dialog->close();
        QVERIFY(!button->isChecked());
        QTRY_VERIFY(dialog.isNull());

        // Opening the device manager unchecks it too.
        button->click();
        QVERIFY(button->isChecked());
        w.findChild<QPushButton*>("deviceManageButton")->click();
        QVERIFY(!button->isChecked());
        QCOMPARE(dialogsNamed("deviceManagerDialog"), 1);
        w.findChild<QPushButton*>("deviceManageButton")->click();
        QCOMPARE(dialogsNamed("deviceManagerDialog"), 1);
    }

    // The menu action and the direct call share one dialog, so opening through both still leaves a
    // count of one.
    void releaseNotesOpenOnce()
    {
        MainWindow& w = build();
        auto* action = w.findChild<QAction*>("releaseNotesAction");
        QVERIFY(action);
        action->trigger();
        Access::showReleaseNotes(w);
        QCOMPARE(dialogsNamed("releaseNotesDialog"), 1);
        QPointer<QDialog> dialog = w.findChild<QDialog*>("releaseNotesDialog");
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->parentWidget(), &w);
        dialog->close();
        // Until the closed dialog is deleted it would still be counted, and the final check could
        // not tell a new dialog from the old one.
        QTRY_VERIFY(dialog.isNull());
        // Closed, it is built anew.
        action->trigger();
        QCOMPARE(dialogsNamed("releaseNotesDialog"), 1);
    }
};

// The .moc file is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
BRACKWELL_UI_TEST_MAIN(WindowHooksTest)
#include "tst_windowhooks.moc"

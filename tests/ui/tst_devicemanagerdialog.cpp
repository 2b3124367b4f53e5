/*
 * Opens the board and motor dialog on a DeviceRegistry, works its real widgets and compares what
 * they show with what the registry holds. init() gives each test a fresh parent and registry,
 * fill() puts the starting boards and motors in, and open() shows the dialog and gathers its
 * widgets into Controls. Changes are followed both ways: clicks must reach the registry, and
 * changes made directly on the registry must reach the lists. The last test works in the main
 * window over the simulated transport, so its devices pass through the stored settings instead of
 * a shared registry.
 */
#include "core/services/DeviceRegistry.h"
#include "tests/support/Builders.h"
#include "tests/support/ui/MainWindowTestAccess.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/Localization.h"
#include "ui/dialogs/DeviceManagerDialog.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>

#include <memory>

using namespace fenmoor;
using namespace fenmoor::ui;

namespace {

// Upper limit for a connection change. The QTRY macros return as soon as the condition holds, so a
// high value costs time only when a test fails.
constexpr int generousMs = 10000;
const QString protocolId = QStringLiteral("corvane.wirelay.canfd.v1");

// Returns the texts in index order, so one comparison checks number, order and wording together.
QStringList entries(const QComboBox* combo)
{
    QStringList list;
    for (int i = 0; i < combo->count(); ++i)
        list << combo->itemText(i);
    return list;
}

// The dialog's controls.
struct Controls {
    // Widgets are found by object name, the buttons by their Chinese source text within their own
    // tab page. The status label has no name of its own: value(1) takes the second direct "muted"
    // label and gives a null pointer if there are fewer than two.
    explicit Controls(QDialog* d) : dialog(d)
    {
        tabs = d->findChild<QTabWidget*>("deviceManagerTabs");
        QWidget* boards = tabs->widget(0);
        QWidget* motors = tabs->widget(1);
        boardList = d->findChild<QComboBox*>("boardList");
        protocol = d->findChild<QComboBox*>("boardProtocolCombo");
        rate = d->findChild<QComboBox*>("boardBitrate");
        ip = d->findChild<QLineEdit*>("boardIp");
        motorList = d->findChild<QComboBox*>("motorList");
        boardSelector = d->findChild<QComboBox*>("motorBoard");
        channel = d->findChild<QSpinBox*>("motorChannel");
        motorId = d->findChild<QSpinBox*>("motorId");
        addBoard = fenmoor::test::translatedButton(boards, "添加通信板");
        removeBoard = fenmoor::test::translatedButton(boards, "删除板及关联电机");
        addMotor = fenmoor::test::translatedButton(motors, "添加电机");
        removeMotor = fenmoor::test::translatedButton(motors, "删除电机");
        // The status label is the last direct "muted" label of the dialog.
        status = d->findChildren<QLabel*>("muted", Qt::FindDirectChildrenOnly).value(1);
    }
    // findChild() gives a null pointer for a name that does not exist. Check this before using the
    // members, so that a renamed widget fails the test instead of crashing it.
    bool complete() const
    {
        return tabs && boardList && protocol && rate && ip && motorList && boardSelector && channel && motorId
            && addBoard && removeBoard && addMotor && removeMotor && status;
    }

    QDialog* dialog;
    QTabWidget* tabs = nullptr;
    QComboBox* boardList = nullptr;
    QComboBox* protocol = nullptr;
    QComboBox* rate = nullptr;
    QLineEdit* ip = nullptr;
    QComboBox* motorList = nullptr;
    QComboBox* boardSelector = nullptr;
    QSpinBox* channel = nullptr;
    QSpinBox* motorId = nullptr;
    QPushButton* addBoard = nullptr;
    QPushButton* removeBoard = nullptr;
    QPushButton* addMotor = nullptr;
    QPushButton* removeMotor = nullptr;
    QLabel* status = nullptr;
};

// A registry holding exactly these boards ("ip@Mbps") and motors ("ip/channel/id").
void fill(DeviceRegistry& registry, const QStringList& boards, const QStringList& motors)
{
    // The list shrinks with each removal, so the loop takes the first board until none is left.
    // Whatever the registry started with is gone before the test's own boards go in.
    while (!registry.boards.isEmpty())
        registry.removeBoard(registry.boards.first().ip);
    for (const QString& board : boards) {
        const QStringList parts = board.split('@');
        QVERIFY(registry.addBoard(BoardProfile{parts.at(0), parts.at(1).toUInt() * 1000000u, protocolId}));
    }
    // Motors go in after the boards because the registry refuses a motor whose board it does not
    // know.
    for (const QString& motor : motors)
        QVERIFY(registry.addMotor(fenmoor::test::jointAt(motor)));
}

}  // namespace

class DeviceManagerDialogTest : public QObject {
    Q_OBJECT

private:
    // Stands in for the window that the dialog opens over. It is never shown itself.
    std::unique_ptr<QWidget> parent;
    std::unique_ptr<DeviceRegistry> registry;

    // The dialog is not owned here: it goes when it is closed or with its parent, and the returned
    // pointers are good no longer than that.
    Controls open()
    {
        Controls c(showDeviceManager(registry.get(), parent.get()));
        return c;
    }

private slots:
    // Rows added here are global data: each test runs once per language, and a test with its own
    // table runs for each pairing. Expected captions therefore go through i18n::text() instead of
    // being written out.
    void initTestCase_data() { fenmoor::test::addLanguageRows(); }
    void init()
    {
        // Cleared before the registry is made, so that devices stored by an earlier test cannot
        // turn up in this one.
        fenmoor::test::startWithClearedSettings();
        parent = std::make_unique<QWidget>();
        registry = std::make_unique<DeviceRegistry>();
    }
    void cleanup()
    {
        // The parent goes first and takes a dialog that is still open with it, while the registry
        // that dialog listens to still exists.
        parent.reset();
        registry.reset();
    }

    void builtFromTheRegistry()
    {
        fill(*registry, {"127.0.0.5@8", "127.0.0.6@5"}, {"127.0.0.5/2/7", "127.0.0.6/0/1"});
        Controls c = open();
        QVERIFY(c.complete());
        QCOMPARE(c.dialog->objectName(), QStringLiteral("deviceManagerDialog"));
        QCOMPARE(c.dialog->windowTitle(), i18n::text("通信板与电机管理"));
        QCOMPARE(c.dialog->windowModality(), Qt::WindowModal);
        // The tests that close the dialog rely on this attribute when they wait for its deletion.
        QVERIFY(c.dialog->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(c.dialog->isVisible());
        QCOMPARE(c.tabs->count(), 2);
        QCOMPARE(c.tabs->tabText(0), i18n::text("通信板"));
        QCOMPARE(c.tabs->tabText(1), i18n::text("电机"));
        QCOMPARE(c.tabs->widget(0)->objectName(), QStringLiteral("tabPage"));
        QCOMPARE(c.tabs->widget(1)->objectName(), QStringLiteral("tabPage"));
        QCOMPARE(entries(c.protocol), QStringList{"CAN FD · Wirelay v1"});
        // Later tests pick the rate by position: index 0 is 5 Mbps, index 1 is 8 Mbps.
        QCOMPARE(entries(c.rate), QStringList({"5 Mbps", "8 Mbps"}));
        QCOMPARE(c.rate->currentIndex(), 0);
        QCOMPARE(c.ip->text(), QString::fromLatin1(defaultAdapterAddress));
        // Channels run from 0 to 3 and motor IDs from 0 to 15. The adding test uses both ends of
        // each range.
        QCOMPARE(c.channel->minimum(), 0);
        QCOMPARE(c.channel->maximum(), 3);
        QCOMPARE(c.motorId->minimum(), 0);
        QCOMPARE(c.motorId->maximum(), 15);
        QCOMPARE(c.motorId->value(), 1);
        // The text before any error. Other tests compare it again to show that no refusal replaced
        // it.
        QCOMPARE(c.status->text(), i18n::text("修改设备配置后，当前连接将自动断开。"));

        QCOMPARE(entries(c.boardList), QStringList({"127.0.0.5 · 8 Mbps", "127.0.0.6 · 5 Mbps"}));
        // A board entry also shows the rate, so the bare address is kept as item data. The
        // selector on the motor page shows the address alone and carries no data.
        QCOMPARE(c.boardList->itemData(1).toString(), QStringLiteral("127.0.0.6"));
        QCOMPARE(entries(c.boardSelector), QStringList({"127.0.0.5", "127.0.0.6"}));
        QVERIFY(!c.boardSelector->itemData(0).isValid());
        QCOMPARE(entries(c.motorList), QStringList({"127.0.0.5 / CAN 2 / M7", "127.0.0.6 / CAN 0 / M1"}));
        QCOMPARE(c.boardList->currentIndex(), 0);
        QCOMPARE(c.motorList->currentIndex(), 0);
    }

    void addAndRemoveBoardsAndMotors()
    {
        fill(*registry, {}, {});
        Controls c = open();
        QVERIFY(c.complete());

        // The blanks around the address are deliberate: the registry must receive it trimmed.
        c.ip->setText("  127.0.0.8 ");
        c.rate->setCurrentIndex(1);
        c.addBoard->click();
        QCOMPARE(registry->boards.size(), 1);
        QCOMPARE(registry->boards.first().ip, QStringLiteral("127.0.0.8"));
        QCOMPARE(registry->boards.first().bitrate, 8000000u);
        QCOMPARE(registry->boards.first().protocol, protocolId);
        QCOMPARE(entries(c.boardList), QStringList{"127.0.0.8 · 8 Mbps"});
        // The new board is now the sole entry of the motor page's selector, so the motors below go
        // to it without a selection being made.
        QCOMPARE(entries(c.boardSelector), QStringList{"127.0.0.8"});

        // First the highest channel and ID, then the lowest. Zero is a valid value for both and
        // must not be taken for "not set".
        c.channel->setValue(3);
        c.motorId->setValue(15);
        c.addMotor->click();
        c.channel->setValue(0);
        c.motorId->setValue(0);
        c.addMotor->click();
        QCOMPARE(entries(c.motorList), QStringList({"127.0.0.8 / CAN 3 / M15", "127.0.0.8 / CAN 0 / M0"}));
        QCOMPARE(registry->motors, QList<DeviceAddress>({{"127.0.0.8", 3, 15}, {"127.0.0.8", 0, 0}}));

        // Index 1 is the motor added second, CAN 0 / M0, so M15 has to be the one that stays.
        c.motorList->setCurrentIndex(1);
        c.removeMotor->click();
        QCOMPARE(entries(c.motorList), QStringList{"127.0.0.8 / CAN 3 / M15"});

        // A second board; removing the first takes its motor with it.
        c.ip->setText("127.0.0.9");
        c.rate->setCurrentIndex(0);
        c.addBoard->click();
        QCOMPARE(entries(c.boardList), QStringList({"127.0.0.8 · 8 Mbps", "127.0.0.9 · 5 Mbps"}));
        // Removal acts on the current entry, so the first board is chosen explicitly after the
        // second was added.
        c.boardList->setCurrentIndex(0);
        c.removeBoard->click();
        QCOMPARE(entries(c.boardList), QStringList{"127.0.0.9 · 5 Mbps"});
        QCOMPARE(entries(c.boardSelector), QStringList{"127.0.0.9"});
        // The remaining motor belonged to 127.0.0.8. The selector must lose that board too, or a
        // motor could still be added to it.
        QVERIFY(entries(c.motorList).isEmpty());
        QVERIFY(registry->motors.isEmpty());
        // No error was shown along the way.
        QCOMPARE(c.status->text(), i18n::text("修改设备配置后，当前连接将自动断开。"));
    }

    void refusalsShowTheRegistrysMessage_data()
    {
        QTest::addColumn<QStringList>("boards");
        QTest::addColumn<QStringList>("motors");
        QTest::addColumn<QString>("action");  // "board ip@rate" or "motor ip/channel/id"
        QTest::addColumn<QString>("message");

        // The address rows cover forms that a lenient parser might take: a part above 255, a name,
        // a padded part, a missing part and a bare number.
        QTest::newRow("board address not IPv4") << QStringList{} << QStringList{} << "board 127.0.0.300@5"
                                                << "通信板地址、波特率或协议无效";
        QTest::newRow("board host name") << QStringList{} << QStringList{} << "board localhost@5"
                                         << "通信板地址、波特率或协议无效";
        QTest::newRow("board zero-padded part") << QStringList{} << QStringList{} << "board 127.0.0.010@5"
                                                << "通信板地址、波特率或协议无效";
        QTest::newRow("board three parts") << QStringList{} << QStringList{} << "board 192.168.1@5"
                                           << "通信板地址、波特率或协议无效";
        QTest::newRow("board bare number") << QStringList{} << QStringList{} << "board 2130706433@5"
                                           << "通信板地址、波特率或协议无效";
        // The address alone identifies a board. A second entry is refused even at another rate,
        // and the stored rate must stay at 5 Mbps.
        QTest::newRow("same board again at another rate")
            << QStringList{"127.0.0.5@5"} << QStringList{} << "board 127.0.0.5@8"
            << "该 IP 的通信板已存在";
        // The address part before the first slash is empty, as there is no board to name.
        QTest::newRow("motor without any board") << QStringList{} << QStringList{} << "motor /0/1"
                                                 << "请先添加对应通信板，并设置有效的通道和电机 ID";
        QTest::newRow("motor registered twice")
            << QStringList{"127.0.0.5@5"} << QStringList{"127.0.0.5/1/4"} << "motor 127.0.0.5/1/4"
            << "该通道与电机 ID 已存在";
    }
    // Takes a copy of the registry's lists, performs the action through the widgets, then checks
    // that the message appeared and nothing else changed.
    void refusalsShowTheRegistrysMessage()
    {
        QFETCH(QStringList, boards);
        QFETCH(QStringList, motors);
        QFETCH(QString, action);
        QFETCH(QString, message);
        fill(*registry, boards, motors);
        Controls c = open();
        const QList<BoardProfile> boardsBefore = registry->boards;
        const QList<DeviceAddress> motorsBefore = registry->motors;
        const QStringList boardEntries = entries(c.boardList);

        const QString what = action.section(' ', 1);
        if (action.startsWith("board")) {
            c.ip->setText(what.section('@', 0, 0));
            c.rate->setCurrentIndex(what.section('@', 1) == "8" ? 1 : 0);
            c.addBoard->click();
        } else {
            const QStringList parts = what.split('/');
            // With no boards the selector is empty, findText() gives -1 and the selection stays
            // empty, which is the case the boardless row needs.
            c.boardSelector->setCurrentIndex(c.boardSelector->findText(parts.at(0)));
            c.channel->setValue(parts.at(1).toInt());
            c.motorId->setValue(parts.at(2).toInt());
            c.addMotor->click();
        }
        QCOMPARE(c.status->text(), i18n::text(message));
        QCOMPARE(registry->boards.size(), boardsBefore.size());
        // The count alone would miss a refused duplicate that still overwrote the rate of the
        // existing board.
        for (int i = 0; i < boardsBefore.size(); ++i)
            QCOMPARE(registry->boards.at(i).bitrate, boardsBefore.at(i).bitrate);
        QCOMPARE(registry->motors, motorsBefore);
        QCOMPARE(entries(c.boardList), boardEntries);

        // The message stays after a later success.
        c.ip->setText("127.0.0.44");
        // None of the rows uses this address, so the addition succeeds after each kind of refusal.
        c.addBoard->click();
        QCOMPARE(registry->boards.last().ip, QStringLiteral("127.0.0.44"));
        QCOMPARE(c.status->text(), i18n::text(message));
    }

    void removingFromEmptyListsDoesNothing()
    {
        fill(*registry, {}, {});
        Controls c = open();
        // The spies are attached after fill() and open(), so signals from the setup are not
        // counted.
        QSignalSpy changed(registry.get(), &DeviceRegistry::changed);
        QSignalSpy errors(registry.get(), &DeviceRegistry::errorOccurred);
        c.removeBoard->click();
        c.removeMotor->click();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(c.status->text(), i18n::text("修改设备配置后，当前连接将自动断开。"));
    }

    void changesMadeElsewhereShowUp()
    {
        fill(*registry, {"127.0.0.5@5"}, {});
        Controls c = open();
        QVERIFY(registry->addMotor(DeviceAddress{"127.0.0.5", 1, 9}));
        QCOMPARE(entries(c.motorList), QStringList{"127.0.0.5 / CAN 1 / M9"});
        // The session's board is not registered yet, so this one call has to bring both a board
        // entry at 8 Mbps and a motor entry.
        DeviceSession session;
        session.address = DeviceAddress{"127.0.0.7", 2, 3};
        session.bitrate = 8000000;
        QVERIFY(registry->storeDiscoveredSession(session));
        QCOMPARE(entries(c.boardList), QStringList({"127.0.0.5 · 5 Mbps", "127.0.0.7 · 8 Mbps"}));
        QCOMPARE(entries(c.boardSelector), QStringList({"127.0.0.5", "127.0.0.7"}));
        QCOMPARE(entries(c.motorList), QStringList({"127.0.0.5 / CAN 1 / M9", "127.0.0.7 / CAN 2 / M3"}));

        // Closed, the dialog no longer listens.
        QPointer<QDialog> guard(c.dialog);
        // Deletion on close is deferred to the event loop, so the test waits for the guard to
        // become null.
        c.dialog->close();
        QTRY_VERIFY(guard.isNull());
        // A connection that outlived the dialog would reach its destroyed widgets during this
        // change.
        QVERIFY(registry->removeMotor(0));
    }

    // Removing the board of the connected joint, in the real window.
    void removingTheSelectedBoardDisconnectsTheWindow()
    {
        // The second board and its motor are there to show that removing the first leaves the
        // others alone.
        fill(*registry, {"127.0.0.5@5", "127.0.0.6@5"}, {"127.0.0.5/0/1", "127.0.0.6/0/2"});
        registry.reset();  // the window loads what was stored
        // Stored before the window is built, which picks its selected joint from this key at the
        // start.
        QSettings().setValue("device/lastSelection", (DeviceAddress{"127.0.0.5", 0, 1}.key()));
        MainWindow window(test::TestEnvironment::instance()->recordsDirectory(), TransportKind::Simulated);
        AsyncDeviceService& front = MainWindowTestAccess::service(window);
        QCOMPARE(MainWindowTestAccess::deviceSelector(window)->currentText(), (DeviceAddress{"127.0.0.5", 0, 1}.key()));
        MainWindowTestAccess::connectButton(window)->click();
        QTRY_COMPARE_WITH_TIMEOUT(front.connectionState, int(DeviceService::Connected), generousMs);

        MainWindowTestAccess::manageDevices(window);
        auto* dialog = window.findChild<QDialog*>("deviceManagerDialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->parentWidget(), &window);
        Controls c(dialog);
        QVERIFY(c.complete());
        // The dialog opens with the connected board as current entry, so the click below removes
        // exactly that one.
        QCOMPARE(c.boardList->currentData().toString(), QStringLiteral("127.0.0.5"));
        c.removeBoard->click();

        // The service works asynchronously, so the state is polled instead of being read right
        // after the click.
        QTRY_COMPARE_WITH_TIMEOUT(front.connectionState, int(DeviceService::Disconnected), generousMs);
        QCOMPARE(entries(c.boardList), QStringList{"127.0.0.6 · 5 Mbps"});
        QCOMPARE(entries(c.motorList), QStringList{"127.0.0.6 / CAN 0 / M2"});
        QCOMPARE(entries(MainWindowTestAccess::deviceSelector(window)),
                 QStringList({DeviceAddress{"127.0.0.6", 0, 2}.key()}));
        QPointer<QDialog> guard(dialog);
        // Closed and waited for while the window, its parent, still exists.
        dialog->close();
        QTRY_VERIFY(guard.isNull());
    }
};

// The class with Q_OBJECT is defined in this .cpp file, so its moc output has to be included after
// it.
BRACKWELL_UI_TEST_MAIN(DeviceManagerDialogTest)
#include "tst_devicemanagerdialog.moc"

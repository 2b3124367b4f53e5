/*
 * Tests the auto-connect dialog together with the DeviceDiscovery it holds as a child. Most tests
 * open the dialog with open(), whose callbacks count search starts and collect the sessions handed
 * over, then click its buttons and compare the labels, settings and registry. A FakeAdapter plays
 * the network side, either silent or answering at one candidate; some tests emit the discovery's
 * signals directly instead. A search walks through 32 candidates, and test access ends attempts
 * early so that their time limits need not pass. The last test goes through a MainWindow and its
 * own registry.
 */
#include "core/protocol/LegacyCanFdCodec.h"
#include "core/services/DeviceRegistry.h"
#include "tests/support/DeviceServiceFixture.h"
#include "tests/support/FakeAdapter.h"
#include "tests/support/ui/DeviceDiscoveryTestAccess.h"
#include "tests/support/ui/FireTimer.h"
#include "tests/support/ui/MainWindowTestAccess.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/Localization.h"
#include "ui/dialogs/AutoConnectDialog.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>

#include <memory>

using namespace fenmoor;
using namespace fenmoor::ui;
using fenmoor::test::FakeAdapter;

namespace {

// Bounds the waits and also replaces the time limit of the candidate that is meant to answer.
constexpr int generousMs = 10000;

// The dialog's controls, found by the names the window and the tests rely on.
struct Controls {
    // Lookups go by object name and give null for a missing control, so a renamed widget shows up
    // in complete(). Members are initialised in declaration order; attempt starts as null and is
    // filled in the body.
    explicit Controls(QDialog* d)
        : dialog(d), ip(d->findChild<QLineEdit*>("autoConnectIp")),
          channel(d->findChild<QSpinBox*>("autoConnectChannel")),
          progress(d->findChild<QProgressBar*>("autoConnectProgress")), pulse(d->findChild<QLabel*>("scanPulse")),
          result(d->findChild<QLabel*>("scanResult")), start(d->findChild<QPushButton*>("startAutoConnect")),
          stop(d->findChild<QPushButton*>("stopAutoConnect")), discovery(d->findChild<DeviceDiscovery*>())
    {
        // The attempt line is the panel's only "muted" label.
        if (auto* panel = d->findChild<QFrame*>("scanPanel"))
            attempt = panel->findChild<QLabel*>("muted");
    }
    // Check this first where the controls are in doubt: idle() and searching() dereference them
    // without a test of their own.
    bool complete() const
    {
        return ip && channel && progress && pulse && attempt && result && start && stop && discovery;
    }
    bool idle() const
    {
        return ip->isEnabled() && channel->isEnabled() && start->isEnabled() && !stop->isEnabled()
            && !pulseTimer()->isActive();
    }
    // Opposite of idle() in each of its five conditions. A dialog that switched just some of its
    // controls is therefore neither, and so is one that found a device, where both buttons are
    // off.
    bool searching() const
    {
        return !ip->isEnabled() && !channel->isEnabled() && !start->isEnabled() && stop->isEnabled()
            && pulseTimer()->isActive();
    }
    // The two timers are looked up on each call, not stored like the controls.
    QTimer* pulseTimer() const { return dialog->findChild<QTimer*>("autoConnectPulseTimer"); }
    QTimer* closeTimer() const { return dialog->findChild<QTimer*>("autoConnectCloseTimer"); }
    // A property that was not set reads as an empty string, which the tests take as the neutral
    // tone.
    QString tone() const { return result->property("statusTone").toString(); }

    // Borrowed pointers: the dialog deletes itself on closing, and none of them may be used after
    // that.
    QDialog* dialog;
    QLineEdit* ip;
    QSpinBox* channel;
    QProgressBar* progress;
    QLabel* pulse;
    QLabel* attempt = nullptr;
    QLabel* result;
    QPushButton* start;
    QPushButton* stop;
    DeviceDiscovery* discovery;
};

// Answers only as motor 3 on channel 1 at 8 Mbit/s: candidate 20.
void answerOnlyAtCandidate20(FakeAdapter& adapter)
{
    // The sixteen IDs at 5 Mbps come first, so ID 0 at 8 Mbps is candidate 17 and ID 3 is 16 + 3 +
    // 1 = 20. The version pair 614 and 1207 appears in the dialog as V614-1207.
    adapter.setResponder(fenmoor::test::hiddenJoint(adapter, 1, 3, 8000000, fenmoor::test::versionPayload(614, 1207)));
}

// Candidates other than `keep` are given up on the next turn of the loop
// instead of after 900 ms; `keep` gets a generous limit on a loaded machine.
void skipAllBut(DeviceDiscovery* discovery, int keep, QObject* context)
{
    // Connect this before the start click, or the first attempt would keep its normal limit. The
    // connection ends with the discovery or with the context, whichever goes first.
    QObject::connect(discovery, &DeviceDiscovery::attemptStarted, context, [discovery, keep](int current) {
        QTimer& timer = DeviceDiscoveryTestAccess::attemptTimer(*discovery);
        if (current == keep) {
            timer.setInterval(generousMs);
            return;
        }
        // Expiring moves the scan to its next attempt. Done directly in this slot, it would emit
        // attemptStarted again while slots connected later still wait for the current one. With
        // discovery as context, the call is dropped if the dialog is gone by then.
        QTimer::singleShot(0, discovery, [discovery] { DeviceDiscoveryTestAccess::expire(*discovery); });
    });
}

// Builds the expected result text without i18n::text(), so it is the same in each language row.
// The rate is given in whole Mbps, 8 for 8000000.
QString foundText(const QString& ip, int mbps, int channel, int id, const QString& version)
{
    return QStringLiteral("IP：%1    波特率：%2 Mbps\nCAN 通道：%3    电机 ID：%4    固件版本：%5")
        .arg(ip)
        .arg(mbps)
        .arg(channel)
        .arg(id)
        .arg(version);
}

}  // namespace

class AutoConnectDialogTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QWidget> parent;
    // The dialog gets this as a raw pointer, so cleanup() destroys the parent, and any dialog with
    // it, before the registry.
    std::unique_ptr<DeviceRegistry> registry;
    // Calls of the dialog's before-start callback; a refused input must leave it unchanged.
    int beforeStartCalls = 0;
    // Sessions the dialog handed over, in order. Its size shows whether a device was passed on
    // once, twice or not at all.
    QList<DeviceSession> connected;

    QDialog* open()
    {
        return showAutoConnectDialog(
            registry.get(), [this] { ++beforeStartCalls; },
            [this](const DeviceSession& session) { connected.append(session); }, parent.get());
    }

private slots:
    // Global data: the test slots run once per language row, and the address test runs for each
    // pair of language and typed address.
    void initTestCase_data() { fenmoor::test::addLanguageRows(); }
    void init()
    {
        // Settings outlive a test, and the searches here write to them, so each row starts by
        // clearing them.
        fenmoor::test::startWithClearedSettings();
        parent = std::make_unique<QWidget>();
        registry = std::make_unique<DeviceRegistry>();
        beforeStartCalls = 0;
        connected.clear();
    }
    void cleanup()
    {
        parent.reset();  // takes any open dialog with it
        registry.reset();
    }

    void builtWithStoredAddressAndIdle()
    {
        // Stored before open(), because the dialog takes its initial address and channel from the
        // settings.
        QSettings().setValue("discovery/ip", "127.0.0.77");
        QSettings().setValue("discovery/channel", 2);
        QDialog* dialog = open();
        Controls c(dialog);
        QVERIFY(c.complete());
        QCOMPARE(dialog->objectName(), QStringLiteral("autoConnectDialog"));
        QCOMPARE(dialog->windowTitle(), i18n::text("自动连接设备"));
        QCOMPARE(dialog->parentWidget(), parent.get());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->minimumSize(), QSize(580, 470));
        QCOMPARE(c.ip->text(), QStringLiteral("127.0.0.77"));
        QCOMPARE(c.channel->value(), 2);
        QCOMPARE(c.channel->minimum(), 0);
        QCOMPARE(c.channel->maximum(), 3);
        // Two data rates times sixteen motor IDs.
        QCOMPARE(c.progress->maximum(), 32);
        QCOMPARE(c.progress->value(), 0);
        QCOMPARE(c.progress->format(), QStringLiteral("0 / 32"));
        QCOMPARE(c.pulse->text(), i18n::text("等待开始"));
        QCOMPARE(c.attempt->text(), i18n::text("搜索顺序：5 Mbps / ID 0–15 → 8 Mbps / ID 0–15"));
        QCOMPARE(c.result->text(), i18n::text("尚未检索"));
        QCOMPARE(c.start->text(), i18n::text("开始自动搜索"));
        QCOMPARE(c.stop->text(), i18n::text("停止搜索"));
        QVERIFY(c.result->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(c.idle());
        QCOMPARE(c.pulseTimer()->interval(), 260);

        // Closed while idle: no stop is reported.
        QSignalSpy stopped(c.discovery, &DeviceDiscovery::scanStopped);
        QPointer<QDialog> guard(dialog);
        dialog->close();
        // WA_DeleteOnClose deletes through the event loop, not inside close(), so the guard turns
        // null a little later.
        QTRY_VERIFY(guard.isNull());
        // The spy keeps its count after the discovery it watched is gone.
        QCOMPARE(stopped.count(), 0);
    }

    void withoutSettingsTheBuiltInAddressIsOffered()
    {
        Controls c(open());
        QCOMPARE(c.ip->text(), QString::fromLatin1(defaultAdapterAddress));
        QCOMPARE(c.channel->value(), 0);
    }

    void findsTheJointStoresItAndCloses()
    {
        FakeAdapter adapter;
        QVERIFY2(adapter.isBound(), qPrintable(adapter.errorString()));
        answerOnlyAtCandidate20(adapter);
        QDialog* dialog = open();
        Controls c(dialog);
        QVERIFY(c.complete());
        // Nineteen candidates are given up quickly; the twentieth gets time to answer.
        skipAllBut(c.discovery, 20, this);

        // What each attempt shows, read right after the dialog handled it.
        QStringList formats;
        QStringList lines;
        // Qt calls slots in the order of connection. The dialog connected its own while being
        // built, so bar and attempt line are already updated when this one reads them.
        connect(c.discovery, &DeviceDiscovery::attemptStarted, this, [&] {
            formats << c.progress->format();
            lines << c.attempt->text();
        });
        QStringList pulseAtStart;
        // Records the state between the start and the first attempt, when the bar still stands at
        // 0.
        connect(c.discovery, &DeviceDiscovery::scanStarted, this,
                [&] { pulseAtStart << c.pulse->text() << c.result->text() << c.progress->format(); });

        // The blanks are deliberate: the stored address and the attempt lines below must come out
        // trimmed.
        c.ip->setText("  " + adapter.address() + " ");
        c.channel->setValue(1);
        c.start->click();

        // Checked without waiting: callback, settings and the first labels are done by the time
        // click() returns.
        QCOMPARE(beforeStartCalls, 1);
        QCOMPARE(QSettings().value("discovery/ip").toString(), adapter.address());
        QCOMPARE(QSettings().value("discovery/channel").toInt(), 1);
        QCOMPARE(pulseAtStart, QStringList({i18n::text("正在搜索"), i18n::text("等待设备版本应答…"), "0 / 32"}));
        QVERIFY(c.searching());
        QCOMPARE(c.tone(), QString());

        // The pulse cycles through zero to three dots.
        const QString searching = i18n::text("正在搜索");
        // Expected after ticks one to four. The search begins without dots, the third tick shows
        // three, and the fourth wraps round to none.
        const QStringList pulses{searching + "·", searching + "··", searching + "···", searching};
        for (const QString& expected : pulses) {
            QVERIFY(test::fireTimer(dialog, "autoConnectPulseTimer"));
            QCOMPARE(c.pulse->text(), expected);
        }

        // The close timer starts after a successful find, so it serves as the end mark. During
        // this wait the skipped attempts expire and the adapter answers.
        QTRY_VERIFY_WITH_TIMEOUT(c.closeTimer()->isActive(), generousMs);
        // The scan ends with the hit: attempts 1 to 20 were announced and none after them.
        QCOMPARE(formats.size(), 20);
        QCOMPARE(formats.first(), QStringLiteral("1 / 32"));
        QCOMPARE(formats.last(), QStringLiteral("20 / 32"));
        QCOMPARE(lines.first(), adapter.address() + " · 5 Mbps · CAN 1 · ID 0");
        // Index 16 is the seventeenth attempt, the first after the rate changes, so the ID starts
        // again from 0.
        QCOMPARE(lines.at(16), adapter.address() + " · 8 Mbps · CAN 1 · ID 0");
        QCOMPARE(lines.last(), adapter.address() + " · 8 Mbps · CAN 1 · ID 3");
        QCOMPARE(c.progress->value(), 20);

        QCOMPARE(c.pulse->text(), i18n::text("已发现设备，正在连接…"));
        QCOMPARE(c.result->text(), foundText(adapter.address(), 8, 1, 3, "V614-1207"));
        QCOMPARE(c.tone(), QStringLiteral("success"));
        // Between success and closing, neither a new search nor a stop is possible.
        QVERIFY(!c.start->isEnabled());
        QVERIFY(!c.stop->isEnabled());
        QVERIFY(!c.pulseTimer()->isActive());

        // Stored, then handed over once.
        QCOMPARE(connected.size(), 1);
        QCOMPARE(connected.first().address, (DeviceAddress{adapter.address(), 1, 3}));
        QCOMPARE(connected.first().bitrate, 8000000);
        bool boardStored = false;
        // Address and rate must match in the same board entry. as_const() keeps the loop from
        // detaching a shared Qt container.
        for (const BoardProfile& board : std::as_const(registry->boards))
            boardStored |= board.ip == adapter.address() && board.bitrate == 8000000u;
        QVERIFY(boardStored);
        QVERIFY(registry->motors.contains(DeviceAddress{adapter.address(), 1, 3}));

        // Nothing ever went anywhere but the typed adapter.
        for (const fenmoor::test::AdapterDatagram& datagram : adapter.datagrams())
            QVERIFY(datagram.sender.isLoopback());

        // The interval is checked here and the timer fired by hand below, so the test does not
        // wait for it.
        QCOMPARE(c.closeTimer()->interval(), 1100);
        QVERIFY(c.closeTimer()->isSingleShot());
        QPointer<QDialog> guard(dialog);
        QSignalSpy finished(dialog, &QDialog::finished);
        QVERIFY(test::fireTimer(dialog, "autoConnectCloseTimer"));
        QCOMPARE(finished.count(), 1);
        // Closing by timer counts as accepted, unlike closing the window, which QDialog reports as
        // rejected.
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
        QTRY_VERIFY(guard.isNull());
        // Still one: closing the dialog must not hand the session over a second time.
        QCOMPARE(connected.size(), 1);
    }

    void badAddressIsRefusedInTheDialog_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("empty") << "";
        QTest::newRow("host name") << "localhost";
        QTest::newRow("IPv6 loopback") << "::1";
        QTest::newRow("octet out of range") << "127.0.0.300";
        QTest::newRow("five octets") << "127.0.0.1.5";
        QTest::newRow("trailing garbage") << "127.0.0.1x";
        QTest::newRow("zero-padded part") << "127.0.0.010";
        QTest::newRow("three parts") << "192.168.1";
        QTest::newRow("bare number") << "2130706433";
    }
    void badAddressIsRefusedInTheDialog()
    {
        QFETCH(QString, typed);
        // Differs from the typed values, so a refused address that was stored anyway would be
        // noticed.
        QSettings().setValue("discovery/ip", "127.0.0.66");
        Controls c(open());
        QSignalSpy started(c.discovery, &DeviceDiscovery::scanStarted);
        c.ip->setText(typed);
        // A valid channel, which leaves the address as the sole reason for the refusal.
        c.channel->setValue(3);
        c.start->click();
        QCOMPARE(c.pulse->text(), i18n::text("输入有误"));
        QCOMPARE(c.result->text(), i18n::text("请输入有效 IPv4 地址和 CAN 通道"));
        QCOMPARE(c.tone(), QStringLiteral("danger"));
        // The input is checked before anything else happens: no callback, no scan and no settings
        // written.
        QCOMPARE(beforeStartCalls, 0);
        QCOMPARE(started.count(), 0);
        QCOMPARE(QSettings().value("discovery/ip").toString(), QStringLiteral("127.0.0.66"));
        QVERIFY(!QSettings().contains("discovery/channel"));
        QVERIFY(c.idle());
        QCOMPARE(c.progress->format(), QStringLiteral("0 / 32"));
    }

    void stopMidSearch()
    {
        FakeAdapter adapter;
        QVERIFY(adapter.isBound());
        // With no answer coming, attempts end when the test expires them.
        adapter.setSilent(true);
        QDialog* dialog = open();
        Controls c(dialog);
        c.ip->setText(adapter.address());
        c.start->click();
        QVERIFY(c.searching());
        // Each call gives up the current candidate and begins the next, so two calls lead from 1
        // to 3.
        QVERIFY(DeviceDiscoveryTestAccess::expire(*c.discovery));
        QVERIFY(DeviceDiscoveryTestAccess::expire(*c.discovery));
        QCOMPARE(c.progress->format(), QStringLiteral("3 / 32"));

        c.stop->click();
        QVERIFY(c.idle());
        QCOMPARE(c.pulse->text(), i18n::text("搜索已停止"));
        // The attempt under way is included: two had expired and the third was cut short, which
        // reads as 3.
        QCOMPARE(c.result->text(), i18n::text("已完成 %1 / 32 项").arg(3));
        QCOMPARE(c.tone(), QStringLiteral("warning"));
        // A timer left running could carry the stopped scan on to its next candidate.
        QVERIFY(!DeviceDiscoveryTestAccess::attemptTimer(*c.discovery).isActive());
        QVERIFY(connected.isEmpty());

        // A new search starts from the top and clears the tone.
        c.start->click();
        // The callback runs for each search, not once per dialog.
        QCOMPARE(beforeStartCalls, 2);
        QVERIFY(c.searching());
        QCOMPARE(c.tone(), QString());
        QCOMPARE(c.progress->format(), QStringLiteral("1 / 32"));

        // Closing during a scan stops it first.
        QSignalSpy stopped(c.discovery, &DeviceDiscovery::scanStopped);
        QPointer<QDialog> guard(dialog);
        dialog->close();
        // Compared without waiting, since the stop is reported during close(), before the dialog
        // is deleted. The signal's argument is 1 because the new search was at its first
        // candidate.
        QCOMPARE(stopped.count(), 1);
        QCOMPARE(stopped.first().first().toInt(), 1);
        QTRY_VERIFY(guard.isNull());
    }

    void nothingAnswersInAnyCandidate()
    {
        FakeAdapter adapter;
        QVERIFY(adapter.isBound());
        adapter.setSilent(true);
        Controls c(open());
        c.ip->setText(adapter.address());
        c.channel->setValue(2);
        c.start->click();
        int expired = 0;
        // expire() returns false when no attempt is left, which ends the loop; one success per
        // candidate gives 32.
        while (DeviceDiscoveryTestAccess::expire(*c.discovery))
            ++expired;
        QCOMPARE(expired, 32);
        QVERIFY(c.idle());
        QCOMPARE(c.progress->format(), QStringLiteral("32 / 32"));
        QCOMPARE(c.pulse->text(), i18n::text("检索完成"));
        QCOMPARE(c.result->text(),
                 i18n::text("未发现可应答电机。已检查 5 Mbps、8 Mbps 和 ID 0–15，共 %1 项。").arg(32));
        QCOMPARE(c.tone(), QStringLiteral("warning"));
        QVERIFY(connected.isEmpty());
        // The timer exists but stays idle: a search without a result leaves the dialog open.
        QVERIFY(c.closeTimer() && !c.closeTimer()->isActive());
    }

    // The discovery's signals are public; these steps need no network.
    void foundButRefusedByTheRegistry()
    {
        Controls c(open());
        QSignalSpy errors(registry.get(), &DeviceRegistry::errorOccurred);
        DeviceSession session;
        session.address = DeviceAddress{"127.0.0.9", 2, 5};
        session.bitrate = 6000000;  // no data rate the registry keeps
        // No version is known here, so the result line must show a dash in its place.
        emit c.discovery->deviceFound(session, QString());
        // The end of the scan follows the find and must not replace the failure text with the
        // usual message for a completed search.
        emit c.discovery->scanFinished(5);

        QCOMPARE(c.pulse->text(), i18n::text("自动连接结果无效，未保存设备"));
        QCOMPARE(c.result->text(), foundText("127.0.0.9", 6, 2, 5, "—"));
        QCOMPARE(c.tone(), QStringLiteral("danger"));
        QCOMPARE(errors.count(), 1);
        // A device the registry would not store is not handed over either.
        QVERIFY(connected.isEmpty());
        // Back to idle and still open, so another search can be started from the same dialog.
        QVERIFY(c.idle());
        QVERIFY(!c.closeTimer()->isActive());
        QVERIFY(c.dialog->isVisible());
    }

    void validationFailureShowsTheReason()
    {
        Controls c(open());
        // The signal carries the untranslated text; the dialog has to pass it through i18n::text()
        // itself, as the comparison below shows.
        emit c.discovery->validationFailed(QStringLiteral("请输入有效 IPv4 地址和 CAN 通道"));
        QCOMPARE(c.pulse->text(), i18n::text("输入有误"));
        QCOMPARE(c.result->text(), i18n::text("请输入有效 IPv4 地址和 CAN 通道"));
        QCOMPARE(c.tone(), QStringLiteral("danger"));
        QVERIFY(c.idle());
    }

    void settingsAreWrittenOnlyWhenASearchStarts()
    {
        QSettings().setValue("discovery/ip", "127.0.0.61");
        QSettings().setValue("discovery/channel", 1);
        {
            Controls c(open());
            c.ip->setText("127.0.0.62");
            c.channel->setValue(3);
            QPointer<QDialog> guard(c.dialog);
            // Both fields were edited but no search was started, so closing must discard the
            // edits.
            c.dialog->close();
            QTRY_VERIFY(guard.isNull());
        }
        QCOMPARE(QSettings().value("discovery/ip").toString(), QStringLiteral("127.0.0.61"));
        QCOMPARE(QSettings().value("discovery/channel").toInt(), 1);

        FakeAdapter adapter;
        QVERIFY(adapter.isBound());
        adapter.setSilent(true);
        Controls c(open());
        // The new dialog shows the stored values, not those typed into the closed one.
        QCOMPARE(c.ip->text(), QStringLiteral("127.0.0.61"));
        QCOMPARE(c.channel->value(), 1);
        c.ip->setText(adapter.address());
        c.channel->setValue(3);
        c.start->click();
        QCOMPARE(QSettings().value("discovery/ip").toString(), adapter.address());
        QCOMPARE(QSettings().value("discovery/channel").toInt(), 3);
        // Ends the scan that was started just to have the settings written.
        c.stop->click();
    }

    // Through the window's own hook: the found joint lands in the window's
    // registry and selector, and the window's front connects to it.
    void theWindowConnectsTheFoundJoint()
    {
        FakeAdapter adapter;
        QVERIFY(adapter.isBound());
        answerOnlyAtCandidate20(adapter);
        // The window brings its own registry, so the one made in init() plays no part. The
        // service's transport is simulated, while the search still talks to the FakeAdapter.
        MainWindow window(test::TestEnvironment::instance()->recordsDirectory(), TransportKind::Simulated);
        MainWindowTestAccess::openAutoConnect(window);
        auto* dialog = window.findChild<QDialog*>("autoConnectDialog");
        QVERIFY(dialog);
        Controls c(dialog);
        // The window has no open() callbacks to observe, but its dialog has the same object names,
        // so Controls and the skipping work unchanged.
        skipAllBut(c.discovery, 20, this);
        c.ip->setText(adapter.address());
        c.channel->setValue(1);
        c.start->click();
        QTRY_VERIFY_WITH_TIMEOUT(c.closeTimer()->isActive(), generousMs);

        const DeviceAddress found{adapter.address(), 1, 3};
        QVERIFY(MainWindowTestAccess::registry(window).motors.contains(found));
        QCOMPARE(MainWindowTestAccess::deviceSelector(window)->currentText(), found.key());
        AsyncDeviceService& front = MainWindowTestAccess::service(window);
        // The window connects asynchronously. connectionState is a plain int, hence the cast of
        // the enum value.
        QTRY_COMPARE_WITH_TIMEOUT(front.connectionState, int(DeviceService::Connected), generousMs);
        QCOMPARE(front.session.address, found);
        QCOMPARE(front.session.bitrate, 8000000);

        QPointer<QDialog> guard(dialog);
        QVERIFY(test::fireTimer(dialog, "autoConnectCloseTimer"));
        QTRY_VERIFY(guard.isNull());
        // The button's checked state has to go back once the dialog is gone.
        QVERIFY(!MainWindowTestAccess::autoConnectButton(window)->isChecked());
        // Closing the dialog must leave the new connection alone.
        QCOMPARE(front.connectionState, int(DeviceService::Connected));
    }
};

BRACKWELL_UI_TEST_MAIN(AutoConnectDialogTest)
#include "tst_autoconnectdialog.moc"

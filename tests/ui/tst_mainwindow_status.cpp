/*
 * Checks what the main window shows and allows in a given device state. The tests write the
 * front's public members, emit its signals by hand and then read labels, buttons and properties
 * back from the window. Members are set before the signal, because the signal is what makes the
 * window look at them. A window is built before each test row and destroyed after it. Dialogs are
 * answered through a replaceable question function, and the footer's redraw timer is mostly fired
 * by hand. Tests that involve a command or a connection also wait for the device thread.
 */
#include "tests/support/AsyncDeviceServiceTestAccess.h"
#include "tests/support/ui/MainWindowTestAccess.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/Localization.h"
#include "ui/Prompts.h"

#include <QComboBox>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>

#include <memory>

using namespace fenmoor;
using namespace fenmoor::ui;
using Access = MainWindowTestAccess;

namespace {

// Waits until everything posted to the device thread so far has run and its
// signals have reached the GUI thread.
void drainDevice(AsyncDeviceService& front)
{
    // Released on the device thread and awaited here. Posted work runs in order, so once this call
    // has run, whatever was posted before it has run too.
    QSemaphore done;
    AsyncDeviceServiceTestAccess::post(front, [&done](DeviceService*) { done.release(); });
    QVERIFY(done.tryAcquire(1, 10000));
    // The semaphore wait blocks the GUI thread without handling events. Signals queued by the
    // device thread are delivered only here, while the event loop turns.
    QTest::qWait(30);
}

// One device state as the test tables write it. Rows fill it by position, so FrontState{2, true,
// 0, 5} is connected, enabled, no power change pending, multi-joint. Reordering the fields would
// silently change the meaning of the rows; new fields belong at the end, with a default.
struct FrontState {
    // 0 disconnected, 1 connecting, 2 connected, 3 failed, 4 offline, 5 recovery disabling, 6
    // recovered but unconfirmed, as the rows of stateTable name them.
    int connectionState = 0;
    bool enabled = false;
    // 0 nothing pending, 1 enable pending, 2 disable pending, 3 disable unconfirmed.
    int powerState = 0;
    // Cast to DeviceOperation in apply(). The rows use 0 idle, 1 calibration, 2 inspection, 3
    // parameters, 4 firmware upgrade, 5 multi-joint, 6 motion stop and 7 homing.
    int operation = 0;
    bool jointStatusUnread = false;
};

}  // namespace

// Lets the struct travel through QVariant, which the test data columns are built on. The macro has
// to stand at global scope, outside the unnamed namespace above.
Q_DECLARE_METATYPE(FrontState)

// Connection state, controls, set home, footer values, recordings and the
// status-word banner, driven through the front's published members.
class MainWindowStatusTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MainWindow> window;
    // Not owned: it refers to the service of the current window and must be fetched again whenever
    // the window is replaced.
    AsyncDeviceService* front = nullptr;

    MainWindow& build()
    {
        window = Access::create();
        front = &Access::service(*window);
        return *window;
    }
    // Overwrites all five members, so fields a row leaves out fall back to their defaults and
    // nothing of an earlier state in the same test survives. Other members, such as motionActive
    // or canSetHome, are left alone and have to be set before this call.
    void apply(const FrontState& s)
    {
        front->connectionState = s.connectionState;
        front->enabled = s.enabled;
        front->powerState = s.powerState;
        front->operation = DeviceOperation(s.operation);
        front->jointStatusUnread = s.jointStatusUnread;
        // Emitted once, after the last member is written, so the window never sees a half-updated
        // state.
        emit front->stateChanged();
    }
    // Searches the window's whole object tree. The result is null if either the object name or the
    // type does not match, and the callers use it without a check.
    template <typename T = QWidget> T* named(const char* name)
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

private slots:
    // Qt Test treats this as the global data table: each test runs once per row here, multiplied
    // by its own rows. That is why expected texts go through i18n::text() instead of being
    // compared as written.
    void initTestCase_data() { fenmoor::test::addLanguageRows(); }
    // Runs before each data row. The settings are cleared first, so that whatever the window reads
    // from them while it is being built does not depend on an earlier row.
    void init()
    {
        fenmoor::test::startWithClearedSettings();
        build();
    }
    // Runs after the test function has returned, also when it failed. The question function
    // captures that test's locals by reference, so it is dropped before the window is destroyed.
    void cleanup()
    {
        prompts::setQuestion({});
        window.reset();
        front = nullptr;
    }

    // The rows also fix which condition wins when several hold. While connected, a pending or
    // unconfirmed power change comes first, then the unread joint status, then multi-joint, then
    // plain enabled or disabled. Outside the connected state the power state does not count.
    void stateTable_data()
    {
        QTest::addColumn<FrontState>("state");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("tone");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("identity");  // the short state before " · "; empty: the status alone
        QTest::addColumn<QString>("connectText");

        // clang-format off
        QTest::newRow("0 disconnected") << FrontState{0} << "● 未连接" << "muted" << "尚未建立设备通信"
                                        << "disconnected" << "" << "连接设备";
        QTest::newRow("1 connecting") << FrontState{1} << "● 正在建立通信…" << "warning"
                                      << "等待设备返回合法版本应答" << "connecting" << "● 连接中" << "取消连接";
        QTest::newRow("2 connected, disabled")
            << FrontState{2} << "● 通信正常 / 已失能" << "success" << "已收到当前关节的有效应答，空闲时每秒检测一次"
            << "connected" << "● 已连接" << "断开连接";
        QTest::newRow("2 connected, enabled")
            << FrontState{2, true} << "● 通信正常 / 已使能" << "success"
            << "已收到当前关节的有效应答，空闲时每秒检测一次" << "connected" << "● 已连接" << "断开连接";
        QTest::newRow("3 failed") << FrontState{3} << "● 通信失败" << "danger"
                                  << "未收到设备应答，请检查 IP、网卡和设备供电" << "failed" << "● 连接失败"
                                  << "连接设备";
        // Shares the "failed" property with state 3, but the button text differs: here a reconnect
        // attempt is running that the user can stop. In the same way states 5 and 6 share
        // "connecting" with state 1.
        QTest::newRow("4 offline") << FrontState{4} << "● 未连接 / 离线" << "danger"
                                   << "连续三个检测周期未收到目标应答，正在自动探测原设备" << "failed" << "● 离线"
                                   << "停止自动重连";
        QTest::newRow("5 recovery disabling")
            << FrontState{5} << "● 已发现设备 / 核对停机状态" << "warning" << "正在核实原设备的停机与保护状态"
            << "connecting" << "● 恢复确认中" << "停止自动重连";
        QTest::newRow("6 recovered unconfirmed")
            << FrontState{6} << "● 在线 / 使能状态未确认" << "warning"
            << "原关节已应答，命令 51 尚无回读。可手动确认失能后继续操作。" << "connecting"
            << "● 在线 / 使能状态未确认" << "停止自动重连";
        QTest::newRow("2 multi-joint") << FrontState{2, false, 0, 5} << "● 多关节 / 见节点状态" << "success"
                                       << "已收到当前关节的有效应答，空闲时每秒检测一次" << "connected" << "● 已连接"
                                       << "断开连接";
        QTest::newRow("2 unread beats multi-joint")
            << FrontState{2, true, 0, 5, true} << "● 在线 / 已使能 / 状态未回读" << "success"
            << "当前使能状态依据设备命令应答，关节状态命令 51 尚无回读" << "connected" << "● 已连接" << "断开连接";
        QTest::newRow("2 unread, disabled")
            << FrontState{2, false, 0, 0, true} << "● 在线 / 已失能 / 状态未回读" << "success"
            << "当前使能状态依据设备命令应答，关节状态命令 51 尚无回读" << "connected" << "● 已连接" << "断开连接";
        // Two conditions hold at once, power state 1 and an unread joint status. The pending
        // enable supplies the text, the tone and the tooltip.
        QTest::newRow("2 enable pending beats unread")
            << FrontState{2, false, 1, 0, true} << "等待使能确认" << "warning" << "等待使能确认" << "connected"
            << "● 已连接" << "断开连接";
        QTest::newRow("2 disable pending") << FrontState{2, true, 2} << "等待失能确认" << "warning" << "等待失能确认"
                                           << "connected" << "● 已连接" << "断开连接";
        // Enabled, disable unconfirmed and multi-joint together: the unconfirmed disable is what
        // has to be shown, and in the danger tone.
        QTest::newRow("2 disable unconfirmed") << FrontState{2, true, 3, 5} << "失能未确认" << "danger" << "失能未确认"
                                               << "connected" << "● 已连接" << "断开连接";
        QTest::newRow("power state ignored while offline")
            << FrontState{4, true, 3} << "● 未连接 / 离线" << "danger"
            << "连续三个检测周期未收到目标应答，正在自动探测原设备" << "failed" << "● 离线" << "停止自动重连";
        // clang-format on
    }
    void stateTable()
    {
        QFETCH(FrontState, state);
        QFETCH(QString, status);
        QFETCH(QString, tone);
        QFETCH(QString, toolTip);
        QFETCH(QString, property);
        QFETCH(QString, identity);
        QFETCH(QString, connectText);
        apply(state);
        QLabel* statusLabel = Access::connectionStatusLabel(*window);
        QLabel* identityLabel = Access::connectionIdentityLabel(*window);
        // The window runs on the simulated drive, and says so.
        QCOMPARE(statusLabel->text(), i18n::text(status) + "\n" + i18n::text("模拟驱动器"));
        QCOMPARE(statusLabel->property("statusTone").toString(), tone);
        QCOMPARE(statusLabel->toolTip(), i18n::text(toolTip));
        QCOMPARE(identityLabel->property("connectionState").toString(), property);
        QCOMPARE(identityLabel->toolTip(), i18n::text(toolTip));
        // The same for each row, because apply() does not touch the address; it is the joint the
        // window starts with once the settings are cleared.
        const QString joint = QStringLiteral("192.168.10.20 · 5 Mbps · CAN 0 · ID 1");
        // An empty identity column means the label repeats the status without a joint, as in the
        // disconnected row. Otherwise the short state is translated first and the joined string is
        // passed through the translation again.
        QCOMPARE(identityLabel->text(),
                 identity.isEmpty() ? i18n::text(status) : i18n::text(i18n::text(identity) + " · " + joint));
        QCOMPARE(Access::connectButton(*window)->text(), i18n::text(connectText));
        // The manual confirmation is offered in state 6 only. isVisibleTo() is used because the
        // window itself is not shown in this test, so isVisible() would be false for any child.
        QCOMPARE(named("confirmRecoveredDisable")->isVisibleTo(window.get()), state.connectionState == 6);
    }

    // Only the simulated drive is named; the address texts stay as they are.
    void simulatedDriveIsNamed_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<FrontState>("state");
        QTest::newRow("simulated, disconnected") << int(TransportKind::Simulated) << FrontState{0};
        QTest::newRow("simulated, connected") << int(TransportKind::Simulated) << FrontState{2, true};
        QTest::newRow("simulated, enable pending") << int(TransportKind::Simulated) << FrontState{2, false, 1};
        QTest::newRow("UDP, disconnected") << int(TransportKind::Udp) << FrontState{0};
        QTest::newRow("UDP, connected") << int(TransportKind::Udp) << FrontState{2, true};
    }
    void simulatedDriveIsNamed()
    {
        QFETCH(int, kind);
        QFETCH(FrontState, state);
        // Replaces the window that init() built, as this test needs a chosen transport. The front
        // is fetched again on the next line, since the old pointer belonged to the window just
        // destroyed.
        window = Access::create(TransportKind(kind));
        front = &Access::service(*window);
        apply(state);
        const bool simulated = kind == int(TransportKind::Simulated);
        const QString mark = i18n::text("模拟驱动器");
        // Spells out both languages. A comparison of i18n::text() with itself would also pass if
        // the translation were missing and the source text came back.
        QCOMPARE(mark, i18n::isEnglish() ? QString("Simulated drive") : QString("模拟驱动器"));
        QCOMPARE(window->windowTitle(),
                 "Corvane · Brackwell · V" + QCoreApplication::applicationVersion()
                     + (simulated ? " · " + mark : QString()));
        // On a line of its own below the state.
        QLabel* status = Access::connectionStatusLabel(*window);
        // Compared with the flag instead of just being required, so the UDP rows prove that the
        // mark is absent there.
        QCOMPARE(status->text().endsWith("\n" + mark), simulated);
        QVERIFY(!status->toolTip().contains(mark));
        QVERIFY(!Access::connectionIdentityLabel(*window)->text().contains(mark));
    }

    // Each row names one task and the groups of controls it leaves usable. A pending power change,
    // for example, blocks commands, parameters and firmware but keeps the session controls, while
    // being enabled blocks only the firmware button.
    void controlsFollowTheTask_data()
    {
        QTest::addColumn<FrontState>("state");
        QTest::addColumn<bool>("sessionControls");  // device manager, language, selector, auto-connect, connect
        QTest::addColumn<bool>("globalStop");
        QTest::addColumn<bool>("commands");  // reset, clear errors
        QTest::addColumn<bool>("parameters");
        QTest::addColumn<bool>("firmware");
        QTest::newRow("idle, connected") << FrontState{2} << true << false << true << true << true;
        QTest::newRow("idle, disconnected") << FrontState{0} << true << false << false << false << false;
        QTest::newRow("enabled") << FrontState{2, true} << true << false << true << true << false;
        QTest::newRow("power pending") << FrontState{2, false, 2} << true << false << false << false << false;
        QTest::newRow("calibration") << FrontState{2, false, 0, 1} << true << false << true << false << false;
        QTest::newRow("parameters") << FrontState{2, false, 0, 3} << true << false << false << false << false;
        QTest::newRow("multi-joint") << FrontState{2, false, 0, 5} << false << true << false << false << false;
        QTest::newRow("homing") << FrontState{2, false, 0, 7} << true << false << false << false << false;
        // Cutting an upgrade leaves the drive without a valid image.
        QTest::newRow("firmware upgrade") << FrontState{2, false, 0, 4} << false << false << true << false << true;
    }
    void controlsFollowTheTask()
    {
        QFETCH(FrontState, state);
        QFETCH(bool, sessionControls);
        QFETCH(bool, globalStop);
        QFETCH(bool, commands);
        QFETCH(bool, parameters);
        QFETCH(bool, firmware);
        apply(state);
        for (const char* name : {"deviceManageButton", "languageSelector", "autoConnectEntry"})
            QVERIFY2(named(name)->isEnabled() == sessionControls, name);
        QCOMPARE(Access::deviceSelector(*window)->isEnabled(), sessionControls);
        // Checked apart from the other session controls. Only the firmware upgrade disables it, so
        // in the multi-joint row it stays enabled although sessionControls is false.
        QCOMPARE(Access::connectButton(*window)->isEnabled(), state.operation != 4);
        // The global stop and the set-home button take turns: exactly one of the two is visible in
        // each row.
        QCOMPARE(named("globalMultiStop")->isVisibleTo(window.get()), globalStop);
        QCOMPARE(named("disableAndSetHome")->isVisibleTo(window.get()), !globalStop);
        QCOMPARE(named("parametersButton")->isEnabled(), parameters);
        QCOMPARE(Access::firmwareButton(*window)->isEnabled(), firmware);
        // These buttons are recognised by their translated text, so the search covers each push
        // button in the window and then leaves out the pages.
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            // Pages have buttons of the same names under rules of their own.
            if (Access::pages(*window)->isAncestorOf(button))
                continue;
            const QString text = button->text();
            if (text == i18n::text("复位") || text == i18n::text("清除错误"))
                QCOMPARE(button->isEnabled(), commands);
        }
        // The send rate goes with multi-joint only.
        QCOMPARE(named("motionSendFrequency")->isEnabled(), state.operation != 5);

        // Back to idle within the same window: what a task has locked must be released again when
        // the task ends, not only in a newly built window.
        apply(FrontState{2});
        QVERIFY(Access::connectButton(*window)->isEnabled());
        QVERIFY(Access::deviceSelector(*window)->isEnabled());
    }

    void operationLabel_data()
    {
        QTest::addColumn<FrontState>("state");
        QTest::addColumn<bool>("motionActive");
        QTest::addColumn<QString>("expected");
        QTest::newRow("idle") << FrontState{2} << false << "";
        QTest::newRow("inspection") << FrontState{2, false, 0, 2} << false << "当前任务 · 下线检查";
        QTest::newRow("homing") << FrontState{2, false, 0, 7} << false << "当前任务 · 失能并设零";
        // This row and the next have the same state and differ only in motionActive. Without a
        // running stream the label names the task; with one it says that the disable is awaited.
        QTest::newRow("motion stop, no stream") << FrontState{2, true, 2, 6} << false << "当前任务 · 停止运动";
        QTest::newRow("motion stop awaiting the disable") << FrontState{2, true, 2, 6} << true << "等待失能确认";
    }
    void operationLabel()
    {
        QFETCH(FrontState, state);
        QFETCH(bool, motionActive);
        QFETCH(QString, expected);
        // Set before apply(), which neither writes this member nor resets it, but emits the signal
        // that makes the window read it.
        front->motionActive = motionActive;
        apply(state);
        // Translates the two halves separately and joins them again. The text is split at the
        // first separator, so the prefix and the task name are each looked up on their own.
        const QString translated = expected.contains(" · ")
            ? i18n::text(expected.section(" · ", 0, 0)) + " · " + i18n::text(expected.section(" · ", 1))
            : i18n::text(expected);
        QCOMPARE(Access::operationLabel(*window)->text(), translated);
    }

    // The answer in the first row is No on purpose: if the question were asked there after all,
    // nothing would be sent and the row would fail.
    void setHomeSendsOnlyWhenStillValid_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("switchJoint");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("sent");
        QTest::newRow("disabled: at once") << false << int(QMessageBox::No) << false << false << true;
        QTest::newRow("enabled, answered No") << true << int(QMessageBox::No) << false << true << false;
        QTest::newRow("enabled, answered Yes") << true << int(QMessageBox::Yes) << false << true << true;
        QTest::newRow("Yes after the joint changed") << true << int(QMessageBox::Yes) << true << true << false;
    }
    void setHomeSendsOnlyWhenStillValid()
    {
        QFETCH(bool, enabled);
        QFETCH(int, answer);
        QFETCH(bool, switchJoint);
        QFETCH(bool, asked);
        QFETCH(bool, sent);
        bool questioned = false;
        prompts::setQuestion([&](QWidget*, const QString& title, const QString&, QMessageBox::StandardButton) {
            questioned = true;
            // A question with any other title is refused, so an unexpected dialog cannot pass for
            // the set-home confirmation.
            if (title != i18n::text("锁存并设零"))
                return QMessageBox::No;
            if (switchJoint)
                front->address.id = 7;
            return QMessageBox::StandardButton(answer);
        });
        // apply() does not set this flag, so it has to be true before the signal goes out, or the
        // button would not be enabled for the click.
        front->canSetHome = true;
        apply(FrontState{2, enabled});
        QVERIFY(named("disableAndSetHome")->isEnabled());
        // The drive is really disconnected: a command 6 that arrives comes
        // back as its refusal message.
        QSignalSpy messages(front, &AsyncDeviceService::message);
        named<QPushButton>("disableAndSetHome")->click();
        // The command runs on the device thread and its answer comes back as a queued signal.
        // Without this wait, finding no message would prove nothing in the rows that expect none.
        drainDevice(*front);
        QCOMPARE(questioned, asked);
        bool refused = false;  // the device service's answer to a command 6
        for (const QList<QVariant>& arguments : std::as_const(messages))
            refused = refused || arguments.value(0).toString().startsWith(QStringLiteral("设零需要"));
        // The front claims state 2, but the drive behind it is disconnected. A refusal therefore
        // shows that the command got through, and no refusal that it was held back.
        QCOMPARE(refused, sent);
    }

    void closingDuringAnUpgradeAsks_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("closed");
        QTest::newRow("idle") << 0 << int(QMessageBox::No) << false << true;
        QTest::newRow("upgrade, No") << 4 << int(QMessageBox::No) << true << false;
        QTest::newRow("upgrade, Yes") << 4 << int(QMessageBox::Yes) << true << true;
    }
    void closingDuringAnUpgradeAsks()
    {
        QFETCH(int, operation);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, closed);
        bool questioned = false;
        prompts::setQuestion([&](QWidget*, const QString&, const QString&, QMessageBox::StandardButton) {
            questioned = true;
            return QMessageBox::StandardButton(answer);
        });
        // The window must be visible first, as the last check reads from isVisible() whether it
        // was closed.
        window->show();
        apply(FrontState{2, false, 0, operation});
        // close() handles the close event before it returns, including the question, so the result
        // can be checked at once.
        window->close();
        QCOMPARE(questioned, asked);
        QCOMPARE(!window->isVisible(), closed);
    }

    // A termination signal: nobody is there to answer, so nothing is asked,
    // an upgrade is cut and the event log says why; the window leaves the
    // event loop with 0 (not through quit(), which would close it and ask).
    void aTerminationSignalEndsWithoutQuestions_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<bool>("upgradeCut");
        QTest::newRow("idle") << 0 << false;
        QTest::newRow("upgrade") << 4 << true;
    }
    void aTerminationSignalEndsWithoutQuestions()
    {
        QFETCH(int, operation);
        QFETCH(bool, upgradeCut);
        bool questioned = false;
        prompts::setQuestion([&](QWidget*, const QString&, const QString&, QMessageBox::StandardButton) {
            questioned = true;
            return QMessageBox::No;
        });
        // A list instead of a flag: comparing it with {0} proves both the exit code and that exit
        // was called exactly once.
        QList<int> exits;
        int quits = 0;
        // Starts from the window's current desktop functions and replaces only the two that end
        // the program, so the others keep working.
        MainWindow::Desktop desktop = window->desktop();
        desktop.exit = [&](int code) { exits.append(code); };
        desktop.quit = [&] { ++quits; };
        window->setDesktop(desktop);
        window->show();
        apply(FrontState{2, false, 0, operation});

        window->endWithoutQuestions(QStringLiteral("SIGTERM"));
        QVERIFY(!questioned);
        QCOMPARE(exits, QList<int>{0});
        QCOMPARE(quits, 0);
        const QString log = Access::logView(*window)->toPlainText();
        QVERIFY2(log.contains(i18n::text(QStringLiteral("收到结束信号")) + QStringLiteral(" · SIGTERM · ")
                              + i18n::text(QStringLiteral("安全关闭"))),
                 qPrintable(log));
        // The second log entry is expected only if an upgrade was running. In the idle row the
        // same text must be missing.
        QCOMPARE(log.contains(i18n::text(QStringLiteral("固件升级中断")) + QStringLiteral(" · ")
                              + i18n::text(QStringLiteral("程序收到结束信号")) + QStringLiteral(" · SIGTERM")),
                 upgradeCut);
    }

    // Sets no question function, so the window falls back to its real message box. The box opens
    // inside close() and blocks there until it is answered.
    void theDefaultQuestionDefaultsToNo()
    {
        window->show();
        apply(FrontState{2, false, 0, 4});
        bool defaultWasNo = false;
        // Queued before close(), because the call runs in the event loop of the modal box. If no
        // box opens, it has not run by the time of the checks, defaultWasNo stays false and the
        // test fails.
        QTimer::singleShot(0, window.get(), [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            defaultWasNo = box->defaultButton() == box->button(QMessageBox::No);
            box->button(QMessageBox::No)->click();
        });
        window->close();
        QVERIFY(defaultWasNo);
        QVERIFY(window->isVisible());
    }

    // Emits the samples without returning to the event loop, so the timer cannot expire in
    // between. The first sample starts it; the others only replace the values waiting to be shown.
    void footerCoalescesABurst()
    {
        // The front delivers motion-rate events in batches: a whole burst
        // arrives within one pass of the event loop.
        QTimer& timer = Access::metricsTimer(*window);
        const QList<QLabel*>& labels = Access::telemetryLabels(*window);
        Telemetry t;
        for (int i = 1; i <= 1000; ++i) {
            t.position = i * 0.01f;
            t.velocity = -i * 0.5f;
            t.torque = i;
            t.motorTemperature = 20 + i * 0.001f;
            t.driverTemperature = 30 + i * 0.002f;
            emit front->telemetryReceived(t);
        }
        QVERIFY(timer.isActive());
        QVERIFY(timer.isSingleShot());
        QCOMPARE(timer.interval(), 50);
        for (QLabel* label : labels)
            QCOMPARE(label->text(), QStringLiteral("—"));  // nothing formatted per sample

        QVERIFY(Access::fire(timer));
        // The values of the last sample, i = 1000: 1000 * 0.01 = 10.00, -1000 * 0.5 = -500.00,
        // 1000.00, 20 + 1 = 21.00 and 30 + 2 = 32.00. The order is that of the labels: position,
        // velocity, torque, motor and driver temperature.
        const QStringList newest{"10.00", "-500.00", "1000.00", "21.00", "32.00"};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(labels.at(i)->text(), newest.at(i));
        QVERIFY(!timer.isActive());

        // A running timer is not restarted: the next redraw is no later
        // than 50 ms after the first sample of the next burst.
        emit front->telemetryReceived(Telemetry{});
        const auto deadline = timer.remainingTime();
        emit front->telemetryReceived(t);
        QVERIFY(timer.remainingTime() <= deadline);
        // Here the timer runs out by itself instead of being fired. The zeros of the first sample
        // are not what remains: the second one arrived before the redraw and wins.
        QTRY_COMPARE(labels.at(0)->text(), QStringLiteral("10.00"));
    }

    // While the multi-joint task runs, single-joint samples are not shown:
    // the footer shows the report's values for the session's joint, or "—".
    void footerFollowsTheMultiJointReport()
    {
        QTimer& timer = Access::metricsTimer(*window);
        const QList<QLabel*>& labels = Access::telemetryLabels(*window);
        const auto shown = [&labels] {
            QStringList texts;
            for (QLabel* label : labels)
                texts << label->text();
            return texts;
        };
        const QStringList dashes(5, QStringLiteral("—"));
        Telemetry single;
        single.position = 0.97f;
        single.motorTemperature = 40;
        apply(FrontState{2, true});
        emit front->telemetryReceived(single);
        QVERIFY(Access::fire(timer));
        QCOMPARE(shown().at(0), QStringLiteral("0.97"));

        // The task starts: the single-joint sample is gone at once.
        front->session.address.id = 1;
        apply(FrontState{2, true, 0, 5});
        QCOMPARE(shown(), dashes);
        emit front->telemetryReceived(single);
        // No redraw may be pending: the sample was ignored on arrival, not merely hidden at the
        // time of drawing.
        QVERIFY(!Access::fire(timer));
        QCOMPARE(shown(), dashes);

        MultiReport report;
        report.active = true;
        JointSample other;
        other.node = 2;
        // The other joint has answered and carries 1.5. If the footer took the first entry, or any
        // that has answered, this value would show up. The own entry keeps received at its default
        // and counts as silent.
        other.received = 10;
        other.feedback.position = 1.5f;
        JointSample own;
        own.node = 1;
        report.joints = {other, own};
        emit front->multiUpdate(report);  // the session's joint has not answered yet
        QVERIFY(!Access::fire(timer));
        QCOMPARE(shown(), dashes);

        report.joints[1].received = 3;
        report.joints[1].feedback.position = 0.5f;
        report.joints[1].feedback.velocity = -0.25f;
        report.joints[1].feedback.torque = 1.0f;
        report.joints[1].feedback.motorTemperature = 33.0f;
        report.joints[1].feedback.driverTemperature = 35.5f;
        emit front->multiUpdate(report);
        QVERIFY(Access::fire(timer));
        QCOMPARE(shown(), QStringList({"0.50", "-0.25", "1.00", "33.00", "35.50"}));

        // A copy taken before the joint is removed, to fill the footer again further down.
        const MultiReport withOwnValues = report;
        // The list is {node 2, node 1}, so the last entry is the session's joint. The dashes must
        // then appear without firing the timer.
        report.joints.removeLast();  // the session's joint left the task
        emit front->multiUpdate(report);
        QCOMPARE(shown(), dashes);

        // The task ended: the report's values go, single-joint samples are
        // shown again, reports are not.
        emit front->multiUpdate(withOwnValues);
        QVERIFY(Access::fire(timer));
        QCOMPARE(shown().at(0), QStringLiteral("0.50"));
        // Clearing happens on the change of state itself. The 0.50 from the report must not stay
        // until the next sample arrives.
        apply(FrontState{2, true});
        QCOMPARE(shown(), dashes);
        emit front->multiUpdate(report);
        emit front->telemetryReceived(single);
        QVERIFY(Access::fire(timer));
        QCOMPARE(shown().at(0), QStringLiteral("0.97"));
    }

    void statusWordBannerFollowsItsJoint()
    {
        QFrame* banner = Access::statusWordBanner(*window);
        QLabel* value = Access::statusWordValueLabel(*window);
        QVERIFY(!banner->isVisibleTo(window.get()));
        // Both addresses are set to the same joint before the inspection starts: the banner binds
        // to a joint at that moment and later compares incoming words with the front's address.
        front->session.address.id = 10;
        front->address = front->session.address;
        apply(FrontState{2, false, 0, 2});
        QVERIFY(banner->isVisibleTo(window.get()));
        QCOMPARE(banner->property("statusState").toString(), QStringLiteral("waiting"));
        QCOMPARE(value->text(), "STATUSWORD · " + i18n::text("等待真实应答或设备主动上报"));

        emit front->inspectionStatusWordChanged(0, QString());
        QCOMPARE(value->text(), "STATUSWORD · J10\n" + i18n::text("状态正常"));
        QCOMPARE(banner->property("statusState").toString(), QStringLiteral("normal"));
        QVERIFY(named("statusWordClear")->isEnabled());

        // 0x0005 is binary 101, so bits 0 and 2 are set. With the heading that makes three lines,
        // hence two line breaks.
        emit front->inspectionStatusWordChanged(0x0005, QString());
        QCOMPARE(banner->property("statusState").toString(), QStringLiteral("fault"));
        QCOMPARE(value->text().count('\n'), 2);  // one line per set bit
        const QString shown = value->text();

        // Joint 11's word while the banner is bound to joint 10.
        front->address.id = 11;
        // A zero word would turn the banner to normal if it were accepted, so the unchanged fault
        // text shows that it was dropped.
        emit front->inspectionStatusWordChanged(0x0000, QString());
        QCOMPARE(value->text(), shown);
        front->address.id = 10;

        // Clears the display only. The inspection goes on, the text announces the wait for a new
        // answer, and the button is disabled as there is nothing left to clear.
        named<QPushButton>("statusWordClear")->click();
        QCOMPARE(value->text(), "STATUSWORD · " + i18n::text("显示已清除，等待新应答"));
        QVERIFY(!named("statusWordClear")->isEnabled());

        apply(FrontState{2});
        QVERIFY(!banner->isVisibleTo(window.get()));
        QVERIFY(!Access::statusWordAddress(*window));
        // The connection is still in state 2. The property reads "disconnected" because the banner
        // is no longer bound to a joint.
        QCOMPARE(banner->property("statusState").toString(), QStringLiteral("disconnected"));
    }

    void refreshAndVersionLabels()
    {
        emit front->refreshRateChanged(0);
        QLabel* rate = named<QLabel>("refreshRate");
        // The label uses the full-width colon in Chinese and a plain one with a space in English.
        const QString colon = i18n::isEnglish() ? QStringLiteral(": ") : QStringLiteral("：");
        QCOMPARE(rate->text(), i18n::text("刷新率") + colon + QStringLiteral("0 Hz"));
        QCOMPARE(rate->property("active").toBool(), false);
        emit front->refreshRateChanged(998);
        QCOMPARE(rate->text(), i18n::text("刷新率") + colon + QStringLiteral("998 Hz"));
        QCOMPARE(rate->property("active").toBool(), true);
    }

    void disconnectClosesBothRecordings()
    {
        // End to end on the simulated drive: connect, record, disconnect.
        DeviceRegistry& registry = Access::registry(*window);
        QVERIFY(registry.addBoard(BoardProfile{"127.0.0.5", 5000000, QString::fromLatin1(defaultProtocolId)}));
        QVERIFY(registry.addMotor(DeviceAddress{"127.0.0.5", 0, 1}));
        QComboBox* selector = Access::deviceSelector(*window);
        selector->setCurrentIndex(selector->findText("127.0.0.5 / CAN 0 / M1"));
        // findText() gives -1 for an unknown entry, which would leave the selector empty; this
        // check catches that before connecting.
        QCOMPARE(selector->currentText(), QStringLiteral("127.0.0.5 / CAN 0 / M1"));
        QPushButton* connect = Access::connectButton(*window);
        QVERIFY(connect->isEnabled());
        connect->click();
        // The state now comes from the device thread, not from apply(). The macro keeps the event
        // loop running until the change arrives or ten seconds have passed.
        QTRY_VERIFY_WITH_TIMEOUT(front->connectionState == 2, 10000);
        QCOMPARE(Access::deviceSelector(*window)->currentText(), front->session.address.key());

        RecordingService& motion = Access::recorder(*window);
        RecordingService& temperature = Access::temperatureRecorder(*window);
        QVERIFY(motion.start(false));
        QVERIFY(temperature.start(true));
        Telemetry t;
        t.motorTemperature = 31.5f;
        emit front->telemetryReceived(t);
        QVERIFY(Access::fire(Access::metricsTimer(*window)));
        QCOMPARE(Access::telemetryLabels(*window).at(3)->text(), QStringLiteral("31.50"));

        // The same button now disconnects. No recording is stopped explicitly, so the closed files
        // below are the work of the disconnect alone.
        connect->click();
        QTRY_VERIFY_WITH_TIMEOUT(front->connectionState == 0, 10000);
        QVERIFY(!motion.file.isOpen());
        QVERIFY(!temperature.file.isOpen());
        for (QLabel* label : Access::telemetryLabels(*window))
            QCOMPARE(label->text(), QStringLiteral("—"));
        // A redraw still pending would write the last sample over the dashes after the disconnect.
        QVERIFY(!Access::metricsTimer(*window).isActive());
    }

    void telemetryReachesTheTemperatureRecording()
    {
        RecordingService& temperature = Access::temperatureRecorder(*window);
        QVERIFY(temperature.start(true));
        Telemetry t;
        t.time = 1.25;
        t.motorTemperature = 41.5f;
        t.driverTemperature = 37.25f;
        emit front->telemetryReceived(t);
        // The path is taken while the recording is open, and the recording is stopped before the
        // file is read, so that the row is complete on disk.
        const QString path = temperature.file.fileName();
        temperature.stop();

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.size(), 3);  // the header, one row and the empty rest after it
        // The time has six decimals and the temperatures two. The driver comes before the motor
        // here, the reverse of the footer's order. Only the end of the row is compared, so what
        // precedes the time is left open.
        QVERIFY2(lines.at(1).endsWith(",1.250000,37.25,41.50"), lines.at(1).constData());
    }

    // The start of a stream leaves a running motion recording open, and its end closes the file
    // without a call to stop() from the test.
    void recordersFollowTheStream()
    {
        RecordingService& motion = Access::recorder(*window);
        QVERIFY(motion.start(false));
        emit front->motionStateChanged(true);
        QVERIFY(motion.file.isOpen());
        emit front->motionStateChanged(false);
        QVERIFY(!motion.file.isOpen());
    }
};

// The class with Q_OBJECT is defined in this source file, so its generated code has to be included
// below, after the class.
BRACKWELL_UI_TEST_MAIN(MainWindowStatusTest)
#include "tst_mainwindow_status.moc"

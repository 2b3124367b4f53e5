/*
 * Drives the multi-joint page as a user would and checks what it sends and shows. Tests with the
 * bus front run against three simulated joints and wait for real progress, comparing both the last
 * report and the state of the simulated joint. The others publish a device state and inject
 * reports by hand, with a clock and timers that the test moves itself, so that they do not depend
 * on real time. In both kinds the page is shown and a scan or report has to create the cards
 * before their controls can be used. Questions are answered through f.answer, and f.whileAsking
 * runs code while one is open, to test that the page checks its conditions again before it sends.
 */
#include "tests/support/ui/MultiJointFixture.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/Localization.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QtTest>

#include <qcustomplot.h>

#include <cmath>

using namespace fenmoor;
using namespace fenmoor::test;
using Fixture = fenmoor::test::MultiJointFixture;

namespace {

// An upper limit and not a delay: the QTRY macros poll and go on as soon as the condition holds,
// so a fast machine does not wait.
constexpr int generous = 15000;  // ms

// Joints 1, 2 (big-endian) and 5 (zero-demand stop and latched capture).
void threeJoints(FakeBus& bus)
{
    bus.add(1);
    bus.add(2, true);
    bus.add(5).capabilities = 0x03;
}

QPushButton* button(const Fixture& f, const char* name) { return f.find<QPushButton>(QString::fromLatin1(name)); }
QLabel* label(const Fixture& f, const QString& name) { return f.find<QLabel>(name); }

// The muted status line at the bottom of the page.
QLabel* statusLine(const Fixture& f)
{
    // The cards have labels named "muted" too, so the search must stop at the page's direct
    // children. The status line is then the last match and the selection line, below, the first; a
    // new muted label at either end of the page would break one of them.
    const QList<QLabel*> muted = f.page->findChildren<QLabel*>("muted", Qt::FindDirectChildrenOnly);
    return muted.isEmpty() ? nullptr : muted.last();
}
QLabel* selectionLine(const Fixture& f)
{
    const QList<QLabel*> muted = f.page->findChildren<QLabel*>("muted", Qt::FindDirectChildrenOnly);
    return muted.isEmpty() ? nullptr : muted.first();
}

// Asks the simulated joint and not the report, so a test can tell a page that merely claims a
// state from a joint that is in it. An unknown node counts as not enabled.
bool busJointEnabled(FakeBus& bus, int node)
{
    const FakeBus::Joint* joint = bus.joint(node);
    return joint && joint->enabled;
}

}  // namespace

// The multi-joint page: scanning, the requests behind its buttons, the
// questions, the keep-alive, the node budget and how reports reach the cards.
class MultiJointPageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();

    // On the three-joint fake bus.
    void scanShowsOneCardPerJoint();
    void drivesTheJointsThroughTheirWholeRun();
    void keepAliveHoldsTheJointsWhileAnotherPageIsShown();

    // On published state and synthetic reports.
    void keepAliveOnlyWhileATaskIsActive();
    void nodeBudget_data();
    void nodeBudget();
    void anotherDataRateAllowsNoJoint();
    void enableQuestionNamesTheJoints();
    void questionSendsOnlyWhenNothingChanged_data();
    void questionSendsOnlyWhenNothingChanged();
    void setZeroNeedsTheSameEnableStateAfterItsQuestion();
    void jointCountChangeRebuildsTheCards();
    void hiddenPageWithATaskDoesNotRefreshFromReports();
    void fullReportHandlingAtMostEvery100Ms();
    void stateChangesClearTheCards();
    void scanRefusedWhileAnotherTaskRuns();
    void cardColumnsFollowThePageWidth();
};

void MultiJointPageTest::initTestCase_data() { addLanguageRows(); }

void MultiJointPageTest::init() { useRowLanguage(); }

void MultiJointPageTest::scanShowsOneCardPerJoint()
{
    Fixture f(Fixture::Front::Bus);
    threeJoints(f.bus);
    QVERIFY(f.connect());
    f.show();
    // The scan comes after show(), because the page ignores the scan button while it is not on
    // screen.
    QVERIFY(f.scan());

    QCOMPARE(f.cardCount(), 3);
    // Cards are named by node number and not by position, so the third card is J5 and there is no
    // J3.
    for (const char* name : {"pickJ1", "pickJ2", "pickJ5"}) {
        auto* pick = f.find<QCheckBox>(name);
        QVERIFY2(pick, name);
        QVERIFY(pick->isChecked());  // 500 Hz at 5 Mbit/s: five may be driven
    }
    QCOMPARE(f.requestCount(MultiAction::Scan), 1);
    QCOMPARE(statusLine(f)->text(), f.lastReport.text);
    // The line starts with picked / budget: three joints picked of the five that 500 Hz at 5
    // Mbit/s allows.
    QVERIFY(selectionLine(f)->text().startsWith(QStringLiteral("已选 3 / 5")));
    QVERIFY(selectionLine(f)->text().endsWith(QStringLiteral("5 Mbps")));
    QVERIFY(button(f, "multiEnable")->isEnabled());
    QVERIFY(button(f, "multiStart")->isEnabled());
}

void MultiJointPageTest::drivesTheJointsThroughTheirWholeRun()
{
    Fixture f(Fixture::Front::Bus);
    threeJoints(f.bus);
    QVERIFY(f.connect());
    f.show();
    QVERIFY(f.scan());
    const QList<int> all{1, 2, 5};

    // Enable after the question.
    f.answer = QMessageBox::No;
    // Answered with no first: the question appears, but no request may follow it.
    button(f, "multiEnable")->click();
    QCOMPARE(f.questions.size(), 1);
    QCOMPARE(f.requestCount(MultiAction::Enable), 0);
    f.answer = QMessageBox::Yes;
    button(f, "multiEnable")->click();
    QCOMPARE(f.questions.last().title, QStringLiteral("确认使能 J1、J2、J5"));
    QVERIFY(f.waitForEnabled(all, true));
    // waitForEnabled goes by the reports; this loop confirms that the simulated joints agree.
    for (int node : all)
        QVERIFY(busJointEnabled(f.bus, node));

    // Send, then update one target.
    f.find<QDoubleSpinBox>("J2Target0")->setValue(0.3);
    f.find<QDoubleSpinBox>("J2Target2")->setValue(20);
    button(f, "multiStart")->click();
    QTRY_COMPARE_WITH_TIMEOUT(button(f, "multiStart")->text(), ui::i18n::text(QStringLiteral("更新下发")), generous);
    // Joint 2 is the big-endian one, so the value must also survive that byte order. The tolerance
    // of 1e-4 allows for float rounding, yet is far below the step from 0.3 to 0.6 that follows,
    // so an old target cannot pass for the new one.
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(f.bus.joint(2)->lastTarget.position - 0.3f) < 1e-4f, generous);
    QCOMPARE(f.find<QPushButton>("startJ2")->text(), ui::i18n::text(QStringLiteral("更新")));
    f.find<QDoubleSpinBox>("J2Target0")->setValue(0.6);
    f.find<QPushButton>("startJ2")->click();
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(f.bus.joint(2)->lastTarget.position - 0.6f) < 1e-4f, generous);
    // The card's own button updates joint 2 alone, although three joints are picked and sending.
    QCOMPARE(f.requestsOf(MultiAction::Send).last().nodes, QList<int>{2});

    // Stop one joint: it stays enabled, the others keep sending.
    f.find<QPushButton>("pauseJ1")->click();
    // The size is tested first because the macro evaluates the condition again on whichever report
    // is the latest, and indexing a shorter list would fail. Index 0 is joint 1 and index 1 is
    // joint 2.
    QTRY_VERIFY_WITH_TIMEOUT(f.lastReport.joints.size() == 3 && !f.lastReport.joints[0].sending
                                 && f.lastReport.joints[0].enabled && f.lastReport.joints[1].sending,
                             generous);

    // Disable one joint by its own button.
    f.find<QPushButton>("disableJ1")->click();
    QVERIFY(f.waitForEnabled({1}, false));
    QVERIFY(!busJointEnabled(f.bus, 1));
    QVERIFY(busJointEnabled(f.bus, 2));

    // The master stop disables everything.
    button(f, "multiStop")->click();
    QVERIFY(f.waitForEnabled(all, false));
    // The task may end a little after the joints are off, and the buttons change back only then,
    // so each step is awaited on its own.
    QTRY_VERIFY_WITH_TIMEOUT(!f.lastReport.active, generous);
    for (int node : all)
        QVERIFY(!busJointEnabled(f.bus, node));
    QTRY_COMPARE_WITH_TIMEOUT(button(f, "multiStart")->text(), ui::i18n::text(QStringLiteral("开始下发")), generous);

    // Set zero on a disabled joint, after its own question.
    QTRY_VERIFY_WITH_TIMEOUT(f.find<QPushButton>("homeJ5")->isEnabled(), generous);
    f.find<QPushButton>("homeJ5")->click();
    QCOMPARE(f.questions.last().title, QStringLiteral("J5 设置零点"));
    QCOMPARE(f.questions.last().text,
             QStringLiteral("将当前机械位置设为零点并写入设备。请确认已静止、失能且没有外部控制。继续？"));
    // Waits until the command has reached the simulated joint and not just until the page has sent
    // its request.
    QTRY_VERIFY_WITH_TIMEOUT(f.bus.count(5, 6) == 1, generous);
    QTRY_VERIFY_WITH_TIMEOUT(!f.lastReport.active, generous);
}

// Real time, once: the watchdog of the device service gives up after 800 ms
// without a request, so three seconds on another page prove the keep-alive.
void MultiJointPageTest::keepAliveHoldsTheJointsWhileAnotherPageIsShown()
{
    // The test waits three real seconds and its result does not hang on the language, so the other
    // language rows skip it.
    QFETCH_GLOBAL(QString, language);
    if (language != QLatin1String("zh_CN"))
        QSKIP("real-time test, run once");
    Fixture f(Fixture::Front::Bus);
    threeJoints(f.bus);
    QVERIFY(f.connect());
    f.show();
    QVERIFY(f.scan());
    button(f, "multiEnable")->click();
    const QList<int> all{1, 2, 5};
    QVERIFY(f.waitForEnabled(all, true));
    QVERIFY(f.lastReport.active);

    f.showOtherPage();
    // Cleared after enabling, so the counts cover just the time away from the page.
    f.bus.clearCounts();
    const int keepAlivesBefore = f.requestCount(MultiAction::KeepAlive);
    QTest::qWait(3000);
    for (int node : all) {
        QVERIFY2(busJointEnabled(f.bus, node), qPrintable(f.lastReport.text));
        QCOMPARE(f.bus.count(node, 1), 0);  // no disable went out
    }
    QVERIFY(f.lastReport.active);
    QVERIFY(!f.lastReport.text.contains(QStringLiteral("界面响应超时")));
    // 20 are due in 3 s; a loaded machine may drop a few.
    QVERIFY(f.requestCount(MultiAction::KeepAlive) - keepAlivesBefore >= 8);

    f.showPage();
    button(f, "multiStop")->click();
    QVERIFY(f.waitForEnabled(all, false));
    QTRY_VERIFY_WITH_TIMEOUT(!f.lastReport.active, generous);
}

void MultiJointPageTest::keepAliveOnlyWhileATaskIsActive()
{
    Fixture f;
    f.publish();
    f.show();
    f.report(Fixture::reportOf({Fixture::joint(1)}, false));
    // Fires the page's timer by name, so no real time has to pass. The timer may tick without a
    // task, but must then send nothing.
    QVERIFY(f.fire("multiKeepAlive"));
    QCOMPARE(f.requestCount(MultiAction::KeepAlive), 0);

    JointSample enabled = Fixture::joint(1);
    enabled.enabled = true;
    f.report(Fixture::reportOf({enabled}, true));
    // Leaving the page must not stop the keep-alive: the joints are still enabled and the device
    // service would give up without it.
    f.showOtherPage();
    QVERIFY(f.fire("multiKeepAlive"));
    QVERIFY(f.fire("multiKeepAlive"));
    QCOMPARE(f.requestCount(MultiAction::KeepAlive), 2);
    const Fixture::Request keepAlive = f.requestsOf(MultiAction::KeepAlive).first();
    // The keep-alive concerns the task as a whole, so it names no node.
    QVERIFY(keepAlive.nodes.isEmpty());
    QCOMPARE(keepAlive.rateHz, 500);

    f.report(Fixture::reportOf({Fixture::joint(1)}, false));
    QVERIFY(f.fire("multiKeepAlive"));
    QCOMPARE(f.requestCount(MultiAction::KeepAlive), 2);
}

void MultiJointPageTest::nodeBudget_data()
{
    QTest::addColumn<int>("bitrate");
    QTest::addColumn<int>("frequencyIndex");
    QTest::addColumn<int>("picked");
    QTest::addColumn<int>("budget");
    QTest::addColumn<bool>("startAllowed");

    // The index picks the rate: 0 is 250 Hz, 1 is 500 Hz and 2 is 1000 Hz. At 5 Mbit/s these allow
    // seven, five and two joints, and at 8 Mbit/s 1000 Hz allows three. A test picks at most
    // three, as many as are reported, so the second row is the one that goes over its budget.
    QTest::newRow("1000 Hz at 5 Mbit/s: two") << 5000000 << 2 << 2 << 2 << true;
    QTest::newRow("1000 Hz at 5 Mbit/s: a third is too many") << 5000000 << 2 << 3 << 2 << false;
    QTest::newRow("500 Hz at 5 Mbit/s: three of five") << 5000000 << 1 << 3 << 5 << true;
    QTest::newRow("1000 Hz at 8 Mbit/s: three") << 8000000 << 2 << 3 << 3 << true;
    QTest::newRow("250 Hz at 5 Mbit/s: seven") << 5000000 << 0 << 3 << 7 << true;
}

void MultiJointPageTest::nodeBudget()
{
    QFETCH(int, bitrate);
    QFETCH(int, frequencyIndex);
    QFETCH(int, picked);
    QFETCH(int, budget);
    QFETCH(bool, startAllowed);

    Fixture f;
    f.publish(2, bitrate);
    f.show();
    f.find<QComboBox>("multiFrequency")->setCurrentIndex(frequencyIndex);
    f.report(Fixture::reportOf({Fixture::joint(1), Fixture::joint(2), Fixture::joint(3)}));
    // Set explicitly, because the cards start with just the budget picked. A pick beyond the
    // budget is accepted here; the page answers it by switching off start and enable.
    for (int node = 1; node <= 3; ++node)
        f.find<QCheckBox>(QStringLiteral("pickJ%1").arg(node))->setChecked(node <= picked);

    const QString line = selectionLine(f)->text();
    // The spaces after the budget are part of the match, so that a budget of 5 is not confused
    // with a longer number that starts with 5.
    QVERIFY2(line.startsWith(QStringLiteral("已选 %1 / %2    ").arg(picked).arg(budget)), qPrintable(line));
    QCOMPARE(line.endsWith(QStringLiteral("请降低频率或减少节点")), !startAllowed);
    QCOMPARE(button(f, "multiStart")->isEnabled(), startAllowed);
    QCOMPARE(button(f, "multiEnable")->isEnabled(), startAllowed);

    // At 500 Hz the budget is five, so the three picks fit again. Changing the rate must refresh
    // the buttons and the hint without a new report.
    if (!startAllowed) {  // a lower rate allows them again
        f.find<QComboBox>("multiFrequency")->setCurrentIndex(1);
        QVERIFY(button(f, "multiStart")->isEnabled());
        QVERIFY(button(f, "multiEnable")->isEnabled());
        QVERIFY(selectionLine(f)->text().endsWith(QStringLiteral("5 Mbps")));
    }
}

void MultiJointPageTest::anotherDataRateAllowsNoJoint()
{
    Fixture f;
    // At 2 Mbit/s the budget is 0: nothing starts picked, and a pick made by hand is counted as 1
    // / 0 but does not open the start button.
    f.publish(2, 2000000);
    f.show();
    f.report(Fixture::reportOf({Fixture::joint(1), Fixture::joint(2)}));
    QVERIFY(!f.find<QCheckBox>("pickJ1")->isChecked());
    QVERIFY(!f.find<QCheckBox>("pickJ2")->isChecked());
    QVERIFY(!button(f, "multiStart")->isEnabled());
    f.find<QCheckBox>("pickJ1")->setChecked(true);
    QVERIFY(!button(f, "multiStart")->isEnabled());
    QVERIFY(selectionLine(f)->text().startsWith(QStringLiteral("已选 1 / 0")));
}

void MultiJointPageTest::enableQuestionNamesTheJoints()
{
    Fixture f;
    f.publish();
    f.show();
    JointSample one = Fixture::joint(1);
    JointSample three = Fixture::joint(3);
    // An unread mode adds the second line of the question. Joint 2 is unpicked below and so must
    // not be named in it.
    three.controlMode = -1;
    f.report(Fixture::reportOf({one, Fixture::joint(2), three}));
    f.find<QCheckBox>("pickJ2")->setChecked(false);
    f.answer = QMessageBox::No;
    button(f, "multiEnable")->click();
    QCOMPARE(f.questions.size(), 1);
    QCOMPARE(f.questions[0].title, QStringLiteral("确认使能 J1、J3"));
    QCOMPARE(f.questions[0].text,
             QStringLiteral("使能后关节可能产生力矩。请核对节点、工作模式和台架安全状态。\n"
                            "部分旧关节未返回模式，请确认其使用 V3 五参数控制。"));

    // A joint already sending adds its own warning.
    one.enabled = true;
    one.sending = true;
    // The mode is now known, so what remains to be seen in the next questions is the warning about
    // sending.
    three.controlMode = 0;
    f.report(Fixture::reportOf({one, Fixture::joint(2), three}, true));
    const QList<QPushButton*> enables = f.page->findChildren<QPushButton*>();
    QPushButton* enableThree = nullptr;
    for (QPushButton* b : enables) {
        // The enable button has no name and each card has one with the same text, so the parent it
        // shares with the pick box of J3 decides which is meant.
        if (b->objectName().isEmpty() && b->text() == ui::i18n::text(QStringLiteral("使能"))
            && b->parentWidget() == f.find<QCheckBox>("pickJ3")->parentWidget())
            enableThree = b;
    }
    QVERIFY(enableThree);
    QVERIFY(enableThree->isEnabled());
    enableThree->click();
    QCOMPARE(f.questions.size(), 2);
    QCOMPARE(f.questions[1].title, QStringLiteral("确认使能 J3"));
    // The warning looks at the joints being enabled, not at the whole page: J1 is sending, but
    // this question is about J3. The group question after it includes J1 and so has the warning.
    QVERIFY(!f.questions[1].text.contains(QStringLiteral("存在周期发送中的节点")));
    button(f, "multiEnable")->click();  // J1 (sending) and J3 picked
    QCOMPARE(f.questions.size(), 3);
    QVERIFY(f.questions[2].text.contains(QStringLiteral("\n存在周期发送中的节点，使能后将立即执行正在发送的参数。")));
    // The answer has been no since the start, so three questions must have led to no request.
    QCOMPARE(f.requestCount(MultiAction::Enable), 0);
}

void MultiJointPageTest::questionSendsOnlyWhenNothingChanged_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("sent");
    // The first column is a key that the test turns into a change made while the question is open.
    // The empty key changes nothing and is the one case where the request must go out.
    QTest::newRow("unchanged") << "" << true;
    QTest::newRow("answered no") << "no" << false;
    QTest::newRow("other adapter") << "ip" << false;
    QTest::newRow("other channel") << "channel" << false;
    QTest::newRow("other motor") << "motor" << false;
    QTest::newRow("connection lost") << "disconnected" << false;
    QTest::newRow("page left") << "hidden" << false;
}

void MultiJointPageTest::questionSendsOnlyWhenNothingChanged()
{
    QFETCH(QString, change);
    QFETCH(bool, sent);

    Fixture f;
    f.front->address.ip = QStringLiteral("127.0.0.7");
    f.front->address.channel = 0;
    f.front->address.id = 1;
    f.publish();
    f.show();
    f.report(Fixture::reportOf({Fixture::joint(1), Fixture::joint(3)}));
    // Runs while the question is open and before its answer is taken, so the "no" case can still
    // set the answer here. The address and connection are changed without a signal, so the page
    // has to read them again after the question instead of relying on a notification.
    f.whileAsking = [&] {
        if (change == "no")
            f.answer = QMessageBox::No;
        else if (change == "ip")
            f.front->address.ip = QStringLiteral("127.0.0.8");
        else if (change == "channel")
            f.front->address.channel = 1;
        else if (change == "motor")
            f.front->address.id = 3;
        else if (change == "disconnected")
            f.front->connectionState = 0;
        else if (change == "hidden")
            f.showOtherPage();
    };
    button(f, "multiEnable")->click();
    QCOMPARE(f.questions.size(), 1);
    QCOMPARE(f.requestCount(MultiAction::Enable), sent ? 1 : 0);
    if (sent) {
        const Fixture::Request request = f.requestsOf(MultiAction::Enable).first();
        QCOMPARE(request.nodes, (QList<int>{1, 3}));
        QCOMPARE(request.rateHz, 500);
        // Enabling carries the nodes and the rate but no targets; those belong to the send
        // request.
        QVERIFY(request.motions.isEmpty());
    }

    // The same checks guard the set-zero question.
    f.answer = QMessageBox::Yes;
    f.front->address.ip = QStringLiteral("127.0.0.7");
    f.front->address.channel = 0;
    f.front->address.id = 1;
    f.publish();
    f.showPage();
    f.report(Fixture::reportOf({Fixture::joint(1), Fixture::joint(3)}));
    QVERIFY(f.find<QPushButton>("homeJ3")->isEnabled());
    f.find<QPushButton>("homeJ3")->click();
    QCOMPARE(f.requestCount(MultiAction::SetZero), sent ? 1 : 0);
}

void MultiJointPageTest::setZeroNeedsTheSameEnableStateAfterItsQuestion()
{
    Fixture f;
    f.publish();
    f.show();
    JointSample latched = Fixture::joint(2);
    // With the latch an enabled joint may be zeroed, so the question can be opened in a state that
    // then changes beneath it.
    latched.capabilities = 0x02;
    latched.enabled = true;
    f.report(Fixture::reportOf({latched}, true));
    QPushButton* home = f.find<QPushButton>("homeJ2");
    QCOMPARE(home->text(), ui::i18n::text(QStringLiteral("锁存并设零")));
    QVERIFY(home->isEnabled());

    // The joint is disabled while the question is open: nothing is sent.
    f.whileAsking = [&] {
        // The joint is still there and could be zeroed while disabled, but the user agreed to the
        // latched procedure and its warning, so the answer no longer fits and the request is
        // dropped.
        JointSample disabled = latched;
        disabled.enabled = false;
        f.report(Fixture::reportOf({disabled}, true));
    };
    home->click();
    QCOMPARE(f.questions.last().text,
             QStringLiteral("记录卸力前的双编码器位置后关节会失能。确认负载有支撑、关节已静止，继续？"));
    QCOMPARE(f.requestCount(MultiAction::SetZero), 0);

    // The card goes while the question is open: nothing is sent, nothing breaks.
    f.whileAsking = [&] { f.report(Fixture::reportOf({Fixture::joint(4), Fixture::joint(5)})); };
    f.find<QPushButton>("homeJ2")->click();
    QCOMPARE(f.requestCount(MultiAction::SetZero), 0);
    // Objects given to deleteLater() go when their event is delivered. Sending these events here
    // makes the deletion happen inside the test, before the cards are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(f.cardCount(), 2);

    // The hook is removed and a plain case run, which shows that the page still works after the
    // card was lost.
    f.whileAsking = {};
    f.find<QPushButton>("homeJ4")->click();
    QCOMPARE(f.requestCount(MultiAction::SetZero), 1);
    QCOMPARE(f.requestsOf(MultiAction::SetZero).first().nodes, QList<int>{4});
}

void MultiJointPageTest::jointCountChangeRebuildsTheCards()
{
    Fixture f;
    f.publish();
    f.show();
    JointSample one = Fixture::joint(1);
    one.received = 1;
    one.feedbackSamples = {Telemetry{0.1, 0.5f, 0, 0, 30, 31}};
    f.report(Fixture::reportOf({one, Fixture::joint(2), Fixture::joint(3)}));
    QCOMPARE(f.cardCount(), 3);
    auto* position = f.find<QCustomPlot>("multiPlot0");
    QVERIFY(position);
    f.find<QDoubleSpinBox>("J1Target0")->setValue(0.7);

    // While a scan runs a smaller report leaves the cards alone.
    MultiReport scanning = Fixture::reportOf({Fixture::joint(1)});
    // A scan can report the joints one after another, so a shorter list during it does not mean
    // that joints have gone.
    scanning.scanning = true;
    f.report(scanning);
    QCOMPARE(f.cardCount(), 3);

    f.report(Fixture::reportOf({Fixture::joint(1), Fixture::joint(3)}));
    QCOMPARE(f.cardCount(), 2);
    QVERIFY(!f.find<QCheckBox>("pickJ2"));
    // Joint 1 is in both reports, yet its card is a new one: the 0.7 entered above is lost with
    // the old card.
    QCOMPARE(f.find<QDoubleSpinBox>("J1Target0")->value(), 0.0);  // settings are not kept
}

void MultiJointPageTest::hiddenPageWithATaskDoesNotRefreshFromReports()
{
    Fixture f;
    f.publish();
    f.show();
    JointSample joint = Fixture::joint(1);
    joint.enabled = true;
    f.report(Fixture::reportOf({joint}, true));
    QCOMPARE(button(f, "multiStart")->text(), ui::i18n::text(QStringLiteral("开始下发")));

    f.showOtherPage();
    // Well past the 100 ms limit on full updates, so if the page does not refresh it is because it
    // is hidden and not because the report came too soon.
    f.clockMs += 1000;
    joint.sending = true;
    f.report(Fixture::reportOf({joint}, true));
    // The card's own lines follow its change...
    QCOMPARE(f.find<QPushButton>("startJ1")->text(), ui::i18n::text(QStringLiteral("更新")));
    // ...but the page's enable states wait.
    QCOMPARE(button(f, "multiStart")->text(), ui::i18n::text(QStringLiteral("开始下发")));
    QVERIFY(f.find<QComboBox>("multiFrequency")->isEnabled());

    // Shows that the page had taken in the report and merely put off the refresh: the signal
    // brings no new data, but the button now reads as sending and the rate box is locked.
    emit f.front->stateChanged();  // the front's state change still refreshes
    QCOMPARE(button(f, "multiStart")->text(), ui::i18n::text(QStringLiteral("更新下发")));
    QVERIFY(!f.find<QComboBox>("multiFrequency")->isEnabled());

    // Without a task a hidden page refreshes from reports.
    joint.sending = false;
    joint.enabled = false;
    // The page is still hidden here; the report without a running task is enough to refresh it.
    f.report(Fixture::reportOf({joint}, false));
    QCOMPARE(button(f, "multiStart")->text(), ui::i18n::text(QStringLiteral("开始下发")));
}

void MultiJointPageTest::fullReportHandlingAtMostEvery100Ms()
{
    Fixture f;
    f.publish();
    f.show();
    JointSample joint = Fixture::joint(1);
    joint.enabled = true;
    joint.sending = true;
    joint.sent = 10;
    joint.received = 10;
    f.report(Fixture::reportOf({joint}, true));  // the first is a full update
    auto* stats = label(f, "statsJ1");
    QVERIFY(stats->text().startsWith(QStringLiteral("发送 10　接收 10")));

    joint.sent = 20;
    joint.received = 20;
    // The limit is exact: 99 ms after the last full update is too soon, and one more makes 100 and
    // passes. Higher counters alone do not count as a change of the card, so the line keeps
    // showing 10.
    f.clockMs += 99;
    f.report(Fixture::reportOf({joint}, true));
    QVERIFY(stats->text().startsWith(QStringLiteral("发送 10　")));  // unchanged card, too soon

    f.clockMs += 1;
    f.report(Fixture::reportOf({joint}, true));
    QVERIFY(stats->text().startsWith(QStringLiteral("发送 20　接收 20")));

    // A changed card rewrites its lines at once.
    joint.sent = 30;
    // The clock stands still here, so it is the changed reply flag that lets the new count of 30
    // through.
    joint.awaitingReply = true;
    f.report(Fixture::reportOf({joint}, true));
    QVERIFY(stats->text().startsWith(QStringLiteral("发送 30　")));
    QCOMPARE(label(f, "statsJ1")->text().contains(QStringLiteral("丢包率 0.000%")), true);
}

void MultiJointPageTest::stateChangesClearTheCards()
{
    Fixture f;
    f.publish();
    f.show();
    f.report(Fixture::reportOf({Fixture::joint(1), Fixture::joint(2)}, false, QStringLiteral("当前通道发现 2 个节点")));
    QCOMPARE(statusLine(f)->text(), QStringLiteral("当前通道发现 2 个节点"));

    // A configuration task while no multi-joint task runs.
    f.publish(2, 5000000, DeviceOperation::Parameters);
    QCOMPARE(f.cardCount(), 0);
    QCOMPARE(statusLine(f)->text(), QStringLiteral("配置会话已变更，请手动重新扫描"));

    f.publish();
    // Same change as before, but now with a task running: dropping the cards would take away the
    // controls of joints that may be enabled.
    f.report(Fixture::reportOf({Fixture::joint(1)}, true));
    f.publish(2, 5000000, DeviceOperation::Parameters);
    QCOMPARE(f.cardCount(), 1);  // a running task keeps them

    f.publish(0);
    QCOMPARE(f.cardCount(), 0);
    QCOMPARE(statusLine(f)->text(), QStringLiteral("连接后请点击“扫描关节”"));
    QVERIFY(!button(f, "multiScan")->isEnabled());
    // Reports are ignored while disconnected, their task flag is taken.
    f.report(Fixture::reportOf({Fixture::joint(1)}, true));
    QCOMPARE(f.cardCount(), 0);
    QVERIFY(f.fire("multiKeepAlive"));
    QCOMPARE(f.requestCount(MultiAction::KeepAlive), 1);
}

void MultiJointPageTest::scanRefusedWhileAnotherTaskRuns()
{
    Fixture f;
    f.publish();
    QLabel* status = statusLine(f);
    QCOMPARE(status->text(), ui::i18n::text(QStringLiteral("连接后请点击“扫描关节”，查询当前 CAN 通道")));
    button(f, "multiScan")->click();  // not on screen: nothing
    QCOMPARE(f.requestCount(MultiAction::Scan), 0);

    f.show();
    // Set without a signal, so the click itself has to check for other tasks; the button still
    // looks usable.
    f.front->linearityActive = true;
    button(f, "multiScan")->click();
    QCOMPARE(f.requestCount(MultiAction::Scan), 0);
    QCOMPARE(status->text(), QStringLiteral("请先结束其他任务并失能，再扫描关节"));

    f.front->linearityActive = false;
    // Puts one card on the page so that its removal by the scan can be seen.
    f.report(Fixture::reportOf({Fixture::joint(1)}));
    button(f, "multiScan")->click();
    QCOMPARE(f.requestCount(MultiAction::Scan), 1);
    QCOMPARE(f.cardCount(), 0);  // a scan clears the cards at once
    QVERIFY(!button(f, "multiScan")->isEnabled());
    const Fixture::Request scan = f.requestsOf(MultiAction::Scan).first();
    // A scan looks for joints on the channel and so names none.
    QVERIFY(scan.nodes.isEmpty());
    QCOMPARE(scan.rateHz, 500);
}

void MultiJointPageTest::cardColumnsFollowThePageWidth()
{
    Fixture f;
    f.publish();
    f.show(1366, 900);
    f.report(Fixture::reportOf({Fixture::joint(1), Fixture::joint(2), Fixture::joint(3)}));
    const auto frameOf = [&](int node) {
        return f.find<QCheckBox>(QStringLiteral("pickJ%1").arg(node))->parentWidget();
    };
    // Layout is done in later turns of the event loop, so the positions are polled. At 1366 pixels
    // J1 and J2 share a row and J3 starts the next.
    QTRY_VERIFY(frameOf(3)->isVisible() && frameOf(3)->geometry().top() > frameOf(1)->geometry().top());
    QCOMPARE(frameOf(2)->geometry().top(), frameOf(1)->geometry().top());

    f.host->resize(1000, 900);
    // At 1000 pixels there is room for one column, so each card lies below the one before it.
    QTRY_VERIFY(frameOf(2)->geometry().top() > frameOf(1)->geometry().top());
    QVERIFY(frameOf(3)->geometry().top() > frameOf(2)->geometry().top());
}

BRACKWELL_UI_TEST_MAIN(MultiJointPageTest)
#include "tst_multijoint_page.moc"

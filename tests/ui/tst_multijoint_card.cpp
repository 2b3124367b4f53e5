/*
 * Checks one joint card of the multi-joint page through the real widgets. A test publishes a
 * device state, shows the page and then feeds it a synthetic report; the cards are built from that
 * report, so a widget may be looked up only after it. Expectations are read back from the labels,
 * buttons and boxes, or from the requests that the fixture records after a click. The data
 * functions hold the tables for loss colours, state lines and zeroing rules, and their rows run
 * once for each language row. Texts compared with a bare literal are expected to be the same in
 * each language, while those passed through ui::i18n::text follow the language in use.
 */
#include "tests/support/ui/MultiJointFixture.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "core/protocol/StatusWordCatalog.h"
#include "ui/Localization.h"
#include "ui/pages/MultiJointCard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QtTest>

using namespace fenmoor;
using namespace fenmoor::test;
using Fixture = fenmoor::test::MultiJointFixture;
namespace mj = fenmoor::ui::multijoint;

namespace {

// Nodes are numbered from 1 without gaps, so joints(3) gives J1, J2 and J3, and a count of 0 gives
// an empty list.
QList<JointSample> joints(int count)
{
    QList<JointSample> list;
    for (int node = 1; node <= count; ++node)
        list.append(Fixture::joint(node));
    return list;
}

// The card frame of a node: the parent of its pick box.
QWidget* frameOf(const Fixture& f, int node)
{
    // Gives null when the node has no card. The two helpers below use the result directly, so call
    // them only after a report that contains the node.
    auto* pick = f.find<QCheckBox>(QStringLiteral("pickJ%1").arg(node));
    return pick ? pick->parentWidget() : nullptr;
}

QPushButton* enableOf(const Fixture& f, int node)
{
    // The card's enable button is the one without an object name; disable, home, start and pause
    // are found by theirs. Giving it a name, or adding another unnamed button ahead of it, would
    // break this search.
    for (QPushButton* b : frameOf(f, node)->findChildren<QPushButton*>()) {
        if (b->objectName().isEmpty())
            return b;
    }
    return nullptr;
}

// Takes the first label named "muted" inside the card. The state line must stay ahead of any other
// muted label in the card, and first() needs at least one match.
QLabel* stateLineOf(const Fixture& f, int node) { return frameOf(f, node)->findChildren<QLabel*>("muted").first(); }

}  // namespace

// One joint card: its controls, its enable rules and its lines.
class MultiJointCardTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();

    void builtWithItsNamesAndFields();
    void lossRate_data();
    void lossRate();
    void stateLine_data();
    void stateLine();
    void statusWordLineFollowsValidWords();
    void faultyJointCanOnlyBeDisabled();
    void followLeavesOnlyTheGainsEditable();
    void sevenPicksAtMost();
    void onlyTheBudgetStartsPicked();
    void zeroingAnEnabledJointNeedsTheLatch_data();
    void zeroingAnEnabledJointNeedsTheLatch();
    void sendCarriesTheCardsFields();
};

// Qt Test takes the rows added here as global data, so each test function runs once per language,
// multiplied by its own rows where it has a data function.
void MultiJointCardTest::initTestCase_data() { addLanguageRows(); }

// Runs before each test function and each data row, so the language is set before the fixture
// builds any widget.
void MultiJointCardTest::init() { useRowLanguage(); }

void MultiJointCardTest::builtWithItsNamesAndFields()
{
    Fixture f;
    f.publish();
    f.show();
    f.report(Fixture::reportOf(joints(3)));

    struct Field {
        const char* name;
        double minimum, maximum;
        int decimals;
    };
    // The order of the five targets is fixed by index: sendCarriesTheCardsFields shows them
    // arriving as position, velocity, kp, kd and torque. So J3Target2 is kp with a range of 0 to
    // 1023, and J3Target3 is kd with 0 to 51.
    const Field fields[] = {{"J3Target0", -100, 100, 4}, {"J3Target1", -100, 100, 3}, {"J3Target2", 0, 1023, 1},
                            {"J3Target3", 0, 51, 1},     {"J3Target4", -500, 500, 3}, {"ampJ3", 0, 100, 4},
                            {"freqJ3", 0, 20, 3},        {"offsetJ3", -100, 100, 4}};
    for (const Field& expected : fields) {
        auto* box = f.find<QDoubleSpinBox>(expected.name);
        // The pointer is checked before it is used, and the name is the failure message, because
        // the loop alone would not tell which field was absent.
        QVERIFY2(box, expected.name);
        QCOMPARE(box->minimum(), expected.minimum);
        QCOMPARE(box->maximum(), expected.maximum);
        QCOMPARE(box->decimals(), expected.decimals);
        QCOMPARE(box->value(), 0.0);
        QCOMPARE(box->buttonSymbols(), QAbstractSpinBox::PlusMinus);
        // With keyboard tracking off, a typed number is reported when the edit ends and not after
        // each key, so half-typed values do not count as a change.
        QVERIFY(!box->keyboardTracking());
    }
    for (const char* name : {"disableJ3", "homeJ3", "startJ3", "pauseJ3"})
        QVERIFY2(f.find<QPushButton>(name), name);
    QCOMPARE(f.find<QCheckBox>("pickJ3")->text(), QStringLiteral("关节 J3"));
    QCOMPARE(f.find<QCheckBox>("sineJ3")->text(), QStringLiteral("MIT 位置跟随"));
    QVERIFY(!f.find<QCheckBox>("sineJ3")->isChecked());
    QCOMPARE(f.find<QPushButton>("disableJ3")->text(), ui::i18n::text(QStringLiteral("失能")));
    QCOMPARE(f.find<QLabel>("statusWordJ3")->textFormat(), Qt::PlainText);
    QCOMPARE(f.find<QLabel>("statusWordJ3")->text(), QStringLiteral("STATUSWORD · 0x0000 · 状态正常"));
    // With nothing sent there is no rate to compute, so a dash takes its place and the colour
    // stays the good one.
    QCOMPARE(f.find<QLabel>("statsJ3")->text(),
             QStringLiteral("发送 0　接收 0　丢失 0　<b style='color:#16a36e'>丢包率 —</b>"));
    QCOMPARE(stateLineOf(f, 3)->text(), QStringLiteral("已失能 · MIT"));
    QVERIFY(enableOf(f, 3));
    QCOMPARE(enableOf(f, 3)->text(), ui::i18n::text(QStringLiteral("使能")));

    // Each card's toggle carries its colour in the plot panel.
    for (int k = 0; k < 3; ++k) {
        QCheckBox* toggle = nullptr;
        // The toggle has no name used here, so it is found by its exact text. "J1" does not match
        // the pick box, whose text has a word before the joint. The index k is zero-based for
        // cardColour, while the text shows k + 1.
        for (QCheckBox* box : f.page->findChildren<QCheckBox*>()) {
            if (box->text() == QStringLiteral("J%1").arg(k + 1))
                toggle = box;
        }
        QVERIFY(toggle);
        QCOMPARE(toggle->styleSheet(), QStringLiteral("color:%1; font-weight:600;").arg(mj::cardColour(k).name()));
        QVERIFY(toggle->isChecked());
    }
    QVERIFY(mj::cardColour(0) != mj::cardColour(1));
}

void MultiJointCardTest::lossRate_data()
{
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<qint64>("lost");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("rate");
    QTest::newRow("nothing sent") << qint64(0) << qint64(0) << "#16a36e"
                                  << "—";
    QTest::newRow("none lost") << qint64(2000) << qint64(0) << "#16a36e"
                               << "0.000%";
    // The colour follows the exact ratio, not the rounded text. 2 of 2001 is 0.09995 %, which
    // prints as 0.100% but is still below the limit; 2 of 2000 is exactly 0.1 % and already warns.
    // The limit at 5 % is inclusive too: 100 of 2000 turns red.
    QTest::newRow("just below 0.1 %") << qint64(2001) << qint64(2) << "#16a36e"
                                      << "0.100%";
    QTest::newRow("0.1 % warns") << qint64(2000) << qint64(2) << "#e68b19"
                                 << "0.100%";
    QTest::newRow("5 % is bad") << qint64(2000) << qint64(100) << "#e44747"
                                << "5.000%";
}

void MultiJointCardTest::lossRate()
{
    QFETCH(qint64, sent);
    QFETCH(qint64, lost);
    QFETCH(QString, colour);
    QFETCH(QString, rate);

    Fixture f;
    f.publish();
    f.show();
    JointSample joint = Fixture::joint(1);
    joint.sent = sent;
    joint.lost = lost;
    // Keeps the three counters consistent, so the received figure in the expected text can be
    // worked out from the other two.
    joint.received = sent - lost;
    f.report(Fixture::reportOf({joint}));
    QCOMPARE(f.find<QLabel>("statsJ1")->text(),
             QStringLiteral("发送 %1　接收 %2　丢失 %3　<b style='color:%4'>丢包率 %5</b>")
                 .arg(sent)
                 .arg(sent - lost)
                 .arg(lost)
                 .arg(colour, rate));
}

void MultiJointCardTest::stateLine_data()
{
    QTest::addColumn<JointSample>("sample");
    QTest::addColumn<QString>("text");

    // Each row starts from an idle joint and changes just the fields it is about. Several rows set
    // two conditions at once; the expected text then shows which one takes precedence.
    const auto with = [](auto change) {
        JointSample s = Fixture::joint(1);
        change(s);
        return s;
    };
    QTest::newRow("zeroing wins") << with([](JointSample& s) { s.zeroing = s.awaitingReply = true; }) << "正在设零";
    QTest::newRow("awaiting a reply") << with([](JointSample& s) { s.awaitingReply = s.sending = true; }) << "等待应答";
    // An unconfirmed disable beats the plain wait for a reply while the reply is still awaited.
    // Once nothing is awaited, as in the next row, the same flag reads as a device fault.
    QTest::newRow("disable retried") << with([](JointSample& s) { s.awaitingReply = s.disableUnconfirmed = true; })
                                     << "失能未确认";
    QTest::newRow("disable unconfirmed") << with([](JointSample& s) { s.disableUnconfirmed = true; }) << "设备报告故障";
    // A nonzero status word hides the sending text, so a joint that is still sending shows its
    // fault first.
    QTest::newRow("fault before sending") << with([](JointSample& s) {
        s.statusWord = 0x0004;
        s.sending = true;
    }) << "设备报告故障";
    QTest::newRow("sending enabled") << with([](JointSample& s) { s.sending = s.enabled = true; })
                                     << "周期发送 · 已使能";
    QTest::newRow("sending disabled") << with([](JointSample& s) { s.sending = true; }) << "周期发送 · 已失能";
    // Waiting for the zero-demand feedback is a step of stopping, so it must win over the stopped
    // flag that is set along with it.
    QTest::newRow("zero demand") << with([](JointSample& s) { s.awaitingZeroDemand = s.stopped = true; })
                                 << "等待零给定反馈";
    QTest::newRow("stopped enabled") << with([](JointSample& s) { s.stopped = s.enabled = true; })
                                     << "已停发 · 使能保持";
    QTest::newRow("stopped disabled") << with([](JointSample& s) { s.stopped = true; }) << "已停发 · 已失能";
    QTest::newRow("enabled") << with([](JointSample& s) { s.enabled = true; }) << "已使能";
    // A value of -1 in jointState or controlMode means not read yet, and gets a text of its own
    // apart from a value that was read and differs, such as state 2 or mode 5 here.
    QTest::newRow("not at standstill") << with([](JointSample& s) { s.jointState = 2; }) << "设备非停机 · 可请求失能";
    QTest::newRow("other mode") << with([](JointSample& s) { s.controlMode = 5; }) << "非 MIT 模式";
    QTest::newRow("state unread") << with([](JointSample& s) { s.jointState = -1; }) << "状态待确认 · 可请求失能";
    QTest::newRow("mode unread") << with([](JointSample& s) { s.controlMode = -1; }) << "已失能 · MIT 兼容";
    QTest::newRow("idle MIT") << Fixture::joint(1) << "已失能 · MIT";
}

void MultiJointCardTest::stateLine()
{
    QFETCH(JointSample, sample);
    QFETCH(QString, text);
    // The text function is checked by itself first, then the same sample goes through a report. If
    // only the second comparison fails, the fault lies in how the card is filled and not in the
    // choice of text.
    QCOMPARE(mj::stateLineText(sample), text);

    Fixture f;
    f.publish();
    f.show();
    f.report(Fixture::reportOf({sample}));
    QCOMPARE(stateLineOf(f, 1)->text(), text);
}

void MultiJointCardTest::statusWordLineFollowsValidWords()
{
    Fixture f;
    f.publish();
    f.show();
    JointSample joint = Fixture::joint(3);
    // No valid word has arrived for this card yet, so the line says it is waiting instead of
    // showing 0x0000, which would read as a healthy joint.
    joint.statusWordValid = false;
    f.report(Fixture::reportOf({joint}));
    QLabel* line = f.find<QLabel>("statusWordJ3");
    QCOMPARE(line->text(), QStringLiteral("STATUSWORD · 等待设备上报"));

    joint.statusWordValid = true;
    joint.statusWord = 0x0005;
    f.report(Fixture::reportOf({joint}));
    // The expected lines come from the catalogue with the same translation function, so rewording
    // an entry does not break this test. What is fixed is the layout: the word in hex, then one
    // catalogue line per row, two for 0x0005.
    const QStringList lines = statusWordLines(0x0005, 3, true, [](const QString& s) { return ui::i18n::text(s); });
    QCOMPARE(lines.size(), 2);
    QCOMPARE(line->text(), QStringLiteral("STATUSWORD · 0x0005\n") + lines.join(QLatin1Char('\n')));
    QCOMPARE(line->property("statusTone").toString(), QStringLiteral("danger"));

    joint.statusWordValid = false;  // an unread word leaves the line
    f.report(Fixture::reportOf({joint}));
    QVERIFY(line->text().startsWith(QStringLiteral("STATUSWORD · 0x0005")));

    joint.statusWordValid = true;
    joint.statusWord = 0;
    f.report(Fixture::reportOf({joint}));
    QCOMPARE(line->text(), QStringLiteral("STATUSWORD · 0x0000 · 状态正常"));
    QCOMPARE(line->property("statusTone").toString(), QStringLiteral("success"));
}

void MultiJointCardTest::faultyJointCanOnlyBeDisabled()
{
    Fixture f;
    f.publish();
    f.show();
    JointSample faulty = Fixture::joint(2);
    // Any nonzero word would do for the state line. Joint 1 stays healthy, so the group buttons
    // below can be blocked only by joint 2.
    faulty.statusWord = 0x0010;
    f.report(Fixture::reportOf({Fixture::joint(1), faulty}));
    QCOMPARE(stateLineOf(f, 2)->text(), QStringLiteral("设备报告故障"));
    QVERIFY(!f.find<QPushButton>("startJ2")->isEnabled());
    QVERIFY(!f.find<QPushButton>("homeJ2")->isEnabled());
    QVERIFY(!enableOf(f, 2)->isEnabled());
    QVERIFY(!f.find<QCheckBox>("sineJ2")->isEnabled());
    QVERIFY(f.find<QPushButton>("disableJ2")->isEnabled());
    // Picked with the healthy joint, it holds back the whole group.
    QVERIFY(!f.find<QPushButton>("multiStart")->isEnabled());
    QVERIFY(!f.find<QPushButton>("multiEnable")->isEnabled());
    // Unpicking the faulty joint is enough to free the group buttons, without a new report; the
    // remaining pick, joint 1, is healthy.
    f.find<QCheckBox>("pickJ2")->setChecked(false);
    QVERIFY(f.find<QPushButton>("multiStart")->isEnabled());
    QVERIFY(f.find<QPushButton>("multiEnable")->isEnabled());

    f.find<QPushButton>("disableJ2")->click();
    QCOMPARE(f.requestCount(MultiAction::DisableNode), 1);
    QCOMPARE(f.requestsOf(MultiAction::DisableNode).first().nodes, QList<int>{2});
    // Disabling goes out without a question, so nothing delays it. Enabling and zeroing do ask
    // first.
    QVERIFY(f.questions.isEmpty());
}

void MultiJointCardTest::followLeavesOnlyTheGainsEditable()
{
    Fixture f;
    f.publish();
    f.show();
    f.report(Fixture::reportOf(joints(1)));
    QCheckBox* follow = f.find<QCheckBox>("sineJ1");
    // The follow fields share a parent panel, reached through one of them. isHidden() tells
    // whether the panel itself was hidden, so the check does not depend on whether its parents are
    // on screen.
    QWidget* panel = f.find<QDoubleSpinBox>("ampJ1")->parentWidget();
    QVERIFY(panel->isHidden());
    for (int i = 0; i < 5; ++i)
        QVERIFY(f.find<QDoubleSpinBox>(QStringLiteral("J1Target%1").arg(i))->isEnabled());

    follow->setChecked(true);
    QVERIFY(!panel->isHidden());
    // While following, position, velocity and torque (0, 1 and 4) are locked, and the gains kp and
    // kd (2 and 3) stay open.
    const bool editable[5] = {false, false, true, true, false};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(f.find<QDoubleSpinBox>(QStringLiteral("J1Target%1").arg(i))->isEnabled(), editable[i]);
    for (const char* name : {"ampJ1", "freqJ1", "offsetJ1"})
        QVERIFY2(f.find<QDoubleSpinBox>(name)->isEnabled(), name);

    follow->setChecked(false);
    QVERIFY(panel->isHidden());
    QVERIFY(!f.find<QDoubleSpinBox>("ampJ1")->isEnabled());
}

void MultiJointCardTest::sevenPicksAtMost()
{
    Fixture f;
    f.publish(2, 8000000);
    f.show();
    // The rate is chosen before the report, because the initial picks are made when the report
    // creates the cards.
    f.find<QComboBox>("multiFrequency")->setCurrentIndex(0);  // 250 Hz: seven
    f.report(Fixture::reportOf(joints(8)));
    for (int node = 1; node <= 7; ++node)
        QVERIFY(f.find<QCheckBox>(QStringLiteral("pickJ%1").arg(node))->isChecked());
    QCheckBox* eighth = f.find<QCheckBox>("pickJ8");
    QVERIFY(!eighth->isChecked());
    QVERIFY(!eighth->isEnabled());
    QVERIFY(f.find<QCheckBox>("pickJ7")->isEnabled());  // a picked box may always be unpicked

    // The eighth card's curves start hidden.
    QCheckBox* toggle8 = nullptr;
    for (QCheckBox* box : f.page->findChildren<QCheckBox*>()) {
        if (box->text() == QStringLiteral("J8"))
            toggle8 = box;
    }
    QVERIFY(toggle8);
    QVERIFY(!toggle8->isChecked());

    // Going from seven picks to six makes room, so the eighth box opens at once without a new
    // report.
    f.find<QCheckBox>("pickJ3")->setChecked(false);
    QVERIFY(eighth->isEnabled());
    QVERIFY(f.find<QPushButton>("multiStart")->isEnabled());
}

void MultiJointCardTest::onlyTheBudgetStartsPicked()
{
    Fixture f;
    f.publish(2, 5000000);
    f.show();
    // At 5 Mbit/s and 1000 Hz the budget is two joints, so of the three reported the first two
    // start picked and the third does not.
    f.find<QComboBox>("multiFrequency")->setCurrentIndex(2);  // 1000 Hz
    f.report(Fixture::reportOf(joints(3)));
    QVERIFY(f.find<QCheckBox>("pickJ1")->isChecked());
    QVERIFY(f.find<QCheckBox>("pickJ2")->isChecked());
    QVERIFY(!f.find<QCheckBox>("pickJ3")->isChecked());
}

void MultiJointCardTest::zeroingAnEnabledJointNeedsTheLatch_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("capabilities");
    QTest::addColumn<bool>("otherEnabled");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tooltip");
    const QString latch = QStringLiteral("锁存并设零");
    const QString plain = QStringLiteral("设零");
    const QString noLatch = QStringLiteral("此固件未提供双编锁存，请先失能。");
    const QString usual = QStringLiteral("仅操作本节点，保存后保持失能。");
    // Capability 0x02 is the latch; 0x01 does not count as one. An enabled joint may be zeroed
    // only with it, and without it the button keeps the latch text but is off, with a tool tip
    // that tells the user to disable first. In the last row joint 1 is itself disabled, yet the
    // enabled joint 2 blocks it.
    QTest::newRow("disabled") << false << 0 << false << true << plain << usual;
    QTest::newRow("enabled with the latch") << true << 0x02 << false << true << latch << usual;
    QTest::newRow("enabled without the latch") << true << 0x01 << false << false << latch << noLatch;
    QTest::newRow("another joint enabled") << false << 0 << true << false << plain << usual;
}

void MultiJointCardTest::zeroingAnEnabledJointNeedsTheLatch()
{
    QFETCH(bool, enabled);
    QFETCH(int, capabilities);
    QFETCH(bool, otherEnabled);
    QFETCH(bool, allowed);
    QFETCH(QString, text);
    QFETCH(QString, tooltip);

    Fixture f;
    f.publish();
    f.show();
    JointSample joint = Fixture::joint(1);
    joint.enabled = enabled;
    joint.capabilities = std::uint8_t(capabilities);
    JointSample other = Fixture::joint(2);
    other.enabled = otherEnabled;
    // The second argument is the task-active flag. It follows the enable states, so a report never
    // shows an enabled joint without a running task.
    f.report(Fixture::reportOf({joint, other}, enabled || otherEnabled));
    QPushButton* home = f.find<QPushButton>("homeJ1");
    QCOMPARE(home->isEnabled(), allowed);
    // The button's texts go through the table; the tool tips are not translated.
    QCOMPARE(home->text(), ui::i18n::text(text));
    QCOMPARE(home->toolTip(), tooltip);
}

void MultiJointCardTest::sendCarriesTheCardsFields()
{
    Fixture f;
    f.publish();
    f.show();
    f.report(Fixture::reportOf(joints(2)));
    // In target order: position 0.25, velocity -1.5, kp 30, kd 1.2, torque 0.75. Joint 1 keeps its
    // defaults, so a mix-up between the cards would show.
    const double values[5] = {0.25, -1.5, 30, 1.2, 0.75};
    for (int i = 0; i < 5; ++i)
        f.find<QDoubleSpinBox>(QStringLiteral("J2Target%1").arg(i))->setValue(values[i]);
    f.find<QCheckBox>("sineJ2")->setChecked(true);
    f.find<QDoubleSpinBox>("ampJ2")->setValue(0.5);
    f.find<QDoubleSpinBox>("freqJ2")->setValue(1.25);
    f.find<QDoubleSpinBox>("offsetJ2")->setValue(-0.1);
    f.find<QComboBox>("multiFrequency")->setCurrentIndex(0);

    f.find<QPushButton>("multiStart")->click();
    QCOMPARE(f.requestCount(MultiAction::Send), 1);
    const Fixture::Request send = f.requestsOf(MultiAction::Send).first();
    QCOMPARE(send.nodes, (QList<int>{1, 2}));
    QCOMPARE(send.rateHz, 250);
    // nodes, motions and follows run in parallel, so index 1 is joint 2 in each. Its fixed targets
    // are sent even though it follows, because the follow settings travel beside them and do not
    // replace them.
    QCOMPARE(send.motions.size(), 2);
    QCOMPARE(send.motions[1].position, 0.25f);
    QCOMPARE(send.motions[1].velocity, -1.5f);
    QCOMPARE(send.motions[1].kp, 30.0f);
    QCOMPARE(send.motions[1].kd, 1.2f);
    QCOMPARE(send.motions[1].torque, 0.75f);
    QVERIFY(!send.follows[0].enabled);
    QVERIFY(send.follows[1].enabled);
    QCOMPARE(send.follows[1].amplitude, 0.5);
    QCOMPARE(send.follows[1].frequency, 1.25);
    QCOMPARE(send.follows[1].offset, -0.1);
    QVERIFY(f.questions.isEmpty());  // sending asks nothing

    // A card's own buttons act on that card's node alone, whatever is picked, while clearing the
    // counters below covers both joints.
    f.find<QPushButton>("pauseJ1")->click();
    f.find<QPushButton>("startJ1")->click();
    QCOMPARE(f.requestsOf(MultiAction::StopSending).first().nodes, QList<int>{1});
    QCOMPARE(f.requestsOf(MultiAction::Send).last().nodes, QList<int>{1});
    QPushButton* clear = translatedButton(f.page, "清零计数");
    QVERIFY(clear);
    clear->click();
    QCOMPARE(f.requestsOf(MultiAction::ClearCounters).first().nodes, (QList<int>{1, 2}));
    // The reports here carry no running task, so the stop button is switched on by hand; click()
    // on a disabled button does nothing.
    f.find<QPushButton>("multiStop")->setEnabled(true);
    f.find<QPushButton>("multiStop")->click();
    const Fixture::Request stop = f.requestsOf(MultiAction::StopAndDisable).first();
    QVERIFY(stop.nodes.isEmpty());
    // The stop request names no node and carries 500, not the 250 Hz chosen above: the rate box
    // matters to sending, not to this request.
    QCOMPARE(stop.rateHz, 500);
}

BRACKWELL_UI_TEST_MAIN(MultiJointCardTest)
#include "tst_multijoint_card.moc"

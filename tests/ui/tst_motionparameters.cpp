/*
 * Hosts the fixed-target panel in a bare page and checks how the control mode picks the values
 * that can be edited and sent, and how the published state switches the buttons. Tests without a
 * connection publish a state or emit a mode reply by hand. Tests with one first wait for the panel
 * to become ready on the simulated drive. What is sent is collected from motionTargetSent, so
 * those checks look at the targets themselves and not at the boxes. Stored values are removed
 * before each run, and a test that needs some writes them before it opens the panel.
 */
#include "tests/support/ui/PageFixture.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/Localization.h"
#include "ui/pages/MotionParametersPanel.h"

#include <algorithm>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest/QtTest>

using namespace fenmoor;
using namespace fenmoor::test;
using fenmoor::ui::i18n::text;

namespace {

constexpr int generous = 10000;  // ms

// Serves as the page factory for PageFixture, in the place where a real page's create function
// would go.
QWidget* buildPanel(ui::PageContext context)
{
    // The panel is a child of the page; the page is what the fixture owns.
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(ui::createMotionParametersPanel(context, page));
    return page;
}

// This order is shared by Panel::boxes, the digits in the "used" column and the values array of
// the send test: index 2 is the torque and index 4 is Kd throughout.
const char* const boxNames[] = {"fixedPosition", "fixedVelocity", "fixedTorque", "fixedKp", "fixedKd"};

}  // namespace

// The fixed-target panel: which values a control mode uses, what a send
// carries to the drive, and when the mode is read back.
class MotionParametersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();

    void valuesEnabledByMode_data();
    void valuesEnabledByMode();
    void buttonsFollowThePublishedState_data();
    void buttonsFollowThePublishedState();
    void sendCarriesTheValuesTheModeUses_data();
    void sendCarriesTheValuesTheModeUses();
    void notReadBackSendsMitAndIsRefusedByAnotherMode();
    void storedKdIsClampedAndWrittenBack();
    void modeIsReadAgainAfterADisconnect();

private:
    // The pointers belong to the widgets of the fixture and must not outlive it.
    struct Panel {
        std::unique_ptr<PageFixture> fixture;
        QLabel* mode = nullptr;
        QPushButton* read = nullptr;
        QPushButton* send = nullptr;
        QPushButton* stop = nullptr;
        QDoubleSpinBox* boxes[5] = {};
        QLabel* torqueLabel() const
        {
            // The label is reached through the form row of its box, because its text changes with
            // the mode and cannot serve as a search key.
            auto* form = fixture->page->findChild<QFormLayout*>();
            return qobject_cast<QLabel*>(form->labelForField(boxes[2]));
        }
    };
    static Panel open(bool connect);
};

void MotionParametersTest::initTestCase_data() { fenmoor::test::addLanguageRows(); }

void MotionParametersTest::init()
{
    // A send stores all five values, so without this the Kd of 1.5 from one test would replace the
    // default of 0.5 that another one expects.
    QSettings().remove("motion");
    fenmoor::test::useRowLanguage();
}

MotionParametersTest::Panel MotionParametersTest::open(bool connect)
{
    Panel panel;
    panel.fixture = std::make_unique<PageFixture>(buildPanel, connectingIf(connect));
    PageFixture& f = *panel.fixture;
    panel.mode = f.find<QLabel>("actualControlMode");
    panel.read = f.find<QPushButton>("readControlMode");
    panel.send = f.find<QPushButton>("sendMotionParameters");
    panel.stop = f.find<QPushButton>("stopMotionParameters");
    for (int i = 0; i < 5; ++i)
        panel.boxes[i] = f.find<QDoubleSpinBox>(boxNames[i]);
    return panel;
}

void MotionParametersTest::valuesEnabledByMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("used");  // P V T Kp Kd, 1 = enabled
    QTest::addColumn<QString>("name");  // translated in the test: the language is set after _data
    // clang-format off
    QTest::newRow("MIT") << 0 << "11111" << "MIT模式";
    QTest::newRow("current") << 1 << "00100" << "电流模式";
    QTest::newRow("current ramp") << 2 << "00100" << "电流爬升模式";
    QTest::newRow("velocity") << 3 << "01000" << "速度模式";
    QTest::newRow("velocity ramp") << 4 << "01000" << "速度爬升模式";
    // The only mode besides MIT that uses two values, position and velocity.
    QTest::newRow("position filter") << 5 << "11000" << "位置滤波模式";
    QTest::newRow("position profile") << 6 << "10000" << "位置轮廓模式";
    QTest::newRow("position") << 7 << "10000" << "位置模式";
    // A number the panel has no name for leaves all five boxes enabled, as in MIT, and is shown as
    // it is.
    QTest::newRow("unknown 9 shows its number") << 9 << "11111" << "9";
    QTest::newRow("negative shows its number") << -3 << "11111" << "-3";
    // clang-format on
}

void MotionParametersTest::valuesEnabledByMode()
{
    QFETCH(int, mode);
    QFETCH(QString, used);
    QFETCH(QString, name);

    Panel panel = open(false);
    // A newly opened panel shows that no device is connected, so a state is published before the
    // mode reply arrives.
    panel.fixture->publish({});
    emit panel.fixture->front->controlModeReceived(mode, 1.0f);
    QCOMPARE(panel.mode->text(), text("当前控制模式：") + text(name));
    // For mode 4, "01000" leaves only index 1, the velocity, enabled. A mismatch prints the name
    // of the box.
    for (int i = 0; i < 5; ++i)
        QVERIFY2(panel.boxes[i]->isEnabled() == (used[i] == '1'), boxNames[i]);
    // Both current modes reuse the torque box for Iq, so its label has to switch from N·m to A.
    const bool current = mode == 1 || mode == 2;
    QCOMPARE(panel.torqueLabel()->text(), current ? text("期望 Iq / A") : text("前馈力矩 / N·m"));
}

void MotionParametersTest::buttonsFollowThePublishedState_data()
{
    QTest::addColumn<int>("connection");
    QTest::addColumn<int>("power");
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<bool>("switching");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<QString>("sendState");

    QTest::newRow("disconnected") << 0 << 0 << 0 << false << false << false << false << "发送已停止";
    // The text still follows the stream flag while the buttons follow the connection, so the two
    // can disagree.
    QTest::newRow("disconnected while streaming") << 0 << 0 << 0 << true << false << false << false << "正在发送";
    QTest::newRow("connected idle") << 2 << 0 << 0 << false << false << true << false << "发送已停止";
    QTest::newRow("streaming") << 2 << 0 << 0 << true << false << true << true << "正在发送";
    // During a mode switch nothing new can be started, but stop stays available.
    QTest::newRow("mode switch pending") << 2 << 0 << 3 << false << true << false << true << "发送已停止";
    QTest::newRow("enable pending") << 2 << 1 << 0 << false << false << false << false << "等待使能确认";
    // Power 2 is a pending disable. The stream is only suspended, so it can still be stopped. The
    // bar separates two texts that are translated one by one.
    QTest::newRow("stream paused by a disable")
        << 2 << 2 << 0 << true << false << false << true << "周期挂起，|等待失能确认";
    QTest::newRow("disable unconfirmed after a motion stop")
        << 2 << 3 << 6 << false << false << false << true << "失能未确认";
    // Differs from the row above only in the operation: with 6, a motion stop, the stop button
    // stays on, and with 0 it is off.
    QTest::newRow("disable unconfirmed otherwise") << 2 << 3 << 0 << false << false << false << false << "失能未确认";
    QTest::newRow("calibration") << 2 << 0 << 1 << false << false << false << false << "发送已停止";
    // Connection state 4 is not 2, so the buttons are off and the mode text reads as not
    // connected.
    QTest::newRow("recovering") << 4 << 0 << 0 << false << false << false << false << "发送已停止";
}

void MotionParametersTest::buttonsFollowThePublishedState()
{
    QFETCH(int, connection);
    QFETCH(int, power);
    QFETCH(int, operation);
    QFETCH(bool, streaming);
    QFETCH(bool, switching);
    QFETCH(bool, ready);
    QFETCH(bool, stop);
    QFETCH(QString, sendState);

    Panel panel = open(false);
    // All three buttons are off before the first publish, so one that is on afterwards owes it to
    // the row's state.
    QVERIFY(!panel.read->isEnabled());
    QVERIFY(!panel.send->isEnabled());
    QVERIFY(!panel.stop->isEnabled());
    QCOMPARE(panel.mode->text(), text("当前控制模式：未连接"));

    PageFixture::State state;
    state.connectionState = connection;
    state.powerState = power;
    state.operation = DeviceOperation(operation);
    state.motionActive = streaming;
    state.modeSwitchPending = switching;
    panel.fixture->publish(state);
    QCOMPARE(panel.read->isEnabled(), ready);
    QCOMPARE(panel.send->isEnabled(), ready);
    QCOMPARE(panel.stop->isEnabled(), stop);
    // Each part is looked up on its own and the results are joined, since the table holds
    // untranslated text.
    QString expectedState;
    for (const QString& part : sendState.split('|'))
        expectedState += text(part);
    QLabel* label = nullptr;
    // The label is marked by a dynamic property. A label without it returns an invalid variant,
    // which toBool() turns into false.
    for (QLabel* candidate : panel.fixture->page->findChildren<QLabel*>()) {
        if (candidate->property("motionSendState").toBool())
            label = candidate;
    }
    QVERIFY(label);
    QCOMPARE(label->text(), expectedState);
    // No mode reply is emitted here, so a ready panel must say that it assumes MIT. For a
    // connected row that is not ready, the text is left unchecked.
    if (connection != 2)
        QCOMPARE(panel.mode->text(), text("当前控制模式：未连接"));
    else if (ready)
        QCOMPARE(panel.mode->text(), text("MIT 兼容模式（未读回）"));
}

// A value the mode does not use goes out as 0 although its box is filled: for the velocity ramp
// only 3.5 remains of the five.
void MotionParametersTest::sendCarriesTheValuesTheModeUses_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("name");
    QTest::addColumn<Motion>("expected");
    // Box values: P 1.25, V 3.5, T 4.5, Kp 20.5, Kd 1.5.
    QTest::newRow("MIT") << 0 << "MIT模式" << Motion{1.25f, 3.5f, 4.5f, 20.5f, 1.5f};
    QTest::newRow("position: position only") << 7 << "位置模式" << Motion{1.25f, 0, 0, 0, 0};
    QTest::newRow("current: Iq in the torque field") << 1 << "电流模式" << Motion{0, 0, 4.5f, 0, 0};
    QTest::newRow("velocity ramp") << 4 << "速度爬升模式" << Motion{0, 3.5f, 0, 0, 0};
}

void MotionParametersTest::sendCarriesTheValuesTheModeUses()
{
    QFETCH(int, mode);
    QFETCH(QString, name);
    QFETCH(Motion, expected);

    Panel panel = open(true);
    PageFixture& f = *panel.fixture;
    // Connected, idle and stable: the panel reads the mode itself.
    QTRY_COMPARE_WITH_TIMEOUT(panel.mode->text(), text("当前控制模式：") + text("MIT模式"), generous);
    // The drive is already in MIT mode here, so only the other rows have to write one.
    if (mode != 0) {
        f.front->writeControlMode(mode);
        QTRY_COMPARE_WITH_TIMEOUT(panel.mode->text(), text("当前控制模式：") + text(name), generous);
        // The buttons are off while a mode switch is pending, and a click during that time would
        // be lost.
        QTRY_VERIFY_WITH_TIMEOUT(panel.send->isEnabled(), generous);
    }
    const double values[] = {1.25, 3.5, 4.5, 20.5, 1.5};
    // setValue() also works on disabled boxes, so a value that must not be sent is present and
    // would be noticed.
    for (int i = 0; i < 5; ++i)
        panel.boxes[i]->setValue(values[i]);

    QList<Motion> sent;
    connect(f.front.get(), &AsyncDeviceService::motionTargetSent, this,
            [&](double, const Motion& target) { sent << target; });
    QStringList log;
    connect(f.front.get(), &AsyncDeviceService::message, this, [&](const QString& line) { log << line; });
    QTest::mouseClick(panel.send, Qt::LeftButton);
    // Three targets show that the stream repeats and is not a single frame. On a timeout the
    // collected messages are printed.
    QTRY_VERIFY2_WITH_TIMEOUT(sent.size() >= 3, qPrintable(log.join(" | ")), generous);
    const Motion& target = sent.last();
    QCOMPARE(target.position, expected.position);
    QCOMPARE(target.velocity, expected.velocity);
    QCOMPARE(target.torque, expected.torque);
    QCOMPARE(target.kp, expected.kp);
    QCOMPARE(target.kd, expected.kd);

    // All five are remembered, the disabled boxes' values too.
    QSettings settings;
    QCOMPARE(settings.value("motion/fixed/position").toDouble(), 1.25);
    QCOMPARE(settings.value("motion/fixed/velocity").toDouble(), 3.5);
    QCOMPARE(settings.value("motion/fixed/torque").toDouble(), 4.5);
    QCOMPARE(settings.value("motion/fixed/kp").toDouble(), 20.5);
    QCOMPARE(settings.value("motion/fixed/kd").toDouble(), 1.5);

    // The click has to wait until the panel has seen the running stream, as stop is disabled
    // before that.
    QTRY_VERIFY_WITH_TIMEOUT(panel.stop->isEnabled(), generous);
    QTest::mouseClick(panel.stop, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!f.front->motionActive, generous);
    QTRY_VERIFY_WITH_TIMEOUT(!panel.stop->isEnabled(), generous);
    QCOMPARE(panel.boxes[0]->value(), 1.25);  // the boxes keep their values
}

void MotionParametersTest::notReadBackSendsMitAndIsRefusedByAnotherMode()
{
    Panel panel = open(true);
    PageFixture& f = *panel.fixture;
    QTRY_COMPARE_WITH_TIMEOUT(panel.mode->text(), text("当前控制模式：") + text("MIT模式"), generous);
    QSignalSpy messages(f.front.get(), &AsyncDeviceService::message);
    QList<Motion> sent;
    connect(f.front.get(), &AsyncDeviceService::motionTargetSent, this,
            [&](double, const Motion& target) { sent << target; });

    // A reply the panel cannot name counts as not read back: all five values, as MIT.
    emit f.front->controlModeReceived(9, 0);
    QCOMPARE(panel.mode->text(), text("当前控制模式：") + "9");
    panel.boxes[3]->setValue(12.5);
    QTest::mouseClick(panel.send, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!sent.isEmpty(), generous);
    // Kp is the value just entered. Kd was never touched or stored in this run, so it is the
    // panel's default of 0.5.
    QCOMPARE(sent.last().kp, 12.5f);
    QCOMPARE(sent.last().kd, 0.5f);
    f.front->stopMotion();
    QTRY_VERIFY_WITH_TIMEOUT(!f.front->motionActive, generous);

    // The drive in position mode refuses the MIT program the panel makes then.
    f.front->writeControlMode(7);
    // The name of the new mode and the enabled button are awaited together, so the made-up reply
    // below comes after the switch.
    QTRY_VERIFY_WITH_TIMEOUT(panel.send->isEnabled() && panel.mode->text().endsWith(text("位置模式")), generous);
    // Only the emitted reply says 9 while the drive stays in mode 7, so the panel falls back to
    // MIT and the two no longer match.
    emit f.front->controlModeReceived(9, 0);
    messages.clear();
    QTest::mouseClick(panel.send, Qt::LeftButton);
    // Replies to the mode write may still be on their way: look for the refusal among them.
    const auto refused = [&] {
        // The first argument is the message text. It is compared in its source language, without
        // going through text().
        return std::any_of(messages.cbegin(), messages.cend(), [](const QList<QVariant>& arguments) {
            return arguments.first().toString() == QString("控制模式已变化，请重新读取");
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(refused(), generous);
    // The refusal must also leave the stream off and not just report a problem.
    QVERIFY(!f.front->motionActive);
}

void MotionParametersTest::storedKdIsClampedAndWrittenBack()
{
    // Has to be stored before open(), because the boxes get their starting values when the panel
    // is built.
    QSettings().setValue("motion/fixed/kd", 60.0);
    QSettings().setValue("motion/fixed/kp", 7.5);
    Panel panel = open(true);
    PageFixture& f = *panel.fixture;
    // 60 lies above the limit for Kd and becomes 51, 7.5 is within range and stays, and the
    // position was never stored and starts at 0.
    QCOMPARE(panel.boxes[4]->value(), 51.0);
    QCOMPARE(panel.boxes[3]->value(), 7.5);
    QCOMPARE(panel.boxes[0]->value(), 0.0);

    QList<Motion> sent;
    connect(f.front.get(), &AsyncDeviceService::motionTargetSent, this,
            [&](double, const Motion& target) { sent << target; });
    QTRY_VERIFY_WITH_TIMEOUT(panel.send->isEnabled(), generous);
    QTest::mouseClick(panel.send, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!sent.isEmpty(), generous);
    QCOMPARE(sent.last().kd, 51.0f);
    // Sending stores what the boxes hold, so the limited 51 replaces the 60 in the settings.
    QCOMPARE(QSettings().value("motion/fixed/kd").toDouble(), 51.0);
    f.front->stopMotion();
    QTRY_VERIFY_WITH_TIMEOUT(!f.front->motionActive, generous);
}

void MotionParametersTest::modeIsReadAgainAfterADisconnect()
{
    Panel panel = open(true);
    PageFixture& f = *panel.fixture;
    QSignalSpy modes(f.front.get(), &AsyncDeviceService::controlModeReceived);
    const QString mit = text("当前控制模式：") + text("MIT模式");
    QTRY_COMPARE_WITH_TIMEOUT(panel.mode->text(), mit, generous);

    QVERIFY(f.disconnectDrive());
    QCOMPARE(panel.mode->text(), text("当前控制模式：未连接"));
    // Counted after the disconnect, so only a reply on the new connection can raise it. The text
    // alone could not tell a fresh reading from a remembered one.
    const int before = modes.size();
    QVERIFY(f.connectDrive());
    QTRY_VERIFY_WITH_TIMEOUT(modes.size() > before, generous);
    QTRY_COMPARE_WITH_TIMEOUT(panel.mode->text(), mit, generous);

    // The read button asks once more.
    const int afterReconnect = modes.size();
    QTest::mouseClick(panel.read, Qt::LeftButton);
    // The mode text is the same before and after, so only the number of replies shows that the
    // click led to a reading.
    QTRY_VERIFY_WITH_TIMEOUT(modes.size() > afterReconnect, generous);
}

BRACKWELL_UI_TEST_MAIN(MotionParametersTest)
#include "tst_motionparameters.moc"

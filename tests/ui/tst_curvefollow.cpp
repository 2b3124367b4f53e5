/*
 * Drives the curve-follow dialog of the motion page by object name and compares it with the stored
 * settings and with the page's service front. Each test builds a fresh page with motionPage, gets
 * the dialog from open, fills boxes and clicks start or stop. Without a setup, tests imitate the
 * front by writing its members or publishing a state; with one, a drive is connected and enabled,
 * and the targets it is sent are checked against the sine formula. init clears the stored motion
 * group first, so values written by one test do not reach the next.
 */
#include "tests/support/ui/PageFixture.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/Localization.h"
#include "ui/Theme.h"
#include "ui/pages/MotionPage.h"

#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QtTest/QtTest>

#include <cmath>
#include <numbers>
#include <utility>

using namespace fenmoor;
using namespace fenmoor::test;
using fenmoor::ui::i18n::text;

namespace {

// Upper limit of the polling waits. A wait ends as soon as its condition holds, so only a failing
// one takes the full ten seconds.
constexpr int generous = 10000;  // ms

// Each name serves twice: as the object name of a spin box and as its key below motion/curve.
// Together with the tab key the ten names make the eleven keys that the tests count, so a new box
// changes this list, the loops up to 10 and the expected 11.
const char* const boxNames[] = {"torqueAmplitude",   "torqueFrequency", "positionAmplitude", "positionFrequency",
                                "positionOffset",    "positionKp",      "positionKd",        "velocityAmplitude",
                                "velocityFrequency", "velocityKd"};

// allKeys is limited to the open group, so an empty list means that the dialog has stored nothing.
// A new QSettings object sees at once what another one in the same process has written.
QStringList curveKeys()
{
    QSettings settings;
    settings.beginGroup("motion/curve");
    return settings.allKeys();
}

// One emission of motionTargetSent. Keeping the stream's own time beside the target lets a test
// compute the expected wave for that very moment, so uneven sending does not matter.
struct SentTarget {
    double seconds;
    Motion target;
};

}  // namespace

// The curve-follow dialog of the motion page: one dialog per page, its values
// remembered in the settings, and the sine programs it starts.
class CurveFollowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void initTestCase_data();
    void init();

    void twoClicksGiveOneDialog();
    void storedValuesAreClamped_data();
    void storedValuesAreClamped();
    void startWritesNothingStopWritesEveryKey();
    void closeWritesOnlyWithoutAStream();
    void quitWritesTheValues();
    void buttonsAndStateFollowTheFront_data();
    void buttonsAndStateFollowTheFront();
    void positionSineOnTheSimulatedDrive();
    void torqueAndVelocitySinesOnTheSimulatedDrive_data();
    void torqueAndVelocitySinesOnTheSimulatedDrive();
    void refusedStartShowsTheServiceMessage();
    void torqueSineInAPositionModeIsRefused();

private:
    static std::unique_ptr<PageFixture> motionPage(const PageFixture::Setup& setup = {});
    static QDialog* open(PageFixture& f);
    static QDoubleSpinBox* box(QDialog* dialog, const char* name) { return dialog->findChild<QDoubleSpinBox*>(name); }
    static void grab(QDialog* dialog, const QString& name);
    static bool startAndCollect(PageFixture& f, QDialog* dialog, QList<SentTarget>& sent);
};

void CurveFollowTest::initTestCase() { useThemeForPictures(); }

// Rows added here are global data: Qt Test runs every test function once for each of them,
// multiplied by the function's own rows.
void CurveFollowTest::initTestCase_data() { fenmoor::test::addLanguageRows(); }

// Runs before each test function and each of its rows, and so before a page exists. Removing the
// group "motion" also removes everything below motion/curve.
void CurveFollowTest::init()
{
    QSettings().remove("motion");
    fenmoor::test::useRowLanguage();
}

// Without a setup, a default state is published so that the dialog can be used with no drive. With
// a setup, the front already carries the state of a real connection, and publishing would put an
// invented one over it.
std::unique_ptr<PageFixture> CurveFollowTest::motionPage(const PageFixture::Setup& setup)
{
    auto f = std::make_unique<PageFixture>(ui::createMotionPage, setup);
    if (!setup)
        f->publish({});
    return f;
}

// Gives null when the button is missing or disabled, so callers verify the result before using it.
// The click is handled before mouseClick returns, which is why the dialog can be looked up right
// after it. Tests also call this to show a hidden dialog again and compare the pointers.
QDialog* CurveFollowTest::open(PageFixture& f)
{
    auto* button = f.find<QPushButton>("curveFollowButton");
    if (!button || !button->isEnabled())
        return nullptr;
    QTest::mouseClick(button, Qt::LeftButton);
    return f.find<QDialog>("curveFollowDialog");
}

void CurveFollowTest::grab(QDialog* dialog, const QString& name)
{
    // Pictures are written only when the variable names a directory; an ordinary run skips this
    // and no check depends on it.
    const QString dir = qEnvironmentVariable("BRACKWELL_GRAB_DIR");
    if (!dir.isEmpty())
        dialog->grab().save(QDir(dir).filePath(name + ".png"));
}

// Clicks start once it is allowed and collects what the stream sends, at least fifty targets.
bool CurveFollowTest::startAndCollect(PageFixture& f, QDialog* dialog, QList<SentTarget>& sent)
{
    // Connected before the click so that the first target is not missed. With the dialog as
    // context the lambda runs in the dialog's thread and the connection ends with the dialog. The
    // list is held by reference, so it has to outlive the stream.
    QObject::connect(f.front.get(), &AsyncDeviceService::motionTargetSent, dialog,
                     [&sent](double seconds, const Motion& target) {
                         sent.append({seconds, target});
                     });
    auto* start = dialog->findChild<QPushButton*>("curveFollowStart");
    // A click on a disabled button does nothing, and the start button may still be waiting for the
    // front's state to settle.
    if (!QTest::qWaitFor([start] { return start->isEnabled(); }, generous))
        return false;
    QTest::mouseClick(start, Qt::LeftButton);
    // The wait keeps the event loop running, so targets can arrive meanwhile. A refused start
    // sends none and ends here as false after the time limit.
    return QTest::qWaitFor([&sent] { return sent.size() >= 50; }, generous);
}

void CurveFollowTest::twoClicksGiveOneDialog()
{
    auto f = motionPage();
    QDialog* dialog = open(*f);
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->isModal());
    QCOMPARE(dialog->parentWidget(), f->page.get());
    QCOMPARE(dialog->windowTitle(), text("曲线跟随"));
    QCOMPARE(dialog->findChild<QTabWidget*>("curveFollowTabs")->count(), 3);
    grab(dialog, "curvefollow_" + ui::i18n::languageCode());

    QCOMPARE(open(*f), dialog);
    // findChildren also counts hidden dialogs, so a second one that was created but not shown
    // would fail here.
    QCOMPARE(f->page->findChildren<QDialog*>().size(), 1);

    // Closing hides it; the next click shows it again with what it held.
    box(dialog, "positionAmplitude")->setValue(1.25);
    dialog->close();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(open(*f), dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(box(dialog, "positionAmplitude")->value(), 1.25);

    // It goes with the page.
    QPointer<QDialog> alive(dialog);
    // Destroying the fixture takes the page and its children along; the plain dialog pointer must
    // not be used from here on.
    f.reset();
    QVERIFY(alive.isNull());
}

void CurveFollowTest::storedValuesAreClamped_data()
{
    // An invalid QVariant in tab or stored means that the key is left out, which is not the same
    // as storing zero.
    QTest::addColumn<QVariant>("tab");
    QTest::addColumn<int>("shownTab");
    QTest::addColumn<QString>("boxName");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<double>("shown");
    // With an empty store the dialog opens on tab 1, the position tab, and not on the first one.
    QTest::newRow("nothing stored") << QVariant() << 1 << "positionKp" << QVariant() << 0.0;
    // Three tabs give the indexes 0 to 2, so 5 becomes 2, and a gain of 60 is cut to the upper
    // limit of 51.
    QTest::newRow("tab beyond the last") << QVariant(5) << 2 << "velocityKd" << QVariant(60) << 51.0;
    QTest::newRow("tab below the first") << QVariant(-1) << 0 << "torqueAmplitude" << QVariant(250.5) << 100.0;
    QTest::newRow("offset below its range") << QVariant(0) << 0 << "positionOffset" << QVariant(-300) << -100.0;
    QTest::newRow("value kept") << QVariant(2) << 2 << "velocityFrequency" << QVariant(3.25) << 3.25;
    // Text that is no number falls back to the default tab 1. The string "nan" is the harder case:
    // it parses as a double, and comparing it with the limits does not catch it, so it needs a
    // check of its own to end as 0.
    QTest::newRow("damaged values") << QVariant("zwei") << 1 << "positionFrequency" << QVariant("nan") << 0.0;
}

void CurveFollowTest::storedValuesAreClamped()
{
    QFETCH(QVariant, tab);
    QFETCH(int, shownTab);
    QFETCH(QString, boxName);
    QFETCH(QVariant, stored);
    QFETCH(double, shown);

    {
        QSettings settings;
        if (tab.isValid())
            settings.setValue("motion/curve/tab", tab);
        if (stored.isValid())
            settings.setValue("motion/curve/" + boxName, stored);
    }
    auto f = motionPage();
    QDialog* dialog = open(*f);
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<QTabWidget*>("curveFollowTabs")->currentIndex(), shownTab);
    QCOMPARE(box(dialog, qPrintable(boxName))->value(), shown);
    // The remaining nine boxes have no stored value and must show 0, so a value read under the
    // wrong key is noticed.
    for (const char* name : boxNames) {
        if (boxName != name)
            QCOMPARE(box(dialog, name)->value(), 0.0);
    }

    // Read once: a later change of the store does not reach the open dialog.
    QSettings().setValue("motion/curve/" + boxName, 7);
    dialog->close();
    QCOMPARE(open(*f), dialog);
    QCOMPARE(box(dialog, qPrintable(boxName))->value(), shown);
}

void CurveFollowTest::startWritesNothingStopWritesEveryKey()
{
    auto f = motionPage();
    QDialog* dialog = open(*f);
    QVERIFY(dialog);
    // Gives the boxes 1.0, 1.5 and so on up to 5.5. No two are equal, so swapped keys are found,
    // and halves are exact in binary, so the stored doubles can be compared directly.
    for (int i = 0; i < 10; ++i)
        box(dialog, boxNames[i])->setValue(1 + i * 0.5);
    dialog->findChild<QTabWidget*>("curveFollowTabs")->setCurrentIndex(2);

    QTest::mouseClick(dialog->findChild<QPushButton*>("curveFollowStart"), Qt::LeftButton);
    QVERIFY(curveKeys().isEmpty());

    // The stop button is enabled by the stream; any stream, the panel's included.
    f->front->motionActive = true;
    emit f->front->motionStateChanged(true);
    auto* stop = dialog->findChild<QPushButton*>("curveFollowStop");
    QVERIFY(stop->isEnabled());
    QTest::mouseClick(stop, Qt::LeftButton);
    // Ten boxes and the selected tab.
    QCOMPARE(curveKeys().size(), 11);
    QSettings settings;
    QCOMPARE(settings.value("motion/curve/tab").toInt(), 2);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(settings.value(QString("motion/curve/") + boxNames[i]).toDouble(), 1 + i * 0.5);
}

void CurveFollowTest::closeWritesOnlyWithoutAStream()
{
    auto f = motionPage();
    QDialog* dialog = open(*f);
    QVERIFY(dialog);
    box(dialog, "torqueAmplitude")->setValue(4);

    f->front->motionActive = true;
    emit f->front->motionStateChanged(true);
    // Escape reaches the dialog as a reject, the close() further down as a close event, so the
    // test covers both ways of hiding it.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(!dialog->isVisible());
    QVERIFY(curveKeys().isEmpty());

    // Nothing was stored while the stream ran, so the 4 seen here comes from the box itself, which
    // keeps its value while hidden.
    QCOMPARE(open(*f), dialog);
    QCOMPARE(box(dialog, "torqueAmplitude")->value(), 4.0);
    f->front->motionActive = false;
    emit f->front->motionStateChanged(false);
    dialog->close();
    QCOMPARE(curveKeys().size(), 11);
    QCOMPARE(QSettings().value("motion/curve/torqueAmplitude").toDouble(), 4.0);
}

void CurveFollowTest::quitWritesTheValues()
{
    auto f = motionPage();
    QDialog* dialog = open(*f);
    QVERIFY(dialog);
    box(dialog, "velocityKd")->setValue(2.5);
    // With a stream active, closing would store nothing; quitting has to write all the same.
    f->front->motionActive = true;
    emit f->front->motionStateChanged(true);
    // aboutToQuit is a private signal and cannot be emitted from here, so it is invoked by name.
    // The direct connection runs the slots before the call returns, and the application does not
    // actually quit.
    QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    QCOMPARE(curveKeys().size(), 11);
    QCOMPARE(QSettings().value("motion/curve/velocityKd").toDouble(), 2.5);
}

void CurveFollowTest::buttonsAndStateFollowTheFront_data()
{
    // connection, power and operation are the raw numbers of the front's state members; the test
    // casts operation to DeviceOperation. In these rows connection 2 is a connected drive and 0 a
    // disconnected one.
    QTest::addColumn<int>("connection");
    QTest::addColumn<int>("power");
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<bool>("modeSwitch");
    QTest::addColumn<bool>("startEnabled");
    QTest::addColumn<bool>("stopEnabled");
    QTest::addColumn<QStringList>("stateText");  // Chinese parts, each translated
    QTest::addColumn<QString>("tone");
    QTest::newRow("ready") << 2 << 0 << 0 << false << false << true << false << QStringList{"发送已停止"} << "";
    QTest::newRow("following") << 2 << 0 << 0 << true << false << true << true << QStringList{"正在跟随"} << "success";
    // A pending mode switch keeps start available, and it enables stop although nothing is
    // streaming.
    QTest::newRow("mode switch pending") << 2 << 0 << 3 << false << true << false << true << QStringList{"发送已停止"}
                                         << "";
    QTest::newRow("enable pending while streaming")
        << 2 << 1 << 0 << true << false << false << true << QStringList{"周期挂起，", "等待使能确认"} << "warning";
    // This row and the next differ only in the operation, 6 against 0. The same unconfirmed
    // disable leaves stop enabled after a stop and disabled otherwise, while text and tone are
    // equal.
    QTest::newRow("disable unconfirmed after a stop")
        << 2 << 3 << 6 << false << false << false << true << QStringList{"失能未确认"} << "danger";
    QTest::newRow("disable unconfirmed elsewhere")
        << 2 << 3 << 0 << false << false << false << false << QStringList{"失能未确认"} << "danger";
    QTest::newRow("task running") << 2 << 0 << 2 << false << false << false << false << QStringList{"发送已停止"} << "";
    // The buttons need a connection, but label and tone follow the streaming flag, so the label
    // still says following while both buttons are off.
    QTest::newRow("disconnected") << 0 << 0 << 0 << true << false << false << false << QStringList{"正在跟随"}
                                  << "success";
}

void CurveFollowTest::buttonsAndStateFollowTheFront()
{
    QFETCH(int, connection);
    QFETCH(int, power);
    QFETCH(int, operation);
    QFETCH(bool, streaming);
    QFETCH(bool, modeSwitch);
    QFETCH(bool, startEnabled);
    QFETCH(bool, stopEnabled);
    QFETCH(QStringList, stateText);
    QFETCH(QString, tone);

    auto f = motionPage();
    QDialog* dialog = open(*f);
    QVERIFY(dialog);
    dialog->close();  // it follows the front while hidden too
    PageFixture::State state;
    state.connectionState = connection;
    state.powerState = power;
    state.operation = DeviceOperation(operation);
    state.motionActive = streaming;
    state.modeSwitchPending = modeSwitch;
    f->publish(state);
    QCOMPARE(dialog->findChild<QPushButton*>("curveFollowStart")->isEnabled(), startEnabled);
    QCOMPARE(dialog->findChild<QPushButton*>("curveFollowStop")->isEnabled(), stopEnabled);
    auto* label = dialog->findChild<QLabel*>("curveFollowState");
    // The label joins separately translated parts without a separator; the comma belongs to the
    // first part. The expected text is built the same way.
    QString shown;
    for (const QString& part : std::as_const(stateText))
        shown += text(part);
    QCOMPARE(label->text(), shown);
    QCOMPARE(label->property("statusTone").toString(), tone);
}

void CurveFollowTest::positionSineOnTheSimulatedDrive()
{
    // A failed QVERIFY in this lambda marks the test as failed but returns from the lambda only,
    // not from the test function.
    auto f = motionPage([](PageFixture& fixture) {
        QVERIFY(fixture.connectDrive());
        QVERIFY(fixture.enableDrive());
    });
    QDialog* dialog = open(*f);
    QVERIFY(dialog);
    const double amplitude = 0.5, frequency = 2, offset = 0.25, kp = 5, kd = 0.2;
    box(dialog, "positionAmplitude")->setValue(amplitude);
    box(dialog, "positionFrequency")->setValue(frequency);
    box(dialog, "positionOffset")->setValue(offset);
    box(dialog, "positionKp")->setValue(kp);
    box(dialog, "positionKd")->setValue(kd);
    // Start runs the program of the selected tab. Nothing was stored, so the position tab is
    // already in front and is only checked, not set.
    QCOMPARE(dialog->findChild<QTabWidget*>("curveFollowTabs")->currentIndex(), 1);

    QList<SentTarget> sent;
    QVERIFY(startAndCollect(*f, dialog, sent));
    QCOMPARE(dialog->findChild<QLabel*>("curveFollowState")->text(), text("正在跟随"));
    QVERIFY(dialog->findChild<QLabel*>("curveFollowRefusal")->isHidden());
    grab(dialog, "curvefollow_running_" + ui::i18n::languageCode());

    QTest::mouseClick(dialog->findChild<QPushButton*>("curveFollowStop"), Qt::LeftButton);
    // The stop takes effect asynchronously, so the label is read only after the front reports that
    // the stream has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!f->front->motionActive, generous);
    QCOMPARE(dialog->findChild<QLabel*>("curveFollowState")->text(), text("发送已停止"));

    // 2 Hz gives about 12.57 rad/s. At t = 0 the position is the offset 0.25 and the velocity is
    // at its peak of 12.57 * 0.5, about 6.28; a quarter period later, at 0.125 s, the position is
    // 0.75 and the velocity 0.
    const double omega = 2 * std::numbers::pi * frequency;
    for (const SentTarget& s : std::as_const(sent)) {
        const double t = s.seconds;
        QVERIFY2(std::abs(s.target.position - (offset + amplitude * std::sin(omega * t))) < 1e-4,
                 qPrintable(QString("position at %1").arg(t)));
        // The velocity is the derivative of the position sine, hence the cosine and the factor
        // omega. That factor also enlarges rounding errors, so the tolerance is ten times wider
        // than for the position.
        QVERIFY2(std::abs(s.target.velocity - omega * amplitude * std::cos(omega * t)) < 1e-3,
                 qPrintable(QString("velocity at %1").arg(t)));
        QCOMPARE(s.target.torque, 0.0f);
        // The target holds floats, and a value such as 0.2 differs between float and double, so
        // the expected gains are narrowed before comparing.
        QCOMPARE(s.target.kp, float(kp));
        QCOMPARE(s.target.kd, float(kd));
    }
    // The stop kept the boxes and stored them.
    QCOMPARE(box(dialog, "positionOffset")->value(), offset);
    QCOMPARE(QSettings().value("motion/curve/positionOffset").toDouble(), offset);
}

void CurveFollowTest::torqueAndVelocitySinesOnTheSimulatedDrive_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<double>("amplitude");
    QTest::addColumn<double>("frequency");
    // The kd expected in the target, not a box to fill: the torque row wants 0 although the
    // velocityKd box holds 0.4.
    QTest::addColumn<double>("kd");
    // Every box holds a value of its own, so a program that reads the wrong one shows.
    QTest::newRow("torque") << 0 << 0.75 << 1.5 << 0.0;
    QTest::newRow("velocity") << 2 << 1.25 << 2.5 << 0.4;
}

void CurveFollowTest::torqueAndVelocitySinesOnTheSimulatedDrive()
{
    QFETCH(int, tab);
    QFETCH(double, amplitude);
    QFETCH(double, frequency);
    QFETCH(double, kd);
    auto f = motionPage([](PageFixture& fixture) {
        QVERIFY(fixture.connectDrive());
        QVERIFY(fixture.enableDrive());
    });
    QDialog* dialog = open(*f);
    QVERIFY(dialog);
    // Both rows fill all ten boxes, and only the tab decides which are used. The torque and
    // velocity numbers here must stay equal to those in the data rows, because the expected wave
    // is computed from the rows.
    const std::pair<const char*, double> values[] = {
        {"torqueAmplitude", 0.75},  {"torqueFrequency", 1.5}, {"positionAmplitude", 0.5}, {"positionFrequency", 2},
        {"positionOffset", 0.25},   {"positionKp", 5},        {"positionKd", 0.2},        {"velocityAmplitude", 1.25},
        {"velocityFrequency", 2.5}, {"velocityKd", 0.4}};
    for (const auto& [name, value] : values)
        box(dialog, name)->setValue(value);
    dialog->findChild<QTabWidget*>("curveFollowTabs")->setCurrentIndex(tab);

    QList<SentTarget> sent;
    QVERIFY(startAndCollect(*f, dialog, sent));
    QTest::mouseClick(dialog->findChild<QPushButton*>("curveFollowStop"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!f->front->motionActive, generous);

    const bool torque = tab == 0;
    const double omega = 2 * std::numbers::pi * frequency;
    for (const SentTarget& s : std::as_const(sent)) {
        // One sine serves both rows: it is expected in the torque for tab 0 and in the velocity
        // for tab 2, with zero in the other. In the torque row a quarter period is 1/6 s and the
        // wave is then 0.75; in the velocity row it is 0.1 s with 1.25.
        const double wave = amplitude * std::sin(omega * s.seconds);
        QVERIFY2(std::abs(s.target.torque - (torque ? wave : 0.0)) < 1e-4,
                 qPrintable(QString("torque at %1").arg(s.seconds)));
        QVERIFY2(std::abs(s.target.velocity - (torque ? 0.0 : wave)) < 1e-4,
                 qPrintable(QString("velocity at %1").arg(s.seconds)));
        QCOMPARE(s.target.position, 0.0f);
        QCOMPARE(s.target.kp, 0.0f);
        QCOMPARE(s.target.kd, float(kd));
    }
}

void CurveFollowTest::refusedStartShowsTheServiceMessage()
{
    // Published as connected, the drive is not: the device service refuses.
    auto f = motionPage();
    QDialog* dialog = open(*f);
    QVERIFY(dialog);
    auto* refusal = dialog->findChild<QLabel*>("curveFollowRefusal");
    // isHidden looks at the label's own flag, while isVisible further down also needs the dialog
    // around it to be shown.
    QVERIFY(refusal->isHidden());

    // What the service logs before a start is not an answer to it.
    emit f->front->message(QString::fromUtf8("请先连接设备，并结束其他任务"));
    QVERIFY(refusal->isHidden());

    QTest::mouseClick(dialog->findChild<QPushButton*>("curveFollowStart"), Qt::LeftButton);
    // The answer comes back from the service asynchronously. The label then shows the translated
    // message, while the service sends the Chinese one.
    QTRY_VERIFY_WITH_TIMEOUT(refusal->isVisible(), generous);
    QCOMPARE(refusal->text(), text("请先连接设备，并结束其他任务"));
    QCOMPARE(refusal->property("statusTone").toString(), "danger");
    grab(dialog, "curvefollow_refused_" + ui::i18n::languageCode());

    // A stream that starts, from here or from the panel, clears it.
    f->front->motionActive = true;
    emit f->front->motionStateChanged(true);
    QVERIFY(refusal->isHidden());
}

void CurveFollowTest::torqueSineInAPositionModeIsRefused()
{
    auto f = motionPage([](PageFixture& fixture) {
        QVERIFY(fixture.connectDrive());
        fixture.front->writeControlMode(7);
        // The mode switch is asynchronous as well. The drive is enabled only once no operation
        // runs and no switch is pending, so that the new mode is in force when the sine starts.
        QVERIFY(QTest::qWaitFor(
            [&] { return fixture.front->operation == DeviceOperation::Idle && !fixture.front->modeSwitchPending; },
            generous));
        QVERIFY(fixture.enableDrive());
    });
    QDialog* dialog = open(*f);
    QVERIFY(dialog);
    dialog->findChild<QTabWidget*>("curveFollowTabs")->setCurrentIndex(0);
    box(dialog, "torqueAmplitude")->setValue(1);
    box(dialog, "torqueFrequency")->setValue(1);
    QTest::mouseClick(dialog->findChild<QPushButton*>("curveFollowStart"), Qt::LeftButton);
    auto* refusal = dialog->findChild<QLabel*>("curveFollowRefusal");
    QTRY_VERIFY_WITH_TIMEOUT(refusal->isVisible(), generous);
    QCOMPARE(refusal->text(), text("位置模式下不支持力矩跟随，未向关节发送零位置"));
    // The refusal must also leave the stream off; showing the message alone would not be enough.
    QVERIFY(!f->front->motionActive);
}

// The Q_OBJECT class is defined in this source file, so its moc output has to be included after
// it.
BRACKWELL_UI_TEST_MAIN(CurveFollowTest)
#include "tst_curvefollow.moc"

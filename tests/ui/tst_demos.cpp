#include "tests/support/ui/MainWindowTestAccess.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <memory>

using namespace fenmoor;
using namespace fenmoor::ui;
using Access = MainWindowTestAccess;

namespace {

constexpr int generousMs = 10000;

// Two joints behind one loopback board, in this order.
void storeTwoMotors()
{
    const QJsonArray boards{
        QJsonObject{{"ip", "127.0.0.9"}, {"bitrate", 5000000}, {"protocol", "corvane.wirelay.canfd.v1"}}};
    const QJsonArray motors{QJsonObject{{"ip", "127.0.0.9"}, {"channel", 0}, {"id", 1}},
                            QJsonObject{{"ip", "127.0.0.9"}, {"channel", 0}, {"id", 2}}};
    QSettings settings;
    settings.setValue("registry/schema", 1);
    settings.setValue(
        "registry/data",
        QJsonDocument(QJsonObject{{"boards", boards}, {"motors", motors}}).toJson(QJsonDocument::Compact));
}

}  // namespace

// The two demos on the simulated drive, and what the loopback entry does to
// the device selector.
class DemosTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MainWindow> window;

    MainWindow& build()
    {
        window = std::make_unique<MainWindow>(test::TestEnvironment::instance()->recordsDirectory(),
                                              TransportKind::Simulated);
        window->show();
        return *window;
    }

private slots:
    void init() { QSettings().clear(); }
    void cleanup() { window.reset(); }

    void demoMotionConnectsEnablesAndMoves()
    {
        MainWindow& w = build();
        AsyncDeviceService& front = Access::service(w);
        w.startDemoMotion();
        QTRY_VERIFY_WITH_TIMEOUT(
            front.connectionState == DeviceService::Connected && front.enabled && front.motionActive, generousMs);
        QCOMPARE(front.address.key(), Access::registry(w).motors.first().key());
    }

    void loopbackDemoEnablesOnceThenStartsTheMotion()
    {
        MainWindow& w = build();
        AsyncDeviceService& front = Access::service(w);
        w.startLoopbackDemo();
        QTRY_VERIFY_WITH_TIMEOUT(front.motionActive, generousMs);
        QCOMPARE(front.address.key(), QStringLiteral("127.0.0.1 / CAN 0 / M1"));
        QVERIFY(front.enabled);

        // The handler is gone once it has started the motion.
        front.stopMotion();
        QTRY_VERIFY_WITH_TIMEOUT(!front.motionActive, generousMs);
        emit front.stateChanged();
        QTest::qWait(300);
        QVERIFY(!front.motionActive);
    }

    // The loopback entry sits in the selector only; the entries after it
    // still connect the joints they show.
    void selectorEntriesMapToTheirOwnJoints()
    {
        storeTwoMotors();
        MainWindow& w = build();
        AsyncDeviceService& front = Access::service(w);
        QComboBox* selector = Access::deviceSelector(w);
        QCOMPARE(selector->count(), 2);

        w.startLoopbackDemo();
        QCOMPARE(selector->count(), 3);
        QCOMPARE(selector->currentIndex(), 0);
        QCOMPARE(selector->itemText(0), QStringLiteral("127.0.0.1 / CAN 0 / M1"));
        // The demo runs to its end first: its motion is the last thing it asks for.
        QTRY_VERIFY_WITH_TIMEOUT(front.motionActive, generousMs);

        selector->setCurrentIndex(1);  // disconnects
        QTRY_COMPARE_WITH_TIMEOUT(front.connectionState, int(DeviceService::Disconnected), generousMs);
        Access::connectButton(w)->click();
        QTRY_COMPARE_WITH_TIMEOUT(front.connectionState, int(DeviceService::Connected), generousMs);
        QCOMPARE(front.address.key(), QStringLiteral("127.0.0.9 / CAN 0 / M1"));

        selector->setCurrentIndex(2);
        QTRY_COMPARE_WITH_TIMEOUT(front.connectionState, int(DeviceService::Disconnected), generousMs);
        Access::connectButton(w)->click();
        QTRY_COMPARE_WITH_TIMEOUT(front.connectionState, int(DeviceService::Connected), generousMs);
        QCOMPARE(front.address.key(), QStringLiteral("127.0.0.9 / CAN 0 / M2"));
    }
};

BRACKWELL_UI_TEST_MAIN(DemosTest)
#include "tst_demos.moc"

/*
 * Checks the page for the nine legacy parameters, ids 7 to 15, from the first read through
 * editing, writing and saving to failures and a lost connection. Tests that need a real exchange
 * connect to the simulated drive and wait for a status text. The others publish an idle front and
 * feed a read in by hand, which has to begin with a click, because the page ignores these signals
 * while it has no request of its own. The nine values travel as one list in id order, so id n sits
 * at index n - 7.
 */
#include "tests/support/ui/SystemConfigFixture.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "core/device/V3Config.h"
#include "tests/support/DeviceServiceTestAccess.h"
#include "ui/pages/SystemConfigViews.h"

#include <QProgressBar>
#include <QPushButton>

#include <memory>

using namespace fenmoor;
using namespace fenmoor::test;

namespace {

// The simulated drive's legacy set, ids 7..15.
const QStringList simulatedActuals = {"9", "1", "10", "1000", "20", "18", "60", "85", "80"};

// The numeric twin of the strings above, in the same order. The first entry, for id 7, can be
// replaced so that a test can try values outside the usual range.
QList<double> legacyValues(double gear = 9) { return {gear, 1, 10, 1000, 20, 18, 60, 85, 80}; }

}  // namespace

// The debugger view over the nine legacy parameters.
class SystemConfigDebuggerTest : public QObject, protected SystemConfigViewTest {
    Q_OBJECT

    QDoubleSpinBox* editor(int id) { return child<QDoubleSpinBox>(view.get(), QStringLiteral("v3Edit_%1").arg(id)); }
    QString actual(int id) { return labelText(view.get(), QStringLiteral("v3Actual_%1").arg(id)); }
    QString status() { return labelText(view.get(), "v3Status"); }
    QString order() { return labelText(view.get(), "v3Order"); }

    void build() { buildView(ui::createV3Page); }

    bool connectSimulated(int id = 1) { return connectFront(*front, loopbackJoint(id)); }

    bool waitStatus(const QString& text)
    {
        return QTest::qWaitFor([&] { return status() == text; }, generous);
    }

    // Reads all nine values from the simulated drive.
    bool readAll()
    {
        return clickEnabled(view.get(), "v3ReadAll") && waitStatus(QStringLiteral("已读取全部 9 项 V3 配置"));
    }

    // Reads through injected signals on a front that only claims to be connected.
    void injectRead(const QList<double>& values, bool big = false)
    {
        // The click makes the page wait for an answer; without it both signals below would be
        // dropped. The values must come before the finish, which ends the wait. A failing QVERIFY
        // leaves only this helper, so the test is marked as failed but the caller carries on.
        QVERIFY(clickEnabled(view.get(), "v3ReadAll"));
        emit front->v3Values(values, big, 0);
        emit front->systemConfigFinished(true, QStringLiteral("已读取全部 9 项 V3 配置"));
    }

private slots:
    void init() { startView(); }
    void cleanup() { endView(); }

    void nothingEditableBeforeARead()
    {
        build();
        for (int id = 7; id <= 15; ++id) {
            QVERIFY(!editor(id)->isEnabled());
            QVERIFY(!enabled(QStringLiteral("v3Write_%1").arg(id)));
            QCOMPARE(actual(id), QStringLiteral("—"));
        }
        // Nothing is connected yet, so even reading is off. Publishing an idle joint turns on the
        // read button alone.
        QVERIFY(!enabled("v3ReadAll"));
        QVERIFY(!enabled("v3WriteChanged"));
        QVERIFY(!enabled("v3Save"));
        QCOMPARE(order(), QStringLiteral("V3 · 未读取"));

        publishIdle(*front);
        QVERIFY(enabled("v3ReadAll"));
        QVERIFY(!enabled("v3Save"));
        // Flag and signal are changed as a pair, so the page sees the same state whichever of them
        // it consults. Motion blocks reading even though the joint is connected.
        front->motionActive = true;
        emit front->motionStateChanged(true);
        QVERIFY(!enabled("v3ReadAll"));
    }

    // Read, edit, write with read-back and save, against the simulated drive.
    void readsWritesAndSavesTheNineValues()
    {
        QVERIFY(connectSimulated());
        build();
        QVERIFY(readAll());
        // The list starts at id 7, hence the offset: id 13 is compared with entry 6, which is
        // "60".
        for (int id = 7; id <= 15; ++id)
            QCOMPARE(actual(id), simulatedActuals[id - 7]);
        // The trailing spaces are part of the label's text and have to match as well.
        QCOMPARE(order(), QStringLiteral("V3 · 小端   "));
        QVERIFY(enabled("v3Save"));
        QVERIFY(!enabled("v3WriteChanged"));

        // Two of the nine rows are edited. That turns on the batch button and the write button of
        // row 9, while the one of the untouched row 7 stays off.
        typeValue(view.get(), "v3Edit_13", 65);
        typeValue(view.get(), "v3Edit_9", 20);
        QVERIFY(dirty());
        QVERIFY(!enabled("v3Save"));
        QVERIFY(enabled("v3WriteChanged"));
        QVERIFY(enabled("v3Write_9"));
        QVERIFY(!enabled("v3Write_7"));

        QVERIFY(clickEnabled(view.get(), "v3WriteChanged"));
        QVERIFY(!enabled("v3ReadAll"));  // busy
        QVERIFY(waitStatus(QStringLiteral("写入与独立读回一致，掉电保留请保存到设备")));
        QCOMPARE(actual(13), QStringLiteral("65"));
        QCOMPARE(actual(9), QStringLiteral("20"));
        QVERIFY(!dirty());

        QVERIFY(clickEnabled(view.get(), "v3Save"));
        QVERIFY(waitStatus(QStringLiteral("设备已确认 V3 保存成功")));
        QVERIFY(enabled("v3Save"));
    }

    // A row's own write leaves the other rows' edits pending.
    void rowWriteKeepsOtherEdits()
    {
        QVERIFY(connectSimulated());
        build();
        QVERIFY(readAll());
        typeValue(view.get(), "v3Edit_12", 20);
        typeValue(view.get(), "v3Edit_13", 70);
        typeValue(view.get(), "v3Edit_7", 10);
        // Sends row 7 alone. Row 12 afterwards still shows the drive's 18 next to the typed 20,
        // which proves that its edit was neither written nor lost.
        QVERIFY(clickEnabled(view.get(), "v3Write_7"));
        QVERIFY(waitStatus(QStringLiteral("写入与独立读回一致，掉电保留请保存到设备")));
        QCOMPARE(actual(7), QStringLiteral("10"));
        QCOMPARE(actual(12), QStringLiteral("18"));
        QCOMPARE(editor(12)->value(), 20.0);
        QCOMPARE(editor(13)->value(), 70.0);
        QVERIFY(dirty());
        // The row's write succeeded, but two edits are still pending, and any pending edit keeps
        // save off.
        QVERIFY(!enabled("v3Save"));
        QVERIFY(enabled("v3Write_12"));
    }

    // Id 8 is the joint's own id, so a batch that contains it has to be confirmed first, whatever
    // else it carries. Declining keeps the edits, which is why the same button can be clicked
    // again.
    void nodeIdWriteAsksFirst()
    {
        QVERIFY(connectSimulated());
        build();
        QVERIFY(readAll());
        ScriptedQuestions questions;
        typeValue(view.get(), "v3Edit_8", 3);
        typeValue(view.get(), "v3Edit_14", 90);

        const QString before = status();
        QVERIFY(clickEnabled(view.get(), "v3WriteChanged"));
        QCOMPARE(questions.asked.size(), 1);
        QCOMPARE(questions.asked[0].title, QStringLiteral("修改关节 ID"));
        QCOMPARE(questions.asked[0].defaultButton, QMessageBox::No);
        QCOMPARE(status(), before);  // declined: nothing posted
        QVERIFY(enabled("v3WriteChanged"));

        questions.answers = {QMessageBox::Yes};
        QVERIFY(clickEnabled(view.get(), "v3WriteChanged"));
        QCOMPARE(questions.asked.size(), 2);
        QVERIFY(waitStatus(QStringLiteral("新节点及写入值已复核，请确认设备的保存方式")));
        QCOMPARE(actual(8), QStringLiteral("3"));
        QCOMPARE(actual(14), QStringLiteral("90"));
        // The front now addresses the joint under its new id, so that later requests reach it.
        QCOMPARE(int(front->address.id), 3);
    }

    // The joint the question was about must still be the front's joint.
    void nodeIdWriteDroppedWhenTheJointChangedDuringTheQuestion()
    {
        publishIdle(*front);
        build();
        injectRead(legacyValues());
        typeValue(view.get(), "v3Edit_8", 4);
        ScriptedQuestions questions;
        questions.answers = {QMessageBox::Yes};
        // Switches the front to joint 9 while the question is open. The Yes was meant for the
        // earlier joint; if the write still went out, joint 9 would be given id 4.
        questions.onAsk = [&] { front->address.id = 9; };
        const QString before = status();
        QVERIFY(clickEnabled(view.get(), "v3WriteChanged"));
        QCOMPARE(questions.asked.size(), 1);
        QCOMPARE(status(), before);
        QVERIFY(enabled("v3ReadAll"));
    }

    void failedReadBackNeedsANewRead()
    {
        QVERIFY(connectSimulated());
        build();
        QVERIFY(readAll());
        // Right after the gear-ratio echo the joint's value changes again, so
        // the independent read-back differs from the value written.
        onDevice(*front, [](DeviceService* service) {
            Transport* transport = DeviceServiceTestAccess::transport(*service);
            // The lambda captures by value and could not change a plain bool. Through the shared
            // pointer the change lasts from one call to the next.
            auto armed = std::make_shared<bool>(true);
            // The transport is also the context object, so the connection ends together with it
            // and the lambda runs in its thread.
            QObject::connect(transport, &Transport::frameReceived, transport, [=](const CanFrame& frame) {
                if (!*armed || frame.command != CAN_CMD_SET_GEAR)
                    return;
                *armed = false;
                // The flag is cleared before this send, because the answer to this frame may
                // arrive through the same signal and would set off another send each time. The
                // joint then holds 3 instead of the written 12, so the read-back cannot match.
                transport->send(
                    DeviceServiceTestAccess::makeFrame(*service, CAN_CMD_SET_GEAR, v3::encode(7, 3.0, false)));
            });
        });
        typeValue(view.get(), "v3Edit_7", 12);
        QVERIFY(clickEnabled(view.get(), "v3Write_7"));
        // Waits for the order label, whose text is fixed. The status carries an error message that
        // is checked only in part below.
        QVERIFY(QTest::qWaitFor([&] { return order() == QStringLiteral("V3 · 待复核   "); }, generous));
        QVERIFY2(status().endsWith(QStringLiteral("。请重新读取后操作")), qPrintable(status()));
        QVERIFY2(status().contains(QStringLiteral("读回")), qPrintable(status()));
        QCOMPARE(editor(7)->value(), 12.0);  // the edit stays visible
        // After a mismatch the page does not know what the joint holds, so editing and writing
        // stay locked and a new read is the way on.
        QVERIFY(!editor(7)->isEnabled());
        QVERIFY(!enabled("v3Write_7"));
        QVERIFY(enabled("v3ReadAll"));
    }

    // The byte order arrives as a flag beside values that are already decoded. Id 7 therefore
    // shows 9 in both rows, and only the label differs.
    void bigEndianJointShowsItsOrder_data()
    {
        QTest::addColumn<bool>("big");
        QTest::addColumn<QString>("order");
        QTest::newRow("big-endian") << true << QStringLiteral("V3 · 大端   ");
        QTest::newRow("little-endian") << false << QStringLiteral("V3 · 小端   ");
    }
    void bigEndianJointShowsItsOrder()
    {
        QFETCH(bool, big);
        QFETCH(QString, order);
        publishIdle(*front);
        build();
        injectRead(legacyValues(), big);
        QCOMPARE(this->order(), order);
        QCOMPARE(actual(7), QStringLiteral("9"));
        QVERIFY(editor(7)->isEnabled());
    }

    // A value below the usual minimum of 1 widens the editor's range, so 0.5 can be shown, and the
    // next read of 2 takes the minimum back to 1. The upper end is not widened: 600 appears in the
    // label while the editor stops at 500, and this gap does not count as an edit.
    void valuesOutsideTheTable()
    {
        publishIdle(*front);
        build();
        injectRead(legacyValues(0.5));
        QCOMPARE(editor(7)->minimum(), 0.5);
        QCOMPARE(editor(7)->text(), QStringLiteral("0.500000"));
        QVERIFY(!dirty());

        injectRead(legacyValues(2));
        QCOMPARE(editor(7)->minimum(), 1.0);

        injectRead(legacyValues(600));
        QCOMPARE(actual(7), QStringLiteral("600"));
        QCOMPARE(editor(7)->value(), 500.0);
        QVERIFY(!dirty());
    }

    // An edit is judged by comparing with the read value, not by whether the field was touched.
    // Going from 1000 to 1200 and back leaves nothing to write and allows saving again.
    void editingBackClearsTheEdit()
    {
        publishIdle(*front);
        build();
        injectRead(legacyValues());
        typeValue(view.get(), "v3Edit_10", 1200);
        QVERIFY(dirty());
        typeValue(view.get(), "v3Edit_10", 1000);
        QVERIFY(!dirty());
        QVERIFY(enabled("v3Save"));
        QVERIFY(!enabled("v3Write_10"));
    }

    void enabledMotorReadsButDoesNotEdit()
    {
        publishIdle(*front, true, true);
        build();
        injectRead(legacyValues());
        QCOMPARE(actual(13), QStringLiteral("60"));
        QVERIFY(!editor(13)->isEnabled());
        QVERIFY(!enabled("v3Save"));
        QVERIFY(enabled("v3ReadAll"));
        // Only the motor flag changes here. The editor unlocks without another read, because the
        // values read earlier are still held.
        publishIdle(*front, true, false);
        QVERIFY(editor(13)->isEnabled());
    }

    void readAllWithAnEditAsks()
    {
        publishIdle(*front);
        build();
        injectRead(legacyValues());
        typeValue(view.get(), "v3Edit_15", 90);
        // No answer is scripted, so the question counts as declined and the typed 90 survives.
        ScriptedQuestions questions;
        QVERIFY(clickEnabled(view.get(), "v3ReadAll"));
        QCOMPARE(questions.asked.size(), 1);
        QCOMPARE(questions.asked[0].title, QStringLiteral("重新读取"));
        QCOMPARE(questions.asked[0].text, QStringLiteral("放弃未写入的编辑并重新读取？"));
        QVERIFY(enabled("v3ReadAll"));  // not busy: nothing was posted
        QCOMPARE(editor(15)->value(), 90.0);
    }

    // The loss comes while a write is running. The page has to fall back to its unread state and
    // also forget that it was waiting for an answer.
    void lostConnectionResetsTheView()
    {
        publishIdle(*front);
        build();
        injectRead(legacyValues());
        typeValue(view.get(), "v3Edit_11", 30);
        QVERIFY(clickEnabled(view.get(), "v3WriteChanged"));  // busy now
        publishIdle(*front, false);
        QCOMPARE(order(), QStringLiteral("V3 · 未读取"));
        QCOMPARE(status(), QStringLiteral("连接后请重新读取当前关节"));
        QCOMPARE(actual(11), QStringLiteral("—"));
        QVERIFY(!dirty());
        // The typed number stays visible in the spin box, but with no read value to compare it
        // with it is no longer a pending edit.
        QCOMPARE(editor(11)->value(), 30.0);
        QCOMPARE(view->findChild<QProgressBar*>()->value(), -1);

        // The cancellation that follows the loss is no longer this view's answer.
        emit front->systemConfigFinished(false, QStringLiteral("设备已断开，系统配置任务取消"));
        QCOMPARE(order(), QStringLiteral("V3 · 未读取"));
        QCOMPARE(status(), QStringLiteral("连接后请重新读取当前关节"));
    }

    // No click comes first, so values, progress and finish all belong to another view. The bar
    // keeps its maximum of 1 instead of taking the 3, unlike the administrator page, which shows
    // foreign progress.
    void signalsOfOtherViewsAreIgnoredWhileIdle()
    {
        publishIdle(*front);
        build();
        emit front->v3Values(legacyValues(), true, 0);
        emit front->systemConfigProgress(1, 3);
        emit front->systemConfigFinished(false, QStringLiteral("x"));
        QCOMPARE(order(), QStringLiteral("V3 · 未读取"));
        QCOMPARE(actual(7), QStringLiteral("—"));
        QCOMPARE(view->findChild<QProgressBar*>()->maximum(), 1);
    }
};

BRACKWELL_UI_TEST_MAIN(SystemConfigDebuggerTest)
#include "tst_systemconfigdebugger.moc"

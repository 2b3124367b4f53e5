/*
 * Drives the administrator's configuration page through its widgets and checks what it shows, what
 * it sends and in which order. A test first puts the shared front into a state, either connected
 * to the simulated drive or just published as idle, and then builds the view on it. With the
 * simulated drive, answers arrive through the event loop, so the test clicks and waits for an
 * exact status text. On an idle front the test emits the service's signals itself and can check
 * the widgets at once. Edits are typed only after a reply has unlocked the row.
 */
#include "tests/support/ui/SystemConfigFixture.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/pages/SystemConfigViews.h"

#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>

#include <cmath>
#include <memory>

using namespace fenmoor;
using namespace fenmoor::test;

namespace {

const QString readAllDone = QStringLiteral("已读取 39 项配置");
const QString writeDone = QStringLiteral("写入与读回一致。当前为运行值，请点击“保存到设备”以便掉电保留");
const QString thresholdRefused = QStringLiteral("过温阈值必须高于降额起点，请先调整关联参数");

// Turns the recorded replies into their parameter ids, in order of arrival, so that a test can
// compare the order of the writes. A payload that does not parse becomes -1 instead of being
// skipped, so it breaks the comparison rather than going unnoticed.
QList<int> repliedIds(const QSignalSpy& spy)
{
    QList<int> ids;
    for (const QList<QVariant>& arguments : spy) {
        const auto reply = parseSystemParameter(arguments.at(0).toByteArray());
        ids.append(reply ? int(reply->id) : -1);
    }
    return ids;
}

}  // namespace

// The administrator view and its batch write.
class SystemConfigAdminTest : public QObject, protected SystemConfigViewTest {
    Q_OBJECT

    QString status() { return labelText(view.get(), "systemConfigStatus"); }
    QString actual(int id) { return labelText(view.get(), QStringLiteral("systemActual_%1").arg(id)); }
    QString result(int id) { return labelText(view.get(), QStringLiteral("systemResult_%1").arg(id)); }
    // Looks the editor up as a plain QWidget, because a row holds either a spin box or a combo
    // box. The two helpers below find the same object name under its concrete type.
    QWidget* editor(int id) { return child<QWidget>(view.get(), QStringLiteral("systemEdit_%1").arg(id)); }
    QDoubleSpinBox* spin(int id) { return child<QDoubleSpinBox>(view.get(), QStringLiteral("systemEdit_%1").arg(id)); }
    QComboBox* combo(int id) { return child<QComboBox>(view.get(), QStringLiteral("systemEdit_%1").arg(id)); }

    void build() { buildView(ui::createAdminPage); }

    bool waitStatus(const QString& text)
    {
        // The event loop keeps running during the wait, so replies can reach the view. The text
        // has to match exactly. On a time-out the status really shown is logged, because the
        // caller's QVERIFY would report no more than a false.
        const bool reached = QTest::qWaitFor([&] { return status() == text; }, generous);
        if (!reached)
            qWarning("status: %s", qPrintable(status()));
        return reached;
    }

    // The wait starts only if the button could be clicked. The expected text counts 39 items, so a
    // partial read does not satisfy it.
    bool readAll() { return clickEnabled(view.get(), "systemReadAll") && waitStatus(readAllDone); }

    // Puts values into the simulated drive before the view reads them.
    bool preset(QList<int> ids, QList<double> values)
    {
        // The spy has to exist before the write is posted, so that no finish is missed. Ids and
        // values are paired by index, and the first argument of the signal is the success flag, so
        // a failed write returns false just as a time-out does.
        QSignalSpy finished(front.get(), &AsyncDeviceService::systemConfigFinished);
        front->systemConfigWrite(ids, values, false);
        return finished.wait(generous) && finished.at(0).at(0).toBool();
    }

    bool connectSimulated() { return connectFront(*front, loopbackJoint(1)); }

private slots:
    // Qt Test runs init before and cleanup after each test function, and around each data row as
    // well, so the view is started and ended anew for every row.
    void init() { startView(); }
    void cleanup() { endView(); }

    void thirtyNineRowsOnFourTabs()
    {
        build();
        auto* tabs = child<QTabWidget>(view.get(), "systemConfigTabs");
        QCOMPARE(tabs->count(), 4);
        QCOMPARE(tabs->tabText(3), QStringLiteral("通信与设备"));
        int rows = 0;
        for (const SystemParameter& parameter : systemParameters()) {
            // Searches directly instead of through the child helper, because a missing label is a
            // valid result here and shows up as a null pointer.
            QLabel* shown = view->findChild<QLabel*>(QStringLiteral("systemActual_%1").arg(parameter.id));
            // A row is due for a nonzero id whose group is neither negative nor 1. Comparing this
            // for each table entry catches an extra row as well as a missing one, and the message
            // names the id.
            const bool expected = parameter.id != 0 && parameter.group >= 0 && parameter.group != 1;
            QVERIFY2(bool(shown) == expected, qPrintable(QString::number(parameter.id)));
            rows += shown ? 1 : 0;
        }
        QCOMPARE(rows, 39);
        // The loop above looked only at the value labels, so the editors of some excluded ids are
        // checked separately.
        for (int id : {0, 18, 19, 20, 21, 60, 73})
            QVERIFY(!view->findChild<QWidget*>(QStringLiteral("systemEdit_%1").arg(id)));
    }

    // A connected, idle joint is not enough for editing. Until a reply arrives the row shows a
    // dash and its editor is off, and so are save, defaults and write. The read buttons stay on,
    // since a read is the way out of this state.
    void nothingEditableBeforeARead()
    {
        publishIdle(*front);
        build();
        QVERIFY(!editor(9)->isEnabled());
        QCOMPARE(actual(9), QStringLiteral("—"));
        QCOMPARE(result(9), QStringLiteral("未读取"));
        QVERIFY(enabled("systemReadAll"));
        QVERIFY(enabled("systemRead_9"));
        QVERIFY(!enabled("systemSave"));
        QVERIFY(!enabled("systemDefaults"));
        QVERIFY(!enabled("systemWriteChanged"));
    }

    // Read every row, write an edit, save, restore defaults and read again.
    void readsWritesSavesAndRestores()
    {
        QVERIFY(connectSimulated());
        build();
        QVERIFY(readAll());
        QCOMPARE(actual(9), QStringLiteral("56.274"));
        QCOMPARE(result(9), QStringLiteral("已读回"));
        // Row 2 was answered too, but as read-only, so a finished read does not unlock its editor.
        QCOMPARE(result(2), QStringLiteral("只读 / 固定"));
        QVERIFY(!editor(2)->isEnabled());
        QCOMPARE(actual(11), QStringLiteral("MIT 模式"));
        QCOMPARE(actual(72), QStringLiteral("5"));
        QVERIFY(editor(71)->isEnabled());
        QVERIFY(editor(72)->isEnabled());
        QVERIFY(enabled("systemSave"));
        QVERIFY(enabled("systemDefaults"));
        QCOMPARE(child<QProgressBar>(view.get(), "systemConfigProgress")->maximum(), 39);

        typeValue(view.get(), "systemEdit_13", 0.02);
        QCOMPARE(result(13), QStringLiteral("待写入"));
        QVERIFY(dirty());
        // A pending edit turns save and defaults off. They come back once the write has been read
        // back, which the save click further down relies on.
        QVERIFY(!enabled("systemSave"));
        QVERIFY(!enabled("systemDefaults"));
        QVERIFY(clickEnabled(view.get(), "systemWriteChanged"));
        QVERIFY(waitStatus(writeDone));
        QCOMPARE(actual(13), QStringLiteral("0.02"));
        QCOMPARE(result(13), QStringLiteral("已读回"));
        QVERIFY(!dirty());

        QVERIFY(clickEnabled(view.get(), "systemSave"));
        QVERIFY(waitStatus(QStringLiteral("设备已确认 Flash 保存并校验通过")));

        // Must be in place before the click, because the question is asked and answered within it.
        // With no answer scripted the question counts as declined.
        ScriptedQuestions questions;
        QVERIFY(clickEnabled(view.get(), "systemDefaults"));
        QCOMPARE(questions.asked.size(), 1);
        QCOMPARE(questions.asked[0].defaultButton, QMessageBox::NoButton);
        QCOMPARE(questions.asked[0].text.count('\n'), 2);
        QVERIFY(enabled("systemReadAll"));  // declined

        questions.answers = {QMessageBox::Yes};
        QVERIFY(clickEnabled(view.get(), "systemDefaults"));
        // The restore message stands only until the automatic re-read finishes, so it must be
        // waited for before the read text.
        QVERIFY(waitStatus(QStringLiteral("已恢复运行配置，保留通信与编码器校准数据，尚未保存")));
        QVERIFY(waitStatus(readAllDone));  // the re-read 20 ms later
        // The label showed 0.02 before the restore, so 0.01 proves both that the drive changed its
        // value and that the re-read reached the row.
        QCOMPARE(actual(13), QStringLiteral("0.01"));
    }

    // Reading a single row drops that row's edit without a question, unlike reading all rows. The
    // typed 70 gives way to the drive's 60, and the page is no longer dirty.
    void rowReadReplacesAnEdit()
    {
        QVERIFY(connectSimulated());
        build();
        QVERIFY(readAll());
        typeValue(view.get(), "systemEdit_23", 70);
        ScriptedQuestions questions;
        QVERIFY(clickEnabled(view.get(), "systemRead_23"));
        QCOMPARE(status(), QStringLiteral("正在读取速度爬升率…"));
        QVERIFY(waitStatus(QStringLiteral("已读取 1 项配置")));
        QVERIFY(questions.asked.isEmpty());
        QCOMPARE(spin(23)->value(), 60.0);
        QVERIFY(!dirty());
    }

    // No answer is scripted, so the question is declined: the typed 70 stays, and the read button
    // is still on because no read was started.
    void readAllWithAnEditAsks()
    {
        QVERIFY(connectSimulated());
        build();
        QVERIFY(readAll());
        typeValue(view.get(), "systemEdit_23", 70);
        ScriptedQuestions questions;
        QVERIFY(clickEnabled(view.get(), "systemReadAll"));
        QCOMPARE(questions.asked.size(), 1);
        QCOMPARE(questions.asked[0].title, QStringLiteral("重新读取"));
        QCOMPARE(spin(23)->value(), 70.0);
        QVERIFY(enabled("systemReadAll"));
    }

    // The writes go out one at a time, and 42 has to stay above 44 after each of them. When both
    // rise the upper one moves first, and when both fall the lower one does. Lowering from 100/90
    // to 98/80 therefore passes through 100/80 and never narrows the gap on the way.
    void writeOrder_data()
    {
        QTest::addColumn<QList<int>>("ids");
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QList<int>>("order");
        // Read values: 41 = 100, 42 = 100, 44 = 90.
        QTest::newRow("raising both writes the threshold first")
            << QList<int>{42, 44} << QList<double>{110, 95} << QList<int>{42, 44};
        QTest::newRow("lowering both writes the derating start first")
            << QList<int>{42, 44} << QList<double>{98, 80} << QList<int>{44, 42};
        QTest::newRow("raised threshold, lowered derating, then the rest")
            << QList<int>{13, 42, 44} << QList<double>{0.02, 110, 85} << QList<int>{42, 44, 13};
        // 41 is typed last but expected first, so the typing order does not decide. 13 and 23 have
        // no such rule and follow in their own order.
        QTest::newRow("a raised over-voltage goes before everything")
            << QList<int>{13, 23, 41} << QList<double>{0.02, 70, 110} << QList<int>{41, 13, 23};
    }
    void writeOrder()
    {
        QFETCH(QList<int>, ids);
        QFETCH(QList<double>, values);
        QFETCH(QList<int>, order);
        QVERIFY(connectSimulated());
        // Sets the starting values the data rows count on, as a target of 110 or 98 is a raise or
        // a cut only against a known 100. It goes straight to the service, because the view is not
        // built yet.
        QVERIFY(preset({44, 42, 41}, {90, 100, 100}));
        build();
        QVERIFY(readAll());
        for (qsizetype i = 0; i < ids.size(); ++i)
            typeValue(view.get(), QStringLiteral("systemEdit_%1").arg(ids[i]), values[i]);
        // Created after the read, so that it records the replies of the write run alone. The
        // comparison below also proves that each written id is answered exactly once.
        QSignalSpy replies(front.get(), &AsyncDeviceService::systemConfigValue);
        QVERIFY(clickEnabled(view.get(), "systemWriteChanged"));
        QVERIFY(waitStatus(writeDone));
        QCOMPARE(repliedIds(replies), order);
        QVERIFY(!dirty());
    }

    // Taken together the edits would put 42 at 100 below 44 at 110, so the batch is refused at the
    // click. Both edits stay pending and the page does not become busy.
    void thresholdRefusal()
    {
        QVERIFY(connectSimulated());
        build();
        QVERIFY(readAll());  // 42 = 120, 44 = 105
        typeValue(view.get(), "systemEdit_42", 100);
        typeValue(view.get(), "systemEdit_44", 110);
        QSignalSpy progress(front.get(), &AsyncDeviceService::systemConfigProgress);
        QVERIFY(clickEnabled(view.get(), "systemWriteChanged"));
        QCOMPARE(status(), thresholdRefused);
        QVERIFY(enabled("systemReadAll"));  // not busy
        QCOMPARE(result(42), QStringLiteral("待写入"));
        QCOMPARE(result(44), QStringLiteral("待写入"));

        // Alone, 44 is held against the threshold the joint has now (120), not the edit.
        QVERIFY(clickEnabled(view.get(), "systemWrite_44"));
        QVERIFY(waitStatus(writeDone));
        QCOMPARE(actual(44), QStringLiteral("110"));
        QCOMPARE(result(42), QStringLiteral("待写入"));
        QVERIFY(!progress.isEmpty());
    }

    // Only 44 has been answered, so the page has no value of 42 to hold it against. The write is
    // posted without the comparison, and the status shows the text of a running write instead of
    // the refusal.
    void thresholdCheckSkipsAnUnreadPair()
    {
        publishIdle(*front);
        build();
        // The arguments are id, access, value, minimum and maximum. Access 3 makes the row
        // editable, and the maximum of 119 lets the next line type exactly that limit.
        emit front->systemConfigValue(parameterReply(44, 3, 105, 0, 119));
        typeValue(view.get(), "systemEdit_44", 119);
        QVERIFY(clickEnabled(view.get(), "systemWrite_44"));
        QCOMPARE(status(), QStringLiteral("正在写入并逐项读回；全部完成后可保存到设备。失败时停止后续操作。"));
    }

    // Two link parameters in one batch raise one question, not one for each row. Declining keeps
    // both edits pending, so the second click asks again and the count reaches 2.
    void linkChangeAsksOnce()
    {
        QVERIFY(connectSimulated());
        build();
        QVERIFY(readAll());
        typeValue(view.get(), "systemEdit_59", 100);
        typeValue(view.get(), "systemEdit_71", 3);
        ScriptedQuestions questions;
        QVERIFY(clickEnabled(view.get(), "systemWriteChanged"));
        QCOMPARE(questions.asked.size(), 1);
        QCOMPARE(questions.asked[0].title, QStringLiteral("确认修改通信参数"));
        QCOMPARE(questions.asked[0].defaultButton, QMessageBox::No);
        QVERIFY(enabled("systemReadAll"));  // declined: nothing posted

        questions.answers = {QMessageBox::Yes};
        QSignalSpy replies(front.get(), &AsyncDeviceService::systemConfigValue);
        QVERIFY(clickEnabled(view.get(), "systemWriteChanged"));
        QCOMPARE(questions.asked.size(), 2);
        QVERIFY(waitStatus(QStringLiteral("写入与读回一致，已核对新链路。通信切换会保存当前运行配置")));
        QCOMPARE(repliedIds(replies), (QList<int>{59, 71}));
        // The front has to follow the joint to its new id, or later requests would still go to id
        // 1.
        QCOMPARE(int(front->address.id), 3);
    }

    // The guard after the question also holds the joint: no link write reaches another one.
    void linkChangeDroppedWhenTheJointChangedDuringTheQuestion_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("motor");
        QTest::addColumn<QString>("ip");
        QTest::newRow("another motor id") << 0 << 2 << QStringLiteral("127.0.0.5");
        QTest::newRow("another channel") << 1 << 1 << QStringLiteral("127.0.0.5");
        QTest::newRow("another adapter") << 0 << 1 << QStringLiteral("127.0.0.6");
    }
    // Each data row changes another part of the address, because a guard that compared only the
    // motor id would miss a change of channel or adapter.
    void linkChangeDroppedWhenTheJointChangedDuringTheQuestion()
    {
        QFETCH(int, channel);
        QFETCH(int, motor);
        QFETCH(QString, ip);
        front->address = loopbackJoint(1);
        publishIdle(*front);
        build();
        emit front->systemConfigValue(parameterReply(71, 1, 1, 1, 15));
        typeValue(view.get(), "systemEdit_71", 4);
        ScriptedQuestions questions;
        questions.answers = {QMessageBox::Yes};
        // Runs while the question is open, so the address changes between the click and the
        // answer. The Yes was given for the earlier joint and must not count for the new one.
        questions.onAsk = [&] {
            front->address.channel = std::uint8_t(channel);
            front->address.id = std::uint8_t(motor);
            front->address.ip = ip;
        };
        const QString before = status();
        QVERIFY(clickEnabled(view.get(), "systemWrite_71"));
        QCOMPARE(questions.asked.size(), 1);
        // A posted write would set a new status and turn the read button off, so these two checks
        // show that nothing was started.
        QCOMPARE(status(), before);
        QVERIFY(enabled("systemReadAll"));
    }

    // An unmatched choice proposes nothing, so picking item 0 afterwards is an edit that is written.
    void unmatchedChoiceThenZeroIsWritten()
    {
        QVERIFY(connectSimulated());
        build();
        QVERIFY(readAll());
        // Reports the value 2, which none of the combo's items carries. The label becomes empty
        // and the combo loses its selection, but this does not count as an edit.
        emit front->systemConfigValue(parameterReply(16, 3, 2, 0, 1));
        QCOMPARE(actual(16), QString());
        QCOMPARE(combo(16)->currentIndex(), -1);
        QVERIFY(!dirty());

        combo(16)->setCurrentIndex(0);  // "关闭", data 0
        QCOMPARE(result(16), QStringLiteral("待写入"));
        QVERIFY(dirty());
        QSignalSpy replies(front.get(), &AsyncDeviceService::systemConfigValue);
        QVERIFY(clickEnabled(view.get(), "systemWrite_16"));
        QVERIFY(waitStatus(writeDone));
        QCOMPARE(repliedIds(replies), QList<int>{16});
        QCOMPARE(actual(16), QStringLiteral("关闭"));
        QCOMPARE(result(16), QStringLiteral("已读回"));
    }

    // Access 0 gives no value, 1 a read-only row and 3 an editable one, but access alone does not
    // decide. Row 71 stays editable when reported as read-only, and so does row 59, though only
    // while the motor id is 1.
    void repliesSetTheRow_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("motor");
        QTest::addColumn<int>("access");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("editable");
        QTest::newRow("unsupported") << 9 << 1 << 0 << QStringLiteral("—") << QStringLiteral("未实现") << false;
        QTest::newRow("read-only") << 9 << 1 << 1 << QStringLiteral("50") << QStringLiteral("只读 / 固定") << false;
        QTest::newRow("read-write") << 9 << 1 << 3 << QStringLiteral("50") << QStringLiteral("已读回") << true;
        QTest::newRow("node id reported read-only")
            << 71 << 1 << 1 << QStringLiteral("50") << QStringLiteral("已读回") << true;
        QTest::newRow("CAN time-out on motor 1")
            << 59 << 1 << 1 << QStringLiteral("50") << QStringLiteral("已读回") << true;
        QTest::newRow("CAN time-out on motor 2")
            << 59 << 2 << 1 << QStringLiteral("50") << QStringLiteral("只读 / 固定") << false;
    }
    void repliesSetTheRow()
    {
        QFETCH(int, id);
        QFETCH(int, motor);
        QFETCH(int, access);
        QFETCH(QString, shown);
        QFETCH(QString, result);
        QFETCH(bool, editable);
        front->address.id = std::uint8_t(motor);
        publishIdle(*front);
        build();
        // Value and range are the same for each data row, so any difference in the outcome comes
        // from the id, the motor or the access.
        emit front->systemConfigValue(parameterReply(quint16(id), quint8(access), 50, 2, 80));
        QCOMPARE(actual(id), shown);
        // The fetched local variable hides the helper method of the same name, so this-> is needed
        // to reach it.
        QCOMPARE(this->result(id), result);
        QCOMPARE(editor(id)->isEnabled(), editable);
    }

    // The reply carries floats, while the editor works with 8 decimals. The value 0.123456789f
    // appears as 0.12345679, and the tooltip keeps nine significant digits of the float.
    void spinTakesTheJointsRangeAndRounding()
    {
        publishIdle(*front);
        build();
        emit front->systemConfigValue(parameterReply(13, 3, 0.123456789f, 0.001f, 5));
        QCOMPARE(spin(13)->minimum(), 0.001);  // rounded to the 8 decimals
        QCOMPARE(spin(13)->maximum(), 5.0);
        QCOMPARE(spin(13)->value(), 0.12345679);
        QCOMPARE(child<QLabel>(view.get(), "systemActual_13")->toolTip(),
                 QString::number(double(0.123456789f), 'g', 9));
        QVERIFY(!dirty());
        typeValue(view.get(), "systemEdit_13", 0.2);
        QVERIFY(enabled("systemWrite_13"));
        // Typing the rounded value counts as going back to the read one. Compared with the
        // unrounded float the row would stay dirty, as the editor cannot show that number.
        typeValue(view.get(), "systemEdit_13", 0.12345679);
        QVERIFY(!dirty());
        QCOMPARE(result(13), QStringLiteral("已读回"));
        QVERIFY(!enabled("systemWrite_13"));
    }

    // The two flags stand for connected and motor enabled. An enabled motor locks the editor even
    // after a read-write reply, along with save and defaults, while reading stays possible.
    void enabledMotorStillReads()
    {
        publishIdle(*front, true, true);
        build();
        emit front->systemConfigValue(parameterReply(9, 3, 50, 1, 500));
        QVERIFY(!editor(9)->isEnabled());
        QVERIFY(!enabled("systemSave"));
        QVERIFY(!enabled("systemDefaults"));
        QVERIFY(enabled("systemReadAll"));
        QVERIFY(enabled("systemRead_9"));
    }

    // The page has no request of its own running, so the finish belongs to someone else and must
    // not replace the status. Progress is shown whoever caused it.
    void foreignFinishIgnoredButProgressShown()
    {
        publishIdle(*front);
        build();
        const QString before = status();
        emit front->systemConfigProgress(2, 5);
        emit front->systemConfigFinished(true, QStringLiteral("已读取 5 项配置"));
        QCOMPARE(status(), before);
        auto* bar = child<QProgressBar>(view.get(), "systemConfigProgress");
        QCOMPARE(bar->maximum(), 5);
        QCOMPARE(bar->value(), 2);
        // A total of 0 becomes a maximum of 1, because QProgressBar shows an endless busy
        // animation when minimum and maximum are both 0.
        emit front->systemConfigProgress(0, 0);
        QCOMPARE(bar->maximum(), 1);
    }

    void failedRestoreIsNotReread()
    {
        publishIdle(*front);
        build();
        emit front->systemConfigValue(parameterReply(9, 3, 50, 1, 500));
        ScriptedQuestions questions;
        questions.answers = {QMessageBox::Yes};
        // This click starts the page's own request, so the failure emitted next is taken as its
        // answer and not ignored as a foreign one.
        QVERIFY(clickEnabled(view.get(), "systemDefaults"));
        emit front->systemConfigFinished(false, QStringLiteral("恢复默认值失败，超时。已完成 0/1 步"));
        QCOMPARE(status(), QStringLiteral("恢复默认值失败，超时。已完成 0/1 步"));
        // A successful restore is followed by a re-read about 20 ms later. Waiting 60 ms gives a
        // wrongly scheduled one time to overwrite the failure text.
        QTest::qWait(60);
        QCOMPARE(status(), QStringLiteral("恢复默认值失败，超时。已完成 0/1 步"));
    }

    // A lost connection drops the reply, the edit and the progress. The spin box keeps the typed
    // 60, but without a read value to differ from it no longer counts as an edit.
    void lostConnectionClearsEveryRow()
    {
        publishIdle(*front);
        build();
        emit front->systemConfigValue(parameterReply(9, 3, 50, 1, 500));
        typeValue(view.get(), "systemEdit_9", 60);
        emit front->systemConfigProgress(3, 4);
        publishIdle(*front, false);
        QCOMPARE(actual(9), QStringLiteral("—"));
        QCOMPARE(result(9), QStringLiteral("未读取"));
        QCOMPARE(spin(9)->value(), 60.0);
        QVERIFY(!dirty());
        // A QProgressBar that has been reset reports its minimum minus one, which is -1 for a
        // range starting at 0.
        QCOMPARE(child<QProgressBar>(view.get(), "systemConfigProgress")->value(), -1);
        publishIdle(*front);
        QVERIFY(!editor(9)->isEnabled());  // no reply any more
    }
};

// The Q_OBJECT class is defined in this .cpp, so the moc output has to be included after it.
BRACKWELL_UI_TEST_MAIN(SystemConfigAdminTest)
#include "tst_systemconfigadmin.moc"

#include "tests/support/ui/FireTimer.h"
#include "tests/support/ui/UiFront.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/Localization.h"
#include "ui/Theme.h"
#include "ui/dialogs/ParametersDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QtTest/QtTest>

#include <memory>

using namespace fenmoor;
using namespace fenmoor::test;
using fenmoor::ui::i18n::text;

namespace {

constexpr int generous = 10000;  // ms

const char readTimer[] = "parameterReadTimer";
const char rateTimer[] = "canFdDataRateTimer";

// What the simulated drive holds at start, ids 7..15 (id 8 is the session's motor id).
QList<double> simulatedValues(int motorId)
{
    return {9.0, double(motorId), 10.0, 1000.0, 20.0, 18.0, 60.0, 85.0, 80.0};
}

struct Rows {
    int id;
    const char* label;
    double minimum;
    double maximum;
    int decimals;
    double step;
    int tab;
};
const Rows rows[] = {
    {7, "减速比", 0, 99, 2, 0.1, 0},
    {8, "电机 ID / 关节 ID", 1, 15, 0, 1, 0},
    {10, "电流环带宽", 0, 65535, 0, 1, 0},
    {9, "CAN 超时", 0, 255, 0, 1, 0},
    {12, "欠压阈值 / V", 0, 6553.5, 1, 0.1, 1},
    {13, "过压阈值 / V", 0, 6553.5, 1, 0.1, 1},
    {11, "力矩限幅 / N·m", 0, 6553.5, 1, 0.1, 1},
    {14, "电机过温阈值 / °C", 0, 6553.5, 1, 0.1, 1},
    {15, "驱动器过温阈值 / °C", 0, 6553.5, 1, 0.1, 1},
};

const char* labelOf(int id)
{
    for (const Rows& row : rows) {
        if (row.id == id)
            return row.label;
    }
    return "";
}

// One dialog over a real front on the simulated drive.
struct Dialog {
    Dialog() : parent(std::make_unique<QWidget>())
    {
        QVERIFY(front.waitForFirstSnapshot());
        ends = std::make_unique<QSignalSpy>(front.get(), &AsyncDeviceService::systemConfigFinished);
    }
    ~Dialog()
    {
        // The dialog goes before the front it listens to.
        parent.reset();
    }

    // The front as connected (published only: the drive itself stays closed).
    void publishConnected()
    {
        front.setConnected(true);
        front.publish();
    }

    bool open(bool communicationOnly = false)
    {
        if (communicationOnly)
            ui::showCommunicationSettings(front.get(), parent.get());
        else
            ui::showParameters(front.get(), parent.get());
        dialog = parent->findChild<QDialog*>("parametersDialog");
        if (!dialog)
            return false;
        tabs = dialog->findChild<QTabWidget*>("parameterTabs");
        readStatus = dialog->findChild<QLabel*>("parameterReadStatus");
        deviceState = dialog->findChild<QLabel*>("parameterDeviceState");
        rateBox = dialog->findChild<QComboBox*>("canFdDataRate");
        sendRate = dialog->findChild<QPushButton*>("sendCanFdDataRate");
        rateStatus = dialog->findChild<QLabel*>("canFdDataRateStatus");
        for (auto* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == text("重新读取"))
                reread = button;
            if (button->text() == text("仅本次应用"))
                apply = button;
            if (button->text() == text("写入设备"))
                store = button;
        }
        return tabs && readStatus && deviceState && rateBox && sendRate && rateStatus && reread && apply && store;
    }

    QDoubleSpinBox* editor(int id) const
    {
        for (auto* form : dialog->findChildren<QFormLayout*>()) {
            for (int row = 0; row < form->rowCount(); ++row) {
                auto* label = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)
                                                        ? form->itemAt(row, QFormLayout::LabelRole)->widget()
                                                        : nullptr);
                auto* field = form->itemAt(row, QFormLayout::FieldRole);
                if (label && field && label->text() == text(QString::fromUtf8(labelOf(id))))
                    return qobject_cast<QDoubleSpinBox*>(field->widget());
            }
        }
        return nullptr;
    }
    QString shown(int id) const { return editor(id)->findChild<QLineEdit*>()->text(); }

    // Types into an editor the way the operator does.
    void type(int id, const QString& value)
    {
        QDoubleSpinBox* box = editor(id);
        box->selectAll();
        QTest::keyClicks(box, value);
    }

    // The end of the next batch not yet waited for. The values of a read come
    // before its end, and the published state may still be the Idle from
    // before the batch: only the end itself says the service is free again.
    bool batchEnded(bool* success = nullptr)
    {
        if (!QTest::qWaitFor([this] { return ends->count() > endsTaken; }, generous))
            return false;
        const QList<QVariant> end = ends->at(endsTaken++);
        if (success)
            *success = end.at(0).toBool();
        if (!end.at(0).toBool())
            qWarning() << "batch ended:" << end.at(1).toString();
        return QTest::qWaitFor([this] { return front->operation == DeviceOperation::Idle; }, generous);
    }

    // The dialog's read shown and its batch over.
    bool waitForRead()
    {
        return QTest::qWaitFor([this] { return readStatus->text() == text("获取参数成功"); }, generous)
            && batchEnded();
    }

    // Runs one write through the device service and waits for its end.
    bool writeAndWait(QPushButton* button, bool* success = nullptr)
    {
        if (!button->isEnabled())
            return false;
        button->click();
        return batchEnded(success);
    }

    // The joint's values as a fresh read gives them.
    QList<double> readFromDrive()
    {
        QSignalSpy received(front.get(), &AsyncDeviceService::parametersReceived);
        front->readParameters();
        bool success = false;
        if (!batchEnded(&success) || !success || received.isEmpty())
            return {};
        return received.first().at(0).value<QList<double>>();
    }

    QWidget* buttonRow() const { return apply->parentWidget(); }

    // A picture of the dialog in the window's theme, for a look, when
    // PARAMETERS_GRAB names where: "<PARAMETERS_GRAB>_<name>.png".
    void grab(const QString& name) const
    {
        const QString picture = qEnvironmentVariable("PARAMETERS_GRAB");
        if (picture.isEmpty())
            return;
        const QPalette before = QApplication::palette();
        qApp->setPalette(ui::themePalette(ui::savedBackground()));
        qApp->setStyleSheet(ui::styleSheet(ui::savedBackground()));
        dialog->resize(560, 470);
        QCoreApplication::processEvents();
        QVERIFY(dialog->grab().save(picture + QStringLiteral("_%1.png").arg(name)));
        qApp->setStyleSheet(QString());
        QApplication::setPalette(before);
    }

    // The joint connected, holding gear ratio `gear`, and read by the open,
    // active dialog.
    bool openOnGear(double gear)
    {
        if (!front.connectSimulated(1))
            return false;
        QList<double> seed = simulatedValues(1);
        seed[0] = gear;
        front->writeParameters(seed, ParameterGroup::Motor, false);
        bool seeded = false;
        if (!batchEnded(&seeded) || !seeded)
            return false;
        if (!open() || !waitForRead())
            return false;
        dialog->activateWindow();
        return QTest::qWaitForWindowActive(dialog);
    }

    // Reads the joint again; false when any batch before that read was more
    // than a read, that is, when something was written.
    bool nothingWrittenSince(const QSignalSpy& progress, QList<double>* held)
    {
        *held = readFromDrive();
        if (held->isEmpty() || progress.isEmpty())
            return false;
        for (const QList<QVariant>& step : progress) {
            if (step.at(1).toInt() != 1)  // the one step of a read batch
                return false;
        }
        return true;
    }

    UiFront front;
    std::unique_ptr<QWidget> parent;
    std::unique_ptr<QSignalSpy> ends;  // every batch's end, in order
    qsizetype endsTaken = 0;
    QDialog* dialog = nullptr;
    QTabWidget* tabs = nullptr;
    QLabel* readStatus = nullptr;
    QLabel* deviceState = nullptr;
    QComboBox* rateBox = nullptr;
    QPushButton* sendRate = nullptr;
    QLabel* rateStatus = nullptr;
    QPushButton* reread = nullptr;
    QPushButton* apply = nullptr;
    QPushButton* store = nullptr;
};

}  // namespace

// The parameters dialog: its build, its enable rules, group reads and
// writes and the data-rate switch against the simulated drive, and what it
// never writes: a value it did not read as it is, or anything to a joint it
// has not read.
class ParametersDialogTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void notConnectedShowsNothing();
    void buildsTabsAndEditors_data();
    void buildsTabsAndEditors();
    void rateTabHidesTheButtonRow();
    void communicationSettingsShowOnlyTheRate();
    void refreshFollowsThePublishedState_data();
    void refreshFollowsThePublishedState();

    void readsAndWritesAGroup();
    void unreadableValueIsSentAsRead_data();
    void unreadableValueIsSentAsRead();
    void emptyOrUnfinishedFieldIsNotWritten_data();
    void emptyOrUnfinishedFieldIsNotWritten();
    void stepFromAnUnshowableReadTakesNoStep();
    void nothingIsWrittenBeforeAReadOfTheCurrentJoint_data();
    void nothingIsWrittenBeforeAReadOfTheCurrentJoint();

    void dataRateSwitches5To8To5();
    void rateEventsEndInTheirTexts_data();
    void rateEventsEndInTheirTexts();
    void refusedRateRequestShowsTheSendFailure();
};

void ParametersDialogTest::init()
{
    QSettings().remove("ui");
    ui::i18n::setLanguageCode("zh_CN");
}

void ParametersDialogTest::notConnectedShowsNothing()
{
    Dialog d;
    QVERIFY(!d.open());
    QVERIFY(!d.open(true));
    ui::showParameters(nullptr, d.parent.get());
    QVERIFY(!d.parent->findChild<QDialog*>());
}

void ParametersDialogTest::buildsTabsAndEditors_data() { fenmoor::test::addLanguageRows(); }

void ParametersDialogTest::buildsTabsAndEditors()
{
    QFETCH(QString, language);
    ui::i18n::setLanguageCode(language);
    Dialog d;
    d.front->session.bitrate = 8000000;
    d.publishConnected();
    QVERIFY(d.open());

    QCOMPARE(d.dialog->windowTitle(), text("电机参数"));
    QVERIFY(!d.dialog->isModal());
    QVERIFY(d.dialog->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(d.dialog->minimumSize(), QSize(540, 430));
    QCOMPARE(d.tabs->count(), 3);
    QCOMPARE(d.tabs->tabText(0), text("电机参数"));
    QCOMPARE(d.tabs->tabText(1), text("保护机制"));
    QCOMPARE(d.tabs->tabText(2), text("CAN FD波特率"));
    QCOMPARE(d.readStatus->text(), text("正在获取参数…"));
    QVERIFY(d.dialog->findChild<QTimer*>(readTimer)->isActive());
    QCOMPARE(d.store->objectName(), QString("primary"));
    QCOMPARE(d.rateBox->currentData().toInt(), 8);
    QCOMPARE(d.rateBox->itemText(0), QString("5 Mbps"));
    QCOMPARE(d.rateStatus->text(), text("等待发送"));

    for (const Rows& row : rows) {
        QDoubleSpinBox* box = d.editor(row.id);
        QVERIFY2(box, row.label);
        QCOMPARE(box->minimum(), row.minimum);
        QCOMPARE(box->maximum(), row.maximum);
        QCOMPARE(box->decimals(), row.decimals);
        QCOMPARE(box->singleStep(), row.step);
        QCOMPARE(box->buttonSymbols(), QAbstractSpinBox::NoButtons);
        QVERIFY(d.tabs->widget(row.tab)->isAncestorOf(box));
        // Nothing read yet: empty and closed to input.
        QCOMPARE(d.shown(row.id), QString());
        QVERIFY(!box->isEnabled());
    }
    QCOMPARE(d.editor(8)->objectName(), QString("motorIdParameter"));
    QCOMPARE(d.editor(8)->toolTip(), text("请先确认新 ID 空闲，写入后将自动核对新地址。"));
    QVERIFY(!d.apply->isEnabled());
    QVERIFY(!d.store->isEnabled());
}

void ParametersDialogTest::rateTabHidesTheButtonRow()
{
    Dialog d;
    d.publishConnected();
    QVERIFY(d.open());
    QVERIFY(!d.buttonRow()->isHidden());
    d.tabs->setCurrentIndex(2);
    QVERIFY(d.buttonRow()->isHidden());
    d.tabs->setCurrentIndex(1);
    QVERIFY(!d.buttonRow()->isHidden());
}

void ParametersDialogTest::communicationSettingsShowOnlyTheRate()
{
    ui::i18n::setLanguageCode("en_US");
    Dialog d;
    d.publishConnected();
    QVERIFY(d.open(true));
    QCOMPARE(d.dialog->windowTitle(), QString("通信与设备"));
    QVERIFY(!d.tabs->isTabVisible(0));
    QVERIFY(!d.tabs->isTabVisible(1));
    QCOMPARE(d.tabs->currentIndex(), 2);
    QVERIFY(d.buttonRow()->isHidden());
    QVERIFY(d.readStatus->isHidden());
    QVERIFY(!d.dialog->findChild<QTimer*>(readTimer)->isActive());
}

void ParametersDialogTest::refreshFollowsThePublishedState_data()
{
    QTest::addColumn<int>("connection");
    QTest::addColumn<int>("power");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<QString>("stateText");
    QTest::addColumn<bool>("read");
    QTest::addColumn<bool>("write");
    QTest::addColumn<bool>("send");

    QTest::newRow("disabled and idle") << 2 << 0 << false << 0 << false << "已失能 · 可修改参数" << true << true
                                       << true;
    QTest::newRow("enabled reads only") << 2 << 0 << true << 0 << false << "已使能 · 失能后可修改参数" << true << false
                                        << false;
    QTest::newRow("streaming reads only")
        << 2 << 0 << false << 0 << true << "已失能 · 可修改参数" << true << false << false;
    QTest::newRow("enable pending") << 2 << 1 << false << 0 << false << "等待使能确认" << false << false << false;
    QTest::newRow("disable pending") << 2 << 2 << true << 0 << false << "等待失能确认" << false << false << false;
    QTest::newRow("disable unconfirmed") << 2 << 3 << true << 0 << false << "失能未确认" << false << false << false;
    QTest::newRow("task running") << 2 << 0 << false << 3 << false << "任务进行中" << false << false << false;
    QTest::newRow("not connected") << 0 << 0 << false << 0 << false << "未连接" << false << false << false;
}

void ParametersDialogTest::refreshFollowsThePublishedState()
{
    QFETCH(int, connection);
    QFETCH(int, power);
    QFETCH(bool, enabled);
    QFETCH(int, operation);
    QFETCH(bool, streaming);
    QFETCH(QString, stateText);
    QFETCH(bool, read);
    QFETCH(bool, write);
    QFETCH(bool, send);

    Dialog d;
    d.publishConnected();
    QVERIFY(d.open());
    emit d.front->parametersReceived(simulatedValues(1));
    QCOMPARE(d.readStatus->text(), text("获取参数成功"));
    QVERIFY(d.apply->isEnabled());

    d.front->connectionState = connection;
    d.front->powerState = power;
    d.front->enabled = enabled;
    d.front->operation = DeviceOperation(operation);
    d.front->motionActive = streaming;
    emit d.front->stateChanged();
    QCOMPARE(d.deviceState->text(), text(stateText));
    QCOMPARE(d.reread->isEnabled(), read);
    QCOMPARE(d.apply->isEnabled(), write);
    QCOMPARE(d.store->isEnabled(), write);
    QCOMPARE(d.sendRate->isEnabled(), send);
    // The read stays valid while the joint stays connected; a lost link empties it.
    QCOMPARE(d.shown(10), connection == 2 ? QString("1000") : QString());
}

void ParametersDialogTest::readsAndWritesAGroup()
{
    Dialog d;
    QVERIFY(d.front.connectSimulated(1));
    QVERIFY(d.open());
    QVERIFY(d.waitForRead());
    const QStringList expected{"9.00", "1", "10", "1000", "20.0", "18.0", "60.0", "85.0", "80.0"};
    for (int id = 7; id <= 15; ++id) {
        QCOMPARE(d.shown(id), expected[id - 7]);
        QVERIFY(d.editor(id)->isEnabled());
    }

    // Motor tab, applied only.
    d.type(9, "25");
    bool success = false;
    QVERIFY(d.writeAndWait(d.apply, &success));
    QVERIFY(success);
    QList<double> held = d.readFromDrive();
    QCOMPARE(held.value(2), 25.0);

    // Protection tab, written and saved: the motor-tab edit is not part of it.
    d.type(7, "50");
    d.tabs->setCurrentIndex(1);
    d.type(13, "65.5");
    QVERIFY(d.writeAndWait(d.store, &success));
    QVERIFY(success);
    held = d.readFromDrive();
    QCOMPARE(held.value(0), 9.0);
    QCOMPARE(held.value(6), 65.5);
    QCOMPARE(held.value(5), 18.0);

    // Read again from the dialog: the editors show the joint's values.
    d.reread->click();
    QCOMPARE(d.readStatus->text(), text("正在获取参数…"));
    QVERIFY(d.waitForRead());
    QCOMPARE(d.shown(7), QString("9.00"));
    QCOMPARE(d.shown(13), QString("65.5"));

    // The pictures, for a look.
    for (int tab = 0; tab < 3; ++tab) {
        d.tabs->setCurrentIndex(tab);
        d.grab(QString::number(tab));
    }
}

void ParametersDialogTest::unreadableValueIsSentAsRead_data()
{
    QTest::addColumn<double>("gear");
    QTest::addColumn<QString>("shown");
    QTest::newRow("above the editor's range") << 120.0 << "120";
    QTest::newRow("finer than the editor's decimals") << double(9.123456f) << "9.123456";
}

void ParametersDialogTest::unreadableValueIsSentAsRead()
{
    QFETCH(double, gear);
    QFETCH(QString, shown);

    Dialog d;
    // The joint holds a gear ratio the dialog's editor cannot show.
    QVERIFY(d.openOnGear(gear));
    QCOMPARE(d.shown(7), shown);

    // Only the time-out changes: the gear ratio goes back as it was read.
    d.type(9, "30");
    bool success = false;
    QVERIFY(d.writeAndWait(d.apply, &success));
    QVERIFY(success);
    QList<double> held = d.readFromDrive();
    QCOMPARE(float(held.value(0)), float(gear));
    QCOMPARE(held.value(2), 30.0);
    QCOMPARE(d.shown(7), shown);

    // Once the operator types a gear ratio, that one is written.
    d.type(7, "50");
    QCOMPARE(d.shown(7), QString("50"));
    QVERIFY(d.writeAndWait(d.store, &success));
    QVERIFY(success);
    held = d.readFromDrive();
    QCOMPARE(held.value(0), 50.0);
    QCOMPARE(held.value(2), 30.0);
}

void ParametersDialogTest::emptyOrUnfinishedFieldIsNotWritten_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enterFirst");
    QTest::newRow("gear ratio cleared") << 7 << "" << false;
    QTest::newRow("gear ratio cleared, Enter") << 7 << "" << true;
    QTest::newRow("gear ratio half-typed") << 7 << "." << false;
    QTest::newRow("motor id below its range") << 8 << "0" << true;
}

// The operator empties a field of a joint whose gear ratio (120) is above the
// editor's maximum (99), or leaves it half-typed, and clicks the write button:
// the field keeps what was typed, the write is refused naming the field, and
// the joint is not written.
void ParametersDialogTest::emptyOrUnfinishedFieldIsNotWritten()
{
    QFETCH(int, id);
    QFETCH(QString, typed);
    QFETCH(bool, enterFirst);

    Dialog d;
    QVERIFY(d.openOnGear(120));
    QCOMPARE(d.shown(7), QString("120"));

    QDoubleSpinBox* box = d.editor(id);
    box->setFocus();
    QVERIFY(box->hasFocus());
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, typed);
    QCOMPARE(d.shown(id), typed);
    if (enterFirst)
        QTest::keyClick(box, Qt::Key_Return);

    QSignalSpy progress(d.front.get(), &AsyncDeviceService::systemConfigProgress);
    QTest::mouseClick(d.store, Qt::LeftButton);
    QVERIFY(!box->hasFocus());
    QCOMPARE(d.shown(id), typed);
    QCOMPARE(d.readStatus->text(), text("“%1”为空或不是有效数值，未写入").arg(text(labelOf(id))));
    if (id == 7 && typed.isEmpty() && !enterFirst)
        d.grab(QStringLiteral("refused"));
    QList<double> held;
    QVERIFY(d.nothingWrittenSince(progress, &held));
    QCOMPARE(held.value(0), 120.0);
    QCOMPARE(held.value(1), 1.0);

    // The other tab's group is written; the unfinished field is not part of it.
    d.tabs->setCurrentIndex(1);
    d.type(13, "65.5");
    bool success = false;
    QVERIFY(d.writeAndWait(d.store, &success));
    QVERIFY(success);
    held = d.readFromDrive();
    QCOMPARE(held.value(6), 65.5);
    QCOMPARE(held.value(0), 120.0);
    QCOMPARE(held.value(1), 1.0);
}

// Up or down from a read the editor cannot hold would start from its clamped
// copy (99): the editor keeps the read, and a write sends that back.
void ParametersDialogTest::stepFromAnUnshowableReadTakesNoStep()
{
    Dialog d;
    QVERIFY(d.openOnGear(120));
    QDoubleSpinBox* box = d.editor(7);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Up);
    QTest::keyClick(box, Qt::Key_PageDown);
    QCOMPARE(d.shown(7), QString("120"));
    bool success = false;
    QVERIFY(d.writeAndWait(d.store, &success));
    QVERIFY(success);
    QCOMPARE(d.readFromDrive().value(0), 120.0);
}

void ParametersDialogTest::nothingIsWrittenBeforeAReadOfTheCurrentJoint_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("moved to another joint") << "other joint";
    QTest::newRow("connection lost and back") << "reconnect";
    QTest::newRow("read timed out") << "timeout";
}

void ParametersDialogTest::nothingIsWrittenBeforeAReadOfTheCurrentJoint()
{
    QFETCH(QString, change);

    Dialog d;
    QVERIFY(d.front.connectSimulated(1));
    QVERIFY(d.open());
    QVERIFY(d.waitForRead());
    QVERIFY(d.store->isEnabled());
    d.type(9, "40");

    int joint = 1;
    if (change == "other joint") {
        joint = 2;
        // Connected again only after the new session has been seen opening.
        bool opening = false;
        const QMetaObject::Connection watch =
            QObject::connect(d.front.get(), &AsyncDeviceService::stateChanged, d.dialog,
                             [&] { opening = opening || d.front->connectionState != 2; });
        DeviceAddress other = d.front->address;
        other.id = 2;
        d.front->connectDevice(other);
        const bool reconnected = QTest::qWaitFor([&] { return opening && d.front->connectionState == 2; }, generous);
        QObject::disconnect(watch);
        QVERIFY(reconnected);
    } else if (change == "reconnect") {
        d.front->disconnectDevice();
        QVERIFY(QTest::qWaitFor([&] { return d.front->connectionState == 0; }, generous));
        QCOMPARE(d.deviceState->text(), text("未连接"));
        QVERIFY(d.front.connectSimulated(1));
    } else {
        d.reread->click();
        // Fired before the reply is delivered: as if the joint never answered.
        QVERIFY(fireTimer(d.dialog, readTimer));
        QCOMPARE(d.readStatus->text(), text("获取参数失败 · 未收到有效应答"));
    }

    for (int id = 7; id <= 15; ++id) {
        QCOMPARE(d.shown(id), QString());
        QVERIFY(!d.editor(id)->isEnabled());
    }
    QVERIFY(!d.apply->isEnabled());
    QVERIFY(!d.store->isEnabled());

    // Whatever is clicked now, the next batch the drive sees is a read.
    QSignalSpy progress(d.front.get(), &AsyncDeviceService::systemConfigProgress);
    d.apply->click();
    d.store->click();
    if (change == "timeout") {
        // The reply that was already on its way is a read of this joint.
        QVERIFY(d.waitForRead());
    } else {
        QVERIFY(d.reread->isEnabled());
        d.reread->click();
        QVERIFY(d.waitForRead());
    }
    QVERIFY(!progress.isEmpty());
    for (const QList<QVariant>& step : progress)
        QCOMPARE(step.at(1).toInt(), 1);         // the one step of a read batch
    QCOMPARE(d.readFromDrive().value(2), 10.0);  // the typed time-out never went out

    // Read from this joint: writing is open again.
    QCOMPARE(d.shown(8), QString::number(joint));
    QVERIFY(d.store->isEnabled());
    QVERIFY(d.editor(9)->isEnabled());
}

void ParametersDialogTest::dataRateSwitches5To8To5()
{
    Dialog d;
    QVERIFY(d.front.connectSimulated(1));
    QVERIFY(d.open());
    QVERIFY(d.waitForRead());
    d.tabs->setCurrentIndex(2);
    QCOMPARE(d.rateBox->currentData().toInt(), 5);
    for (const int rate : {8, 5}) {
        QVERIFY(QTest::qWaitFor([&] { return d.sendRate->isEnabled(); }, generous));
        d.rateBox->setCurrentIndex(d.rateBox->findData(rate));
        d.sendRate->click();
        QCOMPARE(d.rateStatus->text(), text("正在发送命令37…"));
        QVERIFY(!d.sendRate->isEnabled());
        const QString done = text("已切换至 %1 Mbps，目标速率通信验证成功").arg(rate);
        QVERIFY2(QTest::qWaitFor([&] { return d.rateStatus->text() == done; }, generous),
                 qPrintable(d.rateStatus->text()));
        QVERIFY(QTest::qWaitFor([&] { return d.front->session.bitrate == rate * 1000000; }, generous));
        QCOMPARE(d.rateBox->currentData().toInt(), rate);
    }
    QVERIFY(QTest::qWaitFor([&] { return d.sendRate->isEnabled(); }, generous));
}

void ParametersDialogTest::rateEventsEndInTheirTexts_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("last");  // the label after the last event; %1 is 8
    QTest::addColumn<bool>("sendEnabled");
    QTest::addColumn<int>("comboRate");

    QTest::newRow("send refused") << QStringList{"sent-"} << "命令37发送失败" << true << 5;
    QTest::newRow("request under way") << QStringList{"sent+"} << "正在请求切换至 %1 Mbps，等待关节确认" << false << 5;
    QTest::newRow("joint silent") << QStringList{"sent+", "timeout"} << "未收到命令37设备应答" << true << 5;
    QTest::newRow("joint silent, then the service gives up")
        << QStringList{"sent+", "timeout", "finished-"} << "速率切换未完成，请用自动连接搜索5M/8M确认当前速率" << true
        << 5;
    QTest::newRow("joint refuses") << QStringList{"sent+", "refused"}
                                   << "关节拒绝切换至 %1 Mbps，请确认关节已停机且无其他任务。" << true << 5;
    QTest::newRow("joint refuses, then the end") << QStringList{"sent+", "refused", "finished-"}
                                                 << "速率切换未完成，请用自动连接搜索5M/8M确认当前速率" << true << 5;
    QTest::newRow("acknowledged, reconnecting")
        << QStringList{"sent+", "acknowledged"} << "关节已确认 %1 Mbps，正在同步转接板并重新连接。" << false << 5;
    QTest::newRow("acknowledged, not verified") << QStringList{"sent+", "acknowledged", "finished-"}
                                                << "速率切换未完成，请用自动连接搜索5M/8M确认当前速率" << true << 5;
    QTest::newRow("verified moves the selection")
        << QStringList{"sent+", "acknowledged", "finished+"} << "已切换至 %1 Mbps，目标速率通信验证成功" << true << 8;
}

void ParametersDialogTest::rateEventsEndInTheirTexts()
{
    QFETCH(QStringList, events);
    QFETCH(QString, last);
    QFETCH(bool, sendEnabled);
    QFETCH(int, comboRate);

    // Published as connected; the drive itself is closed, so nothing real answers.
    Dialog d;
    d.publishConnected();
    QVERIFY(d.open());
    d.tabs->setCurrentIndex(2);
    AsyncDeviceService* front = d.front.get();
    // The operator's click; the closed drive's own refusal is never delivered,
    // since nothing here runs the event loop.
    d.sendRate->click();
    QCOMPARE(d.rateStatus->text(), text("正在发送命令37…"));
    for (const QString& event : events) {
        if (event == "sent+") {
            emit front->canFdDataRateRequestSent(8, true);
            QVERIFY(d.dialog->findChild<QTimer*>(rateTimer)->isActive());
            QVERIFY(!d.sendRate->isEnabled());
        } else if (event == "sent-") {
            emit front->canFdDataRateRequestSent(8, false);
        } else if (event == "timeout") {
            QVERIFY(fireTimer(d.dialog, rateTimer));
        } else if (event == "refused") {
            emit front->canFdDataRateResponse(8, 5, false);
            QVERIFY(!d.dialog->findChild<QTimer*>(rateTimer)->isActive());
        } else if (event == "acknowledged") {
            emit front->canFdDataRateResponse(8, 8, true);
            QVERIFY(!d.dialog->findChild<QTimer*>(rateTimer)->isActive());
        } else if (event == "finished+") {
            emit front->canFdDataRateFinished(8, true);
        } else if (event == "finished-") {
            emit front->canFdDataRateFinished(8, false);
        }
    }
    QCOMPARE(d.rateStatus->text(), last.contains("%1") ? text(last).arg(8) : text(last));
    QCOMPARE(d.sendRate->isEnabled(), sendEnabled);
    QCOMPARE(d.rateBox->currentData().toInt(), comboRate);
}

void ParametersDialogTest::refusedRateRequestShowsTheSendFailure()
{
    // Published as connected while the drive is closed: the service refuses.
    Dialog d;
    d.publishConnected();
    QVERIFY(d.open());
    d.tabs->setCurrentIndex(2);
    d.rateBox->setCurrentIndex(1);
    QSignalSpy sent(d.front.get(), &AsyncDeviceService::canFdDataRateRequestSent);
    d.sendRate->click();
    QVERIFY(!d.sendRate->isEnabled());
    QVERIFY(sent.wait(generous));
    QCOMPARE(sent.first().at(0).value<uchar>(), uchar(8));
    QCOMPARE(d.rateStatus->text(), text("命令37发送失败"));
    QVERIFY(d.sendRate->isEnabled());
}

BRACKWELL_UI_TEST_MAIN(ParametersDialogTest)

#include "tst_parametersdialog.moc"

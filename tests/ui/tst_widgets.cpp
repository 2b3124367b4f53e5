/*
 * Checks the shared widget builders against a device front whose state the tests write by hand.
 * One front is built in initTestCase and kept for the whole run, so init puts its state back
 * before each test function and data row. The usual path is to build a widget, write fields
 * through the front, send a signal, and then compare text, tone, tooltip or enabled state. The
 * comparisons follow the signal directly, so the widgets have to react within the emit. The
 * language is shared state too: expected strings are Chinese except in rows that switch to
 * English. The click test makes a front of its own, because it waits for answers from the
 * simulated drive.
 */
#include "core/services/AsyncDeviceService.h"
#include "tests/support/ui/UiFront.h"
#include "tests/support/ui/UiTestEnvironment.h"
#include "ui/Localization.h"
#include "ui/Theme.h"
#include "ui/Widgets.h"

#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>
#include <QtTest/QtTest>

#include <memory>

using namespace fenmoor;
using namespace fenmoor::ui;

namespace {

// Collects object names in layout order, so a comparison checks both which widgets are there and
// how they are stacked. Spacers and nested layouts have no widget and are skipped, while an
// unnamed widget still adds an empty string.
QStringList layoutNames(QLayout* layout)
{
    QStringList names;
    for (int i = 0; i < layout->count(); ++i) {
        if (QWidget* widget = layout->itemAt(i)->widget())
            names.append(widget->objectName());
    }
    return names;
}

// A widget without the property gives an invalid QVariant, which turns into an empty string. An
// expected "" therefore means no tone set or an empty one.
QString tone(const QWidget* widget) { return widget->property("statusTone").toString(); }

// The detail lines for fault word 0x0005, which is 0x0001 | 0x0004: one line per set bit, lowest
// bit first, each with its own mask.
const QString twoFaultLines = QString::fromUtf8("母线过压保护 (0x0001)\n持续堵转过流保护 (0x0004)");

}  // namespace

class WidgetsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls these three by name: initTestCase once before the first test, init before each
    // test function and again before each data row, cleanupTestCase once at the end.
    void initTestCase();
    void init();
    void cleanupTestCase();

    // A slot ending in _data fills the table for the slot of the same name and is not run as a
    // test itself. The column names and types must match the QFETCH calls there.
    void labelAndButtonCarryTheirStyleClass_data();
    void labelAndButtonCarryTheirStyleClass();
    void rowCardAndSpinLayout();
    void identifierReplacesStyleClass();

    void liveStatusFollowsState_data();
    void liveStatusFollowsState();
    void liveStatusMessages_data();
    void liveStatusMessages();
    void liveFaults_data();
    void liveFaults();
    void motorEnableFollowsState_data();
    void motorEnableFollowsState();
    void motorEnableClickRequests_data();
    void motorEnableClickRequests();
    void enableButtonNeedsAFreeJoint_data();
    void enableButtonNeedsAFreeJoint();
    void jointStatusSummary_data();
    void jointStatusSummary();
    void showMotionState_data();
    void showMotionState();
    void connectionsEndWithTheirWidgets();
    void openFolderOpensOnlyAFolder_data();
    void openFolderOpensOnlyAFolder();

private:
    // The codes are plain int so that data rows can list them as numbers; operation is cast to
    // DeviceOperation on the way in.
    void setState(bool connected, int power, bool enabled, int operation);

    std::unique_ptr<test::UiFront> m_front;
};

void WidgetsTest::initTestCase()
{
    m_front = std::make_unique<test::UiFront>();
    // A failure here makes Qt Test skip the test functions, so none of them runs on a front that
    // has not delivered its first snapshot.
    QVERIFY(m_front->waitForFirstSnapshot());
    QCOMPARE((*m_front)->connectionState, 0);
}

// Undoes what earlier rows leave behind. For example, a row with motor 10 would otherwise make the
// next fault heading start with J10, and a row that switched to English would break the Chinese
// comparisons after it.
void WidgetsTest::init()
{
    i18n::setLanguageCode("zh_CN");
    setState(false, 0, false, 0);
    m_front->clearJointStatus();
    (*m_front)->address.id = 1;
    (*m_front)->motionActive = false;
}

// The style sheet is cleared here as well, because a failed check in identifierReplacesStyleClass
// returns before that test reaches its own reset.
void WidgetsTest::cleanupTestCase()
{
    m_front.reset();
    qApp->setStyleSheet(QString());
}

// Tests that have already built a widget follow this with publish() or stateChanged() before they
// compare.
void WidgetsTest::setState(bool connected, int power, bool enabled, int operation)
{
    m_front->setConnected(connected);
    m_front->setPower(power, enabled);
    m_front->setOperation(DeviceOperation(operation));
}

void WidgetsTest::labelAndButtonCarryTheirStyleClass_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("styleClass");
    QTest::newRow("section") << QString::fromUtf8("实时状态") << "section";
    QTest::newRow("primary") << QString::fromUtf8("使能电机") << "primary";
    // With an empty class the object name is expected to be empty too.
    QTest::newRow("no class") << QString::fromUtf8("清空波形") << "";
}

// The style class travels in the object name, which is where the style sheet finds it. The exact
// class name is compared because a cast would also accept a subclass.
void WidgetsTest::labelAndButtonCarryTheirStyleClass()
{
    QFETCH(QString, text);
    QFETCH(QString, styleClass);
    std::unique_ptr<QLabel> label(widgets::label(text, styleClass));
    QCOMPARE(label->metaObject()->className(), "QLabel");
    QCOMPARE(label->objectName(), styleClass);
    QCOMPARE(label->text(), text);
    QVERIFY(label->wordWrap());
    // No parent means the caller owns the widget until a layout or parent takes it; here the
    // unique_ptr does.
    QVERIFY(!label->parent());

    std::unique_ptr<QPushButton> button(widgets::button(text, styleClass));
    QCOMPARE(button->metaObject()->className(), "QPushButton");
    QCOMPARE(button->objectName(), styleClass);
    QCOMPARE(button->text(), text);
    QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(!button->parent());
}

// Checks the fixed margins and spacings of the containers and the values a spin box ends up with.
void WidgetsTest::rowCardAndSpinLayout()
{
    auto* first = new QLabel("a");
    auto* second = new QPushButton("b");
    std::unique_ptr<QWidget> row(widgets::row({first, second}));
    auto* rowLayout = qobject_cast<QHBoxLayout*>(row->layout());
    QVERIFY(rowLayout);
    QCOMPARE(rowLayout->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(rowLayout->spacing(), 8);
    QCOMPARE(rowLayout->itemAt(0)->widget(), first);
    QCOMPARE(rowLayout->itemAt(1)->widget(), second);
    // The row has taken over its widgets, so freeing the row frees both; they must not be deleted
    // separately.
    QCOMPARE(first->parent(), row.get());

    // card() hands its inner layout back through this reference, so that callers can add content
    // below the title.
    QVBoxLayout* layout = nullptr;
    std::unique_ptr<QFrame> titled(widgets::card(QString::fromUtf8("运行控制"), layout));
    QCOMPARE(titled->objectName(), "card");
    QCOMPARE(layout, titled->layout());
    QCOMPARE(layout->contentsMargins(), QMargins(18, 16, 18, 16));
    QCOMPARE(layout->spacing(), 12);
    QCOMPARE(layout->count(), 1);
    auto* title = qobject_cast<QLabel*>(layout->itemAt(0)->widget());
    QVERIFY(title);
    QCOMPARE(title->objectName(), "section");
    QCOMPARE(title->text(), QString::fromUtf8("运行控制"));
    QVERIFY(title->wordWrap());

    // An empty title adds no label, so the layout starts with 0 items instead of 1. From here on,
    // layout points into the second card.
    std::unique_ptr<QFrame> plain(widgets::card("", layout));
    QCOMPARE(layout->count(), 0);

    // The arguments are minimum, maximum, value and decimals. With 2 decimals the box rounds
    // 3.14159 to 3.14, so value() no longer returns the number passed in.
    std::unique_ptr<QDoubleSpinBox> box(widgets::spin(-12.5, 12.5, 3.14159, 2));
    QCOMPARE(box->metaObject()->className(), "QDoubleSpinBox");
    QVERIFY(!box->parent());
    QCOMPARE(box->minimum(), -12.5);
    QCOMPARE(box->maximum(), 12.5);
    QCOMPARE(box->decimals(), 2);
    QCOMPARE(box->value(), 3.14);
    QCOMPARE(box->singleStep(), 0.1);
    QCOMPARE(box->buttonSymbols(), QAbstractSpinBox::NoButtons);
    QCOMPARE(box->minimumWidth(), 110);
    // The range comes first, so a value outside it is clamped.
    std::unique_ptr<QDoubleSpinBox> clamped(widgets::spin(0, 1, 5, 2));
    QCOMPARE(clamped->value(), 1.0);
}

// Style class and identifier share the object name, so giving a button an identifier drops its
// class. The fill goes from the accent colour of "primary" to the plain button colour.
void WidgetsTest::identifierReplacesStyleClass()
{
    const QColor background(defaultBackgroundName);
    const ThemeColors colors(background);
    qApp->setStyleSheet(styleSheet(background));
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    QPushButton* button = widgets::button(QString::fromUtf8("曲线跟随"), "primary");
    layout->addWidget(button);
    host.resize(240, 80);
    host.show();
    // Waiting for the window makes sure the button has been laid out and polished before its
    // pixels are read.
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // Samples near the left edge at half height, which is inside the fill but left of the centred
    // text, so a glyph does not change the colour that is read.
    const auto face = [button] {
        const QImage image = button->grab().toImage();
        return image.pixelColor(5, image.height() / 2);
    };
    QCOMPARE(face(), colors.accentFill);
    button->setObjectName("curveFollowButton");
    // Qt does not work out style sheet rules again when an object name changes, so without the
    // repolish the button would keep its old fill.
    widgets::repolish(button);
    QCOMPARE(face(), colors.button);
    // The sheet applies to the whole application and would otherwise style the widgets of later
    // tests.
    qApp->setStyleSheet(QString());
}

// The rows fix an order of precedence: no connection beats everything, then a power code other
// than 0, then the running operation, and last the enable flag. With power 3 and operation 7
// together, the text is the one for power 3.
void WidgetsTest::liveStatusFollowsState_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("power");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("expected");
    QTest::newRow("disconnected") << false << 0 << false << 0 << QString::fromUtf8("等待连接设备");
    QTest::newRow("disconnected, stale enable flag") << false << 3 << true << 7 << QString::fromUtf8("等待连接设备");
    QTest::newRow("enable pending") << true << 1 << false << 0 << QString::fromUtf8("等待使能确认");
    QTest::newRow("disable pending") << true << 2 << true << 0 << QString::fromUtf8("等待失能确认");
    QTest::newRow("power 3 before homing") << true << 3 << true << 7 << QString::fromUtf8("失能未确认");
    QTest::newRow("homing") << true << 0 << true << 7 << QString::fromUtf8("等待设零确认");
    QTest::newRow("operation 1") << true << 0 << false << 1 << QString::fromUtf8("校准进行中");
    QTest::newRow("operation 2") << true << 0 << true << 2 << QString::fromUtf8("下线检查进行中");
    QTest::newRow("firmware") << true << 0 << false << 4 << QString::fromUtf8("固件升级进行中");
    // Operation 3 has no text of its own here, so the line falls through to the enable flag.
    QTest::newRow("parameters, enabled") << true << 0 << true << 3 << QString::fromUtf8("电机已使能");
    QTest::newRow("idle, disabled") << true << 0 << false << 0 << QString::fromUtf8("电机已连接，当前失能");
}

void WidgetsTest::liveStatusFollowsState()
{
    QFETCH(bool, connected);
    QFETCH(int, power);
    QFETCH(bool, enabled);
    QFETCH(int, operation);
    QFETCH(QString, expected);

    QWidget page;
    // Declared after page and so destroyed before it, which leaves page nothing to delete a second
    // time.
    std::unique_ptr<QFrame> panel(widgets::liveStatus(m_front->get(), &page));
    QCOMPARE(panel->objectName(), "statusPanel");
    auto* layout = qobject_cast<QVBoxLayout*>(panel->layout());
    QVERIFY(layout);
    QCOMPARE(layout->contentsMargins(), QMargins(14, 12, 14, 12));
    QCOMPARE(layout->spacing(), 4);
    // The fault labels sit between the clock and the status line, and the order is part of what is
    // checked.
    QCOMPARE(layoutNames(layout),
             QStringList({"section", "statusTime", "liveFaultHeading", "liveDeviceFaults", "liveStatus"}));
    auto* time = panel->findChild<QLabel*>("statusTime");
    auto* status = panel->findChild<QLabel*>("liveStatus");
    QCOMPARE(panel->findChild<QLabel*>("section")->text(), QString::fromUtf8("实时状态"));
    // Built while disconnected: the first refresh already ran.
    QCOMPARE(status->text(), QString::fromUtf8("等待连接设备"));
    static const QRegularExpression clock("^\\d\\d:\\d\\d:\\d\\d$");
    QVERIFY2(clock.match(time->text()).hasMatch(), qPrintable(time->text()));

    setState(connected, power, enabled, operation);
    // Overwrites the clock so that the check below proves a new refresh. The time set when the
    // panel was built would match the pattern as well.
    time->setText("--:--:--");
    m_front->publish();
    QCOMPARE(status->text(), expected);
    QVERIFY(clock.match(time->text()).hasMatch());
}

// A message is shortened when it repeats the fault the panel already shows. If its lines equal the
// current fault lines they are cut, and if its heading also names this motor and word, nothing is
// left and the idle text stays. When the lines differ or the fault word is not known, the message
// is shown whole.
void WidgetsTest::liveStatusMessages_data()
{
    QTest::addColumn<int>("motor");
    QTest::addColumn<int>("faultWord");
    QTest::addColumn<bool>("known");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");
    const QString idle = QString::fromUtf8("电机已连接，当前失能");
    QTest::newRow("plain") << 1 << 0 << false << QString::fromUtf8("电机使能成功") << QString::fromUtf8("电机使能成功");
    QTest::newRow("report of the shown fault")
        << 1 << 0x0005 << true << QString::fromUtf8("J1 · 状态字 · 0x0005\n") + twoFaultLines << idle;
    // The fault label leaves out the mask for a single bit, but the message carries it. The
    // comparison therefore has to use the lines with masks, not the text of the label.
    QTest::newRow("single bit, lines carry masks")
        << 1 << 0x0001 << true << QString::fromUtf8("J1 · 状态字 · 0x0001\n母线过压保护 (0x0001)") << idle;
    QTest::newRow("other heading of the shown fault")
        << 1 << 0x0005 << true << QString::fromUtf8("下线检查失败\n") + twoFaultLines
        << QString::fromUtf8("下线检查失败");
    // The lines match but the heading names J2 while the panel stands for J1, so the heading is
    // kept and only the lines are cut.
    QTest::newRow("report for another motor")
        << 1 << 0x0005 << true << QString::fromUtf8("J2 · 状态字 · 0x0005\n") + twoFaultLines
        << QString::fromUtf8("J2 · 状态字 · 0x0005");
    QTest::newRow("report with other lines")
        << 1 << 0x0005 << true << QString::fromUtf8("J1 · 状态字 · 0x0005\n母线过压保护 (0x0001)")
        << QString::fromUtf8("J1 · 状态字 · 0x0005\n母线过压保护 (0x0001)");
    QTest::newRow("fault word not known")
        << 1 << 0x0005 << false << QString::fromUtf8("J1 · 状态字 · 0x0005\n") + twoFaultLines
        << QString::fromUtf8("J1 · 状态字 · 0x0005\n") + twoFaultLines;
    QTest::newRow("motor 10 meanings") << 10 << 0x0080 << true
                                       << QString::fromUtf8("J10 · 状态字 · 0x0080\n线性误差异常 (0x0080)") << idle;
}

void WidgetsTest::liveStatusMessages()
{
    QFETCH(int, motor);
    QFETCH(int, faultWord);
    QFETCH(bool, known);
    QFETCH(QString, message);
    QFETCH(QString, expected);

    std::unique_ptr<QFrame> panel(widgets::liveStatus(m_front->get(), nullptr));
    auto* time = panel->findChild<QLabel*>("statusTime");
    auto* status = panel->findChild<QLabel*>("liveStatus");
    setState(true, 0, false, 0);
    (*m_front)->address.id = std::uint8_t(motor);
    // setJointStatus also marks the word as known. The other branch writes the word alone, so the
    // known flag stays as init left it.
    if (known)
        m_front->setJointStatus(0, ushort(faultWord), 24);
    else
        (*m_front)->faultWord = ushort(faultWord);
    m_front->publish();
    QCOMPARE(status->text(), QString::fromUtf8("电机已连接，当前失能"));

    // In the rows that expect the idle text the status line looks the same before and after the
    // message. The changed clock is then the only sign that the message was handled at all.
    time->setText("--:--:--");
    emit(*m_front)->message(message);
    QCOMPARE(status->text(), expected);
    QVERIFY(time->text() != "--:--:--");
}

// Both labels are hidden when the word is 0 or was not read. Masks appear from two bits on: 0x0004
// gives the bare text, 0x0005 gives two lines with masks. A stale reading changes the heading but
// not the details.
void WidgetsTest::liveFaults_data()
{
    QTest::addColumn<int>("motor");
    QTest::addColumn<int>("faultWord");
    QTest::addColumn<bool>("known");
    QTest::addColumn<bool>("stale");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("details");
    QTest::newRow("nothing read") << 1 << 0 << false << false << false << ""
                                  << "";
    QTest::newRow("no fault") << 1 << 0 << true << false << false << ""
                              << "";
    QTest::newRow("single bit without mask")
        << 1 << 0x0004 << true << false << false << QString::fromUtf8("J1 · 故障码 0x0004")
        << QString::fromUtf8("持续堵转过流保护");
    QTest::newRow("two bits with masks") << 1 << 0x0005 << true << false << false
                                         << QString::fromUtf8("J1 · 故障码 0x0005") << twoFaultLines;
    QTest::newRow("stale") << 3 << 0x0005 << true << true << false << QString::fromUtf8("J3 · 故障码 0x0005 · 待更新")
                           << twoFaultLines;
    QTest::newRow("motor 10") << 10 << 0x0080 << true << false << false << QString::fromUtf8("J10 · 故障码 0x0080")
                              << QString::fromUtf8("线性误差异常");
    // The English details depend on the translation table; the heading does not.
    QTest::newRow("english stale") << 1 << 0x0005 << true << true << true
                                   << QString::fromUtf8("J1 · Fault 0x0005 · Awaiting update") << QString();
}

void WidgetsTest::liveFaults()
{
    QFETCH(int, motor);
    QFETCH(int, faultWord);
    QFETCH(bool, known);
    QFETCH(bool, stale);
    QFETCH(bool, english);
    QFETCH(QString, heading);
    QFETCH(QString, details);

    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    widgets::addLiveFaults(m_front->get(), layout);
    QCOMPARE(layoutNames(layout), QStringList({"liveFaultHeading", "liveDeviceFaults"}));
    auto* headingLabel = host.findChild<QLabel*>("liveFaultHeading");
    auto* detailLabel = host.findChild<QLabel*>("liveDeviceFaults");
    // The host is not shown, so isVisible() would be false whatever the labels do. isHidden()
    // tells whether the label itself was hidden.
    for (QLabel* label : {headingLabel, detailLabel}) {
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(tone(label), "danger");
        QVERIFY(label->isHidden());
    }
    QCOMPARE(headingLabel->font().weight(), QFont::Bold);

    // A fault shown before is replaced or cleared by the new reading.
    setState(true, 0, false, 0);
    m_front->setJointStatus(0, 0x0002, 24);
    m_front->publish();
    QVERIFY(!headingLabel->isHidden());

    // The language changes after the labels were built, so the texts have to be looked up at each
    // refresh and not once at construction.
    i18n::setLanguageCode(english ? "en_US" : "zh_CN");
    (*m_front)->address.id = std::uint8_t(motor);
    // This call marks the word as known, so the flag from the row has to be written after it.
    m_front->setJointStatus(0, ushort(faultWord), 24, stale);
    (*m_front)->faultWordKnown = known;
    emit(*m_front)->jointDisplayChanged();

    QCOMPARE(headingLabel->text(), heading);
    if (!english)
        QCOMPARE(detailLabel->text(), details);
    // Hidden labels must be empty as well, so that the text of the 0x0002 fault shown before does
    // not stay behind in them.
    const bool shown = !heading.isEmpty();
    QCOMPARE(!headingLabel->isHidden(), shown);
    QCOMPARE(!detailLabel->isHidden(), shown);
    if (!shown)
        QVERIFY(detailLabel->text().isEmpty());
}

// The button offers to disable whenever the motor is on, is switching (power 1 or 2) or is homing,
// and offers a retry at power 3. Disabling stays possible during a running operation, while
// enabling is blocked in operations 2 and 4 but not in 1. The tooltip is set only while the power
// code is not 0.
void WidgetsTest::motorEnableFollowsState_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("power");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<bool>("available");
    const QString enable = QString::fromUtf8("使能电机");
    const QString disable = QString::fromUtf8("失能电机");
    QTest::newRow("disconnected") << false << 0 << false << 0 << enable << "" << false;
    // Losing the connection does not change the retry text or its tooltip, but the button can no
    // longer be used.
    QTest::newRow("disconnected, power 3")
        << false << 3 << false << 0 << QString::fromUtf8("重试失能") << QString::fromUtf8("失能未确认") << false;
    QTest::newRow("idle, disabled") << true << 0 << false << 0 << enable << "" << true;
    QTest::newRow("enabled") << true << 0 << true << 0 << disable << "" << true;
    QTest::newRow("enable pending") << true << 1 << false << 0 << disable << QString::fromUtf8("等待使能确认") << true;
    QTest::newRow("disable pending") << true << 2 << true << 0 << disable << QString::fromUtf8("等待失能确认") << true;
    QTest::newRow("power 3") << true << 3 << false << 0 << QString::fromUtf8("重试失能")
                             << QString::fromUtf8("失能未确认") << true;
    QTest::newRow("operation 1, disabled") << true << 0 << false << 1 << enable << "" << true;
    QTest::newRow("operation 2, disabled") << true << 0 << false << 2 << enable << "" << false;
    QTest::newRow("operation 2, enabled") << true << 0 << true << 2 << disable << "" << true;
    QTest::newRow("firmware") << true << 0 << false << 4 << enable << "" << false;
    // Homing offers to disable even though the enable flag is still false.
    QTest::newRow("homing") << true << 0 << false << 7 << disable << "" << true;
}

void WidgetsTest::motorEnableFollowsState()
{
    QFETCH(bool, connected);
    QFETCH(int, power);
    QFETCH(bool, enabled);
    QFETCH(int, operation);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);
    QFETCH(bool, available);

    QWidget page;
    std::unique_ptr<QPushButton> toggle(widgets::motorEnable(m_front->get(), &page));
    QCOMPARE(toggle->objectName(), "primary");
    // A missing property would read as an invalid QVariant, which is not equal to QVariant(true),
    // so these lines also check that the properties exist.
    QCOMPARE(toggle->property("motorPowerToggle"), QVariant(true));
    QCOMPARE(toggle->property("alwaysAvailableAction"), QVariant(true));
    QCOMPARE(toggle->text(), QString::fromUtf8("使能电机"));
    QVERIFY(!toggle->isEnabled());

    setState(connected, power, enabled, operation);
    m_front->publish();
    QCOMPARE(toggle->text(), text);
    QCOMPARE(toggle->toolTip(), toolTip);
    QCOMPARE(toggle->isEnabled(), available);
}

// A click asks to enable only from power 0 with the motor off and no homing. The other three rows
// differ from that in one value each, and each of them asks to disable.
void WidgetsTest::motorEnableClickRequests_data()
{
    QTest::addColumn<int>("power");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("disabled and stable: enable") << 0 << false << 0 << QString::fromUtf8("电机使能成功");
    QTest::newRow("power 3: disable") << 3 << false << 0 << QString::fromUtf8("电机失能成功");
    QTest::newRow("enable pending: disable") << 1 << false << 0 << QString::fromUtf8("电机失能成功");
    QTest::newRow("homing: disable") << 0 << false << 7 << QString::fromUtf8("电机失能成功");
}

void WidgetsTest::motorEnableClickRequests()
{
    QFETCH(int, power);
    QFETCH(bool, enabled);
    QFETCH(int, operation);
    QFETCH(QString, outcome);

    // The simulated drive answers for real; the published state only steers the toggle.
    test::UiFront front;
    QVERIFY(front.waitForFirstSnapshot());
    QVERIFY(front.connectSimulated());
    QWidget page;
    std::unique_ptr<QPushButton> toggle(widgets::motorEnable(front.get(), &page));
    // The spy has to exist before the click, or an early answer would be missed.
    QSignalSpy messages(front.get(), &AsyncDeviceService::message);

    // The writes, the signal and the click follow each other without a return to the event loop,
    // so a queued update from the drive cannot replace the written state in between.
    front.setPower(power, enabled);
    front.setOperation(DeviceOperation(operation));
    emit front->stateChanged();
    QVERIFY(toggle->isEnabled());
    toggle->click();
    // Other messages may arrive as well, so the wait looks for either of the two outcomes.
    // Accepting both lets a wrong request show up as a mismatch below and not as a timeout.
    const QStringList outcomes = {QString::fromUtf8("电机使能成功"), QString::fromUtf8("电机失能成功")};
    QString seen;
    // Runs the event loop and scans the recorded messages again on each poll, for at most 10
    // seconds. The first outcome found is kept.
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (const QList<QVariant>& arguments : messages) {
                if (outcomes.contains(arguments.at(0).toString())) {
                    seen = arguments.at(0).toString();
                    return true;
                }
            }
            return false;
        },
        10000));
    QCOMPARE(seen, outcome);
}

// An ordinary action needs a connection, power 0 and no running operation, plus an enabled motor
// when requireEnabled is set. This is stricter than the power toggle, which stays usable in
// operation 1 and while power is pending.
void WidgetsTest::enableButtonNeedsAFreeJoint_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("power");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("requireEnabled");
    QTest::addColumn<bool>("available");
    QTest::newRow("disconnected") << false << 0 << true << 0 << false << false;
    QTest::newRow("idle") << true << 0 << false << 0 << false << true;
    QTest::newRow("idle, needs the motor on") << true << 0 << false << 0 << true << false;
    QTest::newRow("enabled, needs the motor on") << true << 0 << true << 0 << true << true;
    QTest::newRow("power 3") << true << 3 << false << 0 << false << false;
    QTest::newRow("enable pending") << true << 1 << false << 0 << false << false;
    QTest::newRow("operation 1") << true << 0 << false << 1 << false << false;
    QTest::newRow("operation 2") << true << 0 << true << 2 << true << false;
    QTest::newRow("homing") << true << 0 << true << 7 << false << false;
}

void WidgetsTest::enableButtonNeedsAFreeJoint()
{
    QFETCH(bool, connected);
    QFETCH(int, power);
    QFETCH(bool, enabled);
    QFETCH(int, operation);
    QFETCH(bool, requireEnabled);
    QFETCH(bool, available);

    QWidget page;
    auto* action = new QPushButton("action", &page);
    widgets::enableButton(action, m_front->get(), &page, requireEnabled);
    // A new QPushButton is enabled by default, so this shows that enableButton applies the current
    // state at once and does not wait for the first signal.
    QVERIFY(!action->isEnabled());
    setState(connected, power, enabled, operation);
    emit(*m_front)->stateChanged();
    QCOMPARE(action->isEnabled(), available);
}

// The tone follows a fixed order: a known fault other than 0 is danger even when offline, then
// stale is warning, then a valid reading is success, and what remains is muted. An empty toolTip
// column means that the row does not check the tooltip.
void WidgetsTest::jointStatusSummary_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("stale");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("known");
    QTest::addColumn<int>("faultWord");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("tone");
    QTest::addColumn<QString>("toolTip");

    QTest::newRow("offline") << false << false << false << -1 << false << 0 << false
                             << QString::fromUtf8("关节状态  离线    故障码  —    母线  —") << "muted"
                             << QString::fromUtf8("J1 · CAN 51 · 1 Hz\n关节状态  离线    故障码  —    母线  —");
    QTest::newRow("offline, english") << false << false << false << -1 << false << 0 << true
                                      << QString::fromUtf8("State  Offline    Fault  —    Bus  —") << "muted"
                                      << QString();
    QTest::newRow("offline, fault still known")
        << false << false << false << -1 << true << 0x0004 << false
        << QString::fromUtf8("关节状态  离线    故障码  0x0004    母线  —") << "danger" << QString();
    QTest::newRow("pending") << true << false << false << -1 << false << 0 << false
                             << QString::fromUtf8("关节状态  待更新    故障码  —    母线  —") << "muted" << QString();
    QTest::newRow("no reply") << true << false << true << -1 << false << 0 << false
                              << QString::fromUtf8("关节状态  未回读    故障码  —    母线  —") << "warning"
                              << QString();
    QTest::newRow("no reply, english") << true << false << true << -1 << false << 0 << true
                                       << QString::fromUtf8("State  No reply    Fault  —    Bus  —") << "warning"
                                       << QString();
    QTest::newRow("enabled") << true << true << false << 2 << true << 0 << false
                             << QString::fromUtf8("关节状态  已使能    故障码  0x0000    母线  48.13 V") << "success"
                             << QString::fromUtf8(
                                    "J1 · CAN 51 · 1 Hz\n关节状态  已使能    故障码  0x0000    母线  48.13 V");
    QTest::newRow("output calibration, english")
        << true << true << false << 3 << true << 0 << true
        << QString::fromUtf8("State  Output cal.    Fault  0x0000    Bus  48.13 V") << "success" << QString();
    // State -1 leaves a dash for the state only. The fault word and the voltage are still shown,
    // and the tone stays success.
    QTest::newRow("read window expired") << true << true << false << -1 << true << 0 << false
                                         << QString::fromUtf8("关节状态  —    故障码  0x0000    母线  48.13 V")
                                         << "success" << QString();
    // States 0 to 3 have names in the rows of this table; a number above them is shown as a dash,
    // not as a number.
    QTest::newRow("unknown state") << true << true << false << 4 << true << 0 << false
                                   << QString::fromUtf8("关节状态  —    故障码  0x0000    母线  48.13 V") << "success"
                                   << QString();
    // A stale reading keeps the old values but puts their sample time in front, and the tooltip
    // adds a sentence saying so. The expected time is a literal, so it relies on the fixed sample
    // time that setJointStatus stores.
    QTest::newRow("stale reading")
        << true << true << true << 0 << true << 0 << false
        << QString::fromUtf8("上次 12:34:56   关节状态  已失能    故障码  0x0000    母线  48.13 V") << "warning"
        << QString::fromUtf8("J1 · CAN 51 · 1 Hz\n上次 12:34:56   关节状态  已失能    故障码  0x0000    母线  48.13 V"
                             "\n本轮未收到有效回读，关节状态和母线电压为上次采样值。");
    QTest::newRow("stale reading, english")
        << true << true << true << 1 << true << 0 << true
        << QString::fromUtf8("Last 12:34:56   State  Input cal.    Fault  0x0000    Bus  48.13 V") << "warning"
        << QString::fromUtf8("J1 · CAN 51 · 1 Hz\nLast 12:34:56   State  Input cal.    Fault  0x0000    Bus  48.13 V"
                             "\nState and bus voltage are from the last valid reply.");
    // With a fault the tooltip also lists the fault lines, after the note about the old reading.
    QTest::newRow("stale fault")
        << true << true << true << 2 << true << 0x0005 << false
        << QString::fromUtf8("上次 12:34:56   关节状态  已使能    故障码  0x0005    母线  48.13 V") << "danger"
        << QString::fromUtf8("J1 · CAN 51 · 1 Hz\n上次 12:34:56   关节状态  已使能    故障码  0x0005    母线  48.13 V"
                             "\n本轮未收到有效回读，关节状态和母线电压为上次采样值。\n")
            + twoFaultLines;
}

void WidgetsTest::jointStatusSummary()
{
    QFETCH(bool, connected);
    QFETCH(bool, valid);
    QFETCH(bool, stale);
    QFETCH(int, state);
    QFETCH(bool, known);
    QFETCH(int, faultWord);
    QFETCH(bool, english);
    QFETCH(QString, line);
    QFETCH(QString, tone);
    QFETCH(QString, toolTip);

    std::unique_ptr<QLabel> summary(widgets::jointStatusSummary(m_front->get()));
    QCOMPARE(summary->objectName(), "jointStatus51");
    QVERIFY(!summary->wordWrap());
    QCOMPARE(summary->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(summary->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(summary->text(), QString::fromUtf8("关节状态  离线    故障码  —    母线  —"));
    // The :: is needed here because the fetched local named tone hides the helper function.
    QCOMPARE(::tone(summary.get()), "muted");

    i18n::setLanguageCode(english ? "en_US" : "zh_CN");
    m_front->setConnected(connected);
    // 48.125 is exact in binary and lies halfway between two values with 2 decimals. The expected
    // text 48.13 V fixes the rounding as upwards.
    m_front->setJointStatus(state, ushort(faultWord), 48.125f, stale);
    (*m_front)->faultWordKnown = known;
    // A null sample time is what makes a reading invalid. It has to be cleared after
    // setJointStatus, which fills it in.
    if (!valid)
        (*m_front)->jointStatusTime = QTime();
    emit(*m_front)->jointDisplayChanged();

    QCOMPARE(summary->text(), line);
    QCOMPARE(::tone(summary.get()), tone);
    if (!toolTip.isEmpty())
        QCOMPARE(summary->toolTip(), toolTip);
}

// A power code other than 0 decides the text before motionActive does. For codes 1 and 2 an active
// transmission is reported as suspended, while for code 3 the text is the same either way. The
// caller's own text is used only when sending at power 0.
void WidgetsTest::showMotionState_data()
{
    QTest::addColumn<int>("power");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QByteArray>("activeText");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tone");
    QTest::newRow("sending") << 0 << true << QByteArray("周期发送中") << QString::fromUtf8("周期发送中") << "success";
    QTest::newRow("sending, no text") << 0 << true << QByteArray() << ""
                                      << "success";
    QTest::newRow("stopped") << 0 << false << QByteArray("周期发送中") << QString::fromUtf8("发送已停止") << "";
    QTest::newRow("enable pending, sending")
        << 1 << true << QByteArray() << QString::fromUtf8("周期挂起，等待使能确认") << "warning";
    QTest::newRow("enable pending") << 1 << false << QByteArray() << QString::fromUtf8("等待使能确认") << "warning";
    QTest::newRow("disable pending, sending")
        << 2 << true << QByteArray() << QString::fromUtf8("周期挂起，等待失能确认") << "warning";
    QTest::newRow("power 3, sending") << 3 << true << QByteArray() << QString::fromUtf8("失能未确认") << "danger";
    QTest::newRow("power 3") << 3 << false << QByteArray() << QString::fromUtf8("失能未确认") << "danger";
}

void WidgetsTest::showMotionState()
{
    QFETCH(int, power);
    QFETCH(bool, active);
    QFETCH(QByteArray, activeText);
    QFETCH(QString, text);
    QFETCH(QString, tone);
    QLabel label;
    // Starts from a tone that most rows do not expect, so an old tone left in place is noticed.
    // The stopped row needs it cleared to "".
    label.setProperty("statusTone", "danger");
    m_front->setPower(power, false);
    (*m_front)->motionActive = active;
    // A null QByteArray stands for a caller that passes no text. constData() on it would give a
    // pointer to an empty string, so nullptr has to be passed explicitly.
    widgets::showMotionState(&label, m_front->get(), activeText.isNull() ? nullptr : activeText.constData());
    QCOMPARE(label.text(), text);
    QCOMPARE(::tone(&label), tone);
}

// The front outlives the page, so every connection made by these builders has to end with the
// widgets. There is no comparison at the end: the test passes if the signals sent after the delete
// do not reach freed widgets.
void WidgetsTest::connectionsEndWithTheirWidgets()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(widgets::liveStatus(m_front->get(), page));
    layout->addWidget(widgets::motorEnable(m_front->get(), page));
    auto* action = widgets::button("action", "");
    layout->addWidget(action);
    widgets::enableButton(action, m_front->get(), page, false);
    // This builder gets no page to tie its connection to, so the connection has to end with the
    // label itself. The label is deleted with the page because the layout gives it that parent.
    layout->addWidget(widgets::jointStatusSummary(m_front->get()));
    delete page;
    // Nothing left behind reacts to the front any more.
    setState(true, 0, true, 0);
    m_front->setJointStatus(2, 0x0005, 24);
    m_front->publish();
    emit(*m_front)->message("J1");
}

// Handing over and succeeding are separate: in the last row the folder is passed to the desktop,
// which refuses it, so the call still fails and logs. In the other failing rows the desktop is not
// asked.
void WidgetsTest::openFolderOpensOnlyAFolder_data()
{
    QTest::addColumn<QString>("name");  // under a fresh folder
    QTest::addColumn<bool>("desktopOpens");
    QTest::addColumn<bool>("handedOver");
    QTest::addColumn<QString>("logged");  // the path follows
    QTest::newRow("a folder, made when missing") << "records/new" << true << true << "";
    QTest::newRow("a file") << "tool.sh" << true << false << "保存目录不是文件夹，未打开：";
    // The parent of this path is a regular file, so the folder cannot be created.
    QTest::newRow("below a file") << "tool.sh/records" << true << false << "保存目录不是文件夹，未打开：";
    QTest::newRow("nothing named") << "" << true << false << "保存目录不是文件夹，未打开：";
    QTest::newRow("the desktop cannot open it") << "records" << false << true << "系统无法打开文件夹，请手动前往：";
}

void WidgetsTest::openFolderOpensOnlyAFolder()
{
    QFETCH(QString, name);
    QFETCH(bool, desktopOpens);
    QFETCH(bool, handedOver);
    QFETCH(QString, logged);
    QTemporaryDir scratch;
    QFile script(scratch.filePath("tool.sh"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n");
    script.close();
    // filePath("") would name the scratch folder itself, which exists and would be opened. An
    // empty name therefore has to be passed on as an empty string.
    const QString folder = name.isEmpty() ? QString() : scratch.filePath(name);

    QList<QUrl> opened;
    QStringList lines;
    // The two callbacks stand in for the log and the desktop, so a test run opens no file manager
    // and both calls can be counted.
    const bool result = widgets::openFolder(
        folder, [&](const QString& line) { lines.append(line); },
        [&](const QUrl& url) {
            opened.append(url);
            return desktopOpens;
        });
    // Success and an empty log go together: a failure logs exactly one line, the translated reason
    // followed by the path in native form.
    QCOMPARE(result, logged.isEmpty());
    QCOMPARE(opened, handedOver ? QList<QUrl>{QUrl::fromLocalFile(folder)} : QList<QUrl>{});
    QCOMPARE(lines,
             logged.isEmpty() ? QStringList{} : QStringList{i18n::text(logged) + QDir::toNativeSeparators(folder)});
    // The folder must exist on disk by the time it is handed over, also when the desktop then
    // refuses it. For "records/new" both missing levels have been created.
    if (handedOver)
        QVERIFY(QFileInfo(folder).isDir());
}

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// below it.
BRACKWELL_UI_TEST_MAIN(WidgetsTest)
#include "tst_widgets.moc"

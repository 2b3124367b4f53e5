#include "tests/support/ui/MainWindowTestAccess.h"
#include "tests/support/ui/MultiJointFixture.h"
#include "tests/support/ui/PageFixture.h"
#include "tests/support/ui/SystemConfigFixture.h"
#include "tests/support/ui/UiFront.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "core/services/DeviceRegistry.h"
#include "ui/Widgets.h"
#include "ui/dialogs/AutoConnectDialog.h"
#include "ui/dialogs/DeviceManagerDialog.h"
#include "ui/dialogs/ParametersDialog.h"
#include "ui/pages/CurveFollowDialog.h"
#include "ui/pages/InspectionPage.h"
#include "ui/pages/MotionPage.h"
#include "ui/pages/SystemConfigViews.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QWheelEvent>
#include <QtTest/QtTest>

#include <memory>

using namespace fenmoor;
using namespace fenmoor::test;

namespace {

// One place of the program, built the way the window builds it: `root` is
// the window, dialog or view under test, `field` the field a row names.
struct Place {
    std::unique_ptr<MultiJointFixture> multi;
    std::unique_ptr<PageFixture> page;
    std::unique_ptr<UiFront> front;
    std::unique_ptr<AsyncDeviceService> service;
    std::unique_ptr<DeviceRegistry> registry;
    std::unique_ptr<ui::MainWindow> window;
    std::unique_ptr<QWidget> parent;
    std::unique_ptr<QWidget> view;
    std::unique_ptr<ScriptedQuestions> questions;
    std::unique_ptr<ScriptedPassword> password;
    QWidget* root = nullptr;

    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place()
    {
        // Whatever listens to a front goes before it.
        view.reset();
        parent.reset();
        window.reset();
        page.reset();
        multi.reset();
    }

    bool show()
    {
        QWidget* window = root->window();
        if (!window->isVisible()) {
            window->resize(window->width(), 420);
            window->show();
        }
        if (!QTest::qWaitForWindowExposed(window))
            return false;
        window->activateWindow();
        return QTest::qWaitForWindowActive(window);
    }
};

const QList<double> readValues = {9.0, 1.0, 10.0, 1000.0, 20.0, 18.0, 60.0, 85.0, 80.0};

// The motion page's fixture, connected as far as the page can see.
std::unique_ptr<PageFixture> motionPage()
{
    auto fixture = std::make_unique<PageFixture>(ui::createMotionPage);
    fixture->publish({});
    return fixture;
}

void build(Place& place, const QString& name)
{
    if (name == "motion page") {
        place.page = motionPage();
        place.page->show(1366, 420);
        place.root = place.page->page.get();
    } else if (name == "curve-follow dialog") {
        place.page = motionPage();
        place.root = ui::showCurveDialog(place.page->context, place.page->page.get());
    } else if (name == "parameters dialog") {
        place.front = std::make_unique<UiFront>();
        QVERIFY(place.front->waitForFirstSnapshot());
        place.front->setConnected(true);
        place.front->publish();
        place.parent = std::make_unique<QWidget>();
        ui::showParameters(place.front->get(), place.parent.get());
        place.root = place.parent->findChild<QDialog*>("parametersDialog");
        QVERIFY(place.root);
        // Read: the editors and the write buttons are open.
        emit(*place.front)->parametersReceived(readValues);
    } else if (name == "automatic connection") {
        place.registry = std::make_unique<DeviceRegistry>();
        place.parent = std::make_unique<QWidget>();
        place.root = ui::showAutoConnectDialog(place.registry.get(), {}, {}, place.parent.get());
    } else if (name == "device manager") {
        place.registry = std::make_unique<DeviceRegistry>();
        place.parent = std::make_unique<QWidget>();
        place.root = ui::showDeviceManager(place.registry.get(), place.parent.get());
    } else if (name == "inspection record") {
        place.page = std::make_unique<PageFixture>(ui::createInspectionPage);
        place.page->publish({});
        auto* dialog = place.page->find<QDialog>("inspectionHistoryDialog");
        QVERIFY(dialog);
        dialog->show();
        place.root = dialog;
    } else if (name == "administrator view" || name == "debugger view") {
        place.questions = std::make_unique<ScriptedQuestions>();
        place.password = std::make_unique<ScriptedPassword>();
        place.service = std::make_unique<AsyncDeviceService>(Simulated);
        ui::PageContext context;
        context.service = place.service.get();
        place.view.reset(name == "administrator view" ? ui::createAdminPage(context) : ui::createV3Page(context));
        publishIdle(*place.service);
        place.root = place.view.get();
    } else if (name == "multi-joint card") {
        place.multi = std::make_unique<MultiJointFixture>();
        place.multi->publish();
        place.multi->show(1366, 420);
        place.multi->report(MultiJointFixture::reportOf(
            {MultiJointFixture::joint(1), MultiJointFixture::joint(2), MultiJointFixture::joint(3)}));
        // J3 follows a sine: its sine fields show.
        auto* follow = place.multi->find<QCheckBox>("sineJ3");
        QVERIFY(follow);
        follow->setChecked(true);
        place.root = place.multi->host.get();
    } else if (name == "top bar") {
        place.window = ui::MainWindowTestAccess::create();
        place.root = place.window.get();
    } else {
        QFAIL(qPrintable("no place " + name));
    }
    QVERIFY(place.root);
    QVERIFY(place.show());
}

// A wheel notch over the middle of `widget`, as the pointer turns it.
void turnWheel(QWidget* widget, int notches)
{
    const QPointF local = QRectF(widget->rect()).center();
    QWheelEvent wheel(local, QPointF(widget->mapToGlobal(local.toPoint())), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}

// What a field holds: the value of a spin box, the index of a combo box.
double held(QWidget* field)
{
    if (auto* box = qobject_cast<QDoubleSpinBox*>(field))
        return box->value();
    if (auto* box = qobject_cast<QSpinBox*>(field))
        return box->value();
    return qobject_cast<QComboBox*>(field)->currentIndex();
}

// The notch direction that changes `field`: up for a spin box below its
// maximum, towards a neighbouring item for a combo box.
int changingNotch(QWidget* field)
{
    if (auto* box = qobject_cast<QDoubleSpinBox*>(field))
        return box->value() < box->maximum() ? 1 : -1;
    if (auto* box = qobject_cast<QSpinBox*>(field))
        return box->value() < box->maximum() ? 1 : -1;
    auto* combo = qobject_cast<QComboBox*>(field);
    return combo->currentIndex() < combo->count() - 1 ? -1 : 1;
}

// Brings the tab or stacked page holding `widget` to the front.
void reveal(QWidget* widget)
{
    for (QWidget* child = widget; child && !child->isWindow(); child = child->parentWidget()) {
        if (auto* stack = qobject_cast<QStackedWidget*>(child->parentWidget()))
            stack->setCurrentWidget(child);
    }
}

QScrollBar* enclosingScrollBar(QWidget* field)
{
    for (QWidget* holder = field->parentWidget(); holder; holder = holder->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(holder))
            return area->verticalScrollBar();
    }
    return nullptr;
}

// The fields of `root` an operator types a value into.
QList<QWidget*> valueFields(QWidget* root)
{
    QList<QWidget*> fields;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QComboBox*>(widget))
            fields.append(widget);
        else if (auto* edit = qobject_cast<QLineEdit*>(widget); edit
                 && !qobject_cast<QAbstractSpinBox*>(edit->parentWidget())
                 && !qobject_cast<QComboBox*>(edit->parentWidget()))
            fields.append(widget);
    }
    return fields;
}

}  // namespace

// The rules for stray input: a wheel turns only the field that has keyboard
// focus, and Enter in a field presses no button.
class InputRulesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data() { addLanguageRows(); }
    void init() { startWithClearedSettings(); }

    void wheelEditsOnlyTheFocusedField_data();
    void wheelEditsOnlyTheFocusedField();
    void enterPressesNoButton_data();
    void enterPressesNoButton();
};

void InputRulesTest::wheelEditsOnlyTheFocusedField_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("scrolls");  // in a scroll area with room to scroll
    QTest::newRow("motion page, desired velocity")
        << QStringLiteral("motion page") << QStringLiteral("fixedVelocity") << true;
    QTest::newRow("motion page, stiffness") << QStringLiteral("motion page") << QStringLiteral("fixedKp") << true;
    QTest::newRow("curve-follow dialog, position offset")
        << QStringLiteral("curve-follow dialog") << QStringLiteral("positionOffset") << false;
    QTest::newRow("curve-follow dialog, torque amplitude")
        << QStringLiteral("curve-follow dialog") << QStringLiteral("torqueAmplitude") << false;
    QTest::newRow("administrator view, control mode")
        << QStringLiteral("administrator view") << QStringLiteral("systemEdit_11") << true;
    QTest::newRow("parameters dialog, motor id")
        << QStringLiteral("parameters dialog") << QStringLiteral("motorIdParameter") << false;
    QTest::newRow("parameters dialog, data rate")
        << QStringLiteral("parameters dialog") << QStringLiteral("canFdDataRate") << false;
    QTest::newRow("automatic connection, channel")
        << QStringLiteral("automatic connection") << QStringLiteral("autoConnectChannel") << false;
    QTest::newRow("device manager, data rate")
        << QStringLiteral("device manager") << QStringLiteral("boardBitrate") << false;
    QTest::newRow("device manager, motor id") << QStringLiteral("device manager") << QStringLiteral("motorId") << false;
    QTest::newRow("multi-joint card, target")
        << QStringLiteral("multi-joint card") << QStringLiteral("J1Target0") << true;
    QTest::newRow("multi-joint card, offset")
        << QStringLiteral("multi-joint card") << QStringLiteral("offsetJ3") << true;
    QTest::newRow("top bar, language") << QStringLiteral("top bar") << QStringLiteral("languageSelector") << false;
    QTest::newRow("top bar, device") << QStringLiteral("top bar") << QStringLiteral("deviceSelector") << false;
    QTest::newRow("top bar, send rate") << QStringLiteral("top bar") << QStringLiteral("motionSendFrequency") << false;
}

// Over a field without focus the wheel changes nothing and scrolls what holds
// the field; once the field is tabbed into, the wheel edits it.
void InputRulesTest::wheelEditsOnlyTheFocusedField()
{
    QFETCH(QString, place);
    QFETCH(QString, field);
    QFETCH(bool, scrolls);
    Place p;
    build(p, place);
    if (QTest::currentTestFailed())
        return;
    QWidget* target = field == "deviceSelector" ? ui::MainWindowTestAccess::deviceSelector(*p.window)
                                                : p.root->findChild<QWidget*>(field);
    QVERIFY(target);
    reveal(target);
    // Cards added by a report show at the next turn of the loop.
    QTRY_VERIFY(target->isVisible());
    // As after a read of the joint: the administrator's editors open then.
    target->setEnabled(true);
    QCOMPARE(target->focusPolicy(), Qt::StrongFocus);
    QVERIFY(!target->hasFocus());

    const double before = held(target);
    QScrollBar* scroll = enclosingScrollBar(target);
    if (scrolls) {
        QVERIFY(scroll);
        // Laid out at the next turn of the loop after cards came.
        QTRY_VERIFY(scroll->maximum() > scroll->value());
    }
    const int scrolledFrom = scroll ? scroll->value() : 0;
    turnWheel(target, -1);
    QCOMPARE(held(target), before);
    turnWheel(target, 1);
    QCOMPARE(held(target), before);
    turnWheel(target, -1);
    QCOMPARE(held(target), before);
    if (scrolls)
        QVERIFY(scroll->value() > scrolledFrom);

    if (auto* combo = qobject_cast<QComboBox*>(target); combo && combo->count() < 2) {
        const QSignalBlocker quiet(combo);
        combo->addItem(QStringLiteral("—"));
    }
    target->setFocus(Qt::TabFocusReason);
    QVERIFY(target->hasFocus());
    // Signals held back: the language selector would start a new program.
    const QSignalBlocker quiet(target);
    turnWheel(target, changingNotch(target));
    QVERIFY(held(target) != before);
}

void InputRulesTest::enterPressesNoButton_data()
{
    QTest::addColumn<QString>("place");
    QTest::newRow("curve-follow dialog") << "curve-follow dialog";
    QTest::newRow("parameters dialog") << "parameters dialog";
    QTest::newRow("automatic connection") << "automatic connection";
    QTest::newRow("device manager") << "device manager";
    QTest::newRow("inspection record") << "inspection record";
    QTest::newRow("administrator view") << "administrator view";
    QTest::newRow("debugger view") << "debugger view";
}

// Return and Enter in every value field (and on the dialog itself) only end
// that field's editing: no button is default, none is pressed.
void InputRulesTest::enterPressesNoButton()
{
    QFETCH(QString, place);
    Place p;
    build(p, place);
    if (QTest::currentTestFailed())
        return;

    QList<QPushButton*> buttons = p.root->findChildren<QPushButton*>();
    QVERIFY(!buttons.isEmpty());
    // A dialog presses its default button only when that one is enabled.
    int enabled = 0;
    for (QPushButton* button : buttons)
        enabled += button->isEnabled() ? 1 : 0;
    QVERIFY(enabled > 0 || !qobject_cast<QDialog*>(p.root));
    std::vector<std::unique_ptr<QSignalSpy>> pressed;
    for (QPushButton* button : buttons)
        pressed.push_back(std::make_unique<QSignalSpy>(button, &QPushButton::pressed));

    const QList<QWidget*> fields = valueFields(p.root);
    QVERIFY(place == "inspection record" || !fields.isEmpty());
    for (QWidget* field : fields) {
        if (!field->isEnabled())
            continue;
        field->setFocus(Qt::TabFocusReason);
        QVERIFY(field->hasFocus());
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(field, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            QVERIFY2(field->hasFocus(), qPrintable(field->objectName()));
        }
    }
    QTest::keyClick(p.root, Qt::Key_Return);
    QVERIFY(p.root->isVisible());

    for (std::size_t i = 0; i < pressed.size(); ++i) {
        QPushButton* button = buttons[qsizetype(i)];
        QVERIFY2(pressed[i]->isEmpty(), qPrintable(button->text()));
        QVERIFY2(!button->isDefault(), qPrintable(button->text()));
        QVERIFY2(!button->autoDefault(), qPrintable(button->text()));
    }
}

BRACKWELL_UI_TEST_MAIN(InputRulesTest)
#include "tst_inputrules.moc"

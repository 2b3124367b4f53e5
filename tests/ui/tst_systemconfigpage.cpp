/*
 * Plays an operator at the role selector of the system-configuration page and checks which view,
 * caption and selector index come out. A test stores a password digest in QSettings or leaves it
 * out, builds the page, then changes the combo index while ScriptedPassword and ScriptedQuestions
 * answer the prompts and count them. The device side is `front`: tests set its fields and emit its
 * signals to play replies, running tasks and a lost connection. init() and cleanup() both remove
 * the digest, since the settings outlive a single test.
 */
#include "tests/support/ui/SystemConfigFixture.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/Localization.h"
#include "ui/pages/SystemConfigPage.h"

#include <QPointer>
#include <QSettings>
#include <QStackedWidget>

#include <memory>

using namespace fenmoor;
using namespace fenmoor::test;

namespace {

// The non-ASCII characters tie the digest to one encoding: in UTF-8 the ü takes two bytes and 密码
// six, so hashing Latin-1 or UTF-16 bytes would give a different digest and the right password
// would be refused.
const QString password = QStringLiteral("Prüfstand-密码");
// SHA-256 of the UTF-8 bytes of `password`, as an administrator stores it.
const QString digest = QStringLiteral("5c663d6a7a5be3eb270aa962008edd418f811a70518d262cf9cb9664ad259e47");
// noDigestNeverOpens also expects this key inside the caption of the locked page, so renaming it
// means changing the page's message too.
const char* const digestKey = "ui/adminPasswordSha256";

// Most tests compare these texts untranslated, even the caption built with the page, so they rely
// on Chinese being the running language.
const QString debuggerCaption = QStringLiteral("V3 兼容模式 · 电机参数与保护机制");
const QString adminCaption = QStringLiteral("管理员 · 完整系统配置");
const QString wrongPassword = QStringLiteral("管理员密码错误，仍为调试者");

}  // namespace

// The role selector of the system-configuration page and its password.
class SystemConfigPageTest : public QObject, protected SystemConfigViewTest {
    Q_OBJECT

    QComboBox* role() { return child<QComboBox>(view.get(), "configRole"); }
    // Call it only after build(): the view and its stacked widget are used without a null check.
    QWidget* shown() { return view->findChild<QStackedWidget*>()->currentWidget(); }
    // An empty stack has no current widget; that counts as "not shown" instead of crashing.
    bool adminShown() { return shown() && shown()->objectName() == QLatin1String("adminConfigPage"); }
    // Stays at 1 across a switch, which shows that the old view leaves the stack and the views do
    // not pile up.
    int views() { return view->findChild<QStackedWidget*>()->count(); }

    // Looks at direct children only, so that a "muted" label inside a nested view is not taken for
    // the page's caption. Without a match the result is empty and the caller's comparison fails.
    QString caption()
    {
        for (QLabel* label : view->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (label->objectName() == QLatin1String("muted"))
                return label->text();
        }
        return {};
    }

    void build() { buildView(ui::createSystemConfigPage); }

    static void storeDigest(const QString& value)
    {
        QSettings settings;
        // sync() below writes the value out at once instead of leaving that to a later turn of the
        // event loop.
        settings.setValue(digestKey, value);
        settings.sync();
    }

    // Picks an item as the operator does.
    void pick(int index) { role()->setCurrentIndex(index); }

    // Needs a stored digest and a built page. The scripted password ends with this function, so a
    // later prompt needs its own. QVERIFY returns from this helper only: a failure is recorded,
    // but the calling test runs on.
    void openAdmin()
    {
        ScriptedPassword typed(password);
        pick(1);
        QVERIFY(adminShown());
    }

private slots:
    void init()
    {
        QSettings().remove(digestKey);
        startView();
        publishIdle(*front);
    }

    void cleanup()
    {
        // Qt Test calls cleanup() after a failed test as well, so an early return from QCOMPARE
        // does not leave a digest behind.
        QSettings().remove(digestKey);
        endView();
    }

    void startsWithTheDebuggerView()
    {
        build();
        QCOMPARE(view->objectName(), QStringLiteral("systemConfigPage"));
        QCOMPARE(role()->count(), 2);
        QCOMPARE(role()->itemText(0), ui::i18n::text("调试者"));
        QCOMPARE(role()->itemText(1), ui::i18n::text("管理员"));
        // The other tests pick by number and depend on this order: 0 is the debugger, 1 the
        // administrator.
        QCOMPARE(role()->currentIndex(), 0);
        QCOMPARE(caption(), ui::i18n::text(debuggerCaption));
        QCOMPARE(views(), 1);
        QVERIFY(view->findChild<QWidget*>("v3Tabs"));
        // The administrator view does not exist at all before the unlock; it is not merely hidden.
        QVERIFY(!view->findChild<QWidget*>("adminConfigPage"));
    }

    // Texts built with the page are translated; what it shows later stays as written.
    void englishTranslatesOnlyTheBuiltTexts()
    {
        ui::i18n::setLanguageCode("en_US");
        storeDigest(digest);
        build();
        ScriptedPassword input(QStringLiteral("wrong"));
        pick(1);
        // Both texts are read first and the language is set back before comparing, because a
        // failing QCOMPARE returns at once and would leave English on for the tests that follow.
        const QString selectorItem = role()->itemText(1);
        const QString shownCaption = caption();
        ui::i18n::setLanguageCode("zh_CN");
        QCOMPARE(selectorItem, QStringLiteral("Administrator"));
        QCOMPARE(shownCaption, wrongPassword);
    }

    void rightPasswordOpensTheAdministratorView()
    {
        storeDigest(digest);
        build();
        ScriptedPassword typed(password);
        QPointer<QWidget> debugger = shown();
        pick(1);
        QCOMPARE(typed.asked, 1);
        QVERIFY(adminShown());
        QCOMPARE(views(), 1);
        QCOMPARE(role()->currentIndex(), 1);
        QCOMPARE(caption(), adminCaption);
        // The replaced view is already disabled and detached but still alive, as its deletion is
        // deferred. Delivering the DeferredDelete events by hand finishes it without an event
        // loop, and the QPointer turns null.
        QVERIFY(debugger && !debugger->isEnabled() && !debugger->parent());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!debugger);

        pick(0);  // back without edits: no question, no password
        QCOMPARE(typed.asked, 1);
        QVERIFY(view->findChild<QWidget*>("v3Tabs"));
        QCOMPARE(caption(), debuggerCaption);
    }

    void refusedPasswords_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("typed");
        QTest::newRow("wrong password") << digest << QStringLiteral("Prüfstand");
        // An empty entry that is confirmed counts as a wrong password, unlike the cancelled prompt
        // in cancellingKeepsEverything, which leaves the caption alone.
        QTest::newRow("empty password") << digest << QString();
        // Would pass if the page compared the typed text with the stored value without hashing it.
        QTest::newRow("the digest typed as the password") << digest << digest;
        // Looks the same on screen, but u plus U+0308 is the bytes 75 CC 88 where ü is C3 BC. The
        // hash differs, and the text is not normalised first.
        QTest::newRow("other encoding of the same text") << digest << QStringLiteral("Pru\u0308fstand-密码");
    }
    void refusedPasswords()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        storeDigest(stored);
        build();
        QPointer<QWidget> debugger = shown();
        ScriptedPassword input(typed);
        pick(1);
        QCOMPARE(input.asked, 1);
        QCOMPARE(caption(), wrongPassword);
        QCOMPARE(role()->currentIndex(), 0);
        QCOMPARE(shown(), debugger.data());
    }

    void cancellingKeepsEverything()
    {
        storeDigest(digest);
        build();
        QWidget* debugger = shown();
        ScriptedPassword input;  // cancelled
        pick(1);
        QCOMPARE(input.asked, 1);
        QCOMPARE(caption(), debuggerCaption);
        QCOMPARE(role()->currentIndex(), 0);
        QCOMPARE(shown(), debugger);
    }

    // Without a valid stored digest the role stays locked and says how it is set.
    void noDigestNeverOpens_data()
    {
        // A digest counts only as 64 lower-case hexadecimal digits. The rows break one condition
        // at a time: right digits in upper case, one character short, and the right length in the
        // wrong alphabet.
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("nothing stored") << QVariant();
        QTest::newRow("empty") << QVariant(QString());
        QTest::newRow("upper case") << QVariant(digest.toUpper());
        QTest::newRow("63 characters") << QVariant(digest.left(63));
        QTest::newRow("not hexadecimal") << QVariant(QString(64, QLatin1Char('g')));
    }
    void noDigestNeverOpens()
    {
        QFETCH(QVariant, stored);
        // An invalid QVariant leaves the key absent, which is a different case from a stored empty
        // string.
        if (stored.isValid())
            storeDigest(stored.toString());
        build();
        QWidget* debugger = shown();
        ScriptedPassword input(password);
        input.onAsk = [] { QFAIL("no password may be asked without a stored digest"); };
        pick(1);
        QCOMPARE(input.asked, 0);
        QCOMPARE(role()->currentIndex(), 0);
        QCOMPARE(shown(), debugger);
        QVERIFY2(caption().contains(QLatin1String(digestKey)), qPrintable(caption()));
        QVERIFY(caption().contains(QStringLiteral("SHA-256")));
    }

    void dirtyAdministratorViewAsksBeforeLeaving()
    {
        storeDigest(digest);
        build();
        openAdmin();
        // The reply comes before the typing, so that 70 is an edit over a value from the device
        // and the view reports itself dirty.
        emit front->systemConfigValue(parameterReply(23, 3, 60, 0, 100000));
        typeValue(view.get(), "systemEdit_23", 70);
        QVERIFY(shown()->property("dirty").toBool());
        QWidget* admin = shown();

        // With no scripted answer the question ends as a refusal: the same view stays, the
        // selector jumps back to 1 and the typed 70 survives.
        ScriptedQuestions questions;
        pick(0);
        QCOMPARE(questions.asked.size(), 1);
        QCOMPARE(questions.asked[0].title, QStringLiteral("切换权限"));
        QCOMPARE(questions.asked[0].text, QStringLiteral("将放弃尚未写入的编辑，是否继续？"));
        QCOMPARE(questions.asked[0].defaultButton, QMessageBox::No);
        QCOMPARE(shown(), admin);
        QCOMPARE(role()->currentIndex(), 1);
        QCOMPARE(child<QDoubleSpinBox>(view.get(), "systemEdit_23")->value(), 70.0);

        questions.answers = {QMessageBox::Yes};
        pick(0);
        QVERIFY(view->findChild<QWidget*>("v3Tabs"));
        QCOMPARE(role()->currentIndex(), 0);
        QCOMPARE(caption(), debuggerCaption);
    }

    void dirtyDebuggerViewAsksBeforeThePassword()
    {
        storeDigest(digest);
        build();
        QVERIFY(clickEnabled(view.get(), "v3ReadAll"));
        QList<double> values = {9, 1, 10, 1000, 20, 18, 60, 85, 80};
        emit front->v3Values(values, false, 0);
        emit front->systemConfigFinished(true, QStringLiteral("已读取全部 9 项 V3 配置"));
        typeValue(view.get(), "v3Edit_13", 70);
        QVERIFY(shown()->property("dirty").toBool());

        // Both scripts are active together to prove the order: while the discard question is
        // refused, the password prompt is not reached.
        ScriptedQuestions questions;
        ScriptedPassword input(password);
        pick(1);
        QCOMPARE(questions.asked.size(), 1);
        QCOMPARE(input.asked, 0);
        QVERIFY(!adminShown());

        questions.answers = {QMessageBox::Yes};
        pick(1);
        QCOMPARE(input.asked, 1);
        QVERIFY(adminShown());
    }

    void taskOrPowerTransitionBlocksTheSwitch_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("powerState");
        // Each row sets just one of the two fields to a nonzero value, so each has to block the
        // switch by itself.
        QTest::newRow("configuration task") << 3 << 0;
        QTest::newRow("enable pending") << 0 << 1;
        QTest::newRow("disable unconfirmed") << 0 << 3;
    }
    void taskOrPowerTransitionBlocksTheSwitch()
    {
        QFETCH(int, operation);
        QFETCH(int, powerState);
        storeDigest(digest);
        build();
        front->operation = DeviceOperation(operation);
        front->powerState = powerState;
        emit front->stateChanged();
        QVERIFY(!role()->isEnabled());

        ScriptedPassword input(password);
        // Disabling a combo box stops user input but not setCurrentIndex(), so the page has to
        // refuse the change itself and put the index back.
        pick(1);  // arrives anyway
        QCOMPARE(input.asked, 0);
        QCOMPARE(role()->currentIndex(), 0);

        publishIdle(*front);
        QVERIFY(role()->isEnabled());
        // A task that starts while the password is typed also drops the request.
        input.onAsk = [&] {
            // The fields change here without a stateChanged signal. The page can notice only by
            // reading the state again after the prompt returns, even though the password is right.
            front->operation = DeviceOperation(operation);
            front->powerState = powerState;
        };
        pick(1);
        QCOMPARE(input.asked, 1);
        QVERIFY(!adminShown());
        QCOMPARE(role()->currentIndex(), 0);
    }

    void lostConnectionReturnsToTheDebuggerView()
    {
        storeDigest(digest);
        build();
        openAdmin();
        emit front->systemConfigValue(parameterReply(23, 3, 60, 0, 100000));
        typeValue(view.get(), "systemEdit_23", 70);

        ScriptedQuestions questions;
        // The edit is dropped without a question, as nothing could be written any more.
        publishIdle(*front, false);
        QVERIFY(questions.asked.isEmpty());
        QVERIFY(view->findChild<QWidget*>("v3Tabs"));
        QCOMPARE(role()->currentIndex(), 0);
        QCOMPARE(caption(), debuggerCaption);

        // The unlock is not remembered.
        ScriptedPassword input(password);
        pick(1);
        QCOMPARE(input.asked, 1);
        QVERIFY(adminShown());  // may open while disconnected ...
        // No field changes before this signal; the disconnected state published above is enough to
        // close the view.
        emit front->stateChanged();
        QVERIFY(!adminShown());  // ... until the next state change
    }
};

// The Q_OBJECT class is defined in a source file, so its moc output has to be included below;
// without it the program does not link.
BRACKWELL_UI_TEST_MAIN(SystemConfigPageTest)
#include "tst_systemconfigpage.moc"

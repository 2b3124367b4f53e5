/*
 * Drives the identity page with simulated keys and clicks and checks what the operator sees
 * (fields, marks, badge, focus) next to what the rest of the program gets: the fixture's identity
 * and the count of requests for the motion page. Tests get their page from open(), which builds a
 * new fixture, looks up the controls and waits for the window to be active, because the focus
 * checks depend on that. The language is chosen per global data row before a test starts, so
 * expected labels go through text() and are not written out for one language.
 */
#include "tests/support/ui/PageFixture.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/Localization.h"
#include "ui/pages/IdentityPage.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QtTest>

using namespace fenmoor;
using namespace fenmoor::test;
using fenmoor::ui::i18n::text;

// The identity page: typed or scanned fields, the marks of missing ones, and
// the confirmation that takes the operator to the motion page.
class IdentityPageTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once, before the first test, to fill the global table; the tests below
    // then run once per row of it.
    void initTestCase_data();
    void init();

    void builtFromTheIdentity();
    // Qt Test pairs this slot with confirmation() by its name, so the two must be renamed
    // together.
    void confirmation_data();
    void confirmation();
    void typingClearsOnlyThatFieldsMark();
    void scannerEnterWalksTheFieldsAndConfirms();
    void fieldsAreCutAt128Characters();
    void markupInTheSerialIsShownLiterally();
    void nextDeviceKeepsTypeAndId();

private:
    // The raw pointers lead into the page that the fixture holds, so they are good only while this
    // Page lives. The field next stays null if no button carries the expected text, which
    // builtFromTheIdentity() checks.
    struct Page {
        std::unique_ptr<PageFixture> fixture;
        QLineEdit* type = nullptr;
        QLineEdit* deviceId = nullptr;
        QLineEdit* serial = nullptr;
        QLabel* badge = nullptr;
        QPushButton* confirm = nullptr;
        QPushButton* next = nullptr;
    };
    static Page open(const Identity& identity = {});
};

void IdentityPageTest::initTestCase_data() { fenmoor::test::addLanguageRows(); }

void IdentityPageTest::init() { fenmoor::test::useRowLanguage(); }

// The lambda keeps its own copy of the identity, so it does not depend on the caller's object when
// the fixture runs it.
IdentityPageTest::Page IdentityPageTest::open(const Identity& identity)
{
    Page page;
    page.fixture =
        std::make_unique<PageFixture>(ui::createIdentityPage, [identity](PageFixture& f) { f.identity = identity; });
    PageFixture& f = *page.fixture;
    page.type = f.find<QLineEdit>("barcodeType");
    page.deviceId = f.find<QLineEdit>("barcodeDeviceId");
    page.serial = f.find<QLineEdit>("barcodeSerial");
    page.badge = f.find<QLabel>("badge");
    page.confirm = f.find<QPushButton>("barcodeConfirmButton");
    // This button is found by its label in the current language, so init() must have set the
    // language before. If two buttons had the label, the last one found would be taken.
    for (QPushButton* button : f.page->findChildren<QPushButton*>()) {
        if (button->text() == text("下一台设备"))
            page.next = button;
    }
    f.show(1000, 700);
    QApplication::setActiveWindow(f.page.get());
    // Keyboard focus is given only within an active window. A failure here is a warning and not an
    // error, so checks that need no focus can still run on such a desktop.
    if (!QTest::qWaitForWindowActive(f.page.get()))
        qWarning("identity page window not active; focus checks may fail");
    return page;
}

// A property that was never set reads as false, so a field the page has not touched yet counts as
// unmarked.
static bool marked(const QLineEdit* field) { return field->property("validationError").toBool(); }

void IdentityPageTest::builtFromTheIdentity()
{
    Identity identity;
    identity.deviceId = "J-7";
    identity.serial = "SN-1";
    Page page = open(identity);
    QVERIFY(page.type && page.deviceId && page.serial && page.badge && page.confirm && page.next);
    // The test sets no device type, so 03 is a default. The scanner and next device tests rely on
    // it too.
    QCOMPARE(page.type->text(), "03");
    QCOMPARE(page.deviceId->text(), "J-7");
    QCOMPARE(page.serial->text(), "SN-1");
    QCOMPARE(page.badge->text(), text("等待扫描"));
    QCOMPARE(page.serial->placeholderText(), text("扫描序列号后按回车确认"));
    QCOMPARE(page.fixture->motionPageRequests, 0);
}

void IdentityPageTest::confirmation_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("missing");  // letters t, d, s in the order of the fields
    QTest::addColumn<QString>("focused");  // objectName of the field that takes the focus

    // clang-format off
    QTest::newRow("complete") << " 03 " << "J-7" << "SN-1\t" << "" << "";
    QTest::newRow("all three empty") << "" << "" << "" << "tds" << "barcodeType";
    // Spaces alone trim to nothing, so this field counts as missing although it holds text.
    QTest::newRow("device id only spaces") << "03" << "   " << "SN-1" << "d" << "barcodeDeviceId";
    QTest::newRow("serial missing") << "03" << "J-7" << "" << "s" << "barcodeSerial";
    // With two fields missing, the focus goes to the first in field order, here the type and not
    // the serial.
    QTest::newRow("type and serial missing") << " " << "J-7" << "" << "ts" << "barcodeType";
    // clang-format on
}

void IdentityPageTest::confirmation()
{
    QFETCH(QString, type);
    QFETCH(QString, deviceId);
    QFETCH(QString, serial);
    QFETCH(QString, missing);
    QFETCH(QString, focused);

    Page page = open();
    page.type->setText(type);
    page.deviceId->setText(deviceId);
    page.serial->setText(serial);
    // An earlier mark is cleared by every confirmation.
    page.serial->setProperty("validationError", true);
    QTest::mouseClick(page.confirm, Qt::LeftButton);

    PageFixture& f = *page.fixture;
    // The trimmed values reach the identity even when the confirmation is refused: three spaces as
    // device id arrive there as an empty string.
    QCOMPARE(f.identity.deviceType, type.trimmed());
    QCOMPARE(f.identity.deviceId, deviceId.trimmed());
    QCOMPARE(f.identity.serial, serial.trimmed());
    QCOMPARE(marked(page.type), missing.contains('t'));
    QCOMPARE(marked(page.deviceId), missing.contains('d'));
    QCOMPARE(marked(page.serial), missing.contains('s'));

    if (missing.isEmpty()) {
        QCOMPARE(page.badge->text(), text("已确认") + " · " + serial.trimmed());
        QCOMPARE(f.motionPageRequests, 1);
        return;
    }
    // The names are collected in field order, as the badge lists them. The row "ts" gives the
    // type, the separator and the serial, without the device id.
    QStringList names;
    if (missing.contains('t'))
        names << text("设备类型");
    if (missing.contains('d'))
        names << text("设备 ID");
    if (missing.contains('s'))
        names << text("序列号");
    const QString separator = ui::i18n::isEnglish() ? ", " : "、";
    QCOMPARE(page.badge->text(), text("请填写或扫描：") + names.join(separator));
    QCOMPARE(f.motionPageRequests, 0);
    auto* field = f.find<QLineEdit>(focused);
    QCOMPARE(QApplication::focusWidget(), field);
    // The whole content is selected, so the next scan replaces it and is not appended. In an empty
    // field both sides are empty.
    QCOMPARE(field->selectedText(), field->text());
}

void IdentityPageTest::typingClearsOnlyThatFieldsMark()
{
    Page page = open();
    // The type starts out as 03 and would not be missing, so it is emptied first to get three
    // marks.
    page.type->clear();
    QTest::mouseClick(page.confirm, Qt::LeftButton);
    QVERIFY(marked(page.type) && marked(page.deviceId) && marked(page.serial));

    QTest::keyClicks(page.deviceId, " ");
    QVERIFY(marked(page.deviceId));  // a space is still nothing
    // Space and J together make " J", which the identity below holds as "J".
    QTest::keyClicks(page.deviceId, "J");
    QVERIFY(!marked(page.deviceId));
    QVERIFY(marked(page.type));
    QVERIFY(marked(page.serial));
    // The identity follows every keystroke, confirmed or not.
    QCOMPARE(page.fixture->identity.deviceId, "J");
    // The badge is not reset by typing.
    QVERIFY(page.badge->text().startsWith(text("请填写或扫描：")));
}

void IdentityPageTest::scannerEnterWalksTheFieldsAndConfirms()
{
    Page page = open();
    page.type->setFocus();
    // Return and the keypad's Enter are separate key codes; the walk uses both, so a page that
    // handled just one of them would fail here.
    QTest::keyClick(page.type, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), page.deviceId);
    QTest::keyClicks(page.deviceId, "J-9");
    QTest::keyClick(page.deviceId, Qt::Key_Enter);
    QCOMPARE(QApplication::focusWidget(), page.serial);

    // A scanner types the code and ends with Enter.
    QTest::keyClicks(page.serial, "SN-000123");
    // Typing alone requests nothing; the Enter that follows does.
    QCOMPARE(page.fixture->motionPageRequests, 0);
    QTest::keyClick(page.serial, Qt::Key_Return);
    QCOMPARE(page.fixture->motionPageRequests, 1);
    QCOMPARE(page.badge->text(), text("已确认") + " · SN-000123");
    QCOMPARE(page.fixture->identity.deviceType, "03");
    QCOMPARE(page.fixture->identity.deviceId, "J-9");
    QCOMPARE(page.fixture->identity.serial, "SN-000123");
}

void IdentityPageTest::fieldsAreCutAt128Characters()
{
    // The limit is tested on two ways in: 200 characters handed over with the identity and 130
    // typed by key.
    Identity identity;
    identity.deviceId = QString(200, 'I');
    Page page = open(identity);
    QCOMPARE(page.deviceId->text(), QString(128, 'I'));

    QTest::keyClicks(page.serial, QString(130, 'S'));
    QCOMPARE(page.serial->text(), QString(128, 'S'));
    QCOMPARE(page.fixture->identity.serial, QString(128, 'S'));
}

void IdentityPageTest::markupInTheSerialIsShownLiterally()
{
    Page page = open();
    page.deviceId->setText("J-1");
    const QString serial = "<b>SN</b><img src=\"x\">&amp;";
    page.serial->setText(serial);
    QTest::keyClick(page.serial, Qt::Key_Return);
    // This is the check that counts: QLabel::text() returns the raw string in any format, so the
    // comparison below would pass even if the label rendered the tags.
    QCOMPARE(page.badge->textFormat(), Qt::PlainText);
    QCOMPARE(page.badge->text(), text("已确认") + " · " + serial);
}

void IdentityPageTest::nextDeviceKeepsTypeAndId()
{
    Page page = open();
    page.deviceId->setText("J-1");
    page.serial->setText("SN-1");
    QTest::mouseClick(page.confirm, Qt::LeftButton);
    // The confirmation succeeded and left no mark, so one is set by hand to see that the next
    // device clears it.
    page.serial->setProperty("validationError", true);

    QTest::mouseClick(page.next, Qt::LeftButton);
    QCOMPARE(page.serial->text(), QString());
    QCOMPARE(page.fixture->identity.serial, QString());
    QCOMPARE(page.fixture->identity.deviceId, "J-1");
    QCOMPARE(page.type->text(), "03");
    QVERIFY(!marked(page.serial));
    QCOMPARE(QApplication::focusWidget(), page.serial);
    QCOMPARE(page.badge->text(), text("等待扫描下一台设备"));
    // The one request comes from the confirmation; moving on to the next device adds none.
    QCOMPARE(page.fixture->motionPageRequests, 1);
}

BRACKWELL_UI_TEST_MAIN(IdentityPageTest)
#include "tst_identitypage.moc"

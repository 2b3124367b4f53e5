/*
 * Opens the release notes dialog on short Markdown samples and on the embedded notes, then
 * compares what it shows with what the text should give. fromText writes a sample to a temporary
 * file and builds a dialog on it; cards and fallbackText read the result back through the object
 * names of the widgets, so a renamed widget looks like missing content. The application version
 * set before the first test decides which card should carry the badge. The tests repeat for each
 * language row, and cleanup empties the shared parent after each run.
 */
#include "tests/support/ui/TextFit.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/Localization.h"
#include "ui/ReleaseNotesDialog.h"
#include "ui/Theme.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

using namespace fenmoor::ui;

namespace {

// One card as read from the screen. A missing label leaves its field empty, just as a label
// without text does, so a heading without a date compares equal to "" either way.
struct Card {
    QString version;
    QString date;
    bool badge = false;
    QStringList groups;
    QStringList items;
};

// What the dialog shows, card by card, read back from its widgets.
QList<Card> cards(QDialog* dialog)
{
    QList<Card> result;
    // The search goes through the child lists in order, so the result has the cards in the order
    // the dialog added them, and the tests can compare whole version lists.
    for (QFrame* frame : dialog->findChildren<QFrame*>(QStringLiteral("releaseCard"))) {
        Card card;
        if (auto* version = frame->findChild<QLabel*>(QStringLiteral("releaseCardVersion")))
            card.version = version->text();
        if (auto* date = frame->findChild<QLabel*>(QStringLiteral("releaseSubtitle")))
            card.date = date->text();
        card.badge = frame->findChild<QLabel*>(QStringLiteral("releaseBadge")) != nullptr;
        for (QLabel* group : frame->findChildren<QLabel*>(QStringLiteral("releaseGroupTitle")))
            card.groups.append(group->text());
        for (QLabel* item : frame->findChildren<QLabel*>(QStringLiteral("releaseItem")))
            card.items.append(item->text());
        result.append(card);
    }
    return result;
}

// Returns the first item label that does not sit directly in a card, or an empty string when there
// is none. The fallback line shares its object name with the bullets of a card, so only the parent
// tells them apart; items nested one level deeper in a card would be taken for the fallback.
QString fallbackText(QDialog* dialog)
{
    for (QLabel* label : dialog->findChildren<QLabel*>(QStringLiteral("releaseItem"))) {
        if (!label->parentWidget() || label->parentWidget()->objectName() != QLatin1String("releaseCard"))
            return label->text();
    }
    return {};
}

}  // namespace

// The release notes: version cards from the embedded Markdown subset.
class ReleaseNotesTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Parent and owner of the dialogs the tests open; it is never shown itself.
    QWidget parent;

    // Returns null when the file cannot be written, so callers check the pointer first. The bytes
    // are written without text mode, which lets a row decide its own line endings. The path is the
    // same each time and truncating removes the notes of the row before.
    QDialog* fromText(const QByteArray& notes)
    {
        const QString path = dir.filePath(QStringLiteral("notes.md"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return nullptr;
        file.write(notes);
        // Closing flushes the notes to disk before the dialog reads the path.
        file.close();
        return detail::createReleaseNotesDialog(&parent, path);
    }

private slots:
    // Rows added here are global: QtTest runs the test functions once per row, and init switches
    // to the language of that row.
    void initTestCase_data() { fenmoor::test::addLanguageRows(); }
    // Set without the leading V that the headings and the dialog's version label carry.
    // theEmbeddedNotes expects the embedded text to begin with this same version, so the two have
    // to change together.
    void initTestCase() { QCoreApplication::setApplicationVersion(QStringLiteral("1.0.17")); }
    void init() { fenmoor::test::useRowLanguage(); }
    // Runs after failed tests too, so a dialog left open by an early return does not reach the
    // next row.
    void cleanup() { qDeleteAll(parent.findChildren<QDialog*>()); }

    void cardsFromHeadingsGroupsAndBullets_data()
    {
        QTest::addColumn<QByteArray>("notes");
        QTest::addColumn<QStringList>("versions");
        QTest::addColumn<QStringList>("dates");
        QTest::addColumn<QStringList>("badged");
        QTest::addColumn<QStringList>("firstCardItems");

        // The single-mark title makes no card, so two headings give two cards and only the first
        // matches 1.0.17.
        QTest::newRow("badge on the running version only")
            << QByteArray("# Title\n## V1.0.17 · 2026-12-26\n- a\n## V1.0.16 · 2026-11-28\n- b\n")
            << QStringList{"V1.0.17", "V1.0.16"} << QStringList{"2026-12-26", "2026-11-28"} << QStringList{"V1.0.17"}
            << QStringList{"a"};
        // The heading keeps its small v on the card, yet the badge still appears: the comparison
        // ignores case, while the padding around both parts is trimmed.
        QTest::newRow("version in another case, padded")
            << QByteArray("##    v1.0.17   ·  2026-12-26 \n") << QStringList{"v1.0.17"} << QStringList{"2026-12-26"}
            << QStringList{"v1.0.17"} << QStringList{};
        // 1.0.17 is a prefix of 1.0.170, and 1.0.1 is a prefix of 1.0.17, so a prefix match in
        // either direction would put a badge here.
        QTest::newRow("a near version gets no badge")
            << QByteArray("## V1.0.170 · d\n## V1.0.1 · d\n") << QStringList{"V1.0.170", "V1.0.1"}
            << QStringList{"d", "d"} << QStringList{} << QStringList{};
        QTest::newRow("two dots use the first two parts")
            << QByteArray("## V1.0.15 · 2026-10-30 · beta\n") << QStringList{"V1.0.15"} << QStringList{"2026-10-30"}
            << QStringList{} << QStringList{};
        QTest::newRow("heading without a date") << QByteArray("## V1.0.14\n- x\n") << QStringList{"V1.0.14"}
                                                << QStringList{""} << QStringList{} << QStringList{"x"};
        // Only "## V1" opens a card. If "##x" did too, the versions would be V1 and x; if "-x"
        // were a bullet, the items would hold more than "kept".
        QTest::newRow("no space after the marks is no heading and no bullet")
            << QByteArray("## V1 · d\n##x · y\n-x\n- kept\n###y\n") << QStringList{"V1"} << QStringList{"d"}
            << QStringList{} << QStringList{"kept"};
        // The early bullet has no card to go to and must not turn up in V2. The last line ends in
        // a carriage return, which has to be gone from "tabbed".
        QTest::newRow("indented bullets count, lines before the first heading do not")
            << QByteArray("- early\n### early group\n## V2 · d\n    - indented\n\t- tabbed\r\n") << QStringList{"V2"}
            << QStringList{"d"} << QStringList{} << QStringList{"indented", "tabbed"};
    }
    void cardsFromHeadingsGroupsAndBullets()
    {
        QFETCH(QByteArray, notes);
        QFETCH(QStringList, versions);
        QFETCH(QStringList, dates);
        QFETCH(QStringList, badged);
        QFETCH(QStringList, firstCardItems);

        QDialog* dialog = fromText(notes);
        QVERIFY(dialog);
        const QList<Card> shown = cards(dialog);
        QStringList shownVersions, shownDates, shownBadged;
        for (const Card& card : shown) {
            shownVersions.append(card.version);
            shownDates.append(card.date);
            // Collecting versions rather than flags makes a failure name the card that was marked
            // wrongly.
            if (card.badge)
                shownBadged.append(card.version);
        }
        QCOMPARE(shownVersions, versions);
        QCOMPARE(shownDates, dates);
        QCOMPARE(shownBadged, badged);
        QCOMPARE(shown.value(0).items, firstCardItems);
        QVERIFY(fallbackText(dialog).isEmpty());
    }

    void groupTitlesBelongToTheirCard()
    {
        QDialog* dialog = fromText("## V2 · d\n### 新增\n- a\n## V1 · d\n### 首个版本\n- b\n- c\n");
        QVERIFY(dialog);
        const QList<Card> shown = cards(dialog);
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown.at(0).groups, QStringList{"新增"});
        QCOMPARE(shown.at(1).groups, QStringList{"首个版本"});
        QCOMPARE(shown.at(1).items, (QStringList{"b", "c"}));
        // Each item has its bullet beside it.
        QCOMPARE(dialog->findChildren<QLabel*>(QStringLiteral("releaseBullet")).size(), 3);
        // One bullet label for each of a, b and c, which makes three.
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("releaseBullet"))->text(), QString(QChar(0x2022)));
    }

    void withoutHeadingsOrFileTheFallbackShows_data()
    {
        QTest::addColumn<bool>("missingFile");
        QTest::addColumn<QByteArray>("notes");
        QTest::newRow("no file") << true << QByteArray();
        QTest::newRow("empty file") << false << QByteArray();
        // "##c" lacks the space and so is no heading; without a card the bullet and the group
        // title are dropped and the fallback takes over.
        QTest::newRow("only bullets and titles") << false << QByteArray("# Changelog\n- a\n### b\n##c\n");
    }
    void withoutHeadingsOrFileTheFallbackShows()
    {
        QFETCH(bool, missingFile);
        QFETCH(QByteArray, notes);
        QDialog* dialog =
            missingFile ? detail::createReleaseNotesDialog(&parent, dir.filePath("absent.md")) : fromText(notes);
        QVERIFY(dialog);
        QVERIFY(cards(dialog).isEmpty());
        QCOMPARE(fallbackText(dialog), i18n::text("无法读取版本更新记录"));
        // The running version is shown all the same.
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("releaseVersion"))->text(), QStringLiteral("V1.0.17"));
    }

    void theEmbeddedNotes()
    {
        // Without a path the dialog reads the embedded notes. It comes back hidden, and showing it
        // is up to the caller.
        QDialog* dialog = createReleaseNotesDialog(&parent);
        QCOMPARE(dialog->objectName(), QStringLiteral("releaseNotesDialog"));
        QCOMPARE(dialog->windowTitle(), i18n::text("版本记录"));
        QCOMPARE(dialog->parentWidget(), &parent);
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->minimumSize(), QSize(600, 460));

        const QList<Card> shown = cards(dialog);
        // At least two cards are needed for the loop below to check anything and for the oldest
        // card to differ from the newest.
        QVERIFY(shown.size() >= 2);
        // Newest first: the running version heads the list and is the only one marked.
        QCOMPARE(shown.first().version, QStringLiteral("V1.0.17"));
        QVERIFY(shown.first().badge);
        QVERIFY(!shown.first().date.isEmpty());
        QVERIFY(!shown.first().items.isEmpty());
        for (int i = 1; i < shown.size(); ++i) {
            QVERIFY2(!shown.at(i).badge, qPrintable(shown.at(i).version));
            QVERIFY2(!shown.at(i).items.isEmpty(), qPrintable(shown.at(i).version));
        }
        // The oldest version carries one group title.
        QCOMPARE(shown.last().groups.size(), 1);
        QVERIFY(
            dialog->findChild<QLabel*>(QStringLiteral("releaseVersion"))->text().contains(QStringLiteral("V1.0.17")));
    }

    void closeDeletesTheDialog()
    {
        // The QPointer turns null when the dialog is destroyed, which is what the last check waits
        // for.
        QPointer<QDialog> dialog = createReleaseNotesDialog(&parent);
        dialog->show();
        QPushButton* close = nullptr;
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            // The button is found by its translated text, because the language changes from row to
            // row.
            if (button->text() == i18n::text("关闭"))
                close = button;
        }
        QVERIFY(close);
        QCOMPARE(close->minimumWidth(), 110);
        close->click();
        // Deletion on close is deferred to the event loop, so the check has to keep processing
        // events instead of looking once.
        QTRY_VERIFY(dialog.isNull());
    }

    void everyTextShowsWhole()
    {
        // Palette and style sheet are set before the dialog is built, so the text is measured with
        // the fonts and padding of the real theme.
        QApplication::setPalette(themePalette(savedBackground()));
        qApp->setStyleSheet(styleSheet(savedBackground()));
        QDialog* dialog = createReleaseNotesDialog(&parent);
        dialog->show();
        // Sizes are final only once the window is laid out and exposed; measuring earlier could
        // report texts as cut that fit in the end.
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        const QStringList cut = fenmoor::test::cutTexts(dialog);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join('\n')));
        const QImage image = dialog->grab().toImage();
        // Pictures are saved only when the variable names a directory. The language is part of the
        // name, so one row does not overwrite the picture of another.
        if (const QString out = qEnvironmentVariable("BRACKWELL_GRAB_DIR"); !out.isEmpty()) {
            QFETCH_GLOBAL(QString, language);
            image.save(QDir(out).filePath(QStringLiteral("release-notes-%1.png").arg(language)));
        }
    }
};

BRACKWELL_UI_TEST_MAIN(ReleaseNotesTest)
#include "tst_releasenotes.moc"

/*
 * Checks that a background colour chosen through an action, the sidebar selector or the window
 * menu ends up the same in the settings, the application palette and the check marks, and that a
 * language switch stores its choice and restarts the program. build() replaces the window's
 * desktop hooks, so starting a program and quitting are only recorded and the colour chooser is
 * answered from a queue. init() resets those records and the settings before a test. Palette and
 * style sheet belong to the application, not the window, so they can outlast it. The last test
 * compares pixels of the opened menu.
 */
#include "tests/support/SmallDisk.h"
#include "tests/support/ui/MainWindowTestAccess.h"
#include "tests/support/ui/Pixels.h"
#include "tests/support/ui/UiTestEnvironment.h"

#include "ui/Localization.h"
#include "ui/MainWindowShared.h"
#include "ui/PlotWidget.h"
#include "ui/SystemMenu.h"
#include "ui/Theme.h"

#include <QAction>
#include <QDialog>
#include <QFile>
#include <QPainter>
#include <QScopeGuard>
#include <QSettings>
#include <QShortcut>

#include <qcustomplot.h>

#include <memory>

using namespace fenmoor;
using namespace fenmoor::ui;
using Access = MainWindowTestAccess;
using fenmoor::test::colourDistance;
namespace menu = fenmoor::ui::systemmenu;

namespace {

// In the order of the sidebar selector: entry i carries name i as its data. checkedActions()
// reports names in this order too.
const char* const colourActions[] = {"backgroundDefaultAction", "backgroundLightAction", "backgroundGraphiteAction",
                                     "backgroundForestAction",  "backgroundPlumAction",  "backgroundCustomAction"};

// The arguments of one startProgram call, kept so that a test can compare them afterwards.
struct Restart {
    QString program;
    QStringList arguments;
    QString workingDirectory;
};

}  // namespace

// Background colours, the window menu that carries them, and the language switch.
class WindowAppearanceTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MainWindow> window;
    QList<Restart> restarts;
    // What the replaced startProgram returns. Set it to false before the language change to play a
    // start that fails.
    bool restartSucceeds = true;
    int quits = 0;
    // Answers for the colour chooser, taken from the front. They must be queued before the custom
    // action is triggered, because the chooser is asked during the trigger.
    QList<QColor> colourAnswers;

    // Takes the window's desktop, swaps three hooks and hands it back; the arguments hook stays as
    // it was, for tests to replace. The window menu is installed here as well, so tests find it
    // ready.
    MainWindow& build()
    {
        window = Access::create();
        MainWindow::Desktop desktop = window->desktop();
        desktop.startProgram = [this](const QString& program, const QStringList& arguments, const QString& dir) {
            restarts.append({program, arguments, dir});
            return restartSucceeds;
        };
        desktop.quit = [this] { ++quits; };
        // An empty queue gives an invalid colour, which is also what Qt's colour dialog returns
        // when it is cancelled.
        desktop.chooseColour = [this](const QColor&, QWidget*, const QString&) {
            return colourAnswers.isEmpty() ? QColor() : colourAnswers.takeFirst();
        };
        window->setDesktop(desktop);
        Access::installSystemMenu(*window);
        return *window;
    }
    // Gives null for an unknown name, and the helpers use the result unchecked, so the name must
    // belong to an existing action.
    QAction* action(const char* name) { return window->findChild<QAction*>(QString::fromLatin1(name)); }
    // The checked colour actions and the checked window-menu items, by id.
    QStringList checkedActions()
    {
        QStringList names;
        for (const char* name : colourActions) {
            if (action(name)->isChecked())
                names.append(QString::fromLatin1(name));
        }
        return names;
    }
    // The search is recursive because the checkable items sit in the colour submenu, not in the
    // window menu itself.
    QList<int> checkedMenuItems()
    {
        QList<int> ids;
        for (QAction* item : Access::windowMenu(*window)->findChildren<QAction*>()) {
            if (item->isCheckable() && item->isChecked())
                ids.append(item->data().toInt());
        }
        return ids;
    }
    // Compared as images because QImage's == looks at the pixels.
    QImage logoImage() { return Access::brandingLogo(*window)->pixmap().toImage(); }

private slots:
    void initTestCase_data() { fenmoor::test::addLanguageRows(); }
    // Set before any window is built, since the version line of the menu shows this text and is
    // compared with it.
    void initTestCase() { QCoreApplication::setApplicationVersion(QStringLiteral("1.0.17")); }
    void init()
    {
        fenmoor::test::startWithClearedSettings();
        restarts.clear();
        restartSucceeds = true;
        quits = 0;
        colourAnswers.clear();
    }
    // The style sheet is set on the application and would carry over into the next test. The
    // window goes first, so it is not restyled on its way out.
    void cleanup()
    {
        window.reset();
        qApp->setStyleSheet(QString());
    }

    void theActionsAndTheSelector()
    {
        MainWindow& w = build();
        const QStringList texts{"更新记录…", "默认深蓝", "浅色", "石墨灰", "深墨绿", "深紫色", "自定义颜色…"};
        const QStringList names{"releaseNotesAction",       "backgroundDefaultAction", "backgroundLightAction",
                                "backgroundGraphiteAction", "backgroundForestAction",  "backgroundPlumAction",
                                "backgroundCustomAction"};
        // Release notes and the custom colour carry no colour of their own; the five presets
        // between them hold the value that gets stored.
        const QStringList data{"", "#0b1019", "#f1f4f8", "#22252b", "#0b231f", "#21172a", ""};
        for (int i = 0; i < names.size(); ++i) {
            QAction* a = w.findChild<QAction*>(names.at(i));
            QVERIFY2(a, qPrintable(names.at(i)));
            QCOMPARE(a->text(), i18n::text(texts.at(i)));
            QCOMPARE(a->data().toString(), data.at(i));
            // Index 0 is the release notes action, a plain command. The colour actions follow from
            // index 1 and show a check.
            QCOMPARE(a->isCheckable(), i > 0);
            QCOMPARE(a->parent(), &w);
        }
        auto* selector = w.findChild<QComboBox*>("sidebarThemeSelector");
        QCOMPARE(selector->count(), 6);
        for (int i = 0; i < 6; ++i)
            QCOMPARE(selector->itemData(i).toString(), QString::fromLatin1(colourActions[i]));
        // With cleared settings the default colour is in force, and selector and actions have to
        // agree on it.
        QCOMPARE(selector->currentIndex(), 0);
        QCOMPARE(checkedActions(), QStringList{"backgroundDefaultAction"});
    }

    void choosingLightInTheSelector()
    {
        MainWindow& w = build();
        w.selectPage(1);  // the motion page: plots among the window's descendants
        // Without this check the loop over the plots further down would pass even if there were
        // none.
        QVERIFY(!w.findChildren<PlotWidget*>().isEmpty());
        const QImage darkLogo = logoImage();

        auto* selector = w.findChild<QComboBox*>("sidebarThemeSelector");
        // setCurrentIndex() does not emit activated(), which Qt reserves for a choice by the user,
        // so the signal is emitted by hand.
        selector->setCurrentIndex(1);
        emit selector->activated(1);

        const QColor light(QStringLiteral("#f1f4f8"));
        const ThemeColors colours(light);
        // The choice has to reach the store, the palette, the style sheet, the checks and the
        // existing plots before the signal returns; nothing here waits.
        QCOMPARE(QSettings().value("ui/backgroundColor").toString(), QStringLiteral("#f1f4f8"));
        QCOMPARE(QApplication::palette().color(QPalette::Window), light);
        QCOMPARE(qApp->styleSheet(), styleSheet(light));
        QVERIFY(colours.light);
        QCOMPARE(checkedActions(), QStringList{"backgroundLightAction"});
        QCOMPARE(checkedMenuItems(), QList<int>{menu::lightItem});
        for (PlotWidget* plot : w.findChildren<PlotWidget*>())
            QCOMPARE(plot->customPlot()->axisRect()->backgroundBrush().color(), colours.plot);

        // The logo swaps to the light file, and back.
        const QImage lightLogo = logoImage();
        QVERIFY(lightLogo != darkLogo);
        // The way back goes through menu commands, so this also shows that both routes change the
        // logo alike.
        QVERIFY(Access::handleSystemCommand(w, menu::defaultItem));
        QVERIFY(logoImage() != lightLogo);
        QVERIFY(Access::handleSystemCommand(w, menu::lightItem));
        QCOMPARE(logoImage(), lightLogo);
    }

    // Each row gives a colour, the text it is stored as, and the one action and menu item that
    // must be checked for it.
    void checksFollowTheSavedColour_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<int>("item");
        // clang-format off
        QTest::newRow("default") << QColor("#0b1019") << "#0b1019" << "backgroundDefaultAction" << menu::defaultItem;
        QTest::newRow("graphite") << QColor("#22252b") << "#22252b" << "backgroundGraphiteAction" << menu::graphiteItem;
        QTest::newRow("forest") << QColor("#0b231f") << "#0b231f" << "backgroundForestAction" << menu::forestItem;
        QTest::newRow("plum") << QColor("#21172a") << "#21172a" << "backgroundPlumAction" << menu::plumItem;
        // No preset has this value, so the check falls to the custom action.
        QTest::newRow("any other colour") << QColor("#123456") << "#123456" << "backgroundCustomAction" << menu::customItem;
        // The alpha of 0x40 is dropped: the colour is stored as #f1f4f8 and counts as the light
        // preset.
        QTest::newRow("transparent light is applied opaque")
            << QColor::fromRgb(0xf1, 0xf4, 0xf8, 0x40) << "#f1f4f8" << "backgroundLightAction" << menu::lightItem;
        // The same colour built from hue, saturation and value. QColor's == also compares the
        // colour model, so a plain comparison with the preset would fail and check the custom
        // action instead.
        QTest::newRow("a colour in another model") << QColor::fromHsv(QColor("#22252b").hue(), QColor("#22252b").saturation(), QColor("#22252b").value())
                                                   << "#22252b" << "backgroundGraphiteAction" << menu::graphiteItem;
        // clang-format on
    }
    void checksFollowTheSavedColour()
    {
        QFETCH(QColor, colour);
        QFETCH(QString, stored);
        QFETCH(QString, checked);
        QFETCH(int, item);
        MainWindow& w = build();
        // Chosen as a custom colour: a preset's value checks the preset.
        colourAnswers.append(colour);
        // The trigger asks the replaced chooser, which hands out the colour queued above.
        action("backgroundCustomAction")->trigger();
        QCOMPARE(QSettings().value("ui/backgroundColor").toString(), stored);
        QCOMPARE(checkedActions(), QStringList{checked});
        QCOMPARE(checkedMenuItems(), QList<int>{item});
        // Applied directly, the same.
        Access::applyBackgroundTheme(w, QColor("#0b1019"));
        // The default is applied first, so that for the other rows the checks really have to move.
        Access::applyBackgroundTheme(w, colour);
        QCOMPARE(checkedActions(), QStringList{checked});
        // The expected colour is made from the stored text, which has no alpha, so a transparent
        // input must show up opaque here too.
        QCOMPARE(QApplication::palette().color(QPalette::Window), ThemeColors(QColor(stored)).window);
    }

    // The queue is empty, so the chooser answers with an invalid colour. That leaves graphite in
    // place, unlike an invalid colour passed straight to applyBackgroundTheme().
    void aCancelledCustomColourChangesNothing()
    {
        QSettings().setValue("ui/backgroundColor", "#22252b");
        build();
        // Triggering a checkable action changes its check by itself, so after the cancel the
        // window has to put the check back on graphite.
        action("backgroundCustomAction")->trigger();
        QCOMPARE(QSettings().value("ui/backgroundColor").toString(), QStringLiteral("#22252b"));
        QCOMPARE(checkedActions(), QStringList{"backgroundGraphiteAction"});
        QCOMPARE(checkedMenuItems(), QList<int>{menu::graphiteItem});
    }

    void anInvalidColourFallsBackToTheDefault()
    {
        MainWindow& w = build();
        // Moving to graphite first makes the fallback visible; from a fresh start the default
        // would already be in force.
        Access::applyBackgroundTheme(w, QColor("#22252b"));
        Access::applyBackgroundTheme(w, QColor());
        QCOMPARE(QSettings().value("ui/backgroundColor").toString(), QStringLiteral("#0b1019"));
        QCOMPARE(checkedActions(), QStringList{"backgroundDefaultAction"});
    }

    // The ids are written as numbers so that a shift in the constants is noticed. Handled ids run
    // from 0x1A11 to 0x1A17; the version line just below them is an item of the menu but no
    // command.
    void menuIdTable_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("handled");
        QTest::newRow("version line") << 0x1A10 << "" << false;
        QTest::newRow("release notes") << 0x1A11 << "releaseNotesAction" << true;
        QTest::newRow("default") << 0x1A12 << "backgroundDefaultAction" << true;
        QTest::newRow("graphite") << 0x1A13 << "backgroundGraphiteAction" << true;
        QTest::newRow("forest") << 0x1A14 << "backgroundForestAction" << true;
        QTest::newRow("plum") << 0x1A15 << "backgroundPlumAction" << true;
        QTest::newRow("custom") << 0x1A16 << "backgroundCustomAction" << true;
        // Light has the last id although the menu shows it second, so display order cannot be
        // derived from the ids.
        QTest::newRow("light") << 0x1A17 << "backgroundLightAction" << true;
        QTest::newRow("one past the last") << 0x1A18 << "" << false;
        QTest::newRow("a system command") << 0xF060 << "" << false;
    }
    void menuIdTable()
    {
        QFETCH(int, id);
        // Within this function the name hides the action() helper of the class.
        QFETCH(QString, action);
        QFETCH(bool, handled);
        QCOMPARE(menu::actionName(id), action);
        QCOMPARE(menu::handles(id), handled);
    }

    // A true result means that the window has consumed the command; false leaves it to the system.
    void menuDispatch()
    {
        MainWindow& w = build();
        QVERIFY(Access::handleSystemCommand(w, menu::plumItem));
        QCOMPARE(QSettings().value("ui/backgroundColor").toString(), QStringLiteral("#21172a"));
        QCOMPARE(checkedMenuItems(), QList<int>{menu::plumItem});

        QVERIFY(Access::handleSystemCommand(w, menu::releaseNotesItem));
        QCOMPARE(w.findChildren<QDialog*>("releaseNotesDialog").size(), 1);

        // The version line and foreign ids go on to the system and change nothing.
        QVERIFY(!Access::handleSystemCommand(w, menu::versionItem));
        QVERIFY(!Access::handleSystemCommand(w, 0xF060));
        QCOMPARE(QSettings().value("ui/backgroundColor").toString(), QStringLiteral("#21172a"));

        // A missing action swallows its command.
        delete action("backgroundForestAction");
        // The id is still one of the window's own, so the result stays true even though no action
        // is found, and plum remains the stored colour.
        QVERIFY(Access::handleSystemCommand(w, menu::forestItem));
        QCOMPARE(QSettings().value("ui/backgroundColor").toString(), QStringLiteral("#21172a"));
    }

    void theWindowMenuOffWindows()
    {
        MainWindow& w = build();
        QVERIFY(!w.systemMenuInstalled);
        QMenu* windowMenu = Access::windowMenu(w);
        QVERIFY(windowMenu);
        // Installing again adds nothing.
        Access::installSystemMenu(w);
        // build() has installed the menu once already. The same pointer here and the count of
        // three items below show that the second call changed nothing.
        QCOMPARE(Access::windowMenu(w), windowMenu);

        const QList<QAction*> items = windowMenu->actions();
        // Nothing of the system's follows our items here: no separator closes the menu.
        QCOMPARE(items.size(), 3);
        QCOMPARE(items.at(0)->text(), i18n::text("当前软件版本") + QStringLiteral("  V1.0.17"));
        QVERIFY(!items.at(0)->isEnabled());
        QCOMPARE(items.at(0)->data().toInt(), menu::versionItem);
        QCOMPARE(items.at(1)->text(), i18n::text("更新记录…"));
        QCOMPARE(items.at(1)->data().toInt(), menu::releaseNotesItem);
        QMenu* colours = items.at(2)->menu();
        QVERIFY(colours);
        QCOMPARE(colours->title(), i18n::text("背景颜色"));

        QList<int> ids;
        QStringList texts;
        for (QAction* item : colours->actions()) {
            // Separators carry no id and are noted as 0, which lets one list check both the order
            // of the items and the place of the dividing line.
            ids.append(item->isSeparator() ? 0 : item->data().toInt());
            texts.append(item->text());
        }
        QCOMPARE(ids,
                 (QList<int>{menu::defaultItem, menu::lightItem, menu::graphiteItem, menu::forestItem, menu::plumItem,
                             0, menu::customItem}));
        QCOMPARE(texts.at(1), i18n::text("浅色"));

        // A menu item does what its action does.
        colours->actions().at(2)->trigger();
        QCOMPARE(QSettings().value("ui/backgroundColor").toString(), QStringLiteral("#22252b"));
        // One trigger in the menu must move the check in the menu and the one among the window's
        // actions together.
        QCOMPARE(checkedMenuItems(), QList<int>{menu::graphiteItem});
        QCOMPARE(checkedActions(), QStringList{"backgroundGraphiteAction"});
        // The version line does nothing.
        items.at(0)->trigger();
        QCOMPARE(QSettings().value("ui/backgroundColor").toString(), QStringLiteral("#22252b"));
    }

    // The signals are emitted directly, so this covers what the window does with a request, not
    // how mouse or key events arrive. Hiding the menu after each step makes sure the next one
    // opens it anew.
    void theWindowMenuOpensFromTheTopBarTheLogoAndAltSpace()
    {
        MainWindow& w = build();
        w.show();
        // The menu is placed relative to widgets of the window, so the window has to be on screen
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QMenu* windowMenu = Access::windowMenu(w);

        QWidget* topBar = Access::pageTitle(w)->parentWidget();
        // Qt emits customContextMenuRequested for a right click only under this policy, so the
        // policy is checked along with the signal.
        QCOMPARE(topBar->contextMenuPolicy(), Qt::CustomContextMenu);
        emit topBar->customContextMenuRequested(QPoint(10, 10));
        QTRY_VERIFY(windowMenu->isVisible());
        windowMenu->hide();

        QLabel* logo = Access::brandingLogo(w);
        QCOMPARE(logo->contextMenuPolicy(), Qt::CustomContextMenu);
        emit logo->customContextMenuRequested(QPoint(5, 5));
        QTRY_VERIFY(windowMenu->isVisible());
        windowMenu->hide();

        auto* shortcut = w.findChild<QShortcut*>("windowMenuShortcut");
        QVERIFY(shortcut);
        QCOMPARE(shortcut->key(), QKeySequence(Qt::ALT | Qt::Key_Space));
        emit shortcut->activated();
        QTRY_VERIFY(windowMenu->isVisible());
        windowMenu->hide();
    }

    // The first argument is the program's own path and is left out of the result, since the start
    // call takes the program separately.
    void restartArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no options") << QStringList{"/opt/brackwell"} << QStringList{};
        QTest::newRow("options kept in order")
            << QStringList{"/opt/brackwell", "--simulation", "--capture-size", "1366x820"}
            << QStringList{"--simulation", "--capture-size", "1366x820"};
        QTest::newRow("a given language names the new one")
            << QStringList{"/opt/brackwell", "--language", "zh_CN", "--simulation"}
            << QStringList{"--language", "en_US", "--simulation"};
        // The option stands last, so there is no value to replace, and none is added.
        QTest::newRow("a language option without a value stays")
            << QStringList{"/opt/brackwell", "--simulation", "--language"} << QStringList{"--simulation", "--language"};
    }
    void restartArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        // Works on plain lists and needs no window; en_US is the newly chosen language in all
        // rows.
        QCOMPARE(detail::restartArguments(arguments, QStringLiteral("en_US")), expected);
    }

    void choosingTheLanguageInUseDoesNothing()
    {
        MainWindow& w = build();
        // Clears what start-up logged, so that a line found pending at the end can only come from
        // the choice.
        Access::flushAll(w);
        QComboBox* selector = Access::languageSelector(w);
        // The selector has two languages, so 1 - index flips between 0 and 1.
        const int other = 1 - selector->currentIndex();
        // The store already holds the other language: choosing it is no change.
        i18n::setLanguageCode(selector->itemData(other).toString());
        selector->setCurrentIndex(other);
        QVERIFY(restarts.isEmpty());
        QCOMPARE(quits, 0);
        QVERIFY(Access::pendingLogLines(w).isEmpty());
    }

    void choosingTheOtherLanguageRestarts()
    {
        MainWindow& w = build();
        MainWindow::Desktop desktop = w.desktop();
        // Left alone, the restart passes on the program's own command line.
        QCOMPARE(desktop.arguments(), QCoreApplication::arguments());
        // Read before the switch, because the same call returns the new language afterwards.
        const QString before = i18n::languageCode();
        // Captured by value: the command line must go on naming the old language even after the
        // store has changed.
        desktop.arguments = [before] {
            return QStringList{"/opt/brackwell/brackwell", "--simulation", "--language", before,
                               "--capture-size",           "1366x820"};
        };
        // The desktop taken from the window already has the recording hooks from build(), so only
        // the arguments differ.
        w.setDesktop(desktop);
        QComboBox* selector = Access::languageSelector(w);
        const int other = 1 - selector->currentIndex();
        // Unlike the colour selector, this one reacts to the index change itself, and the restart
        // has been recorded when the call returns.
        selector->setCurrentIndex(other);
        const QString chosen = selector->itemData(other).toString();
        QVERIFY(chosen != before);
        QCOMPARE(i18n::languageCode(), chosen);
        QCOMPARE(QSettings().value("ui/language").toString(), chosen);
        // One start and then one quit: a second start would leave two copies of the program
        // running.
        QCOMPARE(restarts.size(), 1);
        QCOMPARE(restarts.at(0).program, QCoreApplication::applicationFilePath());
        // The program's own options go on, the language given there names the new one.
        const QStringList expected{"--simulation", "--language", chosen, "--capture-size", "1366x820"};
        // The language value is replaced where it stands. If the old one was zh_CN, "--language
        // zh_CN" becomes "--language en_US" between the same neighbours.
        QCOMPARE(restarts.at(0).arguments, expected);
        QCOMPARE(restarts.at(0).workingDirectory, QCoreApplication::applicationDirPath());
        QCOMPARE(quits, 1);
    }

    // The program may quit only after its successor has started. Here the start is tried once and
    // fails, so no quit follows and the log tells the user when the language will apply.
    void aFailedRestartKeepsTheProgramRunning()
    {
        MainWindow& w = build();
        Access::flushAll(w);
        restartSucceeds = false;
        QComboBox* selector = Access::languageSelector(w);
        selector->setCurrentIndex(1 - selector->currentIndex());
        QCOMPARE(restarts.size(), 1);
        QCOMPARE(quits, 0);
        QCOMPARE(Access::lastLogMessage(w), i18n::text("无法重新启动程序，新语言将在下次启动时生效"));
        // The choice is stored and shows at the next start.
        QCOMPARE(i18n::languageCode(), selector->currentData().toString());
    }

    // Restarted after a switch that was never stored, the program would come
    // back in the old language without a word: it stays and says why.
    void anUnwritableStoreKeepsTheProgramAsItIs()
    {
        MainWindow& w = build();
        Access::flushAll(w);
        // Where such a disk cannot be provided the test is skipped with the reason, and does not
        // fail.
        test::SmallDisk disk(64 * 1024, test::SmallDisk::ReadOnly);
        if (!disk.mounted())
            QSKIP(qPrintable("no read-only folder for the test: " + disk.why()));
        // The same store, on a disk that takes no writes.
        const QString settingsFolder = test::TestEnvironment::instance()->settingsDirectory();
        // The path below the settings folder is kept, so that QSettings finds the copy at the same
        // relative place under the new root.
        const QString relative = QDir(settingsFolder).relativeFilePath(QSettings().fileName());
        // QSettings holds changes in memory for a while. Without this the copied file could lack
        // values that were set a moment ago.
        QSettings().sync();
        QVERIFY(disk.prepare([&](const QString& path) {
            // QFile::copy() creates no folders, so the path to the copy is made first.
            const QString copy = QDir(path).filePath(relative);
            return QDir().mkpath(QFileInfo(copy).path()) && QFile::copy(QSettings().fileName(), copy);
        }));
        // A new path applies to QSettings objects created from here on. The window is built
        // earlier, so its start-up still ran on the writable store.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, disk.path());
        // A failing check returns from the test at once, so the path is restored by a guard.
        // Declared after the disk, it runs before the disk goes away.
        const auto restore =
            qScopeGuard([&] { QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder); });

        QComboBox* selector = Access::languageSelector(w);
        const QString before = i18n::languageCode();
        const int current = selector->currentIndex();
        selector->setCurrentIndex(1 - current);
        QVERIFY(restarts.isEmpty());
        QCOMPARE(quits, 0);
        QCOMPARE(i18n::languageCode(), before);
        // The selector returns to the old entry; otherwise it would show a language that is
        // neither stored nor in use.
        QCOMPARE(selector->currentIndex(), current);
        QCOMPARE(Access::lastLogMessage(w),
                 i18n::text("设置文件不可写，语言未切换：")
                     + QDir::toNativeSeparators(QDir(disk.path()).filePath(relative)));
    }

    void theOpenMenuGreysItsVersionLine_data()
    {
        QTest::addColumn<QString>("background");
        QTest::newRow("default") << "#0b1019";
        QTest::newRow("light") << "#f1f4f8";
    }
    // Compares the drawn pixels and not the item's enabled flag, because the style sheet could
    // paint a disabled item like any other.
    void theOpenMenuGreysItsVersionLine()
    {
        QFETCH(QString, background);
        MainWindow& w = build();
        // The theme is applied before the menu opens, so the menu is drawn in the colours under
        // test.
        Access::applyBackgroundTheme(w, QColor(background));
        w.resize(1366, 820);
        w.move(0, 0);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QMenu* windowMenu = Access::windowMenu(w);
        QMenu* colours = windowMenu->actions().at(2)->menu();
        // popup() returns at once, whereas exec() would block the test until the menu closes.
        windowMenu->popup(w.mapToGlobal(QPoint(240, 40)));
        windowMenu->setActiveAction(windowMenu->actions().at(2));
        // The submenu is opened by hand at the right edge of the menu, level with the top of its
        // own item.
        colours->popup(windowMenu->geometry().topRight()
                       + QPoint(0, windowMenu->actionGeometry(windowMenu->actions().at(2)).top()));
        QTRY_VERIFY(colours->isVisible());
        QCoreApplication::processEvents();

        // The strongest colour in an item's row is its text: the version line
        // in the disabled colour, the release notes in the text colour.
        const ThemeColors theme{QColor(background)};
        const QImage menuImage = windowMenu->grab().toImage();
        // Starts from the card colour, the ground of the menu, and keeps the pixel furthest from
        // it. Smoothed glyph edges are blends of ground and text, so the furthest pixel comes
        // closest to the true text colour.
        const auto ink = [&](int item) {
            // The row is cut to the image, so that pixelColor() is not asked for a point outside
            // it.
            const QRect row = windowMenu->actionGeometry(windowMenu->actions().at(item)) & menuImage.rect();
            QColor strongest = theme.card;
            for (int y = row.top(); y <= row.bottom(); ++y) {
                for (int x = row.left(); x <= row.right(); ++x) {
                    const QColor c = menuImage.pixelColor(x, y);
                    if (colourDistance(c, theme.card) > colourDistance(strongest, theme.card))
                        strongest = c;
                }
            }
            return strongest;
        };
        const QColor version = ink(0), notes = ink(1);
        // Asks which of the two colours is nearer and not for an exact match, since smoothing can
        // leave even the strongest pixel slightly off.
        QVERIFY2(colourDistance(version, theme.disabled) < colourDistance(version, theme.text),
                 qPrintable(version.name()));
        QVERIFY2(colourDistance(notes, theme.text) < colourDistance(notes, theme.disabled), qPrintable(notes.name()));
        QVERIFY(!windowMenu->actions().constLast()->isSeparator());

        // Open menus are windows of their own and are missing from a grab of the main window, so
        // they are painted in at their offset from its corner.
        QImage image = w.grab().toImage();
        QPainter painter(&image);
        for (QMenu* open : {windowMenu, colours})
            painter.drawImage(open->geometry().topLeft() - w.geometry().topLeft(), open->grab().toImage());
        // The painter has to let go of the image before it is saved.
        painter.end();
        // The picture is written only when the variable names a folder. The file name holds the
        // language and the colour without its "#", so #0b1019 ends in "-0b1019.png" and runs do
        // not overwrite each other.
        if (const QString out = qEnvironmentVariable("BRACKWELL_GRAB_DIR"); !out.isEmpty()) {
            QFETCH_GLOBAL(QString, language);
            image.save(QDir(out).filePath(
                QStringLiteral("window-menu-%1-%2.png").arg(language, QString(background).remove('#'))));
        }
        // The submenu is closed before the menu it hangs from, and both before cleanup() destroys
        // the window.
        colours->hide();
        windowMenu->hide();
    }
};

// As the class with Q_OBJECT lives in this source file, its generated .moc has to be included
// after it.
BRACKWELL_UI_TEST_MAIN(WindowAppearanceTest)
#include "tst_windowhooks_appearance.moc"

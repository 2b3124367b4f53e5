#pragma once

#include "tests/support/TestEnvironment.h"
#include "ui/Fonts.h"
#include "ui/Localization.h"
#include "ui/Widgets.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QtTest/QtTest>

// Like QTEST_MAIN for widget tests: a QApplication on the offscreen platform,
// after the private HOME, INI settings store and records folder are in place,
// with the window's Windows font families mapped to installed ones and the
// rules for stray input installed, as at start-up.
#define BRACKWELL_UI_TEST_MAIN(TestObject)                                                                             \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        fenmoor::test::TestEnvironment environment;                                                                    \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                                            \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                                                   \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        fenmoor::ui::installFontSubstitutions();                                                                       \
        fenmoor::ui::widgets::installInputRules();                                                                     \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

namespace fenmoor::test {

// For initTestCase_data(): rows "zh_CN" and "en_US", so every test runs in
// both languages.
inline void addLanguageRows()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("zh_CN") << "zh_CN";
    QTest::newRow("en_US") << "en_US";
}

// The room the main window gives the page in its scroll area, in its usual
// 1366x820 and at its 900x560 minimum.
struct PageRoom {
    const char* window;
    QSize size;
};
inline constexpr PageRoom pageRooms[] = {{"1366x820", {1106, 635}}, {"900x560", {640, 355}}};

// For a _data() function: a "size" column with a row for each page room.
inline void addPageRoomRows()
{
    QTest::addColumn<QSize>("size");
    for (const PageRoom& room : pageRooms)
        QTest::addRow("in a %s window", room.window) << room.size;
}

// For init(): the language of the current global row.
inline void useRowLanguage()
{
    QFETCH_GLOBAL(QString, language);
    ui::i18n::setLanguageCode(language);
}

// The start of a test of the window or one of its dialogs: no settings left
// from the test before, the language of the current row.
inline void startWithClearedSettings()
{
    QSettings().clear();
    useRowLanguage();
}

// The first push button below `root` that shows `shown`; null when none does.
inline QPushButton* buttonWithText(QWidget* root, const QString& shown)
{
    for (QPushButton* button : root->findChildren<QPushButton*>()) {
        if (button->text() == shown)
            return button;
    }
    return nullptr;
}

// The first label below `root` that shows `shown`; null when none does.
inline QLabel* labelWithText(QWidget* root, const QString& shown)
{
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->text() == shown)
            return label;
    }
    return nullptr;
}

// The same, by the Chinese source text, as the current language shows it.
inline QPushButton* translatedButton(QWidget* root, const char* source)
{
    return buttonWithText(root, ui::i18n::text(QString::fromUtf8(source)));
}

}  // namespace fenmoor::test

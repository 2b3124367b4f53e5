#include "ui/MainWindow.h"

#include "ui/Localization.h"
#include "ui/MainWindowShared.h"
#include "ui/PlotWidget.h"
#include "ui/SystemMenu.h"
#include "ui/Theme.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QSettings>
#include <QSignalBlocker>

namespace fenmoor::ui {

namespace detail {

// The command line of the restarted program: the same options, except that a
// language given there would undo the switch, so it names the new one.
QStringList restartArguments(QStringList arguments, const QString& code)
{
    if (!arguments.isEmpty())
        arguments.removeFirst();
    const int option = arguments.indexOf(QStringLiteral("--language"));
    if (option >= 0 && option + 1 < arguments.size())
        arguments[option + 1] = code;
    return arguments;
}

}  // namespace detail

namespace {

struct AppearanceAction {
    const char* name;
    const char* text;
    const char* colour;  // null: no colour of its own
    bool checkable;
};

// In the order the window creates them.
const AppearanceAction appearanceActions[] = {
    {"releaseNotesAction", "更新记录…", nullptr, false},
    {"backgroundDefaultAction", "默认深蓝", defaultBackgroundName, true},
    {"backgroundLightAction", "浅色", lightBackgroundName, true},
    {"backgroundGraphiteAction", "石墨灰", graphiteBackgroundName, true},
    {"backgroundForestAction", "深墨绿", "#0b231f", true},
    {"backgroundPlumAction", "深紫色", "#21172a", true},
    {"backgroundCustomAction", "自定义颜色…", nullptr, true},
};

}  // namespace

void MainWindow::createAppearanceActions()
{
    for (const AppearanceAction& entry : appearanceActions) {
        auto* action = new QAction(i18n::text(QString::fromUtf8(entry.text)), this);
        action->setObjectName(QString::fromLatin1(entry.name));
        action->setCheckable(entry.checkable);
        if (entry.colour)
            action->setData(QColor(QString::fromLatin1(entry.colour)).name());
        connect(action, &QAction::triggered, this, [this, action, colour = entry.colour] {
            if (action->objectName() == QLatin1String("releaseNotesAction"))
                showReleaseNotes();
            else if (action->objectName() == QLatin1String("backgroundCustomAction"))
                chooseCustomBackground();
            else if (colour)
                applyBackgroundTheme(QColor(QString::fromLatin1(colour)));
        });
    }
    updateNativeThemeChecks();
}

void MainWindow::applyBackgroundTheme(const QColor& colour)
{
    QColor c = colour.isValid() ? colour.toRgb() : QColor(QString::fromLatin1(defaultBackgroundName));
    c.setAlpha(255);
    QSettings().setValue(QStringLiteral("ui/backgroundColor"), c.name());

    QApplication::setPalette(themePalette(c));
    qApp->setStyleSheet(ui::styleSheet(c));
    for (PlotWidget* plot : findChildren<PlotWidget*>())
        plot->refreshTheme();
    if (brandingLogo)
        loadLogo(brandingLogo->size());
    updateNativeThemeChecks();
}

void MainWindow::chooseCustomBackground()
{
    const QColor chosen =
        desktopHooks.chooseColour(savedBackground(), this, i18n::text(QStringLiteral("选择背景颜色")));
    if (!chosen.isValid()) {
        // Triggering flipped the custom check; the saved colour still decides.
        updateNativeThemeChecks();
        return;
    }
    const QColor rgb = chosen.toRgb();
    applyBackgroundTheme(QColor(rgb.red(), rgb.green(), rgb.blue()));
}

void MainWindow::updateNativeThemeChecks()
{
    const QColor saved = savedBackground();
    std::array<QColor, 5> presets;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        if (auto* action = findChild<QAction*>(systemmenu::actionName(systemmenu::presetItems[i])))
            presets[i] = QColor::fromString(action->data().toString());
    }
    for (const systemmenu::Check& check : systemmenu::themeChecks(saved, presets)) {
        if (auto* action = findChild<QAction*>(systemmenu::actionName(check.id)))
            action->setChecked(check.checked);
        setSystemMenuCheck(check.id, check.checked);
    }
}

void MainWindow::onLanguageSelected(int index)
{
    const QString code = languageSelector->itemData(index).toString();
    if (code.isEmpty() || code == i18n::languageCode())
        return;
    if (const QSettings::Status status = i18n::setLanguageCode(code); status != QSettings::NoError) {
        // Restarted now, the program would come back in the old language.
        const QSignalBlocker blocker(languageSelector);
        languageSelector->setCurrentIndex(languageSelector->findData(i18n::languageCode()));
        log(i18n::text(status == QSettings::AccessError ? QStringLiteral("设置文件不可写，语言未切换：")
                                                        : QStringLiteral("设置文件格式有误，语言未切换："))
            + QDir::toNativeSeparators(QSettings().fileName()));
        return;
    }
    // The new language shows only in a new instance. This one quits only once
    // that instance runs; otherwise the operator keeps a working program and
    // gets the new language at the next start.
    const QStringList arguments = detail::restartArguments(desktopHooks.arguments(), i18n::languageCode());
    if (desktopHooks.startProgram(QCoreApplication::applicationFilePath(), arguments,
                                  QCoreApplication::applicationDirPath())) {
        desktopHooks.quit();
        return;
    }
    log(QStringLiteral("无法重新启动程序，新语言将在下次启动时生效"));
}

}  // namespace fenmoor::ui

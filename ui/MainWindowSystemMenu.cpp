/*
 * Puts a greyed version line, release notes and a background colour submenu into the window's
 * system menu, or into a Qt menu on other platforms. Items carry only an id. A pick reaches
 * handleSystemCommand, through nativeEvent on Windows and a triggered signal elsewhere, which
 * triggers the window's QAction named after that id. Labels are copied from those actions during
 * installation, so the actions have to exist by then.
 */
#include "ui/MainWindow.h"

#include "ui/Localization.h"
#include "ui/SystemMenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QShortcut>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace fenmoor::ui {

namespace {

QString versionLine()
{
    return i18n::text(QStringLiteral("当前软件版本")) + QStringLiteral("  V") + QCoreApplication::applicationVersion();
}

// Looks the action up by object name among all descendants of the window; the result is empty when
// there is none.
QString actionText(QObject* window, int id)
{
    auto* action = window->findChild<QAction*>(systemmenu::actionName(id));
    return action ? action->text() : QString();
}

}  // namespace

// The result says whether the id belongs to this menu, not whether anything ran. On false,
// nativeEvent passes the message on, so the system's own commands such as Close keep working.
bool MainWindow::handleSystemCommand(int id)
{
    if (!systemmenu::handles(id))
        return false;
    // A missing action swallows the command without effect.
    if (auto* action = findChild<QAction*>(systemmenu::actionName(id)))
        action->trigger();
    return true;
}

#ifdef Q_OS_WIN

void MainWindow::installNativeSystemMenu()
{
    // A second pass would insert the entries twice. The flag is set only after full success, so a
    // failed attempt can be repeated.
    if (systemMenuInstalled)
        return;
    const HWND hwnd = reinterpret_cast<HWND>(winId());
    // FALSE yields this window's own copy of the menu, which may be modified.
    HMENU systemMenu = GetSystemMenu(hwnd, FALSE);
    if (!systemMenu)
        return;
    HMENU submenu = CreatePopupMenu();
    if (!submenu)
        return;
    // Checked before the system menu is touched, so a missing action leaves it unchanged. The
    // submenu has no parent yet and must be destroyed by hand.
    for (int id : {systemmenu::releaseNotesItem, systemmenu::defaultItem, systemmenu::lightItem,
                   systemmenu::graphiteItem, systemmenu::forestItem, systemmenu::plumItem, systemmenu::customItem}) {
        if (!findChild<QAction*>(systemmenu::actionName(id))) {
            DestroyMenu(submenu);
            return;
        }
    }
    const auto append = [&](int id) {
        // The temporary string lives until the call returns, and Windows keeps its own copy of the
        // text.
        return AppendMenuW(submenu, MF_STRING, UINT_PTR(id), reinterpret_cast<LPCWSTR>(actionText(this, id).utf16()))
            != 0;
    };
    bool appended = true;
    for (int id : systemmenu::presetItems)
        appended = appended && append(id);
    appended = appended && AppendMenuW(submenu, MF_SEPARATOR, 0, nullptr) != 0;
    appended = appended && append(systemmenu::customItem);
    if (!appended) {
        DestroyMenu(submenu);
        return;
    }

    const QString version = versionLine();
    const QString notes = actionText(this, systemmenu::releaseNotesItem);
    const QString background = i18n::text(QStringLiteral("背景颜色"));
    // Tracks ownership: once inserted as a popup, the submenu is destroyed together with the
    // system menu.
    bool attached = false;
    // Positions 0 to 3 place the entries above the system's own, so the item formerly at 0 ends up
    // at 4.
    bool inserted = InsertMenuW(systemMenu, 0, MF_BYPOSITION | MF_STRING | MF_GRAYED, systemmenu::versionItem,
                                reinterpret_cast<LPCWSTR>(version.utf16()))
        != 0;
    inserted = inserted
        && InsertMenuW(systemMenu, 1, MF_BYPOSITION | MF_STRING, systemmenu::releaseNotesItem,
                       reinterpret_cast<LPCWSTR>(notes.utf16()))
            != 0;
    if (inserted) {
        attached = InsertMenuW(systemMenu, 2, MF_BYPOSITION | MF_POPUP | MF_STRING, UINT_PTR(submenu),
                               reinterpret_cast<LPCWSTR>(background.utf16()))
            != 0;
        inserted = attached;
    }
    inserted = inserted && InsertMenuW(systemMenu, 3, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr) != 0;
    if (!inserted) {
        // TRUE restores the default menu and destroys the modified copy, including an attached
        // submenu. Only an unattached one is left to free.
        GetSystemMenu(hwnd, TRUE);
        if (!attached)
            DestroyMenu(submenu);
        return;
    }
    // Stored before the checks are refreshed, because setSystemMenuCheck does nothing while this
    // is null.
    backgroundMenu = submenu;
    systemMenuInstalled = true;
    updateNativeThemeChecks();
    DrawMenuBar(hwnd);
}

void MainWindow::installPortableSystemMenu() { }

void MainWindow::setSystemMenuCheck(int id, bool checked)
{
    if (backgroundMenu)
        CheckMenuItem(static_cast<HMENU>(backgroundMenu), UINT(id),
                      MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

void MainWindow::showWindowMenu(const QPoint& globalPosition) { Q_UNUSED(globalPosition); }

bool MainWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    if (eventType == "windows_generic_MSG" && message) {
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_SYSCOMMAND && handleSystemCommand(int(LOWORD(msg->wParam)))) {
            // Returning true ends processing here, with 0 as the window procedure's answer.
            if (result)
                *result = 0;
            return true;
        }
    }
    return QMainWindow::nativeEvent(eventType, message, result);
}

#else

// Without a native system menu the same items live in a Qt menu, opened from
// the top bar and the logo (right click) and by Alt+Space. It is not the
// system's menu, so systemMenuInstalled stays false.
void MainWindow::installNativeSystemMenu() { installPortableSystemMenu(); }

void MainWindow::installPortableSystemMenu()
{
    if (windowMenu)
        return;
    windowMenu = new QMenu(this);
    windowMenu->setObjectName(QStringLiteral("windowSystemMenu"));
    const auto addItem = [this](QMenu* menu, int id, const QString& text) {
        QAction* item = menu->addAction(text);
        // setSystemMenuCheck finds the item again by this id.
        item->setData(id);
        connect(item, &QAction::triggered, this, [this, id] { handleSystemCommand(id); });
        return item;
    };
    addItem(windowMenu, systemmenu::versionItem, versionLine())->setEnabled(false);
    addItem(windowMenu, systemmenu::releaseNotesItem, actionText(this, systemmenu::releaseNotesItem));
    QMenu* colours = windowMenu->addMenu(i18n::text(QStringLiteral("背景颜色")));
    colours->setObjectName(QStringLiteral("windowBackgroundMenu"));
    for (int id : systemmenu::presetItems)
        addItem(colours, id, actionText(this, id))->setCheckable(true);
    colours->addSeparator();
    addItem(colours, systemmenu::customItem, actionText(this, systemmenu::customItem))->setCheckable(true);

    // Either widget may be absent; the menu then opens from the other or by the shortcut.
    for (QWidget* opener : {pageTitle ? pageTitle->parentWidget() : nullptr, static_cast<QWidget*>(brandingLogo)}) {
        if (!opener)
            continue;
        opener->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(opener, &QWidget::customContextMenuRequested, this,
                [this, opener](const QPoint& position) { showWindowMenu(opener->mapToGlobal(position)); });
    }
    auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    shortcut->setObjectName(QStringLiteral("windowMenuShortcut"));
    connect(shortcut, &QShortcut::activated, this, [this] { showWindowMenu(mapToGlobal(QPoint(0, 0))); });
    updateNativeThemeChecks();
}

void MainWindow::setSystemMenuCheck(int id, bool checked)
{
    if (!windowMenu)
        return;
    // The search is recursive, so it reaches the presets inside the colour submenu. Items that
    // aren't checkable, such as the version line, are passed over.
    for (QAction* item : windowMenu->findChildren<QAction*>()) {
        if (item->isCheckable() && item->data().toInt() == id)
            item->setChecked(checked);
    }
}

void MainWindow::showWindowMenu(const QPoint& globalPosition)
{
    if (windowMenu)
        windowMenu->popup(globalPosition);
}

bool MainWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    return QMainWindow::nativeEvent(eventType, message, result);
}

#endif

}  // namespace fenmoor::ui

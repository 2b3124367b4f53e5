#include "ui/MainWindow.h"

namespace fenmoor::ui {

// The background-colour actions, the system-menu extension and the language
// switch come with the appearance work; the window already calls these at the
// right moments.
void MainWindow::createAppearanceActions() {}

void MainWindow::installNativeSystemMenu() {}

void MainWindow::onLanguageSelected(int index)
{
    Q_UNUSED(index);
}

bool MainWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    return QMainWindow::nativeEvent(eventType, message, result);
}

}  // namespace fenmoor::ui

#include "ui/MainWindow.h"

namespace fenmoor::ui {

// The firmware-upgrade and record-folder dialogs open here once they are built.
void MainWindow::firmwareDialog() {}

void MainWindow::storageDialog() {}

}  // namespace fenmoor::ui

#include "ui/dialogs/DeviceManagerDialog.h"

#include "ui/Localization.h"

#include <QComboBox>
#include <QDialog>
#include <QTabWidget>
#include <QVBoxLayout>

namespace fenmoor::ui {

// Placeholder until the dialog is built: its name, title, tabs and protocol combo.
QDialog* showDeviceManager(DeviceRegistry* registry, QWidget* parent)
{
    Q_UNUSED(registry);
    auto* dialog = new QDialog(parent);
    dialog->setObjectName("deviceManagerDialog");
    dialog->setWindowTitle(i18n::text("通信板与电机管理"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(dialog);
    auto* tabs = new QTabWidget(dialog);
    tabs->setObjectName("deviceManagerTabs");
    auto* boards = new QWidget;
    auto* combo = new QComboBox(boards);
    combo->setObjectName("boardProtocolCombo");
    tabs->addTab(boards, i18n::text("通信板"));
    tabs->addTab(new QWidget, i18n::text("电机"));
    layout->addWidget(tabs);
    dialog->show();
    return dialog;
}

} // namespace fenmoor::ui

#include "ui/dialogs/ParametersDialog.h"

#include "ui/Localization.h"

#include <QDialog>
#include <QTabWidget>
#include <QVBoxLayout>

namespace fenmoor::ui {

// Placeholder until the dialog is built: its name, title and two tabs.
void showParameters(AsyncDeviceService* service, QWidget* parent)
{
    Q_UNUSED(service);
    auto* dialog = new QDialog(parent);
    dialog->setObjectName("parametersDialog");
    dialog->setWindowTitle(i18n::text("电机参数"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* tabs = new QTabWidget(dialog);
    tabs->setObjectName("parameterTabs");
    tabs->addTab(new QWidget, i18n::text("电机参数"));
    tabs->addTab(new QWidget, i18n::text("保护机制"));
    layout->addWidget(tabs);
    dialog->resize(720, 520);
    dialog->show();
}

} // namespace fenmoor::ui

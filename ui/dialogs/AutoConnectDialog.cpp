#include "ui/dialogs/AutoConnectDialog.h"

#include "ui/Localization.h"

#include <QDialog>

namespace fenmoor::ui {

// Placeholder until the dialog is built: its name and title.
QDialog* showAutoConnectDialog(DeviceRegistry* registry, std::function<void()> beforeStart,
                               std::function<void(const DeviceSession&)> connect, QWidget* parent)
{
    Q_UNUSED(registry);
    Q_UNUSED(beforeStart);
    Q_UNUSED(connect);
    auto* dialog = new QDialog(parent);
    dialog->setObjectName("autoConnectDialog");
    dialog->setWindowTitle(i18n::text("自动连接设备"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    return dialog;
}

} // namespace fenmoor::ui

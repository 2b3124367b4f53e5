#pragma once

class QDialog;
class QWidget;

namespace fenmoor {
class DeviceRegistry;
}

namespace fenmoor::ui {

// The board and motor manager: window-modal, deleted when closed.
QDialog* showDeviceManager(DeviceRegistry* registry, QWidget* parent);

}  // namespace fenmoor::ui

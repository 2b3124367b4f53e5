#pragma once

#include "core/protocol/CanFrame.h"

#include <functional>

class QDialog;
class QWidget;

namespace fenmoor {
class DeviceRegistry;
}

namespace fenmoor::ui {

// The automatic-connection dialog: window-modal, deleted when closed.
QDialog* showAutoConnectDialog(DeviceRegistry* registry, std::function<void()> beforeStart,
                               std::function<void(const DeviceSession&)> connect, QWidget* parent);

}  // namespace fenmoor::ui

#pragma once

class QWidget;

namespace fenmoor {
class AsyncDeviceService;
}

namespace fenmoor::ui {

// The legacy parameters dialog: not modal, deleted when closed.
void showParameters(AsyncDeviceService* service, QWidget* parent);

} // namespace fenmoor::ui

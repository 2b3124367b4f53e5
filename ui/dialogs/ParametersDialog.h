#pragma once

class QWidget;

namespace fenmoor {
class AsyncDeviceService;
}

namespace fenmoor::ui {

// The legacy parameters dialog: not modal, deleted when closed. Nothing is
// shown unless the front is connected.
void showParameters(AsyncDeviceService* service, QWidget* parent);
// The same dialog reduced to the joint's CAN FD data rate; it reads nothing.
void showCommunicationSettings(AsyncDeviceService* service, QWidget* parent);

}  // namespace fenmoor::ui

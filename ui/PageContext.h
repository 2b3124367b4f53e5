#pragma once

#include <functional>

class QUrl;

namespace fenmoor {
class AsyncDeviceService;
class RecordingService;
struct Identity;
}  // namespace fenmoor

namespace fenmoor::ui {

// What every page factory but the event-log page's receives, by value.
struct PageContext {
    AsyncDeviceService* service = nullptr;
    RecordingService* recorder = nullptr;
    RecordingService* temperatureRecorder = nullptr;
    Identity* identity = nullptr;
    std::function<void()> openMotionPage;
    // How the pages' folder buttons reach the desktop (the window's; empty:
    // QDesktopServices::openUrl).
    std::function<bool(const QUrl&)> openUrl;
};

}  // namespace fenmoor::ui

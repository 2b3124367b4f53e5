#pragma once

#include <functional>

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
};

}  // namespace fenmoor::ui

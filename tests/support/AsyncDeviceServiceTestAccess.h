#pragma once

#include "core/services/AsyncDeviceService.h"

#include <functional>

namespace fenmoor {

// Lets the front's tests and benchmark run code in the device thread with the
// front's own device service, the way the front's operations do.
struct AsyncDeviceServiceTestAccess {
    static void post(AsyncDeviceService& front, std::function<void(DeviceService*)> call)
    {
        front.post(std::move(call));
    }
    static DeviceIoThread& deviceThread(AsyncDeviceService& front) { return front.deviceThread; }
};

}  // namespace fenmoor

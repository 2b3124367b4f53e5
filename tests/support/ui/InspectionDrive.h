#pragma once

// Runs an end-of-line inspection on the simulated drive behind a real front
// without waiting out its timers: in the device thread, the drive's test is
// ticked forward and the device service's inspection timers are fired by name,
// the way the device service's own procedure tests do.

#include "core/services/AsyncDeviceService.h"
#include "core/transport/SimulatedTransport.h"
#include "tests/support/AsyncDeviceServiceTestAccess.h"
#include "tests/support/DeviceServiceTestAccess.h"

#include <QMetaObject>
#include <QtTest/QtTest>

#include <functional>
#include <memory>

namespace fenmoor::test {

// Runs `call` in the device thread and waits until it has returned and all it
// emitted has reached the GUI thread (the signals queue to the front before
// the marker that ends the wait).
inline bool onDeviceThread(AsyncDeviceService& front, std::function<void(DeviceService&)> call)
{
    auto done = std::make_shared<bool>(false);
    AsyncDeviceServiceTestAccess::post(front, [&front, done, call = std::move(call)](DeviceService* service) {
        if (service)
            call(*service);
        QMetaObject::invokeMethod(
            &front, [done] { *done = true; }, Qt::QueuedConnection);
    });
    return QTest::qWaitFor([done] { return *done; }, 10000);
}

// Lets every reply of the device thread so far reach the GUI thread.
inline bool settle(AsyncDeviceService& front)
{
    return onDeviceThread(front, [](DeviceService&) {});
}

struct InspectionDrive {
    using Access = DeviceServiceTestAccess;

    // After the start was accepted: the start command, the first step and data
    // requests and one status-word poll. The test now runs on the drive.
    static bool begin(AsyncDeviceService& front)
    {
        return onDeviceThread(front, [](DeviceService& s) {
            Access::fire(s, "inspectionStartRepeat");
            Access::fire(s, "inspectionFollowUp");
            Access::fire(s, "inspectionFollowUp");
            Access::fire(s, "inspectionStatusPoll");
        });
    }

    // Moves the drive's test through its stages until the service ends it.
    static bool finish(AsyncDeviceService& front)
    {
        return onDeviceThread(front, [](DeviceService& s) {
            auto* drive = static_cast<SimulatedTransport*>(Access::transport(s));
            for (int round = 0; round < 20 && s.operation() == DeviceOperation::Inspection; ++round) {
                for (int i = 0; i < 25; ++i)
                    drive->tick();
                Access::fire(s, "inspectionStatusPoll");
                Access::fire(s, "inspectionStepPoll");
                Access::fire(s, "inspectionFollowUp");
            }
        });
    }
};

}  // namespace fenmoor::test

#pragma once

// Helpers shared by the front's tests.

#include "core/services/AsyncDeviceService.h"
#include "tests/support/AsyncDeviceServiceTestAccess.h"
#include "tests/support/Builders.h"
#include "tests/support/TestEnvironment.h"

#include <QSemaphore>
#include <QtTest/QtTest>

#include <functional>

namespace fenmoor::test {

inline constexpr int generous = 10000;  // ms; the machine is shared and loaded

inline void onDevice(AsyncDeviceService& front, std::function<void(DeviceService*)> call)
{
    AsyncDeviceServiceTestAccess::post(front, std::move(call));
}

// Holds the device thread inside one posted call until released.
class DeviceThreadHold {
public:
    explicit DeviceThreadHold(AsyncDeviceService& front)
    {
        onDevice(front, [this](DeviceService*) {
            m_entered.release();
            m_release.tryAcquire(1, 30000);
        });
        m_entered.tryAcquire(1, 30000);
    }
    ~DeviceThreadHold() { release(); }
    void release()
    {
        if (!m_released) {
            m_released = true;
            m_release.release();
        }
    }

private:
    QSemaphore m_entered;
    QSemaphore m_release;
    bool m_released = false;
};

// Brings a front on the simulated drive into the connected state.
inline bool connectFront(AsyncDeviceService& front, const DeviceAddress& address)
{
    front.connectDevice(address);
    return QTest::qWaitFor([&] { return front.connectionState == 2; }, generous);
}

}  // namespace fenmoor::test

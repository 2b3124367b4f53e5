#pragma once

// Helpers shared by the front's tests.

#include "core/services/AsyncDeviceService.h"
#include "tests/support/AsyncDeviceServiceTestAccess.h"
#include "tests/support/TestEnvironment.h"

#include <QSemaphore>
#include <QtTest/QtTest>

#include <functional>

namespace fenmoor::test {


inline constexpr int generous = 10000;  // ms; the machine is shared and loaded

inline DeviceAddress loopbackJoint(int id = 1, const char* ip = "127.0.0.5")
{
    DeviceAddress address;
    address.ip = QString::fromLatin1(ip);
    address.channel = 0;
    address.id = std::uint8_t(id);
    return address;
}

inline CanFrame frameFor(const DeviceAddress& address, Command command, QByteArray payload = {})
{
    CanFrame frame;
    frame.board = boardByte(address.ip);
    frame.channel = address.channel;
    frame.node = address.id;
    frame.command = command;
    frame.payload = std::move(payload);
    return frame;
}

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
            entered_.release();
            release_.tryAcquire(1, 30000);
        });
        entered_.tryAcquire(1, 30000);
    }
    ~DeviceThreadHold() { release(); }
    void release()
    {
        if (!released_) {
            released_ = true;
            release_.release();
        }
    }

private:
    QSemaphore entered_;
    QSemaphore release_;
    bool released_ = false;
};

// Brings a front on the simulated drive into the connected state.
inline bool connectFront(AsyncDeviceService& front, const DeviceAddress& address)
{
    front.connectDevice(address);
    return QTest::qWaitFor([&] { return front.connectionState == 2; }, generous);
}


}  // namespace fenmoor::test

#pragma once

#include "core/services/AsyncDeviceService.h"

#include <memory>

namespace fenmoor::test {

// A real front on the simulated drive for widget tests. A test waits for the
// first snapshot, then writes the published members it needs and announces them
// with publish(), the way the front itself does; nothing runs on a timer.
class UiFront {
public:
    UiFront();
    ~UiFront();

    AsyncDeviceService* get() const { return m_front.get(); }
    AsyncDeviceService* operator->() const { return m_front.get(); }
    AsyncDeviceService& operator*() const { return *m_front; }

    // True once the device thread's first state snapshot reached the front.
    bool waitForFirstSnapshot(int timeoutMs = 10000);
    // Connects the simulated drive as motor `id` behind a loopback adapter address.
    bool connectSimulated(int id = 1, int timeoutMs = 10000);

    // Published-state shortcuts; each only writes members, publish() announces them.
    void setConnected(bool connected);
    void setPower(int powerState, bool enabled);
    void setOperation(DeviceOperation operation);
    // A joint-status reading as the display cache holds it after a good reply.
    void setJointStatus(int state, ushort faultWord, float busVoltage, bool stale = false);
    void clearJointStatus();

    // Emits stateChanged() and jointDisplayChanged().
    void publish();

private:
    std::unique_ptr<AsyncDeviceService> m_front;
    bool m_snapshotSeen = false;
};

}  // namespace fenmoor::test

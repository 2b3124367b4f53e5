#pragma once

// A device service on the simulated drive whose frames the test can see (and,
// for a few cases, alter on the way out), plus helpers that fire the
// service's step timers at once instead of waiting for them.

#include "core/device/DeviceService.h"
#include "core/transport/SimulatedTransport.h"
#include "tests/support/DeviceServiceFixture.h"
#include "tests/support/DeviceServiceTestAccess.h"

#include <QTimer>

#include <functional>
#include <memory>

namespace fenmoor::test {

class WatchedSimulation : public SimulatedTransport {
public:
    bool open(const DeviceSession& session) override
    {
        opened.append(session);
        return SimulatedTransport::open(session);
    }
    bool send(const CanFrame& frame) override
    {
        CanFrame out = frame;
        if (alter)
            alter(out);
        sent.append(out);
        return SimulatedTransport::send(out);
    }
    QList<int> commands() const { return commandsOf(sent); }
    int count(int command) const { return int(commands().count(command)); }

    QList<CanFrame> sent;
    QList<DeviceSession> opened;
    std::function<void(CanFrame&)> alter;
};

struct SimulatedRig {
    WatchedSimulation* sim = nullptr;
    std::unique_ptr<DeviceService> service;

    SimulatedRig()
    {
        auto owned = std::make_unique<WatchedSimulation>();
        sim = owned.get();
        service = std::make_unique<DeviceService>(std::move(owned));
    }

    void connect(int node = 3, int channel = 0, const QString& ip = QStringLiteral("127.0.0.9"))
    {
        service->connectSession(sessionFor(ip, channel, node));
        sim->sent.clear();
    }
};

// A timer listed for the test access, or else one of the service's named
// child timers.
inline QTimer* findTimer(DeviceService& service, const QString& name)
{
    QTimer* timer = DeviceServiceTestAccess::timer(service, name);
    return timer ? timer : service.findChild<QTimer*>(name);
}

// Fires a timer of the service now, wherever findTimer() finds it; false when
// it is not armed.
inline bool fireTimer(DeviceService& service, const QString& name)
{
    return DeviceServiceTestAccess::fire(findTimer(service, name));
}

inline bool timerArmed(DeviceService& service, const QString& name)
{
    QTimer* timer = findTimer(service, name);
    return timer && timer->isActive();
}

// The next step of a firmware transfer: a fast block or the pacing timer.
inline bool fireFirmwarePacing(DeviceService& service)
{
    return DeviceServiceTestAccess::fireFirmwareBlock(service) || fireTimer(service, QStringLiteral("firmwarePacing"));
}

inline int timerInterval(DeviceService& service, const QString& name)
{
    QTimer* timer = findTimer(service, name);
    return timer ? timer->interval() : -1;
}

// Runs the configuration queue to its end: fires the gaps between steps and
// the wait before a new link, never a reply time-out.
inline int runConfigSteps(DeviceService& service, int limit = 1000)
{
    int fired = 0;
    while (fired < limit
           && (fireTimer(service, QStringLiteral("systemConfigStep"))
               || fireTimer(service, QStringLiteral("systemConfigReopen"))))
        ++fired;
    return fired;
}

// Runs a firmware upgrade through its block pacing (the fast mode's block tick
// or the pacing timer) and the reboot wait, never a step time-out.
inline qint64 runFirmware(DeviceService& service, qint64 limit = 1000000)
{
    qint64 fired = 0;
    while (fired < limit
           && (DeviceServiceTestAccess::fireFirmwareBlock(service)
               || fireTimer(service, QStringLiteral("firmwarePacing"))
               || fireTimer(service, QStringLiteral("firmwareRebootWait"))))
        ++fired;
    return fired;
}

}  // namespace fenmoor::test

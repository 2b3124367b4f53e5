#pragma once

// A device service on the simulated drive whose frames the test can see (and,
// for a few cases, alter on the way out), plus helpers that fire the
// service's step timers at once instead of waiting for them.

#include "core/device/DeviceService.h"
#include "core/transport/SimulatedTransport.h"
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
    QList<int> commands() const
    {
        QList<int> list;
        for (const CanFrame& frame : sent)
            list.append(int(frame.command));
        return list;
    }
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
        DeviceSession session;
        session.address.ip = ip;
        session.address.channel = std::uint8_t(channel);
        session.address.id = std::uint8_t(node);
        service->connectSession(session);
        sim->sent.clear();
    }
};

// Fires a timer of the service now, whether it is listed for the test access
// or is one of the service's named child timers; false when it is not armed.
inline bool fireTimer(DeviceService& service, const QString& name)
{
    QTimer* timer = DeviceServiceTestAccess::timer(service, name);
    if (!timer)
        timer = service.findChild<QTimer*>(name);
    if (!timer || !timer->isActive())
        return false;
    if (timer->isSingleShot())
        timer->stop();
    return QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
}

inline bool timerArmed(DeviceService& service, const QString& name)
{
    QTimer* timer = DeviceServiceTestAccess::timer(service, name);
    if (!timer)
        timer = service.findChild<QTimer*>(name);
    return timer && timer->isActive();
}

inline int timerInterval(DeviceService& service, const QString& name)
{
    QTimer* timer = DeviceServiceTestAccess::timer(service, name);
    if (!timer)
        timer = service.findChild<QTimer*>(name);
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

// Runs a firmware upgrade through its block pacing and the reboot wait, never
// a step time-out.
inline qint64 runFirmware(DeviceService& service, qint64 limit = 1000000)
{
    qint64 fired = 0;
    while (fired < limit
           && (fireTimer(service, QStringLiteral("firmwarePacing"))
               || fireTimer(service, QStringLiteral("firmwareRebootWait"))))
        ++fired;
    return fired;
}

}  // namespace fenmoor::test

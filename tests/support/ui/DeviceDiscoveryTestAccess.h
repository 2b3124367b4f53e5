#pragma once

// Test access to a dialog's discovery: its 900 ms attempt limit, fired at once
// instead of waited out.

#include "core/services/DeviceDiscovery.h"

#include <QMetaObject>
#include <QTimer>

namespace fenmoor {

struct DeviceDiscoveryTestAccess {
    static QTimer& attemptTimer(DeviceDiscovery& discovery) { return discovery.m_attemptTimer; }
    static DeviceService& service(DeviceDiscovery& discovery) { return discovery.m_service; }

    // Gives up the current candidate now; false when none is being tried.
    static bool expire(DeviceDiscovery& discovery)
    {
        if (!discovery.m_attemptTimer.isActive())
            return false;
        discovery.m_attemptTimer.stop();
        return QMetaObject::invokeMethod(&discovery.m_attemptTimer, "timeout", Qt::DirectConnection);
    }
};

}  // namespace fenmoor

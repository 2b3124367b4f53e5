#pragma once

// Test access to a dialog's discovery: its 900 ms attempt limit, fired at once
// instead of waited out.

#include "core/services/DeviceDiscovery.h"

#include <QMetaObject>
#include <QTimer>

namespace fenmoor {

struct DeviceDiscoveryTestAccess {
    static QTimer& attemptTimer(DeviceDiscovery& discovery) { return discovery.attemptTimer; }
    static DeviceService& service(DeviceDiscovery& discovery) { return discovery.service; }

    // Gives up the current candidate now; false when none is being tried.
    static bool expire(DeviceDiscovery& discovery)
    {
        if (!discovery.attemptTimer.isActive())
            return false;
        discovery.attemptTimer.stop();
        return QMetaObject::invokeMethod(&discovery.attemptTimer, "timeout", Qt::DirectConnection);
    }
};

}  // namespace fenmoor

/*
 * Makes the telemetry, motion and reply records known to Qt's meta-type system, one call per type,
 * so they can travel in QVariant and queued signals.
 */
#include "core/protocol/DeviceTypes.h"

namespace fenmoor {

void registerDeviceMetaTypes()
{
    qRegisterMetaType<Telemetry>();
    qRegisterMetaType<Motion>();
    qRegisterMetaType<MotionProgram>();
    qRegisterMetaType<PositionFollow>();
    qRegisterMetaType<SingleMotionStatistics>();
    qRegisterMetaType<PhaseAngleData>();
    qRegisterMetaType<AngleErrorData>();
    qRegisterMetaType<CanFdCounters>();
}

}  // namespace fenmoor

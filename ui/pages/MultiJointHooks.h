#pragma once

#include "core/device/DeviceService.h"

#include <QList>
#include <QString>

#include <functional>

// Replaceable parts of the multi-joint page, so that tests do not wait out its
// 100 ms report limit (its questions go through ui/Prompts.h). An empty function
// restores the default; each setter returns the one before. The page's timers
// carry the objectNames "multiKeepAlive" (150 ms) and "multiRepaint" (40 ms).
namespace fenmoor::ui::multijoint {

// A monotonic clock in milliseconds for the report-handling limit.
using Clock = std::function<qint64()>;
Clock setClock(Clock clock);
qint64 nowMs();

// Told of every request the page hands to the front, before it is handed over.
using RequestObserver = std::function<void(MultiAction action, const QList<int>& nodes, const QList<Motion>& motions,
                                           int rateHz, const QList<PositionFollow>& follows)>;
RequestObserver setRequestObserver(RequestObserver observer);
void observeRequest(MultiAction action, const QList<int>& nodes, const QList<Motion>& motions, int rateHz,
                    const QList<PositionFollow>& follows);

}  // namespace fenmoor::ui::multijoint

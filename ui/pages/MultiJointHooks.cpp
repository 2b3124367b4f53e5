/*
 * Keeps the page's clock and request observer in function-local statics, and falls back to a
 * running timer or to no notification when they are empty.
 */
#include "ui/pages/MultiJointHooks.h"

#include <QElapsedTimer>

namespace fenmoor::ui::multijoint {

namespace {

// Returned by reference so that replace() can exchange the installed function.
Clock& clock()
{
    static Clock installed;
    return installed;
}

RequestObserver& observer()
{
    static RequestObserver installed;
    return installed;
}

template <typename T> T replace(T& slot, T replacement)
{
    T previous = std::move(slot);
    slot = std::move(replacement);
    return previous;
}

}  // namespace

Clock setClock(Clock replacement) { return replace(clock(), std::move(replacement)); }

qint64 nowMs()
{
    if (clock())
        return clock()();
    // Starts at the first call without an installed clock, so the result counts from then and is
    // not wall time.
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

RequestObserver setRequestObserver(RequestObserver replacement) { return replace(observer(), std::move(replacement)); }

void observeRequest(MultiAction action, const QList<int>& nodes, const QList<Motion>& motions, int rateHz,
                    const QList<PositionFollow>& follows)
{
    if (observer())
        observer()(action, nodes, motions, rateHz, follows);
}

}  // namespace fenmoor::ui::multijoint

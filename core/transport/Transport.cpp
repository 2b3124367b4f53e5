/*
 * Supplies the defaults a transport inherits: batches sent one frame at a time, and no wait before
 * the first request.
 */
#include "core/transport/Transport.h"

namespace fenmoor {

Transport::Transport(QObject* parent) : QObject(parent) { }

Transport::~Transport() = default;

bool Transport::sendBatch(const QList<CanFrame>& frames)
{
    if (frames.isEmpty())
        return false;
    for (const CanFrame& frame : frames) {
        // Frames sent before a failure are not taken back.
        if (!send(frame))
            return false;
    }
    return true;
}

int Transport::initialRequestDelayMs() const { return 0; }

}  // namespace fenmoor

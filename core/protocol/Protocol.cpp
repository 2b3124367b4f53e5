/*
 * Defaults for wire formats: a batch reaches encode only if it holds exactly one frame.
 */
#include "core/protocol/Protocol.h"

namespace fenmoor {

Protocol::~Protocol() = default;

QByteArray Protocol::encodeBatch(const QList<CanFrame>& frames, std::uint8_t sequence) const
{
    if (frames.size() != 1)
        return {};
    return encode(frames.constFirst(), sequence);
}

}  // namespace fenmoor

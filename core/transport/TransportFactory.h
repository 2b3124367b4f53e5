#pragma once

#include "core/protocol/CanFrame.h"
#include "core/transport/Transport.h"

#include <QString>

#include <memory>

namespace fenmoor {

class TransportFactory {
public:
    // Simulated: the simulated drive (it checks the protocol id when opened).
    // Any other kind: a UDP transport owning the protocol of that id, or null
    // for an unknown id. The transport has no parent.
    static std::unique_ptr<Transport> create(TransportKind kind, const QString& protocolId);
};

}  // namespace fenmoor

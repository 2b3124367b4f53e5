/*
 * Picks the transport for a kind and, for the UDP one, first creates the protocol it will own, so
 * an unknown id yields null before any socket exists.
 */
#include "core/transport/TransportFactory.h"

#include "core/protocol/ProtocolRegistry.h"
#include "core/transport/SimulatedTransport.h"
#include "core/transport/UdpTransport.h"

namespace fenmoor {

std::unique_ptr<Transport> TransportFactory::create(TransportKind kind, const QString& protocolId)
{
    if (kind == TransportKind::Simulated)
        return std::make_unique<SimulatedTransport>();
    auto protocol = ProtocolRegistry::create(protocolId);
    if (!protocol)
        return nullptr;
    return std::make_unique<UdpTransport>(std::move(protocol));
}

}  // namespace fenmoor

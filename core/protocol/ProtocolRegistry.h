#pragma once

#include "core/protocol/Protocol.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace fenmoor {

// Makes the protocol named by a session's protocol id. The table holds the
// built-in protocol from its first use on; ids are matched exactly, after
// trimming surrounding white space.
class ProtocolRegistry {
public:
    using Factory = std::function<std::unique_ptr<Protocol>()>;

    // Null for an unknown id.
    static std::unique_ptr<Protocol> create(const QString& id);
    // Sorted case-sensitively.
    static QStringList ids();
    // False for an empty id or factory, or an id already taken. Not
    // synchronised: register before other threads use the registry.
    static bool registerProtocol(const QString& id, Factory factory);
};

}  // namespace fenmoor

/*
 * Maps protocol ids to factories in one table shared by creation, listing and registration; create
 * runs the factory on each call, and its caller owns the result.
 */
#include "core/protocol/ProtocolRegistry.h"

#include "core/protocol/LegacyCanFdCodec.h"

#include <QHash>

namespace fenmoor {

namespace {

QHash<QString, ProtocolRegistry::Factory>& creators()
{
    // Built on first use, so even a registration during static initialisation finds it ready.
    static QHash<QString, ProtocolRegistry::Factory> table{
        {QString::fromLatin1(defaultProtocolId), [] { return std::make_unique<LegacyCanFdCodec>(); }},
    };
    return table;
}

}  // namespace

std::unique_ptr<Protocol> ProtocolRegistry::create(const QString& id)
{
    const auto& table = creators();
    const auto it = table.constFind(id.trimmed());
    if (it == table.constEnd())
        return nullptr;
    return it.value()();
}

QStringList ProtocolRegistry::ids()
{
    QStringList result = creators().keys();
    result.sort(Qt::CaseSensitive);
    return result;
}

bool ProtocolRegistry::registerProtocol(const QString& id, Factory factory)
{
    const QString key = id.trimmed();
    auto& table = creators();
    // Calling an empty std::function throws, so it is refused here rather than failing in create.
    if (key.isEmpty() || !factory || table.contains(key))
        return false;
    table.insert(key, std::move(factory));
    return true;
}

}  // namespace fenmoor

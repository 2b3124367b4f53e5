#pragma once

#include "core/protocol/CommandCatalog.h"

#include <QByteArray>
#include <QHash>

namespace fenmoor {

// Parameter store of the simulated drive: answers commands 44 (read), 45 (write)
// and 46 (save / restore defaults) under the rules a real drive enforces.
class SimulatedSystemConfig {
public:
    // Reply payload for the request, or an empty array when the payload length
    // does not fit the command (4 bytes for 44 and 46, 8 for 45) or the command
    // is none of the three.
    QByteArray process(Command command, const QByteArray& payload, bool enabled);

    // Current value: the stored entry, else the catalogue default (0 for an unknown id).
    float value(quint16 id) const;
    // Stores a value without any rule; the simulated transport keeps 71 and 72 in step with its link.
    void setValue(quint16 id, float value);

private:
    QByteArray readOrWrite(Command command, const QByteArray& payload, bool enabled);
    QByteArray action(const QByteArray& payload, bool enabled);

    QHash<quint16, float> m_values;
};

}  // namespace fenmoor

#pragma once

// The legacy (V3) parameter set of older joint firmware: nine parameters read
// together with command 24, written one by one with commands 7..15 (the
// command number is the parameter id). A joint sends them little- or
// big-endian; the read reply tells which.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace fenmoor::v3 {

struct Field {
    QString name;
    QString unit;
    double minimum = 0;
    double maximum = 0;
    int decimals = 0;
};

// Row of parameter 7..15 (an empty row for any other id).
const Field& field(int id);

// Wire form of one value; empty when the id is not 7..15, the value is not
// finite, out of range, or finer than the parameter's resolution.
QByteArray encode(int id, double value, bool bigEndian);

struct Decoded {
    QList<double> values;  // ids 7..15
    bool bigEndian = false;
};

// The 18- or 20-byte read reply of node `nodeId`; nothing when its node byte
// differs or when the byte order cannot be told (no or both readings plausible).
std::optional<Decoded> decode(const QByteArray& reply, int nodeId);

// A 16-byte command-4 payload with each field byte-reversed; empty for any
// other length.
QByteArray swapMotion(QByteArray payload);

}  // namespace fenmoor::v3

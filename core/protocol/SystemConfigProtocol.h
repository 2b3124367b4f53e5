#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace fenmoor {

// One row of the drive's system-parameter catalogue (commands 44, 45, 46).
struct SystemParameter {
    quint16 id = 0;
    qint32 group = -1;  // 0 motor, 2 controller, 3 protection, 4 communication and device, -1 none
    QString name;
    QString unit;
    double minimum = 0;
    double maximum = 0;
    double defaultValue = 0;
    bool writable = false;
    QString type;  // "int", "float", "bool", "mode" or "unsupported"
    QString note;
};

// A parsed 24-byte reply to command 44 or 45.
struct SystemParameterReply {
    quint16 id = 0;
    quint16 token = 0;
    quint8 status = 0;  // 0 success, else a code for systemConfigError
    quint8 access = 0;  // 0 unsupported, 1 read-only, 3 read and write
    float value = 0;
    float minimum = 0;
    float maximum = 0;
    float defaultValue = 0;
};

// The 71 parameters (ids 0..32 and 40..77) in catalogue order.
const QList<SystemParameter>& systemParameters();
// Row with that id, or null.
const SystemParameter* systemParameter(quint16 id);
// 4-byte read request (no value) or 8-byte write request.
QByteArray systemParameterRequest(quint16 id, quint16 token, std::optional<float> value = std::nullopt);
std::optional<SystemParameterReply> parseSystemParameter(const QByteArray& payload);
QString systemConfigError(quint8 code);

}  // namespace fenmoor

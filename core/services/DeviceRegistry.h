#pragma once

#include "core/protocol/CanFrame.h"

#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>

#include <memory>

namespace fenmoor {

// The operator's adapter boards and the motors behind them, kept in the settings
// store as one JSON document. Loaded once; afterwards memory is the truth and
// every accepted change is written at once.
class DeviceRegistry : public QObject {
    Q_OBJECT
public:
    explicit DeviceRegistry(QString path = {}, QObject* parent = nullptr);

    bool addBoard(BoardProfile board);
    bool removeBoard(const QString& ip);
    bool addMotor(DeviceAddress address);
    bool removeMotor(int index);
    bool storeDiscoveredSession(const DeviceSession& session);

    // Read directly by the user interface; changed only through the operations above.
    QList<BoardProfile> boards;
    QList<DeviceAddress> motors;

signals:
    void changed();
    void errorOccurred(QString message);

private:
    void load();
    void save();
    // Copies a stored value that could not be read to the backup key; false
    // when the store refused it.
    bool backUpUnreadable();
    std::unique_ptr<QSettings> openSettings() const;
    bool hasBoard(const QString& ip) const;

    QString m_path;
    std::unique_ptr<QSettings> settings;
    // The stored document that did not parse, until its copy is stored.
    QByteArray m_unreadable;
};

}  // namespace fenmoor

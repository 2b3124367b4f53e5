#pragma once

#include "core/device/DeviceService.h"
#include "core/protocol/CanFrame.h"
#include "core/protocol/DeviceTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace fenmoor {

// Writes the workbench's CSV records into one folder: motion and temperature
// recordings (one file each, opened by start) and the end-of-line inspection
// results (one file per day). UTF-8 without byte-order mark, line feeds, numbers
// in the C locale. A row is in a file whole or not at all. GUI thread only.
class RecordingService : public QObject {
    Q_OBJECT
public:
    explicit RecordingService(QString directory = {}, QObject* parent = nullptr);

    bool setDirectory(QString dir);
    bool start(bool temperature);
    void stop();

    void appendSent(double seconds, const Motion& target);
    void appendFeedback(const Telemetry& feedback);
    void append(const Telemetry& feedback, const Motion& target);
    bool saveTest(const Identity& identity, const DeviceAddress& address, const TestResult& result);

    static QByteArray csvCell(QString value);

    // The message of the last failure reported through errorOccurred.
    QString lastError() const { return m_lastError; }

    // Where the local and UTC times of names, rows and the day file come from;
    // tests fix it, everything else keeps the system clock.
    void setClock(std::function<QDateTime()> clock);

    // Read directly by the user interface. The timers are public so that tests
    // can fire them instead of waiting a second or two and a half hours.
    QString directory;
    QFile file;
    QTimer flushTimer;
    QTimer autoStopTimer;
    bool temperatureMode = false;

signals:
    // path is empty when the recording ended in a failure (a failed write, or a
    // file removed or moved while it ran): errorOccurred said what became of
    // its rows, and the file must not be reported as saved.
    void changed(bool active, QString path);
    void directoryChanged(QString path);
    void errorOccurred(QString message);

private:
    void queue(const char* data, qint64 size);
    bool writePending();
    void end(const QString& path);
    void fail(const QString& message);
    void rescue();
    void report(const QString& message);
    void flushTick();
    QDateTime now() const;

    // Whole rows not written yet, and how many bytes the file holds.
    QByteArray m_pending;
    qint64 m_written = 0;
    QString m_lastError;
    std::function<QDateTime()> m_clock;
};

}  // namespace fenmoor

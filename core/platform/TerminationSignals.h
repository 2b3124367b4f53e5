#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace fenmoor::platform {

// SIGINT (Ctrl+C in the terminal), SIGTERM (logout, a service stop, timeout)
// and SIGHUP (the terminal closed) as a Qt signal in the thread that made the
// object, so that the program can end as if its window were closed instead of
// dying on the spot.
//
// The handler only writes the signal's number into a pipe, which a socket
// notifier reads here, and hands the three signals back to their default
// action: a second one, while the orderly end runs or hangs, ends the
// process at once. One instance at a time; its end restores what was there
// before.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the pipe or a handler could not be set up (or another
    // instance holds them): the signals then keep their default action.
    bool isActive() const { return m_active; }

    // "SIGTERM", "SIGINT", "SIGHUP", else "signal N".
    static QString name(int signalNumber);

signals:
    // Once, for the first of the three signals.
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
    bool m_active = false;
    bool m_reported = false;
};

}  // namespace fenmoor::platform

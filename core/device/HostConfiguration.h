#pragma once

#include <QString>

#include <utility>

namespace fenmoor {

// Host-side rates kept in config.ini beside the program (not in the user's
// settings store, so they stay with the installation).
class HostConfiguration {
public:
    // The application directory followed by "/config.ini". When that file is
    // missing and "config.default.ini" lies beside it, the template is copied
    // first; a failed copy is ignored.
    static QString filePath();

    // {phase-angle rate, angle-error rate} in Hz; each 1..500, else 100.
    static std::pair<int, int> periodicQueryRates(const QString& path);
    static std::pair<int, int> periodicQueryRates();

    // "motion/send_hz": 1000 when stored exactly, else 500.
    static int motionSendHz(const QString& path);
    // Writes "motion/send_hz" and syncs at once.
    static bool storeMotionSendHz(const QString& path, int hz);
};

}  // namespace fenmoor

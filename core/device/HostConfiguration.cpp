/*
 * Reads and writes rate settings through QSettings objects that live for one call, so no value is
 * cached here and a changed file is seen by the next read. Readers fall back to a default instead
 * of failing; only the writer reports an error.
 */
#include "core/device/HostConfiguration.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>

namespace fenmoor {

namespace {

int rateOr100(const QSettings& settings, const QString& key)
{
    // Parsed from trimmed text: " 50 " gives 50, while a missing key, "50.5", 0 and 501 all give
    // 100.
    bool ok = false;
    const int value = settings.value(key).toString().trimmed().toInt(&ok);
    return ok && value >= 1 && value <= 500 ? value : 100;
}

}  // namespace

QString HostConfiguration::filePath()
{
    const QString directory = QCoreApplication::applicationDirPath();
    const QString path = directory + QStringLiteral("/config.ini");
    if (!QFile::exists(path)) {
        const QString fallback = directory + QStringLiteral("/config.default.ini");
        if (QFile::exists(fallback))
            QFile::copy(fallback, path);
    }
    return path;
}

std::pair<int, int> HostConfiguration::periodicQueryRates(const QString& path)
{
    const QSettings settings(path, QSettings::IniFormat);
    return {rateOr100(settings, QStringLiteral("periodic_queries/uvw_phase_angle_hz")),
            rateOr100(settings, QStringLiteral("periodic_queries/angle_error_hz"))};
}

std::pair<int, int> HostConfiguration::periodicQueryRates() { return periodicQueryRates(filePath()); }

int HostConfiguration::motionSendHz(const QString& path)
{
    const QSettings settings(path, QSettings::IniFormat);
    bool ok = false;
    const int value = settings.value(QStringLiteral("motion/send_hz"), 500).toString().trimmed().toInt(&ok);
    return ok && value == 1000 ? 1000 : 500;
}

bool HostConfiguration::storeMotionSendHz(const QString& path, int hz)
{
    QSettings settings(path, QSettings::IniFormat);
    // The rate is stored unchecked; motionSendHz() later reads anything but 1000 as 500.
    settings.setValue(QStringLiteral("motion/send_hz"), hz);
    // status() is only meaningful for the write once sync() has flushed it.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace fenmoor

/*
 * Puts INI settings or raw text into the two configuration files beside the test program and
 * deletes both at each end of the object's life. The paths come from QCoreApplication, so the
 * application object must exist first.
 */
#include "tests/support/HostConfigFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>

namespace fenmoor::test {

namespace {

// Keys already in the file and not named in `values` stay, so repeated writes add up.
void writeInto(const QString& file, const QMap<QString, QVariant>& values)
{
    QSettings settings(file, QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    // Puts the values on disk before a reader opens the file.
    settings.sync();
}

}  // namespace

ScopedHostConfig::ScopedHostConfig() { remove(); }
ScopedHostConfig::~ScopedHostConfig() { remove(); }

QString ScopedHostConfig::path() { return QCoreApplication::applicationDirPath() + QStringLiteral("/config.ini"); }

QString ScopedHostConfig::defaultPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/config.default.ini");
}

void ScopedHostConfig::remove()
{
    QFile::remove(path());
    QFile::remove(defaultPath());
}

void ScopedHostConfig::write(const QMap<QString, QVariant>& values) { writeInto(path(), values); }
void ScopedHostConfig::writeDefault(const QMap<QString, QVariant>& values) { writeInto(defaultPath(), values); }

// Unlike write(), this replaces the whole file.
void ScopedHostConfig::writeText(const QByteArray& text)
{
    QFile file(path());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
}

}  // namespace fenmoor::test

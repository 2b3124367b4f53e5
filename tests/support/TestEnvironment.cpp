/*
 * Points the process at a temporary directory tree: the home and XDG variables, both QSettings
 * scopes and the records folder all lie under m_root, which is deleted with the object. It has to
 * be built before code that reads these settings, and kept alive while they are in use.
 */
#include "tests/support/TestEnvironment.h"

#include <QDir>

#include <cstdlib>

namespace fenmoor::test {

namespace {
TestEnvironment* current = nullptr;
}

TestEnvironment::TestEnvironment()
{
    QDir dir(m_root.path());
    dir.mkpath("home");
    dir.mkpath("settings");
    dir.mkpath("records");
    const QByteArray home = QFile::encodeName(dir.filePath("home"));
    ::setenv("HOME", home.constData(), 1);
    ::setenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("home/.config")).constData(), 1);
    ::setenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("home/.local/share")).constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.filePath("home")).constData(), 1);
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // Both scopes are redirected, because QSettings falls back to the system scope for keys the
    // user scope lacks.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath("settings"));
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, dir.filePath("settings"));
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Brackwell"));
    current = this;
}

TestEnvironment::~TestEnvironment()
{
    // Only the latest instance clears the pointer, so destroying an older one leaves instance()
    // intact.
    if (current == this)
        current = nullptr;
}

QString TestEnvironment::home() const { return QDir(m_root.path()).filePath("home"); }
QString TestEnvironment::recordsDirectory() const { return QDir(m_root.path()).filePath("records"); }
QString TestEnvironment::settingsDirectory() const { return QDir(m_root.path()).filePath("settings"); }

TestEnvironment* TestEnvironment::instance() { return current; }

}  // namespace fenmoor::test

#pragma once

// Set-up shared by the benches that run the main window: the application in a
// temporary home, the program's look, and the GUI thread's CPU share.

#include "bench/BenchSupport.h"
#include "ui/Fonts.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdint>

namespace fenmoor::bench {

// The application of a window bench, in a temporary home with INI settings
// and the program's organisation and application names. With `offscreen`,
// the offscreen platform unless QT_QPA_PLATFORM names another.
class UiBenchApplication {
public:
    UiBenchApplication(int& argc, char** argv, bool offscreen) : m_platform(offscreen), m_app(argc, argv)
    {
        m_home.useIniSettings();
        QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Brackwell"));
    }
    // The program's style, fonts and saved background, as its start-up sets them.
    void styleLikeTheProgram()
    {
        m_app.setStyle(QStringLiteral("Fusion"));
        ui::installFontSubstitutions();
        m_app.setPalette(ui::themePalette(ui::savedBackground()));
        m_app.setStyleSheet(ui::styleSheet(ui::savedBackground()));
    }
    // The file after --grab; empty when there is none.
    QString grabPath() const
    {
        const QStringList arguments = QCoreApplication::arguments();
        const qsizetype at = arguments.indexOf(QStringLiteral("--grab"));
        return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
    }
    QString recordsDirectory() const { return m_home.dir.filePath(QStringLiteral("records")); }

private:
    struct Platform {
        explicit Platform(bool offscreen)
        {
            if (offscreen && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    };
    // In this order: the home and the platform before the application.
    TemporaryHome m_home;
    Platform m_platform;
    QApplication m_app;
};

// The share of one core the calling thread used since it was made, in percent.
class CpuShare {
public:
    CpuShare() : m_cpuStart(threadCpuNs()) { m_wall.start(); }
    double percent() const { return 100.0 * double(threadCpuNs() - m_cpuStart) / double(m_wall.nsecsElapsed()); }
    qint64 wallNs() const { return m_wall.nsecsElapsed(); }

private:
    std::int64_t m_cpuStart;
    QElapsedTimer m_wall;
};

}  // namespace fenmoor::bench

// One round of the lifecycle test: build and show the window on the simulated
// drive, visit every page, open the dialogs of the sidebar, the motion page
// and the window menu, destroy it all. The median of a few rounds.

#include "bench/BenchSupport.h"
#include "ui/SelfTest.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <vector>

using namespace fenmoor;

int main(int argc, char** argv)
{
    bench::TemporaryHome home;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Brackwell"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.17"));
    home.useIniSettings();
    const QString records = home.dir.filePath(QStringLiteral("records"));

    const QList<QPointer<QWidget>> before = ui::topLevelWidgetsNow();
    std::vector<double> samples;
    for (int round = 0; round < 12; ++round) {
        QElapsedTimer clock;
        clock.start();
        if (const int code = ui::runLifecycleRound(records, before)) {
            std::fprintf(stderr, "ui.lifecycle.round: round %d ended with %d\n", round + 1, code);
            bench::removeProgramConfig();
            return 1;
        }
        samples.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::printf("ui.lifecycle.round.ms: %.3f ms\n", bench::percentile(samples, 0.5));
    bench::removeProgramConfig();
    return 0;
}

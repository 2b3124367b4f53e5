// A background-colour switch of the whole main window: palette, style sheet
// (every widget re-polished), every plot's colours and the logo, until the
// window has painted once in the new colours.

#include "bench/UiBenchSupport.h"
#include "tests/support/ui/MainWindowTestAccess.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <vector>

using namespace fenmoor;
using namespace fenmoor::ui;
using Access = MainWindowTestAccess;

int main(int argc, char** argv)
{
    bench::UiBenchApplication app(argc, argv, true);

    {
        MainWindow window(app.recordsDirectory(), TransportKind::Simulated);
        window.show();
        QCoreApplication::processEvents();

        // Alternating light and dark, so that every switch changes every colour.
        const QColor colours[] = {QColor(QStringLiteral("#f1f4f8")), QColor(QStringLiteral("#0b1019"))};
        std::vector<double> samples;
        for (int i = 0; i < 12; ++i) {
            QElapsedTimer clock;
            clock.start();
            Access::applyBackgroundTheme(window, colours[i % 2]);
            window.repaint();
            QCoreApplication::processEvents();
            if (i >= 2)  // the first rounds fill caches
                samples.push_back(clock.nsecsElapsed() / 1e6);
        }
        std::printf("ui.theme.switch.ms: %.3f ms\n", bench::percentile(samples, 0.5));
        std::fflush(stdout);
    }
    bench::removeProgramConfig();
    return 0;
}

#pragma once

// The program checking itself from the command line: the self-test of the
// shown window, the build-and-destroy rounds of the lifecycle test and the
// delayed step of the self-test and capture modes.

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace fenmoor::ui {

class MainWindow;
struct StartOptions;

// Exit codes of the checks, in the order the self-test runs them.
namespace exitcode {
inline constexpr int missingControl = 3;
inline constexpr int identityPage = 4;
inline constexpr int lightDropDown = 5;
inline constexpr int startPage = 6;
inline constexpr int windowIcon = 7;
inline constexpr int parametersEnabled = 8;
inline constexpr int windowSurvived = 9;
inline constexpr int windowLeftBehind = 10;
inline constexpr int motionRecording = 11;
inline constexpr int windowTitle = 12;
inline constexpr int releaseNotes = 13;
inline constexpr int graphiteTheme = 15;
inline constexpr int graphitePlot = 16;
inline constexpr int systemMenu = 17;
inline constexpr int lightAction = 18;
inline constexpr int lightTheme = 19;
}  // namespace exitcode

// The checks of a freshly shown window: 0, or the code of the first failure.
// When all pass the barcode page is current. The window must have installed
// a system menu of its own where the platform has one (Windows); the second
// form says whether it has.
int runSelfTestChecks(MainWindow& window);
int runSelfTestChecks(MainWindow& window, bool nativeSystemMenu);

// The top-level widgets of the application right now.
QList<QPointer<QWidget>> topLevelWidgetsNow();

// One lifecycle round: build and show a window on the simulated drive, visit
// every page, open what the sidebar, the motion page and the window menu
// open, delete the window through its deferred deletion. 0, 9 when the window
// lived on, 10 when a top-level widget outside `before` is left.
int runLifecycleRound(const QString& recordsDir, const QList<QPointer<QWidget>>& before);

// Forty rounds; the first failing one gives the result.
int runLifecycleTest(const QString& recordsDir);

// After the delay of the self-test and capture modes: the self-test's
// recording check, the captures asked for, a visit of every page. 11 when the
// self-test finds a motion recording it never asked for, else 0: the code the
// event loop ends with.
int runDelayedStep(MainWindow& window, const StartOptions& options, const QString& recordsDir);

}  // namespace fenmoor::ui

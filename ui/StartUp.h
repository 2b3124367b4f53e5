#pragma once

// The program's start-up: the command line, the former settings stores, the
// isolated environment of the test and capture modes.

#include "core/protocol/CanFrame.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QSettings;
class QTemporaryDir;

namespace fenmoor::ui {

// The options as read from the full argument list (the program path first).
// An option counts only as an exact, case-sensitive whole argument, and only
// its first occurrence; a value option takes the argument after it and is
// ignored as a whole when none follows.
struct StartOptions {
    bool smokeTest = false;
    bool lifecycleTest = false;
    std::optional<QString> capture;
    std::optional<QString> captureDeviceDialog;
    std::optional<QString> captureAuxiliaryDialogs;
    bool loopbackDemo = false;
    std::optional<QString> language;
    std::optional<QString> background;
    bool simulation = false;
    std::optional<QString> captureSize;
    std::optional<QString> captureDelayMs;

    // Settings and records in a fresh temporary folder.
    bool testEnvironment() const;
    // The self-test or a capture: the window quits after the delayed step.
    bool delayedStep() const;
};

StartOptions parseStartOptions(const QStringList& arguments);

// UDP with the loopback demo; the simulated drive in the self-test, the
// capture modes and with "--simulation"; UDP otherwise.
TransportKind transportKindFor(const StartOptions& options);

// "W" "x" "H" split at every lower-case x; exactly two parts, each a decimal
// 32-bit integer or 0. Anything else gives no size.
std::optional<QSize> parseCaptureSize(const QString& value);

// The wait before the delayed step, in ms.
int delayedStepMs(const StartOptions& options);

// Copies every key of `former` that `current` lacks; nothing is overwritten.
void copyMissingSettings(QSettings& current, QSettings& former);
// The current native store gets the keys of the two former ones, in order.
void migrateFormerSettings();

// The temporary folder of the test environment, or null when it cannot be
// made. On success the default settings become INI files in it and
// `recordsDir` is its "records" folder.
std::unique_ptr<QTemporaryDir> createTestEnvironment(QString* recordsDir);

// Palette and style sheet from the saved background colour.
void applySavedTheme();

// The exit code of a start-up that could not make its temporary folder.
inline constexpr int exitNoTemporaryFolder = 2;

}  // namespace fenmoor::ui

// The whole program; main() hands it the command line and returns its result.
int qMain(int argc, char** argv);

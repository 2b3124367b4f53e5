#pragma once

#include <QString>

#include <functional>

class QPlainTextEdit;
class QWidget;

namespace fenmoor {
class RecordingService;
}

namespace fenmoor::ui {

// Takes the window's log view into its own layout; the window goes on appending to it.
QWidget* createEventLogPage(QPlainTextEdit* logView, RecordingService* recorder);

namespace eventlog {

// The save-file picker runs a nested event loop; tests answer it through this.
// The result is the chosen path, empty when the choice was cancelled.
using SaveFileChooser =
    std::function<QString(QWidget* parent, const QString& caption, const QString& proposedPath, const QString& filter)>;
// Installs a replacement (an empty function restores the standard dialog); returns the one before.
SaveFileChooser setSaveFileChooser(SaveFileChooser chooser);

}  // namespace eventlog

}  // namespace fenmoor::ui

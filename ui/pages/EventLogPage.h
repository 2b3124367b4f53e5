#pragma once

class QPlainTextEdit;
class QWidget;

namespace fenmoor {
class RecordingService;
}

namespace fenmoor::ui {

// Takes the window's log view into its own layout; the window goes on appending to it.
QWidget* createEventLogPage(QPlainTextEdit* logView, RecordingService* recorder);

} // namespace fenmoor::ui

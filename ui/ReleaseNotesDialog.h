#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace fenmoor::ui {

// The program's release notes as version cards, the running version on top
// and its card marked. A child window of `parent`, not yet shown; it deletes
// itself when closed.
QDialog* createReleaseNotesDialog(QWidget* parent);

namespace detail {

// The same dialog read from another file than ":/CHANGELOG.md" (tests).
QDialog* createReleaseNotesDialog(QWidget* parent, const QString& notesPath);

}  // namespace detail

}  // namespace fenmoor::ui

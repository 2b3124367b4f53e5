#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

// Every Yes/No question of the program goes through one replaceable function,
// so that tests can answer it without driving a modal dialog and its nested
// event loop.
namespace fenmoor::ui::prompts {

// The answer is the button pressed; anything but Yes counts as no.
using Question = std::function<QMessageBox::StandardButton(QWidget* parent, const QString& title, const QString& text,
                                                           QMessageBox::StandardButton defaultButton)>;

// Asks through the installed function, else with a message box.
QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButton defaultButton = QMessageBox::No);

// Install a replacement (an empty function restores the message box); returns the one before.
Question setQuestion(Question question);

}  // namespace fenmoor::ui::prompts

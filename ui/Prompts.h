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
//
// The question runs a nested event loop, in which the asker may be deleted
// (a page swapped out when the link drops). The box therefore belongs to the
// asker's top-level window, never to the asker, and the answer is No once
// the asker is gone. A caller still re-checks, after the answer, whatever
// made it ask (connected, same joint, same view).
QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButton defaultButton = QMessageBox::No);

// Install a replacement (an empty function restores the message box); returns the one before.
Question setQuestion(Question question);

}  // namespace fenmoor::ui::prompts

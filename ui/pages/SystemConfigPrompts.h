#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The questions and the password input of the system-configuration page run
// nested event loops. Both go through replaceable functions so that tests can
// answer them without driving a modal dialog.
namespace fenmoor::ui::configprompts {

// A Yes/No question; the answer is the button pressed (anything but Yes counts as no).
using Question = std::function<QMessageBox::StandardButton(QWidget* parent, const QString& title,
                                                           const QString& text,
                                                           QMessageBox::StandardButton defaultButton)>;
// The administrator password as typed, or nothing when the input was cancelled.
using PasswordInput = std::function<std::optional<QString>(QWidget* parent)>;

QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButton defaultButton);
std::optional<QString> askPassword(QWidget* parent);

// Install a replacement (an empty function restores the dialog); returns the one before.
Question setQuestion(Question question);
PasswordInput setPasswordInput(PasswordInput input);

} // namespace fenmoor::ui::configprompts

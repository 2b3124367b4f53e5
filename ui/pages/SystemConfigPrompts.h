#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The password input of the system-configuration page runs a nested event
// loop, so it goes through a replaceable function that tests can answer
// without driving a modal dialog. Its Yes/No questions use ui/Prompts.h.
namespace fenmoor::ui::configprompts {

// The administrator password as typed, or nothing when the input was cancelled.
using PasswordInput = std::function<std::optional<QString>(QWidget* parent)>;

std::optional<QString> askPassword(QWidget* parent);

// Install a replacement (an empty function restores the dialog); returns the one before.
PasswordInput setPasswordInput(PasswordInput input);

}  // namespace fenmoor::ui::configprompts

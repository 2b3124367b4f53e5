/*
 * Sends the password question to an installed function if there is one, otherwise to a modal
 * dialog.
 */
#include "ui/pages/SystemConfigPrompts.h"

#include <QInputDialog>
#include <QLineEdit>

namespace fenmoor::ui::configprompts {

namespace {

// A local static is built on first use, so static initialisation order does not matter.
PasswordInput& passwordInput()
{
    static PasswordInput installed;
    return installed;
}

}  // namespace

std::optional<QString> askPassword(QWidget* parent)
{
    if (passwordInput())
        return passwordInput()(parent);
    bool accepted = false;
    const QString typed = QInputDialog::getText(parent, QStringLiteral("管理员验证"), QStringLiteral("管理员密码"),
                                                QLineEdit::Password, QString(), &accepted);
    if (!accepted)
        return std::nullopt;
    // An accepted but empty entry is still an answer, distinct from nullopt.
    return typed;
}

PasswordInput setPasswordInput(PasswordInput replacement)
{
    PasswordInput previous = std::move(passwordInput());
    passwordInput() = std::move(replacement);
    return previous;
}

}  // namespace fenmoor::ui::configprompts

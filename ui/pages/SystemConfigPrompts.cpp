#include "ui/pages/SystemConfigPrompts.h"

#include <QInputDialog>
#include <QLineEdit>

namespace fenmoor::ui::configprompts {

namespace {

Question& question()
{
    static Question installed;
    return installed;
}

PasswordInput& passwordInput()
{
    static PasswordInput installed;
    return installed;
}

} // namespace

QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButton defaultButton)
{
    if (question())
        return question()(parent, title, text, defaultButton);
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, defaultButton);
}

std::optional<QString> askPassword(QWidget* parent)
{
    if (passwordInput())
        return passwordInput()(parent);
    bool accepted = false;
    const QString typed = QInputDialog::getText(parent, QStringLiteral("管理员验证"), QStringLiteral("管理员密码"),
                                                QLineEdit::Password, QString(), &accepted);
    if (!accepted)
        return std::nullopt;
    return typed;
}

Question setQuestion(Question replacement)
{
    Question previous = std::move(question());
    question() = std::move(replacement);
    return previous;
}

PasswordInput setPasswordInput(PasswordInput replacement)
{
    PasswordInput previous = std::move(passwordInput());
    passwordInput() = std::move(replacement);
    return previous;
}

} // namespace fenmoor::ui::configprompts

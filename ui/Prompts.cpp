#include "ui/Prompts.h"

namespace fenmoor::ui::prompts {

namespace {

Question& installed()
{
    static Question question;
    return question;
}

}  // namespace

QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButton defaultButton)
{
    if (installed())
        return installed()(parent, title, text, defaultButton);
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, defaultButton);
}

Question setQuestion(Question replacement)
{
    Question previous = std::move(installed());
    installed() = std::move(replacement);
    return previous;
}

}  // namespace fenmoor::ui::prompts

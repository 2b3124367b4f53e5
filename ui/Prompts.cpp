/*
 * Passes a question to the installed function, or to a modal message box when none is installed,
 * and turns the loss of the asker during the wait into No. The installed function is the only
 * state: setQuestion swaps it and ask reads it afresh for each question.
 */
#include "ui/Prompts.h"

#include <QPointer>
#include <QWidget>

namespace fenmoor::ui::prompts {

namespace {

Question& installed()
{
    // Built on the first call and empty until setQuestion fills it, which is what sends ask to
    // showBox.
    static Question question;
    return question;
}

QMessageBox::StandardButton showBox(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButton defaultButton)
{
    // On the heap: the window may still go while the box is open (it then
    // takes the box with it), and nothing else may delete it.
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                                                parent ? parent->window() : nullptr);
    if (defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(defaultButton);
    box->exec();
    // Null when the parent window was destroyed and took the box along; asking it for the clicked
    // button would then read freed memory.
    if (!box)
        return QMessageBox::No;
    const QMessageBox::StandardButton answer = box->standardButton(box->clickedButton());
    delete box.data();
    return answer;
}

}  // namespace

QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButton defaultButton)
{
    const QPointer<QWidget> asker(parent);
    const QMessageBox::StandardButton answer =
        installed() ? installed()(parent, title, text, defaultButton) : showBox(parent, title, text, defaultButton);
    // A null parent had no asker to lose, so its answer stands.
    if (parent && !asker)
        return QMessageBox::No;
    return answer;
}

Question setQuestion(Question replacement)
{
    // Moved out first, or the assignment would destroy the function the caller needs to restore
    // later.
    Question previous = std::move(installed());
    installed() = std::move(replacement);
    return previous;
}

}  // namespace fenmoor::ui::prompts

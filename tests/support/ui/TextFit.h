#pragma once

// Whether the texts of a shown widget tree fit the room they were given.

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>

namespace fenmoor::test {

// The visible labels and push buttons below `root` (itself included) whose
// text is cut: a one-line label narrower or lower than the text it shows, a wrapping
// label lower than its wrapped text, a button whose text is wider than the
// room inside its padding. Each as "objectName: text".
inline QStringList cutTexts(QWidget* root)
{
    QStringList cut;
    const auto note = [&cut](const QWidget* widget, const QString& text) {
        cut.append(widget->objectName() + QStringLiteral(": ") + text);
    };
    QList<QLabel*> labels = root->findChildren<QLabel*>();
    if (auto* self = qobject_cast<QLabel*>(root))
        labels.prepend(self);
    for (QLabel* label : std::as_const(labels)) {
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        bool fits = true;
        if (label->wordWrap()) {
            fits = label->heightForWidth(label->width()) <= label->height();
        } else if (label->textFormat() == Qt::PlainText
                   || (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()))) {
            // The text shown, whatever size the label asks for.
            const QRect room =
                label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
            const QFontMetrics metrics = label->fontMetrics();
            const QStringList lines = label->text().split(QLatin1Char('\n'));
            int width = 0;
            for (const QString& line : lines)
                width = std::max(width, metrics.horizontalAdvance(line));
            const int height = metrics.height() + int(lines.size() - 1) * metrics.lineSpacing();
            fits = width <= room.width() && height <= room.height();
        } else {
            fits = label->sizeHint().width() <= label->width() && label->sizeHint().height() <= label->height();
        }
        if (!fits)
            note(label, label->text());
    }
    for (QPushButton* button : root->findChildren<QPushButton*>()) {
        if (!button->isVisible() || button->text().isEmpty())
            continue;
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        if (button->fontMetrics().horizontalAdvance(button->text()) > room.width())
            note(button, button->text());
    }
    return cut;
}

}  // namespace fenmoor::test

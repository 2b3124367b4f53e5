/*
 * Builds a dialog from Markdown-like text: a frame with the running version, then a card for each
 * "## " heading, filled by the "### " and "- " lines under it. The reading loop holds the layout
 * of the card opened last; versionCard sets it and later lines append to it, so the order of the
 * text decides where a line lands. Widgets are created without a parent and get one when their
 * layout is installed or they are added, so deleting the dialog frees them too.
 */
#include "ui/ReleaseNotesDialog.h"

#include "ui/Localization.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace fenmoor::ui {

namespace {

const QChar middleDot(0x00B7);
const QChar bulletCharacter(0x2022);

// Plain text, wrapped, selectable with the mouse: every label of the notes.
QLabel* noteLabel(const QString& text, const QString& objectName)
{
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    // Left to itself QLabel guesses the format, and a note that looks like HTML would be rendered
    // as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QFrame* currentVersionFrame(const QString& running)
{
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("releaseCurrent"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);
    layout->addWidget(noteLabel(i18n::text(QStringLiteral("当前运行版本")), QStringLiteral("releaseSubtitle")));
    layout->addWidget(noteLabel(running, QStringLiteral("releaseVersion")));
    layout->addWidget(noteLabel(i18n::text(QStringLiteral("发布前完善")), QStringLiteral("releaseSubtitle")));
    return frame;
}

// A card for one "## " heading; its layout takes the group titles and bullets that follow.
QFrame* versionCard(const QString& heading, const QString& running, QVBoxLayout** cardLayout)
{
    // "V1.2 · May" gives the version "V1.2" and the date "May". A heading without the dot is all
    // version: value(1) is then an empty string instead of an out-of-range access, and the date
    // label stays blank.
    const QStringList parts = heading.split(middleDot);
    const QString version = parts.value(0).trimmed();
    const QString date = parts.value(1).trimmed();

    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("releaseCard"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 20, 24, 22);
    layout->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(noteLabel(version, QStringLiteral("releaseCardVersion")));
    header->addWidget(noteLabel(date, QStringLiteral("releaseSubtitle")));
    // The running text starts with a V, so the heading must too: "v1.2" matches "V1.2", but "1.2"
    // gets no badge.
    if (version.compare(running, Qt::CaseInsensitive) == 0)
        header->addWidget(noteLabel(i18n::text(QStringLiteral("当前版本")), QStringLiteral("releaseBadge")));
    header->addStretch();
    layout->addLayout(header);
    *cardLayout = layout;
    return card;
}

void addBullet(QVBoxLayout* cardLayout, const QString& item)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    QLabel* bullet = noteLabel(QString(bulletCharacter), QStringLiteral("releaseBullet"));
    // The same width in each row, so that the item texts line up.
    bullet->setFixedWidth(12);
    // Keeps the bullet beside the first line of an item that wraps over several.
    row->addWidget(bullet, 0, Qt::AlignTop);
    row->addWidget(noteLabel(item, QStringLiteral("releaseItem")), 1);
    cardLayout->addLayout(row);
}

}  // namespace

QDialog* createReleaseNotesDialog(QWidget* parent)
{
    return detail::createReleaseNotesDialog(parent, QStringLiteral(":/CHANGELOG.md"));
}

QDialog* detail::createReleaseNotesDialog(QWidget* parent, const QString& notesPath)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("releaseNotesDialog"));
    // Closing also deletes, so a caller must not use the returned pointer after the dialog has
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(i18n::text(QStringLiteral("版本记录")));
    dialog->resize(860, 710);
    dialog->setMinimumSize(600, 460);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(16);
    layout->addWidget(noteLabel(i18n::text(QStringLiteral("版本记录")), QStringLiteral("releaseTitle")));
    layout->addWidget(noteLabel(i18n::text(QStringLiteral("查看当前运行版本、更新日期与功能完善内容。")),
                                QStringLiteral("releaseSubtitle")));

    auto* scroll = new QScrollArea;
    // The content follows the width of the viewport, which makes the labels wrap; with the
    // horizontal bar off, anything wider could not be scrolled to.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 8, 0);
    contentLayout->setSpacing(18);

    // Built once for both the top frame and the comparison in versionCard, so the two cannot
    // disagree.
    const QString running = QStringLiteral("V") + QCoreApplication::applicationVersion();
    contentLayout->addWidget(currentVersionFrame(running));

    // The notes are shown as written, untranslated. Lines are trimmed before
    // they are read, so indented bullets count; anything before the first
    // version heading has no card to go to and is dropped.
    int cards = 0;
    QFile notes(notesPath);
    // A file that does not open leaves the count at 0, which brings up the message after the loop.
    if (notes.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QStringList lines = QString::fromUtf8(notes.readAll()).split(QLatin1Char('\n'));
        // Null until the first heading; the tests of it in the loop are what drops earlier lines.
        QVBoxLayout* card = nullptr;
        for (const QString& raw : lines) {
            const QString line = raw.trimmed();
            // The space matters: "### " has a third # in its place and falls through to the group
            // branch. A heading with no text is trimmed to "##" and matches no branch.
            if (line.startsWith(QLatin1String("## "))) {
                contentLayout->addWidget(versionCard(line.mid(3), running, &card));
                ++cards;
            } else if (card && line.startsWith(QLatin1String("### "))) {
                card->addSpacing(6);
                card->addWidget(noteLabel(line.mid(4), QStringLiteral("releaseGroupTitle")));
            } else if (card && line.startsWith(QLatin1String("- "))) {
                addBullet(card, line.mid(2));
            }
        }
    }
    // Counts headings, not lines, so a file that can be read but holds no version heading gets
    // this message as well.
    if (cards == 0)
        contentLayout->addWidget(
            noteLabel(i18n::text(QStringLiteral("无法读取版本更新记录")), QStringLiteral("releaseItem")));
    // Takes up the spare height, so that a few short cards stay at the top instead of spreading
    // out.
    contentLayout->addStretch();
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = new QPushButton(i18n::text(QStringLiteral("关闭")));
    close->setMinimumWidth(110);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    return dialog;
}

}  // namespace fenmoor::ui

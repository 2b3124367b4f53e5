/*
 * Builds the event log page around a text view that is passed in, and attaches a highlighter to
 * that view's document. The highlighter tints lines by stamp and keywords as text arrives, and
 * goes over the whole document again when the palette changes. Copy and save both take the view's
 * plain text, so the colours reach neither the clipboard nor the file. A save asks a replaceable
 * chooser for the path and writes the file; on failure it shows a message on the page and passes
 * the same message on for the log. The chooser is one value shared by the whole process.
 */
#include "ui/pages/EventLogPage.h"

#include "core/services/RecordingService.h"
#include "ui/Localization.h"
#include "ui/Theme.h"
#include "ui/Widgets.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringList>
#include <QSyntaxHighlighter>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWidget>

// Page 11: the program's one event log. The main window owns the lines and
// keeps appending them; this page only shows, colours, copies, saves and
// clears the view it was handed.

namespace fenmoor::ui {

namespace {

// A function-local static, so the expression is built once, on first use, although it is matched
// for each highlighted line. A full stamp is 23 characters: 10 for the date, a space, and 12 for
// the time with milliseconds.
const QRegularExpression& stampPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}"));
    return pattern;
}

// Log lines may be Chinese or English, so both are listed. Words match as plain substrings:
// "disconnected" also contains the success word "connected", and gets the danger colour because
// this list is tried first.
const QStringList errorWords{QStringLiteral("失败"),        QStringLiteral("异常"),  QStringLiteral("错误"),
                             QStringLiteral("中断"),        QStringLiteral("超时"),  QStringLiteral("断开"),
                             QStringLiteral("failed"),      QStringLiteral("error"), QStringLiteral("timeout"),
                             QStringLiteral("disconnected")};
// Counts when no error word is present: "stopped after timeout" holds words from two lists and is
// coloured as an error.
const QStringList warningWords{QStringLiteral("停止"),   QStringLiteral("取消"),    QStringLiteral("失能"),
                               QStringLiteral("警告"),   QStringLiteral("stopped"), QStringLiteral("cancelled"),
                               QStringLiteral("warning")};
const QStringList successWords{QStringLiteral("成功"),    QStringLiteral("收到"),     QStringLiteral("完成"),
                               QStringLiteral("启动"),    QStringLiteral("已连接"),   QStringLiteral("更新"),
                               QStringLiteral("success"), QStringLiteral("received"), QStringLiteral("completed"),
                               QStringLiteral("started"), QStringLiteral("connected")};

// The search ignores case, so "Error" and "ERROR" both hit. An empty message hits nothing and
// keeps the plain text colour.
bool containsAny(QStringView text, const QStringList& words)
{
    for (const QString& word : words) {
        if (text.contains(word, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Reads the saved background afresh on each call. A new background must therefore be saved before
// the palette changes, or the highlighter picks up the old colours again.
ThemeColors currentColors()
{
    // Only the colour counts, not its alpha.
    return ThemeColors(QColor(savedBackground().rgb()));
}

QString standardSaveFile(QWidget* parent, const QString& caption, const QString& proposedPath, const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, proposedPath, filter);
}

// Holds the replacement picker. While it is empty, the save handler uses the standard dialog. The
// returned reference lets setSaveFileChooser both take the old value and store a new one.
eventlog::SaveFileChooser& saveFileChooser()
{
    static eventlog::SaveFileChooser chooser;
    return chooser;
}

// Colours each line: the stamp muted, the rest by the first keyword group that
// hits (error, then warning, then success). Re-reads the theme when the view's
// palette changes, which is how a new background colour reaches it.
class EventLogHighlighter : public QSyntaxHighlighter {
public:
    explicit EventLogHighlighter(QTextDocument* document) : QSyntaxHighlighter(document), colors(currentColors()) { }
    ~EventLogHighlighter() override = default;

    // Sees the events of the log view it is installed on. The base class result is returned, so
    // the view still handles the palette change itself.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::PaletteChange) {
            colors = currentColors();
            rehighlight();
        }
        return QSyntaxHighlighter::eventFilter(watched, event);
    }

    // Cached so that highlighting a line does not fetch the background again; refreshed on a
    // palette change.
    ThemeColors colors;

protected:
    void highlightBlock(const QString& text) override
    {
        // The base colour covers the whole line first, and the later calls overwrite parts of it.
        // In a 40-character line with a stamp, positions 0 to 22 turn muted and a keyword colours
        // the 17 characters from 23 on. Without a stamp, start is 0 and a keyword colours the
        // whole line.
        setFormat(0, int(text.size()), colors.text);
        const QRegularExpressionMatch stamp = stampPattern().match(text);
        const int start = stamp.hasMatch() ? int(stamp.capturedLength()) : 0;
        if (start > 0)
            setFormat(0, start, colors.muted);
        const QStringView message = QStringView(text).mid(start);
        const QColor* colour = nullptr;
        if (containsAny(message, errorWords))
            colour = &colors.danger;
        else if (containsAny(message, warningWords))
            colour = &colors.warning;
        else if (containsAny(message, successWords))
            colour = &colors.accent;
        if (colour)
            setFormat(start, int(text.size()) - start, *colour);
    }
};

// Writes the view's text as UTF-8 without byte-order mark; the reason on failure.
bool writeLog(const QString& path, const QString& text, QString& reason)
{
    QFile file(path);
    // Truncate replaces the content of an existing file, and Text turns line feeds into the
    // platform's line ends. The caller's reason is written on the failing paths only.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        reason = file.errorString();
        return false;
    }
    QTextStream stream(&file);
    stream.setEncoding(QStringConverter::Utf8);
    stream.setGenerateByteOrderMark(false);
    stream << text;
    // Moves the stream's own buffer into the file while it is still open.
    stream.flush();
    // A full disk shows only when the buffers go out: check after the close.
    file.close();
    if (stream.status() != QTextStream::Ok || file.error() != QFileDevice::NoError) {
        reason = file.errorString();
        return false;
    }
    return true;
}

}  // namespace

namespace eventlog {

SaveFileChooser setSaveFileChooser(SaveFileChooser chooser)
{
    // The old chooser is moved out before the slot is overwritten, so that a caller can install it
    // again afterwards.
    SaveFileChooser before = std::move(saveFileChooser());
    saveFileChooser() = std::move(chooser);
    return before;
}

}  // namespace eventlog

// Adding log to the card's layout makes it a descendant of the page, which then destroys it.
// recorder may be null; otherwise the save handler keeps the raw pointer, so it must outlive the
// page.
QWidget* createEventLogPage(QPlainTextEdit* log, RecordingService* recorder)
{
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);

    QVBoxLayout* cardLayout = nullptr;
    QFrame* card = widgets::card(QStringLiteral("事件日志"), cardLayout);

    // The 10000 is label text; changing it here does not change how many lines are kept.
    auto* note = widgets::label(QStringLiteral("记录连接、节点操作、下线结果与故障，保留最近 10000 条。"),
                                QStringLiteral("muted"));
    auto* copyButton = widgets::button(QStringLiteral("复制全部"), QString());
    auto* saveButton = widgets::button(QStringLiteral("另存为…"), QString());
    auto* clearButton = widgets::button(QStringLiteral("清空日志"), QStringLiteral("danger"));
    auto* toolRow = new QHBoxLayout;
    toolRow->setContentsMargins(0, 0, 0, 0);
    toolRow->setSpacing(8);
    toolRow->addWidget(note, 1);
    toolRow->addStretch();
    toolRow->addWidget(copyButton);
    toolRow->addWidget(saveButton);
    toolRow->addWidget(clearButton);
    cardLayout->addLayout(toolRow);

    // Shown only after a save went wrong, so the operator never takes a
    // missing or cut file for a saved log.
    auto* saveStatus = widgets::label(QString(), QStringLiteral("eventLogSaveStatus"));
    saveStatus->setProperty("statusTone", QStringLiteral("danger"));
    saveStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    saveStatus->hide();
    cardLayout->addWidget(saveStatus);

    log->setObjectName(QStringLiteral("eventLogView"));
    log->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font(QStringLiteral("Microsoft YaHei UI"));
    font.setPixelSize(13);
    log->setFont(font);
    // The document owns the highlighter. The event filter goes on the view, since that is where
    // palette changes are delivered.
    auto* highlighter = new EventLogHighlighter(log->document());
    log->installEventFilter(highlighter);

    cardLayout->addWidget(log, 1);
    pageLayout->addWidget(card, 1);

    QObject::connect(clearButton, &QPushButton::clicked, log, &QPlainTextEdit::clear);
    // With log as the context object, the connection ends when the view is destroyed, so the
    // captured pointer is not used after that.
    QObject::connect(copyButton, &QPushButton::clicked, log,
                     [log] { QApplication::clipboard()->setText(log->document()->toPlainText()); });
    QObject::connect(saveButton, &QPushButton::clicked, page, [page, log, recorder, saveStatus] {
        // Proposes a name with the current time to the second, in the recorder's directory or,
        // without a recorder, in the working directory.
        const QString folder = recorder ? recorder->directory : QDir::currentPath();
        const QString proposed = QDir(folder).filePath(
            QStringLiteral("brackwell_") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"))
            + QStringLiteral(".log"));
        const QString caption = i18n::text(QStringLiteral("保存事件日志"));
        const QString filter = i18n::text(QStringLiteral("日志文件 (*.log *.txt)"));
        const eventlog::SaveFileChooser& chooser = saveFileChooser();
        const QString path =
            chooser ? chooser(page, caption, proposed, filter) : standardSaveFile(page, caption, proposed, filter);
        // An empty path means the choice was cancelled; a message from an earlier failed save then
        // stays visible.
        if (path.isEmpty())
            return;

        QString reason;
        if (writeLog(path, log->document()->toPlainText(), reason)) {
            // A successful save removes the message left by an earlier failure.
            saveStatus->clear();
            saveStatus->hide();
            return;
        }
        const QString message =
            i18n::text(QStringLiteral("事件日志保存失败 · %1 · %2")).arg(QDir::toNativeSeparators(path), reason);
        saveStatus->setText(message);
        saveStatus->show();
        widgets::repolish(saveStatus);
        // The window writes the recorder's file errors to the event log, with
        // its stamp and queue; without a recorder the line goes in directly.
        if (recorder) {
            emit recorder->errorOccurred(message);
        } else {
            log->appendPlainText(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                                 + QStringLiteral("  ") + message);
        }
    });

    return page;
}

}  // namespace fenmoor::ui

/*
 * Collects log lines in a bounded queue and writes them to the log view in batches. log()
 * translates, prefixes and stamps a line, then starts the timer; flushLog() moves one batch and
 * starts the timer again while lines remain. Inspection results are first formatted as text and
 * then take the same path.
 */
#include "ui/MainWindow.h"

#include "core/protocol/StatusWordCatalog.h"
#include "ui/Localization.h"
#include "ui/MainWindowShared.h"

#include <QDateTime>
#include <QPlainTextEdit>
#include <QStatusBar>

namespace fenmoor::ui {

namespace {

constexpr int maxPendingLines = 2000;
// A full queue of 2000 lines takes ten flushes to empty.
constexpr int linesPerFlush = 200;
constexpr int statusBarMs = 12000;

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

}  // namespace

namespace detail {

// Matches whole addresses only: one ending in ".1" is not found inside one ending in ".12", but is
// found before the full stop of a sentence.
bool containsAddress(const QString& message, const QString& address)
{
    if (address.isEmpty())
        return false;
    for (qsizetype at = message.indexOf(address); at >= 0; at = message.indexOf(address, at + 1)) {
        const qsizetype end = at + address.size();
        // A digit or a dot before, or a digit (or a dot and a digit) after,
        // make it part of another address.
        const bool joinedBefore = at > 0 && (isDigit(message.at(at - 1)) || message.at(at - 1) == QLatin1Char('.'));
        const bool joinedAfter = end < message.size()
            && (isDigit(message.at(end))
                || (message.at(end) == QLatin1Char('.') && end + 1 < message.size() && isDigit(message.at(end + 1))));
        if (!joinedBefore && !joinedAfter)
            return true;
    }
    return false;
}

// The mask is padded to three hex digits, so 5 reads 0x005. A nonzero status word adds its decoded
// lines below.
QString inspectionResultLine(const QString& label, const TestResult& result,
                             const std::function<QString(const QString&)>& translate)
{
    const QString firstLine = result.text.section(QLatin1Char('\n'), 0, 0);
    // One substitution for all seven: a result text holding "%3" stays as it is.
    QString line =
        QStringLiteral("%1 · %2 · 记录 #%3 J%4 阶段 %5 有效位 0x%6 故障 %7")
            .arg(label, firstLine, QString::number(result.metadata), QString::number(result.node),
                 QString::number(result.step), QStringLiteral("%1").arg(result.validMask, 3, 16, QLatin1Char('0')),
                 statusWordHex(result.statusWord));
    if (result.statusWord != 0)
        line += QLatin1Char('\n')
            + statusWordLines(result.statusWord, result.node, true, translate).join(QLatin1Char('\n'));
    return line;
}

}  // namespace detail

void MainWindow::log(const QString& message)
{
    QString line = i18n::text(message);
    if (service.connectionState == DeviceService::Connected) {
        const DeviceAddress& address = service.address;
        if (!detail::containsAddress(line, address.ip))
            line = address.ip + QStringLiteral(" / CAN %1 · ").arg(address.channel) + line;
    }
    // When the queue is full the oldest unwritten line is lost, never the newest.
    if (pendingLogLines.size() >= maxPendingLines)
        pendingLogLines.removeFirst();
    pendingLogLines.append(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                           + QStringLiteral("  ") + line);
    lastLogMessage = line;
    // Starting an active timer would restart its interval, and a steady stream of messages could
    // put the flush off indefinitely.
    if (!logTimer.isActive())
        logTimer.start();
}

void MainWindow::flushLog()
{
    if (pendingLogLines.isEmpty())
        return;
    const qsizetype count = std::min<qsizetype>(linesPerFlush, pendingLogLines.size());
    const QStringList batch = pendingLogLines.mid(0, count);
    pendingLogLines.remove(0, count);
    // Without a view the batch is still removed, and only the status bar shows the newest message.
    if (logView)
        logView->appendPlainText(batch.join(QLatin1Char('\n')));
    statusBar()->showMessage(lastLogMessage, statusBarMs);
    if (!pendingLogLines.isEmpty())
        logTimer.start();
}

// Queued as one entry with one time stamp, even when the text spans several lines.
void MainWindow::logInspectionResult(const QString& label, const TestResult& result)
{
    log(detail::inspectionResultLine(label, result, [](const QString& s) { return i18n::text(s); }));
}

}  // namespace fenmoor::ui

/*
 * Builds a page that lists reply frames in a table. Arriving frames are counted and put in a
 * bounded queue together with the board address of that moment; a repeating timer turns queued
 * frames into finished text rows and hands them to the table model. Signal handler, timer and
 * clear button share one queue object, held by shared pointer in their lambdas. Formatting happens
 * once per frame, so painting and scrolling only read stored strings and pick colours.
 */
#include "ui/pages/ResponsePage.h"

#include "core/protocol/CanFrame.h"
#include "core/services/AsyncDeviceService.h"
#include "core/services/FrameDiagnostics.h"
#include "ui/Localization.h"
#include "ui/Theme.h"
#include "ui/Widgets.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <array>
#include <deque>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

// Page 10: every reply of the current joint, one row per frame. Frames only
// queue as they arrive; a 100 ms step formats at most 200 of them, and only
// while the page is on screen, so a 1000 Hz stream costs the GUI little.

namespace fenmoor::ui {

namespace {

// Ten drain steps' worth of frames. A page that was hidden for long catches up within about a
// second, and older frames are dropped in the meantime.
constexpr std::size_t queueLimit = 2000;
// 200 rows each 100 ms is 2000 frames a second, twice the 1000 Hz stream, so a backlog shrinks
// even while frames keep coming.
constexpr int rowsPerDrain = 200;
constexpr int rowLimit = 1000;
constexpr int drainIntervalMs = 100;
// In column order, and as long as the header and cell arrays: the loop that sets the widths
// indexes all eight.
constexpr int columnWidths[] = {185, 112, 52, 72, 170, 92, 390, 520};

enum class Tone {
    Accent,
    Warning,
    Danger
};

// One frame as finished text. The cell order is the column order, which data(), foreground() and
// the model's headers rely on by number.
struct ResponseRow {
    std::array<QString, 8> cells;
    Tone readingTone = Tone::Accent;  // the colour of the reading, decided once
};

// The state shared by the page's handlers. received counts frames that were never queued or have
// been dropped too, so it can exceed the rows shown.
struct ResponseQueue {
    std::deque<std::pair<CanFrame, QString>> pending;
    quint64 received = 0;
};

QString translate(const QString& source) { return i18n::text(source); }

// The CAN FD DLC code of a payload length; nothing for a length no frame has.
int dlcCode(qsizetype length)
{
    // Up to 8 bytes the code equals the length; above that only the listed sizes exist. So 12
    // bytes give 9, while 9 bytes give -1 and formatRow shows a dash.
    if (length >= 0 && length <= 8)
        return int(length);
    switch (length) {
    case 12: return 9;
    case 16: return 10;
    case 20: return 11;
    case 24: return 12;
    case 32: return 13;
    case 48: return 14;
    case 64: return 15;
    default: return -1;
    }
}

bool containsAny(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* word : words) {
        if (text.contains(QString::fromUtf8(word), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Works on the finished summary text, so it has to know the words of both languages. A word added
// to the summaries without an entry here leaves the reading in the accent colour.
Tone readingTone(const QString& reading)
{
    // Danger is tested first and wins when both kinds of word occur: "unknown error" is Danger,
    // not Warning.
    if (containsAny(reading, {"失败", "异常", "错误", "超时", "丢失", "failed", "error", "timeout"}))
        return Tone::Danger;
    if (containsAny(reading, {"停止", "警告", "未知", "stopped", "warning", "unknown"}))
        return Tone::Warning;
    return Tone::Accent;
}

ResponseRow formatRow(const CanFrame& frame, const QString& boardIp)
{
    const auto command = std::uint8_t(frame.command);
    const qsizetype length = frame.payload.size();
    const int dlc = dlcCode(length);
    ResponseRow row;
    row.cells[0] = frame.timestamp.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    row.cells[1] = boardIp;
    row.cells[2] = QString::number(frame.channel);
    row.cells[3] = QString::number(frame.node);
    // The inner arg pads the command to two hex digits, so 5 becomes "0x05". The two-argument arg
    // fills both places in one pass, so a percent sign in the command name is not taken for a
    // placeholder.
    row.cells[4] = QStringLiteral("0x%1  %2")
                       .arg(QStringLiteral("%1").arg(command, 2, 16, QLatin1Char('0')),
                            FrameDiagnostics::commandName(command, translate));
    row.cells[5] = dlc >= 0 ? QStringLiteral("%1 / %2 B").arg(dlc).arg(length) : QStringLiteral("— / %1 B").arg(length);
    // Two upper-case digits per byte with a space between: the bytes 1 and 171 read "01 AB". An
    // empty payload leaves the cell empty.
    row.cells[6] = QString::fromLatin1(frame.payload.toHex(' ').toUpper());
    row.cells[7] = FrameDiagnostics::summary(frame, translate);
    // Needs cell 7 filled first. Storing the tone here spares the word search on each repaint.
    row.readingTone = readingTone(row.cells[7]);
    return row;
}

QFont cellFont(const char* family, int weight)
{
    QFont font(QString::fromLatin1(family));
    // Pixels rather than points, so the text keeps its proportion to the fixed row height of 30
    // pixels.
    font.setPixelSize(13);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// The rows as stored text, oldest first. Installed on the page, it re-reads
// the theme when the page's palette changes.
class ResponseTableModel : public QAbstractTableModel {
public:
    explicit ResponseTableModel(QWidget* page)
        : QAbstractTableModel(page), colors(savedBackground()), headers{translate(QStringLiteral("时间")),
                                                                        translate(QStringLiteral("通信板 IP")),
                                                                        QStringLiteral("CAN"),
                                                                        translate(QStringLiteral("电机 ID")),
                                                                        translate(QStringLiteral("命令")),
                                                                        translate(QStringLiteral("DLC / 长度")),
                                                                        translate(QStringLiteral("数据（HEX）")),
                                                                        translate(QStringLiteral("解析结果"))},
          commandFont(cellFont("Microsoft YaHei UI", 600)), dataFont(cellFont("Consolas", 400))
    {
    }
    ~ResponseTableModel() override = default;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only the colours depend on the theme, so the stored text stays and the view is told that
        // just the foreground changed. With no rows there is no valid index range to report, hence
        // the check.
        if (event->type() == QEvent::PaletteChange) {
            colors = ThemeColors(savedBackground());
            if (!rows.empty())
                emit dataChanged(index(0, 0), index(int(rows.size()) - 1, 7), {Qt::ForegroundRole});
        }
        // Passes the event on, so the page still handles its own palette change.
        return QAbstractTableModel::eventFilter(watched, event);
    }

    int rowCount(const QModelIndex& = QModelIndex()) const override { return int(rows.size()); }
    int columnCount(const QModelIndex& = QModelIndex()) const override { return int(headers.size()); }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // The fixed bound of 7 matches the eight cells; a row index past the end yields an empty
        // value instead of reading outside the deque.
        if (!index.isValid() || index.row() >= int(rows.size()) || index.column() < 0 || index.column() > 7)
            return {};
        const ResponseRow& row = rows[std::size_t(index.row())];
        const int column = index.column();
        switch (role) {
        case Qt::DisplayRole:
        // The tooltip repeats the cell, which gives access to the full text where a long payload
        // or summary is elided.
        case Qt::ToolTipRole: return row.cells[std::size_t(column)];
        case Qt::FontRole:
            if (column == 4)
                return commandFont;
            if (column == 6)
                return dataFont;
            return {};
        case Qt::TextAlignmentRole: return column <= 5 ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
        // Looked up on each request from the current colours, which is why a theme change needs no
        // reformatting of rows.
        case Qt::ForegroundRole: return QBrush(foreground(row, column));
        default: return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section >= 0 && section < int(headers.size()))
            return headers[std::size_t(section)];
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    // Appends the new rows and keeps the newest rowLimit, in one reset.
    void append(std::vector<ResponseRow>&& added)
    {
        // The reset brackets both the appending and the trimming, so the view never sees row
        // numbers shift halfway. It also means the view's selection is lost with each batch.
        beginResetModel();
        for (ResponseRow& row : added)
            rows.push_back(std::move(row));
        // With 950 rows and 200 new ones there are 1150, so the oldest 150 go and 1000 remain.
        if (rows.size() > std::size_t(rowLimit))
            rows.erase(rows.begin(), rows.begin() + std::ptrdiff_t(rows.size() - std::size_t(rowLimit)));
        endResetModel();
    }

    void clear()
    {
        // Nothing to remove means no reset, which spares the view a needless rebuild.
        if (rows.empty())
            return;
        beginResetModel();
        rows.clear();
        endResetModel();
    }

    ThemeColors colors;
    std::array<QString, 8> headers;
    std::deque<ResponseRow> rows;

private:
    QColor foreground(const ResponseRow& row, int column) const
    {
        switch (column) {
        case 0:
        case 5: return colors.muted;
        case 4: return colors.accent;
        case 7:
            return row.readingTone == Tone::Danger ? colors.danger
                : row.readingTone == Tone::Warning ? colors.warning
                                                   : colors.accent;
        default: return colors.text;
        }
    }

    QFont commandFont;
    QFont dataFont;
};

}  // namespace

// Returns the page without a parent, so the caller takes ownership. The service may be null; the
// page then works but stays empty.
QWidget* createResponsePage(PageContext context)
{
    AsyncDeviceService* front = context.service;
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(10);

    QVBoxLayout* cardLayout = nullptr;
    QFrame* card = widgets::card(QStringLiteral("电机应答数据"), cardLayout);
    pageLayout->addWidget(card, 1);
    cardLayout->addWidget(widgets::label(
        QStringLiteral("显示通信板转发且与当前通信板、CAN 通道、电机 ID 匹配的应答帧。未知字段保留原始十六进制数据。"),
        QStringLiteral("muted")));

    auto* pause = new QCheckBox(i18n::text(QStringLiteral("暂停显示")));
    auto* autoScroll = new QCheckBox(i18n::text(QStringLiteral("自动滚动")));
    autoScroll->setChecked(true);
    QPushButton* clear = widgets::button(QStringLiteral("清空列表"), QString());
    QLabel* count = widgets::label(QStringLiteral("已接收 0 帧 / 显示 0 行"), QStringLiteral("muted"));
    // The counter grows with the counts: on one line it takes the room it
    // needs, wrapped it would break off its last word.
    count->setWordWrap(false);
    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    controls->addWidget(pause);
    controls->addWidget(autoScroll);
    controls->addWidget(clear);
    controls->addStretch();
    controls->addWidget(count);
    cardLayout->addLayout(controls);

    auto* model = new ResponseTableModel(page);
    // The model is the page's child and its event filter at once, so it lives as long as the
    // events it listens for.
    page->installEventFilter(model);
    auto* table = new QTableView;
    table->setObjectName(QStringLiteral("responseTable"));
    table->setModel(model);
    table->setAlternatingRowColors(true);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(30);
    // Fixed rows: no per-row size work after each reset.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setTextElideMode(Qt::ElideRight);
    table->setMouseTracking(true);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setStretchLastSection(false);
    for (int column = 0; column < 8; ++column)
        table->setColumnWidth(column, columnWidths[column]);
    cardLayout->addWidget(table, 1);

    // Each lambda holds its own reference, so the queue lives until the last of the connections is
    // gone.
    auto queue = std::make_shared<ResponseQueue>();
    const auto showCount = [count, queue](int shown) {
        count->setText(i18n::text(QStringLiteral("已接收 %1 帧 / 显示 %2 行")).arg(queue->received).arg(shown));
    };

    if (front) {
        QObject::connect(front, &AsyncDeviceService::responseFrame, page, [front, pause, queue](const CanFrame& frame) {
            ++queue->received;
            // Paused frames are counted but not kept, so they do not appear after resuming. Frames
            // queued before the pause still drain into the table.
            if (pause->isChecked())
                return;
            // A full queue gives up its oldest frame, so what remains is the newest 2000.
            if (queue->pending.size() >= queueLimit)
                queue->pending.pop_front();
            // The address is stored with the frame because the service may point at another board
            // by the time the row is formatted.
            queue->pending.emplace_back(frame, front->address.ip);
        });
    }

    auto* drain = new QTimer(page);
    drain->setObjectName(QStringLiteral("responseDrainTimer"));
    drain->setInterval(drainIntervalMs);
    QObject::connect(drain, &QTimer::timeout, page, [page, table, model, autoScroll, queue, showCount] {
        // The timer keeps running while the page is hidden; frames wait in the queue and are
        // formatted once it is visible again.
        if (!page->isVisible())
            return;
        if (!queue->pending.empty()) {
            const int n = std::min(int(queue->pending.size()), rowsPerDrain);
            std::vector<ResponseRow> added;
            added.reserve(std::size_t(n));
            for (int i = 0; i < n; ++i) {
                // These are references into the queue, so the row must be formatted before
                // pop_front removes the entry.
                const auto& [frame, ip] = queue->pending.front();
                added.push_back(formatRow(frame, ip));
                queue->pending.pop_front();
            }
            model->append(std::move(added));
            if (autoScroll->isChecked())
                table->scrollToBottom();
        }
        // Runs even when nothing was queued, because the received count also rises while the
        // display is paused.
        showCount(model->rowCount());
    });
    QObject::connect(clear, &QPushButton::clicked, page, [model, queue, count] {
        // Both stores must be emptied, or the next timer step would bring waiting frames back into
        // the cleared table. The received total is kept on purpose of the label below.
        queue->pending.clear();
        model->clear();
        count->setText(i18n::text(QStringLiteral("已接收 %1 帧 / 显示 0 行")).arg(queue->received));
    });
    drain->start();
    return page;
}

}  // namespace fenmoor::ui

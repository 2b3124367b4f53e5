/*
 * Reads a joint's fault record and short diagnostic values over the device service, and shows them
 * as text and as stacked charts. One request runs at a time: step, command and payload describe
 * it, and a single timer drives both resends and polling. A download confirms that the joint is
 * stopped, reads the summary, fetches chunks until recordSize bytes are there, then parses and
 * shows them. Success, failure and cancelling all end in Finish, which returns to Idle and drops
 * the partial download but leaves the displayed record alone. The charts share one time axis in
 * which zero is the trigger.
 */
#include "ui/pages/FaultLogDialog.h"

#include "core/protocol/StatusWordCatalog.h"
#include "core/services/AsyncDeviceService.h"

#include <QDateTime>
#include <QFileDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStringList>
#include <QVBoxLayout>
#include <QtEndian>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

namespace {

// One chart: its value-axis label and the channels it draws.
struct PlotGroup {
    // UTF-8 text, so it has to be read with fromUtf8; the labels contain Chinese characters and a
    // degree sign.
    const char* label;
    // Index of the group's first channel, used both for FieldNames and for the columns of a sample
    // row.
    int first;
    int count;
};

// The groups cover channels 0 to 11 without gaps, in the order of the sample row. BuildCharts
// makes one chart per entry and ShowRecord pairs plots[i] with groups[i], so both depend on this
// order.
constexpr PlotGroup groups[] = {
    {"位置 / rad", 0, 2},   {"速度 / rad/s", 2, 2}, {"力矩字段 / Nm", 4, 2},
    {"母线电压 / V", 6, 1}, {"温度 / °C", 7, 2},    {"三相电流 / A", 9, 3},
};

// Indexed by a graph's position within its chart, so a group may hold at most three channels
// unless colours are added.
constexpr const char* graphColours[] = {"#2563eb", "#dc2626", "#0f766e"};

constexpr int joinedState = 2;  // connectionState of a connected joint
// A record reply has 64 bytes and its data starts at byte 8, which leaves 56 for one chunk.
constexpr int maxChunk = 56;

// The summary request is a single zero byte. It shares command 29 with the chunk request, and
// Receive tells the replies apart by their first byte: 0 for a summary, 2 for a chunk.
QByteArray summaryRequest() { return QByteArray(1, '\0'); }

// Reads little-endian whatever the host's byte order: bytes 34 12 give 0x1234. There is no bounds
// check; callers rely on the payload size having been checked in Receive.
std::uint16_t u16(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

std::uint32_t u32(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

// Fixes the byte order on the integer first and then copies the bits, since a pointer cast would
// break the aliasing rules. Bytes 00 00 80 3F give 1.0.
float f32(const QByteArray& bytes, int offset)
{
    const std::uint32_t raw = u32(bytes, offset);
    float value = 0;
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

QString SummaryText(const FaultLog::Info& info, int nodeId)
{
    // A nodeId of 0 stands for no known joint, as with a record opened from a file; the text then
    // leaves out the joint number.
    QString text = QStringLiteral("序号 %1  |  状态 %2  |  触发 tick %3 ms  |  前窗 %4 ms / 后窗 %5 ms\n")
                       .arg(info.sequence)
                       .arg(info.state)
                       .arg(info.triggerTick)
                       .arg(info.preSamples)
                       .arg(info.postSamples);
    text += nodeId != 0 ? QStringLiteral("按当前 J%1 解析故障 ").arg(nodeId) : QStringLiteral("故障 ");
    return text + FaultLog::DescribeFault(info, nodeId);
}

// "name value" for each channel of one row, joined with " · ".
QString channelValues(const FaultLog::Row& row, int digits)
{
    // digits counts significant digits, not decimals: with 5, the value 3.14159 becomes 3.1416.
    QStringList parts;
    for (int channel = 0; channel < FaultLog::ChannelCount; ++channel)
        parts.append(QStringLiteral("%1 %2").arg(QString::fromLatin1(FaultLog::FieldNames[std::size_t(channel)]),
                                                 QString::number(row[std::size_t(channel)], 'g', digits)));
    return parts.join(QStringLiteral("  ·  "));
}

// Codes 0, 4 and 5 do not get here, because ReceiveRecordReply handles them itself.
QString statusText(int status)
{
    switch (status) {
    case 1: return QStringLiteral("关节没有已提交的录波记录");
    case 2: return QStringLiteral("关节拒绝录波请求格式或范围");
    case 3: return QStringLiteral("关节录波保存或读取失败");
    default: return QStringLiteral("未知录波状态 %1").arg(status);
    }
}

}  // namespace

// ---- construction -----------------------------------------------------------

FaultLogDialog::FaultLogDialog(fenmoor::AsyncDeviceService* front, QWidget* parent) : QDialog(parent), service(front)
{
    setWindowTitle(QStringLiteral("故障录波与诊断"));
    resize(1050, 820);
    // Fires once per start, so the resend or the poll that follows a timeout has to start it
    // again.
    replyTimer.setSingleShot(true);

    // Both pickers return an empty string when the user cancels.
    chooseOpenFile = [](QWidget* owner) {
        return QFileDialog::getOpenFileName(owner, QStringLiteral("打开录波 BIN"), QString(),
                                            QStringLiteral("录波 BIN (*.bin);;所有文件 (*)"));
    };
    chooseExportFolder = [](QWidget* owner) {
        return QFileDialog::getExistingDirectory(owner, QStringLiteral("选择录波导出目录"), QString(),
                                                 QFileDialog::ShowDirsOnly);
    };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    headerLabel = new QLabel(this);
    layout->addWidget(headerLabel);

    auto* grid = new QGridLayout;
    // slot is the address of the member pointer that receives the new button. A null name leaves
    // the object name unset.
    struct ButtonSpec {
        QPushButton** slot;
        const char* text;
        const char* name;
    };
    const ButtonSpec specs[] = {
        {&readButton, "停机后读取录波", "readFaultLog"},
        {&summaryButton, "读取录波摘要", "queryFaultSummary"},
        {&openButton, "打开 BIN", nullptr},
        {&exportButton, "导出 BIN / CSV", nullptr},
        {&cancelButton, "取消请求", nullptr},
        {&statusButton, "关节状态", nullptr},
        {&countersButton, "CAN 计数", "queryCanCounters"},
        {&calibrationButton, "输入校准信息", "queryInputCalibration"},
    };
    for (int position = 0; position < int(std::size(specs)); ++position) {
        auto* button = new QPushButton(QString::fromUtf8(specs[position].text), this);
        if (specs[position].name)
            button->setObjectName(QString::fromLatin1(specs[position].name));
        *specs[position].slot = button;
        // Four buttons to a row: position 5 lands in row 1, column 1.
        grid->addWidget(button, position / 4, position % 4);
    }
    summaryButton->setToolTip(QStringLiteral("读取最新记录的序号、故障、触发时间和前后窗口，不下载波形。"));
    layout->addLayout(grid);

    statusLabel = new QLabel(QStringLiteral("选择关节后可读取最新提交的记录，也可打开本地 BIN。"), this);
    statusLabel->setObjectName(QStringLiteral("faultLogStatus"));
    statusLabel->setWordWrap(true);
    layout->addWidget(statusLabel);

    progressBar = new QProgressBar(this);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    layout->addWidget(progressBar);

    summaryLabel = new QLabel(this);
    summaryLabel->setWordWrap(true);
    summaryLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(summaryLabel);

    hintLabel = new QLabel(QStringLiteral("横轴以故障触发为零点，采样边界约有一个周期的量化误差。"), this);
    hintLabel->setWordWrap(true);
    layout->addWidget(hintLabel);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* holder = new QWidget;
    // The charts and their layout have to be in place before setWidget, as QScrollArea requires
    // the layout to be added first.
    BuildCharts(holder);
    scroll->setWidget(holder);
    layout->addWidget(scroll, 1);

    RefreshHeader();
    if (service)
        connect(service, &fenmoor::AsyncDeviceService::stateChanged, this, &FaultLogDialog::RefreshHeader);

    // Request engine.
    connect(readButton, &QPushButton::clicked, this, [this] { StartRead(true); });
    connect(summaryButton, &QPushButton::clicked, this, [this] { StartRead(false); });
    connect(openButton, &QPushButton::clicked, this, &FaultLogDialog::OpenBin);
    connect(exportButton, &QPushButton::clicked, this, &FaultLogDialog::Export);
    // Cancelling is local: nothing is sent to the joint, and a reply that still arrives is dropped
    // because the step is Idle.
    connect(cancelButton, &QPushButton::clicked, this, [this] { Finish(QStringLiteral("已取消请求")); });
    connect(statusButton, &QPushButton::clicked, this, [this] { StartQuery(51); });
    connect(countersButton, &QPushButton::clicked, this, [this] { StartQuery(53); });
    connect(calibrationButton, &QPushButton::clicked, this, [this] { StartQuery(50); });
    connect(&replyTimer, &QTimer::timeout, this, [this] { ReplyTimedOut(); });
    if (service) {
        connect(service, &fenmoor::AsyncDeviceService::responseFrame, this, &FaultLogDialog::Receive);
        connect(service, &fenmoor::AsyncDeviceService::stateChanged, this, &FaultLogDialog::ServiceStateChanged);
        // Ignores the new value in the signal and works out the button states again from the
        // service's current fields and the running step.
        const auto activity = [this](bool) { SetWorking(step != Step::Idle); };
        connect(service, &fenmoor::AsyncDeviceService::linearityStateChanged, this, activity);
        connect(service, &fenmoor::AsyncDeviceService::motionStateChanged, this, activity);
        connect(service, &fenmoor::AsyncDeviceService::angleErrorQueryStateChanged, this, activity);
    }
    // Sets the first button states. Export stays disabled until a record has been loaded.
    SetWorking(false);
}

FaultLogDialog::~FaultLogDialog() = default;

void FaultLogDialog::BuildCharts(QWidget* holder)
{
    auto* column = new QVBoxLayout(holder);
    for (const PlotGroup& group : groups) {
        auto* plot = new QCustomPlot(holder);
        plot->setMinimumHeight(200);
        plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
        // Dragging and zooming change the time axis only; the value axis keeps the range that
        // ShowRecord computes.
        plot->axisRect()->setRangeDrag(Qt::Horizontal);
        plot->axisRect()->setRangeZoom(Qt::Horizontal);
        plot->xAxis->setLabel(QStringLiteral("相对触发时间 / ms"));
        plot->yAxis->setLabel(QString::fromUtf8(group.label));
        plot->legend->setVisible(true);
        // Fixed side margins, so that the stacked time axes line up.
        plot->axisRect()->setAutoMargins(QCP::msTop | QCP::msBottom);
        plot->axisRect()->setMargins(QMargins(72, 0, 16, 0));
        for (int i = 0; i < group.count; ++i) {
            QCPGraph* graph = plot->addGraph();
            graph->setName(QString::fromLatin1(FaultLog::FieldNames[std::size_t(group.first + i)]));
            QPen pen(QColor(QString::fromLatin1(graphColours[i])));
            pen.setWidthF(1.3);
            pen.setStyle(Qt::SolidLine);
            graph->setPen(pen);
        }

        auto* zero = new QCPItemStraightLine(plot);
        // A straight line item runs on without end through its two points, so equal x values make
        // a vertical line over the full height. The cursor is built the same way and moved by
        // changing both x values.
        zero->point1->setCoords(0, 0);
        zero->point2->setCoords(0, 1);
        QPen zeroPen(QColor(QStringLiteral("#64748b")));
        zeroPen.setWidthF(1);
        zeroPen.setStyle(Qt::DashLine);
        zero->setPen(zeroPen);

        auto* cursor = new QCPItemStraightLine(plot);
        cursor->point1->setCoords(0, 0);
        cursor->point2->setCoords(0, 1);
        QPen cursorPen(QColor(QStringLiteral("#374151")));
        cursorPen.setWidthF(1);
        cursorPen.setStyle(Qt::DotLine);
        cursor->setPen(cursorPen);
        cursor->setVisible(false);
        // The cursor has a buffered layer of its own: moving it redraws that
        // layer only, not the 1500-point graphs beneath.
        plot->addLayer(QStringLiteral("cursor"), plot->layer(QStringLiteral("main")), QCustomPlot::limAbove);
        plot->layer(QStringLiteral("cursor"))->setMode(QCPLayer::lmBuffered);
        cursor->setLayer(QStringLiteral("cursor"));

        // Reports a drag or zoom of this time axis, so that CoupleRange can copy the range to the
        // other charts.
        connect(plot->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
                [this, plot](const QCPRange&) { CoupleRange(plot); });
        connect(plot, &QCustomPlot::mouseMove, this, [this, plot](QMouseEvent* event) { MoveCursor(plot, event); });

        column->addWidget(plot);
        // The three lists grow together, so one index means the same chart in each of them, and
        // the same entry in groups.
        plots.append(plot);
        zeroLines.append(zero);
        cursorLines.append(cursor);
    }
}

void FaultLogDialog::keyPressEvent(QKeyEvent* event)
{
    // Embedded as a page, Escape must not hide it the way it closes a dialog.
    if (!isWindow() && event->matches(QKeySequence::Cancel)) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void FaultLogDialog::RefreshHeader()
{
    // Without a connected joint the header says offline viewing, as a local file can still be
    // shown.
    if (service && service->connectionState == joinedState) {
        const fenmoor::DeviceAddress& address = service->address;
        headerLabel->setText(QStringLiteral("%1 / CAN %2 / M%3").arg(address.ip).arg(address.channel).arg(address.id));
    } else {
        headerLabel->setText(QStringLiteral("离线查看"));
    }
}

// ---- request engine ---------------------------------------------------------

bool FaultLogDialog::JointUsable() const
{
    // Checked before each send, resends included, so a joint that becomes busy, powered or
    // disconnected during a download stops it at the next request.
    return service && service->connectionState == joinedState && service->operation == fenmoor::DeviceOperation::Idle
        && service->powerState == 0 && !service->motionActive && !service->angleErrorQueryActive;
}

FaultLogDialog::Watched FaultLogDialog::WatchedState() const
{
    // A copy of the fields whose change should end a request. Without a service it keeps its
    // default values, so two such copies compare as unchanged.
    Watched state;
    if (service) {
        state.connectionState = service->connectionState;
        state.enabled = service->enabled;
        state.powerState = service->powerState;
        state.operation = service->operation;
        state.address = service->address;
    }
    return state;
}

void FaultLogDialog::StartRead(bool download)
{
    // Read when the summary arrives, to decide whether to stop there or go on with the chunks.
    downloadWanted = download;
    restartCount = 0;
    downloaded.clear();
    commitWait.invalidate();
    progressBar->setValue(0);
    // Has to come before Request: if sending fails, Finish runs inside that call and enables the
    // buttons again, and a later SetWorking(true) would leave them disabled.
    SetWorking(true);
    // Taken before the first send, as ServiceStateChanged compares against it while the request
    // runs.
    watched = WatchedState();
    if (download) {
        statusLabel->setText(QStringLiteral("正在确认关节停机状态…"));
        Request(Step::ConfirmStopped, 51, {});
    } else {
        statusLabel->setText(QStringLiteral("正在查询录波概要…"));
        Request(Step::Summary, 29, summaryRequest());
    }
}

void FaultLogDialog::StartQuery(int queryCommand)
{
    // Same order as in StartRead: buttons first, then the snapshot, then the request, which may
    // already finish within the call.
    SetWorking(true);
    watched = WatchedState();
    statusLabel->setText(QStringLiteral("正在查询 V3 诊断信息…"));
    Request(Step::Query, queryCommand, {});
}

void FaultLogDialog::Request(Step next, int nextCommand, const QByteArray& nextPayload)
{
    // The request is stored so that a timeout can send the same bytes again. Resetting sendCount
    // gives each step, and each chunk, its own set of attempts.
    step = next;
    command = nextCommand;
    payload = nextPayload;
    sendCount = 0;
    SendPending();
}

void FaultLogDialog::SendPending()
{
    // Counted before the send, so the first attempt is 1. ReplyTimedOut resends while the count is
    // at most 3, which makes four sends in all.
    ++sendCount;
    if (!JointUsable()) {
        Finish(QStringLiteral("发送请求失败，请检查转接板连接"));
        return;
    }
    service->sendDiagnostic(fenmoor::Command(command), payload);
    replyTimer.start(replyWindowMs);
}

void FaultLogDialog::RequestChunk()
{
    // The bytes received so far double as the next offset, so there is no separate position to
    // keep in step. A 130-byte record is fetched as 56, 56 and 18 bytes.
    const std::uint32_t offset = std::uint32_t(downloaded.size());
    chunkLength = int(std::min<std::uint32_t>(info.recordSize - offset, maxChunk));
    Request(Step::Chunk, 29, FaultLog::ReadRequest(offset, info.sequence, chunkLength));
}

void FaultLogDialog::ReplyTimedOut()
{
    // While waiting for the commit, the timer is a polling interval and not a missed reply, so the
    // summary is simply asked for again.
    if (step == Step::WaitCommit) {
        Request(Step::Summary, 29, summaryRequest());
    } else if (sendCount <= 3) {
        SendPending();
    } else if (step == Step::Query && command == 50) {
        // When command 50 stays unanswered after its four sends, command 38 is tried with four of
        // its own. ReceiveQuery decodes both replies in the same way.
        Request(Step::Query, 38, {});
    } else {
        Finish(QStringLiteral("命令 %1 应答超时。请检查关节连接、数据段速率和固件支持。").arg(command));
    }
}

void FaultLogDialog::Finish(const QString& text)
{
    // The timer is stopped first, so that no resend follows once the step is Idle. recordBytes is
    // not touched: a failed or cancelled read leaves the previous record on display and ready for
    // export.
    replyTimer.stop();
    step = Step::Idle;
    downloaded.clear();
    statusLabel->setText(text);
    SetWorking(false);
}

void FaultLogDialog::SetWorking(bool working)
{
    // The five request buttons need a connected, idle and unpowered joint. Opening a file needs
    // only that no request is running, and export also needs a loaded record.
    const bool ready = service && service->connectionState == joinedState
        && service->operation == fenmoor::DeviceOperation::Idle && service->powerState == 0 && !service->motionActive
        && !service->angleErrorQueryActive && !service->linearityActive;
    for (QPushButton* button : {readButton, summaryButton, statusButton, countersButton, calibrationButton})
        button->setEnabled(ready && !working);
    openButton->setEnabled(!working);
    exportButton->setEnabled(!working && !recordBytes.isEmpty());
    cancelButton->setEnabled(working);
}

void FaultLogDialog::ServiceStateChanged()
{
    // The front also announces snapshots in which nothing changed; only a
    // real change of the joint's state ends a running request.
    if (step != Step::Idle && WatchedState() != watched)
        Finish(QStringLiteral("设备状态变化，请重新发起诊断"));
    SetWorking(step != Step::Idle);
}

void FaultLogDialog::Receive(const fenmoor::CanFrame& frame)
{
    // Frames that do not fit the running step are ignored without stopping the timer, so an
    // unrelated frame neither ends the request nor delays the resend.
    if (step == Step::Idle || step == Step::WaitCommit || int(frame.command) != command)
        return;
    const bool shortReply = step == Step::ConfirmStopped || step == Step::Query;
    // Status and query replies have exactly 8 bytes, record replies 64. The fixed offsets read
    // further on depend on this check.
    if (frame.payload.size() != (shortReply ? 8 : 64))
        return;
    if (step == Step::Summary && frame.payload[0] != 0)
        return;
    if (step == Step::Chunk && frame.payload[0] != 2)
        return;

    if (step == Step::ConfirmStopped) {
        replyTimer.stop();
        // The first 16-bit word is the joint's state, and 0 means stopped. Anything else ends the
        // read before the record is requested.
        if (u16(frame.payload, 0) != 0)
            Finish(QStringLiteral("关节尚未停机，请停机后读取录波"));
        else
            Request(Step::Summary, 29, summaryRequest());
    } else if (step == Step::Query) {
        ReceiveQuery(frame);
    } else {
        ReceiveRecordReply(frame);
    }
}

void FaultLogDialog::ReceiveQuery(const fenmoor::CanFrame& frame)
{
    replyTimer.stop();
    const QByteArray& reply = frame.payload;
    QString text;
    // Reply to command 51: the state at byte 0, the fault word at byte 2 and the bus voltage as a
    // float at byte 4.
    if (command == 51) {
        const std::uint16_t faults = u16(reply, 2);
        text = QStringLiteral("关节状态 %1（0 停机 / 1 输入校准 / 2 运行 / 3 输出校准）  |  母线 %2 V  |  故障字 %3")
                   .arg(u16(reply, 0))
                   .arg(double(f32(reply, 4)), 0, 'f', 2)
                   .arg(fenmoor::statusWordHex(faults));
        if (faults != 0)
            text += QLatin1Char('\n') + fenmoor::statusWordLines(faults, frame.node, true).join(QLatin1Char('\n'));
    } else if (command == 53) {
        text = QStringLiteral("关节 CAN 收帧 %1  |  发帧 %2").arg(u32(reply, 0)).arg(u32(reply, 4));
    } else {
        // Reached for command 50 and for its fallback 38. The phase order is signed, so a raw
        // value of 0xFFFFFFFF is shown as -1.
        text = QStringLiteral("校准相序 %1  |  电气角度 %2 rad")
                   .arg(qint32(u32(reply, 0)))
                   .arg(double(f32(reply, 4)), 0, 'g', 7);
    }
    Finish(text);
}

void FaultLogDialog::WaitForCommit(bool answeredSummary, int recordingState)
{
    replyTimer.stop();
    // The joint can answer this way in the middle of a download too. The next poll starts again at
    // the summary, so the partial data has to go.
    downloaded.clear();
    // Started on the first such answer and left running over the later polls, so the limit applies
    // to the whole wait and not to one poll. A valid summary or a new read resets it.
    if (!commitWait.isValid())
        commitWait.start();
    if (commitWait.elapsed() > commitLimitMs) {
        Finish(QStringLiteral("等待录波提交超过 30 秒。关节停稳后可重新查询。"));
        return;
    }
    step = Step::WaitCommit;
    QString text = QStringLiteral("关节正在采集后窗或等待保存");
    // Only a summary reply carries the recording state; in a chunk reply the same byte belongs to
    // the data.
    if (answeredSummary)
        text += QStringLiteral("，录波状态 %1…").arg(recordingState);
    statusLabel->setText(text);
    replyTimer.start(commitPollMs);
}

void FaultLogDialog::ReceiveRecordReply(const fenmoor::CanFrame& frame)
{
    const QByteArray& reply = frame.payload;
    const int status = std::uint8_t(reply[1]);
    const bool summary = step == Step::Summary;

    // Status 4 means the record is not committed yet. This is the one outcome that keeps the
    // request alive by polling.
    if (status == 4) {
        WaitForCommit(summary, std::uint8_t(reply[44]));
        return;
    }
    if (status == 5) {
        replyTimer.stop();
        // Status 5 means that the record changed during the download. The read starts over from a
        // new summary, twice at most; the third change ends it, as does this status in reply to a
        // summary.
        if (!summary && restartCount <= 1) {
            ++restartCount;
            downloaded.clear();
            progressBar->setValue(0);
            Request(Step::Summary, 29, summaryRequest());
        } else {
            Finish(QStringLiteral("下载期间记录多次变化，请重新读取"));
        }
        return;
    }
    if (status != 0) {
        replyTimer.stop();
        Finish(statusText(status));
        return;
    }

    if (summary) {
        replyTimer.stop();
        QString error;
        if (!FaultLog::ParseInfo(reply, info, error)) {
            Finish(error);
            return;
        }
        commitWait.invalidate();
        statusLabel->setText(SummaryText(info, frame.node));
        // For a summary-only request the text is copied to the summary label before Finish
        // replaces the status label.
        if (!downloadWanted) {
            summaryLabel->setText(statusLabel->text());
            // Byte 51 of the summary must be 1 for a download, because each chunk request names
            // the sequence number it belongs to.
            Finish(QStringLiteral("录波摘要已更新；点击停机后读取录波下载波形。"));
        } else if (std::uint8_t(reply[51]) == 1) {
            downloaded.clear();
            // The final size is known from the summary, so the buffer does not have to grow with
            // each chunk.
            downloaded.reserve(qsizetype(info.recordSize));
            RequestChunk();
        } else {
            Finish(QStringLiteral("当前固件不支持带序号读取，请更新关节录波固件"));
        }
        return;
    }

    // A late or repeated reply to an earlier chunk: keep waiting for ours.
    if (u32(reply, 2) != std::uint32_t(downloaded.size()))
        return;
    replyTimer.stop();
    // Must equal the length asked for, which is shorter for the last chunk. As chunkLength is at
    // most 56, the append below ends within the 64-byte reply.
    if (std::uint8_t(reply[6]) != chunkLength) {
        Finish(QStringLiteral("录波分包长度无效"));
        return;
    }
    downloaded.append(reply.constData() + 8, chunkLength);
    // Widened to 64 bits so that the multiplication by 100 cannot overflow. 112 of 130 bytes show
    // as 86 percent.
    progressBar->setValue(int(qint64(downloaded.size()) * 100 / qint64(info.recordSize)));
    if (std::uint32_t(downloaded.size()) < info.recordSize) {
        RequestChunk();
        return;
    }
    FaultLog::Record parsed;
    QString error;
    // The summary is handed to the parser along with the bytes. If parsing fails, ShowRecord is
    // not reached and the earlier record stays on display.
    if (!FaultLog::ParseRecord(downloaded, parsed, error, &info)) {
        Finish(error);
        return;
    }
    // The bytes go in as a separate value, since Finish clears downloaded right afterwards while
    // recordBytes has to keep them for export.
    ShowRecord(QByteArray(downloaded), std::move(parsed), true);
    Finish(QStringLiteral("录波读取完成，已核对序号、头部和采样区 CRC"));
}

// ---- views ------------------------------------------------------------------

void FaultLogDialog::ShowRecord(QByteArray bytes, FaultLog::Record shown, bool live)
{
    recordBytes = std::move(bytes);
    record.info = shown.info;
    record.snapshot = shown.snapshot;
    record.samples = std::move(shown.samples);
    liveRecord = live;
    // The session is captured with the record, so connecting to another joint later does not alter
    // what is stored for this one.
    recordSession = service ? service->session : fenmoor::DeviceSession{};
    // For a record opened from a file the rate is 0, whatever the current connection uses.
    exportDataRate = live ? quint32(recordSession.bitrate) : 0;
    loadedAt = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));

    // A record opened from a file gets joint number 0, so its faults are not attributed to the
    // joint that happens to be connected.
    summaryLabel->setText(SummaryText(record.info, live ? recordSession.address.id : 0) + QStringLiteral("\n触发快照  ")
                          + channelValues(record.snapshot, 6));
    hintLabel->setText(QStringLiteral("横轴以触发为零点。p_des、v_des 和 t_des 为录波字段，含义随关节控制模式变化。"));

    const qsizetype rows = qsizetype(record.samples.size());
    const double pre = double(record.info.preSamples);
    QVector<double> keys(rows);
    // Rows count as one millisecond each, with the trigger at row preSamples: with 500 of them,
    // row 0 is at -500 and row 500 at 0.
    for (qsizetype i = 0; i < rows; ++i)
        keys[i] = double(i) - pre;

    QVector<double> values(rows);
    for (int chart = 0; chart < plots.size(); ++chart) {
        QCustomPlot* plot = plots[chart];
        const PlotGroup& group = groups[chart];
        // Starting from opposite infinities makes an empty range recognisable: without a finite
        // value, lowest stays above highest and the axis falls back to -1 to 1.
        double lowest = std::numeric_limits<double>::infinity();
        double highest = -std::numeric_limits<double>::infinity();
        for (int i = 0; i < group.count; ++i) {
            const std::size_t channel = std::size_t(group.first + i);
            for (qsizetype row = 0; row < rows; ++row) {
                const double value = record.samples[std::size_t(row)][channel];
                values[row] = value;
                // NaN and infinite values still go to the graph, but are kept out of the limits,
                // where they would spoil the axis range.
                if (std::isfinite(value)) {
                    lowest = std::min(lowest, value);
                    highest = std::max(highest, value);
                }
            }
            // The last argument says that the keys are already sorted, which holds as they rise by
            // one per row. values can then be refilled for the next channel, because the graph
            // keeps its own copy.
            plot->graph(i)->setData(keys, values, true);
        }
        if (!(lowest <= highest)) {
            plot->yAxis->setRange(-1, 1);
        } else if (highest - lowest < 1e-9) {
            // A flat channel keeps a readable band around its value.
            plot->yAxis->setRange(lowest - 1, lowest + 1);
        } else {
            plot->yAxis->setRange(lowest, highest);
        }
        if (rows > 0) {
            // The loop gives each chart the same time range itself, so the signal is blocked to
            // keep CoupleRange from running once per chart.
            const QSignalBlocker blocker(plot->xAxis);
            plot->xAxis->setRange(keys.first(), keys.last());
        }
        // The cursor still marks a time in the previous record, so it stays hidden until the mouse
        // moves over a chart again.
        cursorLines[chart]->setVisible(false);
        plot->replot(QCustomPlot::rpQueuedReplot);
    }
    progressBar->setValue(100);
}

void FaultLogDialog::CoupleRange(QCustomPlot* source)
{
    const QCPRange range = source->xAxis->range();
    for (QCustomPlot* plot : std::as_const(plots)) {
        if (plot == source)
            continue;
        // With its signals blocked, the other axis does not report the new range, which would
        // otherwise call this method again for each chart in turn.
        const QSignalBlocker blocker(plot->xAxis);
        plot->xAxis->setRange(range);
        plot->replot(QCustomPlot::rpQueuedReplot);
    }
}

void FaultLogDialog::MoveCursor(QCustomPlot* source, QMouseEvent* event)
{
    if (recordBytes.isEmpty() || record.samples.empty())
        return;
    // Pixel to milliseconds relative to the trigger, using the axis of the chart under the mouse.
    const double key = source->xAxis->pixelToCoord(std::round(event->position().x()));
    const qint64 pre = qint64(record.info.preSamples);
    const qint64 last = qint64(record.samples.size()) - 1;
    // Adds the pre-trigger count to get a row, then clamps to the samples. With 500 pre-trigger
    // rows out of 1500, 3.6 ms gives row 504, shown as 4 ms; 2000 ms is clamped to row 1499, shown
    // as 999 ms.
    const qint64 index = std::clamp<qint64>(pre + qint64(std::llround(key)), 0, last);
    const qint64 relative = index - pre;
    hintLabel->setText(
        QStringLiteral("%1 ms  |  %2").arg(relative).arg(channelValues(record.samples[std::size_t(index)], 5)));
    // The cursors of the whole stack move together, whichever chart the mouse is over.
    for (QCPItemStraightLine* cursor : std::as_const(cursorLines)) {
        cursor->point1->setCoords(double(relative), 0);
        cursor->point2->setCoords(double(relative), 1);
        cursor->setVisible(true);
    }
    // Queued like a replot, so that a burst of mouse moves redraws once.
    if (cursorRedrawQueued)
        return;
    cursorRedrawQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before redrawing, so that a later mouse move can queue the next redraw.
            cursorRedrawQueued = false;
            for (QCustomPlot* plot : std::as_const(plots))
                plot->layer(QStringLiteral("cursor"))->replot();
        },
        Qt::QueuedConnection);
}

// ---- factory ----------------------------------------------------------------

namespace fenmoor::ui {

QWidget* createFaultLogPage(PageContext context)
{
    // Created without a parent; whoever takes the page has to adopt or delete it. Once it is
    // embedded with the plain widget flag, isWindow() is false, which is what keyPressEvent tests
    // to ignore Escape.
    auto* page = new FaultLogDialog(context.service, nullptr);
    // A page, not a window of its own, once the main window adopts it.
    page->setWindowFlags(Qt::Widget);
    return page;
}

}  // namespace fenmoor::ui

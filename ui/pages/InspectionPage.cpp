/*
 * Builds the inspection page: thresholds and run controls, live state, nine measured values and a
 * panel for the record kept in the drive. Clicks call the AsyncDeviceService, and its signals come
 * back to small handlers that share one PageState. refresh() compares the service's state with
 * what the page saw last, and so detects a run beginning or ending and a change of joint. A start
 * goes from startClicked through the service to refresh and startAccepted, while a refusal comes
 * back through onMessage.
 */
#include "ui/pages/InspectionPage.h"

#include "core/protocol/StatusWordCatalog.h"
#include "core/services/AsyncDeviceService.h"
#include "core/services/RecordingService.h"
#include "ui/Localization.h"
#include "ui/Widgets.h"
#include "ui/pages/InspectionPageShared.h"

#include <QDoubleValidator>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace fenmoor::ui {

namespace inspection {

// Rows in display order, each with its index into TestResult::values. The two differ: index 8
// stands fifth, beside the other speed torque values. Each index from 0 to 8 must occur once, or a
// label pointer in PageState stays unset.
const std::array<ValueRow, 9> valueRows{{
    {0, "线性误差"},
    {1, "速度力矩最小值"},
    {2, "速度力矩最大值"},
    {3, "速度力矩波动范围"},
    {8, "速度力矩波动均值"},
    {4, "角度误差最大值"},
    {5, "位置力矩最小值"},
    {6, "位置力矩最大值"},
    {7, "位置力矩波动范围"},
}};

// Indices 0 and 4 are angles in degrees, the rest torques. The unit is joined on before
// translation, so i18n::text receives name and unit as one text.
QString valueName(const ValueRow& row)
{
    const bool degrees = row.index == 0 || row.index == 4;
    return i18n::text(QString::fromUtf8(row.name) + (degrees ? QStringLiteral(" / °") : QStringLiteral(" / N·m")));
}

// Bit `index` of validMask tells whether the value was collected. With a mask of 0x11, values 0
// and 4 are shown as numbers, such as 0.50000, and the other seven as a dash.
QString valueText(const TestResult& result, int index)
{
    if (!(result.validMask & (1u << index)))
        return QStringLiteral("—");
    return QString::number(double(result.values[std::size_t(index)]), 'f', 5);
}

// The grid goes by row, but the object name and the `labels` slot go by value index: the fifth row
// fills labels[8] and is named with the prefix and "8". Later code can therefore address a label
// without knowing the display order.
void addValueRows(QGridLayout* grid, const QString& prefix, std::array<QLabel*, 9>& labels)
{
    for (int row = 0; row < int(valueRows.size()); ++row) {
        const ValueRow& value = valueRows[std::size_t(row)];
        auto* name = new QLabel(valueName(value));
        name->setObjectName(QStringLiteral("muted"));
        name->setWordWrap(true);
        auto* shown = new QLabel(i18n::text("—"));
        shown->setObjectName(prefix + QString::number(value.index));
        shown->setWordWrap(true);
        shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(name, row, 0);
        grid->addWidget(shown, row, 1);
        labels[std::size_t(value.index)] = shown;
    }
}

QString firstLine(const QString& text)
{
    const qsizetype lineBreak = text.indexOf(QLatin1Char('\n'));
    return lineBreak < 0 ? text : text.left(lineBreak);
}

void setTone(QLabel* label, const QString& tone)
{
    label->setProperty("statusTone", tone);
    widgets::repolish(label);
}

// Shows 00:00:00 while the clock is invalid. For 3725 s, hours are 1, minutes 62 - 60 = 2 and
// seconds 5, giving 01:02:05. The clock itself is never paused: the shown time freezes because
// elapsedTimer stops calling this.
void showElapsed(PageState& state)
{
    const qint64 s = state.clock.isValid() ? state.clock.elapsed() / 1000 : 0;
    const qint64 hours = s / 3600;
    const qint64 minutes = s / 60 - hours * 60;
    state.elapsed->setText(i18n::text("测试用时  %1:%2:%3")
                               .arg(hours, 2, 10, QLatin1Char('0'))
                               .arg(minutes, 2, 10, QLatin1Char('0'))
                               .arg(s % 60, 2, 10, QLatin1Char('0')));
}

// Writes all nine labels, so a value the result does not mark as valid goes back to a dash instead
// of keeping an older number.
void fillValues(PageState& state, const TestResult& result)
{
    for (int i = 0; i < 9; ++i)
        state.values[std::size_t(i)]->setText(valueText(result, i));
}

namespace {

// The device service's own refusals of a start; the page shows them instead
// of pretending a test runs.
const char* const refusals[] = {
    "下线检查前请先连接单个节点、失能，并结束其他任务",
    "测试阈值无效",
    "正在获取下线记录",
};

QString stageName(int step)
{
    static const char* const names[] = {"未知状态",     "输入轴校准",   "输出轴校准",   "线性度检测",
                                        "速度力矩检测", "角度误差检测", "位置力矩检测", "检测完成"};
    // Checked before the array is indexed: the names cover steps 0 to 7 only.
    if (step < 0 || step > 7)
        return i18n::text("未知阶段");
    return i18n::text(QString::fromUtf8(names[step]));
}

// A plain function that statusWordLines can take as its translation callback.
QString translated(const QString& source) { return i18n::text(source); }

void clearStatusWord(PageState& state)
{
    state.statusWord->setText(i18n::text("未知状态"));
    setTone(state.statusWord, {});
}

void clearValues(PageState& state)
{
    for (QLabel* value : state.values)
        value->setText(QStringLiteral("—"));
}

// Field text a threshold may hold: a non-negative number up to 999999 with at
// most five decimals, in the C locale whatever the user's locale is.
bool acceptable(const QLineEdit* field)
{
    QString input = field->text().trimmed();
    if (input.isEmpty())
        return false;
    // validate() may change its arguments, hence the copy of the text. Intermediate, the verdict
    // on half-typed input, is refused as well.
    int position = 0;
    return field->validator()->validate(input, position) == QValidator::Acceptable;
}

// Checks all four fields before anything is sent and puts the focus in the first one that fails.
void startClicked(PageState& state)
{
    for (QLineEdit* field : state.thresholds) {
        if (!acceptable(field)) {
            state.info->setText(QStringLiteral("请完整填写四项非负测试阈值"));
            field->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    std::array<float, 4> values{};
    const QLocale c = QLocale::c();
    // Read in the C locale, like the validator, so a text that passed converts with a dot as the
    // decimal point. A float holds about seven digits, so a large threshold loses its last
    // decimals.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = c.toFloat(state.thresholds[i]->text().trimmed());

    // The display is reset and the clock started only once the service reports
    // the test running (see refresh): a refused start leaves the page as it is.
    state.requested.identity = state.context.identity ? *state.context.identity : Identity{};
    // Taken at the click together with the identity, because the operator may enter the next
    // device while the test runs.
    state.requested.address = state.front->address;
    // Raised before the call: onMessage and refresh ignore an answer that arrives while the flag
    // is down, even one given during the call itself.
    state.startRequested = true;
    state.front->startInspection(values);
}

// The service has switched to inspection after our start click.
void startAccepted(PageState& state)
{
    state.startRequested = false;
    // Results are saved under this copy. A later click that is refused overwrites `requested` but
    // not the snapshot of the run before it.
    state.snapshot = state.requested;
    state.info->setText(QStringLiteral("本次检测 · 未采集项目显示为 —"));
    state.clock.start();
    state.elapsedTimer->start();
    // Shows zero at once instead of waiting for the first tick.
    showElapsed(state);
    state.state->setText(i18n::text("未知状态"));
    clearStatusWord(state);
    clearValues(state);
}

// Ends a pending start when the service refuses it. The signal also carries other messages, so
// only an exact match with a listed refusal counts, and the comparison uses the untranslated text:
// a changed wording in the service must be changed in the list too.
void onMessage(PageState& state, const QString& message)
{
    if (!state.startRequested || state.front->operation == DeviceOperation::Inspection)
        return;
    for (const char* refusal : refusals) {
        if (message == QString::fromUtf8(refusal)) {
            state.startRequested = false;
            state.info->setText(i18n::text(message));
            return;
        }
    }
}

void onStatus(PageState& state, const QString& status)
{
    state.state->setText(i18n::text(status));
    // Matched on the untranslated status. A failure, or any status that contains 失能, freezes the
    // shown time, though the operation may still be reported as running.
    if (status == QStringLiteral("设置失败") || status == QStringLiteral("测试失败")
        || status.contains(QStringLiteral("失能")))
        state.elapsedTimer->stop();
}

void onStatusWord(PageState& state, ushort word, const QString& text)
{
    const int node = state.front->address.id;
    // A word that arrives outside a run is dropped, so it cannot replace the status shown with a
    // finished result. Only nodes 10 and 11 are decoded.
    if (state.front->operation != DeviceOperation::Inspection || (node != 10 && node != 11))
        return;
    // A non-zero word is decoded here into one line per entry; for zero the service's own text is
    // shown, and only 状态正常 gets the success tone.
    if (word != 0) {
        state.statusWord->setText(statusWordLines(word, node, true, translated).join(QLatin1Char('\n')));
        setTone(state.statusWord, QStringLiteral("danger"));
    } else {
        state.statusWord->setText(i18n::text(text));
        setTone(state.statusWord, text == QStringLiteral("状态正常") ? QStringLiteral("success") : QString());
    }
}

// Freezes the time, shows the final values and texts, and saves last, so that a failed save can
// add its line to the text already set.
void onFinished(PageState& state, const TestResult& result)
{
    state.elapsedTimer->stop();
    fillValues(state, result);
    // The result text can have several lines; the state label takes the first and adds the stage
    // number.
    state.state->setText(QStringLiteral("%1 · 阶段 %2").arg(firstLine(result.text)).arg(result.step));
    state.info->setText(result.result == TestOutcome::Running
                            ? QStringLiteral("本次下线检测结束")
                            : QStringLiteral("本次检测反馈 · 停机后可获取 Flash 记录核对保存结果"));
    // Decoded for the node named in the result, not the one connected now. Other nodes leave the
    // label as it is.
    if (result.node == 10 || result.node == 11) {
        const QStringList lines = statusWordLines(result.statusWord, result.node, true, translated);
        state.statusWord->setText(
            QStringLiteral("本次检测 J%1 · %2\n").arg(result.node).arg(statusWordHex(result.statusWord))
            + (lines.isEmpty() ? i18n::text("状态正常") : lines.join(QLatin1Char('\n'))));
        setTone(state.statusWord, result.statusWord != 0 ? QStringLiteral("danger") : QStringLiteral("success"));
    }
    RecordingService* recorder = state.context.recorder;
    // Saved with the identity and address from the start of the run, not those on display now. The
    // recorder is optional; without one the result is only shown.
    if (recorder && !recorder->saveTest(state.snapshot.identity, state.snapshot.address, result)) {
        // The event log has the same line from the recorder.
        state.info->setText(state.info->text() + QLatin1Char('\n') + i18n::text(recorder->lastError()));
    }
}

QLineEdit* thresholdField(int position)
{
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("inspectionThreshold%1").arg(position));
    field->setPlaceholderText(QStringLiteral("0.0"));
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Owned by the field. It blocks invalid keystrokes but lets unfinished input stand, an empty
    // field included, which is why startClicked checks again.
    auto* validator = new QDoubleValidator(0, 999999, 5, field);
    QLocale c = QLocale::c();
    // "1,5" must not pass as fifteen: the conversion reads no group separators.
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    validator->setLocale(c);
    // Keeps out exponents such as 1e3.
    validator->setNotation(QDoubleValidator::StandardNotation);
    field->setValidator(validator);
    return field;
}

QLabel* sectionLabel(const char* text, const char* objectName)
{
    QLabel* label = widgets::label(QString::fromUtf8(text), QStringLiteral("section"));
    label->setObjectName(QString::fromLatin1(objectName));
    label->setWordWrap(true);
    // Plain text keeps the line breaks of a decoded status word and shows any markup characters as
    // they are.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Returns the scroll area and hands the layout to fill back through `layout`. The area owns the
// content widget.
QScrollArea* pane(QVBoxLayout*& layout, int spacing)
{
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    auto* content = new QWidget;
    // Must exist before setWidget: Qt does not show a content widget whose layout is added
    // afterwards.
    layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    area->setWidget(content);
    return area;
}

// Creates the widgets that the handlers reach through PageState but connects none of them. It has
// to run before anything that refreshes or writes to the page.
void buildLayout(PageState& state, QWidget* page)
{
    auto* root = new QHBoxLayout(page);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(16);
    auto* splitter = new QSplitter(Qt::Horizontal);
    // Keeps either pane from being dragged down to nothing.
    splitter->setChildrenCollapsible(false);
    root->addWidget(splitter, 1);

    QVBoxLayout* left = nullptr;
    QVBoxLayout* right = nullptr;
    splitter->addWidget(pane(left, 12));
    splitter->addWidget(pane(right, 10));
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({520, 480});

    // 01: thresholds and the run controls.
    QVBoxLayout* card = nullptr;
    left->addWidget(widgets::card("01   测试阈值", card));
    card->addWidget(widgets::label("将校准、线性度与运动误差检查组合为一次可追溯测试。", "muted"));
    auto* form = new QFormLayout;
    form->setSpacing(16);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const char* const names[] = {"线性误差阈值", "速度力矩误差阈值", "角度误差阈值", "位置力矩误差阈值"};
    for (int i = 0; i < 4; ++i) {
        // The position is also the one in the array passed to startInspection, so the names must
        // stay in this order.
        state.thresholds[std::size_t(i)] = thresholdField(i);
        form->addRow(i18n::text(QString::fromUtf8(names[i])), state.thresholds[std::size_t(i)]);
    }
    card->addLayout(form);
    state.start = widgets::button("开始检查", "primary");
    state.stop = widgets::button("停止", {});
    state.stop->setObjectName(QStringLiteral("inspectionStop"));
    auto* buttons = new QWidget;
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(8);
    buttonRow->addWidget(state.start);
    buttonRow->addWidget(state.stop);
    card->addWidget(buttons);

    // 02 and 03 side by side.
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(10);
    QVBoxLayout* stateCard = nullptr;
    statusRow->addWidget(widgets::card("02   测试状态", stateCard), 1);
    state.state = sectionLabel("未知状态", "inspectionState");
    stateCard->addWidget(state.state);
    QVBoxLayout* wordCard = nullptr;
    statusRow->addWidget(widgets::card("03   STATUSWORD", wordCard), 1);
    state.statusWord = sectionLabel("未知状态", "inspectionStatusWord");
    wordCard->addWidget(state.statusWord);
    left->addLayout(statusRow);
    left->addStretch();

    // 04: elapsed time and the nine values.
    QVBoxLayout* dataCard = nullptr;
    right->addWidget(widgets::card("04   测试反馈数据", dataCard));
    state.elapsed = sectionLabel("测试用时  00:00:00", "inspectionElapsed");
    state.elapsed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    dataCard->addWidget(state.elapsed);
    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(7);
    addValueRows(grid, QStringLiteral("inspectionValue"), state.values);
    // Index 8 is the value, not the grid row. The pointer is set only once addValueRows has run.
    state.values[8]->setToolTip(QStringLiteral("速度测试采集窗内（最大力矩 + 最小力矩）/ 2"));
    dataCard->addLayout(grid);
    dataCard->addStretch();

    // 05: the record kept in the drive's Flash.
    QVBoxLayout* recordCard = nullptr;
    right->addWidget(widgets::card("05   下线记录", recordCard));
    state.history = widgets::button("获取下线检测数据", {});
    state.history->setObjectName(QStringLiteral("inspectionHistory"));
    recordCard->addWidget(state.history, 0, Qt::AlignLeft);
    state.info = widgets::label("从设备 Flash 读取上一次检测记录，不启动检测。", "muted");
    state.info->setObjectName(QStringLiteral("inspectionHistoryInfo"));
    state.info->setWordWrap(true);
    state.info->setTextFormat(Qt::PlainText);
    recordCard->addWidget(state.info);
    right->addStretch();
}

}  // namespace

// Brings the page in line with the service. It runs on every state signal, so it must be harmless
// when nothing relevant changed: run transitions are handled once, by comparison with the last
// call.
void refresh(PageState& state)
{
    const AsyncDeviceService* front = state.front;
    const bool connected = front->connectionState == DeviceService::Connected;
    // False while disconnected and on the first call after the address changed. Going from node 10
    // to node 11 resets the page once; the next call finds the address already noted and leaves
    // the page alone.
    const bool sameJoint = connected && front->address == state.lastSeenAddress;
    state.lastSeenAddress = front->address;

    const bool running = front->operation == DeviceOperation::Inspection;
    // Without this comparison each state signal during a run would wipe the status word. A run
    // that begins with no start pending from this page leaves the clock and values untouched.
    if (running != state.inspectionRunning) {
        clearStatusWord(state);
        state.inspectionRunning = running;
        if (running && state.startRequested)
            startAccepted(state);
        else if (!running)
            state.elapsedTimer->stop();  // the clock shows the run, not the time since
    }

    // A reply still awaited belongs to the former joint. This comes before the buttons are set,
    // because historyPending would otherwise keep them disabled.
    if (!sameJoint) {
        state.historyPending = false;
        state.startRequested = false;
        closeRecordDialog(state);
    }

    // Start needs a connected, disabled joint with no operation under way and a power state of 0.
    // Reading the record also requires that no motion is active, while stop depends on the run
    // alone.
    const bool idle =
        connected && !front->enabled && front->operation == DeviceOperation::Idle && front->powerState == 0;
    state.start->setEnabled(!state.historyPending && idle);
    state.history->setEnabled(!state.historyPending && idle && !front->motionActive);
    state.stop->setEnabled(running);

    if (!sameJoint) {
        state.elapsedTimer->stop();
        clearValues(state);
        // Invalidated before showElapsed, which then shows zero instead of the former joint's
        // time.
        state.clock.invalidate();
        showElapsed(state);
        state.info->setText(QStringLiteral("连接后可获取最近一次下线记录。"));
        state.state->setText(i18n::text("未知状态"));
        clearStatusWord(state);
    }
}

}  // namespace inspection

// Needs a service in the context, as it is used without a check. The page is the context object of
// the connections, so Qt drops them when it is destroyed and no handler reaches deleted widgets
// through the shared state.
QWidget* createInspectionPage(PageContext context)
{
    using namespace inspection;
    auto state = std::make_shared<PageState>();
    state->context = context;
    state->front = context.service;
    // Starts at the current address, so a page built while connected does not take its first
    // refresh for a change of joint.
    state->lastSeenAddress = context.service->address;

    auto* page = new QWidget;
    state->root = page;
    buildLayout(*state, page);
    state->elapsedTimer = new QTimer(page);
    state->elapsedTimer->setObjectName(QStringLiteral("inspectionElapsedTimer"));
    // Shorter than the second it displays, so a new second appears with little delay.
    state->elapsedTimer->setInterval(200);
    showElapsed(*state);
    buildRecordDialog(state);

    AsyncDeviceService* front = context.service;
    QObject::connect(state->start, &QPushButton::clicked, page, [state] { startClicked(*state); });
    // Only asks for the stop. The shown time freezes now, while the buttons follow when the
    // service reports that the operation has ended.
    QObject::connect(state->stop, &QPushButton::clicked, page, [state] {
        state->front->stopInspection();
        state->elapsedTimer->stop();
        state->info->setText(QStringLiteral("等待设备停机。新固件保存完成后可获取中止记录。"));
    });
    QObject::connect(state->elapsedTimer, &QTimer::timeout, page, [state] { showElapsed(*state); });

    QObject::connect(front, &AsyncDeviceService::inspectionStatusChanged, page,
                     [state](const QString& status) { onStatus(*state, status); });
    QObject::connect(front, &AsyncDeviceService::inspectionStatusWordChanged, page,
                     [state](ushort word, const QString& text) { onStatusWord(*state, word, text); });
    // Writes the same label as the status and finish handlers: the latest signal wins.
    QObject::connect(front, &AsyncDeviceService::inspectionStep, page,
                     [state](int step) { state->state->setText(stageName(step)); });
    QObject::connect(front, &AsyncDeviceService::inspectionDataReceived, page,
                     [state](const TestResult& result) { fillValues(*state, result); });
    QObject::connect(front, &AsyncDeviceService::inspectionFinished, page,
                     [state](const TestResult& result) { onFinished(*state, result); });
    QObject::connect(front, &AsyncDeviceService::message, page,
                     [state](const QString& message) { onMessage(*state, message); });
    // The record button depends on motionActive, so motion changes need a refresh too. The
    // signal's argument is ignored because refresh reads the service itself.
    QObject::connect(front, &AsyncDeviceService::motionStateChanged, page, [state](bool) { refresh(*state); });
    QObject::connect(front, &AsyncDeviceService::stateChanged, page, [state] { refresh(*state); });

    // Sets the buttons for the present state; until a signal came they would all be enabled.
    refresh(*state);
    return page;
}

}  // namespace fenmoor::ui

/*
 * Builds one widget tree around a shared V3State and wires it with lambdas. Rows are created first
 * from the two spec tables, then the editors and buttons are connected, and last the service's
 * signals. A click sets busy and posts a v3Request; v3Values then fills the rows and
 * systemConfigFinished clears busy. Controls are enabled in refresh(), so code that changes busy,
 * loaded or a row's dirty flag must call it afterwards. Editing needs a completed read, and
 * unwritten edits block saving.
 */
#include "ui/pages/SystemConfigViews.h"

#include "core/device/V3Config.h"
#include "core/services/AsyncDeviceService.h"
#include "ui/Localization.h"
#include "ui/Prompts.h"
#include "ui/Widgets.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QMap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

// The debugger's view of the joint configuration: the nine legacy parameters,
// read together, written row by row with an independent read-back, then saved.
// The device service orders and verifies the writes; the view only posts one
// request at a time and takes the front's configuration signals as its answers
// while that request is in flight.

namespace fenmoor::ui {

namespace {

// One line of a tab: the parameter id, which is the key for both v3::field() and the row map, and
// a remark for the last column. Name, unit, range and decimals come from v3::field() instead.
struct V3Spec {
    int id;
    const char* note;
};

// Array order is the order of the rows on screen, here 10 before 9. It has no effect on writing,
// because write() walks the row map by ascending id.
const V3Spec motorTab[] = {
    {7, "输出轴与电机轴的传动比"},
    {8, "ID 1～15，切换后复核新地址"},
    {10, "按关节支持的带宽设置"},
    {9, "0～255 ms，超时动作由关节固件决定"},
};

// Together with motorTab this covers ids 7 to 15 once each. An id outside that range would break
// the values[id - 7] lookup in the v3Values handler.
const V3Spec protectionTab[] = {
    {12, "检测是否启用由固件决定"}, {13, "须高于欠压阈值"},           {11, "命令 11 为输出端扭矩限幅，分辨率 0.1 N·m"},
    {14, "不得超过电机额定允许值"}, {15, "不得超过驱动器额定允许值"},
};

// The widgets of one parameter and its edit state. The pointers are borrowed: the widgets belong
// to the tab's content widget once they sit in its grid, so a row can be copied into the map.
struct V3Row {
    QDoubleSpinBox* editor = nullptr;
    QLabel* actual = nullptr;
    QLabel* result = nullptr;
    QPushButton* writeButton = nullptr;
    // The last value read, as the editor rounded it, not the raw number shown in `actual`. Edits
    // are compared against this one.
    double deviceValue = 0;
    bool dirty = false;
};

// Shared by the lambdas through a shared_ptr, so it lives on after createV3Page() returns, for as
// long as a connection still holds it.
struct V3State {
    QMap<int, V3Row> rows;
    // True from the first accepted v3Values until a request fails or the link is lost.
    bool loaded = false;
    // Set when this view posts a request, cleared by its finish or by a lost link. While it is
    // false the handlers ignore the service's configuration signals, so answers to someone else's
    // request do not land here.
    bool busy = false;
};

QString readValueText(double value) { return QString::number(value, 'g', 9); }

const QString notReadOrder = QStringLiteral("V3 · 未读取");
const QString reviewOrder = QStringLiteral("V3 · 待复核   ");

}  // namespace

QWidget* createV3Page(PageContext context)
{
    AsyncDeviceService* front = context.service;
    auto* root = new QWidget;
    root->setProperty("dirty", false);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);

    auto state = std::make_shared<V3State>();

    auto* tabs = new QTabWidget;
    tabs->setObjectName("v3Tabs");
    QLabel* order = widgets::label("V3 · 未读取", "v3Order");
    tabs->setCornerWidget(order, Qt::TopRightCorner);

    // Captures by reference, which is fine because it runs only during this function. It also
    // fills state->rows, so both tabs must be added before the loops below connect the rows.
    auto addTab = [&](const char* title, const V3Spec* begin, const V3Spec* end) {
        auto* content = new QWidget;
        auto* grid = new QGridLayout(content);
        grid->setContentsMargins(18, 20, 18, 18);
        grid->setHorizontalSpacing(18);
        grid->setVerticalSpacing(14);
        const char* headers[] = {"参数", "单位", "设备当前值", "编辑值", "操作", "结果", "说明"};
        for (int column = 0; column < 7; ++column)
            grid->addWidget(widgets::label(headers[column], "muted"), 0, column);
        int gridRow = 1;
        for (const V3Spec* spec = begin; spec != end; ++spec, ++gridRow) {
            const v3::Field& field = v3::field(spec->id);
            const QString key = QString::number(spec->id);
            V3Row row;
            row.actual = widgets::label("—", "v3Actual_" + key);
            row.editor = new QDoubleSpinBox;
            row.editor->setObjectName("v3Edit_" + key);
            row.editor->setRange(field.minimum, field.maximum);
            row.editor->setDecimals(field.decimals);
            // A placeholder until the first read. The valueChanged handlers are connected later,
            // so this does not mark the row dirty.
            row.editor->setValue(field.minimum);
            row.editor->setButtonSymbols(QAbstractSpinBox::NoButtons);
            row.editor->setMinimumWidth(134);
            // valueChanged then fires when the entry is committed, not at each keystroke, so a
            // half-typed number does not change the row's state.
            row.editor->setKeyboardTracking(false);
            row.editor->setSingleStep(spec->id == 7 ? 0.001 : field.decimals > 0 ? 0.1 : 1.0);
            row.writeButton = widgets::button("写入", QString());
            row.writeButton->setObjectName("v3Write_" + key);
            row.result = widgets::label("未读取", "muted");
            row.result->setObjectName(QString());
            grid->addWidget(widgets::label(field.name, QString()), gridRow, 0);
            grid->addWidget(widgets::label(field.unit, "muted"), gridRow, 1);
            grid->addWidget(row.actual, gridRow, 2);
            grid->addWidget(row.editor, gridRow, 3);
            grid->addWidget(row.writeButton, gridRow, 4);
            grid->addWidget(row.result, gridRow, 5);
            grid->addWidget(widgets::label(spec->note, "muted"), gridRow, 6);
            state->rows.insert(spec->id, row);
        }
        // gridRow is now one past the last parameter, 5 for the four motor rows. Stretching that
        // empty row keeps the others packed at the top.
        grid->setRowStretch(gridRow, 1);
        grid->setColumnStretch(6, 1);
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(content);
        tabs->addTab(scroll, i18n::text(title));
    };
    addTab("电机参数", std::begin(motorTab), std::end(motorTab));
    addTab("保护机制", std::begin(protectionTab), std::end(protectionTab));
    layout->addWidget(tabs, 1);

    QPushButton* readAll = widgets::button("读取全部", QString());
    readAll->setObjectName("v3ReadAll");
    QPushButton* writeChanged = widgets::button("写入已修改", QString());
    writeChanged->setObjectName("v3WriteChanged");
    QPushButton* save = widgets::button("保存到设备", QString());
    save->setObjectName("v3Save");
    layout->addWidget(widgets::row({readAll, writeChanged, save}));

    auto* progress = new QProgressBar;
    progress->setMaximumHeight(14);
    // A range of 0 to 0 would make Qt show the moving busy bar, so an idle bar needs a maximum of
    // at least 1.
    progress->setRange(0, 1);
    progress->setValue(0);
    layout->addWidget(progress);

    QLabel* status = widgets::label("读取后可编辑。写入前请失能，普通参数需保存到设备才能掉电保留。", "v3Status");
    layout->addWidget(status);

    // Tests front for null, so it has to come first in a condition: idle() and the later terms
    // dereference front and rely on the short circuit.
    auto connected = [front] { return front && front->connectionState == 2; };
    auto idle = [front] { return front->operation == DeviceOperation::Idle && front->powerState == 0; };

    auto readable = [=] {
        return connected() && idle() && !state->busy && !front->motionActive && !front->linearityActive;
    };

    // Derives every control's state from the shared state and the front. With one dirty row on a
    // loaded, disabled joint, that row's button and the write-changed button are on and save is
    // off, so a save cannot leave a visible edit behind. It also publishes "dirty", which the
    // surrounding page reads before it switches roles.
    auto refresh = [=] {
        const bool canRead = readable();
        const bool canEdit = canRead && state->loaded && !front->enabled;
        bool anyDirty = false;
        for (V3Row& row : state->rows) {
            row.editor->setEnabled(canEdit);
            row.writeButton->setEnabled(canEdit && row.dirty);
            anyDirty = anyDirty || row.dirty;
        }
        root->setProperty("dirty", anyDirty);
        readAll->setEnabled(canRead);
        writeChanged->setEnabled(canEdit && anyDirty);
        save->setEnabled(canEdit && !anyDirty);
    };

    for (auto it = state->rows.begin(); it != state->rows.end(); ++it) {
        const int id = it.key();
        QObject::connect(it->editor, &QDoubleSpinBox::valueChanged, root, [=](double value) {
            V3Row& row = state->rows[id];
            // Exact comparison works because deviceValue went through the same editor rounding.
            // With one decimal, a reported 23.96 is stored as 24.0, so typing 24.0 again makes the
            // row clean.
            row.dirty = value != row.deviceValue;
            row.result->setText(row.dirty ? QStringLiteral("待写入") : QStringLiteral("已读回"));
            refresh();
        });
    }

    QObject::connect(readAll, &QPushButton::clicked, root, [=] {
        const QPointer<QWidget> view(root);
        // Remembered before the question, so that a yes given for one joint does not start a read
        // on another.
        const DeviceAddress target = front ? front->address : DeviceAddress{};
        if (root->property("dirty").toBool()
            && prompts::ask(root, QStringLiteral("重新读取"), QStringLiteral("放弃未写入的编辑并重新读取？"),
                            QMessageBox::No)
                != QMessageBox::Yes)
            return;
        // The question ran a nested loop: the view, the link or the joint may have changed.
        if (!view || !readable() || !(front->address == target))
            return;
        state->busy = true;
        refresh();
        status->setText(QStringLiteral("正在查询 V3 配置…"));
        front->v3Request({}, {}, false);
    });

    // Writes the dirty rows among `selection` (all rows when empty).
    auto write = [=](QList<int> selection) {
        auto mayWrite = [&] { return state->loaded && connected() && idle() && !front->enabled; };
        if (!mayWrite() || state->busy)
            return;
        // Parallel lists, ids[i] belonging to values[i]. Dirty rows 13 and 7 give ids {7, 13},
        // since the map iterates in key order. They are filled before the question, so what is
        // sent is what the editors held at the click.
        QList<int> ids;
        QList<double> values;
        for (auto it = state->rows.cbegin(); it != state->rows.cend(); ++it) {
            if (it->dirty && (selection.isEmpty() || selection.contains(it.key()))) {
                ids.append(it.key());
                values.append(it->editor->value());
            }
        }
        if (ids.isEmpty())
            return;
        // A node-id write must reach the joint the operator was looking at.
        const DeviceAddress target = front->address;
        const QPointer<QWidget> view(root);
        if (ids.contains(8)
            && prompts::ask(
                   root, QStringLiteral("修改关节 ID"),
                   QStringLiteral("请确认目标 ID 空闲。部分固件会同步保存当前运行参数，切换后将核对新地址。继续？"),
                   QMessageBox::No)
                != QMessageBox::Yes)
            return;
        // The view is tested first, because root must not be touched once it is deleted. The rest
        // repeats the entry checks, as their answers may be out of date after the question.
        if (!view || !mayWrite() || state->busy || !(front->address == target))
            return;
        state->busy = true;
        refresh();
        status->setText(QStringLiteral("正在逐项写入并复读 V3 配置…"));
        front->v3Request(ids, values, false);
    };
    QObject::connect(writeChanged, &QPushButton::clicked, root, [=] { write({}); });
    for (auto it = state->rows.cbegin(); it != state->rows.cend(); ++it) {
        const int id = it.key();
        QObject::connect(it->writeButton, &QPushButton::clicked, root, [=] { write({id}); });
    }

    // Relies on refresh() enabling the button only when the values are loaded, the joint is
    // disabled and no row is dirty. Empty lists with a final true ask for the save; the same lists
    // with false ask for a read.
    QObject::connect(save, &QPushButton::clicked, root, [=] {
        state->busy = true;
        refresh();
        status->setText(QStringLiteral("等待设备确认保存…"));
        front->v3Request({}, {}, true);
    });

    // Without a service connected() stays false, so this refresh leaves the controls disabled and
    // the click handlers above never reach front.
    if (!front) {
        refresh();
        return root;
    }

    // Fills the rows from the nine values, id 12 from values[5] for example. A nonzero `verified`
    // names the row just written: if 12 and 13 are dirty and 12 is verified, row 12 becomes clean
    // while row 13 updates its device column but keeps its edit. Zero replaces the edits of all
    // rows.
    QObject::connect(front, &AsyncDeviceService::v3Values, root, [=](QList<double> values, bool big, int verified) {
        if (!state->busy || values.size() != 9)
            return;
        order->setText(big ? QStringLiteral("V3 · 大端   ") : QStringLiteral("V3 · 小端   "));
        state->loaded = true;
        for (auto it = state->rows.begin(); it != state->rows.end(); ++it) {
            const int id = it.key();
            V3Row& row = it.value();
            const double value = values[id - 7];
            row.actual->setText(readValueText(value));
            if (verified != 0 && verified != id && row.dirty)
                continue;
            // Without the blocker, setMinimum() and setValue() could run the valueChanged handler
            // against the old deviceValue and mark the row dirty.
            const QSignalBlocker blocker(row.editor);
            // A joint may hold a value below the table's floor; show it rather than clamp it.
            row.editor->setMinimum(std::min(value, v3::field(id).minimum));
            row.editor->setValue(value);
            // Taken back from the editor rather than from `value`, so that both sides of the dirty
            // test carry the same rounding.
            row.deviceValue = row.editor->value();
            row.dirty = false;
            row.result->setText(QStringLiteral("已读回"));
        }
        refresh();
    });

    QObject::connect(front, &AsyncDeviceService::systemConfigProgress, root, [=](int done, int total) {
        if (!state->busy)
            return;
        progress->setMaximum(total);
        progress->setValue(done);
    });

    QObject::connect(front, &AsyncDeviceService::systemConfigFinished, root, [=](bool success, QString result) {
        if (!state->busy)
            return;
        state->busy = false;
        if (success) {
            status->setText(result);
        } else {
            // After a failure the joint's values are uncertain, so editing stays locked until a
            // new read. Dirty flags are kept, and the reread therefore asks before it discards
            // those edits.
            state->loaded = false;
            order->setText(reviewOrder);
            status->setText(result + QStringLiteral("。请重新读取后操作"));
        }
        refresh();
    });

    QObject::connect(front, &AsyncDeviceService::stateChanged, root, [=] {
        // Values of a lost joint must not be written to the next one, so the rows become clean and
        // unloaded. Clearing busy also makes a late answer to the dropped request fall on deaf
        // ears.
        if (!connected()) {
            state->loaded = false;
            state->busy = false;
            progress->reset();
            order->setText(notReadOrder);
            for (V3Row& row : state->rows) {
                row.dirty = false;
                row.actual->setText(QStringLiteral("—"));
                row.result->setText(QStringLiteral("未读取"));
            }
            status->setText(QStringLiteral("连接后请重新读取当前关节"));
        }
        refresh();
    });
    // motionActive and linearityActive feed readable(), so their changes have to refresh the
    // buttons as well.
    QObject::connect(front, &AsyncDeviceService::motionStateChanged, root, [=](bool) { refresh(); });
    QObject::connect(front, &AsyncDeviceService::linearityStateChanged, root, [=](bool) { refresh(); });

    refresh();
    widgets::plainEnter(root);
    return root;
}

}  // namespace fenmoor::ui

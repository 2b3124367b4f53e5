/*
 * Builds a tabbed editor for the system parameters and keeps it in step with the joint. A shared
 * state object holds the rows by id, a busy flag and the refresh and write functions. A button
 * marks the state busy and sends a request through the service; replies then fill the rows one by
 * one, and the finish signal ends the busy phase. After each such change refresh must run, since
 * it alone decides which controls are enabled.
 */
#include "ui/pages/SystemConfigViews.h"

#include "core/services/AsyncDeviceService.h"
#include "ui/Localization.h"
#include "ui/Prompts.h"
#include "ui/Widgets.h"
#include "ui/pages/SystemConfigAdmin.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

// The administrator's view of the full system-parameter catalogue. Every value
// shown as the joint's is the joint's own read-back, never a catalogue default;
// edits are compared against the editor's state right after the last reply.

namespace fenmoor::ui {

using admin::AdminState;
using admin::ConfigRow;

namespace {

// Catalogue group -> tab.
int tabOfGroup(int group)
{
    switch (group) {
    case 0: return 0;
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    // Group 1, like other unlisted groups, has no tab, and createAdminPage then builds no row for
    // its parameters.
    default: return -1;
    }
}

const char* const tabTitles[] = {"电机", "控制器", "安全保护", "通信与设备"};

// Digits are significant digits, not decimals: 0.123456789 with 7 digits reads "0.1234568". The
// cell uses 7 and its tooltip 9.
QString general(double value, int digits) { return QString::number(value, 'g', digits); }

// The item whose data equals the value cut to a whole number, or -1.
int itemFor(const QComboBox* combo, double value)
{
    // Converting NaN, an infinity or a number beyond the int range to int is undefined, so such
    // values count as no match before the cast.
    if (!std::isfinite(value) || std::abs(value) > 1e9)
        return -1;
    return combo->findData(int(std::trunc(value)));
}

QComboBox* choices(std::initializer_list<std::pair<const char*, int>> items)
{
    auto* combo = new QComboBox;
    for (const auto& [text, data] : items)
        combo->addItem(QString::fromUtf8(text), data);
    return combo;
}

// Sets exactly one of row.combo and row.spin and returns that widget. The rest of the page relies
// on this: where one is null, it uses the other without checking.
QWidget* makeEditor(const SystemParameter& parameter, ConfigRow& row)
{
    // Tested by id before the type checks, so this parameter gets its two fixed choices whatever
    // type the catalogue gives it.
    if (parameter.id == 72) {
        row.combo = choices({{"5 Mbps", 5}, {"8 Mbps", 8}});
    } else if (parameter.type == QLatin1String("mode")) {
        row.combo = choices({{"MIT 模式", 0},
                             {"电流模式", 1},
                             {"电流爬升", 2},
                             {"速度模式", 3},
                             {"速度爬升", 4},
                             {"位置滤波", 5},
                             {"位置轨迹", 6},
                             {"位置模式", 7}});
    } else if (parameter.type == QLatin1String("bool")) {
        row.combo = choices({{"关闭", 0}, {"启用", 1}});
    } else {
        auto* spin = new QDoubleSpinBox;
        const bool integer = parameter.type == QLatin1String("int");
        // Catalogue limits and default only fill the editor until the first reply, which brings
        // the joint's own range and value. The editor stays disabled up to then.
        spin->setRange(parameter.minimum, parameter.maximum);
        // The spin box rounds its value to these decimals, which is why edits are later compared
        // with the editor's value and not with the raw reply.
        spin->setDecimals(integer ? 0 : parameter.id == 1 ? 11 : 8);
        spin->setValue(parameter.defaultValue);
        spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
        // valueChanged then comes once the entry is finished, not per key, so half-typed numbers
        // do not mark the row as edited.
        spin->setKeyboardTracking(false);
        spin->setSingleStep(parameter.id == 1                              ? 0.000001
                                : parameter.id == 13 || parameter.id == 14 ? 0.0001
                                : integer                                  ? 1.0
                                                                           : 0.1);
        row.spin = spin;
        return spin;
    }
    return row.combo;
}

// Supported, and either writable or one of the link parameters the joint
// always accepts through their own commands (59 only on motor id 1).
bool mayWrite(const ConfigRow& row, int id, const AsyncDeviceService* front)
{
    // Without a reply nothing may be written, and front is not touched. That lets refresh call
    // this with a null service, since replies come only from a service.
    if (!row.reply || !(row.reply->access & 1))
        return false;
    // Access 3 is writable and access 1 is read-only, except for the ids named here. Access 2
    // lacks the first bit and has already been refused above.
    return (row.reply->access & 2) || id == 71 || id == 72 || (id == 59 && front->address.id == 1);
}

}  // namespace

// Returns a view without a parent, for the caller to own. With a null service the page is still
// built, but its controls stay disabled because usable() is false.
QWidget* createAdminPage(PageContext context)
{
    AsyncDeviceService* front = context.service;
    auto* view = new QWidget;
    view->setObjectName("adminConfigPage");
    // refresh keeps this property equal to whether any row holds an unwritten edit, so it can be
    // read from the widget alone.
    view->setProperty("dirty", false);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto state = std::make_shared<AdminState>();
    state->view = view;

    QLabel* hint = widgets::label(
        "配置以关节实际读回值为准。运动指令使用关节输出轴 rad；电机与控制环参数使用电机轴，并单独标注电角速度。",
        "muted");
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto* tabs = new QTabWidget;
    tabs->setObjectName("systemConfigTabs");
    QGridLayout* grids[4] = {};
    // Grid row 0 of each tab holds the column headers, so parameters start at 1.
    int nextRow[4] = {1, 1, 1, 1};
    for (int tab = 0; tab < 4; ++tab) {
        auto* content = new QWidget;
        auto* contentLayout = new QVBoxLayout(content);
        contentLayout->setContentsMargins(18, 18, 18, 18);
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(10);
        grid->setVerticalSpacing(10);
        const char* headers[] = {"参数", "单位", "设备当前值", "编辑值", "操作", "结果", "说明"};
        for (int column = 0; column < 7; ++column) {
            auto* header = new QLabel(i18n::text(headers[column]));
            header->setObjectName("muted");
            header->setWordWrap(true);
            grid->addWidget(header, 0, column);
        }
        grid->setColumnStretch(6, 1);
        contentLayout->addLayout(grid);
        contentLayout->addStretch();
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(content);
        tabs->addTab(scroll, QString::fromUtf8(tabTitles[tab]));
        grids[tab] = grid;
    }

    for (const SystemParameter& parameter : systemParameters()) {
        const int tab = tabOfGroup(parameter.group);
        // A parameter skipped here never enters state->rows, so it is neither requested by a full
        // read nor accepted when a reply for it arrives.
        if (parameter.id == 0 || tab < 0)
            continue;
        const int id = parameter.id;
        const QString key = QString::number(id);
        ConfigRow row;
        QLabel* name =
            widgets::label(QStringLiteral("%1  %2").arg(id, 2, 10, QLatin1Char('0')).arg(parameter.name), QString());
        name->setWordWrap(true);
        name->setMinimumWidth(196);
        row.actual = widgets::label("—", "systemActual_" + key);
        row.actual->setMinimumWidth(82);
        QWidget* editor = makeEditor(parameter, row);
        editor->setObjectName("systemEdit_" + key);
        editor->setMinimumWidth(150);
        editor->setMaximumWidth(190);
        editor->setEnabled(false);
        row.readButton = widgets::button("读取", QString());
        row.readButton->setObjectName("systemRead_" + key);
        row.writeButton = widgets::button("写入", QString());
        row.writeButton->setObjectName("systemWrite_" + key);
        row.result = widgets::label(parameter.type == QLatin1String("unsupported") ? "未实现" : "未读取", "muted");
        row.result->setObjectName("systemResult_" + key);
        row.result->setWordWrap(true);
        QLabel* note = widgets::label(parameter.note, "muted");
        note->setWordWrap(true);
        note->setMinimumWidth(220);

        QGridLayout* grid = grids[tab];
        const int gridRow = nextRow[tab]++;
        grid->addWidget(name, gridRow, 0);
        grid->addWidget(widgets::label(parameter.unit, "muted"), gridRow, 1);
        grid->addWidget(row.actual, gridRow, 2);
        grid->addWidget(editor, gridRow, 3);
        grid->addWidget(widgets::row({row.readButton, row.writeButton}), gridRow, 4);
        grid->addWidget(row.result, gridRow, 5);
        grid->addWidget(note, gridRow, 6);
        // The map stores a copy, so all widget pointers must be set before this. From here on only
        // the map's row counts; changes to the local one would be lost.
        state->rows.insert(id, row);
    }
    QLabel* linkHint = widgets::label(
        "修改节点 ID 或数据段速率时，关节会一并保存当前运行配置。批量写入时先改普通参数，再改节点，最后切换速率。",
        "muted");
    linkHint->setWordWrap(true);
    // Group 4 lands in this tab. nextRow is the first free line below its parameters, and the hint
    // spans all seven columns.
    grids[3]->addWidget(linkHint, nextRow[3], 0, 1, 7);
    layout->addWidget(tabs, 1);

    QPushButton* readAll = widgets::button("读取全部", QString());
    readAll->setObjectName("systemReadAll");
    QPushButton* writeChanged = widgets::button("写入已修改", "primary");
    writeChanged->setObjectName("systemWriteChanged");
    QPushButton* save = widgets::button("保存到设备", QString());
    save->setObjectName("systemSave");
    QPushButton* defaults = widgets::button("恢复配置默认值", QString());
    defaults->setObjectName("systemDefaults");
    layout->addWidget(widgets::row({readAll, writeChanged, save, defaults}));

    auto* progress = new QProgressBar;
    progress->setObjectName("systemConfigProgress");
    // A range of 0 to 0 would turn the bar into a moving busy indicator, so the idle range ends at
    // 1.
    progress->setRange(0, 1);
    progress->setValue(0);
    progress->setMaximumHeight(14);
    layout->addWidget(progress);

    QLabel* status = widgets::label("连接关节后，可单项读取或读取全部配置。写入和保存前请先失能。", "muted");
    status->setWordWrap(true);
    status->setObjectName("systemConfigStatus");
    layout->addWidget(status);
    state->status = status;

    // The condition for starting work from the buttons. The null test comes first, so callers may
    // read front after a true result.
    auto usable = [state, front] {
        return front && front->connectionState == 2 && front->operation == DeviceOperation::Idle
            && front->powerState == 0 && !state->busy && !front->motionActive && !front->linearityActive;
    };
    // Looser than usable(): it leaves out busy, motion and linearity. The callers that need the
    // busy test make it themselves.
    auto readyToRead = [front] {
        return front && front->connectionState == 2 && front->operation == DeviceOperation::Idle
            && front->powerState == 0;
    };

    // Derives each control's state afresh from the rows and the service, so handlers change data
    // and call this instead of switching buttons themselves.
    state->refresh = [state, front, usable, view, readAll, writeChanged, save, defaults] {
        const bool canUse = usable();
        // Reading is possible on an enabled joint, editing is not. The short circuit also keeps a
        // null front from being read.
        const bool canEdit = canUse && !front->enabled;
        bool anyDirty = false;
        bool anySupported = false;
        for (auto it = state->rows.begin(); it != state->rows.end(); ++it) {
            ConfigRow& row = it.value();
            const bool writable = mayWrite(row, it.key(), front);
            row.readButton->setEnabled(canUse);
            QWidget* editor = row.combo ? static_cast<QWidget*>(row.combo) : row.spin;
            editor->setEnabled(canEdit && writable);
            row.writeButton->setEnabled(canEdit && writable && row.dirty);
            anyDirty = anyDirty || row.dirty;
            anySupported = anySupported || (row.reply && (row.reply->access & 1));
        }
        view->setProperty("dirty", anyDirty);
        readAll->setEnabled(canUse);
        writeChanged->setEnabled(canEdit && anyDirty);
        // Saving and restoring wait until no edit is open, so neither acts while the editors show
        // values the joint does not have. At least one supported reply is needed as well.
        save->setEnabled(canEdit && !anyDirty && anySupported);
        defaults->setEnabled(canEdit && !anyDirty && anySupported);
    };
    state->writeRows = admin::batchWrite(state, front);

    auto readAllStep = [state, front, status] {
        // Set before refresh, which then disables the buttons for as long as the read runs.
        state->busy = true;
        // Cleared so that the end of this read does not start another one.
        state->rereadPending = false;
        status->setText(QStringLiteral("正在逐项读取关节配置…"));
        state->refresh();
        front->systemConfigRead(state->rows.keys());
    };

    for (auto it = state->rows.begin(); it != state->rows.end(); ++it) {
        const int id = it.key();
        ConfigRow& row = it.value();
        auto editorChanged = [state, id] {
            ConfigRow& changed = state->rows[id];
            // Before the first reply there is no joint value to compare with, so a change is not
            // an edit.
            if (!changed.reply)
                return;
            const double value = changed.proposed();
            // NaN on either side counts as different.
            changed.dirty = !(value == changed.deviceValue);
            changed.result->setText(changed.dirty ? QStringLiteral("待写入") : QStringLiteral("已读回"));
            state->refresh();
        };
        if (row.combo)
            QObject::connect(row.combo, &QComboBox::currentIndexChanged, view, editorChanged);
        else
            QObject::connect(row.spin, &QDoubleSpinBox::valueChanged, view, editorChanged);
        // The id stems from the catalogue walk above; the unchecked dereference relies on that.
        const QString name = systemParameter(quint16(id))->name;
        QObject::connect(row.readButton, &QPushButton::clicked, view, [state, front, status, id, name] {
            if (state->busy)
                return;
            state->busy = true;
            status->setText(QStringLiteral("正在读取") + name + QStringLiteral("…"));
            state->refresh();
            front->systemConfigRead({id});
        });
        // A single row takes the same path as the batch, as a list of one id.
        QObject::connect(row.writeButton, &QPushButton::clicked, view, [state, id] { admin::writeRows(state, {id}); });
    }

    QObject::connect(readAll, &QPushButton::clicked, view, [state, view, front, readyToRead, readAllStep] {
        bool anyDirty = false;
        for (const ConfigRow& row : state->rows)
            anyDirty = anyDirty || row.dirty;
        // Remembers which joint the question is about, so a switch to another one while it is open
        // can be noticed.
        const DeviceAddress target = front ? front->address : DeviceAddress{};
        if (anyDirty
            && prompts::ask(view, QStringLiteral("重新读取"),
                            QStringLiteral("读取全部会覆盖尚未写入的编辑。继续读取？"), QMessageBox::No)
                != QMessageBox::Yes)
            return;
        // The dialog lets other events run, so everything is checked again. The order matters:
        // readyToRead() rules out a null front before its address is compared.
        if (!state->view || !readyToRead() || state->busy || !(front->address == target))
            return;
        readAllStep();
    });

    QObject::connect(writeChanged, &QPushButton::clicked, view, [state] {
        QList<int> ids;
        // The map is walked by ascending id, so the list passed on is sorted and free of
        // duplicates.
        for (auto it = state->rows.cbegin(); it != state->rows.cend(); ++it) {
            if (it->dirty)
                ids.append(it.key());
        }
        admin::writeRows(state, ids);
    });

    QObject::connect(save, &QPushButton::clicked, view, [state, front, status] {
        state->busy = true;
        // A save is not followed by a full read, unlike restoring the defaults.
        state->rereadPending = false;
        status->setText(QStringLiteral("正在保存，等待固件 Flash 写入并校验结果…"));
        state->refresh();
        front->systemConfigAction(1);
    });

    QObject::connect(defaults, &QPushButton::clicked, view, [state, front, status, view, usable] {
        const QString question = QStringLiteral("恢复可配置电机、控制器和保护参数到型号默认值？\n"
                                                "保留编码器 LUT、零位、减速比、CAN 超时、节点 ID 和 CAN 速率。\n"
                                                "本操作仅更改运行值，确认后需另行保存。");
        // Checked before asking, so no question appears for an action that could not start anyway.
        if (!usable() || front->enabled)
            return;
        const DeviceAddress target = front->address;
        if (prompts::ask(view, QStringLiteral("恢复配置默认值"), question, QMessageBox::NoButton) != QMessageBox::Yes)
            return;
        // The question ran a nested loop: the view, the link or the joint may have changed.
        if (!state->view || !usable() || front->enabled || !(front->address == target))
            return;
        state->busy = true;
        // Restoring changes values on the joint that the rows do not know yet. The finish handler
        // sees this flag and reads all of them again.
        state->rereadPending = true;
        status->setText(QStringLiteral("正在恢复配置默认值，编码器校准数据保留…"));
        state->refresh();
        front->systemConfigAction(2);
    });

    // Handlers hold the state; the lambdas stored inside it hold it too, so
    // they are dropped with the view to let it go.
    QObject::connect(view, &QObject::destroyed, [state] {
        // The service connections use view as their context and end with it, so they do not call
        // the emptied function later.
        state->refresh = nullptr;
        state->writeRows = nullptr;
    });

    if (front) {
        QObject::connect(front, &AsyncDeviceService::systemConfigValue, view, [state, front](QByteArray bytes) {
            const auto reply = parseSystemParameter(bytes);
            // Bytes that do not parse and ids without a row are dropped here, so the lookup below
            // cannot insert an empty row.
            if (!reply || !state->rows.contains(reply->id))
                return;
            const int id = reply->id;
            ConfigRow& row = state->rows[id];
            row.reply = reply;
            // A reply replaces an open edit in its row. That is why reading everything asks first
            // when edits exist.
            row.dirty = false;
            const double value = reply->value;
            if (reply->access & 1) {
                // Parameter 72 shows its number even though it has a combo, so a rate missing from
                // the list is still visible. Other combos show the item text, or nothing without a
                // match; the tooltip has the number.
                if (row.combo && id != 72) {
                    const int index = itemFor(row.combo, value);
                    row.actual->setText(index >= 0 ? row.combo->itemText(index) : QString());
                } else {
                    row.actual->setText(general(value, 7));
                }
            } else {
                row.actual->setText(QStringLiteral("—"));
            }
            row.actual->setToolTip(general(value, 9));
            if (row.spin) {
                // Without the blocker the new range or value would run editorChanged against the
                // old deviceValue and could mark the row as edited.
                const QSignalBlocker blocker(row.spin);
                // The range must come first: with an old maximum of 10 and a reply of 15 within 0
                // to 20, setting the value first would cut it to 10.
                row.spin->setRange(reply->minimum, reply->maximum);
                row.spin->setValue(value);
            } else {
                const QSignalBlocker blocker(row.combo);
                row.combo->setCurrentIndex(itemFor(row.combo, value));
            }
            // Taken from the editor, not the reply, so rounding is no edit: 0.1234567891 in a box
            // with 8 decimals becomes 0.12345679 on both sides of the comparison.
            row.deviceValue = row.proposed();
            if (!(reply->access & 1))
                row.result->setText(QStringLiteral("未实现"));
            else if (mayWrite(row, id, front))
                row.result->setText(QStringLiteral("已读回"));
            else
                row.result->setText(QStringLiteral("只读 / 固定"));
            state->refresh();
        });

        QObject::connect(front, &AsyncDeviceService::systemConfigProgress, view, [progress](int done, int total) {
            // A total of 0 is turned into 1, which keeps the bar from switching to its busy
            // animation.
            progress->setRange(0, total > 0 ? total : 1);
            progress->setValue(done);
        });

        QObject::connect(front, &AsyncDeviceService::systemConfigFinished, view,
                         [state, status, view, readyToRead, readAllStep](bool success, QString result) {
                             // A finish signal that arrives while this page is not busy leaves the
                             // status text and the rows alone.
                             if (!state->busy)
                                 return;
                             state->busy = false;
                             status->setText(result);
                             // Read before the flag is cleared on the next line. A failed
                             // operation drops the pending read as well.
                             const bool reread = success && state->rereadPending;
                             state->rereadPending = false;
                             state->refresh();
                             if (!reread)
                                 return;
                             // With view as the context the delayed call is cancelled if the view
                             // is destroyed first. The link may also change in the meantime, hence
                             // the new check inside.
                             QTimer::singleShot(20, view, [state, readyToRead, readAllStep] {
                                 if (!readyToRead())
                                     return;
                                 readAllStep();
                                 state->refresh();
                             });
                         });

        QObject::connect(front, &AsyncDeviceService::stateChanged, view, [state, front, progress] {
            // Without the link the stored replies no longer describe a known joint. Dropping them
            // makes mayWrite false, so the editors stay locked until a new read, and open edits
            // are discarded.
            if (front->connectionState != 2) {
                progress->reset();
                for (ConfigRow& row : state->rows) {
                    row.reply.reset();
                    row.dirty = false;
                    row.actual->setText(QStringLiteral("—"));
                    row.result->setText(QStringLiteral("未读取"));
                }
            }
            state->refresh();
        });
        // Motion and linearity runs are part of usable(), so their start and end must update the
        // controls too.
        QObject::connect(front, &AsyncDeviceService::motionStateChanged, view, [state](bool) { state->refresh(); });
        QObject::connect(front, &AsyncDeviceService::linearityStateChanged, view, [state](bool) { state->refresh(); });
    }

    // No signal has come yet, so this first call puts the freshly built buttons into their proper
    // state.
    state->refresh();
    widgets::plainEnter(view);
    return view;
}

}  // namespace fenmoor::ui

#include "ui/pages/SystemConfigAdmin.h"

#include "core/services/AsyncDeviceService.h"
#include "ui/Prompts.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>

#include <cmath>
#include <limits>

// The administrator's batch write. It never leaves a derating start at or
// above its over-temperature threshold, widens limits before it narrows the
// ones that depend on them, and asks before touching the joint's link.

namespace fenmoor::ui::admin {

double ConfigRow::proposed() const
{
    if (combo) {
        if (combo->currentIndex() < 0)
            return std::numeric_limits<double>::quiet_NaN();
        return combo->currentData().toDouble();
    }
    return spin->value();
}

namespace {

// Over-temperature threshold and the derating start that must stay below it.
struct ThresholdPair {
    int threshold;
    int derating;
};
constexpr ThresholdPair thresholdPairs[] = {{42, 44}, {43, 45}};

// Written first when raised (41..43) or lowered (44, 45), so that the joint's
// own cross-checks never see a half-applied pair.
constexpr int earlyRaise[] = {41, 42, 43};
constexpr int earlyLower[] = {44, 45};

}  // namespace

std::function<void(QList<int>)> batchWrite(std::shared_ptr<AdminState> state, AsyncDeviceService* front)
{
    return [state, front](QList<int> ids) {
        auto guard = [&] {
            return front && front->connectionState == 2 && !front->enabled && front->operation == DeviceOperation::Idle
                && front->powerState == 0 && !state->busy;
        };
        if (!guard())
            return;
        // A node-id or data-rate change must not land on a joint other than
        // the one the operator was editing at the click.
        const DeviceAddress target = front->address;

        auto prospective = [&](int id) -> double {
            const ConfigRow& row = state->rows[id];
            if (ids.contains(id) && row.dirty)
                return row.proposed();
            return row.reply ? double(row.reply->value) : 0.0;
        };
        for (const ThresholdPair& pair : thresholdPairs) {
            if (!ids.contains(pair.threshold) && !ids.contains(pair.derating))
                continue;
            if (!state->rows.contains(pair.threshold) || !state->rows.contains(pair.derating)
                || !state->rows[pair.threshold].reply || !state->rows[pair.derating].reply)
                continue;
            if (prospective(pair.derating) >= prospective(pair.threshold)) {
                state->status->setText(QStringLiteral("过温阈值必须高于降额起点，请先调整关联参数"));
                return;
            }
        }

        QList<int> earlyIds;
        auto moveEarly = [&](int id, bool upwards) {
            if (!ids.contains(id) || !state->rows.contains(id) || !state->rows[id].reply)
                return;
            const ConfigRow& row = state->rows[id];
            const double read = row.reply->value;
            const bool early = upwards ? row.proposed() > read : row.proposed() < read;
            if (!early)
                return;
            earlyIds.append(id);
            ids.removeAll(id);
        };
        for (int id : earlyRaise)
            moveEarly(id, true);
        for (int id : earlyLower)
            moveEarly(id, false);
        const QList<int> batch = earlyIds + ids;

        QList<int> selected;
        QList<double> values;
        for (int id : batch) {
            if (!state->rows.contains(id))
                continue;
            const ConfigRow& row = state->rows[id];
            if (!row.dirty || !row.reply)
                continue;
            selected.append(id);
            values.append(row.proposed());
        }
        if (selected.isEmpty())
            return;

        if ((selected.contains(71) || selected.contains(72))
            && prompts::ask(state->view, QStringLiteral("确认修改通信参数"),
                            QStringLiteral("关节会把当前运行参数一并保存到 Flash。请确认目标节点 ID 未被占用，"
                                           "切速时同一转接板上的其他通道也会受到影响。继续写入？"),
                            QMessageBox::No)
                != QMessageBox::Yes)
            return;
        // The question ran a nested loop: the view, the link or the joint may have changed.
        if (!state->view || !guard() || !(front->address == target))
            return;

        state->busy = true;
        state->rereadPending = false;
        state->status->setText(QStringLiteral("正在写入并逐项读回；全部完成后可保存到设备。失败时停止后续操作。"));
        if (state->refresh)
            state->refresh();
        front->systemConfigWrite(selected, values, false);
    };
}

void writeRows(const std::shared_ptr<AdminState>& state, QList<int> ids)
{
    const std::function<void(QList<int>)> write = state->writeRows;
    if (write)
        write(std::move(ids));
}

}  // namespace fenmoor::ui::admin

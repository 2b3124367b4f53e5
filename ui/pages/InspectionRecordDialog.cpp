// The inspection page's record view: the last inspection record, read back from
// the drive's Flash without starting a test, shown in the page's cards and in
// a dialog of its own.

#include "core/protocol/StatusWordCatalog.h"
#include "core/services/AsyncDeviceService.h"
#include "ui/Localization.h"
#include "ui/Widgets.h"
#include "ui/pages/InspectionPageShared.h"

#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace fenmoor::ui::inspection {

namespace {

constexpr int recordCommand = 54;  // read the stored end-of-line record

// Stage names as a stored record gives them; shown untranslated.
QString storedStage(int step)
{
    static const QStringList steps = {
        QStringLiteral("未确定"),       QStringLiteral("输入轴校准"),   QStringLiteral("输出轴校准"),
        QStringLiteral("线性度检测"),   QStringLiteral("速度力矩检测"), QStringLiteral("角度误差检测"),
        QStringLiteral("位置力矩检测"), QStringLiteral("检测完成"),
    };
    // A step outside the table gives an empty string: 7 is the last entry, so 8 or -1 leaves the
    // stage blank instead of reading past the list.
    return step >= 0 && step < steps.size() ? steps.at(step) : QString();
}

QString addressKey(const DeviceAddress& address)
{
    // Channel 1 and id 3 end the text with "/ CAN 1 / M3".
    return QStringLiteral("%1 / CAN %2 / M%3").arg(address.ip).arg(address.channel).arg(address.id);
}

// Gives statusWordLines() a plain function of one string to call for its translations.
QString translated(const QString& source) { return i18n::text(source); }

void historyClicked(PageState& state)
{
    // Raised before the command goes out, because showRecord() drops a record that arrives while
    // this is false.
    state.historyPending = true;
    refresh(state);

    // The old readings are replaced by dashes at once, so values from an earlier test can't be
    // taken for the record while the read is under way.
    state.info->setText(QStringLiteral("正在读取设备 Flash…"));
    for (QLabel* value : state.values)
        value->setText(QStringLiteral("—"));
    state.state->setText(QStringLiteral("—"));
    state.statusWord->setText(QStringLiteral("—"));
    setTone(state.statusWord, {});
    state.elapsed->setText(QStringLiteral("Flash 记录"));

    state.dialogHeader->setText(QStringLiteral("正在读取设备 Flash…"));
    state.dialogDetail->setText(addressKey(state.front->address));
    state.dialogGrid->hide();
    // open() returns immediately, unlike exec(), so the command below is still sent while the
    // dialog is showing.
    state.dialog->open();

    state.front->command(Command(recordCommand));
}

void showRecord(PageState& state, const TestResult& result)
{
    // One click accepts one answer: the flag is cleared here, and a second record signal without a
    // new click changes nothing.
    if (!state.historyPending)
        return;
    state.historyPending = false;
    refresh(state);

    // No usable record: the reason goes to the page and the dialog header, while the dashes stay
    // and the grid remains hidden. An outcome of 4 ends here, 3 goes on.
    if (result.result == TestOutcome::Running || int(result.result) > 3) {
        state.info->setText(result.text);
        state.dialogHeader->setText(result.text);
        return;
    }

    state.elapsedTimer->stop();
    state.elapsed->setText(QStringLiteral("历史记录 #%1 · 检测时 ID %2").arg(result.metadata).arg(result.node));
    // Fills the page's labels first; the dialog further down copies its text from them.
    fillValues(state, result);
    const QString verdict = firstLine(result.text);
    const QString stage = storedStage(result.step);
    state.state->setText(QStringLiteral("历史 · %1 · %2").arg(verdict, stage));

    // The node is the one stored in the record, which may differ from the joint now connected; the
    // dialog's address line shows the latter.
    QString word = QStringLiteral("历史 J%1 · %2").arg(result.node).arg(statusWordHex(result.statusWord));
    const QStringList lines = statusWordLines(result.statusWord, result.node, true, translated);
    if (!lines.isEmpty())
        word += QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
    state.statusWord->setText(word);
    // A pass is shown as success only with one of two masks: 0x01FF has all nine value bits set,
    // 0x01EE has all but bits 0 and 4. A pass with 0x01FE, for example, gets the danger tone.
    const bool passed =
        result.result == TestOutcome::Pass && (result.validMask == 0x01FF || result.validMask == 0x01EE);
    setTone(state.statusWord, passed ? QStringLiteral("success") : QStringLiteral("danger"));

    const auto& t = result.thresholds;
    // These are the limits stored with the record, not the ones now in the page's input fields.
    state.info->setText(QStringLiteral("当次阈值    线性 %1°    速度力矩 %2 N·m\n角度 %3°    位置力矩 %4 N·m")
                            .arg(double(t[0]))
                            .arg(double(t[1]))
                            .arg(double(t[2]))
                            .arg(double(t[3])));

    state.dialogHeader->setText(
        QStringLiteral("记录 #%1    检测时 J%2    %3").arg(result.metadata).arg(result.node).arg(verdict));
    // Reuses the texts of the status word and info labels, so both must be set before this point.
    state.dialogDetail->setText(addressKey(state.front->address) + QStringLiteral("    ") + stage
                                + QStringLiteral("    ") + state.statusWord->text() + QLatin1Char('\n')
                                + state.info->text() + QStringLiteral("\n— 表示当次未采集或无效"));
    for (int i = 0; i < 9; ++i)
        state.dialogValues[std::size_t(i)]->setText(state.values[std::size_t(i)]->text());
    // Shown before adjustSize(), since a layout gives hidden widgets no room and the dialog would
    // come out too small for the rows.
    state.dialogGrid->show();
    state.dialog->adjustSize();
    // Keeps the width at 510 or more: a fitted width of 430 becomes 510, while 640 stays.
    state.dialog->resize(std::max(510, state.dialog->width()), state.dialog->height());
}

}  // namespace

void closeRecordDialog(PageState& state)
{
    // Does nothing until buildRecordDialog() has set the pointer. Closing hides the dialog without
    // deleting it, so the next click can open it again.
    if (state.dialog)
        state.dialog->close();
}

void buildRecordDialog(const std::shared_ptr<PageState>& state)
{
    // root, history and front must already be set in the state. The root widget owns the dialog
    // and deletes it along with the page.
    auto* dialog = new QDialog(state->root);
    dialog->setObjectName(QStringLiteral("inspectionHistoryDialog"));
    dialog->setWindowTitle(QStringLiteral("下线检测记录 · 设备 Flash"));
    dialog->resize(510, 400);
    auto* layout = new QVBoxLayout(dialog);

    state->dialogHeader = widgets::label({}, QStringLiteral("section"));
    // Plain text keeps Qt from reading markup into text that comes with the record.
    state->dialogHeader->setTextFormat(Qt::PlainText);
    layout->addWidget(state->dialogHeader);

    state->dialogGrid = new QWidget;
    auto* grid = new QGridLayout(state->dialogGrid);
    grid->setContentsMargins(0, 4, 0, 4);
    addValueRows(grid, QStringLiteral("historyValue"), state->dialogValues);
    layout->addWidget(state->dialogGrid);

    state->dialogDetail = widgets::label({}, QStringLiteral("muted"));
    state->dialogDetail->setTextFormat(Qt::PlainText);
    layout->addWidget(state->dialogDetail);

    QPushButton* close = widgets::button("关闭", {});
    layout->addWidget(close, 0, Qt::AlignRight);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    widgets::plainEnter(dialog);
    state->dialog = dialog;

    // The lambdas share ownership of the state, so it lives as long as these connections; with
    // root as their context they end when the page is destroyed.
    QObject::connect(state->history, &QPushButton::clicked, state->root, [state] { historyClicked(*state); });
    QObject::connect(state->front, &AsyncDeviceService::inspectionHistory, state->root,
                     [state](const TestResult& result) { showRecord(*state, result); });
}

}  // namespace fenmoor::ui::inspection

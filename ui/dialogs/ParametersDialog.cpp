/*
 * Shows a joint's parameters for editing and changes its CAN FD data rate, all through one
 * AsyncDeviceService. A read request is answered by parametersReceived, which fills the editors
 * and records the joint's address in the shared DialogState; write() needs that record to match
 * the current address before it collects the nine values. A rate change runs separately through
 * the signals for sent, response and finished, with ratePending and a timer locking the send
 * button meanwhile. The service's stateChanged signal runs refresh, which decides what is enabled
 * and drops values of a joint that is no longer current.
 */
#include "ui/dialogs/ParametersDialog.h"

#include "core/device/V3Config.h"
#include "core/services/AsyncDeviceService.h"
#include "ui/Localization.h"
#include "ui/Widgets.h"

#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>

// The legacy parameter set of the current joint in two tabs, written one tab
// (one group) at a time, and the joint's CAN FD data rate.
//
// A group write sends all nine values, so what the dialog sends for a
// parameter the operator did not touch must be exactly what the joint
// holds: the value as read, never an editor's clamped or rounded copy of it.
// And values read from one joint are never written to another: the editors
// are emptied, and writing is off, until the current joint has been read.

namespace fenmoor::ui {

namespace {

constexpr int readTimeoutMs = 2000;
constexpr int rateTimeoutMs = 1500;
// These numbers are also the tab positions in the QTabWidget, and the first two index the forms
// array. The pages must therefore be added in this order, with the rate page last.
constexpr int motorTab = 0;
constexpr int protectionTab = 1;
constexpr int rateTab = 2;

// The id also fixes the parameter's place in the value lists: slot = id - 7, so 7 is slot 0 and 15
// is slot 8. The order of the table affects only the rows on screen.
struct ParameterSpec {
    int id;
    const char* label;
    double minimum;
    double maximum;
    int decimals;
    double step;
    int tab;
};

// Row order of the two tabs.
constexpr ParameterSpec parameterSpecs[] = {
    {7, "减速比", 0, 99, 2, 0.1, motorTab},
    {8, "电机 ID / 关节 ID", 1, 15, 0, 1, motorTab},
    {10, "电流环带宽", 0, 65535, 0, 1, motorTab},
    {9, "CAN 超时", 0, 255, 0, 1, motorTab},
    {12, "欠压阈值 / V", 0, 6553.5, 1, 0.1, protectionTab},
    {13, "过压阈值 / V", 0, 6553.5, 1, 0.1, protectionTab},
    {11, "力矩限幅 / N·m", 0, 6553.5, 1, 0.1, protectionTab},
    {14, "电机过温阈值 / °C", 0, 6553.5, 1, 0.1, protectionTab},
    {15, "驱动器过温阈值 / °C", 0, 6553.5, 1, 0.1, protectionTab},
};

QString txt(const char* source) { return i18n::text(QString::fromUtf8(source)); }

// One parameter's editor. It knows the value last read from the joint and
// whether the operator has changed the editor since; a read value that the
// editor's range or decimals cannot hold is shown as read, not clamped. What
// the operator left empty or half-typed stays as typed, never replaced by the
// editor's last value, and cannot be written.
class ParameterEditor : public QDoubleSpinBox {
public:
    explicit ParameterEditor(const ParameterSpec& spec) : id(spec.id), spec(spec)
    {
        setRange(spec.minimum, spec.maximum);
        setDecimals(spec.decimals);
        setSingleStep(spec.step);
        setValue(0);
        setButtonSymbols(QAbstractSpinBox::NoButtons);
        setMinimumWidth(110);
        // Only the operator's own typing counts as an edit.
        QObject::connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& typed) {
            // Marking comes first because it clears the previous unfinished text, which is then
            // set again only if the new text is not acceptable. Emptying the field, for example,
            // stores an empty string here, and valueToWrite then returns nothing.
            markEdited();
            QString copy = typed;
            int position = 0;
            if (QDoubleSpinBox::validate(copy, position) != QValidator::Acceptable)
                unfinished = typed;
        });
    }

    // The value the joint reported: shown, and sent back unless edited.
    void showRead(double value)
    {
        // readValue is set before setValue() because textFromValue gives a blank text while there
        // is neither a read value nor an edit.
        readValue = value;
        edited = false;
        unfinished.reset();
        // The value fits if rounding it to the editor's decimals changes it by no more than a tiny
        // tolerance, relative for values above 1. With one decimal, 48.3 gives 483 / 10 = 48.3 and
        // fits; 48.25 rounds to 48.3, which is off by 0.05, and does not.
        const double scale = std::pow(10.0, decimals());
        const bool fits = std::isfinite(value) && value >= minimum() && value <= maximum()
            && std::fabs(value - std::round(value * scale) / scale) <= 1e-6 * std::max(1.0, std::fabs(value));
        if (fits) {
            asRead.reset();
            setValue(value);
        } else {
            asRead = readText(value);
            // The spin box still needs a number inside its range, so it gets the clamped one while
            // asRead supplies the text. A read of 6600 with a maximum of 6553.5 leaves value() at
            // 6553.5, shows 6600, and valueToWrite returns 6600. Infinity and NaN use the minimum.
            setValue(std::isfinite(value) ? std::clamp(value, minimum(), maximum()) : minimum());
        }
        setToolTip(baseToolTip
                   + (asRead ? (baseToolTip.isEmpty() ? QString() : QStringLiteral("\n"))
                              + txt("读回值超出编辑范围，未修改时按读回值写入")
                             : QString()));
        showText();
    }

    // Nothing of the current joint is known: an empty editor.
    void clearRead()
    {
        // The spin box keeps its old number internally. Only the text goes blank, because
        // textFromValue returns nothing once readValue and edited are both unset.
        readValue.reset();
        asRead.reset();
        unfinished.reset();
        edited = false;
        setToolTip(baseToolTip);
        showText();
    }

    bool hasRead() const { return readValue.has_value(); }

    // The value as read, or as typed; none when the typed text is empty or
    // does not convert. Never the editor's clamped copy of either.
    std::optional<double> valueToWrite() const
    {
        // An untouched editor returns readValue at full precision. The fallback to value() is not
        // reached from write(), which requires a complete read of nine values first.
        if (!edited)
            return readValue ? readValue : std::optional<double>(value());
        if (unfinished)
            return std::nullopt;
        // The base class functions are named explicitly here, since the overrides accept the
        // special texts and turn them into value(), the number this method must not report for
        // them.
        QString typed = cleanText();
        int position = 0;
        if (QDoubleSpinBox::validate(typed, position) != QValidator::Acceptable)
            return std::nullopt;
        return QDoubleSpinBox::valueFromText(typed);
    }

    const int id;
    // Only a reference is kept, so the spec must outlive the editor. The entries of parameterSpecs
    // do; a temporary would not.
    const ParameterSpec& spec;
    QString baseToolTip;
    // Survives an edit: write() falls back on it for an unusable entry on the other tab, and
    // v3Values can renew it while the operator's text stays on screen.
    std::optional<double> readValue;
    // The text shown for a read value that the editor cannot hold; unset when the value fits or
    // once the operator edits.
    std::optional<QString> asRead;
    std::optional<QString> unfinished;
    bool edited = false;

protected:
    // The special texts stand for the current value only. When the spin box asks for the text of
    // another number, such as a limit while working out its size, it gets the normal formatting.
    QString textFromValue(double value) const override
    {
        if (!readValue && !edited)
            return {};
        if (value == this->value()) {
            if (unfinished)
                return *unfinished;
            if (asRead)
                return *asRead;
        }
        return QDoubleSpinBox::textFromValue(value);
    }

    // Keeps the number unchanged when the spin box interprets a special text. Parsing it instead
    // would turn an empty or out-of-range text into a different value.
    double valueFromText(const QString& text) const override
    {
        if (shownSpecially(text))
            return value();
        return QDoubleSpinBox::valueFromText(text);
    }

    // The special texts must count as acceptable, or the spin box would correct them on leaving
    // the field and replace what is shown with its own value.
    QValidator::State validate(QString& input, int& position) const override
    {
        if (shownSpecially(input))
            return QValidator::Acceptable;
        return QDoubleSpinBox::validate(input, position);
    }

    // A step from a text that is not the editor's value (a read it cannot
    // hold, an unfinished entry) would start from the clamped copy: none is taken.
    void stepBy(int steps) override
    {
        // This check has to come before markEdited(), which clears both texts and would let the
        // step go ahead.
        if (asRead || unfinished)
            return;
        markEdited();
        QDoubleSpinBox::stepBy(steps);
    }

private:
    // Recognises three texts that do not represent value(): a read that did not fit, an unfinished
    // entry, and the blank of an editor without a read. valueFromText and validate both depend on
    // it and must agree.
    bool shownSpecially(const QString& text) const
    {
        return (asRead && text == *asRead) || (unfinished && text == *unfinished)
            || (!readValue && !edited && text.isEmpty());
    }

    void markEdited()
    {
        edited = true;
        asRead.reset();
        unfinished.reset();
    }

    void showText()
    {
        // Without the blocker, the line edit's textChanged signal would make the spin box treat
        // this text as new input.
        const QSignalBlocker blocker(lineEdit());
        lineEdit()->setText(textFromValue(value()));
    }

    QString readText(double value) const
    {
        // Uses the finer of the field's and the editor's decimals, so digits the editor would
        // round off stay visible. Trailing zeros are cut only if there is a decimal point: 48.250
        // becomes 48.25 and 6600.0 becomes 6600, while a plain 6600 keeps its zeros.
        QLocale numbers = locale();
        numbers.setNumberOptions(numbers.numberOptions() | QLocale::OmitGroupSeparator);
        QString text = numbers.toString(value, 'f', std::max(v3::field(id).decimals, decimals()));
        if (text.contains(numbers.decimalPoint())) {
            while (text.endsWith(QLatin1Char('0')))
                text.chop(1);
            if (text.endsWith(numbers.decimalPoint()))
                text.chop(numbers.decimalPoint().size());
        }
        return text;
    }
};

struct DialogState {
    std::array<ParameterEditor*, 9> editors{};  // index = id - 7
    // The joint the editors were read from; empty while they hold nothing.
    std::optional<DeviceAddress> readFrom;
    // True from the click on send until the send fails, the joint refuses, the answer times out or
    // the change is reported finished. A confirmed response alone does not clear it.
    bool ratePending = false;
};

bool connected(const AsyncDeviceService* front) { return front->connectionState == DeviceService::Connected; }

// Opens nothing unless the service is connected. With communicationOnly the same dialog is built
// in full, but only the rate tab is shown and no parameters are requested.
void parametersDialog(AsyncDeviceService* service, QWidget* parent, bool communicationOnly)
{
    if (!service || !connected(service))
        return;
    AsyncDeviceService* front = service;

    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("parametersDialog"));
    dialog->setWindowTitle(txt("电机参数"));
    dialog->setMinimumSize(540, 430);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);

    auto* readStatus = new QLabel(txt("正在获取参数…"));
    readStatus->setObjectName(QStringLiteral("parameterReadStatus"));
    readStatus->setWordWrap(true);
    auto* deviceState = new QLabel;
    deviceState->setObjectName(QStringLiteral("parameterDeviceState"));
    deviceState->setWordWrap(true);
    layout->addWidget(readStatus);
    layout->addWidget(deviceState);
    layout->addWidget(widgets::label(QStringLiteral("参数配置"), QStringLiteral("title")));
    layout->addWidget(
        widgets::label(QStringLiteral("参数按协议功能分组。下方按钮只应用当前页签中的参数；写入前需保持电机失能。"),
                       QStringLiteral("muted")));

    // The lambdas below outlive this function and each holds a copy of the pointer, so the state
    // lives as long as the connections that use it.
    auto state = std::make_shared<DialogState>();
    auto* tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("parameterTabs"));
    std::array<QFormLayout*, 2> forms{};
    for (int tab = motorTab; tab <= protectionTab; ++tab) {
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("tabPage"));
        auto* pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(18, 18, 18, 18);
        auto* form = new QFormLayout;
        form->setHorizontalSpacing(18);
        form->setVerticalSpacing(12);
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        pageLayout->addLayout(form);
        pageLayout->addStretch();
        forms[std::size_t(tab)] = form;
        tabs->addTab(page, tab == motorTab ? txt("电机参数") : txt("保护机制"));
    }
    for (const ParameterSpec& spec : parameterSpecs) {
        auto* editor = new ParameterEditor(spec);
        if (spec.id == 8) {
            editor->setObjectName(QStringLiteral("motorIdParameter"));
            editor->baseToolTip = txt("请先确认新 ID 空闲，写入后将自动核对新地址。");
        }
        // Runs after baseToolTip is set, because clearRead is what applies that tooltip to the
        // widget.
        editor->clearRead();
        state->editors[std::size_t(spec.id - 7)] = editor;
        forms[std::size_t(spec.tab)]->addRow(txt(spec.label), editor);
    }

    auto* ratePage = new QWidget;
    ratePage->setObjectName(QStringLiteral("tabPage"));
    auto* rateLayout = new QVBoxLayout(ratePage);
    rateLayout->setContentsMargins(18, 18, 18, 18);
    rateLayout->setSpacing(14);
    auto* rateForm = new QFormLayout;
    auto* rateBox = new QComboBox;
    rateBox->setObjectName(QStringLiteral("canFdDataRate"));
    rateBox->addItem(QStringLiteral("5 Mbps"), 5);
    rateBox->addItem(QStringLiteral("8 Mbps"), 8);
    // The session's bitrate is in bits per second and the item data in Mbps: 8000000 becomes 8 and
    // selects the second entry. For a rate not in the list findData gives -1, which max turns into
    // the first entry.
    rateBox->setCurrentIndex(std::max(0, rateBox->findData(int(front->session.bitrate / 1000000))));
    rateForm->addRow(txt("CAN FD数据波特率"), rateBox);
    rateLayout->addLayout(rateForm);
    auto* sendRate = new QPushButton(txt("发送修改"));
    sendRate->setObjectName(QStringLiteral("sendCanFdDataRate"));
    sendRate->setCursor(Qt::PointingHandCursor);
    rateLayout->addWidget(sendRate, 0, Qt::AlignLeft);
    auto* rateStatus = new QLabel(txt("等待发送"));
    rateStatus->setObjectName(QStringLiteral("canFdDataRateStatus"));
    rateStatus->setWordWrap(true);
    rateLayout->addWidget(rateStatus);
    rateLayout->addStretch();
    tabs->addTab(ratePage, txt("CAN FD波特率"));
    layout->addWidget(tabs, 1);

    auto* buttonRow = new QWidget;
    auto* buttons = new QHBoxLayout(buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    QPushButton* reread = widgets::button(QStringLiteral("重新读取"), QString());
    QPushButton* apply = widgets::button(QStringLiteral("仅本次应用"), QString());
    QPushButton* store = widgets::button(QStringLiteral("写入设备"), QStringLiteral("primary"));
    buttons->addWidget(reread);
    buttons->addWidget(apply);
    buttons->addWidget(store);
    layout->addWidget(buttonRow);

    auto* readTimer = new QTimer(dialog);
    readTimer->setObjectName(QStringLiteral("parameterReadTimer"));
    readTimer->setSingleShot(true);
    readTimer->setInterval(readTimeoutMs);
    auto* rateTimer = new QTimer(dialog);
    rateTimer->setObjectName(QStringLiteral("canFdDataRateTimer"));
    rateTimer->setSingleShot(true);
    rateTimer->setInterval(rateTimeoutMs);

    // True while the editors hold a read of the joint the front now talks to.
    const auto readIsCurrent = [front, state] {
        return connected(front) && state->readFrom && *state->readFrom == front->address;
    };
    const auto clearEditors = [state] {
        state->readFrom.reset();
        for (ParameterEditor* editor : state->editors)
            editor->clearRead();
    };
    const auto ready = [front] {
        // The running operation is not part of this test; both users of it check for Idle
        // separately.
        return connected(front) && !front->enabled && front->powerState == DeviceService::Stable
            && !front->motionActive;
    };
    const auto applySendRule = [front, state, sendRate, rateTimer, ready] {
        // ratePending covers the time before the timer starts and after the joint has confirmed,
        // when the timer is not running.
        sendRate->setEnabled(!state->ratePending && !rateTimer->isActive() && ready()
                             && front->operation == DeviceOperation::Idle);
    };

    const auto refresh = [=] {
        // A joint lost or swapped: what the editors hold belongs to no joint now.
        if (state->readFrom && !readIsCurrent()) {
            // Clearing comes before loaded is worked out, so the editors and write buttons are
            // switched off in the same pass.
            clearEditors();
            readStatus->setText(txt("参数已清空 · 请重新读取当前关节"));
        }
        const bool loaded = readIsCurrent();
        for (ParameterEditor* editor : state->editors)
            editor->setEnabled(loaded);

        QString text;
        if (!connected(front)) {
            // The order sets the priority: a pending or unconfirmed power change is reported ahead
            // of the enabled flag, and a running task is mentioned only for a joint that is stable
            // and disabled.
            text = txt("未连接");
        } else if (front->powerState == DeviceService::EnablePending) {
            text = txt("等待使能确认");
        } else if (front->powerState == DeviceService::DisablePending) {
            text = txt("等待失能确认");
        } else if (front->powerState == DeviceService::DisableUnconfirmed) {
            text = txt("失能未确认");
        } else if (front->powerState != DeviceService::Stable) {
            text.clear();
        } else if (front->enabled) {
            text = txt("已使能 · 失能后可修改参数");
        } else if (front->operation != DeviceOperation::Idle) {
            text = txt("任务进行中");
        } else {
            text = txt("已失能 · 可修改参数");
        }
        deviceState->setText(text);

        if (!connected(front) || front->operation != DeviceOperation::Idle) {
            for (QPushButton* button : {reread, apply, store, sendRate})
                button->setEnabled(false);
            return;
        }
        // Reading needs only a stable power state, so it also works while the joint is enabled.
        // Both write buttons also need it disabled, without motion and with a current read.
        reread->setEnabled(front->powerState == DeviceService::Stable);
        apply->setEnabled(ready() && loaded);
        store->setEnabled(ready() && loaded);
        applySendRule();
    };

    const auto startRead = [front, readStatus, readTimer] {
        readStatus->setText(txt("正在获取参数…"));
        // The timer starts before the request, so a reply delivered during the call would still
        // find it running and stop it.
        readTimer->start();
        front->readParameters();
    };

    const auto write = [front, state, tabs, readStatus, readIsCurrent](bool save) {
        // Checked again at the click, so the values go out only if the address they were read from
        // is still the current one.
        if (!readIsCurrent())
            return;
        const int tab = tabs->currentIndex();
        QList<double> values;
        // The editors are in id order, which is the order of the value list. An unusable entry
        // stops the write only if it is on the visible tab: on the motor tab an empty protection
        // field last read as 48 is sent as 48, while an empty motor field ends the write with a
        // message.
        for (ParameterEditor* editor : state->editors) {
            std::optional<double> value = editor->valueToWrite();
            if (!value && editor->spec.tab == tab) {
                readStatus->setText(txt("“%1”为空或不是有效数值，未写入").arg(txt(editor->spec.label)));
                return;
            }
            // The group leaves the other tab's values alone.
            values.append(value.value_or(editor->readValue.value_or(0)));
        }
        const ParameterGroup group = tab == motorTab ? ParameterGroup::Motor : ParameterGroup::Protection;
        front->writeParameters(values, group, save);
    };

    QObject::connect(tabs, &QTabWidget::currentChanged, dialog,
                     [buttonRow](int index) { buttonRow->setVisible(index == motorTab || index == protectionTab); });
    QObject::connect(reread, &QPushButton::clicked, dialog, startRead);
    QObject::connect(apply, &QPushButton::clicked, dialog, [write] { write(false); });
    QObject::connect(store, &QPushButton::clicked, dialog, [write] { write(true); });
    QObject::connect(readTimer, &QTimer::timeout, dialog, [=] {
        readStatus->setText(txt("获取参数失败 · 未收到有效应答"));
        // clearEditors has already reset readFrom, so the refresh that follows skips its own
        // message and the failure text stays visible.
        clearEditors();
        refresh();
    });

    QObject::connect(front, &AsyncDeviceService::parametersReceived, dialog, [=](const QList<double>& values) {
        if (!connected(front))
            return;
        readTimer->stop();
        readStatus->setText(txt("获取参数成功"));
        const qsizetype count = std::min<qsizetype>(values.size(), 9);
        // A requested read replaces the operator's pending edits too, since showRead resets the
        // edited flag.
        for (qsizetype i = 0; i < count; ++i)
            state->editors[std::size_t(i)]->showRead(values[i]);
        for (qsizetype i = count; i < 9; ++i)
            state->editors[std::size_t(i)]->clearRead();
        // A short reply does not count as a read. With six values, ids 7 to 12 are shown and 13 to
        // 15 are blank, but readFrom stays empty, so refresh disables the editors and both write
        // buttons.
        if (count == 9)
            state->readFrom = front->address;
        else
            state->readFrom.reset();
        refresh();
    });
    // The reads inside every write batch, whoever asked for it: the values the
    // joint holds now, which untouched editors show and send back.
    QObject::connect(front, &AsyncDeviceService::v3Values, dialog,
                     [state, readIsCurrent](const QList<double>& values, bool, int) {
                         if (!readIsCurrent() || values.size() < 9)
                             return;
                         for (std::size_t i = 0; i < 9; ++i) {
                             ParameterEditor* editor = state->editors[i];
                             // The operator's entry stays on screen and only the value behind it
                             // is renewed; calling showRead here would discard the typing.
                             if (editor->edited)
                                 editor->readValue = values[qsizetype(i)];
                             else
                                 editor->showRead(values[qsizetype(i)]);
                         }
                     });

    QObject::connect(sendRate, &QPushButton::clicked, dialog, [front, state, sendRate, rateStatus, rateBox] {
        // Set before the request, so a state change signalled while it is being sent cannot enable
        // the button again through refresh.
        state->ratePending = true;
        sendRate->setEnabled(false);
        rateStatus->setText(txt("正在发送命令37…"));
        front->setCanFdDataRate(uchar(rateBox->currentData().toInt()));
    });
    QObject::connect(front, &AsyncDeviceService::canFdDataRateRequestSent, dialog, [=](uchar requested, bool success) {
        if (success) {
            rateStatus->setText(txt("正在请求切换至 %1 Mbps，等待关节确认").arg(requested));
            // The wait for the joint's answer starts only once the command has gone out;
            // ratePending stays set alongside the timer.
            rateTimer->start();
        } else {
            state->ratePending = false;
            rateStatus->setText(txt("命令37发送失败"));
        }
        applySendRule();
    });
    QObject::connect(
        front, &AsyncDeviceService::canFdDataRateResponse, dialog, [=](uchar requested, uchar actual, bool success) {
            // The timer covers only the joint's answer. After a confirmation ratePending keeps the
            // button locked through the reconnection until canFdDataRateFinished arrives, while a
            // refusal unlocks it here.
            rateTimer->stop();
            if (success) {
                rateStatus->setText(txt("关节已确认 %1 Mbps，正在同步转接板并重新连接。").arg(actual));
            } else {
                state->ratePending = false;
                rateStatus->setText(txt("关节拒绝切换至 %1 Mbps，请确认关节已停机且无其他任务。").arg(requested));
            }
            applySendRule();
        });
    QObject::connect(front, &AsyncDeviceService::canFdDataRateFinished, dialog, [=](uchar rate, bool success) {
        state->ratePending = false;
        rateTimer->stop();
        if (success) {
            rateStatus->setText(txt("已切换至 %1 Mbps，目标速率通信验证成功").arg(rate));
            // The box follows the rate that was reached; a rate that is not in the list leaves the
            // selection as it is.
            if (const int index = rateBox->findData(int(rate)); index >= 0)
                rateBox->setCurrentIndex(index);
        } else {
            rateStatus->setText(txt("速率切换未完成，请用自动连接搜索5M/8M确认当前速率"));
        }
        applySendRule();
    });
    QObject::connect(rateTimer, &QTimer::timeout, dialog, [=] {
        // The single-shot timer is already inactive when this runs, so clearing ratePending is
        // enough for applySendRule to offer the button again.
        state->ratePending = false;
        rateStatus->setText(txt("未收到命令37设备应答"));
        applySendRule();
    });
    QObject::connect(front, &AsyncDeviceService::stateChanged, dialog, refresh);

    // Nothing has been read yet, so this first pass leaves the editors and both write buttons
    // disabled and fills in the device state.
    refresh();
    widgets::plainEnter(dialog);
    dialog->setModal(false);
    if (communicationOnly) {
        // The tabs are hidden rather than removed, so the rate page keeps index 2 and rateTab
        // stays correct.
        tabs->setTabVisible(motorTab, false);
        tabs->setTabVisible(protectionTab, false);
        tabs->setCurrentIndex(rateTab);
        buttonRow->hide();
        readStatus->hide();
        dialog->setWindowTitle(QStringLiteral("通信与设备"));
        dialog->show();
        return;
    }
    dialog->show();
    // Comes last, when the handlers for the reply and the timeout are connected.
    startRead();
}

}  // namespace

void showParameters(AsyncDeviceService* service, QWidget* parent) { parametersDialog(service, parent, false); }

void showCommunicationSettings(AsyncDeviceService* service, QWidget* parent)
{
    parametersDialog(service, parent, true);
}

}  // namespace fenmoor::ui

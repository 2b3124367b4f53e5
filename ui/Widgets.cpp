/*
 * Builds the widgets shared by the pages: plain parts such as cards and columns, labels and
 * buttons bound to an AsyncDeviceService, a hint label that drops whole phrases, folder opening
 * and application-wide input rules. The bound widgets follow one pattern: a refresh lambda reads
 * the service's present state, is connected to its change signals and is called once by hand so
 * the first display is right. They keep no copy of device state, and the helpers at the top of the
 * file decide what counts as connected, as a fault or as a disabling click. Colour comes from the
 * statusTone property, which takes effect through repolish. The input rules work through one event
 * filter on the application, with plainEnter marking subtrees for it.
 */
#include "ui/Widgets.h"

#include "core/protocol/StatusWordCatalog.h"
#include "core/services/AsyncDeviceService.h"
#include "core/services/RecordingService.h"
#include "ui/Localization.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSizePolicy>
#include <QStyle>
#include <QTime>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <bit>

namespace fenmoor::ui::widgets {

namespace {

bool connected(const AsyncDeviceService* service) { return service->connectionState == DeviceService::Connected; }

int motorId(const AsyncDeviceService* service) { return int(service->address.id); }

// Both conditions matter: a word not yet known says nothing about the motor, and a known word of 0
// means there is nothing to show.
bool faultShown(const AsyncDeviceService* service) { return service->faultWordKnown && service->faultWord != 0; }

// Gives i18n::text a plain function form that can be passed to statusWordLines as its line
// translator.
QString translated(const QString& source) { return i18n::text(source); }

// Selects the style sheet's colour rule for the widget. The property must be set before the
// repolish, because property selectors are evaluated while polishing; setting it alone would leave
// the old colour on screen. An empty tone matches none of the named ones.
void setTone(QWidget* widget, const char* tone)
{
    widget->setProperty("statusTone", QString::fromLatin1(tone));
    repolish(widget);
}

// Writes one status text into the panel: the time always, the text unless it only
// repeats the fault that the fault lines already show.
void writeStatus(QLabel* time, QLabel* status, const AsyncDeviceService* service, const QString& message)
{
    time->setText(QTime::currentTime().toString("HH:mm:ss"));
    // Only a message of several lines can repeat the fault, since the lines after the first break
    // are what gets compared.
    const qsizetype lineBreak = message.indexOf(QLatin1Char('\n'));
    if (lineBreak >= 0 && faultShown(service)) {
        // Built without a translator, unlike the fault labels, because the incoming message is
        // compared before it is translated.
        const QString faultLines = statusWordLines(service->faultWord, motorId(service), true).join("\n");
        // The whole remainder must match. A message "X\nL1\nL2" is cut to "X" only if L1 and L2
        // are exactly the lines of the present fault word; otherwise it is shown in full.
        if (message.mid(lineBreak + 1) == faultLines) {
            const QString first = message.left(lineBreak);
            // A first line with this prefix only announces the status word, so the previous status
            // text stays and just the time moves on.
            if (!first.startsWith(QString::fromUtf8("J%1 · 状态字 · ").arg(motorId(service))))
                status->setText(i18n::text(first));
            return;
        }
    }
    status->setText(i18n::text(message));
}

// Picks one sentence by precedence: no connection hides everything else, an open power transition
// hides the running operation, and an operation hides the plain enabled or disabled state. The
// literals stay untranslated because writeStatus translates what it shows.
QString liveStateText(const AsyncDeviceService* service)
{
    if (!connected(service))
        return QString::fromUtf8("等待连接设备");
    if (service->powerState != DeviceService::Stable)
        return powerTransitionText(DeviceService::PowerState(service->powerState));
    switch (service->operation) {
    case DeviceOperation::Homing: return QString::fromUtf8("等待设零确认");
    case DeviceOperation::Calibration: return QString::fromUtf8("校准进行中");
    case DeviceOperation::Inspection: return QString::fromUtf8("下线检查进行中");
    case DeviceOperation::Firmware: return QString::fromUtf8("固件升级进行中");
    default: break;
    }
    return QString::fromUtf8(service->enabled ? "电机已使能" : "电机已连接，当前失能");
}

// The next click of the enable toggle disables: the motor is on, a transition is
// open or unconfirmed, or a homing runs.
bool toggleDisables(const AsyncDeviceService* service)
{
    // An enable still waiting for confirmation counts as on: with enabled false and powerState
    // EnablePending the result is true, so the next click asks for a disable instead of a second
    // enable.
    return service->enabled || service->powerState != DeviceService::Stable
        || service->operation == DeviceOperation::Homing;
}

// Dynamic property that plainEnter sets on a root widget and belowPlainEnter looks for on the way
// up.
const char plainEnterProperty[] = "plainEnter";

// QAbstractSpinBox covers the integer, double and date editors alike. A match also proves that the
// object is a widget, which the event filter relies on for its cast.
bool wheelNeedsFocus(const QObject* object)
{
    return qobject_cast<const QAbstractSpinBox*>(object) || qobject_cast<const QComboBox*>(object);
}

// Starts at the widget itself, so a marked root counts as being below its own mark, and climbs
// through the parents, across window borders too, until one carries the property.
bool belowPlainEnter(const QWidget* widget)
{
    for (; widget; widget = widget->parentWidget()) {
        if (widget->property(plainEnterProperty).toBool())
            return true;
    }
    return false;
}

// Brings one widget in line with the rules. It runs at each polish and again from the install and
// plainEnter loops, so it has to be repeatable: every setter here writes a fixed value.
void applyRules(QWidget* widget)
{
    if (wheelNeedsFocus(widget)) {
        // Wheel focus would hand the field the focus at the first notch.
        if (widget->focusPolicy() == Qt::WheelFocus)
            widget->setFocusPolicy(Qt::StrongFocus);
    } else if (auto* button = qobject_cast<QPushButton*>(widget); button && belowPlainEnter(button)) {
        // Auto-default has to be switched off explicitly, since a QPushButton inside a QDialog is
        // auto-default unless told otherwise, and Enter would then click it.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
}

// Offers the wheel that a field without focus refused to the widgets holding
// it, innermost first, until one takes it: what Qt does for a wheel nobody
// took, here also for events sent by code.
void passWheelOn(QWidget* field, const QWheelEvent& wheel)
{
    // Each holder gets a fresh copy, because the local position differs per widget and an earlier
    // receiver may have changed the accepted flag. The global position stays the same throughout.
    for (QWidget* holder = field->parentWidget(); holder; holder = holder->parentWidget()) {
        QWheelEvent copy(holder->mapFromGlobal(wheel.globalPosition()), wheel.globalPosition(), wheel.pixelDelta(),
                         wheel.angleDelta(), wheel.buttons(), wheel.modifiers(), wheel.phase(), wheel.inverted(),
                         wheel.source(), wheel.pointingDevice());
        // The scroll area's own handling is behind its viewport.
        const auto* area = qobject_cast<QAbstractScrollArea*>(holder);
        // An ordinary holder receives the event directly; a scroll area receives it through its
        // viewport, where its scrolling starts.
        QWidget* receiver = area && area->viewport() ? area->viewport() : holder;
        const bool handled = QCoreApplication::sendEvent(receiver, &copy);
        // Stops at the first taker or at the window, so a wheel never climbs from a dialog into
        // the window that owns it.
        if ((handled && copy.isAccepted()) || holder->isWindow())
            return;
    }
}

// The filter behind installInputRules. Installed on the application, it sees events before their
// receivers do, so it also covers widgets created long after the installation.
class InputRules : public QObject {
public:
    using QObject::QObject;

protected:
    // Returns true only for a wheel it has already passed on itself; everything else, the polish
    // included, continues to its receiver as usual.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Polish:
            // An application filter also sees objects that are not widgets, so the type is checked
            // before the static cast.
            if (watched->isWidgetType())
                applyRules(static_cast<QWidget*>(watched));
            break;
        case QEvent::Wheel:
            if (wheelNeedsFocus(watched)) {
                auto* field = static_cast<QWidget*>(watched);
                // A focused field falls through to the final return and turns its value with the
                // wheel as normal.
                if (!field->hasFocus()) {
                    passWheelOn(field, *static_cast<QWheelEvent*>(event));
                    // Taken here: Qt must not offer it to the holders again.
                    event->accept();
                    return true;
                }
            }
            break;
        default: break;
        }
        return false;
    }
};

// Tells whether the rules are in place. The filter is a child of the application and dies with it;
// the QPointer then reads null, so a later application object can install its own.
QPointer<InputRules> installedRules;

}  // namespace

// The style class becomes the object name that the style sheet can select by. Many labels can
// share one, so it does not identify a single widget.
QLabel* label(const QString& text, const QString& styleClass)
{
    auto* result = new QLabel(i18n::text(text));
    result->setObjectName(styleClass);
    result->setWordWrap(true);
    return result;
}

QPushButton* button(const QString& text, const QString& styleClass)
{
    auto* result = new QPushButton(i18n::text(text));
    result->setObjectName(styleClass);
    result->setCursor(Qt::PointingHandCursor);
    return result;
}

// Lines the widgets up from left to right without outer margins. Adding them to the layout makes
// the new row their parent and so their owner.
QWidget* row(std::initializer_list<QWidget*> widgets)
{
    auto* result = new QWidget;
    auto* layout = new QHBoxLayout(result);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget* widget : widgets)
        layout->addWidget(widget);
    return result;
}

// The scroll area takes ownership of the content. With horizontal scrolling off, content that is
// too wide would be cut, so the widths are matched: at the narrowest, 330 - 308 leaves 22 px for a
// vertical scroll bar.
QScrollArea* controlColumn(QWidget* content)
{
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumWidth(330);
    scroll->setMaximumWidth(348);
    content->setMinimumWidth(308);
    scroll->setWidget(content);
    return scroll;
}

QScrollArea* controlColumn(QVBoxLayout*& layout)
{
    auto* column = new QWidget;
    // The layout must be on the column before setWidget runs in the call below, as QScrollArea
    // requires. Items added afterwards still show because the area resizes its content.
    layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    return controlColumn(column);
}

// Hands back the frame and, through the reference, the layout to fill. An empty title adds no
// heading, so the caller's first item then sits at the top.
QFrame* card(const QString& title, QVBoxLayout*& layout)
{
    auto* frame = new QFrame;
    frame->setObjectName("card");
    layout = new QVBoxLayout(frame);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(12);
    if (!title.isEmpty())
        layout->addWidget(label(title, "section"));
    return frame;
}

QDoubleSpinBox* spin(double minimum, double maximum, double value, int decimals)
{
    auto* box = new QDoubleSpinBox;
    // Range and decimals come before the value, because setValue clamps and rounds to those in
    // force. With the defaults of 0 to 99.99 and two decimals, -5 would become 0 and 0.125 would
    // lose its third digit.
    box->setRange(minimum, maximum);
    box->setDecimals(decimals);
    box->setValue(value);
    box->setSingleStep(0.1);
    box->setButtonSymbols(QAbstractSpinBox::NoButtons);
    box->setMinimumWidth(110);
    return box;
}

// Names a power change that is open or unconfirmed. A stable state gives an empty string, which
// motorEnable uses directly to clear its tooltip.
QString powerTransitionText(DeviceService::PowerState state)
{
    switch (state) {
    case DeviceService::EnablePending: return i18n::text(QString::fromUtf8("等待使能确认"));
    case DeviceService::DisablePending: return i18n::text(QString::fromUtf8("等待失能确认"));
    case DeviceService::DisableUnconfirmed: return i18n::text(QString::fromUtf8("失能未确认"));
    default: return {};
    }
}

// Builds the panel with time, fault lines and status text, in that order. State changes and
// service messages write to the same status label, so whichever came last is shown.
QFrame* liveStatus(AsyncDeviceService* service, QWidget* /*parent*/)
{
    auto* panel = new QFrame;
    panel->setObjectName("statusPanel");
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(4);
    QLabel* section = label(QString::fromUtf8("实时状态"), "section");
    QLabel* time = label("--:--:--", "statusTime");
    QLabel* status = label(QString::fromUtf8("等待连接设备"), "liveStatus");
    layout->addWidget(section);
    layout->addWidget(time);
    addLiveFaults(service, layout);
    layout->addWidget(status);

    const auto refresh = [time, status, service] { writeStatus(time, status, service, liveStateText(service)); };
    // The panel is the context object, so both connections end with it and the captured labels are
    // not touched after their deletion.
    QObject::connect(service, &AsyncDeviceService::stateChanged, panel, refresh);
    QObject::connect(service, &AsyncDeviceService::message, panel,
                     [time, status, service](const QString& text) { writeStatus(time, status, service, text); });
    refresh();
    return panel;
}

// Adds two labels that show the present fault word and hide when there is none. The layout must
// already belong to a widget, because show() on a label without a parent would open it as a
// separate window.
void addLiveFaults(AsyncDeviceService* service, QVBoxLayout* layout)
{
    QLabel* heading = label({}, "liveFaultHeading");
    QLabel* details = label({}, "liveDeviceFaults");
    // Before the first polish: a font set after it would be replaced by the sheet's.
    QFont bold = heading->font();
    bold.setWeight(QFont::Bold);
    heading->setFont(bold);
    for (QLabel* line : {heading, details}) {
        line->setTextFormat(Qt::PlainText);
        setTone(line, "danger");
        layout->addWidget(line);
    }

    const auto refresh = [heading, details, service] {
        if (!faultShown(service)) {
            // Hiding, not just clearing, also gives back the space and spacing that the layout
            // would keep for empty labels.
            for (QLabel* line : {heading, details}) {
                line->clear();
                line->hide();
            }
            return;
        }
        const bool english = i18n::isEnglish();
        const int id = motorId(service);
        QString title = QString::fromUtf8(english ? "J%1 · Fault %2" : "J%1 · 故障码 %2")
                            .arg(id)
                            .arg(statusWordHex(service->faultWord));
        if (service->jointStatusStale)
            title += QString::fromUtf8(english ? " · Awaiting update" : " · 待更新");
        // The hex value is repeated per line only when several bits are set: 0x0004 has one bit
        // and the heading already names it, while 0x0005 has two and its lines need telling apart.
        const bool withHex = std::popcount(unsigned(service->faultWord)) > 1;
        heading->setText(title);
        details->setText(statusWordLines(service->faultWord, id, withHex, translated).join("\n"));
        heading->show();
        details->show();
    };
    QObject::connect(service, &AsyncDeviceService::jointDisplayChanged, details, refresh);
    refresh();
}

// Creates the single button that both enables and disables. Text, tooltip and availability are
// recomputed from the service on each state change.
QPushButton* motorEnable(AsyncDeviceService* service, QWidget* parent)
{
    QPushButton* toggle = button(QString::fromUtf8("使能电机"), "primary");
    toggle->setProperty("motorPowerToggle", true);
    toggle->setProperty("alwaysAvailableAction", true);
    QObject* context = parent ? static_cast<QObject*>(parent) : toggle;

    // The direction is decided from the service at the moment of the click, not from the button's
    // text, by the same test that chose the text.
    QObject::connect(toggle, &QPushButton::clicked, context,
                     [service] { service->setEnabled(!toggleDisables(service)); });

    const auto refresh = [toggle, service] {
        const bool disables = toggleDisables(service);
        if (service->powerState == DeviceService::DisableUnconfirmed)
            toggle->setText(i18n::text(QString::fromUtf8("重试失能")));
        else
            toggle->setText(i18n::text(QString::fromUtf8(disables ? "失能电机" : "使能电机")));
        toggle->setToolTip(powerTransitionText(DeviceService::PowerState(service->powerState)));
        // Without a connection the button is off. Otherwise disabling is possible during any
        // operation, while enabling needs an idle device or a calibration: a disabled motor in a
        // firmware update leaves it off, an enabled one leaves it on.
        bool available = false;
        if (connected(service))
            available = disables || service->operation == DeviceOperation::Idle
                || service->operation == DeviceOperation::Calibration;
        toggle->setEnabled(available);
    };
    QObject::connect(service, &AsyncDeviceService::stateChanged, context, refresh);
    refresh();
    return toggle;
}

// Binds a button to an idle, connected device without an open power change, and on request to an
// enabled motor as well. The connection lives as long as the context, or the button if none is
// given, so a context must not outlive the button.
void enableButton(QPushButton* button, AsyncDeviceService* service, QWidget* context, bool requireEnabled)
{
    const auto refresh = [button, service, requireEnabled] {
        button->setEnabled(connected(service) && service->operation == DeviceOperation::Idle
                           && service->powerState == DeviceService::Stable && (!requireEnabled || service->enabled));
    };
    QObject::connect(service, &AsyncDeviceService::stateChanged, context ? static_cast<QObject*>(context) : button,
                     refresh);
    refresh();
}

// One-line summary of joint state, fault word and bus voltage, with the details in the tooltip.
// Its fields become known independently: the fault has its own flag, while state and voltage count
// only once jointStatusTime is valid.
QLabel* jointStatusSummary(AsyncDeviceService* service)
{
    QLabel* summary = label({}, "jointStatus51");
    summary->setWordWrap(false);
    summary->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    const auto refresh = [summary, service] {
        const bool english = i18n::isEnglish();
        const bool valid = service->jointStatusTime.isValid();
        const bool stale = service->jointStatusStale;
        const auto pick = [english](const char* chinese, const char* inEnglish) {
            return QString::fromUtf8(english ? inEnglish : chinese);
        };

        QString state;
        if (!connected(service)) {
            state = pick("离线", "Offline");
        } else if (!valid) {
            // Without any sample so far, stale means that a reply was missed, and not stale that
            // one is still awaited.
            state = stale ? pick("未回读", "No reply") : pick("待更新", "Pending");
        } else {
            static const char* const chinese[] = {"已失能", "输入轴校准", "已使能", "输出轴校准"};
            static const char* const inEnglish[] = {"Disabled", "Input cal.", "Enabled", "Output cal."};
            const int value = service->jointState;
            // The range check guards the table lookup: 0 to 3 select a name, and any other value
            // shows a dash.
            state = value >= 0 && value < 4 ? pick(chinese[value], inEnglish[value]) : QString::fromUtf8("—");
        }
        const QString fault = service->faultWordKnown ? statusWordHex(service->faultWord) : QString::fromUtf8("—");
        const QString bus = valid ? QString::number(double(service->busVoltage), 'f', 2) + QStringLiteral(" V")
                                  : QString::fromUtf8("—");

        QString line =
            pick("关节状态  %1    故障码  %2    母线  %3", "State  %1    Fault  %2    Bus  %3").arg(state, fault, bus);
        // Old values stay visible but are marked with the time of their sample, as in "Last
        // 14:03:07   State ...".
        if (valid && stale)
            line =
                pick("上次 ", "Last ") + service->jointStatusTime.toString("HH:mm:ss") + QStringLiteral("   ") + line;
        summary->setText(line);

        QString tip = QString::fromUtf8("J%1 · CAN 51 · 1 Hz\n").arg(motorId(service)) + line;
        if (valid && stale)
            tip += pick("\n本轮未收到有效回读，关节状态和母线电压为上次采样值。",
                        "\nState and bus voltage are from the last valid reply.");
        if (faultShown(service))
            tip += QStringLiteral("\n")
                + statusWordLines(service->faultWord, motorId(service), true, translated).join("\n");
        summary->setToolTip(tip);

        // The most serious condition wins: a fault outranks a stale sample, and a stale sample
        // outranks a valid one. With none of them the line stays muted.
        const char* tone = "muted";
        if (faultShown(service))
            tone = "danger";
        else if (stale)
            tone = "warning";
        else if (valid)
            tone = "success";
        setTone(summary, tone);
    };
    QObject::connect(service, &AsyncDeviceService::jointDisplayChanged, summary, refresh);
    // The line also depends on the connection, so it follows the general state signal besides the
    // joint one.
    QObject::connect(service, &AsyncDeviceService::stateChanged, summary, refresh);
    refresh();
    return summary;
}

// Shows one motion state on a label. An open power change takes precedence over active sending,
// whose text and green tone appear only in a stable power state; a null activeText then leaves the
// label empty.
void showMotionState(QLabel* label, const AsyncDeviceService* service, const char* activeText)
{
    const bool active = service->motionActive;
    const auto power = DeviceService::PowerState(service->powerState);
    switch (power) {
    case DeviceService::EnablePending:
    case DeviceService::DisablePending:
        // While sending is active the transition text gets a prefix saying that the cycle is
        // suspended.
        label->setText((active ? i18n::text(QString::fromUtf8("周期挂起，")) : QString()) + powerTransitionText(power));
        setTone(label, "warning");
        return;
    case DeviceService::DisableUnconfirmed:
        label->setText(powerTransitionText(power));
        setTone(label, "danger");
        return;
    default: break;
    }
    if (active) {
        label->setText(i18n::text(activeText ? QString::fromUtf8(activeText) : QString()));
        setTone(label, "success");
    } else {
        label->setText(i18n::text(QString::fromUtf8("发送已停止")));
        setTone(label, "");
    }
}

// Unpolishing first drops what the style had applied, so the following polish evaluates the
// sheet's selectors afresh.
void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

QString fittingPhrases(const QString& text, const QFontMetrics& metrics, int width)
{
    const QString separator = QStringLiteral(" · ");
    QString shown;
    for (const QString& phrase : text.split(separator)) {
        const QString longer = shown.isEmpty() ? phrase : shown + separator + phrase;
        // Stops at the first phrase that does not fit instead of trying later, shorter ones, so
        // the result is always a prefix. If "A" takes 40 px, "A · B" 90 and "A · B · C" 140, a
        // width of 100 gives "A · B".
        if (metrics.horizontalAdvance(longer) > width)
            break;
        shown = longer;
    }
    return shown;
}

PhraseLabel::PhraseLabel(const QString& text, QWidget* parent) : QLabel(text, parent), m_whole(text)
{
    setTextFormat(Qt::PlainText);
}

// Measures the whole hint, not the text on display. Otherwise a shortened label would ask for less
// room and never grow back, and each setText in fit would change the size the layout works with.
QSize PhraseLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(m_whole) + m.left() + m.right() + 2 * margin(),
            metrics.height() + m.top() + m.bottom() + 2 * margin()};
}

// One pixel lets the row squeeze this label before its neighbours, while the height stays that of
// a full line.
QSize PhraseLabel::minimumSizeHint() const { return {1, sizeHint().height()}; }

void PhraseLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit();
}

void PhraseLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // A style sheet or font change moves the widths.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fit();
}

// Always starts from m_whole, so phrases return when the label widens. The width subtracts the
// same margins that sizeHint adds: a 200 px text with contents margins of 4 and 4 asks for 208 and
// again finds 200 to fill.
void PhraseLabel::fit()
{
    const QString shown = fittingPhrases(m_whole, fontMetrics(), contentsRect().width() - 2 * margin());
    if (shown != text())
        setText(shown);
    setToolTip(shown == m_whole ? QString() : m_whole);
}

bool openFolder(const QString& folder, const std::function<void(const QString&)>& log,
                const std::function<bool(const QUrl&)>& openUrl)
{
    // The result of mkpath is not needed, because the isDir check below covers a failed creation
    // as well as a path that names a file.
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    const QString shown = QDir::toNativeSeparators(folder);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        // The path is appended after translation, so the lookup sees only the fixed sentence. The
        // log function is called without a check and therefore must not be empty.
        log(i18n::text(QStringLiteral("保存目录不是文件夹，未打开：")) + shown);
        return false;
    }
    const QUrl url = QUrl::fromLocalFile(folder);
    if (!(openUrl ? openUrl(url) : QDesktopServices::openUrl(url))) {
        log(i18n::text(QStringLiteral("系统无法打开文件夹，请手动前往：")) + shown);
        return false;
    }
    return true;
}

// Reports through the recorder's errorOccurred signal, so whoever listens to recording errors also
// hears about a folder that did not open.
bool openFolder(RecordingService* recorder, const std::function<bool(const QUrl&)>& openUrl)
{
    return openFolder(
        recorder->directory, [recorder](const QString& message) { emit recorder->errorOccurred(message); }, openUrl);
}

void installInputRules()
{
    // Without an application object there is nothing to filter, so a call made too early has no
    // effect and can be repeated later.
    if (installedRules || !qApp)
        return;
    installedRules = new InputRules(qApp);
    qApp->installEventFilter(installedRules);
    // Widgets polished before now keep their own policy otherwise.
    for (QWidget* widget : QApplication::allWidgets())
        applyRules(widget);
}

void plainEnter(QWidget* root)
{
    installInputRules();
    // The mark must be set before the loop, since applyRules looks for it above each button.
    // Buttons added later meet the same test when they are polished.
    root->setProperty(plainEnterProperty, true);
    for (QPushButton* button : root->findChildren<QPushButton*>())
        applyRules(button);
}

}  // namespace fenmoor::ui::widgets

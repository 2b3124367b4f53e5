/*
 * Builds the main window's sidebar, top bar, device card and status footer, and fits them to the
 * window's size. The build methods hand their widgets to layouts, keep some in members and leave
 * others to be found by objectName, so a name set here can also be a lookup key. buildSidebar and
 * buildContent both append to the central widget's horizontal layout, so the order of those calls
 * decides which stands left. Texts and hidden or disabled states set here are starting values,
 * which the status code replaces from the service. resizeEvent shows, hides or shrinks parts at
 * fixed limits and ends in resizeStatusFooter.
 */
#include "ui/MainWindow.h"

#include "ui/Localization.h"
#include "ui/MainWindowShared.h"
#include "ui/Theme.h"
#include "ui/Widgets.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace fenmoor::ui {

namespace detail {

// The button belongs to the caller until a widget's layout takes it in; one that is put nowhere is
// not deleted by Qt.
QPushButton* action(const QString& text, const QString& objectName)
{
    auto* button = new QPushButton(i18n::text(text));
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel* text(const QString& text, const QString& objectName)
{
    auto* label = new QLabel(i18n::text(text));
    label->setObjectName(objectName);
    // Without word wrap a "\n" in the text still starts a new line. The connection status and the
    // status word rely on that to show several lines.
    label->setWordWrap(false);
    return label;
}

QString metricColon() { return i18n::isEnglish() ? QStringLiteral(":") : QStringLiteral("："); }

QString refreshRateText(int rate)
{
    // Not metricColon(): the number follows in the same string here, so the English colon brings
    // its own space. In the footer, name and value are separate labels and the layout spacing
    // parts them.
    const QString colon = i18n::isEnglish() ? QStringLiteral(": ") : QStringLiteral("：");
    return i18n::text(QStringLiteral("刷新率")) + colon + QStringLiteral("%1 Hz").arg(rate);
}

QString navigationText(int index, bool collapsed)
{
    // Pads the one-based page number to two digits, so index 0 gives "01" and index 11 gives "12".
    // The collapsed sidebar shows this number alone.
    const QString number = QStringLiteral("%1").arg(index + 1, 2, 10, QLatin1Char('0'));
    if (collapsed)
        return number;
    // "&" would mark a shortcut on a button ("Fault Recording & Diagnostics"): show it as it is.
    QString title = i18n::text(pageTitles().value(index));
    // The doubling is for button texts only. setSidebarCollapsed takes the tooltip straight from
    // pageTitles(), where a doubled "&" would be seen.
    title.replace(QLatin1Char('&'), QStringLiteral("&&"));
    // The two-argument arg() fills both places in one pass, so a "%1" inside a title would stay as
    // it is. An index outside the list gives an empty title, since value() returns an empty string
    // there.
    return QStringLiteral("%1    %2").arg(number, title);
}

}  // namespace detail

namespace {

using detail::action;
using detail::text;

const QString logoDark = QStringLiteral(":/branding/corvane.svg");
const QString logoLight = QStringLiteral(":/branding/corvane-light.svg");

// The colour actions in the theme selector's order.
const char* const backgroundActions[] = {
    "backgroundDefaultAction", "backgroundLightAction", "backgroundGraphiteAction",
    "backgroundForestAction",  "backgroundPlumAction",  "backgroundCustomAction",
};

// The SVG drawn into a pixmap that fits `bounds`, aspect ratio kept.
QPixmap renderLogo(const QString& path, QSize bounds, qreal devicePixelRatio)
{
    // `bounds` is in logical pixels and the pixmap in physical ones. An SVG of 320 x 100 in bounds
    // of 160 x 48 is limited by the height and becomes 153 x 48; at a device pixel ratio of 2 the
    // pixmap then has 306 x 96 pixels. A file that does not load gives a null pixmap, which leaves
    // the label without a picture.
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    const QSize size = renderer.defaultSize().scaled(bounds, Qt::KeepAspectRatio);
    QPixmap pixmap(size * devicePixelRatio);
    // Must be set before the painter is opened: the painter then works in logical coordinates, and
    // the target rectangle of `size` covers the whole pixmap.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap has undefined contents, so it is cleared before the logo is blended onto it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

// A long English page name would widen the navigation past the sidebar; the
// button keeps its full text and draws it elided instead.
class NavigationButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    // Only the style option's copy of the text is shortened. text() stays complete, and each
    // repaint measures again, so the title grows back when the button gets wider. The style
    // reports the room inside its own borders and padding; with no room at all the text is left
    // alone.
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        const int room = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).width();
        if (room > 0 && fontMetrics().horizontalAdvance(option.text) > room)
            option.text = fontMetrics().elidedText(option.text, Qt::ElideRight, room);
        painter.drawControl(QStyle::CE_PushButton, option);
    }
};

// The page title gives way to the top bar's controls: it shrinks and elides
// rather than pushing the rate and connection labels out of sight.
class ElidedTitle : public QLabel {
public:
    using QLabel::QLabel;

    // The title takes only the room the controls leave (it carries the stretch).
    QSize sizeHint() const override { return QSize(0, QLabel::sizeHint().height()); }
    // Without word wrap a QLabel asks for the width of its whole text as its minimum, which would
    // stop the layout from shrinking the title. Only the height is taken from QLabel.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    // Replaces QLabel's painting altogether: the text is drawn as one elided line, and a frame, a
    // pixmap or rich text set on this label would not appear. The full title stays in text().
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
    }
};

}  // namespace

// Picks the logo file from the saved background, not from the colours on screen, so after a theme
// change the new background must be saved before this is called. It does nothing until
// buildSidebar has created the label. The pixmap is rendered for the window's current device pixel
// ratio and does not follow a later change by itself.
void MainWindow::loadLogo(QSize size)
{
    if (!brandingLogo)
        return;
    const QString path = ThemeColors(savedBackground()).light ? logoLight : logoDark;
    brandingLogo->setPixmap(renderLogo(path, size, devicePixelRatioF()));
}

// Needs a `central` that already has a layout and sits inside this window, because the last step,
// setSidebarCollapsed, finds the new widgets with findChild on the window. The colour actions must
// exist as well, or the theme selector stays without entries.
void MainWindow::buildSidebar(QWidget* central)
{
    auto* sidebar = new QWidget;
    sidebar->setObjectName(QStringLiteral("sidebar"));
    auto* sidebarLayout = new QVBoxLayout(sidebar);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    sidebarLayout->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(10, 6, 10, 1);
    brandingLogo = new QLabel;
    brandingLogo->setObjectName(QStringLiteral("brandingLogo"));
    brandingLogo->setFixedSize(160, 76);
    brandingLogo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    loadLogo(QSize(184, 76));
    top->addWidget(brandingLogo);
    top->addStretch();
    auto* toggle = new QPushButton(QStringLiteral("‹"));
    toggle->setObjectName(QStringLiteral("sidebarToggle"));
    toggle->setFixedSize(30, 28);
    toggle->setFocusPolicy(Qt::NoFocus);
    top->addWidget(toggle);
    sidebarLayout->addLayout(top);

    auto* navigation = new QScrollArea;
    navigation->setObjectName(QStringLiteral("navigationScroll"));
    navigation->setFrameShape(QFrame::NoFrame);
    navigation->setWidgetResizable(true);
    navigation->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* items = new QWidget;
    items->setObjectName(QStringLiteral("navItems"));
    auto* itemsLayout = new QVBoxLayout(items);
    itemsLayout->setSpacing(3);
    // Ties the minimum size of `items` to its layout. When the window is too low the scroll area
    // then scrolls, instead of squeezing the buttons below their minimum height.
    itemsLayout->setSizeConstraint(QLayout::SetMinimumSize);

    auto* themeSelector = new QComboBox;
    themeSelector->setObjectName(QStringLiteral("sidebarThemeSelector"));
    const QString saved = savedBackground().name();
    // An action that is not found is skipped, so the entry just added is addressed by count() - 1
    // and not by its place in the array. If no action carries the saved colour, the combo box
    // stays on its first entry.
    for (const char* name : backgroundActions) {
        if (auto* colour = findChild<QAction*>(QString::fromLatin1(name))) {
            themeSelector->addItem(colour->text(), QString::fromLatin1(name));
            if (colour->data().toString() == saved)
                themeSelector->setCurrentIndex(themeSelector->count() - 1);
        }
    }
    itemsLayout->addWidget(themeSelector);
    itemsLayout->addSpacing(5);
    // `activated` is emitted for a choice made by the user, not for setCurrentIndex, so setting
    // the entry from code does not trigger a colour action. The action's objectName is stored as
    // item data, which keeps the lookup independent of the translated text.
    connect(themeSelector, &QComboBox::activated, this, [this, themeSelector](int) {
        if (auto* chosen = findChild<QAction*>(themeSelector->currentData().toString()))
            chosen->trigger();
    });

    itemsLayout->addWidget(text(QStringLiteral("工作空间"), QStringLiteral("muted")));
    for (int i = 0; i < detail::pageCount; ++i) {
        auto* button = new NavigationButton(detail::navigationText(i, false));
        button->setObjectName(QStringLiteral("nav"));
        button->setCursor(Qt::PointingHandCursor);
        // The layout ignores the button's preferred width and gives it what the sidebar has.
        // Without this the long titles would still ask for their full width, and the eliding in
        // paintEvent would have little to do.
        button->setSizePolicy(QSizePolicy::Ignored, button->sizePolicy().verticalPolicy());
        button->setCheckable(true);
        itemsLayout->addWidget(button);
        // The position in navButtons is the page index. setSidebarCollapsed and resizeEvent count
        // on that, so the buttons must be appended in page order.
        navButtons.append(button);
        connect(button, &QPushButton::clicked, this, [this, i] { selectPage(i); });
    }
    itemsLayout->addStretch();
    itemsLayout->addWidget(text(QStringLiteral("设备与配置"), QStringLiteral("muted")));
    deviceManageButton = action(QStringLiteral("设备管理"), QStringLiteral("deviceManageButton"));
    parametersButton = action(QStringLiteral("参数设置"), QStringLiteral("parametersButton"));
    firmwareButton = action(QStringLiteral("固件升级"), QString());
    storageButton = action(QStringLiteral("数据存储"), QStringLiteral("storageSettingsButton"));
    for (QPushButton* button : {deviceManageButton, parametersButton, firmwareButton, storageButton})
        itemsLayout->addWidget(button);
    itemsLayout->addSpacing(4);
    itemsLayout->addWidget(text(QStringLiteral("CAN FD  /  Wirelay v1"), QStringLiteral("sidebarProtocol")));

    navigation->setWidget(items);
    sidebarLayout->addWidget(navigation, 1);
    central->layout()->addWidget(sidebar);

    // The "collapsed" property on navItems is the one record of the current state, and the toggle
    // reads it back at each click. setSidebarCollapsed is where it is written.
    connect(toggle, &QPushButton::clicked, this,
            [this, items] { setSidebarCollapsed(!items->property("collapsed").toBool()); });
    // Comes last because it needs all the sidebar's widgets in the window's tree. It brings the
    // sidebar to the state saved in the settings, or expanded if nothing was saved, and also sets
    // the width, margins and tooltips for the first time.
    setSidebarCollapsed(QSettings().value(QStringLiteral("ui/sidebarCollapsed"), false).toBool());
}

// Safe to call with the state already set: everything is written anew from `collapsed`, nothing is
// toggled. If one of the three named widgets is missing it returns before changing or saving
// anything.
void MainWindow::setSidebarCollapsed(bool collapsed)
{
    auto* items = findChild<QWidget*>(QStringLiteral("navItems"));
    auto* sidebar = findChild<QWidget*>(QStringLiteral("sidebar"));
    auto* toggle = findChild<QPushButton*>(QStringLiteral("sidebarToggle"));
    if (!items || !sidebar || !toggle)
        return;
    items->setProperty("collapsed", collapsed);
    // A style sheet rule that depends on a dynamic property is not evaluated again when the
    // property changes, so the widget has to be repolished after it. The same holds for "compact"
    // on each button below.
    widgets::repolish(items);
    // The collapsed width works because the logo is hidden along with the texts: the toggle's 30
    // pixels and the two side margins of 10 make 50, which fits in 68.
    sidebar->setFixedWidth(collapsed ? 68 : 220);
    if (collapsed)
        items->layout()->setContentsMargins(6, 4, 6, 6);
    else
        items->layout()->setContentsMargins(14, 4, 14, 6);

    // The widgets that exist only in the expanded sidebar; they are hidden or shown again
    // together. A lookup may return null, hence the check in the loop.
    QList<QWidget*> hidden{findChild<QWidget*>(QStringLiteral("sidebarThemeSelector")),
                           brandingLogo,
                           deviceManageButton,
                           parametersButton,
                           firmwareButton,
                           storageButton,
                           findChild<QWidget*>(QStringLiteral("sidebarProtocol"))};
    // The section headings share the name "muted", so they are collected as a list. The search
    // stops at direct children, so labels of that name deeper down are not touched.
    for (QLabel* label : items->findChildren<QLabel*>(QStringLiteral("muted"), Qt::FindDirectChildrenOnly))
        hidden.append(label);
    for (QWidget* widget : hidden) {
        if (widget)
            widget->setVisible(!collapsed);
    }

    const QStringList& titles = detail::pageTitles();
    for (int i = 0; i < navButtons.size(); ++i) {
        QPushButton* button = navButtons.at(i);
        button->setText(detail::navigationText(i, collapsed));
        button->setToolTip(i18n::text(titles.value(i)));
        button->setProperty("compact", collapsed);
        widgets::repolish(button);
    }
    toggle->setText(collapsed ? QStringLiteral("›") : QStringLiteral("‹"));
    toggle->setToolTip(i18n::text(collapsed ? QStringLiteral("展开侧栏") : QStringLiteral("收起侧栏")));
    QSettings().setValue(QStringLiteral("ui/sidebarCollapsed"), collapsed);
}

// The top bar and the device card share one vertical scroll area to the right of the sidebar.
// contentLayout is kept as a member, and whatever is appended to it later goes below the card.
void MainWindow::buildContent(QWidget* central)
{
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(20, 8, 20, 6);
    contentLayout->setSpacing(8);
    contentLayout->addWidget(buildTopBar());
    contentLayout->addWidget(buildDeviceCard());
    scroll->setWidget(content);
    // The cast is unchecked, so `central` must have been given a QHBoxLayout. The stretch of 1
    // gives this column all the width that the fixed sidebar leaves.
    static_cast<QHBoxLayout*>(central->layout())->addWidget(scroll, 1);
}

// Signals are connected at the very end, after the selectors have their starting entries.
// Connected earlier, filling them would already send a rate to the service and report a language
// choice.
QWidget* MainWindow::buildTopBar()
{
    auto* bar = new QWidget;
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);

    pageTitle = new ElidedTitle;
    pageTitle->setObjectName(QStringLiteral("title"));
    pageTitle->setWordWrap(false);
    pageTitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    pageTitle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(pageTitle, 1);

    autoConnectButton = action(QStringLiteral("自动连接"), QStringLiteral("autoConnectEntry"));
    autoConnectButton->setCheckable(true);
    // The button takes no focus from a click or the Tab key, so the space bar cannot switch
    // automatic connection by accident.
    autoConnectButton->setFocusPolicy(Qt::NoFocus);
    autoConnectButton->setToolTip(i18n::text(QStringLiteral("自动搜索并连接设备")));
    autoConnectButton->setAccessibleName(i18n::text(QStringLiteral("自动连接")));
    layout->addWidget(autoConnectButton);

    refreshRateLabel = text(detail::refreshRateText(0), QStringLiteral("refreshRate"));
    refreshRateLabel->setMinimumWidth(112);
    refreshRateLabel->setAlignment(Qt::AlignCenter);
    refreshRateLabel->setProperty("active", false);
    refreshRateLabel->setToolTip(i18n::text(QStringLiteral("最近一秒内收到并通过解析的运动控制应答帧数量")));
    layout->addWidget(refreshRateLabel);

    motionRateTitle = text(i18n::isEnglish() ? QStringLiteral("Send rate") : QStringLiteral("发送频率"),
                           QStringLiteral("motionRateTitle"));
    layout->addWidget(motionRateTitle);

    sendRateSelector = new QComboBox;
    sendRateSelector->setObjectName(QStringLiteral("motionSendFrequency"));
    sendRateSelector->setToolTip(i18n::text(QStringLiteral("运动指令发送频率")));
    sendRateSelector->addItem(QStringLiteral("500 Hz"), 500);
    sendRateSelector->addItem(QStringLiteral("1000 Hz"), 1000);
    // findData returns -1 for a rate that is not in the list, and the selector then shows no
    // entry.
    sendRateSelector->setCurrentIndex(sendRateSelector->findData(service.motionSendHz));
    layout->addWidget(sendRateSelector);

    connectionIdentityLabel = text(QStringLiteral("● 未连接"), QStringLiteral("connectionIdentity"));
    connectionIdentityLabel->setMinimumWidth(300);
    connectionIdentityLabel->setAlignment(Qt::AlignCenter);
    connectionIdentityLabel->setProperty("connectionState", QStringLiteral("disconnected"));
    layout->addWidget(connectionIdentityLabel);

    languageSelector = new QComboBox;
    languageSelector->setObjectName(QStringLiteral("languageSelector"));
    languageSelector->setMinimumWidth(112);
    languageSelector->addItem(QStringLiteral("中文"), QStringLiteral("zh_CN"));
    languageSelector->addItem(QStringLiteral("English"), QStringLiteral("en_US"));
    languageSelector->setCurrentIndex(i18n::isEnglish() ? 1 : 0);
    // Given in both languages and not translated, so a user who cannot read the current language
    // still finds the selector.
    languageSelector->setToolTip(QStringLiteral("语言 / Language"));
    layout->addWidget(languageSelector);

    QLabel* badge = text(QStringLiteral("●  ") + i18n::text(QStringLiteral("系统就绪")), QStringLiteral("readyBadge"));
    layout->addWidget(badge);

    connect(sendRateSelector, &QComboBox::currentIndexChanged, this,
            [this](int) { service.setMotionSendHz(sendRateSelector->currentData().toInt()); });
    connect(&service, &AsyncDeviceService::motionSendHzChanged, this, [this](int hz) {
        // The rate comes from the service here and must not be sent back to it. With a rate such
        // as 250, which is not in the list, the index becomes -1 and currentData() is empty;
        // unblocked, the handler above would then call setMotionSendHz(0).
        const QSignalBlocker blocker(sendRateSelector);
        sendRateSelector->setCurrentIndex(sendRateSelector->findData(hz));
    });
    connect(languageSelector, &QComboBox::currentIndexChanged, this, &MainWindow::onLanguageSelected);
    return bar;
}

// Holds the device selector and the commands for the selected joint. Two buttons start hidden:
// updateState shows confirmDisableButton when a recovered joint's state is unconfirmed, and
// refreshControls shows globalStopButton while the multi-joint task runs.
QWidget* MainWindow::buildDeviceCard()
{
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    auto* layout = new QHBoxLayout(card);
    layout->setContentsMargins(14, 6, 14, 6);
    layout->setSpacing(6);

    layout->addWidget(text(QStringLiteral("当前设备"), QStringLiteral("activeDeviceTitle")));
    deviceSelector = new QComboBox;
    deviceSelector->setMinimumWidth(205);
    deviceSelector->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(deviceSelector, 1);
    connectionStatusLabel = text(QStringLiteral("未连接"), QStringLiteral("connectionStatus"));
    layout->addWidget(connectionStatusLabel);
    connectButton = action(QStringLiteral("连接设备"), QStringLiteral("primary"));
    layout->addWidget(connectButton);

    confirmDisableButton = action(QStringLiteral("确认失能"), QStringLiteral("confirmRecoveredDisable"));
    confirmDisableButton->setToolTip(i18n::text(QStringLiteral("向当前关节发送失能请求，等待设备确认后开放操作。")));
    confirmDisableButton->hide();
    layout->addWidget(confirmDisableButton);

    globalStopButton = action(QStringLiteral("多关节总控停止"), QStringLiteral("globalMultiStop"));
    globalStopButton->setToolTip(QStringLiteral("停止下发并请求所有受控节点失能"));
    globalStopButton->hide();
    layout->addWidget(globalStopButton);

    setHomeButton = action(QStringLiteral("设零"), QStringLiteral("disableAndSetHome"));
    setHomeButton->setToolTip(
        i18n::text(QStringLiteral("已失能时按当前位置设零。已使能时需要配套固件先锁存双编，再卸力并保存。")));
    // Stays disabled until refreshControls copies canSetHome from the service.
    setHomeButton->setEnabled(false);
    layout->addWidget(setHomeButton);
    resetButton = action(QStringLiteral("复位"), QString());
    layout->addWidget(resetButton);
    clearErrorButton = action(QStringLiteral("清除错误"), QString());
    layout->addWidget(clearErrorButton);

    // The selector can be narrower than its entry, so the tooltip repeats the current text in
    // full.
    connect(deviceSelector, &QComboBox::currentTextChanged, deviceSelector, &QComboBox::setToolTip);
    connect(confirmDisableButton, &QPushButton::clicked, this, [this] { service.confirmRecoveryDisable(); });
    connect(globalStopButton, &QPushButton::clicked, this,
            [this] { service.multiRequest(MultiAction::StopAndDisable, {}, {}, 500, {}); });
    return card;
}

// The footer is one widget with two halves, telemetry and details, in a box layout whose direction
// resizeStatusFooter switches between side by side and stacked. The height of 42 set at the end is
// that of the single row, until the first call there.
void MainWindow::buildStatusFooter()
{
    auto* metrics = new QWidget;
    metrics->setObjectName(QStringLiteral("statusMetrics"));
    auto* metricsLayout = new QHBoxLayout(metrics);
    metricsLayout->setContentsMargins(6, 0, 6, 0);
    metricsLayout->setSpacing(8);

    auto* telemetry = new QWidget;
    telemetry->setObjectName(QStringLiteral("telemetryGroup"));
    auto* telemetryLayout = new QHBoxLayout(telemetry);
    telemetryLayout->setContentsMargins(0, 0, 0, 0);
    telemetryLayout->setSpacing(8);
    // The order is a contract with showPendingTelemetry, which writes its values into
    // telemetryLabels by position: angle, velocity, torque, motor temperature, driver temperature.
    // A new name needs its value at the same place there.
    const QString names[] = {QStringLiteral("角度 / rad"), QStringLiteral("角速度 / rad/s"),
                             QStringLiteral("扭矩 / N·m"), QStringLiteral("电机 / °C"), QStringLiteral("驱动器 / °C")};
    for (const QString& name : names) {
        auto* cell = new QWidget;
        auto* cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        cellLayout->setSpacing(6);
        auto* nameLabel = new QLabel(i18n::text(name) + detail::metricColon());
        nameLabel->setObjectName(QStringLiteral("statusMetricName"));
        auto* value = text(QStringLiteral("—"), QStringLiteral("statusMetric"));
        // Has the style applied now and not at the first show, so that the width below is measured
        // with the font the label will really use.
        value->ensurePolished();
        // Fixed in both directions: a new value then repaints only its label
        // instead of laying out (and repainting) the whole status bar.
        value->setFixedSize(value->fontMetrics().horizontalAdvance(QStringLiteral("-00000.00")) + 4,
                            value->sizeHint().height());
        cellLayout->addWidget(nameLabel);
        cellLayout->addWidget(value);
        telemetryLayout->addWidget(cell);
        telemetryLabels.append(value);
    }
    // Stacked, the group spans the bar: keep each value beside its name.
    telemetryLayout->addStretch();
    metricsLayout->addWidget(telemetry);

    auto* details = new QWidget;
    details->setObjectName(QStringLiteral("statusDetails"));
    auto* detailsLayout = new QHBoxLayout(details);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::VLine);
    detailsLayout->addWidget(line);
    detailsLayout->addWidget(widgets::jointStatusSummary(&service));
    detailsLayout->addStretch(1);
    operationLabel = text(QString(), QStringLiteral("statusOperation"));
    operationLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    detailsLayout->addWidget(operationLabel);

    auto* firmwareCell = new QWidget;
    auto* firmwareLayout = new QHBoxLayout(firmwareCell);
    firmwareLayout->setContentsMargins(0, 0, 0, 0);
    firmwareLayout->setSpacing(6);
    auto* firmwareName = new QLabel(i18n::text(QStringLiteral("固件版本")) + detail::metricColon());
    firmwareName->setObjectName(QStringLiteral("statusMetricName"));
    firmwareVersionLabel = text(QStringLiteral("—"), QStringLiteral("statusMetric"));
    firmwareLayout->addWidget(firmwareName);
    firmwareLayout->addWidget(firmwareVersionLabel);
    detailsLayout->addWidget(firmwareCell);

    statusWordBanner = new QFrame;
    statusWordBanner->setObjectName(QStringLiteral("statusWordBanner"));
    statusWordBanner->setProperty("statusState", QStringLiteral("disconnected"));
    statusWordBanner->setMinimumWidth(330);
    statusWordBanner->setMaximumWidth(500);
    statusWordBanner->setFixedWidth(330);
    statusWordBanner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* bannerLayout = new QHBoxLayout(statusWordBanner);
    bannerLayout->setContentsMargins(8, 2, 5, 2);
    bannerLayout->setSpacing(6);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    statusWordValueLabel = text(QStringLiteral("STATUSWORD · 尚未连接设备"), QStringLiteral("globalStatusWordValue"));
    statusWordTimeLabel = text(QStringLiteral("命令 23 · —"), QStringLiteral("globalStatusWordTime"));
    for (QLabel* label : {statusWordValueLabel, statusWordTimeLabel}) {
        // Long status texts must not widen the banner; the labels take the width they are given,
        // and the full text is in their tooltips.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        column->addWidget(label);
    }
    bannerLayout->addLayout(column, 1);
    statusWordClearButton = action(QStringLiteral("清除"), QStringLiteral("statusWordClear"));
    statusWordClearButton->setToolTip(i18n::text(QStringLiteral("只清除本地状态字显示，不向设备发送命令")));
    statusWordClearButton->setEnabled(false);
    bannerLayout->addWidget(statusWordClearButton);
    statusWordBanner->hide();
    detailsLayout->addWidget(statusWordBanner);
    metricsLayout->addWidget(details, 1);

    statusBar()->setSizeGripEnabled(false);
    statusBar()->setFixedHeight(42);
    statusBar()->addPermanentWidget(metrics, 1);
}

// A resize can arrive while the window is still being built, hence the early return. Past it
// connectionIdentityLabel is used without a check, so the top bar must exist before both `pages`
// and the banner do.
void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (!pages || !statusWordBanner)
        return;
    const int w = width();
    const int h = height();

    // Parts disappear in steps as the window gets narrower. At 1400 everything here may show; at
    // 1250 the ready badge is gone and the identity label may shrink to 155; below 1200 that label
    // goes too; below 1090 the device and send rate titles follow.
    if (auto* title = findChild<QLabel*>(QStringLiteral("activeDeviceTitle")))
        title->setVisible(w >= 1090);
    if (motionRateTitle)
        motionRateTitle->setVisible(w >= 1090 && pages->currentIndex() != detail::multiJointPage);
    if (auto* badge = findChild<QLabel*>(QStringLiteral("readyBadge")))
        badge->setVisible(w >= 1390);
    const int current = pages->currentIndex();
    // A lower window can push the current page's button out of the scrolled area, so it is brought
    // back with 4 pixels of room above or below. The index check covers an empty stack, whose
    // current index is -1.
    if (auto* scroll = findChild<QScrollArea*>(QStringLiteral("navigationScroll"));
        scroll && current >= 0 && current < navButtons.size())
        scroll->ensureWidgetVisible(navButtons.at(current), 0, 4);

    connectionIdentityLabel->setMinimumWidth(w >= 1390 ? 300 : 155);
    connectionIdentityLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    connectionIdentityLabel->setVisible(w >= 1200);

    const QSize logoSize = h <= 849 ? QSize(160, 48) : QSize(160, 76);
    // Rendering the SVG is done only when the size class changes, at a height of 849 or 850, and
    // not for each step of a drag. The low version gives 28 pixels to the navigation.
    if (brandingLogo && brandingLogo->size() != logoSize) {
        brandingLogo->setFixedSize(logoSize);
        loadLogo(logoSize);
    }

    auto* metrics = findChild<QWidget*>(QStringLiteral("statusMetrics"));
    if (metrics && findChild<QWidget*>(QStringLiteral("telemetryGroup"))
        && findChild<QWidget*>(QStringLiteral("statusDetails"))) {
        resizeStatusFooter();
    }
}

}  // namespace fenmoor::ui

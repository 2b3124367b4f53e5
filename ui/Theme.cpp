/*
 * Derives the whole look of the program from one background colour. savedBackground() reads that
 * colour from the settings, and ThemeColors turns it into a full set of surfaces, texts and
 * accents by blending and by checking contrast. themePalette() and styleSheet() each build their
 * own ThemeColors from the colour they are given, so they agree as long as both get the same one.
 * Nothing is cached: a new background takes effect when both are computed and applied again.
 */
#include "ui/Theme.h"

#include <QSettings>

#include <algorithm>
#include <cmath>
#include <utility>

namespace fenmoor::ui {

namespace {

// The two ends that readableColor() moves a colour towards, and the partners for lightening and
// darkening the surfaces.
const QColor white(255, 255, 255);
const QColor black(0, 0, 0);

// Undoes the sRGB encoding of a channel in the range 0 to 1, since luminance has to be summed from
// linear light. 0 and 1 stay as they are, while 0.5 becomes about 0.214.
double linearChannel(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// The relative luminance used by the WCAG contrast formula. The three weights add up to 1, so
// black gives 0 and white gives 1. Green counts most: a green channel of 128 alone gives about
// 0.154. Alpha plays no part, so a translucent colour is measured as if it were solid.
double relativeLuminance(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * linearChannel(rgb.redF()) + 0.7152 * linearChannel(rgb.greenF())
        + 0.0722 * linearChannel(rgb.blueF());
}

// Rebuilds the colour from its three 8-bit channels, which sets alpha to 255: #80204060, with
// alpha written first, becomes #204060. The style sheet writes colours without alpha and the
// contrast sums ignore it, so a translucent background would not match what is calculated from it.
QColor opaque(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    return QColor(rgb.red(), rgb.green(), rgb.blue());
}

// The placeholders are the member names between at-signs, in member order.
// The plot, grid, actual and target colours serve the plots only and have none here.
const char* const styleTemplate = R"QSS(
QWidget { color: @text@; font-family: "Microsoft YaHei UI"; font-size: 12px; }
QMainWindow, QDialog { background: @window@; }
QDialog#releaseNotesDialog, QWidget#tabPage { background: @card@; }
QWidget#sidebar { background: @sidebar@; border-right: 1px solid @border@; }
QScrollArea { background: transparent; border: none; }
QScrollArea > QWidget > QWidget { background: transparent; }
QScrollBar:vertical { background: @sidebar@; width: 8px; }
QScrollBar::handle:vertical { background: @border@; border-radius: 4px; min-height: 25px; }
QScrollBar:horizontal { background: @sidebar@; height: 8px; }
QScrollBar::handle:horizontal { background: @border@; border-radius: 4px; min-width: 25px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: transparent; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QAbstractScrollArea::corner { background: transparent; border: none; }
QSplitter::handle { background: @window@; }
QSplitter::handle:vertical { height: 6px; }
QSplitter::handle:horizontal { width: 6px; }
QStatusBar { background: @sidebar@; color: @muted@; border-top: 1px solid @border@; padding: 0px 8px; }
QStatusBar QWidget#statusMetrics { background: transparent; }
QStatusBar QLabel#statusOperation { color: @muted@; padding: 0px 4px 0px 18px; }
QToolTip { background: @card@; color: @text@; border: 1px solid @border@; padding: 6px; }
QFrame#card, QFrame#phaseAngleCard, QFrame#canFdCounterCard { background: @card@; border: 1px solid @border@; border-radius: 10px; }
QFrame#statusPanel { background: @card@; border: 1px solid @border@; border-radius: 7px; }
QFrame#statusWordBanner { background: @card@; border: 1px solid @border@; border-radius: 5px; }
QFrame#statusWordBanner[statusState="normal"] { background: @successSurface@; border-color: @border@; }
QFrame#statusWordBanner[statusState="fault"] { background: @dangerSurface@; border-color: @border@; }
QFrame#statusWordBanner[statusState="waiting"] { background: @card@; border-color: @border@; }
QFrame#scanPanel { background: @card@; border: 1px solid @border@; border-radius: 9px; }
QWidget#plotCard { background: @card@; border: 1px solid @border@; border-radius: 9px; }
QFrame#calibrationResultPanel { background: @input@; border: 1px solid @border@; border-radius: 9px; }
QFrame#calibrationOutputResult { background: @card@; border: 1px solid @border@; border-radius: 8px; }
QFrame#releaseCurrent { background: @activeSurface@; border: 1px solid @border@; border-radius: 14px; }
QFrame#releaseCard { background: @card@; border: 1px solid @border@; border-radius: 14px; }
QLabel#title { color: @text@; font-size: 25px; font-weight: 700; }
QLabel#section { font-size: 15px; font-weight: 600; }
QLabel#muted { color: @muted@; }
QFrame#phaseAngleCard QLabel#section, QFrame#canFdCounterCard QLabel#section { color: @text@; font-size: 15px; font-weight: 700; }
QFrame#phaseAngleCard QLabel#muted, QFrame#canFdCounterCard QLabel#muted { color: @muted@; font-size: 11px; font-weight: 500; }
QLabel#phaseAngleStatus, QLabel#canFdCounterStatus { color: @muted@; font-size: 11px; font-weight: 600; }
QLabel#brand { color: @accent@; font-size: 22px; font-weight: 700; letter-spacing: 2px; }
QLabel#brandSuffix { color: @text@; font-size: 12px; font-weight: 700; letter-spacing: 1px; padding-top: 6px; }
QLabel#brandSubtitle { color: @muted@; font-size: 12px; letter-spacing: 2px; }
QLabel#sidebarProtocol { color: @muted@; padding-top: 2px; padding-bottom: 1px; }
QLabel#metric, QLabel[dataValue="true"] { color: @text@; font-size: 18px; font-weight: 600; }
QFrame#phaseAngleCard QLabel[dataValue="true"], QFrame#canFdCounterCard QLabel[dataValue="true"] { color: @accent@; font-size: 18px; font-weight: 700; font-family: "Consolas", "Microsoft YaHei UI"; }
QLabel[angleReading="true"] { color: @accent@; font-size: 34px; font-weight: 700; }
QLabel#statusMetricName { color: @muted@; font-size: 10px; font-weight: 500; }
QLabel#statusMetric { color: @accent@; font-size: 12px; font-weight: 700; font-family: "Consolas", "Microsoft YaHei UI"; }
QLabel#globalStatusWordValue { color: @muted@; font-size: 10px; font-weight: 700; }
QFrame#statusWordBanner[statusState="normal"] QLabel#globalStatusWordValue { color: @accent@; }
QFrame#statusWordBanner[statusState="fault"] QLabel#globalStatusWordValue { color: @danger@; }
QLabel#globalStatusWordTime { color: @muted@; font-size: 9px; }
QLabel#plotTitle { color: @text@; font-size: 13px; font-weight: 600; }
QLabel#plotHelp { color: @muted@; font-size: 10px; }
QLabel#plotPaused { color: @warning@; font-size: 10px; }
QLabel#statusTime { color: @muted@; font-size: 13px; font-weight: 600; font-family: "Consolas", "Microsoft YaHei UI"; }
QLabel#liveStatus { color: @accent@; font-size: 13px; font-weight: 600; }
QLabel#scanPulse { color: @accent@; font-size: 16px; font-weight: 700; }
QLabel#scanResult { color: @muted@; font-size: 13px; line-height: 1.5; }
QLabel#badge { color: @accent@; background: @successSurface@; border-radius: 5px; padding: 6px 10px; }
QLabel#warning { color: @warning@; background: @warningSurface@; border: 1px solid @border@; border-radius: 6px; padding: 8px; }
QLabel#calibrationStatus { color: @text@; background: @card@; border: 1px solid @border@; border-radius: 7px; padding: 10px 12px; font-size: 14px; font-weight: 700; }
QLabel#calibrationStatus[calibrationState="waiting"] { color: @warning@; background: @warningSurface@; border-color: @border@; }
QLabel#calibrationStatus[calibrationState="running"], QLabel#calibrationStatus[calibrationState="success"] { color: @accent@; background: @successSurface@; border-color: @border@; }
QLabel#calibrationStatus[calibrationState="error"] { color: @danger@; background: @dangerSurface@; border-color: @border@; }
QLabel#calibrationStatus[calibrationState="disconnected"] { color: @muted@; background: @card@; border-color: @border@; }
QLabel#calibrationPanelTitle { color: @text@; font-size: 15px; font-weight: 700; }
QLabel#calibrationTarget { color: @accent@; background: @successSurface@; border: 1px solid @border@; border-radius: 6px; padding: 4px 9px; font-size: 12px; font-weight: 700; }
QLabel#calibrationCompletion { color: @warning@; background: @warningSurface@; border: 1px solid @border@; border-radius: 6px; padding: 8px 10px; font-size: 13px; font-weight: 700; }
QLabel#calibrationCompletion[received="true"] { color: @accent@; background: @successSurface@; }
QLabel#calibrationOutputTitle { color: @text@; font-size: 14px; font-weight: 700; }
QLabel#calibrationOutputAck, QLabel#calibrationProtocolKey { color: @muted@; font-size: 12px; font-weight: 600; }
QLabel#calibrationProtocolValue { color: @accent@; font-size: 15px; font-weight: 700; font-family: "Consolas", "Microsoft YaHei UI"; }
QLabel#calibrationCommandResponse { color: @text@; font-size: 13px; font-weight: 700; font-family: "Consolas", "Microsoft YaHei UI"; }
QLabel#calibrationProtocolNote { color: @muted@; font-size: 11px; }
QLabel#calibrationTimeline { color: @text@; font-size: 13px; font-weight: 500; }
QLabel#connectionIdentity { color: @muted@; background: @card@; border: 1px solid @border@; border-radius: 6px; padding: 7px 12px; font-size: 11px; font-weight: 600; }
QLabel#connectionIdentity[connectionState="connecting"] { color: @warning@; background: @warningSurface@; }
QLabel#connectionIdentity[connectionState="connected"] { color: @accent@; background: @successSurface@; }
QLabel#connectionIdentity[connectionState="failed"] { color: @danger@; background: @dangerSurface@; }
QLabel#refreshRate { color: @muted@; background: @card@; border: 1px solid @border@; border-radius: 6px; padding: 7px 10px; font-size: 11px; font-weight: 600; }
QLabel#refreshRate[active="true"] { color: @accent@; background: @successSurface@; }
QLabel[statusTone="success"] { color: @success@; }
QLabel[statusTone="warning"] { color: @warning@; }
QLabel[statusTone="danger"] { color: @danger@; }
QLabel[statusTone="muted"] { color: @muted@; }
QLabel#releaseVersionHeading { color: @accent@; font-size: 18px; font-weight: 700; }
QLabel#releaseTitle { color: @text@; font-size: 30px; font-weight: 700; }
QLabel#releaseVersion { color: @accent@; font-size: 30px; font-weight: 700; }
QLabel#releaseSubtitle { color: @muted@; font-size: 13px; }
QLabel#releaseCardVersion { color: @text@; font-size: 18px; font-weight: 700; }
QLabel#releaseBadge { color: @accent@; background: @activeSurface@; border-radius: 10px; padding: 4px 10px; font-weight: 600; }
QLabel#releaseGroupTitle { color: @text@; font-size: 16px; font-weight: 700; }
QLabel#releaseItem { color: @muted@; font-size: 13px; }
QLabel#releaseBullet { color: @accent@; font-size: 16px; }
QTextBrowser#releaseNotesText { color: @text@; background: @input@; border: 1px solid @border@; border-radius: 8px; padding: 14px; font-size: 13px; }
QPushButton { background: @button@; border: 1px solid @border@; border-radius: 6px; padding: 8px 14px; min-height: 18px; }
QPushButton:hover { background: @hover@; border-color: @accent@; }
QPushButton:pressed { background: @pressed@; }
QPushButton:disabled { color: @disabled@; background: @button@; border-color: @border@; }
QPushButton#primary { background: @accentFill@; color: @onAccent@; border-color: @border@; font-weight: 700; }
QPushButton#primary:hover { background: @accentFill@; }
QPushButton#primary:disabled { background: @button@; color: @disabled@; border-color: @border@; }
QPushButton#danger { background: @dangerSurface@; border-color: @border@; color: @danger@; }
QPushButton#autoConnectEntry { color: @accent@; background: @button@; border: 1px solid @border@; border-radius: 6px; padding: 7px 14px; min-width: 82px; min-height: 20px; max-height: 34px; font-size: 12px; font-weight: 700; }
QPushButton#autoConnectEntry:hover { color: @text@; background: @hover@; border-color: @accent@; }
QPushButton#autoConnectEntry:pressed { background: @pressed@; }
QPushButton#autoConnectEntry:checked { color: @onAccent@; background: @accentFill@; border-color: @border@; }
QPushButton#statusAction { padding: 3px 10px; min-height: 16px; }
QPushButton#statusWordClear { padding: 2px 7px; min-width: 32px; min-height: 16px; max-height: 20px; font-size: 10px; }
QPushButton#sidebarToggle { color: @muted@; background: transparent; border: 1px solid @border@; border-radius: 6px; padding: 0px; min-height: 0px; font-size: 20px; font-weight: 600; }
QPushButton#sidebarToggle:hover { color: @accent@; background: @hover@; border-color: @accent@; }
QPushButton#nav { text-align: left; border: none; background: transparent; color: @muted@; padding: 7px 14px; }
QPushButton#nav:checked { color: @accent@; background: @successSurface@; border-left: 3px solid @accent@; border-radius: 5px; }
QPushButton#nav:hover { background: @hover@; }
QPushButton#nav[compact="true"] { text-align: center; padding: 7px 3px; }
QPushButton#nav[compact="true"]:checked { border-left: none; border-bottom: 3px solid @accent@; padding-bottom: 4px; }
QPushButton[calibrationAction="true"] { min-height: 24px; padding: 9px 14px; font-size: 13px; font-weight: 600; }
QPushButton[alwaysAvailableAction="true"] { min-height: 24px; font-size: 13px; font-weight: 700; }
QLineEdit, QDoubleSpinBox, QSpinBox, QComboBox { color: @text@; background: @input@; border: 1px solid @border@; border-radius: 5px; padding: 7px; min-height: 18px; selection-background-color: @selection@; selection-color: @onSelection@; }
QLineEdit:focus, QDoubleSpinBox:focus, QSpinBox:focus, QComboBox:focus { color: @text@; background: @input@; border-color: @accent@; }
QLineEdit[validationError="true"] { border-color: @border@; background: @dangerSurface@; }
QLineEdit:disabled { color: @disabled@; }
QComboBox::drop-down { background: @card@; border: none; border-left: 1px solid @border@; width: 25px; }
QComboBox::down-arrow { image: url(:/icons/chevron-down.svg); width: 10px; height: 6px; }
QDoubleSpinBox::up-button, QSpinBox::up-button { background: @card@; border: none; border-left: 1px solid @border@; border-bottom: 1px solid @border@; width: 22px; }
QDoubleSpinBox::down-button, QSpinBox::down-button { background: @card@; border: none; border-left: 1px solid @border@; width: 22px; }
QDoubleSpinBox::up-arrow, QSpinBox::up-arrow { image: url(:/icons/chevron-up.svg); width: 10px; height: 6px; }
QDoubleSpinBox::down-arrow, QSpinBox::down-arrow { image: url(:/icons/chevron-down.svg); width: 10px; height: 6px; }
QComboBoxPrivateContainer { background: @card@; border: 1px solid @border@; }
QAbstractItemView { color: @text@; background: @card@; alternate-background-color: @card@; border: 1px solid @border@; outline: none; selection-background-color: @selection@; selection-color: @onSelection@; }
QComboBox QAbstractItemView::item, QListView::item { color: @text@; background: @card@; border: none; padding: 6px; }
QComboBox QAbstractItemView::item:hover, QListView::item:hover { color: @text@; background: @hover@; }
QComboBox QAbstractItemView::item:selected, QListView::item:selected { color: @onSelection@; background: @selection@; }
QMenu { color: @text@; background: @card@; border: 1px solid @border@; padding: 4px; }
QMenu::item { padding: 7px 24px; border-radius: 4px; }
QMenu::item:selected { color: @onSelection@; background: @selection@; }
QMenu::item:disabled { color: @disabled@; background: transparent; }
QTabWidget::pane { background: @card@; border: 1px solid @border@; border-radius: 6px; top: -1px; }
QTabBar::tab { background: @card@; color: @muted@; border: 1px solid @border@; padding: 8px 18px; margin-right: 2px; }
QTabBar::tab:hover { color: @text@; background: @hover@; }
QTabBar::tab:selected { color: @accent@; background: @card@; border-bottom-color: @card@; }
QProgressBar { background: @input@; border: 1px solid @border@; border-radius: 5px; min-height: 12px; text-align: center; }
QProgressBar::chunk { background: @accentFill@; border-radius: 4px; }
QProgressBar#autoConnectProgress { min-height: 18px; color: @text@; font-weight: 600; }
QCheckBox { color: @text@; spacing: 9px; min-height: 22px; }
QCheckBox::indicator { width: 17px; height: 17px; background: @input@; border: 1px solid @border@; border-radius: 4px; }
QCheckBox::indicator:hover { border-color: @accent@; background: @hover@; }
QCheckBox::indicator:checked { background: @accentFill@; border-color: @border@; image: url(:/icons/check.svg); }
QCheckBox::indicator:disabled { background: @button@; border-color: @border@; }
QCheckBox:disabled { color: @disabled@; }
QPlainTextEdit { background: @input@; border: 1px solid @border@; border-radius: 6px; color: @muted@; }
QPlainTextEdit#eventLogView { background: @input@; border-color: @border@; color: @text@; font-size: 13px; padding: 10px; selection-background-color: @selection@; selection-color: @onSelection@; }
QTableView, QTableWidget { background: @input@; alternate-background-color: @card@; border: 1px solid @border@; border-radius: 6px; gridline-color: @border@; selection-background-color: @selection@; }
QTableView::item, QTableWidget::item { padding: 4px; }
QTableView#responseTable { color: @text@; font-size: 12px; selection-background-color: @selection@; selection-color: @onSelection@; }
QHeaderView::section { background: @card@; color: @muted@; border: none; border-right: 1px solid @border@; border-bottom: 1px solid @border@; padding: 7px; }
)QSS";

}  // namespace

// The order of the assignments is part of the logic, because later colours are built from earlier
// ones: the window decides light or dark, the card comes from the window, the text is checked
// against both, and border, button and hover are mixes of card and text. Moving a line above one
// of its sources would make it read a colour that is not set yet. The result depends on the
// argument alone, so equal backgrounds give equal themes.
ThemeColors::ThemeColors(QColor background)
{
    // An invalid colour is replaced by the default here, so the calculations below start from a
    // real, opaque window colour.
    window = background.isValid() ? opaque(background) : QColor(defaultBackgroundName);
    // Close to the luminance at which black and white contrast equally with a background, about
    // 0.179. Grey #808080 has 0.216 and gets the light theme, #707070 has 0.162 and gets the dark
    // one.
    light = relativeLuminance(window) > 0.18;
    // Reads the member when it is called, so `light` must already be set. The first value is for
    // the light theme, the second for the dark one.
    const auto pick = [this](const char* lightValue, const char* darkValue) {
        return QColor(light ? lightValue : darkValue);
    };
    const auto either = [this](double lightValue, double darkValue) { return light ? lightValue : darkValue; };

    // In the light theme the card is mostly white. In the dark theme the direction depends on how
    // dark the window is: a nearly black one has little room to go darker, so its card is lifted
    // slightly, and #101820 gives #1b222a. A medium dark window such as #606060, with luminance
    // 0.117, gets a darker card instead, #515151.
    if (light)
        card = blendColor(window, white, 0.82);
    else if (relativeLuminance(window) < 0.08)
        card = blendColor(window, white, 0.045);
    else
        card = blendColor(window, black, 0.16);
    // On a light window the sidebar takes less white than the card, 65 against 82 percent, and so
    // lies between the two. On a dark window it goes towards black, even where the card has been
    // lifted.
    sidebar = light ? blendColor(window, white, 0.65) : blendColor(window, black, 0.1);
    input = light ? blendColor(window, white, 0.92) : blendColor(window, black, 0.2);
    // The plot area shares the input colour, so the grid and the two plot colours further down are
    // in effect matched to that colour.
    plot = input;
    // Two passes, because this text appears on both surfaces: the inner call fits the colour to
    // the window, and the outer one starts from that result and moves it further only if the card
    // needs it. 4.5 is the WCAG minimum for normal text. A preferred colour that already passes
    // both is kept unchanged.
    text = readableColor(readableColor(pick("#172b40", "#e4edf7"), window, 4.5), card, 4.5);
    muted = readableColor(readableColor(pick("#52667c", "#9cb0c7"), window, 4.5), card, 4.5);
    // About halfway between card and text, so that disabled text recedes on any background.
    disabled = blendColor(card, text, 0.48);
    border = blendColor(card, text, either(0.27, 0.23));
    // Button, hover and pressed take a growing share of the text colour, 4.5, 9 and 16 percent in
    // the light theme and 6, 12 and 16 in the dark one. Keep the shares rising, or a button will
    // no longer change step by step as it is used.
    button = blendColor(card, text, either(0.045, 0.06));
    hover = blendColor(card, text, either(0.09, 0.12));
    pressed = blendColor(card, text, 0.16);
    // The same two passes as for the text, but with the window last.
    accent = readableColor(readableColor(pick("#006c79", "#65e6cf"), card, 4.5), window, 4.5);
    // The fill depends only on the light or dark choice, not on the exact background, so the text
    // on it is checked against the fill itself. White on #087e8b reaches about 4.8 and stays
    // white.
    accentFill = pick("#087e8b", "#32cbb1");
    onAccent = readableColor(light ? white : QColor("#071b1b"), accentFill, 4.5);
    // White passes on both of these fills, with about 6.0 and 4.9. The check matters if either one
    // is changed to a lighter colour.
    selection = pick("#176c81", "#237d76");
    onSelection = readableColor(white, selection, 4.5);
    // Each status surface is a tint mixed into the card, so it still follows the chosen
    // background. The surfaces must come before the three status texts, which are checked against
    // their own surface and not against the card.
    successSurface = blendColor(card, pick("#b7e9da", "#0f4940"), 0.75);
    warningSurface = blendColor(card, pick("#fff0c2", "#443418"), 0.8);
    dangerSurface = blendColor(card, pick("#ffe0e3", "#491f2c"), 0.8);
    success = readableColor(pick("#00684e", "#72e6ca"), successSurface, 4.5);
    warning = readableColor(pick("#795000", "#f1ce7f"), warningSurface, 4.5);
    danger = readableColor(pick("#a42639", "#ffadb5"), dangerSurface, 4.5);
    activeSurface = blendColor(card, pick("#b9e8e6", "#164f48"), 0.7);
    grid = blendColor(plot, text, 0.17);
    // The two plot colours need only 3.0, the WCAG minimum for graphics, which lets them stay
    // closer to their preferred hue than text could.
    actual = readableColor(pick("#008066", "#49dbbd"), plot, 3.0);
    target = readableColor(pick("#365bc7", "#8babff"), plot, 3.0);
}

// `t` is the share of `b`: 0 gives `a`, 1 gives `b`. The mix is made on the stored 8-bit channels,
// not on linear light, and is rounded, so black and white at 0.5 give 128 in each channel. Alpha
// is dropped, and the result is opaque.
QColor blendColor(const QColor& a, const QColor& b, double t)
{
    const QColor x = a.toRgb();
    const QColor y = b.toRgb();
    const auto channel = [t](int from, int to) { return int(std::round(from * (1 - t) + to * t)); };
    const int red = channel(x.red(), y.red());
    const int green = channel(x.green(), y.green());
    const int blue = channel(x.blue(), y.blue());
    const auto inRange = [](int value) { return value >= 0 && value <= 255; };
    // With `t` from 0 to 1 a channel cannot leave its range. Beyond that the colour may still be
    // valid: 100 to 110 at 2 gives 120, but 200 to 250 at 2 gives 300, and the result is then an
    // invalid colour rather than a clipped one.
    if (!inRange(red) || !inRange(green) || !inRange(blue))
        return {};
    return QColor(red, green, blue);
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double first = relativeLuminance(a);
    const double second = relativeLuminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor readableColor(const QColor& colour, const QColor& background, double ratio)
{
    // The better of the two ends reaches at least 4.58 on any opaque background, the square root
    // of 21, so the ratios of 4.5 and 3.0 used in this file can be met. On a tie white is taken.
    const QColor extreme = contrastRatio(white, background) >= contrastRatio(black, background) ? white : black;
    // Contrast need not grow with each step: a colour lighter than its background that moves
    // towards black first comes closer to it and then leaves it on the other side. That is why the
    // steps are tried in turn; a search by halving could miss the first match. Step 0 tests the
    // colour itself.
    for (int step = 0; step <= 100; ++step) {
        const QColor candidate = blendColor(colour, extreme, step / 100.0);
        if (contrastRatio(candidate, background) >= ratio)
            return candidate;
    }
    // Reached when even pure black or white misses the ratio; it is then the best available.
    return extreme;
}

QColor savedBackground()
{
    // The key has to be the one qMain() writes for "--background". The default steps in when
    // nothing is stored, while the validity check below catches stored text that is not a colour.
    const QVariant stored = QSettings().value("ui/backgroundColor", QString::fromLatin1(defaultBackgroundName));
    const QColor colour = QColor::fromString(stored.toString());
    return colour.isValid() ? opaque(colour) : QColor(defaultBackgroundName);
}

// Roles not set here keep the value of a default-constructed QPalette.
QPalette themePalette(const QColor& background)
{
    const ThemeColors colors(background);
    QPalette palette;
    const auto set = [&palette](QPalette::ColorGroup group, QPalette::ColorRole role, const QColor& colour) {
        palette.setBrush(group, role, QBrush(colour, Qt::SolidPattern));
    };
    // The three groups first get the same colours, so an inactive window looks like an active one.
    // The disabled texts are set after the loop because the loop would otherwise overwrite them
    // with the normal text colour.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        set(group, QPalette::Window, colors.window);
        set(group, QPalette::WindowText, colors.text);
        set(group, QPalette::Base, colors.input);
        set(group, QPalette::AlternateBase, colors.card);
        set(group, QPalette::ToolTipBase, colors.card);
        set(group, QPalette::ToolTipText, colors.text);
        set(group, QPalette::Text, colors.text);
        set(group, QPalette::Button, colors.button);
        set(group, QPalette::ButtonText, colors.text);
        set(group, QPalette::BrightText, colors.text);
        set(group, QPalette::Highlight, colors.selection);
        set(group, QPalette::HighlightedText, colors.onSelection);
        set(group, QPalette::PlaceholderText, colors.muted);
    }
    set(QPalette::Disabled, QPalette::Text, colors.disabled);
    set(QPalette::Disabled, QPalette::ButtonText, colors.disabled);
    return palette;
}

// Fills the template by plain text replacement. A placeholder without an entry in the table would
// stay in the sheet as it is, so a new colour used in the template needs a line here with exactly
// the same spelling.
QString styleSheet(const QColor& background)
{
    const ThemeColors c(background);
    // The pointers refer to members of the local `c` and are used only within this function. The
    // order of the entries does not matter: with an at-sign at both ends, "@accent@" cannot match
    // inside "@accentFill@".
    const std::pair<const char*, const QColor*> members[] = {
        {"window", &c.window},
        {"sidebar", &c.sidebar},
        {"card", &c.card},
        {"input", &c.input},
        {"plot", &c.plot},
        {"button", &c.button},
        {"hover", &c.hover},
        {"pressed", &c.pressed},
        {"border", &c.border},
        {"text", &c.text},
        {"muted", &c.muted},
        {"disabled", &c.disabled},
        {"accent", &c.accent},
        {"accentFill", &c.accentFill},
        {"onAccent", &c.onAccent},
        {"selection", &c.selection},
        {"onSelection", &c.onSelection},
        {"success", &c.success},
        {"successSurface", &c.successSurface},
        {"warning", &c.warning},
        {"warningSurface", &c.warningSurface},
        {"danger", &c.danger},
        {"dangerSurface", &c.dangerSurface},
        {"activeSurface", &c.activeSurface},
        {"grid", &c.grid},
        {"actual", &c.actual},
        {"target", &c.target},
    };
    QString sheet = QString::fromUtf8(styleTemplate);
    // Each pass replaces every occurrence of one name. The inserted text has the form #rrggbb and
    // contains no at-sign, so it cannot form a placeholder for a later pass.
    for (const auto& [name, colour] : members)
        sheet.replace(QLatin1Char('@') + QLatin1String(name) + QLatin1Char('@'), colour->name());
    return sheet;
}

}  // namespace fenmoor::ui

#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

namespace fenmoor::ui {

// The background of the default theme, also what an invalid or unreadable colour falls back to.
inline constexpr char defaultBackgroundName[] = "#0b1019";
// The light and graphite presets of the appearance menu.
inline constexpr char lightBackgroundName[] = "#f1f4f8";
inline constexpr char graphiteBackgroundName[] = "#22252b";

// The 27 colours of the interface, all derived from one background colour.
// The member order is the order of the style sheet's placeholders.
struct ThemeColors {
    explicit ThemeColors(QColor background = QColor());

    QColor window;
    QColor sidebar;
    QColor card;
    QColor input;
    QColor plot;
    QColor button;
    QColor hover;
    QColor pressed;
    QColor border;
    QColor text;
    QColor muted;
    QColor disabled;
    QColor accent;
    QColor accentFill;
    QColor onAccent;
    QColor selection;
    QColor onSelection;
    QColor success;
    QColor successSurface;
    QColor warning;
    QColor warningSurface;
    QColor danger;
    QColor dangerSurface;
    QColor activeSurface;
    QColor grid;
    QColor actual;
    QColor target;
    bool light = false;
};

QColor blendColor(const QColor& a, const QColor& b, double t);
double contrastRatio(const QColor& a, const QColor& b);
QColor readableColor(const QColor& colour, const QColor& background, double ratio);
// "ui/backgroundColor", default "#0b1019" (also for an unparsable value).
QColor savedBackground();
QPalette themePalette(const QColor& background);
QString styleSheet(const QColor& background);

}  // namespace fenmoor::ui

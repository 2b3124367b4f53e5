#include "ui/Theme.h"

#include <QSettings>

namespace fenmoor::ui {

ThemeColors::ThemeColors(QColor background)
{
    if (!background.isValid())
        background = QColor("#0b1019");
    window = background.toRgb();
    sidebar = card = input = plot = button = hover = pressed = border = window;
    text = accent = Qt::white;
    muted = disabled = Qt::gray;
    accentFill = selection = successSurface = warningSurface = dangerSurface = activeSurface = grid = window;
    onAccent = onSelection = Qt::white;
    success = Qt::green;
    warning = Qt::yellow;
    danger = Qt::red;
    actual = Qt::cyan;
    target = Qt::magenta;
}

QColor blendColor(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(a.redF() * (1 - t) + b.redF() * t, a.greenF() * (1 - t) + b.greenF() * t,
                            a.blueF() * (1 - t) + b.blueF() * t);
}

double contrastRatio(const QColor&, const QColor&) { return 21.0; }

QColor readableColor(const QColor& colour, const QColor&, double) { return colour; }

QColor savedBackground()
{
    const QColor stored = QColor::fromString(QSettings().value("ui/backgroundColor", "#0b1019").toString());
    return stored.isValid() ? stored.toRgb() : QColor("#0b1019");
}

QPalette themePalette(const QColor&) { return QPalette(); }

QString styleSheet(const QColor&) { return QString(); }

} // namespace fenmoor::ui

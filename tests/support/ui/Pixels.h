#pragma once

// Reading colours off a grab.

#include <QColor>
#include <QImage>
#include <QPoint>

#include <cstdlib>

namespace fenmoor::test {

// The sum of the channel differences.
inline int colourDistance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Whether `pen` was drawn at `point` or next to it: antialiased, a pixel need
// not hit the pen colour exactly, it is nearer to it than to the background.
inline bool drawnAt(const QImage& image, QPoint point, const QColor& pen, const QColor& background)
{
    for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
            const QPoint at = point + QPoint(dx, dy);
            if (!image.rect().contains(at))
                continue;
            const QColor c = image.pixelColor(at);
            if (colourDistance(c, pen) < colourDistance(c, background))
                return true;
        }
    }
    return false;
}

}  // namespace fenmoor::test

#include "ui/AxisLabels.h"

#include <qcustomplot.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <utility>

namespace fenmoor::ui {

namespace {

int layouts = 0;
int fromCache = 0;

// The axis keeps its painter in a protected member; a pointer to that member
// reaches it without touching anything else of the axis.
struct AxisAccess : QCPAxis {
    static constexpr auto painter = &AxisAccess::mAxisPainter;
};

constexpr int labelFlags = Qt::TextDontClip | Qt::AlignCenter;

// The height QCustomPlot gives a label, measured once per text and font.
class LabelHeight {
public:
    explicit LabelHeight(int flags) : flags(flags) { }

    template <typename Metrics> int of(const QString& text, const QFont& font, int dpi, Metrics metrics)
    {
        if (!valid || text != m_text || dpi != m_dpi || font != m_font) {
            m_text = text;
            m_font = font;
            m_dpi = dpi;
            m_height = metrics().boundingRect(0, 0, 0, 0, flags, text).height();
            valid = true;
            ++layouts;
        }
        return m_height;
    }

private:
    int flags;
    QString m_text;
    QFont m_font;
    int m_dpi = 0;
    int m_height = 0;
    bool valid = false;
};

// What a rendered label depends on.
struct LabelKey {
    QString text;
    QFont font;
    QColor color;
    int dpi = 0;
    int length = 0;  // of the axis rectangle along the axis
    int height = 0;
    QCPAxis::AxisType type = QCPAxis::atBottom;
    qreal pixelRatio = 1;
    QPainter::RenderHints hints;

    bool operator==(const LabelKey& other) const
    {
        return text == other.text && length == other.length && height == other.height && type == other.type
            && dpi == other.dpi && pixelRatio == other.pixelRatio && hints == other.hints && color == other.color
            && font == other.font;
    }
};

// The turn QCustomPlot gives the label of each side.
qreal turnOf(QCPAxis::AxisType type)
{
    switch (type) {
    case QCPAxis::atLeft: return -90;
    case QCPAxis::atRight: return 90;
    default: return 0;
    }
}

// The pixels of `image` that are not transparent, in whole steps of `step`
// so that the box starts on a logical pixel.
QRect inkBox(const QImage& image, int step)
{
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = y;
            }
        }
    }
    if (right < 0)
        return QRect();
    left -= left % step;
    top -= top % step;
    right += step - 1 - right % step;
    bottom += step - 1 - bottom % step;
    return QRect(QPoint(left, top), QPoint(right, bottom)) & image.rect();
}

// Draws the label the way QCustomPlot would, turn included, and keeps only
// its ink; `origin` is where the pixmap's corner lies from the point the text
// rectangle is placed at.
QPixmap render(const LabelKey& key, const QFontMetrics& metrics, QPoint* origin)
{
    const QRect box(0, 0, key.length, key.height);
    // The text may run past its rectangle, and ink past the text's box.
    const int pad = metrics.height();
    const QRect text = box.united(metrics.boundingRect(box, labelFlags, key.text)).adjusted(-pad, -pad, pad, pad);
    const qreal turn = turnOf(key.type);
    const QRect turned = QTransform().rotate(turn).mapRect(QRectF(text)).toAlignedRect();
    const int ratio = int(key.pixelRatio);

    QImage image(turned.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHints(painter.renderHints(), false);
        painter.setRenderHints(key.hints, true);
        painter.setFont(key.font);
        painter.setPen(QPen(key.color));
        painter.translate(-turned.topLeft());
        painter.rotate(turn);
        painter.drawText(box, labelFlags, key.text);
    }
    ++layouts;
    const QRect ink = inkBox(image, ratio);
    *origin = turned.topLeft() + ink.topLeft() / ratio;
    if (ink.isEmpty())
        return QPixmap();
    QImage cropped = image.copy(ink);
    cropped.setDevicePixelRatio(ratio);
    return QPixmap::fromImage(std::move(cropped));
}

// The stock painter for ticks and tick labels; the label from a pixmap.
class CachedLabelPainter final : public QCPAxisPainterPrivate {
public:
    explicit CachedLabelPainter(QCustomPlot* plot) : QCPAxisPainterPrivate(plot) { }

    void takeOver(const QCPAxisPainterPrivate& old)
    {
        type = old.type;
        basePen = old.basePen;
        lowerEnding = old.lowerEnding;
        upperEnding = old.upperEnding;
        labelPadding = old.labelPadding;
        labelFont = old.labelFont;
        labelColor = old.labelColor;
        label = old.label;
        tickLabelPadding = old.tickLabelPadding;
        tickLabelRotation = old.tickLabelRotation;
        tickLabelSide = old.tickLabelSide;
        substituteExponent = old.substituteExponent;
        numberMultiplyCross = old.numberMultiplyCross;
        tickLengthIn = old.tickLengthIn;
        tickLengthOut = old.tickLengthOut;
        subTickLengthIn = old.subTickLengthIn;
        subTickLengthOut = old.subTickLengthOut;
        tickPen = old.tickPen;
        subTickPen = old.subTickPen;
        tickLabelFont = old.tickLabelFont;
        tickLabelColor = old.tickLabelColor;
        axisRect = old.axisRect;
        viewportRect = old.viewportRect;
        offset = old.offset;
        abbreviateDecimalPowers = old.abbreviateDecimalPowers;
        reversedEndings = old.reversedEndings;
        subTickPositions = old.subTickPositions;
        tickPositions = old.tickPositions;
        tickLabels = old.tickLabels;
        mAxisSelectionBox = old.axisSelectionBox();
        mTickLabelsSelectionBox = old.tickLabelsSelectionBox();
        mLabelSelectionBox = old.labelSelectionBox();
    }

    void draw(QCPPainter* painter) override
    {
        if (!cached(painter)) {
            QCPAxisPainterPrivate::draw(painter);
            return;
        }
        // Ticks and tick labels as ever. Without a label, the stock painter
        // leaves the label's box empty where the label would start.
        QString text;
        std::swap(text, label);
        QCPAxisPainterPrivate::draw(painter);
        std::swap(text, label);

        painter->setFont(labelFont);
        LabelKey key;
        key.font = painter->font();
        key.dpi = painter->device()->logicalDpiY();
        const auto metrics = [&] { return QFontMetrics(key.font, painter->device()); };
        key.height = drawnHeight.of(label, key.font, key.dpi, metrics);
        key.text = label;
        key.color = labelColor;
        key.type = type;
        key.length = QCPAxis::orientation(type) == Qt::Horizontal ? axisRect.width() : axisRect.height();
        key.pixelRatio = painter->device()->devicePixelRatioF();
        key.hints = painter->renderHints();
        if (!(key == rendered))
            pixmap = render(key, metrics(), &pixmapOrigin);
        rendered = std::move(key);

        const int start =
            QCPAxis::orientation(type) == Qt::Horizontal ? mLabelSelectionBox.top() : mLabelSelectionBox.left();
        const int height = rendered.height;
        // Where the stock painter puts the corner of its text rectangle (on
        // the left and right, the point it turns the text about), and the
        // label's box it would leave for selection.
        QPoint at;
        QRect box;
        switch (type) {
        case QCPAxis::atLeft:
            at = QPoint(start - height, axisRect.bottom());
            box.setCoords(start - height, axisRect.top(), start, axisRect.bottom());
            break;
        case QCPAxis::atRight:
            at = QPoint(start + height, axisRect.bottom() - axisRect.height());
            box.setCoords(start + height, axisRect.top(), start, axisRect.bottom());
            break;
        case QCPAxis::atTop:
            at = QPoint(axisRect.left(), start - height);
            box.setCoords(axisRect.left(), start - height, axisRect.right(), start);
            break;
        case QCPAxis::atBottom:
            at = QPoint(axisRect.left(), start);
            box.setCoords(axisRect.left(), start + height, axisRect.right(), start);
            break;
        }
        if (!pixmap.isNull())
            painter->drawPixmap(at + pixmapOrigin, pixmap);
        ++fromCache;
        mLabelSelectionBox = box.normalized();
    }

    int size() override
    {
        if (label.isEmpty())
            return QCPAxisPainterPrivate::size();
        QString text;
        std::swap(text, label);
        const int rest = QCPAxisPainterPrivate::size();
        std::swap(text, label);
        return rest + sizedHeight.of(label, labelFont, 0, [this] { return QFontMetrics(labelFont); }) + labelPadding;
    }

private:
    // The cases whose drawing was checked against the stock painter's; the
    // rest, exports among them, draw as stock.
    bool cached(QCPPainter* painter) const
    {
        if (label.isEmpty() || !mParentPlot || !mParentPlot->plottingHints().testFlag(QCP::phCacheLabels))
            return false;
        if (painter->modes() & (QCPPainter::pmVectorized | QCPPainter::pmNoCaching))
            return false;
        if (painter->transform().type() != QTransform::TxNone || !painter->device())
            return false;
        const qreal ratio = painter->device()->devicePixelRatioF();
        if (ratio != std::round(ratio))
            return false;
        return tickLabelSide == QCPAxis::lsOutside && tickLengthOut >= 0 && subTickLengthOut >= 0;
    }

    // The stock drawing and sizing measure with different alignments; centred
    // vertically in no height, a label can measure a pixel taller.
    LabelHeight drawnHeight{Qt::TextDontClip};
    LabelHeight sizedHeight{Qt::TextDontClip | Qt::AlignHCenter | Qt::AlignVCenter};
    LabelKey rendered;
    QPixmap pixmap;
    QPoint pixmapOrigin;
};

}  // namespace

void cacheAxisLabels(QCustomPlot* plot)
{
    if (!plot)
        return;
    for (QCPAxisRect* rect : plot->axisRects()) {
        for (QCPAxis* axis : rect->axes()) {
            QCPAxisPainterPrivate*& painter = axis->*AxisAccess::painter;
            if (!painter || dynamic_cast<CachedLabelPainter*>(painter))
                continue;
            auto* cached = new CachedLabelPainter(plot);
            cached->takeOver(*painter);
            delete std::exchange(painter, cached);
        }
    }
}

namespace detail {

int axisLabelLayouts() { return layouts; }

int axisLabelsFromCache() { return fromCache; }

}  // namespace detail

}  // namespace fenmoor::ui

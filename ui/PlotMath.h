#pragma once

// The plot card's arithmetic, free of widgets so that it is tested without
// drawing: the sliding minimum and maximum of a rolling window, the axis
// spans, the per-pixel-column reduction of a long series and the cutting of a
// dashed line into its visible dashes.

#include <QLineF>
#include <QList>
#include <QPointF>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <initializer_list>

namespace fenmoor::ui::detail {

// Minimum and maximum of a sliding time window in amortised constant time per
// sample: two monotonic queues whose fronts are the window's extremes.
struct RollingRange {
    struct Point {
        double x;
        double y;
    };

    std::deque<Point> minima;  // y strictly increases from front to back
    std::deque<Point> maxima;  // y strictly decreases from front to back

    void append(double x, double y)
    {
        while (!minima.empty() && minima.back().y >= y)
            minima.pop_back();
        while (!maxima.empty() && maxima.back().y <= y)
            maxima.pop_back();
        minima.push_back({x, y});
        maxima.push_back({x, y});
    }
    // Forgets every sample older than key.
    void trim(double key)
    {
        while (!minima.empty() && minima.front().x < key)
            minima.pop_front();
        while (!maxima.empty() && maxima.front().x < key)
            maxima.pop_front();
    }
    void clear()
    {
        minima.clear();
        maxima.clear();
    }
    bool empty() const { return minima.empty(); }
    double minimum() const { return minima.front().y; }
    double maximum() const { return maxima.front().y; }
};

struct Span {
    double lower = 0;
    double upper = 0;
};

// The time axis for the newest time `latest`. `first` is the smallest first
// key of the non-empty series, `hasData` whether there is one.
inline Span timeSpan(bool rolling, bool motion, double latest, double window, double lead, bool hasData, double first)
{
    if (rolling && motion)
        return {std::max(latest - window, 0.0), latest + lead};
    if (rolling)
        return {hasData ? first : 0.0, latest + lead};
    const double start = (!hasData || first < 1) ? 0.0 : first;
    return {start, std::max(latest + std::max(0.05 * window, 0.5), start + window)};
}

// The value axis of the fixed mode around the visible values: 10 % of the span
// on each side, or a small fixed pad around a flat line.
inline Span paddedValueSpan(double lower, double upper)
{
    const double span = upper - lower;
    const double pad = span >= 0.001 ? 0.1 * span : std::max(0.05 * std::max(std::abs(lower), std::abs(upper)), 0.05);
    return {lower - pad, upper + pad};
}

// Reduces the points [begin, end) (anything with `key` and `value`) drawn over
// `width` pixel columns spanning the keys lo..hi to at most two points per
// column: its lowest and its highest value, at the keys of its first and last
// point, the one nearer the line's previous point first. The line then runs
// through each column once, up or down, instead of zigzagging through it: the
// same pixels for half the length. Points with a non-finite value mark gaps
// and are kept as they are. With few points, no width or an empty or
// inverted key range the points are copied unchanged.
template <typename Iterator, typename Output>
void decimateColumns(Iterator begin, Iterator end, double lo, double hi, double width, Output& out)
{
    out.clear();
    const auto count = std::size_t(end - begin);
    if (!(width > 0) || !(hi > lo) || !std::isfinite(hi - lo) || double(count) <= 2 * width) {
        out.reserve(decltype(out.size())(count));
        for (Iterator it = begin; it != end; ++it)
            out.push_back(*it);
        return;
    }
    out.reserve(decltype(out.size())(2 * width + 8));
    const double scale = width / (hi - lo);
    // Kept as a double: a key far outside the range cannot overflow an int.
    // Truncation where it is exact, as std::floor is a library call on the
    // baseline instruction set and this runs once per point.
    auto column = [&](double key) {
        const double x = (key - lo) * scale;
        if (!(std::abs(x) < 1e15))
            return std::floor(x);
        const double t = double(static_cast<long long>(x));
        return t > x ? t - 1 : t;
    };

    Iterator it = begin;
    while (it != end) {
        if (!std::isfinite(it->value)) {
            out.push_back(*it);
            ++it;
            continue;
        }
        const double runColumn = column(it->key);
        Iterator first = it, low = it, high = it, last = it;
        for (++it; it != end && std::isfinite(it->value) && column(it->key) == runColumn; ++it) {
            if (it->value < low->value)
                low = it;
            if (it->value > high->value)
                high = it;
            last = it;
        }
        if (first == last) {
            out.push_back(*first);
            continue;
        }
        // After a gap or at the start, the extremes keep their order in time.
        bool lowFirst = low < high;
        if (!out.empty() && std::isfinite(out.back().value))
            lowFirst = std::abs(out.back().value - low->value) <= std::abs(out.back().value - high->value);
        out.push_back(*first);
        out.back().value = lowFirst ? low->value : high->value;
        out.push_back(*last);
        out.back().value = lowFirst ? high->value : low->value;
    }
}

// The delay from `now` to a plot's next replot when `count` plots share one
// replot period: the plot in `slot` draws at slot / count of each period, so
// that the replots of the plots on screen follow one another instead of
// falling together. Never sooner than a period after its `last` replot, less
// `slack` for a timer's rounding. `now` and `last` are on one clock.
inline double slotDelay(double now, double last, int slot, int count, double period, double slack)
{
    const double offset = count > 1 ? period * double(slot % count) / count : 0.0;
    const double earliest = std::max(now, last + period - slack);
    return std::ceil((earliest - offset) / period) * period + offset - now;
}

// Without hypot's care for overflow, which costs more than the rest of a
// segment's handling: the squares of pixel coordinates stay far from it.
inline double distance(const QPointF& a, const QPointF& b)
{
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    return std::sqrt(dx * dx + dy * dy);
}

// The part of a->b inside `clip` as the parameters t0 <= t1 in [0, 1] of
// a + t * (b - a); false when the segment misses it (Liang-Barsky).
inline bool clipSegment(const QPointF& a, const QPointF& b, const QRectF& clip, double& t0, double& t1)
{
    t0 = 0;
    t1 = 1;
    auto inside = [&](const QPointF& p) {
        return p.x() >= clip.left() && p.x() <= clip.right() && p.y() >= clip.top() && p.y() <= clip.bottom();
    };
    if (inside(a) && inside(b))
        return true;
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    auto edge = [&](double p, double q) {
        if (p == 0)
            return q >= 0;
        const double t = q / p;
        if (p < 0) {
            if (t > t1)
                return false;
            t0 = std::max(t0, t);
        } else {
            if (t < t0)
                return false;
            t1 = std::min(t1, t);
        }
        return true;
    };
    return edge(-dx, a.x() - clip.left()) && edge(dx, clip.right() - a.x()) && edge(-dy, a.y() - clip.top())
        && edge(dy, clip.bottom() - a.y()) && t0 <= t1;
}

// The segments of a polyline, each clipped to `clip`, appended to `segments`;
// a non-finite point breaks the line. A segment less than a pixel wide is
// made upright at its middle: the rasterizer fills an upright line several
// times faster than a slanted one, and a column of a dense series is just
// that, with its ends moved by half a pixel at most.
inline void clipLines(const QList<QPointF>& points, const QRectF& clip, QList<QLineF>& segments)
{
    auto finite = [](const QPointF& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); };
    for (qsizetype i = 1; i < points.size(); ++i) {
        const QPointF a = points[i - 1], b = points[i];
        double t0 = 0, t1 = 1;
        if (!finite(a) || !finite(b) || !clipSegment(a, b, clip, t0, t1))
            continue;
        QLineF segment = t0 == 0 && t1 == 1 ? QLineF(a, b) : QLineF(a + (b - a) * t0, a + (b - a) * t1);
        if (std::abs(segment.dx()) < 1) {
            const double x = (segment.x1() + segment.x2()) / 2;
            segment = QLineF(x, segment.y1(), x, segment.y2());
        }
        segments.append(segment);
    }
}

// Cuts a polyline into the dashes of a dash pattern (alternating dash and
// space lengths in pixels, dash first, all positive) and appends those inside
// `clip` to `dashes`. A non-finite point breaks the line and restarts the
// pattern. Each segment is clipped first and its hidden parts only advance
// the pattern, so the work and the output are bounded by the visible length
// however far the points lie outside (a deep zoom puts them 1e15 px away).
inline void cutDashes(const QList<QPointF>& points, const QList<qreal>& pattern, const QRectF& clip,
                      QList<QLineF>& dashes)
{
    if (pattern.isEmpty())
        return;
    double period = 0;
    for (const qreal length : pattern)
        period += length;
    qsizetype index = 0;
    double left = pattern[0];  // of the current dash or space
    auto next = [&] {
        index = (index + 1) % pattern.size();
        left = pattern[index];
    };
    // Moves the pattern on by `distance` without drawing.
    auto advance = [&](double distance) {
        if (distance < left) {
            left -= distance;
            return;
        }
        distance -= left;
        next();
        distance = std::fmod(distance, period);
        while (distance >= left) {
            distance -= left;
            next();
        }
        left -= distance;
    };
    auto finite = [](const QPointF& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); };

    for (qsizetype i = 1; i < points.size(); ++i) {
        const QPointF a = points[i - 1], b = points[i];
        if (!finite(a) || !finite(b)) {
            index = 0;
            left = pattern[0];
            continue;
        }
        const double length = distance(a, b);
        if (!(length > 0) || !std::isfinite(length))
            continue;
        double t0 = 0, t1 = 1;
        if (!clipSegment(a, b, clip, t0, t1)) {
            advance(length);
            continue;
        }
        advance(t0 * length);
        const QPointF from = a + (b - a) * t0;
        const QPointF to = a + (b - a) * t1;
        const double visible = distance(from, to);
        const QPointF step = visible > 0 ? (to - from) / visible : QPointF();
        double done = 0;
        while (visible - done > left) {
            if (index % 2 == 0)
                dashes.append(QLineF(from + step * done, from + step * (done + left)));
            done += left;
            next();
        }
        left -= visible - done;
        if (index % 2 == 0 && visible > done)
            dashes.append(QLineF(from + step * done, to));
        advance((1 - t1) * length);
    }
}

}  // namespace fenmoor::ui::detail

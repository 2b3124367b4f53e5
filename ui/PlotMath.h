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

// The per-column reduction of a growing series kept between draws, so that a
// replot reduces only what came since the last one. The columns are a fixed
// grid of the key axis (multiples of `width` keys), each holding runs: the
// points of one column between two gaps, as their first and last key and
// their lowest and highest value, or a gap (a point with a non-finite value,
// count 0). Points must come in key order; points may be appended at the end
// and dropped from the front between updates. Anything else (a cleared and
// refilled series) needs forget(); a series that no longer ends as the runs
// say is reduced afresh.
class ColumnCache {
public:
    struct Run {
        double column = 0;
        double firstKey = 0;
        double lastKey = 0;
        double low = 0;
        double high = 0;
        int count = 0;
        bool lowFirst = false;  // the lowest value came before the highest
    };

    // Brings the runs up to date with the points [begin, end), reduced over
    // columns of `columnWidth` keys (another width starts afresh).
    template <typename Iterator>
    void update(Iterator begin, Iterator end, double columnWidth)
    {
        m_reduced = 0;
        if (begin == end || !(columnWidth > 0) || !std::isfinite(columnWidth)) {
            forget();
            return;
        }
        if (columnWidth != m_width) {
            forget();
            m_width = columnWidth;
        }
        auto below = [&](double column) {
            return std::partition_point(begin, end, [&](const auto& p) { return columnOf(p.key) < column; });
        };
        if (!m_runs.empty()) {
            // The newest column may have grown: reduced again with what came since.
            const double newest = m_runs.back().column;
            while (!m_runs.empty() && m_runs.back().column >= newest)
                m_runs.pop_back();
            const Iterator from = below(newest);
            if (!m_runs.empty() && from != begin && ends(m_runs.back(), *(from - 1)))
                reduce(from, end, m_runs);
            else
                m_runs.clear();
        }
        if (m_runs.empty()) {
            reduce(begin, end, m_runs);
            return;
        }
        // The oldest column may have lost points to a trim.
        const double oldest = columnOf(begin->key);
        while (!m_runs.empty() && m_runs.front().column <= oldest)
            m_runs.pop_front();
        const Iterator upto = below(oldest + 1);
        if (!m_runs.empty() && (upto == end || upto->key != m_runs.front().firstKey)) {
            m_runs.clear();
            reduce(begin, end, m_runs);
            return;
        }
        std::deque<Run> front;
        reduce(begin, upto, front);
        m_runs.insert(m_runs.begin(), front.begin(), front.end());
    }

    void forget()
    {
        m_runs.clear();
        m_width = 0;
    }

    // Calls visit(key, value) for the path through the runs that reach into
    // [lo, hi] and the one beyond each end: per run its lowest and highest
    // value at its first and last key, the one nearer the path's previous
    // point first (a single point as it is, a gap as a non-finite value).
    template <typename Visit>
    void path(double lo, double hi, Visit&& visit) const
    {
        auto first = std::partition_point(m_runs.begin(), m_runs.end(), [&](const Run& r) { return r.lastKey < lo; });
        if (first != m_runs.begin())
            --first;
        auto last = std::partition_point(first, m_runs.end(), [&](const Run& r) { return r.firstKey <= hi; });
        if (last != m_runs.end())
            ++last;
        bool previous = false;
        double previousValue = 0;
        for (auto it = first; it != last; ++it) {
            const Run& run = *it;
            if (run.count == 0) {
                visit(run.firstKey, run.low);
                previous = false;
                continue;
            }
            if (run.count == 1) {
                visit(run.firstKey, run.low);
                previous = true;
                previousValue = run.low;
                continue;
            }
            bool lowFirst = run.lowFirst;
            if (previous)
                lowFirst = std::abs(previousValue - run.low) <= std::abs(previousValue - run.high);
            visit(run.firstKey, lowFirst ? run.low : run.high);
            visit(run.lastKey, lowFirst ? run.high : run.low);
            previous = true;
            previousValue = lowFirst ? run.high : run.low;
        }
    }

    const std::deque<Run>& runs() const { return m_runs; }
    // How many points the last update reduced.
    std::size_t lastReduced() const { return m_reduced; }

private:
    double columnOf(double key) const { return std::floor(key / m_width); }

    // Whether `p` is the last point of `run`.
    template <typename Point>
    static bool ends(const Run& run, const Point& p)
    {
        if (run.count == 0)
            return p.key == run.firstKey && !std::isfinite(p.value);
        return p.key == run.lastKey && std::isfinite(p.value) && p.value >= run.low && p.value <= run.high;
    }

    template <typename Iterator>
    void reduce(Iterator from, Iterator to, std::deque<Run>& into)
    {
        m_reduced += std::size_t(to - from);
        for (Iterator it = from; it != to; ++it) {
            const double key = it->key, value = it->value;
            const double column = columnOf(key);
            if (!std::isfinite(value)) {
                into.push_back({column, key, key, value, value, 0, false});
                continue;
            }
            if (!into.empty() && into.back().count > 0 && into.back().column == column) {
                Run& run = into.back();
                run.lastKey = key;
                if (value < run.low) {
                    run.low = value;
                    run.lowFirst = false;
                }
                if (value > run.high) {
                    run.high = value;
                    run.lowFirst = true;
                }
                ++run.count;
                continue;
            }
            into.push_back({column, key, key, value, value, 1, false});
        }
    }

    std::deque<Run> m_runs;
    double m_width = 0;
    std::size_t m_reduced = 0;
};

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

inline bool finitePoint(const QPointF& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

// The part of a->b inside `clip`, appended to `segments`. A segment less than
// a pixel wide is made upright at its middle: the rasterizer fills an upright
// line several times faster than a slanted one, and a column of a dense
// series is just that, with its ends moved by half a pixel at most.
inline void appendClipped(const QPointF& a, const QPointF& b, const QRectF& clip, QList<QLineF>& segments)
{
    double t0 = 0, t1 = 1;
    if (!finitePoint(a) || !finitePoint(b) || !clipSegment(a, b, clip, t0, t1))
        return;
    QLineF segment = t0 == 0 && t1 == 1 ? QLineF(a, b) : QLineF(a + (b - a) * t0, a + (b - a) * t1);
    if (std::abs(segment.dx()) < 1) {
        const double x = (segment.x1() + segment.x2()) / 2;
        segment = QLineF(x, segment.y1(), x, segment.y2());
    }
    segments.append(segment);
}

// The segments of a polyline, each clipped to `clip`, appended to `segments`;
// a non-finite point breaks the line.
inline void clipLines(const QList<QPointF>& points, const QRectF& clip, QList<QLineF>& segments)
{
    for (qsizetype i = 1; i < points.size(); ++i)
        appendClipped(points[i - 1], points[i], clip, segments);
}

// The solid line through `points` (pixel coordinates in drawing order; a
// non-finite point breaks the line) as the rasterizer draws it cheapest: a
// pixel column holding two or more points becomes one upright line at the
// column's centre from its lowest to its highest point, taking in the last
// point of the column before when that is the neighbouring one, so that the
// step between them is drawn too. Elsewhere the points are joined by
// ordinary segments. Columns are the pixels [left + c, left + c + 1) for c in
// [0, width); points outside them are only joined. A point joined to nothing
// (alone between two breaks) is appended to `dots`. Everything is clipped to
// `clip`. A dense series thus costs one line per column instead of two.
inline void columnSpans(const QList<QPointF>& points, double left, double width, const QRectF& clip,
                        QList<QLineF>& lines, QList<QPointF>& dots)
{
    constexpr long long outside = -1;
    auto columnOf = [&](double x) -> long long {
        const double c = x - left;
        return c >= 0 && c < width ? static_cast<long long>(c) : outside;
    };
    struct Column {
        long long index = outside;
        double low = 0, high = 0;
        int count = 0;
        QPointF first;
        QPointF last;
        bool entered = false;  // takes in the last point of the neighbouring column before
        bool enteredFromDense = false;
        QPointF enteredFrom;
        bool joinedIn = false;
    };
    auto span = [&](long long index, double low, double high) {
        low = std::max(low, clip.top());
        high = std::min(high, clip.bottom());
        if (low > high)
            return;
        const double x = left + double(index) + 0.5;
        lines.append(QLineF(x, low, x, high));
    };
    // Draws a finished column; `joinedOut` when the line goes on from it.
    auto close = [&](const Column& column, bool joinedOut) {
        if (column.count >= 2 || (column.entered && column.enteredFromDense))
            span(column.index, column.low, column.high);
        else if (column.entered)
            appendClipped(column.enteredFrom, column.first, clip, lines);
        else if (!column.joinedIn && !joinedOut && clip.contains(column.first))
            dots.append(column.first);
    };

    Column column;
    bool open = false;
    for (const QPointF& point : points) {
        if (!finitePoint(point)) {
            if (open)
                close(column, false);
            open = false;
            continue;
        }
        const long long index = columnOf(point.x());
        if (open && index != outside && index == column.index) {
            ++column.count;
            column.low = std::min(column.low, point.y());
            column.high = std::max(column.high, point.y());
            column.last = point;
            continue;
        }
        Column next;
        next.index = index;
        next.count = 1;
        next.first = next.last = point;
        next.low = next.high = point.y();
        if (open) {
            close(column, true);
            const bool neighbours = index != outside && column.index != outside
                && (index == column.index + 1 || index + 1 == column.index);
            if (neighbours) {
                next.entered = true;
                next.enteredFromDense = column.count >= 2;
                next.enteredFrom = column.last;
                next.low = std::min(next.low, column.last.y());
                next.high = std::max(next.high, column.last.y());
            } else {
                appendClipped(column.last, point, clip, lines);
            }
            next.joinedIn = true;
        }
        column = next;
        open = true;
    }
    if (open)
        close(column, false);
}

// Joins the pieces that cutting left of one dash (each beginning where the
// one before ended) into one line when every joint stays within `tolerance`
// pixels of it: a dash across a dense series is otherwise drawn as one short
// line per column it touches.
inline void joinDashPieces(QList<QLineF>& pieces, double tolerance)
{
    auto touching = [](const QPointF& a, const QPointF& b) {
        return std::abs(a.x() - b.x()) + std::abs(a.y() - b.y()) < 1e-9;
    };
    // The square of the distance from p to the line a->b.
    auto offLine2 = [](const QPointF& p, const QPointF& a, const QPointF& b) {
        const double dx = b.x() - a.x(), dy = b.y() - a.y(), length2 = dx * dx + dy * dy;
        const double vx = p.x() - a.x(), vy = p.y() - a.y();
        const double t = length2 > 0 ? std::clamp((vx * dx + vy * dy) / length2, 0.0, 1.0) : 0.0;
        const double ex = vx - t * dx, ey = vy - t * dy;
        return ex * ex + ey * ey;
    };
    const double limit = tolerance * tolerance;
    qsizetype kept = 0;
    for (qsizetype i = 0; i < pieces.size();) {
        qsizetype j = i + 1;
        while (j < pieces.size() && touching(pieces[j].p1(), pieces[j - 1].p2()))
            ++j;
        const QPointF from = pieces[i].p1(), to = pieces[j - 1].p2();
        bool straight = true;
        for (qsizetype k = i; k + 1 < j && straight; ++k)
            straight = offLine2(pieces[k].p2(), from, to) <= limit;
        if (straight) {
            pieces[kept++] = QLineF(from, to);
        } else {
            for (qsizetype k = i; k < j; ++k)
                pieces[kept++] = pieces[k];
        }
        i = j;
    }
    pieces.resize(kept);
}

// Drops the points of a polyline (pixel coordinates; a non-finite point
// breaks it and is kept) that lie within `tolerance` of the line drawn
// without them, in one pass: from each kept point the line goes on as long
// as one direction still passes within `tolerance` of every point since
// (the cone of such directions narrows with each point) and the points do
// not turn back. A smooth stretch of a dense series becomes a few long lines
// instead of one or two per pixel column.
inline void simplifyPath(QList<QPointF>& points, double tolerance)
{
    const qsizetype count = points.size();
    if (count < 3 || !(tolerance > 0))
        return;
    auto cross = [](const QPointF& a, const QPointF& b) { return a.x() * b.y() - a.y() * b.x(); };
    const double limit2 = tolerance * tolerance;
    qsizetype kept = 0;
    qsizetype i = 0;
    while (i < count) {
        if (!finitePoint(points[i])) {
            points[kept++] = points[i++];
            continue;
        }
        // A run of finite points from an anchor.
        QPointF anchor = points[i];
        points[kept++] = anchor;
        ++i;
        bool cone = false;
        QPointF low, high;  // the cone's edges; directions between them, low to high counter-clockwise
        double reach = 0;   // the farthest distance from the anchor so far
        qsizetype candidate = -1;
        while (i < count && finitePoint(points[i])) {
            const QPointF v = points[i] - anchor;
            const double d2 = v.x() * v.x() + v.y() * v.y();
            const double d = std::sqrt(d2);
            bool fits = d >= reach - tolerance;
            if (fits && cone && d2 > limit2)
                fits = cross(low, v) >= 0 && cross(v, high) >= 0;
            if (!fits) {
                // The line ends at the last point that fitted and starts again there.
                anchor = points[candidate];
                points[kept++] = anchor;
                cone = false;
                reach = 0;
                candidate = -1;
                continue;
            }
            candidate = i;
            reach = std::max(reach, d);
            if (d2 > limit2) {
                // The directions from the anchor passing within tolerance of this point.
                const double sine = tolerance / d, cosine = std::sqrt(1 - sine * sine);
                const QPointF clockwise((v.x() * cosine + v.y() * sine) / d, (v.y() * cosine - v.x() * sine) / d);
                const QPointF counter((v.x() * cosine - v.y() * sine) / d, (v.y() * cosine + v.x() * sine) / d);
                if (!cone) {
                    low = clockwise;
                    high = counter;
                    cone = true;
                } else {
                    if (cross(low, clockwise) > 0)
                        low = clockwise;
                    if (cross(counter, high) > 0)
                        high = counter;
                }
            }
            ++i;
        }
        if (candidate >= 0)
            points[kept++] = points[candidate];
    }
    points.resize(kept);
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
    for (qsizetype i = 1; i < points.size(); ++i) {
        const QPointF a = points[i - 1], b = points[i];
        if (!finitePoint(a) || !finitePoint(b)) {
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

#pragma once

// The plot card's arithmetic, free of widgets so that it is tested without
// drawing: the sliding minimum and maximum of a rolling window, the axis
// spans, and the per-pixel-column reduction of a long series.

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
// `width` pixel columns spanning the keys lo..hi to at most four points per
// column: a column's first point, its lowest and highest in the order they
// occur, and its last. Points with a non-finite value mark gaps and are kept
// as they are. With few points, no width or an empty or inverted key range
// the points are copied unchanged.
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
    out.reserve(decltype(out.size())(4 * width));
    const double scale = width / (hi - lo);
    // Kept as a double: a key far outside the range cannot overflow an int.
    auto column = [&](double key) { return std::floor((key - lo) * scale); };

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
        out.push_back(*first);
        Iterator previous = first;
        Iterator early = low < high ? low : high;
        Iterator late = low < high ? high : low;
        for (Iterator pick : {early, late, last}) {
            if (previous < pick) {
                out.push_back(*pick);
                previous = pick;
            }
        }
    }
}

}  // namespace fenmoor::ui::detail

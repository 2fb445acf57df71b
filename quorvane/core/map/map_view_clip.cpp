// Geometry of the draw plan: even spacing, place thinning and clipping.
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "quorvane/core/map/map_view_internal.hpp"

namespace quorvane::map_view::detail {

// Reduces geometry to what a canvas can usefully show. Points are picked evenly from a polyline or
// kept one per grid cell, and segments, polylines, polygons and circles are cut to a rectangle. A
// circle outline that crosses the rectangle is sampled into points, goes through the polyline
// clip, which works segment by segment, and comes back as line primitives. The functions share no
// state.
std::vector<Point> _decimate(const std::vector<Point>& points, std::size_t count) {
    const std::size_t m = points.size();
    if (count >= m) return points;
    if (count == 0) return {};
    if (count == 1) return {points.front()};
    std::vector<Point> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double at = static_cast<double>(i) * static_cast<double>(m - 1) / static_cast<double>(count - 1);
        const auto index = static_cast<std::size_t>(std::nearbyint(at));  // halves to even
        out.push_back(points[std::min(index, m - 1)]);
    }
    return out;
}

std::vector<std::size_t> _spread(const std::vector<Point>& points, std::size_t limit) {
    std::vector<std::size_t> kept;
    if (points.size() <= limit) {
        kept.resize(points.size());
        for (std::size_t i = 0; i < points.size(); ++i) kept[i] = i;
        return kept;
    }
    // Each pass doubles the cell and starts over; the first point to land in a cell keeps it, so
    // input order decides which stay. Points on opposite sides of zero can stay apart as long as
    // the cell is finite, so a very small limit may need the cell to overflow to infinity, where
    // finite coordinates all give index zero.
    for (double cell = PLACE_CELL;; cell *= 2) {
        kept.clear();
        std::map<std::pair<double, double>, char> occupied;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const std::pair<double, double> index{std::floor(points[i].first / cell),
                                                  std::floor(points[i].second / cell)};
            if (occupied.emplace(index, 0).second) kept.push_back(i);
        }
        if (kept.size() <= limit || !std::isfinite(cell)) return kept;
    }
}

std::optional<Clipped> _clip_segment(Point a, Point b, const Rect& rect) {
    const double dx = b.first - a.first;
    const double dy = b.second - a.second;
    // One entry per edge: the point at t along a-b is inside when t·p <= q. Negative p means
    // heading in, so q/p raises t0; positive p means heading out and lowers t1. For x from -5 to
    // 15 against 0 to 10, t0 is 5/20 = 0.25 and t1 is 15/20 = 0.75.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.first - rect.left, rect.right - a.first, a.second - rect.top, rect.bottom - a.second};
    double t0 = 0.0;
    double t1 = 1.0;
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0.0) {
            if (q[k] < 0.0) return std::nullopt;
            continue;
        }
        const double r = q[k] / p[k];
        if (p[k] < 0.0) {
            if (r > t1) return std::nullopt;
            t0 = std::max(t0, r);
        } else {
            if (r < t0) return std::nullopt;
            t1 = std::min(t1, r);
        }
    }
    Clipped out;
    // An uncut end is returned as given, not recomputed, so consecutive segments meet at identical
    // coordinates.
    out.start = t0 == 0.0 ? a : Point{a.first + t0 * dx, a.second + t0 * dy};
    out.end = t1 == 1.0 ? b : Point{a.first + t1 * dx, a.second + t1 * dy};
    out.reaches_end = t1 == 1.0;
    return out;
}

std::vector<std::vector<Point>> _clip_polyline(const std::vector<Point>& points, const Rect& rect) {
    std::vector<std::vector<Point>> runs;
    std::vector<Point> run;
    const auto close = [&] {
        if (run.size() >= 2) runs.push_back(std::move(run));
        run.clear();
    };
    bool reached = false;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const std::optional<Clipped> part = _clip_segment(points[i], points[i + 1], rect);
        if (!part) {
            close();
            reached = false;
            continue;
        }
        // The previous part ended at points[i], so only this part's end is new. Without the
        // reached test, a line that leaves and comes back would get a chord across the gap.
        if (reached && !run.empty()) {
            run.push_back(part->end);
        } else {
            close();
            run = {part->start, part->end};
        }
        reached = part->reaches_end;
    }
    close();
    return runs;
}

std::vector<Point> _clip_polygon(const std::vector<Point>& points, const Rect& rect) {
    // Each pass reads the ring the last one wrote. A concave shape cut into pieces stays one ring,
    // its parts joined along the border.
    std::vector<Point> polygon = points;
    // Each edge: inside test and the crossing of the segment a-b with it.
    for (int edge = 0; edge < 4 && !polygon.empty(); ++edge) {
        const auto inside = [&](Point p) {
            switch (edge) {
                case 0: return p.first >= rect.left;
                case 1: return p.first <= rect.right;
                case 2: return p.second >= rect.top;
                default: return p.second <= rect.bottom;
            }
        };
        const auto crossing = [&](Point a, Point b) {
            if (edge < 2) {
                const double x = edge == 0 ? rect.left : rect.right;
                // The two points lie on opposite sides of the edge, so the divisor is not zero.
                // From (-10, 0) to (10, 20) with left at 0, t is 0.5 and the crossing (0, 10).
                const double t = (x - a.first) / (b.first - a.first);
                return Point{x, a.second + t * (b.second - a.second)};
            }
            const double y = edge == 2 ? rect.top : rect.bottom;
            const double t = (y - a.second) / (b.second - a.second);
            return Point{a.first + t * (b.first - a.first), y};
        };
        std::vector<Point> out;
        out.reserve(polygon.size() + 4);
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            const Point current = polygon[i];
            const Point previous = polygon[(i + polygon.size() - 1) % polygon.size()];
            const bool in_current = inside(current);
            const bool in_previous = inside(previous);
            if (in_current) {
                if (!in_previous) out.push_back(crossing(previous, current));
                out.push_back(current);
            } else if (in_previous) {
                out.push_back(crossing(previous, current));
            }
        }
        polygon = std::move(out);
    }
    return polygon;
}

std::vector<Prim> _circle_prims(double cx, double cy, double r, const Rect& rect, std::string_view colour,
                                double width, const std::vector<double>& dash) {
    std::vector<Prim> prims;
    if (cx - r >= rect.left && cx + r <= rect.right && cy - r >= rect.top && cy + r <= rect.bottom) {
        Prim oval;
        oval.op = PrimOp::oval;
        oval.coords = {cx - r, cy - r, cx + r, cy + r};
        oval.outline = std::string(colour);
        oval.width = width;
        oval.dash = dash;
        prims.push_back(std::move(oval));
        return prims;
    }
    if (!(r > 0) || !std::isfinite(r)) return prims;
    const double nearest_x = std::clamp(cx, rect.left, rect.right);
    const double nearest_y = std::clamp(cy, rect.top, rect.bottom);
    // Clamping the centre gives the nearest point of the rectangle; if that is beyond r, the
    // outline cannot touch it.
    if (std::hypot(cx - nearest_x, cy - nearest_y) > r) return prims;
    const Point corners[4] = {{rect.left, rect.top}, {rect.right, rect.top}, {rect.right, rect.bottom},
                              {rect.left, rect.bottom}};
    bool all_within = true;
    for (const Point& c : corners) {
        if (!(std::hypot(c.first - cx, c.second - cy) < r)) all_within = false;
    }
    // With the four corners strictly inside the circle, so is the whole rectangle, and the outline
    // passes around it.
    if (all_within) return prims;

    double start = 0.0;
    double arc = 2 * std::numbers::pi;
    // From outside, the rectangle fills at most half a turn, so just the angles between its
    // corners are sampled. They are measured from the first corner and wrapped, because atan2
    // jumps at π: from 170° to -170° is -340°, which becomes 20°.
    if (!rect.contains({cx, cy})) {
        const double first = std::atan2(corners[0].second - cy, corners[0].first - cx);
        double low = 0.0;
        double high = 0.0;
        for (const Point& c : corners) {
            double relative = std::atan2(c.second - cy, c.first - cx) - first;
            while (relative > std::numbers::pi) relative -= 2 * std::numbers::pi;
            while (relative < -std::numbers::pi) relative += 2 * std::numbers::pi;
            low = std::min(low, relative);
            high = std::max(high, relative);
        }
        start = first + low;
        arc = high - low;
    }
    // No chord strays more than half a pixel from the circle.
    const double wanted = std::ceil(arc / (2 / std::sqrt(r))) + 1;
    // A step of d radians strays about r·d²/8, which is 0.5 for d = 2/√r. A full circle of r = 100
    // needs ceil(6.28 / 0.2) + 1 = 33 samples. The lower bound keeps n - 1 above zero; the upper
    // one limits memory at the cost of longer chords. Clamping precedes the cast, which is
    // undefined out of range.
    const std::size_t n = static_cast<std::size_t>(std::clamp(wanted, 2.0, 1000000.0));
    std::vector<Point> samples;
    samples.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double angle = start + arc * static_cast<double>(i) / static_cast<double>(n - 1);
        samples.emplace_back(cx + r * std::cos(angle), cy + r * std::sin(angle));
    }
    for (std::vector<Point>& run : _clip_polyline(samples, rect)) {
        Prim line;
        line.op = PrimOp::line;
        line.coords.reserve(run.size() * 2);
        for (const Point& p : run) {
            line.coords.push_back(p.first);
            line.coords.push_back(p.second);
        }
        line.fill = std::string(colour);
        line.width = width;
        line.dash = dash;
        prims.push_back(std::move(line));
    }
    return prims;
}

}  // namespace quorvane::map_view::detail

// The map sketch's geometry steps: even spacing of a polyline, thinning of
// places by grid cells, and clipping of segments, polylines, polygons and
// circles to a canvas rectangle. Only the module's sources and its tests
// include this header.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "quorvane/core/map/map_view_plan.hpp"

namespace quorvane::map_view::detail {

// A canvas rectangle, edges included.
struct Rect {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;

    bool contains(Point p) const {
        return p.first >= left && p.first <= right && p.second >= top && p.second <= bottom;
    }
};

// `count` points of the polyline at the indices i·(m − 1)/(count − 1),
// rounded half to even: the first and the last are always kept.
std::vector<Point> _decimate(const std::vector<Point>& points, std::size_t count);

// The indices of the places (canvas points) kept by the cell thinning, in
// the order their cells were first occupied; all of them, in order, when
// there are no more than `limit`.
std::vector<std::size_t> _spread(const std::vector<Point>& points, std::size_t limit);

// The inside part of a segment (Liang–Barsky; edges left, right, top,
// bottom in that order), and whether it reaches b.
struct Clipped {
    Point start;
    Point end;
    bool reaches_end = false;
};
std::optional<Clipped> _clip_segment(Point a, Point b, const Rect& rect);

// The runs of at least two points of a polyline inside the rectangle.
std::vector<std::vector<Point>> _clip_polyline(const std::vector<Point>& points, const Rect& rect);

// The closed polygon clipped by Sutherland–Hodgman (x >= left, x <= right,
// y >= top, y <= bottom); points on an edge count as inside.
std::vector<Point> _clip_polygon(const std::vector<Point>& points, const Rect& rect);

// The primitives of a circle outline (canvas centre, radius in pixels): one
// oval when it lies inside the rectangle, else the sampled arc near the
// rectangle as clipped dashed lines. `colour`, `width` and `dash` style them.
std::vector<Prim> _circle_prims(double cx, double cy, double r, const Rect& rect, std::string_view colour,
                                double width, const std::vector<double>& dash);

}  // namespace quorvane::map_view::detail

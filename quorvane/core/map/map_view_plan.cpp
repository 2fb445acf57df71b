// The draw plan: grid, coastlines and borders, places, zones, routes under
// the budget, markers, scale bar and notes, in drawing order.
#include "quorvane/core/map/map_view_plan.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "quorvane/core/map/map_view_internal.hpp"

namespace quorvane::map_view {

using detail::Rect;

// Turns a scene and a view into a flat list of drawing primitives plus counters and notes. A
// planner made for one call converts world positions to canvas pixels, drops what lies too far
// outside, clips or thins the rest and appends primitives in drawing order. The steps share the
// plan under construction, the boxes of names already placed and the notes gathered on the way.
// Their order matters: places claim room before marker names look for it, and the notes report
// counters that the earlier steps fill in.
std::string_view to_text(PrimOp op) {
    switch (op) {
        case PrimOp::line: return "line";
        case PrimOp::oval: return "oval";
        case PrimOp::rect: return "rect";
        case PrimOp::polygon: return "polygon";
        case PrimOp::text: return "text";
    }
    // Reached just for a value outside the enumerators above.
    return "line";
}

std::string_view to_text(Anchor anchor) {
    switch (anchor) {
        case Anchor::w: return "w";
        case Anchor::nw: return "nw";
        case Anchor::sw: return "sw";
        case Anchor::center: return "center";
    }
    return "w";
}

namespace {

// Pixels beyond the canvas within which markers and places still count.
constexpr double CULL_PX = 24.0;

// Edges count, so a box of zero width or height still touches when it lies exactly on the border.
bool touches(const Box& box, const Box& loose) {
    return box.max_x >= loose.min_x && box.min_x <= loose.max_x && box.max_y >= loose.min_y &&
           box.min_y <= loose.max_y;
}

bool within(const Box& rect, double x, double y) {
    return x >= rect.min_x && x <= rect.max_x && y >= rect.min_y && y <= rect.max_y;
}

std::vector<double> flat(const std::vector<Point>& points) {
    std::vector<double> out;
    out.reserve(points.size() * 2);
    for (const Point& p : points) {
        out.push_back(p.first);
        out.push_back(p.second);
    }
    return out;
}

std::string side_colour(const std::string& side) {
    return std::string(coalition_colour(side).value_or(OTHER_SIDE_COLOUR));
}

// The estimated box of a text of `size` whose left middle (Anchor::w) lies at
// `at`.
Rect name_box(Point at, TextView text, int size) {
    const double em = size * NAME_EM_PX;
    double width = 0.0;
    // Characters from U+1100 up, where Hangul Jamo begin, count as a full em and lower ones as a
    // fraction of it. Two wide and three narrow characters thus take 2 em plus 3 · NARROW_EM em.
    // It is an estimate made without font metrics.
    for (const char32_t c : text) width += c >= 0x1100 ? em : em * NARROW_EM;
    const double half = em * NAME_LINE_EM / 2;
    return {at.first, at.second - half, at.first + width, at.second + half};
}

// The comparisons are strict, so boxes that only share an edge do not overlap: 0 to 10 and 10 to
// 20 are both free. Names stacked exactly one line apart depend on this.
bool overlaps(const Rect& a, const Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Good for a single run(), which moves the plan out. It keeps references to the scene and the
// options, so both must outlive it.
class Planner {
public:
    Planner(const Scene& scene, const View& view, int width, int height, const PlanOptions& options)
        : scene_(scene),
          view_(view),
          w_(width),
          h_(height),
          options_(options),
          selected_(options.selected.begin(), options.selected.end()) {
        visible_ = visible_rect(view, w_, h_);
        // The scale is in pixels per world unit, so dividing turns the pixel margin into world
        // units: at a scale of 0.01, 24 pixels are 2400 units. The scale must not be zero.
        const double grow = CULL_PX / view.scale;
        loose_ = {visible_.min_x - grow, visible_.min_y - grow, visible_.max_x + grow, visible_.max_y + grow};
        // visible_ and loose_ are in world coordinates, while clip_ is in canvas pixels; a point
        // has to go through screen() before it is tested against clip_.
        clip_ = {-CLIP_MARGIN_PX, -CLIP_MARGIN_PX, w_ + CLIP_MARGIN_PX, h_ + CLIP_MARGIN_PX};
    }

    DrawPlan run() {
        if (scene_.items.empty()) {
            text({w_ / 2, h_ / 2}, std::string(EMPTY_TEXT), MUTED_COLOUR, Anchor::center, 11);
        }
        // A basemap replaces the grid and the coast and border lines; places() leaves out the
        // towns for the same option, but keeps beacons and airfields.
        if (!options_.basemap) {
            grid();
            lines();
        }
        places();
        // Counted before markers(), which already builds the note texts to reserve their room, and
        // this number is part of the first note.
        for (const MapItem& item : scene_.items) {
            if (!touches(item_box(item), loose_)) ++plan_.off_screen;
        }
        zones();
        routes();
        // zones() and routes() come first, so that markers lie later in the list, and because the
        // note texts built here need the final route counters.
        markers();
        scale_bar();
        notes();
        // The move is written out because plan_ is a member, not a local, and would otherwise be
        // copied.
        return std::move(plan_);
    }

private:
    Point screen(double x, double y) const { return to_screen(view_, w_, h_, x, y); }
    bool is_selected(const Key& key) const { return !selected_.empty() && selected_.count(key) > 0; }

    // A line carries its colour in fill, not in outline as the hollow shapes do.
    void line(std::vector<double> coords, std::string_view colour, double width, std::vector<double> dash = {}) {
        Prim p;
        p.op = PrimOp::line;
        p.coords = std::move(coords);
        p.fill = std::string(colour);
        p.width = width;
        p.dash = std::move(dash);
        plan_.prims.push_back(std::move(p));
    }

    void shape(PrimOp op, std::vector<double> coords, std::string_view fill, std::string_view outline, double width) {
        Prim p;
        p.op = op;
        p.coords = std::move(coords);
        p.fill = std::string(fill);
        p.outline = std::string(outline);
        p.width = width;
        plan_.prims.push_back(std::move(p));
    }

    void text(Point at, std::string content, std::string_view colour, Anchor anchor, int size,
              std::string_view tag = {}) {
        Prim p;
        p.op = PrimOp::text;
        p.coords = {at.first, at.second};
        p.fill = std::string(colour);
        p.text = std::move(content);
        p.anchor = anchor;
        p.size = size;
        p.tag = std::string(tag);
        plan_.prims.push_back(std::move(p));
    }

    // A polyline in canvas points: one run when it lies inside the clip
    // rectangle, else the runs of the clip.
    std::vector<std::vector<Point>> runs(std::vector<Point> points) const {
        if (points.size() < 2) return {};
        // The rectangle is convex, so if all points are inside, so are the segments between them,
        // and the clip can be skipped.
        if (std::all_of(points.begin(), points.end(), [&](const Point& p) { return clip_.contains(p); })) {
            return {std::move(points)};
        }
        return detail::_clip_polyline(points, clip_);
    }

    void grid() {
        // The spacing comes from the world length of 100 pixels, so it follows the zoom.
        const double step = nice_length(100 / view_.scale);
        // ceil and floor pick the multiples of step inside the view: for 120 to 480 with a step of
        // 100 they are 2 to 4, lines at 200, 300 and 400. If no multiple fits, as for 110 to 190,
        // last is below first, and the max() below counts that as zero.
        const double first_x = std::ceil(visible_.min_x / step);
        const double last_x = std::floor(visible_.max_x / step);
        const double first_y = std::ceil(visible_.min_y / step);
        const double last_y = std::floor(visible_.max_y / step);
        const double count = std::max(0.0, last_x - first_x + 1) + std::max(0.0, last_y - first_y + 1);
        // Written as a negated comparison so that a NaN count also returns here, before the loops.
        if (!(count <= detail::GRID_LIMIT)) return;
        // World x runs along the vertical of the canvas, so a line of constant x is horizontal and
        // the y passed in does not matter.
        for (double k = first_x; k <= last_x; ++k) {
            const double py = screen(k * step, 0).second;
            line({0, py, static_cast<double>(w_), py}, GRID_COLOUR, 1);
        }
        for (double k = first_y; k <= last_y; ++k) {
            const double px = screen(0, k * step).first;
            line({px, 0, px, static_cast<double>(h_)}, GRID_COLOUR, 1);
        }
    }

    void lines() {
        std::int64_t taken = 0;
        for (const SceneLine& scene_line : scene_.lines) {
            // A line without points draws nothing (a host may pass one).
            if (scene_line.points.empty() || !touches(scene_line.box, loose_)) continue;
            const auto n = static_cast<std::int64_t>(scene_line.points.size());
            // The budget counts source points, before thinning, and a line is taken whole or not
            // at all. A skipped line does not end the search: with a budget of 100 and lines of
            // 60, 50 and 30 points, the first and third are taken and the second is counted as
            // skipped.
            if (taken + n > MAX_LINE_POINTS) {
                ++lines_skipped_;
                continue;
            }
            taken += n;
            std::vector<Point> kept;
            for (const Point& p : scene_line.points) {
                const Point s = screen(p.first, p.second);
                // The distance is measured from the last point kept, not the last one seen, so
                // many tiny steps add up to a kept point instead of vanishing.
                if (kept.empty() || std::abs(s.first - kept.back().first) >= LINE_STEP_PX ||
                    std::abs(s.second - kept.back().second) >= LINE_STEP_PX) {
                    kept.push_back(s);
                }
            }
            // Thinning may have dropped the final point; putting it back keeps the line's true
            // end, and keeps a closed ring closed. kept is not empty here, since the first point
            // always enters it.
            const Point last = screen(scene_line.points.back().first, scene_line.points.back().second);
            if (last != kept.back()) kept.push_back(last);
            const bool coast = scene_line.kind == geo_lines::LineKind::coastline;
            bool drawn = false;
            for (std::vector<Point>& run : runs(std::move(kept))) {
                drawn = true;
                if (coast) {
                    line(flat(run), COAST_COLOUR, 1.5);
                } else {
                    line(flat(run), BORDER_COLOUR, 1, {5, 3});
                }
            }
            // Counts scene lines, not runs. A line whose box touches the view may still have no
            // part inside the clip rectangle, and is then not counted.
            if (drawn) ++plan_.lines_drawn;
        }
    }

    void places() {
        std::vector<const geo::Place*> towns, beacons, airfields;
        for (const geo::Place& place : scene_.places) {
            if (!within(loose_, place.x, place.y)) continue;
            if (place.kind == geo::PlaceKind::town) {
                if (!options_.basemap) towns.push_back(&place);
            } else if (place.kind == geo::PlaceKind::airfield) {
                airfields.push_back(&place);
            } else if (place.kind == geo::PlaceKind::beacon) {
                beacons.push_back(&place);
            }
        }
        // Keeps the order of the list, so an index returned by _spread is valid for both the
        // canvas points and the places.
        const auto canvas = [&](const std::vector<const geo::Place*>& list) {
            std::vector<Point> out;
            out.reserve(list.size());
            for (const geo::Place* place : list) out.push_back(screen(place->x, place->y));
            return out;
        };

        // Towns.
        const std::vector<Point> town_points = canvas(towns);
        // The thinning works on canvas positions, so zooming in spreads the towns over more cells
        // and moving the view can change which ones stay.
        const std::vector<std::size_t> town_kept = detail::_spread(town_points, MAX_TOWN_MARKERS);
        std::set<std::pair<double, double>> label_cells;
        std::size_t town_labels = 0;
        for (const std::size_t i : town_kept) {
            const auto [px, py] = town_points[i];
            shape(PrimOp::oval, {px - 1.5, py - 1.5, px + 1.5, py + 1.5}, TOWN_COLOUR, TOWN_COLOUR, 1);
            const Text& name = towns[i]->name;
            // Markers may lie up to CULL_PX outside, but a label needs its town on the canvas
            // itself. The limit is tested before the cell is claimed, so a cell is marked only
            // when its label is really drawn.
            if (!name.empty() && px >= 0 && px <= w_ && py >= 0 && py <= h_ && town_labels < MAX_TOWN_LABELS) {
                const std::pair<double, double> cell{std::floor(px / TOWN_LABEL_CELL.width),
                                                     std::floor(py / TOWN_LABEL_CELL.height)};
                if (label_cells.insert(cell).second) {
                    place_name({px + 4, py}, name.substr(0, 24), TOWN_COLOUR, 8);
                    ++town_labels;
                }
            }
        }
        if (town_kept.size() < towns.size()) {
            notes_after_.push_back("画面内の町 " + with_commas(static_cast<std::int64_t>(towns.size())) + " 件を " +
                                   with_commas(static_cast<std::int64_t>(town_kept.size())) +
                                   " 件に間引いて表示しています（拡大するとすべて表示）");
        }

        // Beacons.
        const std::vector<Point> beacon_points = canvas(beacons);
        const std::vector<std::size_t> beacon_kept = detail::_spread(beacon_points, MAX_BEACON_MARKERS);
        // Names are shown for all the kept beacons or for none, depending on how many remain after
        // thinning.
        const bool beacon_names = beacon_kept.size() <= MAX_BEACON_LABELS;
        for (const std::size_t i : beacon_kept) {
            const auto [px, py] = beacon_points[i];
            shape(PrimOp::polygon, {px, py - 4, px + 4, py, px, py + 4, px - 4, py}, "", BEACON_COLOUR, 1);
            if (!beacon_names) continue;
            const geo::Place& beacon = *beacons[i];
            // The detail is cut at its first space, so "ABC 113" gives "ABC"; without a space,
            // find() returns npos and the whole detail is used. An empty detail falls back to the
            // name.
            const Text name =
                beacon.detail.empty() ? beacon.name : beacon.detail.substr(0, beacon.detail.find(U' '));
            place_name({px + 6, py + 6}, TextView(name).substr(0, 12), BEACON_COLOUR, 7);
        }
        if (beacon_kept.size() < beacons.size()) {
            notes_after_.push_back("画面内のビーコン " + std::to_string(beacons.size()) + " 件を " +
                                   std::to_string(beacon_kept.size()) +
                                   " 件に間引いて表示しています（拡大するとすべて表示）");
        }

        // Airfields, never thinned.
        const bool airfield_names = airfields.size() <= MAX_AIRFIELD_LABELS;
        for (const geo::Place* airfield : airfields) {
            const auto [px, py] = screen(airfield->x, airfield->y);
            shape(PrimOp::rect, {px - 4, py - 4, px + 4, py + 4}, "white", AIRFIELD_COLOUR, 2);
            line({px - 3, py + 3, px + 3, py - 3}, AIRFIELD_COLOUR, 2);
            if (airfield_names && !airfield->name.empty()) {
                place_name({px + 7, py + 1}, TextView(airfield->name).substr(0, 24), AIRFIELD_COLOUR, 8);
            }
        }
        plan_.places_drawn =
            static_cast<std::int64_t>(town_kept.size() + beacon_kept.size() + airfields.size());
    }

    void zones() {
        const std::vector<double> dash{6, 3};
        for (const MapItem& item : scene_.items) {
            if (!is_zone_kind(item.kind) || !touches(item_box(item), loose_)) continue;
            const bool selected = is_selected(item.key);
            const std::string_view colour = selected ? SELECTED_COLOUR : ZONE_COLOUR;
            const double width = selected ? 2 : 1;
            if (item.kind == ItemKind::zone_circle) {
                const auto [cx, cy] = screen(item.x, item.y);
                // The radius is scaled to pixels, because the centre and clip_ are in pixels as
                // well.
                for (Prim& p : detail::_circle_prims(cx, cy, item.radius * view_.scale, clip_, colour, width, dash)) {
                    plan_.prims.push_back(std::move(p));
                }
                continue;
            }
            std::vector<Point> ring;
            ring.reserve(item.vertices.size());
            for (const Point& v : item.vertices) ring.push_back(screen(v.first, v.second));
            const std::vector<Point> clipped = detail::_clip_polygon(ring, clip_);
            // Clipping can use up the whole ring, and fewer than three corners enclose no area.
            if (clipped.size() < 3) continue;
            // Built by hand because shape() has no parameter for the dash.
            Prim p;
            p.op = PrimOp::polygon;
            p.coords = flat(clipped);
            p.outline = std::string(colour);
            p.width = width;
            p.dash = dash;
            plan_.prims.push_back(std::move(p));
        }
    }

    void routes() {
        std::vector<const MapItem*> chosen;
        std::vector<const MapItem*> others;
        std::int64_t selected_vertices = 0;
        for (const MapItem& item : scene_.items) {
            if (item.kind != ItemKind::group || item.route.size() < 2 || !touches(item_box(item), loose_)) continue;
            if (is_selected(item.key)) {
                chosen.push_back(&item);
                selected_vertices += static_cast<std::int64_t>(item.route.size());
            } else {
                others.push_back(&item);
            }
        }
        const std::size_t selected_count = chosen.size();
        std::optional<std::int64_t> quota;
        // When the selected routes alone exceed the budget, each gets an equal share and only
        // longer ones are thinned. With a budget of 1000 and routes of 600, 500 and 100 points,
        // the share is 333: two are cut to 333, the third stays, and 1000 - 766 = 234 points
        // remain for the others.
        if (selected_count > 0 && selected_vertices > options_.route_budget) {
            // Two points are the least that make a line, so with many selected routes the shares
            // can add up to more than the budget. With a budget of 10 and eight routes the share
            // is 2, five routes fit and the other three are skipped by the check below.
            quota = std::max<std::int64_t>(2, options_.route_budget / static_cast<std::int64_t>(selected_count));
        }
        // Selected routes go first and so spend the budget first; from here on, an index below
        // selected_count is what marks a route as selected.
        chosen.insert(chosen.end(), others.begin(), others.end());
        std::int64_t left = options_.route_budget;
        for (std::size_t k = 0; k < chosen.size(); ++k) {
            const MapItem& item = *chosen[k];
            const bool selected = k < selected_count;
            bool thinned = false;
            std::vector<Point> vertices;
            if (selected && quota && static_cast<std::int64_t>(item.route.size()) > *quota) {
                vertices = detail::_decimate(item.route, static_cast<std::size_t>(*quota));
                thinned = true;
            }
            const std::vector<Point>& use = thinned ? vertices : item.route;
            const auto count = static_cast<std::int64_t>(use.size());
            // A route is drawn with all the points in use or skipped whole, and a shorter one
            // later in the list may still fit.
            if (count > left) {
                ++plan_.routes_skipped;
                continue;
            }
            std::vector<Point> canvas;
            canvas.reserve(use.size());
            for (const Point& v : use) canvas.push_back(screen(v.first, v.second));
            std::vector<std::vector<Point>> parts = runs(std::move(canvas));
            // A route with no part inside the clip rectangle costs no budget and counts as neither
            // drawn nor skipped.
            if (parts.empty()) continue;
            // The charge is the number of points before clipping, even if only a part of the route
            // is drawn.
            left -= count;
            ++plan_.routes_drawn;
            plan_.route_vertices += count;
            if (thinned) ++plan_.routes_simplified;
            for (const std::vector<Point>& run : parts) {
                if (selected) {
                    line(flat(run), SELECTED_COLOUR, 2, {4, 3});
                } else {
                    line(flat(run), side_colour(item.coalition), 1, {4, 3});
                }
            }
        }
    }

    void markers() {
        std::vector<std::pair<const MapItem*, Point>> on_screen;
        for (const MapItem& item : scene_.items) {
            if (!is_point_kind(item.kind)) continue;
            const Point s = screen(item.x, item.y);
            if (s.first >= -CULL_PX && s.first <= w_ + CULL_PX && s.second >= -CULL_PX && s.second <= h_ + CULL_PX) {
                on_screen.emplace_back(&item, s);
            }
        }
        // Has to be set before note_texts() is called below, because one of the notes depends on
        // it.
        plan_.markers_on_screen = static_cast<std::int64_t>(on_screen.size());
        // The scale bar's text and the notes, drawn after the names (the
        // notes on a backing of their own), keep their room too.
        if (options_.stack_names) {
            // name_box centres the box vertically on its point, and shift moves it by half its
            // height to match another anchor. A box 12 high at y = 100 covers 94 to 106; -1 makes
            // it 88 to 100, with its bottom at the point, and 1 makes it 100 to 112, with its top
            // there.
            const auto keep = [this](Point at, const std::string& utf8, double shift) {
                const Rect box = name_box(at, text::from_utf8_replacing(utf8), 9);
                const double by = (box.bottom - box.top) / 2 * shift;
                names_.push_back({box.left, box.top + by, box.right, box.bottom + by});
            };
            keep(scale_text_place(), format_length(scale_length()), -1);  // anchored at its bottom
            // notes() builds the same texts again later. Nothing they read changes in between, so
            // the reserved boxes match the lines that are drawn.
            const std::vector<std::string> texts = note_texts();
            for (std::size_t i = 0; i < texts.size(); ++i) keep(note_place(i), texts[i], 1);  // at its top
        }
        // Names appear for all markers or for none; the count includes markers in the margin just
        // outside the canvas.
        const bool names = plan_.markers_on_screen <= options_.max_labels;
        for (const auto& [item, s] : on_screen) {
            const auto [px, py] = s;
            const bool selected = is_selected(item->key);
            const std::string colour = selected ? std::string(SELECTED_COLOUR) : side_colour(item->coalition);
            switch (item->kind) {
                case ItemKind::bullseye:
                    line({px - 8, py, px + 8, py}, colour, 2);
                    line({px, py - 8, px, py + 8}, colour, 2);
                    break;
                case ItemKind::static_:
                    shape(PrimOp::rect, {px - 4, py - 4, px + 4, py + 4}, colour, "white", 1);
                    break;
                case ItemKind::mark:
                    shape(PrimOp::oval, {px - 6, py - 6, px + 6, py + 6}, "", colour, 2);
                    break;
                default: {
                    const double r = selected ? 6 : 5;
                    shape(PrimOp::oval, {px - r, py - r, px + r, py + r}, colour, "white", 2);
                    break;
                }
            }
            if (names && !item->label.empty()) {
                // The label is cut by code points, before the conversion to UTF-8, so the cut
                // cannot split a character's bytes.
                const TextView name = TextView(item->label).substr(0, 22);
                text(free_place({px + 9, py - 9}, name, 9), text::to_utf8(name), colour, Anchor::w, 9);
                plan_.labels = true;
            }
        }
    }

    // A place's name, whose room a stacked marker name leaves free.
    void place_name(Point at, TextView name, std::string_view colour, int size) {
        text(at, text::to_utf8(name), colour, Anchor::w, size);
        // The name is drawn where it is, even over another one; recording its box only makes later
        // marker names move aside.
        if (options_.stack_names) names_.push_back(name_box(at, name, size));
    }

    // Where a marker's name anchored at `at` goes: `at` itself unless names
    // are stacked, else the first of `at` and the lines above it, then the
    // lines below it, where it covers no name drawn before and stays on the
    // canvas (`at` when there is none).
    Point free_place(Point at, TextView name, int size) {
        if (!options_.stack_names) return at;
        const Rect box = name_box(at, name, size);
        // Equal to the height of the box, so neighbouring positions share an edge and do not
        // overlap.
        const double line = size * NAME_EM_PX * NAME_LINE_EM;
        const auto moved = [&](int lines) {
            return Rect{box.left, box.top + lines * line, box.right, box.bottom + lines * line};
        };
        const auto free = [&](const Rect& r) {
            return std::none_of(names_.begin(), names_.end(), [&](const Rect& taken) { return overlaps(r, taken); });
        };
        int chosen = 0;
        // If the wanted position is free it is taken without the canvas check, which applies only
        // to shifted positions.
        if (!free(box)) {
            for (int step = 1; step <= 2 * MAX_NAME_SHIFT; ++step) {
                // Turns the step into a signed line count, upwards first: with MAX_NAME_SHIFT at
                // 3, steps 1 to 6 give -1, -2, -3, 1, 2, 3. The nearest free line above thus wins
                // over any below.
                const int lines = step <= MAX_NAME_SHIFT ? -step : step - MAX_NAME_SHIFT;
                const Rect r = moved(lines);
                // Only the top and bottom are tested, since the shift does not move the name
                // sideways.
                if (r.top >= 0 && r.bottom <= h_ && free(r)) {
                    chosen = lines;
                    break;
                }
            }
        }
        // Recorded even when no free place was found and the name stays at its overlapping spot,
        // so that later names still avoid it.
        names_.push_back(moved(chosen));
        return {at.first, at.second + chosen * line};
    }

    // The length the scale bar shows, and where its text goes.
    double scale_length() const { return nice_length(120 / view_.scale); }
    Point scale_text_place() const { return {12, static_cast<double>(h_ - 24)}; }

    void scale_bar() {
        const double length = scale_length();
        // Converts the chosen length back to pixels, so the bar has the exact length its text
        // states: 10000 m at 0.01 pixels per metre is 100 pixels.
        const double pixels = length * view_.scale;
        const double y = h_ - 16;
        line({12, y, 12 + pixels, y}, SCALE_COLOUR, 2);
        line({12, y - 4, 12, y + 4}, SCALE_COLOUR, 2);
        line({12 + pixels, y - 4, 12 + pixels, y + 4}, SCALE_COLOUR, 2);
        text(scale_text_place(), format_length(length), SCALE_COLOUR, Anchor::sw, 9);
    }

    // The notes on what was left out, once the markers are counted.
    std::vector<std::string> note_texts() const {
        std::vector<std::string> n;
        if (scene_.bounds) {
            const auto span = [](double v) {
                const double r = std::nearbyint(v);
                // The bound lies just below the largest 64-bit integer, about 9.22e18, because
                // casting a larger double is undefined. NaN fails the comparison too and is shown
                // as 0.
                return with_commas(std::abs(r) < 9e18 ? static_cast<std::int64_t>(r) : 0);
            };
            n.push_back("全体 X " + span(scene_.bounds->max_x - scene_.bounds->min_x) + " m / Y " +
                        span(scene_.bounds->max_y - scene_.bounds->min_y) + " m · 画面外 " +
                        std::to_string(plan_.off_screen) + " 件（点・ゾーン・ルートが表示範囲の外）");
        } else {
            n.push_back("表示する項目はありません");
        }
        if (scene_.hidden_groups > 0) {
            n.push_back("上限 " + std::to_string(MAX_GROUPS) + " 群を超えたため " + std::to_string(scene_.hidden_groups) +
                        " 件を表示していません");
        }
        if (scene_.unplaced_groups > 0) {
            n.push_back("座標のないグループ " + std::to_string(scene_.unplaced_groups) + " 件は表示していません");
        }
        if (scene_.out_of_range_groups > 0) {
            n.push_back("座標が範囲外（絶対値 " + with_commas(static_cast<std::int64_t>(COORDINATE_LIMIT)) +
                        " m 超）のグループ " +
                        std::to_string(scene_.out_of_range_groups) + " 件は表示していません");
        }
        if (scene_.route_points_missing > 0 || scene_.route_points_out_of_range > 0) {
            n.push_back("ルートの点のうち、座標のない " + std::to_string(scene_.route_points_missing) + " 点と範囲外の " +
                        std::to_string(scene_.route_points_out_of_range) + " 点は描いていません");
        }
        if (scene_.routes_truncated > 0) {
            n.push_back(std::to_string(scene_.routes_truncated) + " 件のルートは先頭 " +
                        std::to_string(MAX_ROUTE_POINTS) + " 点で打ち切っています");
        }
        if (plan_.routes_simplified > 0) {
            n.push_back("描画上限 " + with_commas(options_.route_budget) + " 点に合わせ、選択中の " +
                        std::to_string(plan_.routes_simplified) + " 本のルートは点を間引いて表示しています");
        }
        if (plan_.routes_skipped > 0) {
            n.push_back("描画上限 " + with_commas(options_.route_budget) + " 点のため " +
                        std::to_string(plan_.routes_skipped) + " 本のルートを省略しています（選択中のルートを優先）");
        }
        // The exact opposite of the condition for names in markers(), so the hint appears just
        // when the names are held back by the limit.
        if (plan_.markers_on_screen > options_.max_labels) {
            n.push_back("名前は画面内 " + std::to_string(options_.max_labels) + " 件以下のとき表示します");
        }
        if (scene_.hidden_zones > 0) {
            n.push_back("上限 " + std::to_string(MAX_ZONES) + " 件を超えたため " + std::to_string(scene_.hidden_zones) +
                        " 件のゾーンを表示していません");
        }
        if (scene_.unsupported_zones > 0) {
            n.push_back("形状または座標の範囲を表示できないゾーン " + std::to_string(scene_.unsupported_zones) +
                        " 件は表示していません");
        }
        for (const std::string* note : {&scene_.zone_note, &scene_.geo_note, &scene_.lines_note}) {
            if (!note->empty()) n.push_back(*note);
        }
        if (lines_skipped_ > 0) {
            n.push_back("描画上限 " + with_commas(MAX_LINE_POINTS) + " 点のため海岸線・国境 " +
                        std::to_string(lines_skipped_) +
                        " 本を省略しています（拡大すると表示）");
        }
        n.insert(n.end(), notes_after_.begin(), notes_after_.end());
        return n;
    }

    // Where the notes go: one line each down from the top-left corner.
    static Point note_place(std::size_t line) { return {8, 8 + NOTE_LINE_PX * static_cast<double>(line)}; }

    void notes() {
        plan_.notes = note_texts();
        // The reference stays valid while text() runs, since that appends to the primitives and
        // not to the notes.
        const std::vector<std::string>& n = plan_.notes;
        for (std::size_t i = 0; i < n.size(); ++i) text(note_place(i), n[i], NOTE_COLOUR, Anchor::nw, 9, "note");
    }

    const Scene& scene_;
    View view_;
    // Stored as doubles, so halving an odd width or height keeps the half pixel.
    double w_;
    double h_;
    const PlanOptions& options_;
    std::set<Key> selected_;
    Box visible_;
    Box loose_;
    Rect clip_;
    DrawPlan plan_;
    std::int64_t lines_skipped_ = 0;
    // The towns' and beacons' thinning notes, which come last.
    std::vector<std::string> notes_after_;
    // The estimated boxes of the names drawn so far, when names are stacked.
    std::vector<Rect> names_;
};

}  // namespace

// A canvas below two pixels in either direction gives an empty plan, without notes, and no planner
// is made.
DrawPlan plan_draw(const Scene& scene, const View& view, int width, int height, const PlanOptions& options) {
    if (width < 2 || height < 2) return {};
    return Planner(scene, view, width, height, options).run();
}

}  // namespace quorvane::map_view

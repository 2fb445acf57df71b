// The draw plan of the map sketch: a scene and a view become the canvas
// primitives of one redraw, in drawing order (a later primitive lies on
// top), with Japanese notes on everything that was left out.
//
// The plan culls what lies outside the view, clips every line and outline
// to CLIP_MARGIN_PX around the canvas (so no coordinate strays far however
// deep the zoom), thins the terrain's places, and bounds the route vertices
// drawn per view with the selected routes first. It is a pure function: the
// map widget computes a plan on every redraw and paints its primitives with
// the GUI library's painter (quorvane/gui/map/map_draw.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/map/map_view.hpp"

namespace quorvane::map_view {

// ---------------------------------------------------------------------------
// Constants

// Route vertices drawn per view (the route budget).
inline constexpr std::int64_t MAX_ROUTE_VERTICES = 40000;
// Most markers on screen for which names are drawn.
inline constexpr std::int64_t MAX_LABELS = 150;
// Drawn lines and outlines stay within this many pixels outside the canvas.
inline constexpr double CLIP_MARGIN_PX = 512.0;
// The distance of two note lines, down from the top-left corner.
inline constexpr double NOTE_LINE_PX = 14.0;
// Coastline and border points considered per view.
inline constexpr std::int64_t MAX_LINE_POINTS = 50000;
// Least pixel step between kept line points.
inline constexpr double LINE_STEP_PX = 1.0;
inline constexpr std::size_t MAX_TOWN_MARKERS = 600;
inline constexpr std::size_t MAX_TOWN_LABELS = 100;
// A size in canvas pixels.
struct PixelSize {
    double width = 0.0;
    double height = 0.0;
};
// One town name per cell of this size.
inline constexpr PixelSize TOWN_LABEL_CELL{120.0, 18.0};
// Airfield names are drawn only up to this many airfields on screen.
inline constexpr std::size_t MAX_AIRFIELD_LABELS = 80;
inline constexpr std::size_t MAX_BEACON_MARKERS = 150;
// Beacon names are drawn only up to this many beacon markers.
inline constexpr std::size_t MAX_BEACON_LABELS = 40;
// First cell size, in pixels, for thinning places.
inline constexpr double PLACE_CELL = 12.0;
// Stacked marker names (PlanOptions::stack_names): the most lines a name
// moves, and the estimated sizes of a text.
inline constexpr int MAX_NAME_SHIFT = 8;
inline constexpr double NAME_EM_PX = 96.0 / 72.0;
inline constexpr double NARROW_EM = 0.62;
inline constexpr double NAME_LINE_EM = 1.5;
// Font family of every text.
inline constexpr std::string_view FONT = "Yu Gothic UI";
// The text of an empty sketch.
inline constexpr std::string_view EMPTY_TEXT = "グループの平面座標がここに表示されます";

inline constexpr std::string_view SELECTED_COLOUR = "#df7d25";
inline constexpr std::string_view ZONE_COLOUR = "#7a5c99";
inline constexpr std::string_view GRID_COLOUR = "#e5edf3";
inline constexpr std::string_view MUTED_COLOUR = "#698095";
inline constexpr std::string_view NOTE_COLOUR = "#637c8e";
inline constexpr std::string_view SCALE_COLOUR = "#334e5f";
inline constexpr std::string_view TOWN_COLOUR = "#a3b1bc";
inline constexpr std::string_view AIRFIELD_COLOUR = "#3f5a69";
inline constexpr std::string_view BEACON_COLOUR = "#8c7f5a";
inline constexpr std::string_view COAST_COLOUR = "#7ea6c4";
inline constexpr std::string_view BORDER_COLOUR = "#a58aa6";
// The colour of a side without one of its own.
inline constexpr std::string_view OTHER_SIDE_COLOUR = "#6d7b83";

namespace detail {
// The grid is drawn only up to this many grid lines.
inline constexpr double GRID_LIMIT = 200;
}  // namespace detail

// ---------------------------------------------------------------------------
// Primitives and plans

enum class PrimOp { line, oval, rect, polygon, text };
// "line", "oval", "rect", "polygon" or "text".
std::string_view to_text(PrimOp op);

// Which point of a text lies at its coordinates: the middle of its left
// side, its top-left corner, its bottom-left corner, or its centre.
enum class Anchor { w, nw, sw, center };
std::string_view to_text(Anchor anchor);

// One canvas primitive.
struct Prim {
    PrimOp op = PrimOp::line;
    // x1, y1, x2, y2, ...: two corners of an oval or rectangle, the points
    // of a line or polygon, the anchor point of a text.
    std::vector<double> coords;
    // Fill colour; the colour of a line or text; empty is none.
    std::string fill;
    // Outline colour of an oval, rectangle or polygon; empty is none.
    std::string outline;
    double width = 1.0;
    // Dash pattern in pixels; empty is solid.
    std::vector<double> dash;
    std::string text;
    Anchor anchor = Anchor::w;
    int size = 9;
    // "note" for the notes.
    std::string tag;

    bool operator==(const Prim&) const = default;
};

struct DrawPlan {
    std::vector<Prim> prims;
    std::int64_t markers_on_screen = 0;
    // Scene items entirely outside the view.
    std::int64_t off_screen = 0;
    std::int64_t routes_drawn = 0;
    std::int64_t routes_skipped = 0;
    std::int64_t routes_simplified = 0;
    std::int64_t route_vertices = 0;
    // True when marker names were drawn.
    bool labels = false;
    std::vector<std::string> notes;
    std::int64_t places_drawn = 0;
    std::int64_t lines_drawn = 0;
};

struct PlanOptions {
    // The keys drawn as selected: the selected group selectors plus the
    // focused zone's key.
    std::vector<Key> selected;
    std::int64_t max_labels = MAX_LABELS;
    std::int64_t route_budget = MAX_ROUTE_VERTICES;
    // True when map tiles lie under the drawing (no grid, lines or towns).
    bool basemap = false;
    // A marker's name that would cover a name drawn before it (a place's or
    // another marker's) moves up, else down, by whole lines (at most
    // MAX_NAME_SHIFT) to the first place where it covers none, so the names
    // of markers at one point stand one above another. Text sizes are
    // estimated: NAME_EM_PX pixels per point of size, a code point from
    // U+1100 on one em wide and any other NARROW_EM, a line NAME_LINE_EM.
    bool stack_names = false;
};

DrawPlan plan_draw(const Scene& scene, const View& view, int width, int height, const PlanOptions& options = {});

}  // namespace quorvane::map_view

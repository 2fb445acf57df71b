// The map sketch's pure model: the scene of an open mission (its groups,
// statics, bullseyes and trigger zones, optionally over a terrain's places
// and its coastline and border lines), the view (scale and centre) with the
// transforms between mission metres and canvas pixels, the hit test, and
// the small formatters of the scale bar, drag offsets and hover texts.
//
// Mission +X (north) points up the canvas and +Y (east) to the right, as on
// the simulator's own map. Nothing here touches a toolkit or writes to the
// document: scenes and views are immutable values, so the draw plan
// (map_view_plan.hpp) and the hit test are pure functions a widget may call
// on every redraw and pointer motion.
//
// `build_scene` reads under caps (groups, route points per group, zones)
// and counts everything it leaves out, so the notes can say what is not
// drawn; the export calls it with the caps lifted.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/map/geo.hpp"
#include "quorvane/core/map/geo_lines.hpp"

namespace quorvane::map_view {

// ---------------------------------------------------------------------------
// Constants

// Group and static markers a scene keeps.
inline constexpr std::int64_t MAX_GROUPS = 1000;
// Route points read per group.
inline constexpr std::int64_t MAX_ROUTE_POINTS = 500;
// Zones a scene keeps.
inline constexpr std::int64_t MAX_ZONES = 500;
// Smallest span, in metres, that `fit` shows along each axis.
inline constexpr double MIN_SPAN_M = 200.0;
// Bounds of the scale (pixels per metre) for zoom and fit.
inline constexpr double MIN_SCALE = 1e-08;
inline constexpr double MAX_SCALE = 20.0;
// Scale of a new view.
inline constexpr double DEFAULT_SCALE = 0.1;
// Hit-test radius in pixels.
inline constexpr double POINT_TOLERANCE = 6.0;
// Largest absolute coordinate, in metres, that is drawn.
inline constexpr double COORDINATE_LIMIT = 1000000000.0;

// The sides, in this order.
inline constexpr std::array<std::string_view, 3> COALITIONS = {"blue", "red", "neutrals"};
// Side colours (the export's KML styles use them too).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> COALITION_COLOURS = {{
    {"blue", "#26749f"},
    {"red", "#ba5553"},
    {"neutrals", "#6d7b83"},
}};
// Side names in texts.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> COALITION_NAMES = {{
    {"blue", "青"},
    {"red", "赤"},
    {"neutrals", "中立"},
}};
// Category names in hover texts.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> CATEGORY_NAMES = {{
    {"plane", "航空機"},
    {"helicopter", "ヘリコプター"},
    {"vehicle", "車両"},
    {"ship", "艦船"},
    {"static", "スタティック"},
}};

// The colour of a side, or nothing for a side without one.
std::optional<std::string_view> coalition_colour(std::string_view side);

// ---------------------------------------------------------------------------
// Items and scenes

// What an item is. Markers: group, static (a group of category `static`),
// bullseye and mark (a host's own marker); zones: a circle, or any polygon of
// three or more vertices (`zone_quad`, not only four).
enum class ItemKind { group, static_, bullseye, mark, zone_circle, zone_quad };

// "group", "static", "bullseye", "mark", "zone_circle" or "zone_quad".
std::string_view to_text(ItemKind kind);
// Item kinds drawn as markers.
inline constexpr std::array<ItemKind, 4> POINT_KINDS = {ItemKind::group, ItemKind::static_, ItemKind::bullseye,
                                                        ItemKind::mark};
// Item kinds drawn as zones.
inline constexpr std::array<ItemKind, 2> ZONE_KINDS = {ItemKind::zone_circle, ItemKind::zone_quad};
// Whether a kind is one of POINT_KINDS.
bool is_point_kind(ItemKind kind);
// Whether a kind is one of ZONE_KINDS.
bool is_zone_kind(ItemKind kind);

// A point in mission metres (x north, y east) or on the canvas (x right,
// y down), as the function says.
using Point = std::pair<double, double>;

// Bounds in mission metres.
struct Box {
    double min_x = 0.0;
    double min_y = 0.0;
    double max_x = 0.0;
    double max_y = 0.0;

    bool operator==(const Box&) const = default;
};

// An item's key: the group selector, the zone selector (triggers, zones,
// index), or ("bullseye", side); a host's own items carry keys of its own.
using Key = std::vector<lua::LuaKey>;

// One drawable object in mission metres.
struct MapItem {
    ItemKind kind = ItemKind::group;
    Key key;
    double x = 0.0;
    double y = 0.0;
    // Group name, zone name or bullseye label (stray bytes kept as escaped
    // bytes, as the mission holds them).
    Text label;
    // The stored name of a group whose label is another text (the
    // dictionary text of a group named by a dictionary key); else empty.
    Text name_key;
    std::string coalition;
    std::string category;
    std::int64_t units = 0;
    // A group's route vertices.
    std::vector<Point> route;
    // A circle zone's radius.
    double radius = 0.0;
    // A polygon zone's vertices.
    std::vector<Point> vertices;
    std::optional<std::int64_t> zone_id;
    std::optional<Box> box;
};

// A coastline or border line of the scene, with the bounds of its points.
struct SceneLine {
    geo_lines::LineKind kind = geo_lines::LineKind::coastline;
    std::vector<Point> points;
    Box box;
};

// Everything the sketch may draw, and the counts of what it leaves out. An
// empty scene is the sketch of no mission.
struct Scene {
    // The kept groups and statics in document order, then the bullseyes in
    // side order, then the kept zones in the zone list's order.
    std::vector<MapItem> items;
    std::int64_t hidden_groups = 0;
    std::set<Key> hidden;
    std::int64_t unplaced_groups = 0;
    std::int64_t out_of_range_groups = 0;
    std::int64_t route_points_missing = 0;
    std::int64_t route_points_out_of_range = 0;
    std::int64_t routes_truncated = 0;
    std::int64_t hidden_zones = 0;
    std::int64_t unsupported_zones = 0;
    std::string zone_note;
    std::optional<Box> bounds;
    std::vector<geo::Place> places;
    std::string geo_note;
    std::vector<SceneLine> lines;
    std::string lines_note;
    std::optional<geo::Projection> projection;

    // The placed groups of the state the scene was built for: each one's
    // index in the editor's groups and its position, with the document they
    // were read from, so that `reselect_scene` of that very document reads
    // no group's position again. Shared by the scene's copies.
    struct Placed {
        std::weak_ptr<const lua::LuaDocument> document;
        std::size_t groups = 0;
        std::vector<std::pair<std::size_t, Point>> placed;
    };
    std::shared_ptr<const Placed> placed;
};

struct SceneOptions {
    // Group selectors that are kept before all others.
    std::vector<Key> selected;
    std::int64_t max_groups = MAX_GROUPS;
    std::int64_t max_route_points = MAX_ROUTE_POINTS;
    std::int64_t max_zones = MAX_ZONES;
    // The terrain layer of the mission's terrain and its lines, or none.
    const geo::TerrainGeo* geo = nullptr;
    const geo_lines::TerrainLines* lines = nullptr;
    // The name a group's marker shows (the window's group list gives a group
    // named by a dictionary key its dictionary text); none: the stored name.
    std::function<Text(const editor::GroupInfo&)> group_name;
};

// The scene of the open mission. Reads the document only; never raises for
// bad mission data (a zone list that cannot be read becomes `zone_note`).
Scene build_scene(const editor::Editor& editor, const SceneOptions& options = {});

namespace detail {
// How many scenes the calling thread has built in this process (the tests'
// check that the window's thread shows one its edit job built).
std::uint64_t scenes_built_on_this_thread();
}  // namespace detail

// Makes `scene`, built by `build_scene` for the editor's current state with
// options that differ from `options` at most in `selected`, the scene
// `build_scene(editor, options)` gives, changing only the groups the new
// selection keeps or leaves out (what a selection change costs when it
// holds a group the cap left out). False, with `scene` unchanged, when the
// scene is not one of this state (build it instead).
bool reselect_scene(Scene& scene, const editor::Editor& editor, const SceneOptions& options);

// A scene of a terrain layer alone plus a host's own items (kept as given,
// nothing capped or counted).
Scene terrain_scene(const geo::TerrainGeo* geo, const geo_lines::TerrainLines* lines = nullptr,
                    std::vector<MapItem> items = {});

// The Japanese text of the three terrain reasons the window knows; any
// other reason unchanged.
std::string geo_reason_ja(std::string_view reason);
// The scene's one line on the terrain layer, and on the line data (empty
// when there is nothing to say).
std::string geo_note(const geo::TerrainGeo* geo);
std::string lines_note(const geo_lines::TerrainLines* lines);

// The item's bounds: its box, else a circle's centre plus and minus its
// radius, else its vertices (its position without any) with its route.
Box item_box(const MapItem& item);

// ---------------------------------------------------------------------------
// The view

// The scale (pixels per metre) and the mission point at the canvas centre.
struct View {
    double scale = DEFAULT_SCALE;
    double centre_x = 0.0;
    double centre_y = 0.0;

    bool operator==(const View&) const = default;
};

double clamp_scale(double scale);
// Mission (x, y) to canvas (px, py), and back.
Point to_screen(const View& view, double width, double height, double x, double y);
Point to_world(const View& view, double width, double height, double px, double py);
// The mission rectangle the canvas shows.
Box visible_rect(const View& view, double width, double height);

// Zooms by `factor` (the scale clamped) keeping the mission point under
// (px, py) under it.
View zoom_at(const View& view, double width, double height, double px, double py, double factor);
// Moves the content dx pixels right and dy pixels down (scale unchanged).
View pan(const View& view, double dx, double dy);
// The view that shows `bounds` with `margin` pixels around it; the default
// view without bounds.
View fit(const std::optional<Box>& bounds, double width, double height, double margin = 40.0);

// The item under the canvas point, or nullptr: markers within the
// tolerance beat every zone; among zones around the pointer the smallest
// wins, and a zone whose edge is merely near pays its distance to it; on a
// tie the earlier item wins.
const MapItem* hit_test(std::span<const MapItem> items, const View& view, double width, double height, double px,
                        double py, double tolerance = POINT_TOLERANCE);

// ---------------------------------------------------------------------------
// Formatters

// The largest of 5, 2 or 1 times a power of ten that does not exceed the
// length (1.0 for a length that is not positive or not finite).
double nice_length(double metres);
// "1.5 km", "2 km", "200 m", "12,345.678 km".
std::string format_length(double metres);
// The mission offset of a drag between two canvas points: (north, east) in
// whole metres, halves to even.
std::pair<std::int64_t, std::int64_t> drag_offset(const View& view, Point start, Point end);
// "北 +1,200 m · 東 −350 m".
std::string format_offset(std::int64_t north, std::int64_t east);
// The hover text of an item (never its coordinates); a group or static
// whose label is not its stored name ends with a line naming that key.
std::string describe_item(const MapItem& item);
// "ゾーン（円）ID 3", "ゾーン（四角形）ID 不明", ...
std::string zone_label(const MapItem& item);

// An integer with comma thousands separators ("-1,234,567").
std::string with_commas(std::int64_t value);

}  // namespace quorvane::map_view

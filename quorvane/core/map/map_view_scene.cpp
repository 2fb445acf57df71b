// The scene of an open mission or of a terrain alone, and its notes.
#include <algorithm>
#include <compare>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "quorvane/core/base/floats.hpp"
#include "quorvane/core/map/map_view.hpp"
#include "quorvane/core/mission/zone_analysis.hpp"
#include "quorvane/core/mission/zones.hpp"

namespace quorvane::map_view {

namespace {

// A value that is absent or of another type is kept apart from one that is present but unusable,
// because the scene counts the two cases separately.
enum class Reading { usable, missing, out_of_range };

struct Coordinate {
    Reading reading = Reading::missing;
    double value = 0.0;
};

// The limit itself still counts as usable, on both signs. NaN and the infinities are refused here,
// so the box arithmetic further down works on finite numbers.
bool usable_number(double value) { return std::isfinite(value) && std::abs(value) <= COORDINATE_LIMIT; }

// A null table, a node that is not a table, an absent key and a value that is not a number all end
// as missing. A number that is NaN, infinite or beyond the limit ends as out_of_range, with its
// value dropped to 0.
Coordinate read_coordinate(const lua::Node* table, const char32_t* key) {
    const lua::LuaTable* t = table ? table->as<lua::LuaTable>() : nullptr;
    const lua::Node* node = t ? t->value(key) : nullptr;
    const lua::LuaNumber* number = node ? node->as<lua::LuaNumber>() : nullptr;
    if (number == nullptr) return {};
    if (!usable_number(number->value)) return {Reading::out_of_range, 0.0};
    return {Reading::usable, number->value};
}

struct Position {
    Reading reading = Reading::missing;
    Point point;
};

// Missing wins over out_of_range: with x beyond the limit and no y, the position counts as
// missing. The point is meaningful only when the reading is usable.
Position read_position(const lua::Node* table) {
    const Coordinate x = read_coordinate(table, U"x");
    const Coordinate y = read_coordinate(table, U"y");
    if (x.reading == Reading::missing || y.reading == Reading::missing) return {};
    if (x.reading == Reading::out_of_range || y.reading == Reading::out_of_range) return {Reading::out_of_range, {}};
    return {Reading::usable, {x.value, y.value}};
}

struct Route {
    std::vector<Point> vertices;
    std::int64_t missing = 0;
    std::int64_t out_of_range = 0;
    bool cut = false;
};

// The cap limits the entries looked at, not the vertices kept. With a cap of 3 and five entries of
// which the second has no x, the result is two vertices, one missing and cut set. A group without
// a route or points table gives an empty route with nothing counted.
Route read_route(const lua::LuaTable& group, std::int64_t cap) {
    Route route;
    const lua::LuaTable* points = editor::_table(editor::_table(&group, U"route"), U"points");
    if (points == nullptr) return route;
    std::int64_t read = 0;
    for (const lua::TableEntry& entry : *points) {
        // Tested before the entry is counted, so a route of exactly cap entries ends the loop
        // without being marked as cut.
        if (read >= cap) {
            route.cut = true;
            break;
        }
        ++read;
        const Position p = entry.value->is_table() ? read_position(entry.value) : Position{};
        if (p.reading == Reading::missing) {
            ++route.missing;
        } else if (p.reading == Reading::out_of_range) {
            ++route.out_of_range;
        } else {
            route.vertices.push_back(p.point);
        }
    }
    return route;
}

// The box must already enclose some real point, since a default box would pull its own corner
// values into the result. Callers start from point_box for that reason.
void extend(Box& box, Point p) {
    box.min_x = std::min(box.min_x, p.first);
    box.min_y = std::min(box.min_y, p.second);
    box.max_x = std::max(box.max_x, p.first);
    box.max_y = std::max(box.max_y, p.second);
}

Box point_box(Point p) { return {p.first, p.second, p.first, p.second}; }

// An empty optional takes the first box as it is, so no start value can distort the bounds, and a
// union over nothing stays empty.
void unite(std::optional<Box>& into, const Box& box) {
    if (!into) {
        into = box;
        return;
    }
    into->min_x = std::min(into->min_x, box.min_x);
    into->min_y = std::min(into->min_y, box.min_y);
    into->max_x = std::max(into->max_x, box.max_x);
    into->max_y = std::max(into->max_y, box.max_y);
}

// A number text of the zone read model as a usable float, or nothing.
std::optional<double> read_float(std::string_view text) {
    const floats::ReadResult r = floats::read_decimal(text);
    if (r.status != floats::ReadStatus::ok || !usable_number(r.value)) return std::nullopt;
    return r.value;
}

// The zone's item, or nothing when the sketch cannot draw it.
std::optional<MapItem> zone_item(const zones::ZoneInfo& zone) {
    // Every empty result of this function makes build_scene count the zone as unsupported,
    // whatever the reason was.
    if (zone.shape == zones::ZoneShape::unsupported || zone.fields.empty()) return std::nullopt;
    std::optional<double> x, y, radius;
    bool unreadable = false;
    // Fields are recognised by the last part of their path, and a later field of the same name
    // replaces the earlier value. One unreadable x, y or radius rejects the zone for good, even a
    // polygon zone that makes no use of its radius.
    for (const fields::FieldSpec& field : zone.fields) {
        if (field.path.empty() || !field.path.back().is_text()) continue;
        const Text& name = field.path.back().text();
        std::optional<double>* slot = name == U"x" ? &x : name == U"y" ? &y : name == U"radius" ? &radius : nullptr;
        if (slot == nullptr) continue;
        *slot = read_float(field.value);
        if (!*slot) unreadable = true;
    }
    if (unreadable || !x || !y) return std::nullopt;
    MapItem item;
    item.key = zone.selector;
    item.x = *x;
    item.y = *y;
    item.label = zone.name;
    item.zone_id = zone.id;
    if (zone.shape == zones::ZoneShape::circle) {
        // A radius of 0 is accepted and gives a box that is a single point.
        if (!radius || *radius < 0) return std::nullopt;
        item.kind = ItemKind::zone_circle;
        item.radius = *radius;
        item.box = Box{*x - *radius, *y - *radius, *x + *radius, *y + *radius};
        return item;
    }
    if (zone.vertices.size() < 3) return std::nullopt;
    item.kind = ItemKind::zone_quad;
    // The box starts at the zone's own position, so it covers that point even when it lies outside
    // the outline.
    Box box = point_box({*x, *y});
    for (const auto& [vx, vy] : zone.vertices) {
        const std::optional<double> px = read_float(vx);
        const std::optional<double> py = read_float(vy);
        // One bad vertex drops the whole zone, because leaving it out would draw a different
        // shape. The half-filled item is simply discarded.
        if (!px || !py) return std::nullopt;
        item.vertices.emplace_back(*px, *py);
        extend(box, {*px, *py});
    }
    item.box = box;
    return item;
}

// Steps 7 and 9 of a scene: places, lines, notes and projection of the layer.
void add_terrain(Scene& scene, const geo::TerrainGeo* geo, const geo_lines::TerrainLines* lines, bool notes_always) {
    if (geo != nullptr && geo->available()) scene.places = geo->places;
    const bool has_places = !scene.places.empty();
    // Lines are taken over only together with places, so a terrain without usable places has
    // neither lines nor a lines note.
    if (has_places && lines != nullptr) {
        for (const geo_lines::TerrainLine& line : lines->lines) {
            // A single point makes no line. The check also guarantees that front() below has a
            // point to start the box from.
            if (line.points.size() < 2) continue;
            SceneLine out{line.kind, line.points, point_box(line.points.front())};
            for (const Point& p : line.points) extend(out.box, p);
            scene.lines.push_back(std::move(out));
        }
    }
    // build_scene passes notes_always as true and so gets a note even for a null geo, while
    // terrain_scene stays silent unless there are places.
    if (notes_always || has_places) scene.geo_note = geo_note(geo);
    if (has_places) scene.lines_note = lines_note(lines);
    if (geo != nullptr && geo->available() && (notes_always || has_places)) scene.projection = geo->projection;
}

std::optional<Box> places_bounds(const std::vector<geo::Place>& places) {
    std::optional<Box> out;
    for (const geo::Place& place : places) unite(out, point_box({place.x, place.y}));
    return out;
}

// The limit counts characters of the decoded text rather than bytes, so a cut cannot split a
// multi-byte Japanese character.
std::string cut_chars(std::string_view utf8, std::size_t limit) {
    const Text text = text::from_utf8(utf8);
    if (text.size() <= limit) return std::string(utf8);
    return text::to_utf8(TextView(text).substr(0, limit));
}

}  // namespace

// A stored box is trusted as it stands, so code that moves an item or changes its route must renew
// or clear it. Without one, the box comes from the circle, or from the vertices (else the
// position) plus the route.
Box item_box(const MapItem& item) {
    if (item.box) return *item.box;
    if (item.kind == ItemKind::zone_circle) {
        return {item.x - item.radius, item.y - item.radius, item.x + item.radius, item.y + item.radius};
    }
    std::optional<Box> out;
    if (item.vertices.empty()) {
        unite(out, point_box({item.x, item.y}));
    } else {
        for (const Point& p : item.vertices) unite(out, point_box(p));
    }
    for (const Point& p : item.route) unite(out, point_box(p));
    // One of the two branches above has added at least one point, so the optional holds a value
    // here.
    return *out;
}

namespace {

// The groups of the document with a usable position, in document order:
// their index among the editor's groups and their position; the others
// counted in `scene`.
std::vector<std::pair<std::size_t, Point>> placed_groups(const std::vector<editor::GroupInfo>& groups, Scene& scene) {
    // The counters in the scene are added to, not reset. reselect_scene therefore passes a scratch
    // scene when it reads the positions again.
    std::vector<std::pair<std::size_t, Point>> placed;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const Position p = read_position(groups[i].node.get());
        if (p.reading == Reading::missing) {
            ++scene.unplaced_groups;
        } else if (p.reading == Reading::out_of_range) {
            ++scene.out_of_range_groups;
        } else {
            placed.emplace_back(i, p.point);
        }
    }
    return placed;
}

// Keys ordered by their length, then from their last part back: group
// selectors differ in their last part, where this order finds it at once.
struct LastPartFirst {
    bool operator()(const Key& a, const Key& b) const {
        if (a.size() != b.size()) return a.size() < b.size();
        // The test compares before it decrements, so k runs from the last index down to 0, and an
        // empty key skips the loop without wrapping around.
        for (std::size_t k = a.size(); k-- > 0;) {
            const std::strong_ordering order = a[k] <=> b[k];
            if (order != 0) return order < 0;
        }
        return false;
    }
};

// Whether two keys are equal, compared from their last part back (where
// two group selectors differ).
bool same_key(const Key& a, const Key& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = a.size(); k-- > 0;)
        if (!(a[k] == b[k])) return false;
    return true;
}

// Which of the placed groups the scene keeps: the selected first, then the
// others in document order, up to the cap.
std::vector<char> kept_groups(const std::vector<editor::GroupInfo>& groups,
                              const std::vector<std::pair<std::size_t, Point>>& placed, const SceneOptions& options) {
    const std::set<Key, LastPartFirst> selected(options.selected.begin(), options.selected.end());
    // A negative cap is treated as 0, which hides every placed group.
    const std::int64_t cap = std::max<std::int64_t>(options.max_groups, 0);
    std::vector<char> kept(placed.size(), 0);
    std::int64_t taken = 0;
    if (!selected.empty()) {
        // The first pass spends the cap on selected groups, the second fills what is left. With
        // five placed groups, a cap of 3 and the fifth selected, the result is 1, 1, 0, 0, 1.
        // Selected groups without a usable position are not in placed and use up nothing.
        for (std::size_t k = 0; k < placed.size() && taken < cap; ++k) {
            if (selected.count(groups[placed[k].first].selector)) {
                kept[k] = 1;
                ++taken;
            }
        }
    }
    // Flags are set by index, so the result follows document order although the selected groups
    // were chosen first.
    for (std::size_t k = 0; k < placed.size() && taken < cap; ++k) {
        if (!kept[k]) {
            kept[k] = 1;
            ++taken;
        }
    }
    return kept;
}

// A kept group's item, its route's counts added to `scene`'s (`by` 1), or
// taken away from them (`by` -1, the item then thrown away).
MapItem group_item(const editor::GroupInfo& group, Point at, const SceneOptions& options, Scene& scene, int by = 1) {
    MapItem item;
    item.key = group.selector;
    item.x = at.first;
    item.y = at.second;
    Box box = point_box(at);
    // A static item reads no route, so the counts in the scene stay untouched in both directions
    // of by.
    if (group.category == "static") {
        item.kind = ItemKind::static_;
    } else {
        item.kind = ItemKind::group;
        // Taking counts away works by reading the route again, so the cap must be the one used
        // when they were added. Otherwise the totals drift.
        Route route = read_route(*group.node, std::max<std::int64_t>(options.max_route_points, 0));
        scene.route_points_missing += by * route.missing;
        scene.route_points_out_of_range += by * route.out_of_range;
        if (route.cut) scene.routes_truncated += by;
        // Only the counts matter when taking away, so the box, label and name are not worked out.
        if (by < 0) return item;
        // The box has to be extended before the next line moves the vertices out of the route.
        for (const Point& p : route.vertices) extend(box, p);
        item.route = std::move(route.vertices);
    }
    item.label = options.group_name ? options.group_name(group) : group.name;
    // name_key is filled only when the shown label differs from the group's own name, and stays
    // empty otherwise.
    if (item.label != group.name) item.name_key = group.name;
    item.coalition = group.coalition;
    item.category = group.category;
    item.units = group.unit_count;
    item.box = box;
    return item;
}

}  // namespace

namespace {
// Each thread has its own count, so it needs no locking, and scenes built on other threads do not
// show up in it.
thread_local std::uint64_t scenes_here = 0;
}  // namespace

std::uint64_t detail::scenes_built_on_this_thread() { return scenes_here; }

// Items are laid out as groups in document order, then bullseyes, then zones. reselect_scene
// depends on the groups forming an unbroken run at the front. The counters and the hidden
// selectors filled here are what it later checks against.
Scene build_scene(const editor::Editor& editor, const SceneOptions& options) {
    ++scenes_here;
    Scene scene;

    // Groups: placed ones, the selected kept first under the cap.
    const std::vector<editor::GroupInfo>& groups = editor.groups();
    // The positions are kept with the scene so that a later change of selection need not read
    // every group again. The document and the group count are stored beside them to tell whether
    // they still apply.
    auto read = std::make_shared<Scene::Placed>();
    read->document = editor.document();
    read->groups = groups.size();
    read->placed = placed_groups(groups, scene);
    const std::vector<std::pair<std::size_t, Point>>& placed = read->placed;
    scene.placed = read;
    const std::vector<char> kept = kept_groups(groups, placed, options);
    for (std::size_t k = 0; k < placed.size(); ++k) {
        const editor::GroupInfo& group = groups[placed[k].first];
        if (!kept[k]) {
            ++scene.hidden_groups;
            // The end position is only a hint for the insertion. A selector that belongs elsewhere
            // still lands correctly, just more slowly.
            scene.hidden.insert(scene.hidden.end(), group.selector);
            continue;
        }
        scene.items.push_back(group_item(group, placed[k].second, options, scene));
    }

    // Bullseyes, in side order.
    const lua::LuaDocument& document = *editor.document();
    for (const std::string_view side : COALITIONS) {
        const Text side_key = text::from_ascii(side);
        const lua::Node* node = document.lookup({lua::LuaKey(U"coalition"), lua::LuaKey(side_key),
                                                 lua::LuaKey(U"bullseye")});
        if (node == nullptr || !node->is_table()) continue;
        const Coordinate x = read_coordinate(node, U"x");
        const Coordinate y = read_coordinate(node, U"y");
        // Both coordinates must be usable. A bullseye that fails this is left out without being
        // counted anywhere.
        if (x.reading != Reading::usable || y.reading != Reading::usable) continue;
        MapItem item;
        item.kind = ItemKind::bullseye;
        item.key = {lua::LuaKey(U"bullseye"), lua::LuaKey(side_key)};
        item.x = x.value;
        item.y = y.value;
        // Each side in COALITIONS needs an entry in COALITION_NAMES, because the found entry is
        // read directly.
        const std::string name(
            std::find_if(COALITION_NAMES.begin(), COALITION_NAMES.end(), [&](const auto& e) { return e.first == side; })
                ->second);
        item.label = text::from_utf8("ブルズアイ（" + name + "）");
        item.coalition = std::string(side);
        item.box = point_box({x.value, y.value});
        scene.items.push_back(std::move(item));
    }

    // Zones.
    // The state's zone read, shared with the zone form.
    const std::shared_ptr<const zones::ZoneRead> zone_read = zones::read_zones(editor);
    // The empty list gives the pointer below something valid to refer to when reading the zones
    // throws, so the loop then runs zero times.
    static const std::vector<zones::ZoneInfo> no_zones;
    const std::vector<zones::ZoneInfo>* listed = &no_zones;
    try {
        listed = &zone_read->described();
    } catch (const editor::EditorError&) {
        scene.zone_note = "ゾーン一覧を読めないため、ゾーンは表示していません";
    }
    const std::vector<zones::ZoneInfo>& zone_list = *listed;
    const std::int64_t zone_cap = std::max<std::int64_t>(options.max_zones, 0);
    std::int64_t zones_kept = 0;
    for (const zones::ZoneInfo& zone : zone_list) {
        // Zones that cannot be drawn do not use up the cap. With a cap of 2 and the zones good,
        // unsupported, good, good, two are kept, one is unsupported and one hidden.
        std::optional<MapItem> item = zone_item(zone);
        if (!item) {
            ++scene.unsupported_zones;
        } else if (zones_kept < zone_cap) {
            ++zones_kept;
            scene.items.push_back(std::move(*item));
        } else {
            ++scene.hidden_zones;
        }
    }

    add_terrain(scene, options.geo, options.lines, true);
    // The items decide the bounds, and the places step in only when there are no items. Otherwise
    // a small mission would be lost in the extent of the whole terrain.
    for (const MapItem& item : scene.items) unite(scene.bounds, item_box(item));
    if (!scene.bounds) scene.bounds = places_bounds(scene.places);
    return scene;
}

// Swaps group items in place for a new selection instead of building the scene again. It returns
// false with the scene unchanged when the scene does not match the editor's groups or the options;
// all checks come before the first change.
bool reselect_scene(Scene& scene, const editor::Editor& editor, const SceneOptions& options) {
    const std::vector<editor::GroupInfo>& groups = editor.groups();
    // The positions the scene read of this very document, else read anew.
    std::shared_ptr<const Scene::Placed> known = scene.placed;
    // The scene holds the document weakly, so lock() gives null once that document is gone and the
    // stored positions are then not reused. The group count is compared as well, since the
    // positions are indices into the editor's list.
    if (known == nullptr || known->groups != groups.size() || known->document.lock() != editor.document()) {
        Scene read;
        auto fresh = std::make_shared<Scene::Placed>();
        fresh->document = editor.document();
        fresh->groups = groups.size();
        fresh->placed = placed_groups(groups, read);
        // Positions read anew must give the same counts of unplaced and out-of-range groups as the
        // scene holds, as those two counters are not updated here.
        if (read.unplaced_groups != scene.unplaced_groups || read.out_of_range_groups != scene.out_of_range_groups)
            return false;
        known = std::move(fresh);
    }
    const std::vector<std::pair<std::size_t, Point>>& placed = known->placed;
    const std::vector<char> kept = kept_groups(groups, placed, options);
    std::size_t old_groups = 0;
    // Finds the end of the leading run of group items. Everything from there on is carried over
    // untouched.
    while (old_groups < scene.items.size() &&
           (scene.items[old_groups].kind == ItemKind::group || scene.items[old_groups].kind == ItemKind::static_))
        ++old_groups;
    // Which placed groups the scene holds now: its group items are the kept
    // ones in document order, every other placed group is hidden. Checked
    // before anything changes.
    std::vector<char> held(placed.size(), 0);
    // Walks the placed groups and the scene's group items in step. With A, B, C, D placed and A, C
    // in the scene, held becomes 1, 0, 1, 0, at ends at 2 and not_held at 2. An item that is out
    // of order or unknown stops at from advancing, which the check below notices.
    std::size_t at = 0;
    std::int64_t hidden = 0;
    std::int64_t not_held = 0;
    for (std::size_t k = 0; k < placed.size(); ++k) {
        const Key& key = groups[placed[k].first].selector;
        if (at < old_groups && same_key(scene.items[at].key, key)) {
            held[k] = 1;
            ++at;
        } else {
            ++not_held;
        }
        if (!kept[k]) ++hidden;
    }
    // The new selection must hide as many groups as before, so a changed cap that alters this
    // number is refused. Comparing the size of the hidden set with the counter also catches
    // selectors that occur twice.
    if (at != old_groups || static_cast<std::int64_t>(scene.hidden.size()) != scene.hidden_groups ||
        hidden != scene.hidden_groups || not_held != scene.hidden_groups)
        return false;
    // A group about to appear must be listed as hidden, so that the erase further down really
    // removes an entry.
    for (std::size_t k = 0; k < placed.size(); ++k) {
        if (kept[k] && !held[k] && !scene.hidden.contains(groups[placed[k].first].selector)) return false;
    }
    std::vector<MapItem> items;
    items.reserve(scene.items.size());
    at = 0;
    for (std::size_t k = 0; k < placed.size(); ++k) {
        const editor::GroupInfo& group = groups[placed[k].first];
        // The index at advances once for each held group, kept or not, which keeps it pointing at
        // the item belonging to the current k. Going through placed in order leaves the new list
        // in document order.
        if (held[k] && kept[k]) {
            items.push_back(std::move(scene.items[at++]));
        } else if (kept[k]) {
            // hidden_groups needs no update, because the checks above ensure that as many groups
            // leave the hidden set as enter it.
            scene.hidden.erase(group.selector);
            items.push_back(group_item(group, placed[k].second, options, scene));
        } else if (held[k]) {
            // Called only for its effect on the route counts, which it takes back out of the
            // scene. The returned item is dropped.
            group_item(group, placed[k].second, options, scene, -1);
            scene.hidden.insert(group.selector);
            ++at;
        }
    }
    for (std::size_t k = old_groups; k < scene.items.size(); ++k) items.push_back(std::move(scene.items[k]));
    scene.items = std::move(items);
    // placed refers into the object behind known, so the handover waits until the last loop over
    // placed is done.
    scene.placed = std::move(known);
    // A union can only grow, so the bounds are built again from all items to let them shrink when
    // a far-off group disappears.
    scene.bounds.reset();
    for (const MapItem& item : scene.items) unite(scene.bounds, item_box(item));
    if (!scene.bounds) scene.bounds = places_bounds(scene.places);
    return true;
}

// The order of preference is the reverse of build_scene: the places set the bounds, and the items
// count only when there are no places.
Scene terrain_scene(const geo::TerrainGeo* geo, const geo_lines::TerrainLines* lines, std::vector<MapItem> items) {
    Scene scene;
    scene.items = std::move(items);
    add_terrain(scene, geo, lines, false);
    scene.bounds = places_bounds(scene.places);
    if (!scene.bounds) {
        for (const MapItem& item : scene.items) unite(scene.bounds, item_box(item));
    }
    return scene;
}

// ---------------------------------------------------------------------------
// Notes

std::string geo_reason_ja(std::string_view reason) {
    // The texts are compared whole, so a reason reworded at its source falls through to the last
    // line and appears untranslated.
    if (reason == "no DCS installation folder is set") return "DCS のインストール先が設定されていません";
    if (reason == "the mission theatre name is not a plain terrain name") return "ミッションの地形名を読めません";
    if (reason == "the terrain is not installed in this DCS") return "この DCS にはこの地形がインストールされていません";
    return std::string(reason);
}

// The three results are a hint to set the folder when geo is null, the reason when the terrain is
// unavailable, and otherwise the counts with the largest error.
std::string geo_note(const geo::TerrainGeo* geo) {
    if (geo == nullptr) return "DCS のインストール先を設定すると、町・飛行場・ビーコンを重ねて表示します";
    const std::string theatre = text::to_utf8(geo->theatre);
    if (!geo->available()) {
        // The reason is shortened after translation, so the 80 characters apply to the text the
        // user sees.
        return "地形「" + theatre + "」の地理情報は表示できません（" + cut_chars(geo_reason_ja(geo->reason), 80) + "）";
    }
    std::int64_t towns = 0, airfields = 0, beacons = 0;
    for (const geo::Place& place : geo->places) {
        if (place.kind == geo::PlaceKind::town) ++towns;
        if (place.kind == geo::PlaceKind::airfield) ++airfields;
        if (place.kind == geo::PlaceKind::beacon) ++beacons;
    }
    char worst[64];
    // An available geo must have its projection set, since it is read here without a check.
    // snprintf cuts an overlong number to fit the buffer.
    std::snprintf(worst, sizeof worst, "%.1f", geo->projection->worst_m);
    return "地形「" + theatre + "」: 町 " + with_commas(towns) + "・飛行場 " + std::to_string(airfields) +
           "・ビーコン " + std::to_string(beacons) + "（DCS の地形データ、誤差 最大 " + worst + " m）";
}

// Unreadable data takes precedence over truncation, so only one of the two is reported. An empty
// text means there is nothing to say.
std::string lines_note(const geo_lines::TerrainLines* lines) {
    if (lines == nullptr) return {};
    if (!lines->problems.empty()) {
        std::string kinds;
        for (const geo_lines::LineProblem& problem : lines->problems) {
            // The separator goes in front of every kind but the first, so a coastline problem
            // followed by a border problem reads 海岸線・国境.
            if (!kinds.empty()) kinds += "・";
            kinds += problem.kind == geo_lines::LineKind::coastline ? "海岸線" : "国境";
        }
        return "同梱の" + kinds + "データを読めないため表示していません";
    }
    if (lines->truncated) return "海岸線・国境は点数の上限で一部だけ表示しています";
    return {};
}

}  // namespace quorvane::map_view

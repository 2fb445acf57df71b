// Trigger zones of the `mission` table: the read model with a stated reason
// for everything that cannot be done with each zone, the zone form's edits of
// a circle's centre and radius or a polygon's centre, and the structural
// reasons that forbid a deletion.
//
// Zones live under triggers.zones[1..n]. What this editor cannot interpret
// (linked or relative-coordinate zones, unknown shapes, duplicate IDs or
// names, malformed geometry) is kept read-only with a reason. An edit only
// replaces the spans of existing number literals; every other byte stays.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/decimal.hpp"
#include "quorvane/details.hpp"
#include "quorvane/editor.hpp"
#include "quorvane/lua.hpp"
#include "quorvane/text.hpp"

namespace quorvane::zones {

// Largest magnitude of a centre or vertex coordinate, metres.
inline constexpr std::int64_t MAX_COORDINATE = 10000000;
// Smallest radius, metres; a stored radius below it makes the zone unreadable.
inline constexpr std::int64_t MIN_RADIUS = 5;
// Largest radius, metres.
inline constexpr std::int64_t MAX_RADIUS = 1000000;
// Most vertices of a readable polygon (the least is 3).
inline constexpr std::int64_t MAX_VERTICES = 128;
// The only vertex count that can be added or edited.
inline constexpr std::int64_t POLYGON_VERTEX_COUNT = 4;
// Largest zone ID.
inline constexpr std::int64_t MAX_ZONE_ID = 2147483647;

// Why a polygon's vertices cannot be inserted or deleted.
inline constexpr std::string_view VERTEX_COUNT_REASON =
    "Vertex insert and delete are not supported: ME offers only the four-point (Quad-point) polygon, and its edit "
    "mode has exactly four handles (TriggerZonePanel.lua:279-280; me_map_window.lua:5307-5320)";
// Why the vertices of a polygon of another count than four cannot be moved.
inline constexpr std::string_view VERTEX_LIMIT_REASON =
    "Vertex editing is limited to four-vertex (Quad-point) polygons, the only polygon shape ME edits "
    "(TriggerZonePanel.lua:279-280; me_map_window.lua:5307-5320)";
// Why a linked zone cannot be deleted.
inline constexpr std::string_view LINKED_REASON =
    "Linked zones are refused: the Mission Editor also unlinks the zone from its unit's linkChildrenTZone list "
    "(TriggerZoneData.lua:95-99; me_mission.lua:8912-8918), and this editor does not edit unit link lists";

// ("triggers", "zones", index).
using Selector = details::FieldPath;

// One trigger zone as the window and the dialogs see it.
struct ZoneInfo {
    Selector selector;
    std::optional<std::int64_t> id;
    // The stored name, "(unnamed zone)" when it is no text, or
    // "(invalid zone {index})" for an entry that is no table.
    Text name;
    // "circle", "polygon" or "unsupported".
    std::string shape;
    // Empty for a read-only zone.
    std::vector<details::FieldSpec> fields;
    std::string read_only_reason;
    // A readable polygon's vertices as plain fixed-point texts (x, y).
    std::vector<std::pair<std::string, std::string>> vertices;
    std::string rename_reason;
    std::string vertex_edit_reason;
    std::string vertex_count_reason;

    const Selector& path() const { return selector; }
    std::optional<std::int64_t> zone_id() const { return id; }
    bool editable() const { return !fields.empty() && read_only_reason.empty(); }
    bool can_rename() const { return rename_reason.empty(); }
    bool can_edit_vertices() const { return vertex_edit_reason.empty(); }

    bool operator==(const ZoneInfo&) const = default;
};

// An exact (x, y) pair.
using Point = std::pair<decimal::Decimal, decimal::Decimal>;

// The current geometry of one zone, with the literals it was read from so a
// write can replace exactly those spans.
struct Geometry {
    decimal::Decimal x;
    decimal::Decimal y;
    decimal::Decimal radius;
    // Polygons only, in key order.
    std::vector<Point> vertices;
    const lua::LuaNumber* x_node = nullptr;
    const lua::LuaNumber* y_node = nullptr;
    const lua::LuaNumber* radius_node = nullptr;
    // Polygons only: the (x, y) literals of each vertex.
    std::vector<std::pair<const lua::LuaNumber*, const lua::LuaNumber*>> vertex_nodes;
};

// Every zone in key order; empty when `triggers` or its `zones` is absent.
// Refuses (EditorError) only for a malformed container.
std::vector<ZoneInfo> describe_zones(const editor::Editor& editor);

// Sets zone centres and circle radii from typed texts, in one history step
// labelled "Edit geometry of {count} trigger zone(s)", or refuses the whole
// batch. A path given twice keeps its first position and its last text.
// Nothing is recorded when no literal changes.
void apply_zone_fields(editor::Editor& editor, std::span<const std::pair<details::FieldPath, Text>> changes);
void apply_zone_fields(editor::Editor& editor, const std::vector<std::pair<details::FieldPath, std::string>>& changes);

// The empty text when the zone may be deleted under the structural rules,
// otherwise the refusal text. A malformed selector is refused.
std::string zone_delete_reason(const editor::Editor& editor, const Selector& selector);

// Each requested index mapped to its structural refusal text or "".
std::map<std::int64_t, std::string> _delete_reasons(const lua::LuaTable& zones, std::span<const std::int64_t> indexes);

// The `zones` table, nullptr when absent, or a refusal.
const lua::LuaTable* _zone_table(const editor::Editor& editor);

// The three-key selector of a zone or a path, or a refusal.
Selector _zone_selector(const ZoneInfo& zone);
Selector _zone_selector(const details::FieldPath& path);

// The zone ID stored in `node`, or nothing.
std::optional<std::int64_t> _id(const lua::Node* node);

// "circle", "polygon" or "unsupported".
std::string _shape(const lua::LuaTable& zone);

// The zone's current geometry, or a refusal.
Geometry _geometry(const editor::Editor& editor, const lua::LuaTable& zone, std::string_view shape);

// Nothing, or a refusal for a polygon this editor cannot keep valid.
void _validate_polygon(std::span<const Point> vertices);

// A typed text read against a zone field spec.
decimal::Decimal _input(const details::FieldSpec& spec, TextView text);

}  // namespace quorvane::zones

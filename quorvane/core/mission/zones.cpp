/*
 * Checks the trigger zones of a mission, describes them for a form, and turns edited field texts
 * into patches of the number literals in the source. Descriptions and edits both go through the
 * table check and the geometry check, so a zone that cannot be fully understood becomes read-only
 * instead of being rewritten. An edit describes the current zones, parses the texts against those
 * descriptions, reads the geometry again for its source nodes, checks the result and commits once.
 * Geometry is computed in decimals rounded to a fixed number of significant digits. Deletion has
 * its own, looser set of reasons.
 */
#include "quorvane/core/mission/zones.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "quorvane/core/mission/zones_internal.hpp"

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/unicode.hpp"

namespace quorvane::zones {

namespace detail {

decimal::Decimal dec(std::int64_t v) { return decimal::whole(v); }

// An explicit nil counts as an absent key, so callers need only one null check for both cases.
const lua::Node* field(const lua::LuaTable& table, const char32_t* key) {
    const lua::Node* node = table.value(key);
    return node != nullptr && node->is_nil() ? nullptr : node;
}

namespace {
const decimal::Decimal& max_coordinate() {
    static const decimal::Decimal v = dec(MAX_COORDINATE);
    return v;
}
// The helpers sub, mul and add below round after a single operation, which keeps chained products
// from growing ever longer coefficients.
decimal::Decimal round(const decimal::Decimal& v) { return v.round_significant(GEOMETRY_DIGITS); }
}  // namespace

// The bound is inclusive: a value exactly at the limit passes on either side of zero. The label
// becomes the start of the refusal text.
void check_coordinate(const decimal::Decimal& value, const std::string& label) {
    if (value.abs() > max_coordinate()) {
        refuse<editor::EditorError>(label + ": coordinates must be within +/-" + std::to_string(MAX_COORDINATE) + " m");
    }
}

void check_radius(const decimal::Decimal& radius) {
    if (radius < dec(MIN_RADIUS) || radius > dec(MAX_RADIUS)) {
        refuse<editor::EditorError>("Zone radius must be within " + std::to_string(MIN_RADIUS) + " to " +
                                    std::to_string(MAX_RADIUS) + " m");
    }
}

// The whole circle must lie inside the coordinate square, not just its center. With a limit of M,
// a center at x = M - 10 fits with radius 10, since the sum is exactly M, but not with radius 11.
bool circle_fits(const decimal::Decimal& x, const decimal::Decimal& y, const decimal::Decimal& radius) {
    return x.abs() + radius <= max_coordinate() && y.abs() + radius <= max_coordinate();
}

decimal::Decimal sub(const decimal::Decimal& a, const decimal::Decimal& b) { return round(a - b); }
decimal::Decimal mul(const decimal::Decimal& a, const decimal::Decimal& b) { return round(a * b); }
decimal::Decimal add(const decimal::Decimal& a, const decimal::Decimal& b) { return round(a + b); }

Selector selector_of(std::int64_t index) { return Selector{lua::LuaKey(U"triggers"), lua::LuaKey(U"zones"), index}; }

std::int64_t index_of(const Selector& selector) {
    // A normalised selector's index is an integer key of at least 1; one
    // beyond int64 names no zone any table could hold.
    const double index = selector[2].number();
    // The threshold lies below the int64 maximum of about 9.22e18, so the cast is never asked to
    // convert a double it cannot hold. Larger indices become the maximum, which the range check in
    // describe_zone then answers with no value.
    return index > 9.0e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(index);
}

}  // namespace detail

namespace {

using decimal::Decimal;
using editor::EditorError;
using namespace detail;

// Stored numbers: at most this many coefficient digits, written exponent here.
constexpr std::int64_t MAX_STORED_DIGITS = 32;
constexpr std::int64_t MIN_STORED_EXPONENT = -20;
constexpr std::int64_t MAX_STORED_EXPONENT = 10;
// The zone form's number input: a written exponent up to 10, and the range
// given in metres.
constexpr fields::InputRule ZONE_INPUT{10, "use a finite value with at most 6 decimal places", " m"};

constexpr std::string_view NOTE =
    "Metres in DCS local terrain coordinates. Application limits only; terrain coverage is not checked.";
constexpr std::string_view POLYGON_CENTRE_HELP =
    " Changing the center translates every vertex by the same offset; shape and vertex count stay unchanged.";
constexpr std::string_view CIRCLE_CENTRE_HELP = " Only the existing circle geometry changes.";
constexpr std::string_view CIRCLE_NO_VERTICES = "Circle zones have no vertices";
constexpr std::string_view UNKNOWN_SHAPE = "Unknown trigger-zone shape is read-only";

// A text key that makes the zone linked ("link…") or relative ("localcoords").
bool has_link_key(const lua::LuaTable& zone, bool with_local_coords) {
    for (const lua::TableEntry& entry : zone.entries) {
        if (entry.key.kind != lua::KeyKind::text) continue;
        const Text folded = unicode::case_fold(entry.key.text);
        if (folded.starts_with(U"link")) return true;
        if (with_local_coords && folded == U"localcoords") return true;
    }
    return false;
}

// A stored zone number under `label`.
std::pair<Decimal, const lua::LuaNumber*> stored_number(const editor::Editor& editor, const lua::Node* node,
                                                        const std::string& label) {
    const auto* number = node != nullptr ? node->as<lua::LuaNumber>() : nullptr;
    if (number == nullptr) refuse<editor::EditorError>(label + ": an existing numeric field is required");
    // A literal beyond any representable exponent is as unsupported as one
    // just beyond the zone bounds.
    std::optional<Decimal> value = lua::exact_decimal(node, *editor.document());
    // Digits and exponent are limited separately, since a short literal can still have a huge
    // exponent. 1.5 has the coefficient 15 and exponent -1 and passes; a value with exponent 11 is
    // refused although it may have a single digit.
    if (!value || value->digits() > MAX_STORED_DIGITS || value->exponent() < MIN_STORED_EXPONENT ||
        value->exponent() > MAX_STORED_EXPONENT) {
        refuse<editor::EditorError>(label + ": source numeric precision or exponent is unsupported");
    }
    return {std::move(*value), number};
}

// Twice the signed area of triangle abc: zero when the points lie on one line, otherwise the sign
// tells on which side of the line ab the point c lies. For a = (0,0), b = (4,0), c = (0,3) it is
// 4*3 - 0*0 = 12.
Decimal cross(const Point& a, const Point& b, const Point& c) {
    return sub(mul(sub(b.first, a.first), sub(c.second, a.second)),
               mul(sub(b.second, a.second), sub(c.first, a.first)));
}

int sign(const Decimal& v) { return v.is_zero() ? 0 : (v.is_negative() ? -1 : 1); }

// Tells whether p lies on the segment ab only when p is already known to be on the line through a
// and b; callers test for a zero cross product first.
bool in_box(const Point& p, const Point& a, const Point& b) {
    return std::min(a.first, b.first) <= p.first && p.first <= std::max(a.first, b.first) &&
           std::min(a.second, b.second) <= p.second && p.second <= std::max(a.second, b.second);
}

// Closed segments AB and CD share a point.
bool segments_intersect(const Point& a, const Point& b, const Point& c, const Point& d) {
    // Each segment's endpoints are tested against the line of the other. For (0,0)-(4,4) and
    // (0,4)-(4,0) the signs are 1, -1, -1, 1, so both products are negative and the segments
    // cross.
    const int d1 = sign(cross(a, b, c));
    const int d2 = sign(cross(a, b, d));
    const int d3 = sign(cross(c, d, a));
    const int d4 = sign(cross(c, d, b));
    // A zero sign means an endpoint on the other segment's line, which counts as contact only
    // inside that segment's box. This also finds collinear overlap, where the four signs are zero
    // and the products below would report nothing.
    if ((d1 == 0 && in_box(c, a, b)) || (d2 == 0 && in_box(d, a, b)) || (d3 == 0 && in_box(a, c, d)) ||
        (d4 == 0 && in_box(b, c, d))) {
        return true;
    }
    return d1 * d2 < 0 && d3 * d4 < 0;
}

std::string plain_utf8(const Decimal& v) { return text::to_utf8(lua::format_decimal(v)); }

// The path is the zone's selector plus the key, such as triggers, zones, 3, x. apply_zone_fields
// finds the spec again by comparing this whole path, so both must build it the same way.
fields::FieldSpec make_spec(const Selector& selector, const char32_t* key, std::string label, const Decimal& value,
                             std::int64_t minimum, std::int64_t maximum, std::string help) {
    fields::FieldPath path = selector;
    path.emplace_back(key);
    return fields::FieldSpec{std::move(path), std::move(label), value.to_sci_string(), fields::NumberKind::number,
                             dec(minimum),    dec(maximum),     std::move(help)};
}

// IDs and names counted over every zone entry that is a table.
struct Counts {
    std::map<std::int64_t, int> ids;
    std::map<Text, int> names;
};

// Entries that are not tables, and IDs or names of the wrong type, are left out. A zone table
// whose ID or name was read by the same rules is therefore present in the maps, and the at()
// lookups of the callers rely on that.
Counts count(const lua::LuaTable& zones) {
    Counts counts;
    for (const lua::TableEntry* entry : zones.array_entries()) {
        const auto* zone = entry->value->as<lua::LuaTable>();
        if (zone == nullptr) continue;
        if (auto id = _id(zone->value(U"zoneId"))) ++counts.ids[*id];
        const lua::Node* name = zone->value(U"name");
        if (const auto* s = name != nullptr ? name->as<lua::LuaString>() : nullptr) ++counts.names[Text(s->value)];
    }
    return counts;
}

// Rejects 0, negative and fractional keys, so an accepted index can be reduced by one to reach a
// vector position once its upper bound is checked.
bool is_index_key(const lua::LuaKey& key) { return key.is_integer() && key.number() >= 1; }

}  // namespace

// A string holding digits is not an ID: anything but a number node gives no value before the
// integer conversion is tried.
std::optional<std::int64_t> _id(const lua::Node* node) {
    if (node == nullptr || !node->is_number()) return std::nullopt;
    return editor::_integer(node);
}

std::string_view to_text(ZoneShape shape) {
    switch (shape) {
        case ZoneShape::circle: return "circle";
        case ZoneShape::polygon: return "polygon";
        case ZoneShape::unsupported: break;
    }
    return "unsupported";
}

// A missing or nil type means a circle, as does 0; 2 means a polygon. Another number, or a value
// that is not a number, is unsupported and not guessed at.
ZoneShape detail::_shape(const lua::LuaTable& zone) {
    const lua::Node* type = field(zone, U"type");
    if (type == nullptr) return ZoneShape::circle;
    const auto* number = type->as<lua::LuaNumber>();
    if (number == nullptr) return ZoneShape::unsupported;
    if (number->value == 0) return ZoneShape::circle;
    if (number->value == 2) return ZoneShape::polygon;
    return ZoneShape::unsupported;
}

// Null means that there are no zones to read, because either table is absent or nil. A table that
// is present but malformed is refused instead, so callers can tell an empty mission from one they
// must not edit.
const lua::LuaTable* _zone_table(const editor::Editor& editor) {
    const lua::LuaTable& root = editor.document()->root();
    const lua::Node* triggers = field(root, U"triggers");
    if (triggers == nullptr) return nullptr;
    const auto* triggers_table = triggers->as<lua::LuaTable>();
    if (triggers_table == nullptr) refuse<editor::EditorError>("Existing triggers field must be a table");
    const lua::Node* zones = field(*triggers_table, U"zones");
    if (zones == nullptr) return nullptr;
    const auto* zones_table = zones->as<lua::LuaTable>();
    if (zones_table == nullptr || !zones_table->all_keys_positive_integers()) {
        refuse<editor::EditorError>("Existing triggers.zones must be a table with positive integer indices");
    }
    const std::size_t n = zones_table->size();
    // Keys that are positive integers and as many as the largest of them must be exactly 1 to n.
    // Keys 1, 2, 4 give a size of 3 but a maximum of 4 and are refused. describe_zones depends on
    // this when it numbers entries by position.
    if (n > 0 && zones_table->max_integer_key() != lua::LuaKey(n)) {
        refuse<editor::EditorError>("Trigger-zone indices must be consecutive from 1");
    }
    return zones_table;
}

Selector _zone_selector(const ZoneInfo& zone) { return _zone_selector(zone.selector); }

Selector _zone_selector(const fields::FieldPath& path) {
    if (path.size() != 3 || path[0] != lua::LuaKey(U"triggers") || path[1] != lua::LuaKey(U"zones") ||
        !is_index_key(path[2])) {
        refuse<editor::EditorError>("Zone selector must be a (triggers, zones, index) path");
    }
    return path;
}

// Expects at least three vertices in ring order, without the first repeated at the end. The caller
// checks the count; moved polygons keep the count of the one already read. Either winding
// direction is accepted.
void detail::_validate_polygon(std::span<const Point> vertices) {
    const std::size_t n = vertices.size();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            // Comparing every pair also catches a ring closed by repeating its first vertex.
            // Distinct points mean that no edge has zero length in the edge checks below.
            if (vertices[i].first == vertices[j].first && vertices[i].second == vertices[j].second) {
                refuse<editor::EditorError>("Polygon vertices must be distinct; do not repeat the first vertex");
            }
        }
    }
    for (const Point& p : vertices) {
        check_coordinate(p.first, "Polygon vertex X");
        check_coordinate(p.second, "Polygon vertex Y");
    }
    // The shoelace sum gives twice the signed area, hence the comparison with 2 for one square
    // metre. The square (0,0), (1,0), (1,1), (0,1) adds 0 + 1 + 1 + 0 = 2 and just passes. The
    // absolute value makes the winding direction irrelevant.
    Decimal twice_area;
    for (std::size_t i = 0; i < n; ++i) {
        const Point& a = vertices[i];
        const Point& b = vertices[(i + 1) % n];
        twice_area = add(twice_area, sub(mul(a.first, b.second), mul(b.first, a.second)));
    }
    if (twice_area.abs() < dec(2)) refuse<editor::EditorError>("Polygon area must be at least 1 square metre");
    for (std::size_t i = 0; i < n; ++i) {
        const Point& a = vertices[(i + n - 1) % n];
        const Point& b = vertices[i];
        const Point& c = vertices[(i + 1) % n];
        if (cross(a, b, c).is_zero()) {
            // For three points on one line the dot product of the two edges separates going
            // straight on from turning back. From (0,0) over (2,0) to (4,0) it is 2*2 = 4 and the
            // vertex is allowed; on to (1,0) it is 2*(-1) = -2 and is refused.
            const Decimal dot = add(mul(sub(b.first, a.first), sub(c.first, b.first)),
                                    mul(sub(b.second, a.second), sub(c.second, b.second)));
            if (sign(dot) <= 0) refuse<editor::EditorError>("Polygon adjacent edges must not reverse or overlap");
        }
        // Starting at i + 2 skips the next edge, which shares a vertex with edge i and would count
        // as touching. The first and last edges share vertex 0 and are skipped for the same
        // reason. With four vertices the pairs tested are (0,2) and (1,3).
        for (std::size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;
            if (segments_intersect(vertices[i], vertices[(i + 1) % n], vertices[j], vertices[(j + 1) % n])) {
                refuse<editor::EditorError>("Polygon edges must not cross, overlap or touch nonadjacent edges");
            }
        }
    }
}

// Refuses at the first problem, so a returned geometry is complete and within limits. For a
// polygon the center and radius must be present and in range too, although its outline comes from
// the vertices. The node pointers refer to the document as it was read, so they serve only for
// patches made before a commit.
Geometry detail::_geometry(const editor::Editor& editor, const lua::LuaTable& zone, ZoneShape shape) {
    if (has_link_key(zone, true))
        refuse<editor::EditorError>("Linked or relative-coordinate trigger zones are read-only");
    Geometry g;
    std::tie(g.x, g.x_node) = stored_number(editor, zone.value(U"x"), "Zone x");
    std::tie(g.y, g.y_node) = stored_number(editor, zone.value(U"y"), "Zone y");
    std::tie(g.radius, g.radius_node) = stored_number(editor, zone.value(U"radius"), "Zone radius");
    check_coordinate(g.x, "Zone X");
    check_coordinate(g.y, "Zone Y");
    check_radius(g.radius);
    if (shape == ZoneShape::circle) {
        // Both spellings are rejected on a circle, while a polygon is read only from the key
        // "verticies".
        if (field(zone, U"verticies") != nullptr || field(zone, U"vertices") != nullptr) {
            refuse<editor::EditorError>("Circle with polygon geometry is an unknown schema");
        }
        if (!circle_fits(g.x, g.y, g.radius)) refuse<editor::EditorError>(std::string(WHOLE_CIRCLE));
        return g;
    }
    if (shape != ZoneShape::polygon) refuse<editor::EditorError>(std::string(UNKNOWN_SHAPE));
    const lua::Node* node = field(zone, U"verticies");
    const auto* vertices = node != nullptr ? node->as<lua::LuaTable>() : nullptr;
    if (vertices == nullptr || !vertices->all_keys_positive_integers()) {
        refuse<editor::EditorError>("Polygon requires existing numeric-indexed verticies");
    }
    const std::size_t n = vertices->size();
    // The size check also bounds the work of the pairwise tests in _validate_polygon. As with the
    // zone table, a maximum key equal to the size proves that the indices run from 1 without gaps.
    if (n < 3 || n > static_cast<std::size_t>(MAX_VERTICES) || vertices->max_integer_key() != lua::LuaKey(n)) {
        refuse<editor::EditorError>("Polygon requires 3 to " + std::to_string(MAX_VERTICES) + " consecutive vertices");
    }
    for (const lua::TableEntry* entry : vertices->array_entries()) {
        const auto* vertex = entry->value->as<lua::LuaTable>();
        if (vertex == nullptr) refuse<editor::EditorError>("Polygon vertex must be a table");
        auto [vx, vx_node] = stored_number(editor, vertex->value(U"x"), "Vertex X");
        auto [vy, vy_node] = stored_number(editor, vertex->value(U"y"), "Vertex Y");
        g.vertices.emplace_back(std::move(vx), std::move(vy));
        g.vertex_nodes.emplace_back(vx_node, vy_node);
    }
    _validate_polygon(g.vertices);
    return g;
}

namespace {

// The record of zone `index`, whose entry value is `node`.
ZoneInfo describe_entry(const editor::Editor& editor, const Counts& counts, std::int64_t index, const lua::Node* node) {
    ZoneInfo info;
    info.selector = selector_of(index);
    const auto* zone = node->as<lua::LuaTable>();
    if (zone == nullptr) {
        info.name = text::from_utf8("(invalid zone " + std::to_string(index) + ")");
        info.shape = ZoneShape::unsupported;
        info.read_only_reason = info.rename_reason = info.vertex_edit_reason = info.vertex_count_reason =
            "Zone must be a table";
        return info;
    }
    info.id = _id(zone->value(U"zoneId"));
    const lua::Node* name_node = zone->value(U"name");
    const auto* name = name_node != nullptr ? name_node->as<lua::LuaString>() : nullptr;
    info.name = name != nullptr ? Text(name->value) : Text(U"(unnamed zone)");
    info.shape = _shape(*zone);
    if (name == nullptr) info.rename_reason = "Zone name must be a string to rename";
    if (info.shape == ZoneShape::polygon) {
        info.vertex_count_reason = VERTEX_COUNT_REASON;
    } else if (info.shape == ZoneShape::circle) {
        info.vertex_count_reason = CIRCLE_NO_VERTICES;
    } else {
        info.vertex_count_reason = UNKNOWN_SHAPE;
    }
    try {
        // An ID or name shared by two zones makes both of them read-only, since the counts cover
        // the whole table.
        if (!info.id || counts.ids.at(*info.id) > 1)
            refuse<editor::EditorError>("Zone ID is missing, invalid or duplicated");
        if (name == nullptr || unicode::is_blank(name->value) || counts.names.at(Text(name->value)) > 1) {
            refuse<editor::EditorError>("Zone name is missing, empty or duplicated");
        }
        const Geometry g = _geometry(editor, *zone, info.shape);
        std::string centre_help(NOTE);
        centre_help += info.shape == ZoneShape::polygon ? POLYGON_CENTRE_HELP : CIRCLE_CENTRE_HELP;
        info.fields.push_back(
            make_spec(info.selector, U"x", "Center X (m)", g.x, -MAX_COORDINATE, MAX_COORDINATE, centre_help));
        info.fields.push_back(
            make_spec(info.selector, U"y", "Center Y (m)", g.y, -MAX_COORDINATE, MAX_COORDINATE, centre_help));
        if (info.shape == ZoneShape::circle) {
            info.fields.push_back(make_spec(info.selector, U"radius", "Radius (m)", g.radius, MIN_RADIUS, MAX_RADIUS,
                                            std::string(NOTE)));
            info.vertex_edit_reason = CIRCLE_NO_VERTICES;
        } else {
            for (const Point& p : g.vertices) info.vertices.emplace_back(plain_utf8(p.first), plain_utf8(p.second));
            // A polygon with another vertex count keeps its editable center; only the editing of
            // single vertices is closed off.
            if (g.vertices.size() != static_cast<std::size_t>(POLYGON_VERTEX_COUNT)) {
                info.vertex_edit_reason = VERTEX_LIMIT_REASON;
            }
        }
    } catch (const EditorError& e) {
        // The record is reset to hold no fields or vertices next to a read-only reason. The
        // reasons for renaming and for the vertex count are separate and keep their values.
        info.fields.clear();
        info.vertices.clear();
        info.read_only_reason = info.vertex_edit_reason = e.what();
    }
    return info;
}

}  // namespace

// A malformed zone table throws out of here, while a malformed zone only yields a read-only
// record. Record k of the result is the zone with index k + 1.
std::vector<ZoneInfo> describe_zones(const editor::Editor& editor) {
    const lua::LuaTable* zones = _zone_table(editor);
    std::vector<ZoneInfo> out;
    if (zones == nullptr) return out;
    const Counts counts = count(*zones);
    const std::vector<const lua::TableEntry*> entries = zones->array_entries();
    out.reserve(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
        out.push_back(describe_entry(editor, counts, static_cast<std::int64_t>(k + 1), entries[k]->value));
    }
    return out;
}

// Counts over the whole table even for one zone, so the duplicate checks give the same record that
// describe_zones would. An index outside the table gives no value.
std::optional<ZoneInfo> detail::describe_zone(const editor::Editor& editor, std::int64_t index) {
    const lua::LuaTable* zones = _zone_table(editor);
    if (zones == nullptr || index < 1 || index > static_cast<std::int64_t>(zones->size())) return std::nullopt;
    return describe_entry(editor, count(*zones), index, zones->value(index));
}

Decimal detail::_input(const fields::FieldSpec& spec, TextView text) {
    return fields::_parse_value(spec, text, ZONE_INPUT);
}

// Parsing and checks finish for the whole batch before the single commit at the end, so a refusal
// on one zone leaves the others unchanged as well. Returns false without a commit when the batch
// is empty or no value differs from the stored one.
bool apply_zone_fields(editor::Editor& editor, std::span<const std::pair<fields::FieldPath, Text>> changes) {
    if (changes.empty()) return false;
    // Paths are checked before duplicates are merged, so a wrong path is refused wherever it
    // stands in the batch.
    for (const auto& [path, text] : changes) {
        if (path.size() != 4 || path[0] != lua::LuaKey(U"triggers") || path[1] != lua::LuaKey(U"zones") ||
            !is_index_key(path[2]) ||
            !(path[3] == lua::LuaKey(U"x") || path[3] == lua::LuaKey(U"y") || path[3] == lua::LuaKey(U"radius"))) {
            refuse<editor::EditorError>("Only existing zone center and circle radius paths may be edited");
        }
    }
    // A path given twice keeps its first place and takes its last text.
    std::vector<std::pair<fields::FieldPath, Text>> batch;
    for (const auto& change : changes) {
        auto it = std::find_if(batch.begin(), batch.end(), [&](const auto& b) { return b.first == change.first; });
        if (it == batch.end()) {
            batch.push_back(change);
        } else {
            it->second = change.second;
        }
    }

    const std::vector<ZoneInfo> zones = describe_zones(editor);
    // Per zone in order of first mention: its index and parsed values.
    struct Planned {
        std::int64_t index;
        std::optional<Decimal> x, y, radius;
    };
    std::vector<Planned> planned;
    for (const auto& [path, text] : batch) {
        const double index_number = path[2].number();
        // Compared as a double before the cast, so a huge index is refused instead of overflowing.
        // A mission without a zone table has zero records and refuses here too.
        if (index_number > static_cast<double>(zones.size())) refuse<editor::EditorError>(std::string(NO_ZONE));
        const auto index = static_cast<std::int64_t>(index_number);
        const ZoneInfo& zone = zones[static_cast<std::size_t>(index - 1)];
        if (!zone.editable()) refuse<editor::EditorError>(text::to_utf8(zone.name) + ": " + zone.read_only_reason);
        const auto spec = std::find_if(zone.fields.begin(), zone.fields.end(),
                                       [&path = path](const fields::FieldSpec& f) { return f.path == path; });
        // A polygon's radius path has the right form but no spec, because only circles are
        // described with a radius field, so it is refused at this point.
        if (spec == zone.fields.end()) {
            refuse<editor::EditorError>(
                "Only circle radius or zone center fields are editable; polygon shape stays unchanged");
        }
        Decimal value = _input(*spec, text);
        auto it = std::find_if(planned.begin(), planned.end(), [&](const Planned& p) { return p.index == index; });
        // Changes to one zone are gathered into one plan, so that its new center and radius are
        // judged together and not one after the other.
        if (it == planned.end()) it = planned.insert(planned.end(), Planned{index, {}, {}, {}});
        const Text& key = path[3].text();
        (key == U"x" ? it->x : key == U"y" ? it->y : it->radius) = std::move(value);
    }

    const lua::LuaTable* table = _zone_table(editor);
    std::vector<lua::Patch> patches;
    auto replace = [&](const lua::LuaNumber* node, const Decimal& value) {
        patches.push_back(lua::node_patch(*editor.document(), node, lua::format_decimal(value)));
    };
    for (const Planned& p : planned) {
        // The descriptions hold values as text only, so the zone is read again to get the number
        // nodes that the patches replace.
        const lua::Node* node = table != nullptr ? table->value(p.index) : nullptr;
        const auto* zone = node != nullptr ? node->as<lua::LuaTable>() : nullptr;
        if (zone == nullptr) refuse<editor::EditorError>("Zone schema changed; reopen the zone editor");
        const ZoneShape shape = _shape(*zone);
        const Geometry g = _geometry(editor, *zone, shape);
        // A value that was not given falls back to the stored one, so the checks see the full
        // resulting geometry. Moving a circle toward the limit while shrinking its radius can pass
        // where the move alone would not.
        const Decimal x = p.x.value_or(g.x);
        const Decimal y = p.y.value_or(g.y);
        const Decimal radius = p.radius.value_or(g.radius);
        if (shape == ZoneShape::circle) {
            if (!circle_fits(x, y, radius)) refuse<editor::EditorError>(std::string(WHOLE_CIRCLE));
        } else if (x != g.x || y != g.y) {
            // A polygon's center is moved by translating the outline with it: from x = 100 to 150,
            // dx is 50 and a vertex at 120 goes to 170. The moved outline is validated again
            // because vertices may now pass the coordinate limit.
            const Decimal dx = sub(x, g.x);
            const Decimal dy = sub(y, g.y);
            std::vector<Point> moved;
            moved.reserve(g.vertices.size());
            for (const Point& v : g.vertices) moved.emplace_back(add(v.first, dx), add(v.second, dy));
            _validate_polygon(moved);
            for (std::size_t i = 0; i < moved.size(); ++i) {
                // Only coordinates whose value changed are patched, so the others keep the
                // spelling they have in the source.
                if (moved[i].first != g.vertices[i].first) replace(g.vertex_nodes[i].first, moved[i].first);
                if (moved[i].second != g.vertices[i].second) replace(g.vertex_nodes[i].second, moved[i].second);
            }
        }
        if (x != g.x) replace(g.x_node, x);
        if (y != g.y) replace(g.y_node, y);
        if (radius != g.radius) replace(g.radius_node, radius);
    }
    if (patches.empty()) return false;
    // Patches were collected by zone and field, which need not match the order of the keys in the
    // source; they are put in source order before the commit.
    std::sort(patches.begin(), patches.end(), [](const lua::Patch& a, const lua::Patch& b) { return a.start < b.start; });
    return editor.commit_patches(patches, "Edit geometry of " + std::to_string(planned.size()) + " trigger zone(s)");
}

// The named vector keeps the converted texts alive for the call, and passing it as a span selects
// the overload that does the work.
bool apply_zone_fields(editor::Editor& editor, const std::vector<std::pair<fields::FieldPath, std::string>>& changes) {
    std::vector<std::pair<fields::FieldPath, Text>> converted;
    converted.reserve(changes.size());
    for (const auto& [path, utf8] : changes) converted.emplace_back(path, text::from_utf8(utf8));
    return apply_zone_fields(editor, std::span<const std::pair<fields::FieldPath, Text>>(converted));
}

// An empty reason means that nothing found here prevents deletion. Geometry is not examined, so a
// zone that is read-only for its radius or vertices can still be deletable. An index given twice
// has one entry in the result.
std::map<std::int64_t, std::string> _delete_reasons(const lua::LuaTable& zones,
                                                             std::span<const std::int64_t> indexes) {
    const Counts counts = count(zones);
    std::map<std::int64_t, std::string> out;
    for (const std::int64_t index : indexes) {
        std::string& reason = out[index];
        const lua::Node* node = index >= 1 ? zones.value(index) : nullptr;
        if (node == nullptr) {
            reason = NO_ZONE;
            continue;
        }
        const auto* zone = node->as<lua::LuaTable>();
        if (zone == nullptr) {
            reason = "Zone must be a table";
            continue;
        }
        const auto id = _id(zone->value(U"zoneId"));
        const lua::Node* name = zone->value(U"name");
        // The ID test comes first, so it is the reason reported when several apply.
        if (!id || counts.ids.at(*id) > 1) {
            reason = "Zone ID is missing, invalid or duplicated, so its references cannot be checked";
        } else if (name == nullptr || !name->is_string()) {
            reason = "Zone name must be a string";
        } else if (_shape(*zone) == ZoneShape::unsupported) {
            reason = "Unknown trigger-zone shape; deletion is refused";
        } else if (has_link_key(*zone, false)) {
            reason = LINKED_REASON;
        }
    }
    return out;
}

// A selector of the wrong form is thrown as a refusal, because the check stands outside the try
// block. A malformed zone table is an answer about the mission and comes back as the reason text.
std::string zone_delete_reason(const editor::Editor& editor, const Selector& selector) {
    const Selector normalised = _zone_selector(selector);
    const lua::LuaTable* zones = nullptr;
    try {
        zones = _zone_table(editor);
    } catch (const EditorError& e) {
        return e.what();
    }
    if (zones == nullptr) return std::string(NO_ZONE);
    const double index_number = normalised[2].number();
    // The upper bound is tested on the double, so the cast below receives an index between 1 and
    // the table size.
    if (index_number > static_cast<double>(zones->size())) return std::string(NO_ZONE);
    const std::int64_t index = static_cast<std::int64_t>(index_number);
    return _delete_reasons(*zones, std::span<const std::int64_t>(&index, 1)).at(index);
}

}  // namespace quorvane::zones

// The zone dialogs' edits: add a circle or a four-vertex polygon, rename a
// zone after the name-reference scan, move one vertex of a four-vertex
// polygon. Every check runs before a patch is built, and the rename's scan
// (the most expensive check) last.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "quorvane/core/base/floats.hpp"
#include "quorvane/core/base/unicode.hpp"
#include "quorvane/core/editor/name_refs.hpp"
#include "quorvane/core/mission/zones.hpp"
#include "quorvane/core/mission/zones_internal.hpp"

namespace quorvane::zones {

namespace {

using decimal::Decimal;
using namespace detail;

// Inputs and centres carry exactly this many decimal places.
constexpr std::int64_t PLACES = 6;
const char* const ARROW = " \u2192 ";

using text::u8;

// The exact value of an input number: an integer, an exact decimal, a finite
// double through its shortest round-trip text, or a decimal literal of at
// most MAX_INPUT_CHARS characters trimmed of white space. Nothing for
// anything else, and for a literal whose exponent the parser cannot hold.
std::optional<Decimal> exact_input(const Number& value) {
    if (const auto* d = std::get_if<Decimal>(&value.value())) return *d;
    if (const auto* i = std::get_if<mpz_class>(&value.value())) return Decimal::from_integer(*i);
    if (const auto* f = std::get_if<double>(&value.value())) {
        if (!std::isfinite(*f)) return std::nullopt;
        return Decimal::parse(floats::shortest(*f));
    }
    const Text& text = std::get<Text>(value.value());
    if (text.size() > fields::MAX_INPUT_CHARS) return std::nullopt;
    return Decimal::parse(unicode::strip(text), decimal::MAX_EXPONENT);
}

void check_stale(const editor::Editor& editor, std::optional<TextRef> expected_text) {
    if (expected_text && !expected_text->matches(editor.text())) {
        refuse<editor::EditorError>("Stale plan: the mission text changed since the plan was prepared");
    }
}

// The zone name rule: the common name rule, then no other zone (`except`
// aside) may carry exactly this text name.
void check_zone_name(const lua::LuaTable* zones, TextView name, std::optional<std::int64_t> except = std::nullopt) {
    editor::check_new_name(name);
    if (zones == nullptr) return;
    // _zone_table has checked the keys: entry k holds zone k + 1.
    const std::vector<const lua::TableEntry*> entries = zones->array_entries();
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (except && static_cast<std::int64_t>(k + 1) == *except) continue;
        const auto* zone = entries[k]->value->as<lua::LuaTable>();
        const lua::Node* other = zone != nullptr ? zone->value(U"name") : nullptr;
        const auto* text = other != nullptr ? other->as<lua::LuaString>() : nullptr;
        if (text != nullptr && text->value == name)
            refuse<editor::EditorError>("Zone name is already in use; choose another name");
    }
}

// The text names of every zone.
std::set<Text> zone_names(const lua::LuaTable* zones) {
    std::set<Text> names;
    if (zones == nullptr) return names;
    for (const lua::TableEntry* entry : zones->array_entries()) {
        const auto* zone = entry->value->as<lua::LuaTable>();
        const lua::Node* name = zone != nullptr ? zone->value(U"name") : nullptr;
        if (const auto* text = name != nullptr ? name->as<lua::LuaString>() : nullptr) names.emplace(text->value);
    }
    return names;
}

// A valid ID of a number node, or nothing.
std::optional<std::int64_t> reserved_number(const lua::Node* node) {
    return node != nullptr && node->is_number() ? _id(node) : std::nullopt;
}

// The highest zone reference anywhere in the mission tree: the values of
// "zone" and "zoneId" entries and the items of "linkChildrenTZone" tables.
// The walk keeps its own stack, so deep nesting costs no native stack.
std::int64_t highest_zone_reference(const lua::LuaTable& root) {
    std::int64_t highest = 0;
    const auto take = [&](const lua::Node* node) {
        if (auto id = reserved_number(node)) highest = std::max(highest, *id);
    };
    std::vector<const lua::LuaTable*> stack{&root};
    while (!stack.empty()) {
        const lua::LuaTable* table = stack.back();
        stack.pop_back();
        for (const lua::TableEntry& entry : *table) {
            if (entry.key.kind == lua::KeyKind::text) {
                if (entry.key.text == U"zone" || entry.key.text == U"zoneId") take(entry.value);
                if (entry.key.text == U"linkChildrenTZone") {
                    if (const auto* items = entry.value->as<lua::LuaTable>()) {
                        for (const lua::TableEntry& item : *items) take(item.value);
                    }
                }
            }
            if (const auto* child = entry.value->as<lua::LuaTable>()) stack.push_back(child);
        }
    }
    return highest;
}

std::int64_t next_zone_id(const editor::Editor& editor, const lua::LuaTable* zones) {
    std::int64_t highest = 0;
    if (zones != nullptr) {
        for (const lua::TableEntry* entry : zones->array_entries()) {
            const auto* zone = entry->value->as<lua::LuaTable>();
            const auto id = zone != nullptr ? _id(zone->value(U"zoneId")) : std::nullopt;
            if (!id)
                refuse<editor::EditorError>(
                    "Existing trigger zones need positive integer zoneId values before a zone can be added");
            highest = std::max(highest, *id);
        }
    }
    const lua::LuaTable& root = editor.document()->root();
    if (const lua::Node* coalition = field(root, U"coalition")) {
        const auto* sides = coalition->as<lua::LuaTable>();
        if (sides == nullptr) refuse<editor::EditorError>("Existing coalition field must be a table");
        for (const lua::TableEntry& side_entry : *sides) {
            const auto* side = side_entry.value->as<lua::LuaTable>();
            if (side == nullptr) refuse<editor::EditorError>("Existing coalition sides must be tables");
            const lua::Node* nav = field(*side, U"nav_points");
            if (nav == nullptr) continue;
            const auto* points = nav->as<lua::LuaTable>();
            if (points == nullptr || !points->all_keys_positive_integers()) {
                refuse<editor::EditorError>("Existing nav_points must be a table with positive integer indices");
            }
            for (const lua::TableEntry& point_entry : *points) {
                const auto* point = point_entry.value->as<lua::LuaTable>();
                const auto id = point != nullptr ? _id(point->value(U"id")) : std::nullopt;
                if (!id) {
                    refuse<editor::EditorError>(
                        "Existing navigation points need positive integer id values before a zone can be added");
                }
                highest = std::max(highest, *id);
            }
        }
    }
    highest = std::max(highest, highest_zone_reference(root));
    if (highest >= MAX_ZONE_ID) refuse<editor::EditorError>("No free zoneId remains");
    return highest + 1;
}

Text plain(const Decimal& v) { return lua::format_decimal(v); }

// The one-line table literal of a new zone, with the fields and defaults
// that the simulator's editor saves.
Text zone_text(std::int64_t id, TextView name, const Decimal& x, const Decimal& y, const Decimal& radius,
               std::span<const Point> vertices) {
    Text out = U"{ zoneId = " + lua::format_number(id) + U", name = " + lua::lua_quote(name) + U", radius = " +
               plain(radius) + U", color = { 1, 1, 1, 0.15 }, x = " + plain(x) + U", y = " + plain(y) +
               U", hidden = false, properties = {}, type = " + (vertices.empty() ? U"0" : U"2") + U", heading = 0";
    if (!vertices.empty()) {
        out += U", verticies = { ";
        for (std::size_t i = 0; i < vertices.size(); ++i) {
            if (i > 0) out += U", ";
            out += U"[" + lua::format_number(static_cast<std::int64_t>(i + 1)) + U"] = { x = " +
                   plain(vertices[i].first) + U", y = " + plain(vertices[i].second) + U" }";
        }
        out += U" }";
    }
    return out + U" }";
}

// Appends `entry` to `table` on a line of its own before the closing brace,
// with a comma after the last entry first when it has none.
void append_entry(const lua::LuaDocument& document, const lua::LuaTable& table, const Text& entry,
                  std::vector<lua::Patch>& patches) {
    if (auto comma = lua::separator_patch(document, table)) patches.push_back(std::move(*comma));
    const std::size_t at = document.close_start(table);
    patches.push_back(lua::Patch{at, at, U"\n" + entry + U",\n"});
}

// The patches that put a new zone in the innermost container that exists,
// creating the missing ones with it, and the new zone's index. A container
// key that holds nil is given the new table in place, since a second entry
// for the same key would not parse.
std::pair<std::vector<lua::Patch>, std::int64_t> insert_zone_patches(const editor::Editor& editor,
                                                                     const lua::LuaTable* zones, const Text& zone) {
    std::vector<lua::Patch> patches;
    const lua::LuaTable& root = editor.document()->root();
    const auto place = [&](const lua::LuaTable& parent, const char32_t* key, const Text& value) {
        const lua::TableEntry* existing = parent.get(key);
        if (existing != nullptr && existing->value->is_nil()) {
            patches.push_back(lua::node_patch(*editor.document(), existing->value, value));
        } else {
            append_entry(*editor.document(), parent, Text(key) + U" = " + value, patches);
        }
    };
    if (zones != nullptr) {
        const auto n = static_cast<std::int64_t>(zones->size()) + 1;
        append_entry(*editor.document(), *zones, U"[" + lua::format_number(n) + U"] = " + zone, patches);
        return {std::move(patches), n};
    }
    const Text new_zones = U"{ [1] = " + zone + U" }";
    const lua::Node* triggers = field(root, U"triggers");
    if (triggers == nullptr) {
        place(root, U"triggers", U"{ zones = " + new_zones + U" }");
    } else {
        // _zone_table has accepted the container: `triggers` is a table.
        place(*triggers->as<lua::LuaTable>(), U"zones", new_zones);
    }
    return {std::move(patches), 1};
}

Selector add_zone(editor::Editor& editor, const lua::LuaTable* zones, TextView name, const Decimal& x, const Decimal& y,
                  const Decimal& radius, std::span<const Point> vertices, ZoneShape shape) {
    const std::int64_t id = next_zone_id(editor, zones);
    auto [patches, index] = insert_zone_patches(editor, zones, zone_text(id, name, x, y, radius, vertices));
    editor.commit_patches(patches, "Add " + std::string(to_text(shape)) + " trigger zone " + u8(name));
    return selector_of(index);
}

// 10^k for a small k.
mpz_class power_of_ten(std::int64_t k) {
    mpz_class out;
    mpz_ui_pow_ui(out.get_mpz_t(), 10, static_cast<unsigned long>(k));
    return out;
}

// The ceiling of a non-negative value at six decimal places.
Decimal ceil_places(const Decimal& value) {
    if (value.exponent() >= -PLACES) return value.quantize(-PLACES);
    mpz_class q;
    mpz_class r;
    const mpz_class divisor = power_of_ten(-PLACES - value.exponent());
    mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), value.coefficient().get_mpz_t(), divisor.get_mpz_t());
    if (r != 0) q += 1;
    return Decimal::from_parts(false, std::move(q), -PLACES);
}

// The zone as the current read model has it, for a vertex edit.
ZoneInfo polygon_at(const editor::Editor& editor, const Selector& selector) {
    // Describing only this zone (with the ID and name counts of all) gives
    // the record describe_zones would, at the cost of one zone.
    const std::optional<ZoneInfo> found = describe_zone(editor, index_of(_zone_selector(selector)));
    if (!found) refuse<editor::EditorError>(std::string(NO_ZONE));
    const ZoneInfo& zone = *found;
    if (!zone.read_only_reason.empty()) refuse<editor::EditorError>(u8(zone.name) + ": " + zone.read_only_reason);
    if (zone.shape != ZoneShape::polygon)
        refuse<editor::EditorError>(u8(zone.name) + ": only polygon zones have vertices");
    return zone;
}

std::string where(const name_refs::NameReference& reference) {
    return name_refs::is_blocking(reference) ? "blocking" : "plain text";
}

// The hits of a scan that stop a zone rename: everything but the
// simulator's display copies of names; for a blank name only what blocks,
// since white space occurs in nearly every text.
std::vector<name_refs::NameReference> counted_hits(const name_refs::NameReferenceScan& scan, bool blank) {
    std::vector<name_refs::NameReference> out;
    for (const name_refs::NameReference& reference : scan.references) {
        if (reference.kind == name_refs::ReferenceKind::dictionary_name_mirror) continue;
        if (blank && !name_refs::is_blocking(reference)) continue;
        out.push_back(reference);
    }
    return out;
}

std::string zone_refusal_text(const editor::NameReferenceError::Scans& scans, bool current_name_blank) {
    static const name_refs::NameReferenceScan NONE;
    const auto get = [&](const char* key) -> const name_refs::NameReferenceScan& {
        const auto it = scans.find(key);
        return it == scans.end() ? NONE : it->second;
    };
    std::vector<std::string> parts;
    for (const auto& [key, label] : {std::pair<const char*, const char*>{"old", "the current name"},
                                     std::pair<const char*, const char*>{"new", "the new name"}}) {
        std::map<std::pair<name_refs::ReferenceKind, std::string>, std::uint64_t> sums;
        const bool blank = current_name_blank && std::string_view(key) == "old";
        for (const name_refs::NameReference& reference : counted_hits(get(key), blank)) {
            sums[{reference.kind, where(reference)}] += reference.count;
        }
        if (sums.empty()) continue;
        std::string detail;
        for (const auto& [kind_where, count] : sums) {
            if (!detail.empty()) detail += ", ";
            detail += std::string(name_refs::to_text(kind_where.first)) + " (" + kind_where.second +
                      "): " + std::to_string(count);
        }
        parts.push_back(std::string(label) + " occurs outside its declaration (" + detail + ")");
    }
    const std::vector<Text>& unscanned = !get("old").unscanned.empty() ? get("old").unscanned : get("new").unscanned;
    if (!unscanned.empty()) {
        parts.push_back(std::to_string(unscanned.size()) + " archive member(s) could not be scanned");
    }
    std::string message = "Zone rename refused: ";
    for (std::size_t i = 0; i < parts.size(); ++i) message += (i > 0 ? "; " : "") + parts[i];
    return message +
           ". Scripts and other members are never rewritten automatically; pass acknowledge_references=True to "
           "rename while leaving those references unchanged.";
}

}  // namespace

ZoneNameReferenceError::ZoneNameReferenceError(Scans scans_, bool current_name_blank)
    : editor::NameReferenceError(zone_refusal_text(scans_, current_name_blank), scans_) {}

Decimal detail::_decimal_input(const Number& value, const std::string& label) {
    const auto not_a_number = [&]() { refuse<editor::EditorError>(label + ": enter a finite decimal number"); };
    std::optional<Decimal> parsed = exact_input(value);
    // A text within 128 characters may still write an exponent beyond the
    // parser's bound ("1e99999999999999999999"). It is a decimal literal,
    // only one that cannot be rounded at the working precision; a zero stays
    // zero whatever its exponent.
    const auto* text = std::get_if<Text>(&value.value());
    if (!parsed && text != nullptr && text->size() <= fields::MAX_INPUT_CHARS) {
        const TextView trimmed = unicode::strip(*text);
        const std::size_t e = trimmed.find_first_of(U"eE");
        if (e != TextView::npos) {
            TextView exponent = trimmed.substr(e + 1);
            if (!exponent.empty() && (exponent.front() == U'+' || exponent.front() == U'-')) exponent.remove_prefix(1);
            const bool digits = !exponent.empty() && std::all_of(exponent.begin(), exponent.end(), [](char32_t c) {
                return c >= U'0' && c <= U'9';
            });
            const std::optional<Decimal> mantissa = digits ? Decimal::parse(trimmed.substr(0, e)) : std::nullopt;
            if (mantissa) {
                if (mantissa->is_zero()) return Decimal::from_parts(mantissa->is_negative(), 0, -PLACES);
                refuse<editor::EditorError>(label + ": use a finite value with at most 6 decimal places");
            }
        }
    }
    if (!parsed) not_a_number();
    const auto too_fine = [&]() {
        refuse<editor::EditorError>(label + ": use a finite value with at most 6 decimal places");
    };
    if (parsed->is_zero()) return Decimal::from_parts(parsed->is_negative(), 0, -PLACES);
    // Rounding to six places at 128 significant digits: a value whose
    // integer part alone needs more digits cannot be rounded there.
    if (parsed->adjusted() + 1 + PLACES > GEOMETRY_DIGITS) too_fine();
    // Below six places only zeros may follow; a coefficient shorter than the
    // places to drop cannot end in that many zeros (and is never scaled).
    if (parsed->exponent() < -PLACES && -PLACES - parsed->exponent() > parsed->digits()) too_fine();
    const Decimal rounded = parsed->quantize(-PLACES);
    if (rounded != *parsed) too_fine();
    return rounded;
}

Point detail::_vertex_center(std::span<const Point> vertices) {
    Decimal sx;
    Decimal sy;
    for (const Point& p : vertices) {
        sx = sx + p.first;
        sy = sy + p.second;
    }
    const Decimal n = dec(static_cast<std::int64_t>(vertices.size()));
    return {Decimal::divide(sx, n, GEOMETRY_DIGITS).quantize(-PLACES),
            Decimal::divide(sy, n, GEOMETRY_DIGITS).quantize(-PLACES)};
}

Decimal detail::_enclosing_radius(const Point& center, std::span<const Point> vertices) {
    Decimal farthest;
    for (const Point& p : vertices) {
        const Decimal dx = sub(p.first, center.first);
        const Decimal dy = sub(p.second, center.second);
        farthest = std::max(farthest, add(mul(dx, dx), mul(dy, dy)));
    }
    return ceil_places(Decimal::sqrt(farthest, GEOMETRY_DIGITS));
}

std::int64_t detail::_next_zone_id(const editor::Editor& editor) {
    return next_zone_id(editor, _zone_table(editor));
}

std::string zone_add_reason(const editor::Editor& editor) {
    try {
        next_zone_id(editor, _zone_table(editor));
    } catch (const editor::EditorError& e) {
        return e.what();
    }
    return {};
}

Text suggest_unique_zone_name(const editor::Editor& editor, TextView name) {
    editor::check_new_name(name);
    const std::set<Text> names = zone_names(_zone_table(editor));
    if (!names.contains(Text(name))) return Text(name);
    const std::size_t dash = name.rfind(U'-');
    const Text base(dash == TextView::npos ? name : name.substr(0, dash));
    for (std::uint64_t counter = 1;; ++counter) {
        Text candidate = base + U"-" + lua::format_number(static_cast<std::int64_t>(counter));
        if (!names.contains(candidate)) return candidate;
    }
}

Selector add_circle_zone(editor::Editor& editor, TextView name, const Number& x, const Number& y,
                         const Number& radius, std::optional<TextRef> expected_text) {
    check_stale(editor, expected_text);
    const lua::LuaTable* zones = _zone_table(editor);
    check_zone_name(zones, name);
    const Decimal cx = _decimal_input(x, "Zone X");
    const Decimal cy = _decimal_input(y, "Zone Y");
    const Decimal r = _decimal_input(radius, "Zone radius");
    check_coordinate(cx, "Zone X");
    check_coordinate(cy, "Zone Y");
    check_radius(r);
    if (!circle_fits(cx, cy, r)) refuse<editor::EditorError>(std::string(WHOLE_CIRCLE));
    return add_zone(editor, zones, name, cx, cy, r, {}, ZoneShape::circle);
}

Selector add_polygon_zone(editor::Editor& editor, TextView name, std::span<const std::pair<Number, Number>> vertices,
                          std::optional<TextRef> expected_text) {
    check_stale(editor, expected_text);
    const lua::LuaTable* zones = _zone_table(editor);
    check_zone_name(zones, name);
    if (vertices.size() != static_cast<std::size_t>(POLYGON_VERTEX_COUNT)) {
        refuse<editor::EditorError>("Polygon zones must have exactly " + std::to_string(POLYGON_VERTEX_COUNT) +
                                    " vertices. " + std::string(VERTEX_LIMIT_REASON));
    }
    std::vector<Point> points;
    points.reserve(vertices.size());
    for (const auto& [vx, vy] : vertices) {
        Decimal px = _decimal_input(vx, "Polygon vertex X");
        Decimal py = _decimal_input(vy, "Polygon vertex Y");
        check_coordinate(px, "Polygon vertex X");
        check_coordinate(py, "Polygon vertex Y");
        points.emplace_back(std::move(px), std::move(py));
    }
    _validate_polygon(points);
    const Point center = _vertex_center(points);
    const Decimal radius = _enclosing_radius(center, points);
    if (radius < dec(MIN_RADIUS) || radius > dec(MAX_RADIUS)) {
        refuse<editor::EditorError>("Polygon radius limit: the farthest vertex must be at least " +
                                    std::to_string(MIN_RADIUS) + " m and at most " + std::to_string(MAX_RADIUS) +
                                    " m from the vertex-mean center (a square needs sides of about 7.1 m or more)");
    }
    return add_zone(editor, zones, name, center.first, center.second, radius, points, ZoneShape::polygon);
}

bool rename_zone(editor::Editor& editor, const Selector& selector, TextView new_name, bool acknowledge_references,
                 std::optional<TextRef> expected_text) {
    check_stale(editor, expected_text);
    const Selector normalised = _zone_selector(selector);
    const lua::LuaTable* zones = _zone_table(editor);
    const std::int64_t index = index_of(normalised);
    const lua::Node* node = zones != nullptr && index <= static_cast<std::int64_t>(zones->size())
                                ? zones->value(index)
                                : nullptr;
    if (node == nullptr) refuse<editor::EditorError>(std::string(NO_ZONE));
    const auto* zone = node->as<lua::LuaTable>();
    const lua::Node* name_node = zone != nullptr ? zone->value(U"name") : nullptr;
    const auto* old_name = name_node != nullptr ? name_node->as<lua::LuaString>() : nullptr;
    if (old_name == nullptr) refuse<editor::EditorError>("Existing zone name must be a string");
    editor::check_new_name(new_name);
    if (old_name->value == new_name) return false;
    check_zone_name(zones, new_name, index);

    // The zone index is the group index (zones and groups share their
    // declarations): the editor's kept one answers.
    const Text names[] = {Text(old_name->value), Text(new_name)};
    std::vector<name_refs::NameReferenceScan> found = name_refs::scan_names(editor, names);
    name_refs::NameReferenceScan old_scan = std::move(found[0]);
    name_refs::NameReferenceScan new_scan = std::move(found[1]);
    const bool old_blank = unicode::is_blank(old_name->value);
    const bool hits = !counted_hits(old_scan, old_blank).empty() || !counted_hits(new_scan, false).empty();
    const bool blocked = old_scan.blocked() || new_scan.blocked();
    if ((hits || blocked) && !acknowledge_references) {
        editor::NameReferenceError::Scans scans;
        scans.emplace("old", std::move(old_scan));
        scans.emplace("new", std::move(new_scan));
        throw ZoneNameReferenceError(std::move(scans), old_blank);
    }
    std::string suffix;
    if (blocked) {
        suffix = " (script references not updated)";
    } else if (hits) {
        suffix = " (text references not updated)";
    }
    const lua::Patch patch{editor.document()->start(old_name), editor.document()->end(old_name),
                           lua::lua_quote(new_name)};
    return editor.commit_patches(std::span<const lua::Patch>(&patch, 1),
                                 "Rename trigger zone " + u8(old_name->value) + ARROW + u8(new_name) + suffix);
}

bool move_polygon_vertex(editor::Editor& editor, const Selector& selector, std::int64_t index, const Number& x,
                         const Number& y, std::optional<TextRef> expected_text) {
    check_stale(editor, expected_text);
    const ZoneInfo info = polygon_at(editor, selector);
    if (!info.vertex_edit_reason.empty()) refuse<editor::EditorError>(u8(info.name) + ": " + info.vertex_edit_reason);
    if (index < 1 || index > POLYGON_VERTEX_COUNT)
        refuse<editor::EditorError>("Vertex index must be an existing 1-based vertex number");
    const auto* zone = _zone_table(editor)->value(index_of(info.selector))->as<lua::LuaTable>();
    const Geometry g = _geometry(editor, *zone, ZoneShape::polygon);
    const auto at = static_cast<std::size_t>(index - 1);
    // A coordinate given back as stored is the stored one, whatever its
    // decimal places (missions written elsewhere carry ten or more): moving
    // a vertex along one axis keeps the other axis's literal as it is. Only
    // a changed coordinate is held to the input rule.
    const auto coordinate = [](const Number& given, const Decimal& stored, const char* label) {
        if (const std::optional<Decimal> exact = exact_input(given); exact && *exact == stored) return stored;
        return _decimal_input(given, label);
    };
    const Decimal vx = coordinate(x, g.vertices[at].first, "Vertex X");
    const Decimal vy = coordinate(y, g.vertices[at].second, "Vertex Y");
    if (g.vertices[at].first == vx && g.vertices[at].second == vy) return false;
    std::vector<Point> moved = g.vertices;
    moved[at] = {vx, vy};
    _validate_polygon(moved);
    const Point center = _vertex_center(moved);

    std::vector<lua::Patch> patches;
    const auto replace = [&](const lua::LuaNumber* node, const Decimal& before, const Decimal& after) {
        if (before != after) patches.push_back(lua::node_patch(*editor.document(), node, plain(after)));
    };
    replace(g.vertex_nodes[at].first, g.vertices[at].first, vx);
    replace(g.vertex_nodes[at].second, g.vertices[at].second, vy);
    replace(g.x_node, g.x, center.first);
    replace(g.y_node, g.y, center.second);
    std::sort(patches.begin(), patches.end(), [](const lua::Patch& a, const lua::Patch& b) { return a.start < b.start; });
    return editor.commit_patches(patches, "Move vertex " + std::to_string(index) + " of " + u8(info.name));
}

void insert_polygon_vertex(editor::Editor& editor, const Selector& selector, std::int64_t /*index*/,
                           const Number& /*x*/, const Number& /*y*/, std::optional<TextRef> expected_text) {
    check_stale(editor, expected_text);
    const ZoneInfo info = polygon_at(editor, selector);
    refuse<editor::EditorError>(u8(info.name) + ": " + std::string(VERTEX_COUNT_REASON));
}

void delete_polygon_vertex(editor::Editor& editor, const Selector& selector, std::int64_t /*index*/,
                           std::optional<TextRef> expected_text) {
    check_stale(editor, expected_text);
    const ZoneInfo info = polygon_at(editor, selector);
    refuse<editor::EditorError>(u8(info.name) + ": " + std::string(VERTEX_COUNT_REASON));
}

}  // namespace quorvane::zones

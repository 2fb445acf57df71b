// Trigger zones of the `mission` table: the read model with a stated reason
// for everything that cannot be done with each zone, the zone form's edits of
// a circle's centre and radius or a polygon's centre, the structural reasons
// that forbid a deletion, and the dialogs' edits: adding a circle or a
// four-vertex polygon, renaming a zone after a scan of its old and new
// names, and moving one vertex of a four-vertex polygon.
//
// Zones live under triggers.zones[1..n]. What this editor cannot interpret
// (linked or relative-coordinate zones, unknown shapes, duplicate IDs or
// names, malformed geometry) is kept read-only with a reason. A field edit,
// a vertex move or a rename only replaces the spans of existing literals; an
// add appends one entry (creating `triggers` and `zones` when missing);
// every other byte stays. Inserting or deleting a vertex is always refused:
// only four-point polygons are edited, as the simulator's editor does.
//
// The dialog edits take `expected_text`, the mission text their plan was
// read from, and refuse with "Stale plan: ..." when it no longer holds; each
// accepted edit is one history step, and every refusal (EditorError, or
// ZoneNameReferenceError for a rename that an acknowledgement can lift)
// leaves the editor unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <gmpxx.h>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/editor/fields.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/editor/name_refs.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"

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
using Selector = fields::FieldPath;

// One trigger zone as the window and the dialogs see it.
// The shape of a zone as read: a circle (`type` 0 or absent), a polygon
// (`type` 2), or anything else.
enum class ZoneShape { circle, polygon, unsupported };

// "circle", "polygon" or "unsupported".
std::string_view to_text(ZoneShape shape);

struct ZoneInfo {
    Selector selector;
    std::optional<std::int64_t> id;
    // The stored name, "(unnamed zone)" when it is no text, or
    // "(invalid zone {index})" for an entry that is no table.
    Text name;
    ZoneShape shape = ZoneShape::unsupported;
    // Empty for a read-only zone.
    std::vector<fields::FieldSpec> fields;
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

// Every zone in key order; empty when `triggers` or its `zones` is absent.
// Refuses (EditorError) only for a malformed container.
std::vector<ZoneInfo> describe_zones(const editor::Editor& editor);

// Sets zone centres and circle radii from typed texts, in one history step
// labelled "Edit geometry of {count} trigger zone(s)", or refuses the whole
// batch. A path given twice keeps its first position and its last text.
// Nothing is recorded when no literal changes.
bool apply_zone_fields(editor::Editor& editor, std::span<const std::pair<fields::FieldPath, Text>> changes);
bool apply_zone_fields(editor::Editor& editor, const std::vector<std::pair<fields::FieldPath, std::string>>& changes);

// The zone table and its structural rules, as the deletions read them.

// Each requested index mapped to its structural refusal text or "".
std::map<std::int64_t, std::string> _delete_reasons(const lua::LuaTable& zones, std::span<const std::int64_t> indexes);

// The `zones` table, nullptr when absent, or a refusal.
const lua::LuaTable* _zone_table(const editor::Editor& editor);

// The three-key selector of a zone or a path, or a refusal.
Selector _zone_selector(const ZoneInfo& zone);
Selector _zone_selector(const fields::FieldPath& path);

// The zone ID stored in `node`, or nothing.
std::optional<std::int64_t> _id(const lua::Node* node);

// The empty text when the zone may be deleted under the structural rules,
// otherwise the refusal text. A malformed selector is refused.
std::string zone_delete_reason(const editor::Editor& editor, const Selector& selector);

// ---------------------------------------------------------------------------
// Add, rename and vertex edits

// A coordinate or radius given to an add or a vertex move: an integer, an
// exact decimal, a finite double (read through its shortest round-trip
// text, so 0.1 is one tenth) or a typed text (UTF-8 or Text). A boolean is
// no number.
class Number {
public:
    using Value = std::variant<decimal::Decimal, mpz_class, double, Text>;

    Number(decimal::Decimal value) : value_(std::move(value)) {}  // NOLINT: implicit by design
    Number(mpz_class value) : value_(std::move(value)) {}         // NOLINT
    Number(double value) : value_(value) {}                       // NOLINT
    Number(Text value) : value_(std::move(value)) {}              // NOLINT
    Number(const char32_t* value) : value_(Text(value)) {}        // NOLINT
    Number(std::string_view utf8) : value_(text::from_utf8(utf8)) {}  // NOLINT
    Number(const char* utf8) : Number(std::string_view(utf8)) {}      // NOLINT
    template <lua::detail::KeyInteger I>
    Number(I value) : value_(as_mpz(value)) {}  // NOLINT
    Number(bool) = delete;

    const Value& value() const { return value_; }

private:
    template <class I>
    static mpz_class as_mpz(I value) {
        if constexpr (std::is_signed_v<I>) {
            return mpz_class(std::to_string(static_cast<long long>(value)));
        } else {
            return mpz_class(std::to_string(static_cast<unsigned long long>(value)));
        }
    }
    Value value_;
};

// A rename refused because the current or the new zone name occurs outside
// its declaration, or a member could not be searched. `scans` holds the scan
// of the current name under "old" and of the requested name under "new";
// the message gives counts by reference kind only. For a current name that
// is blank, only its blocking hits count.
class ZoneNameReferenceError : public editor::NameReferenceError {
public:
    explicit ZoneNameReferenceError(Scans scans_, bool current_name_blank = false);
};

// Appends a circle zone with the next free zone ID; returns its selector.
// One step labelled "Add circle trigger zone {name}".
Selector add_circle_zone(editor::Editor& editor, TextView name, const Number& x, const Number& y,
                         const Number& radius, std::optional<TextRef> expected_text = std::nullopt);

// Appends a four-vertex polygon (vertices in the order given, either
// winding) whose centre is the vertex mean rounded half-even to six decimal
// places and whose radius is the smallest multiple of 0.000001 that reaches
// the farthest vertex; returns its selector. One step labelled "Add polygon
// trigger zone {name}".
Selector add_polygon_zone(editor::Editor& editor, TextView name, std::span<const std::pair<Number, Number>> vertices,
                          std::optional<TextRef> expected_text = std::nullopt);

// Renames one zone after scanning the mission for its current and its new
// name; refuses with ZoneNameReferenceError when either occurs elsewhere
// (the simulator's dictionary copies of names aside) or a member could not
// be searched, unless `acknowledge_references`. A name equal to the current
// one records nothing.
bool rename_zone(editor::Editor& editor, const Selector& selector, TextView new_name,
                 bool acknowledge_references = false, std::optional<TextRef> expected_text = std::nullopt);

// Moves vertex `index` (1-based) of a four-vertex polygon and recentres the
// zone on its vertex mean; the stored radius stays. One step labelled "Move
// vertex {index} of {name}"; a move to the current point records nothing.
bool move_polygon_vertex(editor::Editor& editor, const Selector& selector, std::int64_t index, const Number& x,
                         const Number& y, std::optional<TextRef> expected_text = std::nullopt);

// Always refused: the simulator's editor edits only four-point polygons.
void insert_polygon_vertex(editor::Editor& editor, const Selector& selector, std::int64_t index, const Number& x,
                           const Number& y, std::optional<TextRef> expected_text = std::nullopt);
void delete_polygon_vertex(editor::Editor& editor, const Selector& selector, std::int64_t index,
                           std::optional<TextRef> expected_text = std::nullopt);

// The name the simulator's editor would store for `name`: the name itself
// when no zone has it, else "{base}-{n}" with the smallest free n from 1,
// the base being the part before the last "-". Not held to the name length.
Text suggest_unique_zone_name(const editor::Editor& editor, TextView name);

// The empty text when a zone can be added, else the refusal an add would
// raise for the mission as it is (names and geometry aside).
std::string zone_add_reason(const editor::Editor& editor);

}  // namespace quorvane::zones

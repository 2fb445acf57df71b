// The placement's own pieces: the normalised request, the census and the
// ID and name rules, the inserted texts and their patches, the plan, the
// analysis of one editor state with the memo of its last plan, and the
// aircraft copy source. Only the placement's sources, tests and benchmark
// include this header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quorvane/core/editor/aircraft_ids.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/name_refs.hpp"
#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/edits/placement.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::placement::detail {

// Text conversions of the module's sources.
using text::u8;
inline Text t(std::string_view utf8) { return text::from_utf8(utf8); }

// The normalised arguments of one call.
struct Request {
    std::string side;
    std::int64_t country_id = 0;
    std::string category;
    Text unit_type;
    decimal::Decimal x;
    decimal::Decimal y;
    std::int64_t count = 1;
    decimal::Decimal heading;
    std::optional<Text> name;
    std::optional<Text> skill;  // always absent for a static
    std::optional<Text> static_category;
    std::optional<decimal::Decimal> altitude;
    std::optional<std::string> alt_type;  // aircraft only
    std::optional<decimal::Decimal> speed;

    bool operator==(const Request&) const = default;
};

// The number rule: "{label} must be a number", "{label} must be finite",
// "{label} is outside the allowed range{detail}" (the limit itself passes).
decimal::Decimal _decimal(const Number& value, std::string_view label, const decimal::Decimal& limit,
                          std::string_view detail = {});

// The request normalisation; refuses with EditorError.
Request _normalize(const PlacementArgs& args);

// ---------------------------------------------------------------------------
// Census, IDs and names

// One walk over the groups: the largest integral group and unit IDs (0 when
// there is none), every string group and unit name, and whether a group ID
// or a unit ID occurs twice.
struct Census {
    mpz_class group_max = 0;
    mpz_class unit_max = 0;
    std::set<Text> names;
    bool duplicate_ids = false;
};

// The IDs that references of the mission name: integral numbers under
// `groupId` or anywhere inside a group list (`groupsForEmbarking`,
// `distribution`, `groupsOnBoard`) are group values; under `unitId`,
// `helipadId` or `linkUnit` unit values.
struct KeyIdSets {
    std::set<mpz_class> groups;
    std::set<mpz_class> units;
};

// The IDs of a new group of `count` units.
struct NewIds {
    std::int64_t group_id = 0;
    std::vector<std::int64_t> unit_ids;
};

// A group name and the unit names derived from it.
struct NewNames {
    Text group_name;
    std::vector<Text> unit_names;
};

// The label of the default group name of a category ("Vehicle group").
std::string_view default_name_label(std::string_view category);

Census _census(const lua::LuaTable& root);
KeyIdSets _key_id_sets(const lua::LuaTable& root);
// "No free group or unit IDs remain" past MAX_ID.
NewIds plan_ids(const Census& census, std::int64_t count);
// The name rule: a given name, or the first free default name. `blocked`
// tells whether the name-reference scan of a name blocks; `all_blocked`
// says that every name is blocked (a member was left unscanned), so no
// default candidate is tried.
NewNames choose_names(const std::optional<Text>& given, std::string_view category, std::int64_t count,
                      const std::set<Text>& used, const std::function<bool(const Text&)>& blocked, bool all_blocked);

// ---------------------------------------------------------------------------
// Inserted texts (one line each)

// The empty task of a new route point.
inline constexpr std::u32string_view COMBO_TASK = U"{ id = \"ComboTask\", params = { tasks = {} } }";

// The head of an inserted entry: an array index or a bare key name.
using EntryHead = std::variant<std::int64_t, std::string>;

// The patches that add `entry` at the end of `table`: a "," after a last
// entry without a separator, then at the closing brace the line ending, the
// head, " = ", the entry, "," and the line ending (CR LF when the mission
// text holds one anywhere, else LF).
std::vector<lua::Patch> _append_patches(const lua::LuaDocument& mission, const lua::LuaTable& table, TextView entry,
                                        const EntryHead& head);

// The unit text of a ground placement; `observed` gives the copied field
// literals (nullptr for a type observed nowhere). Appends the sentence of a
// defaulted field. A static without a category refuses.
Text _unit_text(const Request& req, const catalog::MissionUnitType* observed, std::int64_t unit_id,
                const Text& unit_name, const decimal::Decimal& x, const decimal::Decimal& y,
                std::vector<std::string>& sentences);
// The route of a ground group: one point at (x, y).
Text _route_text(std::string_view category, const decimal::Decimal& x, const decimal::Decimal& y);
// The group text of a ground placement.
Text _group_text(const Request& req, std::int64_t group_id, const Text& group_name, const std::vector<Text>& units,
                 const decimal::Decimal& x, const decimal::Decimal& y);

// The exact integer of a number node whose value is integral; else none.
std::optional<mpz_class> integral(const lua::Node* node);

// ---------------------------------------------------------------------------
// Writing one-line texts

// "{ k = v, k = v }" from (key, value) pairs; "{}" without any.
class Fields {
public:
    Fields& add(std::string_view key, const Text& value);
    Fields& add(std::string_view key, std::u32string_view value) { return add(key, Text(value)); }
    Fields& add(std::string_view key, const char32_t* value) { return add(key, Text(value)); }
    Text text() const;

private:
    Text body_;
};

// "{ [1] = a, [2] = b }"; "{}" without entries.
Text array_text(const std::vector<Text>& entries);
Text number_text(const decimal::Decimal& value);
Text number_text(std::int64_t value);

// The one-literal rule: the source text must parse as one string, number
// or boolean literal with nothing after it, else "An observed value is not
// a single literal; placement refused".
void _scalar_literal(TextView source);
bool is_single_literal(TextView source);

// ---------------------------------------------------------------------------
// What a plan reads of the catalogs

// Everything a plan reads of the installation catalog and the harvest for
// one request: equal views give equal plans, so the memo compares views,
// never addresses of catalogs that a caller may replace in place.
struct SourceView {
    bool catalog = false;
    std::optional<Text> country_name;  // the catalog's name of the requested country
    bool harvest = false;
    std::vector<catalog::HarvestedUnitType> harvested;  // the harvest's types of the requested name
    bool harvest_complete = true;
    std::string harvest_reason;  // why the harvest is incomplete

    bool operator==(const SourceView&) const = default;
};
SourceView source_view(const Request& req, const catalog::InstallCatalog* catalog,
                       const catalog::TypeCatalog* harvest);

// Why a harvest is incomplete: counts and class names only.
std::string _incomplete_reason(const catalog::TypeCatalog& harvest);

// ---------------------------------------------------------------------------
// The plan

struct Plan {
    Request req;
    std::int64_t group_id = 0;
    Text group_name;
    std::vector<std::int64_t> unit_ids;
    std::vector<Text> unit_names;
    std::vector<Position> positions;
    bool created_country = false;
    bool created_category = false;
    bool unverified = false;
    catalog::Provenance type_provenance;
    std::vector<std::string> assumptions;
    std::string label;
    std::vector<lua::Patch> patches;
    std::vector<Text> onboard_nums;
    std::vector<Text> callsigns;
};

// The request, allow flag, label, catalog views and undo budget one plan
// was made for.
struct Memo {
    Request req;
    bool allow = false;
    std::optional<std::string> label;
    SourceView sources;
    std::uint64_t history_budget = 0;
    Plan plan;
};

// The analyses of one editor state, each made on first use from the
// editor's document of that moment and kept; and the memo of the last plan.
// It never holds the editor or its document. Callers hold `mutex` while they
// use it.
class State {
public:
    std::mutex mutex;
    std::optional<Memo> last;

    const Census& census(const editor::Editor& editor);
    const catalog::MissionTypes& observation(const editor::Editor& editor);
    const KeyIdSets& key_sets(const editor::Editor& editor);
    // The targets of the ID diagnostics that are integers.
    const std::set<std::int64_t>& diagnostic_targets(const editor::Editor& editor);
    const name_refs::NameReferenceIndex& reference_index(const editor::Editor& editor);
    // The UTF-8 size of the mission text, and whether UTF-8 can encode it.
    text::Utf8Size text_encoding(const editor::Editor& editor);

  private:
    std::optional<Census> census_;
    std::optional<catalog::MissionTypes> observation_;
    std::optional<KeyIdSets> key_sets_;
    std::optional<std::set<std::int64_t>> targets_;
    std::optional<name_refs::NameReferenceIndex> index_;
    std::optional<text::Utf8Size> encoding_;
};

// The editor's analysis state for its current revision.
std::shared_ptr<State> _state_for(const editor::Editor& editor);

// How many analyses (census, observation, key sets, diagnostics, reference
// index) and plans have been made in this process: tests count them.
std::uint64_t analyses_made();
std::uint64_t plans_built();

// The plan for a request (the memo's when it is equal). The step it plans
// must fit `history_budget` (tests pass a smaller one than the editor's).
Plan _plan(const editor::Editor& editor, TextRef expected_text, const PlacementArgs& args,
           std::uint64_t history_budget = editor::MAX_HISTORY_BYTES);

// ---------------------------------------------------------------------------
// Aircraft

// The values one observed aircraft gives a new group, each a literal's
// exact source text.
struct AirSource {
    std::optional<std::int64_t> country_id;
    Text fuel;
    Text chaff;
    Text flare;
    std::optional<Text> livery;
    std::vector<std::pair<std::string, Text>> group_fields;  // task, frequency, modulation, communication
    std::optional<Text> route_task;
};

// The observed type and the source of an aircraft placement, or a refusal.
// Appends the copy-source sentences of the chosen source.
std::pair<const catalog::MissionUnitType*, AirSource> _air_source(const editor::Editor& editor, State& state,
                                                                  const Request& req,
                                                                  std::vector<std::string>& sentences, bool allow,
                                                                  const SourceView& sources);

// The callname list of a western country (none for an eastern one), or a
// refusal. `country` is the country table the mission holds, or nullptr.
std::optional<std::vector<aircraft_ids::Callname>> _western_callnames(const editor::Editor& editor,
                                                                     const Request& req, const SourceView& sources,
                                                                     const lua::LuaTable* country);

// One identity per new unit, in unit order.
std::vector<aircraft_ids::AircraftIdentity> _air_identities(
    const editor::Editor& editor, const Request& req, const SourceView& sources, const lua::LuaTable* country,
    const std::optional<std::vector<aircraft_ids::Callname>>& callnames);

Text _air_unit_text(const Request& req, const AirSource& source, const aircraft_ids::AircraftIdentity& identity,
                   std::int64_t unit_id, const Text& unit_name, const decimal::Decimal& x, const decimal::Decimal& y,
                   std::vector<std::string>& sentences);
Text _air_group_text(const Request& req, const AirSource& source, std::int64_t group_id, const Text& group_name,
                    const std::vector<Text>& units, const decimal::Decimal& x, const decimal::Decimal& y,
                    std::vector<std::string>& sentences);
// Appends the fixed sentences of every aircraft placement.
void _air_assumptions(const Request& req, std::vector<std::string>& sentences);

}  // namespace quorvane::placement::detail

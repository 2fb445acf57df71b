// The placement's own pieces: the plan, the analysis of one editor state
// with the memo of its last plan, the aircraft copy source and the writing
// helpers of the inserted texts. Only the placement's sources and tests
// include this header.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/core/editor/aircraft_ids.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/name_refs.hpp"
#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/edits/placement.hpp"

namespace quorvane::placement::detail {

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
void check_single_literal(TextView source);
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
std::string incomplete_reason(const catalog::TypeCatalog& harvest);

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

// The request, allow flag, label and catalog views one plan was made for.
struct Memo {
    Request req;
    bool allow = false;
    std::optional<std::string> label;
    SourceView sources;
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
std::shared_ptr<State> state_for(const editor::Editor& editor);

// How many analyses (census, observation, key sets, diagnostics, reference
// index) and plans have been made in this process: tests count them.
std::uint64_t analyses_made();
std::uint64_t plans_built();

// The plan for a request (the memo's when it is equal).
Plan plan(const editor::Editor& editor, TextRef expected_text, const PlacementArgs& args);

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
std::pair<const catalog::MissionUnitType*, AirSource> air_source(const editor::Editor& editor, State& state,
                                                                  const Request& req,
                                                                  std::vector<std::string>& sentences, bool allow,
                                                                  const SourceView& sources);

// The callname list of a western country (none for an eastern one), or a
// refusal. `country` is the country table the mission holds, or nullptr.
std::optional<std::vector<aircraft_ids::Callname>> western_callnames(const editor::Editor& editor,
                                                                     const Request& req, const SourceView& sources,
                                                                     const lua::LuaTable* country);

// One identity per new unit, in unit order.
std::vector<aircraft_ids::AircraftIdentity> air_identities(
    const editor::Editor& editor, const Request& req, const SourceView& sources, const lua::LuaTable* country,
    const std::optional<std::vector<aircraft_ids::Callname>>& callnames);

Text air_unit_text(const Request& req, const AirSource& source, const aircraft_ids::AircraftIdentity& identity,
                   std::int64_t unit_id, const Text& unit_name, const decimal::Decimal& x, const decimal::Decimal& y,
                   std::vector<std::string>& sentences);
Text air_group_text(const Request& req, const AirSource& source, std::int64_t group_id, const Text& group_name,
                    const std::vector<Text>& units, const decimal::Decimal& x, const decimal::Decimal& y,
                    std::vector<std::string>& sentences);
// Appends the fixed sentences of every aircraft placement.
void air_assumptions(const Request& req, std::vector<std::string>& sentences);

}  // namespace quorvane::placement::detail

// Placement of one new group: a vehicle, ship or static group on the ground
// or sea, or a plane or helicopter group in the air, copied from an aircraft
// of the same type that the open mission holds.
//
// `add_group` inserts the group in exactly one history step; `describe_add_group`
// takes the same arguments and computes the very same plan without a change
// (the same refusal, IDs, names, positions and assumption sentences). Both
// run one plan that makes every check and every ID, name and text decision
// (the arguments normalised first, each one checked in a fixed
// order, the first failing rule refusing with its English message); a
// placement only inserts new table entries, and one comma where a last entry
// has none, so every other character of the mission text stays. The
// analyses a plan reads (the group census, the observed unit types, the IDs
// that references name, the ID diagnostics and the name-reference index) are
// made once per editor state and kept by the editor with the last plan, so a
// preview followed by the placement with the same arguments analyses the
// mission once and commits exactly the previewed text. Also here: the
// constants the placement dialog reads and the altitude limit of an aircraft
// placement.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gmpxx.h>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/lua/lua.hpp"

namespace quorvane::placement {

inline constexpr std::array<std::string_view, 2> AIRCRAFT_CATEGORIES = {"plane", "helicopter"};
inline constexpr std::array<std::string_view, 2> AIR_ALT_TYPES = {"BARO", "RADIO"};
inline constexpr std::int64_t AIR_MAX_BARO_ALTITUDE = 10000;
inline constexpr std::int64_t AIR_MAX_RADIO_ALTITUDE = 1200;
// 8000 km/h in m/s: 8000 / 3.6 at 28 significant digits, half-even.
inline constexpr std::string_view AIR_MAX_SPEED = "2222.222222222222222222222222";
inline constexpr std::int64_t AIR_MAX_UNITS = 4;
inline constexpr std::string_view DEFAULT_SKILL = "Average";
inline constexpr std::array<std::string_view, 5> GROUND_SKILLS = {"Average", "Good", "High", "Excellent", "Random"};
inline constexpr std::int64_t MAX_COORDINATE = 10000000;
inline constexpr std::size_t MAX_NAME_CHARS = 120;
inline constexpr std::int64_t MAX_UNITS = 16;
inline constexpr std::array<std::string_view, 3> PLACEABLE_CATEGORIES = {"vehicle", "ship", "static"};
inline constexpr std::int64_t UNIT_SPACING = 40;
inline constexpr std::int64_t DEFAULT_SHIP_FREQUENCY = 127500000;
inline constexpr std::string_view VEHICLE_TASK = "Ground Nothing";
// The largest absolute heading in radians: 2*pi + 1e-9 in double precision,
// read from its shortest round-trip text.
inline constexpr std::string_view MAX_HEADING = "6.283185308179586";

// A number argument: an integer, a floating-point value (taken as the exact
// decimal of its shortest round-trip text) or an exact decimal. A boolean is
// refused ("{label} must be a number").
using Number = std::variant<mpz_class, double, decimal::Decimal, bool>;

// The highest altitude of an altitude type: 1200 m for "RADIO", 10000 m for
// "BARO"; anything else refuses with "alt_type must be one of BARO, RADIO".
decimal::Decimal air_altitude_limit(std::string_view alt_type);

// The arguments of one placement as the caller gives them.
struct PlacementArgs {
    Text side;
    // An integer; a boolean is not one.
    std::variant<std::int64_t, bool> country_id = std::int64_t{0};
    Text category;
    Text unit_type;
    Number x = mpz_class(0);
    Number y = mpz_class(0);
    std::variant<std::int64_t, bool> count = std::int64_t{1};
    Number heading = 0.0;
    std::optional<Text> name;
    std::optional<Text> skill = Text(U"Average");
    std::optional<Text> static_category;
    std::optional<Number> altitude;
    std::optional<Text> alt_type;
    std::optional<Number> speed;
    // The installation catalog, or none: it names a country that the
    // mission lacks (without it such a placement is refused).
    const catalog::InstallCatalog* catalog = nullptr;
    // Lets a ground type observed nowhere, or a type of an incomplete
    // harvest, be placed unverified; refused for aircraft.
    bool allow_unverified_type = false;
    // The history label; absent or empty gives "Place {category} group
    // {group_name}".
    std::optional<std::string> label;
    // The harvest, or none: copied values for a ground type that the open
    // mission does not hold; never a source for aircraft.
    const catalog::TypeCatalog* type_catalog = nullptr;
};

// ---------------------------------------------------------------------------
// Placing a group

// A position in mission metres.
using Position = std::pair<decimal::Decimal, decimal::Decimal>;

// What one `add_group` call added.
struct PlacedGroup {
    std::string side;
    std::int64_t country_id = 0;
    std::string category;
    std::int64_t group_id = 0;
    Text group_name;
    std::vector<std::int64_t> unit_ids;
    std::vector<Text> unit_names;
    Text unit_type;
    bool created_country = false;   // a new country entry was written
    bool created_category = false;  // a new category table was written
    bool unverified_type = false;
    std::vector<std::string> assumptions;
    catalog::Provenance type_provenance;
    std::vector<Text> onboard_nums;  // aircraft only
    std::vector<Text> callsigns;     // aircraft only: a western name or an eastern number

    bool operator==(const PlacedGroup&) const = default;
};

// What `add_group` would do on the same editor state: its refusal, or what
// it would add (every other field empty when refused).
struct PlacementPreview {
    std::optional<std::string> refusal;
    std::string side;
    std::optional<std::int64_t> country_id;
    std::string category;
    Text unit_type;
    std::optional<std::int64_t> group_id;
    Text group_name;
    std::vector<std::int64_t> unit_ids;
    std::vector<Text> unit_names;
    std::vector<Position> positions;
    bool created_country = false;
    bool created_category = false;
    bool unverified_type = false;
    std::vector<std::string> assumptions;
    std::optional<catalog::Provenance> type_provenance;
    std::string history_label;
    std::vector<Text> onboard_nums;
    std::vector<Text> callsigns;

    bool ok() const { return !refusal.has_value(); }
    bool operator==(const PlacementPreview&) const = default;
};

// Places one new group as one history step and returns what it added.
// `expected_text` is the mission text the placement was prepared on; a
// changed text refuses ("Stale plan: the mission text changed since the
// placement was prepared"). Every refusal is an EditorError, and the editor
// is then unchanged.
PlacedGroup add_group(editor::Editor& editor, TextRef expected_text, const PlacementArgs& args);

// The same plan without a change: its refusal as `refusal`, else what the
// placement would add. Only the editor's placement analysis is filled.
PlacementPreview describe_add_group(const editor::Editor& editor, TextRef expected_text, const PlacementArgs& args);

// Makes the placement analysis of the editor's current state (the ID
// diagnostics, the name reference index, the census, the key sets, the
// observed types) that every preview and placement of that state reads, so
// that the first preview finds it made. A part that fails is left for the
// preview to meet. Once `stop` is asked no further part starts (what is made
// stays, whole). Only reads the editor (the access of a preview).
void prepare_placement(const editor::Editor& editor, std::stop_token stop = {});

}  // namespace quorvane::placement

// What the group moves (spatial.cpp) share with the start-point move
// (start_point.cpp) and their tests: selection, typed and stored numbers,
// bounds, incoming links, the commit and the token lists. Not for callers
// outside these modules.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/edits/spatial.hpp"
#include "quorvane/core/lua/lua.hpp"

namespace quorvane::spatial::detail {

// Significant digits of the decimal geometry arithmetic.
inline constexpr int PRECISION = 160;
// A computed coordinate is rounded to 10^COORDINATE_EXPONENT m (and a turned
// heading near 0 to as many radians).
inline constexpr std::int64_t COORDINATE_EXPONENT = -9;
// Radians: the slack of the heading range check and the static comparison.
inline constexpr double HEADING_TOLERANCE = 1e-9;
inline constexpr std::array<std::string_view, 3> POSITION_TOKENS = {"offset", "position", "coord"};
inline constexpr std::array<std::string_view, 9> ORIENTATION_TOKENS = {
    "psi", "heading", "orient", "course", "yaw", "angle", "rotat", "bearing", "azimuth"};

// A text key case-folded (UTF-8); empty for another key.
std::string folded_key(const lua::KeyRef& key);
// True when `folded` contains one of the tokens.
template <std::size_t N>
bool has_token(std::string_view folded, const std::array<std::string_view, N>& tokens) {
    for (std::string_view token : tokens) {
        if (folded.find(token) != std::string_view::npos) return true;
    }
    return false;
}

// The selected groups, with the duplicate-ID checks.
std::vector<editor::GroupInfo> _selection(const editor::Editor& editor, std::span<const editor::GroupRef> selectors);
// How many groups of the mission hold each integer group ID and how many
// units each integer unit ID: what the duplicate-ID checks of a selection
// read. A view of the counts kept for the editor's document, which it keeps
// alive (no copy of them is made).
struct IdCounts {
    std::shared_ptr<const void> kept;
    const std::map<std::int64_t, int>* groups = nullptr;
    const std::map<double, int>* units = nullptr;
};
IdCounts _id_counts(const editor::Editor& editor);
// `_selection` with the counts of the editor's current state.
std::vector<editor::GroupInfo> _selection(const editor::Editor& editor, std::span<const editor::GroupRef> selectors,
                                          const IdCounts& counts);

// A typed number as an exact decimal within +-limit.
decimal::Decimal _input(const Number& value, const std::string& label, std::int64_t limit);

// True when a number has the digits and exponent a source literal may have.
bool supported_source_number(const decimal::Decimal& value);
// A mission number literal as an exact decimal within the source limits.
decimal::Decimal _source_number(const editor::Editor& editor, const lua::Node* node, const std::string& label);

// Refuses a magnitude beyond MAX_COORDINATE.
void _check_coordinate(const decimal::Decimal& value, const std::string& label);

// The unit IDs and group IDs that link fields anywhere in the mission name.
// Where those fields stand is kept with the editor for its document and
// followed through its changes, so that the answer for a changed document
// costs what the changes touched.
struct Links {
    std::set<std::int64_t> units;
    std::set<std::int64_t> groups;
};
Links _incoming_links(const editor::Editor& editor);
// How many times a document was walked whole for its link fields.
std::uint64_t link_walk_count();
// `describe_transform` with the links and the counts of the editor's
// current state.
TransformSummary _describe_transform(const editor::Editor& editor, std::span<const editor::GroupRef> selectors,
                                     const Links& links, const IdCounts& counts);

// One coordinate pair: its label and the two literals with their values.
struct Pair {
    std::string label;
    const lua::LuaNumber* x_node = nullptr;
    decimal::Decimal x;
    const lua::LuaNumber* y_node = nullptr;
    decimal::Decimal y;
};
// Reads the pair of `table` ("{label}: paired existing numeric x and y are
// required", the source-number and bound refusals).
Pair read_pair(const editor::Editor& editor, const lua::LuaTable& table, const std::string& label);

// Patches `node` to `value` (a plain decimal) when the value differs.
void patch_number(const lua::LuaDocument& document, std::vector<lua::Patch>& patches, const lua::LuaNumber* node,
                  const decimal::Decimal& old, const decimal::Decimal& value);

// Commits the patches as one step; false when nothing changes.
bool _commit(editor::Editor& editor, const std::vector<lua::Patch>& patches, const std::string& label);

}  // namespace quorvane::spatial::detail

// Renames of groups and units, and the radio frequency of aircraft groups
// (`rename_group`, `rename_unit`, `set_frequency`), with the name rule every
// rename shares and the refusal that an acknowledgement lifts.
//
// A rename changes only the string literal of the name's declaration. Scripts,
// trigger rules, dictionary texts and other members find groups and units by
// name at run time and are never rewritten, so a rename first scans the whole
// mission for other occurrences of the current and the new name and refuses
// with `NameReferenceError` when one of them blocks, unless the caller
// acknowledges the references.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/editor/name_refs.hpp"

namespace quorvane::editor {

// A rename refused because the current or the new name occurs outside its
// declaration (or a member could not be searched). `scans` holds the scan of
// the current name under "old" and of the requested name under "new"; the
// message gives counts by reference kind and strength, never mission text.
// A subclass may carry a message of its own and keep `scans`.
class NameReferenceError : public EditorError {
public:
    using Scans = std::map<std::string, name_refs::NameReferenceScan>;

    explicit NameReferenceError(Scans scans_)
        : EditorError(name_refs::describe_reference_scans(scans_)), scans(std::move(scans_)) {}
    NameReferenceError(const std::string& message, Scans scans_) : EditorError(message), scans(std::move(scans_)) {}

    Scans scans;
};

// ---------------------------------------------------------------------------
// The edits. Each returns true when it recorded an undo step and false when
// the mission text would not change; a refusal changes nothing.

// Renames a group to `name`. Refusals (EditorError): the name rule, "Group
// name is already in use", "Existing group name must be a string",
// "Localized names require coordinated dictionary editing"; then the
// reference scan (NameReferenceError unless `acknowledge_references`).
bool rename_group(Editor& editor, const GroupRef& selector, TextView name, bool acknowledge_references = false);

// Renames the unit stored under `unit_key` in the group's `units` table.
// Refusals as for groups, and "Unit is missing or not a table", "Existing
// unit name must be a string", "Name is already used by a group", "Unit name
// is already in use".
bool rename_unit(Editor& editor, const GroupRef& selector, const lua::LuaKey& unit_key, TextView name,
                 bool acknowledge_references = false);

// The application's radio profile, shared by the group frequency and the
// radio presets of units. Bounds are inclusive and held in kHz, so they are
// exact and known at compile time.
struct FrequencyBand {
    std::int64_t low_khz;
    std::int64_t high_khz;
    // True when `mhz` lies in the band, bounds included (exact).
    bool contains(const decimal::Decimal& mhz) const;
};
inline constexpr std::array<FrequencyBand, 1> FM_BANDS = {{{30'000, 87'975}}};
inline constexpr std::array<FrequencyBand, 2> AM_BANDS = {{{118'000, 136'975}, {225'000, 399'975}}};
// The channel step in kHz (0.025 MHz); it divides 1 MHz evenly.
inline constexpr std::int64_t FREQUENCY_STEP = 25;

// True when `mhz` lies in one of `bands`.
bool in_bands(std::span<const FrequencyBand> bands, const decimal::Decimal& mhz);
// True when `mhz` is a whole multiple of FREQUENCY_STEP (exact).
bool on_frequency_step(const decimal::Decimal& mhz);

// Sets the radio of every selected group: `value` in `unit` ("MHz" or
// "kHz"); `modulation` "AM" or 0, "FM" or 1. The frequency must lie in the
// application's radio profile (AM_BANDS or FM_BANDS) on FREQUENCY_STEP.
bool set_frequency(Editor& editor, std::span<const GroupRef> selectors, const Value& value,
                   std::string_view unit = "MHz", const Value& modulation = Value(Text(U"AM")));

// The name rule of every rename (groups, units, trigger zones): 1 to 120
// code points, not only white space, nothing below U+0020 and no surrogate.
// Refuses with EditorError.
void check_new_name(TextView name);

}  // namespace quorvane::editor

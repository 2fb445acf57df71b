// Radio presets of plane and helicopter units: the read model of one unit's
// `Radio` table with a reason for whatever cannot be changed, the check of a
// new channel frequency, and the edits that change the frequencies of
// existing channels of one unit or of every unit of a one-type group in one
// undo step.
//
// Radios and channels are never added or removed; modulations and channel
// names are never written. A new frequency must lie in the application's
// radio bands, on the 25 kHz step, in the band of the channel's modulation
// and within the range observed for the same radio of the same unit type and
// category in the open mission.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gmpxx.h>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/lua/lua.hpp"

namespace quorvane::radio_presets {

inline constexpr std::array<std::string_view, 2> RADIO_CATEGORIES = {"plane", "helicopter"};
// The bands and the step a new frequency must keep; the group frequency edit
// keeps the same ones.
using editor::AM_BANDS;
using editor::FM_BANDS;
using editor::FREQUENCY_STEP;
inline constexpr int MODULATION_AM = 0;
inline constexpr int MODULATION_FM = 1;

// The frequency refusals; the radio dialog looks these texts up.
inline constexpr std::string_view MSG_PLAIN =
    "Frequency must be a plain decimal number of MHz (digits and an optional decimal point, at most six decimals)";
inline constexpr std::string_view MSG_BAND =
    "Frequency is outside this application radio profile (FM 30-87.975; AM 118-136.975 or 225-399.975 MHz)";
inline constexpr std::string_view MSG_STEP = "Frequency must use a 0.025 MHz (25 kHz) step";
inline constexpr std::string_view MSG_FAMILY =
    "This channel has no stored modulation, so the new frequency must lie in the band family (AM or FM) of its "
    "current value";
inline constexpr std::string_view MSG_AM_BAND =
    "This channel is AM; the frequency must lie in an AM band (118-136.975 or 225-399.975 MHz)";
inline constexpr std::string_view MSG_FM_BAND =
    "This channel is FM; the frequency must lie in the FM band (30-87.975 MHz)";
inline constexpr std::string_view MSG_NO_OBSERVED =
    "No range is observed for this radio of this unit type in the open mission; the change is refused";
// Followed by " ({low}-{high} MHz)".
inline constexpr std::string_view MSG_OUTSIDE_OBSERVED =
    "Frequency is outside the range observed for this radio of this unit type in the open mission";

// A frequency as a caller gives it: absent (monostate), a text, an integer,
// an exact decimal, or a kind that is always refused (a double, a boolean).
using FrequencyInput = std::variant<std::monostate, Text, mpz_class, decimal::Decimal, double, bool>;

// The (lowest, highest) MHz observed for one radio key.
using Range = std::pair<decimal::Decimal, decimal::Decimal>;

struct RadioChannel {
    lua::LuaKey radio{0};
    lua::LuaKey channel{0};
    std::optional<decimal::Decimal> mhz;  // absent when not a finite number
    std::optional<int> modulation;        // 0, 1, or absent when there is no entry
    std::optional<Text> name;
    bool editable = false;
    std::string reason;  // empty when editable
};

struct RadioSet {
    lua::LuaKey radio{0};
    std::vector<RadioChannel> channels;
    std::optional<Range> observed;
    bool editable = false;
    std::string reason;
};

struct RadioPresets {
    Text group_name;
    std::string category;
    lua::LuaKey unit_key{0};
    std::optional<Text> unit_name;
    std::optional<Text> unit_type;
    std::vector<RadioSet> radios;
    bool editable = false;
    std::string reason;

    // The channel (radio, channel), or nullptr.
    const RadioChannel* channel(const lua::LuaKey& radio, const lua::LuaKey& channel) const;
};

struct RadioChange {
    std::int64_t radio = 0;
    std::int64_t channel = 0;
    FrequencyInput mhz;
};

struct UnitSummary {
    lua::LuaKey key{0};
    std::optional<Text> name;
    std::optional<Text> unit_type;

    bool operator==(const UnitSummary&) const = default;
};

// The value as an exact decimal: one to four ASCII digits, optionally a point
// and one to six digits (a text is stripped of surrounding Unicode white
// space).
// Anything else is refused with EditorError MSG_PLAIN.
decimal::Decimal parse_frequency(const FrequencyInput& value);

// The checked frequency, or EditorError with one of the refusals above.
decimal::Decimal check_frequency(const FrequencyInput& value, std::optional<int> modulation = std::nullopt,
                                 const std::optional<Range>& observed = std::nullopt,
                                 const std::optional<decimal::Decimal>& current = std::nullopt);

// Why `typed` cannot go to `channel` of `radio`; empty when it is unchanged
// or valid.
std::string cell_reason(const RadioSet& radio, const RadioChannel& channel, TextView typed);

// One unit's presets; refuses only when the group or the unit is not found.
RadioPresets describe_radio_presets(const editor::Editor& editor, const editor::GroupRef& selector,
                                    const lua::LuaKey& unit_key);

// Every table entry of the group's `units`, in key order.
std::vector<UnitSummary> group_units(const editor::Editor& editor, const editor::GroupRef& selector);

// The one type all units share; absent when none, when one has none, or when
// they differ.
std::optional<Text> common_unit_type(std::span<const UnitSummary> units);

// Changes channel frequencies of one unit in one step; the number of
// channels changed (0 records no step).
int apply_radio_presets(editor::Editor& editor, const editor::GroupRef& selector, const lua::LuaKey& unit_key,
                        std::span<const RadioChange> changes, TextRef expected_text);

// The same changes on every unit of a one-type group in one step; the number
// of channels changed over all units.
int apply_radio_presets_to_group(editor::Editor& editor, const editor::GroupRef& selector,
                                 std::span<const RadioChange> changes, TextRef expected_text);

}  // namespace quorvane::radio_presets

// The window-free half of the radio preset dialog: its bilingual texts, the
// Japanese reading of the radio core's English reasons and refusals, the grid
// rows of one unit's presets, the unit choices, the hint of one frequency
// cell and the changes the typed cells give.
//
// The hints and the collection call the core's own `cell_reason`, the test
// the edit runs, so what the dialog shows and what the edit accepts agree.
// Nothing here touches the toolkit or an Editor.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/edits/radio_presets.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/models/form_dialog_model.hpp"

namespace quorvane::radio_dialog {

using form_dialog::TextParams;

// Message key to (Japanese, English).
extern const form_dialog::TextTable TEXT;

// The key's text in the language ("ja" or "en"); placeholders are filled
// only when parameters are given.
std::string text(std::string_view key, std::string_view language, const TextParams& params = {});

// The reason or refusal in the language: unchanged for any language but
// "ja"; in Japanese the unit, radio and channel prefixes are read and the
// rest by the table of exact texts and the known beginnings; a text no rule
// knows comes back unchanged.
std::string explain(std::string_view reason, std::string_view language = "ja");

// One grid row with the stored values.
struct ChannelRow {
    lua::LuaKey radio{0};
    lua::LuaKey channel{0};
    std::string name;
    // The stored value as plain Lua number text; empty without one.
    std::string text;
    std::string modulation;
    std::string observed;
    bool editable = false;
    std::string reason;
};

// Every channel, radio by radio in the order of the presets.
std::vector<ChannelRow> channel_rows(const radio_presets::RadioPresets& presets, std::string_view language);

// (radio number, explained reason) of every radio that cannot be changed.
std::vector<std::pair<std::string, std::string>> radio_reason_rows(const radio_presets::RadioPresets& presets,
                                                                   std::string_view language);

// The choices of the unit box: one per unit ("{key} · {name} · {type}"),
// then the all-units choice when there is more than one unit and they share
// one type.
struct UnitChoices {
    std::vector<std::string> labels;
    bool all_units = false;
};
UnitChoices unit_choices(std::span<const radio_presets::UnitSummary> units, std::string_view language);

// The heading of the dialog for the shown presets. `group_name`, when given,
// is the group's name as the window shows it (the text of a group named by a
// dictionary key); else the presets' own group name.
std::string heading(const radio_presets::RadioPresets& presets, std::string_view language,
                    const std::optional<Text>& group_name = std::nullopt);

// The hint under one cell for the typed text: empty when the channel is no
// longer in the presets; the explained reason of a channel that cannot be
// changed; empty for one unit when the stripped text equals the stored value;
// else the explained `cell_reason` of the text.
std::string cell_hint(const radio_presets::RadioPresets& presets, const lua::LuaKey& radio,
                      const lua::LuaKey& channel, TextView typed, bool all_units, std::string_view language);

// One typed cell of the grid.
struct Cell {
    lua::LuaKey radio{0};
    lua::LuaKey channel{0};
    Text typed;
};

// The changes the cells give, or the first cell that refuses with its
// (English) reason.
struct Collected {
    std::vector<radio_presets::RadioChange> changes;
    std::optional<std::pair<lua::LuaKey, lua::LuaKey>> refused_cell;
    std::string reason;
};
// Cells in (radio, channel) order. For one unit a cell equal to the stored
// value is passed over; for every unit each editable cell is sent.
Collected collect_changes(const radio_presets::RadioPresets& presets, std::span<const Cell> cells, bool all_units);

// What the dialog asks its host to apply: the unit's key, or none for every
// unit of the type, and the changes.
struct RadioRequest {
    std::optional<lua::LuaKey> unit_key;
    std::vector<radio_presets::RadioChange> changes;
};

}  // namespace quorvane::radio_dialog

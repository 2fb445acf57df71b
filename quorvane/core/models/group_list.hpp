// What the group tab shows of the open mission's groups, without a toolkit:
// the rows of the group list with its search, the notes laid over an empty
// list, the selection heading, the current-frequency line, the reason notes
// of the radio and copy controls, the title of the group menu, and the rule
// that decides which operation of the tab is enabled.
//
// Everything here is a pure function of `GroupInfo` records and plain
// values; the window turns the results into widgets. Texts are UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gmpxx.h>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::group_list {

// ---------------------------------------------------------------------------
// Rows and search

// The list's columns, in order; only some are displayed.
enum class Column { coalition, category, id, name, units, frequency, modulation };
inline constexpr std::size_t COLUMN_COUNT = 7;

struct ListColumn {
    Column column;
    std::string_view key;
    std::string_view heading;
    int width;  // pixels
    bool shown;
};

inline constexpr std::array<ListColumn, COLUMN_COUNT> COLUMNS = {{
    {Column::coalition, "coalition", "陣営", 44, true},
    {Column::category, "category", "種別", 66, true},
    {Column::id, "id", "ID", 46, false},
    {Column::name, "name", "グループ名", 116, true},
    {Column::units, "units", "機数", 40, true},
    {Column::frequency, "frequency", "MHz", 62, true},
    {Column::modulation, "modulation", "変調", 48, false},
}};
inline constexpr int COLUMN_MIN_WIDTH = 40;

// One row of the list: the group's position among all groups of the editor
// (its row id is "g" followed by it) and the seven column texts.
struct Row {
    std::size_t index = 0;
    std::array<std::string, COLUMN_COUNT> values;
    // The dictionary key the stored name is, when the name column shows the
    // dictionary's text instead; empty otherwise (the row's hover text).
    std::string name_key;
};

// The names shown for groups whose stored name is a dictionary key. Old
// missions name every group "DictKey_GroupName_…" and keep the name the user
// gave in `l10n/DEFAULT/dictionary`; the list and its search show that text.
// Only what is shown changes: edits still see the stored key (and refuse
// renames and copies of such groups as before).
class ShownNames {
public:
    ShownNames() = default;

    // Reads the DEFAULT dictionary of the editor for the keys that group
    // names hold; nothing is read when no group name is a key. A missing or
    // unreadable dictionary, a key without an entry and an entry that is not
    // plain text (not a string, or itself a key) leave the stored name. Reads
    // the editor: only while no job runs on it.
    static ShownNames read(const editor::Editor& editor);

    // The dictionary key's text, by key (tests and synthetic lists).
    explicit ShownNames(std::map<Text, Text> texts) : texts_(std::move(texts)) {}

    // What the list shows as the group's name.
    const Text& shown(const editor::GroupInfo& group) const;
    // The stored key when the shown name comes from the dictionary.
    std::optional<Text> key(const editor::GroupInfo& group) const;
    std::size_t size() const { return texts_.size(); }

private:
    std::map<Text, Text> texts_;
};

// "g" followed by the position.
std::string row_id(std::size_t index);

// The frequency with exactly three decimals ("251.000"), "—" when missing.
std::string frequency_text(const std::optional<double>& frequency);
// "AM" for 0, "FM" for 1, "—" for anything else or none.
std::string modulation_text(const std::optional<mpz_class>& modulation);

// The search query: the typed text trimmed and fully case-folded.
Text fold_query(TextView typed);

// The text a query is looked for in: the shown name, the country, the
// coalition, the category and the group ID joined by single spaces,
// case-folded.
Text search_key(const editor::GroupInfo& group, const ShownNames& names = ShownNames());

// True when the folded query is empty or occurs in the group's search key.
bool matches(TextView folded_query, const editor::GroupInfo& group, const ShownNames& names = ShownNames());

// The column texts of one group (the name as shown).
std::array<std::string, COLUMN_COUNT> row_values(const editor::GroupInfo& group,
                                                 const ShownNames& names = ShownNames());

// The row of one group at `index` of the list.
Row row(const editor::GroupInfo& group, std::size_t index, const ShownNames& names = ShownNames());

// The rows for the groups in order, those the typed search hides left out.
std::vector<Row> rows(std::span<const editor::GroupInfo> groups, TextView typed_search,
                      const ShownNames& names = ShownNames());

// The search keys of a list of groups, folded once (per document state) so
// that a keystroke only compares.
class SearchKeys {
public:
    SearchKeys() = default;
    SearchKeys(std::span<const editor::GroupInfo> groups, const ShownNames& names);
    // True when the folded query is empty or occurs in the key of the group
    // at `index` of the list the keys were made from.
    bool matches(TextView folded_query, std::size_t index) const;
    std::size_t size() const { return keys_.size(); }

private:
    std::vector<Text> keys_;
};

// The same rows, the search looking in keys made from these groups and
// names.
std::vector<Row> rows(std::span<const editor::GroupInfo> groups, TextView typed_search, const ShownNames& names,
                      const SearchKeys& keys);

// ---------------------------------------------------------------------------
// Notes and summaries

// The note over an empty list: no mission open; a search that matches
// nothing (quoting its first 40 characters); or a mission without groups.
std::string empty_note(bool document_open, TextView typed_search);

// The selection heading: a prompt, the one group's (shown) name with its ID,
// country and category, or the count of groups.
std::string selection_heading(std::span<const editor::GroupInfo> groups, const ShownNames& names = ShownNames());

// The current-frequency line of the radio card.
std::string frequency_current(std::span<const editor::GroupInfo> groups);

// Notes join the distinct reasons with " / " and are cut to this many
// characters.
inline constexpr std::size_t REASON_NOTE_CHARS = 280;

// How a note shows one of the core's reasons (the window's Japanese
// reading); null shows it as it is.
using ReasonReading = std::string (*)(std::string_view reason);

// The radio note: the distinct reasons of the groups whose radio cannot be
// set, each as `reading` shows it, or the fixed hint when there are none.
std::string radio_note(std::span<const editor::GroupInfo> groups, ReasonReading reading = nullptr);

// The copy note: the distinct clone block reasons, each as `reading` shows
// it, or the fixed hint.
std::string clone_note(std::span<const editor::GroupInfo> groups, ReasonReading reading = nullptr);

// The disabled title of the group menu: the one group's (shown) name or the
// count, on one line and at most 48 characters.
std::string menu_title(std::span<const editor::GroupInfo> groups, const ShownNames& names = ShownNames());

// ---------------------------------------------------------------------------
// Which controls are enabled

// The controls of the group tab that follow the enable rule.
enum class Control {
    apply,
    radio_preset,
    copy,
    duplicate,
    paste,
    rename,
    start,
    unit_rename,
    delete_,
    unit_add,
    unit_remove,
    ai_task,
    group_add,
};
inline constexpr std::size_t CONTROL_COUNT = 13;

// What the rule looks at. "Available" is: a document is open and no job
// runs.
struct ControlState {
    bool document = false;
    bool busy = false;
    // The selected groups' records, in list order.
    std::span<const editor::GroupInfo> groups;
    // The editor's clipboard holds groups.
    bool clipboard = false;

    std::size_t selected() const { return groups.size(); }
    // Every selected group's radio can be set.
    bool radios_editable() const;
    // Some selected group has a clone block reason (worked out on first ask:
    // the rule asks only while the document is available).
    bool clone_blocked() const;
};

// Whether the control is enabled in that state: off unless available; then
// the radio presets and the AI tasks with exactly one group of their
// categories selected, the unit rename with one group of at least one unit
// table, the unit remove with one group of more than one, the delete with a
// selection, the group add always. The start move and the unit add follow
// what their host reads of the core and are off here. (The window keeps the
// buttons of the operations it does not offer marked unavailable.)
bool enabled(Control control, const ControlState& state);

// The number of entries of the group's `units` table whose value is a table.
std::size_t unit_tables(const editor::GroupInfo& group);

// The Japanese name of the operation behind a control, for the note that
// says this build does not offer it ("グループの削除").
std::string_view operation_name(Control control);

// Whether the control's note shows BUSY_NOTE while a job runs (the delete,
// unit add and remove and AI task notes).
bool busy_note(Control control);

inline constexpr std::string_view BUSY_NOTE = "別の処理が終わってから操作してください。";

}  // namespace quorvane::group_list

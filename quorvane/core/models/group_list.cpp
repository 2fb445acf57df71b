/*
 * Turns group records into the list's rows, texts and on/off decisions, keeping no state between
 * calls. A listing folds the typed search once and then asks a predicate about each group: one
 * version builds the group's search key on the spot, the other looks it up in keys folded
 * beforehand, and both share one loop. `ShownNames` has to be read first and passed to the search,
 * row, heading and title functions alike, so that the text searched is the text shown. The notes
 * and the enable rule look at the selected records alone.
 */
#include "quorvane/core/models/group_list.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>
#include <utility>
#include <vector>

#include "quorvane/core/base/unicode.hpp"
#include "quorvane/core/edits/ai_tasks.hpp"
#include "quorvane/core/edits/radio_presets.hpp"
#include "quorvane/core/mission/localization.hpp"

namespace quorvane::group_list {

namespace {

std::string utf8(TextView text) { return text::to_utf8(text); }

template <std::size_t N>
bool listed(std::string_view value, const std::array<std::string_view, N>& set) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// The first `limit` code points of a UTF-8 text.
std::string cut(std::string_view text, std::size_t limit) {
    // Decoding first makes the limit count code points, so a multi-byte character is not split:
    // 280 kana stay whole although they take 840 bytes.
    const Text whole = text::from_utf8(text);
    if (whole.size() <= limit) return std::string(text);
    return utf8(TextView(whole).substr(0, limit));
}

// The group ID as text; `missing` when there is none.
std::string id_text(const std::optional<std::int64_t>& id, std::string_view missing = {}) {
    return id ? std::to_string(*id) : std::string(missing);
}

// The distinct texts in first-seen order, each as `reading` shows it, joined
// by " / " and cut.
std::string joined_reasons(const std::vector<std::string>& reasons, ReasonReading reading) {
    std::vector<std::string> distinct;
    // Duplicates are judged on the raw reason, before `reading` is applied, so two different
    // reasons that read alike both appear. The linear search keeps the first-seen order, which a
    // sorted set would lose.
    for (const std::string& reason : reasons)
        if (std::find(distinct.begin(), distinct.end(), reason) == distinct.end()) distinct.push_back(reason);
    std::string out;
    for (const std::string& reason : distinct) {
        if (!out.empty()) out += " / ";
        out += reading != nullptr ? reading(reason) : reason;
    }
    // The cut comes after the join, so separators count towards the limit and the last reason may
    // end in mid-word.
    return cut(out, REASON_NOTE_CHARS);
}

// Two radio settings are the same when frequency and modulation are equal
// (a missing value equal only to a missing one).
bool same_radio(const editor::GroupInfo& a, const editor::GroupInfo& b) {
    // Exact comparison without tolerance: 251.0 and 251.0001 differ here although both are
    // displayed as 251.000.
    if (a.frequency != b.frequency) return false;
    // Presence is compared first so that the next line dereferences only when both hold a value.
    // Modulations 2 and 3 count as different even though both are shown as a dash.
    if (a.modulation.has_value() != b.modulation.has_value()) return false;
    return !a.modulation || *a.modulation == *b.modulation;
}

}  // namespace

// ---------------------------------------------------------------------------
// Names shown for dictionary keys

ShownNames ShownNames::read(const editor::Editor& editor) {
    std::vector<Text> names;
    // Stored names go in whether or not they are keys; picking out the keys is left to
    // `shown_key_texts`.
    for (const editor::GroupInfo& group : editor.groups()) names.push_back(group.name);
    return ShownNames(localization::shown_key_texts(editor, names));
}

// The reference points either into `group` or into this object's map, so both must outlive its
// use.
const Text& ShownNames::shown(const editor::GroupInfo& group) const {
    if (texts_.empty()) return group.name;
    const auto found = texts_.find(group.name);
    return found == texts_.end() ? group.name : found->second;
}

std::optional<Text> ShownNames::key(const editor::GroupInfo& group) const {
    // Being in the map is the whole test. A name that looks like a key but has no entry gives
    // nothing here, because the list then shows the stored name itself.
    if (!texts_.contains(group.name)) return std::nullopt;
    return group.name;
}

// ---------------------------------------------------------------------------
// Rows and search

std::string row_id(std::size_t index) { return "g" + std::to_string(index); }

std::string frequency_text(const std::optional<double>& frequency) {
    if (!frequency) return "—";
    // Fixed notation whatever the process locale says (the toolkit sets it
    // from the environment).
    char buffer[400];
    // The largest double has 309 digits before the point; with sign, point and three decimals that
    // is 314 characters, so the buffer holds any value. `to_chars` writes no terminating null,
    // which is why the string is built from the pointer range.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, *frequency, std::chars_format::fixed, 3);
    if (written.ec != std::errc()) return "—";
    return std::string(buffer, written.ptr);
}

std::string modulation_text(const std::optional<mpz_class>& modulation) {
    // The big integer is compared as it is: narrowing it first could turn a value such as 2^64
    // into 0 and show it as AM.
    if (modulation && *modulation == 0) return "AM";
    if (modulation && *modulation == 1) return "FM";
    return "—";
}

// Only the ends are trimmed; spaces inside the query stay and must match literally. A search of
// nothing but blanks becomes empty and so hides no group.
Text fold_query(TextView typed) { return unicode::case_fold(unicode::strip(typed)); }

// A group "Alpha" of country "USA", coalition "blue", category "plane" and ID 7 gives "alpha usa
// blue plane 7", so the query "usa blue" matches across two fields. A missing ID leaves the key
// ending in a space.
Text search_key(const editor::GroupInfo& group, const ShownNames& names) {
    Text key = names.shown(group);
    key += U' ';
    key += group.country;
    key += U' ';
    key += text::from_utf8(group.coalition);
    key += U' ';
    key += text::from_utf8(group.category);
    key += U' ';
    key += text::from_utf8(id_text(group.group_id));
    return unicode::case_fold(key);
}

// The query must already have gone through `fold_query`, since only the key is folded here; a
// capital letter left in it would find nothing.
bool matches(TextView folded_query, const editor::GroupInfo& group, const ShownNames& names) {
    if (folded_query.empty()) return true;
    return search_key(group, names).find(folded_query) != Text::npos;
}

std::array<std::string, COLUMN_COUNT> row_values(const editor::GroupInfo& group, const ShownNames& names) {
    // The order must follow `Column` and `COLUMNS`. The cells are all strings, so the compiler
    // would not notice two of them swapped. A missing ID gives an empty cell, not the dash of the
    // selection heading.
    return {group.coalition,
            group.category,
            id_text(group.group_id),
            utf8(names.shown(group)),
            std::to_string(group.unit_count),
            frequency_text(group.frequency),
            modulation_text(group.modulation)};
}

namespace {

// The rows of the groups that `shown(folded query, index)` keeps.
template <class Shown>
std::vector<Row> rows_where(std::span<const editor::GroupInfo> groups, TextView typed_search, const ShownNames& names,
                            Shown shown) {
    const Text query = fold_query(typed_search);
    std::vector<Row> out;
    out.reserve(groups.size());
    for (std::size_t index = 0; index < groups.size(); ++index) {
        const editor::GroupInfo& group = groups[index];
        if (!shown(TextView(query), index)) continue;
        // `index` is the position in the full list, not among the kept rows: if only the third
        // group matches, its row carries index 2 and the row id "g2".
        out.push_back(row(group, index, names));
    }
    return out;
}

}  // namespace

Row row(const editor::GroupInfo& group, std::size_t index, const ShownNames& names) {
    const std::optional<Text> key = names.key(group);
    return {index, row_values(group, names), key ? utf8(*key) : std::string()};
}

std::vector<Row> rows(std::span<const editor::GroupInfo> groups, TextView typed_search, const ShownNames& names) {
    return rows_where(groups, typed_search, names,
                      [&](TextView query, std::size_t index) { return matches(query, groups[index], names); });
}

SearchKeys::SearchKeys(std::span<const editor::GroupInfo> groups, const ShownNames& names) {
    keys_.reserve(groups.size());
    // Key i belongs to group i, and the texts are copies, so the keys have to be made again
    // whenever the groups, their order or the shown names change.
    for (const editor::GroupInfo& group : groups) keys_.push_back(search_key(group, names));
}

bool SearchKeys::matches(TextView folded_query, std::size_t index) const {
    if (folded_query.empty()) return true;
    // The bounds test makes a group beyond the keys simply not match, instead of reading past the
    // end, when the keys came from a shorter list.
    return index < keys_.size() && keys_[index].find(folded_query) != Text::npos;
}

std::vector<Row> rows(std::span<const editor::GroupInfo> groups, TextView typed_search, const ShownNames& names,
                      const SearchKeys& keys) {
    // `names` only fills the cells here and the search looks in `keys` alone; keys made with other
    // names would match text the list does not show.
    return rows_where(groups, typed_search, names,
                      [&](TextView query, std::size_t index) { return keys.matches(query, index); });
}

// ---------------------------------------------------------------------------
// Notes and summaries

std::string empty_note(bool document_open, TextView typed_search) {
    if (!document_open)
        return "ミッションを開くと、ここにグループが並びます。\n右の地図の「ミッションを始める」から始められます。";
    // Trimmed but not folded, so the note quotes the search in the letters typed. A search of
    // blanks alone falls through to the note about a mission without groups.
    const TextView trimmed = unicode::strip(typed_search);
    if (!trimmed.empty())
        return "「" + utf8(trimmed.substr(0, 40)) + "」に一致するグループはありません。\n「クリア」で全件に戻ります。";
    return "このミッションにはグループがありません。\n「グループを追加…」で追加できます（地上・艦艇・静的物体）。";
}

std::string selection_heading(std::span<const editor::GroupInfo> groups, const ShownNames& names) {
    if (groups.empty()) return "グループを選択してください";
    if (groups.size() == 1) {
        const editor::GroupInfo& group = groups.front();
        return utf8(names.shown(group)) + "\nID " + id_text(group.group_id, "—") + " · " + utf8(group.country) +
               " · " + group.category;
    }
    return std::to_string(groups.size()) + " グループを選択";
}

std::string frequency_current(std::span<const editor::GroupInfo> groups) {
    if (groups.empty()) return {};
    // `subspan(1)` is valid only because the empty selection has already returned. Comparing with
    // the first group is enough: groups that all equal it also equal each other.
    for (const editor::GroupInfo& group : groups.subspan(1))
        if (!same_radio(groups.front(), group))
            return "現在: " + std::to_string(groups.size()) + " グループで値が異なります";
    const editor::GroupInfo& first = groups.front();
    if (!first.frequency) return "現在: 周波数なし";
    // Two groups at 251.0 with modulation 0 give "現在: すべて 251.000 MHz · AM".
    return std::string(groups.size() == 1 ? "現在: " : "現在: すべて ") + frequency_text(first.frequency) + " MHz · " +
           modulation_text(first.modulation);
}

std::string radio_note(std::span<const editor::GroupInfo> groups, ReasonReading reading) {
    std::vector<std::string> reasons;
    for (const editor::GroupInfo& group : groups)
        if (!group.radio_editable()) reasons.push_back(group.radio_reason);
    // An empty selection has no reasons either and gets the fixed hint.
    if (reasons.empty()) return "機体プリセットとタスクは保持します。";
    return joined_reasons(reasons, reading);
}

std::string clone_note(std::span<const editor::GroupInfo> groups, ReasonReading reading) {
    std::vector<std::string> reasons;
    // Here the reason text itself is the test, an empty one meaning no block, whereas the radio
    // note asks `radio_editable()`.
    for (const editor::GroupInfo& group : groups)
        if (const std::string& reason = group.clone_block_reason(); !reason.empty()) reasons.push_back(reason);
    if (reasons.empty()) return "同一ミッション内に新しい ID で複製。";
    return joined_reasons(reasons, reading);
}

std::string menu_title(std::span<const editor::GroupInfo> groups, const ShownNames& names) {
    const Text whole = groups.size() == 1 ? names.shown(groups.front())
                                          : text::from_utf8(std::to_string(groups.size()) + " グループ");
    Text shown;
    // One character more than the 48 allowed is taken, enough to notice an overlong name without
    // walking all of it. Each escape then turns one character into two.
    for (const char32_t c : TextView(whole).substr(0, 49)) {
        if (c == U'\n')
            shown += U"\\n";
        else if (c == U'\r')
            shown += U"\\r";
        else if (c == U'\t')
            shown += U"\\t";
        else
            shown += c;
    }
    // 47 characters plus the ellipsis make 48. A 60-character name arrives here as 49 and is
    // shortened, one of exactly 48 stays whole, and 47 letters followed by a line break have grown
    // to 49 and lose the break.
    if (shown.size() > 48) shown = shown.substr(0, 47) + U"…";
    return utf8(shown);
}

// ---------------------------------------------------------------------------
// Which controls are enabled

bool ControlState::radios_editable() const {
    // True for an empty selection, which is why the apply rule also tests the count.
    return std::all_of(groups.begin(), groups.end(), [](const editor::GroupInfo& group) { return group.radio_editable(); });
}

bool ControlState::clone_blocked() const {
    return std::any_of(groups.begin(), groups.end(),
                       [](const editor::GroupInfo& group) { return !group.clone_block_reason().empty(); });
}

bool enabled(Control control, const ControlState& state) {
    const bool available = state.document && !state.busy;
    if (!available) return false;
    switch (control) {
        case Control::apply:
            return state.selected() > 0 && state.radios_editable();
        case Control::copy:
            return state.selected() > 0;
        case Control::duplicate:
            // Unlike copy, which needs only a selection, this looks at the block reasons, and asks
            // for them last because they may have to be worked out.
            return state.selected() > 0 && !state.clone_blocked();
        case Control::paste:
            return state.clipboard;
        case Control::rename:
            return state.selected() == 1;
        case Control::radio_preset:
            // The count test must stay on the left: `front()` on an empty selection is undefined.
            // The same holds for the next three rules.
            return state.selected() == 1 && listed(state.groups.front().category, radio_presets::RADIO_CATEGORIES);
        case Control::ai_task:
            return state.selected() == 1 && listed(state.groups.front().category, ai_tasks::OPTION_GROUP_TYPES);
        case Control::unit_rename:
            return state.selected() == 1 && unit_tables(state.groups.front()) >= 1;
        case Control::unit_remove:
            return state.selected() == 1 && unit_tables(state.groups.front()) > 1;
        case Control::delete_:
            return state.selected() >= 1;
        case Control::group_add:
            return true;
        // These follow what the operations' host reads of the core (the start
        // info, the unit-add preview); without it they stay off.
        case Control::start:
        case Control::unit_add:
            return false;
    }
    // Reached only by a value outside the enumeration. With no `default` above, compilers can warn
    // when a new control lacks a case.
    return false;
}

std::size_t unit_tables(const editor::GroupInfo& group) {
    // A missing node, a missing `units` entry and one that is not a table all count as 0, which
    // turns off both unit rename and unit remove.
    if (group.node == nullptr) return 0;
    const lua::Node* units = group.node->value(U"units");
    if (units == nullptr || !units->is_table()) return 0;
    std::size_t count = 0;
    for (const lua::TableEntry& entry : units->as<lua::LuaTable>()->entries)
        if (entry.value->is_table()) ++count;
    return count;
}

std::string_view operation_name(Control control) {
    switch (control) {
        // The views refer to string literals and stay valid for the whole run.
        case Control::apply: return "周波数の変更";
        case Control::radio_preset: return "無線プリセットの編集";
        case Control::copy: return "グループのコピー";
        case Control::duplicate: return "グループの複製";
        case Control::paste: return "グループの貼り付け";
        case Control::rename: return "グループ名の変更";
        case Control::start: return "開始位置の移動";
        case Control::unit_rename: return "ユニット名の変更";
        case Control::delete_: return "グループの削除";
        case Control::unit_add: return "ユニットの追加";
        case Control::unit_remove: return "ユニットの削除";
        case Control::ai_task: return "経路点の AI タスクの編集";
        case Control::group_add: return "グループの追加";
    }
    return {};
}

bool busy_note(Control control) {
    return control == Control::delete_ || control == Control::unit_add || control == Control::unit_remove ||
           control == Control::ai_task;
}

}  // namespace quorvane::group_list

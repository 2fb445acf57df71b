/*
 * Turns a unit's radio presets into table rows, headings and messages in Japanese or English, and
 * turns the typed cells back into a list of frequency changes. The row, label and heading builders
 * only read a RadioPresets value; typed text comes back through cell_hint for a single cell and
 * through collect_changes for the whole table. Both find the cell again by its keys and put the
 * text to radio_presets::cell_reason, so a hint and a refusal rest on the same check. Reasons
 * start as English sentences, and explain translates them by recognizing their wording. The only
 * state kept between calls is constant text tables.
 */
#include "quorvane/core/models/radio_dialog_model.hpp"

#include <algorithm>
#include <map>

#include "quorvane/core/editor/editor.hpp"

namespace quorvane::radio_dialog {

namespace {

using radio_presets::RadioChannel;
using radio_presets::RadioPresets;
using radio_presets::RadioSet;

// Maps whole English reasons to Japanese. The keys are compared by content, so one changed
// character at the source makes the lookup miss, and explain then shows the English text. Some
// keys are shared MSG_ constants, while the others are literals that have to be kept equal by
// hand. The table is built on the first call.
const std::map<std::string_view, std::string_view>& explain_table() {
    static const std::map<std::string_view, std::string_view> table = {
        {radio_presets::MSG_PLAIN,
         "数字と小数点だけで MHz を入力してください（符号・指数表記は不可、小数点以下は 6 桁まで）"},
        {radio_presets::MSG_BAND, "対応帯域の外です（FM 30–87.975 / AM 118–136.975, 225–399.975 MHz）"},
        {radio_presets::MSG_STEP, "25 kHz（0.025 MHz）刻みで入力してください"},
        {radio_presets::MSG_AM_BAND,
         "このチャンネルは AM です。AM 帯域（118–136.975, 225–399.975 MHz）で入力してください"},
        {radio_presets::MSG_FM_BAND, "このチャンネルは FM です。FM 帯域（30–87.975 MHz）で入力してください"},
        {radio_presets::MSG_FAMILY,
         "変調の記録がないチャンネルは、現在の値と同じ AM / FM の帯域の中でだけ変更できます"},
        {radio_presets::MSG_NO_OBSERVED, "ミッション内にこの無線番号の観測値がないため変更できません"},
        {"Modulation is not AM (0) or FM (1); the channel is not changed",
         "この変調値は AM(0) / FM(1) ではないため変更できません"},
        {"Channel value is not a finite number", "チャンネル値が有限の数ではないため変更できません"},
        {"Channel name is not text; the channel is not changed", "通信チャンネル名が文字列ではないため変更できません"},
        {"No channel of this unit can be changed", "このユニットの周波数は変更できません"},
        {"Unit has no Radio table", "このユニットには Radio の表がないため変更できません"},
        {"Unit type is missing or not text", "ユニットの機種が文字列ではないため変更できません"},
        {"Unit Radio is not a table", "Radio の項目が表ではないため変更できません"},
        {"Radio keys must be positive integers", "Radio の番号が正の整数ではないため変更できません"},
        {"Radio key must be a positive integer", "無線の番号が正の整数ではないため変更できません"},
        {"Radio entry is not a table", "この無線の項目が表ではないため変更できません"},
        {"Radio channels are missing or not a table", "この無線のチャンネルの表がないため変更できません"},
        {"Channel keys must be positive integers", "チャンネルの番号が正の整数ではないため変更できません"},
        {"Radio modulations are not a table", "この無線の変調の項目が表ではないため変更できません"},
        {"Radio channel names are not a table", "この無線の名称の項目が表ではないため変更できません"},
        {"Radio presets apply to plane and helicopter groups only",
         "無線プリセットは飛行機・ヘリコプターのグループだけが対象です"},
        {"Group has no units table", "このグループにはユニットの表がないため変更できません"},
        {"Group has no units", "このグループにはユニットがありません"},
        {"Unit is missing; select the unit again", "ユニットが見つかりません。グループを選び直してください"},
        {"Radio and channel numbers must be positive integers", "無線とチャンネルの番号は正の整数で指定してください"},
        {"Changes must be a sequence of RadioChange items", "変更内容の指定が正しくありません"},
        {"Changes must be RadioChange items", "変更内容の指定が正しくありません"},
        {"channel does not exist; channels cannot be added or removed",
         "チャンネルが存在しません。チャンネルの追加・削除はできません"},
        {"radio does not exist; radios cannot be added or removed",
         "この無線番号が存在しません。無線の追加・削除はできません"},
        {"Units are of more than one type, or a unit has no type; apply to one unit or one type at a time",
         "機種の異なるユニットが混在しているか機種のないユニットがあるため、一括では変更できません"},
    };
    return table;
}

// The length of a leading run of ASCII digits.
std::size_t digit_run(std::string_view text) {
    // Yields 0 for an empty text or one that starts with anything but an ASCII digit; callers take
    // 0 as "no number here".
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    return n;
}

// "R channel C: " at the start of `text`: the two numbers and the length of
// the match.
struct RadioChannelHead {
    // Both views point into the text given to radio_channel_head and are valid only as long as
    // that text is.
    std::string_view radio;
    std::string_view channel;
    // Counts the tail as well, so a caller can continue right behind the whole match.
    std::size_t length = 0;
};
// With the tail ": ", the text "1 channel 12: x" gives radio "1", channel "12" and length 1 + 9 +
// 2 + 2 = 14, which is the position of "x". A missing number, middle word or tail gives no result.
std::optional<RadioChannelHead> radio_channel_head(std::string_view text, std::string_view tail) {
    const std::size_t radio = digit_run(text);
    if (radio == 0) return std::nullopt;
    constexpr std::string_view middle = " channel ";
    // substr shortens its count at the end of the text, so a text that is too short simply
    // compares unequal; the start never exceeds the size, so it does not throw.
    if (text.substr(radio, middle.size()) != middle) return std::nullopt;
    const std::string_view after = text.substr(radio + middle.size());
    const std::size_t channel = digit_run(after);
    if (channel == 0 || after.substr(channel, tail.size()) != tail) return std::nullopt;
    return RadioChannelHead{text.substr(0, radio), after.substr(0, channel),
                            radio + middle.size() + channel + tail.size()};
}

// Trims both ends only; blanks inside the number stay and are left for the frequency check. The
// set goes beyond ASCII, for example to U+3000, the full-width space that Japanese input produces.
// A text of blanks alone becomes empty.
Text stripped(TextView typed) {
    const auto blank = [](char32_t c) { return c == U' ' || (c >= U'\t' && c <= U'\r') || c == U'\u3000' ||
                                               c == U'\u00A0' || (c >= U'\u2000' && c <= U'\u200A') ||
                                               c == U'\u2028' || c == U'\u2029' || c == U'\u202F' ||
                                               c == U'\u205F' || c == U'\u0085' || c == U'\u1680' ||
                                               (c >= U'\u001C' && c <= U'\u001F'); };
    std::size_t begin = 0;
    std::size_t end = typed.size();
    while (begin < end && blank(typed[begin])) ++begin;
    while (end > begin && blank(typed[end - 1])) --end;
    return Text(typed.substr(begin, end - begin));
}

// No value becomes an empty string, so an empty cell on a channel without a frequency compares as
// unchanged.
std::string plain(const std::optional<decimal::Decimal>& value) {
    return value ? text::to_utf8(lua::format_decimal(*value)) : std::string();
}

// Integers are tried before the general number, because std::to_string on a floating-point value
// would write 1 as "1.000000".
std::string key_label(const lua::LuaKey& key) {
    if (key.is_text()) return text::to_utf8(key.text());
    if (const auto integer = key.as_int64()) return std::to_string(*integer);
    return std::to_string(key.number());
}

// The pointer leads into presets.radios, so it must not outlive the presets or a change of that
// vector. Null means that no radio has this key.
const RadioSet* find_radio(const RadioPresets& presets, const lua::LuaKey& radio) {
    for (const RadioSet& set : presets.radios)
        if (set.radio == radio) return &set;
    return nullptr;
}

// The cell's channel when it is still there, and its radio.
std::pair<const RadioSet*, const RadioChannel*> find_cell(const RadioPresets& presets, const lua::LuaKey& radio,
                                                          const lua::LuaKey& channel) {
    // Three outcomes are possible: neither pointer, the radio alone, or both. A channel is never
    // returned without its radio, and cell_hint and collect_changes rely on that when they use the
    // radio after testing only the channel.
    const RadioSet* set = find_radio(presets, radio);
    if (set == nullptr) return {nullptr, nullptr};
    for (const RadioChannel& c : set->channels)
        if (c.channel == channel) return {set, &c};
    return {set, nullptr};
}

}  // namespace

// Each entry holds the Japanese text first and the English second. The names in braces, such as
// {group} and {unit}, have to equal the parameter names that the caller passes, as heading does.
const form_dialog::TextTable TEXT = {
    {"button", {"無線プリセット…", "Radio presets…"}},
    {"title", {"無線プリセット", "Radio presets"}},
    {"heading", {"{group} · {unit}", "{group} · {unit}"}},
    {"unit", {"ユニット", "Unit"}},
    {"all_units", {"同じ機種の全ユニット（同じ値を設定）", "All units of this type (same values)"}},
    {"all_note",
     {"表示中のユニットの編集可能な全チャンネルの値を、同じ機種の全ユニットに設定します。基準にないチャンネル、基準で変更できないチャンネルは変えません。どれか 1 つでも変更できない場合は全体を取り消します。",
      "The editable channels of the displayed unit are set to the same values on every unit of this type. "
      "Channels the displayed unit does not have, and channels it cannot change, are left alone. If any unit "
      "refuses, nothing is changed."}},
    {"col_radio", {"無線", "Radio"}},
    {"col_channel", {"チャンネル", "Channel"}},
    {"col_name", {"名称", "Name"}},
    {"col_mhz", {"MHz", "MHz"}},
    {"col_modulation", {"変調", "Modulation"}},
    {"col_observed", {"観測範囲", "Observed"}},
    {"col_status", {"状態", "Status"}},
    {"note",
     {"25 kHz 間隔。対応帯域（FM 30–87.975 / AM 118–136.975, 225–399.975 MHz）かつ、ミッション内で観測された同じ無線番号の範囲内の値だけ受け付けます。チャンネルの追加・削除、変調、名称は変更しません。",
      "Steps of 25 kHz. Only values inside the application bands and inside the range observed for the same "
      "radio number in the mission are accepted. Channels, modulations and names are not changed."}},
    {"apply", {"適用", "Apply"}},
    {"close", {"閉じる", "Close"}},
    {"no_change", {"変更された値はありません。", "No value was changed."}},
    {"no_channel", {"このユニットには変更できるチャンネルがありません。", "This unit has no channel that can be changed."}},
    {"no_units", {"このグループにはユニットがありません。", "This group has no units."}},
    {"unit_missing",
     {"ユニットが見つかりません。グループを選び直してください。", "The unit was not found; select the group again."}},
    {"modulation_none", {"—", "—"}},
    {"mod_am", {"AM", "AM"}},
    {"mod_fm", {"FM", "FM"}},
    {"unnamed", {"（名称なし）", "(unnamed)"}},
    {"busy",
     {"別の処理が実行中です。完了後にもう一度適用してください。",
      "Another job is running; apply again when it finishes."}},
    {"stale", {"ミッションが変更されました。ダイアログを開き直してください。", "The mission changed; reopen the dialog."}},
    {"applied", {"無線プリセットを {count} 件変更しました。", "Changed {count} radio preset value(s)."}},
    {"rejected", {"無線プリセットは変更されませんでした。", "The radio presets were not changed."}},
    {"failed",
     {"無線プリセットの適用中に予期しないエラーが起きました。詳細はエラーの表示を確認してください。",
      "An unexpected error occurred while applying the radio presets; see the error message."}},
    {"select_one", {"飛行機またはヘリコプターのグループを 1 つ選んでください。", "Select one plane or helicopter group."}},
};

std::string text(std::string_view key, std::string_view language, const TextParams& params) {
    return form_dialog::lookup_text(TEXT, key, language, params);
}

// The steps go from structured prefixes to whole sentences. A "Unit ..." prefix is translated and
// the rest goes through explain again; each such call gets a shorter text, so the recursion ends.
// A reason that nothing recognizes is returned unchanged.
std::string explain(std::string_view reason, std::string_view language) {
    // Reasons are written in English already, so only the exact code "ja" leads to a translation.
    if (language != "ja") return std::string(reason);
    constexpr std::string_view unit_head = "Unit ";
    if (reason.starts_with(unit_head)) {
        // The shortest unit text after which the rest matches.
        const std::string_view after = reason.substr(unit_head.size());
        // A unit's name may itself contain " radio ", so each occurrence is tried until a channel
        // head follows. In "Unit A radio B radio 1 channel 2: x" the first one is followed by "B"
        // and fails, and the second gives the unit "A radio B".
        for (std::size_t at = after.find(" radio "); at != std::string_view::npos; at = after.find(" radio ", at + 1)) {
            // Position 0 would mean an empty unit text.
            if (at == 0) continue;
            const auto head = radio_channel_head(after.substr(at + 7), ": ");
            if (!head) continue;
            // The 7 is the length of " radio "; adding the head's length skips ": " too, so only
            // the inner reason is explained again.
            return "ユニット " + std::string(after.substr(0, at)) + " / 無線 " + std::string(head->radio) +
                   " / チャンネル " + std::string(head->channel) + ": " +
                   explain(after.substr(at + 7 + head->length), language);
        }
        // Handles a unit prefix without a channel, split at the first ": ". Table sentences that
        // begin with the same word, such as "Unit has no Radio table", contain no ": " and so pass
        // on to the lookup below.
        const std::size_t colon = after.find(": ");
        if (colon != std::string_view::npos && colon > 0)
            return "ユニット " + std::string(after.substr(0, colon)) + ": " + explain(after.substr(colon + 2), language);
    }
    constexpr std::string_view radio_head = "Radio ";
    constexpr std::string_view twice = " is listed more than once";
    if (reason.starts_with(radio_head)) {
        const auto head = radio_channel_head(reason.substr(radio_head.size()), twice);
        // The match has to cover the whole reason, or text after it would be lost. Sentences such
        // as "Radio entry is not a table" have no digit after the prefix, give no head and go on
        // to the table.
        if (head && radio_head.size() + head->length == reason.size())
            return "無線 " + std::string(head->radio) + " / チャンネル " + std::string(head->channel) +
                   " が二重に指定されています";
    }
    if (const auto found = explain_table().find(reason); found != explain_table().end())
        return std::string(found->second);
    // This message is tested as a prefix because more text can follow it; that remainder is
    // appended untranslated.
    if (reason.starts_with(radio_presets::MSG_OUTSIDE_OBSERVED))
        return "ミッション内で観測された範囲の外です" +
               std::string(reason.substr(radio_presets::MSG_OUTSIDE_OBSERVED.size()));
    if (reason.starts_with("Stale plan")) return text("stale", "ja");
    return std::string(reason);
}

// Gives one row per channel, in the order of the presets. A radio without channels gives no row
// here; if it cannot be edited, its reason still appears through radio_reason_rows.
std::vector<ChannelRow> channel_rows(const RadioPresets& presets, std::string_view language) {
    std::vector<ChannelRow> rows;
    for (const RadioSet& set : presets.radios) {
        // The range belongs to the radio, so it is formatted once and repeated on each of its
        // rows; a dash stands for no observation.
        std::string observed = "—";
        if (set.observed) observed = plain(set.observed->first) + "–" + plain(set.observed->second);
        for (const RadioChannel& channel : set.channels) {
            ChannelRow row;
            row.radio = set.radio;
            row.channel = channel.channel;
            row.name = channel.name ? text::to_utf8(*channel.name) : std::string();
            row.text = plain(channel.mhz);
            // Any other modulation value, and a missing one, shows as the dash of
            // "modulation_none".
            row.modulation = channel.modulation == radio_presets::MODULATION_AM   ? text("mod_am", language)
                             : channel.modulation == radio_presets::MODULATION_FM ? text("mod_fm", language)
                                                                                  : text("modulation_none", language);
            row.observed = observed;
            // Both levels have to allow editing. When both refuse, the channel's reason is shown,
            // as it is the more specific one; cell_hint keeps the same order.
            row.editable = channel.editable && set.editable;
            if (!channel.editable) row.reason = explain(channel.reason, language);
            else if (!set.editable) row.reason = explain(set.reason, language);
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

std::vector<std::pair<std::string, std::string>> radio_reason_rows(const RadioPresets& presets,
                                                                   std::string_view language) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const RadioSet& set : presets.radios)
        if (!set.editable) rows.emplace_back(key_label(set.radio), explain(set.reason, language));
    return rows;
}

// Label i belongs to units[i]. The entry for all units, if present, comes last at index
// units.size(), and all_units tells the caller that this extra index exists.
UnitChoices unit_choices(std::span<const radio_presets::UnitSummary> units, std::string_view language) {
    UnitChoices choices;
    for (const radio_presets::UnitSummary& unit : units)
        choices.labels.push_back(key_label(unit.key) + " · " +
                                 (unit.name ? text::to_utf8(*unit.name) : text("unnamed", language)) + " · " +
                                 (unit.unit_type ? text::to_utf8(*unit.unit_type) : std::string("?")));
    // Offered only for two or more units for which common_unit_type gives a type, since one set of
    // values is then written to them all.
    if (units.size() > 1 && radio_presets::common_unit_type(units)) {
        choices.labels.push_back(text("all_units", language));
        choices.all_units = true;
    }
    return choices;
}

// A unit without a name or type still gets a full heading, with the "unnamed" text and "?" in
// their places.
std::string heading(const RadioPresets& presets, std::string_view language, const std::optional<Text>& group_name) {
    const std::string unit = (presets.unit_name ? text::to_utf8(*presets.unit_name) : text("unnamed", language)) +
                             " (" + (presets.unit_type ? text::to_utf8(*presets.unit_type) : std::string("?")) + ")";
    // A group name passed by the caller takes precedence over the one stored in the presets.
    return text("heading", language, {{"group", text::to_utf8(group_name.value_or(presets.group_name))}, {"unit", unit}});
}

// An empty result means there is nothing to report: the cell is gone, its value is unchanged, or
// the typed value is accepted.
std::string cell_hint(const RadioPresets& presets, const lua::LuaKey& radio, const lua::LuaKey& channel,
                      TextView typed, bool all_units, std::string_view language) {
    const auto [set, found] = find_cell(presets, radio, channel);
    if (found == nullptr) return {};
    if (!found->editable) return explain(found->reason, language);
    if (!set->editable) return explain(set->reason, language);
    // For a single unit, a value left as it was is not checked, so an existing value that the
    // rules would refuse raises no hint. With all_units the same value goes to other units as
    // well, so it is checked even when unchanged here.
    if (!all_units && text::to_utf8(stripped(typed)) == plain(found->mhz)) return {};
    return explain(radio_presets::cell_reason(*set, *found, typed), language);
}

// Works as all or nothing: the first refused cell ends the pass and leaves no changes. No refused
// cell together with an empty list means that nothing was altered. The reason is kept in its
// English wording, not passed through explain.
Collected collect_changes(const RadioPresets& presets, std::span<const Cell> cells, bool all_units) {
    Collected collected;
    for (const Cell& cell : cells) {
        const auto [set, channel] = find_cell(presets, cell.radio, cell.channel);
        // The channel is tested first because the radio pointer may be null when there is no
        // channel.
        if (channel == nullptr || !channel->editable || !set->editable) continue;
        // This local hides the function text() within the loop; text::to_utf8 still works, since a
        // name before :: is looked up only among namespaces and types.
        const Text text = stripped(cell.typed);
        if (!all_units && text::to_utf8(text) == plain(channel->mhz)) continue;
        std::string reason = radio_presets::cell_reason(*set, *channel, cell.typed);
        if (!reason.empty()) {
            // Drops the changes already gathered from earlier cells, so a caller cannot apply half
            // of the table.
            collected.changes.clear();
            collected.refused_cell = std::make_pair(cell.radio, cell.channel);
            collected.reason = std::move(reason);
            return collected;
        }
        // Parsed only after cell_reason has raised no objection, from the same trimmed text that
        // was compared above.
        const decimal::Decimal value = radio_presets::parse_frequency(radio_presets::FrequencyInput(text));
        // The comparison above was by text, this one is by value: "124.0" over a recorded 124
        // differs as text but is no change. With all_units an equal value is kept, because the
        // other units may hold a different one.
        if (!all_units && channel->mhz && value == *channel->mhz) continue;
        // A key that is not an integer becomes 0, which lies outside the positive numbers used for
        // radios and channels.
        collected.changes.push_back({cell.radio.as_int64().value_or(0), cell.channel.as_int64().value_or(0), value});
    }
    return collected;
}

}  // namespace quorvane::radio_dialog

/*
 * Turns a briefing field's record, the stored drafts and the resource index into the Japanese
 * texts the briefing tab shows. The functions keep no state: the caller passes the record, or null
 * when no field is resolved, and whether a draft exists. The key built by draft_key decides which
 * slot of Drafts a text occupies, and summary_text later reads locale and field back out of those
 * keys. Texts held as Text are converted to UTF-8 before they are joined to a line.
 */
#include "quorvane/core/models/briefing_tab_model.hpp"

namespace quorvane::briefing_tab {

using localization::BriefingField;
using localization::FieldSource;

std::string field_label(std::string_view field) {
    for (const auto& [key, label] : BRIEFING_LABELS)
        if (key == field) return std::string(label);
    return std::string(field);
}

DraftKey draft_key(const BriefingField* record, std::string_view locale, std::string_view field) {
    // A direct string has one slot whatever locale is shown: "sortie" opened under "en" and under
    // "ja" both give ("*", "sortie"), so the two views cannot hold differing drafts. A null record
    // falls through to the per-locale key.
    if (record != nullptr && record->source == FieldSource::direct)
        return {std::string(ALL_LOCALES), record->field};
    return {std::string(locale), std::string(field)};
}

std::string_view state_text(const BriefingField* record, bool has_draft) {
    // The order matters: without a record even an existing draft shows "—", and a draft hides
    // whether the field is editable or read-only.
    if (record == nullptr) return STATE_NONE;
    if (has_draft) return STATE_DRAFT;
    return record->editable() ? STATE_EDITABLE : STATE_READONLY;
}

std::string source_line(const BriefingField* record, bool document) {
    if (record == nullptr)
        return document ? "保存先: —（この項目を解決できません）" : "保存先: —（ミッション未読込）";
    switch (record->source) {
        case FieldSource::direct: return "保存先: mission › " + record->field + "（直接文字列・全言語共通）";
        case FieldSource::dictionary:
            return "保存先: " + (record->member ? text::u8(*record->member) : std::string()) + " › " +
                   (record->key ? text::u8(*record->key) : std::string()) + "（言語 " + record->locale + " の辞書項目）";
        case FieldSource::missing: return "保存先: なし — mission に " + record->field + " が存在しません";
        case FieldSource::unsupported: return "保存先: mission › " + record->field + "（文字列以外の値）";
    }
    // Reached only when source holds a value that no case names.
    return {};
}

std::string reason_line(const BriefingField* record, bool has_draft) {
    if (record == nullptr) return {};
    if (record->editable()) {
        std::string line = record->multiline ? "編集可: 複数行（改行・タブ可）・最大 " + thousands(record->max_length) + " 文字"
                                             : "編集可: 1 行・最大 " + thousands(record->max_length) + " 文字";
        if (has_draft) line += " · ● 未適用の下書きを表示中";
        return line;
    }
    std::string line = "読み取り専用: " + record->read_only_reason;
    if (has_draft) line += " · 未適用の下書きが残っています（適用は拒否されます。「この項目の下書きを戻す」で消去）";
    return line;
}

bool reason_is_warning(const BriefingField* record, bool has_draft) {
    // A draft warns even on an editable field; a null record does not, matching the empty
    // reason_line.
    return record != nullptr && (has_draft || !record->editable());
}

std::string thousands(std::size_t value) {
    std::string digits = std::to_string(value);
    // Works from the right so that an insertion never shifts the positions still to come:
    // "1234567" becomes "1234,567", then "1,234,567". The strict comparison keeps "500" from
    // gaining a leading comma.
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::string summary_text(const Drafts& drafts) {
    if (drafts.empty()) return "未適用の下書き: なし";
    std::string text = "● 未適用の下書き: " + std::to_string(drafts.size()) + " 件 — ";
    std::size_t shown = 0;
    for (const auto& [key, value] : drafts) {
        // The map's order puts "*" keys ahead of locales that start with a letter, so shared
        // drafts are listed first. With nine drafts, eight are named and "…" follows, while the
        // count still says 9.
        if (shown == 8) break;
        if (shown > 0) text += "、";
        text += (key.first == ALL_LOCALES ? std::string("全言語") : key.first) + ": " + field_label(key.second);
        ++shown;
    }
    if (drafts.size() > 8) text += "…";
    return text + "。適用するまで別名保存には含まれません。";
}

std::string description_text(std::string_view locale, std::size_t editable, std::size_t total, bool direct_only) {
    const std::string counts = "編集可 " + std::to_string(editable) + " / " + std::to_string(total) + " 項目。";
    if (direct_only) return "辞書（l10n）がないため直接文字列のみ編集できます。" + counts;
    return "言語 " + std::string(locale) + " のブリーフィング。" + counts + "辞書キー・言語の新規作成は未対応です。";
}

std::string cut_chars(std::string_view utf8, std::size_t limit) {
    // Decoded first because a cut by bytes could split a multi-byte character: "任務名" with limit 2
    // gives "任務", not two bytes.
    const Text all = text::from_utf8(utf8);
    if (all.size() <= limit) return std::string(utf8);
    return text::u8(TextView(all).substr(0, limit));
}

std::vector<ResourceRow> resource_rows(std::string_view locale,
                                       const std::optional<std::vector<localization::ResourceEntry>>& entries,
                                       const std::optional<std::string>& error) {
    // An error wins over any entries passed with it. The 300 characters include the prefix.
    if (error) return {ResourceRow{"—", "—", cut_chars("索引を読み取れません: " + *error, 300), true}};
    if (!entries || entries->empty())
        return {ResourceRow{"—", "—", "言語 " + std::string(locale) + " に mapResource がありません（索引のみ・編集不可）",
                            false}};
    std::vector<ResourceRow> rows;
    for (const localization::ResourceEntry& entry : *entries) {
        if (rows.size() == MAX_RESOURCE_ROWS) break;
        ResourceRow row;
        row.key = cut_chars(text::u8(entry.key), 200);
        row.file = entry.file_name ? cut_chars(text::u8(*entry.file_name), 200) : std::string("—");
        row.status = entry.present ? std::string("添付あり（読込・実行しません）")
                                   : cut_chars("添付なし — " + entry.note, 300);
        row.missing = !entry.present;
        rows.push_back(std::move(row));
    }
    // Exactly 500 entries give 500 rows and no note; 501 give 500 entries plus this row, which
    // states the full total.
    if (entries->size() > MAX_RESOURCE_ROWS)
        rows.push_back(ResourceRow{"…", "—",
                                   "先頭 500 件のみ表示（全 " + std::to_string(entries->size()) +
                                       " 件）。データは保持されます。",
                                   false});
    return rows;
}

}  // namespace quorvane::briefing_tab

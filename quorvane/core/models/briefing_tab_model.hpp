// The Qt-free pieces of the window's briefing tab: its fields and their
// labels, the drafts per locale and field, and the texts of its lines
// (source, reason, state, summary) and of its resource list.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/localization.hpp"

namespace quorvane::briefing_tab {

// The fields in the tab's order with their labels.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> BRIEFING_LABELS = {{
    {"sortie", "ミッション名"},
    {"descriptionText", "状況・概要"},
    {"descriptionBlueTask", "ブルー陣営の任務"},
    {"descriptionRedTask", "レッド陣営の任務"},
    {"descriptionNeutralsTask", "中立陣営の任務"},
}};
// The label of a field key; the key itself when it is none of the five.
std::string field_label(std::string_view field);

// The locale of a draft of a direct string, which every locale shares.
inline constexpr std::string_view ALL_LOCALES = "*";

// A draft's key: (locale or "*", field key).
using DraftKey = std::pair<std::string, std::string>;
// The typed texts by key, in the order of the keys (locale, then field).
using Drafts = std::map<DraftKey, Text>;

// The key a draft of `field` shown under `locale` has: ("*", field) for a
// direct record, else (locale, field).
DraftKey draft_key(const localization::BriefingField* record, std::string_view locale, std::string_view field);

// The state column's texts.
inline constexpr std::string_view STATE_DRAFT = "● 下書き";
inline constexpr std::string_view STATE_EDITABLE = "編集可";
inline constexpr std::string_view STATE_READONLY = "読み取り専用";
inline constexpr std::string_view STATE_NONE = "—";
std::string_view state_text(const localization::BriefingField* record, bool has_draft);

// The source line of a field (`field` is its key; `document` whether one is
// open).
std::string source_line(const localization::BriefingField* record, bool document);
// The reason line; empty without a record.
std::string reason_line(const localization::BriefingField* record, bool has_draft);
// Whether the reason line is drawn in the warning colour.
bool reason_is_warning(const localization::BriefingField* record, bool has_draft);

// A number with a comma between thousands ("20,000").
std::string thousands(std::size_t value);

// The draft summary: "未適用の下書き: なし", or the count and at most eight
// items.
std::string summary_text(const Drafts& drafts);

// The tab's description for a document.
std::string description_text(std::string_view locale, std::size_t editable, std::size_t total, bool direct_only);

// One row of the resource list.
struct ResourceRow {
    std::string key;
    std::string file;
    std::string status;
    bool missing = false;
    bool operator==(const ResourceRow&) const = default;
};
// At most this many resource rows are listed.
inline constexpr std::size_t MAX_RESOURCE_ROWS = 500;
// The rows of the list: `error` (a read that failed) gives one missing row,
// no entries one note row, else the first 500 entries and a last row when
// there are more.
std::vector<ResourceRow> resource_rows(std::string_view locale,
                                       const std::optional<std::vector<localization::ResourceEntry>>& entries,
                                       const std::optional<std::string>& error);

// A text cut to `limit` characters (code points).
std::string cut_chars(std::string_view utf8, std::size_t limit);

}  // namespace quorvane::briefing_tab

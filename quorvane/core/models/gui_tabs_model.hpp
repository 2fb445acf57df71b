// What the window's three read-only tabs show, with no toolkit: the labels
// of the reference check's rows, the rows of the structure tree and its
// pages, and the guide text with its version heading. The window lays these
// texts out; every rule about what a row reads lives here.
//
// Lengths count code points. Texts that carry mission data (keys, values,
// sources) are `Text`; fixed Japanese texts are UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/editor/references.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/base/version.hpp"

namespace quorvane::gui {

// ---------------------------------------------------------------------------
// Reference check

// Longest label of a key path.
inline constexpr std::size_t FIELD_PATH_LIMIT = 1000;
// Characters of one key kept in a path label.
inline constexpr std::size_t PATH_KEY_CHARS = 120;
// Characters of an issue's message shown in its row.
inline constexpr std::size_t ISSUE_MESSAGE_CHARS = 2000;

inline constexpr std::string_view REFERENCE_LABEL = "IDと参照を読み取り検査しています…";
inline constexpr std::string_view REFERENCE_NOTE =
    "読み取り専用。対応する型のID参照を確認します。全参照の検証・自動修復・DCS互換保証ではありません。";
inline constexpr std::string_view REFERENCE_NOT_CHECKED = "未検査";
inline constexpr std::string_view REFERENCE_STALE = "未検査。編集後は改めて検査してください。";
inline constexpr std::string_view REFERENCE_DONE =
    "参照検査が終わりました。データと履歴は変更されていません。";
// Row colours by severity.
inline constexpr std::string_view ERROR_COLOUR = "#a52020";
inline constexpr std::string_view WARNING_COLOUR = "#895215";

// The label of a key path: "mission", then ".key" for a text key of at most
// 120 characters that is an identifier (a letter of any script or "_", then
// letters, digits or "_"), "['key']" for any other text key (its first 120
// characters, "…" added when it was longer, in the quoted form of
// `quoted::quote_text`), "[3]" for a number key (its decimal text cut to 120
// characters). A piece that does not fit the room left under `limit` is cut
// to the room less one character and "…", and the keys after it are left out;
// so the label never exceeds the limit.
Text format_field_path(std::span<const lua::LuaKey> path, std::size_t limit = FIELD_PATH_LIMIT);

// "エラー", "未確認" or "情報".
std::string_view severity_label(references::Severity severity);

// "エラー {errors}件 / 未確認 {warnings}件。未対応の参照も結果欄で確認してください。"
std::string reference_summary(std::size_t errors, std::size_t warnings);

// ---------------------------------------------------------------------------
// Structure tree

// Entries of a table shown per page.
inline constexpr std::size_t PAGE_ROWS = 250;
// Characters of a scalar's display in the value column.
inline constexpr std::size_t VALUE_CHARS = 180;
// Characters of a node's source shown in the detail box.
inline constexpr std::size_t SOURCE_CHARS = 12000;

inline constexpr std::string_view STRUCTURE_NOTE =
    "読み取り専用。未知のフィールドも確認できます。Lua は実行されません。";
inline constexpr std::string_view MORE_ROW = "次の 250 項目を表示（選択）…";
inline constexpr std::string_view PLACEHOLDER_ROW = "…";
inline constexpr std::string_view SOURCE_OMITTED = "…（表示を省略。元データは保持されています）";

// The key column of a row: a text key as it is, a number key in decimal.
Text structure_key(const lua::KeyRef& key);

// The value column of a row: "table (N fields)" for a table; for a scalar its
// display cut to 180 characters: a string in the quoted form, a number as
// its value (integers in digits, others in the shortest round-trip form),
// "true", "false" or "nil".
Text structure_value(const lua::Node& node);

// The detail box's content for a node: its exact source, or, beyond 12000
// characters, the first 12000, a line break and the omission note.
Text structure_source(const lua::Node& node, const lua::LuaDocument& document);

// One page of a table's entries: [start, end) in source order, and where the
// next page starts when entries remain after it.
struct StructurePage {
    std::size_t start = 0;
    std::size_t end = 0;
    std::optional<std::size_t> next;

    bool operator==(const StructurePage&) const = default;
};
// At most 250 entries from `start` (clamped to the table's size).
StructurePage structure_page(std::size_t entry_count, std::size_t start);

// ---------------------------------------------------------------------------
// Guide

// The host the online map fetches its tiles from.
inline constexpr std::string_view TILE_HOST = "tile.openstreetmap.org";
// The host of the update source.
inline constexpr std::string_view UPDATE_HOST = "downloads.quorvane.example";

namespace detail {
// The shape of a version: digit groups separated by dots, optionally a, b or
// rc and digits (group 1 holds the letters), optionally .post and digits,
// optionally .dev and digits (group 2).
inline constexpr std::string_view VERSION_SHAPE = R"(\d+(?:\.\d+)*(?:(a|b|rc)\d+)?(?:\.post\d+)?(\.dev\d+)?)";
}  // namespace detail

// "開発プレビュー {version}（{label}）— 検証候補", or with a blank instead of
// the bracketed label when the label is empty.
std::string scope_heading(std::string_view version = PACKAGE_VERSION);

// The whole guide text: the heading of the package's version, an empty
// line, and its sections; one line break after the last line. Built once,
// when the program starts.
extern const std::string SCOPE;

}  // namespace quorvane::gui

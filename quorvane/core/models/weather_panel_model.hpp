// The window-free half of the weather panel: its texts in Japanese and
// English, the Japanese readings of the weather core's English reasons and
// notes, the check of one typed value against its field, the draft store
// with its refresh rule, the marker by which an apply callable says that its
// commit runs on in a job, and the texts of a failed apply.
//
// The fields themselves (what exists, what may be changed, ranges, choices,
// reasons) are the weather core's (`weather::describe_weather`); the final
// check of a batch is the core's too (`weather::apply_weather`). The checks
// here only give an early message at the right field. Nothing here touches
// the toolkit or an Editor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/editor/fields.hpp"
#include "quorvane/core/mission/weather.hpp"
#include "quorvane/core/models/form_dialog_model.hpp"

namespace quorvane::weather_panel {

using fields::FieldPath;
using form_dialog::LANGUAGES;
using form_dialog::TextParams;
using weather::WeatherChanges;
using weather::WeatherField;

// Wrap widths of the panel's notes and labels, in pixels.
inline constexpr int NOTE_WRAP = 320;
inline constexpr int LABEL_WRAP = 150;
// The most digits after the decimal point, trailing zeros not counted.
inline constexpr std::size_t MAX_DECIMALS = 6;
// The longest number text, after trimming.
inline constexpr std::size_t MAX_DRAFT_CHARS = 40;

// ---------------------------------------------------------------------------
// Texts

// Message id to (Japanese, English), 20 messages.
extern const form_dialog::TextTable TEXT;
// FormError code to (Japanese, English), 7 codes.
extern const form_dialog::TextTable FORM_MESSAGES;
// The labels of the core's weather paths; any other path shows the core's
// own label.
const std::map<FieldPath, form_dialog::TextPair>& PATH_LABELS();
// The Japanese readings of the core's reasons and notes, by the exact
// English text (citations included).
const std::map<std::string_view, std::string_view>& CORE_TEXT_JA();
// The atmosphere type's values with their names.
const std::map<std::string_view, form_dialog::TextPair>& VALUE_LABELS();

// 0 for "ja", 1 for "en"; ValueError "language must be one of ('ja', 'en')"
// for any other.
std::size_t _lang_index(std::string_view language);
// The message in the language, filled only when parameters are given.
std::string text(std::string_view message_id, std::string_view language, const TextParams& params = {});
// The label of a shown field: its PATH_LABELS entry, else the core's label.
std::string field_label(const WeatherField& field, std::string_view language);
// The label of a path that may no longer be shown: its PATH_LABELS entry,
// else its keys joined by "." ("weather.fog2.manual.1.visibility").
std::string _path_label(const FieldPath& path, std::string_view language);
// The shown value: the atmosphere type with its name ("静的（0）"), any other
// value unchanged. A language other than "ja" reads as English.
std::string shown_value(const WeatherField& field, std::string_view language);
// An English reason or note for the user: in Japanese its reading when it
// has one; otherwise the English text without its citations of the
// simulator's editor scripts ("(me_weather.lua:1573, 1575-1579)"). Empty
// stays empty; a language other than "ja" reads as English.
std::string core_text(std::string_view english, std::string_view language);
// The value on one line (carriage returns and line feeds become spaces),
// cut to `limit` characters with "…" as the last one.
std::string _bounded(std::string_view value, std::size_t limit = 300);
// "範囲: 300 〜 5000 m" for a field with both bounds; empty otherwise.
std::string _range_span(const WeatherField& field, std::string_view language);

// ---------------------------------------------------------------------------
// Errors

// One typed value that does not fit its field. `code` is a key of
// FORM_MESSAGES; its own text ("('weather', 'clouds', 'base'): range") is for
// logs only, the user sees `message`.
class FormError : public form_dialog::FieldError<FieldPath> {
public:
    FormError(const FieldPath& field, const std::string& code, std::string label, std::string span = {});
    const std::string& label() const { return label_; }
    const std::string& span() const { return span_; }
    // "入力を確認してください: 雲底 範囲外です (範囲: 300 〜 5000 m)".
    std::string message(std::string_view language) const;

private:
    std::string label_;
    std::string span_;
};

// A batch that cannot be sent: "stale" (drafts typed against a value that
// has changed) or "unknown_path" (a path the store does not show).
class WeatherDraftError : public ValueError {
public:
    WeatherDraftError(std::string code, std::vector<FieldPath> paths);
    const std::string& code() const { return code_; }
    const std::vector<FieldPath>& paths() const { return paths_; }

private:
    std::string code_;
    std::vector<FieldPath> paths_;
};

// Checks one typed value against its field: the text to send (trimmed), or
// FormError. The label of the error is `field_label` in the language.
std::string check_text(const WeatherField& field, std::string_view value, std::string_view language = "ja");

// "拒否されました。入力は保持されています。 原文: " and the core's message on
// one line, cut to 1200 characters.
std::string _refusal(std::string_view message, std::string_view language);
// A failed apply: the refusal of an EditorError; for any other error the
// `unknown` text, the error's kind, ": " and its text cut to 300 characters.
std::string _failure_message(const std::exception& error, std::string_view language);

// ---------------------------------------------------------------------------
// Records

// What an apply callable returns when its commit runs on in a job; there is
// no other instance. Its text form is "APPLY_PENDING".
struct ApplyPending {
    bool operator==(const ApplyPending&) const = default;
};
inline constexpr ApplyPending APPLY_PENDING{};
std::string_view to_text(ApplyPending);

// One typed text and the field's value when it was typed.
struct WeatherDraft {
    std::string text;
    std::string base;
    bool operator==(const WeatherDraft&) const = default;
};

// What a refresh did to the drafts, each in draft order.
struct RefreshReport {
    std::vector<FieldPath> kept;
    std::vector<FieldPath> stale;
    std::vector<FieldPath> dropped;
    bool document_changed = false;
    bool operator==(const RefreshReport&) const = default;
};

// Which document the fields belong to: the identity of the open editor and
// the window's document epoch, or none without a document. Equal tokens
// are the same document.
using DocumentToken = std::optional<std::pair<std::uintptr_t, std::uint64_t>>;

// ---------------------------------------------------------------------------
// The draft store of one panel

class WeatherDrafts {
public:
    // Starts without drafts and adopts the fields as a refresh of the same
    // document would.
    explicit WeatherDrafts(std::vector<WeatherField> fields = {}, DocumentToken document = std::nullopt);

    const DocumentToken& document() const { return document_; }
    // The shown paths in the core's order (the panel's rows).
    const std::vector<FieldPath>& order() const { return order_; }
    // The drafts in the order they were first made.
    const std::vector<std::pair<FieldPath, WeatherDraft>>& drafts() const { return drafts_; }
    // The shown field, or none.
    const WeatherField* field(const FieldPath& path) const;
    const WeatherDraft* draft(const FieldPath& path) const;
    // The draft's text, else the field's value, else "".
    std::string text_for(const FieldPath& path) const;
    // Records typed text: WeatherDraftError "unknown_path" for a path not
    // shown, FormError "readonly" (Japanese label) for a read-only field.
    // A text equal to the value once both are trimmed removes the draft;
    // any other text is kept exactly as typed, against the current value.
    void set_text(const FieldPath& path, std::string_view value);
    // A draft whose base is no longer the shown field's value.
    bool is_stale(const FieldPath& path) const;
    std::vector<FieldPath> stale_paths() const;
    std::size_t pending_count() const { return drafts_.size(); }
    // Adopts the fields: another document drops every draft; the same one
    // drops the drafts of vanished fields and keeps the others (stale ones
    // marked).
    RefreshReport refresh(std::vector<WeatherField> fields, DocumentToken document);
    // The batch to apply, in draft order: WeatherDraftError "stale" when any
    // draft is stale, FormError for the first draft that fails its check;
    // drafts equal to their value are left out.
    WeatherChanges changes(std::string_view language = "ja") const;
    // The drafts of every path in the batch go.
    void applied(const WeatherChanges& batch);
    void revert() { drafts_.clear(); }

private:
    void adopt(std::vector<WeatherField> fields);

    DocumentToken document_;
    std::vector<FieldPath> order_;
    std::map<FieldPath, WeatherField> fields_;
    std::vector<std::pair<FieldPath, WeatherDraft>> drafts_;
};

}  // namespace quorvane::weather_panel

/*
 * Keeps the edits typed for weather fields apart from the fields until they are sent as one batch,
 * and words the labels, values and errors that go with them. Typed text enters through set_text,
 * is compared with newly shown values in refresh, and leaves through changes, which runs
 * check_text on it; applied then removes what was sent. Each draft stores the value it was typed
 * against, which reveals a later change of the field. Call applied before refreshing with the new
 * values: a sent draft "400" with base "300" would otherwise be reported stale once the field
 * reads "400".
 */
#include "quorvane/core/models/weather_panel_model.hpp"

#include <algorithm>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/base/floats.hpp"
#include "quorvane/core/base/regex.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/base/unicode.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/models/placement_dialog_model.hpp"

namespace quorvane::weather_panel {

namespace {

// A language other than "ja" reads as English here.
std::size_t loose_index(std::string_view language) { return language == "ja" ? 0 : 1; }

std::string trimmed(std::string_view value) { return text::to_utf8(unicode::strip(text::from_utf8(value))); }

// Signs, "5." and ".5" are accepted, while exponents such as "1e3", a lone "." and digits outside
// ASCII are not. The pattern has no anchors, so it has to be used with full_match.
const regex::Regex& decimal_pattern() {
    static const regex::Regex pattern(R"([+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+))");
    return pattern;
}

// A citation of the simulator's editor scripts inside one parenthesised
// group: "me_weather.lua:1573".
const regex::Regex& citation_pattern() {
    static const regex::Regex pattern(R"(\bme_[a-z_]+\.lua)");
    return pattern;
}

// The text without each innermost parenthesised group that cites an editor
// script, and without the white space before such a group.
Text without_citations(const Text& text) {
    Text out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find(U'(', at);
        if (open == Text::npos) break;
        // The next bracket of either kind decides the case: ")" closes an innermost group, "("
        // starts another group inside this one. For "Base (low (me_weather.lua:1573)) x" the first
        // pass keeps "Base (low ", the second drops the inner group and the space before it, and
        // the final append adds ") x", giving "Base (low) x".
        const std::size_t next = text.find_first_of(U"()", open + 1);
        if (next == Text::npos) break;
        if (text[next] == U'(') {
            // Not innermost: what comes before the inner group stays.
            out.append(text, at, next - at);
            at = next;
            continue;
        }
        const TextView inside = TextView(text).substr(open + 1, next - open - 1);
        if (!citation_pattern().search(inside)) {
            out.append(text, at, next + 1 - at);
            at = next + 1;
            continue;
        }
        out.append(text, at, open - at);
        while (!out.empty() && unicode::strip(TextView(out).substr(out.size() - 1)).empty()) out.pop_back();
        at = next + 1;
    }
    out.append(text, at, Text::npos);
    return out;
}

std::string joined_paths(const std::vector<FieldPath>& paths) {
    std::string out;
    for (const FieldPath& path : paths) {
        if (!out.empty()) out += ", ";
        out += fields::path_notation(path);
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Texts

std::size_t _lang_index(std::string_view language) { return form_dialog::language_index(language); }

std::string text(std::string_view message_id, std::string_view language, const TextParams& params) {
    return form_dialog::lookup_text(TEXT, message_id, language, params);
}

std::string field_label(const WeatherField& field, std::string_view language) {
    const std::size_t index = _lang_index(language);
    const auto found = PATH_LABELS().find(field.path);
    if (found != PATH_LABELS().end()) return std::string(found->second[index]);
    return field.label;
}

std::string _path_label(const FieldPath& path, std::string_view language) {
    const std::size_t index = _lang_index(language);
    const auto found = PATH_LABELS().find(path);
    if (found != PATH_LABELS().end()) return std::string(found->second[index]);
    std::string out;
    for (const lua::LuaKey& key : path) {
        if (!out.empty()) out += '.';
        if (key.is_text()) {
            out += text::to_utf8(key.text());
        } else if (key.is_integer()) {
            out += key.as_integer().get_str();
        } else {
            out += floats::shortest(key.number());
        }
    }
    return out;
}

std::string shown_value(const WeatherField& field, std::string_view language) {
    if (field.path == weather::P_ATMOSPHERE) {
        const auto found = VALUE_LABELS().find(field.value);
        if (found != VALUE_LABELS().end()) return std::string(found->second[loose_index(language)]);
    }
    return field.value;
}

// The Japanese lookup uses the full English text as its key, so it has to come before the
// citations are cut. A text without a reading falls through to the shortened English, even for
// "ja".
std::string core_text(std::string_view english, std::string_view language) {
    if (english.empty()) return {};
    if (language == "ja") {
        const auto found = CORE_TEXT_JA().find(english);
        if (found != CORE_TEXT_JA().end()) return std::string(found->second);
    }
    return text::to_utf8(without_citations(text::from_utf8(english)));
}

std::string _bounded(std::string_view value, std::size_t limit) { return form_dialog::_bounded(value, limit); }

std::string _range_span(const WeatherField& field, std::string_view language) {
    if (!field.minimum || !field.maximum) return {};
    return text("range", language,
                {{"minimum", field.minimum->to_sci_string()},
                 {"maximum", field.maximum->to_sci_string()},
                 {"unit", field.unit.empty() ? std::string() : " " + field.unit}});
}

// ---------------------------------------------------------------------------
// Errors

FormError::FormError(const FieldPath& field, const std::string& code, std::string label, std::string span)
    : FieldError(field, code, fields::path_notation(field), code),
      label_(std::move(label)),
      span_(std::move(span)) {}

// The label and span were fixed in the language used when the error was made; the language here
// picks only the intro and the text for the code. Pass the same one to keep the message in one
// language.
std::string FormError::message(std::string_view language) const {
    std::string out = text("form.intro", language) + label_ + " " +
                      form_dialog::lookup_text(FORM_MESSAGES, code(), language);
    if (!span_.empty()) out += " (" + span_ + ")";
    return out;
}

WeatherDraftError::WeatherDraftError(std::string code, std::vector<FieldPath> paths)
    : ValueError(code + ": " + joined_paths(paths)), code_(std::move(code)), paths_(std::move(paths)) {}

// The first check to fail is the one reported. For an integer field from 300 to 5000, "abc" gives
// "decimal", "300.5" gives "integer" and "200" gives "range".
std::string check_text(const WeatherField& field, std::string_view value, std::string_view language) {
    const std::string label = field_label(field, language);
    // This lambda always throws, so each line below may rely on the checks above it; *number, for
    // one, is read only after the empty case has been refused.
    const auto refuse_with = [&](std::string code, std::string span = {}) {
        throw FormError(field.path, std::move(code), label, std::move(span));
    };
    if (!field.editable) refuse_with("readonly");
    const Text whole = text::from_utf8(value);
    const Text stripped(unicode::strip(whole));
    const std::string typed = text::to_utf8(stripped);
    if (field.kind == weather::FieldKind::choice) {
        if (std::find(field.choices.begin(), field.choices.end(), typed) == field.choices.end()) refuse_with("choice");
        return typed;
    }
    if (stripped.empty()) refuse_with("required");
    if (stripped.size() > MAX_DRAFT_CHARS || !decimal_pattern().full_match(stripped)) refuse_with("decimal");
    // Trailing zeros do not count towards MAX_DECIMALS: "1.2500000" has two counted digits and
    // passes, "0.1234567" has seven and is refused. The returned text still keeps its zeros.
    if (const std::size_t point = typed.find('.'); point != std::string::npos) {
        std::string_view digits = std::string_view(typed).substr(point + 1);
        while (!digits.empty() && digits.back() == '0') digits.remove_suffix(1);
        if (digits.size() > MAX_DECIMALS) refuse_with("decimals");
    }
    const std::optional<decimal::Decimal> number = decimal::Decimal::parse(typed);
    if (!number) refuse_with("decimal");
    if (field.kind == weather::FieldKind::integer && !number->is_integral()) refuse_with("integer");
    // Both bounds are inclusive and tested separately, so a field with a single bound is still
    // checked; the span is then empty and the message names no range.
    if ((field.minimum && *number < *field.minimum) || (field.maximum && *number > *field.maximum))
        refuse_with("range", _range_span(field, language));
    return typed;
}

std::string _refusal(std::string_view message, std::string_view language) {
    return text("refused", language) + " " + text("original", language) + _bounded(message, 1200);
}

std::string _failure_message(const std::exception& error, std::string_view language) {
    if (dynamic_cast<const editor::EditorError*>(&error) != nullptr) return _refusal(error.what(), language);
    return text("unknown", language) + placement_dialog::error_type_name(error) + ": " + _bounded(error.what(), 300);
}

std::string_view to_text(ApplyPending) { return "APPLY_PENDING"; }

// ---------------------------------------------------------------------------
// The draft store

WeatherDrafts::WeatherDrafts(std::vector<WeatherField> fields, DocumentToken document) : document_(document) {
    // document_ already holds the token here, so refresh takes its same-document branch. Its
    // report can be ignored because no drafts exist yet.
    refresh(std::move(fields), document);
}

const WeatherField* WeatherDrafts::field(const FieldPath& path) const {
    const auto found = fields_.find(path);
    return found == fields_.end() ? nullptr : &found->second;
}

// Drafts lie in a vector to keep the order in which they were made, hence the linear search. The
// returned pointer must not be held across a call that changes the drafts.
const WeatherDraft* WeatherDrafts::draft(const FieldPath& path) const {
    const auto found = std::find_if(drafts_.begin(), drafts_.end(), [&](const auto& made) { return made.first == path; });
    return found == drafts_.end() ? nullptr : &found->second;
}

std::string WeatherDrafts::text_for(const FieldPath& path) const {
    if (const WeatherDraft* made = draft(path)) return made->text;
    if (const WeatherField* shown = field(path)) return shown->value;
    return {};
}

void WeatherDrafts::set_text(const FieldPath& path, std::string_view value) {
    const WeatherField* shown = field(path);
    if (shown == nullptr) throw WeatherDraftError("unknown_path", {path});
    if (!shown->editable) throw FormError(path, "readonly", field_label(*shown, "ja"));
    const auto found = std::find_if(drafts_.begin(), drafts_.end(), [&](const auto& made) { return made.first == path; });
    // The comparison is on text, not on numbers: with a value of "5", typing " 5 " removes the
    // draft, but "5.0" makes one.
    if (trimmed(value) == trimmed(shown->value)) {
        if (found != drafts_.end()) drafts_.erase(found);
        return;
    }
    // Retyping renews the base too, so a stale draft becomes current again: with base "300" and a
    // field now at "500", typing "400" stores base "500". A replaced draft keeps its place in the
    // order.
    WeatherDraft made{std::string(value), shown->value};
    if (found != drafts_.end())
        found->second = std::move(made);
    else
        drafts_.emplace_back(path, std::move(made));
}

bool WeatherDrafts::is_stale(const FieldPath& path) const {
    const WeatherDraft* made = draft(path);
    const WeatherField* shown = field(path);
    return made != nullptr && shown != nullptr && shown->value != made->base;
}

std::vector<FieldPath> WeatherDrafts::stale_paths() const {
    std::vector<FieldPath> out;
    for (const auto& [path, made] : drafts_)
        if (is_stale(path)) out.push_back(path);
    return out;
}

void WeatherDrafts::adopt(std::vector<WeatherField> fields) {
    order_.clear();
    fields_.clear();
    for (WeatherField& shown : fields) {
        // Of several fields with the same path the first one stays, which keeps order_ and fields_
        // to the same set of paths.
        if (fields_.contains(shown.path)) continue;
        order_.push_back(shown.path);
        FieldPath path = shown.path;
        fields_.emplace(std::move(path), std::move(shown));
    }
}

RefreshReport WeatherDrafts::refresh(std::vector<WeatherField> fields, DocumentToken document) {
    RefreshReport report;
    // Two empty tokens compare equal, so a refresh from no document to no document counts as the
    // same document.
    if (document != document_) {
        for (const auto& [path, made] : drafts_) report.dropped.push_back(path);
        drafts_.clear();
        report.document_changed = true;
        document_ = document;
        adopt(std::move(fields));
        return report;
    }
    // The new fields have to be in place before the loop, because field() looks each draft's path
    // up in them.
    adopt(std::move(fields));
    std::vector<std::pair<FieldPath, WeatherDraft>> kept;
    for (auto& [path, made] : drafts_) {
        const WeatherField* shown = field(path);
        if (shown == nullptr) {
            report.dropped.push_back(path);
            continue;
        }
        // A stale draft is kept with its old base, so is_stale goes on reporting it after this
        // refresh.
        if (shown->value != made.base)
            report.stale.push_back(path);
        else
            report.kept.push_back(path);
        kept.emplace_back(path, std::move(made));
    }
    drafts_ = std::move(kept);
    return report;
}

WeatherChanges WeatherDrafts::changes(std::string_view language) const {
    // One stale draft stops the whole batch, even if its text happens to equal the new value,
    // since this test comes before the equality test below. The store is unchanged after a throw,
    // so the drafts survive.
    if (std::vector<FieldPath> stale = stale_paths(); !stale.empty()) throw WeatherDraftError("stale", std::move(stale));
    WeatherChanges batch;
    for (const auto& [path, made] : drafts_) {
        const WeatherField* shown = field(path);
        if (shown == nullptr || trimmed(made.text) == trimmed(shown->value)) continue;
        batch.emplace_back(path, check_text(*shown, made.text, language));
    }
    return batch;
}

void WeatherDrafts::applied(const WeatherChanges& batch) {
    // Drafts are matched by path alone, without comparing the text that was sent; a path in the
    // batch that has no draft is ignored.
    std::erase_if(drafts_, [&](const auto& made) {
        return std::any_of(batch.begin(), batch.end(), [&](const auto& sent) { return sent.first == made.first; });
    });
}

}  // namespace quorvane::weather_panel

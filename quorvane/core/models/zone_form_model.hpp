// The window-free half of the trigger-zone dialogs (add, rename, vertex move):
// the conversion of what the user typed into the exact arguments of the zone
// edits (`zones::add_circle_zone`, `add_polygon_zone`, `rename_zone`,
// `move_polygon_vertex`), the error that names the first field that cannot
// be converted, the acknowledgement state of one rename, the counts of the
// name references that held a rename back, and the readings of the zone
// edits' English refusals in the dialog's language.
//
// Only the form is checked here (presence, number syntax, decimal places,
// name length and characters, the vertex number); every range and geometry
// rule stays the core's, so the core's refusal is the deciding word and is
// always shown beside its reading. Nothing here touches the toolkit or an
// Editor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/mission/zones.hpp"
#include "quorvane/core/models/form_dialog_model.hpp"

namespace quorvane::zone_form {

using decimal::Decimal;
using form_dialog::LANGUAGES;
using form_dialog::TextParams;

inline constexpr std::array<std::string_view, 2> SHAPES = {"circle", "quad"};
// The base name offered for a new zone.
inline constexpr std::string_view DEFAULT_BASE_NAME = "Zone";
// Longest name, in characters.
inline constexpr std::size_t MAX_NAME_CHARS = 120;
// Longest number text, in characters, after trimming.
inline constexpr std::size_t MAX_NUMBER_CHARS = 40;
// A refusal is cut to this length, on one line, before it is read.
inline constexpr std::size_t MAX_DETAIL_CHARS = 1200;
// Most fraction digits of a number (trailing zeros not counted).
inline constexpr std::size_t MAX_DECIMALS = 6;
// How much of the English refusal a reading shows after "原文: ".
inline constexpr std::size_t ORIGINAL_CHARS = 400;
// The quadrilateral a new zone form starts with, in this order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> STARTING_QUAD = {{
    {"-50", "-50"},
    {"50", "-50"},
    {"50", "50"},
    {"-50", "50"},
}};
// The limits of the zone edits, as the texts name them.
inline constexpr std::int64_t MAX_COORDINATE = zones::MAX_COORDINATE;
inline constexpr std::int64_t MIN_RADIUS = zones::MIN_RADIUS;
inline constexpr std::int64_t MAX_RADIUS = zones::MAX_RADIUS;
inline constexpr std::int64_t POLYGON_VERTEX_COUNT = zones::POLYGON_VERTEX_COUNT;

// ---------------------------------------------------------------------------
// Texts

// Message key to (Japanese, English): labels, buttons, reference lines and
// the dialogs' messages (45 keys).
extern const form_dialog::TextTable TEXT;
// Form key to the TEXT key of its label.
extern const std::map<std::string_view, std::string_view> FIELD_LABELS;
// Rule code to (Japanese, English), appended after the field's label.
extern const form_dialog::TextTable FORM_MESSAGES;
// Refusal key to (Japanese, English), with the general "refusal.unknown".
extern const form_dialog::TextTable REFUSAL_TEXT;
// Reference kind code of the name scan to (Japanese, English).
extern const form_dialog::TextTable KIND_LABELS;

// The key's TEXT in the language; the fields in braces are filled only when
// at least one parameter is given. Refuses a language other than "ja" and
// "en" with ValueError "language must be one of ('ja', 'en')".
std::string text(std::string_view key, std::string_view language, const TextParams& params = {});

// The label of a form key: "頂点 3 の Y" for a vertex field ("v3y"), the
// FIELD_LABELS text otherwise, and the name's label for an unknown key.
std::string field_label(std::string_view field, std::string_view language);

// ---------------------------------------------------------------------------
// Records

// The arguments of a zone add. A circle has x, y and radius and no
// vertices; a quadrilateral has its four (x, y) vertices in the order typed
// and no centre or radius.
struct ZoneAddArguments {
    std::string shape;
    // Exactly as typed (the core stores it so).
    Text name;
    std::optional<Decimal> x;
    std::optional<Decimal> y;
    std::optional<Decimal> radius;
    std::vector<std::pair<Decimal, Decimal>> vertices;
};

// The arguments of a rename.
struct RenameArguments {
    Text new_name;
    bool acknowledge_references = false;
    bool operator==(const RenameArguments&) const = default;
};

// The arguments of a vertex move: the vertex number (1 to 4) and its new
// coordinates.
struct VertexArguments {
    std::int64_t index = 0;
    Decimal x;
    Decimal y;
};

// The count of one kind of reference to a name: `scope` "old" for the
// current name, "new" for the new one; `kind` the name scan's kind code.
struct ReferenceRow {
    std::string scope;
    std::string kind;
    bool blocking = false;
    std::uint64_t count = 0;
    bool operator==(const ReferenceRow&) const = default;
};

// One stored vertex of a zone: its number from 1 and its x and y texts.
struct VertexRow {
    std::size_t number = 0;
    std::string x;
    std::string y;
    bool operator==(const VertexRow&) const = default;
};

// Why each vertex action is off (empty: allowed).
struct VertexActions {
    std::string move;
    std::string insert;
    std::string delete_;
};

// ---------------------------------------------------------------------------
// Form errors

// One field that cannot be converted: the form key and the FORM_MESSAGES
// code. Its own text ("field: code") is for diagnostics only.
class FormError : public form_dialog::FieldError<std::string> {
public:
    FormError(const std::string& field, const std::string& code);
    // "form.intro", the field's label, one space and the rule's text:
    // "入力を確認してください: 半径 (m) 入力してください".
    std::string message(std::string_view language) const;
};

// ---------------------------------------------------------------------------
// Conversions

// The starting texts of the add form, by form key: the name, "0", "0",
// "100" and the starting quadrilateral's v1x … v4y.
std::vector<std::pair<std::string, std::string>> add_starting_values(std::string_view suggested_name);

// The add arguments of the chosen shape from the form's texts (UTF-8, by
// form key; a missing key reads as empty): the shape must be "circle" or
// "quad" (FormError shape/shape), then the name, then x, y and radius of a
// circle or v1x, v1y … v4y of a quadrilateral; the first failing field
// raises. Only the chosen shape's fields are read.
ZoneAddArguments add_zone_arguments(std::string_view shape, const std::map<std::string, std::string>& values);

// The rename arguments of the typed name (key "new_name"), not
// acknowledged. The unchanged name passes; the core records nothing for it.
RenameArguments rename_arguments(std::string_view new_text);

// The move arguments of the typed vertex number ("1" to "4", one or two
// digits, so "04" is 4), then of x and y (keys "vertex_x", "vertex_y").
// With the zone's stored vertices, an entry whose trimmed text is the chosen
// vertex's stored text was not typed: it gives the stored value exactly,
// whatever its decimal places, and is not held to the reader's rules (the
// core keeps such a coordinate's literal as it is).
VertexArguments vertex_arguments(std::string_view index_text, std::string_view x_text, std::string_view y_text,
                                 const std::vector<VertexRow>& stored = {});

// The counts per (scope, kind, blocking) of the scans under "old" and "new"
// (either may be missing); with `blank_current_name` only the blocking
// references of the current name count. A name mirror of the dictionary
// never counts. Sorted by scope ("new" first), kind code, then non-blocking
// before blocking.
std::vector<ReferenceRow> reference_rows(const editor::NameReferenceError::Scans& scans,
                                         bool blank_current_name = false);
// The unscanned members of the first of "old" and "new" whose scan reports
// any; 0 when none does. The two are never added.
std::size_t unscanned_count(const editor::NameReferenceError::Scans& scans);

// The stored vertices of a zone as numbered rows.
std::vector<VertexRow> vertex_rows(const std::vector<std::pair<std::string, std::string>>& vertices);
// The zone's reason for each vertex action: the move its vertex-edit
// reason; insert and delete its vertex-count reason, or "Vertex insert is not
// available." / "Vertex delete is not available.".
VertexActions vertex_actions(const zones::ZoneInfo& zone);

// The KIND_LABELS text of a reference kind; an unknown kind is its code.
std::string kind_label(std::string_view kind, std::string_view language);

// The reading of a zone edit's English refusal: (refusal key, sentence in
// the language); "refusal.unknown" for a message no pattern knows (the
// window's own Japanese busy and stale sentences among them).
std::pair<std::string, std::string> explain_refusal(std::string_view message, std::string_view language);
// The sentence, one space, "原文: " and the English message cut to 400
// characters on one line.
std::string refusal_message(std::string_view message, std::string_view language);

// The suggested name: the function's answer for the base name, or the base
// name when there is no function, it fails, or it answers an empty text.
Text _suggested(const std::function<Text(TextView)>& suggest, TextView base);

// ---------------------------------------------------------------------------
// The acknowledgement of one rename

// What one rename dialog keeps between a refusal for name references and
// the user's acknowledgement: the refused name and the counts shown for it.
class RenameFlow {
public:
    explicit RenameFlow(Text current_name) : current_name_(std::move(current_name)) {}

    const Text& current_name() const { return current_name_; }
    const std::optional<Text>& refused_name() const { return refused_name_; }
    const std::vector<ReferenceRow>& rows() const { return rows_; }
    std::size_t unscanned() const { return unscanned_; }
    bool awaiting_acknowledgement() const { return refused_name_.has_value(); }

    void clear();
    // The unacknowledged arguments of the typed name; the offer ends when
    // the name is not the refused one. A FormError passes through.
    RenameArguments request(std::string_view new_text);
    // Records the name the core refused for references, with its counts.
    void refuse(Text new_name, const editor::NameReferenceError::Scans& scans);
    // The acknowledged arguments of the typed name, which must be the
    // refused one (else FormError new_name/ack_stale, the flow unchanged).
    RenameArguments acknowledge(std::string_view new_text);

private:
    Text current_name_;
    std::optional<Text> refused_name_;
    std::vector<ReferenceRow> rows_;
    std::size_t unscanned_ = 0;
};

}  // namespace quorvane::zone_form

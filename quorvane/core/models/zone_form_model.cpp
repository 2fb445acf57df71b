// The zone form: its texts, the conversions of the typed fields, the counts
// of a rename's references, the acknowledgement state and the readings of
// the zone edits' refusals.
#include "quorvane/core/models/zone_form_model.hpp"

#include <algorithm>
#include <exception>
#include <tuple>

#include "quorvane/core/base/regex.hpp"
#include "quorvane/core/base/unicode.hpp"
#include "quorvane/core/editor/name_refs.hpp"
#include "quorvane/core/models/form_digits_internal.hpp"
#include "quorvane/core/models/zone_form_model_internal.hpp"

namespace quorvane::zone_form {

// ---------------------------------------------------------------------------
// Texts

const form_dialog::TextTable TEXT = {
    {"title.add", {"ゾーンを追加", "Add trigger zone"}},
    {"title.rename", {"ゾーン名の変更", "Rename trigger zone"}},
    {"title.vertex", {"四角形の頂点を編集", "Edit quadrilateral vertices"}},
    {"shape", {"形状", "Shape"}},
    {"shape.circle", {"円", "Circle"}},
    {"shape.quad", {"四角形", "Quadrilateral"}},
    {"name", {"名前", "Name"}},
    {"center_x", {"中心 X (m)", "Center X (m)"}},
    {"center_y", {"中心 Y (m)", "Center Y (m)"}},
    {"radius", {"半径 (m)", "Radius (m)"}},
    {"vertex_axis", {"頂点 {n} の {axis}", "Vertex {n} {axis}"}},
    {"vertex_index", {"頂点番号 (1〜4)", "Vertex number (1-4)"}},
    {"vertex_x", {"頂点 X (m)", "Vertex X (m)"}},
    {"vertex_y", {"頂点 Y (m)", "Vertex Y (m)"}},
    {"new_name", {"新しい名前", "New name"}},
    {"current_name", {"現在の名前", "Current name"}},
    {"range.radius", {"半径の範囲: {minimum} 〜 {maximum} m", "Radius range: {minimum} to {maximum} m"}},
    {"range.quad", {"四角形は頂点 4 つ（時計回り・反時計回りどちらでも可）。中心は頂点の平均になります。", "A quadrilateral has four vertices (either winding). Its center is the vertex mean."}},
    {"apply.add", {"作成", "Create"}},
    {"apply.rename", {"改名", "Rename"}},
    {"apply.vertex", {"頂点を移動", "Move vertex"}},
    {"acknowledge", {"参照を更新せずに改名", "Rename without updating references"}},
    {"insert_vertex", {"頂点を追加", "Insert vertex"}},
    {"delete_vertex", {"頂点を削除", "Delete vertex"}},
    {"cancel", {"キャンセル", "Cancel"}},
    {"refs.intro", {"この名前は宣言以外の場所でも使われています。スクリプトは自動では書き換えません。表示は件数だけで、値は表示しません。", "The name also occurs outside its declaration. Scripts are never rewritten automatically. Only counts are shown, never the text."}},
    {"refs.blocked", {"参照があるため、改名は保留されました。内容を確認し、「参照を更新せずに改名」を押すと、宣言だけを書き換えます。", "The rename is held because references exist. Review them, then press \"Rename without updating references\" to change only the declaration."}},
    {"refs.row", {"{scope} / {kind} / {where}: {count} 件", "{scope} / {kind} / {where}: {count}"}},
    {"refs.scope.old", {"現在の名前", "current name"}},
    {"refs.scope.new", {"新しい名前", "new name"}},
    {"refs.where.blocking", {"ブロック対象", "blocking"}},
    {"refs.where.plain", {"文字列として一致（非ブロック）", "plain text, non-blocking"}},
    {"refs.unscanned", {"検査できなかったアーカイブ内ファイル: {n} 個", "Archive members that could not be scanned: {n}"}},
    {"added", {"ゾーンを追加しました。", "Zone added."}},
    {"renamed", {"ゾーン名を変更しました。", "Zone renamed."}},
    {"moved", {"頂点を移動しました。", "Vertex moved."}},
    {"disabled.add", {"追加できません: {reason}", "Cannot add: {reason}"}},
    {"disabled.rename", {"改名できません: {reason}", "Cannot rename: {reason}"}},
    {"disabled.vertex", {"頂点を編集できません: {reason}", "Cannot edit vertices: {reason}"}},
    {"disabled.insert", {"頂点の追加は行えません: {reason}", "Vertex insert is not available: {reason}"}},
    {"original", {"原文: ", "Original: "}},
    {"unknown", {"予期しないエラーのため処理できませんでした。入力は保持されています: ", "An unexpected error stopped the operation. Input is kept: "}},
    {"vertex.pending", {"未適用の変更があります。その頂点を移動するか、入力を元に戻してから別の頂点を選んでください。", "This vertex has an unapplied edit. Move it, or restore its input, before choosing another vertex."}},
    {"vertex.unavailable", {"この操作には頂点 4 つの四角形が必要です。", "This needs a quadrilateral with four vertices."}},
    {"form.intro", {"入力を確認してください: ", "Please check the input: "}},
};

// Leads from the field name carried by a FormError to a key of TEXT; the two differ for x, y and
// index. Each right-hand side must exist in TEXT. The quadrilateral's fields v1x to v4y have no
// rows because field_label handles them before it looks here.
const std::map<std::string_view, std::string_view> FIELD_LABELS = {
    {"name", "name"},         {"new_name", "new_name"}, {"x", "center_x"},
    {"y", "center_y"},        {"radius", "radius"},     {"index", "vertex_index"},
    {"shape", "shape"},       {"vertex_x", "vertex_x"}, {"vertex_y", "vertex_y"},
};

// The keys are the codes that this file throws in a FormError, so a new code needs a row.
// FormError::message puts the field's label and a space in front. The numbers 6, 120 and 1 to 4
// are plain text and must be edited by hand when the constants behind the checks change.
const form_dialog::TextTable FORM_MESSAGES = {
    {"required", {"入力してください", "is required"}},
    {"decimal", {"有限の小数（指数表記なし）で入力してください", "enter a finite decimal number without an exponent"}},
    {"decimals", {"小数は 6 桁までにしてください", "use at most 6 decimal places"}},
    {"name_length", {"名前は 120 文字以内にしてください", "use at most 120 characters"}},
    {"name_control", {"名前に制御文字は使えません", "control characters are not allowed"}},
    {"index", {"頂点番号は 1〜4 で指定してください", "vertex number must be 1 to 4"}},
    {"shape", {"円か四角形を選んでください", "choose circle or quadrilateral"}},
    {"ack_stale", {"参照の確認は表示された名前にだけ有効です", "the acknowledgement applies only to the name shown"}},
};

// Every key named in detail::refusals() needs a row, as does refusal.unknown, because
// explain_refusal reads the table with at(), which throws on a missing key. The 7.1 m in the
// polygon radius row follows from the 5 m minimum: a square's corner lies side / √2 from its
// center, and 5 × √2 is about 7.07.
const form_dialog::TextTable REFUSAL_TEXT = {
    {"refusal.stale", {"ミッションが変わったため、操作をやり直してください。", "The mission changed; try again."}},
    {"refusal.name", {"名前は 1〜120 文字で、空白だけや制御文字を含めないでください。", "Use 1 to 120 characters, not blank, without control characters."}},
    {"refusal.name_taken", {"その名前は別のゾーンで使われています。別の名前を選んでください。", "Another zone already uses that name. Choose a different name."}},
    {"refusal.radius_range", {"半径は 5〜1000000 m の範囲で入力してください。", "The radius must be 5 to 1000000 m."}},
    {"refusal.circle_bounds", {"円全体が座標の上限内に収まる必要があります。中心か半径を変えてください。", "The whole circle must stay within the coordinate limit. Change the center or radius."}},
    {"refusal.coordinate_range", {"座標は ±10000000 m 以内にしてください。", "Coordinates must be within ±10000000 m."}},
    {"refusal.decimal", {"数値の形式が正しくありません（有限の小数で入力してください）。", "A number is malformed; enter a finite decimal."}},
    {"refusal.decimals", {"小数は 6 桁までにしてください。", "Use at most 6 decimal places."}},
    {"refusal.vertices_distinct", {"頂点が重複しています。異なる 4 点を指定してください。", "Vertices repeat. Give four distinct points."}},
    {"refusal.area", {"面積は 1 m² 以上にしてください。", "The area must be at least 1 m²."}},
    {"refusal.reverse", {"隣り合う辺が折り返しているか重なっています。頂点の順序を見直してください。", "Adjacent edges reverse or overlap. Check the vertex order."}},
    {"refusal.crossing", {"辺が交差または接触しています。四角形の形を見直してください。", "Edges cross or touch. Check the quadrilateral shape."}},
    {"refusal.polygon_radius", {"頂点の平均中心から最も遠い頂点が 5〜1000000 m の範囲に必要です（正方形は一辺約 7.1 m 以上）。", "The farthest vertex from the mean center must be 5 to 1000000 m away (a square needs sides of about 7.1 m or more)."}},
    {"refusal.quad_count", {"四角形の頂点はちょうど 4 つにしてください。", "A quadrilateral needs exactly four vertices."}},
    {"refusal.vertex_count", {"頂点の追加と削除は行えません。ME の四角形は頂点 4 つに固定されています。", "Vertex insert and delete are not available: the ME quadrilateral has exactly four handles."}},
    {"refusal.vertex_index", {"頂点番号は 1〜4 で指定してください。", "Use vertex number 1 to 4."}},
    {"refusal.gone", {"選択したゾーンはもう存在しません。一覧を読み直してください。", "The selected zone no longer exists. Reload the list."}},
    {"refusal.linked", {"連結されたゾーンまたは相対座標のゾーンは、この画面では編集できません。", "Linked or relative-coordinate zones cannot be edited here."}},
    {"refusal.no_id", {"空いているゾーン ID がありません。", "No free zone ID is left."}},
    {"refusal.name_type", {"既存のゾーン名が文字列ではないため、改名できません。", "The current name is not a string; it cannot be renamed."}},
    {"refusal.not_polygon", {"頂点を持つのは四角形のゾーンだけです。", "Only quadrilateral zones have vertices."}},
    {"refusal.no_vertices", {"円のゾーンには頂点がありません。頂点の編集は四角形のゾーンだけです。", "Circle zones have no vertices. Vertex editing is for quadrilateral zones only."}},
    {"refusal.unknown_shape", {"形状が不明なため、このゾーンは読み取り専用です。", "The shape is unknown, so this zone is read-only."}},
    {"refusal.vertex_limit", {"頂点を編集できるのは、頂点 4 つの四角形だけです。", "Only four-vertex quadrilaterals can have their vertices edited."}},
    {"refusal.unknown", {"この操作は拒否されました。原文を確認してください。", "The operation was refused. See the original message."}},
};

// The keys are the kind codes stored in a ReferenceRow. A kind without a row is shown as its bare
// code by kind_label. The dictionary name mirror needs no row, because reference_rows leaves it
// out.
const form_dialog::TextTable KIND_LABELS = {
    {"trigger", {"トリガー規則", "trigger rule"}},
    {"trigger_script", {"トリガーのスクリプト", "trigger script"}},
    {"task_script", {"タスクのスクリプト", "task script"}},
    {"script_field", {"スクリプト項目", "script field"}},
    {"other_field", {"その他の項目", "other field"}},
    {"dictionary_text", {"辞書テキスト", "dictionary text"}},
    {"dictionary_script", {"辞書のスクリプト", "dictionary script"}},
    {"dictionary_action_text", {"辞書の行動テキスト", "dictionary action text"}},
    {"mapresource", {"マップリソース", "map resource"}},
    {"script_member", {"スクリプトファイル", "script file"}},
    {"member_text", {"テキストファイル", "text file"}},
    {"member_binary", {"バイナリファイル", "binary file"}},
    {"unparsed_text", {"未解析のテキスト", "unparsed text"}},
    {"nested_member", {"入れ子のアーカイブ内ファイル", "nested archive member"}},
};

namespace detail {

// The refusals of the zone edits and of the core's name check, in the order
// they are tried; each tests the beginning (or a fixed phrase) of one family
// of the core's messages.
const std::vector<form_dialog::RefusalPattern>& refusals() {
    // The lambda runs once, on the first call, so the patterns are compiled a single time and
    // shared by later refusals.
    static const std::vector<form_dialog::RefusalPattern> TABLE = [] {
        // Most patterns are anchored at the start of the message. Those for coordinates, malformed
        // decimals and decimal places are not, so text such as a field name may stand before the
        // phrase. A new pattern that overlaps an existing one has to be placed with the order in
        // mind. The ~ in the raw string delimiters lets a pattern contain a quote or a
        // parenthesis.
        const std::pair<const char*, const char*> rows[] = {
            {R"~(^Stale plan)~", "refusal.stale"},
            {R"~(^(Name must be|Zone name must not be blank))~", "refusal.name"},
            {R"~(^Zone name is already in use)~", "refusal.name_taken"},
            {R"~(^Zone radius must be within)~", "refusal.radius_range"},
            {R"~(^The entire circle must remain)~", "refusal.circle_bounds"},
            {R"~(coordinates must be within)~", "refusal.coordinate_range"},
            {R"~(enter a finite decimal number$)~", "refusal.decimal"},
            {R"~(at most 6 decimal places)~", "refusal.decimals"},
            {R"~(^Polygon vertices must be distinct)~", "refusal.vertices_distinct"},
            {R"~(^Polygon area must be at least)~", "refusal.area"},
            {R"~(^Polygon adjacent edges must not reverse)~", "refusal.reverse"},
            {R"~(^Polygon edges must not cross)~", "refusal.crossing"},
            {R"~(^Polygon radius limit)~", "refusal.polygon_radius"},
            {R"~(^Polygon zones must have exactly)~", "refusal.quad_count"},
            {R"~(^Vertex insert and delete are not supported)~", "refusal.vertex_count"},
            {R"~(^Vertex index must be)~", "refusal.vertex_index"},
            {R"~(^Selected zone no longer exists)~", "refusal.gone"},
            {R"~(^Linked or relative-coordinate)~", "refusal.linked"},
            {R"~(^No free zoneId remains)~", "refusal.no_id"},
            {R"~(^Existing zone name must be a string)~", "refusal.name_type"},
            {R"~(^only polygon zones have vertices)~", "refusal.not_polygon"},
            {R"~(^Circle zones have no vertices)~", "refusal.no_vertices"},
            {R"~(^Unknown trigger-zone shape is read-only)~", "refusal.unknown_shape"},
            {R"~(^Vertex editing is limited to four-vertex)~", "refusal.vertex_limit"},
        };
        std::vector<form_dialog::RefusalPattern> patterns;
        for (const auto& [pattern, key] : rows) patterns.push_back({regex::Regex(pattern), key});
        return patterns;
    }();
    return TABLE;
}

namespace {

// Accepts "5", "5.", ".5" and "+1.25", but not a lone point, "1e3" or "1,5". The digits are
// spelled [0-9], so full-width digits are refused. There are no anchors, so it has to be used with
// full_match.
const regex::Regex& number_pattern() {
    static const regex::Regex PATTERN(R"([+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+))");
    return PATTERN;
}

// Two digits are let through so that an entry such as "12" is refused by the range check in
// vertex_arguments, while longer input never reaches the digit conversion.
const regex::Regex& vertex_number_pattern() {
    static const regex::Regex PATTERN("[0-9]{1,2}");
    return PATTERN;
}

}  // namespace

// Turns one typed field into a number or throws a FormError that carries the field's name. The
// checks run from missing to malformed to too precise, and the first that fails decides the
// message. Ranges are not checked here; the core refuses those later with its own messages.
Decimal _decimal(std::string_view field, std::string_view raw) {
    // The trimmed text is a view into this string, so the string has to stay alive until the end
    // of the function.
    const Text typed = text::from_utf8(raw);
    const TextView trimmed = unicode::strip(typed);
    if (trimmed.empty()) throw FormError(std::string(field), "required");
    // The length is tested first, so the pattern is not run on overlong input. It is counted after
    // trimming, in code points, so spaces around the number do not use up the limit.
    if (trimmed.size() > MAX_NUMBER_CHARS || !number_pattern().full_match(trimmed))
        throw FormError(std::string(field), "decimal");
    // Trailing zeros do not count as decimals. With a limit of 6, "1.2500000" is reduced to "25"
    // and passes, while "0.1234567" keeps seven digits and is refused. Only the view used for
    // counting is shortened; the parser still gets the whole number.
    if (const std::size_t point = trimmed.find(U'.'); point != TextView::npos) {
        TextView fraction = trimmed.substr(point + 1);
        while (!fraction.empty() && fraction.back() == U'0') fraction.remove_suffix(1);
        if (fraction.size() > MAX_DECIMALS) throw FormError(std::string(field), "decimals");
    }
    const std::optional<Decimal> value = Decimal::parse(trimmed);
    // Text that fits the pattern but that the parser cannot represent is reported like a malformed
    // number.
    if (!value) throw FormError(std::string(field), "decimal");
    return *value;
}

// The name is returned exactly as typed: spaces at either end are kept and count towards the
// limit. The length is in code points, so 120 kanji are accepted although they take more than 120
// bytes in UTF-8.
Text _name(std::string_view field, std::string_view raw) {
    Text name = text::from_utf8(raw);
    if (unicode::is_blank(name)) throw FormError(std::string(field), "required");
    if (name.size() > MAX_NAME_CHARS) throw FormError(std::string(field), "name_length");
    // Refuses U+0000 to U+001F, which includes tab and line breaks, and U+007F. A blank name has
    // already been reported as missing by this point.
    if (std::any_of(name.begin(), name.end(), [](char32_t c) { return c < 0x20 || c == 0x7F; }))
        throw FormError(std::string(field), "name_control");
    return name;
}

bool is_vertex_field(std::string_view field) {
    // The size test comes first and makes the three index accesses valid. It also keeps vertex_x
    // and vertex_y out, which have rows of their own in FIELD_LABELS.
    return field.size() == 3 && field[0] == 'v' && field[1] >= '1' && field[1] <= '4' &&
           (field[2] == 'x' || field[2] == 'y');
}

}  // namespace detail

using detail::_decimal;
using detail::_name;

// This function shares its name with the namespace used in text::from_utf8. Both work side by side
// because a name before :: is looked up among namespaces and types only.
std::string text(std::string_view key, std::string_view language, const TextParams& params) {
    return form_dialog::lookup_text(TEXT, key, language, params);
}

std::string field_label(std::string_view field, std::string_view language) {
    // The number and the axis are taken from the field name itself, so "v3y" gives "Vertex 3 Y".
    // Without this branch the vertex fields would miss in the map and be labelled "Name".
    if (detail::is_vertex_field(field))
        return text("vertex_axis", language,
                    {{"n", std::string(1, field[1])}, {"axis", field[2] == 'x' ? "X" : "Y"}});
    const auto found = FIELD_LABELS.find(field);
    return text(found == FIELD_LABELS.end() ? std::string_view("name") : found->second, language);
}

// The error carries a field and a code instead of wording, so the language is chosen only when
// message() is called.
FormError::FormError(const std::string& field, const std::string& code) : FieldError(field, code, field, code) {}

std::string FormError::message(std::string_view language) const {
    // A missing radius reads "Please check the input: Radius (m) is required" in English.
    return text("form.intro", language) + field_label(field(), language) + " " +
           form_dialog::lookup_text(FORM_MESSAGES, code(), language);
}

// ---------------------------------------------------------------------------
// Conversions

std::vector<std::pair<std::string, std::string>> add_starting_values(std::string_view suggested_name) {
    // The entries of both shapes are filled in, and as text, since they are what the form starts
    // with; add_zone_arguments later reads only those of the chosen shape. A vector keeps them in
    // form order, which a map would not.
    std::vector<std::pair<std::string, std::string>> values = {
        {"name", std::string(suggested_name)}, {"x", "0"}, {"y", "0"}, {"radius", "100"}};
    for (std::size_t at = 0; at < STARTING_QUAD.size(); ++at) {
        // Vertex names count from 1, so the first starting corner becomes v1x and v1y, the names
        // add_zone_arguments reads back.
        const std::string vertex = "v" + std::to_string(at + 1);
        values.emplace_back(vertex + "x", std::string(STARTING_QUAD[at].first));
        values.emplace_back(vertex + "y", std::string(STARTING_QUAD[at].second));
    }
    return values;
}

namespace {

// A missing key gives an empty view, which the conversions report as "required". The view points
// into the map and is valid only while that entry stays unchanged.
std::string_view value_of(const std::map<std::string, std::string>& values, const std::string& key) {
    const auto found = values.find(key);
    return found == values.end() ? std::string_view() : std::string_view(found->second);
}

}  // namespace

// Converts the fields of the chosen shape and stops at the first that fails, so one error is
// reported at a time. Whether the vertices are distinct or the edges cross is not tested here; the
// core refuses such shapes, and explain_refusal words the result.
ZoneAddArguments add_zone_arguments(std::string_view shape, const std::map<std::string, std::string>& values) {
    // The shape has to be checked before anything else, because everything other than "circle"
    // takes the quadrilateral path below.
    if (std::find(SHAPES.begin(), SHAPES.end(), shape) == SHAPES.end()) throw FormError("shape", "shape");
    ZoneAddArguments arguments;
    arguments.shape = std::string(shape);
    arguments.name = _name("name", value_of(values, "name"));
    // A circle leaves the vertices empty. A quadrilateral leaves x, y and radius unread, so bad
    // text in those fields does not block it.
    if (shape == "circle") {
        arguments.x = _decimal("x", value_of(values, "x"));
        arguments.y = _decimal("y", value_of(values, "y"));
        arguments.radius = _decimal("radius", value_of(values, "radius"));
        return arguments;
    }
    for (std::int64_t at = 1; at <= POLYGON_VERTEX_COUNT; ++at) {
        const std::string vertex = "v" + std::to_string(at);
        Decimal x = _decimal(vertex + "x", value_of(values, vertex + "x"));
        Decimal y = _decimal(vertex + "y", value_of(values, vertex + "y"));
        arguments.vertices.emplace_back(std::move(x), std::move(y));
    }
    return arguments;
}

// The false leaves references unacknowledged, so a first request can be held;
// RenameFlow::acknowledge is where the flag is set.
RenameArguments rename_arguments(std::string_view new_text) { return {_name("new_name", new_text), false}; }

namespace {

// A vertex entry: the stored value when its trimmed text is the stored text,
// else the typed number.
Decimal vertex_coordinate(std::string_view field, std::string_view raw, const std::string* stored) {
    // A stored coordinate may have more decimals than a typed one is allowed. Left untouched, a
    // stored "12.123456789" is taken over as it is, so moving only the other axis stays possible;
    // typed anew as "12.12345678" it is refused by _decimal.
    if (stored != nullptr) {
        const Text typed = text::from_utf8(raw);
        // The comparison is of text, not of value: "12.50" typed over a stored "12.5" counts as
        // typed. A stored text that does not parse falls through to _decimal as well.
        if (unicode::strip(typed) == text::from_utf8(*stored))
            if (std::optional<Decimal> value = Decimal::parse(*stored)) return *value;
    }
    return _decimal(field, raw);
}

}  // namespace

// The index is settled first, because it decides which stored row the two coordinate texts are
// compared with.
VertexArguments vertex_arguments(std::string_view index_text, std::string_view x_text, std::string_view y_text,
                                 const std::vector<VertexRow>& stored) {
    const Text typed = text::from_utf8(index_text);
    const TextView trimmed = unicode::strip(typed);
    std::int64_t index = 0;  // no vertex: refused below
    if (detail::vertex_number_pattern().full_match(trimmed)) {
        // Digits that give no value within the vertex count become 0, which the check below
        // refuses like any other bad index.
        index = form_digits::detail::digits_value(trimmed, POLYGON_VERTEX_COUNT).value_or(0);
    }
    if (index < 1 || index > POLYGON_VERTEX_COUNT) throw FormError("index", "index");
    // The row is found by its number, not by its position, so the stored rows may be incomplete or
    // in another order. If none matches, both coordinates are treated as typed.
    const auto row = std::find_if(stored.begin(), stored.end(),
                                  [&](const VertexRow& r) { return r.number == static_cast<std::size_t>(index); });
    const bool known = row != stored.end();
    Decimal x = vertex_coordinate("vertex_x", x_text, known ? &row->x : nullptr);
    Decimal y = vertex_coordinate("vertex_y", y_text, known ? &row->y : nullptr);
    return {index, std::move(x), std::move(y)};
}

// Adds up the references found for the old and the new name into one row per scope, kind and
// blocking state. Only these counts go into the rows, not the matched text.
std::vector<ReferenceRow> reference_rows(const editor::NameReferenceError::Scans& scans, bool blank_current_name) {
    // The key is the full identity of a row: two non-blocking hits of the same kind and scope with
    // counts 2 and 3 become one row of 5, while a blocking hit of that kind gets its own row.
    std::map<std::tuple<std::string, std::string, bool>, std::uint64_t> counts;
    for (const std::string scope : {"old", "new"}) {
        const auto scan = scans.find(scope);
        if (scan == scans.end()) continue;
        for (const name_refs::NameReference& reference : scan->second.references) {
            if (reference.kind == name_refs::ReferenceKind::dictionary_name_mirror) continue;
            const bool blocking = name_refs::is_blocking(reference);
            // For a blank current name, plain-text matches say little about real uses, so they are
            // left out. Its blocking references are still counted, and the new name is not
            // affected.
            if (scope == "old" && blank_current_name && !blocking) continue;
            counts[{scope, std::string(name_refs::to_text(reference.kind)), blocking}] += reference.count;
        }
    }
    // The map's order: scope text ("new" before "old"), kind code,
    // non-blocking before blocking.
    std::vector<ReferenceRow> rows;
    for (const auto& [key, count] : counts)
        rows.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), count});
    return rows;
}

// Returns the size of the first list that is not empty, trying the old name before the new. The
// two are not added: 2 members for each name give 2, not 4.
std::size_t unscanned_count(const editor::NameReferenceError::Scans& scans) {
    for (const std::string scope : {"old", "new"}) {
        const auto scan = scans.find(scope);
        if (scan != scans.end() && !scan->second.unscanned.empty()) return scan->second.unscanned.size();
    }
    return 0;
}

std::vector<VertexRow> vertex_rows(const std::vector<std::pair<std::string, std::string>>& vertices) {
    std::vector<VertexRow> rows;
    // Numbers start at 1, as in the form's vertex field and in the search of vertex_arguments.
    for (std::size_t at = 0; at < vertices.size(); ++at)
        rows.push_back({at + 1, vertices[at].first, vertices[at].second});
    return rows;
}

// The edit reason is passed on as it is, even when empty. Insert and delete always get a reason:
// the zone's own, or a fixed sentence when it gives none.
VertexActions vertex_actions(const zones::ZoneInfo& zone) {
    const std::string& count = zone.vertex_count_reason;
    return {zone.vertex_edit_reason, count.empty() ? "Vertex insert is not available." : count,
            count.empty() ? "Vertex delete is not available." : count};
}

std::string kind_label(std::string_view kind, std::string_view language) {
    const std::size_t at = form_dialog::language_index(language);
    const auto found = KIND_LABELS.find(kind);
    // An unknown kind shows its code, so a newly added kind still appears in the list.
    return found == KIND_LABELS.end() ? std::string(kind) : std::string(found->second[at]);
}

// Returns the key along with the wording, so a caller can react to the kind of refusal without
// comparing translated text. A message starting with "Zone name is already in use" gives
// refusal.name_taken; one that no pattern fits gives refusal.unknown.
std::pair<std::string, std::string> explain_refusal(std::string_view message, std::string_view language) {
    const std::size_t at = form_dialog::language_index(language);
    // The message is bounded before matching, so the patterns run on a limited amount of text.
    const std::string bounded = form_dialog::_bounded(message, MAX_DETAIL_CHARS);
    const std::string key = form_dialog::classify_refusal(bounded, detail::refusals()).value_or("refusal.unknown");
    return {key, std::string(REFUSAL_TEXT.at(key)[at])};
}

// The core's own message follows the translated one, so its details remain readable even for
// refusal.unknown. It is bounded afresh from the full message, with a limit separate from the one
// used for matching.
std::string refusal_message(std::string_view message, std::string_view language) {
    return explain_refusal(message, language).second + " " + text("original", language) +
           form_dialog::_bounded(message, ORIGINAL_CHARS);
}

// The suggestion is a convenience: a missing function, an empty result or an exception all lead to
// the base name, so the form can open regardless.
Text _suggested(const std::function<Text(TextView)>& suggest, TextView base) {
    if (!suggest) return Text(base);
    try {
        Text suggested = suggest(base);
        if (!suggested.empty()) return suggested;
    } catch (...) {
        // Any failure of the suggestion leaves the base name.
    }
    return Text(base);
}

// ---------------------------------------------------------------------------
// RenameFlow

void RenameFlow::clear() {
    // Without a refused name, acknowledge() throws for whatever name is given until refuse()
    // records one.
    refused_name_.reset();
    rows_.clear();
    unscanned_ = 0;
}

// A name that fails conversion throws before the state is touched. The same name asked for again
// keeps its rows on display, while a different name drops them, because the counts belong to the
// refused name only.
RenameArguments RenameFlow::request(std::string_view new_text) {
    RenameArguments arguments = rename_arguments(new_text);
    if (!refused_name_ || arguments.new_name != *refused_name_) clear();
    return arguments;
}

void RenameFlow::refuse(Text new_name, const editor::NameReferenceError::Scans& scans) {
    // The rows and the count are worked out in locals before any member is assigned. If one of
    // these calls throws, the flow keeps its previous name and counts together instead of a
    // mixture.
    std::vector<ReferenceRow> rows = reference_rows(scans, unicode::is_blank(current_name_));
    const std::size_t unscanned = unscanned_count(scans);
    refused_name_ = std::move(new_name);
    rows_ = std::move(rows);
    unscanned_ = unscanned;
}

// Allows the rename only for the name whose references were shown. The comparison is exact, spaces
// included: after "Alpha" was refused, "Alpha " throws ack_stale. The state is kept afterwards, so
// a failed attempt can be acknowledged again.
RenameArguments RenameFlow::acknowledge(std::string_view new_text) {
    RenameArguments arguments = rename_arguments(new_text);
    if (!refused_name_ || arguments.new_name != *refused_name_) throw FormError("new_name", "ack_stale");
    arguments.acknowledge_references = true;
    return arguments;
}

}  // namespace quorvane::zone_form

/*
 * Holds the bilingual texts of the new mission form and turns its typed texts into a
 * `NewMissionSpec`. The path runs through `form_values_to_spec`: a `FormReader` looks up each text
 * by key, a parser in `detail` trims, checks and converts it, and the result goes into the spec. A
 * parser that refuses its text throws a `FormError` with the field's key and a code, which ends
 * the conversion. The error's `message` later joins that key's label and that code's text in the
 * chosen language. Keys and code texts therefore have to agree between the field table, the text
 * tables and the literals used here.
 */
#include "quorvane/core/models/new_mission_dialog_model.hpp"

#include <optional>
#include <utility>

#include "quorvane/core/base/regex.hpp"
#include "quorvane/core/base/unicode.hpp"
#include "quorvane/core/models/form_digits_internal.hpp"

namespace quorvane::new_mission_dialog {

namespace {

using new_mission::Integer;
using new_mission::Number;

// These three arrays are indexed by the numeric value of their enum without a bounds check, so
// their order must follow the enumerators and a new enumerator needs its text here.
constexpr std::array<std::string_view, 4> TAB_TEXTS = {"general", "positions", "weather", "briefings"};
constexpr std::array<std::string_view, 6> KIND_TEXTS = {"text", "int", "clock", "number", "ids", "multiline"};
constexpr std::array<std::string_view, 6> CODE_TEXTS = {"required", "integer",  "clock",
                                                        "number",   "too_long", "id_list"};

}  // namespace

std::string_view to_text(Tab tab) { return TAB_TEXTS[static_cast<std::size_t>(tab)]; }
std::string_view to_text(FieldKind kind) { return KIND_TEXTS[static_cast<std::size_t>(kind)]; }
std::string_view to_text(FormCode code) { return CODE_TEXTS[static_cast<std::size_t>(code)]; }

// Needs an entry for each language in `LANGUAGES`, because `notice_text` reads it with `at`, which
// throws `std::out_of_range` on a missing key.
const std::map<std::string_view, std::string_view> NOTICE = {
    {"ja", "DCS本体との互換性・飛行可能性は未検証です。"},
    {"en", "Native DCS compatibility and playability are unverified."},
};

std::string notice_text(std::string_view language) {
    return std::string(NOTICE.at(LANGUAGES[form_dialog::language_index(language)]));
}

// Scans the table from the front and returns a pointer into `FORM_FIELDS` itself, so the caller
// must not free it. A key that is not in the table gives null, which the caller has to check for.
const FormField* form_field(std::string_view key) {
    for (const FormField& field : FORM_FIELDS)
        if (field.key == key) return &field;
    return nullptr;
}

// Derived from `FORM_FIELDS`, like the two maps after it, so a new field is added only to that
// table. `emplace` keeps the first entry if a key were to appear twice.
const std::map<std::string_view, std::string_view> FORM_STARTING_VALUES = [] {
    std::map<std::string_view, std::string_view> out;
    for (const FormField& field : FORM_FIELDS) out.emplace(field.key, field.start);
    return out;
}();

const std::map<std::string_view, FieldKind> FIELD_KINDS = [] {
    std::map<std::string_view, FieldKind> out;
    for (const FormField& field : FORM_FIELDS) out.emplace(field.key, field.kind);
    return out;
}();

const std::map<std::string_view, Tab> FIELD_TABS = [] {
    std::map<std::string_view, Tab> out;
    for (const FormField& field : FORM_FIELDS) out.emplace(field.key, field.tab);
    return out;
}();

// Each pair is Japanese first, then English. The keys of form fields matter beyond the window:
// `FormError::message` looks up the failing field's key here, so a field that can fail needs a
// label. Words in braces are placeholders, and must keep the same names in both languages.
const form_dialog::TextTable LABELS = {
    {"theatre_id", {"地形", "Theatre"}},
    {"year", {"年", "Year"}},
    {"month", {"月", "Month"}},
    {"day", {"日", "Day"}},
    {"start_seconds", {"開始時刻", "Start time"}},
    {"red_ids", {"赤の国ID", "Red country IDs"}},
    {"blue_ids", {"青の国ID", "Blue country IDs"}},
    {"neutral_ids", {"中立の国ID", "Neutral country IDs"}},
    {"bullseye_red_x", {"赤 ブルズアイ X", "Red bullseye X"}},
    {"bullseye_red_y", {"赤 ブルズアイ Y", "Red bullseye Y"}},
    {"bullseye_blue_x", {"青 ブルズアイ X", "Blue bullseye X"}},
    {"bullseye_blue_y", {"青 ブルズアイ Y", "Blue bullseye Y"}},
    {"bullseye_neutrals_x", {"中立 ブルズアイ X", "Neutral bullseye X"}},
    {"bullseye_neutrals_y", {"中立 ブルズアイ Y", "Neutral bullseye Y"}},
    {"map_center_x", {"地図中心 X", "Map centre X"}},
    {"map_center_y", {"地図中心 Y", "Map centre Y"}},
    {"map_zoom", {"地図ズーム", "Map zoom"}},
    {"temperature_c", {"気温", "Temperature"}},
    {"qnh_mmhg", {"QNH", "QNH"}},
    {"visibility_m", {"視程", "Visibility"}},
    {"wind_ground_speed", {"風速 地上", "Wind speed, ground"}},
    {"wind_ground_direction", {"風向 地上", "Wind direction, ground"}},
    {"wind_2000_speed", {"風速 2000 m", "Wind speed, 2000 m"}},
    {"wind_2000_direction", {"風向 2000 m", "Wind direction, 2000 m"}},
    {"wind_8000_speed", {"風速 8000 m", "Wind speed, 8000 m"}},
    {"wind_8000_direction", {"風向 8000 m", "Wind direction, 8000 m"}},
    {"cloud_base_m", {"雲底", "Cloud base"}},
    {"cloud_thickness_m", {"雲の厚さ", "Cloud thickness"}},
    {"cloud_density", {"雲量", "Cloud density"}},
    {"precipitation", {"降水", "Precipitation"}},
    {"ground_turbulence", {"地上乱気流", "Ground turbulence"}},
    {"dust_density", {"砂塵密度", "Dust density"}},
    {"description_text", {"概要", "Description"}},
    {"red_task", {"赤の任務", "Red task"}},
    {"blue_task", {"青の任務", "Blue task"}},
    {"neutrals_task", {"中立の任務", "Neutral task"}},
    {"sortie", {"ソーティ名（1行）", "Sortie (single line)"}},
    {"enable_dust", {"砂塵あり", "Dust enabled"}},
    {"title", {"新規ミッション（構造候補）", "New mission (structural candidate)"}},
    {"language", {"言語", "Language"}},
    {"tab.general", {"基本", "General"}},
    {"tab.positions", {"位置", "Positions"}},
    {"tab.weather", {"天候（静的）", "Weather (static)"}},
    {"tab.briefings", {"ブリーフィング", "Briefings"}},
    {"create", {"作成", "Create"}},
    {"cancel", {"キャンセル", "Cancel"}},
    {"facts",
     {"スキーマ: {schema} / 倉庫ポリシー: {policy}（読み取り専用）",
      "Schema: {schema} / warehouse policy: {policy} (read-only)"}},
    {"intro.form", {"入力を確認してください: ", "Please check the input: "}},
    {"intro.core", {"作成できません（詳細は英語のみ）: ", "Cannot create (detail is English only): "}},
    {"intro.archive",
     {"候補を開けませんでした（詳細は英語のみ）: ", "Candidate could not be opened (detail is English only): "}},
    {"coalition_defaults", {"DCS の標準の陣営に分ける", "Use the DCS default coalitions"}},
    {"hint.no_install",
     {"DCS の場所を指定すると、地形と国を一覧から選べます（メイン画面下の「DCS」から）。",
      "Set the DCS folder (bottom of the main window) to pick the theatre and countries from lists."}},
    {"countries.some", {"{count} か国: {names}", "Countries ({count}): {names}"}},
    {"countries.more", {"{names} ほか {rest} か国", "{names} and {rest} more"}},
    {"target", {"クリックで置くもの", "Click places"}},
    {"target.bullseye_red", {"赤 ブルズアイ", "Red bullseye"}},
    {"target.bullseye_blue", {"青 ブルズアイ", "Blue bullseye"}},
    {"target.bullseye_neutrals", {"中立 ブルズアイ", "Neutral bullseye"}},
    {"target.map_center", {"地図中心", "Map centre"}},
    {"map.no_install",
     {"DCS の場所を指定すると、地形の地図をクリックして位置を決められます（メイン画面下の「DCS」から）。下の X と Y "
      "に直接入れることもできます。",
      "Set the DCS folder (bottom of the main window) to place positions by clicking a terrain map. X and Y below can "
      "also be typed."}},
    {"map.no_theatre",
     {"「基本」で地形を選ぶと、ここにその地形の地図が出ます。", "Choose the theatre on General to show its map here."}},
    {"map.unavailable",
     {"{theatre} の地図を描けません（{reason}）。下の X と Y を入力してください。",
      "Cannot draw {theatre} ({reason}). Type X and Y below."}},
    {"map.ready",
     {"置くものを選んで地図をクリックすると、X と Y "
      "が入ります（飛行場の近くでは飛行場の位置）。ドラッグで移動、ホイールで拡大縮小。",
      "Choose what to place and click the map to fill X and Y (an airfield when the click is near one). Drag to pan, "
      "wheel to zoom."}},
    {"map.placed", {"{target}を {where} に置きました。", "{target} placed at {where}."}},
};

// Besides real units this has input hints, such as "clock" and "ids". The empty unit has no entry,
// since `unit_text` answers it before the lookup.
const form_dialog::TextTable UNITS = {
    {"clock", {"時:分（24時間制）", "hh:mm, 24-hour"}},
    {"ids", {"カンマ区切り", "comma separated"}},
    {"m", {"m", "m"}},
    {"m/s", {"m/s", "m/s"}},
    {"deg", {"度", "deg"}},
    {"°C", {"°C", "°C"}},
    {"mmHg", {"mmHg", "mmHg"}},
    {"0-10", {"0〜10", "0-10"}},
    {"0-4", {"0〜4", "0-4"}},
};

// Keyed by the texts of `CODE_TEXTS`, so a new code needs an entry in both. The English texts are
// predicates, because the field's label is put in front of them.
const form_dialog::TextTable FORM_MESSAGES = {
    {"required", {"入力が必要です", "is required"}},
    {"integer", {"整数（小数・指数不可）で入力してください", "must be a whole number (no fraction or exponent)"}},
    {"clock", {"時:分（例 12:00）か 時:分:秒 で入力してください", "must be hh:mm (e.g. 12:00) or hh:mm:ss"}},
    {"number", {"数値として解釈できません", "is not a valid number"}},
    {"too_long", {"入力が長すぎます", "is too long"}},
    {"id_list",
     {"カンマ区切りの整数IDで入力してください（空欄は空リスト）",
      "must be comma-separated integer IDs (blank means empty)"}},
};

std::string label_text(std::string_view key, std::string_view language, const form_dialog::TextParams& params) {
    return form_dialog::lookup_text(LABELS, key, language, params);
}

std::string unit_text(std::string_view unit, std::string_view language) {
    // The result is dropped on purpose: the call puts the language through `language_index` even
    // when the unit is empty and no lookup follows.
    form_dialog::language_index(language);
    if (unit.empty()) return {};
    return form_dialog::lookup_text(UNITS, unit, language);
}

// ---------------------------------------------------------------------------
// The form error

FormError::FormError(const std::string& field, FormCode code) : FieldError(field, code, field, to_text(code)) {}

// Joins intro, field label, a blank and the code's text. The intro brings its own colon and space.
// For the field "year" with the code `integer`, English reads "Please check the input: Year must
// be a whole number (no fraction or exponent)".
std::string FormError::message(std::string_view language) const {
    return label_text("intro.form", language) + label_text(field(), language) + " " +
           form_dialog::lookup_text(FORM_MESSAGES, to_text(code()), language);
}

// ---------------------------------------------------------------------------
// Parsers

namespace detail {

// Has no anchors, so it must be used with `full_match`. It takes one to twenty ASCII digits after
// an optional sign; leading zeros count towards the twenty.
const regex::Regex INT_RE("[+-]?[0-9]{1,20}");
// Takes digits on either side of the point alone, so "5." and ".5" both pass while "." does not.
// The exponent is limited to ten digits, which the decimal bound in `_parse_number` relies on.
const regex::Regex NUMBER_RE(R"([+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]{1,10})?)");
// Takes the ASCII colon or the full-width one (U+FF1A), as a Japanese input method may type it.
// The closing `\z` is needed because the pattern is used with `match_start`, which would otherwise
// accept trailing text.
const regex::Regex CLOCK_RE(R"((?<h>[0-9]{1,2})[:\x{FF1A}](?<m>[0-9]{2})(?:[:\x{FF1A}](?<s>[0-9]{2}))?\z)");

namespace {

[[noreturn]] void fail(std::string_view key, FormCode code) { throw FormError(std::string(key), code); }

// The integer of a text that matches the integer pattern: a sign and ASCII
// digits, anything else refused with `code`.
Integer integer_of(std::string_view key, TextView text, FormCode code) {
    std::string ascii;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        // Comes before the narrowing cast below, so only ASCII digits and a leading sign ever
        // reach it.
        if ((c < U'0' || c > U'9') && !(i == 0 && (c == U'+' || c == U'-'))) fail(key, code);
        // A plus is dropped and a minus kept: "+15" becomes "15" and "-15" stays as it is.
        if (c != U'+') ascii.push_back(static_cast<char>(c));
    }
    // Catches a text with no digits at all, such as a lone sign, before the conversion.
    if (ascii.empty() || ascii == "-") fail(key, code);
    return Integer(ascii, 10);
}

// A trimmed text that must not be blank.
TextView required(std::string_view key, TextView text) {
    // The result is a view, so it must not outlive the caller's text. Blank input ends here as
    // `required`, ahead of the format checks that would report it as malformed.
    const TextView trimmed = unicode::strip(text);
    if (trimmed.empty()) fail(key, FormCode::required);
    return trimmed;
}

}  // namespace

// The length is checked after trimming and before the pattern, so an overlong text is reported as
// `too_long` and not as a bad integer. " +07 " is trimmed to "+07" and gives 7; "1.0" and "1e3"
// fail as `integer`.
Integer _parse_int(std::string_view key, TextView text) {
    const TextView trimmed = required(key, text);
    if (trimmed.size() > MAX_NUMBER_CHARS) fail(key, FormCode::too_long);
    if (!INT_RE.full_match(trimmed)) fail(key, FormCode::integer);
    return integer_of(key, trimmed, FormCode::integer);
}

// Gives the seconds since midnight, from 0 to 86399. "9:05" gives 9 * 3600 + 5 * 60 = 32700, and
// "24:00" is refused.
Integer _parse_clock(std::string_view key, TextView text) {
    const TextView trimmed = required(key, text);
    const std::optional<std::map<std::string, Text>> groups = CLOCK_RE.match_start(trimmed);
    if (!groups) fail(key, FormCode::clock);
    // A group that is not in the map counts as 0, which covers a time written without seconds. The
    // groups hold at most two digits, so 99 is enough as the bound here; the real ranges are
    // checked once the parts are read.
    const auto part = [&](const std::string& name) -> long {
        const auto found = groups->find(name);
        if (found == groups->end()) return 0;
        const std::optional<std::int64_t> value = form_digits::detail::digits_value(found->second, 99);
        if (!value) fail(key, FormCode::clock);
        return static_cast<long>(*value);
    };
    const long hours = part("h");
    const long minutes = part("m");
    const long seconds = part("s");
    // No lower bounds are needed, since the pattern admits no sign.
    if (hours > 23 || minutes > 59 || seconds > 59) fail(key, FormCode::clock);
    return Integer(hours * 3600 + minutes * 60 + seconds);
}

// The result keeps the kind of number that was written: "12" gives an `Integer`, while "12.0" and
// "1.2e1" give a `Decimal`.
Number _parse_number(std::string_view key, TextView text) {
    const TextView trimmed = required(key, text);
    if (trimmed.size() > MAX_NUMBER_CHARS) fail(key, FormCode::too_long);
    if (!NUMBER_RE.full_match(trimmed)) fail(key, FormCode::number);
    // `NUMBER_RE` also accepts plain integers, so they have to be picked out before the decimal
    // parse. Digits beyond the twenty of `INT_RE` fall through and become a `Decimal`.
    if (INT_RE.full_match(trimmed)) return integer_of(key, trimmed, FormCode::number);
    // The pattern bounds the written exponent to ten digits, so any text it
    // takes has an exact decimal within this bound.
    const std::optional<decimal::Decimal> value = decimal::Decimal::parse(trimmed, 100'000'000'000LL);
    if (!value) fail(key, FormCode::number);
    return *value;
}

// Keeps the typed order and any duplicates. "80, 2" is cut at the comma into "80" and " 2", each
// piece is trimmed, and the list is 80, 2.
std::vector<Integer> _parse_ids(std::string_view key, TextView text) {
    // Measures the text as typed, before any trimming, so surrounding blanks count towards this
    // limit.
    if (text.size() > MAX_ID_LIST_CHARS) fail(key, FormCode::too_long);
    std::vector<Integer> ids;
    // Blank input is a valid empty list here, unlike in the other parsers, which refuse it as
    // `required`.
    if (unicode::is_blank(text)) return ids;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(U',', start);
        const TextView piece =
            unicode::strip(text.substr(start, comma == TextView::npos ? TextView::npos : comma - start));
        // An empty piece is refused, so "1,,2" and "1,2," both fail. An overlong piece is reported
        // as `id_list`; `too_long` is kept for the whole text.
        if (piece.empty() || piece.size() > MAX_NUMBER_CHARS || !INT_RE.full_match(piece)) fail(key, FormCode::id_list);
        ids.push_back(integer_of(key, piece, FormCode::id_list));
        if (comma == TextView::npos) break;
        // After a trailing comma this equals the text's size, where `substr` is still valid and
        // yields the empty piece that is refused above.
        start = comma + 1;
    }
    return ids;
}

// Checks only that the name is not blank and not too long; it is not compared with a list of known
// theatres. The trimmed name is returned as an owned copy.
Text _parse_theatre(std::string_view key, TextView text) {
    const TextView trimmed = required(key, text);
    if (trimmed.size() > MAX_THEATRE_CHARS) fail(key, FormCode::too_long);
    return Text(trimmed);
}

}  // namespace detail

// ---------------------------------------------------------------------------
// The whole form

namespace {

// The reader of a form's texts: a missing key is the empty text.
class FormReader {
  public:
    explicit FormReader(const FormValues& values) : values_(values) {}

    // What a missing key leads to depends on the parser: the number, clock and theatre fields fail
    // as `required`, an ID list becomes empty and a briefing stays blank. The view points into the
    // map's text, so the map must not change while it is in use.
    TextView text(std::string_view key) const {
        const auto found = values_.find(key);
        return found == values_.end() ? TextView() : TextView(found->second);
    }
    Integer integer(std::string_view key) const { return detail::_parse_int(key, text(key)); }
    Number number(std::string_view key) const { return detail::_parse_number(key, text(key)); }
    std::vector<Integer> ids(std::string_view key) const { return detail::_parse_ids(key, text(key)); }
    new_mission::Position position(std::string_view x_key, std::string_view y_key) const {
        // X is parsed before Y, so when both are bad the error names X.
        Number x = number(x_key);
        return {std::move(x), number(y_key)};
    }
    // Speed may have a fraction but direction must be whole: "5.5" passes as a speed, while
    // "270.5" as a direction fails as `integer`. Speed is parsed first, so it is also reported
    // first.
    new_mission::WindLayer wind(std::string_view speed_key, std::string_view direction_key) const {
        Number speed = number(speed_key);
        return {std::move(speed), integer(direction_key)};
    }

  private:
    // A reference, not a copy: the reader must not outlive the form values it was made from.
    const FormValues& values_;
};

}  // namespace

// Throws `FormError` at the first bad field, so the caller gets either a fully read spec or none.
// Apart from the clock, which has its limits checked, numbers are tested for form and not for
// range: a month of "13" is passed on as 13.
new_mission::NewMissionSpec form_values_to_spec(const FormValues& values, bool enable_dust) {
    const FormReader form(values);
    new_mission::NewMissionSpec spec;
    // Each value is read in form order (one statement each), so the first
    // field that fails is the one reported.
    spec.theatre_id = detail::_parse_theatre("theatre_id", form.text("theatre_id"));
    spec.date.year = form.integer("year");
    spec.date.month = form.integer("month");
    spec.date.day = form.integer("day");
    spec.start_seconds = detail::_parse_clock("start_seconds", form.text("start_seconds"));
    spec.coalition_country_ids.red = form.ids("red_ids");
    spec.coalition_country_ids.blue = form.ids("blue_ids");
    spec.coalition_country_ids.neutrals = form.ids("neutral_ids");
    spec.bullseyes.red = form.position("bullseye_red_x", "bullseye_red_y");
    spec.bullseyes.blue = form.position("bullseye_blue_x", "bullseye_blue_y");
    spec.bullseyes.neutrals = form.position("bullseye_neutrals_x", "bullseye_neutrals_y");
    spec.map_view.center_x = form.number("map_center_x");
    spec.map_view.center_y = form.number("map_center_y");
    spec.map_view.zoom = form.number("map_zoom");
    new_mission::StaticWeatherProfile& weather = spec.weather;
    weather.temperature_c = form.number("temperature_c");
    weather.qnh_mmhg = form.number("qnh_mmhg");
    weather.visibility_m = form.number("visibility_m");
    weather.wind_at_ground = form.wind("wind_ground_speed", "wind_ground_direction");
    weather.wind_at_2000 = form.wind("wind_2000_speed", "wind_2000_direction");
    weather.wind_at_8000 = form.wind("wind_8000_speed", "wind_8000_direction");
    weather.cloud_base_m = form.number("cloud_base_m");
    weather.cloud_thickness_m = form.number("cloud_thickness_m");
    weather.cloud_density = form.integer("cloud_density");
    weather.precipitation = form.integer("precipitation");
    weather.ground_turbulence = form.number("ground_turbulence");
    weather.enable_dust = enable_dust;
    // Parsed even when dust is switched off, so this field must hold a valid number in either
    // case.
    weather.dust_density = form.number("dust_density");
    // Each slot pairs a form key with a pointer to the briefing member it fills. The texts are
    // copied as typed, without trimming or checks, so blanks and line breaks survive and this loop
    // raises no form error.
    for (const new_mission::BriefingSlot& slot : new_mission::BRIEFING_SLOTS)
        spec.briefings.*slot.member = Text(form.text(slot.field));
    // The policy and the schema profile are constants and not form input; values under such keys
    // in the map would be ignored.
    spec.warehouse_policy = Text(new_mission::WAREHOUSE_POLICY_EMPTY);
    spec.schema_profile = Text(new_mission::SCHEMA_PROFILE);
    return spec;
}

}  // namespace quorvane::new_mission_dialog

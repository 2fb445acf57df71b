// The weather panel's model without a window: its texts and the readings of
// the core's reasons, the check of one typed value, and the draft store with
// its refresh rule and batch.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/mission/weather.hpp"
#include "quorvane/core/models/weather_panel_model.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace weather_panel_model_test {

namespace {

using namespace quorvane;
using namespace quorvane::weather_panel;
using decimal::Decimal;
using weather::FieldKind;
using weather_panel::text;

// Builds an editable field with no bounds and the number kind unless told otherwise. The label is
// the fixed "Core label", so a test that sees "Cloud base" for such a field proves that the text
// came from the label table by path and not from the field.
WeatherField number_field(FieldPath path, std::string value, std::optional<Decimal> minimum = std::nullopt,
                          std::optional<Decimal> maximum = std::nullopt, std::string unit = "m",
                          FieldKind kind = FieldKind::number) {
    WeatherField field;
    field.path = std::move(path);
    field.label = "Core label";
    field.kind = kind;
    field.value = std::move(value);
    field.unit = std::move(unit);
    field.minimum = std::move(minimum);
    field.maximum = std::move(maximum);
    field.editable = true;
    return field;
}

// A path with a whole number between text keys. The label table has no entry for it, which makes
// it the case for the fallbacks: field_label shows the field's own label, and _path_label joins
// the keys with dots.
const FieldPath MANUAL_2_VISIBILITY = {U"weather", U"fog2", U"manual", 2, U"visibility"};

// The bounds 300 and 5000 are what the range cases below lean on, such as 299.999 and 5000.000001.
// Changing them also changes the expected range texts.
WeatherField base_field(std::string value = "1000") {
    return number_field(weather::P_CLOUD_BASE, std::move(value), Decimal(300), Decimal(5000));
}

// A choice has no bounds and no unit; a typed value passes by being one of these three entries, so
// "Preset9" is refused with the code "choice".
WeatherField preset_field() {
    WeatherField field = number_field(weather::P_CLOUD_PRESET, "none", std::nullopt, std::nullopt, "", FieldKind::choice);
    field.choices = {"none", "Preset1", "Preset2"};
    return field;
}

// The label is replaced because this path has no table entry, so the tests expect exactly this
// text even when they ask for Japanese.
WeatherField fog_visibility_field(std::string value = "800") {
    WeatherField field = number_field(MANUAL_2_VISIBILITY, std::move(value), Decimal(0), Decimal(100000));
    field.label = "Manual fog 2: visibility (m)";
    return field;
}

// The two tokens share their first number and differ in the second, so a refresh that compared the
// first number alone would miss the change of document.
const DocumentToken DOCUMENT = std::pair<std::uintptr_t, std::uint64_t>{1, 1};
const DocumentToken OTHER_DOCUMENT = std::pair<std::uintptr_t, std::uint64_t>{1, 2};

TEST(WeatherPanelTexts, TablesLanguagesAndReadings) {
    // The sizes are pinned, so adding or removing an entry in one of these tables fails here until
    // the count is updated along with it.
    EXPECT_EQ(TEXT.size(), 20u);
    EXPECT_EQ(FORM_MESSAGES.size(), 7u);
    EXPECT_EQ(PATH_LABELS().size(), 17u);
    EXPECT_EQ(CORE_TEXT_JA().size(), 42u);
    EXPECT_EQ(text("pending", "ja", {{"n", "3"}}), "未適用の変更: 3 件");
    // Without arguments the placeholder stays in the text as written; nothing is filled in and
    // nothing is thrown.
    EXPECT_EQ(text("pending", "en"), "Unapplied changes: {n}");
    // The language must match exactly: an empty one and the upper case "JA" are refused just like
    // an unsupported one.
    for (const std::string_view language : {"fr", "", "JA"}) {
        try {
            (void)text("apply", language);
            // Without this line a call that throws nothing would let the test pass unnoticed.
            ADD_FAILURE() << language;
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "language must be one of ('ja', 'en')");
        }
    }

    // Every fixed reason and note of the weather core has its reading.
    for (const std::string_view reason :
         {weather::REASON_REGIME, weather::REASON_DYNAMIC_HIDDEN, weather::REASON_CLOUDS_MISSING,
          weather::REASON_PRESET_HIDES, weather::REASON_PRESET_BAD, weather::REASON_PRESET_UNLISTED,
          weather::NOTE_PRESET_UNLISTED, weather::REASON_PRESET_NEEDS_INSTALL, weather::REASON_PRESET_FIXED,
          weather::REASON_PRESET_NO_RANGE, weather::REASON_FOG_LOCKED_BY_DUST, weather::REASON_DUST_NEEDS_NO_FOG,
          weather::REASON_DUST_OFF, weather::REASON_HALO_OTHER, weather::REASON_HALO_MISSING_ENTRY,
          weather::REASON_TURB_LEGACY, weather::REASON_TURB_MISSING, weather::REASON_TURB_RANGE,
          weather::REASON_LEGACY_FOG, weather::REASON_TYPE_WEATHER, weather::REASON_CYCLONES,
          weather::WHOLE_NUMBER_BLOCK})
        EXPECT_TRUE(CORE_TEXT_JA().contains(reason)) << reason;
    EXPECT_EQ(core_text(weather::REASON_DUST_OFF, "ja"), "砂塵がオフのため、密度は 0 のままです。");
    EXPECT_EQ(core_text("Manual fog thickness is outside the Mission Editor range; read-only.", "ja"),
              "保存値が ME の範囲外のため、読み取り専用です。");

    // Citations of the editor's scripts go, in English and for unknown texts.
    struct Case {
        std::string english;
        std::string language;
        std::string shown;
    };
    // A text with no Japanese reading is shown in English, and core_text takes the language "xx"
    // without throwing, unlike text(). A citation goes together with one neighbouring space, so
    // "reason (me_mission.lua:12) and" becomes "reason and". Within nested parentheses just the
    // inner pair goes. A capital letter in the script's name or a prefix before "me_" makes it
    // ordinary text that stays.
    const std::vector<Case> cases = {
        {std::string(weather::REASON_FOG_LOCKED_BY_DUST), "en", "Fog cannot be changed while dust is on."},
        {std::string(weather::REASON_LEGACY_FOG), "en",
         "Legacy fog key: the Mission Editor reads it only for old missions without fog2; retained unchanged."},
        {"New reason (me_mission.lua:12) and (kept) text.", "ja", "New reason and (kept) text."},
        {"Nested (outer (me_weather.lua:1) tail)", "en", "Nested (outer tail)"},
        {"Not a citation (me_Weather.lua:1) or (some_me_weather.lua:2)", "ja",
         "Not a citation (me_Weather.lua:1) or (some_me_weather.lua:2)"},
        {"Weather regime (0 static, 1 dynamic)", "xx", "Weather regime (0 static, 1 dynamic)"},
        {"", "ja", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(core_text(c.english, c.language), c.shown) << c.english;
}

TEST(WeatherPanelTexts, LabelsValuesAndSpans) {
    EXPECT_EQ(field_label(base_field(), "ja"), "雲底");
    EXPECT_EQ(field_label(base_field(), "en"), "Cloud base");
    EXPECT_EQ(field_label(fog_visibility_field(), "ja"), "Manual fog 2: visibility (m)");
    EXPECT_EQ(_path_label(MANUAL_2_VISIBILITY, "ja"), "weather.fog2.manual.2.visibility");
    EXPECT_EQ(_path_label(weather::P_TURBULENCE, "en"), "Ground turbulence");

    // The reading depends on the path as well as the value: "0" reads as static for the atmosphere
    // but stays "0" for the cloud base further down. A value without a reading, here "other", is
    // shown as stored.
    WeatherField regime = number_field(weather::P_ATMOSPHERE, "0", std::nullopt, std::nullopt, "", FieldKind::choice);
    EXPECT_EQ(shown_value(regime, "ja"), "静的（0）");
    regime.value = "1";
    EXPECT_EQ(shown_value(regime, "en"), "dynamic (1)");
    regime.value = "other";
    EXPECT_EQ(shown_value(regime, "ja"), "other");
    EXPECT_EQ(shown_value(base_field("0"), "ja"), "0");

    EXPECT_EQ(_range_span(base_field(), "ja"), "範囲: 300 〜 5000 m");
    EXPECT_EQ(_range_span(number_field(weather::P_TURBULENCE, "0", Decimal(0), Decimal(6), "m/s"), "en"),
              "Range: 0 to 6 m/s");
    // An empty unit must leave no trailing space after the maximum.
    EXPECT_EQ(_range_span(number_field(weather::P_CLOUD_DENSITY, "0", Decimal(0), Decimal(10), ""), "ja"),
              "範囲: 0 〜 10");
    // With a minimum but no maximum there is no span to show, so the result is empty and not half
    // a range.
    EXPECT_EQ(_range_span(number_field(weather::P_CLOUD_DENSITY, "0", Decimal(0)), "ja"), "");
}

TEST(WeatherPanelTexts, FailureMessagesAreCutToOneLine) {
    // An EditorError counts as a refusal and its text is quoted as the original. Another exception
    // is reported as unexpected, with its type name put before its text.
    EXPECT_EQ(_failure_message(editor::EditorError("Stale plan: describe again"), "ja"),
              "拒否されました。入力は保持されています。 原文: Stale plan: describe again");
    EXPECT_EQ(_failure_message(editor::EditorError("x"), "en"), "Refused. Input is kept. Original: x");
    EXPECT_EQ(_failure_message(std::runtime_error("disk\nfull"), "ja"),
              "予期しないエラーのため適用できませんでした。入力は保持されています: runtime_error: disk full");

    // A refusal of 1500 characters: its first 1199 and "…", line breaks as spaces.
    std::string long_message(1500, 'a');
    // One of each line break character: both turn into one space, so the length stays the same and
    // the cut falls at the same place.
    long_message[10] = '\n';
    long_message[20] = '\r';
    std::string expected = long_message.substr(0, 1199) + "…";
    expected[10] = ' ';
    expected[20] = ' ';
    EXPECT_EQ(_failure_message(editor::EditorError(long_message), "ja"),
              "拒否されました。入力は保持されています。 原文: " + expected);
    // Unexpected errors have a shorter limit than refusals: of 400 characters 299 stay, and the
    // ellipsis makes 300, against 1200 for a refusal.
    const std::string other = _failure_message(std::logic_error(std::string(400, 'b')), "en");
    EXPECT_EQ(other, "An unexpected error stopped the apply. Input is kept: logic_error: " + std::string(299, 'b') + "…");
    EXPECT_EQ(to_text(APPLY_PENDING), "APPLY_PENDING");
}

TEST(WeatherPanelCheck, OneTypedValue) {
    struct Case {
        WeatherField field;
        std::string typed;
        std::string sent;  // empty: refused with `code`
        std::string code;
    };
    // The integer kind looks at the value and not the spelling: "5.000" passes and is sent as
    // typed, while "4.5" is refused although it lies within 0 to 10.
    WeatherField density = number_field(weather::P_CLOUD_DENSITY, "4", Decimal(0), Decimal(10), "", FieldKind::integer);
    WeatherField readonly = base_field();
    readonly.editable = false;
    // Outer spaces are trimmed, but the spelling is sent on unchanged. Zeros at the end do not
    // count as decimals, so 1000.0000000 passes and 1000.0000001 does not. "1e3" would be 1000 and
    // in range, yet its form is refused. The 41 characters of "1" and forty zeros fail as
    // "decimal", before the range is looked at. 5000.000001 has six decimals, so it gets as far as
    // the range check. An empty choice gives "choice", not "required".
    const std::vector<Case> cases = {
        {base_field(), "  1200 ", "1200", ""},
        {base_field(), "1200.0", "1200.0", ""},
        {base_field(), "+1200.", "+1200.", ""},
        {number_field(weather::P_TURBULENCE, "0", Decimal(0), Decimal(6), "m/s"), ".5", ".5", ""},
        {base_field(), "1000.0000000", "1000.0000000", ""},
        {base_field(), "1000.0000001", "", "decimals"},
        {base_field(), "1e3", "", "decimal"},
        {base_field(), "0x10", "", "decimal"},
        {base_field(), "１２００", "", "decimal"},
        {base_field(), "1" + std::string(40, '0'), "", "decimal"},
        {base_field(), ".", "", "decimal"},
        {base_field(), "   ", "", "required"},
        {base_field(), "299.999", "", "range"},
        {base_field(), "5000.000001", "", "range"},
        {density, "4.5", "", "integer"},
        {density, "5.000", "5.000", ""},
        {preset_field(), " Preset2 ", "Preset2", ""},
        {preset_field(), "Preset9", "", "choice"},
        {preset_field(), "", "", "choice"},
        {readonly, "1200", "", "readonly"},
    };
    for (const Case& c : cases) {
        try {
            const std::string sent = check_text(c.field, c.typed);
            // Reaching this line means the text was accepted, so a row that expects a code fails
            // here.
            EXPECT_TRUE(c.code.empty()) << c.typed << " passed";
            EXPECT_EQ(sent, c.sent) << c.typed;
        } catch (const FormError& e) {
            EXPECT_EQ(e.code(), c.code) << c.typed;
            EXPECT_EQ(e.field(), c.field.path);
        }
    }
    // The message: the label, the rule and the range.
    try {
        (void)check_text(base_field(), "100");
        ADD_FAILURE();
    } catch (const FormError& e) {
        // No language was passed to check_text, and the label is Japanese: it is picked when the
        // check runs, while the rest of the message follows the language given to message(). Pass
        // both the same language to avoid a mixed text.
        EXPECT_EQ(e.message("ja"), "入力を確認してください: 雲底 範囲外です (範囲: 300 〜 5000 m)");
        EXPECT_STREQ(e.what(), "('weather', 'clouds', 'base'): range");
    }
    try {
        (void)check_text(base_field(), "abc", "en");
        ADD_FAILURE();
    } catch (const FormError& e) {
        // The range is added for a range error; a text that is not a decimal gets the rule alone,
        // although this field has bounds.
        EXPECT_EQ(e.message("en"), "Please check the input: Cloud base enter a finite decimal number without an exponent");
    }
}

TEST(WeatherPanelDrafts, TypingRecordsOnlyChanges) {
    WeatherDrafts store({preset_field(), base_field("1200")}, DOCUMENT);
    // The order is that of the fields handed in, not the order in which drafts are typed.
    EXPECT_EQ(store.order(), (std::vector<FieldPath>{weather::P_CLOUD_PRESET, weather::P_CLOUD_BASE}));
    // The trimmed text equals the stored "1200", so no draft is made. The comparison is between
    // texts: "1200.0" below has the same value and still becomes a draft.
    store.set_text(weather::P_CLOUD_BASE, "  1200 ");
    EXPECT_EQ(store.pending_count(), 0u);
    store.set_text(weather::P_CLOUD_BASE, "1200.0");
    store.set_text(weather::P_CLOUD_PRESET, "Preset1");
    EXPECT_EQ(store.pending_count(), 2u);
    EXPECT_EQ(store.text_for(weather::P_CLOUD_BASE), "1200.0");
    EXPECT_EQ(store.text_for(weather::P_CLOUD_PRESET), "Preset1");
    // Reading an unknown path gives an empty text, while set_text throws for the same path further
    // down.
    EXPECT_EQ(store.text_for({U"weather", U"nothing"}), "");
    // The core decides whether "1200.0" is a change; the batch keeps draft order.
    EXPECT_EQ(store.changes(), (WeatherChanges{{weather::P_CLOUD_BASE, "1200.0"}, {weather::P_CLOUD_PRESET, "Preset1"}}));
    // Typed back to the value: the draft goes, a new one comes last.
    store.set_text(weather::P_CLOUD_BASE, "1200");
    store.set_text(weather::P_CLOUD_BASE, " 1300");
    EXPECT_EQ(store.changes(), (WeatherChanges{{weather::P_CLOUD_PRESET, "Preset1"}, {weather::P_CLOUD_BASE, "1300"}}));
    // The draft keeps the text as typed, with its leading space; trimming happens when changes()
    // builds the batch.
    EXPECT_EQ(store.draft(weather::P_CLOUD_BASE)->text, " 1300");

    // Refusals change nothing.
    try {
        store.set_text({U"weather", U"nothing"}, "1");
        ADD_FAILURE();
    } catch (const WeatherDraftError& e) {
        EXPECT_EQ(e.code(), "unknown_path");
        EXPECT_EQ(e.paths(), (std::vector<FieldPath>{{U"weather", U"nothing"}}));
    }
    WeatherField readonly = number_field(weather::P_TURBULENCE, "3", Decimal(0), Decimal(6), "m/s");
    readonly.editable = false;
    // The same document again, now with a third field. The two drafts survive because the stored
    // values they were typed against have not changed.
    store.refresh({preset_field(), base_field("1200"), readonly}, DOCUMENT);
    try {
        store.set_text(weather::P_TURBULENCE, "4");
        ADD_FAILURE();
    } catch (const FormError& e) {
        EXPECT_EQ(e.code(), "readonly");
        EXPECT_EQ(e.label(), "地上乱気流");
    }
    // set_text takes a number that is out of range, so the user can go on typing; the check
    // against 5000 waits until changes() is called.
    store.set_text(weather::P_CLOUD_BASE, "99999");
    try {
        (void)store.changes("en");
        ADD_FAILURE();
    } catch (const FormError& e) {
        EXPECT_EQ(e.field(), weather::P_CLOUD_BASE);
        EXPECT_EQ(e.label(), "Cloud base");
    }
    // The failed batch removed nothing: the preset and the refused 99999 are both still pending.
    EXPECT_EQ(store.pending_count(), 2u);

    // Drops the drafts that went through, here the preset, and leaves the cloud base for revert()
    // to clear.
    store.applied({{weather::P_CLOUD_PRESET, "Preset1"}});
    EXPECT_EQ(store.pending_count(), 1u);
    store.revert();
    EXPECT_EQ(store.pending_count(), 0u);
    EXPECT_TRUE(store.changes().empty());
}

// A refresh sorts each draft by comparing the field's new value with the one the draft was typed
// against: equal is kept, different is stale, and a path that is gone is dropped.
TEST(WeatherPanelDrafts, RefreshKeepsMarksOrDropsDrafts) {
    WeatherDrafts store({base_field("1000"), fog_visibility_field("800"), preset_field()}, DOCUMENT);
    store.set_text(weather::P_CLOUD_BASE, "1200");
    store.set_text(MANUAL_2_VISIBILITY, "900");
    store.set_text(weather::P_CLOUD_PRESET, "Preset2");

    // The same document: the base moved to 1500, fog row 2 is gone.
    RefreshReport report = store.refresh({base_field("1500"), preset_field()}, DOCUMENT);
    EXPECT_EQ(report.kept, (std::vector<FieldPath>{weather::P_CLOUD_PRESET}));
    EXPECT_EQ(report.stale, (std::vector<FieldPath>{weather::P_CLOUD_BASE}));
    EXPECT_EQ(report.dropped, (std::vector<FieldPath>{MANUAL_2_VISIBILITY}));
    EXPECT_FALSE(report.document_changed);
    EXPECT_EQ(_path_label(report.dropped.at(0), "ja"), "weather.fog2.manual.2.visibility");
    EXPECT_TRUE(store.is_stale(weather::P_CLOUD_BASE));
    // A stale draft keeps its text, so the user sees what was typed and can enter it again.
    EXPECT_EQ(store.text_for(weather::P_CLOUD_BASE), "1200");
    try {
        (void)store.changes();
        // One stale draft stops the whole batch, even though the preset draft is still current.
        ADD_FAILURE();
    } catch (const WeatherDraftError& e) {
        EXPECT_EQ(e.code(), "stale");
        EXPECT_EQ(e.paths(), (std::vector<FieldPath>{weather::P_CLOUD_BASE}));
    }
    // Entered again: current against the new value.
    store.set_text(weather::P_CLOUD_BASE, "1200");
    // Typing the same text again is enough: the draft is now tied to 1500 and the mark goes.
    EXPECT_FALSE(store.is_stale(weather::P_CLOUD_BASE));
    EXPECT_TRUE(store.stale_paths().empty());
    EXPECT_EQ(store.changes().size(), 2u);
    // A refresh that shows the value typed: the draft was typed against
    // another value, so it is stale until entered again.
    report = store.refresh({base_field("1200"), preset_field()}, DOCUMENT);
    EXPECT_EQ(report.stale, (std::vector<FieldPath>{weather::P_CLOUD_BASE}));

    // Another document drops every draft, once.
    store.set_text(weather::P_CLOUD_BASE, "2000");
    // The cloud base exists in the new document too, but its draft is dropped all the same, since
    // a draft belongs to the document it was typed in.
    report = store.refresh({base_field("1000")}, OTHER_DOCUMENT);
    EXPECT_TRUE(report.document_changed);
    EXPECT_EQ(report.dropped, (std::vector<FieldPath>{weather::P_CLOUD_BASE, weather::P_CLOUD_PRESET}));
    EXPECT_EQ(store.pending_count(), 0u);
    EXPECT_EQ(store.document(), OTHER_DOCUMENT);
    // The token is now the stored one and no drafts are left, so the same refresh gives an empty
    // report.
    EXPECT_EQ(store.refresh({base_field("1000")}, OTHER_DOCUMENT), RefreshReport{});
    // No document.
    report = store.refresh({}, std::nullopt);
    // Going from a token to no token counts as a change of document.
    EXPECT_TRUE(report.document_changed);
    EXPECT_TRUE(store.order().empty());
}

}  // namespace

}  // namespace weather_panel_model_test

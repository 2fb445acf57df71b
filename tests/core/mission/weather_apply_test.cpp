// The weather edit planner: repeats that record nothing, typed parsing,
// the coupled writes (precipitation reset, dust density, preset bases, fog
// rows, halo), the checks against the proposed state, the planned patches
// with their LF-framed inserts, and one change per field group on every
// real mission with undo restoring the exact text.
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

#include "support/fixtures.hpp"
#include "support/testdata.hpp"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/editor/fields.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/weather.hpp"
#include "quorvane/core/mission/weather_internal.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace weather_apply_test {

namespace {

using namespace quorvane;
using namespace quorvane::weather;
namespace fs = std::filesystem;

using quorvane_test::refusal;
using quorvane_test::T;

// Applies batches of weather edits to small missions built in memory and compares the resulting
// mission text, or the refusal message, with what the planner should produce. A test writes the
// weather entries as a string, mission() wraps them, make_editor() loads them, and after() returns
// either outcome as one string. Expected texts are built from the same pieces through mission(),
// replaced() and inserted(), so layout around an edit is checked too. Tests that look at undo
// steps keep their own editor, because after() discards the one it makes. The preset tests add a
// scratch installation folder, and the last suite runs single changes on real mission files.
editor::Editor make_editor(std::string_view mission) { return editor::Editor(quorvane_test::make_archive(mission)); }

std::string u8(const quorvane::CompactText& t) { return t.to_bytes(); }

// A version-23 mission with these weather entries.
std::string mission(const std::string& weather) {
    // Nothing is added after the weather entries, so the caller decides whether the last one ends
    // in a comma. The insertion tests need both forms.
    return "mission = {\n    version = 23,\n    weather = {\n" + weather + "\n    },\n}";
}

// Static weather: rain at density 8 and 10 degrees, fog off, dust off, halo
// auto, turbulence 3.5 m/s.
const std::string GOOD =
    "        atmosphere_type = 0,\n"
    "        season = { temperature = 10 },\n"
    "        clouds = { thickness = 200, density = 8, base = 500, iprecptns = 1 },\n"
    "        fog2 = { mode = 1 },\n"
    "        enable_dust = false,\n"
    "        dust_density = 0,\n"
    "        halo = { preset = \"auto\" },\n"
    "        groundTurbulence = 35,";

// The row key goes in as a Lua integer, not as text, and counts from 1: row(2, U"visibility")
// addresses ('weather', 'fog2', 'manual', 2, 'visibility').
FieldPath row(int key, const char32_t* name) {
    FieldPath p = detail::MANUAL_PREFIX;
    p.emplace_back(key);
    p.emplace_back(name);
    return p;
}

// The mission text after a batch (or the refusal).
std::string after(const std::string& weather, const WeatherChanges& changes,
                  const std::optional<fs::path>& install = std::nullopt) {
    // A fresh editor for each call keeps one batch from seeing the result of another.
    editor::Editor ed = make_editor(mission(weather));
    try {
        // No expected text is passed, so there is nothing for the stale-plan comparison to hold
        // against the mission; the tests that need it call apply_weather directly.
        apply_weather(ed, changes, std::nullopt, install);
    } catch (const editor::EditorError& e) {
        // Sharing one return value lets a single comparison cover success and refusal. A find() on
        // an unexpected refusal fails too, since the message lacks the sought Lua text. Other
        // exception types pass through and fail the test.
        return e.what();
    }
    return u8(ed.text());
}

// The weather entries of `weather` with each (from, to) replaced once.
std::string replaced(std::string weather, const std::vector<std::pair<std::string, std::string>>& edits) {
    // The edits run in order, so a later one searches the text an earlier one has already changed,
    // and only the first match is replaced.
    for (const auto& [from, to] : edits) {
        const std::size_t at = weather.find(from);
        // A misspelt `from` is reported here. Without this check the test would go on with the
        // unedited weather and might pass for the wrong reason.
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) weather.replace(at, from.size(), to);
    }
    return weather;
}

// The mission of `weather` (its last entry already given a comma) with
// `block` inserted before the weather table's closing brace.
std::string inserted(const std::string& weather, const std::string& block) {
    // The block follows the line feed and four spaces that mission() puts before the closing
    // brace. A block starting with a line feed therefore leaves those four spaces alone on a line,
    // and the brace comes straight after the block's own last line feed.
    return "mission = {\n    version = 23,\n    weather = {\n" + weather + "\n    " + block + "},\n}";
}

TEST(ApplyWeather, RepeatsRecordNothing) {
    editor::Editor ed = make_editor(mission(GOOD));
    // Numbers are compared by value after trimming: " 500 " and "200.0" match the stored 500 and
    // 200, and "3.50" matches 35 stored tenths. "none" matches a clouds table with no preset
    // entry.
    apply_weather(ed, {{P_CLOUD_DENSITY, "8"},
                       {P_CLOUD_BASE, " 500 "},
                       {P_CLOUD_THICKNESS, "200.0"},
                       {P_PRECIPITATION, "rain"},
                       {P_TURBULENCE, "3.50"},
                       {P_HALO, "auto"},
                       {P_CLOUD_PRESET, "none"}});
    apply_weather(ed, {});
    EXPECT_FALSE(ed.can_undo());
    // A shown value the parser would refuse passes as a repeat.
    editor::Editor odd = make_editor(mission(replaced(GOOD, {{"groundTurbulence = 35", "groundTurbulence = 35.5"}})));
    // 35.5 stored tenths are shown as 3.55, which is not a whole number of tenths. The comparison
    // with the shown value must therefore come before the parsing rules, or leaving the field
    // alone would be refused.
    apply_weather(odd, {{P_TURBULENCE, "3.55"}});
    EXPECT_FALSE(odd.can_undo());
    // A path given twice counts once, with its last text: back to the shown
    // value records nothing, and a replaced bad text is never checked.
    editor::Editor twice = make_editor(mission(GOOD));
    apply_weather(twice, {{P_CLOUD_DENSITY, "3"}, {P_CLOUD_DENSITY, "8"}});
    EXPECT_FALSE(twice.can_undo());
    // Three entries but two paths: the label counts 2, because "abc" gives way to "600" before
    // parsing.
    apply_weather(twice, {{P_CLOUD_BASE, "abc"}, {P_TURBULENCE, "2.5"}, {P_CLOUD_BASE, "600"}});
    EXPECT_EQ(twice.undo_label(), "Edit 2 weather field(s)");
    EXPECT_NE(u8(twice.text()).find("base = 600,"), std::string::npos);
    // The first place decides which refusal comes first.
    EXPECT_EQ(after(GOOD, {{P_CLOUD_BASE, "1"}, {P_TURBULENCE, "7"}, {P_CLOUD_BASE, "12a"}}),
              "weather / clouds / base: enter a finite decimal number");
}

TEST(ApplyWeather, DensityResetsPrecipitationInOneStep) {
    editor::Editor ed = make_editor(mission(GOOD));
    // At density 3 the stored rain no longer fits, so the planner writes iprecptns = 0 as well.
    // The typed "rain" equals the stored value and drops out as a repeat, so it does not block the
    // reset. The label counts the one requested field, not the two values written.
    apply_weather(ed, {{P_CLOUD_DENSITY, "3"}, {P_PRECIPITATION, "rain"}}, ed.text());
    EXPECT_EQ(ed.undo_label(), "Edit 1 weather field(s)");
    EXPECT_NE(u8(ed.text()).find("clouds = { thickness = 200, density = 3, base = 500, iprecptns = 0 }"),
              std::string::npos);
    // Thunderstorm differs from the stored rain, so it is a real request. The reset does not
    // quietly replace it; it is checked against density 3 and refused.
    EXPECT_EQ(after(GOOD, {{P_CLOUD_DENSITY, "3"}, {P_PRECIPITATION, "thunderstorm"}}),
              "Precipitation: The stored precipitation is not allowed for this density and temperature; read-only. "
              "Changing density resets it to none.");
}

TEST(ApplyWeather, DustAndFog) {
    // Dust on raises a zero density to 300; a stored 800 stays.
    EXPECT_NE(after(GOOD, {{P_DUST_ON, "on"}}).find("enable_dust = true,\n        dust_density = 300,"),
              std::string::npos);
    EXPECT_NE(after(replaced(GOOD, {{"dust_density = 0", "dust_density = 800"}}), {{P_DUST_ON, "on"}})
                  .find("enable_dust = true,\n        dust_density = 800,"),
              std::string::npos);
    // The raise to 300 applies only when no density is requested: an explicit 100 is kept and then
    // refused. The message says "stored" because the checks read the proposed state as if it were
    // already in the mission.
    EXPECT_EQ(after(GOOD, {{P_DUST_ON, "on"}, {P_DUST_DENSITY, "100"}}),
              "Dust density (m): Stored dust density is outside the Mission Editor range; read-only.");
    const std::string on = "        atmosphere_type = 0,\n        season = { temperature = 10 },\n"
                           "        fog2 = { mode = 1 },\n        enable_dust = true,\n        dust_density = 800,";
    // Switching dust off writes two values, the flag and a density of 0 in place of 800.
    EXPECT_NE(after(on, {{P_DUST_ON, "off"}}).find("enable_dust = false,\n        dust_density = 0,"),
              std::string::npos);

    // Fog off and dust on in one batch, in either order, is refused.
    const std::string fog_auto = "        atmosphere_type = 0,\n        fog2 = { mode = 2 },";
    const std::string locked = "Fog mode: " + std::string(REASON_FOG_LOCKED_BY_DUST);
    // Both orders lead to the same proposed state, fog off with dust on, and that state is what
    // gets judged. The refusal must therefore not depend on which entry comes first.
    EXPECT_EQ(after(fog_auto, {{P_FOG_MODE, "off"}, {P_DUST_ON, "on"}}), locked);
    EXPECT_EQ(after(fog_auto, {{P_DUST_ON, "on"}, {P_FOG_MODE, "off"}}), locked);
    // The same end state is reachable in two steps: once fog is stored as off, switching dust on
    // no longer comes with a fog change.
    editor::Editor ed = make_editor(mission(fog_auto));
    apply_weather(ed, {{P_FOG_MODE, "off"}});
    apply_weather(ed, {{P_DUST_ON, "on"}});
    // Neither dust entry existed, so both go in as one block, flag first, and the absent density
    // is raised to 300 just like a stored zero. The fog entry already ends in a comma, so no
    // second one is added.
    EXPECT_EQ(u8(ed.text()), inserted("        atmosphere_type = 0,\n        fog2 = { mode = 1 },",
                                      "\nenable_dust = true,\ndust_density = 300,\n"));
}

TEST(ApplyWeather, FogModesAndRows) {
    const std::string no_fog2 = "        atmosphere_type = 0,\n        enable_dust = false";
    // Inserts at the end of `weather`, after a comma for the last entry.
    EXPECT_EQ(after(no_fog2, {{P_FOG_MODE, "auto"}}),
              inserted(no_fog2 + ",", "\nfog2 = { mode = 2 },\n"));
    // A nil entry reads as absent and has its value replaced in place.
    EXPECT_EQ(after("        atmosphere_type = 0,\n        fog2 = nil,", {{P_FOG_MODE, "auto"}}),
              mission("        atmosphere_type = 0,\n        fog2 = { mode = 2 },"));
    // Manual mode starts with one complete row at time 0, written together with the mode. Across
    // these cases off, auto and manual are stored as 1, 2 and 4.
    EXPECT_EQ(after(no_fog2, {{P_FOG_MODE, "manual"}}),
              inserted(no_fog2 + ",", "\nfog2 = { mode = 4, manual = { [1] = { time = 0, visibility = 100000, "
                                      "thickness = 200 } } },\n"));
    const std::string manual =
        "        atmosphere_type = 0,\n        fog2 = { mode = 4, manual = { [1] = { time = 0, visibility = 5000, "
        "thickness = 100 }, [2] = { time = 1, visibility = 6000, thickness = 300 } } },";
    // Leaving manual mode sets the rows to nil in the same step, so no rows stay behind under
    // another mode.
    EXPECT_EQ(after(manual, {{P_FOG_MODE, "off"}}),
              mission("        atmosphere_type = 0,\n        fog2 = { mode = 1, manual = nil },"));
    // Row 2 is named before row 1, and each value still lands in its own row. The times and the
    // two untouched values keep their exact text.
    EXPECT_EQ(after(manual, {{row(2, U"visibility"), "7000"}, {row(1, U"thickness"), "150"}}),
              mission("        atmosphere_type = 0,\n        fog2 = { mode = 4, manual = { [1] = { time = 0, visibility = "
                      "5000, thickness = 150 }, [2] = { time = 1, visibility = 7000, thickness = 300 } } },"));
    // The row exists when the batch starts, but mode off removes it from the proposed state, so
    // its edit is refused although it comes first in the batch.
    EXPECT_EQ(after(manual, {{row(2, U"visibility"), "7000"}, {P_FOG_MODE, "off"}}), "visibility: not available");
    // Rows cannot be added by naming the next number: with two rows stored, row 3 is not a known
    // field.
    EXPECT_EQ(after(manual, {{row(3, U"visibility"), "7000"}}),
              "Unsupported, missing or read-only weather field: ('weather', 'fog2', 'manual', 3, 'visibility')");
    // With no manual rows stored, even row 1 is unknown.
    EXPECT_EQ(after(GOOD, {{row(1, U"visibility"), "7000"}}),
              "Unsupported, missing or read-only weather field: ('weather', 'fog2', 'manual', 1, 'visibility')");
    // The label carries the row number, so the message tells which of several rows was refused.
    EXPECT_EQ(after(manual, {{row(1, U"thickness"), "5001"}}),
              "Manual fog 1: thickness (m): Manual fog thickness is outside the Mission Editor range; read-only.");
}

TEST(ApplyWeather, TurbulenceHaloAndParsing) {
    // Metres per second are stored as tenths: 2.5 becomes 25.
    EXPECT_NE(after(GOOD, {{P_TURBULENCE, "2.5"}}).find("groundTurbulence = 25,"), std::string::npos);
    // 2.55 would be 25.5 tenths. It is refused rather than rounded.
    EXPECT_EQ(after(GOOD, {{P_TURBULENCE, "2.55"}}),
              "Ground turbulence must be a whole number of tenths of a metre per second");
    // 7 gives 70, a whole number of tenths, so it passes the parser and is stopped by the range
    // check, whose message starts with the field label.
    EXPECT_EQ(after(GOOD, {{P_TURBULENCE, "7"}}), "Ground turbulence (m/s): " + std::string(REASON_TURB_RANGE));
    EXPECT_NE(after(GOOD, {{P_HALO, "off"}}).find("halo = { preset = \"off\" },"), std::string::npos);
    const std::string crystals = "        atmosphere_type = 0,\n        halo = { preset = \"auto\", crystalsPreset = 3 }";
    // Switching the halo off also clears crystalsPreset. The nil is written over the old value, so
    // the entry's name and layout stay.
    EXPECT_EQ(after(crystals, {{P_HALO, "off"}}),
              mission("        atmosphere_type = 0,\n        halo = { preset = \"off\", crystalsPreset = nil }"));
    EXPECT_EQ(after("        atmosphere_type = 0", {{P_HALO, "auto"}}),
              inserted("        atmosphere_type = 0,", "\nhalo = { preset = \"auto\" },\n"));
    // The nil entry is last and has no comma. Replacing its value in place adds none, unlike the
    // insertion above.
    EXPECT_EQ(after("        atmosphere_type = 0,\n        halo = nil", {{P_HALO, "auto"}}),
              mission("        atmosphere_type = 0,\n        halo = { preset = \"auto\" }"));
    // A whole value is written in its plain form.
    EXPECT_NE(after(GOOD, {{P_CLOUD_BASE, "1.2e3"}}).find("base = 1200,"), std::string::npos);

    // Each case is one batch on a fresh copy of GOOD with the full expected message. The cases
    // move from malformed and unknown paths through values that are not offered and numbers that
    // do not parse, to well-formed values the proposed state rejects. "1000.5" is a valid decimal
    // but not whole; "100" is whole but below the allowed base range.
    const struct {
        WeatherChanges changes;
        std::string message;
    } cases[] = {
        {{{{}, "1"}}, "Weather paths must be nonempty tuples of string/integer keys"},
        {{{{U"weather", lua::LuaKey(1.5)}, "1"}}, "Weather paths must be nonempty tuples of string/integer keys"},
        {{{{U"weather", U"clouds", U"foo"}, "1"}},
         "Unsupported, missing or read-only weather field: ('weather', 'clouds', 'foo')"},
        {{{P_CLOUD_PRESET, ""}}, "Cloud preset: choose NONE or a listed preset"},
        {{{P_CLOUD_PRESET, "Preset7"}},
         "The cloud preset is not in the install list of visible presets; choose it from the list read with a valid "
         "install_path."},
        {{{P_PRECIPITATION, ""}}, "weather / clouds / iprecptns: choose one of the offered values"},
        {{{P_PRECIPITATION, "hail"}},
         "weather / clouds / iprecptns: choose one of none, rain, thunderstorm, snow, snowstorm"},
        {{{P_FOG_MODE, "thick"}}, "weather / fog2 / mode: choose one of off, auto, manual"},
        {{{P_DUST_ON, "yes"}}, "weather / enable_dust: choose off or on"},
        {{{P_HALO, "full"}}, "weather / halo / preset: choose off or auto"},
        {{{P_CLOUD_BASE, "12a"}}, "weather / clouds / base: enter a finite decimal number"},
        {{{P_CLOUD_BASE, "1000.0000001"}}, "weather / clouds / base: use at most 6 decimal places and a bounded exponent"},
        {{{P_CLOUD_BASE, "1e10"}}, "weather / clouds / base: use at most 6 decimal places and a bounded exponent"},
        {{{P_CLOUD_BASE, "1000.5"}}, "weather / clouds / base: enter a whole number"},
        {{{P_CLOUD_BASE, "100"}},
         "Cloud base (m): Stored cloud base is outside the Mission Editor range for this selection; read-only."},
        {{{P_ATMOSPHERE, "1"}}, "Weather regime (0 static, 1 dynamic): " + std::string(REASON_REGIME)},
    };
    for (const auto& c : cases) EXPECT_EQ(after(GOOD, c.changes), c.message);

    editor::Editor ed = make_editor(mission(GOOD));
    // The expected text differs from the editor's, so the batch is refused even though a base of
    // 600 is valid by itself. The plan is bound to the text it was described from.
    EXPECT_EQ(refusal([&] { apply_weather(ed, {{P_CLOUD_BASE, "600"}}, TextView(U"mission = {}")); }),
              "Stale plan: the mission text changed; describe the weather again");
    editor::Editor none = make_editor("mission = { version = 23 }");
    EXPECT_EQ(refusal([&] { apply_weather(none, {{P_CLOUD_BASE, "600"}}); }),
              "The mission has no weather table; this module does not create it");
    // The stale batch must leave no undo step behind.
    EXPECT_FALSE(ed.can_undo());
}

// A scratch installation folder with a preset file.
class PresetInstall : public testing::Test {
protected:
    void SetUp() override {
        // An output stream creates the file but not its folders, so these must exist first.
        fs::create_directories(root_ / "Config" / "Effects");
        // The stream is a temporary, closed at the end of this statement, so the contents are on
        // disk before a test reads them. Each preset differs from the others in how its base range
        // or first layer can be read.
        std::ofstream(root_ / "Config" / "Effects" / "clouds.lua") << R"(presets = {
    Layered = { visibleInGUI = true, presetAltMin = 2000, presetAltMax = 3000, layers = { { altitudeMin = 2500 } } },
    Plain = { visibleInGUI = true, presetAltMin = 2000, presetAltMax = 3000, layers = { { density = 1 } } },
    Fixed = { visibleInGUI = true, presetAltMin = -1, presetAltMax = 3000, layers = {} },
    Tall = { visibleInGUI = true, presetAltMin = 1000, presetAltMax = 8000 },
    Odd = { visibleInGUI = true, presetAltMin = 1000, presetAltMax = 8000, layers = { { altitudeMin = 0x10 } } },
    Open = { visibleInGUI = true, presetAltMax = 8000 },
}
)";
    }
    // Declared before root_, which is initialised from it; swapping the two would read temp_
    // before it is constructed.
    quorvane_test::TempDir temp_{"quorvane-weather-"};
    fs::path root_ = temp_.path();
};

TEST_F(PresetInstall, PresetChoicesMoveTheBase) {
    // The base moves from 500 to the first layer's altitudeMin, 2500, not to the range's lower end
    // of 2000. The new preset entry is inserted before the closing brace of clouds.
    EXPECT_NE(after(GOOD, {{P_CLOUD_PRESET, "Layered"}}, root_)
                  .find("clouds = { thickness = 200, density = 8, base = 2500, iprecptns = 1, \npreset = \"Layered\",\n}"),
              std::string::npos);
    // Plain's layer has no altitudeMin, so the base falls back to presetAltMin, 2000.
    EXPECT_NE(after(GOOD, {{P_CLOUD_PRESET, "Plain"}}, root_).find("base = 2000,"), std::string::npos);
    // With a presetAltMin of -1 the stored base of 500 stays as it is.
    EXPECT_NE(after(GOOD, {{P_CLOUD_PRESET, "Fixed"}}, root_).find("base = 500,"), std::string::npos);
    // The requested base is kept, held to the new preset's range.
    EXPECT_NE(after(GOOD, {{P_CLOUD_PRESET, "Layered"}, {P_CLOUD_BASE, "2800"}}, root_).find("base = 2800,"),
              std::string::npos);
    // 3500 lies above Layered's 3000. A typed base is refused rather than clamped, and naming it
    // before the preset does not get it checked against the old range.
    EXPECT_EQ(after(GOOD, {{P_CLOUD_BASE, "3500"}, {P_CLOUD_PRESET, "Layered"}}, root_),
              "Cloud base (m): Stored cloud base is outside the Mission Editor range for this selection; read-only.");
    // Odd has a plain range, so the hexadecimal layer altitude alone causes the refusal; there is
    // no fallback to presetAltMin as with a missing altitude.
    EXPECT_EQ(after(GOOD, {{P_CLOUD_PRESET, "Odd"}}, root_),
              "The cloud preset layer altitude is not a plain number; choosing it is refused.");
    // Open has an upper end but no presetAltMin, and one end does not make a range.
    EXPECT_EQ(after(GOOD, {{P_CLOUD_PRESET, "Open"}}, root_), std::string(REASON_PRESET_NO_RANGE));
    // Back to no preset: the base is clamped into 300 to 5000, and the
    // preset entry becomes nil.
    EXPECT_NE(after(replaced(GOOD, {{"base = 500", "base = 6000, preset = \"Tall\""}}), {{P_CLOUD_PRESET, "none"}}, root_)
                  .find("base = 5000, preset = nil,"),
              std::string::npos);
}

// One change per editable field group of every real mission, each its own
// step, with undo restoring the exact text. One test per mission, so they
// run side by side.
class ApplyWeatherRealData : public testing::TestWithParam<fs::path> {};

TEST_P(ApplyWeatherRealData, OneChangePerFieldThenUndo) {
    const fs::path install = fs::path(QUORVANE_TESTDATA_DIR) / "dcs";
    if (!fs::exists(install)) GTEST_SKIP() << "no installation files at " << install;
    std::optional<editor::Editor> ed;
    try {
        // A mission that cannot be opened skips the test instead of failing it; opening is not
        // what is checked here.
        ed.emplace(editor::Editor::open(GetParam()));
    } catch (const std::exception& e) {
        GTEST_SKIP() << "not opened: " << e.what();
    }
    // Taken as a separate copy, because the editor's own text changes with each step.
    const Text original = ed->text().to_text();
    std::size_t applied = 0;
    // The fields are described once, before the first change. Their values and limits stay valid
    // through the loop only because each step is undone to the exact original text.
    for (const WeatherField& f : describe_weather(*ed, install)) {
        if (!f.editable) continue;
        SCOPED_TRACE(f.label);
        std::string value;
        if (f.kind == weather::FieldKind::choice) {
            for (const std::string& choice : f.choices) {
                // The value must differ from the shown one, since a repeat records nothing and
                // can_undo() below would fail.
                if (choice != f.value) {
                    value = choice;
                    break;
                }
            }
            // No other choice is offered, so there is nothing to change to.
            if (value.empty()) continue;
        } else {
            const decimal::Decimal shown = *decimal::Decimal::parse(f.value);
            // The minimum is used unless it is already shown, then the maximum: with limits 300
            // and 5000, a shown 300 becomes 5000 and any other value becomes 300.
            value = text::to_utf8(lua::format_decimal(shown == *f.minimum ? *f.maximum : *f.minimum));
        }
        try {
            apply_weather(*ed, {{f.path, value}}, ed->text(), install);
        } catch (const editor::EditorError& e) {
            // A coupled refusal (a preset without a usable range) changes
            // nothing.
            ASSERT_EQ(ed->text(), original) << e.what();
            continue;
        }
        ASSERT_TRUE(ed->can_undo());
        // Coupled writes do not raise the count: one requested field is one field.
        EXPECT_EQ(ed->undo_label(), "Edit 1 weather field(s)");
        ASSERT_TRUE(ed->undo());
        // Stops the test on a mismatch, because the remaining fields would otherwise be changed on
        // a text they were not described from.
        ASSERT_EQ(ed->text(), original);
        ++applied;
    }
    // Every mission with a static weather table has editable fields.
    if (!describe_weather(*ed, install).empty() && detail::_read(*ed)->regime == Regime::static_) {
        EXPECT_GT(applied, 0u);
    }
}

std::string mission_name(const testing::TestParamInfo<fs::path>& info) {
    return quorvane_test::mission_case_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Missions, ApplyWeatherRealData, testing::ValuesIn(quorvane_test::real_mission_files()),
                         mission_name);
// With no real missions present the value list is empty, and GoogleTest would otherwise report the
// suite as a failure for having no instances.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ApplyWeatherRealData);

}  // namespace

}  // namespace weather_apply_test

// Weather fields: the precipitation rule, the read state, the described
// fields with their reasons, and the temperature hook.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/weather.hpp"
#include "quorvane/core/mission/weather_internal.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace weather_test {

namespace {

using namespace quorvane;
using namespace quorvane::weather;
namespace fs = std::filesystem;

using quorvane_test::make_editor;
using quorvane_test::T;
// The parse result is dereferenced without a check, so the text must be a valid decimal; the
// callers here pass fixed literals.
decimal::Decimal D(std::string_view s) { return *decimal::Decimal::parse(s); }

// A mission with the given weather entries (and root entries before them).
std::string mission(std::string_view weather, std::string_view root = "[\"version\"] = 23,") {
    // Both arguments are pasted into the Lua source as they are, so each has to bring its own
    // separators: a root entry ends with a comma, as the default one does. The root entries stand
    // before the weather table, at the level of the version.
    return "mission = {\n    " + std::string(root) + "\n    [\"weather\"] = {\n" + std::string(weather) + "\n    },\n}";
}

// A static weather in which every field can be edited.
const char* const GOOD = R"(
        ["atmosphere_type"] = 0,
        ["season"] = { ["temperature"] = 10 },
        ["clouds"] = { ["thickness"] = 200, ["density"] = 6, ["base"] = 300, ["iprecptns"] = 1 },
        ["fog2"] = { ["mode"] = 1 },
        ["enable_dust"] = false,
        ["dust_density"] = 0,
        ["halo"] = { ["preset"] = "auto" },
        ["groundTurbulence"] = 35,)";

// Returns the first field with this path, or nullptr when the description has no such row. The
// pointer refers into the given vector, so it is valid only while that vector lives; a call on a
// temporary must use the result within the same expression.
const WeatherField* find(const std::vector<WeatherField>& fields, const FieldPath& path) {
    for (const WeatherField& f : fields) {
        if (f.path == path) return &f;
    }
    return nullptr;
}

// Keeps the order of the fields, so a comparison with a list of labels checks the order of the
// rows as well as their presence.
std::vector<std::string> labels(const std::vector<WeatherField>& fields) {
    std::vector<std::string> out;
    for (const WeatherField& f : fields) out.push_back(f.label);
    return out;
}

// Runs the read and describe steps directly instead of describe_weather, so a test can hand in a
// catalog built in memory and needs no installation on disk. A mission without a weather table
// gives an empty vector, the same result as describe_weather.
std::vector<WeatherField> fields_of(std::string_view weather,
                                    const CloudPresetCatalog& catalog = {PresetStatus::not_configured, {}},
                                    std::string_view root = "[\"version\"] = 23,") {
    const editor::Editor ed = make_editor(mission(weather, root));
    const auto state = detail::_read(ed);
    if (!state) return {};
    return detail::_describe(*state, catalog);
}

// One preset for each outcome of the cloud base: Wide has a usable range of 840 to 4200, Fixed has
// -1 as its upper bound, and NoRange lacks the lower bound. They are added out of alphabetical
// order, so the expected choices also show that the field sorts them.
CloudPresetCatalog catalog() {
    CloudPresetCatalog c{PresetStatus::ok, {}};
    c.presets.push_back({U"Wide", D("840"), D("4200"), "altitude", D("2520")});
    c.presets.push_back({U"Fixed", D("1000"), D("-1"), "default", std::nullopt});
    c.presets.push_back({U"NoRange", std::nullopt, D("3000"), "absent", std::nullopt});
    return c;
}

// The cases sit on both sides of each limit. Density 4.999 allows nothing and 5 allows the first
// kind; 8.9 has no storm and 9 has them. The sign of the temperature selects the kind: rain at
// 0.5, snow at -0.001, and both at exactly 0.
TEST(WeatherRule, PrecipitationByDensityAndTemperature) {
    struct Case {
        std::string density;
        std::string temperature;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"9", "0", {"none", "rain", "thunderstorm", "snow", "snowstorm"}},
        {"4", "0", {"none"}},
        {"4.999", "20", {"none"}},
        {"6", "10", {"none", "rain"}},
        {"5", "-0.001", {"none", "snow"}},
        {"8.9", "-5", {"none", "snow"}},
        {"10", "0.5", {"none", "rain", "thunderstorm"}},
    };
    // The trace names the density and temperature of the failing case, since the assertion is
    // shared by the whole table.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.density + " at " + c.temperature);
        EXPECT_EQ(detail::_allowed_precipitation(D(c.density), D(c.temperature)), c.names);
    }
    // Code 0, none, is allowed even when density and temperature are unknown. The next two lines
    // show that rain needs both values: with either one absent the answer is no.
    EXPECT_TRUE(precipitation_allowed(0, std::nullopt, std::nullopt));
    EXPECT_FALSE(precipitation_allowed(1, std::nullopt, D("10")));
    EXPECT_FALSE(precipitation_allowed(1, D("9"), std::nullopt));
    // Density 10 at temperature 0 is where rain, snow and both storms are allowed, so a refusal
    // here can come only from the code itself being outside 0 to 4.
    EXPECT_FALSE(precipitation_allowed(5, D("10"), D("0")));
    EXPECT_FALSE(precipitation_allowed(-1, D("10"), D("0")));
}

TEST(WeatherDescribe, NoWeatherTableGivesNoFields) {
    // A weather entry that is not a table is treated like a missing one: the read gives no state
    // and the description is empty, with no exception.
    const editor::Editor none = make_editor("mission = { weather = 5 }");
    EXPECT_EQ(detail::_read(none), std::nullopt);
    EXPECT_TRUE(describe_weather(none).empty());
    EXPECT_TRUE(describe_weather(make_editor("mission = { }")).empty());
}

// An empty table still counts as weather, so the eleven basic rows are listed, each with a
// placeholder or default value and a reason for being read-only. This fixes the order of the rows,
// which the index checks below rely on.
TEST(WeatherDescribe, EmptyWeatherTable) {
    const auto fields = fields_of("", {PresetStatus::not_configured, {}}, "");
    ASSERT_EQ(labels(fields), (std::vector<std::string>{"Weather regime (0 static, 1 dynamic)", "Cloud preset",
                                                        "Cloud base (m)", "Cloud thickness (m)", "Cloud density",
                                                        "Precipitation", "Fog mode", "Dust storm", "Dust density (m)",
                                                        "Ice halo", "Ground turbulence (m/s)"}));
    // The missing regime blocks the other rows, so this one message is expected for nearly every
    // field.
    const std::string missing = "atmosphere_type is missing; an explicit 0 or 1 is required, as in details.";
    EXPECT_EQ(fields[0].value, "missing");
    EXPECT_EQ(fields[0].reason, REASON_REGIME);
    EXPECT_EQ(fields[6].value, "unknown");  // no version
    EXPECT_EQ(fields[8].value, "0");
    // Dust density reports that dust is off, not that the regime is missing: its reason does not
    // depend on the regime.
    EXPECT_EQ(fields[8].reason, REASON_DUST_OFF);
    EXPECT_EQ(fields[9].value, "off");
    for (std::size_t i = 0; i < fields.size(); ++i) {
        SCOPED_TRACE(fields[i].label);
        EXPECT_FALSE(fields[i].editable);
        // Rows 0 and 8, the regime and the dust density, have reasons of their own, checked above.
        if (i != 0 && i != 8) {
            EXPECT_EQ(fields[i].reason, missing);
        }
    }
}

TEST(WeatherDescribe, StaticWeatherIsEditable) {
    const auto fields = fields_of(GOOD);
    ASSERT_EQ(fields.size(), 11u);
    for (const WeatherField& f : fields) {
        SCOPED_TRACE(f.label);
        // Two rows stay locked even in this weather: the regime, and the dust density, because
        // enable_dust is false. The reason is printed on failure to show which rule locked a
        // field.
        EXPECT_EQ(f.editable, f.path != P_ATMOSPHERE && f.path != P_DUST_DENSITY) << f.reason;
    }
    const WeatherField& regime = fields[0];
    EXPECT_EQ(regime.value, "0");
    EXPECT_EQ(regime.choices, (std::vector<std::string>{"0", "1"}));
    const WeatherField* preset = find(fields, P_CLOUD_PRESET);
    EXPECT_EQ(preset->value, "none");
    // The default catalog holds no presets and the mission stores none, which leaves "none" as the
    // single choice.
    EXPECT_EQ(preset->choices, std::vector<std::string>{"none"});
    EXPECT_EQ(preset->note, "Choosing a preset sets its layer base default (me_weather.lua:836-888).");
    const WeatherField* base = find(fields, P_CLOUD_BASE);
    EXPECT_EQ(base->value, "300");
    EXPECT_EQ(base->unit, "m");
    // Without a preset the base has the general range of 300 to 5000, so the stored 300 lies
    // exactly on the lower bound and is still editable.
    EXPECT_EQ(*base->minimum, D("300"));
    EXPECT_EQ(*base->maximum, D("5000"));
    const WeatherField* precipitation = find(fields, P_PRECIPITATION);
    EXPECT_EQ(precipitation->value, "rain");
    // The choices follow the stored density 6 and temperature 10: dense enough for rain, too warm
    // for snow, and below the 9 that a thunderstorm needs.
    EXPECT_EQ(precipitation->choices, (std::vector<std::string>{"none", "rain"}));
    const WeatherField* fog = find(fields, P_FOG_MODE);
    // The file stores mode 1 for off; the cases further down show 2 as auto, and 4 goes with the
    // manual rows.
    EXPECT_EQ(fog->value, "off");
    EXPECT_EQ(fog->choices, (std::vector<std::string>{"off", "auto", "manual"}));
    const WeatherField* dust = find(fields, P_DUST_ON);
    EXPECT_EQ(dust->value, "off");
    EXPECT_EQ(find(fields, P_HALO)->value, "auto");
    const WeatherField* turbulence = find(fields, P_TURBULENCE);
    // The file stores turbulence in tenths, so 35 is shown as 3.5 and the displayed maximum of 6
    // corresponds to a stored 60.
    EXPECT_EQ(turbulence->value, "3.5");
    EXPECT_EQ(to_text(turbulence->kind), "number");
    EXPECT_EQ(*turbulence->maximum, D("6"));
}

// One field of a weather variant: its value and its reason (empty: editable).
struct FieldCase {
    // Used as the trace text, so it should tell a failing case apart from its neighbours.
    std::string name;
    std::string weather;
    FieldPath path;
    std::string value;
    std::string reason;
    // The fog cases override this, because the meaning of a missing fog2 table depends on the
    // mission version.
    std::string root = "[\"version\"] = 23,";
};

// Builds a new mission for each case, so cases cannot influence one another. A field is expected
// to be editable exactly when its reason is empty. A missing field ends this helper through the
// ASSERT, so the cases after it in the same table do not run.
void check(const std::vector<FieldCase>& cases, const CloudPresetCatalog& cat) {
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fields = fields_of(c.weather, cat, c.root);
        const WeatherField* f = find(fields, c.path);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->value, c.value);
        EXPECT_EQ(f->reason, c.reason);
        EXPECT_EQ(f->editable, c.reason.empty());
    }
}

// The extra entries can follow directly because GOOD ends with a comma.
std::string with(std::string_view extra) { return std::string(GOOD) + "\n" + std::string(extra); }
// Changes the first occurrence only, so a short pattern such as "= 0," hits atmosphere_type, the
// first entry of GOOD. The pattern has to exist: otherwise find gives npos and
// std::string::replace throws std::out_of_range, which fails the test instead of quietly checking
// the unchanged weather. Each call starts again from GOOD, so calls do not add up.
std::string replaced(std::string_view from, std::string_view to) {
    std::string s = GOOD;
    s.replace(s.find(from), from.size(), to);
    return s;
}

TEST(WeatherDescribe, CloudFields) {
    // Written as 1.0 to show that a number with a zero fraction is accepted as the dynamic regime;
    // the field then shows it as "1".
    const std::string dynamic = replaced("[\"atmosphere_type\"] = 0", "[\"atmosphere_type\"] = 1.0");
    const std::string no_clouds = replaced(
        "[\"clouds\"] = { [\"thickness\"] = 200, [\"density\"] = 6, [\"base\"] = 300, [\"iprecptns\"] = 1 },", "");
    // Only the density changes, from 6 to 8. The stored rain stays and is still allowed at
    // temperature 10, so its row is expected to be editable.
    const std::string stored_storm = replaced("[\"density\"] = 6", "[\"density\"] = 8");
    const std::string not_allowed =
        "The stored precipitation is not allowed for this density and temperature; read-only. Changing density "
        "resets it to none.";
    // A locked field still shows what the file stores. The range cases lie one step outside a
    // limit: 299 for the base, 2001 for the thickness, 11 for the density. Whole numbers are
    // judged by value, not by spelling: 300.0 is shown as 300 and stays editable, while 300.5 is
    // shown unchanged and locked. A stored thunderstorm is locked at density 6, since it needs 9.
    check(
        {
            {"dynamic hides the clouds", dynamic, P_CLOUD_BASE, "300", std::string(REASON_DYNAMIC_HIDDEN)},
            {"dynamic hides the halo", dynamic, P_HALO, "auto", std::string(REASON_DYNAMIC_HIDDEN)},
            {"dynamic regime value", dynamic, P_ATMOSPHERE, "1", std::string(REASON_REGIME)},
            {"other regime", replaced("= 0,", "= 2,"), P_CLOUD_BASE, "300",
             "atmosphere_type must be 0 (static) or 1 (dynamic); read-only."},
            {"clouds missing", no_clouds, P_CLOUD_DENSITY, "", std::string(REASON_CLOUDS_MISSING)},
            {"empty preset string", replaced("[\"thickness\"]", "[\"preset\"] = \"\", [\"thickness\"]"),
             P_CLOUD_THICKNESS, "200", std::string(REASON_PRESET_BAD)},
            {"numeric preset", replaced("[\"thickness\"]", "[\"preset\"] = 3, [\"thickness\"]"), P_CLOUD_PRESET, "none",
             std::string(REASON_PRESET_BAD)},
            {"base missing", replaced("[\"base\"] = 300,", ""), P_CLOUD_BASE, "",
             "Cloud base is missing; this module does not create it."},
            {"base outside", replaced("[\"base\"] = 300", "[\"base\"] = 299"), P_CLOUD_BASE, "299",
             "Stored cloud base is outside the Mission Editor range for this selection; read-only."},
            {"base not whole", replaced("[\"base\"] = 300", "[\"base\"] = 300.5"), P_CLOUD_BASE, "300.5",
             std::string(WHOLE_NUMBER_BLOCK)},
            {"base whole with a point", replaced("[\"base\"] = 300", "[\"base\"] = 300.0"), P_CLOUD_BASE, "300", ""},
            {"thickness outside", replaced("[\"thickness\"] = 200", "[\"thickness\"] = 2001"), P_CLOUD_THICKNESS,
             "2001", "Stored cloud thickness is outside the Mission Editor range; read-only."},
            {"density needs a temperature", replaced("[\"temperature\"] = 10", ""), P_CLOUD_DENSITY, "6",
             "season.temperature is required for the precipitation rule; read-only."},
            {"density outside", replaced("[\"density\"] = 6", "[\"density\"] = 11"), P_CLOUD_DENSITY, "11",
             "Stored cloud density is outside the Mission Editor range; read-only."},
            {"precipitation out of range", replaced("[\"iprecptns\"] = 1", "[\"iprecptns\"] = 5"), P_PRECIPITATION, "",
             "Precipitation is missing or not 0 to 4; read-only."},
            {"stored thunderstorm at density 6", replaced("[\"iprecptns\"] = 1", "[\"iprecptns\"] = 2"),
             P_PRECIPITATION, "thunderstorm", not_allowed},
            {"precipitation after density 8", stored_storm, P_PRECIPITATION, "rain", ""},
        },
        {PresetStatus::not_configured, {}});
}

TEST(WeatherDescribe, CloudPresets) {
    // Adds the preset in front of the thickness and leaves the base at 300. That base is below
    // Wide's minimum of 840, which is what the case about the preset range relies on.
    const auto with_preset = [](std::string_view id) {
        return replaced("[\"thickness\"]", "[\"preset\"] = \"" + std::string(id) + "\", [\"thickness\"]");
    };
    const CloudPresetCatalog cat = catalog();
    // A preset takes over thickness, density and precipitation, so those rows are locked, while
    // the base is judged by the preset's entry in the catalog. An id that the catalog does not
    // list locks the base, but the preset field itself stays editable so that it can be changed or
    // cleared.
    check(
        {
            {"preset hides thickness", with_preset("Wide"), P_CLOUD_THICKNESS, "200",
             std::string(REASON_PRESET_HIDES)},
            {"preset hides density", with_preset("Wide"), P_CLOUD_DENSITY, "6", std::string(REASON_PRESET_HIDES)},
            {"preset hides precipitation", with_preset("Wide"), P_PRECIPITATION, "rain",
             std::string(REASON_PRESET_HIDES)},
            {"base below the preset range", with_preset("Wide"), P_CLOUD_BASE, "300",
             "Stored cloud base is outside the Mission Editor range for this selection; read-only."},
            {"fixed altitude", with_preset("Fixed"), P_CLOUD_BASE, "300", std::string(REASON_PRESET_FIXED)},
            {"no range", with_preset("NoRange"), P_CLOUD_BASE, "300", std::string(REASON_PRESET_NO_RANGE)},
            {"unlisted", with_preset("Gone"), P_CLOUD_BASE, "300", std::string(REASON_PRESET_UNLISTED)},
            {"unlisted preset can be cleared", with_preset("Gone"), P_CLOUD_PRESET, "Gone", ""},
        },
        cat);
    // The same preset as above, but with no catalog found: the range is unknown, so the reason
    // asks for the installation instead of calling the preset unlisted or the base out of range.
    check({{"no catalog", with_preset("Wide"), P_CLOUD_BASE, "300", std::string(REASON_PRESET_NEEDS_INSTALL)}},
          {PresetStatus::missing, {}});

    // the base takes the preset's range
    auto fields = fields_of(replaced("[\"base\"] = 300", "[\"base\"] = 2520"), cat);  // no preset
    // A loaded catalog alone does not narrow the base; without a stored preset the maximum remains
    // 5000.
    EXPECT_EQ(*find(fields, P_CLOUD_BASE)->maximum, D("5000"));
    // Base 2520 lies within Wide's 840 to 4200, so here the base is editable and takes its bounds
    // from the preset.
    fields = fields_of(replaced("[\"base\"] = 300", "[\"preset\"] = \"Wide\", [\"base\"] = 2520"), cat);
    const WeatherField* base = find(fields, P_CLOUD_BASE);
    EXPECT_TRUE(base->editable) << base->reason;
    EXPECT_EQ(*base->minimum, D("840"));
    EXPECT_EQ(*base->maximum, D("4200"));

    // choices and notes of the preset field
    const WeatherField* preset = find(fields, P_CLOUD_PRESET);
    // "none" comes first and the ids follow in sorted order, not in the order in which the catalog
    // holds them.
    EXPECT_EQ(preset->choices, (std::vector<std::string>{"none", "Fixed", "NoRange", "Wide"}));
    EXPECT_EQ(preset->note, "");
    // An unlisted stored id is appended after the sorted ones, so the current value is still among
    // the choices, and the note explains its state.
    fields = fields_of(with_preset("Gone"), cat);
    EXPECT_EQ(find(fields, P_CLOUD_PRESET)->choices,
              (std::vector<std::string>{"none", "Fixed", "NoRange", "Wide", "Gone"}));
    EXPECT_EQ(find(fields, P_CLOUD_PRESET)->note, NOTE_PRESET_UNLISTED);
    // When the catalog cannot be read, the stored preset is still offered beside "none"; the note
    // carries the reason that the base gives in the same situation.
    fields = fields_of(with_preset("Wide"), {PresetStatus::unreadable, {}});
    EXPECT_EQ(find(fields, P_CLOUD_PRESET)->choices, (std::vector<std::string>{"none", "Wide"}));
    EXPECT_EQ(find(fields, P_CLOUD_PRESET)->note, REASON_PRESET_NEEDS_INSTALL);
}

TEST(WeatherDescribe, FogAndDust) {
    const std::string no_fog2 = replaced("[\"fog2\"] = { [\"mode\"] = 1 },", "");
    const std::string legacy_on = no_fog2 + "\n[\"enable_fog\"] = true,";
    const std::string migration =
        "Legacy enable_fog migrates to manual fog on load for versions below 23 (me_weather.lua:2246-2252); "
        "read-only here.";
    const std::string dust_fog = replaced("[\"fog2\"] = { [\"mode\"] = 1 },", "[\"fog2\"] = { [\"mode\"] = 2 },");
    // The pattern spans two lines of GOOD, including the line break and the eight spaces of
    // indentation. Changing the layout of GOOD breaks the match, and replaced then throws.
    const std::string dust_on_fog = replaced("[\"enable_dust\"] = false,\n        [\"dust_density\"] = 0,",
                                             "[\"enable_dust\"] = true, [\"dust_density\"] = 500,");
    const std::string dust_on = dust_on_fog;
    std::string dust_on_with_auto_fog = dust_on;
    // Edits the text built above, because replaced would start again from GOOD and lose the dust
    // entries. The 12 is the length of the pattern ["mode"] = 1, so exactly that entry is
    // exchanged for mode 2.
    dust_on_with_auto_fog.replace(dust_on_with_auto_fog.find("[\"mode\"] = 1"), 12, "[\"mode\"] = 2");
    const std::string cleared = "Dust is on in the file while fog is on; the Mission Editor clears it on load.";
    // The version decides what a missing fog2 means: with enable_fog set, version 22 gives
    // unknown, version 23 gives off, and no version gives unknown. Fog and dust exclude each
    // other. Active fog locks the dust switch, and active dust locks the fog mode. If the file
    // stores both, fog wins: dust is shown as off and locked, fog stays editable, and the density
    // counts as off. enable_dust without a density is also shown as off, but can be edited.
    check(
        {
            {"version 22 legacy fog: fog mode", legacy_on, P_FOG_MODE, "unknown", migration, "[\"version\"] = 22,"},
            {"version 22 legacy fog: dust", legacy_on, P_DUST_ON, "off", migration, "[\"version\"] = 22,"},
            {"version 23 without fog2", legacy_on, P_FOG_MODE, "off", ""},
            {"no version", no_fog2, P_FOG_MODE, "unknown",
             "The version is missing, so fog defaults cannot be determined; read-only.", ""},
            {"fog2 not a table", replaced("[\"fog2\"] = { [\"mode\"] = 1 }", "[\"fog2\"] = 1"), P_FOG_MODE, "unknown",
             "fog2 is not a table; read-only."},
            {"fog2 mode missing", replaced("[\"mode\"] = 1", ""), P_FOG_MODE, "unknown",
             "fog2.mode is missing; the Mission Editor derives it on load (me_weather.lua:2246-2257)."},
            {"fog2 mode 3", replaced("[\"mode\"] = 1", "[\"mode\"] = 3"), P_FOG_MODE, "unknown",
             "fog2.mode is not 1, 2 or 4; read-only."},
            {"legacy density without visibility", with("[\"fog\"] = { [\"density\"] = 7 },"), P_FOG_MODE, "unknown",
             "fog.density without fog.visibility rebuilds fog2 on load (me_mission.lua:529-552); read-only here."},
            {"auto fog", dust_fog, P_FOG_MODE, "auto", ""},
            {"dust needs no fog", dust_fog, P_DUST_ON, "off", std::string(REASON_DUST_NEEDS_NO_FOG)},
            {"dust on locks fog", dust_on, P_FOG_MODE, "off", std::string(REASON_FOG_LOCKED_BY_DUST)},
            {"dust on", dust_on, P_DUST_ON, "on", ""},
            {"dust density while on", dust_on, P_DUST_DENSITY, "500", ""},
            {"dust on in the file with fog", dust_on_with_auto_fog, P_DUST_ON, "off", cleared},
            {"fog stays editable", dust_on_with_auto_fog, P_FOG_MODE, "auto", ""},
            {"its density is off", dust_on_with_auto_fog, P_DUST_DENSITY, "500", std::string(REASON_DUST_OFF)},
            {"enable_dust without density",
             replaced("[\"enable_dust\"] = false,\n        [\"dust_density\"] = 0,", "[\"enable_dust\"] = true,"),
             P_DUST_ON, "off", ""},
            {"enable_dust not a boolean", replaced("[\"enable_dust\"] = false,", "[\"enable_dust\"] = 1,"), P_DUST_ON,
             "off", "enable_dust is not a boolean; read-only."},
            {"dust density below the range",
             replaced("[\"enable_dust\"] = false,\n        [\"dust_density\"] = 0,",
                      "[\"enable_dust\"] = true, [\"dust_density\"] = 299,"),
             P_DUST_DENSITY, "299", "Stored dust density is outside the Mission Editor range; read-only."},
            {"dust density ignores the regime", replaced("[\"atmosphere_type\"] = 0,", ""), P_DUST_DENSITY, "0",
             std::string(REASON_DUST_OFF)},
        },
        {PresetStatus::not_configured, {}});
}

TEST(WeatherDescribe, ManualFogRows) {
    // The entries are chosen to test which ones become rows and in what order. Key 2 is written
    // before 1, "x" is not a number, 3 is not a table, and 4 is a table without a visibility and
    // with a text as its thickness.
    const std::string manual = replaced(
        "[\"fog2\"] = { [\"mode\"] = 1 },",
        "[\"fog2\"] = { [\"mode\"] = 4, [\"manual\"] = { [2] = { visibility = 100000.5, thickness = 0 }, "
        "[1] = { visibility = 6000, thickness = 5001 }, [\"x\"] = {}, [3] = 7, [4] = { thickness = 'a' } } },");
    auto fields = fields_of(manual);
    std::vector<std::pair<std::string, std::string>> rows;
    for (const WeatherField& f : fields) {
        // A path of five parts, weather, fog2, manual, index and name, belongs to a value of one
        // manual entry; this filters out the other rows.
        if (f.path.size() == 5) rows.emplace_back(f.label, f.reason);
    }
    // Rows are sorted by index, with visibility before thickness. Entries 3 and "x" give no rows,
    // while 4 gives two locked ones, since it is a table. Each value is judged on its own: in
    // entry 1 the thickness 5001 is locked and the visibility 6000 is not. A thickness of 0 is
    // within the range.
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                        {"Manual fog 1: visibility (m)", ""},
                        {"Manual fog 1: thickness (m)",
                         "Manual fog thickness is outside the Mission Editor range; read-only."},
                        {"Manual fog 2: visibility (m)",
                         "Manual fog visibility is outside the Mission Editor range; read-only."},
                        {"Manual fog 2: thickness (m)", ""},
                        {"Manual fog 4: visibility (m)", "Manual fog visibility is not a number; read-only."},
                        {"Manual fog 4: thickness (m)", "Manual fog thickness is not a number; read-only."},
                    }));
    const WeatherField* first = find(fields, FieldPath{U"weather", U"fog2", U"manual", 1, U"visibility"});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->value, "6000");
    EXPECT_EQ(*first->maximum, D("100000"));

    // with a fog reason the rows collapse into one read-only count
    std::string locked = manual;
    // Cuts out the 24 characters of the atmosphere_type entry, comma included. The missing regime
    // then gives the fog mode a reason.
    locked.replace(locked.find("[\"atmosphere_type\"] = 0,"), 24, "");
    fields = fields_of(locked);
    const WeatherField* summary = find(fields, detail::MANUAL_PREFIX);
    ASSERT_NE(summary, nullptr);
    // Counts entries 1, 2 and 4, the same ones that give rows above; "x" and 3 are left out.
    EXPECT_EQ(summary->value, "3");
    EXPECT_FALSE(summary->editable);
    EXPECT_EQ(summary->reason, find(fields, P_FOG_MODE)->reason);
}

TEST(WeatherDescribe, HaloTurbulenceAndReadOnlyExtras) {
    // Turbulence is compared in tenths: 60 is shown as 6 and accepted, 61 is shown as 6.1 and
    // locked, and 0.5 gives 0.05 without having to be whole. A missing halo is off and editable,
    // but a halo that is not a table is off and locked. Cyclones are counted by their list
    // entries, so the key "n" does not add to the 2. The legacy row shows no value although the
    // file stores a density of 2.
    check(
        {
            {"turbulence 61", replaced("= 35,", "= 61,"), P_TURBULENCE, "6.1", std::string(REASON_TURB_RANGE)},
            {"turbulence 60", replaced("= 35,", "= 60,"), P_TURBULENCE, "6", ""},
            {"turbulence 0.5 tenths", replaced("= 35,", "= 0.5,"), P_TURBULENCE, "0.05", ""},
            {"turbulence missing", replaced("[\"groundTurbulence\"] = 35,", ""), P_TURBULENCE, "",
             std::string(REASON_TURB_MISSING)},
            {"turbulence a text", replaced("= 35,", "= '35',"), P_TURBULENCE, "", std::string(REASON_TURB_MISSING)},
            {"legacy turbulence table", with("[\"turbulence\"] = { [\"x\"] = 1 },"), P_TURBULENCE, "3.5",
             std::string(REASON_TURB_LEGACY)},
            {"halo other", replaced("\"auto\"", "\"high\""), P_HALO, "high", std::string(REASON_HALO_OTHER)},
            {"halo without preset", replaced("[\"preset\"] = \"auto\"", "[\"crystalsPreset\"] = 1"), P_HALO, "",
             "halo.preset is missing or not a string; read-only."},
            {"halo not a table", replaced("{ [\"preset\"] = \"auto\" }", "7"), P_HALO, "off",
             std::string(REASON_HALO_MISSING_ENTRY)},
            {"halo missing", replaced("[\"halo\"] = { [\"preset\"] = \"auto\" },", ""), P_HALO, "off", ""},
            {"type weather", with("[\"type_weather\"] = 2.0,"), P_TYPE_WEATHER, "2", std::string(REASON_TYPE_WEATHER)},
            {"cyclones", with("[\"cyclones\"] = { {}, {}, [\"n\"] = 1 },"), P_CYCLONES, "2",
             std::string(REASON_CYCLONES)},
            {"legacy key", with("[\"enable_fog\"] = false, [\"fog\"] = { [\"visibility\"] = 1, [\"density\"] = 2 },"),
             P_LEGACY_FOG_DENSITY, "", std::string(REASON_LEGACY_FOG)},
        },
        {PresetStatus::not_configured, {}});

    // the extras appear in dynamic weather even when empty, and not otherwise
    EXPECT_EQ(find(fields_of(GOOD), P_TYPE_WEATHER), nullptr);
    // In static weather an empty cyclones table gives no row; the dynamic case below shows the
    // same table with a count of 0.
    EXPECT_EQ(find(fields_of(with("[\"cyclones\"] = {},")), P_CYCLONES), nullptr);
    const auto dynamic = fields_of(replaced("= 0,", "= 1.0,") + "\n[\"cyclones\"] = {},");
    EXPECT_EQ(find(dynamic, P_TYPE_WEATHER)->value, "");
    EXPECT_EQ(find(dynamic, P_CYCLONES)->value, "0");

    // legacy keys in their fixed order, at the end
    const auto legacy =
        fields_of(with("[\"fog\"] = { [\"density\"] = 2, [\"thickness\"] = 1, [\"visibility\"] = 3 }, "
                       "[\"enable_fog\"] = false,"));
    // Has to stop the test when there are too few rows, because the next statement steps back four
    // places from the end. The source lists the keys in a different order from the one expected,
    // so the order cannot come from the file.
    ASSERT_GE(legacy.size(), 4u);
    EXPECT_EQ(labels(std::vector<WeatherField>(legacy.end() - 4, legacy.end())),
              (std::vector<std::string>{"Legacy enable_fog", "Legacy visibility", "Legacy thickness",
                                        "Legacy density"}));
}

// Checks the public path from the installation folder to the fields, and is skipped when
// clouds.lua is not there. The path in the last check is built with an explicit length of 3,
// because a plain literal would end at the NUL and leave just "a".
TEST(WeatherDescribe, ReadsTheInstallationCatalog) {
    const fs::path install = fs::path(QUORVANE_TESTDATA_DIR) / "dcs";
    if (!fs::exists(install / "Config" / "Effects" / "clouds.lua")) GTEST_SKIP() << "no test data";
    const editor::Editor ed = make_editor(
        mission(replaced("[\"base\"] = 300", "[\"preset\"] = \"Preset1\", [\"base\"] = 900")));
    const auto fields = describe_weather(ed, install);
    const WeatherField* preset = find(fields, P_CLOUD_PRESET);
    // Thirty presets of the installation plus "none".
    EXPECT_EQ(preset->choices.size(), 31u);
    const WeatherField* base = find(fields, P_CLOUD_BASE);
    EXPECT_EQ(*base->minimum, D("840"));
    EXPECT_EQ(*base->maximum, D("4200"));
    // The same mission without an installation: the base 900 would fit the range 840 to 4200, but
    // that range is unknown here, so the base is locked.
    const auto without = describe_weather(ed);
    EXPECT_EQ(find(without, P_CLOUD_BASE)->reason, REASON_PRESET_NEEDS_INSTALL);
    // the catalog's one refusal passes through, even without a weather table
    EXPECT_THROW(describe_weather(make_editor("mission = { }"), fs::path(std::string("a\0b", 3))),
                 editor::EditorError);
}

// The hook receives the new temperature as an argument and checks the stored precipitation against
// it. It gives a patch that resets to none, gives nothing, or refuses with an error. With density
// 6, rain is kept at 0 and reset at -1, and snow is reset at 0.1. A stored or absent precipitation
// that means none needs no density, so it passes without one; any other code from 1 to 4 does need
// it.
TEST(WeatherHook, TemperatureResetsPrecipitation) {
    struct Case {
        std::string name;
        std::string clouds;
        std::string temperature;
        // Applies to calls that return; for a case with a refusal the value is not reached.
        bool patched;
        std::string refusal;
    };
    const std::string not_0_to_4 =
        "The stored precipitation is not 0 to 4, so the temperature change cannot be checked against the "
        "precipitation rule; change the precipitation or the temperature separately";
    const std::string no_density =
        "Cloud density is missing or not a number, so the precipitation rule cannot be checked for this "
        "temperature change";
    const std::vector<Case> cases = {
        {"rain at -1", "[\"density\"] = 6, [\"iprecptns\"] = 1", "-1", true, ""},
        {"rain at 0", "[\"density\"] = 6, [\"iprecptns\"] = 1", "0", false, ""},
        {"snow at 0.1", "[\"density\"] = 6, [\"iprecptns\"] = 3.0", "0.1", true, ""},
        {"stored none without density", "[\"iprecptns\"] = 0", "-30", false, ""},
        {"no precipitation", "[\"density\"] = 6", "-30", false, ""},
        {"nil precipitation", "[\"iprecptns\"] = nil", "-30", false, ""},
        {"stored 7", "[\"density\"] = 6, [\"iprecptns\"] = 7", "5", false, not_0_to_4},
        {"stored 1.5", "[\"density\"] = 6, [\"iprecptns\"] = 1.5", "5", false, not_0_to_4},
        {"stored text", "[\"density\"] = 6, [\"iprecptns\"] = '1'", "5", false, not_0_to_4},
        {"density missing", "[\"iprecptns\"] = 1", "5", false, no_density},
        {"density a text", "[\"density\"] = '6', [\"iprecptns\"] = 1", "5", false, no_density},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const editor::Editor ed = make_editor(mission("[\"clouds\"] = { " + c.clouds + " },"));
        try {
            const auto patch = temperature_precipitation_patch(ed, D(c.temperature));
            // Getting here means that nothing was thrown, so a case that expects a refusal fails
            // at this line.
            EXPECT_EQ(c.refusal, "");
            ASSERT_EQ(patch.has_value(), c.patched);
            if (patch) {
                // A named copy gives the one-element span below an object that lives until the
                // patch has been applied.
                const lua::Patch p = *patch;
                EXPECT_EQ(p.replacement, U"0");
                // The patch is applied to the text of the editor it was made from, and the result
                // is parsed again. This shows that the edit hits the right entry and leaves a
                // readable mission, which the replacement text alone would not prove.
                const Text applied = lua::apply_patches(ed.text(), std::span<const lua::Patch>(&p, 1)).to_text();
                const auto doc = lua::parse_document(applied);
                EXPECT_EQ(doc->lookup({U"weather", U"clouds", U"iprecptns"})->as<lua::LuaNumber>()->value, 0);
            }
        } catch (const editor::EditorError& e) {
            // An unexpected refusal fails here too, since its message is compared with the empty
            // text of the case.
            EXPECT_EQ(std::string(e.what()), c.refusal);
        }
    }
    // no weather or no clouds table: nothing to do
    EXPECT_EQ(temperature_precipitation_patch(make_editor("mission = { }"), D("-5")), std::nullopt);
    // A clouds entry that is not a table is treated like a missing one, so there is no patch and
    // no refusal.
    EXPECT_EQ(temperature_precipitation_patch(make_editor(mission("[\"clouds\"] = 5,")), D("-5")), std::nullopt);
}

}  // namespace

}  // namespace weather_test

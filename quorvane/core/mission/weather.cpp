/*
 * Turns a mission's weather table into a list of display fields, each one editable or locked with
 * a reason. The work runs in two passes: the read functions copy what they need from the Lua
 * document into a State, then the field builders turn that State and the cloud preset catalog into
 * WeatherField records. State is the link between the passes, so the builders do not go back to
 * the document. Read order matters in one place: the dust step looks at the fog mode that the fog
 * step has set. Reasons are chosen by precedence, where a later check fills the text only while it
 * is still empty, and a text that stays empty makes the field editable.
 */
#include "quorvane/core/mission/weather.hpp"

#include <algorithm>

#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/mission/weather_internal.hpp"

namespace quorvane::weather {

using namespace detail;

namespace {

using decimal::Decimal;
using lua::LuaTable;
using lua::Node;

using editor::present_value;

using lua::exact_decimal;

// The display text of a number; absent numbers show as the empty text. A
// number whose plain form is too long to write shows in scientific form.
std::string show(const std::optional<Decimal>& value) {
    if (!value) return {};
    try {
        return text::to_utf8(lua::format_decimal(*value));
    } catch (const ValueError&) {
        return value->to_sci_string();
    }
}

// Both ends count as inside, so a cloud base of exactly 300 or 5000 passes BASE_RANGE.
bool within(const Decimal& value, const Decimal& minimum, const Decimal& maximum) {
    return value >= minimum && value <= maximum;
}

std::string text_of(std::string_view s) { return std::string(s); }

// Extends a copy of the shared prefix with the row's own key, so key 2 and visibility give
// weather, fog2, manual, 2, visibility. The key comes from the file and is not renumbered, which
// keeps the path pointing at the stored row.
FieldPath row_path(const lua::LuaKey& key, const char32_t* name) {
    FieldPath path = detail::MANUAL_PREFIX;
    path.push_back(key);
    path.emplace_back(name);
    return path;
}

// Reads the key as an integer; the keys passed in are those read_fog2 took from the array entries
// of the manual table.
std::string key_text(const lua::LuaKey& key) {
    return key.as_integer().get_str();
}

}  // namespace

// The position in PRECIPITATION doubles as the stored iprecptns number, so reordering that table
// would change which names are offered. The result keeps the table's order.
std::vector<std::string> detail::_allowed_precipitation(const std::optional<Decimal>& density,
                                                        const std::optional<Decimal>& temperature) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < PRECIPITATION.size(); ++i) {
        if (precipitation_allowed(static_cast<std::int64_t>(i), density, temperature)) {
            out.emplace_back(PRECIPITATION[i]);
        }
    }
    return out;
}

std::string_view to_text(FieldKind kind) {
    switch (kind) {
        case FieldKind::integer: return "integer";
        case FieldKind::number: return "number";
        case FieldKind::choice: break;
    }
    // Choice leaves the switch by break and lands here, which gives the function a result on every
    // path.
    return "choice";
}

// For a missing or other regime this word also serves as the displayed value of the regime field.
std::string_view to_text(Regime regime) {
    switch (regime) {
        case Regime::static_: return "static";
        case Regime::dynamic: return "dynamic";
        case Regime::missing: return "missing";
        case Regime::other: break;
    }
    return "other";
}

namespace {

// What the read steps share: the mission document (numbers are read from
// their own literals) and the `weather` table.
struct Source {
    // The three references own nothing, so the document and its tables must outlive this record;
    // _read builds it for the length of one call.
    const lua::LuaDocument& document;
    const LuaTable& root;
    const LuaTable& weather;
};

// The root `version` when it is a whole number; it only serves the fog rule.
std::optional<Decimal> mission_version(const Source& src) {
    std::optional<Decimal> version = exact_decimal(src.root.value(U"version"), src.document);
    if (version && !version->is_integral()) version.reset();
    return version;
}

void read_regime(const Source& src, detail::State& s) {
    // Absence is settled first, so that a missing key and an unusable value get different reasons
    // later. A value that yields no number, or a number such as 2 or 0.5, ends as other.
    const Node* atmosphere = present_value(&src.weather, U"atmosphere_type");
    if (!atmosphere) {
        s.regime = Regime::missing;
        return;
    }
    const std::optional<Decimal> d = exact_decimal(atmosphere, src.document);
    if (d && d->is_integral() && *d == Decimal(0)) {
        s.regime = Regime::static_;
    } else if (d && d->is_integral() && *d == Decimal(1)) {
        s.regime = Regime::dynamic;
    } else {
        s.regime = Regime::other;
    }
}

void read_temperature(const Source& src, detail::State& s) {
    // Without a season table the temperature stays empty, and the density and precipitation fields
    // then lock for want of it.
    if (const LuaTable* season = as_table(src.weather.value(U"season"))) {
        s.temperature = exact_decimal(season->value(U"temperature"), src.document);
    }
}

void read_clouds(const Source& src, detail::State& s) {
    const LuaTable* clouds = as_table(src.weather.value(U"clouds"));
    if (!clouds) return;
    // Set as soon as the table is found, before its entries are read, so a missing table can be
    // told apart from a table with missing entries.
    s.clouds = true;
    if (const Node* preset = present_value(clouds, U"preset")) {
        const lua::LuaString* str = preset->as<lua::LuaString>();
        // A preset that is present must be a non-empty string. Otherwise s.preset is left unset
        // and the block text locks the cloud fields, so a bad value is not mistaken for having no
        // preset.
        if (str && !str->value.empty()) {
            s.preset = Text(str->value);
        } else {
            s.preset_block = REASON_PRESET_BAD;
        }
    }
    s.base = exact_decimal(clouds->value(U"base"), src.document);
    s.thickness = exact_decimal(clouds->value(U"thickness"), src.document);
    s.density = exact_decimal(clouds->value(U"density"), src.document);
    const std::optional<Decimal> index = exact_decimal(clouds->value(U"iprecptns"), src.document);
    // The range test comes before the narrowing to int, so a huge literal cannot overflow it. It
    // also keeps the value a valid index into PRECIPITATION, which precipitation_field relies on;
    // a stored 5 or 1.5 leaves the index unset.
    if (index && index->is_integral() && within(*index, 0, 4)) {
        s.iprecptns = static_cast<int>(index->to_integer()->get_si());
    }
}

// A `fog2` table: its mode and, for manual fog, its rows.
void read_fog2(const Source& src, const LuaTable& fog2, detail::State& s) {
    const Node* mode_node = present_value(&fog2, U"mode");
    const std::optional<Decimal> mode = exact_decimal(mode_node, src.document);
    // The accepted numbers are those of FOG_MODES, which skips 3. A stored 3 therefore leaves
    // fog_mode unset and locks the fog with the last text.
    if (!mode_node) {
        s.fog_block = "fog2.mode is missing; the Mission Editor derives it on load (me_weather.lua:2246-2257).";
    } else if (mode && mode->is_integral() && (*mode == Decimal(1) || *mode == Decimal(2) || *mode == Decimal(4))) {
        s.fog_mode = static_cast<int>(mode->to_integer()->get_si());
    } else {
        s.fog_block = "fog2.mode is not 1, 2 or 4; read-only.";
    }
    const LuaTable* manual = as_table(fog2.value(U"manual"));
    // An unset mode also compares unequal to 4, so rows are collected only for a recognised manual
    // mode.
    if (s.fog_mode != 4 || !manual) return;
    for (const lua::TableEntry* e : manual->array_entries()) {
        const LuaTable* row = as_table(e->value);
        // An entry that is not a table is skipped, while a row table lacking a number is kept with
        // an empty value, so that it still shows up as a locked field.
        if (!row) continue;
        s.manual_rows.push_back({e->key.to_key(), exact_decimal(row->value(U"visibility"), src.document),
                                 exact_decimal(row->value(U"thickness"), src.document)});
    }
}

// The fog mode, by the first case that applies.
void read_fog(const Source& src, detail::State& s) {
    // At most one branch below decides. A branch that blocks leaves fog_mode unset, and the
    // builders treat an unset mode as unknown and not as off.
    const LuaTable* legacy_fog = as_table(src.weather.value(U"fog"));
    const Node* fog2_node = present_value(&src.weather, U"fog2");
    const LuaTable* fog2 = as_table(fog2_node);
    // Both presence flags are recorded before the branches, so they hold even when the fog ends up
    // blocked.
    s.fog2_present = fog2 != nullptr;
    s.manual_present = present_value(fog2, U"manual") != nullptr;
    const std::optional<Decimal> version = mission_version(src);
    const auto* enable_fog = src.weather.value(U"enable_fog") ? src.weather.value(U"enable_fog")->as<lua::LuaBoolean>()
                                                              : nullptr;
    // Tested ahead of fog2, so this legacy combination locks the fog even when a valid fog2 table
    // stands beside it.
    if (present_value(legacy_fog, U"density") && !present_value(legacy_fog, U"visibility")) {
        s.fog_block = "fog.density without fog.visibility rebuilds fog2 on load (me_mission.lua:529-552); read-only here.";
    } else if (fog2_node && !fog2) {
        s.fog_block = "fog2 is not a table; read-only.";
    } else if (fog2) {
        read_fog2(src, *fog2, s);
    } else if (!version) {
        // The version matters only once fog2 is known to be absent. With enable_fog true, version
        // 22 takes the migration block below, while version 23 falls through to fog off.
        s.fog_block = "The version is missing, so fog defaults cannot be determined; read-only.";
    } else if (*version < Decimal(ME_FOG_VERSION) && enable_fog && enable_fog->value) {
        s.fog_block =
            "Legacy enable_fog migrates to manual fog on load for versions below 23 (me_weather.lua:2246-2252); "
            "read-only here.";
    } else {
        // With no fog2 table and no migration due, fog counts as off, which is mode 1.
        s.fog_mode = 1;
    }
}

// The file's dust switch, its density, and the effective switch after the
// rule that fog turns dust off.
void read_dust(const Source& src, detail::State& s) {
    const Node* dust_density = present_value(&src.weather, U"dust_density");
    const Node* enable_dust = present_value(&src.weather, U"enable_dust");
    // The switch counts only when both keys are present: enable_dust set to true without a
    // dust_density reads as off.
    if (!dust_density || !enable_dust) {
        s.dust_raw = false;
    } else if (const lua::LuaBoolean* b = enable_dust->as<lua::LuaBoolean>()) {
        s.dust_raw = b->value;
    } else {
        s.dust_block = "enable_dust is not a boolean; read-only.";
    }
    // An absent density becomes 0, whereas a present value that yields no number stays empty. The
    // difference decides whether the field shows 0 or nothing.
    s.dust_density = dust_density ? exact_decimal(dust_density, src.document) : std::optional<Decimal>(Decimal(0));
    s.dust_on = s.dust_raw;
    // Needs the fog mode, so read_fog has to run first. With true in the file and fog mode 4,
    // dust_raw stays true while dust_on becomes false. An unset fog mode does not trigger the
    // rule.
    if (s.dust_raw == true && s.fog_mode && *s.fog_mode != 1) {
        s.dust_on = false;
        s.dust_block = "Dust is on in the file while fog is on; the Mission Editor clears it on load.";
    }
}

void read_halo(const Source& src, detail::State& s) {
    const Node* halo_node = present_value(&src.weather, U"halo");
    // An absent halo and one that is not a table both show as off, but only the latter also sets a
    // block, so a mission without the table keeps an editable halo field.
    if (const LuaTable* halo = as_table(halo_node)) {
        const Node* preset = halo->value(U"preset");
        if (const lua::LuaString* str = preset ? preset->as<lua::LuaString>() : nullptr) {
            s.halo_preset = Text(str->value);
        } else {
            s.halo_block = "halo.preset is missing or not a string; read-only.";
        }
        s.halo_crystals = present_value(halo, U"crystalsPreset") != nullptr;
    } else {
        s.halo_preset = U"off";
        if (halo_node) s.halo_block = REASON_HALO_MISSING_ENTRY;
    }
}

void read_turbulence(const Source& src, detail::State& s) {
    const Node* ground = src.weather.value(U"groundTurbulence");
    // Presence is kept apart from the value, so a number that is stored but cannot be used is
    // reported as out of range and not as missing.
    s.turbulence_present = ground && ground->is_number();
    s.turbulence = exact_decimal(ground, src.document);
    // The legacy table locks the field even when groundTurbulence itself is valid, because its
    // reason is checked before the value.
    if (as_table(src.weather.value(U"turbulence"))) s.turbulence_block = REASON_TURB_LEGACY;
}

void read_cyclones_and_weather_type(const Source& src, detail::State& s) {
    // The count covers array entries only. Without a table it is not assigned here and keeps its
    // initial value.
    if (const LuaTable* cyclones = as_table(src.weather.value(U"cyclones"))) {
        s.cyclones = static_cast<std::int64_t>(cyclones->array_entries().size());
    }
    if (const std::optional<Decimal> type = exact_decimal(src.weather.value(U"type_weather"), src.document);
        type && type->is_integral()) {
        // Kept as a big integer without narrowing, so a large stored number is shown in full.
        s.type_weather = type->to_integer();
    }
}

void read_legacy_fog_keys(const Source& src, detail::State& s) {
    // The order of these tests is the order in which the legacy fields appear at the end of the
    // list. The values are not read, only their presence.
    if (present_value(&src.weather, U"enable_fog")) s.legacy.emplace_back(P_ENABLE_FOG, "enable_fog");
    const LuaTable* legacy_fog = as_table(src.weather.value(U"fog"));
    if (!legacy_fog) return;
    if (present_value(legacy_fog, U"visibility")) s.legacy.emplace_back(P_LEGACY_FOG_VISIBILITY, "visibility");
    if (present_value(legacy_fog, U"thickness")) s.legacy.emplace_back(P_LEGACY_FOG_THICKNESS, "thickness");
    if (present_value(legacy_fog, U"density")) s.legacy.emplace_back(P_LEGACY_FOG_DENSITY, "density");
}

}  // namespace

std::optional<detail::State> detail::_read(const editor::Editor& editor) {
    const LuaTable& root = editor.document()->root();
    const LuaTable* weather = as_table(root.value(U"weather"));
    // No weather table means no state at all, which describe_weather turns into an empty list.
    if (!weather) return std::nullopt;
    const Source src{*editor.document(), root, *weather};
    detail::State s;
    read_regime(src, s);
    read_temperature(src, s);
    read_clouds(src, s);
    // Has to stay ahead of read_dust, which would otherwise see an unset fog mode and miss the
    // conflict between dust and fog.
    read_fog(src, s);
    read_dust(src, s);
    read_halo(src, s);
    read_turbulence(src, s);
    read_cyclones_and_weather_type(src, s);
    read_legacy_fog_keys(src, s);
    return s;
}

// An empty result is a promise to the caller: the catalog is readable, the preset is listed and
// both altitude limits are set. cloud_base_field dereferences all of these on the strength of it,
// so dropping a check here breaks that code.
std::string detail::_preset_range_block(TextView preset, const CloudPresetCatalog& catalog) {
    if (catalog.status != PresetStatus::ok) return text_of(REASON_PRESET_NEEDS_INSTALL);
    const CloudPreset* entry = catalog.entry(preset);
    if (!entry) return text_of(REASON_PRESET_UNLISTED);
    if (!entry->alt_min || !entry->alt_max) return text_of(REASON_PRESET_NO_RANGE);
    // The limits are compared only after the line above has shown that both exist. A -1 at either
    // end alone is enough to mark the altitude as fixed.
    if (*entry->alt_min == Decimal(-1) || *entry->alt_max == Decimal(-1)) return text_of(REASON_PRESET_FIXED);
    return {};
}

namespace {

// The record starts out not editable, and only finish can change that, so a builder that leaves
// out finish yields a locked field without a reason.
WeatherField field(const FieldPath& path, std::string label, FieldKind kind, std::string value) {
    WeatherField f;
    f.path = path;
    f.label = std::move(label);
    f.kind = kind;
    f.value = std::move(value);
    return f;
}

void bound(WeatherField& f, const Bounds& b) {
    f.minimum = b.minimum;
    f.maximum = b.maximum;
}

// The first reason that applies makes the field read-only.
void finish(WeatherField& f, std::string reason) {
    f.reason = std::move(reason);
    f.editable = f.reason.empty();
}

// The reason of a stored whole-number field: missing, out of bounds, or not
// whole.
std::string number_reason(const std::optional<Decimal>& value, const Bounds& b, std::string_view missing,
                          std::string_view outside) {
    if (!value) return text_of(missing);
    // The range is tested before wholeness. Against 300 to 5000, a stored 299.5 is reported as
    // outside, while 300.5 gets the whole-number text.
    if (!within(*value, b.minimum, b.maximum)) return text_of(outside);
    if (!value->is_integral()) return text_of(WHOLE_NUMBER_BLOCK);
    return {};
}

}  // namespace

namespace {

constexpr std::string_view NEEDS_TEMPERATURE = "season.temperature is required for the precipitation rule; read-only.";

// The reasons that most fields share, each the first text that applies.
struct Blocks {
    // A regime other than an explicit 0 or 1.
    std::string regime;
    // The regime, no clouds table, dynamic weather, a bad preset value.
    std::string cloud;
    // The cloud block, or a selected preset that hides the legacy layer.
    std::string layer;
    // The regime, the state's fog block, or dust on.
    std::string fog;
};

Blocks shared_blocks(const detail::State& s) {
    // The texts build on one another: regime feeds cloud, and cloud feeds layer. A static mission
    // with a good preset has an empty cloud text but a filled layer text, so the base can be
    // edited while thickness and density cannot.
    Blocks b;
    if (s.regime == Regime::missing) {
        b.regime = "atmosphere_type is missing; an explicit 0 or 1 is required, as in details.";
    } else if (s.regime == Regime::other) {
        b.regime = "atmosphere_type must be 0 (static) or 1 (dynamic); read-only.";
    }
    b.cloud = b.regime;
    if (b.cloud.empty() && !s.clouds) b.cloud = REASON_CLOUDS_MISSING;
    // Dynamic weather is added to the cloud text and not to the regime text, so it does not lock
    // fog or dust.
    if (b.cloud.empty() && s.dynamic()) b.cloud = REASON_DYNAMIC_HIDDEN;
    if (b.cloud.empty()) b.cloud = s.preset_block;
    b.layer = b.cloud;
    if (b.layer.empty() && s.preset) b.layer = REASON_PRESET_HIDES;
    b.fog = b.regime;
    if (b.fog.empty()) b.fog = s.fog_block;
    // Uses the effective switch and not the stored one. When the file has both dust and fog on,
    // dust_on is already false, so the fog stays editable and the dust switch is the one that
    // locks.
    if (b.fog.empty() && s.dust_on == true) b.fog = REASON_FOG_LOCKED_BY_DUST;
    return b;
}

WeatherField regime_field(const detail::State& s) {
    // A missing or other regime shows its word as the value, although the choices list only 0 and
    // 1.
    const std::string value = s.regime == Regime::static_   ? "0"
                              : s.regime == Regime::dynamic ? "1"
                                                            : std::string(to_text(s.regime));
    WeatherField f = field(P_ATMOSPHERE, "Weather regime (0 static, 1 dynamic)", FieldKind::choice, value);
    f.choices = {"0", "1"};
    finish(f, text_of(REASON_REGIME));
    return f;
}

WeatherField cloud_preset_field(const detail::State& s, const CloudPresetCatalog& catalog, const Blocks& b) {
    const bool ok = catalog.status == PresetStatus::ok;
    const std::string selected = s.preset ? text::to_utf8(*s.preset) : text_of(NONE_PRESET);
    WeatherField f = field(P_CLOUD_PRESET, "Cloud preset", FieldKind::choice, selected);
    f.choices = {text_of(NONE_PRESET)};
    // Without a readable catalog the list holds just none and the current preset, so a selected
    // preset can still be taken off.
    if (ok) {
        for (const Text& id : catalog.ids()) f.choices.push_back(text::to_utf8(id));
    }
    // Keeps the current value among the choices even when the catalog does not list it, without
    // adding it twice.
    if (std::find(f.choices.begin(), f.choices.end(), selected) == f.choices.end()) f.choices.push_back(selected);
    finish(f, b.cloud);
    // Hints are given only for an editable field, since a locked one already explains itself
    // through its reason.
    if (f.editable) {
        if (!s.preset) {
            f.note = "Choosing a preset sets its layer base default (me_weather.lua:836-888).";
        } else if (!ok) {
            f.note = REASON_PRESET_NEEDS_INSTALL;
        } else if (!catalog.entry(*s.preset)) {
            f.note = NOTE_PRESET_UNLISTED;
        }
    }
    return f;
}

// Bounded by the selected preset's range when it is usable.
WeatherField cloud_base_field(const detail::State& s, const CloudPresetCatalog& catalog, const Blocks& b) {
    WeatherField f = field(P_CLOUD_BASE, "Cloud base (m)", FieldKind::integer, show(s.base));
    f.unit = "m";
    // Kept apart from the cloud text so that the general cloud reasons win over one about the
    // preset's range. While the range is blocked, the bounds stay at 300 to 5000 and the field is
    // locked.
    std::string range_block;
    Bounds bounds = BASE_RANGE;
    if (s.preset) {
        range_block = _preset_range_block(*s.preset, catalog);
        if (range_block.empty()) {
            const CloudPreset* entry = catalog.entry(*s.preset);
            bounds = {*entry->alt_min, *entry->alt_max};
        }
    }
    bound(f, bounds);
    // Starts from the cloud text and not the layer text, because a selected preset leaves the base
    // adjustable within its own range.
    std::string reason = b.cloud;
    if (reason.empty()) reason = range_block;
    if (reason.empty()) {
        reason = number_reason(s.base, bounds, "Cloud base is missing; this module does not create it.",
                               "Stored cloud base is outside the Mission Editor range for this selection; read-only.");
    }
    finish(f, reason);
    return f;
}

WeatherField cloud_thickness_field(const detail::State& s, const Blocks& b) {
    WeatherField f = field(P_CLOUD_THICKNESS, "Cloud thickness (m)", FieldKind::integer, show(s.thickness));
    f.unit = "m";
    bound(f, THICKNESS_RANGE);
    // Starts from the layer text, so any selected preset locks the thickness even when the stored
    // number is valid.
    std::string reason = b.layer;
    if (reason.empty()) {
        reason = number_reason(s.thickness, THICKNESS_RANGE, "Cloud thickness is missing; read-only.",
                               "Stored cloud thickness is outside the Mission Editor range; read-only.");
    }
    finish(f, reason);
    return f;
}

WeatherField cloud_density_field(const detail::State& s, const Blocks& b) {
    WeatherField f = field(P_CLOUD_DENSITY, "Cloud density", FieldKind::integer, show(s.density));
    bound(f, DENSITY_RANGE);
    f.note = "A density change resets precipitation to none when it is no longer allowed.";
    std::string reason = b.layer;
    // A density change may have to reset the precipitation, and that rule needs the temperature,
    // so the density locks without one.
    if (reason.empty() && !s.temperature) reason = NEEDS_TEMPERATURE;
    if (reason.empty()) {
        reason = number_reason(s.density, DENSITY_RANGE, "Cloud density is missing; read-only.",
                               "Stored cloud density is outside the Mission Editor range; read-only.");
    }
    finish(f, reason);
    return f;
}

WeatherField precipitation_field(const detail::State& s, const Blocks& b) {
    // The cast and lookup rely on read_clouds having kept only 0 to 4; an unset index shows as
    // empty text.
    const std::string name = s.iprecptns ? text_of(PRECIPITATION[static_cast<std::size_t>(*s.iprecptns)]) : "";
    WeatherField f = field(P_PRECIPITATION, "Precipitation", FieldKind::choice, name);
    f.choices = _allowed_precipitation(s.density, s.temperature);
    f.note = "Only precipitation allowed for the density and temperature is offered (me_weather.lua:243-271).";
    std::string reason = b.layer;
    if (reason.empty() && !s.temperature) reason = NEEDS_TEMPERATURE;
    if (reason.empty() && !s.iprecptns) reason = "Precipitation is missing or not 0 to 4; read-only.";
    // The index may be dereferenced here because the line above has filled the reason when it is
    // unset, and the test on the reason then short-circuits. Swapping the two lines would read an
    // empty optional.
    if (reason.empty() && !precipitation_allowed(*s.iprecptns, s.density, s.temperature)) {
        reason =
            "The stored precipitation is not allowed for this density and temperature; read-only. Changing "
            "density resets it to none.";
    }
    finish(f, reason);
    return f;
}

WeatherField fog_mode_field(const detail::State& s, const Blocks& b) {
    std::string name = "unknown";
    for (const auto& [mode_name, number] : FOG_MODES) {
        // An unset mode matches no entry, so the name stays unknown; mode 4 gives manual.
        if (s.fog_mode == number) name = mode_name;
    }
    WeatherField f = field(P_FOG_MODE, "Fog mode", FieldKind::choice, name);
    for (const auto& mode : FOG_MODES) f.choices.emplace_back(mode.first);
    f.note = "Off removes manual rows; manual adds the Mission Editor default row.";
    finish(f, b.fog);
    return f;
}

// Manual fog only: two fields per row, or one read-only summary when fog
// cannot be changed.
void add_manual_fog_fields(const detail::State& s, const Blocks& b, std::vector<WeatherField>& out) {
    if (s.fog_mode != 4) return;
    // A general fog lock applies to all rows alike, so it is shown once. Three rows under a
    // missing regime give one field with the value 3 instead of six locked fields.
    if (!b.fog.empty()) {
        WeatherField f =
            field(detail::MANUAL_PREFIX, "Manual fog rows", FieldKind::integer, std::to_string(s.manual_rows.size()));
        finish(f, b.fog);
        out.push_back(std::move(f));
        return;
    }
    // Visibility and thickness of a row share their form: a whole number of
    // metres within the row's bounds.
    const auto row_field = [&out](const lua::LuaKey& key, const char32_t* name_key, const std::string& name,
                                  const std::optional<Decimal>& value, const Bounds& bounds) {
        // The label uses the stored key, so the row with key 2 reads "Manual fog 2: visibility
        // (m)".
        WeatherField f = field(row_path(key, name_key), "Manual fog " + key_text(key) + ": " + name + " (m)",
                               FieldKind::integer, show(value));
        f.unit = "m";
        bound(f, bounds);
        // The shared fog text is known to be empty at this point, so only the value itself can
        // lock a row's field. One bad thickness leaves the visibility of the same row editable.
        finish(f, number_reason(value, bounds, "Manual fog " + name + " is not a number; read-only.",
                                "Manual fog " + name + " is outside the Mission Editor range; read-only."));
        out.push_back(std::move(f));
    };
    for (const detail::ManualRow& row : s.manual_rows) {
        row_field(row.key, U"visibility", "visibility", row.visibility, FOG_VISIBILITY_RANGE);
        row_field(row.key, U"thickness", "thickness", row.thickness, FOG_THICKNESS_RANGE);
    }
}

WeatherField dust_switch_field(const detail::State& s, const Blocks& b) {
    WeatherField f = field(P_DUST_ON, "Dust storm", FieldKind::choice, s.dust_on == true ? "on" : "off");
    f.choices = {"off", "on"};
    f.note = "Dust and fog are mutually exclusive (me_weather.lua:1523-1580).";
    std::string reason = b.regime;
    // The dust text goes before the fog text, so a file with both switched on gets the specific
    // conflict message and not the general one at the end.
    if (reason.empty()) reason = s.dust_block;
    if (reason.empty()) reason = s.fog_block;
    // An unset fog mode also differs from 1, so dust can be switched only when fog is known to be
    // off.
    if (reason.empty() && s.fog_mode != 1) reason = REASON_DUST_NEEDS_NO_FOG;
    finish(f, reason);
    return f;
}

// The regime does not lock the dust density.
WeatherField dust_density_field(const detail::State& s) {
    WeatherField f = field(P_DUST_DENSITY, "Dust density (m)", FieldKind::integer, show(s.dust_density));
    f.unit = "m";
    bound(f, DUST_RANGE);
    std::string reason;
    // An unset switch counts as not on. In a conflict with fog, dust_on is false, so this is the
    // reason shown here while the switch field shows the conflict text.
    if (s.dust_on != true) reason = REASON_DUST_OFF;
    if (reason.empty()) reason = s.dust_block;
    if (reason.empty()) {
        static constexpr std::string_view OUTSIDE = "Stored dust density is outside the Mission Editor range; read-only.";
        // Both cases share one text. The missing case arises when the stored density yields no
        // number, since an absent density already makes read_dust report dust as off.
        reason = number_reason(s.dust_density, DUST_RANGE, OUTSIDE, OUTSIDE);
    }
    finish(f, reason);
    return f;
}

WeatherField ice_halo_field(const detail::State& s, const Blocks& b) {
    WeatherField f = field(P_HALO, "Ice halo", FieldKind::choice, s.halo_preset ? text::to_utf8(*s.halo_preset) : "");
    for (std::string_view h : HALO_PRESETS) f.choices.emplace_back(h);
    f.note = "Off and auto clear crystalsPreset (me_weather.lua:767-772).";
    std::string reason = b.regime;
    if (reason.empty()) reason = s.halo_block;
    if (reason.empty() && s.dynamic()) reason = REASON_DYNAMIC_HIDDEN;
    // Another preset name is still shown as the value but is not added to the choices, and the
    // field is locked.
    if (reason.empty() && s.halo_preset != Text(U"off") && s.halo_preset != Text(U"auto")) {
        reason = REASON_HALO_OTHER;
    }
    finish(f, reason);
    return f;
}

// Shown in m/s, stored as tenths.
WeatherField ground_turbulence_field(const detail::State& s, const Blocks& b) {
    std::optional<Decimal> shown;
    // The factor is 1 times ten to the power -1, applied in decimal, so a stored 45 shows as 4.5.
    if (s.turbulence) shown = *s.turbulence * Decimal::from_parts(false, 1, -1);
    WeatherField f = field(P_TURBULENCE, "Ground turbulence (m/s)", FieldKind::number, show(shown));
    f.unit = "m/s";
    bound(f, TURBULENCE_RANGE);
    f.note = "Step 0.1 m/s; stored as tenths (me_weather.lua:1089).";
    std::string reason = b.regime;
    if (reason.empty()) reason = s.turbulence_block;
    if (reason.empty() && !s.turbulence_present) reason = REASON_TURB_MISSING;
    // Checks the stored tenths, hence 60 and not the 6 of TURBULENCE_RANGE: a stored 60 shows as 6
    // and passes, while 61 is refused.
    if (reason.empty() && (!s.turbulence || !within(*s.turbulence, 0, 60))) reason = REASON_TURB_RANGE;
    finish(f, reason);
    return f;
}

// The dynamic weather type and the cyclones, read-only, when known or in
// dynamic weather.
void add_generated_fields(const detail::State& s, std::vector<WeatherField>& out) {
    // Dynamic weather lists the field even without a stored type, with an empty value; static
    // weather lists it only when a whole number is stored.
    if (s.type_weather || s.dynamic()) {
        WeatherField f = field(P_TYPE_WEATHER, "Dynamic weather type", FieldKind::integer,
                               s.type_weather ? s.type_weather->get_str() : "");
        finish(f, text_of(REASON_TYPE_WEATHER));
        out.push_back(std::move(f));
    }
    // A dynamic mission without cyclones shows 0, while a static one gets no such field.
    if (s.cyclones > 0 || s.dynamic()) {
        WeatherField f = field(P_CYCLONES, "Cyclones", FieldKind::integer, std::to_string(s.cyclones));
        finish(f, text_of(REASON_CYCLONES));
        out.push_back(std::move(f));
    }
}

void add_legacy_fog_fields(const detail::State& s, std::vector<WeatherField>& out) {
    for (const auto& [path, key] : s.legacy) {
        // The value is left empty, as the state records only the path and key of these entries.
        WeatherField f = field(path, "Legacy " + key, FieldKind::number, "");
        finish(f, text_of(REASON_LEGACY_FOG));
        out.push_back(std::move(f));
    }
}

}  // namespace

std::vector<WeatherField> detail::_describe(const detail::State& s, const CloudPresetCatalog& catalog) {
    // Computed once, so that all builders lock by the same texts.
    const Blocks b = shared_blocks(s);
    std::vector<WeatherField> out;
    out.push_back(regime_field(s));
    out.push_back(cloud_preset_field(s, catalog, b));
    out.push_back(cloud_base_field(s, catalog, b));
    out.push_back(cloud_thickness_field(s, b));
    out.push_back(cloud_density_field(s, b));
    out.push_back(precipitation_field(s, b));
    out.push_back(fog_mode_field(s, b));
    // Adds nothing, one summary or two fields per row, so the positions of the later fields vary.
    // A field is identified by its path and not by its index.
    add_manual_fog_fields(s, b, out);
    out.push_back(dust_switch_field(s, b));
    out.push_back(dust_density_field(s));
    out.push_back(ice_halo_field(s, b));
    out.push_back(ground_turbulence_field(s, b));
    add_generated_fields(s, out);
    add_legacy_fog_fields(s, out);
    return out;
}

std::vector<WeatherField> describe_weather(const editor::Editor& editor,
                                           const std::optional<std::filesystem::path>& install_path) {
    // The catalog is read before the mission, so a refusal from read_cloud_presets comes up even
    // when the mission has no weather table.
    const CloudPresetCatalog catalog = read_cloud_presets(install_path);
    const std::optional<detail::State> state = _read(editor);
    if (!state) return {};
    return _describe(*state, catalog);
}

}  // namespace quorvane::weather

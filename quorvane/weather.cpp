/*
 * Turns a mission's weather table into an ordered list of fields to show, and works out the extra
 * edit that a temperature change may force on the stored precipitation. Data runs one way: _read
 * copies the parsed table into a State, _describe combines that State with the cloud preset
 * catalog, and describe_weather joins the two. Malformed values travel as empty optionals or as
 * block texts, and a field with a reason text becomes read-only. The fields depend on one another,
 * since regime, cloud preset, fog and dust can each lock others, so the block texts are built from
 * the general to the specific. One precipitation rule serves the offered choices, the check of the
 * stored value and the temperature patch. Nothing here changes the mission; the patch is handed
 * back to the caller.
 */
#include "quorvane/weather.hpp"

#include <algorithm>

#include "quorvane/editor_base.hpp"

namespace quorvane::weather {

namespace {

using decimal::Decimal;
using lua::LuaTable;
using lua::Node;

// A key that is in the table with a value other than nil.
const Node* present(const LuaTable* table, const char32_t* key) {
    // A null table is accepted so that lookups can be chained: present(as_table(x), key) gives
    // null when x is absent or not a table.
    if (!table) return nullptr;
    const Node* value = table->value(key);
    return value && !value->is_nil() ? value : nullptr;
}

// Gives null both for an absent node and for a node of another type; a caller that must tell these
// apart keeps the node as well, as the fog2 and halo code in _read does.
const LuaTable* as_table(const Node* node) { return node ? node->as<LuaTable>() : nullptr; }

// The exact decimal of a number node, read from its own text; nothing for
// other nodes and for literals too far out of range to have one.
std::optional<Decimal> exact(const Node* node, TextView text) {
    const lua::LuaNumber* number = node ? node->as<lua::LuaNumber>() : nullptr;
    if (!number) return std::nullopt;
    // A literal that cannot be converted ends up looking the same as a missing number. Where that
    // difference matters the node type has to be tested separately, as _read does for
    // groundTurbulence.
    try {
        return lua::number_to_decimal(*number, text);
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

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

// Both ends are inclusive, so a value equal to a bound is accepted.
bool within(const Decimal& value, const Decimal& minimum, const Decimal& maximum) {
    return value >= minimum && value <= maximum;
}

std::string text_of(std::string_view s) { return std::string(s); }

// Appends the row's own key and then the value name to a copy of the manual fog prefix, so the
// path leads to the stored row even if the keys do not run 1, 2, 3.
FieldPath row_path(const lua::LuaKey& key, const char32_t* name) {
    FieldPath path = detail::MANUAL_PREFIX;
    path.push_back(key);
    path.emplace_back(name);
    return path;
}

// Expects an integer key. The keys passed here come from array_entries in _read.
std::string key_text(const lua::LuaKey& key) {
    return key.as_integer().get_str();
}

}  // namespace

// Decides whether a precipitation index fits a density and a temperature. Index 0 always fits,
// even with both values unknown; any other index needs both values and a matching rule, so unknown
// input or an index without a rule is refused.
bool precipitation_allowed(std::int64_t index, const std::optional<Decimal>& density,
                           const std::optional<Decimal>& temperature) {
    if (index == 0) return true;
    if (!density || !temperature) return false;
    for (const PrecipitationRule& rule : detail::PRECIPITATION_RULES) {
        if (rule.index != index) continue;
        // The density minimum is inclusive: a density equal to min_density passes.
        if (*density < Decimal(rule.min_density)) return false;
        // A rule limits temperature on one side. If it has a minimum, that alone decides;
        // otherwise max_temperature is read without a check, so each rule in the table must carry
        // one of the two. Both limits are inclusive.
        if (rule.min_temperature) return *temperature >= Decimal(*rule.min_temperature);
        return *temperature <= Decimal(*rule.max_temperature);
    }
    return false;
}

// The position of a name in PRECIPITATION is its stored index, so reordering that table would
// change what the names mean. With density or temperature unknown only the name at index 0 is
// returned.
std::vector<std::string> _allowed_precipitation(const std::optional<Decimal>& density,
                                                const std::optional<Decimal>& temperature) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < PRECIPITATION.size(); ++i) {
        if (precipitation_allowed(static_cast<std::int64_t>(i), density, temperature)) {
            out.emplace_back(PRECIPITATION[i]);
        }
    }
    return out;
}

// Gathers all that _describe needs in one pass. An empty result means that the mission has no
// weather table; any smaller defect leaves a value unset or sets a block text, and reading goes
// on. Numbers are read against the editor's current text, which must be the text the document was
// parsed from.
std::optional<detail::State> _read(const editor::Editor& editor) {
    const TextView text = editor.text();
    const LuaTable& root = editor.document()->root();
    const LuaTable* weather = as_table(root.value(U"weather"));
    if (!weather) return std::nullopt;
    detail::State s;

    // The version only serves the fog rule.
    std::optional<Decimal> version = exact(root.value(U"version"), text);
    // A fractional version is treated like a missing one, which makes the fog read-only further
    // down when there is no fog2 to read.
    if (version && !version->is_integral()) version.reset();

    // Regime.
    if (const Node* atmosphere = present(weather, U"atmosphere_type")) {
        // Only a value equal to 0 or 1 selects a regime. A string or a fraction such as 0.5
        // becomes "other", while an absent or nil entry becomes "missing", and _describe gives
        // each its own reason.
        const std::optional<Decimal> d = exact(atmosphere, text);
        if (d && d->is_integral() && *d == Decimal(0)) {
            s.regime = "static";
        } else if (d && d->is_integral() && *d == Decimal(1)) {
            s.regime = "dynamic";
        } else {
            s.regime = "other";
        }
    } else {
        s.regime = "missing";
    }

    // Temperature.
    if (const LuaTable* season = as_table(weather->value(U"season"))) {
        s.temperature = exact(season->value(U"temperature"), text);
    }

    // Clouds.
    if (const LuaTable* clouds = as_table(weather->value(U"clouds"))) {
        s.clouds = true;
        if (const Node* preset = present(clouds, U"preset")) {
            const lua::LuaString* str = preset->as<lua::LuaString>();
            // An empty preset name counts as malformed, not as no preset: it sets preset_block,
            // which locks the cloud fields, while an absent or nil preset leaves them open to
            // editing.
            if (str && !str->value.empty()) {
                s.preset = Text(str->value);
            } else {
                s.preset_block = REASON_PRESET_BAD;
            }
        }
        s.base = exact(clouds->value(U"base"), text);
        s.thickness = exact(clouds->value(U"thickness"), text);
        s.density = exact(clouds->value(U"density"), text);
        const std::optional<Decimal> index = exact(clouds->value(U"iprecptns"), text);
        // The range test comes before the narrowing to int, so the conversion cannot lose digits.
        // An index of 2.5 or 7 leaves iprecptns unset, and the precipitation field then reports it
        // as missing or not 0 to 4.
        if (index && index->is_integral() && within(*index, 0, 4)) {
            s.iprecptns = static_cast<int>(index->to_integer()->get_si());
        }
    }

    // Fog.
    const LuaTable* legacy_fog = as_table(weather->value(U"fog"));
    const Node* fog2_node = present(weather, U"fog2");
    const LuaTable* fog2 = as_table(fog2_node);
    s.fog2_present = fog2 != nullptr;
    s.manual_present = present(fog2, U"manual") != nullptr;
    // The order of this chain matters. Legacy density without visibility wins even over a valid
    // fog2, and the version is looked at only when fog2 is absent or nil. Each branch sets either
    // fog_mode or fog_block, so an unset mode always comes with a reason.
    if (present(legacy_fog, U"density") && !present(legacy_fog, U"visibility")) {
        s.fog_block = "fog.density without fog.visibility rebuilds fog2 on load (me_mission.lua:529-552); read-only here.";
    } else if (fog2_node && !fog2) {
        s.fog_block = "fog2 is not a table; read-only.";
    } else if (fog2) {
        const Node* mode_node = present(fog2, U"mode");
        const std::optional<Decimal> mode = exact(mode_node, text);
        if (!mode_node) {
            s.fog_block = "fog2.mode is missing; the Mission Editor derives it on load (me_weather.lua:2246-2257).";
        } else if (mode && mode->is_integral() && (*mode == Decimal(1) || *mode == Decimal(2) || *mode == Decimal(4))) {
            // The mode is one of 1, 2 and 4 here, so the narrowing is exact.
            s.fog_mode = static_cast<int>(mode->to_integer()->get_si());
        } else {
            s.fog_block = "fog2.mode is not 1, 2 or 4; read-only.";
        }
        // Rows are collected in mode 4 only. An entry that is not a table is skipped, but a row
        // with an unreadable number is kept with that value unset, so that its field can say what
        // is wrong.
        const LuaTable* manual = as_table(fog2->value(U"manual"));
        if (s.fog_mode == 4 && manual) {
            for (const lua::TableEntry* e : manual->array_entries()) {
                const LuaTable* row = as_table(e->value);
                if (!row) continue;
                s.manual_rows.push_back(
                    {e->key.to_key(), exact(row->value(U"visibility"), text), exact(row->value(U"thickness"), text)});
            }
        }
    } else if (!version) {
        s.fog_block = "The version is missing, so fog defaults cannot be determined; read-only.";
    } else if (*version < Decimal(ME_FOG_VERSION) && weather->value(U"enable_fog") &&
               weather->value(U"enable_fog")->is_boolean() &&
               weather->value(U"enable_fog")->as<lua::LuaBoolean>()->value) {
        s.fog_block =
            "Legacy enable_fog migrates to manual fog on load for versions below 23 (me_weather.lua:2246-2252); "
            "read-only here.";
    } else {
        // No fog2 and nothing to migrate: the fog counts as mode 1, the one mode in which
        // _describe lets dust be edited.
        s.fog_mode = 1;
    }

    // Dust.
    const Node* dust_density = present(weather, U"dust_density");
    const Node* enable_dust = present(weather, U"enable_dust");
    // Dust counts as off unless both keys are present, so enable_dust = true without a
    // dust_density still reads as off.
    if (!dust_density || !enable_dust) {
        s.dust_raw = false;
    } else if (const lua::LuaBoolean* b = enable_dust->as<lua::LuaBoolean>()) {
        s.dust_raw = b->value;
    } else {
        s.dust_block = "enable_dust is not a boolean; read-only.";
    }
    // An absent density reads as 0, while one that is present but not a number stays empty. The 0
    // appears only with dust off, because dust_raw cannot be true without a stored density.
    s.dust_density = dust_density ? exact(dust_density, text) : std::optional<Decimal>(Decimal(0));
    s.dust_on = s.dust_raw;
    // Fog wins when the file has both: with enable_dust true and fog mode 2, dust_on becomes false
    // and the dust switch is blocked. Since dust_on is cleared, the fog field is not locked by
    // dust in turn. dust_raw keeps what the file says.
    if (s.dust_raw == true && s.fog_mode && *s.fog_mode != 1) {
        s.dust_on = false;
        s.dust_block = "Dust is on in the file while fog is on; the Mission Editor clears it on load.";
    }

    // Halo.
    const Node* halo_node = present(weather, U"halo");
    if (const LuaTable* halo = as_table(halo_node)) {
        const Node* preset = halo->value(U"preset");
        if (const lua::LuaString* str = preset ? preset->as<lua::LuaString>() : nullptr) {
            s.halo_preset = Text(str->value);
        } else {
            s.halo_block = "halo.preset is missing or not a string; read-only.";
        }
        s.halo_crystals = present(halo, U"crystalsPreset") != nullptr;
    } else {
        // No halo entry means "off" and stays editable. An entry that is neither nil nor a table
        // also shows "off", but with a block text.
        s.halo_preset = U"off";
        if (halo_node) s.halo_block = REASON_HALO_MISSING_ENTRY;
    }

    // Turbulence.
    const Node* ground = weather->value(U"groundTurbulence");
    // Kept apart from the value because a number too far out of range has no decimal. Such a
    // number is present with an empty turbulence, so _describe reports a range problem and not a
    // missing entry.
    s.turbulence_present = ground && ground->is_number();
    s.turbulence = exact(ground, text);
    if (as_table(weather->value(U"turbulence"))) s.turbulence_block = REASON_TURB_LEGACY;

    // Cyclones and the dynamic weather type.
    if (const LuaTable* cyclones = as_table(weather->value(U"cyclones"))) {
        // Counts array entries only; cyclones stored under other keys are not included.
        s.cyclones = static_cast<std::int64_t>(cyclones->array_entries().size());
    }
    if (const std::optional<Decimal> type = exact(weather->value(U"type_weather"), text);
        type && type->is_integral()) {
        // Kept as a big integer, so a stored whole number is shown in full without narrowing.
        s.type_weather = type->to_integer();
    }

    // Legacy fog keys.
    if (present(weather, U"enable_fog")) s.legacy.emplace_back(P_ENABLE_FOG, "enable_fog");
    if (legacy_fog) {
        if (present(legacy_fog, U"visibility")) s.legacy.emplace_back(P_LEGACY_FOG_VISIBILITY, "visibility");
        if (present(legacy_fog, U"thickness")) s.legacy.emplace_back(P_LEGACY_FOG_THICKNESS, "thickness");
        if (present(legacy_fog, U"density")) s.legacy.emplace_back(P_LEGACY_FOG_DENSITY, "density");
    }
    return s;
}

// Tells why a preset offers no usable base range, or returns an empty text when it does. After an
// empty result the catalog entry exists and has both alt_min and alt_max, which the cloud base
// code relies on when it dereferences them. A bound of -1 marks a preset without an adjustable
// range.
std::string _preset_range_block(TextView preset, const CloudPresetCatalog& catalog) {
    if (catalog.status != "ok") return text_of(REASON_PRESET_NEEDS_INSTALL);
    const CloudPreset* entry = catalog.entry(preset);
    if (!entry) return text_of(REASON_PRESET_UNLISTED);
    if (!entry->alt_min || !entry->alt_max) return text_of(REASON_PRESET_NO_RANGE);
    if (*entry->alt_min == Decimal(-1) || *entry->alt_max == Decimal(-1)) return text_of(REASON_PRESET_FIXED);
    return {};
}

namespace {

// Fills in the common parts only. Each field must still pass through finish, which sets reason and
// editable together so that the two cannot disagree.
WeatherField field(const FieldPath& path, std::string label, std::string kind, std::string value) {
    WeatherField f;
    f.path = path;
    f.label = std::move(label);
    f.kind = std::move(kind);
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
    // Range is tested before wholeness. With bounds 0 to 10, 10.5 is reported as outside the range
    // and 9.5 as not whole.
    if (!within(*value, b.minimum, b.maximum)) return text_of(outside);
    if (!value->is_integral()) return text_of(WHOLE_NUMBER_BLOCK);
    return {};
}

}  // namespace

// Builds the fields in a fixed display order from the State and the catalog. Each field collects
// its reason through a series of tests that run only while the reason is still empty, so the
// earliest test sets the text the user sees; reordering them changes the message.
std::vector<WeatherField> _describe(const detail::State& s, const CloudPresetCatalog& catalog) {
    std::vector<WeatherField> out;
    const bool ok = catalog.status == "ok";

    std::string regime_block;
    if (s.regime == "missing") {
        regime_block = "atmosphere_type is missing; an explicit 0 or 1 is required, as in details.";
    } else if (s.regime == "other") {
        regime_block = "atmosphere_type must be 0 (static) or 1 (dynamic); read-only.";
    }
    // Three levels of locks, each starting from the one before: regime_block holds for most
    // fields, cloud_block adds missing clouds, dynamic weather and a bad preset, and layer_block
    // adds a chosen preset. A preset thus hides thickness, density and precipitation but not the
    // cloud base, which uses cloud_block.
    std::string cloud_block = regime_block;
    if (cloud_block.empty() && !s.clouds) cloud_block = REASON_CLOUDS_MISSING;
    if (cloud_block.empty() && s.dynamic()) cloud_block = REASON_DYNAMIC_HIDDEN;
    if (cloud_block.empty()) cloud_block = s.preset_block;
    std::string layer_block = cloud_block;
    if (layer_block.empty() && s.preset) layer_block = REASON_PRESET_HIDES;

    // 1. Regime.
    {
        // An unusable regime shows its state name, "missing" or "other", which is not among the
        // choices.
        std::string value = s.regime == "static" ? "0" : s.regime == "dynamic" ? "1" : s.regime;
        WeatherField f = field(P_ATMOSPHERE, "Weather regime (0 static, 1 dynamic)", "choice", value);
        f.choices = {"0", "1"};
        finish(f, text_of(REASON_REGIME));
        out.push_back(std::move(f));
    }

    // 2. Cloud preset.
    {
        const std::string selected = s.preset ? text::to_utf8(*s.preset) : text_of(NONE_PRESET);
        WeatherField f = field(P_CLOUD_PRESET, "Cloud preset", "choice", selected);
        f.choices = {text_of(NONE_PRESET)};
        if (ok) {
            for (const Text& id : catalog.ids()) f.choices.push_back(text::to_utf8(id));
        }
        // The stored preset is always made a choice, even if the catalog was not read or does not
        // list it; otherwise the field would show a value that it does not offer.
        if (std::find(f.choices.begin(), f.choices.end(), selected) == f.choices.end()) f.choices.push_back(selected);
        // The state of the catalog does not lock this field, so a preset that is unlisted or
        // cannot be looked up can still be changed. The notes below tell the user about it.
        finish(f, cloud_block);
        if (f.editable) {
            if (!s.preset) {
                f.note = "Choosing a preset sets its layer base default (me_weather.lua:836-888).";
            } else if (!ok) {
                f.note = REASON_PRESET_NEEDS_INSTALL;
            } else if (!catalog.entry(*s.preset)) {
                f.note = NOTE_PRESET_UNLISTED;
            }
        }
        out.push_back(std::move(f));
    }

    // 3. Cloud base.
    {
        WeatherField f = field(P_CLOUD_BASE, "Cloud base (m)", "integer", show(s.base));
        f.unit = "m";
        std::string range_block;
        // Without a preset the general range applies; with one, the preset's own altitudes replace
        // it. If the preset has no usable range, the general bounds stay on the field, but
        // range_block makes it read-only.
        Bounds bounds = BASE_RANGE;
        if (s.preset) {
            range_block = _preset_range_block(*s.preset, catalog);
            if (range_block.empty()) {
                const CloudPreset* entry = catalog.entry(*s.preset);
                bounds = {*entry->alt_min, *entry->alt_max};
            }
        }
        bound(f, bounds);
        std::string reason = cloud_block;
        if (reason.empty()) reason = range_block;
        if (reason.empty()) {
            reason = number_reason(s.base, bounds, "Cloud base is missing; this module does not create it.",
                                   "Stored cloud base is outside the Mission Editor range for this selection; read-only.");
        }
        finish(f, reason);
        out.push_back(std::move(f));
    }

    // 4. Cloud thickness.
    {
        WeatherField f = field(P_CLOUD_THICKNESS, "Cloud thickness (m)", "integer", show(s.thickness));
        f.unit = "m";
        bound(f, THICKNESS_RANGE);
        std::string reason = layer_block;
        if (reason.empty()) {
            reason = number_reason(s.thickness, THICKNESS_RANGE, "Cloud thickness is missing; read-only.",
                                   "Stored cloud thickness is outside the Mission Editor range; read-only.");
        }
        finish(f, reason);
        out.push_back(std::move(f));
    }

    static constexpr std::string_view NEEDS_TEMPERATURE =
        "season.temperature is required for the precipitation rule; read-only.";

    // 5. Cloud density.
    {
        WeatherField f = field(P_CLOUD_DENSITY, "Cloud density", "integer", show(s.density));
        bound(f, DENSITY_RANGE);
        f.note = "A density change resets precipitation to none when it is no longer allowed.";
        std::string reason = layer_block;
        // Density and precipitation are checked against each other through the temperature, so
        // neither can be edited while the temperature is unknown.
        if (reason.empty() && !s.temperature) reason = NEEDS_TEMPERATURE;
        if (reason.empty()) {
            reason = number_reason(s.density, DENSITY_RANGE, "Cloud density is missing; read-only.",
                                   "Stored cloud density is outside the Mission Editor range; read-only.");
        }
        finish(f, reason);
        out.push_back(std::move(f));
    }

    // 6. Precipitation.
    {
        // The index was limited to 0 to 4 in _read, so PRECIPITATION needs at least five names for
        // this lookup to stay in range.
        const std::string name = s.iprecptns ? text_of(PRECIPITATION[static_cast<std::size_t>(*s.iprecptns)]) : "";
        WeatherField f = field(P_PRECIPITATION, "Precipitation", "choice", name);
        f.choices = _allowed_precipitation(s.density, s.temperature);
        f.note = "Only precipitation allowed for the density and temperature is offered (me_weather.lua:243-271).";
        std::string reason = layer_block;
        if (reason.empty() && !s.temperature) reason = NEEDS_TEMPERATURE;
        // Must come before the rule check: it sets a reason when iprecptns is unset, and the next
        // line then skips its dereference.
        if (reason.empty() && !s.iprecptns) reason = "Precipitation is missing or not 0 to 4; read-only.";
        if (reason.empty() && !precipitation_allowed(*s.iprecptns, s.density, s.temperature)) {
            reason =
                "The stored precipitation is not allowed for this density and temperature; read-only. Changing "
                "density resets it to none.";
        }
        finish(f, reason);
        out.push_back(std::move(f));
    }

    // 7. Fog mode.
    std::string fog_reason = regime_block;
    if (fog_reason.empty()) fog_reason = s.fog_block;
    // Second half of the mutual lock: dust that is on locks the fog mode, and a fog mode other
    // than 1 locks the dust switch further down.
    if (fog_reason.empty() && s.dust_on == true) fog_reason = REASON_FOG_LOCKED_BY_DUST;
    {
        std::string name = "unknown";
        for (const auto& [mode_name, number] : FOG_MODES) {
            // An unset fog_mode equals no number in the table, so the name stays "unknown"; the
            // fog_block set in _read makes such a field read-only.
            if (s.fog_mode == number) name = mode_name;
        }
        WeatherField f = field(P_FOG_MODE, "Fog mode", "choice", name);
        for (const auto& mode : FOG_MODES) f.choices.emplace_back(mode.first);
        f.note = "Off removes manual rows; manual adds the Mission Editor default row.";
        finish(f, fog_reason);
        out.push_back(std::move(f));
    }

    // 8. Manual fog rows.
    if (s.fog_mode == 4) {
        // With editable fog each row gives two fields, visibility and then thickness. If fog is
        // locked, a single read-only field shows just the number of rows.
        if (fog_reason.empty()) {
            // Visibility and thickness of a row share their form: a whole
            // number of metres within the row's bounds.
            const auto row_field = [&out](const lua::LuaKey& key, const char32_t* name_key, const std::string& name,
                                          const std::optional<Decimal>& value, const Bounds& bounds) {
                WeatherField f = field(row_path(key, name_key), "Manual fog " + key_text(key) + ": " + name + " (m)",
                                       "integer", show(value));
                f.unit = "m";
                bound(f, bounds);
                finish(f, number_reason(value, bounds, "Manual fog " + name + " is not a number; read-only.",
                                        "Manual fog " + name + " is outside the Mission Editor range; read-only."));
                out.push_back(std::move(f));
            };
            for (const detail::ManualRow& row : s.manual_rows) {
                row_field(row.key, U"visibility", "visibility", row.visibility, FOG_VISIBILITY_RANGE);
                row_field(row.key, U"thickness", "thickness", row.thickness, FOG_THICKNESS_RANGE);
            }
        } else {
            WeatherField f =
                field(detail::MANUAL_PREFIX, "Manual fog rows", "integer", std::to_string(s.manual_rows.size()));
            finish(f, fog_reason);
            out.push_back(std::move(f));
        }
    }

    // 9. Dust storm.
    {
        // dust_on may be unset when enable_dust is not a boolean; that shows as "off", with the
        // reason taken from dust_block.
        WeatherField f = field(P_DUST_ON, "Dust storm", "choice", s.dust_on == true ? "on" : "off");
        f.choices = {"off", "on"};
        f.note = "Dust and fog are mutually exclusive (me_weather.lua:1523-1580).";
        std::string reason = regime_block;
        if (reason.empty()) reason = s.dust_block;
        // A fog block locks dust as well: while the fog mode cannot be determined, there is no
        // telling whether dust and fog would clash.
        if (reason.empty()) reason = s.fog_block;
        if (reason.empty() && s.fog_mode != 1) reason = REASON_DUST_NEEDS_NO_FOG;
        finish(f, reason);
        out.push_back(std::move(f));
    }

    // 10. Dust density: the regime does not lock it.
    {
        WeatherField f = field(P_DUST_DENSITY, "Dust density (m)", "integer", show(s.dust_density));
        f.unit = "m";
        bound(f, DUST_RANGE);
        std::string reason;
        // Dust that is off is reported first, so dust cleared because of fog gives this reason
        // here, while the switch above explains the conflict.
        if (s.dust_on != true) reason = REASON_DUST_OFF;
        if (reason.empty()) reason = s.dust_block;
        if (reason.empty()) {
            static constexpr std::string_view OUTSIDE =
                "Stored dust density is outside the Mission Editor range; read-only.";
            // The same text serves for missing and outside: at this point dust is on, so a density
            // is stored, and an empty value means that it could not be read as a number.
            reason = number_reason(s.dust_density, DUST_RANGE, OUTSIDE, OUTSIDE);
        }
        finish(f, reason);
        out.push_back(std::move(f));
    }

    // 11. Ice halo.
    {
        WeatherField f = field(P_HALO, "Ice halo", "choice", s.halo_preset ? text::to_utf8(*s.halo_preset) : "");
        for (std::string_view h : HALO_PRESETS) f.choices.emplace_back(h);
        f.note = "Off and auto clear crystalsPreset (me_weather.lua:767-772).";
        std::string reason = regime_block;
        if (reason.empty()) reason = s.halo_block;
        if (reason.empty() && s.dynamic()) reason = REASON_DYNAMIC_HIDDEN;
        // Only "off" and "auto" can be edited; any other stored preset is shown as it is but
        // locked.
        if (reason.empty() && s.halo_preset != Text(U"off") && s.halo_preset != Text(U"auto")) {
            reason = REASON_HALO_OTHER;
        }
        finish(f, reason);
        out.push_back(std::move(f));
    }

    // 12. Ground turbulence, stored as tenths of m/s.
    {
        std::optional<Decimal> shown;
        // Multiplies by exactly 0.1 in decimal, so a stored 25 shows as 2.5 with no binary
        // rounding.
        if (s.turbulence) shown = *s.turbulence * Decimal::from_parts(false, 1, -1);
        WeatherField f = field(P_TURBULENCE, "Ground turbulence (m/s)", "number", show(shown));
        f.unit = "m/s";
        bound(f, TURBULENCE_RANGE);
        f.note = "Step 0.1 m/s; stored as tenths (me_weather.lua:1089).";
        std::string reason = regime_block;
        if (reason.empty()) reason = s.turbulence_block;
        if (reason.empty() && !s.turbulence_present) reason = REASON_TURB_MISSING;
        // Compares the stored tenths, not the shown value: 0 to 60 here stands for 0 to 6 m/s. An
        // edit must be turned back into tenths before it is written.
        if (reason.empty() && (!s.turbulence || !within(*s.turbulence, 0, 60))) reason = REASON_TURB_RANGE;
        finish(f, reason);
        out.push_back(std::move(f));
    }

    // 13. Dynamic weather type.
    if (s.type_weather || s.dynamic()) {
        WeatherField f = field(P_TYPE_WEATHER, "Dynamic weather type", "integer",
                               s.type_weather ? s.type_weather->get_str() : "");
        finish(f, text_of(REASON_TYPE_WEATHER));
        out.push_back(std::move(f));
    }

    // 14. Cyclones.
    if (s.cyclones > 0 || s.dynamic()) {
        WeatherField f = field(P_CYCLONES, "Cyclones", "integer", std::to_string(s.cyclones));
        finish(f, text_of(REASON_CYCLONES));
        out.push_back(std::move(f));
    }

    // 15. Legacy fog keys.
    for (const auto& [path, key] : s.legacy) {
        // The value is left empty: the field reports that the key exists, not what it holds.
        WeatherField f = field(path, "Legacy " + key, "number", "");
        finish(f, text_of(REASON_LEGACY_FOG));
        out.push_back(std::move(f));
    }
    return out;
}

// Returns an empty list when the mission has no weather table. Problems inside that table show up
// as reasons on the fields.
std::vector<WeatherField> describe_weather(const editor::Editor& editor,
                                           const std::optional<std::filesystem::path>& install_path) {
    const CloudPresetCatalog catalog = read_cloud_presets(install_path);
    const std::optional<detail::State> state = _read(editor);
    if (!state) return {};
    return _describe(*state, catalog);
}

// Gives the extra edit needed so that a new temperature does not leave a forbidden precipitation
// behind. An empty result means that no extra edit is needed; when the rule cannot be checked it
// throws EditorError, so the caller cannot mistake doubt for consent. The temperature passed in is
// the new one, not the stored one.
std::optional<lua::Patch> temperature_precipitation_patch(const editor::Editor& editor,
                                                          const decimal::Decimal& temperature) {
    const TextView text = editor.text();
    const LuaTable* weather = as_table(editor.document()->root().value(U"weather"));
    const LuaTable* clouds = weather ? as_table(weather->value(U"clouds")) : nullptr;
    const Node* index_node = present(clouds, U"iprecptns");
    if (!index_node) return std::nullopt;
    const lua::LuaNumber* number = index_node->as<lua::LuaNumber>();
    const std::optional<mpz_class> index = number ? number->as_int() : std::nullopt;
    // Stricter than _read, which merely leaves a bad index unset: here a value that is not a whole
    // number from 0 to 4 stops the temperature change. The check also keeps the later get_si
    // exact.
    if (!index || *index < 0 || *index > 4) {
        throw editor::EditorError(
            "The stored precipitation is not 0 to 4, so the temperature change cannot be checked against the "
            "precipitation rule; change the precipitation or the temperature separately");
    }
    // Comes before the density is read, since no precipitation is allowed at any density and a
    // missing density must not cause an error then.
    if (*index == 0) return std::nullopt;
    const std::optional<Decimal> density = exact(present(clouds, U"density"), text);
    if (!density) {
        throw editor::EditorError(
            "Cloud density is missing or not a number, so the precipitation rule cannot be checked for this "
            "temperature change");
    }
    if (precipitation_allowed(index->get_si(), density, temperature)) return std::nullopt;
    // Replaces just the number's own span with 0, which means no precipitation. The positions
    // belong to the current parsed text, so the patch has to be applied to that text before other
    // edits shift it.
    return lua::Patch{index_node->start, index_node->end, U"0"};
}

}  // namespace quorvane::weather

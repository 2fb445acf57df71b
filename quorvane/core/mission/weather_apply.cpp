// The weather edit planner: one batch of weather field changes as one undo
// step. Each requested text is parsed against the field the mission shows
// now; the writes the simulator's editor makes as a consequence are added
// (coupling); every requested field is checked again against the state the
// whole batch would produce; only then are source patches planned and
// committed. Nothing changes when any step refuses.
#include <algorithm>
#include <map>
#include <utility>
#include <variant>

#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/base/unicode.hpp"
#include "quorvane/core/mission/weather.hpp"
#include "quorvane/core/mission/weather_internal.hpp"

namespace quorvane::weather {

using namespace detail;

namespace {

using decimal::Decimal;
using lua::LuaTable;
using lua::Node;

// A choice's text or a number's exact decimal.
using Parsed = std::variant<std::string, Decimal>;

struct Request {
    FieldPath path;
    Parsed value;
};

// The label of the parse refusals: the path's keys joined by " / ".
std::string slash_label(const FieldPath& path) {
    std::string out;
    for (const lua::LuaKey& key : path) {
        if (!out.empty()) out += " / ";
        out += key.is_text() ? text::to_utf8(key.text()) : key.as_integer().get_str();
    }
    return out;
}

std::string trimmed(std::string_view utf8) {
    const Text text = text::from_utf8(utf8);
    return text::to_utf8(unicode::strip(text));
}

bool is_choice_path(const FieldPath& path) {
    return path == P_PRECIPITATION || path == P_FOG_MODE || path == P_DUST_ON || path == P_HALO;
}

bool is_row_path(const FieldPath& path) {
    return path.size() == 5 && std::equal(detail::MANUAL_PREFIX.begin(), detail::MANUAL_PREFIX.end(), path.begin());
}

// Typed number input: the common rule of typed fields, without a range
// (bounds are checked on the proposed state) and whole unless `fraction`.
Decimal parse_number(const FieldPath& path, std::string_view text, bool fraction) {
    static const Decimal HUGE_BOUND = Decimal::from_parts(false, 1, 1000);
    const fields::FieldSpec spec{
        path,        slash_label(path), "", fraction ? fields::NumberKind::number : fields::NumberKind::integer,
        -HUGE_BOUND, HUGE_BOUND,        ""};
    return fields::_parse_value(spec, text);
}

// Parsing a requested text (`_typed`).
Parsed typed(const FieldPath& path, const std::string& text) {
    const std::string label = slash_label(path);
    if (!is_choice_path(path)) return parse_number(path, text, path == P_TURBULENCE);
    if (text.empty() || text::from_utf8(text).size() > 128)
        refuse<editor::EditorError>(label + ": choose one of the offered values");
    const auto offered = [&](auto names, const char* refusal) {
        for (const auto& name : names) {
            if (text == name) return;
        }
        refuse<editor::EditorError>(label + ": " + refusal);
    };
    if (path == P_PRECIPITATION) {
        offered(PRECIPITATION, "choose one of none, rain, thunderstorm, snow, snowstorm");
    } else if (path == P_FOG_MODE) {
        std::vector<std::string_view> names;
        for (const auto& mode : FOG_MODES) names.push_back(mode.first);
        offered(names, "choose one of off, auto, manual");
    } else if (path == P_DUST_ON) {
        offered(std::array<std::string_view, 2>{"off", "on"}, "choose off or on");
    } else {
        offered(HALO_PRESETS, "choose off or auto");
    }
    return text;
}

const WeatherField* find_field(const std::vector<WeatherField>& fields, const FieldPath& path) {
    for (const WeatherField& f : fields) {
        if (f.path == path) return &f;
    }
    return nullptr;
}

// The shown value of an editable field that a request repeats, before the
// text is parsed.
bool repeats_text(const WeatherField& f, const std::string& text) {
    if (!f.editable || f.value.empty()) return false;
    return f.kind == FieldKind::choice ? text == f.value : trimmed(text) == f.value;
}

// The same after parsing: 9.0 repeats 9.
bool repeats_value(const WeatherField& f, const Parsed& value) {
    if (!f.editable || f.value.empty()) return false;
    if (const auto* choice = std::get_if<std::string>(&value)) return f.kind == FieldKind::choice && *choice == f.value;
    const std::optional<Decimal> shown = Decimal::parse(f.value);
    return f.kind != FieldKind::choice && shown && *shown == std::get<Decimal>(value);
}

int precipitation_index(const std::string& name) {
    for (std::size_t i = 0; i < PRECIPITATION.size(); ++i) {
        if (PRECIPITATION[i] == name) return static_cast<int>(i);
    }
    return 0;
}

int fog_mode_number(const std::string& name) {
    for (const auto& [mode, number] : FOG_MODES) {
        if (mode == name) return number;
    }
    return 1;
}

Decimal clamp(const Decimal& value, const Decimal& low, const Decimal& high) {
    Decimal out = value < low ? low : value;
    return out > high ? high : out;
}

// The base a chosen preset sets (`_preset_base`).
std::optional<Decimal> preset_base(const CloudPreset& preset, const std::optional<Decimal>& base) {
    if (!preset.alt_min || !preset.alt_max) refuse<editor::EditorError>(std::string(REASON_PRESET_NO_RANGE));
    if (*preset.alt_min == Decimal(-1) || *preset.alt_max == Decimal(-1)) return base;
    if (preset.layer == "unknown")
        refuse<editor::EditorError>("The cloud preset layer altitude is not a plain number; choosing it is refused.");
    Decimal target = *base;
    if (preset.layer == "altitude") {
        target = *preset.layer_alt_min;
    } else if (preset.layer == "default") {
        target = *preset.alt_min;
    }
    return clamp(target, *preset.alt_min, *preset.alt_max);
}

const Request* requested(const std::vector<Request>& requests, const FieldPath& path) {
    for (const Request& r : requests) {
        if (r.path == path) return &r;
    }
    return nullptr;
}

const std::string& choice_of(const Request& r) { return std::get<std::string>(r.value); }
const Decimal& number_of(const Request& r) { return std::get<Decimal>(r.value); }

// The state the batch would produce (`_couple`).
detail::State couple(const detail::State& before, const std::vector<Request>& requests,
                     const CloudPresetCatalog& catalog) {
    detail::State s = before;

    // Cloud preset: a new choice moves the base unless the base is requested.
    if (const Request* r = requested(requests, P_CLOUD_PRESET)) {
        std::optional<Text> target;
        if (choice_of(*r) != NONE_PRESET) target = text::from_utf8(choice_of(*r));
        if (target != before.preset) {
            const CloudPreset* entry = target && catalog.status == PresetStatus::ok ? catalog.entry(*target) : nullptr;
            if (target && !entry) {
                refuse<editor::EditorError>(
                    "The cloud preset is not in the install list of visible presets; choose it from the list read "
                    "with a valid install_path.");
            }
            if (!requested(requests, P_CLOUD_BASE) && s.base) {
                s.base = entry ? preset_base(*entry, s.base) : clamp(*s.base, BASE_RANGE.minimum, BASE_RANGE.maximum);
            }
            s.preset = target;
        }
    }

    // Density rule: a density that no longer allows the precipitation resets
    // it to none.
    if (const Request* r = requested(requests, P_CLOUD_DENSITY);
        r && !requested(requests, P_PRECIPITATION) && !s.preset && s.iprecptns && s.temperature &&
        !precipitation_allowed(*s.iprecptns, number_of(*r), s.temperature)) {
        s.iprecptns = 0;
    }

    // Fog mode: manual gets the editor's default row, other modes none.
    if (const Request* r = requested(requests, P_FOG_MODE)) {
        const int mode = fog_mode_number(choice_of(*r));
        if (mode == 4 && s.fog_mode != 4) {
            s.manual_rows = {detail::ManualRow{lua::LuaKey(1), Decimal(100000), Decimal(200)}};
        } else if (mode != 4) {
            s.manual_rows.clear();
        }
        s.fog_mode = mode;
    }

    // Manual row values; no row is added.
    for (const Request& r : requests) {
        if (!is_row_path(r.path)) continue;
        for (detail::ManualRow& row : s.manual_rows) {
            if (row.key != r.path[3]) continue;
            (r.path[4] == lua::LuaKey(U"visibility") ? row.visibility : row.thickness) = number_of(r);
        }
    }

    // Dust switch: on raises the density to the least the editor allows;
    // off zeroes it.
    if (const Request* r = requested(requests, P_DUST_ON)) {
        if (choice_of(*r) == "on") {
            Decimal density = s.dust_density.value_or(Decimal(0));
            if (density < Decimal(DUST_MIN_ON) && !requested(requests, P_DUST_DENSITY)) density = Decimal(DUST_MIN_ON);
            s.dust_density = density;
            s.dust_on = s.dust_raw = true;
        } else {
            if (s.dust_on == true) s.dust_density = Decimal(0);
            s.dust_on = s.dust_raw = false;
        }
    }
    if (const Request* r = requested(requests, P_DUST_DENSITY)) s.dust_density = number_of(*r);

    // Off and auto clear a crystal halo preset.
    if (const Request* r = requested(requests, P_HALO)) {
        s.halo_preset = text::from_utf8(choice_of(*r));
        s.halo_crystals = false;
    }

    // Requested in m/s, stored in tenths.
    if (const Request* r = requested(requests, P_TURBULENCE)) s.turbulence = number_of(*r) * Decimal(10);

    if (const Request* r = requested(requests, P_CLOUD_BASE)) s.base = number_of(*r);
    if (const Request* r = requested(requests, P_CLOUD_THICKNESS)) s.thickness = number_of(*r);
    if (const Request* r = requested(requests, P_CLOUD_DENSITY)) s.density = number_of(*r);
    if (const Request* r = requested(requests, P_PRECIPITATION)) s.iprecptns = precipitation_index(choice_of(*r));
    return s;
}

Text fmt(const Decimal& value) { return lua::format_decimal(value); }
Text fmt(bool value) { return value ? U"true" : U"false"; }
Text fmt(std::int64_t value) { return lua::format_number(value); }

// The manual fog table text (`_manual_text`).
Text manual_text(const std::vector<detail::ManualRow>& rows) {
    Text out = U"{ ";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) out += U", ";
        out += U"[" + text::from_utf8(rows[i].key.as_integer().get_str()) + U"] = { time = 0, visibility = " +
               fmt(*rows[i].visibility) + U", thickness = " + fmt(*rows[i].thickness) + U" }";
    }
    return out + U" }";
}

// The patch collector of one plan: value replacements, and new
// entries queued per table in the order of their first insertion.
class Edits {
public:
    explicit Edits(const lua::LuaDocument& document) : document_(document) {}

    // Replaces the value of the key's entry, or queues the key for insertion.
    void set(const LuaTable& table, const lua::LuaKey& key, Text text) {
        if (const lua::TableEntry* entry = table.get(key)) {
            replacements_[{document_.start(entry->value), document_.end(entry->value)}] = std::move(text);
        } else {
            insert(table, key.text(), std::move(text));
        }
    }
    void set(const LuaTable& table, const char32_t* key, Text text) { set(table, lua::LuaKey(key), std::move(text)); }

    void insert(const LuaTable& table, const Text& key, Text text) {
        auto it = std::find_if(queues_.begin(), queues_.end(), [&](const auto& q) { return q.first == &table; });
        if (it == queues_.end()) it = queues_.insert(queues_.end(), {&table, {}});
        it->second.emplace_back(key, std::move(text));
    }

    // Replacements first, then per table: a comma after a last entry that
    // has none, and the new entries on lines of their own (LF) before the
    // closing brace, which moves to a line of its own.
    std::vector<lua::Patch> patches() const {
        std::vector<lua::Patch> out;
        for (const auto& [span, text] : replacements_) out.push_back(lua::Patch{span.first, span.second, text});
        for (const auto& [table, items] : queues_) {
            if (auto comma = lua::separator_patch(document_, *table)) out.push_back(std::move(*comma));
            Text block;
            for (const auto& [key, text] : items) block += U"\n" + key + U" = " + text + U",";
            const std::size_t at = document_.close_start(table);
            out.push_back(lua::Patch{at, at, block + U"\n"});
        }
        return out;
    }

private:
    const lua::LuaDocument& document_;
    std::map<std::pair<std::size_t, std::size_t>, Text> replacements_;
    std::vector<std::pair<const LuaTable*, std::vector<std::pair<Text, Text>>>> queues_;
};

template <class T>
bool differs(const std::optional<T>& proposed, const std::optional<T>& before) {
    return proposed && proposed != before;
}

void plan_clouds(const LuaTable& weather, const detail::State& before, const detail::State& after, Edits& edits) {
    const LuaTable* clouds = as_table(weather.value(U"clouds"));
    if (!clouds) return;
    if (after.preset != before.preset) {
        if (!after.preset) {
            if (clouds->get(U"preset")) edits.set(*clouds, U"preset", U"nil");
        } else {
            edits.set(*clouds, U"preset", lua::lua_quote(*after.preset));
        }
    }
    if (differs(after.base, before.base)) edits.set(*clouds, U"base", fmt(*after.base));
    if (differs(after.thickness, before.thickness)) edits.set(*clouds, U"thickness", fmt(*after.thickness));
    if (differs(after.density, before.density)) edits.set(*clouds, U"density", fmt(*after.density));
    if (differs(after.iprecptns, before.iprecptns)) {
        edits.set(*clouds, U"iprecptns", fmt(std::int64_t{*after.iprecptns}));
    }
}

void plan_fog(const LuaTable& weather, const detail::State& before, const detail::State& after, Edits& edits) {
    const LuaTable* fog2 = as_table(weather.value(U"fog2"));
    if (differs(after.fog_mode, before.fog_mode)) {
        const std::int64_t mode = *after.fog_mode;
        if (fog2) {
            edits.set(*fog2, U"mode", fmt(mode));
            if (mode == 4) {
                edits.set(*fog2, U"manual", manual_text(after.manual_rows));
            } else if (before.manual_present) {
                edits.set(*fog2, U"manual", U"nil");
            }
        } else {
            // A `fog2 = nil` entry reads as absent; set replaces its value in
            // place, since a second `fog2` key would not parse.
            edits.set(weather, U"fog2",
                      mode == 4 ? U"{ mode = 4, manual = " + manual_text(after.manual_rows) + U" }"
                                : U"{ mode = " + fmt(mode) + U" }");
        }
        return;
    }
    if (after.fog_mode != 4 || !fog2) return;
    const LuaTable* manual = as_table(fog2->value(U"manual"));
    for (const detail::ManualRow& row : after.manual_rows) {
        const auto stored = std::find_if(before.manual_rows.begin(), before.manual_rows.end(),
                                         [&](const detail::ManualRow& r) { return r.key == row.key; });
        const LuaTable* table = manual ? as_table(manual->value(row.key)) : nullptr;
        if (stored == before.manual_rows.end() || !table) continue;
        if (differs(row.visibility, stored->visibility)) edits.set(*table, U"visibility", fmt(*row.visibility));
        if (differs(row.thickness, stored->thickness)) edits.set(*table, U"thickness", fmt(*row.thickness));
    }
}

void plan_dust(const LuaTable& weather, const detail::State& before, const detail::State& after, Edits& edits) {
    if (differs(after.dust_on, before.dust_on)) {
        edits.set(weather, U"enable_dust", fmt(*after.dust_on));
    } else if (before.dust_raw == true && after.dust_on == false && after.fog_mode == 1 && before.fog_mode != 1) {
        // Fog off leaves the file's stale switch on; the editor clears it.
        edits.set(weather, U"enable_dust", fmt(false));
    }
    if (differs(after.dust_density, before.dust_density)) edits.set(weather, U"dust_density", fmt(*after.dust_density));
}

void plan_halo(const LuaTable& weather, const detail::State& before, const detail::State& after, Edits& edits) {
    if (after.halo_preset == before.halo_preset) return;
    if (after.halo_preset != Text(U"off") && after.halo_preset != Text(U"auto")) return;
    const Text quoted = lua::lua_quote(*after.halo_preset);
    if (const LuaTable* halo = as_table(weather.value(U"halo"))) {
        edits.set(*halo, U"preset", quoted);
        if (before.halo_crystals) edits.set(*halo, U"crystalsPreset", U"nil");
    } else {
        // Replaces a `halo = nil` entry in place (see plan_fog).
        edits.set(weather, U"halo", U"{ preset = " + quoted + U" }");
    }
}

void plan_turbulence(const LuaTable& weather, const detail::State& before, const detail::State& after,
                     Edits& edits) {
    if (!differs(after.turbulence, before.turbulence)) return;
    if (!after.turbulence->is_integral())
        refuse<editor::EditorError>("Ground turbulence must be a whole number of tenths of a metre per second");
    edits.set(weather, U"groundTurbulence", fmt(after.turbulence->quantize(0)));
}

// The patches from the before to the proposed state (`_plan`). Inserts
// into `weather` come in the order fog2, enable_dust, dust_density, halo.
std::vector<lua::Patch> plan(const lua::LuaDocument& document, const LuaTable& weather, const detail::State& before,
                             const detail::State& after) {
    Edits edits(document);
    plan_clouds(weather, before, after, edits);
    plan_fog(weather, before, after, edits);
    plan_dust(weather, before, after, edits);
    plan_halo(weather, before, after, edits);
    plan_turbulence(weather, before, after, edits);
    return edits.patches();
}

}  // namespace

bool apply_weather(editor::Editor& editor, const WeatherChanges& changes, std::optional<TextRef> expected_text,
                   const std::optional<std::filesystem::path>& install_path) {
    if (expected_text && !expected_text->matches(editor.text())) {
        refuse<editor::EditorError>("Stale plan: the mission text changed; describe the weather again");
    }
    if (changes.empty()) return false;
    const CloudPresetCatalog catalog = read_cloud_presets(install_path);
    const std::optional<detail::State> before = _read(editor);
    if (!before) refuse<editor::EditorError>("The mission has no weather table; this module does not create it");
    const std::vector<WeatherField> known = _describe(*before, catalog);

    // A path given twice keeps its first place and its last text; only that
    // text is checked, so an earlier text the user has replaced neither
    // refuses nor is written.
    WeatherChanges collapsed;
    for (const auto& [path, text] : changes) {
        const auto same = std::find_if(collapsed.begin(), collapsed.end(), [&path = path](const auto& c) { return c.first == path; });
        if (same != collapsed.end()) {
            same->second = text;
        } else {
            collapsed.emplace_back(path, text);
        }
    }

    std::vector<Request> requests;
    for (const auto& [path, text] : collapsed) {
        if (path.empty() || std::any_of(path.begin(), path.end(), [](const lua::LuaKey& k) {
                return !k.is_text() && !k.is_integer();
            })) {
            refuse<editor::EditorError>("Weather paths must be nonempty tuples of string/integer keys");
        }
        const WeatherField* field = find_field(known, path);
        if (!field)
            refuse<editor::EditorError>("Unsupported, missing or read-only weather field: " +
                                        fields::path_notation(path));
        if (repeats_text(*field, text)) continue;
        Parsed value;
        if (path == P_CLOUD_PRESET) {
            if (text.empty() || text::from_utf8(text).size() > 128) {
                refuse<editor::EditorError>("Cloud preset: choose NONE or a listed preset");
            }
            value = text;
        } else {
            value = typed(path, text);
        }
        if (repeats_value(*field, value)) continue;
        requests.push_back(Request{path, std::move(value)});
    }
    if (requests.empty()) return false;

    const detail::State proposed = couple(*before, requests, catalog);
    const std::vector<WeatherField> checked = _describe(proposed, catalog);
    for (const Request& r : requests) {
        const WeatherField* field = find_field(checked, r.path);
        if (!field) {
            const lua::LuaKey& last = r.path.back();
            refuse<editor::EditorError>((last.is_text() ? text::to_utf8(last.text()) : last.as_integer().get_str()) +
                                        ": not available");
        }
        if (!field->editable) refuse<editor::EditorError>(field->label + ": " + field->reason);
    }

    const LuaTable* weather = as_table(editor.document()->root().value(U"weather"));
    const std::vector<lua::Patch> patches = plan(*editor.document(), *weather, *before, proposed);
    if (patches.empty()) return false;
    return editor.commit_patches(patches, "Edit " + std::to_string(requests.size()) + " weather field(s)");
}

}  // namespace quorvane::weather

/*
 * Parses a built-in text table into a schema of predicates, looked up by slot and name, and
 * separately collects the IDs, tasks and resource keys that exist in a mission. The schema is
 * built on the first call of schema(): build_schema splits the table into lines and fields, and
 * read_field turns each field into a typed Field. The reverse index from name to slots is derived
 * from that schema on its own first use. The existence index shares no state with the schema; it
 * is filled afresh on each call, by walking the mission's Lua tables and then the map-resource
 * members of the archive.
 */
#include "quorvane/core/mission/triggers.hpp"
#include "quorvane/core/mission/triggers_internal.hpp"

#include <charconv>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "quorvane/core/base/stopping.hpp"

namespace quorvane::triggers {

// ---------------------------------------------------------------------------
// Shorthands

// ---------------------------------------------------------------------------
// Texts of the closed sets

std::string_view kind_text(Kind kind) {
    switch (kind) {
        case Kind::raw: return "raw";
        case Kind::dict: return "dict";
        case Kind::res: return "res";
        case Kind::script: return "script";
        case Kind::freq: return "freq";
        case Kind::pair: return "pair";
        case Kind::opaque: return "opaque";
        case Kind::extra: return "extra";
        case Kind::unknown: return "unknown";
    }
    // Reached only by a value that no case above lists. With no default case in the switch, a
    // compiler can still warn when a new enumerator is left out.
    return "unknown";
}

namespace {

// The position of a text is the numeric value of its enumerator, so the order here must follow the
// Namespace enum exactly. These are also the words the schema table uses for its namespaces, so
// changing one means changing the table rows that use it.
constexpr std::array<std::string_view, 25> NAMESPACE_TEXTS = {
    "zone",     "group",     "unit",      "flag",          "number",    "seconds",          "percent",
    "altitude", "speed",     "value",     "label",         "bool",      "dict_key",         "dict_key_script",
    "res_key",  "script",    "coalition", "country",       "winner",    "ai_task_group",    "frequency",
    "radio_modulation", "on_off", "opaque", "unknown"};
// Relies on unknown being the last enumerator: its value 24 plus 1 gives the 25 texts. Only the
// length is compared, so two swapped texts would still compile.
static_assert(static_cast<std::size_t>(Namespace::unknown) + 1 == NAMESPACE_TEXTS.size());

}  // namespace

// A value outside the array makes at() throw std::out_of_range instead of reading past the end.
std::string_view namespace_text(Namespace ns) { return NAMESPACE_TEXTS.at(static_cast<std::size_t>(ns)); }

// Searches the same array that namespace_text indexes, so both directions change together. An
// empty result means the text is no namespace, which read_field treats as a broken table row.
std::optional<Namespace> namespace_from_text(std::string_view text) {
    return quorvane::text::enum_from_text<Namespace>(NAMESPACE_TEXTS, text);
}

// These texts double as the section headings of the schema table: build_schema finds the slot of
// "[goal]" by comparing "goal" with each result. A text changed here needs the same change in the
// heading.
std::string_view slot_text(Slot slot) {
    switch (slot) {
        case Slot::rules: return "rules";
        case Slot::actions: return "actions";
        case Slot::goal: return "goal";
        case Slot::trigger: return "trigger";
    }
    return "rules";
}

// ---------------------------------------------------------------------------
// Shorthands

namespace {

// Copies the key and the reason into strings the Field owns, so callers may pass views of
// temporaries or of the table text.
Field make_field(TextView key, Kind kind, Namespace ns, Default def, std::string_view reason = {}) {
    return Field{Text(key), kind, ns, std::move(def), std::string(reason)};
}

}  // namespace

Field _raw(TextView key, Namespace namespace_, Default default_) {
    return make_field(key, K_RAW, namespace_, std::move(default_));
}

Field _dict(TextView key, Namespace namespace_, Default default_) {
    return make_field(key, K_DICT, namespace_, std::move(default_));
}

Field _res(TextView key, Default default_) { return make_field(key, K_RES, NS_RES, std::move(default_)); }

Field _flag(TextView key, Default default_) { return make_field(key, K_RAW, NS_FLAG, std::move(default_)); }

// An opaque field carries no default value; the reason text takes its place as the explanation.
Field _opaque(TextView key, std::string_view reason) {
    return make_field(key, K_OPAQUE, NS_OPAQUE, std::monostate{}, reason);
}

// ---------------------------------------------------------------------------
// The table
//
// Written as data and read once: one line per predicate, "name:" and then its
// fields in order, separated by ";". A field is its key, its namespace (which
// fixes its kind) and its default: "" or "text" a text, a bare integer or a
// decimal fraction a number, true or false a boolean, "pair" the pair of two
// empty texts, "-" no value, and "!label" the reason of an opaque field.

namespace {

// Each row must start in the first column, since the parser does not trim names. Names are unique
// within a section but may recur in another. Fields keep the order written here. A semicolon
// always ends a field, even between quotes, so a text default cannot contain one. Quotes matter:
// "1" is a text default, while 1 is an integer.
constexpr std::string_view TABLE = R"([rules]
or:
c_unit_damaged: unit unit ""
c_unit_alive: unit unit ""
c_unit_dead: unit unit ""
c_group_alive: group group ""
c_group_dead: group group ""
c_time_after: seconds seconds 10
c_time_before: seconds seconds 10
c_absolute_time_after: seconds seconds 10
c_absolute_time_before: seconds seconds 10
c_flag_is_true: flag flag "1"
c_flag_is_false: flag flag "1"
c_flag_more: flag flag "1"; value value 10
c_flag_less: flag flag "1"; value value 10
c_flag_less_flag: flag flag "1"; flag2 flag "1"
c_flag_equals: flag flag "1"; value value 10
c_flag_equals_flag: flag flag "1"; flag2 flag "1"
c_time_since_flag: flag flag "1"; seconds seconds 10
c_dead_zone: zone zone ""
c_unit_in_zone: unit unit ""; zone zone ""
c_unit_out_zone: unit unit ""; zone zone ""
c_random_less: percent percent 10
c_unit_altitude_higher: unit unit ""; altitude altitude 1
c_unit_altitude_lower: unit unit ""; altitude altitude 1
c_unit_altitude_higher_AGL: unit unit ""; altitude altitude 1
c_unit_altitude_lower_AGL: unit unit ""; altitude altitude 1
c_unit_speed_higher: unit unit ""; speedU speed 100
c_unit_speed_lower: unit unit ""; speedU speed 100
c_all_of_group_in_zone: group group ""; zone zone ""
c_all_of_group_out_zone: group group ""; zone zone ""
c_part_of_group_in_zone: group group ""; zone zone ""
c_part_of_group_out_zone: group group ""; zone zone ""
c_predicate: text dict_key_script ""
c_unit_life_less: unit unit ""; percent percent 10
c_argument_in_range: argument number 0; _min number 0; _max number 0; COCKPIT_ADDITIONAL_PLUGIN label ""
c_unit_argument_in_range: unit unit ""; argument number 0; _min number 0; _max number 0
c_unit_in_zone_unit: unit unit ""; zone zone ""; zoneunit unit ""
c_unit_out_zone_unit: unit unit ""; zone zone ""; zoneunit unit ""
c_unit_heading: unit unit ""; min_unit_heading value 0; max_unit_heading value 360
c_unit_pitch: unit unit ""; min_unit_pitch value -180; max_unit_pitch value 180
c_unit_bank: unit unit ""; min_unit_bank value -180; max_unit_bank value 180
c_unit_vertical_speed: unit unit ""; min_unit_vertical_speed value -300; max_unit_vertical_speed value 300
c_player_unit_argument_in_range: argument number 0; _min value 0; _max value 0
c_part_of_coalition_in_zone: coalitionlist coalition ""; zone zone ""; unitType label "ALL"
c_group_life_less: group group ""; percent percent 10
c_mission_score_higher: coalitionlist coalition ""; score value 50
c_cockpit_param_in_range: cockpit_param label ""; _min2 value 0; _max2 value 0
c_cockpit_param_equal_to: cockpit_param label ""; value_text label ""
c_indication_txt_equal_to: indicator_id number 0; element_name label ""; element_value label ""
[actions]
a_out_text_delay: text dict_key ""; seconds seconds 10; clearview bool false; start_delay number 0
a_out_text_delay_s: coalitionlist coalition ""; text dict_key ""; seconds seconds 10; clearview bool false; start_delay number 0
a_out_text_delay_g: group group ""; text dict_key ""; seconds seconds 10; clearview bool false; start_delay number 0
a_out_text_delay_c: countrylist country ""; text dict_key ""; seconds seconds 10; clearview bool false; start_delay number 0
a_mark_to_all: value value 10; text dict_key ""; zone zone ""; readonly bool false; comment dict_key ""
a_mark_to_group: value value 10; text dict_key ""; zone zone ""; group group ""; readonly bool false; comment dict_key ""
a_set_flag: flag flag "1"
a_clear_flag: flag flag "1"
a_set_flag_value: flag flag "1"; value value 1
a_set_flag_random: flag flag "1"; min_value value 0; max_value value 100
a_inc_flag: flag flag "1"; value value 10
a_dec_flag: flag flag "1"; value value 10
a_out_sound: file res_key ""; start_delay number 0
a_end_mission: winner winner ""; text dict_key ""; start_delay number 0
a_activate_group: group group ""
a_deactivate_group: group group ""
a_group_stop: group group ""
a_unit_on: unit unit ""
a_unit_off: unit unit ""
a_unit_set_life_percentage: unit unit ""; life_percents percent 100
a_explosion: zone zone ""; altitude altitude 1; volume value 1000
a_zone_increment_resize: zone zone ""; meters value 1000
a_set_ai_task: set_ai_task ai_task_group pair
a_ai_task: ai_task ai_task_group pair
a_radio_transmission: file res_key ""; zone zone ""; modulation radio_modulation false; loop on_off false; frequency frequency 124; power value 100; name label ""; start_delay number 0; mic_effects bool false; squelch_effects bool true; text dict_key ""; subtitles_duration number 0
a_do_script: text script ""
a_do_script_file: file res_key ""
a_set_ATC_silent_mode: object opaque !serializer_table; silent bool false
a_play_argument: object opaque !display_only; argument number 0; start number 0; stop number 1; speed number 1
a_out_picture_stop:
a_out_sound_stop:
a_out_sound_s: coalitionlist coalition ""; file res_key ""; start_delay number 0
a_out_sound_g: group group ""; file res_key ""; start_delay number 0
a_out_sound_u: unit unit ""; file res_key ""; start_delay number 0
a_out_sound_c: countrylist country ""; file res_key ""; start_delay number 0
a_remove_mark: value value 10
a_activate_static: group group ""
a_fall_in_template: group group ""; template label ""
a_qmg_end_mission: winner winner ""; start_delay number 0
a_group_resume: group group ""
a_group_on: group group ""
a_group_off: group group ""
a_group_controllable_on: group group ""
a_group_controllable_off: group group ""
a_mission_restart:
a_mission_pause:
a_mission_resume:
a_set_command: command value 0
a_set_command_with_value: command value 0; value value 0
a_prevent_controls_synchronization: value bool false
a_stop_radio_transmission: name label ""
a_remove_radio_item: radiotext dict_key ""
a_add_radio_item: radiotext dict_key ""; flag flag "1"; value value 1
a_add_radio_item_for_group: group group ""; radiotext dict_key ""; flag flag "1"; value value 1
a_remove_radio_item_for_group: group group ""; radiotext dict_key ""
a_out_picture: file res_key ""; seconds seconds 10; clearview bool false; start_delay number 0; horzAlignment value "1"; vertAlignment value "1"; size value 100; size_units value "0"; picture_effect value 0
a_out_text_delay_u: unit unit ""; text dict_key ""; seconds seconds 10; clearview bool false; start_delay number 0
a_cockpit_remove_highlight: highlight_id number 0
a_cockpit_highlight: highlight_id number 0; element_name label ""; size_of_box value 0; COCKPIT_ADDITIONAL_PLUGIN label ""
a_cockpit_highlight_position: highlight_id number 0; in_cockpit_position_x value 1; in_cockpit_position_y value 0; in_cockpit_position_z value 0; size_of_box_x value 0.1; size_of_box_y value 0.1; size_of_box_z value 0.1
a_cockpit_highlight_indication: highlight_id number 0; indicator_id number 0; element_name label ""; size_of_box value 0; COCKPIT_ADDITIONAL_PLUGIN label ""
a_cockpit_perform_clickable_action: cockpit_device number 0; command value 3001; value value 0; COCKPIT_ADDITIONAL_PLUGIN label ""
a_start_listen_command: command value 0; flag flag "1"; hit_count value 0; min_value value -1000000; max_value value 1000000; cockpit_device number 0
a_explosion_unit: unit unit ""; volume value 1000
a_explosion_marker: zone zone ""; altitude altitude 1; color value "0"; name label ""
a_explosion_marker_unit: unit unit ""; color value "0"; name label ""
a_illumination_bomb: zone zone ""; altitude altitude 1
a_signal_flare: zone zone ""; altitude altitude 1; color value "0"; bearing value "0"
a_shelling_zone: zone zone ""; TNT value 0.5; shells_count value 100
a_scenery_destruction_zone: zone zone ""; destruction_level value 0
a_remove_scene_objects: zone zone ""; objects_mask value 0
a_cockpit_lock_player_seat: number number 1
a_cockpit_unlock_player_seat:
a_route_gates_set_current_point: unit unit ""; number number 1
a_show_route_gates_for_unit: unit unit ""; flag flag "1"
a_set_failure: failure label ""; probability value 100; random_pause value 1
a_add_radio_item_for_coalition: coalitionlist coalition "all"; radiotext dict_key ""; flag flag "1"; value value 1
a_remove_radio_item_for_coalition: coalitionlist coalition "all"; radiotext dict_key ""
a_user_draw_show: coalitionlist coalition ""; rolelist label ""
a_load_mission: file label ""
c_start_wait_for_user: flag flag "1"; flag_back flag "999"
c_stop_wait_for_user:
[goal]
score: score number 100
[trigger]
triggerOnce:
triggerContinious:
triggerStart:
triggerFront:
)";

// Being noreturn lets callers go on without an else branch, for example dereferencing an optional
// right after its check. The exception is a logic_error because the table is part of the program,
// not input.
[[noreturn]] void bad_table(std::string_view line) {
    throw std::logic_error("trigger schema table: cannot read '" + std::string(line) + "'");
}

// The schema table pads its cells with spaces only (text::trim_blanks would
// take tabs and line ends too).
std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Widens byte by byte, which is right only for ASCII; a multi-byte UTF-8 character would become
// several code points. The table must therefore stay ASCII.
Text ascii_text(std::string_view s) { return Text(s.begin(), s.end()); }

// The kind that a namespace fixes within the table.
Kind kind_of(Namespace ns) {
    if (ns == NS_DICT || ns == NS_DICT_SCRIPT) return K_DICT;
    if (ns == NS_RES) return K_RES;
    if (ns == NS_SCRIPT) return K_SCRIPT;
    if (ns == NS_FREQUENCY) return K_FREQ;
    if (ns == NS_AI_GROUP) return K_PAIR;
    if (ns == NS_OPAQUE) return K_OPAQUE;
    // Namespaces not named above, such as flag, zone or seconds, hold plain values and are raw.
    return K_RAW;
}

// Splits an item at its first two spaces into key, namespace and default. For "_min2 value 0" the
// spaces are at 5 and 11, giving the key "_min2", the namespace "value" and the default "0". The
// form of the default then picks the type stored, and anything unreadable ends in bad_table.
Field read_field(std::string_view item) {
    item = trim_spaces(item);
    const std::size_t a = item.find(' ');
    if (a == std::string_view::npos) bad_table(item);
    const std::size_t b = item.find(' ', a + 1);
    if (b == std::string_view::npos) bad_table(item);
    const Text key = ascii_text(item.substr(0, a));
    const std::optional<Namespace> read_ns = namespace_from_text(item.substr(a + 1, b - a - 1));
    // "unknown" is itself one of the namespace texts, so the lookup succeeds for it and it has to
    // be refused separately.
    if (!read_ns || *read_ns == NS_UNKNOWN) bad_table(item);
    const Namespace ns = *read_ns;
    // Takes everything after the second space, so a quoted default may contain spaces itself.
    const std::string_view def = item.substr(b + 1);
    const Kind kind = kind_of(ns);
    if (def.starts_with('!')) {
        // Only an opaque field can carry a reason, so "!" under another namespace is refused
        // instead of being kept as a value.
        if (kind != K_OPAQUE) bad_table(item);
        return _opaque(key, def.substr(1));
    }
    Default value;
    if (def == "-") {
        value = std::monostate{};
    } else if (def == "true" || def == "false") {
        value = def == "true";
    } else if (def == "pair") {
        value = TextPair{};
    } else if (def.size() >= 2 && def.front() == '"' && def.back() == '"') {
        // Tested before the number forms, so that "1" in quotes stays a text and a quoted text
        // with a point in it is not read as a fraction. Two quotes alone have size 2 and give an
        // empty text; the size check keeps a single quote mark from matching as both ends.
        value = ascii_text(def.substr(1, def.size() - 2));
    } else if (def.find('.') != std::string_view::npos) {
        // A point selects the floating-point form, so 0.5 becomes a double while 100 below stays
        // an integer. Writing 100.0 in the table would change the stored type.
        double x = 0;
        auto [end, ec] = std::from_chars(def.data(), def.data() + def.size(), x);
        if (ec != std::errc() || end != def.data() + def.size()) bad_table(item);
        value = x;
    } else {
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(def.data(), def.data() + def.size(), n);
        // Fails on overflow of 64 bits and also when characters are left over: "10x" parses as 10,
        // but end then stops before the x. An empty default fails here too.
        if (ec != std::errc() || end != def.data() + def.size()) bad_table(item);
        value = n;
    }
    return Field{key, kind, ns, std::move(value), {}};
}

// Walks the table line by line, with the current section heading held in slot. Each other line
// becomes one PredicateSpec, stored under its slot and name. Any line that cannot be read throws,
// so no partly filled schema is returned.
Schema build_schema() {
    Schema out;
    std::optional<Slot> slot;
    std::string_view rest = TABLE;
    while (!rest.empty()) {
        const std::size_t eol = rest.find('\n');
        const std::string_view line = rest.substr(0, eol);
        // The last line may lack a line end; substr then took the whole rest, and an empty view
        // ends the loop.
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        if (line.empty()) continue;
        if (line.front() == '[') {
            const std::string_view name = line.substr(1, line.size() - 2);
            // Cleared first so that an unrecognised heading is reported, instead of its rows being
            // added to the previous section.
            slot.reset();
            for (Slot s : {SLOT_RULES, SLOT_ACTIONS, SLOT_GOAL, SLOT_TRIGGER}) {
                if (slot_text(s) == name) slot = s;
            }
            if (!slot) bad_table(line);
            continue;
        }
        const std::size_t colon = line.find(':');
        // A row before the first heading has no slot to belong to and is refused, like a row
        // without a colon.
        if (colon == std::string_view::npos || !slot) bad_table(line);
        PredicateSpec spec;
        spec.name = ascii_text(line.substr(0, colon));
        spec.slot = *slot;
        std::string_view fields = trim_spaces(line.substr(colon + 1));
        while (!fields.empty()) {
            const std::size_t semi = fields.find(';');
            // For the fields of c_flag_more, the first semicolon ends the flag field and the rest,
            // " value value 10", goes round again. read_field trims the leading space. Without a
            // further semicolon, substr takes all that remains.
            spec.fields.push_back(read_field(fields.substr(0, semi)));
            fields = semi == std::string_view::npos ? std::string_view() : fields.substr(semi + 1);
        }
        // Both marks depend on the slot as well as the name, so an entry called "or" in another
        // section would not be marked.
        spec.pseudo = slot == SLOT_RULES && spec.name == U"or";
        spec.script_bearing_dict = slot == SLOT_RULES && spec.name == U"c_predicate";
        SchemaKey key{spec.slot, spec.name};
        // emplace does not replace an existing entry, so a name written twice in one section is
        // reported instead of one row silently winning.
        if (!out.emplace(std::move(key), std::move(spec)).second) bad_table(line);
    }
    return out;
}

SlotsByName build_slots() {
    SlotsByName out;
    // A name gets one entry per section it appears in, in the order the schema iterates. Since
    // slot and name together are unique, no slot is listed twice.
    for (const auto& [key, spec] : schema()) out[key.name].push_back(key.slot);
    return out;
}

}  // namespace

const Schema& schema() {
    // A function-local static is initialised once, even when several threads arrive together, and
    // the returned reference stays valid until program exit. If the build throws, the next call
    // tries again.
    static const Schema table = build_schema();
    return table;
}

const SlotsByName& slots_by_name() {
    static const SlotsByName table = build_slots();
    return table;
}

const PredicateSpec* schema_lookup(Slot slot, TextView name) {
    const Schema& table = schema();
    // Looks up with a view of the slot and name, which spares building an owned key for each
    // query.
    auto it = table.find(detail::SchemaKeyLess::View{slot, name});
    return it == table.end() ? nullptr : &it->second;
}

const std::vector<Slot>& slots_of(TextView name) {
    // Gives unknown names a lasting empty vector to refer to, so callers can loop over the result
    // without a check.
    static const std::vector<Slot> none;
    const SlotsByName& table = slots_by_name();
    auto it = table.find(name);
    return it == table.end() ? none : it->second;
}

// ---------------------------------------------------------------------------
// Save-time existence index

const std::set<Id>& SaveIndex::ids(std::string_view kind) const {
    // Returns a reference to the index's own set, so it must not outlive the index. A kind other
    // than unit, group or zone is an error by the caller and throws, rather than looking like a
    // kind without IDs.
    if (kind == X_UNIT) return units;
    if (kind == X_GROUP) return groups;
    if (kind == X_ZONE) return zones;
    throw std::invalid_argument("no existence IDs of kind '" + std::string(kind) + "'");
}

namespace {

// Gives null both for an absent key and for a value that is not a table, so callers need one check
// for either case.
const lua::LuaTable* table_at(const lua::LuaTable& table, const char32_t* key) {
    const lua::Node* node = table.value(key);
    return node ? node->as<lua::LuaTable>() : nullptr;
}

// The values under 1, 2, 3, ... up to the first key absent or holding nil,
// as the simulator's `ipairs` walks them.
template <class F>
void for_ipairs(const lua::Node* node, F&& visit) {
    const lua::LuaTable* table = node ? node->as<lua::LuaTable>() : nullptr;
    if (!table) return;
    // Keys 1, 2 and 4 visit only the first two values, because the gap at 3 ends the walk. A value
    // of the wrong type does not end it; the visitor has to test for that.
    for (std::int64_t i = 1;; ++i) {
        const lua::Node* value = table->value(i);
        if (!value || value->is_nil()) return;
        visit(*value);
    }
}

// Looks at key 1 alone: a table holding values only under 2 and 3 counts as empty, as for_ipairs
// would visit nothing in it.
bool ipairs_empty(const lua::Node* node) {
    const lua::LuaTable* table = node ? node->as<lua::LuaTable>() : nullptr;
    if (!table) return true;
    const lua::Node* first = table->value(1);
    return !first || first->is_nil();
}

// Every value that is itself a table, in stored order, whatever its key.
template <class F>
void for_table_values(const lua::Node* node, F&& visit) {
    const lua::LuaTable* table = node ? node->as<lua::LuaTable>() : nullptr;
    if (!table) return;
    for (const lua::TableEntry& entry : *table) {
        if (const auto* value = entry.value->as<lua::LuaTable>()) visit(*value);
    }
}

std::optional<Id> number_at(const lua::LuaTable& table, const char32_t* key) {
    const lua::Node* node = table.value(key);
    const auto* number = node ? node->as<lua::LuaNumber>() : nullptr;
    // A value of another type counts as no ID at all; nothing is converted.
    if (!number) return std::nullopt;
    return number->value;
}

// detail::GROUP_TYPES as table keys.
constexpr std::array<const char32_t*, detail::GROUP_TYPES.size()> GROUP_TYPE_KEYS = {U"plane",   U"helicopter", U"ship",
                                                                           U"vehicle", U"static",     U"complex"};

// Lengths are compared before characters, so the inner loop never indexes past either text. It
// runs at compile time and covers order as well as spelling, so changing one list alone stops the
// build.
constexpr bool group_type_keys_match() {
    for (std::size_t i = 0; i < detail::GROUP_TYPES.size(); ++i) {
        const std::u32string_view key = GROUP_TYPE_KEYS[i];
        if (key.size() != detail::GROUP_TYPES[i].size()) return false;
        for (std::size_t j = 0; j < key.size(); ++j) {
            if (key[j] != static_cast<char32_t>(detail::GROUP_TYPES[i][j])) return false;
        }
    }
    return true;
}
static_assert(group_type_keys_match());

// Counts IDs of one kind; an ID counted twice becomes ambiguous.
void count(std::set<Id>& ids, std::set<std::pair<std::string, Id>>& ambiguous, std::string_view kind, Id id) {
    // The ID stays in its set when it becomes ambiguous, so it still counts as existing. A third
    // occurrence changes nothing further, since ambiguous is a set too.
    if (!ids.insert(id).second) ambiguous.emplace(std::string(kind), id);
}

// The locale of a member named exactly "l10n/{locale}/mapResource" with a
// locale of one or more characters other than "/".
std::optional<TextView> map_resource_locale(TextView name) {
    constexpr TextView head = U"l10n/";
    constexpr TextView tail = U"/mapResource";
    // The shortest match has 5 + 1 + 12 = 18 characters. Without this check "l10n/mapResource",
    // with 16, would pass both tests below by sharing its one slash, and the length of the locale
    // would wrap below zero.
    if (name.size() < head.size() + 1 + tail.size()) return std::nullopt;
    if (!name.starts_with(head) || !name.ends_with(tail)) return std::nullopt;
    TextView locale = name.substr(head.size(), name.size() - head.size() - tail.size());
    // Refuses deeper paths: "l10n/a/b/mapResource" would otherwise give the locale "a/b".
    if (locale.find(U'/') != TextView::npos) return std::nullopt;
    // The result is a view into the name passed in, so it is valid only while that name is.
    return locale;
}

}  // namespace

// Fills the index in four steps, of which only the last depends on an earlier one. Missing or
// wrongly typed parts of the mission are skipped, so a sparse mission gives a smaller index rather
// than an error.
SaveIndex _save_index(const lua::LuaTable& mission_root, std::span<const archive::ArchiveMember> members,
                      const MemberTextFn& member_text) {
    SaveIndex index;

    // 1. Groups and units, as the editor's load keeps them.
    for_table_values(mission_root.value(U"coalition"), [&](const lua::LuaTable& side) {
        for_table_values(side.value(U"country"), [&](const lua::LuaTable& country) {
            for (const char32_t* category : GROUP_TYPE_KEYS) {
                const lua::LuaTable* holder = table_at(country, category);
                if (!holder) continue;
                for_ipairs(holder->value(U"group"), [&](const lua::Node& element) {
                    stopping::tick();
                    const auto* group = element.as<lua::LuaTable>();
                    if (!group) return;
                    const lua::Node* units = group->value(U"units");
                    // A group without a first unit is dropped whole: neither its ID nor its units
                    // or tasks are recorded.
                    if (ipairs_empty(units)) return;
                    const std::optional<Id> group_id = number_at(*group, U"groupId");
                    if (group_id) count(index.groups, index.ambiguous, X_GROUP, *group_id);
                    // Unlike the check above, this visits units under any key, so with units at 1
                    // and 3 both are counted.
                    for_table_values(units, [&](const lua::LuaTable& u) {
                        stopping::tick();
                        if (auto unit_id = number_at(u, U"unitId")) count(index.units, index.ambiguous, X_UNIT, *unit_id);
                    });
                    // Comes after the units on purpose: they are counted even when the group has
                    // no numeric ID, but a task is stored together with its group's ID and cannot
                    // be recorded without one.
                    if (!group_id) return;
                    const lua::LuaTable* tasks = table_at(*group, U"tasks");
                    if (!tasks) return;
                    for (const lua::TableEntry& entry : *tasks) {
                        // Tasks are told apart by their key within the group, so equal keys in two
                        // groups remain separate entries.
                        if (!entry.value->is_nil()) index.tasks.emplace(*group_id, entry.key.to_key());
                    }
                });
            }
        });
    });

    // 2. Trigger zones.
    if (const lua::LuaTable* triggers = table_at(mission_root, U"triggers")) {
        for_ipairs(triggers->value(U"zones"), [&](const lua::Node& element) {
            const auto* zone = element.as<lua::LuaTable>();
            if (!zone) return;
            // A zone without a numeric ID is passed over, and the walk goes on to the next.
            if (auto zone_id = number_at(*zone, U"zoneId")) count(index.zones, index.ambiguous, X_ZONE, *zone_id);
        });
    }

    // 3. Map-resource keys per locale. A member that cannot be read or
    // parsed simply has no keys.
    std::set<Text> others;
    for (const archive::ArchiveMember& member : members) {
        if (member.is_dir()) continue;
        const std::optional<TextView> locale = map_resource_locale(member.name);
        if (!locale) continue;
        // Declared outside the try block because the parsed document is read after it.
        std::shared_ptr<const lua::LuaDocument> document;
        try {
            // member_text may use this as its buffer, so it has to live until the parse below is
            // done.
            CompactText scratch;
            const CompactText& text = member_text(member.name, scratch);
            document = lua::parse_document(text, "mapResource");
        } catch (const quorvane::ValueError&) {
            // Only ValueError skips the member; other exceptions leave the function and no index
            // is returned.
            continue;
        }
        // The match is exact, including case. Keys of all other locales go into one common set, so
        // which of them a key came from is not kept.
        std::set<Text>& target = *locale == U"DEFAULT" ? index.resources : others;
        for (const lua::TableEntry& entry : document->root()) {
            if (!entry.key.is_text()) continue;
            if (entry.value->is_nil()) continue;
            // Follows Lua's truth rule, where only nil and false are false: a key with the value 0
            // or an empty string still counts.
            if (const auto* b = entry.value->as<lua::LuaBoolean>(); b && !b->value) continue;
            target.emplace(entry.key.text);
        }
    }

    // 4. What only another locale has depends on the saving editor's locale.
    for (const Text& key : others) {
        // Has to wait until all members are read, since the DEFAULT member may come after the
        // others. A key in both DEFAULT and another locale stays only in resources, so the two
        // sets never overlap.
        if (!index.resources.contains(key)) index.locale_resources.insert(key);
    }
    return index;
}

SaveIndex _save_index(const MissionView& view) {
    // Takes the mission table, the members and the text reader from one view, so all three
    // describe the same mission.
    return _save_index(view.document()->root(), view.members(), view.member_text_fn());
}

}  // namespace quorvane::triggers

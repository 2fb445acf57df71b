// The trigger predicate table: its size and shape, a sample of its rows,
// the rules that tie kinds to namespaces, the lookups and the error types.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/triggers.hpp"
#include "quorvane/core/mission/triggers_internal.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace triggers_schema_test {

namespace {

using namespace quorvane;
using namespace quorvane::triggers;

// Turns a text into a plain byte string, so the tests can join it to other strings and stream it
// into failure messages.
std::string U8(const quorvane::CompactText& t) { return t.to_bytes(); }

// Looks a row up and throws if the lookup gives null, so callers can chain on the result without a
// check of their own. The exception escapes the test body and GoogleTest reports it as a failure
// naming the slot and the predicate. The result refers to the row the lookup found, not to a copy.
const PredicateSpec& entry(Slot slot, TextView name) {
    const PredicateSpec* spec = schema_lookup(slot, name);
    if (!spec) throw std::runtime_error("no entry " + std::string(slot_text(slot)) + " " + U8(name));
    return *spec;
}

// Finds a field by a linear scan of the row's fields and returns the first whose key matches. A
// missing row throws in entry(); a missing key throws below, so a misspelt key in a test shows up
// by name.
const Field& field(Slot slot, TextView name, TextView key) {
    for (const Field& f : entry(slot, name).fields) {
        if (f.key == key) return f;
    }
    throw std::runtime_error("no field " + U8(key) + " in " + U8(name));
}

// Walks the table once and tallies rows, fields and kinds per slot. The totals are exact, so
// adding or removing a row or a field means updating the numbers here as well.
TEST(TriggerSchema, CountsPerSlotAndKind) {
    std::map<std::string, int> entries;
    std::map<std::string, int> fields;
    std::map<std::pair<std::string, std::string>, int> kinds;
    int total = 0;
    for (const auto& [key, spec] : SCHEMA) {
        // A row holds its slot and name twice, in the map key and in the spec itself. The two must
        // agree, since the tests read either one.
        EXPECT_EQ(key.slot, spec.slot);
        EXPECT_EQ(key.name, spec.name);
        const std::string slot(slot_text(spec.slot));
        ++entries[slot];
        for (const Field& f : spec.fields) {
            ++fields[slot];
            ++kinds[{slot, std::string(kind_text(f.kind))}];
            ++total;
        }
    }
    // The totals are the sums of the per-slot numbers below: 49 + 82 + 1 + 4 = 136 rows and 96 +
    // 201 + 1 = 298 fields.
    EXPECT_EQ(SCHEMA.size(), 136u);
    EXPECT_EQ(total, 298);
    EXPECT_EQ(entries, (std::map<std::string, int>{{"rules", 49}, {"actions", 82}, {"goal", 1}, {"trigger", 4}}));
    // There is no "trigger" entry here because a slot enters this map when its first field is
    // counted, and the four trigger rows have no fields.
    EXPECT_EQ(fields, (std::map<std::string, int>{{"rules", 96}, {"actions", 201}, {"goal", 1}}));
    // These split the field counts by kind: 95 + 1 = 96 for rules and 170 + 17 + 8 + 2 + 1 + 1 + 2
    // = 201 for actions. The whole maps are compared, so a kind turning up in a slot where it is
    // not listed fails too, even if the slot's total stays the same.
    const std::map<std::pair<std::string, std::string>, int> expected_kinds = {
        {{"rules", "raw"}, 95},    {{"rules", "dict"}, 1},      {{"actions", "raw"}, 170},
        {{"actions", "dict"}, 17}, {{"actions", "res"}, 8},     {{"actions", "pair"}, 2},
        {{"actions", "freq"}, 1},  {{"actions", "script"}, 1},  {{"actions", "opaque"}, 2},
        {{"goal", "raw"}, 1}};
    EXPECT_EQ(kinds, expected_kinds);
}

// The kind follows from the namespace; only opaque fields carry a reason and
// no default; every namespace is a known one, and "unknown" is never used.
TEST(TriggerSchema, KindFollowsNamespace) {
    // The namespaces that call for a kind of their own. Two of them, NS_DICT and NS_DICT_SCRIPT,
    // share K_DICT, so the kind cannot be turned back into a namespace.
    const std::map<Namespace, Kind> special = {
        {NS_DICT, K_DICT}, {NS_DICT_SCRIPT, K_DICT}, {NS_RES, K_RES},       {NS_SCRIPT, K_SCRIPT},
        {NS_FREQUENCY, K_FREQ}, {NS_AI_GROUP, K_PAIR}, {NS_OPAQUE, K_OPAQUE}};
    const std::set<Namespace> known = {
        NS_ZONE,  NS_GROUP,       NS_UNIT,   NS_FLAG,   NS_NUMBER,    NS_SECONDS,    NS_PERCENT, NS_ALTITUDE,
        NS_SPEED, NS_VALUE,       NS_LABEL,  NS_BOOL,   NS_DICT,      NS_DICT_SCRIPT, NS_RES,    NS_SCRIPT,
        NS_COALITION, NS_COUNTRY, NS_WINNER, NS_AI_GROUP, NS_FREQUENCY, NS_RADIO_MOD, NS_ON_OFF, NS_OPAQUE};
    // A set drops equal values, so a size of 24 proves that the listed namespaces are all
    // distinct.
    EXPECT_EQ(known.size(), 24u);
    for (const auto& [key, spec] : SCHEMA) {
        for (const Field& f : spec.fields) {
            SCOPED_TRACE(U8(spec.name) + "." + U8(f.key));
            EXPECT_TRUE(known.contains(f.namespace_));
            auto it = special.find(f.namespace_);
            // A namespace not in the special map must be raw. For example, NS_FREQUENCY is found
            // and requires K_FREQ, while NS_RADIO_MOD is not found and requires K_RAW.
            EXPECT_EQ(f.kind, it == special.end() ? K_RAW : it->second);
            const bool opaque = f.kind == K_OPAQUE;
            // Comparing two booleans checks both directions at once: an opaque field must have a
            // reason, and a field of another kind must not.
            EXPECT_EQ(!f.reason.empty(), opaque);
            // std::monostate means "no default". A raw field written without a default also ends
            // up with it, so this catches a table row where the default was left out.
            EXPECT_EQ(std::holds_alternative<std::monostate>(f.default_), opaque);
            // A pair default and the pair kind go together: neither may appear without the other.
            EXPECT_EQ(std::holds_alternative<TextPair>(f.default_), f.kind == K_PAIR);
        }
    }
}

TEST(TriggerSchema, FlagsAndSlots) {
    int pseudo = 0;
    int script_dict = 0;
    std::map<Text, int> names;
    for (const auto& [key, spec] : SCHEMA) {
        // Adding a flag counts the rows where it is set. A count of one, together with the lookup
        // further down, pins the flag to exactly that row.
        pseudo += spec.pseudo;
        script_dict += spec.script_bearing_dict;
        ++names[spec.name];
    }
    EXPECT_EQ(pseudo, 1);
    EXPECT_TRUE(entry(SLOT_RULES, U"or").pseudo);
    EXPECT_EQ(script_dict, 1);
    EXPECT_TRUE(entry(SLOT_RULES, U"c_predicate").script_bearing_dict);
    // No name under two slots.
    for (const auto& [name, n] : names) EXPECT_EQ(n, 1) << U8(name);
    // As many names as there are rows in the table, which fits the check above that no name
    // repeats.
    EXPECT_EQ(slots_by_name().size(), 136u);

    struct Case {
        const char32_t* name;
        std::vector<Slot> slots;
    };
    // The prefix of a name does not decide its slot: c_start_wait_for_user is an action, while
    // c_flag_is_true is a rule. The last three names are in no slot and must give an empty list
    // rather than an error. The table's spelling is "triggerContinious", so the usual spelling is
    // not found.
    const std::vector<Case> cases = {
        {U"or", {SLOT_RULES}},
        {U"triggerOnce", {SLOT_TRIGGER}},
        {U"triggerContinious", {SLOT_TRIGGER}},
        {U"score", {SLOT_GOAL}},
        {U"c_start_wait_for_user", {SLOT_ACTIONS}},
        {U"c_stop_wait_for_user", {SLOT_ACTIONS}},
        {U"a_do_script", {SLOT_ACTIONS}},
        {U"c_flag_is_true", {SLOT_RULES}},
        {U"c_expression", {}},
        {U"triggerContinuous", {}},
        {U"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(slots_of(c.name), c.slots) << U8(c.name);

    // A lookup needs both the slot and the name to match. "or" exists under rules, yet asking for
    // it under actions gives null.
    EXPECT_EQ(schema_lookup(SLOT_RULES, U"c_expression"), nullptr);
    EXPECT_EQ(schema_lookup(SLOT_ACTIONS, U"or"), nullptr);
    EXPECT_EQ(schema_lookup(SLOT_RULES, U"a_set_flag"), nullptr);
    EXPECT_EQ(schema_lookup(SLOT_GOAL, U"c_flag_is_true"), nullptr);
    ASSERT_NE(schema_lookup(SLOT_ACTIONS, U"c_start_wait_for_user"), nullptr);
    // Ties the list of trigger kinds to the table: a kind without a row under the trigger slot
    // makes entry() throw.
    for (std::u32string_view kind : TRIGGER_KINDS) {
        const PredicateSpec& spec = entry(SLOT_TRIGGER, kind);
        EXPECT_TRUE(spec.fields.empty());
        EXPECT_FALSE(spec.pseudo);
    }
    // Predicates that take no arguments. The slot comes from slots_of(), and at(0) throws if the
    // name has none, so a removed row cannot pass unnoticed.
    for (const char32_t* empty : {U"or", U"a_out_picture_stop", U"a_out_sound_stop", U"a_mission_restart",
                                  U"a_mission_pause", U"a_mission_resume", U"a_cockpit_unlock_player_seat",
                                  U"c_stop_wait_for_user"}) {
        EXPECT_TRUE(entry(slots_of(empty).at(0), empty).fields.empty()) << U8(empty);
    }
}

TEST(TriggerSchema, Constants) {
    // Copied into vectors so that the order and the length are compared along with the names.
    EXPECT_EQ(std::vector<std::string_view>(detail::GROUP_TYPES.begin(), detail::GROUP_TYPES.end()),
              (std::vector<std::string_view>{"plane", "helicopter", "ship", "vehicle", "static", "complex"}));
    EXPECT_EQ(std::vector<std::u32string_view>(TRIGGER_KINDS.begin(), TRIGGER_KINDS.end()),
              (std::vector<std::u32string_view>{U"triggerOnce", U"triggerContinious", U"triggerStart",
                                                U"triggerFront"}));
    // Collected into a set because membership matters here, not the order of the list.
    std::set<std::string_view> indexed;
    for (Namespace ns : INDEXED_NAMESPACES) indexed.insert(namespace_text(ns));
    EXPECT_EQ(indexed,
              (std::set<std::string_view>{"zone", "group", "unit", "flag", "dict_key", "dict_key_script", "res_key",
                                          "script", "coalition", "country", "winner", "ai_task_group"}));
    // The unknown namespace still has a text of its own, although no row in the table may use it.
    EXPECT_EQ(namespace_text(NS_UNKNOWN), "unknown");
    EXPECT_EQ(namespace_text(NS_BOOL), "bool");
    EXPECT_EQ(namespace_from_text("dict_key_script"), NS_DICT_SCRIPT);
    // "dict" is the text of a kind, not of a namespace; the namespace is written "dict_key". An
    // unrecognised text gives an empty optional.
    EXPECT_EQ(namespace_from_text("dict"), std::nullopt);
    std::vector<std::string_view> kinds;
    // Kind::extra and Kind::unknown have texts too, though the counts above show no table field
    // with either kind.
    for (Kind k : {K_RAW, K_DICT, K_RES, K_SCRIPT, K_FREQ, K_PAIR, K_OPAQUE, Kind::extra, Kind::unknown}) {
        kinds.push_back(kind_text(k));
    }
    EXPECT_EQ(kinds, (std::vector<std::string_view>{"raw", "dict", "res", "script", "freq", "pair", "opaque", "extra",
                                                    "unknown"}));
    EXPECT_EQ(slot_text(SLOT_RULES), "rules");
    EXPECT_EQ(slot_text(SLOT_ACTIONS), "actions");
    EXPECT_EQ(slot_text(SLOT_GOAL), "goal");
    EXPECT_EQ(slot_text(SLOT_TRIGGER), "trigger");
}

// A sample of whole rows, field by field in order.
TEST(TriggerSchema, SampleRows) {
    // A default that holds an empty text. This is not the same as std::monostate, which stands for
    // having no default at all.
    const Default E = Text();
    struct Case {
        Slot slot;
        const char32_t* name;
        std::vector<Field> fields;
    };
    // Defaults are variants, and variants holding different types never compare equal. The type
    // written here therefore counts as much as the value: the integer 0, the text "0" and false
    // are three different defaults.
    const std::vector<Case> cases = {
        {SLOT_RULES, U"c_flag_more", {_flag(), _raw(U"value", NS_VALUE, std::int64_t{10})}},
        {SLOT_RULES, U"c_predicate", {_dict(U"text", NS_DICT_SCRIPT)}},
        {SLOT_RULES,
         U"c_argument_in_range",
         {_raw(U"argument", NS_NUMBER, std::int64_t{0}), _raw(U"_min", NS_NUMBER, std::int64_t{0}),
          _raw(U"_max", NS_NUMBER, std::int64_t{0}), _raw(U"COCKPIT_ADDITIONAL_PLUGIN", NS_LABEL, E)}},
        {SLOT_RULES,
         U"c_player_unit_argument_in_range",
         {_raw(U"argument", NS_NUMBER, std::int64_t{0}), _raw(U"_min", NS_VALUE, std::int64_t{0}),
          _raw(U"_max", NS_VALUE, std::int64_t{0})}},
        {SLOT_RULES,
         U"c_unit_pitch",
         {_raw(U"unit", NS_UNIT, E), _raw(U"min_unit_pitch", NS_VALUE, std::int64_t{-180}),
          _raw(U"max_unit_pitch", NS_VALUE, std::int64_t{180})}},
        {SLOT_ACTIONS,
         U"a_out_text_delay",
         {_dict(), _raw(U"seconds", NS_SECONDS, std::int64_t{10}), _raw(U"clearview", NS_BOOL, false),
          _raw(U"start_delay", NS_NUMBER, std::int64_t{0})}},
        {SLOT_ACTIONS,
         U"a_radio_transmission",
         {_res(), _raw(U"zone", NS_ZONE, E), _raw(U"modulation", NS_RADIO_MOD, false),
          _raw(U"loop", NS_ON_OFF, false), Field{U"frequency", K_FREQ, NS_FREQUENCY, std::int64_t{124}, ""},
          _raw(U"power", NS_VALUE, std::int64_t{100}), _raw(U"name", NS_LABEL, E),
          _raw(U"start_delay", NS_NUMBER, std::int64_t{0}), _raw(U"mic_effects", NS_BOOL, false),
          _raw(U"squelch_effects", NS_BOOL, true), _dict(), _raw(U"subtitles_duration", NS_NUMBER, std::int64_t{0})}},
        {SLOT_ACTIONS, U"a_do_script", {Field{U"text", K_SCRIPT, NS_SCRIPT, E, ""}}},
        {SLOT_ACTIONS, U"a_set_ai_task", {Field{U"set_ai_task", K_PAIR, NS_AI_GROUP, TextPair{}, ""}}},
        {SLOT_ACTIONS, U"a_set_ATC_silent_mode", {_opaque(U"object", "serializer_table"), _raw(U"silent", NS_BOOL, false)}},
        {SLOT_ACTIONS,
         U"a_play_argument",
         {_opaque(U"object", "display_only"), _raw(U"argument", NS_NUMBER, std::int64_t{0}),
          _raw(U"start", NS_NUMBER, std::int64_t{0}), _raw(U"stop", NS_NUMBER, std::int64_t{1}),
          _raw(U"speed", NS_NUMBER, std::int64_t{1})}},
        {SLOT_ACTIONS,
         U"a_mark_to_group",
         {_raw(U"value", NS_VALUE, std::int64_t{10}), _dict(), _raw(U"zone", NS_ZONE, E), _raw(U"group", NS_GROUP, E),
          _raw(U"readonly", NS_BOOL, false), _dict(U"comment")}},
        {SLOT_ACTIONS, U"a_load_mission", {_raw(U"file", NS_LABEL, E)}},
        {SLOT_ACTIONS, U"a_end_mission",
         {_raw(U"winner", NS_WINNER, E), _dict(), _raw(U"start_delay", NS_NUMBER, std::int64_t{0})}},
        {SLOT_ACTIONS, U"a_out_sound_c",
         {_raw(U"countrylist", NS_COUNTRY, E), _res(), _raw(U"start_delay", NS_NUMBER, std::int64_t{0})}},
        {SLOT_ACTIONS, U"c_start_wait_for_user", {_flag(), _flag(U"flag_back", Text(U"999"))}},
        {SLOT_GOAL, U"score", {_raw(U"score", NS_NUMBER, std::int64_t{100})}},
    };
    // Vectors are equal when they have the same length and equal elements in the same places, so a
    // swapped, missing or additional field fails the row.
    for (const Case& c : cases) EXPECT_EQ(entry(c.slot, c.name).fields, c.fields) << U8(c.name);
}

// Defaults whose type matters to the generated strings.
TEST(TriggerSchema, TypedDefaults) {
    struct Case {
        Slot slot;
        const char32_t* name;
        const char32_t* key;
        Default expected;
    };
    // Numbers that look alike may be stored differently, even within one row: in a_out_picture,
    // size_units defaults to the text "0" but picture_effect to the integer 0. Changing one form
    // to the other fails here.
    const std::vector<Case> cases = {
        {SLOT_ACTIONS, U"a_out_picture", U"horzAlignment", Text(U"1")},
        {SLOT_ACTIONS, U"a_out_picture", U"vertAlignment", Text(U"1")},
        {SLOT_ACTIONS, U"a_out_picture", U"size_units", Text(U"0")},
        {SLOT_ACTIONS, U"a_out_picture", U"size", std::int64_t{100}},
        {SLOT_ACTIONS, U"a_out_picture", U"picture_effect", std::int64_t{0}},
        {SLOT_ACTIONS, U"a_explosion_marker", U"color", Text(U"0")},
        {SLOT_ACTIONS, U"a_explosion_marker_unit", U"color", Text(U"0")},
        {SLOT_ACTIONS, U"a_signal_flare", U"color", Text(U"0")},
        {SLOT_ACTIONS, U"a_signal_flare", U"bearing", Text(U"0")},
        {SLOT_ACTIONS, U"a_add_radio_item_for_coalition", U"coalitionlist", Text(U"all")},
        {SLOT_ACTIONS, U"a_remove_radio_item_for_coalition", U"coalitionlist", Text(U"all")},
        {SLOT_ACTIONS, U"a_user_draw_show", U"coalitionlist", Text()},
        {SLOT_RULES, U"c_mission_score_higher", U"coalitionlist", Text()},
        {SLOT_RULES, U"c_part_of_coalition_in_zone", U"unitType", Text(U"ALL")},
        {SLOT_ACTIONS, U"c_start_wait_for_user", U"flag_back", Text(U"999")},
        {SLOT_ACTIONS, U"a_shelling_zone", U"TNT", 0.5},
        {SLOT_ACTIONS, U"a_cockpit_highlight_position", U"in_cockpit_position_x", std::int64_t{1}},
        {SLOT_ACTIONS, U"a_cockpit_highlight_position", U"size_of_box_x", 0.1},
        {SLOT_ACTIONS, U"a_cockpit_highlight_position", U"size_of_box_y", 0.1},
        {SLOT_ACTIONS, U"a_cockpit_highlight_position", U"size_of_box_z", 0.1},
        {SLOT_ACTIONS, U"a_start_listen_command", U"min_value", std::int64_t{-1000000}},
        {SLOT_ACTIONS, U"a_start_listen_command", U"max_value", std::int64_t{1000000}},
        {SLOT_ACTIONS, U"a_cockpit_perform_clickable_action", U"command", std::int64_t{3001}},
        {SLOT_ACTIONS, U"a_radio_transmission", U"squelch_effects", true},
        {SLOT_ACTIONS, U"a_set_ATC_silent_mode", U"object", std::monostate{}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(field(c.slot, c.name, c.key).default_, c.expected) << U8(c.name) << "." << U8(c.key);
    }
    // Every coalition list but the two radio items defaults to the empty
    // text; every flag field but flag_back to the text "1".
    for (const auto& [key, spec] : SCHEMA) {
        for (const Field& f : spec.fields) {
            if (f.key == U"coalitionlist" && spec.name != U"a_add_radio_item_for_coalition" &&
                spec.name != U"a_remove_radio_item_for_coalition") {
                EXPECT_EQ(f.default_, Default(Text())) << U8(spec.name);
            }
            // Selected by namespace and not by key, so a flag field under another key is covered
            // as well.
            if (f.namespace_ == NS_FLAG && f.key != U"flag_back") {
                EXPECT_EQ(f.default_, Default(Text(U"1"))) << U8(spec.name);
            }
        }
    }
    // The same key can belong to different namespaces in different predicates: "_min" is a number
    // in one and a value in the other.
    EXPECT_EQ(field(SLOT_RULES, U"c_argument_in_range", U"_min").namespace_, NS_NUMBER);
    EXPECT_EQ(field(SLOT_RULES, U"c_player_unit_argument_in_range", U"_min").namespace_, NS_VALUE);
    // The key does not settle the kind either. "file" is the default key of the _res() helper, but
    // here it is a raw label.
    EXPECT_EQ(field(SLOT_ACTIONS, U"a_load_mission", U"file").kind, K_RAW);
}

// The sample rows build their expected fields with these helpers. Spelling the results out in full
// here keeps a changed helper default from altering both sides of a comparison unseen.
TEST(TriggerSchema, Shorthands) {
    // Leaving the default out gives std::monostate, not an empty text.
    EXPECT_EQ(_raw(U"k", NS_LABEL), (Field{U"k", K_RAW, NS_LABEL, std::monostate{}, ""}));
    EXPECT_EQ(_dict(), (Field{U"text", K_DICT, NS_DICT, Text(), ""}));
    EXPECT_EQ(_res(), (Field{U"file", K_RES, NS_RES, Text(), ""}));
    EXPECT_EQ(_flag(), (Field{U"flag", K_RAW, NS_FLAG, Text(U"1"), ""}));
    EXPECT_EQ(_opaque(U"object", "display_only"), (Field{U"object", K_OPAQUE, NS_OPAQUE, std::monostate{}, "display_only"}));
}

TEST(TriggerSchema, Errors) {
    // Catching by reference to a base keeps the thrown object's real type, so the casts below can
    // reach its own members. Between them the two handlers show that the error can be caught both
    // as TriggerError and as ValueError.
    try {
        throw Unreproducible("unknown_value");
    } catch (const TriggerError& e) {
        EXPECT_STREQ(e.what(), "unreproducible: unknown_value");
        const auto* u = dynamic_cast<const Unreproducible*>(&e);
        // Must stop the test on failure, because the next lines dereference the pointer.
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->reason, "unknown_value");
        // With no predicate given, the member stays an empty text.
        EXPECT_EQ(u->predicate, Text());
    }
    try {
        throw Unreproducible("display_only", U"a_play_argument");
    } catch (const quorvane::ValueError& e) {
        // The message carries the reason alone; the predicate is available through the member, not
        // through what().
        EXPECT_STREQ(e.what(), "unreproducible: display_only");
        // A cast to a reference has no null result: it throws std::bad_cast if the type is wrong.
        EXPECT_EQ(dynamic_cast<const Unreproducible&>(e).predicate, U"a_play_argument");
    }
    EXPECT_THROW(throw TriggerError("x"), quorvane::ValueError);
}

}  // namespace

}  // namespace triggers_schema_test

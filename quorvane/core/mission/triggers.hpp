// The vocabulary of the mission's trigger rules, and what the simulator's
// editor finds when it saves.
//
// Every condition, action and goal condition of a mission is a rule table
// whose `predicate` names a predicate of the simulator's mission editor and
// whose other keys hold its arguments. `SCHEMA` is that vocabulary as a fixed
// table: for every modelled predicate the ordered argument list (`Field`),
// each argument's kind, reference namespace and default. A predicate that
// `SCHEMA` does not hold is never guessed.
//
// `SaveIndex` is what the simulator's editor's existence tests would find
// when it saves (unit, group and zone IDs, group tasks, map-resource keys),
// read from the mission text without executing anything.
#pragma once

#include <array>
#include <compare>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::triggers {

// ---------------------------------------------------------------------------
// Field kinds: how an argument is stored and written. `extra` and `unknown`
// are never the kind of a SCHEMA field: the read model gives them to stored
// keys that no field reads.

enum class Kind : std::uint8_t { raw, dict, res, script, freq, pair, opaque, extra, unknown };
std::string_view kind_text(Kind kind);

inline constexpr Kind K_RAW = Kind::raw;
inline constexpr Kind K_DICT = Kind::dict;
inline constexpr Kind K_RES = Kind::res;
inline constexpr Kind K_SCRIPT = Kind::script;
inline constexpr Kind K_FREQ = Kind::freq;
inline constexpr Kind K_PAIR = Kind::pair;
inline constexpr Kind K_OPAQUE = Kind::opaque;

// ---------------------------------------------------------------------------
// Reference namespaces: what an argument's value refers to.

enum class Namespace : std::uint8_t {
    zone,
    group,
    unit,
    flag,
    number,
    seconds,
    percent,
    altitude,
    speed,
    value,
    label,
    bool_,
    dict_key,
    dict_key_script,
    res_key,
    script,
    coalition,
    country,
    winner,
    ai_task_group,
    frequency,
    radio_modulation,
    on_off,
    opaque,
    // Never used by SCHEMA: given to an integer of a stored call that cannot
    // be typed.
    unknown,
};
// "zone", ..., "bool", "dict_key", ..., "unknown".
std::string_view namespace_text(Namespace ns);
// The namespace of a text, or nothing.
std::optional<Namespace> namespace_from_text(std::string_view text);

inline constexpr Namespace NS_ZONE = Namespace::zone;
inline constexpr Namespace NS_GROUP = Namespace::group;
inline constexpr Namespace NS_UNIT = Namespace::unit;
inline constexpr Namespace NS_FLAG = Namespace::flag;
inline constexpr Namespace NS_NUMBER = Namespace::number;
inline constexpr Namespace NS_SECONDS = Namespace::seconds;
inline constexpr Namespace NS_PERCENT = Namespace::percent;
inline constexpr Namespace NS_ALTITUDE = Namespace::altitude;
inline constexpr Namespace NS_SPEED = Namespace::speed;
inline constexpr Namespace NS_VALUE = Namespace::value;
inline constexpr Namespace NS_LABEL = Namespace::label;
inline constexpr Namespace NS_BOOL = Namespace::bool_;
inline constexpr Namespace NS_DICT = Namespace::dict_key;
inline constexpr Namespace NS_DICT_SCRIPT = Namespace::dict_key_script;
inline constexpr Namespace NS_RES = Namespace::res_key;
inline constexpr Namespace NS_SCRIPT = Namespace::script;
inline constexpr Namespace NS_COALITION = Namespace::coalition;
inline constexpr Namespace NS_COUNTRY = Namespace::country;
inline constexpr Namespace NS_WINNER = Namespace::winner;
inline constexpr Namespace NS_AI_GROUP = Namespace::ai_task_group;
inline constexpr Namespace NS_FREQUENCY = Namespace::frequency;
inline constexpr Namespace NS_RADIO_MOD = Namespace::radio_modulation;
inline constexpr Namespace NS_ON_OFF = Namespace::on_off;
inline constexpr Namespace NS_OPAQUE = Namespace::opaque;
inline constexpr Namespace NS_UNKNOWN = Namespace::unknown;

// The namespaces that the trigger reference index records.
inline constexpr std::array<Namespace, 12> INDEXED_NAMESPACES = {
    NS_ZONE,   NS_GROUP,  NS_UNIT,      NS_FLAG,    NS_DICT,   NS_DICT_SCRIPT,
    NS_RES,    NS_SCRIPT, NS_COALITION, NS_COUNTRY, NS_WINNER, NS_AI_GROUP};

// ---------------------------------------------------------------------------
// Slots, group categories, trigger kinds

// Where a predicate is used: a trigger's or goal's conditions ("rules"), a
// trigger's actions, the goal's own action, or a trigger kind.
enum class Slot : std::uint8_t { rules, actions, goal, trigger };
std::string_view slot_text(Slot slot);

inline constexpr Slot SLOT_RULES = Slot::rules;
inline constexpr Slot SLOT_ACTIONS = Slot::actions;
inline constexpr Slot SLOT_GOAL = Slot::goal;
inline constexpr Slot SLOT_TRIGGER = Slot::trigger;

// The group categories under which a country keeps its groups, in order.
namespace detail {
inline constexpr std::array<std::string_view, 6> GROUP_TYPES = {"plane",   "helicopter", "ship",
                                                                 "vehicle", "static",     "complex"};
}  // namespace detail

// The trigger kinds, in order ("Continious" is the simulator's spelling).
inline constexpr std::array<std::u32string_view, 4> TRIGGER_KINDS = {U"triggerOnce", U"triggerContinious",
                                                                    U"triggerStart", U"triggerFront"};

// ---------------------------------------------------------------------------
// Schema records

// A default that is a pair of two texts (AI task pairs only).
using TextPair = std::pair<Text, Text>;

// The value that stands for an argument that is absent, nil or false: no
// value (the simulator's default is nil), a text, an integer, a fraction, a
// boolean or a pair of texts. Its type matters: the text "1" and the number 1
// generate different strings.
using Default = std::variant<std::monostate, Text, std::int64_t, double, bool, TextPair>;

// One ordered argument of a predicate.
struct Field {
    Text key;              // the key under which the rule table stores it
    Kind kind = K_RAW;     // one of the seven kinds raw .. opaque
    Namespace namespace_ = NS_OPAQUE;
    Default default_;
    std::string reason;  // opaque kind only: why its serialization is not reproduced

    bool operator==(const Field&) const = default;
};

// One entry of SCHEMA.
struct PredicateSpec {
    Text name;  // exactly as the mission stores it
    Slot slot = SLOT_RULES;
    std::vector<Field> fields;
    bool pseudo = false;               // true only for `or`
    bool script_bearing_dict = false;  // true only for `c_predicate`

    bool operator==(const PredicateSpec&) const = default;
};


// The key of SCHEMA: (slot, predicate name).
struct SchemaKey {
    Slot slot;
    Text name;
    auto operator<=>(const SchemaKey&) const = default;
    bool operator==(const SchemaKey&) const = default;
};

namespace detail {
struct SchemaKeyLess {
    using is_transparent = void;
    using View = std::pair<Slot, TextView>;
    static View view(const SchemaKey& k) { return {k.slot, k.name}; }
    static const View& view(const View& v) { return v; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return view(a) < view(b);
    }
};
}  // namespace detail

using Schema = std::map<SchemaKey, PredicateSpec, detail::SchemaKeyLess>;
using SlotsByName = std::map<Text, std::vector<Slot>, std::less<>>;

// The table itself, built once on first use; never changed.
const Schema& schema();
// The slots under which SCHEMA holds each predicate name.
const SlotsByName& slots_by_name();

// SCHEMA as a constant. Initialized before any later namespace-scope object
// of a file that includes this header.
inline const Schema& SCHEMA = schema();

// The entry of (slot, name), or nullptr.
const PredicateSpec* schema_lookup(Slot slot, TextView name);
// The slots of a name; empty for a name that SCHEMA lacks.
const std::vector<Slot>& slots_of(TextView name);

// ---------------------------------------------------------------------------
// Errors

// The error of the trigger model: a trigger or goal list cannot be compiled
// as the simulator's editor would read it. A value error, like EditorError
// and the Lua layer's LuaError.
class TriggerError : public quorvane::ValueError {
public:
    using quorvane::ValueError::ValueError;
};

// A generated string depends on something that is not reproduced. The
// message is "unreproducible: {reason}".
class Unreproducible : public TriggerError {
public:
    explicit Unreproducible(std::string reason_, Text predicate_ = {})
        : TriggerError("unreproducible: " + reason_), reason(std::move(reason_)), predicate(std::move(predicate_)) {}
    std::string reason;  // a fixed label
    Text predicate;      // the predicate's name; may be empty
};

// ---------------------------------------------------------------------------
// Save-time existence index

// The existence kinds that `SaveIndex::ids` answers.
inline constexpr std::string_view X_UNIT = "unit";
inline constexpr std::string_view X_GROUP = "group";
inline constexpr std::string_view X_ZONE = "zone";

// An ID: the value of a number literal (integral unless the mission stores a
// fraction). Every Lua number is a double, so the double is the ID exactly.
using Id = double;

// What the simulator's editor finds when it saves.
struct SaveIndex {
    std::set<Id> units;
    std::set<Id> groups;
    std::set<Id> zones;
    // (group ID, task key) for every non-nil entry of a found group's `tasks`.
    std::set<std::pair<Id, lua::LuaKey>> tasks;
    // (existence kind, ID) for every ID found more than once within its kind.
    std::set<std::pair<std::string, Id>> ambiguous;
    // Keys of the "DEFAULT" locale's mapResource.
    std::set<Text> resources;
    // Keys found only in the mapResource of some other locale.
    std::set<Text> locale_resources;

    // `units`, `groups` or `zones` for "unit", "group" or "zone". Another kind
    // is a programming error: throws std::invalid_argument.
    const std::set<Id>& ids(std::string_view kind) const;

    bool operator==(const SaveIndex&) const = default;
};

// The current text of a member by name; may throw a value error for a member
// that cannot be given as text. `scratch` holds the text when the view
// makes it anew rather than keeping it.
using MemberTextFn = std::function<const CompactText&(TextView name, CompactText& scratch)>;

// ---------------------------------------------------------------------------
// Mission views

// The read surface of a mission that the trigger model needs: the `mission`
// text, its parsed document, the archive's members and the current text of a
// member. The `Editor` has it, and so does a read-only view over a planned
// mission text.
template <class V>
concept MissionSurface = requires(const V& v, TextView name) {
    { v.text() } -> std::convertible_to<const CompactText&>;
    { v.document() } -> std::convertible_to<std::shared_ptr<const lua::LuaDocument>>;
    { v.archive().members() } -> std::convertible_to<std::span<const archive::ArchiveMember>>;
    v.member_text(name);
};

// A non-owning handle on any MissionSurface, so that the model's functions
// are written once. It refers to the object it was made from and must not
// outlive it; the model uses it only for the length of one call.
class MissionView {
public:
    template <MissionSurface V>
        requires(!std::same_as<V, MissionView>)
    MissionView(const V& view)  // NOLINT: implicit by design
        : text_(&view.text()), document_(view.document()), members_(view.archive().members()) {
        member_text_ = [&view](TextView name, CompactText& scratch) -> const CompactText& {
            if constexpr (std::is_lvalue_reference_v<decltype(view.member_text(name))>) {
                return view.member_text(name);
            } else {
                scratch = view.member_text(name);
                return scratch;
            }
        };
    }

    // The `mission` member text and its parse.
    const CompactText& text() const { return *text_; }
    const std::shared_ptr<const lua::LuaDocument>& document() const { return document_; }
    std::span<const archive::ArchiveMember> members() const { return members_; }
    // The current text of a member; may raise a value error.
    const CompactText& member_text(TextView name, CompactText& scratch) const { return member_text_(name, scratch); }
    const MemberTextFn& member_text_fn() const { return member_text_; }

private:
    const CompactText* text_;
    std::shared_ptr<const lua::LuaDocument> document_;
    std::span<const archive::ArchiveMember> members_;
    MemberTextFn member_text_;
};



// ---------------------------------------------------------------------------
// Stored values

// The class of a stored value: "missing" (the key is absent), "nil", "str",
// "int" (a number whose value is integral), "float", "bool" or "table".
enum class ValueClass : std::uint8_t { missing, nil, str, int_, float_, bool_, table };
std::string_view value_class_text(ValueClass value_class);

// The alternatives of a stored value that carry nothing of their own.
struct Missing {
    bool operator==(const Missing&) const = default;
};
struct Nil {
    bool operator==(const Nil&) const = default;
};
struct Table {
    bool operator==(const Table&) const = default;
};
// An integral number. Every Lua number is a double, so the double is the
// integer exactly; it may lie far outside 64 bits (1e300).
struct Integer {
    double value = 0;
    bool operator==(const Integer&) const = default;
};

// One stored value, its alternatives in the order of ValueClass: missing,
// nil, text, integer, float, boolean, table (a table's contents are not
// carried). The rules form and the trigger view share this type.
using Value = std::variant<Missing, Nil, Text, Integer, double, bool, Table>;

// The class of a value (the alternative it holds).
ValueClass class_of(const Value& value);
// Lua truth: false only for missing, nil and the boolean false.
bool lua_truth(const Value& value);
bool lua_truth(ValueClass value_class, const Value& value);
// True when the value holds a text, a number or a boolean.
bool is_scalar(const Value& value);
// A parsed node (or nullptr for an absent key) as a value: the text, number
// or boolean it holds, or the marker of its class.
Value value_of(const lua::Node* node);

// ---------------------------------------------------------------------------
// Trigger and goal read model

// The status of one condition or action.
enum class CallStatus : std::uint8_t { modeled, pseudo, opaque, unknown, family_mismatch };
std::string_view call_status_text(CallStatus status);

// The kind of record whose list a call was read from.
enum class Context : std::uint8_t { trigger, goal };
std::string_view context_text(Context context);

// One element of a stored pair (an AI task pair): its index "1" or "2", its
// class and its value (a scalar, or the marker of its class).
struct PairItem {
    Text index;
    ValueClass value_class = ValueClass::missing;
    Value value;
    bool operator==(const PairItem&) const = default;
};

// One stored key of a rule table.
//
// `value` holds the stored text, number or boolean when the model keeps it;
// otherwise the marker of its class (Missing, Nil, Table), or Missing when a
// scalar is not kept (the values of predicates outside SCHEMA are never
// copied into the model). `value_class` is always the class read.
struct ParamValue {
    Text key;
    // The field's kind; `extra` for a stored key that the entry does not read
    // (and for `file`, `ai_task`, `set_ai_task` of an action outside SCHEMA in
    // a trigger's actions); `unknown` for every other key of a predicate
    // outside SCHEMA.
    Kind kind = Kind::unknown;
    Namespace namespace_ = NS_OPAQUE;
    ValueClass value_class = ValueClass::missing;
    Value value;
    // Elements 1 and 2 of a stored pair table; empty otherwise.
    std::vector<PairItem> items;
    // Dict fields only: what the field's own key holds (the `KeyDict_` key
    // may be the source of `value`).
    Value aux_value;
    ValueClass aux_class = ValueClass::missing;

    // True when `value` holds a kept text, number or boolean.
    bool has_value() const { return is_scalar(value); }
    bool operator==(const ParamValue&) const = default;
};

// One condition or action of a trigger, or one condition of a goal.
struct PredicateCall {
    // The stored name; empty when the rule has no string `predicate` or the
    // list entry is not a table; `c_predicate` for a trigger condition
    // stored as `c_expression`.
    Text name;
    Slot slot = SLOT_RULES;  // rules or actions: the list it was read from
    // 1-based place among the list's integer keys in ascending order.
    std::int64_t position = 0;
    bool known = false;  // SCHEMA holds (slot, name)
    CallStatus status = CallStatus::unknown;
    std::vector<ParamValue> params;
    bool compilable = false;  // modeled or pseudo
    // Empty for modeled and pseudo; else `serializer_table`, `display_only`,
    // `family_mismatch`, `unmodeled_predicate`, `missing_predicate` or
    // `malformed_entry`.
    std::string reason;
    bool script_bearing = false;  // c_predicate, a_do_script
    Context context = Context::trigger;

    // The SCHEMA entry of a known call, else nullptr.
    const PredicateSpec* spec() const;
    // The parameter with a key, or nullptr.
    const ParamValue* param(TextView key) const;
    bool operator==(const PredicateCall&) const = default;
};

using Calls = std::vector<PredicateCall>;

// One entry of `trigrules`.
struct TriggerItem {
    std::int64_t index = 0;   // its integer key
    std::optional<Text> kind;  // `predicate` when a string
    Value eventlist;
    ValueClass eventlist_class = ValueClass::missing;
    Value comment;
    // Nothing when the key is absent; empty when it holds a non-table.
    std::optional<Calls> rules;
    std::optional<Calls> actions;
    bool shape_ok = false;
    // The first of rules_absent, rules_not_table, actions_absent,
    // actions_not_table that applies.
    std::optional<std::string> slot_issue;
    bool operator==(const TriggerItem&) const = default;
};

// The read of `trigrules`.
struct TriggerSet {
    bool present = false;
    std::optional<std::int64_t> version;  // the mission's integral `version`
    std::vector<TriggerItem> items;       // ascending keys
    bool contiguous = true;               // keys exactly 1..N and nothing else
    // List labels alone, item labels as "{key}:{label}".
    std::vector<std::string> shape_issues;
    // Built when there is at least one item.
    std::shared_ptr<const SaveIndex> save_index;

    bool operator==(const TriggerSet& other) const;
};

// One entry of `goals`.
struct GoalItem {
    std::int64_t index = 0;
    Value side;
    ValueClass side_class = ValueClass::missing;
    Value score;
    ValueClass score_class = ValueClass::missing;
    Value comment;
    std::optional<Calls> rules;  // context goal
    bool shape_ok = false;
    bool operator==(const GoalItem&) const = default;
};

// The read of `goals`.
struct GoalSet {
    bool present = false;
    std::vector<GoalItem> items;
    bool contiguous = true;
    std::vector<std::string> shape_issues;
    std::shared_ptr<const SaveIndex> save_index;

    bool operator==(const GoalSet& other) const;
};

// The typed triggers and goals of a mission. Pure reads: they never raise for
// anything the mission holds and change nothing.
TriggerSet describe_triggers(const MissionView& view);
GoalSet describe_goals(const MissionView& view);


// ---------------------------------------------------------------------------
// String generator: the simulator's Lua 5.1 serialization of one call

// The quoting variant of generated strings; `lua51` is the only one.
enum class Quoting : std::uint8_t { lua51 };
std::string_view quoting_text(Quoting quoting);

// What a piece of a generated string is.
enum class PieceTag : std::uint8_t { scaffold, predicate, wrap, number, string, bool_, default_, freq };
// "scaffold", "predicate", "wrap", "number", "string", "bool", "default", "freq".
std::string_view piece_tag_text(PieceTag tag);

inline constexpr PieceTag T_SCAFFOLD = PieceTag::scaffold;
inline constexpr PieceTag T_PREDICATE = PieceTag::predicate;
inline constexpr PieceTag T_WRAP = PieceTag::wrap;
inline constexpr PieceTag T_NUMBER = PieceTag::number;
inline constexpr PieceTag T_STRING = PieceTag::string;
inline constexpr PieceTag T_BOOL = PieceTag::bool_;
inline constexpr PieceTag T_DEFAULT = PieceTag::default_;
inline constexpr PieceTag T_FREQ = PieceTag::freq;

// One piece of a generated string: its text, the predicate it belongs to
// (empty for the frame of the whole string) and what it is.
struct Piece {
    Text text;
    Text owner;
    PieceTag tag = T_SCAFFOLD;
    bool operator==(const Piece&) const = default;
};
using Pieces = std::vector<Piece>;

// The concatenation of the pieces' texts.
Text join_pieces(std::span<const Piece> pieces);

// The simulator's `%q` spelling of a text, used only for generated `trig` and
// `result` strings (the mission file's own quoting is lua::lua_quote, another
// operation): a double quote, the characters with `"` and `\` escaped by a
// backslash, a line feed as a backslash and a real line feed, a carriage
// return as \r and NUL as \000, and a double quote. Every other character,
// tabs and non-ASCII included, is written as it is.
Text trig_quote(TextView value, Quoting quoting = Quoting::lua51);

// Lua 5.1 `tostring` of a number: C's "%.14g", whatever the locale.
// Only numbers: a boolean is not one.
Text lua_tostring(double number);
template <class T>
    requires std::same_as<T, bool>
Text lua_tostring(T) = delete;

// The text of one call, with no separator after it. Raises Unreproducible.
Text render_predicate(const PredicateCall& call, Quoting quoting = Quoting::lua51,
                      std::optional<std::int64_t> version = std::nullopt);
// Raises Unreproducible when the simulator's loader would rewrite the stored
// value of this field of a trigger's call in a mission of this version.
void _load_gate(const PredicateCall& call, const Field& field, const ParamValue* param,
                std::optional<std::int64_t> version);


// ---------------------------------------------------------------------------
// Compilation of the `trig` and `result` strings

// The event ids, in the order their strings are made.
inline constexpr std::array<std::u32string_view, 12> EVENT_IDS = {
    U"dead",        U"shot",         U"crash",         U"eject",       U"refuel",       U"pilot dead",
    U"base captured", U"took control", U"refuel stop", U"failure",     U"mission start", U"mission end"};

// The save-time prune labels.
inline constexpr std::string_view PRUNED_ON_SAVE = "pruned_on_save";
inline constexpr std::string_view PRUNED_TRAILING_OR = "pruned_trailing_or";
inline constexpr std::string_view PRUNED_TRIGGER = "pruned_trigger";
inline constexpr std::string_view PRUNE_UNVERIFIED = "prune_unverified";

// The two existence kinds that only the compile's tests use.
inline constexpr std::string_view X_TASK = "task";
inline constexpr std::string_view X_TEMPLATE = "template";

// Where an unsupported trig string would stand: its section and its index,
// and for "events" the event id as well.
struct StringKey {
    std::string section;  // conditions, actions, func, funcStartup, events
    Text event;           // events only
    std::int64_t index = 0;
    auto operator<=>(const StringKey&) const = default;
    bool operator==(const StringKey&) const = default;
};

using IndexedPieces = std::map<std::int64_t, Pieces>;

// The generated `trig` strings.
struct TrigStrings {
    IndexedPieces conditions;
    IndexedPieces actions;
    IndexedPieces func;
    IndexedPieces func_startup;
    std::map<Text, IndexedPieces> events;
    // The strings that cannot be reproduced, with their reason labels.
    std::map<StringKey, std::string> unsupported;

    static Text text(std::span<const Piece> pieces) { return join_pieces(pieces); }
};

// The generated `result` strings.
struct GoalStrings {
    // "OFFLINE", "BLUE", "RED" -> "conditions", "actions", "func" -> goal
    // position -> text. All three sides are always there.
    std::map<std::string, std::map<std::string, std::map<std::int64_t, Text>>> sides;
    std::map<std::pair<std::string, std::int64_t>, std::string> unsupported;
    // Goals with rules on a side the simulator compiles no string for.
    std::map<std::int64_t, std::string> not_compiled;
};

// Compiles the trigger strings. Raises TriggerError when the list cannot be
// read as the simulator's loader reads it, and in strict mode Unreproducible
// for the first string that cannot be reproduced.
TrigStrings compile_trig(const TriggerSet& set, Quoting quoting = Quoting::lua51, bool strict = false);
// Compiles the goal strings. Raises TriggerError for a goal list that is not
// contiguous, and in strict mode the first Unreproducible.
GoalStrings compile_goals(const GoalSet& set, Quoting quoting = Quoting::lua51, bool strict = false);


// ---------------------------------------------------------------------------
// Derived verdict

// The stored trig sections the generator writes, and the goal sides and
// sections: (stored side key, compiled side name).
inline constexpr std::array<std::string_view, 5> GENERATED_TRIG_SECTIONS = {"conditions", "actions", "func",
                                                                           "funcStartup", "events"};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> GENERATED_GOAL_SIDES = {
    std::pair{"offline", "OFFLINE"}, std::pair{"blue", "BLUE"}, std::pair{"red", "RED"}};
inline constexpr std::array<std::string_view, 3> GENERATED_GOAL_SECTIONS = {"conditions", "actions", "func"};

// One problem of the verdict: a scope ("trig.conditions", "result.blue", ...)
// and a fixed label; never mission text.
using Problem = std::pair<std::string, std::string>;

// Whether the stored `trig` and `result` strings are exactly what the
// simulator's editor would generate from the stored rules.
struct DerivedStatus {
    bool trig = false;
    bool result = false;
    std::vector<Problem> reasons;  // sorted by scope, then label

    bool derived() const { return trig && result; }
    // Whether the verdict vouches for the string at this path from the
    // mission root (a generated section under `trig` or `result`).
    bool covers(std::span<const lua::LuaKey> path) const;
    bool operator==(const DerivedStatus&) const = default;
};

// The verdict. Never raises: a refusal of the model or the compile is the
// problem "refused", any other failure "verifier_error".
DerivedStatus derived_trig_status(const MissionView& view);
// The verdict of one table alone, for callers that need only one of them:
// `trig` (resp. `result`) of derived_trig_status, computed without the other.
bool trig_strings_verified(const MissionView& view);
bool goal_strings_verified(const MissionView& view);

// Whether a node counts as an absent generated string: none, nil, a table
// without entries, or an empty string spelled exactly "".
bool _generated_blank(const lua::Node* node, const lua::LuaDocument& member);

// ---------------------------------------------------------------------------
// Trigger reference index
//
// Every place in the trigger rules and goals where an argument refers to
// something (a zone, group or unit ID, a flag, a dictionary or resource key,
// a script, an AI task group, a country, a coalition or a winner), typed by
// its field's namespace and never merged with another namespace. The
// parameters of predicates outside SCHEMA cannot be typed: they are counted
// and located without their values, and while there is any the index is not
// complete; an incomplete index must not decide an ID rename or deletion.

// Which list of the mission a call stands in.
enum class Section : std::uint8_t { trigrules, goals };
std::string_view section_text(Section section);

// How a reference was found: through a field of SCHEMA, or through a stored
// `file`, `ai_task` or `set_ai_task` key that no field reads (keys the
// simulator's editor reads on any action).
enum class Origin : std::uint8_t { schema, extra };
std::string_view origin_text(Origin origin);

// Where a reference or an unmodelled parameter sits.
struct Location {
    Section section = Section::trigrules;
    std::int64_t item = 0;  // the key of the trigger or goal
    Slot slot = SLOT_RULES;
    std::int64_t position = 0;  // the call's position in its list
    Text predicate;             // the call's name
    // The parameter's key; "1" for the group element of an AI task pair
    // field of SCHEMA.
    Text key;
    bool operator==(const Location&) const = default;
};

// One typed reference.
struct Reference {
    Namespace namespace_ = NS_ZONE;  // one of INDEXED_NAMESPACES
    Value value;                     // a text, an integer, a fraction or a boolean
    Location location;
    bool script_bearing = false;  // the value is, or names, Lua code
    Origin origin = Origin::schema;
    bool operator==(const Reference&) const = default;
};

// One parameter of a predicate outside SCHEMA; never its value.
struct UnmodeledSite {
    Location location;
    ValueClass value_class = ValueClass::missing;
    bool operator==(const UnmodeledSite&) const = default;
};

// An unmodelled parameter as stored: section, item, slot, position,
// predicate, key and value class.
using UnmodeledRaw = std::tuple<Section, std::int64_t, Slot, std::int64_t, Text, Text, ValueClass>;

// The references of a mission's trigger rules and goals. (The name-reference
// scan has an index type of its own, for names; this one is for arguments.)
struct ReferenceIndex {
    std::vector<Reference> references;  // in walk order
    std::size_t unmodeled_sites = 0;
    // The distinct non-empty names of calls outside SCHEMA, by code point.
    std::vector<Text> unmodeled_predicates;
    std::vector<UnmodeledRaw> unmodeled_raw;  // in walk order

    // The unmodelled parameters as records.
    std::vector<UnmodeledSite> unmodeled() const;
    // No parameter escaped typing.
    bool complete() const { return unmodeled_sites == 0; }
    // The references of one namespace, in index order; empty for a namespace
    // (or a text that names none) that no reference has.
    std::vector<Reference> by_namespace(Namespace ns) const;
    std::vector<Reference> by_namespace(std::string_view ns_text) const;

    bool operator==(const ReferenceIndex&) const = default;
};

// The reference index of a mission. The sets already read from the same view
// may be passed so that the mission is read once; a set not given is read
// here. Never raises for any mission shape and changes nothing.
ReferenceIndex trigger_references(const MissionView& view, const TriggerSet* triggers = nullptr,
                                  const GoalSet* goals = nullptr);


// ---------------------------------------------------------------------------
// Compiled-string reference scan
//
// The strings under `trig` and `result` are Lua code that the simulator runs;
// they may name group, unit and zone IDs of their own, whether or not they
// match the rules. The scan reads every such string without running it,
// finds the predicate calls, and types the arguments of a call it can match
// to SCHEMA by the field's namespace. Every other integer is reported in the
// namespace "unknown", so that a call nobody can type is never taken to be
// harmless. Whole numbers are held as the nearest double (a numeral beyond
// the double range as the largest one): still integers, and beyond every ID.

// Where a compiled reference stands; carries no value.
struct CompiledSite {
    // The keys from the mission table's root to the string ("trig" or
    // "result" first).
    std::vector<lua::LuaKey> path;
    Text call;                   // the predicate name, or empty
    std::int64_t argument = -1;  // the argument's index from 0, or -1
    Text key;                    // the field key, "1"/"2" for an AI task pair, or empty
    bool operator==(const CompiledSite&) const = default;
};

// One reference of a compiled string.
//
// `value`: an Integer for a numeral with an integral value (3, 3.0, 3e0 and
// 0x3 are all 3), a double for another numeral, a boolean, the inner text of
// a quoted string or of the quoted key of a dictionary or resource wrapper
// exactly as written between its quotes (escapes not decoded), or Missing
// for a script body.
struct CompiledReference {
    Namespace namespace_ = NS_UNKNOWN;
    Value value;
    CompiledSite site;
    bool operator==(const CompiledReference&) const = default;
};

// The references of every string under `trig` and `result` of a mission, in
// scan order: strings depth first in entry order ("trig" before "result"),
// within a string in text order, the arguments of a typed call in argument
// order. Never raises for any string content.
std::vector<CompiledReference> trig_call_references(const MissionView& view);
std::vector<CompiledReference> trig_call_references(const lua::LuaTable& mission_root);

namespace detail {
// The deepest parenthesis nesting a compiled string may have and still be
// read call by call.
inline constexpr std::size_t MAX_NESTING = 64;
}  // namespace detail

// The matching ")" of every "(" outside quoted strings, as (open, close)
// offsets ordered by the "(". Nothing when the code cannot be paired
// lexically: a comment ("--"), a long bracket, an unterminated quoted string,
// an unmatched parenthesis, or more than MAX_NESTING open at once.
using ParenPairs = std::vector<std::pair<std::size_t, std::size_t>>;


// The slot by which the calls of a compiled string are typed: a trigger's or
// goal's conditions, a trigger's actions, a goal's action, or none.
enum class ScanSlot : std::uint8_t { none, rules, actions, goal_action };

// What the path of a compiled string says: whether it is a section the
// simulator's editor generates, and the slot of its calls.
struct ScanContext {
    bool generated = false;
    ScanSlot slot = ScanSlot::none;
    bool operator==(const ScanContext&) const = default;
};

}  // namespace quorvane::triggers

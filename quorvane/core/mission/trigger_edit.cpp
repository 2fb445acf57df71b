// Message texts of the trigger actions: what each message action shows per
// locale, whether its dictionary entry may be edited, and the edit itself.
//
// Every use of a key is counted as a whole token: the key not preceded and
// not followed by an ASCII letter, digit or underscore. Every key begins
// with "DictKey_", so a use can only start where "DictKey_" starts a token;
// each searched text is indexed once by the run of word characters that
// starts there, and a key is then looked up by the word run it begins with
// instead of scanning every text once per key.
//
// Members other than `mission` and the dictionaries are searched as bytes:
// an edited member by its current text, any other one by its archive bytes,
// never decoded (an attachment may be many megabytes). A member that is
// well-formed UTF-8 is searched for the key's UTF-8 bytes, any other one byte
// for byte (one byte per character), so that a key beyond ASCII is neither
// missed in a text nor found in the middle of another character.
#include "quorvane/core/mission/trigger_edit.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quorvane/core/mission/localization.hpp"
#include "quorvane/core/base/quoted.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/lua/zip.hpp"

namespace quorvane::trigger_edit {

namespace {

using editor::Editor;
using editor::EditorError;
using localization::Dictionary;

[[noreturn]] void refuse(const std::string& code, const std::string& message = {}) {
    throw TextEditError(code, message);
}

constexpr TextView KEY_PREFIX = U"DictKey_";
constexpr TextView LOOKUP = U"getValueDictByKey";

// ---------------------------------------------------------------------------
// Characters, in texts of code points and in bytes alike

template <class C>
bool is_word(C c) {
    return (c >= C('a') && c <= C('z')) || (c >= C('A') && c <= C('Z')) || (c >= C('0') && c <= C('9')) ||
           c == C('_');
}

template <class C>
bool is_space(C c) {
    return c == C(' ') || c == C('\t') || c == C('\n') || c == C('\r') || c == C('\v') || c == C('\f');
}

// An ASCII text in the code units of C.
template <class C>
std::basic_string<C> ascii(TextView t) {
    std::basic_string<C> out;
    out.reserve(t.size());
    for (char32_t c : t) out.push_back(static_cast<C>(c));
    return out;
}

template <class C>
const std::basic_string<C>& key_prefix() {
    static const std::basic_string<C> s = ascii<C>(KEY_PREFIX);
    return s;
}

template <class C>
const std::basic_string<C>& lookup_word() {
    static const std::basic_string<C> s = ascii<C>(LOOKUP);
    return s;
}

template <class C>
bool contains(std::basic_string_view<C> t, const std::basic_string<C>& what) {
    return t.find(what) != std::basic_string_view<C>::npos;
}

// ---------------------------------------------------------------------------
// Plain lookups

// The end of the literal at i, or 0 when there is none: a quoted string with
// no backslash and no line break, or (when `long_form`) a long bracket string.
template <class C>
std::size_t literal_end(std::basic_string_view<C> t, std::size_t i, bool long_form) {
    const std::size_t n = t.size();
    if (i >= n) return 0;
    const C open = t[i];
    if (open == C('"') || open == C('\'')) {
        for (std::size_t j = i + 1; j < n; ++j) {
            const C c = t[j];
            if (c == open) return j + 1;
            if (c == C('\\') || c == C('\n') || c == C('\r')) return 0;
        }
        return 0;
    }
    if (!long_form || open != C('[')) return 0;
    std::size_t j = i + 1;
    while (j < n && t[j] == C('=')) ++j;
    if (j >= n || t[j] != C('[')) return 0;
    const std::size_t level = j - i - 1;
    std::basic_string<C> closer(level + 2, C('='));
    closer.front() = C(']');
    closer.back() = C(']');
    const std::size_t at = t.find(closer, j + 1);
    return at == std::basic_string_view<C>::npos ? 0 : at + closer.size();
}

template <class C>
std::size_t skip_spaces(std::basic_string_view<C> t, std::size_t i) {
    while (i < t.size() && is_space(t[i])) ++i;
    return i;
}

template <class C>
bool plain_lookups(std::basic_string_view<C> t) {
    const std::basic_string<C>& word = lookup_word<C>();
    const std::size_t n = t.size();
    for (std::size_t pos = t.find(word); pos != std::basic_string_view<C>::npos; pos = t.find(word, pos + 1)) {
        std::size_t i = pos + word.size();
        if ((pos > 0 && is_word(t[pos - 1])) || (i < n && is_word(t[i]))) continue;
        i = skip_spaces(t, i);
        if (i < n && t[i] == C('(')) {
            const std::size_t end = literal_end(t, skip_spaces(t, i + 1), true);
            if (end == 0) return false;
            i = skip_spaces(t, end);
            if (i >= n || t[i] != C(')')) return false;
        } else if (literal_end(t, i, false) == 0) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Token index

// Texts indexed by the word runs that start a "DictKey_" token. Only the
// runs some wanted key begins with are kept, so that a script full of other
// keys costs one pass and no memory.
template <class C>
class Corpus {
public:
    using View = std::basic_string_view<C>;
    using String = std::basic_string<C>;
    using Runs = std::unordered_set<View>;

    explicit Corpus(const Runs* wanted = nullptr) : wanted_(wanted) {}

    std::size_t add(View text) {
        const std::size_t id = texts_.size();
        texts_.push_back(text);
        const String& prefix = key_prefix<C>();
        for (std::size_t p = text.find(prefix); p != View::npos; p = text.find(prefix, p + 1)) {
            if (p > 0 && is_word(text[p - 1])) continue;
            std::size_t e = p + prefix.size();
            while (e < text.size() && is_word(text[e])) ++e;
            const View run = text.substr(p, e - p);
            if (wanted_ != nullptr && !wanted_->contains(run)) continue;
            runs_[run].emplace_back(id, p);
        }
        return id;
    }

    View text(std::size_t id) const { return texts_[id]; }
    std::size_t size() const { return texts_.size(); }

    // Calls `found(id)` once per whole-token occurrence of a key that begins
    // with the word run `run`; `spelling(id)` gives the key in that text's
    // code units, or nullptr when it cannot occur there.
    template <class Spelling, class Found>
    void matches(View run, Spelling&& spelling, Found&& found) const {
        const auto it = runs_.find(run);
        if (it == runs_.end()) return;
        for (const auto& [id, p] : it->second) {
            const String* key = spelling(id);
            if (key == nullptr) continue;
            const View t = texts_[id];
            if (key->size() == run.size()) {
                // The run is the whole key and ends at a token boundary.
                found(id);
                continue;
            }
            const std::size_t end = p + key->size();
            if (end <= t.size() && t.compare(p, key->size(), *key) == 0 && (end == t.size() || !is_word(t[end])))
                found(id);
        }
    }

private:
    const Runs* wanted_;
    std::vector<View> texts_;
    // Views into the texts, which outlive the index.
    std::unordered_map<View, std::vector<std::pair<std::size_t, std::size_t>>> runs_;
};

// The word run a key begins with: its longest prefix of ASCII word characters.
Text word_run(TextView key) {
    std::size_t j = 0;
    while (j < key.size() && is_word(key[j])) ++j;
    return Text(key.substr(0, j));
}

// The key as bytes of a member that is not UTF-8, one byte per character, or
// nothing when a character does not fit a byte. An escaped byte stands for
// the byte it carries.
std::optional<std::string> byte_spelling(TextView key) {
    std::string out;
    out.reserve(key.size());
    for (char32_t c : key) {
        if (text::is_escaped_byte(c)) {
            out.push_back(static_cast<char>(c - text::ESCAPED_BYTE_BASE));
        } else if (c <= 0xFF) {
            out.push_back(static_cast<char>(c));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Members other than `mission` and the dictionaries

struct OtherMember {
    Text name;
    std::string_view bytes;
    bool script = false;  // a `.lua` file, in any letter case
    // Whether the bytes are well-formed UTF-8; worked out when first needed.
    mutable std::optional<bool> utf8;

    bool is_utf8() const {
        if (!utf8) utf8 = !zip::invalid_utf8_offset(bytes).has_value();
        return *utf8;
    }
};

bool ends_with_lua(TextView name) {
    if (name.size() < 4) return false;
    const TextView tail = name.substr(name.size() - 4);
    auto lower = [](char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; };
    return tail[0] == U'.' && lower(tail[1]) == U'l' && lower(tail[2]) == U'u' && lower(tail[3]) == U'a';
}

// ---------------------------------------------------------------------------
// Facts of one description

struct LocaleDictionary {
    std::string locale;
    Dictionary dictionary;
};

struct DictionaryRef {
    std::size_t locale = 0;  // into Facts::dictionaries
    TextView key;
};

struct Facts {
    // The word runs the keys of the message actions begin with, as text and
    // as bytes; the corpora index only these.
    std::set<Text> run_texts;
    std::set<std::string> run_bytes;
    std::unordered_set<TextView> runs;
    std::unordered_set<std::string_view> byte_runs;

    std::shared_ptr<const lua::LuaDocument> mission;
    // Exact uses: string values equal to a key.
    std::map<Text, std::size_t> exact;
    // Strings of the mission table that hold "DictKey_"; compiled: under
    // `trig` or `result`.
    Corpus<char32_t> marked{&runs};
    std::vector<bool> marked_compiled;
    // Script facts of the triggers.
    std::set<Text, std::less<>> script_keys;
    Corpus<char32_t> bodies{&runs};
    // Every locale with a dictionary member, in `available_locales` order.
    std::vector<LocaleDictionary> dictionaries;
    bool any_unreadable = false;
    // Dictionary entries that hold "DictKey_".
    Corpus<char32_t> dictionary_refs{&runs};
    std::vector<DictionaryRef> dictionary_ref_sources;
    // Other members that hold "DictKey_" or the lookup word, in archive order.
    Corpus<char> members{&byte_runs};
    std::vector<OtherMember> member_info;
    std::vector<std::string> edited_bytes;  // owns the bytes of edited members
    bool dynamic_lookup = false;
    // The requested locale: its place in `dictionaries` (none when it has no
    // dictionary member) and its member text.
    std::optional<std::size_t> requested;
    std::shared_ptr<const CompactText> requested_text;
};

// Walks every string value of the mission table: the marked strings and the
// lookups.
void walk_mission(const lua::LuaTable& table, bool compiled, bool root, Facts& facts) {
    for (const lua::TableEntry& e : table) {
        bool under = compiled;
        if (root) under = e.key.is_text() && (e.key.text == U"trig" || e.key.text == U"result");
        if (const auto* s = e.value->as<lua::LuaString>()) {
            const TextView v = s->value;
            if (contains(v, key_prefix<char32_t>())) {
                facts.marked.add(v);
                facts.marked_compiled.push_back(under);
            }
            if (!facts.dynamic_lookup && contains(v, lookup_word<char32_t>()) && !plain_lookups(v))
                facts.dynamic_lookup = true;
        } else if (const auto* t = e.value->as<lua::LuaTable>()) {
            walk_mission(*t, under, false, facts);
        }
    }
}

void script_facts(const triggers::Calls& calls, Facts& facts) {
    for (const triggers::PredicateCall& call : calls) {
        if (call.status != triggers::CallStatus::modeled) continue;
        const triggers::PredicateSpec* spec = call.spec();
        if (spec == nullptr) continue;
        for (const triggers::Field& field : spec->fields) {
            const bool script_key = spec->script_bearing_dict && field.kind == triggers::K_DICT;
            if (!script_key && field.kind != triggers::K_SCRIPT) continue;
            const triggers::ParamValue* p = call.param(field.key);
            const Text* value = p == nullptr ? nullptr : std::get_if<Text>(&p->value);
            if (value == nullptr) continue;
            if (script_key) {
                facts.script_keys.insert(*value);
            } else {
                facts.bodies.add(*value);
            }
        }
    }
}

Text dictionary_member(std::string_view locale) { return text::from_ascii("l10n/" + std::string(locale) + "/dictionary"); }

void gather(const Editor& editor, const triggers::TriggerSet& set, const std::string& locale, Facts& facts) {
    facts.mission = editor.document();
    const lua::LuaTable& root = facts.mission->root();
    facts.exact = localization::_reference_counts(root);
    walk_mission(root, false, true, facts);

    for (const triggers::TriggerItem& item : set.items) {
        if (item.rules) script_facts(*item.rules, facts);
        if (item.actions) script_facts(*item.actions, facts);
    }

    std::set<Text> dictionary_names;
    for (const std::string& l : localization::available_locales(editor)) {
        LocaleDictionary d{l, localization::_dictionary(editor, l)};
        dictionary_names.insert(d.dictionary.member);
        if (!d.dictionary.document) facts.any_unreadable = true;
        if (l == locale) facts.requested = facts.dictionaries.size();
        facts.dictionaries.push_back(std::move(d));
    }
    for (std::size_t i = 0; i < facts.dictionaries.size(); ++i) {
        const Dictionary& d = facts.dictionaries[i].dictionary;
        if (!d.document) continue;
        for (const lua::TableEntry& e : d.document->root()) {
            const auto* s = e.value->as<lua::LuaString>();
            if (s == nullptr) continue;
            if (e.key.is_text() && contains(s->value, key_prefix<char32_t>())) {
                facts.dictionary_refs.add(s->value);
                facts.dictionary_ref_sources.push_back({i, e.key.text});
            }
            if (!facts.dynamic_lookup && contains(s->value, lookup_word<char32_t>()) && !plain_lookups(s->value))
                facts.dynamic_lookup = true;
        }
    }

    const std::vector<Text> edited = editor.edited_members();
    std::size_t edited_count = 0;
    for (const archive::ArchiveMember& m : editor.archive().members()) {
        if (m.is_dir() || m.name == archive::MISSION_MEMBER_NAME || dictionary_names.contains(m.name)) continue;
        if (std::find(edited.begin(), edited.end(), m.name) != edited.end()) ++edited_count;
    }
    facts.edited_bytes.reserve(edited_count);  // views into it stay valid
    for (const archive::ArchiveMember& m : editor.archive().members()) {
        if (m.is_dir() || m.name == archive::MISSION_MEMBER_NAME || dictionary_names.contains(m.name)) continue;
        std::string_view bytes = m.data;
        std::optional<bool> utf8;
        if (std::find(edited.begin(), edited.end(), m.name) != edited.end()) {
            // An edited member by its current text, never by the bytes it
            // was opened with.
            facts.edited_bytes.push_back(editor.member_text(m.name).to_bytes());
            bytes = facts.edited_bytes.back();
        }
        const bool marked = contains(bytes, key_prefix<char>());
        const bool lookup = contains(bytes, lookup_word<char>());
        if (!marked && !lookup) continue;
        facts.members.add(bytes);
        facts.member_info.push_back(OtherMember{m.name, bytes, ends_with_lua(m.name), utf8});
        if (!facts.dynamic_lookup && lookup && !plain_lookups(bytes)) facts.dynamic_lookup = true;
    }

    if (facts.requested) {
        // A dictionary that is not text refuses here, with the editor's text.
        facts.requested_text = std::make_shared<const CompactText>(editor.member_text(dictionary_member(locale)));
    }
}

// ---------------------------------------------------------------------------
// Records

const lua::TableEntry* entry_of(const Dictionary& d, TextView key) {
    return d.document ? d.document->root().get(key) : nullptr;
}

const lua::LuaString* string_entry(const Dictionary& d, TextView key) {
    const lua::TableEntry* e = entry_of(d, key);
    return e == nullptr ? nullptr : e->value->as<lua::LuaString>();
}

// The stored table of the action: the position-th of the trigger's action
// list's integer keys in ascending order, when it holds a table.
const lua::LuaTable* action_table(const lua::LuaTable& root, std::int64_t rule_index, std::int64_t position) {
    const lua::Node* rules = root.value(U"trigrules");
    const auto* list = rules == nullptr ? nullptr : rules->as<lua::LuaTable>();
    const lua::Node* trigger = list == nullptr ? nullptr : list->value(rule_index);
    const auto* item = trigger == nullptr ? nullptr : trigger->as<lua::LuaTable>();
    const lua::Node* actions = item == nullptr ? nullptr : item->value(U"actions");
    const auto* table = actions == nullptr ? nullptr : actions->as<lua::LuaTable>();
    if (table == nullptr || position < 1) return nullptr;
    const std::vector<const lua::TableEntry*> keys = table->array_entries();
    if (static_cast<std::size_t>(position) > keys.size()) return nullptr;
    return keys[static_cast<std::size_t>(position) - 1]->value->as<lua::LuaTable>();
}

std::size_t own_uses(const lua::LuaTable& action, TextView key) {
    std::size_t n = 0;
    for (const TextView k : {TextView(U"text"), TextView(U"KeyDict_text")}) {
        const lua::Node* v = action.value(k);
        const auto* s = v == nullptr ? nullptr : v->as<lua::LuaString>();
        if (s != nullptr && s->value == key) ++n;
    }
    return n;
}

localization::BriefingField message_field(const std::string& locale) {
    localization::BriefingField f;
    f.field = "text";
    f.label = "Message text";
    f.locale = locale;
    f.source = localization::FieldSource::dictionary;
    f.multiline = true;
    f.max_length = localization::MAX_BRIEFING_CHARS;
    return f;
}

bool plain_text(const std::string& locale, TextView text) {
    try {
        localization::_validate_text(message_field(locale), text);
        return true;
    } catch (const EditorError&) {
        return false;
    }
}

// The first code that applies to one message action, or the empty text.
std::string record_code(const Facts& facts, const triggers::TriggerSet& set, const triggers::TriggerItem& item,
                        const triggers::PredicateCall& call, const Text* key, const std::string& locale) {
    const lua::LuaTable* action = action_table(facts.mission->root(), item.index, call.position);
    if (!item.shape_ok || action == nullptr) return "trigger_shape";
    if (key == nullptr || !key->starts_with(KEY_PREFIX)) return "not_message_key";

    const triggers::PredicateSpec* spec = call.spec();
    for (const triggers::Field& field : spec->fields) {
        if (field.key != U"text") continue;
        try {
            triggers::_load_gate(call, field, call.param(field.key), set.version);
        } catch (const triggers::Unreproducible&) {
            return "loader_rewrites";
        }
    }

    const Text run = word_run(*key);
    const auto same = [key](std::size_t) { return key; };
    bool in_body = false;
    facts.bodies.matches(run, same, [&](std::size_t) { in_body = true; });
    if (in_body || facts.script_keys.contains(*key)) return "script";

    {
        const std::string run_bytes = text::text_to_bytes(run);
        const std::string utf8 = text::text_to_bytes(*key);
        const std::optional<std::string> bytes = byte_spelling(*key);
        const bool same_spelling = bytes && *bytes == utf8;
        std::optional<std::size_t> first;
        facts.members.matches(
            run_bytes,
            [&](std::size_t id) -> const std::string* {
                if (same_spelling) return &utf8;
                if (facts.member_info[id].is_utf8()) return &utf8;
                return bytes ? &*bytes : nullptr;
            },
            [&](std::size_t id) { first = std::min(first.value_or(id), id); });
        if (first) return facts.member_info[*first].script ? "script" : "shared_member";
    }

    if (!facts.requested) return "locale_missing";
    const Dictionary& own = facts.dictionaries[*facts.requested].dictionary;
    if (!own.document) return "locale_unreadable";
    const lua::TableEntry* entry = entry_of(own, *key);
    if (entry == nullptr) return "key_missing";
    const auto* entry_text = entry->value->as<lua::LuaString>();
    if (entry_text == nullptr) return "entry_not_string";
    if (entry_text->value.starts_with(KEY_PREFIX)) return "chained";

    std::size_t compiled = 0;
    std::size_t partial = 0;
    facts.marked.matches(run, same, [&](std::size_t id) {
        if (facts.marked_compiled[id]) {
            ++compiled;
        } else if (facts.marked.text(id) != *key) {
            ++partial;
        }
    });
    const auto exact = facts.exact.find(*key);
    const std::size_t uses = exact == facts.exact.end() ? 0 : exact->second;
    const std::size_t own_count = own_uses(*action, *key);
    if (uses + partial > own_count) return "shared_mission";
    bool referred = false;
    facts.dictionary_refs.matches(run, same, [&](std::size_t id) {
        const DictionaryRef& ref = facts.dictionary_ref_sources[id];
        if (!(ref.locale == *facts.requested && ref.key == *key)) referred = true;
    });
    if (referred) return "shared_dictionary";
    if (compiled > 1) return "shared_compiled";

    if (!plain_text(locale, entry_text->value)) return "text_not_plain";
    return {};
}

// The code that applies to every record, or the empty text.
std::string global_code(const triggers::TriggerSet& set, const Facts& facts) {
    const bool list_issue = std::any_of(set.shape_issues.begin(), set.shape_issues.end(),
                                        [](const std::string& s) { return s.starts_with("trigrules"); });
    if (!set.contiguous || list_issue) return "trigger_shape";
    if (facts.any_unreadable) return "locale_unreadable";
    if (facts.dynamic_lookup) return "script";
    return {};
}

bool is_message_action(const triggers::PredicateCall& call) {
    return call.status == triggers::CallStatus::modeled && call.slot == triggers::SLOT_ACTIONS &&
           call.context == triggers::Context::trigger && detail::message_actions().contains(call.name);
}

std::vector<TriggerText> describe(const Editor& editor, const std::string& locale, const triggers::TriggerSet& set) {
    std::vector<std::pair<const triggers::TriggerItem*, const triggers::PredicateCall*>> calls;
    for (const triggers::TriggerItem& item : set.items) {
        if (!item.actions) continue;
        for (const triggers::PredicateCall& call : *item.actions) {
            if (is_message_action(call)) calls.emplace_back(&item, &call);
        }
    }
    if (calls.empty()) return {};

    Facts facts;
    for (const auto& [item, call] : calls) {
        const triggers::ParamValue* param = call->param(U"text");
        const Text* key = param == nullptr ? nullptr : std::get_if<Text>(&param->value);
        if (key == nullptr || !key->starts_with(KEY_PREFIX)) continue;
        const Text& run = *facts.run_texts.insert(word_run(*key)).first;
        facts.runs.insert(run);
        facts.byte_runs.insert(*facts.run_bytes.insert(text::text_to_bytes(run)).first);
    }
    gather(editor, set, locale, facts);
    const std::string global = global_code(set, facts);

    std::vector<TriggerText> out;
    out.reserve(calls.size());
    for (const auto& [item, call] : calls) {
        TriggerText r;
        r.rule_index = item->index;
        r.action_index = call->position;
        r.predicate = call->name;
        r.locale = locale;
        const triggers::ParamValue* param = call->param(U"text");
        const Text* key = param == nullptr ? nullptr : std::get_if<Text>(&param->value);
        if (key != nullptr) r.key = *key;
        for (const LocaleDictionary& d : facts.dictionaries) {
            const lua::LuaString* s = key == nullptr ? nullptr : string_entry(d.dictionary, *key);
            r.locale_texts.emplace_back(d.locale, s ? std::optional<Text>(Text(s->value)) : std::nullopt);
        }
        if (facts.requested) {
            const std::optional<Text>& own = r.locale_texts[*facts.requested].second;
            if (own && !own->starts_with(KEY_PREFIX)) r.text = own;
        }
        r.dictionary_text = facts.requested_text;
        r.reason_code = global.empty() ? record_code(facts, set, *item, *call, key, locale) : global;
        r.editable = r.reason_code.empty();
        r.reason = std::string(reason_text(r.reason_code));
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------

std::string_view reason_text(std::string_view code) {
    for (const auto& [c, text] : REASONS) {
        if (c == code) return text;
    }
    return {};
}

TextEditError::TextEditError(const std::string& code_, const std::string& message)
    : EditorError(!message.empty()                ? message
                  : !reason_text(code_).empty() ? std::string(reason_text(code_))
                                                : code_,
                  code_) {}

bool TriggerText::operator==(const TriggerText& other) const {
    const bool same_text = dictionary_text == other.dictionary_text ||
                           (dictionary_text && other.dictionary_text && *dictionary_text == *other.dictionary_text);
    return same_text && rule_index == other.rule_index && action_index == other.action_index &&
           predicate == other.predicate && key == other.key && locale == other.locale && text == other.text &&
           locale_texts == other.locale_texts && editable == other.editable && reason_code == other.reason_code &&
           reason == other.reason;
}

namespace detail {

const std::set<Text, std::less<>>& message_actions() {
    static const std::set<Text, std::less<>> names = [] {
        std::set<Text, std::less<>> out;
        for (const auto& [key, spec] : triggers::SCHEMA) {
            if (key.slot != triggers::SLOT_ACTIONS) continue;
            for (const triggers::Field& f : spec.fields) {
                if (f.kind == triggers::K_DICT && f.key == U"text") out.insert(spec.name);
            }
        }
        return out;
    }();
    return names;
}

bool _plain_lookups(TextView text) { return plain_lookups(text); }
bool _plain_lookups(std::string_view bytes) { return plain_lookups(bytes); }

}  // namespace detail

std::vector<TriggerText> describe_trigger_texts(const Editor& editor, std::string_view locale,
                                                const triggers::TriggerSet* triggers) {
    const std::string checked = localization::_check_locale(locale);
    if (triggers != nullptr) return describe(editor, checked, *triggers);
    const triggers::TriggerSet set = triggers::describe_triggers(editor);
    return describe(editor, checked, set);
}

bool apply_trigger_texts(Editor& editor, const TextChanges& changes, std::string_view locale,
                         std::optional<TextRef> expected_text) {
    const std::string checked = localization::_check_locale(locale);
    if (changes.empty()) return false;
    const Text member = dictionary_member(checked);
    const archive::ArchiveMember* stored = editor.archive().member(member);
    if (stored == nullptr || stored->is_dir())
        refuse("locale_missing", "Locale " + checked + " has no dictionary member; this stage does not create locale files");
    // A dictionary that is not text has no current text to compare.
    const CompactText* current = nullptr;
    try {
        current = &editor.member_text(member);
    } catch (const EditorError& e) {
        refuse("locale_unreadable", e.what());
    }
    if (!expected_text || !expected_text->matches(*current)) refuse("stale");
    const Dictionary dictionary = localization::_dictionary(editor, checked);
    if (!dictionary.document) refuse("locale_unreadable", dictionary.reason);

    // One entry per key: the first place, the last text.
    std::vector<std::pair<const Text*, const Text*>> batch;
    for (const auto& [key, text] : changes) {
        auto same = std::find_if(batch.begin(), batch.end(), [&key = key](const auto& b) { return *b.first == key; });
        if (same == batch.end()) {
            batch.emplace_back(&key, &text);
        } else {
            same->second = &text;
        }
    }

    const triggers::TriggerSet set = triggers::describe_triggers(editor);
    const std::vector<TriggerText> records = describe(editor, checked, set);
    std::map<Text, std::vector<const TriggerText*>, std::less<>> by_key;
    for (const TriggerText& r : records) by_key[r.key].push_back(&r);

    const localization::BriefingField field = message_field(checked);
    std::vector<lua::Patch> patches;
    for (const auto& [key, text] : batch) {
        if (!key->starts_with(KEY_PREFIX))
            refuse("unknown_key", quoted::quote_text(TextView(*key)) + " is not a dictionary key");
        const auto found = by_key.find(*key);
        if (found == by_key.end()) refuse("unknown_key");
        if (found->second.size() > 1) refuse("shared_mission", "more than one action uses this key");
        const TriggerText& record = *found->second.front();
        if (!record.editable) refuse(record.reason_code);
        if (record.text && *record.text == *text) continue;
        Text valid;
        try {
            valid = localization::_validate_text(field, *text);
        } catch (const EditorError& e) {
            refuse("text_invalid", e.what());
        }
        const lua::LuaString* entry = string_entry(dictionary, *key);
        if (entry == nullptr) refuse("key_missing");
        patches.push_back(lua::node_patch(*dictionary.document, entry, lua::lua_quote(valid)));
    }
    if (patches.empty()) return false;
    std::sort(patches.begin(), patches.end(), [](const lua::Patch& a, const lua::Patch& b) { return a.start < b.start; });
    const std::size_t count = patches.size();
    editor::MemberChanges texts;
    texts.emplace_back(member, lua::apply_patches(*current, patches));
    return editor.commit_members(std::move(texts),
                                 "Edit message text (" + checked + "): " + std::to_string(count) + " text(s)");
}

bool apply_trigger_texts(Editor& editor, const TextChanges& changes, std::string_view locale,
                         const std::shared_ptr<const CompactText>& expected_text) {
    return apply_trigger_texts(editor, changes, locale,
                               expected_text ? std::optional<TextRef>(*expected_text) : std::nullopt);
}

}  // namespace quorvane::trigger_edit

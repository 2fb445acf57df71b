// What may depend on trigger numbers.
//
// A whole-trigger delete or move renumbers the triggers and the keys of the
// generated `trig` sections, so anything in the mission that names the
// trigger table would afterwards point at other triggers. Two yes-or-no
// answers guard those edits, read from the current mission table and the
// archive members without running any Lua:
//  - `_outside_references`: a string of the mission table outside `trig`, a
//    dictionary or map-resource value, a script file or any other member may
//    reach the trigger table;
//  - `_custom_refusal`: `trig.custom` or `trig.customStartup` holds a string
//    that may reach the trigger indices (the two legacy loader lines that
//    walk a whole condition or action table are allowed).
//
// The scan is textual and fails closed: whatever it cannot read counts as a
// reference. Text is judged only for a literal reference to the trigger table
// (`mission.trig`, `mission["trig"]`); code, with its comments and string
// literals blanked, must also not name `mission` (other than for
// `mission.result`), the environment or debug tables, any loader, or use
// `env` other than for member access. A loader is refused whatever it loads.
// A name assembled at run time and a table reached through another global
// are not seen.
//
// Dictionary and map-resource members, in a locale folder or not, are read
// as they stand now (an earlier text edit counts, not the bytes the file was
// opened with); every other member is read from the archive's bytes. Nothing
// here raises for any mission content, and nothing changes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/editor/name_refs.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/trigger_rules_internal.hpp"
#include "quorvane/core/mission/triggers.hpp"
#include "quorvane/core/base/unicode.hpp"

namespace quorvane::trigger_rules::detail {

namespace {

// ---------------------------------------------------------------------------
// Characters and words

bool is_blank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n'; }
bool is_line_end(char32_t c) { return c == U'\r' || c == U'\n'; }
bool is_quote(char32_t c) { return c == U'"' || c == U'\''; }
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// A word character is a letter of any script, a decimal digit or the
// underscore, so `missionÄ` is one word and `mission.` ends one.
bool is_word(char32_t c) {
    if (c < 0x80) return is_ascii_letter(c) || (c >= U'0' && c <= U'9') || c == U'_';
    if (c > 0x10FFFF || text::is_surrogate(c)) return false;
    const char* category = unicode::general_category(c);
    return category[0] == 'L' || (category[0] == 'N' && category[1] == 'd');
}

std::size_t skip_blanks(TextView t, std::size_t i) {
    while (i < t.size() && is_blank(t[i])) ++i;
    return i;
}

bool starts_at(TextView t, std::size_t i, TextView word) { return t.substr(i).starts_with(word); }

// `word` at i, ending at a word boundary (it starts after a non-word
// character only when the caller says so).
bool word_ends_at(TextView t, std::size_t i, TextView word) {
    return starts_at(t, i, word) && (i + word.size() == t.size() || !is_word(t[i + word.size()]));
}

// From i: optional blanks, then either a dot, optional blanks and the whole
// word `name`, or `[`, optional blanks, `name` between quote characters,
// optional blanks and `]`. `name` must start a word after the dot; in the
// bracket form the quote sets it apart.
bool field_access(TextView t, std::size_t i, TextView name) {
    i = skip_blanks(t, i);
    if (i >= t.size()) return false;
    if (t[i] == U'.') {
        i = skip_blanks(t, i + 1);
        return word_ends_at(t, i, name);
    }
    if (t[i] != U'[') return false;
    i = skip_blanks(t, i + 1);
    if (i >= t.size() || !is_quote(t[i]) || !starts_at(t, i + 1, name)) return false;
    i += 1 + name.size();
    if (i >= t.size() || !is_quote(t[i])) return false;
    i = skip_blanks(t, i + 1);
    return i < t.size() && t[i] == U']';
}

// A trigger-table reference: the letters `mission` (anywhere, also inside a
// longer word), then `.trig` ending at a word boundary or `["trig"]`.
bool has_trig_reference(TextView t) {
    static constexpr TextView MISSION = U"mission";
    for (std::size_t pos = t.find(MISSION); pos != TextView::npos; pos = t.find(MISSION, pos + 1)) {
        if (field_access(t, pos + MISSION.size(), U"trig")) return true;
    }
    return false;
}

// The length of the long bracket opener `[`, `=`*, `[` at i, or 0.
std::size_t long_open_at(TextView t, std::size_t i) {
    if (i >= t.size() || t[i] != U'[') return 0;
    std::size_t j = i + 1;
    while (j < t.size() && t[j] == U'=') ++j;
    return j < t.size() && t[j] == U'[' ? j + 1 - i : 0;
}

// The end of the long form whose opener of `open` characters starts at i:
// just after its closer, or the text's end when there is none.
std::size_t long_end(TextView t, std::size_t i, std::size_t open) {
    Text closer(open, U'=');
    closer.front() = U']';
    closer.back() = U']';
    const std::size_t at = t.find(closer, i + open);
    return at == TextView::npos ? t.size() : at + closer.size();
}

constexpr std::array<TextView, 8> ENV_WORDS = {U"_G",     U"_ENV",   U"getfenv", U"setfenv",
                                               U"rawget", U"rawset", U"debug",   U"package"};
constexpr std::array<TextView, 9> LOADER_WORDS = {U"loadstring", U"load",        U"loadfile",
                                                  U"dofile",     U"require",     U"dostring",
                                                  U"dostring_in", U"a_do_script", U"a_do_script_file"};

template <std::size_t N>
bool among(const std::array<TextView, N>& words, TextView w) {
    return std::find(words.begin(), words.end(), w) != words.end();
}

// `env` at [start, end) of blanked code is used for anything but member
// access: a field or method named `env` of another table, an index in
// brackets, an argument, an alias, a method call.
bool env_misused(TextView code, std::size_t start, std::size_t end) {
    std::size_t before = start;
    while (before > 0 && is_blank(code[before - 1])) --before;
    if (before > 0 && (code[before - 1] == U'.' || code[before - 1] == U':')) return true;
    std::size_t i = skip_blanks(code, end);
    if (i >= code.size() || code[i] != U'.') return true;
    i = skip_blanks(code, i + 1);
    return i >= code.size() || !(is_ascii_letter(code[i]) || code[i] == U'_');
}

// The blanked code holds the mission name, an environment, debug or loader
// word, or a misused `env`.
bool code_refuses(TextView code) {
    std::size_t i = 0;
    const std::size_t n = code.size();
    while (i < n) {
        if (!is_word(code[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < n && is_word(code[i])) ++i;
        const TextView word = code.substr(start, i - start);
        if (word == U"mission") {
            if (!field_access(code, i, U"result")) return true;
        } else if (word == U"env") {
            if (env_misused(code, start, i)) return true;
        } else if (among(ENV_WORDS, word) || among(LOADER_WORDS, word)) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Sites of the mission table

constexpr std::array<TextView, 4> CODE_PREDICATES = {U"a_do_script", U"a_do_script_file", U"c_predicate",
                                                     U"c_expression"};
constexpr std::array<TextView, 2> CODE_ACTIONS = {U"Script", U"ScriptFile"};

struct Site {
    TextView value;
    bool code = false;
};

struct Inherited {
    bool result_section = false;
    bool script = false;
    bool code_predicate = false;
};

const lua::LuaString* string_at(const lua::LuaTable& table, TextView key) {
    const lua::Node* v = table.value(key);
    return v == nullptr ? nullptr : v->as<lua::LuaString>();
}

bool is_code_key(const lua::KeyRef& key, const Inherited& facts) {
    if (key.is_text() && (key.text == U"id" || key.text == U"predicate")) return false;
    if (facts.code_predicate || facts.script || facts.result_section) return true;
    return key.is_text() && (key.text == U"command" || name_refs::_has_script_word(key.text));
}

// Walks one table: its own `id` and `predicate` strings join the facts its
// parent handed down. At the root, each entry's key is its section and the
// generated `trig` entry is passed over.
void collect_sites(const lua::LuaTable& table, Inherited facts, bool root, std::vector<Site>& out) {
    if (const lua::LuaString* id = string_at(table, U"id"); id && among(CODE_ACTIONS, id->value)) facts.script = true;
    if (const lua::LuaString* p = string_at(table, U"predicate"); p && among(CODE_PREDICATES, p->value))
        facts.code_predicate = true;
    for (const lua::TableEntry& e : table) {
        Inherited own = facts;
        if (root) {
            if (e.key.is_text() && e.key.text == U"trig") continue;
            own.result_section = e.key.is_text() && e.key.text == U"result";
        }
        if (const auto* s = e.value->as<lua::LuaString>()) {
            out.push_back({s->value, is_code_key(e.key, own)});
        } else if (const auto* t = e.value->as<lua::LuaTable>()) {
            collect_sites(*t, own, false, out);
        }
    }
}

// Every string of the mission table outside its `trig` entry.
std::vector<Site> mission_sites(const lua::LuaTable& root) {
    std::vector<Site> out;
    collect_sites(root, Inherited{}, true, out);
    return out;
}

// Every string value at any depth under a node, the node itself included.
void strings_under(const lua::Node& node, std::vector<TextView>& out) {
    if (const auto* s = node.as<lua::LuaString>()) {
        out.push_back(s->value);
    } else if (const auto* t = node.as<lua::LuaTable>()) {
        for (const lua::TableEntry& e : *t) strings_under(*e.value, out);
    }
}

// ---------------------------------------------------------------------------
// Members

bool ends_with_folded(TextView name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    const TextView tail = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char32_t c = tail[i];
        if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
        if (c != static_cast<unsigned char>(suffix[i])) return false;
    }
    return true;
}

constexpr std::array<std::string_view, 16> MEDIA_ENDINGS = {".jpg", ".jpeg", ".png", ".bmp", ".tga", ".dds",
                                                            ".gif", ".ogg",  ".wav", ".mp3", ".mp4", ".avi",
                                                            ".webm", ".pdf", ".ttf", ".otf"};

bool is_media_member(TextView name) {
    return std::any_of(MEDIA_ENDINGS.begin(), MEDIA_ENDINGS.end(),
                       [&](std::string_view ending) { return ends_with_folded(name, ending); });
}

TextView last_segment(TextView name) {
    const std::size_t slash = name.rfind(U'/');
    return slash == TextView::npos ? name : name.substr(slash + 1);
}

// `l10n/{locale}/dictionary` or `l10n/{locale}/mapResource` after an optional
// prefix ending in a slash; the locale holds no slash.
bool is_data_member(TextView name) {
    const TextView leaf = last_segment(name);
    if (leaf != U"dictionary" && leaf != U"mapResource") return false;
    if (name.size() == leaf.size()) return false;
    const TextView folder = name.substr(0, name.size() - leaf.size() - 1);
    const std::size_t slash = folder.rfind(U'/');
    const TextView locale = slash == TextView::npos ? TextView() : folder.substr(slash + 1);
    if (slash == TextView::npos || locale.empty()) return false;
    const TextView l10n = folder.substr(0, slash);
    return l10n == U"l10n" || l10n.ends_with(U"/l10n");
}

bool has_nul(std::string_view bytes) { return bytes.find('\0') != std::string_view::npos; }

bool is_precompiled(std::string_view bytes) { return bytes.starts_with("\x1bLua"); }

Text latin1(std::string_view bytes) {
    Text out;
    out.reserve(bytes.size());
    for (char b : bytes) out.push_back(static_cast<unsigned char>(b));
    return out;
}

// Member bytes as text: UTF-8 without a leading byte order mark, or, when
// they are not valid UTF-8, Latin-1 (one character per byte).
Text decoded(std::string_view bytes) {
    std::string_view body = bytes;
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    Text t = text::text_from_bytes(body);
    // Well-formed UTF-8 never decodes to a surrogate: any surrogate is an
    // escaped stray byte.
    if (std::any_of(t.begin(), t.end(), [](char32_t c) { return text::is_surrogate(c); })) return latin1(bytes);
    return t;
}

// The current text of a dictionary or map-resource member: its edited text
// when it was edited since opening, else its archive bytes decoded. A member
// the view cannot give as text is decoded from its bytes.
Text current_text(const archive::ArchiveMember& member, const triggers::MemberTextFn& member_text) {
    try {
        CompactText scratch;
        const CompactText& t = member_text(member.name, scratch);
        if (!t.empty() && t.front() == U'\uFEFF') return t.substr(1);
        return t.to_text();
    } catch (const quorvane::ValueError&) {
        return decoded(member.data);
    }
}

// The lower-case file names that map-resource tables name, or nothing when
// some map-resource member does not read as a table (then every member may
// be a script).
std::optional<std::set<Text>> script_targets(std::span<const archive::ArchiveMember> members,
                                             const triggers::MemberTextFn& member_text) {
    std::set<Text> targets;
    for (const archive::ArchiveMember& m : members) {
        if (m.is_dir() || last_segment(m.name) != U"mapResource") continue;
        std::shared_ptr<const lua::LuaDocument> doc;
        try {
            doc = lua::parse_document(current_text(m, member_text), "mapResource");
        } catch (const lua::LuaError&) {
            return std::nullopt;
        }
        for (const lua::TableEntry& e : doc->root()) {
            const auto* s = e.value->as<lua::LuaString>();
            if (s == nullptr) continue;
            const std::size_t cut = s->value.find_last_of(U"/\\");
            const TextView file = cut == TextView::npos ? s->value : s->value.substr(cut + 1);
            targets.insert(unicode::simple_lower(file));
        }
    }
    return targets;
}

bool is_script_member(TextView name, const std::optional<std::set<Text>>& targets) {
    if (!targets) return true;
    return ends_with_folded(name, ".lua") || targets->contains(unicode::simple_lower(last_segment(name)));
}

// A dictionary or map-resource member: each string entry judged as code when
// a code location names its key, else as text; then the whole text as text,
// so that a reference in a key or a comment counts too. A member that does
// not read as a table is judged as code whole.
bool dictionary_refuses(const archive::ArchiveMember& member, const std::set<Text>& script_keys,
                        const triggers::MemberTextFn& member_text) {
    const Text text = current_text(member, member_text);
    const char* root = member.name.ends_with(U"mapResource") ? "mapResource" : "dictionary";
    std::shared_ptr<const lua::LuaDocument> doc;
    try {
        doc = lua::parse_document(text, root);
    } catch (const lua::LuaError&) {
        return _refuses(text, true);
    }
    for (const lua::TableEntry& e : doc->root()) {
        const auto* s = e.value->as<lua::LuaString>();
        if (s == nullptr) continue;
        const bool code = e.key.is_text() && script_keys.contains(Text(e.key.text));
        if (_refuses(s->value, code)) return true;
    }
    return _refuses(text, false);
}

// The one-line list names the legacy loaders walk: `trig.conditions`,
// `trig.actions`, or `result.{side}.conditions` / `.actions`.
bool is_loader_list(TextView list) {
    if (list == U"trig.conditions" || list == U"trig.actions") return true;
    if (!list.starts_with(U"result.")) return false;
    list.remove_prefix(7);
    std::size_t i = 0;
    while (i < list.size() && list[i] >= U'a' && list[i] <= U'z') ++i;
    if (i == 0) return false;
    const TextView rest = list.substr(i);
    return rest == U".conditions" || rest == U".actions";
}

}  // namespace


Text _lua_code(TextView t) {
    Text out;
    out.reserve(t.size());
    std::size_t i = 0;
    const std::size_t n = t.size();
    while (i < n) {
        const char32_t c = t[i];
        if (c == U'-' && i + 1 < n && t[i + 1] == U'-') {
            const std::size_t body = i + 2;
            if (const std::size_t open = long_open_at(t, body)) {
                i = long_end(t, body, open);
            } else {
                i = body;
                while (i < n && !is_line_end(t[i])) ++i;
            }
            out.push_back(U' ');
        } else if (is_quote(c)) {
            std::size_t j = i + 1;
            while (j < n) {
                const char32_t d = t[j];
                if (d == U'\\') {
                    j += (j + 2 < n && t[j + 1] == U'\r' && t[j + 2] == U'\n') ? 3 : 2;
                } else if (d == c) {
                    ++j;
                    break;
                } else if (is_line_end(d)) {
                    break;
                } else {
                    ++j;
                }
            }
            i = std::min(j, n);
            out.push_back(U' ');
        } else if (const std::size_t open = long_open_at(t, i)) {
            i = long_end(t, i, open);
            out.push_back(U' ');
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

bool _is_legacy_loader(TextView text) {
    static constexpr TextView HEAD = U"for i,t in ipairs(mission.";
    static constexpr TextView MIDDLE = U") do mission.";
    static constexpr TextView TAIL = U"[i]=loadstring(t) end";
    if (!text.starts_with(HEAD)) return false;
    text.remove_prefix(HEAD.size());
    const std::size_t middle = text.find(MIDDLE);
    if (middle == TextView::npos) return false;
    const TextView list = text.substr(0, middle);
    if (!is_loader_list(list)) return false;
    text.remove_prefix(middle + MIDDLE.size());
    return text.size() == list.size() + TAIL.size() && text.starts_with(list) && text.ends_with(TAIL);
}

bool _refuses(TextView text, bool code) {
    if (has_trig_reference(text)) return true;
    if (!code) return false;
    return code_refuses(_lua_code(text));
}

bool _outside_references(const triggers::MissionView& view) {
    const lua::LuaTable& mission_root = view.document()->root();
    const std::span<const archive::ArchiveMember> members = view.members();
    const triggers::MemberTextFn& member_text = view.member_text_fn();
    const std::vector<Site> sites = mission_sites(mission_root);
    std::set<Text> script_keys;
    for (const Site& s : sites) {
        if (s.code) script_keys.emplace(s.value);
    }
    for (const Site& s : sites) {
        if (_refuses(s.value, s.code)) return true;
    }
    const std::optional<std::set<Text>> targets = script_targets(members, member_text);
    for (const archive::ArchiveMember& m : members) {
        if (m.is_dir() || m.name == archive::MISSION_MEMBER_NAME || is_media_member(m.name)) continue;
        if (is_data_member(m.name)) {
            if (dictionary_refuses(m, script_keys, member_text)) return true;
        } else if (editor::member_root_name(m.name)) {
            // A text member the editor may change (a `dictionary` or
            // `mapResource` outside a locale folder): read as it stands now.
            const Text text = current_text(m, member_text);
            const bool nul = text.find(U'\0') != Text::npos;
            if (is_script_member(m.name, targets)) {
                if (text.starts_with(U"\x1bLua") || nul || _refuses(text, true)) return true;
            } else if (!nul && has_trig_reference(text)) {
                return true;
            }
        } else if (is_script_member(m.name, targets)) {
            if (is_precompiled(m.data) || has_nul(m.data)) return true;
            if (_refuses(decoded(m.data), true)) return true;
        } else if (!has_nul(m.data)) {
            // Only a member holding the letters can hold a reference: large
            // attachments are not decoded for nothing.
            if (m.data.find("mission") != std::string::npos && has_trig_reference(decoded(m.data))) return true;
        }
    }
    return false;
}

bool _custom_refusal(const triggers::MissionView& view) {
    const lua::Node* trig = view.document()->root().value(U"trig");
    const auto* table = trig == nullptr ? nullptr : trig->as<lua::LuaTable>();
    if (table == nullptr) return false;
    for (const TextView key : {TextView(U"custom"), TextView(U"customStartup")}) {
        const lua::Node* section = table->value(key);
        if (section == nullptr) continue;
        std::vector<TextView> strings;
        strings_under(*section, strings);
        for (const TextView s : strings) {
            if (!_is_legacy_loader(s) && _refuses(s, true)) return true;
        }
    }
    return false;
}

}  // namespace quorvane::trigger_rules::detail

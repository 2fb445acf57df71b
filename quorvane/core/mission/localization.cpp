/*
 * Resolves the briefing texts of a mission for one locale, edits them in place and lists the
 * locale's map resources. Reading and editing both go through `resolve`, which walks FIELDS in
 * order and yields, at the same index, a description for callers and the Lua string node an edit
 * would replace. `describe_localization` hands out the descriptions and keeps them in the editor's
 * analysis slot. `apply_briefing` resolves afresh because it needs the nodes, turns each changed
 * text into a patch on the member that owns it, and commits all members in one call.
 */
#include "quorvane/core/mission/localization.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/quoted.hpp"

namespace quorvane::localization {

namespace {

using editor::EditorError;

using text::u8;

constexpr std::u32string_view MISSION = U"mission";

// `id` and `key` carry the same name in two character widths: `id` is matched against the ids of a
// batch, `key` looks the field up in the Lua root table.
struct FieldInfo {
    std::string_view id;
    std::u32string_view key;
    std::string_view label;
    bool multiline;
    std::size_t max_length;
};

// The position in this array is the common index of `Resolved::fields`, `Resolved::nodes` and the
// batch in `apply_briefing`. The order must also stay that of BRIEFING_FIELDS, which
// `describe_localization` promises to its callers.
constexpr std::array<FieldInfo, 5> FIELDS = {{
    {"descriptionText", U"descriptionText", "Briefing: situation / description", true, MAX_BRIEFING_CHARS},
    {"descriptionBlueTask", U"descriptionBlueTask", "Briefing: blue task", true, MAX_BRIEFING_CHARS},
    {"descriptionRedTask", U"descriptionRedTask", "Briefing: red task", true, MAX_BRIEFING_CHARS},
    {"descriptionNeutralsTask", U"descriptionNeutralsTask", "Briefing: neutral task", true, MAX_BRIEFING_CHARS},
    {"sortie", U"sortie", "Mission title (sortie)", false, MAX_TITLE_CHARS},
}};

// The result points into FIELDS itself, so `apply_briefing` can subtract `FIELDS.data()` from it
// to get the field's index. An unknown id gives nullptr.
const FieldInfo* field_info(std::string_view id) {
    for (const FieldInfo& f : FIELDS) {
        if (f.id == id) return &f;
    }
    return nullptr;
}

// A pure, case-sensitive prefix test: it does not ask whether the key exists in a dictionary, and
// the bare prefix counts as a reference too.
bool is_dictionary_reference(TextView value) { return value.starts_with(DICT_PREFIX_TEXT); }

// For example `JP` and `dictionary` give `l10n/JP/dictionary`. An empty leaf gives the directory
// prefix `l10n/JP/`, which `describe_resources` extends with a file name.
Text locale_member(std::string_view locale, std::string_view leaf) {
    return text::from_ascii("l10n/" + std::string(locale) + "/" + std::string(leaf));
}

// A member of exactly this name that is not a directory entry.
bool has_member(const editor::Editor& editor, TextView name) {
    const archive::ArchiveMember* member = editor.archive().member(name);
    return member != nullptr && !member->is_dir();
}

// Counts, over every value of the table at any depth, the string values
// equal to one of `wanted`. Only the few keys of the briefing are wanted, so
// no map of every dictionary reference of a large mission is built.
void count_wanted(const lua::LuaTable& table, std::map<Text, std::size_t>& wanted) {
    for (const lua::TableEntry& entry : table) {
        if (const auto* s = entry.value->as<lua::LuaString>()) {
            // `resolve` puts only prefixed strings into `wanted`, so skipping the others loses no
            // match and spares building a Text for each ordinary string.
            if (!is_dictionary_reference(s->value)) continue;
            if (auto it = wanted.find(Text(s->value)); it != wanted.end()) ++it->second;
        } else if (const auto* t = entry.value->as<lua::LuaTable>()) {
            count_wanted(*t, wanted);
        }
    }
}

void count_all(const lua::LuaTable& table, std::map<Text, std::size_t>& counts) {
    for (const lua::TableEntry& entry : table) {
        if (const auto* s = entry.value->as<lua::LuaString>()) {
            if (is_dictionary_reference(s->value)) ++counts[Text(s->value)];
        } else if (const auto* t = entry.value->as<lua::LuaTable>()) {
            count_all(*t, counts);
        }
    }
}

// The records of one locale and, for each editable field, the string node
// an edit replaces (nullptr otherwise). The documents are kept so that the
// nodes stay valid.
struct Resolved {
    std::vector<BriefingField> fields;
    std::vector<const lua::LuaString*> nodes;
    std::shared_ptr<const lua::LuaDocument> mission;
    std::optional<Dictionary> dictionary;
};

// Never refuses for a single field; a field that cannot be edited gets a reason and a null node
// instead. The key counts must be complete before the second loop, which decides from them whether
// a dictionary entry belongs to one field alone.
Resolved resolve(const editor::Editor& editor, const std::string& locale) {
    Resolved out;
    out.mission = editor.document();
    const lua::LuaTable& root = out.mission->root();

    std::map<Text, std::size_t> counts;
    for (const FieldInfo& info : FIELDS) {
        const auto* s = root.value(info.key) ? root.value(info.key)->as<lua::LuaString>() : nullptr;
        // Two fields with the same key share one counter, since `emplace` leaves an existing entry
        // alone. The count starts at zero because `count_wanted` walks the root and meets the
        // fields' own values as well.
        if (s != nullptr && is_dictionary_reference(s->value)) counts.emplace(Text(s->value), 0);
    }
    if (!counts.empty()) count_wanted(root, counts);

    for (const FieldInfo& info : FIELDS) {
        BriefingField f;
        f.field = std::string(info.id);
        f.label = std::string(info.label);
        f.locale = locale;
        f.multiline = info.multiline;
        f.max_length = info.max_length;
        const lua::LuaString* node = nullptr;
        const lua::TableEntry* entry = root.get(info.key);
        if (entry == nullptr) {
            f.source = FieldSource::missing;
            f.path = {lua::LuaKey(info.key)};
            f.read_only_reason = "Field does not exist in the mission; this stage does not create fields";
        } else if (const auto* s = entry->value->as<lua::LuaString>(); s == nullptr) {
            f.source = FieldSource::unsupported;
            f.member = Text(MISSION);
            f.path = {lua::LuaKey(info.key)};
            f.read_only_reason = "Existing value is not a string and stays read-only";
        } else if (!is_dictionary_reference(s->value)) {
            f.source = FieldSource::direct;
            f.member = Text(MISSION);
            f.path = {lua::LuaKey(info.key)};
            f.value = Text(s->value);
            node = s;
        } else {
            const Text key(s->value);
            // The dictionary is parsed at the first field that refers to it and reused for the
            // rest, so a mission with only direct strings never reads it.
            if (!out.dictionary) out.dictionary = _dictionary(editor, locale);
            const Dictionary& dict = *out.dictionary;
            f.source = FieldSource::dictionary;
            f.member = dict.member;
            f.path = {lua::LuaKey(key)};
            f.key = key;
            const lua::TableEntry* item = dict.document ? dict.document->root().get(TextView(key)) : nullptr;
            const auto* text = item != nullptr ? item->value->as<lua::LuaString>() : nullptr;
            // This test has to come before `item == nullptr`: without a document `item` is null as
            // well, and the reader would be told of a missing key instead of the unreadable
            // dictionary.
            if (!dict.document) {
                f.read_only_reason = dict.reason;
            } else if (item == nullptr) {
                f.read_only_reason = "Dictionary key is missing in locale " + locale + "; keys are never invented";
            } else if (text == nullptr) {
                f.read_only_reason = "Dictionary entry is not a string and stays read-only";
            } else {
                // The value is set before the checks for chains and sharing, so a field that ends
                // up read-only still shows its text.
                f.value = Text(text->value);
                // `uses` includes the field's own reference. A key used by `sortie` and one other
                // string gives 2, so the field is read-only and the message speaks of 1 other
                // string. This also keeps two fields of one batch from patching the same node.
                const std::size_t uses = counts[key];
                if (is_dictionary_reference(text->value)) {
                    f.read_only_reason = "Chained dictionary references are unsupported";
                } else if (uses > 1) {
                    f.read_only_reason = "Dictionary key is shared by " + std::to_string(uses - 1) +
                                         " other mission string(s); editing it would change them too";
                } else {
                    node = text;
                }
            }
        }
        // Both lists grow by one entry in each pass, also for read-only fields; `apply_briefing`
        // indexes them by the position in FIELDS.
        out.fields.push_back(std::move(f));
        out.nodes.push_back(node);
    }
    return out;
}

}  // namespace

std::string_view to_text(FieldSource source) {
    switch (source) {
        case FieldSource::direct:
            return "direct";
        case FieldSource::dictionary:
            return "dictionary";
        case FieldSource::missing:
            return "missing";
        case FieldSource::unsupported:
            return "unsupported";
    }
    return "unsupported";
}

// The public calls that take a locale run this first, before the name becomes part of a member
// path.
std::string _check_locale(std::string_view locale) {
    if (!editor::matches_locale(locale)) {
        refuse<EditorError>("Locale must be a plain directory name such as DEFAULT or JP");
    }
    return std::string(locale);
}

namespace {

// Parses a member's current text under its root name; LuaError passes
// through, an unreadable member refuses as Editor::member_text does.
std::shared_ptr<const lua::LuaDocument> _parse_member(const editor::Editor& editor, TextView member,
                                                      std::string_view root_name) {
    return lua::parse_document(editor.member_text(member), root_name);
}

}  // namespace

// Does not check the locale itself; callers pass one that went through `_check_locale`, or a fixed
// name. Failure is returned rather than thrown: `document` stays null and `reason` tells why, so
// `resolve` can show it as the read-only reason.
Dictionary _dictionary(const editor::Editor& editor, std::string_view locale) {
    Dictionary out;
    out.member = locale_member(locale, "dictionary");
    if (!has_member(editor, out.member)) {
        out.reason = "Locale " + std::string(locale) +
                     " has no dictionary member; this stage does not create locale files";
        return out;
    }
    try {
        out.document = _parse_member(editor, out.member, "dictionary");
    } catch (const lua::LuaError& e) {
        out.reason = u8(out.member) + ": not a parseable dictionary table: " + e.what();
    } catch (const EditorError& e) {
        out.reason = e.what();
    }
    return out;
}

// Enters each key with an empty placeholder, then fills it or erases it. Repeated names collapse
// into one entry, and names that are not keys are left out of the result. With the entry `Alpha`
// under `DictKey_GroupName_1`, the result maps that key to `Alpha`.
std::map<Text, Text> shown_key_texts(const editor::Editor& editor, const std::vector<Text>& names) {
    const auto is_key = [](TextView name) { return name.starts_with(DICT_PREFIX_TEXT); };
    std::map<Text, Text> texts;
    for (const Text& name : names)
        if (is_key(name)) texts.emplace(name, Text());
    if (texts.empty()) return texts;
    const Dictionary dictionary = _dictionary(editor, "DEFAULT");
    // Returns a fresh empty map because `texts` still holds the placeholders, which would pass for
    // real, empty names.
    if (!dictionary.document) return {};
    const lua::LuaTable& root = dictionary.document->root();
    for (auto it = texts.begin(); it != texts.end();) {
        const lua::TableEntry* entry = root.get(TextView(it->first));
        const auto* value = entry != nullptr ? entry->value->as<lua::LuaString>() : nullptr;
        if (value == nullptr || is_key(value->value)) {
            // `erase` returns the following position, so the iterator is advanced by hand only for
            // entries that are kept.
            it = texts.erase(it);
        } else {
            it->second = Text(value->value);
            ++it;
        }
    }
    return texts;
}

// With one name the map holds at most one entry. A dictionary entry that is an empty string is
// shown as empty; the key itself is shown only when no text was found.
Text shown_name(const editor::Editor& editor, const Text& name) {
    std::map<Text, Text> texts = shown_key_texts(editor, {name});
    return texts.empty() ? name : std::move(texts.begin()->second);
}

std::map<Text, std::size_t> _reference_counts(const lua::LuaTable& root) {
    std::map<Text, std::size_t> counts;
    count_all(root, counts);
    return counts;
}

// The order of the checks decides which refusal is seen: length, then surrogates in the whole
// text, then control characters, then the key prefix. The text is returned as given, without
// trimming or newline conversion.
Text _validate_text(const BriefingField& field, TextView text) {
    const std::string& label = field.label;
    if (text.size() > field.max_length)
        refuse<EditorError>(label + ": at most " + std::to_string(field.max_length) + " characters");
    for (char32_t c : text) {
        if (text::is_surrogate(c) || c > 0x10FFFF) {
            refuse<EditorError>(label + ": text contains invalid surrogate characters");
        }
    }
    for (char32_t c : text) {
        // Covers the ASCII controls, DEL and the range 128 to 159. A carriage return is refused
        // even in a multi-line field, so a text with CR LF line ends has to be converted before it
        // gets here.
        const bool control = c < 32 || c == 127 || (c >= 128 && c <= 159);
        if (!control) continue;
        if (field.multiline && (c == U'\n' || c == U'\t')) continue;
        refuse<EditorError>(label + ": control characters are not permitted" +
               (field.multiline ? " (newline and tab are allowed)" : " (single line)"));
    }
    // Such a text would be taken for a reference at the next read, and the field would no longer
    // show what was entered.
    if (is_dictionary_reference(text)) {
        const std::string where = field.source == FieldSource::direct ? "a direct string" : "dictionary text";
        refuse<EditorError>(label + ": text must not begin with DictKey_; " + where +
               " stays plain text and references are never created or retargeted here");
    }
    return Text(text);
}

// The set removes duplicates and sorts. From `EN`, `DEFAULT` and `AR` it gives `AR`, `DEFAULT`,
// `EN`; taking `DEFAULT` out and putting it in front yields `DEFAULT`, `AR`, `EN`. A locale that
// has only a `mapResource` member is not listed.
std::vector<std::string> available_locales(const editor::Editor& editor) {
    std::set<std::string> found;
    for (const archive::ArchiveMember& member : editor.archive().members()) {
        if (member.is_dir()) continue;
        const auto root = editor::member_root_name(TextView(member.name));
        if (!root || *root != "dictionary") continue;
        const auto locale = editor::member_locale(u8(member.name));
        if (locale) found.insert(*locale);
    }
    std::vector<std::string> out;
    if (found.erase("DEFAULT") > 0) out.emplace_back("DEFAULT");
    out.insert(out.end(), found.begin(), found.end());
    return out;
}

namespace {

thread_local std::uint64_t reads_here = 0;

// The fields read at one revision, by locale.
struct DescribedFields {
    std::mutex mutex;
    std::map<std::string, std::vector<BriefingField>, std::less<>> by_locale;
};

}  // namespace

std::uint64_t detail::localization_reads_on_this_thread() { return reads_here; }

std::vector<BriefingField> describe_localization(const editor::Editor& editor, std::string_view locale) {
    const std::string checked = _check_locale(locale);
    // The slot stores a `shared_ptr<void>`, and the cast back is unchecked, so nothing but
    // DescribedFields may ever be put into this slot.
    const auto kept = std::static_pointer_cast<DescribedFields>(editor.analysis(
        editor::Editor::AnalysisSlot::localization,
        [] { return std::static_pointer_cast<void>(std::make_shared<DescribedFields>()); }));
    {
        std::lock_guard lock(kept->mutex);
        if (const auto found = kept->by_locale.find(checked); found != kept->by_locale.end()) return found->second;
    }
    // The lock is not held while resolving, so two threads may both read the same locale.
    // `try_emplace` then keeps the first result, and each thread returns its own equal copy.
    ++reads_here;
    std::vector<BriefingField> fields = resolve(editor, checked).fields;
    std::lock_guard lock(kept->mutex);
    kept->by_locale.try_emplace(checked, fields);
    return fields;
}

// Nothing reaches the editor before `commit_members`, so a refusal at an earlier field, key or
// text leaves it as it was. An empty batch returns false, but only after the locale has been
// checked.
bool apply_briefing(editor::Editor& editor, const BriefingChanges& changes, std::string_view locale) {
    const std::string checked = _check_locale(locale);
    if (changes.empty()) return false;
    // One entry per field: the first place, the last text.
    std::vector<std::pair<std::size_t, const Text*>> batch;
    for (const auto& [id, text] : changes) {
        const FieldInfo* info = field_info(id);
        if (info == nullptr) refuse<EditorError>("Unknown briefing field: " + quoted::quote_text(std::string_view(id)));
        const auto at = static_cast<std::size_t>(info - FIELDS.data());
        auto same = std::find_if(batch.begin(), batch.end(), [&](const auto& b) { return b.first == at; });
        if (same == batch.end()) {
            batch.emplace_back(at, &text);
        } else {
            same->second = &text;
        }
    }

    // Has to outlive the loop below: it owns the parsed documents into which the nodes point.
    const Resolved resolved = resolve(editor, checked);
    // Patches per member, `mission` first.
    std::map<Text, std::vector<lua::Patch>> patches;
    std::size_t changed = 0;
    for (const auto& [at, text] : batch) {
        const BriefingField& field = resolved.fields[at];
        // Comes before the comparison with the current value, so a read-only field is refused even
        // when the new text equals the old one.
        if (!field.editable()) refuse<EditorError>(field.label + ": " + field.read_only_reason);
        if (field.value && *field.value == *text) continue;
        const Text valid = _validate_text(field, *text);
        const lua::LuaString* node = resolved.nodes[at];
        // An editable field stored outside `mission` was found in the dictionary, so
        // `resolved.dictionary` and its document are set here.
        const lua::LuaDocument& owner = *field.member == MISSION ? *resolved.mission : *resolved.dictionary->document;
        patches[*field.member].push_back(lua::node_patch(owner, node, lua::lua_quote(valid)));
        ++changed;
    }
    if (changed == 0) return false;

    editor::MemberChanges texts;
    auto add = [&](const Text& member, std::vector<lua::Patch>& list) {
        // The batch follows the caller's order, not the order in the file, so the patches are
        // sorted by their start before they are applied together.
        std::sort(list.begin(), list.end(), [](const lua::Patch& a, const lua::Patch& b) { return a.start < b.start; });
        texts.emplace_back(member, lua::apply_patches(editor.member_text(member), list));
    };
    // The map would yield `l10n/...` before `mission`, as it sorts by name, so the mission member
    // is added on its own first and skipped in the loop.
    if (auto it = patches.find(Text(MISSION)); it != patches.end()) add(it->first, it->second);
    for (auto& [member, list] : patches) {
        if (member != MISSION) add(member, list);
    }
    return editor.commit_members(std::move(texts),
                                 "Edit briefing (" + checked + "): " + std::to_string(changed) + " field(s)");
}

// No value means that the member is absent; an empty list means that it is there but holds no
// entries.
std::optional<std::vector<ResourceEntry>> describe_resources(const editor::Editor& editor, std::string_view locale) {
    const std::string checked = _check_locale(locale);
    const Text member = locale_member(checked, "mapResource");
    if (!has_member(editor, member)) return std::nullopt;
    std::shared_ptr<const lua::LuaDocument> document;
    try {
        document = _parse_member(editor, member, "mapResource");
    } catch (const lua::LuaError& e) {
        refuse<EditorError>(u8(member) + ": not a parseable mapResource table: " + e.what());
    }
    std::vector<ResourceEntry> rows;
    for (const lua::TableEntry& entry : document->root()) {
        ResourceEntry row;
        row.locale = checked;
        row.key = entry.key.is_text() ? Text(entry.key.text) : lua::format_number(entry.key.number);
        const auto* s = entry.value->as<lua::LuaString>();
        if (s == nullptr) {
            row.note = "Resource value is not a string";
        } else {
            const TextView name = s->value;
            row.file_name = Text(name);
            // The name must be a single path component; one with a separator, or a dot name, would
            // otherwise be joined to a path outside the locale's own level. Such a row keeps its
            // `file_name` and gets the same note as an absent attachment.
            const bool plain = !name.empty() && name != U"." && name != U".." &&
                               name.find(U'/') == TextView::npos && name.find(U'\\') == TextView::npos;
            if (plain) {
                // The file name is appended as Text because `locale_member` builds its result from
                // narrow ASCII strings. `map.png` under `JP` becomes `l10n/JP/map.png`.
                Text attachment = locale_member(checked, "");
                attachment += name;
                if (has_member(editor, attachment)) {
                    row.member = std::move(attachment);
                    row.present = true;
                }
            }
            if (!row.present) row.note = "Attachment is not present under this locale";
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace quorvane::localization

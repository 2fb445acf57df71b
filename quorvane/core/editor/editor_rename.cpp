// Renames of groups and units, and the radio frequency of aircraft groups.
//
// Each edit runs every check before it builds its patches, and the reference
// scan (the most expensive check) last, so a refusal never changes anything
// and a cheap refusal never pays for a scan.
#include "quorvane/core/editor/editor_rename.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/editor/editor_internal.hpp"
#include "quorvane/core/editor/name_refs.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/base/unicode.hpp"

namespace quorvane::editor {

namespace {

using detail::u8;

// Compared with `name.size()`, so it counts code points (a `TextView` holds `char32_t` units), not
// the bytes of the name's UTF-8 form.
constexpr std::size_t MAX_NAME_CHARS = 120;
constexpr TextView DICT_KEY_PREFIX = U"DictKey_";
const char* const ARROW = " \u2192 ";

bool is_dict_key(TextView name) { return name.starts_with(DICT_KEY_PREFIX); }

// 0 for AM, 1 for FM; a boolean is no integer here.
int read_modulation(const Value& modulation) {
    // Texts match exactly, so "am" is refused like any unknown word. A value held as neither a
    // text nor an integer reaches the refusal below as well.
    if (const auto* t = std::get_if<Text>(&modulation)) {
        if (*t == U"AM") return 0;
        if (*t == U"FM") return 1;
    } else if (const auto* i = std::get_if<mpz_class>(&modulation)) {
        if (*i == 0) return 0;
        if (*i == 1) return 1;
    }
    refuse<EditorError>("Modulation must be AM or FM");
}

// The string literal of a table's `name`, or nullptr when it is missing or
// not a string.
const lua::LuaString* name_literal(const lua::LuaTable& table) {
    // The node is returned rather than its text, because a rename also needs the literal's place
    // in the source to patch it.
    const lua::Node* node = table.value(U"name");
    return node != nullptr ? node->as<lua::LuaString>() : nullptr;
}

}  // namespace

bool FrequencyBand::contains(const decimal::Decimal& mhz) const {
    const auto mhz_of = [](std::int64_t khz) {
        // The exponent -3 turns whole kHz into exact MHz: 87975 becomes 87.975. No binary fraction
        // is involved, so a frequency equal to a bound compares as equal.
        return decimal::Decimal::from_parts(false, mpz_class(static_cast<long>(khz)), -3);
    };
    return mhz_of(low_khz) <= mhz && mhz <= mhz_of(high_khz);
}

bool in_bands(std::span<const FrequencyBand> bands, const decimal::Decimal& mhz) {
    // Each band is tested by itself, so the gap between two bands stays outside: 150 MHz lies in
    // neither AM band. An empty list of bands contains nothing.
    return std::any_of(bands.begin(), bands.end(), [&](const FrequencyBand& b) { return b.contains(mhz); });
}

// The product by the number of steps per MHz is exact, so its being integral
// is the remainder of the division by the step being zero.
bool on_frequency_step(const decimal::Decimal& mhz) {
    // Guards the integer division in the next line: a step that did not divide 1000 would be
    // truncated there and give a wrong multiplier.
    static_assert(1000 % FREQUENCY_STEP == 0);
    // With a step of 25 kHz the factor is 40: 118.025 MHz gives 4721 and passes, 118.03 MHz gives
    // 4721.2 and does not.
    return (mhz * decimal::Decimal(1000 / FREQUENCY_STEP)).is_integral();
}

void check_new_name(TextView name) {
    // The length test below sets only the upper limit, so refusing the empty name rests on this
    // call.
    const bool blank = unicode::is_blank(name);
    // A value above U+10FFFF is no character at all and could not be written.
    const bool bad_char = std::any_of(name.begin(), name.end(), [](char32_t c) {
        return c < 0x20 || text::is_surrogate(c) || c > 0x10FFFF;
    });
    if (blank || name.size() > MAX_NAME_CHARS || bad_char)
        refuse<EditorError>("Name must be 1\u2013120 characters without control characters");
}

std::string detail::check_name_references(const Editor& editor, TextView old_name, TextView new_name,
                                          bool acknowledge) {
    // The order matters: the results are taken by position below, the first as "old" and the
    // second as "new".
    const Text names[] = {Text(old_name), Text(new_name)};
    std::vector<name_refs::NameReferenceScan> found = name_refs::scan_names(editor, names);
    NameReferenceError::Scans scans;
    scans.emplace("old", std::move(found[0]));
    scans.emplace("new", std::move(found[1]));
    if (!scans.at("old").blocked() && !scans.at("new").blocked()) return {};
    if (!acknowledge) throw NameReferenceError(std::move(scans));
    // The callers append this to the label of the undo step, so the history shows that the rename
    // went ahead despite blocking references.
    return " (script references not updated)";
}

std::vector<detail::UnitDeclaration> detail::unit_declarations(const Editor& editor) {
    std::vector<UnitDeclaration> out;
    for (const GroupInfo& group : editor.groups()) {
        const lua::LuaTable* units = _table(group.node.get(), U"units");
        if (units == nullptr) continue;
        for (const lua::TableEntry& entry : *units) {
            const auto* unit = entry.value->as<lua::LuaTable>();
            if (unit == nullptr) continue;
            // The pointer aims at the unit but shares ownership with the group's node, so a
            // declaration stays valid after the list of groups it was read from is gone.
            out.push_back({group.selector, entry.key.to_key(), std::shared_ptr<const lua::LuaTable>(group.node, unit)});
        }
    }
    return out;
}

bool rename_group(Editor& editor, const GroupRef& selector, TextView name, bool acknowledge_references) {
    check_new_name(name);
    const GroupInfo group = editor.select_groups(std::span<const GroupRef>(&selector, 1)).front();
    for (const GroupInfo& other : editor.groups()) {
        // Names first: they differ far more often than paths and compare cheaper.
        if (other.name == name && other.selector != group.selector) refuse<EditorError>("Group name is already in use");
    }
    const lua::LuaString* current = name_literal(*group.node);
    if (current == nullptr) refuse<EditorError>("Existing group name must be a string");
    // Both directions are refused: replacing a dictionary key with plain text, and turning plain
    // text into a key.
    if (is_dict_key(current->value) || is_dict_key(name))
        refuse<EditorError>("Localized names require coordinated dictionary editing");
    std::string suffix;
    // An unchanged name leaves no reference behind, so the scan is skipped. The patch is still
    // built, and the commit decides whether anything changed.
    if (current->value != name) {
        suffix = detail::check_name_references(editor, current->value, name, acknowledge_references);
    }
    // The range covers the whole literal, and `lua_quote` supplies its replacement. The offsets
    // belong to the current document, so they must be read before the commit.
    const lua::Patch patch{editor.document()->start(current), editor.document()->end(current), lua::lua_quote(name)};
    return editor.commit_patches(std::span<const lua::Patch>(&patch, 1),
                                 "Rename " + u8(group.name) + ARROW + u8(name) + suffix);
}

bool rename_unit(Editor& editor, const GroupRef& selector, const lua::LuaKey& unit_key, TextView name,
                 bool acknowledge_references) {
    check_new_name(name);
    const GroupInfo group = editor.select_groups(std::span<const GroupRef>(&selector, 1)).front();
    const lua::LuaTable* units = _table(group.node.get(), U"units");
    // A missing `units` table, an unknown key and an entry that is not a table all end as a null
    // `unit` and share one refusal.
    const lua::TableEntry* entry = units != nullptr ? units->get(unit_key) : nullptr;
    const lua::LuaTable* unit = entry != nullptr ? entry->value->as<lua::LuaTable>() : nullptr;
    if (unit == nullptr) refuse<EditorError>("Unit is missing or not a table");
    const lua::LuaString* current = name_literal(*unit);
    if (current == nullptr) refuse<EditorError>("Existing unit name must be a string");
    if (is_dict_key(current->value) || is_dict_key(name))
        refuse<EditorError>("Localized names require coordinated dictionary editing");
    for (const GroupInfo& other : editor.groups()) {
        // No group is exempt, not even the unit's own, so a unit cannot take its group's name.
        if (other.name == name) refuse<EditorError>("Name is already used by a group");
    }
    for (const detail::UnitDeclaration& other : detail::unit_declarations(editor)) {
        // Both parts are needed to recognise the unit itself: a key is unique only within its
        // group's `units` table, so unit 1 of another group must still be compared.
        if (other.group == group.selector && other.key == unit_key) continue;
        const lua::LuaString* other_name = name_literal(*other.unit);
        // Units without a string name cannot clash and are passed over.
        if (other_name != nullptr && other_name->value == name) refuse<EditorError>("Unit name is already in use");
    }
    std::string suffix;
    if (current->value != name) {
        suffix = detail::check_name_references(editor, current->value, name, acknowledge_references);
    }
    const lua::Patch patch{editor.document()->start(current), editor.document()->end(current), lua::lua_quote(name)};
    return editor.commit_patches(std::span<const lua::Patch>(&patch, 1),
                                 "Rename unit " + u8(current->value) + ARROW + u8(name) + suffix);
}

bool set_frequency(Editor& editor, std::span<const GroupRef> selectors, const Value& value, std::string_view unit,
                   const Value& modulation) {
    const std::vector<GroupInfo> selected = editor.select_groups(selectors);
    decimal::Decimal mhz = _number(value, "Frequency");
    if (unit == "kHz") {
        // Everything after this works in MHz: 251000 kHz goes on as 251.
        mhz = decimal::Decimal::divide(mhz, decimal::Decimal(1000), 200);
    } else if (unit != "MHz") {
        refuse<EditorError>("Frequency unit must be MHz or kHz");
    }
    const int mode = read_modulation(modulation);
    // The two arrays differ in length and so in type; converting one arm to a span gives the
    // conditional a common type.
    const std::span<const FrequencyBand> bands = mode == 0 ? std::span<const FrequencyBand>(AM_BANDS) : FM_BANDS;
    // The modulation picks the bands, so 121.5 MHz is accepted as AM but refused as FM.
    if (!in_bands(bands, mhz))
        refuse<EditorError>(
            "Frequency is outside this application radio profile (FM 30\u201387.975; AM 118\u2013136.975 or "
            "225\u2013399.975 MHz)");
    if (!on_frequency_step(mhz)) refuse<EditorError>("Frequency must use a 0.025 MHz (25 kHz) step");

    const Text frequency_text = lua::format_decimal(mhz);
    const Text modulation_text = mode == 0 ? Text(U"0") : Text(U"1");
    std::vector<lua::Patch> patches;
    patches.reserve(selected.size() * 2);
    for (const GroupInfo& group : selected) {
        // A refusal here, even at the last group, drops the patches gathered so far. Nothing has
        // been committed yet, so no group is left changed alone.
        if (!group.radio_reason.empty()) refuse<EditorError>(u8(group.name) + ": " + group.radio_reason);
        // An empty radio reason means both values are numbers.
        const lua::Node* frequency = group.node->value(U"frequency");
        const lua::Node* mod = group.node->value(U"modulation");
        // Patches follow the selection, and `modulation` may stand before `frequency` in the
        // source, so the list is not necessarily in text order. All offsets refer to the same
        // unchanged document.
        patches.push_back({editor.document()->start(frequency), editor.document()->end(frequency), frequency_text});
        patches.push_back({editor.document()->start(mod), editor.document()->end(mod), modulation_text});
    }
    // One commit carries all groups, so a single undo step reverts them together.
    return editor.commit_patches(patches, "Set radio for " + std::to_string(selected.size()) +
                                              " group(s): " + u8(frequency_text) + " MHz " + (mode == 0 ? "AM" : "FM"));
}

}  // namespace quorvane::editor

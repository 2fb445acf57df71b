/*
 * Reads the `Radio` table of mission units into a model where each radio and channel is either
 * editable or carries a reason, then turns requested frequencies into text patches. Reading first
 * scans the mission for the lowest and highest stored value per radio key, and every new frequency
 * is later held against that range. The two apply functions share one order: compare the expected
 * text, reject malformed or repeated changes, select the group, read the units, collect patches,
 * commit once. Refusals are thrown as EditorError before the commit, so a refused request writes
 * nothing. The model and its node pointers describe the document as it was read, so they are used
 * up before the commit.
 */
#include "quorvane/core/edits/radio_presets.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/unicode.hpp"
#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/edits/key_order.hpp"
#include "quorvane/core/editor/editor_base.hpp"

namespace quorvane::radio_presets {

namespace {

using decimal::Decimal;
using editor::EditorError;
using key_order::in_key_order;
using key_order::key_text;

using text::u8;

// AM_BANDS may hold several bands and a value in one of them is enough, so 124 and 251 both count
// as AM.
bool in_am(const Decimal& value) { return editor::in_bands(AM_BANDS, value); }
bool in_fm(const Decimal& value) { return editor::in_bands(FM_BANDS, value); }

// An observed bound as it appears in a refusal: the plain literal, or the
// short scientific form when the plain one would be too long (another unit
// may store a channel such as 1e-2000); a refusal text never fails itself.
std::string bound_text(const Decimal& value) {
    try {
        return u8(lua::format_decimal(value));
    } catch (const ValueError&) {
        return value.to_sci_string();
    }
}

bool is_positive_integer(const lua::KeyRef& key) { return key.is_integer() && key.number >= 1; }

// The exact MHz value of a stored number; absent when it is not a finite
// number.
std::optional<Decimal> stored_mhz(const lua::Node* node, const lua::LuaDocument& document) {
    // The double serves only to reject infinities and NaN. The value returned comes from the
    // document as an exact decimal, so the comparisons and step checks that follow are free of
    // binary rounding.
    if (node == nullptr || !node->is_number() || !std::isfinite(node->as<lua::LuaNumber>()->value)) return std::nullopt;
    return lua::exact_decimal(node, document);
}

bool category_has_radios(std::string_view category) {
    return std::find(RADIO_CATEGORIES.begin(), RADIO_CATEGORIES.end(), category) != RADIO_CATEGORIES.end();
}

using Observed = std::map<lua::LuaKey, Range>;

// The (lowest, highest) stored MHz per radio key over every unit of this type
// in groups of this category.
Observed observed_ranges(const lua::LuaDocument& document, TextView unit_type, std::string_view category) {
    // The edited unit is part of its own scan, so a radio with at least one finite stored channel
    // has a range. Values 124, 305 and 251 under one radio key give (124, 305). Since the range
    // follows the current document, changing the only channel that holds 305 lowers the upper
    // bound for the next read.
    Observed observed;
    catalog::walk_mission(document.root(), [&](const catalog::MissionGroupRef& ref) {
        if (ref.category != category) return true;
        const lua::LuaTable* units = editor::_table(ref.group, U"units");
        if (units == nullptr) return true;
        for (const lua::TableEntry& unit_entry : *units) {
            if (!unit_entry.value->is_table()) continue;
            const auto& unit = *unit_entry.value->as<lua::LuaTable>();
            const std::optional<Text> type = editor::string_value(&unit, U"type");
            // Types are compared as exact text, and a unit without a text type contributes to no
            // range.
            if (!type || *type != unit_type) continue;
            const lua::LuaTable* radio = editor::_table(&unit, U"Radio");
            if (radio == nullptr) continue;
            for (const lua::TableEntry& radio_entry : *radio) {
                const lua::LuaTable* channels = editor::_table(radio_entry.value, U"channels");
                if (channels == nullptr) continue;
                for (const lua::TableEntry& channel : *channels) {
                    const std::optional<Decimal> mhz = stored_mhz(channel.value, document);
                    // A channel without a finite number is left out on its own; its neighbours
                    // still count.
                    if (!mhz) continue;
                    const lua::LuaKey key = radio_entry.key.to_key();
                    auto found = observed.find(key);
                    if (found == observed.end()) {
                        // The first value found is both bounds, so a radio seen with a single
                        // frequency has a range of exactly that value.
                        observed.emplace(key, Range{*mhz, *mhz});
                    } else {
                        if (*mhz < found->second.first) found->second.first = *mhz;
                        if (found->second.second < *mhz) found->second.second = *mhz;
                    }
                }
            }
        }
        return true;
    });
    return observed;
}

// One unit read, with the stored number node of every editable channel.
struct UnitRead {
    // The node pointers do not own anything: they point into the document tree that was read and
    // are good only for that document. They are kept beside the presets so that the model handed
    // to callers carries no pointers into the tree.
    RadioPresets presets;
    std::map<std::pair<lua::LuaKey, lua::LuaKey>, const lua::Node*> nodes;
};

// Collects the modulation and name problems separately and reports one of them at the end, so the
// channel still carries whatever could be read even when it is not editable.
RadioChannel read_channel(const lua::LuaKey& radio, const lua::TableEntry& entry, const lua::LuaTable* modulations,
                          const lua::LuaTable* names, const lua::LuaDocument& document) {
    RadioChannel channel;
    channel.radio = radio;
    channel.channel = entry.key.to_key();
    channel.mhz = stored_mhz(entry.value, document);
    std::string modulation_reason;
    // A missing entry and a bad one differ. Without an entry the modulation stays absent and the
    // channel can be editable, with check_frequency falling back on the band of the current value;
    // an entry that is neither 0 nor 1 blocks the channel.
    if (modulations != nullptr && modulations->contains(entry.key)) {
        const lua::Node* node = modulations->value(entry.key);
        const std::optional<Decimal> value = stored_mhz(node, document);
        if (value && (*value == Decimal(0) || *value == Decimal(1))) {
            channel.modulation = value->is_zero() ? MODULATION_AM : MODULATION_FM;
        } else {
            modulation_reason = "Modulation is not AM (0) or FM (1); the channel is not changed";
        }
    }
    std::string name_reason;
    if (names != nullptr && names->contains(entry.key)) {
        const lua::Node* node = names->value(entry.key);
        if (node->is_string()) {
            channel.name = Text(node->as<lua::LuaString>()->value);
        } else {
            name_reason = "Channel name is not text; the channel is not changed";
        }
    }
    // The order sets which reason wins when several apply: frequency, then modulation, then name.
    // The last branch copies an empty string when nothing is wrong, and that emptiness is what
    // makes the channel editable.
    if (!channel.mhz) {
        channel.reason = "Channel value is not a finite number";
    } else if (!modulation_reason.empty()) {
        channel.reason = modulation_reason;
    } else {
        channel.reason = name_reason;
    }
    // An editable channel therefore has a present `mhz`; unit_patches dereferences it on that
    // ground.
    channel.editable = channel.reason.empty();
    return channel;
}

// Checks the shape of the radio from the outside in and stops at the first fault. A faulty radio
// is returned with its reason and no channels, and adds nothing to `read.nodes`.
RadioSet read_radio(const lua::TableEntry& entry, const Observed& observed, const lua::LuaDocument& document,
                    UnitRead& read) {
    RadioSet set;
    set.radio = entry.key.to_key();
    // Set before the shape checks, so a radio that turns out not to be editable still shows its
    // range.
    if (auto found = observed.find(set.radio); found != observed.end()) set.observed = found->second;
    const lua::LuaTable* channels = editor::_table(entry.value, U"channels");
    if (!is_positive_integer(entry.key)) {
        set.reason = "Radio key must be a positive integer";
    } else if (!entry.value->is_table()) {
        set.reason = "Radio entry is not a table";
    } else if (channels == nullptr) {
        set.reason = "Radio channels are missing or not a table";
    } else if (!channels->all_keys_positive_integers()) {
        set.reason = "Channel keys must be positive integers";
    } else {
        const auto& radio = *entry.value->as<lua::LuaTable>();
        const lua::Node* modulations = radio.value(U"modulations");
        const lua::Node* names = radio.value(U"channelsNames");
        // `contains` is tested first because the looked-up node may only be dereferenced when the
        // key exists. An absent table is accepted; one of the wrong kind blocks the whole radio.
        if (radio.contains(U"modulations") && !modulations->is_table()) {
            set.reason = "Radio modulations are not a table";
        } else if (radio.contains(U"channelsNames") && !names->is_table()) {
            set.reason = "Radio channel names are not a table";
        }
    }
    if (!set.reason.empty()) return set;

    const auto& radio = *entry.value->as<lua::LuaTable>();
    // After the checks above, null here means that the key is absent, and read_channel accepts
    // null for both tables.
    const lua::LuaTable* modulations = editor::_table(&radio, U"modulations");
    const lua::LuaTable* names = editor::_table(&radio, U"channelsNames");
    for (const lua::TableEntry* channel_entry : in_key_order(*channels)) {
        RadioChannel channel = read_channel(set.radio, *channel_entry, modulations, names, document);
        // Recorded under the same condition that unit_patches tests before its lookup, so the two
        // must change together.
        if (channel.editable) read.nodes[{set.radio, channel.channel}] = channel_entry->value;
        set.channels.push_back(std::move(channel));
    }
    // This speaks for the radio's structure alone. It is true even when the channel table is empty
    // or none of its channels can be changed, so callers must look at the channels too.
    set.editable = true;
    return set;
}

// Returns the first fault that rules out the whole unit, or an empty string. The category comes
// first, so a unit of another category gets that reason whatever its tables look like.
std::string unit_reason(const std::string& category, const lua::LuaTable& unit) {
    if (!category_has_radios(category)) return "Radio presets apply to plane and helicopter groups only";
    const lua::Node* type = unit.value(U"type");
    if (type == nullptr || !type->is_string()) return "Unit type is missing or not text";
    if (!unit.contains(U"Radio")) return "Unit has no Radio table";
    const lua::Node* radio = unit.value(U"Radio");
    if (!radio->is_table()) return "Unit Radio is not a table";
    if (!radio->as<lua::LuaTable>()->all_keys_positive_integers()) return "Radio keys must be positive integers";
    return {};
}

// Reads one unit; `observed` is given when the caller computed it once for
// every unit, else it is computed here when the unit has a type.
UnitRead read_unit(const editor::Editor& editor, const editor::GroupInfo& group, const lua::LuaKey& key,
                   const lua::LuaTable& unit, const Observed* observed) {
    UnitRead read;
    RadioPresets& presets = read.presets;
    presets.group_name = group.name;
    presets.category = group.category;
    presets.unit_key = key;
    presets.unit_name = editor::string_value(&unit, U"name");
    presets.unit_type = editor::string_value(&unit, U"type");

    // Holds the ranges when the caller passed none. It must live as long as the function because
    // `observed` is pointed at it; it stays empty when there is no type or the category has no
    // radios, and each radio then has no range.
    Observed own;
    if (observed == nullptr) {
        if (presets.unit_type && category_has_radios(group.category))
            own = observed_ranges(*editor.document(), *presets.unit_type, group.category);
        observed = &own;
    }
    const std::string reason = unit_reason(group.category, unit);
    // Radios are read even when the unit as a whole is refused, so the model can still show them.
    // With radio keys 0 and 1, radio 1 may have editable channels while the unit is not editable
    // because of key 0.
    if (const lua::LuaTable* radio = editor::_table(&unit, U"Radio")) {
        for (const lua::TableEntry* entry : in_key_order(*radio))
            presets.radios.push_back(read_radio(*entry, *observed, *editor.document(), read));
    }
    // Looks at channels and not at `RadioSet::editable`, which can be true for a radio with
    // nothing to change.
    const bool any_editable = std::any_of(presets.radios.begin(), presets.radios.end(), [](const RadioSet& set) {
        return std::any_of(set.channels.begin(), set.channels.end(), [](const RadioChannel& c) { return c.editable; });
    });
    // The unit's own fault outranks the general message, which appears only when the structure is
    // sound but no channel is editable.
    presets.reason = !reason.empty() ? reason : any_editable ? std::string() : "No channel of this unit can be changed";
    presets.editable = presets.reason.empty();
    return read;
}

// The returned reference points into the tree held by `group.node`, so the caller keeps the
// GroupInfo for as long as it uses the unit.
const lua::LuaTable& find_unit(const editor::GroupInfo& group, const lua::LuaKey& key) {
    const lua::Node* units = group.node->value(U"units");
    if (units == nullptr || !units->is_table()) refuse<EditorError>("Group has no units table");
    const lua::Node* unit = units->as<lua::LuaTable>()->value(key);
    if (unit == nullptr || !unit->is_table()) refuse<EditorError>("Unit is missing; select the unit again");
    return *unit->as<lua::LuaTable>();
}

// The entries of the group's `units` whose value is a table, in key order.
std::vector<const lua::TableEntry*> unit_entries(const editor::GroupInfo& group) {
    // A missing `units` table gives an empty list here instead of a refusal;
    // apply_radio_presets_to_group refuses the empty list itself. The entry pointers also depend
    // on the group being kept.
    std::vector<const lua::TableEntry*> units;
    const lua::LuaTable* table = editor::_table(group.node.get(), U"units");
    if (table == nullptr) return units;
    for (const lua::TableEntry* entry : in_key_order(*table))
        if (entry->value->is_table()) units.push_back(entry);
    return units;
}

// Compares the whole mission text, so an edit anywhere since the read counts as stale, even one in
// another group.
void check_fresh(const editor::Editor& editor, TextRef expected_text) {
    if (!expected_text.matches(editor.text()))
        refuse<EditorError>("Stale plan: the mission text changed since the radio presets were read");
}

void check_changes(std::span<const RadioChange> changes) {
    std::set<std::pair<std::int64_t, std::int64_t>> seen;
    for (const RadioChange& change : changes) {
        if (change.radio < 1 || change.channel < 1)
            refuse<EditorError>("Radio and channel numbers must be positive integers");
        // Two changes to one channel could produce two patches over the same number, so a repeat
        // is refused even when both ask for the same value.
        if (!seen.emplace(change.radio, change.channel).second)
            refuse<EditorError>("Radio " + std::to_string(change.radio) + " channel " +
                                std::to_string(change.channel) + " is listed more than once");
    }
}

// The patches of the changes on one read unit; the count of changed channels.
int unit_patches(const lua::LuaDocument& document, const UnitRead& read, std::span<const RadioChange> changes,
                 std::vector<lua::Patch>& patches) {
    // Appends to `patches` without committing, so one vector can gather several units. When a
    // change is refused the vector may already hold earlier patches, and the exception keeps the
    // caller from reaching its commit.
    const std::string unit = u8(key_text(read.presets.unit_key));
    int count = 0;
    for (const RadioChange& change : changes) {
        const std::string prefix = "Unit " + unit + " radio " + std::to_string(change.radio) + " channel " +
                                   std::to_string(change.channel) + ": ";
        const lua::LuaKey radio_key(change.radio);
        const lua::LuaKey channel_key(change.channel);
        const auto radio = std::find_if(read.presets.radios.begin(), read.presets.radios.end(),
                                        [&](const RadioSet& set) { return set.radio == radio_key; });
        if (radio == read.presets.radios.end())
            refuse<EditorError>(prefix + "radio does not exist; radios cannot be added or removed");
        if (!radio->editable) refuse<EditorError>(prefix + radio->reason);
        const auto channel = std::find_if(radio->channels.begin(), radio->channels.end(),
                                          [&](const RadioChannel& c) { return c.channel == channel_key; });
        if (channel == radio->channels.end())
            refuse<EditorError>(prefix + "channel does not exist; channels cannot be added or removed");
        if (!channel->editable) refuse<EditorError>(prefix + channel->reason);
        Decimal value;
        try {
            // The unchanged test comes before the band, step and range checks, so a stored value
            // that breaks those rules can be sent back as it is. With 243.01 stored, a request for
            // 243.01 is skipped although it is off the 0.025 step; a request for 243.02 goes on to
            // check_frequency and is refused.
            value = parse_frequency(change.mhz);
            if (value == *channel->mhz) continue;
            // The stored value goes in as `current`, which matters only for a channel without a
            // modulation.
            value = check_frequency(change.mhz, channel->modulation, radio->observed, channel->mhz);
        } catch (const EditorError& e) {
            // Thrown again with the prefix, so that a refusal in a long request names the unit,
            // radio and channel it belongs to.
            refuse<EditorError>(prefix + e.what());
        }
        const lua::Node* node = read.nodes.at({radio_key, channel_key});
        // The patch covers only the source span of the number, so the text around it, including
        // modulations and names, stays as it was.
        patches.push_back({document.start(node), document.end(node), lua::format_decimal(value)});
        ++count;
    }
    return count;
}

}  // namespace

// Finds channels whether or not they are editable. The pointer leads into this object's own
// vectors and ends with them.
const RadioChannel* RadioPresets::channel(const lua::LuaKey& radio, const lua::LuaKey& channel) const {
    for (const RadioSet& set : radios) {
        if (set.radio != radio) continue;
        for (const RadioChannel& c : set.channels)
            if (c.channel == channel) return &c;
    }
    return nullptr;
}

// Brings the accepted kinds to one plain text and checks its shape there, so a text, an integer
// and a decimal obey the same limits. An absent value, a double and a boolean end in the refusal.
decimal::Decimal parse_frequency(const FrequencyInput& value) {
    std::string plain;
    try {
        if (const auto* t = std::get_if<Text>(&value)) {
            plain = u8(unicode::strip(*t));
        } else if (const auto* i = std::get_if<mpz_class>(&value)) {
            plain = i->get_str();
        } else if (const auto* d = std::get_if<Decimal>(&value)) {
            plain = d->to_plain(64);
        } else {
            refuse<EditorError>(std::string(MSG_PLAIN));
        }
    } catch (const decimal::DecimalError&) {
        refuse<EditorError>(std::string(MSG_PLAIN));
    }
    const std::size_t point = plain.find('.');
    // Without a point, `find` returns npos and `substr` takes the whole string.
    const std::string whole = plain.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : plain.substr(point + 1);
    const auto digits = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // `all_of` is true for an empty string, so both parts need their own emptiness test. "251" and
    // "251.025" pass; "251.", ".5", "-5", "1.2.3" and "12345" are refused. A second point fails
    // because it lands in the fraction, where it is not a digit.
    const bool good = !whole.empty() && whole.size() <= 4 && digits(whole) &&
                      (point == std::string::npos || (!fraction.empty() && fraction.size() <= 6 && digits(fraction)));
    if (!good) refuse<EditorError>(std::string(MSG_PLAIN));
    return *Decimal::parse(plain);
}

// The first broken rule decides the message: shape, band, step, modulation or band family, then
// observed range. Because the range is required, a call that leaves `observed` at its default is
// refused even for a frequency that passes the other rules.
decimal::Decimal check_frequency(const FrequencyInput& value, std::optional<int> modulation,
                                 const std::optional<Range>& observed, const std::optional<decimal::Decimal>& current) {
    const Decimal mhz = parse_frequency(value);
    if (!in_am(mhz) && !in_fm(mhz)) refuse<EditorError>(std::string(MSG_BAND));
    if (!editor::on_frequency_step(mhz)) refuse<EditorError>(std::string(MSG_STEP));
    // With no modulation stored, the current value stands in for it. A channel at 124 may go to
    // 251, since both are AM, but not to 40. A current value outside both families cannot be
    // matched, so every new value is refused.
    if (!modulation && current) {
        const bool family_am = in_am(*current);
        const bool family_fm = !family_am && in_fm(*current);
        if ((!family_am && !family_fm) || (family_am && !in_am(mhz)) || (family_fm && !in_fm(mhz)))
            refuse<EditorError>(std::string(MSG_FAMILY));
    }
    // An absent modulation compares unequal to both constants, so neither test applies to it.
    if (modulation == MODULATION_AM && !in_am(mhz)) refuse<EditorError>(std::string(MSG_AM_BAND));
    if (modulation == MODULATION_FM && !in_fm(mhz)) refuse<EditorError>(std::string(MSG_FM_BAND));
    if (!observed) refuse<EditorError>(std::string(MSG_NO_OBSERVED));
    // Both bounds are allowed: with 124-305 observed, 305 passes and 305.025 is refused. The range
    // may span a gap between bands, as 200 does here, which is why the band check above is still
    // needed.
    if (mhz < observed->first || observed->second < mhz)
        refuse<EditorError>(std::string(MSG_OUTSIDE_OBSERVED) + " (" + bound_text(observed->first) + "-" +
                            bound_text(observed->second) + " MHz)");
    return mhz;
}

// Follows the same order as unit_patches, so a cell shown without a reason agrees with what
// applying that text would do to the same data. The texts come without the unit and channel
// prefix.
std::string cell_reason(const RadioSet& radio, const RadioChannel& channel, TextView typed) {
    if (!channel.editable) return channel.reason;
    const FrequencyInput input = Text(typed);
    Decimal value;
    try {
        value = parse_frequency(input);
    } catch (const EditorError&) {
        // parse_frequency refuses with this one message, so it is returned directly.
        return std::string(MSG_PLAIN);
    }
    if (channel.mhz && value == *channel.mhz) return {};
    try {
        check_frequency(input, channel.modulation, radio.observed, channel.mhz);
    } catch (const EditorError& e) {
        return e.what();
    }
    return {};
}

RadioPresets describe_radio_presets(const editor::Editor& editor, const editor::GroupRef& selector,
                                    const lua::LuaKey& unit_key) {
    const editor::GroupInfo group = editor.select_group(selector);
    const lua::LuaTable& unit = find_unit(group, unit_key);
    // The ranges are computed for this call, which scans the mission each time. Only the presets
    // are returned; the node map is dropped.
    return read_unit(editor, group, unit_key, unit, nullptr).presets;
}

std::vector<UnitSummary> group_units(const editor::Editor& editor, const editor::GroupRef& selector) {
    const editor::GroupInfo group = editor.select_group(selector);
    std::vector<UnitSummary> summaries;
    for (const lua::TableEntry* entry : unit_entries(group)) {
        const auto& unit = *entry->value->as<lua::LuaTable>();
        summaries.push_back(
            {entry->key.to_key(), editor::string_value(&unit, U"name"), editor::string_value(&unit, U"type")});
    }
    return summaries;
}

std::optional<Text> common_unit_type(std::span<const UnitSummary> units) {
    if (units.empty() || !units.front().unit_type) return std::nullopt;
    // The comparison is between optionals, so a later unit without a type differs from the first
    // one and gives no common type.
    for (const UnitSummary& unit : units)
        if (unit.unit_type != units.front().unit_type) return std::nullopt;
    return units.front().unit_type;
}

int apply_radio_presets(editor::Editor& editor, const editor::GroupRef& selector, const lua::LuaKey& unit_key,
                        std::span<const RadioChange> changes, TextRef expected_text) {
    // Staleness is tested before anything is looked up, so a request made from old text is not
    // matched against groups or units that may have changed.
    check_fresh(editor, expected_text);
    check_changes(changes);
    const editor::GroupInfo group = editor.select_group(selector);
    const lua::LuaTable& unit = find_unit(group, unit_key);
    const UnitRead read = read_unit(editor, group, unit_key, unit, nullptr);
    // Checked before the changes, so a unit that is not editable refuses even an empty request.
    if (!read.presets.editable) refuse<EditorError>(read.presets.reason);
    std::vector<lua::Patch> patches;
    // Every change is checked before the commit below; one bad entry rejects them all.
    const int count = unit_patches(*editor.document(), read, changes, patches);
    if (count == 0) return 0;
    editor.commit_patches(patches, "Set radio presets on " + u8(group.name) + " unit " + u8(key_text(unit_key)) + ": " +
                                       std::to_string(count) + " channel(s)");
    return count;
}

int apply_radio_presets_to_group(editor::Editor& editor, const editor::GroupRef& selector,
                                 std::span<const RadioChange> changes, TextRef expected_text) {
    check_fresh(editor, expected_text);
    check_changes(changes);
    const editor::GroupInfo group = editor.select_group(selector);
    const std::vector<const lua::TableEntry*> units = unit_entries(group);
    if (units.empty()) refuse<EditorError>("Group has no units");
    std::vector<UnitSummary> summaries;
    // The name is left out because only the type is compared.
    for (const lua::TableEntry* entry : units)
        summaries.push_back(
            {entry->key.to_key(), std::nullopt, editor::string_value(entry->value->as<lua::LuaTable>(), U"type")});
    const std::optional<Text> type = common_unit_type(summaries);
    if (!type)
        refuse<EditorError>(
            "Units are of more than one type, or a unit has no type; apply to one unit or one type at a time");
    // One scan serves all units, and it sees the document before any patch, so each unit is held
    // to the same ranges. The map is passed on even when empty, because a null pointer would make
    // read_unit scan the mission again for every unit.
    Observed observed;
    if (category_has_radios(group.category)) observed = observed_ranges(*editor.document(), *type, group.category);

    std::vector<lua::Patch> patches;
    int count = 0;
    for (const lua::TableEntry* entry : units) {
        const lua::LuaKey key = entry->key.to_key();
        const UnitRead read = read_unit(editor, group, key, *entry->value->as<lua::LuaTable>(), &observed);
        // One unit that cannot be edited rejects the request for the whole group, as does a unit
        // that lacks a requested radio or channel.
        if (!read.presets.editable) refuse<EditorError>("Unit " + u8(key_text(key)) + ": " + read.presets.reason);
        // Patches of all units are pooled because their positions refer to the same unedited text;
        // a commit per unit could shift the positions still to be used. Channels already at the
        // requested value are not counted: two changes on four units, with one channel already
        // right, give 7.
        count += unit_patches(*editor.document(), read, changes, patches);
    }
    if (count == 0) return 0;
    editor.commit_patches(patches, "Set radio presets on " + u8(group.name) + " (" + std::to_string(units.size()) +
                                       " units): " + std::to_string(count) + " channel(s)");
    return count;
}

}  // namespace quorvane::radio_presets

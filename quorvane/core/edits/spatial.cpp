// Group translation and rotation: the shared selection and number rules,
// the per-group geometry and orientation analysis, the span plan, and the
// two applies.
#include "quorvane/core/edits/spatial.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <numbers>
#include <unordered_set>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/quoted.hpp"
#include "quorvane/core/base/unicode.hpp"
#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/edits/spatial_internal.hpp"

namespace quorvane::spatial {

using decimal::Decimal;

namespace detail {

namespace {

using lua::as_table;

// The spelling of a typed number.
std::string spelling(const Number& number) {
    // A Number of whatever kind is brought to text first, so that _input parses them all in one
    // way and holds them to the same limits.
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Decimal>) {
                return v.to_sci_string();
            } else if constexpr (std::is_same_v<V, mpz_class>) {
                return v.get_str();
            } else if constexpr (std::is_same_v<V, double>) {
                // An infinity and a NaN get the same spelling, so the parse in _input is the one
                // place that judges a double that is not finite.
                return std::isfinite(v) ? quoted::quote_double(v) : std::string("nan");
            } else {
                // Typed text loses the blanks around it, so " 12 " reads like 12; blanks inside it
                // stay for the parse to judge.
                return text::to_utf8(unicode::strip(v));
            }
        },
        number.value());
}

}  // namespace

// An integer key has no letters to fold and gives an empty string, which equals none of the axis
// names that _scan_geometry compares with.
std::string folded_key(const lua::KeyRef& key) {
    if (!key.is_text()) return std::string();
    return text::to_utf8(unicode::case_fold(key.text));
}

namespace {

// The unitId of a unit table when it is an integral number.
std::optional<double> unit_id(const lua::LuaTable& unit) {
    const lua::Node* id = unit.value(U"unitId");
    const auto* number = id != nullptr ? id->as<lua::LuaNumber>() : nullptr;
    if (number == nullptr || !number->is_integer()) return std::nullopt;
    // The ID is held as a double here and in the unit_ids map. Whole numbers beyond 2^53 that
    // round to the same double therefore count as one ID.
    return number->value;
}

// The IDs of one group: where its table stands, its group ID and the unit
// IDs of its units.
struct GroupIds {
    // Both are offsets into the text of the document the IDs were read from. They let id_counts
    // recognise the same table in the next document after an edit elsewhere.
    std::size_t start = 0;
    std::size_t end = 0;
    std::optional<std::int64_t> group;
    // An ID that occurs twice within the group is listed twice, so a duplicate inside one group is
    // counted just like one across two groups.
    std::vector<double> units;
};

// How often each group ID and unit ID occurs among the groups of one mission
// document, with each group's own IDs.
struct KeptIdCounts {
    std::size_t text_size = 0;
    std::vector<GroupIds> groups;  // in the editor's group order
    // Neither map holds an entry with the count 0: count() erases an ID when its last use goes, so
    // the maps do not grow with IDs that edits have removed.
    std::map<std::int64_t, int> group_ids;
    std::map<double, int> unit_ids;
};

// Entries of units that are no tables, and units without an integral unitId, are passed over
// without a refusal. They add nothing to the counts, so they cannot make an ID look duplicated.
GroupIds read_ids(const lua::LuaDocument& document, const editor::GroupInfo& group) {
    GroupIds ids{document.start(*group.node), document.end(*group.node), group.group_id, {}};
    if (const lua::LuaTable* units = as_table(group.node->value(U"units"))) {
        for (const lua::TableEntry& entry : *units) {
            const lua::LuaTable* unit = as_table(entry.value);
            if (unit == nullptr) continue;
            if (auto id = unit_id(*unit)) ids.units.push_back(*id);
        }
    }
    return ids;
}

// Adds (by 1) or takes away (by -1) the IDs of one group.
void count(KeptIdCounts& counts, const GroupIds& ids, int by) {
    const auto add = [by](auto& map, const auto& id) {
        // A missing ID starts at 0, so adding and taking away share this path. An ID used by two
        // groups stands at 2; taking one group away leaves 1, and taking the other away erases the
        // entry.
        const auto it = map.try_emplace(id, 0).first;
        if ((it->second += by) == 0) map.erase(it);
    };
    if (ids.group) add(counts.group_ids, *ids.group);
    for (double id : ids.units) add(counts.unit_ids, id);
}

// Where the span [start, end) of the text after `changes` stood in the text
// before them, when none of them touched it.
std::optional<std::size_t> start_before(std::size_t start, std::size_t end,
                                        const std::vector<editor::detail::TextChange>& changes) {
    // The changes run from the old text to the current one, so the way back undoes the last change
    // first. With before 100, after 103, prefix 40 and suffix 57, the change replaced [40, 43) by
    // [40, 46); a table now at [50, 60) passes both tests below and stood at [47, 57).
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        const std::size_t shorter = std::min(it->before, it->after);
        // The prefix and suffix are cut down so that together they never exceed the shorter text.
        // Otherwise they could overlap, and the changed stretch between them would have a negative
        // length.
        const std::size_t prefix = std::min(it->ends.prefix, shorter);
        const std::size_t suffix = std::min(it->ends.suffix, shorter - prefix);
        // A table that ends where the changed stretch begins counts as untouched, since its
        // closing brace shuts off what follows. The link fields need the stricter test in
        // follow().
        if (end <= prefix) continue;
        if (start < it->after - suffix) return std::nullopt;
        // The subtraction may drop below zero, as in 50 - 103 + 100. Unsigned arithmetic wraps and
        // adding `before` brings it back, so the result 47 is right; the order of the terms does
        // not matter.
        start = start - it->after + it->before;
        end = end - it->after + it->before;
    }
    return start;
}

// The ID counts of the editor's document, from `old` (those of an earlier
// document, whose text `changes` turned into the current one, or null): the
// IDs of a group whose table no change touched are taken over, the others
// read, and the counts changed by the difference.
// When `own` is true nobody else holds `old`, and its counts are taken
// instead of copied.
std::shared_ptr<KeptIdCounts> id_counts(const editor::Editor& editor, KeptIdCounts* old, bool own,
                                    const std::vector<editor::detail::TextChange>* changes) {
    const lua::LuaDocument& document = *editor.document();
    const std::vector<editor::GroupInfo>& groups = editor.groups();
    auto counts = std::make_shared<KeptIdCounts>();
    counts->text_size = document.text().size();
    counts->groups.reserve(groups.size());
    // Without earlier counts, or without a record of how the text changed, no old group can be
    // matched, so each group is read and counted from nothing.
    if (old == nullptr || changes == nullptr) {
        for (const editor::GroupInfo& group : groups) {
            counts->groups.push_back(read_ids(document, group));
            count(*counts, counts->groups.back(), 1);
        }
        return counts;
    }
    // The old groups by the start of their table, made when first needed.
    std::vector<std::pair<std::size_t, std::size_t>> by_start;
    // Marks the old groups whose IDs were carried over. One old group may serve only one current
    // group; those left unmarked at the end are gone or changed, and their IDs are taken out of
    // the counts.
    std::vector<bool> taken(old->groups.size(), false);
    std::vector<std::size_t> read;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::size_t start = document.start(*groups[i].node);
        const std::size_t end = document.end(*groups[i].node);
        std::optional<std::size_t> at;
        if (const std::optional<std::size_t> was = start_before(start, end, *changes)) {
            // Most cheaply, the group kept its place in the group order. The sorted lookup below
            // is needed only when groups were added, removed or reordered.
            if (i < old->groups.size() && old->groups[i].start == *was) {
                at = i;
            } else {
                if (by_start.empty()) {
                    for (std::size_t k = 0; k < old->groups.size(); ++k) by_start.emplace_back(old->groups[k].start, k);
                    std::sort(by_start.begin(), by_start.end());
                }
                // Index 0 is the smallest second member a pair can have, so the search lands on
                // the first old group that starts at or after `was`; the test after it accepts
                // only an exact start.
                auto it = std::lower_bound(by_start.begin(), by_start.end(), std::make_pair(*was, std::size_t{0}));
                if (it != by_start.end() && it->first == *was) at = it->second;
            }
            // A match must also have the same length and be unused. Otherwise the group is read
            // afresh, which costs time but cannot carry wrong IDs over.
            if (at && (taken[*at] || old->groups[*at].end - old->groups[*at].start != end - start)) at.reset();
        }
        if (at) {
            taken[*at] = true;
            GroupIds ids = old->groups[*at];
            // Only the position is renewed. The IDs stay as they were read, because the text of
            // the table is the same; the new offsets are what the next document will be compared
            // with.
            ids.start = start;
            ids.end = end;
            counts->groups.push_back(std::move(ids));
        } else {
            counts->groups.push_back(read_ids(document, groups[i]));
            read.push_back(i);
        }
    }
    // Taken over, `old` is left as the counts of no group, which the next
    // document would read afresh.
    std::vector<GroupIds> taken_over;
    const std::vector<GroupIds>* was = &old->groups;
    if (own) {
        // Swapping the maps avoids a copy of every count for each edit. `old` ends up with empty
        // groups and empty maps together, so it stays consistent even if it is consulted again.
        counts->group_ids.swap(old->group_ids);
        counts->unit_ids.swap(old->unit_ids);
        taken_over.swap(old->groups);
        // The groups have just moved out of `old`, so the loop below must read them from their new
        // home. The indices are the same, so `taken` still fits.
        was = &taken_over;
    } else {
        counts->group_ids = old->group_ids;
        counts->unit_ids = old->unit_ids;
    }
    // Old IDs go out before new ones come in. A group whose unit 7 was renumbered to 8 is unmarked
    // here and listed in `read`: its old entry takes 7 away and its new one adds 8, while the
    // counts of the other groups are not touched.
    for (std::size_t k = 0; k < was->size(); ++k) {
        if (!taken[k]) count(*counts, (*was)[k], -1);
    }
    for (std::size_t i : read) count(*counts, counts->groups[i], 1);
    return counts;
}

}  // namespace

std::vector<editor::GroupInfo> _selection(const editor::Editor& editor, std::span<const editor::GroupRef> selectors) {
    // For callers that hold no counts; those that have them pass them on, as _describe_transform
    // does.
    return _selection(editor, selectors, _id_counts(editor));
}

IdCounts _id_counts(const editor::Editor& editor) {
    const auto kept = std::static_pointer_cast<const KeptIdCounts>(editor.document_analysis(
        editor::Editor::DocumentSlot::ids,
        [&editor](const std::shared_ptr<void>& held, const std::vector<editor::detail::TextChange>* changes) {
            // The slot's lock is held while this runs, and only the slot
            // hands the counts out (each view keeps them): held by the slot
            // alone, nobody can read them while they are taken over (what
            // the slot replaces them with is made here).
            const bool own = held.use_count() == 1;
            return std::static_pointer_cast<void>(
                id_counts(editor, static_cast<KeptIdCounts*>(held.get()), own, changes));
        }));
    // The two pointers lead into the object that `kept` owns, so they are good for as long as the
    // IdCounts lives. Holding it also raises the use count, which makes the next update copy the
    // maps and leave these alone.
    return IdCounts{kept, &kept->group_ids, &kept->unit_ids};
}

std::vector<editor::GroupInfo> _selection(const editor::Editor& editor, std::span<const editor::GroupRef> selectors,
                                          const IdCounts& counts) {
    // The path components are checked before select_groups sees them, so a key of a wrong kind
    // gets this message and not one about a group that was not found.
    for (const editor::GroupRef& ref : selectors) {
        if (const auto* path = std::get_if<editor::Selector>(&ref.value())) {
            for (const lua::LuaKey& key : *path) {
                if (!key.is_text() && !key.is_integer())
                    refuse<editor::EditorError>(
                        "Selector path components must be strings or integer indices, never booleans");
            }
        }
    }
    std::vector<editor::GroupInfo> groups = editor.select_groups(selectors);
    // An ID that is not in the map has the count 0, so absence never looks like a duplicate.
    const auto group_count = [&](std::int64_t id) {
        const auto found = counts.groups->find(id);
        return found != counts.groups->end() ? found->second : 0;
    };
    const auto unit_count = [&](double id) {
        const auto found = counts.units->find(id);
        return found != counts.units->end() ? found->second : 0;
    };
    for (const editor::GroupInfo& group : groups) {
        // The selected group is itself among the counted ones, so 1 is the normal count and only
        // more than 1 is a duplicate. The counts span all groups, so a twin outside the selection
        // refuses too.
        if (group.group_id && group_count(*group.group_id) > 1)
            refuse<editor::EditorError>("Selected group ID is duplicated; a path cannot resolve its external references");
        if (const lua::LuaTable* units = as_table(group.node->value(U"units"))) {
            for (const lua::TableEntry& entry : *units) {
                const lua::LuaTable* unit = as_table(entry.value);
                if (unit == nullptr) continue;
                // Units without an integral ID are not compared, just as read_ids left them out of
                // the counts.
                if (auto id = unit_id(*unit); id && unit_count(*id) > 1)
                    refuse<editor::EditorError>("Selected unit ID is duplicated; external links are ambiguous");
            }
        }
    }
    return groups;
}

Decimal _input(const Number& value, const std::string& label, std::int64_t limit) {
    const std::string text = spelling(value);
    std::optional<Decimal> parsed;
    // The length is tested before parsing, so an overlong text is never handed to the parser and
    // ends in the same refusal as one that is no number.
    if (text.size() <= 128) parsed = Decimal::parse(std::string_view(text), std::int64_t{1} << 40);
    if (!parsed) refuse<editor::EditorError>(label + ": enter a finite decimal number");
    // These limits concern the form of the number, not its size: 0.0000000001 has the exponent -10
    // and is refused, and so is 1e13 with the exponent 13. They keep the exact sums of the moves
    // at a bounded length.
    if (parsed->digits() > 32 || parsed->exponent() < -9 || parsed->exponent() > 12)
        refuse<editor::EditorError>(label + ": use at most 9 decimal places and a bounded exponent");
    // The limit itself is allowed, in both directions. Callers pass the one that suits the value:
    // MAX_OFFSET, MAX_ROTATION_DEGREES or MAX_COORDINATE.
    if (parsed->abs() > decimal::whole(limit))
        refuse<editor::EditorError>(label + ": must be within +/-" + std::to_string(limit));
    return *parsed;
}

bool supported_source_number(const Decimal& value) {
    // Stored numbers may have up to 20 decimal places where typed ones may have 9. turned_heading
    // asks the same question of what it is about to write, so a loosened or tightened limit here
    // changes both reading and writing.
    return value.digits() <= 32 && value.exponent() >= -20 && value.exponent() <= 12;
}

Decimal _source_number(const editor::Editor& editor, const lua::Node* node, const std::string& label) {
    // A missing field and one that holds something other than a number are refused alike; no
    // default takes their place.
    if (node == nullptr || !node->is_number())
        refuse<editor::EditorError>(label + ": an existing numeric field is required");
    // Moves work on the Decimal and not on the node's double, so adding an offset brings no binary
    // rounding into the coordinate.
    const std::optional<Decimal> value = lua::exact_decimal(node, *editor.document());
    if (!value || !supported_source_number(*value))
        refuse<editor::EditorError>(label + ": source numeric precision or exponent is unsupported");
    return *value;
}

void _check_coordinate(const Decimal& value, const std::string& label) {
    // Applied to stored coordinates when a pair is read and to moved ones before they are written,
    // so a move cannot produce a value that the next read would refuse for its size. The bound
    // itself is allowed.
    if (value.abs() > decimal::whole(MAX_COORDINATE))
        refuse<editor::EditorError>(label + ": coordinate is outside the +/-1e12 application bound");
}

namespace {

// Whole walks of a document for its link fields, for the tests.
std::atomic<std::uint64_t> link_walks{0};

// One link field: its entry's span, the ID it names and whether that is a
// group's.
struct LinkSite {
    std::size_t start = 0;
    std::size_t end = 0;
    std::int64_t id = 0;
    bool group = false;
};

// The link fields of one mission document, in text order, and the IDs they
// name.
struct LinkIndex {
    std::size_t text_size = 0;
    // finish() sorts these by start. They are kept besides the sets because an edit can then drop
    // or shift single fields without a walk of the whole document.
    std::vector<LinkSite> sites;
    // Derived from the sites and built anew for each index. An ID cannot simply be removed from a
    // set when one field goes, since another field may name it as well.
    Links links;
};

// Adds the link fields at or below `from` (a table of `document`).
void collect_links(const lua::LuaDocument& document, const lua::LuaTable& from, std::vector<LinkSite>& out) {
    // A stack of its own in place of recursion keeps deep nesting off the call stack. The order in
    // which tables come off it is not text order, which finish() puts right.
    std::vector<const lua::LuaTable*> stack{&from};
    while (!stack.empty()) {
        const lua::LuaTable* table = stack.back();
        stack.pop_back();
        for (const lua::TableEntry& entry : *table) {
            // A table is searched and never recorded, even when its own key has the name of a link
            // field: only a number can name an ID.
            if (const lua::LuaTable* child = as_table(entry.value)) {
                stack.push_back(child);
                continue;
            }
            if (!entry.key.is_text()) continue;
            const auto* number = entry.value->as<lua::LuaNumber>();
            // Strings, booleans and numbers that do not fit a 64-bit integer name no group or unit
            // here and are skipped without a refusal.
            const auto id = number != nullptr ? number->as_int64() : std::nullopt;
            if (!id) continue;
            const std::string key = editor::key_letters(entry.key);
            // The link names are compared through editor::key_letters, whereas helipadId and
            // grassAirfieldId count only in exactly this spelling.
            const bool unit = key == "linkunit" || key == "linkunitid" || entry.key.text == U"helipadId" ||
                              entry.key.text == U"grassAirfieldId";
            // Only linkparent names a group; the other four names a unit are accepted for go into
            // the unit set.
            if (unit || key == "linkparent")
                out.push_back(LinkSite{document.start(entry), document.end(entry), *id, !unit});
        }
    }
}

std::shared_ptr<LinkIndex> finish(std::shared_ptr<LinkIndex> index) {
    // The sites may arrive out of order: collect_links works from a stack, and followed_links
    // appends the fields it kept after those it read again.
    std::sort(index->sites.begin(), index->sites.end(),
              [](const LinkSite& a, const LinkSite& b) { return a.start < b.start; });
    for (const LinkSite& site : index->sites) (site.group ? index->links.groups : index->links.units).insert(site.id);
    return index;
}

std::shared_ptr<LinkIndex> whole_links(const lua::LuaDocument& document) {
    // Relaxed order is enough, because the counter stands alone and publishes no other data to the
    // thread that reads it.
    link_walks.fetch_add(1, std::memory_order_relaxed);
    auto index = std::make_shared<LinkIndex>();
    index->text_size = document.text().size();
    collect_links(document, document.root(), index->sites);
    return finish(std::move(index));
}

// The smallest table of `document` whose braces lie outside [from, to) (the
// root when no smaller one does).
const lua::LuaTable& enclosing_table(const lua::LuaDocument& document, std::size_t from, std::size_t to) {
    // Goes down from the root one table at a time, each step into the one child that could still
    // hold the stretch, so the cost follows the depth and not the size of the document.
    const lua::LuaTable* table = &document.root();
    for (;;) {
        const lua::TableEntries& entries = table->entries;
        // The last entry that starts at or before `from`: entries stand in
        // text order.
        std::size_t low = 0;
        // When the search ends, `low` is the number of entries that start at or before `from`, so
        // the candidate is the entry before it.
        std::size_t high = entries.size();
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            if (document.start(entries[mid]) <= from) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        // The stretch begins before the first entry, or the table has none, so it lies in this
        // table's own text.
        if (low == 0) return *table;
        const lua::LuaTable* child = as_table(entries[low - 1].value);
        // Both braces must lie strictly outside the stretch. For a child at [10, 30), the stretch
        // [11, 29) goes down into it, but one that starts at 10 or ends at 30 touches a brace and
        // stays with the parent. A change in the entry's key, ahead of the child, stays there too.
        if (child == nullptr || document.start(*child) >= from || document.end(*child) <= to) return *table;
        table = child;
    }
}

// Whether `changes` moved [start, end) (forward) rather than touched it: it
// touches a span when it changes a code point of it or right next to it.
// `start` and `end` follow the changes.
bool follow(std::size_t& start, std::size_t& end, const editor::detail::TextChange& change) {
    const std::size_t shorter = std::min(change.before, change.after);
    const std::size_t prefix = std::min(change.ends.prefix, shorter);
    const std::size_t suffix = std::min(change.ends.suffix, shorter - prefix);
    // The comparison is strict, so a change directly behind the field counts as touching it. A
    // digit typed right after `linkUnit = 5` makes the ID 57 without altering one code point of
    // the old field.
    if (end < prefix) return true;
    // Strict as well, for a change directly in front of the field, which could lengthen its key.
    // When neither test holds, `start` and `end` keep their values from before the change, and
    // followed_links relies on that when it joins stretches.
    if (start > change.before - suffix) {
        start = start - change.before + change.after;
        end = end - change.before + change.after;
        return true;
    }
    return false;
}

// The link index of the current document, from `old` (that of an earlier
// document, whose text `changes` turned into the current one): the fields no
// change came near are taken over, and only the smallest tables that hold
// what the changes made are read again.
std::shared_ptr<LinkIndex> followed_links(const lua::LuaDocument& document, const LinkIndex& old,
                                          const std::vector<editor::detail::TextChange>& changes) {
    // The stretches of the current text that the changes made, and the
    // fields they left, followed change by change.
    std::vector<std::pair<std::size_t, std::size_t>> made;
    std::vector<LinkSite> sites = old.sites;
    // The offsets in `sites` and `made` belong to the text before this change when a round begins
    // and to the text after it when the round ends, so the changes must be taken in the order they
    // were made.
    for (const editor::detail::TextChange& change : changes) {
        const std::size_t shorter = std::min(change.before, change.after);
        const std::size_t prefix = std::min(change.ends.prefix, shorter);
        const std::size_t suffix = std::min(change.ends.suffix, shorter - prefix);
        std::erase_if(sites, [&](LinkSite& site) { return !follow(site.start, site.end, change); });
        // The stretch this change put into the text. For a plain deletion it is empty, but it is
        // still recorded, so that the table around the gap is read again.
        std::pair<std::size_t, std::size_t> joined{prefix, change.after - suffix};
        std::vector<std::pair<std::size_t, std::size_t>> next;
        for (auto [start, end] : made) {
            if (follow(start, end, change)) {
                next.emplace_back(start, end);
            } else {
                // What it held is within the change's own stretch, but for
                // its ends outside it.
                joined.first = std::min(joined.first, start);
                // An earlier stretch that reaches past the changed part keeps its tail, shifted
                // into the new text. With before 100, after 103, prefix 40 and suffix 57, the
                // stretch [35, 50) joins [40, 46) to give [35, 53): 35 from the front, and 50 -
                // 100 + 103 = 53 at the end.
                if (end > change.before - suffix) joined.second = std::max(joined.second, end - change.before + change.after);
            }
        }
        next.push_back(joined);
        made = std::move(next);
    }
    // The tables to read again, outermost only.
    std::vector<const lua::LuaTable*> tables;
    for (const auto& [start, end] : made) {
        const lua::LuaTable& table = enclosing_table(document, start, end);
        // A change directly in the root would mean reading all of it anyway, so the plain walk
        // takes over and the kept fields are not needed.
        if (&table == &document.root()) return whole_links(document);
        tables.push_back(&table);
    }
    // By start, an outer table comes before those nested in it, which lets the loop below find
    // nested and repeated tables by looking only at the last span kept.
    std::sort(tables.begin(), tables.end(), [&](const lua::LuaTable* a, const lua::LuaTable* b) {
        return document.start(*a) < document.start(*b);
    });
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    auto index = std::make_shared<LinkIndex>();
    index->text_size = document.text().size();
    for (const lua::LuaTable* table : tables) {
        const std::size_t start = document.start(*table);
        const std::size_t end = document.end(*table);
        if (!spans.empty() && end <= spans.back().second) continue;  // within the one before
        spans.emplace_back(start, end);
        collect_links(document, *table, index->sites);
    }
    for (const LinkSite& site : sites) {
        // An old field inside a table that was read again is already in the index through
        // collect_links, if it still exists. Keeping it here would enter it twice.
        const bool inside = std::any_of(spans.begin(), spans.end(), [&](const auto& span) {
            return site.start < span.second && site.end > span.first;
        });
        if (!inside) index->sites.push_back(site);
    }
    return finish(std::move(index));
}

}  // namespace

Links _incoming_links(const editor::Editor& editor) {
    const auto index = std::static_pointer_cast<const LinkIndex>(editor.document_analysis(
        editor::Editor::DocumentSlot::links,
        [&editor](const std::shared_ptr<void>& held, const std::vector<editor::detail::TextChange>* changes) {
            const auto* old = static_cast<const LinkIndex*>(held.get());
            const lua::LuaDocument& document = *editor.document();
            // The first call, or one after a change the editor has no record of, walks the whole
            // document; later ones follow the edits. The held index is only read, and a new one
            // takes its place.
            if (old == nullptr || changes == nullptr) return std::static_pointer_cast<void>(whole_links(document));
            return std::static_pointer_cast<void>(followed_links(document, *old, *changes));
        }));
    return index->links;
}

// Also rises when followed_links gives up and falls back on the whole walk, so a difference of 0
// between two readings shows that edits were followed locally.
std::uint64_t link_walk_count() { return link_walks.load(std::memory_order_relaxed); }

Pair read_pair(const editor::Editor& editor, const lua::LuaTable& table, const std::string& label) {
    const lua::Node* x = table.value(U"x");
    const lua::Node* y = table.value(U"y");
    // Both fields are looked up before either is read, so half a pair gives a message about the
    // pair and not about a single coordinate.
    if (x == nullptr || y == nullptr) refuse<editor::EditorError>(label + ": paired existing numeric x and y are required");
    Pair pair;
    pair.label = label;
    pair.x = _source_number(editor, x, label + " x");
    _check_coordinate(pair.x, label + " x");
    pair.y = _source_number(editor, y, label + " y");
    _check_coordinate(pair.y, label + " y");
    // _source_number has refused anything that is not a number by now. The nodes are kept so that
    // move_pairs can patch these literals in place; they belong to the current document and are of
    // no use after a commit.
    pair.x_node = x->as<lua::LuaNumber>();
    pair.y_node = y->as<lua::LuaNumber>();
    return pair;
}

void patch_number(const lua::LuaDocument& document, std::vector<lua::Patch>& patches, const lua::LuaNumber* node,
                  const Decimal& old, const Decimal& value) {
    // An unchanged value keeps its literal as it is spelled in the source, and a move that changes
    // nothing leaves the patch list empty for _commit.
    if (value == old) return;
    patches.push_back(lua::node_patch(document, node, lua::format_decimal(value)));
}

bool _commit(editor::Editor& editor, const std::vector<lua::Patch>& patches, const std::string& label) {
    // Nothing to write means no edit at all: the editor is not called, and the caller gets false
    // for "unchanged".
    if (patches.empty()) return false;
    return editor.commit_patches(patches, label);
}

}  // namespace detail

namespace {

using namespace detail;

using lua::as_string;
using lua::as_table;

using text::u8;

struct Heading {
    std::string label;
    // The literal that the rotation replaces. The value beside it is a double, since the turn adds
    // a multiple of pi and has no exact decimal form.
    const lua::LuaNumber* node = nullptr;
    double value = 0;
};

// Span plan: the spans table, its entry count, the route points' first pair
// index, their count, and whether the whole table is regenerated.
struct SpanPlan {
    const lua::LuaTable* spans = nullptr;
    // Counted in the spans table as it stands, so it can be smaller or larger than the number of
    // route points; _span_patches handles each case.
    std::size_t entries = 0;
    // An index into Geometry::pairs, and so also into the list of moved pairs, which move_pairs
    // fills in the same order.
    std::size_t first = 0;
    std::size_t points = 0;
    bool regenerate = false;
};

struct Geometry {
    editor::GroupInfo group;
    // The order is fixed: the group itself, then its units, then its route points. _coordinates
    // compares by position and move_pairs cuts the route out by position, so a pair inserted
    // elsewhere would shift both.
    std::vector<Pair> pairs;
    std::vector<Heading> headings;
    std::int64_t point_count = 0;
    // An empty reason means that the move is allowed. A reason that blocks translation is also
    // copied into rotate_reason, but a refused rotation can stand alone.
    std::string translate_reason;
    std::string rotate_reason;
    std::optional<SpanPlan> plan;
};

std::string quoted_key(const lua::KeyRef& key) { return lua::quote_key(key); }

// The tables whose x and y a move writes: the group, its unit tables and its
// route point tables.
std::unordered_set<const lua::LuaTable*> established_tables(const lua::LuaTable& group) {
    // Tables are told apart by address and not by key or content, so a table elsewhere that merely
    // looks like a unit or route point is not taken for one.
    std::unordered_set<const lua::LuaTable*> out{&group};
    if (const lua::LuaTable* units = as_table(group.value(U"units"))) {
        for (const lua::TableEntry& entry : *units) {
            if (const lua::LuaTable* unit = as_table(entry.value)) out.insert(unit);
        }
    }
    const lua::LuaTable* route = as_table(group.value(U"route"));
    if (const lua::LuaTable* points = route != nullptr ? as_table(route->value(U"points")) : nullptr) {
        for (const lua::TableEntry& entry : *points) {
            if (const lua::LuaTable* point = as_table(entry.value)) out.insert(point);
        }
    }
    return out;
}

// Visits every entry below the group (each before its children), not
// descending into the task containers or route.spans. The visitor returns a
// refusal text or empty; the first refusal ends the walk.
template <class Visit>
std::string scan_group(const lua::LuaTable& group, Visit visit) {
    // These tables are not entered, but their own entry in the parent is still shown to the
    // visitor, so their key is checked like any other.
    std::unordered_set<const lua::LuaTable*> closed;
    for (const lua::LuaTable* container : editor::task_containers(group)) closed.insert(container);
    const lua::LuaTable* route = as_table(group.value(U"route"));
    if (const lua::LuaTable* spans = route != nullptr ? as_table(route->value(U"spans")) : nullptr) closed.insert(spans);
    std::vector<const lua::LuaTable*> stack{&group};
    while (!stack.empty()) {
        const lua::LuaTable* table = stack.back();
        stack.pop_back();
        std::vector<const lua::LuaTable*> children;
        for (const lua::TableEntry& entry : *table) {
            // The visitor sees a table's entries before anything below them is entered, so a
            // problem close to the group is reported ahead of one nested under a neighbouring
            // entry.
            if (std::string refusal = visit(*table, entry); !refusal.empty()) return refusal;
            const lua::LuaTable* child = as_table(entry.value);
            if (child != nullptr && !closed.contains(child)) children.push_back(child);
        }
        // Pushed in reverse, the first child comes off the stack first. The walk therefore follows
        // the text, and the same group gives the same refusal each time.
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    return std::string();
}

std::string _scan_geometry(const lua::LuaTable& group) {
    const auto established = established_tables(group);
    return scan_group(group, [&](const lua::LuaTable& table, const lua::TableEntry& entry) -> std::string {
        // Only a linkOffset that is false, and directly in the group, passes. With any other value
        // it goes on to the test for link names below and is refused.
        if (&table == &group && entry.key.is_text() && entry.key.text == U"linkOffset") {
            const auto* flag = entry.value->as<lua::LuaBoolean>();
            if (flag != nullptr && !flag->value) return std::string();
        }
        const std::string folded = folded_key(entry.key);
        if (editor::key_letters(entry.key).starts_with("link")) return "Linked geometry requires a coordinated placement editor";
        if (has_token(folded, POSITION_TOKENS))
            return "Unknown geometry key " + quoted_key(entry.key) + " has no established transform semantics";
        // The folded name catches X and Y as well as x and y, but only the lower-case spellings
        // are those a move writes. Any z is refused, and so is an x or y in a table that is not
        // among the established ones, since it would stay behind when the group moves.
        if (folded == "x" || folded == "y" || folded == "z") {
            const bool plain = entry.key.text == U"x" || entry.key.text == U"y";
            if (!plain || !established.contains(&table))
                return "Unknown axis field has no established transform semantics";
        }
        if (const lua::LuaTable* child = as_table(entry.value)) {
            // Looking at the child from its parent lets the message name the key it stands under.
            // It also covers a child that scan_group will not enter, such as a task container with
            // an x and y of its own.
            if (child->contains(U"x") && child->contains(U"y") && !established.contains(child))
                return "Unknown coordinate-bearing table " + quoted_key(entry.key) +
                       " has no established transform semantics";
        }
        return std::string();
    });
}

std::string _scan_orientation(const lua::LuaTable& group) {
    std::unordered_set<const lua::LuaTable*> unit_tables;
    if (const lua::LuaTable* units = as_table(group.value(U"units"))) {
        for (const lua::TableEntry& entry : *units) {
            if (const lua::LuaTable* unit = as_table(entry.value)) unit_tables.insert(unit);
        }
    }
    return scan_group(group, [&](const lua::LuaTable& table, const lua::TableEntry& entry) -> std::string {
        if (!entry.key.is_text()) return std::string();
        const std::string folded = folded_key(entry.key);
        if (!has_token(folded, ORIENTATION_TOKENS)) return std::string();
        // The boolean manualHeading of the group is a switch and not an angle, so a rotation may
        // leave it as it is. With another type, or in another table, it is treated like any
        // orientation field.
        if (&table == &group && entry.key.text == U"manualHeading" && entry.value->is_boolean()) return std::string();
        // These are the headings that _headings collects and rotate_groups rewrites. One in
        // another table, or in another spelling, would keep its old direction, so it is refused.
        if (entry.key.text == U"heading" && (&table == &group || unit_tables.contains(&table))) return std::string();
        return "Orientation field " + quoted_key(entry.key) + " has no established rotation semantics; rotation is refused";
    });
}

bool is_static_placeholder(const editor::GroupInfo& group, const lua::LuaTable& point) {
    const auto* type = as_string(point.value(U"type"));
    // Both strings must be present and empty: a missing type or action does not make a
    // placeholder, and neither does one outside the static category.
    const auto* action = as_string(point.value(U"action"));
    return group.category == "static" && type != nullptr && type->value.empty() && action != nullptr &&
           action->value.empty() && as_string(point.value(U"formation_template")) != nullptr;
}

std::optional<SpanPlan> _span_plan(const lua::LuaTable& group, std::size_t first, std::size_t points) {
    const lua::LuaTable* route = as_table(group.value(U"route"));
    // Without a plan the spans are left alone. That is right for a route that has none, and with
    // no points there would be nothing to draw them from.
    if (route == nullptr || !route->contains(U"spans") || points == 0) return std::nullopt;
    const lua::LuaTable* spans = as_table(route->value(U"spans"));
    if (spans == nullptr) return std::nullopt;
    SpanPlan plan{spans, spans->size(), first, points, false};
    if (spans->empty()) {
        // One point makes no stretch to describe, so an empty spans table stays empty; from two
        // points on it is filled.
        if (points < 2) return std::nullopt;
        plan.regenerate = true;
        return plan;
    }
    const lua::LuaTable* span = as_table(spans->value(1));
    const lua::LuaTable* start = span != nullptr ? as_table(span->value(1)) : nullptr;
    const lua::Node* x = start != nullptr ? start->value(U"x") : nullptr;
    // A first span without a usable start makes the whole table unusable as a base for single
    // patches. An x of nil or false counts as missing, as does a first span that is no table; an x
    // of 0 is an ordinary coordinate.
    const bool missing = x == nullptr || x->is_nil() || (x->is_boolean() && !x->as<lua::LuaBoolean>()->value);
    plan.regenerate = points >= 2 && missing;
    return plan;
}

// The coordinate rules: the pairs, the route point count and the plan, or
// a refusal.
std::string _coordinates(const editor::Editor& editor, Geometry& geometry) {
    const editor::GroupInfo& group = geometry.group;
    const lua::LuaTable& node = *group.node;
    // The structural rules come first. Whatever is refused here or in the scan below never reaches
    // the numeric reads, so the reason names the cause and not a later symptom.
    if (std::string reason = editor::_clone_reason(node, group.category, true, true); !reason.empty())
        return std::string(PROFILE) + ": " + reason;
    if (std::string refusal = _scan_geometry(node); !refusal.empty()) return refusal;
    const lua::LuaTable* units = as_table(node.value(U"units"));
    const auto unit_nodes = units != nullptr ? lua::sequence_values(*units) : std::nullopt;
    if (!unit_nodes) return "Units: a consecutive array starting at 1 is required";
    std::vector<const lua::LuaTable*> points;
    const lua::LuaTable* route = as_table(node.value(U"route"));
    // A route without points is accepted: the list stays empty, the point count is 0 and no span
    // plan is made.
    if (route != nullptr && route->contains(U"points")) {
        const lua::LuaTable* table = as_table(route->value(U"points"));
        const auto point_nodes = table != nullptr ? lua::sequence_values(*table) : std::nullopt;
        if (!point_nodes) return "Route points: a consecutive array starting at 1 is required";
        for (const lua::Node* point : *point_nodes) {
            if (as_table(point) == nullptr) return "Route points are malformed";
            points.push_back(as_table(point));
        }
        // A second pass, because the placeholder rule needs the full number of points, which the
        // loop above has only now established.
        for (const lua::LuaTable* point : points) {
            if (is_static_placeholder(group, *point)) {
                if (points.size() != 1)
                    return "Static placeholder route point must be the only route point; other points are refused";
                continue;
            }
            const auto* type = as_string(point->value(U"type"));
            const auto* action = as_string(point->value(U"action"));
            // In the vehicle category the action may also be Off Road; for the other categories
            // only Turning Point passes. The type must be Turning Point in either case.
            const bool ordinary = type != nullptr && type->value == U"Turning Point" && action != nullptr &&
                                  (action->value == U"Turning Point" ||
                                   (group.category == "vehicle" && action->value == U"Off Road"));
            if (!ordinary)
                return "Only ordinary Turning Point geometry is supported; landing, roads and unknown actions are "
                       "refused";
        }
    }
    try {
        // The order in which the pairs are read is the one that Geometry::pairs promises: the
        // group at 0, the units from 1, the route points after the last unit.
        geometry.pairs.push_back(read_pair(editor, node, "Group"));
        for (std::size_t k = 0; k < unit_nodes->size(); ++k)
            geometry.pairs.push_back(read_pair(editor, *as_table((*unit_nodes)[k]), "Unit " + std::to_string(k + 1)));
        for (std::size_t k = 0; k < points.size(); ++k)
            geometry.pairs.push_back(read_pair(editor, *points[k], "Route point " + std::to_string(k + 1)));
    } catch (const editor::EditorError& e) {
        // read_pair may have failed halfway. The pairs read so far are dropped, and the exception
        // becomes a reason, so that one bad group is reported and does not end the analysis of the
        // others.
        geometry.pairs.clear();
        return e.what();
    }
    const Pair& origin = geometry.pairs[0];
    // The comparison is between exact decimals, without a tolerance. If the two positions
    // differed, one move applied to both would carry the discrepancy along.
    if (unit_nodes->size() > 0 && (geometry.pairs[1].x != origin.x || geometry.pairs[1].y != origin.y)) {
        geometry.pairs.clear();
        return "Group position and first unit position differ; initial placement must be reconciled first";
    }
    // With 3 units the group stands at 0, the units at 1 to 3 and the first route point at 4.
    const std::size_t first = 1 + unit_nodes->size();
    if (!points.empty() && (geometry.pairs[first].x != origin.x || geometry.pairs[first].y != origin.y)) {
        geometry.pairs.clear();
        return "First route point differs from initial group position; initial placement must be reconciled first";
    }
    geometry.point_count = static_cast<std::int64_t>(points.size());
    geometry.plan = _span_plan(node, first, points.size());
    return std::string();
}

std::string _radians(const editor::Editor& editor, const lua::Node* node, const std::string& label, Heading& out) {
    try {
        // This read refuses a missing or non-numeric node, so the node can be used without a
        // further test below.
        const Decimal value = _source_number(editor, node, label);
        const double radians = value.to_double();
        // The tolerance lets a heading written as a rounded 2*pi pass although it lies slightly
        // above the double value. `out` is written only on success.
        if (!std::isfinite(radians) || std::abs(radians) > 2 * std::numbers::pi + HEADING_TOLERANCE)
            return label + ": existing heading must be radians within +/-2*pi";
        out = Heading{label, node->as<lua::LuaNumber>(), radians};
    } catch (const editor::EditorError& e) {
        return e.what();
    }
    return std::string();
}

std::string _headings(const editor::Editor& editor, Geometry& geometry) {
    const lua::LuaTable& node = *geometry.group.node;
    if (std::string refusal = _scan_orientation(node); !refusal.empty()) return refusal;
    // Collected locally and moved into the geometry at the end, so a refusal halfway leaves
    // geometry.headings empty and not half filled.
    std::vector<Heading> headings;
    std::optional<Heading> group_heading;
    // The group's own heading is optional and simply not rotated when absent, unlike those of the
    // units, each of which must have one.
    if (const lua::Node* heading = node.value(U"heading")) {
        Heading h;
        if (std::string refusal = _radians(editor, heading, "Group heading", h); !refusal.empty()) return refusal;
        group_heading = h;
        headings.push_back(h);
    }
    // Runs only after _coordinates has succeeded: that call established that units is a table with
    // consecutive entries, and nothing here checks it again.
    const auto unit_nodes = lua::sequence_values(*as_table(node.value(U"units")));
    std::optional<double> first_unit;
    for (std::size_t k = 0; k < unit_nodes->size(); ++k) {
        const lua::LuaTable& unit = *as_table((*unit_nodes)[k]);
        const std::string key = std::to_string(k + 1);
        const lua::Node* heading = unit.value(U"heading");
        if (heading == nullptr)
            return "Unit " + key + ": an existing numeric heading is required for rotation; none is invented";
        Heading h;
        if (std::string refusal = _radians(editor, heading, "Unit " + key + " heading", h); !refusal.empty())
            return refusal;
        if (!first_unit) first_unit = h.value;
        headings.push_back(h);
    }
    if (geometry.group.category == "static" && group_heading && first_unit) {
        const double a = group_heading->value;
        const double b = *first_unit;
        const double diff = std::abs(a - b);
        // Refused only when the difference exceeds both the absolute and the relative allowance.
        // For headings around 6 that is about 6 * HEADING_TOLERANCE; for headings of 1 or less it
        // is HEADING_TOLERANCE itself.
        if (diff > HEADING_TOLERANCE && diff > HEADING_TOLERANCE * std::max(std::abs(a), std::abs(b)))
            return "Static group heading differs from its first unit heading; rotation semantics are not established";
    }
    geometry.headings = std::move(headings);
    return std::string();
}

Geometry _analyse(const editor::Editor& editor, const editor::GroupInfo& group, const Links& links) {
    Geometry geometry;
    geometry.group = group;
    // Ends the analysis with one reason for both moves. The partial results are cleared, so a
    // refused geometry never carries pairs or a span plan that a caller might apply.
    auto both = [&](std::string reason) {
        geometry.translate_reason = reason;
        geometry.rotate_reason = std::move(reason);
        geometry.pairs.clear();
        geometry.point_count = 0;
        geometry.plan.reset();
        return geometry;
    };
    // Something elsewhere that refers to the group would not move with it, so incoming links are
    // tested before the group's own contents are looked at.
    if (group.group_id && links.groups.contains(*group.group_id))
        return both("A legacy linkParent refers to the selected group; coordinated geometry editing is required");
    if (const lua::LuaTable* units = as_table(group.node->value(U"units"))) {
        for (const lua::TableEntry& entry : *units) {
            const lua::LuaTable* unit = as_table(entry.value);
            const lua::Node* id = unit != nullptr ? unit->value(U"unitId") : nullptr;
            const auto* number = id != nullptr ? id->as<lua::LuaNumber>() : nullptr;
            // Read as a 64-bit integer, the form in which collect_links stored the linked IDs, so
            // both sides compare alike.
            const auto value = number != nullptr ? number->as_int64() : std::nullopt;
            if (value && links.units.contains(*value))
                return both("A linked object refers to a selected unit; coordinated geometry editing is required");
        }
    }
    if (std::string refusal = _coordinates(editor, geometry); !refusal.empty()) return both(refusal);
    // A refusal here touches only the rotation. The pairs and the plan stay, so a group with an
    // unsuitable heading can still be translated.
    geometry.rotate_reason = _headings(editor, geometry);
    return geometry;
}

Text pair_text(const Decimal& x1, const Decimal& y1, const Decimal& x2, const Decimal& y2) {
    return U"{{x = " + lua::format_decimal(x1) + U", y = " + lua::format_decimal(y1) + U"}, {x = " +
           lua::format_decimal(x2) + U", y = " + lua::format_decimal(y2) + U"}}";
}

bool number_is(const lua::Node* node, const Decimal& value, const lua::LuaDocument& document) {
    // A number that has no exact decimal value counts as different, so the span holding it is
    // rewritten.
    const std::optional<Decimal> stored = lua::exact_decimal(node, document);
    return stored && *stored == value;
}

// True when the entry already is {{x = , y = }, {x = , y = }} holding these
// values exactly.
bool span_matches(const lua::Node* value, const std::pair<Decimal, Decimal>& a, const std::pair<Decimal, Decimal>& b,
                  const lua::LuaDocument& document) {
    const lua::LuaTable* span = as_table(value);
    // The sizes must be exactly 2, here and for each end. A span with a further field does not
    // match and is replaced as a whole by the plain form.
    if (span == nullptr || span->size() != 2) return false;
    const std::pair<Decimal, Decimal>* ends[2] = {&a, &b};
    for (int k = 1; k <= 2; ++k) {
        const lua::LuaTable* end = as_table(span->value(k));
        if (end == nullptr || end->size() != 2 || !number_is(end->value(U"x"), ends[k - 1]->first, document) ||
            !number_is(end->value(U"y"), ends[k - 1]->second, document))
            return false;
    }
    return true;
}

void _span_patches(std::vector<lua::Patch>& patches, const SpanPlan& plan,
                   const std::vector<std::pair<Decimal, Decimal>>& points, const lua::LuaDocument& document) {
    const std::size_t n = points.size();
    // The last point has no successor, so its span ends where it starts. Three points give (p0,
    // p1), (p1, p2) and (p2, p2). The list must not be empty, which _span_plan ensures by making
    // no plan for 0 points.
    auto end_of = [&](std::size_t i) { return points[std::min(i + 1, n - 1)]; };  // 0-based span i
    if (plan.regenerate) {
        // One patch replaces the whole table, so no patch for a single entry may follow inside the
        // same range; hence the return.
        patches.push_back(lua::node_patch(document, plan.spans, editor::_span_text(points)));
        return;
    }
    const std::size_t m = plan.entries;
    // Only entries that have a matching route point are compared. If there are more spans than
    // points, the surplus entries are left as they stand.
    for (std::size_t i = 0; i < std::min(m, n); ++i) {
        const lua::TableEntry* entry = plan.spans->get(static_cast<std::int64_t>(i + 1));
        const auto b = end_of(i);
        // A span that is already right keeps its text, including the layout of its source.
        if (span_matches(entry->value, points[i], b, document)) continue;
        patches.push_back(
            lua::node_patch(document, entry->value, pair_text(points[i].first, points[i].second, b.first, b.second)));
    }
    if (m >= n) return;
    // The last existing entry may have no separator behind it, and text added after it would then
    // not parse.
    if (auto separator = lua::separator_patch(document, *plan.spans)) patches.push_back(std::move(*separator));
    Text added = U"\n";
    // Fills up to one span per point. With 1 existing entry and 3 points this adds [2] and [3];
    // explicit indices continue the numbering of the table.
    for (std::size_t i = m; i < n; ++i) {
        const auto b = end_of(i);
        added += U"[" + text::from_ascii(std::to_string(i + 1)) + U"] = " +
                 pair_text(points[i].first, points[i].second, b.first, b.second) + U",\n";
    }
    const std::size_t close = document.close_start(plan.spans);
    // A patch with equal start and end inserts without replacing, here just in front of the
    // closing brace.
    patches.push_back(lua::Patch{close, close, added});
}

// Writes the moved pairs (bound-checked, patched when changed) and the spans.
void move_pairs(const editor::Editor& editor, const Geometry& geometry, std::vector<lua::Patch>& patches,
                const std::function<std::pair<Decimal, Decimal>(const Pair&)>& move) {
    const std::string name = u8(geometry.group.name);
    std::vector<std::pair<Decimal, Decimal>> moved;
    for (const Pair& pair : geometry.pairs) {
        auto [x, y] = move(pair);
        // A move beyond the bound throws while patches are still only being collected. Nothing has
        // reached the editor yet, so no group is left moved while another is not.
        _check_coordinate(x, name + " " + pair.label + " x");
        _check_coordinate(y, name + " " + pair.label + " y");
        patch_number(*editor.document(), patches, pair.x_node, pair.x, x);
        patch_number(*editor.document(), patches, pair.y_node, pair.y, y);
        // Every pair is kept, whether it changed or not, so the positions in `moved` match those
        // in geometry.pairs and plan.first fits both. The values are moved away only after the
        // patches above have used them.
        moved.emplace_back(std::move(x), std::move(y));
    }
    if (geometry.plan) {
        const SpanPlan& plan = *geometry.plan;
        // The spans are computed from the moved points and not from the source text, so they agree
        // with the coordinates written in the same commit.
        std::vector<std::pair<Decimal, Decimal>> route(moved.begin() + static_cast<std::ptrdiff_t>(plan.first),
                                                       moved.begin() + static_cast<std::ptrdiff_t>(plan.first + plan.points));
        _span_patches(patches, plan, route, *editor.document());
    }
}

// A turned heading in [0, 2pi) as the rotation writes it, always a literal the
// next rotation reads back: within the coordinate quantum of 0 or 2pi it is 0;
// otherwise its shortest round-trip form, unless that form needs more decimal
// places than a source number may have (a value just above 0, which the double
// remainder leaves as 1.3322676295501878e-14 and the like), then it is rounded
// to the quantum like a coordinate.
Text turned_heading(double value) {
    const Decimal exact = Decimal::from_double_exact(value);
    const Decimal rounded = exact.quantize(COORDINATE_EXPONENT);
    // The second test catches a value just below 2*pi, which is the same direction as 0 and would
    // otherwise be written as an almost full turn.
    if (rounded.is_zero() || (Decimal::from_double_exact(2 * std::numbers::pi) - exact).quantize(COORDINATE_EXPONENT).is_zero())
        return U"0";
    Text shortest = lua::format_number(value);
    const std::optional<Decimal> written = Decimal::parse(TextView(shortest));
    // The digit count of a double's shortest form stays well within 32, so it is the exponent that
    // can fail: 1.3322676295501878e-14 has 17 digits but the exponent -30, below the -20 allowed.
    if (written && supported_source_number(*written)) return shortest;
    return lua::format_decimal(rounded);
}

std::vector<Geometry> analyse_all(const editor::Editor& editor, const std::vector<editor::GroupInfo>& groups,
                                  const Links& links) {
    std::vector<Geometry> out;
    for (const editor::GroupInfo& group : groups) out.push_back(_analyse(editor, group, links));
    return out;
}

std::vector<Geometry> analyse_all(const editor::Editor& editor, const std::vector<editor::GroupInfo>& groups) {
    // The links are gathered once for the whole selection and not once per group.
    return analyse_all(editor, groups, _incoming_links(editor));
}

}  // namespace

bool TransformSummary::translatable() const {
    // all_of is true for an empty list, so the first test is what keeps an empty selection from
    // counting as movable.
    return !groups.empty() && std::all_of(groups.begin(), groups.end(), [](const auto& g) { return g.translatable(); });
}

bool TransformSummary::rotatable() const {
    return !groups.empty() && std::all_of(groups.begin(), groups.end(), [](const auto& g) { return g.rotatable(); });
}

std::vector<std::string> TransformSummary::translate_reasons() const {
    std::vector<std::string> out;
    for (const TransformInfo& g : groups) {
        // Groups without a reason add no line, so the list is empty when nothing stands in the way
        // and may be shorter than the selection.
        if (!g.translate_reason.empty()) out.push_back(u8(g.name) + ": " + g.translate_reason);
    }
    return out;
}

std::vector<std::string> TransformSummary::rotate_reasons() const {
    std::vector<std::string> out;
    for (const TransformInfo& g : groups) {
        if (!g.rotate_reason.empty()) out.push_back(u8(g.name) + ": " + g.rotate_reason);
    }
    return out;
}

TransformSummary describe_transform(const editor::Editor& editor, std::span<const editor::GroupRef> selectors) {
    const std::vector<editor::GroupInfo> groups = _selection(editor, selectors);
    TransformSummary summary;
    // Reasons are reported here and not thrown, so the caller sees those of all groups at once.
    // Selection errors, such as a duplicated ID, still throw.
    for (const Geometry& g : analyse_all(editor, groups)) {
        summary.groups.push_back(TransformInfo{g.group.selector, g.group.group_id, g.group.name, g.group.category,
                                               g.group.unit_count, g.point_count, g.translate_reason,
                                               g.rotate_reason});
    }
    return summary;
}

TransformSummary detail::_describe_transform(const editor::Editor& editor, std::span<const editor::GroupRef> selectors,
                                             const Links& links, const IdCounts& counts) {
    // The links and counts passed in must belong to the editor's current document. Older ones
    // would judge the selection by IDs that may have changed since.
    const std::vector<editor::GroupInfo> groups = _selection(editor, selectors, counts);
    TransformSummary summary;
    for (const Geometry& g : analyse_all(editor, groups, links)) {
        summary.groups.push_back(TransformInfo{g.group.selector, g.group.group_id, g.group.name, g.group.category,
                                               g.group.unit_count, g.point_count, g.translate_reason,
                                               g.rotate_reason});
    }
    return summary;
}

bool translate_groups(editor::Editor& editor, std::span<const editor::GroupRef> selectors, const Number& dx,
                      const Number& dy) {
    const std::vector<editor::GroupInfo> groups = _selection(editor, selectors);
    const Decimal ox = _input(dx, "X offset", MAX_OFFSET);
    const Decimal oy = _input(dy, "Y offset", MAX_OFFSET);
    const std::vector<Geometry> geometries = analyse_all(editor, groups);
    // All groups are tested before the first patch is made, so one refused group stops the move
    // for the whole selection.
    for (const Geometry& g : geometries) {
        if (!g.translate_reason.empty()) refuse<editor::EditorError>(u8(g.group.name) + ": " + g.translate_reason);
    }
    // Tested only after the refusals, so a zero offset on a group that cannot move reports the
    // reason and does not pass quietly as unchanged.
    if (ox.is_zero() && oy.is_zero()) return false;
    std::vector<lua::Patch> patches;
    for (const Geometry& g : geometries) {
        // The sum of two decimals is exact and is not rounded: 0.1 + 0.2 is written as 0.3. Moving
        // back by the same offset restores the value.
        move_pairs(editor, g, patches, [&](const Pair& p) { return std::pair(p.x + ox, p.y + oy); });
    }
    const std::string label = "Translate " + std::to_string(groups.size()) + " group(s) by " +
                              u8(lua::format_decimal(ox)) + ", " + u8(lua::format_decimal(oy)) + " m";
    return _commit(editor, patches, label);
}

bool rotate_groups(editor::Editor& editor, std::span<const editor::GroupRef> selectors, const Number& degrees,
                   const Number& pivot_x, const Number& pivot_y) {
    const std::vector<editor::GroupInfo> groups = _selection(editor, selectors);
    const Decimal angle = _input(degrees, "Rotation", MAX_ROTATION_DEGREES);
    const Decimal px = _input(pivot_x, "Pivot X", MAX_COORDINATE);
    const Decimal py = _input(pivot_y, "Pivot Y", MAX_COORDINATE);
    const std::vector<Geometry> geometries = analyse_all(editor, groups);
    // Reasons that concern the geometry go first, over all groups, because they appear in
    // rotate_reason as well. Only then are those that block the rotation alone looked at.
    for (const Geometry& g : geometries) {
        if (!g.translate_reason.empty()) refuse<editor::EditorError>(u8(g.group.name) + ": " + g.translate_reason);
    }
    for (const Geometry& g : geometries) {
        if (!g.rotate_reason.empty()) refuse<editor::EditorError>(u8(g.group.name) + ": " + g.rotate_reason);
    }
    const Decimal full(360L);
    Decimal turn = angle;
    // Brings the angle to a non-negative turn: -90 becomes 270, while 360 and -360 both become 0
    // and return false below, since they change nothing.
    if (turn.abs() == full) turn = Decimal(0L);
    if (turn.is_negative() && !turn.is_zero()) turn = turn + full;
    if (turn.is_zero()) return false;

    double delta = 0;
    std::function<std::pair<Decimal, Decimal>(const Pair&)> move;
    // The quarter turns are worked out by swapping and negating exact decimals. Through sine and
    // cosine the results would pick up rounding, since the double cosine of pi/2 is not quite 0.
    if (turn == Decimal(90L)) {
        delta = std::numbers::pi / 2;
        // Turns the x axis towards the y axis: about the pivot (0, 0), the point (10, 0) goes to
        // (0, 10).
        move = [&](const Pair& p) { return std::pair(px - (p.y - py), py + (p.x - px)); };
    } else if (turn == Decimal(180L)) {
        delta = std::numbers::pi;
        move = [&](const Pair& p) { return std::pair(px - (p.x - px), py - (p.y - py)); };
    } else if (turn == Decimal(270L)) {
        // The same direction as three quarter turns forward, given as one backward; the fmod step
        // below brings the heading back into range. About (0, 0), the point (10, 0) goes to (0,
        // -10).
        delta = -std::numbers::pi / 2;
        move = [&](const Pair& p) { return std::pair(px + (p.y - py), py - (p.x - px)); };
    } else {
        delta = turn.to_double() * (std::numbers::pi / 180.0);
        const Decimal cos = Decimal::from_double_exact(std::cos(delta));
        const Decimal sin = Decimal::from_double_exact(std::sin(delta));
        // cos and sin end with this branch while `move` is called after it, so they are captured
        // by value. The pivot outlives the calls and is captured by reference.
        move = [&, cos, sin](const Pair& p) {
            const Decimal rx = p.x - px;
            const Decimal ry = p.y - py;
            // The exact decimals of the double sine and cosine are very long, so the products are
            // rounded to the coordinate quantum before they are written. A turn by 30 degrees
            // about (0, 0) takes (10, 0) to about (8.66, 5).
            return std::pair((px + rx * cos - ry * sin).quantize(COORDINATE_EXPONENT),
                             (py + rx * sin + ry * cos).quantize(COORDINATE_EXPONENT));
        };
    }
    std::vector<lua::Patch> patches;
    for (const Geometry& g : geometries) {
        move_pairs(editor, g, patches, move);
        for (const Heading& h : g.headings) {
            const double turn_size = 2 * std::numbers::pi;
            // fmod keeps the sign of its first argument, so a sum below zero stays negative:
            // heading 0 turned by -pi/2 gives about -1.5708, and adding 2*pi makes it 4.7124.
            double value = std::fmod(h.value + delta, turn_size);
            if (value != 0 && value < 0) value += turn_size;
            // A tiny negative value plus 2*pi can round to 2*pi itself, which lies outside the
            // half-open range and is the same direction as 0.
            if (value == turn_size) value = 0;
            // If the turn is too small to alter the double, the heading keeps its source literal
            // and gets no patch.
            if (value == h.value) continue;
            patches.push_back(lua::node_patch(*editor.document(), h.node, turned_heading(value)));
        }
    }
    // The label shows the angle as it was entered and not the normalised turn, so a rotation by
    // -90 is not listed as 270.
    const std::string label = "Rotate " + std::to_string(groups.size()) + " group(s) by " +
                              u8(lua::format_decimal(angle)) + " deg about " + u8(lua::format_decimal(px)) + ", " +
                              u8(lua::format_decimal(py));
    // The patches for positions, spans and headings of all groups go into one commit, so they take
    // effect together under one label.
    return _commit(editor, patches, label);
}

}  // namespace quorvane::spatial

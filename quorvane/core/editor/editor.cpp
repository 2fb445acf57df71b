#include "quorvane/core/editor/editor.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <atomic>
#include <mutex>
#include <set>
#include <span>
#include <utility>

#include "quorvane/core/base/digest.hpp"
#include "quorvane/core/base/stopping.hpp"
#include "quorvane/core/editor/editor_internal.hpp"
#include "quorvane/core/base/floats.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/quoted.hpp"
#include "quorvane/core/base/unicode.hpp"

namespace quorvane::editor {

namespace {

constexpr TextView MISSION = U"mission";

// The largest member text the editor reads or writes, in UTF-8 bytes: the
// archive's bound of the mission member.
constexpr std::uint64_t MAX_MEMBER_BYTES = archive::DEFAULT_LIMITS.max_mission_bytes;

std::string q(TextView name) { return quoted::quote_text(name); }

using detail::u8;

// ---------------------------------------------------------------------------
// Value texts of the read model

Text digits_text(const mpz_class& value) { return text::from_ascii(value.get_str()); }

// The text of a number: integral values in plain decimal digits, others in
// their shortest round-trip form.
Text number_text(const lua::LuaNumber& n) {
    if (auto i = n.as_int()) return digits_text(*i);
    return text::from_ascii(floats::shortest(n.value));
}

// A value written as text, or nothing when it is absent, empty, zero, false,
// nil or a table.
std::optional<Text> truthy_text(const lua::Node* node) {
    if (node == nullptr) return std::nullopt;
    if (auto s = node->as<lua::LuaString>()) {
        if (s->value.empty()) return std::nullopt;
        return Text(s->value);
    }
    if (auto n = node->as<lua::LuaNumber>()) {
        if (n->value == 0) return std::nullopt;
        return number_text(*n);
    }
    if (auto b = node->as<lua::LuaBoolean>()) {
        if (!b->value) return std::nullopt;
        return text::from_ascii("True");
    }
    return std::nullopt;
}

Text key_text(const lua::KeyRef& key) {
    if (key.is_text()) return Text(key.text);
    if (key.is_integer()) return digits_text(key.to_key().as_integer());
    return text::from_ascii(floats::shortest(key.number));
}

const lua::LuaTable* table_value(const lua::LuaTable* table, const char32_t* key) {
    if (table == nullptr) return nullptr;
    const lua::Node* v = table->value(key);
    return v ? v->as<lua::LuaTable>() : nullptr;
}

}  // namespace

namespace detail {

// What the clone rules read of each group, and their verdicts once worked
// out. The inputs point into `document`, which this keeps alive.
class CloneVerdicts {
public:
    explicit CloneVerdicts(std::shared_ptr<const lua::LuaDocument> document) : document_(std::move(document)) {}

    // `known`: the group's verdict when already worked out elsewhere (for a
    // group and country that read the same).
    // Returns the group's slot among these verdicts.
    std::size_t add(const lua::LuaTable& group, const lua::LuaTable& country, std::string_view category,
                    std::optional<std::string> known = std::nullopt) {
        inputs_.push_back({&group, &country, category, std::move(known)});
        return inputs_.size() - 1;
    }

#ifdef QUORVANE_CHECK_SPLICE
    // Whether the slot holds the verdict of `group`'s table and, where that
    // verdict is already known or worked out, it is the one the rules give
    // for the table in the country that `scanned` (the verdicts of a fresh
    // scan) reads at `scanned_slot`.
    bool holds(std::size_t slot, const lua::LuaTable* group, const CloneVerdicts& scanned, std::size_t scanned_slot) {
        std::lock_guard lock(mutex_);
        if (slot >= inputs_.size() || inputs_[slot].group != group) return false;
        if (scanned_slot >= scanned.inputs_.size() || scanned.inputs_[scanned_slot].group != group) return false;
        const lua::LuaTable* country = scanned.inputs_[scanned_slot].country;
        const Input& in = inputs_[slot];
        const std::optional<std::string>& known = reasons_ ? std::optional<std::string>((*reasons_)[slot]) : in.known;
        if (!known) return true;
        CloneScanCache cache;
        return *known == detail::clone_reason(*group, in.category, false, false, country, &cache);
    }
#endif

    // The verdicts of every group once worked out, else nothing.
    std::optional<std::vector<std::string>> worked_out() {
        std::lock_guard lock(mutex_);
        return reasons_;
    }

    // The verdict of the group at `position` in the scan. The first call runs
    // the rules for every group, in scan order and with one country cache, as
    // an eager scan would; the stored texts never change afterwards.
    const std::string& reason(std::size_t position) {
        std::lock_guard lock(mutex_);
        if (!reasons_) {
            std::vector<std::string> reasons;
            reasons.reserve(inputs_.size());
            CloneScanCache cache;
            // Localized names not accepted, the copy profile, with the
            // group's country table.
            for (Input& in : inputs_) {
                if (in.known) {
                    reasons.push_back(std::move(*in.known));
                    in.known.reset();
                } else {
                    reasons.push_back(detail::clone_reason(*in.group, in.category, false, false, in.country, &cache));
                }
            }
            reasons_ = std::move(reasons);
        }
        return (*reasons_)[position];
    }

private:
    struct Input {
        const lua::LuaTable* group;
        const lua::LuaTable* country;
        std::string_view category;  // one of CATEGORIES, which outlive everything
        std::optional<std::string> known;
    };
    std::shared_ptr<const lua::LuaDocument> document_;
    std::vector<Input> inputs_;  // filled by the scan only, before any record is shared
    std::mutex mutex_;
    std::optional<std::vector<std::string>> reasons_;
};

}  // namespace detail

const std::string& GroupInfo::clone_block_reason() const {
    if (!clone_verdicts) throw TypeError("group record was not made by a group scan");
    return clone_verdicts->reason(verdict_slot);
}

std::size_t SelectorHash::operator()(const Selector& selector) const noexcept {
    std::size_t h = selector.size();
    for (const lua::LuaKey& key : selector) {
        std::size_t k = 0;
        if (key.is_text()) {
            k = std::hash<std::u32string_view>{}(TextView(key.text()));
        } else {
            // Keys are finite and -0 is normalized, so equal numbers hash alike.
            k = std::hash<double>{}(key.number());
        }
        h ^= k + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
}

namespace {

// The country text of a group record.
Text country_text(const lua::TableEntry& country_entry, const lua::LuaTable& country) {
    if (auto t = truthy_text(country.value(U"name"))) return std::move(*t);
    if (auto id = truthy_text(country.value(U"id"))) return std::move(*id);
    return key_text(country_entry.key);
}

GroupInfo make_group(const std::shared_ptr<const lua::LuaDocument>& document, Selector selector,
                     const std::string& side, const lua::TableEntry& country_entry,
                     const lua::LuaTable& country, std::string_view category,
                     const lua::LuaTable& group, const std::shared_ptr<detail::CloneVerdicts>& verdicts,
                     std::size_t position) {
    GroupInfo info;
    info.selector = std::move(selector);
    info.coalition = side;
    info.country = country_text(country_entry, country);
    info.category = std::string(category);
    info.group_id = _integer(group.value(U"groupId"));
    if (auto t = truthy_text(group.value(U"name"))) {
        info.name = std::move(*t);
    } else {
        info.name = text::from_ascii("(unnamed)");
    }
    if (auto units = table_value(&group, U"units")) info.unit_count = static_cast<std::int64_t>(units->size());
    if (auto f = group.value(U"frequency"); f != nullptr) {
        if (auto n = f->as<lua::LuaNumber>(); n != nullptr && std::isfinite(n->value)) info.frequency = n->value;
    }
    if (auto m = group.value(U"modulation"); m != nullptr) {
        if (auto n = m->as<lua::LuaNumber>()) info.modulation = n->as_int();
    }
    if (category != "plane" && category != "helicopter") {
        info.radio_reason = "Radio editing supports aircraft groups only";
    } else if (!info.frequency || !info.modulation || (*info.modulation != 0 && *info.modulation != 1)) {
        info.radio_reason = "Existing numeric frequency and AM/FM modulation fields are required";
    }
    info.verdict_slot = verdicts->add(group, country, category);
    info.clone_verdicts = verdicts;
    info.scan_position = position;
    info.node = std::shared_ptr<const lua::LuaTable>(document, &group);
    return info;
}

// ---------------------------------------------------------------------------
// Texts

// True for a text of blanks only (or no characters at all).
bool is_blank(std::string_view label) {
    Text t = text::from_utf8(label);
    return std::all_of(t.begin(), t.end(), [](char32_t c) { return unicode::is_space(c); });
}

// Decodes strictly: no value when the bytes are not valid UTF-8.
std::optional<CompactText> decode_strict(std::string_view bytes) {
    CompactText t = CompactText::from_bytes(bytes);
    // Well-formed UTF-8 never decodes to a surrogate, so every surrogate here
    // is an escaped stray byte.
    if (!t.utf8_size().encodable) return std::nullopt;
    return t;
}

// ---------------------------------------------------------------------------
// Digest

// The state digest's framing over the plain hasher: lengths as 8 bytes
// big-endian, texts as their code-point length and then their UTF-8 bytes.
class StateHasher {
public:
    void length(std::uint64_t n) {
        char b[8];
        for (int i = 7; i >= 0; --i) {
            b[i] = static_cast<char>(n & 0xFF);
            n >>= 8;
        }
        sha_.update(std::string_view(b, 8));
    }
    // Fed in pieces encoded through one buffer, so that no whole-text byte
    // copy is ever made.
    void text(TextView t) { pieces({t}); }
    void text(const Text& t) { pieces({TextView(t)}); }
    void text(const CompactText& t) { pieces({CompactText::Piece(t, 0, t.size())}); }
    // One text given as consecutive pieces: hashed as their concatenation.
    void pieces(std::initializer_list<CompactText::Piece> parts) {
        pieces(std::span<const CompactText::Piece>(parts.begin(), parts.size()));
    }
    void pieces(std::span<const CompactText::Piece> parts) {
        std::uint64_t total = 0;
        for (const CompactText::Piece& p : parts) total += p.size();
        length(total);
        for (const CompactText::Piece& p : parts) {
            for (std::size_t at = 0; at < p.size(); at += detail::DIGEST_CHUNK) {
                const std::size_t n = std::min(detail::DIGEST_CHUNK, p.size() - at);
                if (p.text != nullptr) {
                    p.text->to_bytes(p.pos + at, n, buffer_);
                } else {
                    text::text_to_bytes(p.view.substr(at, n), buffer_);
                }
                sha_.update(buffer_);
            }
        }
    }
    Digest finish() { return sha_.finish(); }

private:
    digest::Sha256 sha_;
    std::string buffer_;
};

// How many whole-state digests this thread has worked out.
thread_local std::uint64_t digests_here = 0;
// How many times this thread has compared the current and the saved mission
// texts whole (for `dirty`).
thread_local std::uint64_t whole_comparisons_here = 0;

// The state digest of a mission text, given as consecutive pieces, and the
// pending texts.
Digest state_digest_of(std::span<const CompactText::Piece> mission,
                       std::span<const std::pair<Text, std::shared_ptr<const CompactText>>> members) {
    ++digests_here;
    StateHasher sha;
    sha.pieces(mission);
    sha.length(members.size());
    for (const auto& [name, text] : members) {
        sha.text(name);
        sha.text(*text);
    }
    return sha.finish();
}

Digest state_digest_of(std::initializer_list<CompactText::Piece> mission,
                       std::span<const std::pair<Text, std::shared_ptr<const CompactText>>> members) {
    return state_digest_of(std::span<const CompactText::Piece>(mission.begin(), mission.size()), members);
}

}  // namespace

std::uint64_t detail::state_digests_on_this_thread() { return digests_here; }
std::uint64_t detail::whole_comparisons_on_this_thread() { return whole_comparisons_here; }

// ---------------------------------------------------------------------------
// Group read model

namespace {

// Where one group table sits in a document, as the scan finds it.
struct GroupPlace {
    const char32_t* side;
    const std::string& side_name;
    const lua::TableEntry& country_entry;
    const lua::LuaTable& country;
    std::string_view category;
    const char32_t* category_text;
    const lua::TableEntry& group_entry;
    const lua::LuaTable& group;
};

// The sides and categories of the scan, in scan order.
const char32_t* const GROUP_SIDES[] = {U"blue", U"red", U"neutrals"};
const std::string GROUP_SIDE_NAMES[] = {"blue", "red", "neutrals"};
const char32_t* const GROUP_CATEGORY_TEXTS[] = {U"plane", U"helicopter", U"vehicle", U"ship", U"static"};
static_assert(std::size(GROUP_CATEGORY_TEXTS) == detail::CATEGORIES.size());

// Calls `visit(place)` for every group table of a document in scan order:
// side (blue, red, neutrals), country in source order, category
// (CATEGORIES), group in source order.
template <class Visit>
void for_each_group(const lua::LuaDocument& document, Visit&& visit) {
    const lua::LuaTable* coalition = table_value(&document.root(), U"coalition");
    if (coalition == nullptr) return;
    for (std::size_t s = 0; s < std::size(GROUP_SIDES); ++s) {
        const lua::LuaTable* countries = table_value(table_value(coalition, GROUP_SIDES[s]), U"country");
        if (countries == nullptr) continue;
        for (const lua::TableEntry& country_entry : *countries) {
            const auto* country = country_entry.value->as<lua::LuaTable>();
            if (country == nullptr) continue;
            for (std::size_t c = 0; c < detail::CATEGORIES.size(); ++c) {
                const lua::LuaTable* groups = table_value(table_value(country, GROUP_CATEGORY_TEXTS[c]), U"group");
                if (groups == nullptr) continue;
                for (const lua::TableEntry& group_entry : *groups) {
                    const auto* group = group_entry.value->as<lua::LuaTable>();
                    if (group == nullptr) continue;
                    visit(GroupPlace{GROUP_SIDES[s], GROUP_SIDE_NAMES[s], country_entry, *country,
                                     detail::CATEGORIES[c], GROUP_CATEGORY_TEXTS[c], group_entry, *group});
                }
            }
        }
    }
}

// Where the group that a scan of `document` finds at `path` sits, found by
// its keys; nothing when the path leads to no group table.
std::optional<GroupPlace> place_at(const lua::LuaDocument& document, const Selector& path) {
    if (path.size() != 7 || !path[1].is_text() || !path[4].is_text()) return std::nullopt;
    const std::size_t s = static_cast<std::size_t>(
        std::find_if(std::begin(GROUP_SIDES), std::end(GROUP_SIDES),
                     [&](const char32_t* side) { return TextView(path[1].text()) == side; }) -
        std::begin(GROUP_SIDES));
    const std::size_t c = static_cast<std::size_t>(
        std::find_if(std::begin(GROUP_CATEGORY_TEXTS), std::end(GROUP_CATEGORY_TEXTS),
                     [&](const char32_t* category) { return TextView(path[4].text()) == category; }) -
        std::begin(GROUP_CATEGORY_TEXTS));
    if (s == std::size(GROUP_SIDES) || c == std::size(GROUP_CATEGORY_TEXTS)) return std::nullopt;
    const lua::LuaTable* countries =
        table_value(table_value(table_value(&document.root(), U"coalition"), GROUP_SIDES[s]), U"country");
    const lua::TableEntry* country_entry = countries != nullptr ? countries->get(path[3]) : nullptr;
    const lua::LuaTable* country = country_entry != nullptr ? country_entry->value->as<lua::LuaTable>() : nullptr;
    const lua::LuaTable* groups = table_value(table_value(country, GROUP_CATEGORY_TEXTS[c]), U"group");
    const lua::TableEntry* group_entry = groups != nullptr ? groups->get(path[6]) : nullptr;
    const lua::LuaTable* group = group_entry != nullptr ? group_entry->value->as<lua::LuaTable>() : nullptr;
    if (group == nullptr) return std::nullopt;
    return GroupPlace{GROUP_SIDES[s],          GROUP_SIDE_NAMES[s],  *country_entry, *country,
                      detail::CATEGORIES[c], GROUP_CATEGORY_TEXTS[c], *group_entry,   *group};
}

Selector selector_of(const GroupPlace& at) {
    return Selector{lua::LuaKey(U"coalition"),        lua::LuaKey(at.side),           lua::LuaKey(U"country"),
                    at.country_entry.key.to_key(),    lua::LuaKey(at.category_text), lua::LuaKey(U"group"),
                    at.group_entry.key.to_key()};
}

GroupInfo new_group(const std::shared_ptr<const lua::LuaDocument>& document, const GroupPlace& at,
                    const std::shared_ptr<detail::CloneVerdicts>& verdicts, std::size_t position) {
    return make_group(document, selector_of(at), at.side_name, at.country_entry, at.country, at.category, at.group,
                      verdicts, position);
}

}  // namespace

std::vector<GroupInfo> detail::scan_groups(const std::shared_ptr<const lua::LuaDocument>& document) {
    std::vector<GroupInfo> out;
    auto verdicts = std::make_shared<detail::CloneVerdicts>(document);
    // A scan asked to stop drops what it made; the index it was for stays
    // as it was.
    for_each_group(*document, [&](const GroupPlace& at) {
        stopping::tick();
        out.push_back(new_group(document, at, verdicts, out.size()));
    });
    return out;
}

namespace {

// The clone verdicts of `groups` (the records of one index) that are worked
// out, by position; nothing for the others. The records of an index may keep
// their verdicts in several objects (those of the scans or changes that read
// them), each asked once.
std::vector<std::optional<std::string>> worked_out_verdicts(const std::vector<GroupInfo>& groups) {
    std::vector<std::optional<std::string>> out(groups.size());
    std::unordered_map<const detail::CloneVerdicts*, std::optional<std::vector<std::string>>> asked;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        detail::CloneVerdicts* verdicts = groups[i].clone_verdicts.get();
        if (verdicts == nullptr) continue;
        auto [at, fresh] = asked.try_emplace(verdicts);
        if (fresh) at->second = verdicts->worked_out();
        if (at->second && groups[i].verdict_slot < at->second->size()) out[i] = (*at->second)[groups[i].verdict_slot];
    }
    return out;
}

// The index of `document`, whose text shares the ends `ends` with the text
// of `old`'s document. A group whose table lies wholly within those ends, at
// the same path and in a country of the same text, reads as it did: its
// record is moved over from `old` (which is left unusable) and pointed at
// the new document, with its clone verdict when worked out and reading no
// more of the country than its name. The others are scanned anew. The lookups are moved over
// too while the paths stay in place and the IDs stay the same. The result is
// the same as a fresh index's.
std::shared_ptr<detail::GroupIndex> updated_index(detail::GroupIndex& old, detail::KnownEnds ends,
                                                  const std::shared_ptr<const lua::LuaDocument>& document) {
    auto index = std::make_shared<detail::GroupIndex>();
    index->document = document;
    std::vector<GroupInfo>& out = index->groups;
    out.reserve(old.groups.size());
    const std::size_t old_size = old.document->text().size();
    const std::size_t new_size = document->text().size();
    // Old records by the start of their table, made when first needed.
    std::vector<std::pair<std::size_t, std::size_t>> by_start;
    auto old_at = [&](std::size_t start, std::size_t hint) -> GroupInfo* {
        if (hint < old.groups.size() && old.groups[hint].node && old.document->start(*old.groups[hint].node) == start)
            return &old.groups[hint];
        if (by_start.empty()) {
            by_start.reserve(old.groups.size());
            for (std::size_t i = 0; i < old.groups.size(); ++i)
                if (old.groups[i].node) by_start.emplace_back(old.document->start(*old.groups[i].node), i);
            std::sort(by_start.begin(), by_start.end());
        }
        auto it = std::lower_bound(by_start.begin(), by_start.end(), std::make_pair(start, std::size_t{0}));
        if (it == by_start.end() || it->first != start || !old.groups[it->second].node) return nullptr;
        return &old.groups[it->second];
    };
    auto verdicts = std::make_shared<detail::CloneVerdicts>(document);
    // The verdicts worked out for the old records stay with the records moved
    // over whose verdict reads no more of the country, before or after, than
    // its name.
    std::vector<std::optional<std::string>> old_reasons = worked_out_verdicts(old.groups);
    const lua::LuaTable* country_of_old = nullptr;  // the new country whose old table is `old_country`
    const lua::LuaTable* old_country = nullptr;
    bool same_paths = true;
    bool same_ids = true;
    const lua::LuaTable* country_of_text = nullptr;
    Text country;
    for_each_group(*document, [&](const GroupPlace& at) {
        const std::size_t position = out.size();
        const std::size_t start = document->start(at.group);
        std::optional<std::size_t> old_start;
        if (document->end(at.group) <= ends.prefix) {
            old_start = start;
        } else if (start >= new_size - ends.suffix) {
            old_start = start - new_size + old_size;
        }
        GroupInfo* reused = old_start ? old_at(*old_start, position) : nullptr;
        if (reused != nullptr) {
            if (country_of_text != &at.country) {
                country = country_text(at.country_entry, at.country);
                country_of_text = &at.country;
            }
            const Selector& path = reused->selector;
            if (reused->coalition != at.side_name || reused->category != at.category || reused->country != country ||
                !(at.country_entry.key == path[3]) || !(at.group_entry.key == path[6]))
                reused = nullptr;
        }
        if (reused != nullptr) {
            const bool in_place = position < old.groups.size() && reused == &old.groups[position];
            same_paths = same_paths && in_place;
            std::optional<std::string> known;
            std::optional<std::string>& was_known = old_reasons[static_cast<std::size_t>(reused - old.groups.data())];
            if (was_known && !detail::clone_reason_reads_country(at.category, at.country)) {
                if (country_of_old != &at.country) {
                    const lua::Node* was = old.document->lookup(std::span<const lua::LuaKey>(reused->selector).first(4));
                    old_country = was != nullptr ? was->as<lua::LuaTable>() : nullptr;
                    country_of_old = &at.country;
                }
                if (old_country != nullptr && !detail::clone_reason_reads_country(at.category, *old_country))
                    known = std::move(was_known);
            }
            GroupInfo info = std::move(*reused);
            reused->node.reset();  // moved over
            info.verdict_slot = verdicts->add(at.group, at.country, at.category, std::move(known));
            info.node = std::shared_ptr<const lua::LuaTable>(document, &at.group);
            info.clone_verdicts = verdicts;
            info.scan_position = position;
            out.push_back(std::move(info));
            return;
        }
        out.push_back(new_group(document, at, verdicts, position));
        const GroupInfo& made = out.back();
        if (position >= old.groups.size() || !old.groups[position].node ||
            old.groups[position].selector != made.selector) {
            same_paths = false;
        } else if (old.groups[position].group_id != made.group_id) {
            same_ids = false;
        }
    });
    if (same_paths && out.size() == old.groups.size()) {
        index->by_path = std::move(old.by_path);
        if (same_ids) index->by_id = std::move(old.by_id);
    }
    return index;
}

// The entry of `table` whose value is a table holding the code points [from,
// to) of the document's text inside its braces (a change there leaves both
// braces), or nullptr.
const lua::TableEntry* entry_holding(const lua::LuaDocument& document, const lua::LuaTable& table, std::size_t from,
                                     std::size_t to) {
    const auto entries = table.entries;
    // The last entry whose value starts before `from`.
    auto it = std::partition_point(entries.begin(), entries.end(), [&](const lua::TableEntry& e) {
        return document.start(*e.value) < from;
    });
    if (it == entries.begin()) return nullptr;
    const lua::TableEntry& entry = *(it - 1);
    if (entry.value->as<lua::LuaTable>() == nullptr || to >= document.end(*entry.value)) return nullptr;
    return &entry;
}

// Whether the tables of `after` along `path`, from the root down to the
// table that holds the group, share with `before`'s the value of every entry
// off the path (the very nodes): then every group table off the path is the
// one `before` holds, and so is every record's node but the path's. A change
// read again as a small value makes new tables only along its path, each
// sharing the other entries' values; a value read again whole shares none of
// its entries, so the entries beside the path's and the first and last ones
// tell the two apart at each level.
bool shares_off_path(const lua::LuaDocument& before, const lua::LuaDocument& after, const Selector& path) {
    const lua::LuaTable* a = &before.root();
    const lua::LuaTable* b = &after.root();
    for (const lua::LuaKey& key : path) {
        if (a == b) return true;
        const std::size_t n = a->entries.size();
        if (b->entries.size() != n) return false;
        const lua::TableEntry* in_a = a->get(key);
        const lua::TableEntry* in_b = b->get(key);
        if (in_a == nullptr || in_b == nullptr) return false;
        const std::size_t k = a->entries.index_of(in_a);
        if (k != b->entries.index_of(in_b)) return false;
        for (const std::size_t other : {std::size_t{0}, k - 1, k + 1, n - 1}) {
            if (other != k && other < n && a->entries[other].value != b->entries[other].value) return false;
        }
        a = in_a->value->as<lua::LuaTable>();
        b = in_b->value->as<lua::LuaTable>();
        if (a == nullptr || b == nullptr) return false;
    }
    return true;
}

// The ID lookup after the group at `at` changed its ID from `was` to `now`:
// the old ID leaves it and the new one comes in (shared, when another group
// holds it too). Where the old ID was not the group's own in the lookup, it
// is cleared, to be made anew.
void move_group_id(std::map<std::int64_t, std::optional<std::size_t>>& by_id, std::optional<std::int64_t> was,
                   const std::optional<std::int64_t>& now, std::size_t at) {
    if (was) {
        auto it = by_id.find(*was);
        if (it == by_id.end() || it->second != at) {
            by_id.clear();
            return;
        }
        by_id.erase(it);
    }
    if (now) {
        auto [it, fresh] = by_id.emplace(*now, at);
        if (!fresh) it->second.reset();
    }
}

// Most documents the records of one index are read from (their nodes and
// verdicts keep each alive) before the next change points them all at the
// current one. Documents of one chain of splices share their nodes and most
// of their text, but each keeps the stretches of text its own change copied
// (a commit that joins the text's pieces copies up to a sixteenth of it), so
// a few hundred of them kept alive cost many times the mission's size; a
// chain that starts over with a whole parse points every record at it.
// Pointing every record at the current document walks them all, so the
// bound grows with the number of groups: past 12,288 groups that walk costs
// a thousand records per change followed, whatever the mission's size.
constexpr std::size_t MIN_SOURCES = 12;

std::size_t max_sources(std::size_t groups) { return std::max(MIN_SOURCES, groups / 1024); }

// The index of `document` made from `old` without a look at the groups the
// change leaves alone, when their records stay true as they are: their
// tables are the very tables `document` holds (see `shares_off_path`), so
// the records keep the document they were read from (`sources`) and their
// verdicts. `changed` is the position of the group the change lies in, at
// `path`, or nothing for a change outside every group, which keeps the
// coalition table itself. The changed group is read anew, and so are the
// aircraft groups of its country when their verdicts read that country's
// other groups. Nothing, and `old` untouched, when the tables are not
// shared or the records already keep too many documents (a text of four
// bytes per code point is held whole by each, so they keep none).
std::shared_ptr<detail::GroupIndex> followed_in_place(detail::GroupIndex& old,
                                                      const std::shared_ptr<const lua::LuaDocument>& document,
                                                      const Selector& path, std::optional<std::size_t> changed) {
    const lua::LuaDocument& before = *old.document;
    if (old.sources >= max_sources(old.groups.size()) || document->text().width() > 2) return nullptr;
    if (changed && !shares_off_path(before, *document, path)) return nullptr;
    const std::optional<GroupPlace> place = changed ? place_at(*document, path) : std::nullopt;
    if (changed) {
        if (!place || &place->group != document->lookup(path)) return nullptr;
    } else if (table_value(&before.root(), U"coalition") != table_value(&document->root(), U"coalition")) {
        return nullptr;
    }
    // The verdicts of an aircraft group read its country's other groups when
    // the country is an eastern one: the aircraft groups of the changed
    // country are read anew. A country's groups are next to each other in
    // the scan.
    std::vector<std::pair<std::size_t, GroupPlace>> country_places;
    if (changed && detail::clone_reason_reads_country("plane", place->country)) {
        const std::vector<GroupInfo>& groups = old.groups;
        const auto in_country = [&](std::size_t i) {
            return std::equal(path.begin(), path.begin() + 4, groups[i].selector.begin());
        };
        std::size_t first = *changed;
        while (first > 0 && in_country(first - 1)) --first;
        for (std::size_t i = first; i < groups.size() && (i == *changed || in_country(i)); ++i) {
            if (i == *changed || !detail::clone_reason_reads_country(groups[i].category, place->country)) continue;
            std::optional<GroupPlace> other = place_at(*document, groups[i].selector);
            // Not where the record says after all: left to the walk.
            if (!other || &other->group != groups[i].node.get()) return nullptr;
            country_places.emplace_back(i, *other);
        }
    }
    auto index = std::make_shared<detail::GroupIndex>();
    index->document = document;
    index->groups = std::move(old.groups);
    old.groups.clear();
    index->by_path = std::move(old.by_path);
    index->by_id = std::move(old.by_id);
    index->sources = old.sources;
    if (!changed) {
        index->ids_and_names = std::move(old.ids_and_names);
        return index;
    }
    ++index->sources;
    std::vector<GroupInfo>& groups = index->groups;
    const std::size_t at = *changed;
    auto verdicts = std::make_shared<detail::CloneVerdicts>(document);
    const std::optional<std::int64_t> changed_id = groups[at].group_id;
    groups[at] = new_group(document, *place, verdicts, at);
    for (auto& [i, other] : country_places) groups[i] = new_group(document, other, verdicts, i);
    if (const std::optional<std::int64_t>& id = groups[at].group_id; id != changed_id)
        move_group_id(index->by_id, changed_id, id, at);
    return index;
}

// The group index of `document`, followed from `old` (the index of a
// document whose text shares the ends `ends` with this one's) where the
// change between the texts touches no group's place in the scan: it lies
// outside the `coalition` table, or inside the braces of one group's table.
// Every other group then reads as it did, at the same position, and its
// record is moved over from `old` (which is left unusable): as it is when
// its table is shared (`followed_in_place`), else pointed at the new
// document, with its clone verdict when worked out and not reading the
// changed group's country; the one group the change lies in is read anew.
// No value, and `old` untouched, when the change is anywhere else. The
// result is the same as a fresh index's.
std::shared_ptr<detail::GroupIndex> followed_index(detail::GroupIndex& old, detail::KnownEnds ends,
                                                   const std::shared_ptr<const lua::LuaDocument>& document) {
    const lua::LuaDocument& before = *old.document;
    const std::size_t old_size = before.text().size();
    const std::size_t new_size = document->text().size();
    const std::size_t shorter = std::min(old_size, new_size);
    if (ends.prefix > shorter || ends.suffix > shorter) return nullptr;
    const bool same_text = old_size == new_size && ends.prefix + ends.suffix >= old_size;
    if (!same_text && ends.prefix + ends.suffix > shorter) return nullptr;
    // The changed code points: [from, to) of the old text, [from, new_to) of
    // the new one.
    const std::size_t from = ends.prefix;
    const std::size_t to = same_text ? from : old_size - ends.suffix;
    const std::size_t new_to = same_text ? from : new_size - ends.suffix;
    // Where a span of the old text from `to` on lies in the new one.
    auto moved = [&](std::size_t at) { return at - to + new_to; };

    const lua::LuaTable* old_coalition = table_value(&before.root(), U"coalition");
    const lua::LuaTable* new_coalition = table_value(&document->root(), U"coalition");
    if (old_coalition == nullptr || new_coalition == nullptr) return nullptr;
    std::optional<std::size_t> changed;  // the position of the group the change lies in
    Selector changed_path;                           // its path
    const lua::LuaTable* changed_country = nullptr;  // its country table in the new document
    if (!same_text) {
        const std::size_t c_start = before.start(*old_coalition);
        const std::size_t c_end = before.end(*old_coalition);
        if (to <= c_start || from >= c_end) {
            // Outside the coalition table: it must read as it did, at the
            // same place or moved by the change's length.
            const bool after = to <= c_start;
            const std::size_t want_start = after ? moved(c_start) : c_start;
            const std::size_t want_end = after ? moved(c_end) : c_end;
            if (document->start(*new_coalition) != want_start || document->end(*new_coalition) != want_end)
                return nullptr;
        } else {
            // Down the tables that hold the change inside their braces, along
            // a group's path: coalition, side, "country", country, category,
            // "group", group.
            const lua::TableEntry* in_root = entry_holding(before, before.root(), from, to);
            if (in_root == nullptr || in_root->value != old_coalition) return nullptr;
            Selector path{lua::LuaKey(U"coalition")};
            const lua::LuaTable* table = old_coalition;
            for (int depth = 1; depth < 7; ++depth) {
                const lua::TableEntry* entry = entry_holding(before, *table, from, to);
                if (entry == nullptr) return nullptr;
                path.push_back(entry->key.to_key());
                table = static_cast<const lua::LuaTable*>(entry->value);
            }
            auto at = old.by_path.find(path);
            if (at == old.by_path.end() || old.groups[at->second].node.get() != table) return nullptr;
            // The new document holds a table at that path over the same
            // braces, so the text around it reads as it did.
            const lua::Node* now = document->lookup(path);
            if (now == nullptr || now->as<lua::LuaTable>() == nullptr ||
                document->start(*now) != before.start(*table) ||
                document->end(*now) != moved(before.end(*table)))
                return nullptr;
            changed = at->second;
            const lua::Node* country = document->lookup(std::span<const lua::LuaKey>(path).first(4));
            changed_country = country != nullptr ? country->as<lua::LuaTable>() : nullptr;
            changed_path = std::move(path);
        }
    }
    if (auto index = followed_in_place(old, document, changed_path, changed)) return index;

    auto index = std::make_shared<detail::GroupIndex>();
    index->document = document;
    index->groups = std::move(old.groups);
    old.groups.clear();
    std::vector<GroupInfo>& groups = index->groups;
    auto verdicts = std::make_shared<detail::CloneVerdicts>(document);
    // The verdicts worked out for the old records stay with the groups whose
    // verdict reads nothing the change touched.
    std::vector<std::optional<std::string>> old_reasons = worked_out_verdicts(groups);
    std::size_t position = 0;
    bool fits = true;
    std::optional<std::int64_t> changed_id;
    for_each_group(*document, [&](const GroupPlace& at) {
        if (position >= groups.size()) {
            fits = false;
            return;
        }
        if (changed && *changed == position) {
            changed_id = groups[position].group_id;
            groups[position] = new_group(document, at, verdicts, position);
        } else {
            GroupInfo& info = groups[position];
            std::optional<std::string> known;
            if (!(&at.country == changed_country && detail::clone_reason_reads_country(at.category, at.country)))
                known = std::move(old_reasons[position]);
            info.verdict_slot = verdicts->add(at.group, at.country, at.category, std::move(known));
            info.node = std::shared_ptr<const lua::LuaTable>(document, &at.group);
            info.clone_verdicts = verdicts;
        }
        ++position;
    });
    if (!fits || position != groups.size()) {
        // Not the groups the old index held after all: read them anew.
        groups = detail::scan_groups(document);
        return index;
    }
    index->by_path = std::move(old.by_path);
    index->by_id = std::move(old.by_id);
    if (!changed) {
        index->ids_and_names = std::move(old.ids_and_names);
    } else if (const std::optional<std::int64_t>& id = groups[*changed].group_id; id != changed_id) {
        move_group_id(index->by_id, changed_id, id, *changed);
    }
    return index;
}

// What a text known to share `ends` with the current mission text still
// shares with it once `change` is made.
void narrow_ends(detail::KnownEnds& ends, detail::KnownEnds change) {
    ends.prefix = std::min(ends.prefix, change.prefix);
    ends.suffix = std::min(ends.suffix, change.suffix);
}

// Makes the lookups that a new index lacks: by path, and by ID (also when
// a change cleared it to be made anew).
void complete_lookups(detail::GroupIndex& index) {
    if (index.by_path.empty()) {
        index.by_path.reserve(index.groups.size());
        for (std::size_t i = 0; i < index.groups.size(); ++i) index.by_path.emplace(index.groups[i].selector, i);
    }
    if (index.by_id.empty()) {
        for (std::size_t i = 0; i < index.groups.size(); ++i) {
            const GroupInfo& g = index.groups[i];
            if (g.group_id) {
                auto [it, fresh] = index.by_id.emplace(*g.group_id, i);
                if (!fresh) it->second.reset();
            }
        }
    }
}

// What a read of the groups follows the index through, noted when
// `document` is installed with a text that shares `ends` with the one
// before. The documents noted stay alive until that read, so they are kept
// few: past MAX_INDEX_CHANGES the newest takes the place of the one before
// it (their changes taken together), and a document parsed whole, which
// shares nothing with those before it, takes the place of them all, so that
// no earlier whole document is held for it.
constexpr std::size_t MAX_INDEX_CHANGES = 8;

void note_index_change(std::vector<detail::IndexChange>& since, std::shared_ptr<const lua::LuaDocument> document,
                       detail::KnownEnds ends) {
    if (since.empty()) {
        since.push_back({std::move(document), ends});
        return;
    }
    if (lua::detail::chain_figures(*document).generation == 0) {
        for (const detail::IndexChange& change : since) narrow_ends(ends, change.ends);
        since.clear();
        since.push_back({std::move(document), ends});
        return;
    }
    if (since.size() >= MAX_INDEX_CHANGES) {
        narrow_ends(since.back().ends, ends);
        since.back().document = std::move(document);
        return;
    }
    since.push_back({std::move(document), ends});
}

}  // namespace

#ifdef QUORVANE_CHECK_SPLICE
namespace {

// Throws std::logic_error unless `index` holds what a fresh scan of its
// document gives: the same records, pointing at the same tables, and the
// same lookups.
void check_against_scan(const detail::GroupIndex& index) {
    const std::vector<GroupInfo> fresh = detail::scan_groups(index.document);
    bool same = index.groups.size() == fresh.size() && index.by_path.size() == fresh.size();
    std::map<std::int64_t, std::optional<std::size_t>> by_id;
    for (std::size_t i = 0; same && i < fresh.size(); ++i) {
        const GroupInfo& a = index.groups[i];
        const GroupInfo& b = fresh[i];
        same = a.selector == b.selector && a.coalition == b.coalition && a.country == b.country &&
               a.category == b.category && a.group_id == b.group_id && a.name == b.name &&
               a.unit_count == b.unit_count && a.frequency == b.frequency && a.modulation == b.modulation &&
               a.radio_reason == b.radio_reason && a.node.get() == b.node.get() && a.scan_position == i;
        if (same) {
            // The verdict the record keeps is its table's, and the rules'
            // own in its country as it stands.
            same = a.clone_verdicts && a.clone_verdicts->holds(a.verdict_slot, a.node.get(), *b.clone_verdicts,
                                                               b.verdict_slot);
        }
        auto at = index.by_path.find(b.selector);
        same = same && at != index.by_path.end() && at->second == i;
        if (b.group_id) {
            auto [it, added] = by_id.emplace(*b.group_id, i);
            if (!added) it->second.reset();
        }
    }
    if (!same || by_id != index.by_id)
        throw std::logic_error("a group index kept across a change differs from a fresh scan");
}

}  // namespace
#endif

namespace {
thread_local std::uint64_t id_scans_here = 0;
}  // namespace

std::uint64_t detail::id_scans_on_this_thread() { return id_scans_here; }

IdsAndNames detail::scan_ids_and_names(std::span<const GroupInfo> groups) {
    ++id_scans_here;
    IdsAndNames out;
    for (const GroupInfo& g : groups) {
        stopping::tick();
        if (!g.group_id || !out.group_ids.insert(*g.group_id).second)
            refuse<EditorError>("Existing group IDs are missing, invalid or duplicated; cloning is disabled");
        const lua::LuaTable* units = table_value(g.node.get(), U"units");
        if (units == nullptr) refuse<EditorError>("Existing units table is missing; cloning is disabled");
        out.group_names.insert(g.name);
        for (const lua::TableEntry& entry : *units) {
            stopping::tick();
            const auto* unit = entry.value->as<lua::LuaTable>();
            if (unit == nullptr) refuse<EditorError>("Existing units contain invalid structures");
            auto uid = _integer(unit->value(U"unitId"));
            if (!uid || !out.unit_ids.insert(*uid).second)
                refuse<EditorError>("Existing unit IDs are missing, invalid or duplicated; cloning is disabled");
            if (const lua::Node* name = unit->value(U"name")) {
                if (auto s = name->as<lua::LuaString>()) out.unit_names.insert(Text(s->value));
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// History records

namespace detail {

namespace {

// The lengths of the common head and tail of two texts (not overlapping in
// the shorter one), starting past the ends `known` to be the same. What the
// texts share of their units is passed over without a look.
KnownEnds common_ends(const CompactText& old_text, const CompactText& new_text, KnownEnds known) {
    const std::size_t shorter = std::min(old_text.size(), new_text.size());
    std::size_t prefix = std::min(known.prefix, shorter);
    prefix += CompactText::common_head(old_text, prefix, new_text, prefix, shorter - prefix);
    const std::size_t limit = shorter - prefix;
    std::size_t suffix = std::min(known.suffix, limit);
    suffix += CompactText::common_tail(old_text, old_text.size() - suffix, new_text, new_text.size() - suffix,
                                       limit - suffix);
    return KnownEnds{prefix, suffix};
}

// Whether a document was read within the default limits, as a parse of the
// editor's own reads it.
bool default_limits(const lua::LuaDocument& document) {
    const lua::ParseOptions defaults;
    const lua::ParseOptions& used = document.options();
    return used.max_depth == defaults.max_depth && used.max_nodes == defaults.max_nodes &&
           used.max_chars == defaults.max_chars;
}

// The document of `text`, a new mission text: spliced into `current`'s
// document where the editor may (its limits are the default ones), with the
// ends the texts share when known, else found; parsed whole otherwise. The
// result and the errors are those of the whole parse.
std::shared_ptr<const lua::LuaDocument> mission_document(const lua::LuaDocument& current, CompactText text,
                                                         const std::string& root, std::optional<KnownEnds> ends,
                                                         bool whole) {
    if (whole || root != current.root_name() || !default_limits(current))
        return lua::parse_document(std::move(text), root);
    if (!ends) {
        ends = common_ends(current.text(), text, KnownEnds{});
    }
    return lua::reparse_document(current, std::move(text), ends->prefix, ends->suffix);
}

}  // namespace

Delta Delta::between(const CompactText& old_text, const CompactText& new_text, KnownEnds known) {
    const KnownEnds ends = common_ends(old_text, new_text, known);
    const std::size_t prefix = ends.prefix;
    const std::size_t suffix = ends.suffix;

    Delta d;
    d.prefix = prefix;
    d.suffix = suffix;
    d.before = old_text.copy(prefix, old_text.size() - prefix - suffix);
    d.after = new_text.copy(prefix, new_text.size() - prefix - suffix);
    return d;
}

Delta Delta::spliced(const CompactText& old_text, std::size_t start, std::size_t end, TextView middle) {
    const std::size_t old_size = old_text.size();
    const std::size_t new_size = start + middle.size() + (old_size - end);
    const auto at_new = [&](std::size_t k) {
        if (k < start) return old_text[k];
        if (k < start + middle.size()) return middle[k - start];
        return old_text[end + (k - start - middle.size())];
    };
    // As `between` with the ends known to be the same: the text before
    // `start` and the text from `end` on.
    const std::size_t shorter = std::min(old_size, new_size);
    std::size_t prefix = std::min(start, shorter);
    while (prefix < shorter && old_text[prefix] == at_new(prefix)) ++prefix;
    const std::size_t limit = shorter - prefix;
    std::size_t suffix = std::min(old_size - end, limit);
    while (suffix < limit && old_text[old_size - 1 - suffix] == at_new(new_size - 1 - suffix)) ++suffix;
    Delta d;
    d.prefix = prefix;
    d.suffix = suffix;
    d.before = old_text.copy(prefix, old_size - prefix - suffix);
    // The new text's [prefix, new_size - suffix), from the three parts it
    // is made of.
    const std::size_t last = new_size - suffix;
    const std::size_t middle_end = start + middle.size();
    std::vector<CompactText::Piece> parts;
    if (prefix < std::min(start, last)) parts.emplace_back(old_text, prefix, std::min(start, last) - prefix);
    if (const std::size_t lo = std::max(prefix, start), hi = std::min(middle_end, last); lo < hi)
        parts.emplace_back(middle.substr(lo - start, hi - lo));
    if (const std::size_t lo = std::max(prefix, middle_end); lo < last)
        parts.emplace_back(old_text, end + (lo - middle_end), last - lo);
    d.after = CompactText::copied(parts);
    return d;
}

namespace {

// Changed stretches this close are held as one hunk: the code points
// between them, held on both sides, cost no more than a hunk's record.
constexpr std::size_t JOINED_GAP = sizeof(Delta::Hunk) / 2;

// Whether the hunks of `delta` find their code points of one side in `text`
// from `at` on, each past its gap.
bool hunks_hold(const Delta& delta, const CompactText& text, std::size_t at, bool after_side) {
    const CompactText& side = after_side ? delta.after : delta.before;
    std::size_t held = 0;
    for (const Delta::Hunk& hunk : delta.hunks) {
        at += hunk.gap;
        const std::size_t n = after_side ? hunk.after : hunk.before;
        if (!CompactText::same(text, at, side, held, n)) return false;
        at += n;
        held += n;
    }
    return true;
}

}  // namespace

std::optional<Delta> Delta::hunked(const CompactText& old_text, std::span<const lua::Patch> patches) {
    if (patches.size() < 2) return std::nullopt;
    // The patches in the order `apply_patches` takes them (by start, then
    // end, then given order); a range outside the text or an overlap is
    // left to the one span's measure, which refuses it.
    const std::size_t size = old_text.size();
    std::uint64_t inserted = 0;
    std::vector<const lua::Patch*> order;
    order.reserve(patches.size());
    for (const lua::Patch& p : patches) {
        if (!(p.start <= p.end && p.end <= size)) return std::nullopt;
        inserted += p.replacement.size();
        order.push_back(&p);
    }
    // Every count of a hunk fits its record.
    if (size + inserted > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    std::stable_sort(order.begin(), order.end(), [](const lua::Patch* a, const lua::Patch* b) {
        return a->start != b->start ? a->start < b->start : a->end < b->end;
    });
    for (std::size_t i = 1; i < order.size(); ++i)
        if (order[i]->start < order[i - 1]->end) return std::nullopt;

    // The old code points from the first patch to the last, in one block:
    // read where the text lies in many pieces, they are found once.
    const std::size_t first = order.front()->start;
    const CompactText stretch = old_text.copy(first, order.back()->end - first);
    // Patches that touch are one change, whose new code points are theirs
    // one after the other (kept here while the hunks are cut).
    std::vector<Text> joined;
    joined.reserve(order.size());  // never moved: the hunks view them
    Delta d;
    std::vector<CompactText::Piece> gone;
    std::vector<CompactText::Piece> come;
    std::size_t last_end = 0;  // in the stretch
    bool first_replaces = false;
    bool last_replaces = false;
    stretch.visit([&](const auto& units) {
        for (std::size_t i = 0; i < order.size();) {
            std::size_t j = i + 1;
            while (j < order.size() && order[j]->start == order[j - 1]->end) ++j;
            TextView after_part = order[i]->replacement;
            if (j > i + 1) {
                Text& all = joined.emplace_back();
                for (std::size_t k = i; k < j; ++k) all += order[k]->replacement;
                after_part = all;
            }
            // Narrowed to where it differs.
            std::size_t start = order[i]->start - first;
            std::size_t end = order[j - 1]->end - first;
            i = j;
            std::size_t new_start = 0;
            std::size_t new_end = after_part.size();
            while (start < end && new_start < new_end && static_cast<char32_t>(units[start]) == after_part[new_start]) {
                ++start;
                ++new_start;
            }
            while (start < end && new_start < new_end && static_cast<char32_t>(units[end - 1]) == after_part[new_end - 1]) {
                --end;
                --new_end;
            }
            if (start == end && new_start == new_end) continue;
            // Both sides hold code points: the texts differ right at its
            // start and right at its end.
            const bool replaces = start < end && new_start < new_end;
            if (d.hunks.empty()) first_replaces = replaces;
            last_replaces = replaces;
            if (!d.hunks.empty() && start - last_end <= JOINED_GAP) {
                Hunk& hunk = d.hunks.back();
                hunk.before += static_cast<std::uint32_t>(end - last_end);
                hunk.after += static_cast<std::uint32_t>(start - last_end + new_end - new_start);
                gone.emplace_back(stretch, last_end, end - last_end);
                come.emplace_back(stretch, last_end, start - last_end);
            } else {
                if (d.hunks.empty()) d.prefix = first + start;
                d.hunks.push_back(Hunk{static_cast<std::uint32_t>(d.hunks.empty() ? 0 : start - last_end),
                                       static_cast<std::uint32_t>(end - start),
                                       static_cast<std::uint32_t>(new_end - new_start)});
                gone.emplace_back(stretch, start, end - start);
            }
            come.emplace_back(after_part.substr(new_start, new_end - new_start));
            last_end = end;
        }
    });
    if (d.hunks.size() < 2 || !first_replaces || !last_replaces) return std::nullopt;
    d.suffix = size - (first + last_end);
    d.hunks.shrink_to_fit();
    d.before = CompactText::copied(gone);
    d.after = CompactText::copied(come);
    return d;
}

std::size_t Delta::span(bool after_side) const {
    std::size_t n = (after_side ? after : before).size();
    for (const Hunk& hunk : hunks) n += hunk.gap;
    return n;
}

bool Delta::holds(const CompactText& text, bool after_side) const {
    if (text.size() != prefix + span(after_side) + suffix) return false;
    if (!hunks.empty()) return hunks_hold(*this, text, prefix, after_side);
    const CompactText& side = after_side ? after : before;
    return CompactText::same(text, prefix, side, 0, side.size());
}

CompactText Delta::apply(const CompactText& text, bool forward) const {
    constexpr const char* mismatch = "Undo history no longer matches the document; nothing was changed";
    const CompactText& to = forward ? after : before;
    if (hunks.empty()) {
        if (!holds(text, !forward)) throw EditorError(mismatch);
        return CompactText::concat({CompactText::Piece(text, 0, prefix), CompactText::Piece(to, 0, to.size()),
                                    CompactText::Piece(text, text.size() - suffix, suffix)});
    }
    // The text's span in one block (read where the text lies in many
    // pieces, it is found once): the hunks are compared there, and the new
    // span is its gaps with the other side's hunks between them.
    const std::size_t from_span = span(!forward);
    if (text.size() != prefix + from_span + suffix) throw EditorError(mismatch);
    const CompactText old_span = text.copy(prefix, from_span);
    if (!hunks_hold(*this, old_span, 0, !forward)) throw EditorError(mismatch);
    std::vector<CompactText::Piece> pieces;
    pieces.reserve(2 * hunks.size());
    std::size_t at = 0;
    std::size_t held = 0;
    for (const Hunk& hunk : hunks) {
        pieces.emplace_back(old_span, at, hunk.gap);
        const std::size_t n = forward ? hunk.after : hunk.before;
        pieces.emplace_back(to, held, n);
        held += n;
        at += hunk.gap + (forward ? hunk.before : hunk.after);
    }
    const CompactText new_span = CompactText::copied(pieces);
    return CompactText::concat({CompactText::Piece(text, 0, prefix), CompactText::Piece(new_span, 0, new_span.size()),
                                CompactText::Piece(text, text.size() - suffix, suffix)});
}

const CompactText* Snapshot::member(TextView name) const {
    auto it = std::lower_bound(members.begin(), members.end(), name,
                               [](const auto& m, TextView n) { return TextView(m.first) < n; });
    if (it == members.end() || it->first != name) return nullptr;
    return it->second.get();
}

namespace {
std::uint64_t charge_of(char32_t largest, std::uint64_t n) {
    if (largest < 128) return 41 + n;
    if (largest < 256) return 57 + n;
    if (largest < 65536) return 58 + 2 * n;
    return 60 + 4 * n;
}
}  // namespace

std::uint64_t text_charge(TextView text) {
    char32_t largest = 0;
    for (char32_t c : text) largest = std::max(largest, c);
    return charge_of(largest, text.size());
}

std::uint64_t text_charge(const CompactText& text) { return charge_of(text.largest(), text.size()); }

std::uint64_t delta_charge(const Delta& delta) {
    const std::uint64_t hunks = delta.hunks.empty() ? 0 : 16 + delta.hunks.size() * sizeof(Delta::Hunk);
    return 120 + text_charge(delta.before) + text_charge(delta.after) + hunks;
}

History history_step(std::string label, std::optional<Delta> mission,
                     std::vector<std::pair<Text, Delta>> members) {
    History h;
    h.size = detail::STEP_OVERHEAD + text_charge(text::from_utf8(label));
    if (mission) h.size += delta_charge(*mission);
    for (const auto& [name, delta] : members) {
        h.size += detail::MEMBER_OVERHEAD + text_charge(name) + delta_charge(delta);
    }
    h.label = std::move(label);
    h.mission = std::move(mission);
    h.members = std::move(members);
    return h;
}

}  // namespace detail

Digest detail::state_digest(const detail::Snapshot& snapshot) {
    return state_digest_of({CompactText::Piece(snapshot.text(), 0, snapshot.text().size())}, snapshot.members);
}

// ---------------------------------------------------------------------------
// Editor: construction

namespace detail {

// Everything here is filled by const members, so concurrent readers share it
// under `mutex`; each entry is filled once per state and only the owner's
// changes of state clear it. Map entries are never erased, so a reference to
// one stays valid.
struct ReadCache {
    std::mutex mutex;
    // Decoded archive texts and parse verdicts (empty = parses), per name.
    std::map<Text, CompactText, std::less<>> decoded;
    std::map<Text, std::string, std::less<>> verdicts;
    // The digest of the current state, once asked for.
    std::optional<Digest> digest;
    // Whether the current state differs from the saved one: worked out by
    // the change that made the state (on the thread that made it), else
    // when first asked for.
    std::optional<bool> dirty;
    // The group index of the current document, once asked for.
    std::shared_ptr<GroupIndex> index;
    // The documents installed since the index was made, oldest first, each
    // with the ends its text shares with the one before it (the index's
    // first): the next read follows the index through them change by change.
    // Empty while the index is the current document's.
    std::vector<IndexChange> since_index;
    std::atomic<std::uint64_t> revision{0};
    // The warehouses slot: filled once under its own lock, never reset.
    std::mutex warehouse_mutex;
    std::optional<Editor::WarehouseParse> warehouses;
    // The analyses of the edit modules, by slot, with the revision each was
    // made at.
    std::mutex analysis_mutex;
    std::array<std::pair<std::shared_ptr<void>, std::uint64_t>, 6> analyses;
    // The document slots: what each holds, the document it was made for and
    // the changes from that document's text to the current mission text
    // (none kept while nothing is held). Guarded by `analysis_mutex`.
    struct DocumentAnalysis {
        std::shared_ptr<void> held;
        std::weak_ptr<const lua::LuaDocument> document;
        std::vector<TextChange> changes;
    };
    std::array<DocumentAnalysis, 4> document_analyses;
};

// One place where the saved mission text differs from the current one: the
// current text's [start, start + length) stands where the saved text has
// [saved, saved + saved_length).
struct SavedSpan {
    std::size_t start = 0;
    std::size_t length = 0;
    std::size_t saved = 0;
    std::size_t saved_length = 0;

    std::size_t end() const { return start + length; }
    std::size_t saved_end() const { return saved + saved_length; }
};

// The state last saved (or opened), as far as `dirty` needs it. Only the
// owner changes it, when it changes the state.
//
// The saved mission text is kept (a copy, which shares its units with the
// state it was: the opened text views the archive's bytes, a saved one the
// blocks of the text that was current), and so are the saved pending texts.
// While `spanned`, the saved mission text is also the current one with each
// of the `spans` (ascending, apart) replaced by its stretch of the saved
// text, each narrowed to where the two texts differ. Every change of the
// mission text merges the spans it meets with its own span, moves those
// after it by its change of length and narrows the merged one again, so a
// change costs its own span and the spans it meets, wherever the earlier
// changes were; a span costs a few numbers, however long. Past
// MAX_SAVED_SPANS spans they are given up, and `dirty` compares the two
// mission texts whole (their shared units unread). A saved state known only
// by its digest (a save of another state) has no text: `dirty` then compares
// state digests.
struct SavedState {
    std::optional<CompactText> text;
    bool spanned = true;
    std::vector<SavedSpan> spans;
    std::vector<std::pair<Text, std::shared_ptr<const CompactText>>> members;
    // The saved state's digest: given when the state is known only by it,
    // else filled when first asked for, under the cache's lock.
    mutable std::optional<Digest> digest;

    // The saved state is `head`.
    void reset(const Snapshot& head) {
        text = head.text();
        spanned = true;
        spans.clear();
        members = head.members;
    }

    // The saved state is the one of `digest`, of which nothing else is known.
    void forget(const Digest& saved) {
        text.reset();
        spanned = false;
        spans.clear();
        members.clear();
        digest = saved;
    }

    bool same_members(const Snapshot& head) const {
        if (members.size() != head.members.size()) return false;
        for (std::size_t i = 0; i < members.size(); ++i) {
            const auto& [name, text] = members[i];
            if (name != head.members[i].first) return false;
            if (text != head.members[i].second && *text != *head.members[i].second) return false;
        }
        return true;
    }

    // Whether the saved mission text differs from `current` (while spanned);
    // nothing when telling would take a long comparison (a stretch between
    // spans that stands shifted and repeats itself over its shift).
    std::optional<bool> mission_differs(const CompactText& current) const;

    // Whether the saved state differs from `head` (the text known).
    bool differs(const Snapshot& head) const {
        if (!same_members(head)) return true;
        const std::optional<bool> quick = spanned ? mission_differs(head.text()) : std::nullopt;
        if (quick) return *quick;
        ++whole_comparisons_here;
        return !(head.text() == *text);
    }

    // The digest of the saved state (the text known).
    Digest compute_digest() const;

    // Whether the saved text is `current` with each of `held` replaced by
    // its stretch of the saved text, the spans ascending, apart and narrowed
    // (a check: it reads both texts where they do not share their units).
    bool spans_hold(const std::vector<SavedSpan>& held, const CompactText& current) const;
};

}  // namespace detail

std::optional<bool> detail::SavedState::mission_differs(const CompactText& current) const {
    if (spans.empty()) return false;
    if (current.size() != text->size()) return true;
    // Of one length: the saved text, piece by piece from the first span,
    // against the current text where each piece would stand. A stretch of
    // the current text that stands where it is compares equal unread.
    std::size_t budget = SAVED_COMPARISON;
    std::size_t at = spans.front().start;  // in both texts
    std::size_t from = at;                 // the next stretch of the current text
    const auto stretch = [&](std::size_t to) -> std::optional<bool> {
        const std::size_t n = to - from;
        if (at != from && n > 0) {
            const std::size_t look = std::min(n, budget);
            if (CompactText::common_head(current, at, current, from, look) < look) return true;
            if (look < n) return std::nullopt;
            budget -= look;
        }
        at += n;
        return false;
    };
    for (const SavedSpan& span : spans) {
        if (const std::optional<bool> differs = stretch(span.start); differs != false) return differs;
        if (!CompactText::same(current, at, *text, span.saved, span.saved_length)) return true;
        at += span.saved_length;
        from = span.end();
    }
    return stretch(current.size());
}

bool detail::SavedState::spans_hold(const std::vector<SavedSpan>& held, const CompactText& current) const {
    std::size_t from = 0;        // in the current text
    std::size_t saved_from = 0;  // in the saved one
    for (const SavedSpan& span : held) {
        if (span.start < from || span.saved - saved_from != span.start - from) return false;
        if (span.end() > current.size() || span.saved_end() > text->size()) return false;
        if (!CompactText::same(current, from, *text, saved_from, span.start - from)) return false;
        // Narrowed: the two sides differ at both ends where both hold any.
        if (span.length == 0 && span.saved_length == 0) return false;
        if (span.length != 0 && span.saved_length != 0 &&
            (current[span.start] == (*text)[span.saved] || current[span.end() - 1] == (*text)[span.saved_end() - 1]))
            return false;
        from = span.end();
        saved_from = span.saved_end();
    }
    return current.size() - from == text->size() - saved_from &&
           CompactText::same(current, from, *text, saved_from, current.size() - from);
}

Digest detail::SavedState::compute_digest() const {
    return state_digest_of({CompactText::Piece(*text, 0, text->size())}, members);
}

Editor::Editor(std::shared_ptr<const archive::MissionArchive> archive)
    : archive_(std::move(archive)),
      cache_(std::make_unique<detail::ReadCache>()),
      saved_(std::make_unique<detail::SavedState>()) {
    if (!archive_) throw TypeError("Editor needs an archive");
    CompactText opened = archive_->mission_text();
    if (archive_->lends_mission_bytes(opened)) {
        opened_ = opened;
        opened_ends_ = detail::KnownEnds{opened.size(), opened.size()};
    }
    head_.document = lua::parse_document(std::move(opened), "mission");
    saved_->reset(head_);
    cache_->dirty = false;
    if (auto path = archive_->source_path()) {
        try {
            source_real_path_ = platform::normcase(platform::real_path(*path)).string();
        } catch (const std::system_error&) {
            source_real_path_ = platform::normcase(platform::absolute_path(*path)).string();
        }
        try {
            if (auto st = platform::examine_following(*path)) source_identity_ = std::make_pair(st->device, st->inode);
        } catch (const std::system_error&) {
            source_identity_.reset();
        }
    }
}

Editor Editor::open(const std::filesystem::path& path) {
    return Editor(archive::MissionArchive::load(path));
}

Editor::Editor(Editor&&) noexcept = default;
Editor& Editor::operator=(Editor&&) noexcept = default;
Editor::~Editor() = default;

std::optional<std::filesystem::path> Editor::source_path() const { return archive_->source_path(); }

detail::KnownEnds Editor::opened_ends(const CompactText& text, detail::KnownEnds changed) const {
    if (!opened_) return {};
    const CompactText& opened = *opened_;
    const std::size_t size = text.size();
    const std::size_t shorter = std::min(size, opened.size());
    detail::KnownEnds ends{std::min({opened_ends_.prefix, changed.prefix, shorter}),
                           std::min({opened_ends_.suffix, changed.suffix, shorter})};
    if (size == opened.size() && ends.prefix + ends.suffix < size) {
        // Only what lies between the ends may differ: compared from both
        // sides, each code point once at most.
        ends.prefix += CompactText::common_head(text, ends.prefix, opened, ends.prefix, size - ends.prefix - ends.suffix);
        ends.suffix += CompactText::common_tail(text, size - ends.suffix, opened, size - ends.suffix,
                                                size - ends.prefix - ends.suffix);
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under the sanitizers the ends are checked against the texts.
    if (!CompactText::same(text, 0, opened, 0, ends.prefix) ||
        !CompactText::same(text, size - ends.suffix, opened, opened.size() - ends.suffix, ends.suffix))
        throw TypeError("the ends kept of the opened mission text do not hold");
#endif
    return ends;
}

std::optional<archive::SourceFingerprint> Editor::source_fingerprint() const { return archive_->fingerprint(); }

// ---------------------------------------------------------------------------
// Editor: reading

Digest Editor::state_digest() const {
    std::lock_guard lock(cache_->mutex);
    if (!cache_->digest) cache_->digest = detail::state_digest(head_);
    return *cache_->digest;
}

std::uint64_t Editor::revision() const { return cache_->revision.load(std::memory_order_acquire); }

EditorStatus Editor::status() const {
    EditorStatus status;
    status.revision = revision();
    status.dirty = dirty();
    status.history_truncated = history_truncated();
    status.source_path = source_path();
    status.last_saved_path = last_saved_path;
    status.undo_label = undo_label();
    status.redo_label = redo_label();
    return status;
}

Digest Editor::saved_digest() const {
    std::lock_guard lock(cache_->mutex);
    if (!saved_->digest) saved_->digest = saved_->compute_digest();
    return *saved_->digest;
}

void Editor::mark_saved(const Digest& digest) {
    const bool same = digest == state_digest();
    if (same) {
        saved_->reset(head_);
        saved_->digest = digest;
    } else {
        saved_->forget(digest);
    }
    std::lock_guard lock(cache_->mutex);
    cache_->dirty = !same;
}

void Editor::mark_saved(const detail::Snapshot& written) {
    // A state other than the current one: known by its digest alone.
    if (written.document != head_.document || written.members != head_.members) {
        mark_saved(detail::state_digest(written));
        return;
    }
    // The current state: its text is kept, and its digest is worked out
    // only when something asks for it (a save would read the whole state
    // for a digest that nothing compares).
    saved_->reset(head_);
    std::lock_guard lock(cache_->mutex);
    saved_->digest = cache_->digest;
    cache_->dirty = false;
}

bool Editor::dirty() const {
    {
        std::lock_guard lock(cache_->mutex);
        if (cache_->dirty) return *cache_->dirty;
    }
    const bool answer = saved_->text ? saved_->differs(head_) : state_digest() != saved_digest();
    std::lock_guard lock(cache_->mutex);
    cache_->dirty = answer;
    return answer;
}

std::vector<Text> Editor::edited_members() const {
    std::vector<Text> out;
    out.reserve(head_.members.size());
    for (const auto& m : head_.members) out.push_back(m.first);
    return out;
}

const CompactText& Editor::archive_text(TextView name) const {
    if (name.empty()) refuse<EditorError>("Member name must be a nonempty string");
    std::lock_guard lock(cache_->mutex);
    if (auto it = cache_->decoded.find(name); it != cache_->decoded.end()) return it->second;
    const archive::ArchiveMember* member = archive_->member(name);
    if (member == nullptr) refuse<EditorError>("Archive member " + q(name) + " does not exist; members are never created");
    if (member->is_dir()) refuse<EditorError>(q(name) + " is a directory entry, not a text member");
    if (member->data.size() > MAX_MEMBER_BYTES) refuse<EditorError>(q(name) + " exceeds the text member size limit");
    auto decoded = decode_strict(member->data);
    if (!decoded) refuse<EditorError>(q(name) + " is an opaque attachment, not UTF-8 text");
    return cache_->decoded.emplace(Text(name), std::move(*decoded)).first->second;
}

const Editor::WarehouseParse& Editor::warehouse_parse(const std::function<WarehouseParse()>& fill) const {
    std::lock_guard lock(cache_->warehouse_mutex);
    if (!cache_->warehouses) cache_->warehouses = fill();
    return *cache_->warehouses;
}

std::shared_ptr<void> Editor::analysis(AnalysisSlot slot, const std::function<std::shared_ptr<void>()>& make) const {
    std::lock_guard lock(cache_->analysis_mutex);
    auto& [held, made_at] = cache_->analyses.at(static_cast<std::size_t>(slot));
    const std::uint64_t now = revision();
    if (!held || made_at != now) {
        held = make();
        made_at = now;
    }
    return held;
}

std::shared_ptr<void> Editor::document_analysis(DocumentSlot slot, const DocumentAnalysisMaker& make) const {
    std::lock_guard lock(cache_->analysis_mutex);
    detail::ReadCache::DocumentAnalysis& at = cache_->document_analyses.at(static_cast<std::size_t>(slot));
    const std::shared_ptr<const lua::LuaDocument>& current = head_.document;
    // The same object, compared by ownership so that a new document at a
    // freed one's address is never taken for it (sharing the current one's
    // owner, the kept pointer cannot have expired).
    const bool same = at.held && !at.document.owner_before(current) && !current.owner_before(at.document);
    if (!same) {
        std::shared_ptr<void> made = make(at.held, at.held ? &at.changes : nullptr);
        at.held = std::move(made);
        at.document = current;
        at.changes.clear();
        // Room for every change it follows, so that recording one never
        // allocates while a new state is installed.
        at.changes.reserve(MAX_FOLLOWED_CHANGES);
    }
    return at.held;
}

void Editor::drop_analysis() const {
    std::lock_guard lock(cache_->analysis_mutex);
    for (auto& slot : cache_->analyses) slot.first.reset();
}

const CompactText& Editor::member_text(TextView name) const {
    if (name == MISSION) return text();
    if (const CompactText* pending = head_.member(name)) return *pending;
    return archive_text(name);
}

std::string Editor::check_target(TextView name) const {
    auto root = member_root_name(name);
    if (!root)
        refuse<EditorError>(q(name) +
               " is not an editable mission text member (mission, l10n/<locale>/dictionary or mapResource)");
    std::string root_name(*root);
    if (root_name == "mission") return root_name;
    const CompactText& text = archive_text(name);
    std::string verdict;
    {
        std::lock_guard lock(cache_->mutex);
        auto it = cache_->verdicts.find(name);
        if (it == cache_->verdicts.end()) {
            try {
                lua::parse_document(text, root_name);
            } catch (const lua::LuaError& e) {
                verdict = e.what();
                if (verdict.empty()) verdict = "parse failed";
            }
            it = cache_->verdicts.emplace(Text(name), verdict).first;
        }
        verdict = it->second;
    }
    if (!verdict.empty()) refuse<EditorError>(q(name) + " is not a parseable " + root_name + " table: " + verdict);
    return root_name;
}

std::vector<Text> Editor::editable_member_names() const {
    std::vector<Text> out;
    for (const archive::ArchiveMember& m : archive_->members()) {
        try {
            check_target(m.name);
        } catch (const EditorError&) {
            continue;
        }
        if (std::find(out.begin(), out.end(), m.name) == out.end()) out.push_back(m.name);
    }
    return out;
}

std::string Editor::undo_label() const { return undo_.empty() ? std::string() : undo_.back().label; }
std::string Editor::redo_label() const { return redo_.empty() ? std::string() : redo_.back().label; }

std::vector<std::string> Editor::history() const {
    std::vector<std::string> out;
    out.reserve(undo_.size());
    for (const auto& h : undo_) out.push_back(h.label);
    return out;
}

std::uint64_t Editor::history_bytes() const { return undo_bytes_ + redo_bytes_; }

std::vector<std::string> Editor::dropped_history_labels() const { return dropped_labels_; }

// ---------------------------------------------------------------------------
// Editor: groups

const detail::GroupIndex& Editor::group_index() const {
    std::lock_guard lock(cache_->mutex);
    std::shared_ptr<detail::GroupIndex>& index_ = cache_->index;
    if (!index_ || index_->document != head_.document) {
        std::vector<detail::IndexChange> since;
        std::shared_ptr<detail::GroupIndex> index = index_;
        // Following a change leaves the index it starts from unusable: one
        // that stops half-way (out of memory, or a job asked to stop) leaves
        // no index behind, and the next read scans afresh.
        index_.reset();
        since.swap(cache_->since_index);
        cache_->since_index.clear();
        if (index && !since.empty() && since.back().document == head_.document) {
            // Each change in turn, as a read after each would have followed
            // it; from the first that cannot be followed, all that remain
            // are taken together and the records read again where they
            // touch them.
            for (std::size_t k = 0; k < since.size(); ++k) {
                if (since[k].document == index->document) continue;
                std::shared_ptr<detail::GroupIndex> next = followed_index(*index, since[k].ends, since[k].document);
                if (!next) {
                    detail::KnownEnds ends = since[k].ends;
                    for (std::size_t rest = k + 1; rest < since.size(); ++rest) narrow_ends(ends, since[rest].ends);
                    next = updated_index(*index, ends, head_.document);
                    k = since.size();
                }
                complete_lookups(*next);
#ifdef QUORVANE_CHECK_SPLICE
                // The checking builds compare an index made from the one
                // before with a fresh scan of its document.
                check_against_scan(*next);
#endif
                index = std::move(next);
            }
        } else {
            index = std::make_shared<detail::GroupIndex>();
            index->document = head_.document;
            index->groups = detail::scan_groups(head_.document);
            complete_lookups(*index);
        }
        index_ = std::move(index);
    }
    return *index_;
}

const std::vector<GroupInfo>& Editor::groups() const { return group_index().groups; }

const IdsAndNames& Editor::ids_and_names() const {
    const detail::GroupIndex& index = group_index();
    std::lock_guard lock(cache_->mutex);
    if (!index.ids_and_names) index.ids_and_names = detail::scan_ids_and_names(index.groups);
    return *index.ids_and_names;
}

std::vector<GroupInfo> Editor::select_groups(std::span<const GroupRef> selectors) const {
    if (selectors.empty()) refuse<EditorError>("Select at least one group");
    const detail::GroupIndex& index = group_index();
    std::vector<std::size_t> positions;
    std::vector<bool> listed(index.groups.size(), false);
    auto by_path = [&](const Selector& path) -> std::size_t {
        auto it = path.size() == 7 ? index.by_path.find(path) : index.by_path.end();
        if (it == index.by_path.end()) refuse<EditorError>("Selection no longer exists; select a group again");
        return it->second;
    };
    for (const GroupRef& ref : selectors) {
        const GroupRef::Value& item = ref.value();
        std::size_t at = 0;
        if (const auto* info = std::get_if<GroupInfo>(&item)) {
            at = by_path(info->selector);
        } else if (const auto* id = std::get_if<std::int64_t>(&item)) {
            auto it = index.by_id.find(*id);
            if (it == index.by_id.end() || !it->second) refuse<EditorError>("Group ID is missing or ambiguous; select by path");
            at = *it->second;
        } else {
            at = by_path(std::get<Selector>(item));
        }
        if (!listed[at]) {
            listed[at] = true;
            positions.push_back(at);
        }
    }
    std::vector<GroupInfo> out;
    out.reserve(positions.size());
    for (std::size_t at : positions) out.push_back(index.groups[at]);
    return out;
}

GroupInfo Editor::select_group(const GroupRef& selector) const {
    return select_groups(std::span<const GroupRef>(&selector, 1)).front();
}

// ---------------------------------------------------------------------------
// Editor: commits

namespace {

using PendingMap = std::map<Text, std::shared_ptr<const CompactText>, std::less<>>;
using ArchiveTextFn = std::function<const CompactText&(const Text&)>;

// The ends the mission texts on both sides of a step share, when the step
// changes the mission text.
std::optional<detail::KnownEnds> mission_change(const detail::History& step) {
    if (!step.mission) return std::nullopt;
    return detail::KnownEnds{step.mission->prefix, step.mission->suffix};
}

PendingMap to_map(const detail::Snapshot& s) {
    PendingMap m;
    for (const auto& [name, text] : s.members) m.emplace_hint(m.end(), name, text);
    return m;
}

bool same_pending(const PendingMap& a, const detail::Snapshot& s) {
    if (a.size() != s.members.size()) return false;
    auto it = a.begin();
    for (const auto& [name, text] : s.members) {
        if (it->first != name) return false;
        if (it->second != text && *it->second != *text) return false;
        ++it;
    }
    return true;
}

// Checks a text's encoding as a member (a surrogate anywhere is refused
// before the size); `name` names the member in the refusal. Returns the
// UTF-8 size.
std::uint64_t check_encodable(TextView name, const text::Utf8Size& e) {
    if (!e.encodable) refuse<EditorError>(u8(name) + ": text contains invalid surrogate characters");
    if (e.bytes > MAX_MEMBER_BYTES) refuse<EditorError>(u8(name) + ": text exceeds the member size limit");
    return e.bytes;
}

// The encoding of a new text whose ends `known` are those of an old text
// that encodes to `old_bytes`: only the middles are counted.
text::Utf8Size encoded_from(const CompactText& old_text, std::uint64_t old_bytes, const CompactText& new_text,
                            detail::KnownEnds known) {
    const text::Utf8Size old_middle =
        old_text.utf8_size(known.prefix, old_text.size() - known.prefix - known.suffix);
    text::Utf8Size out = new_text.utf8_size(known.prefix, new_text.size() - known.prefix - known.suffix);
    out.bytes += old_bytes - old_middle.bytes;
    return out;
}

// Builds the step from the current state to a target mission text (nullptr:
// unchanged; else it differs from the current one, with the ends
// `mission_ends` known to be the same, made of it by `mission_patches` when
// they are given) and target pending texts.
detail::History step_to(const detail::Snapshot& head, std::string label, const CompactText* target_mission,
                        detail::KnownEnds mission_ends, const PendingMap& target,
                        const ArchiveTextFn& archive_text, std::span<const lua::Patch> mission_patches = {}) {
    std::optional<detail::Delta> mission;
    if (target_mission != nullptr) {
        mission = detail::Delta::hunked(head.text(), mission_patches);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // Under the sanitizers the hunks are checked: they have the ends of
        // the one span and make the target text of the current one, and
        // back.
        if (mission) {
            const detail::Delta span = detail::Delta::between(head.text(), *target_mission, mission_ends);
            if (mission->prefix != span.prefix || mission->suffix != span.suffix ||
                mission->apply(head.text(), true) != *target_mission ||
                mission->apply(*target_mission, false) != head.text())
                throw TypeError("the hunks of a step do not make its text");
        }
#endif
        if (!mission) mission = detail::Delta::between(head.text(), *target_mission, mission_ends);
    }
    std::set<Text> names;
    for (const auto& m : head.members) names.insert(m.first);
    for (const auto& m : target) names.insert(m.first);
    std::vector<std::pair<Text, detail::Delta>> members;
    for (const Text& name : names) {
        const CompactText* old_text = head.member(name);
        if (old_text == nullptr) old_text = &archive_text(name);
        auto it = target.find(name);
        const CompactText* new_text = it != target.end() ? it->second.get() : &archive_text(name);
        if (old_text != new_text && *old_text != *new_text)
            members.emplace_back(name, detail::Delta::between(*old_text, *new_text));
    }
    return detail::history_step(std::move(label), std::move(mission), std::move(members));
}

// Refuses with TypeError unless `document` is the parse, within the default
// limits, of the mission text `current` with [start, end) replaced by
// `middle`. Every code point is compared.
void check_parsed(const lua::LuaDocument& document, const CompactText& current, std::size_t start, std::size_t end,
                  TextView middle) {
    const lua::ParseOptions defaults;
    const lua::ParseOptions& used = document.options();
    const CompactText& text = document.text();
    const std::size_t tail = current.size() - end;
    const bool within = document.root_name() == "mission" && used.max_depth <= defaults.max_depth &&
                        used.max_nodes <= defaults.max_nodes && used.max_chars <= defaults.max_chars;
    const bool same = text.size() == start + middle.size() + tail && text.same(start, middle) &&
                      CompactText::same(text, 0, current, 0, start) &&
                      CompactText::same(text, start + middle.size(), current, end, tail);
    if (!within || !same)
        throw TypeError("commit_patches was given a document that is not the parse of the patched mission text");
}

}  // namespace

bool Editor::commit_patches(std::span<const lua::Patch> patches, std::string_view label) {
    return commit_patched(patches, label, nullptr);
}

bool Editor::commit_patches(std::span<const lua::Patch> patches, std::string_view label,
                            std::shared_ptr<const lua::LuaDocument> parsed) {
    if (!parsed) throw TypeError("commit_patches needs the document of the patched mission text");
    return commit_patched(patches, label, std::move(parsed));
}

bool Editor::commit_patched(std::span<const lua::Patch> patches, std::string_view label,
                            std::shared_ptr<const lua::LuaDocument> parsed) {
    const CompactText& current = text();
    CompactText next;
    if (parsed) {
        // The caller's text stands for the patched one once it is shown to be
        // the same; only the patched stretch is built.
        if (patches.empty()) {
            check_parsed(*parsed, current, 0, 0, TextView());
        } else {
            const lua::PatchedStretch stretch = lua::patched_stretch(current, patches);
            check_parsed(*parsed, current, stretch.start, stretch.end, stretch.middle);
        }
        next = parsed->text();
    } else {
        next = lua::apply_patches(current, patches);
    }
    if (patches.empty()) return false;
    // Outside the patched stretch, from the first patch's start to the last
    // one's end, the new text is the current one; only that stretch is
    // compared, here and when the step is measured.
    detail::KnownEnds ends{current.size(), current.size()};
    for (const lua::Patch& patch : patches) {
        ends.prefix = std::min(ends.prefix, patch.start);
        ends.suffix = std::min(ends.suffix, current.size() - patch.end);
    }
    if (next.size() == current.size() &&
        CompactText::same(next, ends.prefix, current, ends.prefix, current.size() - ends.prefix - ends.suffix))
        return false;
    MemberChanges changes;
    changes.emplace_back(Text(MISSION), std::move(next));
    return commit_impl(std::move(changes), label, false, ends, std::move(parsed), patches);
}

bool Editor::commit_members(MemberChanges changes, std::string_view label) {
    return commit_impl(std::move(changes), label, false);
}

bool Editor::commit_recovered(MemberChanges changes, std::string_view label) {
    return commit_impl(std::move(changes), label, true);
}

// Whether the state before a change of the mission text is kept for the
// step back (see `adjacent_`) once `made`, a document this change parsed,
// replaces `before`. A whole parse made where the document before it was
// spliced (its chain started over, or no value below the root holds the
// change) shares no node with it, which would stay alive beside it, its
// chain's arenas and all, until the next change: the step back splices the
// new document instead, one value read again. A whole parse after a whole
// parse (of the opened text, or of every text when each is parsed whole)
// holds no chain and is kept as before, and so is every splice, which
// shares all but its value with the document before it.
namespace {
bool keeps_adjacent(const lua::LuaDocument& before, const lua::LuaDocument& made) {
    return lua::detail::chain_figures(made).generation != 0 || lua::detail::chain_figures(before).generation == 0;
}
}  // namespace

bool Editor::commit_impl(MemberChanges changes, std::string_view label, bool recovered,
                         std::optional<detail::KnownEnds> mission_ends,
                         std::shared_ptr<const lua::LuaDocument> parsed, std::span<const lua::Patch> patches) {
    if (is_blank(label)) refuse<EditorError>("A history label is required");
    if (changes.empty()) return false;

    // Validate every change before anything changes. A text equal to the
    // member's current one is known to parse, so it is not parsed again.
    std::shared_ptr<const lua::LuaDocument> next_document = head_.document;
    PendingMap next_pending = to_map(head_);
    auto archive_text_of = [this](const Text& n) -> const CompactText& { return archive_text(n); };
    struct Checked {
        Text name;
        std::shared_ptr<const lua::LuaDocument> document;  // mission only
        std::shared_ptr<const CompactText> text;            // other members
        std::uint64_t bytes = 0;                            // UTF-8 size
    };
    std::vector<Checked> checked;
    checked.reserve(changes.size());
    // What a new mission text shares with the opened one.
    detail::KnownEnds next_opened = opened_ends_;
    for (auto& [name, text] : changes) {
        const std::string root = check_target(name);
        // A patched mission text whose current text was counted is counted
        // where the patches changed it; the result is the same.
        const std::uint64_t bytes =
            check_encodable(name, name == MISSION && mission_ends && mission_bytes_
                                      ? encoded_from(this->text(), *mission_bytes_, text, *mission_ends)
                                      : text::utf8_size(text));
        Checked c{name, nullptr, nullptr, bytes};
        if (name == MISSION) {
            if (!mission_ends && text == this->text()) {
                c.document = head_.document;
            } else {
                next_opened = opened_ends(text, mission_ends.value_or(detail::KnownEnds{}));
                const bool opened = is_opened(text.size(), next_opened);
                if (parsed && !opened) {
                    c.document = std::move(parsed);
                } else {
                    // Back to the opened text, the archive's own bytes are
                    // parsed, so that they are held once.
                    if (opened) text = *opened_;
                    // The kept state goes before the parse, so that no third
                    // document is held while it runs.
                    adjacent_ = detail::Snapshot();
                    try {
                        c.document = detail::mission_document(*head_.document, std::move(text), root, mission_ends,
                                                              parse_whole_);
                    } catch (const lua::LuaError& e) {
                        refuse<EditorError>(u8(name) + ": " + e.what());
                    }
                }
            }
        } else {
            const CompactText* current = head_.member(name);
            if (current == nullptr) current = &archive_text(name);
            if (text != *current) {
                try {
                    lua::parse_document(text, root);
                } catch (const lua::LuaError& e) {
                    refuse<EditorError>(u8(name) + ": " + e.what());
                }
            }
            c.text = std::make_shared<const CompactText>(std::move(text));
        }
        checked.push_back(std::move(c));
    }

    // Merge into a copy of the pending texts.
    std::optional<std::uint64_t> next_mission_bytes = mission_bytes_;
    for (Checked& c : checked) {
        if (c.document) {
            next_document = c.document;  // the current one when the text is unchanged
            next_mission_bytes = c.bytes;
            continue;
        }
        const CompactText& archived = archive_text(c.name);
        if (*c.text == archived) {
            next_pending.erase(c.name);
        } else {
            auto it = next_pending.find(c.name);
            if (it == next_pending.end()) {
                next_pending.emplace(c.name, c.text);
            } else if (*it->second != *c.text) {
                it->second = c.text;
            }
        }
    }
    if (next_document == head_.document && same_pending(next_pending, head_)) return false;

    detail::History step =
        step_to(head_, std::string(label), next_document == head_.document ? nullptr : &next_document->text(),
                mission_ends.value_or(detail::KnownEnds{}), next_pending, archive_text_of, patches);

    detail::Snapshot next;
    next.document = next_document;
    next.members.assign(next_pending.begin(), next_pending.end());

    // What the history needs room for is made before anything changes, and
    // the new state is installed before the history changes, so that a
    // failure (out of memory) leaves the editor as it was.
    const std::optional<detail::KnownEnds> ends = mission_change(step);
    step.opened_before = opened_ends_;
    step.opened_after = next_opened;
    if (step.size > MAX_HISTORY_BYTES) {
        if (!recovered) refuse<EditorError>("Operation exceeds the 64 MiB undo budget");
        undo_.reserve(undo_.size() + 1);
        dropped_labels_.reserve(dropped_labels_.size() + undo_.size() + 1);
        adjacent_ = detail::Snapshot();
        install(std::move(next), ends);
        opened_ends_ = next_opened;
        std::vector<detail::History> dropped = std::move(undo_);
        dropped.push_back(std::move(step));
        undo_.clear();
        redo_.clear();
        undo_bytes_ = 0;
        redo_bytes_ = 0;
        mission_bytes_ = next_mission_bytes;
        record_dropped(std::move(dropped));
        return true;
    }

    // The oldest steps that go so that at most MAX_HISTORY_STEPS steps stay
    // within MAX_HISTORY_BYTES with the new one; the new one always stays.
    const std::size_t count = undo_.size() + 1;
    std::size_t drop = 0;
    std::uint64_t kept_bytes = undo_bytes_ + step.size;
    while (count - drop > 1 && (count - drop > MAX_HISTORY_STEPS || kept_bytes > MAX_HISTORY_BYTES)) {
        kept_bytes -= undo_[drop].size;
        ++drop;
    }
    undo_.reserve(count);
    std::vector<detail::History> dropped;
    dropped.reserve(drop);
    dropped_labels_.reserve(dropped_labels_.size() + drop);
    // The state before a change of the mission text is what an undo right
    // after this commit installs.
    const bool keep = next.document != head_.document && keeps_adjacent(*head_.document, *next.document);
    step.digest_before = known_digest();
    detail::Snapshot previous = install(std::move(next), ends);
    opened_ends_ = next_opened;
    adjacent_ = keep ? std::move(previous) : detail::Snapshot();
    adjacent_undo_ = true;
    mission_bytes_ = next_mission_bytes;
    undo_.push_back(std::move(step));
    dropped.assign(std::make_move_iterator(undo_.begin()),
                   std::make_move_iterator(undo_.begin() + static_cast<std::ptrdiff_t>(drop)));
    undo_.erase(undo_.begin(), undo_.begin() + static_cast<std::ptrdiff_t>(drop));
    undo_bytes_ = kept_bytes;
    redo_.clear();
    redo_bytes_ = 0;
    record_dropped(std::move(dropped));
    return true;
}

std::uint64_t Editor::estimate_step_size(const MemberChanges& changes, std::string_view label) const {
    const CompactText* next_mission = nullptr;
    PendingMap next_pending = to_map(head_);
    for (const auto& [name, text] : changes) {
        check_target(name);
        if (name == MISSION) {
            next_mission = &text;
            continue;
        }
        const CompactText& archived = archive_text(name);
        if (text == archived) {
            next_pending.erase(name);
        } else {
            auto it = next_pending.find(name);
            // A view of the caller's text: the map does not outlive this call.
            std::shared_ptr<const CompactText> view(std::shared_ptr<const CompactText>(), &text);
            if (it == next_pending.end()) {
                next_pending.emplace(name, view);
            } else if (*it->second != text) {
                it->second = view;
            }
        }
    }
    if (next_mission != nullptr && *next_mission == text()) next_mission = nullptr;
    if (next_mission == nullptr && same_pending(next_pending, head_)) return 0;
    auto archive_text_of = [this](const Text& n) -> const CompactText& { return archive_text(n); };
    return step_to(head_, std::string(label), next_mission, detail::KnownEnds{}, next_pending, archive_text_of)
        .size;
}

std::uint64_t Editor::estimate_patch_step_size(std::span<const lua::Patch> patches, std::string_view label) const {
    if (patches.empty()) return 0;
    // Only the patched stretch is built; the rest is the current text. The
    // step of the commit holds the patches' hunks where they make some.
    const CompactText& current = text();
    if (std::optional<detail::Delta> hunked = detail::Delta::hunked(current, patches))
        return detail::history_step(std::string(label), std::move(*hunked), {}).size;
    const lua::PatchedStretch stretch = lua::patched_stretch(current, patches);
    detail::Delta mission = detail::Delta::spliced(current, stretch.start, stretch.end, stretch.middle);
    if (mission.before.empty() && mission.after.empty()) return 0;
    return detail::history_step(std::string(label), std::move(mission), {}).size;
}

namespace {

// The saved state's spans after a change of the current text `old_text`
// into a text of `new_size` code points (old = head + gone + tail, new =
// head + come + tail, with head and tail of `change.prefix` and
// `change.suffix` code points): the spans before the change as they are,
// those it meets merged with its own span into the one at `merged` (the
// saved text's code points over them, not narrowed yet), those after it
// moved by the change of length. Nothing when they would pass
// MAX_SAVED_SPANS spans.
struct Respanned {
    std::vector<detail::SavedSpan> spans;
    std::size_t merged = 0;
};

std::optional<Respanned> respan(const detail::SavedState& saved, const CompactText& old_text,
                                std::size_t new_size, detail::KnownEnds change) {
    const std::size_t n = old_text.size();
    const std::size_t p = std::min(change.prefix, std::min(n, new_size));
    const std::size_t s = std::min(change.suffix, std::min(n, new_size) - p);
    const std::size_t gone_end = n - s;
    const std::vector<detail::SavedSpan>& spans = saved.spans;
    std::size_t i = 0;
    while (i < spans.size() && spans[i].end() < p) ++i;
    std::size_t j = i;
    while (j < spans.size() && spans[j].start <= gone_end) ++j;
    if (spans.size() - (j - i) + 1 > detail::MAX_SAVED_SPANS) return std::nullopt;
    Respanned out;
    out.spans.reserve(spans.size() - (j - i) + 1);
    out.spans.assign(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(i));
    // The merged span, over [start, last) of the old text: where it starts,
    // the old text stands at the saved position after the span before it.
    detail::SavedSpan merged;
    merged.start = p;
    std::size_t last = gone_end;
    if (i < j) {
        merged.start = std::min(p, spans[i].start);
        last = std::max(last, spans[j - 1].end());
    }
    if (i < j && spans[i].start <= p) {
        merged.saved = spans[i].saved;
    } else {
        merged.saved = i > 0 ? spans[i - 1].saved_end() + (merged.start - spans[i - 1].end()) : merged.start;
    }
    merged.saved_length = last - merged.start;
    for (std::size_t k = i; k < j; ++k) merged.saved_length = merged.saved_length - spans[k].length + spans[k].saved_length;
    merged.length = last + new_size - n - merged.start;
    out.merged = out.spans.size();
    out.spans.push_back(merged);
    for (; j < spans.size(); ++j) {
        out.spans.push_back(spans[j]);
        out.spans.back().start = out.spans.back().start + new_size - n;
    }
    return out;
}

// Narrows the merged span to where the saved text and the current one
// differ, and drops it when they do not.
void narrow(Respanned& r, const CompactText& current, const CompactText& saved) {
    detail::SavedSpan& span = r.spans[r.merged];
    const std::size_t shorter = std::min(span.length, span.saved_length);
    const std::size_t head = CompactText::common_head(current, span.start, saved, span.saved, shorter);
    const std::size_t tail = CompactText::common_tail(current, span.end(), saved, span.saved_end(), shorter - head);
    span.start += head;
    span.saved += head;
    span.length -= head + tail;
    span.saved_length -= head + tail;
    if (span.length == 0 && span.saved_length == 0)
        r.spans.erase(r.spans.begin() + static_cast<std::ptrdiff_t>(r.merged));
}

}  // namespace

std::optional<Digest> Editor::known_digest() const {
    std::lock_guard lock(cache_->mutex);
    return cache_->digest;
}

detail::Snapshot Editor::install(detail::Snapshot next, std::optional<detail::KnownEnds> mission,
                                 std::optional<Digest> next_digest) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under the sanitizers a digest recorded for the state is checked
    // against the state itself.
    if (next_digest && *next_digest != detail::state_digest(next))
        throw TypeError("a recorded state digest does not match its state");
#endif
    // What the saved state becomes relative to the new mission text, worked
    // out before anything changes.
    std::optional<Respanned> respanned;
    if (mission && saved_->spanned) {
        respanned = respan(*saved_, text(), next.text().size(), *mission);
        if (respanned) {
            narrow(*respanned, next.text(), *saved_->text);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
            // Under the sanitizers the spans are checked: outside them the
            // new text is the saved one.
            if (!saved_->spans_hold(respanned->spans, next.text()))
                throw TypeError("the saved text's spans do not hold");
#endif
        }
    }
    // The name references' follower keeps the document it was made for, to
    // walk that tree against the next one. A mission document of another
    // chain (a whole parse, or a kept state across one) shares no table with
    // it, so until the next rename the follower would keep a second whole
    // document: once the new state is installed, it follows it at once
    // (within a follow's budget, as the next rename would) or lets go.
    const bool other_chain = mission && !lua::detail::same_chain(*head_.document, *next.document);
    if (mission) {
        // The document slots record the change, to take over what it left
        // (the room for it was made with what the slot holds).
        std::lock_guard lock(cache_->analysis_mutex);
        const detail::TextChange change{*mission, text().size(), next.text().size()};
        for (detail::ReadCache::DocumentAnalysis& at : cache_->document_analyses) {
            if (!at.held) continue;
            if (at.changes.size() == MAX_FOLLOWED_CHANGES) {
                // The oldest two as one: what both leave.
                detail::TextChange& first = at.changes[0];
                const detail::TextChange& second = at.changes[1];
                narrow_ends(first.ends, second.ends);
                first.after = second.after;
                at.changes.erase(at.changes.begin() + 1);
            }
            at.changes.push_back(change);
        }
    }
    detail::Snapshot replaced;
    {
        std::lock_guard lock(cache_->mutex);
        // A new document of the same text (an undo of other members) shares
        // all of it.
        if (cache_->index && next.document == cache_->index->document) {
            // Back to the index's own document (an undo and its redo): it
            // holds as it is.
            cache_->since_index.clear();
        } else if (cache_->index && next.document != head_.document) {
            const std::size_t size = text().size();
            note_index_change(cache_->since_index, next.document, mission.value_or(detail::KnownEnds{size, size}));
        }
        replaced = std::exchange(head_, std::move(next));
        cache_->digest = next_digest;
        cache_->dirty.reset();
    }
    if (other_chain) {
        auto& names = cache_->document_analyses[static_cast<std::size_t>(DocumentSlot::name_references)];
        std::shared_ptr<void> held;
        {
            std::lock_guard lock(cache_->analysis_mutex);
            held = names.held;
        }
        if (held && detail::carry_name_references(*this, held)) {
            std::lock_guard lock(cache_->analysis_mutex);
            if (names.held == held) {
                names.document = head_.document;
                names.changes.clear();
            }
        }
    }
    if (mission && saved_->spanned) {
        if (respanned) {
            saved_->spans = std::move(respanned->spans);
        } else {
            saved_->spanned = false;
            saved_->spans = std::vector<detail::SavedSpan>();
        }
    }
    cache_->revision.fetch_add(1, std::memory_order_acq_rel);
    // The dirty mark of the new state is worked out here, by the thread that
    // made the change (the worker of the window's edit job), so that readers
    // after it find it ready. Left for the first reader when that fails.
    try {
        dirty();
    } catch (const std::bad_alloc&) {
    }
    return replaced;
}

void Editor::record_dropped(std::vector<detail::History>&& dropped) {
    if (dropped.empty()) return;
    dropped_count_ += dropped.size();
    for (auto& h : dropped) dropped_labels_.push_back(std::move(h.label));
    if (dropped_labels_.size() > MAX_DROPPED_LABELS) {
        dropped_labels_.erase(dropped_labels_.begin(),
                              dropped_labels_.end() - static_cast<std::ptrdiff_t>(MAX_DROPPED_LABELS));
    }
}

// ---------------------------------------------------------------------------
// Editor: undo and redo

namespace {

// Rebuilds the state on the other side of a step: backward for undo,
// forward for redo. `opened`, when given, is the opened mission text, which
// the step's history says that side holds: it takes the place of the
// rebuilt text. Changes nothing of the editor.
detail::Snapshot rebuild(const detail::Snapshot& head, const detail::History& step, bool forward,
                         const ArchiveTextFn& archive_text, const CompactText* opened, bool whole) {
    CompactText mission = head.text();
    if (step.mission) {
        mission = step.mission->apply(mission, forward);
        if (opened != nullptr) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
            // Under the sanitizers the history's word is checked.
            if (mission != *opened) throw TypeError("the undo history takes a text for the opened one");
#endif
            mission = *opened;
        }
    }
    PendingMap pending = to_map(head);
    for (const auto& [name, delta] : step.members) {
        auto it = pending.find(name);
        const CompactText& base = it != pending.end() ? *it->second : archive_text(name);
        CompactText rebuilt = delta.apply(base, forward);
        if (rebuilt == archive_text(name)) {
            pending.erase(name);
        } else {
            pending[name] = std::make_shared<const CompactText>(std::move(rebuilt));
        }
    }
    detail::Snapshot next;
    const std::string root = head.document->root_name();
    if (step.mission) {
        // The step's span is where the two texts differ.
        next.document = detail::mission_document(*head.document, std::move(mission), root,
                                                 detail::KnownEnds{step.mission->prefix, step.mission->suffix}, whole);
    } else if (whole || !detail::default_limits(*head.document)) {
        next.document = lua::parse_document(std::move(mission), root);
    } else {
        // The mission text stays: a new document object over the current
        // one's text and tree, as its parse would read them.
        next.document = head.document->shared_copy();
    }
    next.members.assign(pending.begin(), pending.end());
    return next;
}

}  // namespace

const detail::Snapshot* Editor::adjacent_for(const detail::History& step, bool forward) const {
    // An undo takes the state kept by a commit or a redo, a redo the state
    // kept by an undo; a step that leaves the mission text keeps nothing.
    if (!adjacent_.document || adjacent_undo_ == forward || !step.mission) return nullptr;
    // The kept texts hold the side the step leads to, where the step holds
    // it.
    const CompactText& mission = adjacent_.text();
    if (!step.mission->holds(mission, forward)) return nullptr;
    for (const auto& [name, delta] : step.members) {
        const CompactText* member = adjacent_.member(name);
        if (!delta.holds(member != nullptr ? *member : archive_text(name), forward)) return nullptr;
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under the sanitizers the ends are compared too: the kept text is the
    // one the step's delta rebuilds.
    const CompactText& now = text();
    const detail::Delta& delta = *step.mission;
    if (!CompactText::same(mission, 0, now, 0, delta.prefix) ||
        !CompactText::same(mission, mission.size() - delta.suffix, now, now.size() - delta.suffix, delta.suffix))
        throw TypeError("the kept state does not match the undo history");
#endif
    return &adjacent_;
}

bool Editor::undo() { return take_step(undo_, undo_bytes_, redo_, redo_bytes_, false); }

bool Editor::redo() { return take_step(redo_, redo_bytes_, undo_, undo_bytes_, true); }

bool Editor::take_step(std::vector<detail::History>& from, std::uint64_t& from_bytes,
                       std::vector<detail::History>& to, std::uint64_t& to_bytes, bool forward) {
    if (from.empty()) return false;
    auto archive_text_of = [this](const Text& n) -> const CompactText& { return archive_text(n); };
    const detail::History& step = from.back();
    // What the mission text reached shares with the opened one, as the step
    // recorded it.
    const detail::KnownEnds next_opened =
        !step.mission ? opened_ends_ : forward ? step.opened_after : step.opened_before;
    detail::Snapshot next;
    // Whether the state before this step is kept for the reverse step right
    // after it: always when this step installs the kept state.
    bool keep = step.mission.has_value();
    if (const detail::Snapshot* kept = adjacent_for(step, forward)) {
        next = *kept;
    } else {
        // Not the kept state's step: it goes before the parse.
        adjacent_ = detail::Snapshot();
        const bool opened =
            step.mission &&
            is_opened(step.mission->prefix + step.mission->suffix + step.mission->span(forward), next_opened);
        next = rebuild(head_, step, forward, archive_text_of, opened ? &*opened_ : nullptr, parse_whole_);
        keep = keep && keeps_adjacent(*head_.document, *next.document);
    }
    // The rebuilt mission text differs from the current one only in the
    // step's span, so its size follows from the sides when the current one
    // is known (what the hunks of a step leave between them is on both).
    std::optional<std::uint64_t> next_mission_bytes = mission_bytes_;
    if (step.mission && mission_bytes_) {
        const text::Utf8Size gone = text::utf8_size(forward ? step.mission->before : step.mission->after);
        const text::Utf8Size come = text::utf8_size(forward ? step.mission->after : step.mission->before);
        next_mission_bytes.reset();
        if (come.encodable) next_mission_bytes = *mission_bytes_ - gone.bytes + come.bytes;
    }
    to.reserve(to.size() + 1);  // nothing can fail once the new state is installed
    // The digests of both sides stay with the step: the state left now is
    // the one its reverse leads back to.
    detail::History& taken = from.back();
    std::optional<Digest>& leaving = forward ? taken.digest_before : taken.digest_after;
    const std::optional<Digest> arriving = forward ? taken.digest_after : taken.digest_before;
    if (!leaving) leaving = known_digest();
    // The state before a change of the mission text is what the reverse
    // step right after this one installs.
    detail::Snapshot previous = install(std::move(next), mission_change(step), arriving);
    opened_ends_ = next_opened;
    adjacent_ = keep ? std::move(previous) : detail::Snapshot();
    adjacent_undo_ = forward;
    mission_bytes_ = next_mission_bytes;
    from_bytes -= from.back().size;
    to_bytes += from.back().size;
    to.push_back(std::move(from.back()));
    from.pop_back();
    return true;
}

}  // namespace quorvane::editor

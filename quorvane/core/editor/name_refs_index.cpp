// Building the name-reference index of one editor state.
#include "quorvane/core/editor/name_refs.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "quorvane/core/base/stopping.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/editor/name_refs_internal.hpp"
#include "quorvane/core/lua/zip.hpp"

namespace quorvane::name_refs {

namespace {

using detail::is_ascii_digit;
using detail::is_ascii_letter;

constexpr std::string_view DICT_KEY = "DictKey_";
constexpr std::string_view ACTION_TEXT_PREFIX = "DictKey_ActionText_";

bool is_word_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ends_with_lua(std::string_view name) {
    if (name.size() < 4) return false;
    const std::string_view tail = name.substr(name.size() - 4);
    return tail[0] == '.' && (tail[1] | 0x20) == 'l' && (tail[2] | 0x20) == 'u' && (tail[3] | 0x20) == 'a';
}
bool ends_with_lua(TextView name) {
    if (name.size() < 4) return false;
    std::string tail;
    for (char32_t c : name.substr(name.size() - 4)) tail.push_back(c < 0x80 ? static_cast<char>(c) : '\0');
    return ends_with_lua(std::string_view(tail));
}

// The kind of a member or nested entry searched as bytes: a script by its
// name, else text when its bytes are UTF-8, else binary.
ReferenceKind byte_kind(bool script_like, std::string_view bytes) {
    if (script_like) return ReferenceKind::script_member;
    return zip::invalid_utf8_offset(bytes) ? ReferenceKind::member_binary : ReferenceKind::member_text;
}

// A text key's path element: an identifier of at most 64 ASCII characters
// as itself, any other text as "<key>".
bool is_plain_identifier(TextView key) {
    if (key.empty() || key.size() > 64) return false;
    if (!is_ascii_letter(key[0]) && key[0] != U'_') return false;
    for (char32_t c : key.substr(1)) {
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != U'_') return false;
    }
    return true;
}

// The keys a text names: every run of "DictKey_" and one or more ASCII
// letters, digits or underscores.
template <class F>
void for_each_dict_key(std::string_view text, F&& f) {
    std::size_t at = text.find(DICT_KEY);
    while (at != std::string_view::npos) {
        std::size_t end = at + DICT_KEY.size();
        while (end < text.size() && is_word_byte(text[end])) ++end;
        if (end > at + DICT_KEY.size()) {
            f(text.substr(at, end - at));
            at = text.find(DICT_KEY, end);
        } else {
            at = text.find(DICT_KEY, at + 1);
        }
    }
}

}  // namespace

namespace detail {

// What a build hands to the follower of its index (see `Follower`): the
// interned path elements and paths, and for every dictionary key the
// mission's texts name, how many of its mentions are scripts and how many
// messages.
struct Kept {
    std::unordered_map<std::string, std::uint32_t> element_ids;
    std::unordered_map<std::uint64_t, std::uint32_t> path_ids;
    std::uint32_t number_element = 0;
    std::unordered_map<std::string, std::array<std::int64_t, 2>> dict_keys;
};

// Whether a mention of dictionary keys in a mission text makes them script
// keys (else message keys): under `trig` when the text runs a script or the
// mission has no trigger rules, elsewhere when the text stands in a script.
inline bool script_mention(bool under_trig, std::string_view text, ReferenceKind kind, bool has_trigrules) {
    if (under_trig) return text.find("a_do_script") != std::string_view::npos || !has_trigrules;
    return kind == ReferenceKind::trigger_script || kind == ReferenceKind::task_script ||
           kind == ReferenceKind::script_field;
}

class Builder {
public:
    static NameReferenceIndex build(const editor::Editor& editor) {
        NameReferenceIndex index;
        Builder(index, editor).run();
        return index;
    }
    // The same build into `index`, handing over what a follower keeps.
    // Returns the number of mission entries walked.
    static std::size_t build(NameReferenceIndex& index, const editor::Editor& editor, Kept& kept) {
        Builder builder(index, editor);
        builder.run();
        kept.element_ids = std::move(builder.element_ids_);
        kept.path_ids = std::move(builder.path_ids_);
        kept.number_element = builder.number_element_;
        const bool has_trigrules = editor.document()->root().contains(U"trigrules");
        for (const KeySite& site : builder.key_sites_) {
            const std::string& text = *builder.texts_[site.text];
            const bool script = script_mention(site.under_trig, text, site.kind, has_trigrules);
            for_each_dict_key(text, [&](std::string_view key) { ++kept.dict_keys[std::string(key)][script ? 0 : 1]; });
        }
        return builder.mission_entries_;
    }

    Builder(NameReferenceIndex& index, const editor::Editor& editor) : ix_(index), ed_(editor) {
        ix_.archive_ = editor.archive_ptr();
        ix_.paths_.push_back({0, 0});
        ix_.elements_.emplace_back();  // the empty path's element, never printed
    }

    // The steps of a build, each a function below.
    void run() {
        gather_declarations();
        const lua::LuaTable& root = ed_.document()->root();
        walk_mission(root);
        classify_dictionary_keys(root);
        add_other_members();
        lay_out_haystack();
        attach_sites();
        list_escaped_script_texts();
    }

private:
    struct Emission {
        std::uint32_t text;
        std::uint32_t member;
        std::uint32_t path;
        ReferenceKind kind;
        auto operator<=>(const Emission&) const = default;
    };
    struct KeySite {
        std::uint32_t text;
        bool under_trig;
        ReferenceKind kind;
    };
    struct KeyInfo {
        std::uint32_t element;
        bool script_word;
        bool command;
    };
    // The central records of a nested archive, an empty slot for a record
    // the codec refuses.
    using Directory = std::vector<std::optional<zip::CentralRecord>>;
    enum class Top : std::uint8_t { other, trig, trigrules };
    enum class Mode : std::uint8_t { mission, dictionary, mapresource };
    // What a walk knows of the table it is in.
    struct Frame {
        std::uint32_t path;
        Top top;
        bool script_word;
        bool script_task;
        bool script_predicate;

        bool operator==(const Frame&) const = default;
    };
    friend class Follower;

    // --- declarations ------------------------------------------------------

    void gather_declarations() {
        const auto add_name = [&](const lua::Node* node) {
            if (node == nullptr || !node->is_table()) return;
            const lua::Node* name = node->as<lua::LuaTable>()->value(U"name");
            if (name != nullptr && name->is_string()) declarations_.insert(name);
        };
        for (const editor::GroupInfo& group : ed_.groups()) {
            stopping::tick();
            add_name(group.node.get());
            if (const lua::LuaTable* units = editor::_table(group.node.get(), U"units")) {
                for (const lua::TableEntry& unit : *units) add_name(unit.value);
            }
        }
        const lua::Node* zones = ed_.document()->lookup({U"triggers", U"zones"});
        if (zones != nullptr && zones->is_table()) {
            for (const lua::TableEntry& zone : *zones->as<lua::LuaTable>()) add_name(zone.value);
        }
    }

    // --- interning ---------------------------------------------------------

    std::uint32_t element_id(const std::string& element) {
        const auto [it, fresh] = element_ids_.try_emplace(element, static_cast<std::uint32_t>(ix_.elements_.size()));
        if (fresh) ix_.elements_.push_back(element);
        return it->second;
    }

    std::uint32_t path_id(std::uint32_t parent, std::uint32_t element) {
        const std::uint64_t key = (static_cast<std::uint64_t>(parent) << 32) | element;
        const auto [it, fresh] = path_ids_.try_emplace(key, static_cast<std::uint32_t>(ix_.paths_.size()));
        if (fresh) ix_.paths_.push_back({parent, element});
        return it->second;
    }

    // The path element and word flags of a key, once per distinct key: `cache`
    // keeps those of text keys, `number_element` the element all number keys
    // share (0 until one is met); `element_id` interns an element.
    template <class ElementId>
    static KeyInfo cached_key_info(const lua::KeyRef& key, std::unordered_map<TextView, KeyInfo>& cache,
                                   std::uint32_t& number_element, ElementId&& element_id) {
        if (!key.is_text()) {
            if (number_element == 0) number_element = element_id("*");
            return {number_element, false, false};
        }
        if (const auto it = cache.find(key.text); it != cache.end()) return it->second;
        KeyInfo info{};
        info.element = element_id(is_plain_identifier(key.text) ? text::to_utf8(key.text) : std::string("<key>"));
        info.script_word = _has_script_word(key.text);
        info.command = key.text == U"command";
        cache.emplace(key.text, info);
        return info;
    }

    KeyInfo key_info(const lua::KeyRef& key) {
        return cached_key_info(key, key_cache_, number_element_,
                               [this](const std::string& element) { return element_id(element); });
    }

    std::uint32_t text_id(TextView value) {
        std::string bytes = scan_bytes(value);
        const auto [it, fresh] = text_ids_.try_emplace(std::move(bytes), static_cast<std::uint32_t>(texts_.size()));
        if (fresh) texts_.push_back(&it->first);
        return it->second;
    }

    void emit(TextView value, std::uint32_t member, std::uint32_t path, ReferenceKind kind, const Frame* mission) {
        const std::uint32_t id = text_id(value);
        emissions_.push_back({id, member, path, kind});
        if (mission != nullptr && texts_[id]->find(DICT_KEY) != std::string::npos) {
            key_sites_.push_back({id, mission->top == Top::trig, kind});
        }
    }

    // --- the table walks ---------------------------------------------------

    static bool string_in(const lua::LuaTable& table, const char32_t* key, std::span<const std::string_view> set) {
        const lua::Node* node = table.value(key);
        if (node == nullptr || !node->is_string()) return false;
        const std::string value = text::to_utf8(node->as<lua::LuaString>()->value);
        return std::find(set.begin(), set.end(), value) != set.end();
    }

    // The frame and kind of an entry (whose key reads as `info` and whose
    // path is `path`) of a table whose entries see `frame`.
    static std::pair<Frame, ReferenceKind> entry_frame(const Frame& frame, const lua::TableEntry& entry, bool is_root,
                                                       const KeyInfo& info, std::uint32_t path) {
        Frame in = frame;
        if (is_root) {
            in.top = !entry.key.is_text()            ? Top::other
                     : entry.key.text == U"trig"      ? Top::trig
                     : entry.key.text == U"trigrules" ? Top::trigrules
                                                      : Top::other;
        }
        in.path = path;
        in.script_word = frame.script_word || info.script_word;
        return {in, mission_kind(in, info.command, in.script_word)};
    }

    static ReferenceKind mission_kind(const Frame& f, bool own_command, bool word) {
        if (f.top == Top::trig) return ReferenceKind::trigger_script;
        if (f.top == Top::trigrules) return f.script_predicate ? ReferenceKind::trigger_script : ReferenceKind::trigger;
        if (f.script_task || own_command) return ReferenceKind::task_script;
        if (word) return ReferenceKind::script_field;
        return ReferenceKind::other_field;
    }

    // The mission is member 0; its strings are gathered with their kinds.
    void walk_mission(const lua::LuaTable& root) {
        ix_.members_.emplace_back(archive::MISSION_MEMBER_NAME);
        key_cache_.clear();
        Frame frame{0, Top::other, false, false, false};
        walk_mission_table(root, frame, true);
    }

    void walk_mission_table(const lua::LuaTable& table, Frame frame, bool is_root) {
        frame.script_task = frame.script_task || string_in(table, U"id", SCRIPT_IDS);
        frame.script_predicate = frame.script_predicate || string_in(table, U"predicate", SCRIPT_PREDICATES);
        mission_entries_ += table.size();
        for (const lua::TableEntry& entry : table) {
            stopping::tick();
            const KeyInfo info = key_info(entry.key);
            const auto [inner, kind] = entry_frame(frame, entry, is_root, info, path_id(frame.path, info.element));
            if (entry.key_kind == lua::EntryKeyKind::bracket && entry.key.is_text()) {
                emit(entry.key.text, 0, inner.path, kind, &inner);
            }
            if (const auto* s = entry.value->as<lua::LuaString>()) {
                if (!declarations_.contains(s)) emit(s->value, 0, inner.path, kind, &inner);
            } else if (const auto* t = entry.value->as<lua::LuaTable>()) {
                walk_mission_table(*t, inner, false);
            }
        }
    }

    // Dictionary and map-resource tables: no declarations, no bracket keys,
    // and every top-level key is "<entry>" so that entries aggregate.
    void walk_member_table(const lua::LuaTable& table, std::uint32_t member, std::uint32_t path, ReferenceKind kind,
                           Mode mode, bool is_root) {
        for (const lua::TableEntry& entry : table) {
            stopping::tick();
            ReferenceKind entry_kind = kind;
            std::uint32_t element;
            if (is_root) {
                if (entry_element_ == 0) entry_element_ = element_id("<entry>");
                element = entry_element_;
                entry_kind = mode == Mode::mapresource ? ReferenceKind::mapresource : dictionary_kind(entry.key);
            } else {
                element = key_info(entry.key).element;
            }
            const std::uint32_t inner = path_id(path, element);
            if (const auto* s = entry.value->as<lua::LuaString>()) {
                emit(s->value, member, inner, entry_kind, nullptr);
            } else if (const auto* t = entry.value->as<lua::LuaTable>()) {
                walk_member_table(*t, member, inner, entry_kind, mode, false);
            }
        }
    }

    // --- dictionary key classes --------------------------------------------

    void classify_dictionary_keys(const lua::LuaTable& root) {
        const bool has_trigrules = root.contains(U"trigrules");
        for (const KeySite& site : key_sites_) {
            const std::string& text = *texts_[site.text];
            const bool script = script_mention(site.under_trig, text, site.kind, has_trigrules);
            for_each_dict_key(text, [&](std::string_view key) {
                (script ? script_keys_ : message_keys_).emplace(key);
            });
        }
    }

    ReferenceKind dictionary_kind(const lua::KeyRef& key) const {
        if (!key.is_text()) return ReferenceKind::dictionary_text;
        const std::string name = scan_bytes(key.text);
        if (script_keys_.contains(name)) return ReferenceKind::dictionary_script;
        if (starts_with(name, ACTION_TEXT_PREFIX) && !message_keys_.contains(name)) return ReferenceKind::dictionary_action_text;
        for (std::string_view prefix : NAME_MIRROR_PREFIXES) {
            if (starts_with(name, prefix)) return ReferenceKind::dictionary_name_mirror;
        }
        return ReferenceKind::dictionary_text;
    }

    // --- members -----------------------------------------------------------

    // Every member but the mission and folder entries, in archive order.
    void add_other_members() {
        for (const archive::ArchiveMember& member : ed_.archive().members()) {
            if (member.is_dir() || member.name == archive::MISSION_MEMBER_NAME) continue;
            add_member(member);
        }
    }

    // A dictionary or map-resource member is walked as a table when it
    // parses and searched as unparsed text when it does not; any other
    // member is searched as bytes.
    void add_member(const archive::ArchiveMember& member) {
        const auto member_id = static_cast<std::uint32_t>(ix_.members_.size());
        ix_.members_.push_back(member.name);
        const std::optional<std::string_view> root = editor::member_root_name(TextView(member.name));
        if (root && (*root == "dictionary" || *root == "mapResource")) {
            std::shared_ptr<const lua::LuaDocument> document;
            try {
                document = lua::parse_document(ed_.member_text(member.name), *root);
            } catch (const quorvane::ValueError&) {
                document = nullptr;  // searched as bytes below
            }
            if (document) {
                const Mode mode = *root == "dictionary" ? Mode::dictionary : Mode::mapresource;
                key_cache_.clear();
                walk_member_table(document->root(), member_id, 0, ReferenceKind::dictionary_text, mode, true);
                // The cached keys view this document's text, which ends here.
                key_cache_.clear();
                return;
            }
            add_blob(member_id, member.data, ReferenceKind::unparsed_text, 0, true);
            return;
        }
        const bool script_like = ends_with_lua(TextView(member.name));
        add_blob(member_id, member.data, byte_kind(script_like, member.data), 0, script_like);
    }

    void add_blob(std::uint32_t member, std::string_view bytes, ReferenceKind kind, std::uint32_t path,
                  bool script_like) {
        ix_.blobs_.push_back({member, kind, path, bytes, script_like});
        if (starts_with(bytes, ZIP_SIGNATURE)) open_nested(member, bytes);
    }

    void mark_unscanned(std::uint32_t member) {
        if (unscanned_ids_.insert(member).second) ix_.unscanned_.push_back(ix_.members_[member]);
    }

    // The central records of an archive held in memory, or nothing when it
    // cannot be opened as one. A record that is framed soundly but that the
    // codec refuses (a version it does not know, a name flagged UTF-8 that is
    // not, a damaged extra field) stands as an empty slot: only that entry
    // is lost, and the others are still searched.
    static std::optional<Directory> read_directory(std::string_view bytes) {
        try {
            const std::optional<zip::EndRecord> end = single_disk_end_record(bytes);
            if (!end) return std::nullopt;
            return central_records(bytes, *end);
        } catch (const zip::ZipError&) {
            return std::nullopt;
        }
    }

    // The end record of an archive on one disk, without archive-level ZIP64,
    // whose directory ends before the record; nothing for any other.
    static std::optional<zip::EndRecord> single_disk_end_record(std::string_view bytes) {
        if (bytes.size() < zip::END_RECORD_SIZE) return std::nullopt;
        const std::size_t tail_start = bytes.size() - std::min(bytes.size(), zip::END_SEARCH_SPAN);
        const std::string_view tail = bytes.substr(tail_start);
        const auto found = zip::find_end_signature(tail);
        if (!found || tail.size() - *found < zip::END_RECORD_SIZE) return std::nullopt;
        const zip::EndRecord end = zip::parse_end_record(tail.substr(*found), tail_start + *found);
        if (end.disk_number != 0 || end.directory_disk != 0 || end.entries_on_disk != end.entries_total) {
            return std::nullopt;
        }
        if (end.entries_total == 0xFFFF || end.directory_size == 0xFFFFFFFF || end.directory_offset == 0xFFFFFFFF) {
            return std::nullopt;  // archive-level ZIP64
        }
        if (static_cast<std::uint64_t>(end.directory_offset) + end.directory_size > end.offset) return std::nullopt;
        return end;
    }

    // The slots of the directory the end record names; nothing when a record
    // is not framed soundly or the count differs from the end record's.
    static std::optional<Directory> central_records(std::string_view bytes, const zip::EndRecord& end) {
        const std::string_view dir = bytes.substr(end.directory_offset, end.directory_size);
        Directory records;
        std::size_t at = 0;
        while (at < dir.size()) {
            if (dir.size() - at < zip::CENTRAL_HEADER_SIZE || zip::get32(dir, at) != zip::CENTRAL_SIGNATURE) {
                return std::nullopt;
            }
            const std::uint64_t length = zip::central_record_length(dir.substr(at));
            if (length > dir.size() - at || records.size() >= end.entries_total) return std::nullopt;
            try {
                records.emplace_back(zip::parse_central_record(dir.substr(at, static_cast<std::size_t>(length))));
            } catch (const zip::ZipError&) {
                records.emplace_back(std::nullopt);
            }
            at += static_cast<std::size_t>(length);
        }
        if (records.size() != end.entries_total) return std::nullopt;
        return records;
    }

    // The bytes of one entry, or nothing when it is damaged, encrypted or
    // of an unsupported kind. Its declared size was granted by the budget,
    // and the decoder never produces more than that plus one byte.
    static std::optional<std::string> read_entry(std::string_view bytes, const zip::CentralRecord& record) {
        if (record.flags & (zip::FLAG_ENCRYPTED | zip::FLAG_STRONG_ENCRYPTION | zip::FLAG_PATCHED_DATA)) {
            return std::nullopt;
        }
        if (record.method != zip::METHOD_STORED && record.method != zip::METHOD_DEFLATED) return std::nullopt;
        try {
            zip::MemorySource source(bytes);
            const zip::LocalHeader local = zip::read_local_header(source, record.local_header_offset);
            if (local.data_offset > bytes.size() || record.compressed_size > bytes.size() - local.data_offset) {
                return std::nullopt;
            }
            zip::MemberData data = zip::read_member_data(source, local.data_offset, record.compressed_size,
                                                         record.file_size, record.method);
            if (data.status != zip::DataStatus::ok || data.data.size() != record.file_size ||
                zip::crc32(data.data) != record.crc) {
                return std::nullopt;
            }
            return std::move(data.data);
        } catch (const zip::ZipError&) {
            return std::nullopt;
        }
    }

    // Takes a declared size from the budget shared by every nested entry;
    // false once the budget is spent (and for every later entry).
    bool take_budget(std::uint64_t declared) {
        if (nested_spent_ > NESTED_BYTE_BUDGET || declared > NESTED_BYTE_BUDGET - nested_spent_) {
            nested_spent_ = NESTED_BYTE_BUDGET + 1;
            return false;
        }
        nested_spent_ += declared;
        return true;
    }

    // One level deep: the entries of an archive stored in a member become
    // blobs; an entry that is itself an archive is searched as bytes but not
    // opened, and leaves its member unscanned. An entry that cannot be read
    // leaves its member unscanned too, and the next entry is tried.
    void open_nested(std::uint32_t member, std::string_view bytes) {
        const auto records = read_directory(bytes);
        if (!records) {
            mark_unscanned(member);
            return;
        }
        for (const std::optional<zip::CentralRecord>& slot : *records) {
            if (!slot) {
                mark_unscanned(member);
                continue;
            }
            const zip::CentralRecord& record = *slot;
            if (!record.name.empty() && record.name.back() == '/') continue;
            if (!take_budget(record.file_size)) {
                mark_unscanned(member);
                return;
            }
            std::optional<std::string> data = read_entry(bytes, record);
            if (!data) {
                mark_unscanned(member);
                continue;
            }
            const std::string_view entry = ix_.owned_.emplace_back(std::move(*data));
            const bool script_like = ends_with_lua(std::string_view(record.name));
            const ReferenceKind payload = byte_kind(script_like, entry);
            const std::uint32_t path = path_id(0, element_id(std::string(to_text(payload))));
            ix_.blobs_.push_back({member, ReferenceKind::nested_member, path, entry, script_like});
            if (starts_with(entry, ZIP_SIGNATURE)) mark_unscanned(member);
        }
    }

    // --- the haystack ------------------------------------------------------

    // The distinct texts in id order, joined by the separator, each with
    // its place in the haystack.
    void lay_out_haystack() {
        ix_.texts_.resize(texts_.size());
        std::size_t total = 0;
        for (const std::string* t : texts_) total += t->size() + 1;
        ix_.haystack_.reserve(total);
        ix_.starts_.reserve(texts_.size());
        for (std::size_t id = 0; id < texts_.size(); ++id) {
            stopping::tick();
            if (id > 0) ix_.haystack_.push_back(SEPARATOR);
            auto& entry = ix_.texts_[id];
            entry.start = ix_.haystack_.size();
            entry.length = texts_[id]->size();
            entry.has_backslash = texts_[id]->find('\\') != std::string::npos;
            ix_.starts_.push_back(entry.start);
            ix_.haystack_ += *texts_[id];
        }
    }

    // The sites of every text: its emissions, each distinct one once with
    // the number of times it was emitted, in sorted order.
    void attach_sites() {
        // A long sort of a big mission counts its comparisons as items.
        std::sort(emissions_.begin(), emissions_.end(), [](const Emission& a, const Emission& b) {
            stopping::tick();
            return a < b;
        });
        std::size_t i = 0;
        while (i < emissions_.size()) {
            stopping::tick();
            const Emission& first = emissions_[i];
            std::size_t j = i;
            while (j < emissions_.size() && emissions_[j] == first) ++j;
            auto& entry = ix_.texts_[first.text];
            if (entry.site_count == 0) entry.first_site = ix_.sites_.size();
            ++entry.site_count;
            entry.script_bearing = entry.script_bearing || is_script_kind(first.kind);
            ix_.sites_.push_back({first.member, first.path, first.kind, j - i});
            i = j;
        }
    }

    // The script-bearing texts with a backslash: escapes may hide a name in
    // them, so every scan looks at them.
    void list_escaped_script_texts() {
        for (std::size_t id = 0; id < ix_.texts_.size(); ++id) {
            if (ix_.texts_[id].script_bearing && ix_.texts_[id].has_backslash) {
                ix_.script_escaped_.push_back(static_cast<std::uint32_t>(id));
            }
        }
    }

    NameReferenceIndex& ix_;
    const editor::Editor& ed_;
    std::unordered_set<const lua::Node*> declarations_;
    std::unordered_map<std::string, std::uint32_t> element_ids_;
    std::unordered_map<std::uint64_t, std::uint32_t> path_ids_;
    std::unordered_map<TextView, KeyInfo> key_cache_;
    std::uint32_t number_element_ = 0;
    std::uint32_t entry_element_ = 0;
    std::unordered_map<std::string, std::uint32_t> text_ids_;
    std::vector<const std::string*> texts_;  // keys of text_ids_, by id
    std::vector<Emission> emissions_;
    std::vector<KeySite> key_sites_;
    std::set<std::string, std::less<>> script_keys_;
    std::set<std::string, std::less<>> message_keys_;
    std::unordered_set<std::uint32_t> unscanned_ids_;
    std::uint64_t nested_spent_ = 0;
    std::size_t mission_entries_ = 0;
};


// The index of an editor's states, followed from one state to the next.
//
// A change of the mission text splices its document: the tables on the
// path to what changed are new objects and every other table is the very
// object of the earlier document. The follower keeps the document its
// index was made for and, for a new one, walks the two trees side by side
// from their roots: a table both hold at the same place, seen the same way,
// gathers the same strings and is skipped; the strings of the tables that
// differ are taken out of the index and those of their successors put in.
// What a table's strings count as depends only on the keys above it, the
// `id` and `predicate` values of the tables above it and on whether it is
// a group, a unit or a trigger zone (whose `name` declares and is not
// gathered): all of it is compared before a table is skipped.
//
// A whole parse (a chain of splices that started over) shares no table
// with the old tree, but the two texts are mostly the same: across chains,
// a table whose text is the same as its counterpart's (found by key) reads
// as the same tree and counts as the same table.
//
// It builds afresh instead when there is nothing to follow from, when the
// other member texts changed, when the trigger rules came or went, when a change
// turns a dictionary key from a message key into a script key or back (the
// dictionary's kinds depend on it), and when the texts no string refers to
// any more grow to half the index.
class Follower {
public:
    std::vector<NameReferenceScan> scan(const editor::Editor& editor, std::span<const Text> names) {
        std::lock_guard lock(mutex_);
        bring_up_to_date(editor);
        return index_->scan_all(names);
    }

    std::vector<SiteRecord> records(const editor::Editor& editor) {
        std::lock_guard lock(mutex_);
        bring_up_to_date(editor);
        return records_of(*index_);
    }

    // Every site and blob of an index as plain values, sorted.
    static std::vector<SiteRecord> records_of(const NameReferenceIndex& ix) {
        std::vector<SiteRecord> out;
        for (std::uint32_t id = 0; id < ix.texts_.size(); ++id) {
            const NameReferenceIndex::TextEntry& entry = ix.texts_[id];
            for (std::size_t s = entry.first_site; s < entry.first_site + entry.site_count; ++s) {
                const NameReferenceIndex::Site& site = ix.sites_[s];
                out.push_back({std::string(ix.text_bytes(id)), ix.members_[site.member], ix.path_elements(site.path),
                               site.kind, site.multiplicity});
            }
        }
        // The texts every scan looks into for escapes, and the members left unsearched.
        for (const std::uint32_t id : ix.script_escaped_) {
            out.push_back({"escaped " + std::string(ix.text_bytes(id)), {}, {}, ReferenceKind::other_field, 0});
        }
        for (const Text& member : ix.unscanned_) out.push_back({"unscanned", member, {}, ReferenceKind::other_field, 0});
        for (const NameReferenceIndex::Blob& blob : ix.blobs_) {
            out.push_back({"blob of " + std::to_string(blob.bytes.size()) + " bytes" + (blob.script_like ? ", script" : ""),
                           ix.members_[blob.member], ix.path_elements(blob.path), blob.kind, 1});
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::size_t builds() const {
        std::lock_guard lock(mutex_);
        return builds_;
    }

    // Follows the editor's document within the budget of a follow, without
    // a build: true when the index is then the current state's; else the
    // index and the document it was made for are let go (the next scan
    // builds afresh). Never throws.
    bool carry(const editor::Editor& editor) noexcept {
        std::lock_guard lock(mutex_);
        try {
            if (follow(editor, false)) return true;
        } catch (...) {
            by_text_ = false;
            new_document_ = nullptr;
        }
        index_.reset();
        document_.reset();
        members_.clear();
        return false;
    }

private:
    using Frame = Builder::Frame;
    using Top = Builder::Top;
    using KeyInfo = Builder::KeyInfo;

    // Where a table stands, as far as declarations go.
    enum class Role : std::uint8_t {
        none, root, coalition, side, countries, country, category, groups, group, units, unit, triggers, zones, zone
    };

    // The role of an entry's table in a table of role `parent`, as the group
    // scan and the zone list find them: a named table is the one the lookup
    // of its key gives.
    static Role child_role(Role parent, const lua::LuaTable& table, const lua::TableEntry& entry) {
        const auto named = [&](const char32_t* key) { return table.value(key) == entry.value; };
        switch (parent) {
            case Role::root:
                return named(U"coalition") ? Role::coalition : named(U"triggers") ? Role::triggers : Role::none;
            case Role::coalition:
                return named(U"blue") || named(U"red") || named(U"neutrals") ? Role::side : Role::none;
            case Role::side: return named(U"country") ? Role::countries : Role::none;
            case Role::countries: return Role::country;
            case Role::country:
                for (const char32_t* category : {U"plane", U"helicopter", U"vehicle", U"ship", U"static"}) {
                    if (named(category)) return Role::category;
                }
                return Role::none;
            case Role::category: return named(U"group") ? Role::groups : Role::none;
            case Role::groups: return Role::group;
            case Role::group: return named(U"units") ? Role::units : Role::none;
            case Role::units: return Role::unit;
            case Role::triggers: return named(U"zones") ? Role::zones : Role::none;
            case Role::zones: return Role::zone;
            default: return Role::none;
        }
    }

    // Hashes and compares text ids by their bytes in the index, and bytes
    // against them.
    struct TextKey {
        const NameReferenceIndex* ix = nullptr;
        using is_transparent = void;
        std::size_t operator()(std::uint32_t id) const { return std::hash<std::string_view>{}(bytes_of(*ix, id)); }
        std::size_t operator()(std::string_view bytes) const { return std::hash<std::string_view>{}(bytes); }
        bool operator()(std::uint32_t a, std::uint32_t b) const { return a == b; }
        bool operator()(std::string_view a, std::uint32_t b) const { return a == bytes_of(*ix, b); }
        bool operator()(std::uint32_t a, std::string_view b) const { return bytes_of(*ix, a) == b; }
    };
    using TextIds = std::unordered_set<std::uint32_t, TextKey, TextKey>;

    static std::string_view bytes_of(const NameReferenceIndex& ix, std::uint32_t id) { return ix.text_bytes(id); }

    // --- keeping up ------------------------------------------------------

    void bring_up_to_date(const editor::Editor& editor) {
        try {
            follow(editor);
        } catch (...) {
            index_.reset();  // half followed (a stop, no memory): built afresh next time
            throw;
        }
    }

    // Brings the index up to the editor's state: followed from the state it
    // was made for, else (when `build`) built afresh. False when it would
    // need a build that `build` does not allow (the index is then unusable).
    bool follow(const editor::Editor& editor, bool build = true) {
        const std::shared_ptr<const lua::LuaDocument>& current = editor.document();
        const editor::detail::Snapshot head = editor.head();
        const bool same_members = head.members == members_;
        if (index_ && current == document_ && same_members) return true;
        const lua::LuaTable& old_root = index_ ? document_->root() : current->root();
        const lua::LuaTable& new_root = current->root();
        const auto built = [&] {
            if (build) rebuild(editor);
            return build;
        };
        if (!index_ || !same_members || new_root.contains(U"trigrules") != has_trigrules_) return built();
        changes_.clear();
        mentioned_.clear();
        key_cache_.clear();
        // A walk of much of the mission (the trees share little, as after a
        // whole parse) is cheaper done once, by a build.
        budget_ = entries_ / 4 + 16384;
        new_document_ = current.get();
        // Within one chain each splice is a generation after the one before.
        by_text_ =
            lua::detail::chain_figures(*current).generation <= lua::detail::chain_figures(*document_).generation;
        const Frame top{0, Top::other, false, false, false};
        try {
            diff(old_root, top, Role::root, new_root, top, Role::root, true);
        } catch (const Overrun&) {
            by_text_ = false;
            new_document_ = nullptr;
            return built();
        }
        key_cache_.clear();
        by_text_ = false;
        new_document_ = nullptr;
        if (!apply() || key_classes_changed() || dead_ * 2 > index_->texts_.size() + 1024) return built();
        document_ = current;
        return true;
    }

    // Thrown when a follow walks more than its budget.
    struct Overrun {};

    // True when `b` of the new tree reads as `a` of the old one does: the
    // same node or, across chains, a value of the same text.
    bool same(const lua::Node* a, const lua::Node* b) const {
        if (a == b) return true;
        if (!by_text_) return false;
        const std::size_t a_start = document_->start(*a);
        const std::size_t n = document_->end(*a) - a_start;
        const std::size_t b_start = new_document_->start(*b);
        return new_document_->end(*b) - b_start == n &&
               CompactText::same(document_->text(), a_start, new_document_->text(), b_start, n);
    }

    // Counts `n` entries walked against the budget.
    void spend(std::size_t n) {
        stopping::tick();
        if (n > budget_) throw Overrun{};
        budget_ -= n;
    }

    void rebuild(const editor::Editor& editor);

    // --- the walks ---------------------------------------------------------

    // The frame a table's entries see: its own `id` and `predicate` taken in.
    static Frame entered(const lua::LuaTable& table, Frame frame) {
        frame.script_task = frame.script_task || Builder::string_in(table, U"id", SCRIPT_IDS);
        frame.script_predicate = frame.script_predicate || Builder::string_in(table, U"predicate", SCRIPT_PREDICATES);
        return frame;
    }

    std::uint32_t element_id(const std::string& element) {
        const auto [it, fresh] =
            kept_.element_ids.try_emplace(element, static_cast<std::uint32_t>(index_->elements_.size()));
        if (fresh) index_->elements_.push_back(element);
        return it->second;
    }

    std::uint32_t path_id(std::uint32_t parent, std::uint32_t element) {
        const std::uint64_t key = (static_cast<std::uint64_t>(parent) << 32) | element;
        const auto [it, fresh] = kept_.path_ids.try_emplace(key, static_cast<std::uint32_t>(index_->paths_.size()));
        if (fresh) index_->paths_.push_back({parent, element});
        return it->second;
    }

    KeyInfo key_info(const lua::KeyRef& key) {
        return Builder::cached_key_info(key, key_cache_, kept_.number_element,
                                        [this](const std::string& element) { return element_id(element); });
    }

    // The frame and kind of an entry of a table whose entries see `frame`.
    std::pair<Frame, ReferenceKind> inner(const Frame& frame, const lua::TableEntry& entry, bool is_root) {
        const KeyInfo info = key_info(entry.key);
        return Builder::entry_frame(frame, entry, is_root, info, path_id(frame.path, info.element));
    }

    // The strings a table holds itself, entered with `frame`, counted with
    // `sign`; with `children`, those of the tables in it too.
    void strings(const lua::LuaTable& table, const Frame& frame, Role role, bool is_root, int sign, bool children) {
        const lua::Node* declared =
            role == Role::group || role == Role::unit || role == Role::zone ? table.value(U"name") : nullptr;
        spend(table.size());
        for (const lua::TableEntry& entry : table) {
            const bool key_string = entry.key_kind == lua::EntryKeyKind::bracket && entry.key.is_text();
            const auto* value = entry.value->as<lua::LuaString>();
            const auto* child = children ? entry.value->as<lua::LuaTable>() : nullptr;
            if (!key_string && value == nullptr && child == nullptr) continue;
            const auto [in, kind] = inner(frame, entry, is_root);
            if (key_string) change(entry.key.text, in, kind, sign);
            if (value != nullptr && entry.value != declared) change(value->value, in, kind, sign);
            if (child != nullptr) whole(*child, in, child_role(role, table, entry), sign);
        }
    }

    void whole(const lua::LuaTable& table, const Frame& frame, Role role, int sign) {
        strings(table, entered(table, frame), role, false, sign, true);
    }

    // Takes out the strings of `a` (seen with `fa`, `ra`) and puts in those
    // of `b`, which stands in its place.
    void diff(const lua::LuaTable& a, const Frame& fa, Role ra, const lua::LuaTable& b, const Frame& fb, Role rb,
              bool is_root) {
        if (&a == &b && fa == fb && ra == rb) return;
        if (&a == &b || ra != rb) {
            whole(a, fa, ra, -1);
            whole(b, fb, rb, 1);
            return;
        }
        const Frame ea = entered(a, fa);
        const Frame eb = entered(b, fb);
        strings(a, ea, ra, is_root, -1, false);
        strings(b, eb, rb, is_root, 1, false);

        // The tables in them: the very same ones first (most stay where they
        // were), then the others by key.
        constexpr std::size_t NONE = SIZE_MAX;
        std::vector<bool> taken(a.entries.size(), false);
        std::vector<std::size_t> pair(b.entries.size(), NONE);
        // Pairs that read alike (see `same`), found at the same position.
        std::vector<bool> alike(b.entries.size(), false);
        bool moved = false;
        for (std::size_t j = 0; j < b.entries.size(); ++j) {
            if (!b.entries[j].value->is_table()) continue;
            if (j < a.entries.size() && same(a.entries[j].value, b.entries[j].value)) {
                pair[j] = j;
                alike[j] = true;
                taken[j] = true;
            } else {
                moved = true;
            }
        }
        if (moved) {
            std::unordered_map<const lua::Node*, std::size_t> before;
            for (std::size_t i = 0; i < a.entries.size(); ++i) {
                if (!taken[i] && a.entries[i].value->is_table()) before.emplace(a.entries[i].value, i);
            }
            for (std::size_t j = 0; j < b.entries.size(); ++j) {
                if (!b.entries[j].value->is_table() || pair[j] != NONE) continue;
                if (const auto it = before.find(b.entries[j].value); it != before.end()) {
                    pair[j] = it->second;
                    taken[it->second] = true;
                }
            }
        }
        for (std::size_t j = 0; j < b.entries.size(); ++j) {
            if (!b.entries[j].value->is_table() || pair[j] != NONE) continue;
            const lua::TableEntry* old = a.get(b.entries[j].key);
            if (old == nullptr || !old->value->is_table()) continue;
            const std::size_t i = a.entries.index_of(old);
            if (i < taken.size() && !taken[i]) {
                pair[j] = i;
                taken[i] = true;
            }
        }
        spend(a.size() + b.size());
        for (std::size_t j = 0; j < b.entries.size(); ++j) {
            const lua::TableEntry& eb_entry = b.entries[j];
            const auto* child = eb_entry.value->as<lua::LuaTable>();
            if (child == nullptr) continue;
            const Role role_b = child_role(rb, b, eb_entry);
            if (pair[j] == NONE) {
                whole(*child, inner(eb, eb_entry, is_root).first, role_b, 1);
                continue;
            }
            const lua::TableEntry& ea_entry = a.entries[pair[j]];
            const Role role_a = child_role(ra, a, ea_entry);
            // The same table under the same key, seen the same way: nothing to do.
            if ((alike[j] || same(ea_entry.value, eb_entry.value)) && ea == eb && role_a == role_b &&
                same_key(ea_entry.key, eb_entry.key)) {
                continue;
            }
            diff(*ea_entry.value->as<lua::LuaTable>(), inner(ea, ea_entry, is_root).first, role_a, *child,
                 inner(eb, eb_entry, is_root).first, role_b, false);
        }
        for (std::size_t i = 0; i < a.entries.size(); ++i) {
            const auto* child = a.entries[i].value->as<lua::LuaTable>();
            if (child == nullptr || taken[i]) continue;
            whole(*child, inner(ea, a.entries[i], is_root).first, child_role(ra, a, a.entries[i]), -1);
        }
    }

    static bool same_key(const lua::KeyRef& a, const lua::KeyRef& b) {
        return a.kind == b.kind && (a.is_text() ? a.text == b.text : a.number == b.number);
    }

    // One string taken out (-1) or put in (1) at a path with a kind.
    void change(TextView value, const Frame& in, ReferenceKind kind, int sign) {
        std::string bytes = scan_bytes(value);
        if (bytes.find(DICT_KEY) != std::string::npos) {
            const bool script = script_mention(in.top == Top::trig, bytes, kind, has_trigrules_);
            for_each_dict_key(bytes, [&](std::string_view key) {
                const auto at = kept_.dict_keys.try_emplace(std::string(key)).first;
                mentioned_.try_emplace(at->first, classes(at->second));
                at->second[script ? 0 : 1] += sign;
            });
        }
        changes_[{std::move(bytes), in.path, kind}] += sign;
    }

    static std::uint8_t classes(const std::array<std::int64_t, 2>& counts) {
        return static_cast<std::uint8_t>((counts[0] > 0 ? 1 : 0) | (counts[1] > 0 ? 2 : 0));
    }

    // Whether a dictionary key the change mentioned became or stopped being
    // a script key or a message key.
    bool key_classes_changed() {
        bool changed = false;
        for (const auto& [key, was] : mentioned_) {
            const auto it = kept_.dict_keys.find(std::string(key));
            if (classes(it->second) != was) changed = true;
            if (it->second[0] == 0 && it->second[1] == 0) kept_.dict_keys.erase(it);
        }
        mentioned_.clear();
        return changed;
    }

    // --- the index ---------------------------------------------------------

    // Puts the counted changes into the index's sites; false when a string
    // taken out was never in (a fault: the caller builds afresh).
    bool apply() {
        NameReferenceIndex& ix = *index_;
        std::vector<NameReferenceIndex::Site> sites;
        auto it = changes_.begin();
        while (it != changes_.end()) {
            const std::string& bytes = std::get<0>(it->first);
            auto end = it;
            bool any = false;
            while (end != changes_.end() && std::get<0>(end->first) == bytes) {
                any = any || end->second != 0;
                ++end;
            }
            if (!any) {
                it = end;
                continue;
            }
            std::uint32_t id;
            if (const auto found = ids_.find(std::string_view(bytes)); found != ids_.end()) {
                id = *found;
            } else {
                id = add_text(bytes);
            }
            NameReferenceIndex::TextEntry& entry = ix.texts_[id];
            sites.assign(ix.sites_.begin() + static_cast<std::ptrdiff_t>(entry.first_site),
                         ix.sites_.begin() + static_cast<std::ptrdiff_t>(entry.first_site + entry.site_count));
            for (; it != end; ++it) {
                if (it->second == 0) continue;
                const auto& [text, path, kind] = it->first;
                auto site = std::find_if(sites.begin(), sites.end(),
                                         [&at = path, &as = kind](const NameReferenceIndex::Site& s) {
                                             return s.member == 0 && s.path == at && s.kind == as;
                                         });
                if (site == sites.end()) {
                    if (it->second < 0) return false;
                    sites.push_back({0, path, kind, static_cast<std::uint64_t>(it->second)});
                    continue;
                }
                if (it->second < 0 && site->multiplicity < static_cast<std::uint64_t>(-it->second)) return false;
                site->multiplicity = static_cast<std::uint64_t>(static_cast<std::int64_t>(site->multiplicity) + it->second);
                if (site->multiplicity == 0) sites.erase(site);
            }
            if (entry.site_count == 0 && !sites.empty()) --dead_;
            if (entry.site_count > 0 && sites.empty()) ++dead_;
            if (sites.size() <= entry.site_count) {
                std::copy(sites.begin(), sites.end(), ix.sites_.begin() + static_cast<std::ptrdiff_t>(entry.first_site));
                garbage_ += entry.site_count - sites.size();
            } else {
                garbage_ += entry.site_count;
                entry.first_site = ix.sites_.size();
                ix.sites_.insert(ix.sites_.end(), sites.begin(), sites.end());
            }
            entry.site_count = sites.size();
            const bool escaped = entry.script_bearing && entry.has_backslash;
            entry.script_bearing = std::any_of(sites.begin(), sites.end(), [](const NameReferenceIndex::Site& s) {
                return is_script_kind(s.kind);
            });
            const bool now_escaped = entry.script_bearing && entry.has_backslash;
            if (escaped != now_escaped) {
                auto& list = ix.script_escaped_;
                const auto at = std::lower_bound(list.begin(), list.end(), id);
                if (now_escaped) {
                    list.insert(at, id);
                } else {
                    list.erase(at);
                }
            }
        }
        changes_.clear();
        if (garbage_ * 2 > ix.sites_.size() + 4096) compact_sites();
        return true;
    }

    // A text the index did not hold, at the end of the haystack.
    std::uint32_t add_text(const std::string& bytes) {
        NameReferenceIndex& ix = *index_;
        const auto id = static_cast<std::uint32_t>(ix.texts_.size());
        if (id > 0) ix.haystack_.push_back(SEPARATOR);
        NameReferenceIndex::TextEntry entry;
        entry.start = ix.haystack_.size();
        entry.length = bytes.size();
        entry.first_site = ix.sites_.size();
        entry.has_backslash = bytes.find('\\') != std::string::npos;
        ix.haystack_ += bytes;
        ix.starts_.push_back(entry.start);
        ix.texts_.push_back(entry);
        ids_.insert(id);
        ++dead_;  // until its sites come
        return id;
    }

    void compact_sites() {
        NameReferenceIndex& ix = *index_;
        std::vector<NameReferenceIndex::Site> out;
        out.reserve(ix.sites_.size() - garbage_);
        for (NameReferenceIndex::TextEntry& entry : ix.texts_) {
            const auto from = ix.sites_.begin() + static_cast<std::ptrdiff_t>(entry.first_site);
            entry.first_site = out.size();
            out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(entry.site_count));
        }
        ix.sites_ = std::move(out);
        garbage_ = 0;
    }

    mutable std::mutex mutex_;
    std::unique_ptr<NameReferenceIndex> index_;
    // What the index was made for.
    std::shared_ptr<const lua::LuaDocument> document_;
    std::vector<std::pair<Text, std::shared_ptr<const CompactText>>> members_;
    bool has_trigrules_ = false;
    Kept kept_;
    TextIds ids_{0, TextKey{}, TextKey{}};
    // Texts no site refers to, and sites no text does.
    std::size_t dead_ = 0;
    std::size_t garbage_ = 0;
    std::size_t builds_ = 0;
    // The entries of the mission the last build walked, and what is left
    // of a follow's budget of entries.
    std::size_t entries_ = 0;
    std::size_t budget_ = 0;
    // For a follow across chains: tables compared by their texts, and the
    // new document (the old one is `document_`).
    bool by_text_ = false;
    const lua::LuaDocument* new_document_ = nullptr;
    // The strings one change counted, by bytes, path and kind.
    std::map<std::tuple<std::string, std::uint32_t, ReferenceKind>, std::int64_t> changes_;
    // The classes of the dictionary keys one change mentioned, before it.
    std::unordered_map<std::string_view, std::uint8_t> mentioned_;
    std::unordered_map<TextView, KeyInfo> key_cache_;
};

void Follower::rebuild(const editor::Editor& editor) {
    index_.reset();
    std::unique_ptr<NameReferenceIndex> index(new NameReferenceIndex());
    Kept kept;
    entries_ = Builder::build(*index, editor, kept);
    TextIds ids(index->texts_.size() * 2 + 16, TextKey{index.get()}, TextKey{index.get()});
    for (std::uint32_t id = 0; id < index->texts_.size(); ++id) ids.insert(id);
    kept_ = std::move(kept);
    ids_ = std::move(ids);
    index_ = std::move(index);
    document_ = editor.document();
    members_ = editor.head().members;
    has_trigrules_ = document_->root().contains(U"trigrules");
    dead_ = 0;
    garbage_ = 0;
    ++builds_;
}

}  // namespace detail

NameReferenceIndex build_reference_index(const editor::Editor& editor) {
    return detail::Builder::build(editor);
}

namespace {

// The editor's follower: made once, then handed on from each document to
// the next (it follows them itself).
std::shared_ptr<detail::Follower> follower(const editor::Editor& editor) {
    return std::static_pointer_cast<detail::Follower>(editor.document_analysis(
        editor::Editor::DocumentSlot::name_references,
        [](const std::shared_ptr<void>& held, const std::vector<editor::detail::TextChange>*) -> std::shared_ptr<void> {
            return held ? held : std::make_shared<detail::Follower>();
        }));
}

}  // namespace

std::vector<NameReferenceScan> scan_names(const editor::Editor& editor, std::span<const Text> names) {
    return follower(editor)->scan(editor, names);
}

std::vector<detail::SiteRecord> detail::records(const NameReferenceIndex& index) {
    return Follower::records_of(index);
}

std::vector<detail::SiteRecord> detail::followed_records(const editor::Editor& editor) {
    return follower(editor)->records(editor);
}

std::size_t detail::follower_builds(const editor::Editor& editor) { return follower(editor)->builds(); }

}  // namespace quorvane::name_refs

namespace quorvane::editor::detail {

bool carry_name_references(const Editor& editor, const std::shared_ptr<void>& held) noexcept {
    return static_cast<name_refs::detail::Follower*>(held.get())->carry(editor);
}

}  // namespace quorvane::editor::detail

namespace quorvane::name_refs {

NameReferenceIndex build_zone_reference_index(const editor::Editor& editor) {
    // Zones and groups share one set of declarations, so a zone named like a
    // group is no reference to it and the two indexes are the same.
    return build_reference_index(editor);
}
}  // namespace quorvane::name_refs

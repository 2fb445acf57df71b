/*
 * Inspects a mission document for its group and unit declarations and for the task fields that
 * refer to them, and returns a capped list of issues. The first pass counts the declared IDs and
 * names, the second resolves the references of known tasks against those counts, and the third
 * walks the whole tree for ID-like fields and script-like strings. The order matters: a task may
 * name a group declared later, and the last pass leaves out what the earlier ones marked as dealt
 * with. The passes share the declaration counts, the marked nodes and the paths of script tasks.
 */
#include "quorvane/core/editor/references.hpp"

#include <algorithm>
#include <cstdio>
#include <memory_resource>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "quorvane/core/base/stopping.hpp"
#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/base/unicode.hpp"

namespace quorvane::references {

namespace {

using Path = std::vector<lua::LuaKey>;

// Code points of a target text that are kept before it is cut.
constexpr std::size_t MAX_TARGET_CHARS = 120;

// States what was not checked. assemble() puts it first in every result, so that a list without
// findings is not read as proof of compatibility.
constexpr std::string_view COVERAGE_MESSAGE =
    "一部の宣言ID・名前と既知タスク参照だけを検査しました。スクリプト、外部ファイル、未対応タスク、"
    "名前による参照、機種適合は未検査です。問題なしでもDCS互換性は保証しません。";

// The first 120 code points; control characters, DEL and surrogates written
// as \uXXXX so that the text is always displayable; "…" when cut.
std::string shorten(TextView text) {
    std::string out;
    // The limit counts code points of the source, not bytes of the output: 120 are kept whole,
    // while 121 give the first 120 and the ellipsis.
    const std::size_t n = std::min(text.size(), MAX_TARGET_CHARS);
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t c = text[i];
        if (c < 0x20 || c == 0x7F || text::is_surrogate(c)) {
            // A backslash, "u", four hex digits and the terminator take 7 bytes. The characters
            // that get here are at most 0xDFFF, so four digits are enough.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        } else {
            text::append_bytes(out, c);
        }
    }
    if (text.size() > MAX_TARGET_CHARS) out += "…";
    return out;
}

// A stored nil counts as absent, as it does in Lua.
bool is_missing(const lua::Node* node) { return node == nullptr || node->is_nil(); }

bool positive_integer_key(const lua::KeyRef& key) { return key.is_integer() && key.number >= 1; }

// Gaps are accepted: keys 1 and 3 pass, a key of 0 does not. An empty table passes too, so an
// empty task list raises no issue.
bool all_positive_integer_keys(const lua::LuaTable& table) {
    for (const lua::TableEntry& e : table) {
        if (!positive_integer_key(e.key)) return false;
    }
    return true;
}

// The path extended by one or two keys.
Path with(const Path& path, lua::LuaKey key) {
    Path out;
    out.reserve(path.size() + 1);
    out.assign(path.begin(), path.end());
    out.push_back(std::move(key));
    return out;
}

Path with(const Path& path, lua::LuaKey a, lua::LuaKey b) {
    Path out;
    out.reserve(path.size() + 2);
    out.assign(path.begin(), path.end());
    out.push_back(std::move(a));
    out.push_back(std::move(b));
    return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
    // The length test comes first: with a shorter `s` the subtraction would wrap and substr()
    // would throw.
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

enum class Namespace { group, unit };

// One field of a task's `params` that holds an ID. `space` picks the declarations it is looked up
// in, and its absence is an error only when `required` is set. The key views a string literal, so
// it stays valid for the whole run.
struct ReferenceField {
    std::u32string_view key;
    Namespace space;
    bool required;
};

struct ReferenceRow {
    std::u32string_view kind;
    std::vector<ReferenceField> fields;
};

// Built on the first call and then shared. A kind stands in a single row, which is why task() can
// stop at its first match.
const std::vector<ReferenceRow>& reference_rows() {
    static const std::vector<ReferenceRow> rows = [] {
        std::vector<ReferenceRow> r;
        const ReferenceField group_id{U"groupId", Namespace::group, true};
        for (std::u32string_view kind : {U"AttackGroup", U"FAC_AttackGroup", U"Follow", U"Escort",
                                         U"FollowBigFormation", U"GroundEscort", U"EngageGroup",
                                         U"FAC_EngageGroup", U"CargoUnloadPlane"}) {
            r.push_back({kind, {group_id}});
        }
        for (std::u32string_view kind : {U"CargoTransportation", U"CargoTransportationPlane", U"ExternalCargoLoad",
                                         U"ExternalCargoUnLoad"}) {
            // The group must be given, while the transport unit may be absent; when it is present
            // its ID is checked like a required one.
            r.push_back({kind, {group_id, {U"unitIdTransport", Namespace::unit, false}}});
        }
        for (std::u32string_view kind : {U"AttackUnit", U"EngageUnit"}) {
            r.push_back({kind, {{U"unitId", Namespace::unit, true}}});
        }
        for (std::u32string_view kind : {U"AttachTrailer", U"DetachTrailer"}) {
            r.push_back({kind,
                         {{U"unitIdTractor", Namespace::unit, false}, {U"unitIdTrailer", Namespace::unit, false}}});
        }
        return r;
    }();
    return rows;
}

// The list field of the tasks that name groups in a list.
std::optional<std::u32string_view> group_list_field(TextView kind) {
    if (kind == U"Embarking" || kind == U"Disembarking") return U"groupsForEmbarking";
    if (kind == U"ParatroopersDrop") return U"groupsOnBoard";
    return std::nullopt;
}

// The names view the strings of the inspected document, which outlives the
// inspection.
struct Declarations {
    explicit Declarations(std::pmr::memory_resource* memory) : ids(memory), names(memory) {}
    // How many declarations use each ID. A count above 1 makes every checked reference to that ID
    // ambiguous.
    std::pmr::unordered_map<std::int64_t, std::size_t> ids;
    std::pmr::unordered_set<TextView> names;
};

// Holds the state of one inspection. run() adds to this state and never clears it, so a second
// call on the same object would count each declaration twice.
class Inspection {
public:
    explicit Inspection(const lua::LuaDocument& document) : document_(document) {}

    std::vector<ReferenceIssue> run() {
        declarations();
        for (const KeptGroup& kept : kept_groups_) {
            stopping::tick();
            group_tasks(with(group_lists_[kept.list], kept.key), *kept.table);
        }
        Path path;
        whole_tree(document_.root(), path);
        return assemble();
    }

private:
    // A group met by the first pass: its group list (in `group_lists_`),
    // its key there and its table. Its path is made again when the second
    // pass reaches it, so that nothing long-lived holds a path per group.
    struct KeptGroup {
        // An index rather than a pointer, because `group_lists_` still grows while groups are
        // being kept and would move its elements.
        std::size_t list;
        lua::LuaKey key;
        const lua::LuaTable* table;
    };

    // The value at a path whose reference meaning this inspection knows: the
    // whole-tree pass leaves it alone. The document rejects duplicate keys, so
    // a value stands for its path.
    void account(const lua::Node* node) {
        // The set holds node addresses, not values, so the same number stored in another place is
        // still looked at by the whole-tree pass.
        if (node != nullptr) accounted_.insert(node);
    }

    // ---- collecting -------------------------------------------------------

    void add(Severity severity, std::string code, Path path, std::string message,
             std::optional<Target> target = std::nullopt) {
        // Counted before the cap is applied, so that assemble() can tell how many issues were left
        // out.
        ++total_;
        std::vector<ReferenceIssue>& bucket = severity == Severity::error     ? errors_
                                              : severity == Severity::warning ? warnings_
                                                                              : infos_;
        // Each severity has its own cap, so a flood of infos cannot keep out an error found later.
        // The result never holds more than MAX_ISSUES, so a bucket needs no more either.
        if (bucket.size() >= MAX_ISSUES) return;
        bucket.push_back({severity, std::move(code), std::move(path), std::move(message), std::move(target)});
    }

    std::vector<ReferenceIssue> assemble() {
        std::vector<ReferenceIssue> out;
        out.push_back({Severity::info, "inspection.partial", {}, std::string(COVERAGE_MESSAGE), std::nullopt});
        // One place belongs to the coverage note and, when issues are cut, another to the
        // truncation warning. With a cap of 100, 99 issues all fit; 100 issues show 98 and report
        // 2 as omitted, which again makes 100 entries.
        const std::size_t room = total_ <= MAX_ISSUES - 1 ? total_ : MAX_ISSUES - 2;
        // Errors come first, then warnings, then infos. Within a severity the issues keep the
        // order in which they were found.
        for (const auto* bucket : {&errors_, &warnings_, &infos_}) {
            for (const ReferenceIssue& issue : *bucket) {
                // The subtraction leaves the coverage note out of the count. The break ends only
                // the inner loop, but the buckets that follow then stop at their first issue by
                // the same test.
                if (out.size() - 1 >= room) break;
                out.push_back(issue);
            }
        }
        if (total_ > MAX_ISSUES - 1) {
            const std::size_t omitted = total_ - (MAX_ISSUES - 2);
            out.push_back({Severity::warning,
                           "inspection.truncated",
                           {},
                           "診断表示は" + std::to_string(MAX_ISSUES) + "件までです。さらに" + std::to_string(omitted) +
                               "件を省略しました。エラーを優先表示しています。",
                           Target(static_cast<std::int64_t>(omitted))});
        }
        return out;
    }

    // ---- pass 1: declarations ----------------------------------------------

    void declarations() {
        const lua::LuaTable& root = document_.root();
        const auto* coalition = root.value(U"coalition");
        const auto* coalition_table = coalition ? coalition->as<lua::LuaTable>() : nullptr;
        if (coalition_table == nullptr) {
            add(Severity::warning, "schema.coalition.unchecked", {U"coalition"},
                "既知のcoalitionテーブルがなく、グループ宣言を検査できません。");
            // With no group kept the second pass has nothing to do, but run() still walks the
            // whole tree.
            return;
        }
        for (const char32_t* side : {U"blue", U"red", U"neutrals"}) {
            const lua::TableEntry* side_entry = coalition_table->get(side);
            // An absent side is passed over without an issue; only a side whose country table
            // cannot be read is reported.
            if (side_entry == nullptr) continue;
            const Path country_path = {U"coalition", side, U"country"};
            const lua::LuaTable* countries = editor::_table(side_entry->value, U"country");
            if (countries == nullptr) {
                add(Severity::warning, "schema.country.unchecked", country_path,
                    "国のテーブルを解釈できず、この陣営の宣言検査を省略しました。");
                continue;
            }
            for (const lua::TableEntry& entry : *countries) country(with(country_path, entry.key.to_key()), entry);
        }
    }

    // Declares the groups in the known categories of one country. An unusual country key only
    // brings a warning and its groups are still read; skipping them would make references to them
    // look dangling.
    void country(const Path& path, const lua::TableEntry& entry) {
        const auto* table = entry.value->as<lua::LuaTable>();
        if (table == nullptr) {
            add(Severity::error, "schema.country.invalid", path, "国のエントリーがテーブルではありません。");
            return;
        }
        // A country's `id` names neither a group nor a unit, so the whole-tree pass must not
        // report it as an unchecked reference.
        account(table->value(U"id"));
        if (!positive_integer_key(entry.key)) {
            add(Severity::warning, "schema.country.index", path,
                "国の添字が通常の正整数ではありません。格納形状をDCSで確認してください。");
        }
        for (std::string_view category : editor::detail::CATEGORIES) {
            const Text category_key = text::from_ascii(category);
            const lua::TableEntry* category_entry = table->get(category_key);
            if (category_entry == nullptr) continue;
            const Path groups_path = with(path, category_key, U"group");
            const lua::LuaTable* groups = editor::_table(category_entry->value, U"group");
            if (groups == nullptr) {
                add(Severity::error, "schema.group_collection.invalid", groups_path,
                    "グループ一覧が既知のテーブル形式ではありません。");
                continue;
            }
            // Must come before the groups are read, because group() takes the last list added here
            // as the home of its group.
            group_lists_.push_back(groups_path);
            for (const lua::TableEntry& group_entry : *groups) {
                lua::LuaKey key = group_entry.key.to_key();
                group(with(groups_path, key), group_entry, std::move(key));
            }
        }
    }

    // A group or unit entry: its table after the shape checks of the entry,
    // or nullptr when it is no table.
    const lua::LuaTable* declared_table(const Path& path, const lua::TableEntry& entry, Namespace space) {
        const bool is_group = space == Namespace::group;
        const std::string kind = is_group ? "group" : "unit";
        const std::string title = is_group ? "グループ" : "ユニット";
        const auto* table = entry.value->as<lua::LuaTable>();
        if (table == nullptr) {
            add(Severity::error, "schema." + kind + ".invalid", path, title + "宣言がテーブルではありません。");
            return nullptr;
        }
        // Only a warning: the table is still returned, so the entry's ID and name are declared and
        // can be referred to.
        if (!positive_integer_key(entry.key)) {
            add(Severity::warning, "schema." + kind + ".index", path, title + "の添字が通常の正整数ではありません。");
        }
        return table;
    }

    void group(const Path& path, const lua::TableEntry& entry, lua::LuaKey key) {
        stopping::tick();
        const lua::LuaTable* table = declared_table(path, entry, Namespace::group);
        if (table == nullptr) return;
        declaration(path, *table, Namespace::group);
        const Path units_path = with(path, U"units");
        const auto* units_node = table->value(U"units");
        const auto* units = units_node ? units_node->as<lua::LuaTable>() : nullptr;
        // Kept before the unit list is judged, so the tasks of a group with a bad or missing unit
        // list are inspected all the same.
        kept_groups_.push_back({group_lists_.size() - 1, std::move(key), table});
        if (units == nullptr) {
            add(Severity::error, "schema.units.invalid", units_path,
                "ユニット一覧が存在しないか、テーブルではありません。");
            return;
        }
        if (units->empty())
            add(Severity::warning, "schema.units.empty", units_path, "グループにユニットがありません。");
        for (const lua::TableEntry& unit_entry : *units) {
            stopping::tick();
            const Path unit_path = with(units_path, unit_entry.key.to_key());
            if (const lua::LuaTable* unit = declared_table(unit_path, unit_entry, Namespace::unit)) {
                declaration(unit_path, *unit, Namespace::unit);
            }
        }
    }

    // Records the ID and the name of one group or unit in its namespace. The two are judged
    // separately: a bad ID does not stop the name check, so one entry can raise issues for both.
    void declaration(const Path& path, const lua::LuaTable& table, Namespace space) {
        const bool is_group = space == Namespace::group;
        const std::string kind = is_group ? "group" : "unit";
        const std::string title = is_group ? "グループ" : "ユニット";
        const char32_t* id_key = is_group ? U"groupId" : U"unitId";
        Declarations& declared = is_group ? groups_ : units_;

        Path id_path = with(path, id_key);
        const lua::Node* id_node = table.value(id_key);
        // Marked before it is judged, so an invalid ID gets its own error here and no second issue
        // from the whole-tree pass.
        account(id_node);
        if (is_missing(id_node)) {
            add(Severity::error, kind + ".id.missing", std::move(id_path), title + "IDがありません。");
        } else if (const auto id = editor::_integer(id_node)) {
            // A new ID starts at 0, so its first declaration makes the count 1 and passes. The
            // second makes it 2 and is reported at its own path, as is every further one; the
            // first declaration is not flagged afterwards.
            if (++declared.ids[*id] > 1) {
                add(Severity::error, kind + ".id.duplicate", std::move(id_path),
                    title + "ID " + std::to_string(*id) + " が重複しているため、参照先を一意に判断できません。",
                    Target(*id));
            }
        } else {
            add(Severity::error, kind + ".id.invalid", std::move(id_path),
                title + "IDはアプリ対応範囲1〜" + std::to_string(editor::MAX_ID) + "の整数が必要です。");
        }

        Path name_path = with(path, U"name");
        const lua::Node* name_node = table.value(U"name");
        if (is_missing(name_node)) {
            add(Severity::error, kind + ".name.missing", std::move(name_path), title + "名がありません。");
            return;
        }
        const auto* name = name_node->as<lua::LuaString>();
        if (name == nullptr || !valid_name(name->value)) {
            add(Severity::error, kind + ".name.invalid", std::move(name_path),
                title + "名が空、文字列以外、または制御文字を含んでいます。");
            return;
        }
        // emplace() gives false when the name is already in the set. Groups and units have
        // separate sets, so a group and a unit may share a name without an issue.
        if (!declared.names.emplace(name->value).second) {
            add(Severity::error, kind + ".name.duplicate", name_path,
                title + "名が重複しています。名前による参照に注意してください。", Target(shorten(name->value)));
        }
        // This note comes in addition to a duplicate error, not instead of it, which is why the
        // branch above copies `name_path` and only this one moves it.
        if (name->value.starts_with(U"DictKey_")) {
            add(Severity::info, kind + ".name.localized_unchecked", std::move(name_path),
                "辞書キーとして保存された名前です。辞書ファイルの解決と翻訳間の名前重複は未検査です。",
                Target(shorten(name->value)));
        }
    }

    // At least one character must be something other than a space. `blank` starts as true, so an
    // empty name fails as well.
    static bool valid_name(TextView name) {
        bool blank = true;
        for (char32_t c : name) {
            if (c < 0x20 || c == 0x7F) return false;
            if (!unicode::is_space(c)) blank = false;
        }
        return !blank;
    }

    // ---- pass 2: known task references --------------------------------------

    void group_tasks(const Path& path, const lua::LuaTable& group) {
        // The group's own task list and its route are read independently: a `tasks` value of the
        // wrong shape does not keep the route from being checked.
        if (const lua::TableEntry* tasks = group.get(U"tasks")) task_list(with(path, U"tasks"), tasks->value);
        const lua::TableEntry* route = group.get(U"route");
        if (route == nullptr) return;
        const Path points_path = with(path, U"route", U"points");
        const lua::LuaTable* points = editor::_table(route->value, U"points");
        // A single key that is no positive integer skips every point of the route, not just its
        // own. The ID-like fields below then stay unmarked, which leaves them to the whole-tree
        // pass.
        if (points == nullptr || !all_positive_integer_keys(*points)) {
            add(Severity::warning, "route.tasks.unchecked", points_path,
                "航路点の格納形式を解釈できず、航路タスクの参照検査を省略しました。");
            return;
        }
        for (const lua::TableEntry& entry : *points) {
            stopping::tick();
            Path point_path = with(points_path, entry.key.to_key());
            const auto* point = entry.value->as<lua::LuaTable>();
            if (point == nullptr) {
                add(Severity::warning, "route.point.unchecked", std::move(point_path),
                    "航路点がテーブルではないため、この点のタスク検査を省略しました。");
                continue;
            }
            if (const lua::TableEntry* task_entry = point->get(U"task")) {
                task(with(point_path, U"task"), task_entry->value, false);
            }
        }
    }

    // Serves both a group's `tasks` and the list inside a ComboTask. It and task() call each
    // other, so the recursion goes as deep as the tasks nest.
    void task_list(const Path& path, const lua::Node* node) {
        const auto* list = node != nullptr ? node->as<lua::LuaTable>() : nullptr;
        if (list == nullptr || !all_positive_integer_keys(*list)) {
            add(Severity::warning, "task.collection.unchecked", path,
                "タスク一覧が通常の数値添字テーブルではないため、型付き参照検査を省略しました。");
            return;
        }
        for (const lua::TableEntry& entry : *list) task(with(path, entry.key.to_key()), entry.value, false);
    }

    // Looks two levels down and gives nullptr when either step finds nothing. Callers need no
    // check of their own, since task(), task_list() and account() all accept nullptr.
    static const lua::Node* child(const lua::Node* node, const char32_t* a, const char32_t* b) {
        const lua::LuaTable* table = editor::_table(node, a);
        return table != nullptr ? table->value(b) : nullptr;
    }

    // Chooses the check by the task's `id`. `action` is true only for what a WrappedAction holds:
    // there the wrapper kinds and the reference tables are not consulted, and EPLRS is recognised
    // only there. An action with the ID AttackGroup therefore ends as "task.unchecked", whereas a
    // task with that ID has its group resolved.
    void task(const Path& path, const lua::Node* node, bool action) {
        const auto* table = node != nullptr ? node->as<lua::LuaTable>() : nullptr;
        if (table == nullptr) {
            add(Severity::error, "task.schema.invalid", path, "既知のタスク格納位置にテーブル以外の値があります。");
            return;
        }
        Path id_path = with(path, U"id");
        const lua::Node* id_node = table->value(U"id");
        // This `id` holds the task's kind, not a number to resolve, and the whole-tree pass would
        // otherwise report it by its key.
        account(id_node);
        const auto* id = id_node != nullptr ? id_node->as<lua::LuaString>() : nullptr;
        if (id == nullptr || id->value.empty()) {
            add(Severity::warning, "task.id.unchecked", std::move(id_path),
                "タスク種別が文字列として取得できず、参照検査を省略しました。");
            return;
        }
        const TextView kind = id->value;
        const std::string kind_text = text::to_utf8(kind);
        // The wrappers pass on the full path, so an issue points at the inner field: for an
        // AttackGroup under key 1 of a ComboTask it ends in params, tasks, 1, params, groupId.
        if (!action && kind == U"ComboTask") {
            task_list(with(path, U"params", U"tasks"), child(node, U"params", U"tasks"));
            return;
        }
        if (!action && kind == U"ControlledTask") {
            task(with(path, U"params", U"task"), child(node, U"params", U"task"), false);
            return;
        }
        if (!action && kind == U"WrappedAction") {
            task(with(path, U"params", U"action"), child(node, U"params", U"action"), true);
            return;
        }
        if (!action) {
            for (const ReferenceRow& row : reference_rows()) {
                if (row.kind != kind) continue;
                const lua::LuaTable* params = params_table(path, *table, kind_text);
                // params_table() has already reported the error. Returning here keeps the known
                // kind from also being noted as outside the inspection's coverage.
                if (params == nullptr) return;
                for (const ReferenceField& field : row.fields) {
                    const lua::Node* value = params->value(field.key);
                    // Only the fields in the row are marked. Any other ID-like parameter of the
                    // same task is left to the whole-tree pass.
                    account(value);
                    reference(with(path, U"params", Text(field.key)), value, field.space, field.required, kind_text);
                }
                return;
            }
            if (const auto field = group_list_field(kind)) {
                const lua::LuaTable* params = params_table(path, *table, kind_text);
                if (params == nullptr) return;
                const lua::Node* list_node = params->value(*field);
                // An absent list is taken as naming no groups and raises no issue, unlike an
                // absent required field.
                if (is_missing(list_node)) return;
                const Path list_path = with(path, U"params", Text(*field));
                const auto* list = list_node->as<lua::LuaTable>();
                if (list == nullptr || !all_positive_integer_keys(*list)) {
                    add(Severity::warning, "task.list.invalid", list_path,
                        kind_text + " の " + text::to_utf8(*field) +
                            " が通常の数値添字テーブルではないため、グループ参照の検査を省略しました。");
                    return;
                }
                for (const lua::TableEntry& item : *list) {
                    reference(with(list_path, item.key.to_key()), item.value, Namespace::group, true, kind_text);
                }
                return;
            }
        }
        if (action && kind == U"EPLRS") {
            Path network_path = with(path, U"params", U"groupId");
            // Marked although it is not resolved: the note below already covers this field, and
            // the whole-tree pass would add a second issue for it.
            account(child(node, U"params", U"groupId"));
            add(Severity::info, "network.eplrs.unchecked", std::move(network_path),
                "EPLRSのgroupIdはネットワーク識別子です。ミッションのグループIDとして照合せず、"
                "ネットワーク設定の整合性も未検査です。");
            return;
        }
        if (kind == U"Script" || kind == U"ScriptFile") {
            add(Severity::warning, "script.unchecked", path,
                kind_text + " を実行・解析していません。文字列や外部スクリプト内の参照は未検査です。");
            // One warning stands for the whole script task: the last pass raises no further
            // "script.unchecked" at or below this path. ID-like fields there are still reported.
            script_scopes_.insert(path);
            return;
        }
        // Accepted without an issue as a task; as an action it falls through to the note below.
        if (!action && kind == U"NoTask") return;
        // The kind is text from the mission and may be long or hold control characters, so the
        // shortened form goes into both the message and the target.
        const std::string shortened = shorten(kind);
        add(Severity::info, "task.unchecked", path,
            "タスク／アクション種別 " + shortened + " はこの検査の対応範囲外です。参照の完全性は未確認です。",
            Target(shortened));
    }

    // Returns nullptr only after adding the error, so callers can simply stop.
    const lua::LuaTable* params_table(const Path& path, const lua::LuaTable& task, const std::string& kind_text) {
        const lua::Node* params = task.value(U"params");
        const auto* table = params != nullptr ? params->as<lua::LuaTable>() : nullptr;
        if (table == nullptr) {
            add(Severity::error, "task.params.invalid", with(path, U"params"),
                kind_text + " のparamsがテーブルではありません。");
        }
        return table;
    }

    // Gives one issue per call, or none when an optional field is absent; a successful lookup is
    // reported too, as an info. If unit 7 is declared twice and unit 8 once, a reference to 7 is
    // ambiguous, one to 8 is resolved and one to 9 is dangling.
    void reference(Path path, const lua::Node* node, Namespace space, bool required, const std::string& kind_text) {
        const std::string label = space == Namespace::group ? "グループ" : "ユニット";
        if (is_missing(node)) {
            if (required) {
                add(Severity::error, "reference.missing", std::move(path),
                    kind_text + " の参照先" + label + "IDがありません。");
            }
            return;
        }
        const auto id = editor::_integer(node);
        if (!id) {
            add(Severity::error, "reference.invalid", std::move(path),
                kind_text + " の参照先IDが対応範囲の正整数ではありません。");
            return;
        }
        // The two namespaces are kept apart, so a declared unit 5 does not satisfy a reference to
        // group 5.
        const Declarations& declared = space == Namespace::group ? groups_ : units_;
        const auto found = declared.ids.find(*id);
        const std::string value = std::to_string(*id);
        if (found == declared.ids.end()) {
            add(Severity::error, "reference.dangling", std::move(path),
                kind_text + " が参照する" + label + "ID " + value + " が宣言されていません。", Target(*id));
        } else if (found->second > 1) {
            add(Severity::error, "reference.ambiguous", std::move(path),
                kind_text + " の参照先" + label + "ID " + value + " は宣言が重複しています。", Target(*id));
        } else {
            add(Severity::info, "reference.resolved", std::move(path),
                kind_text + " の参照先" + label + "ID " + value +
                    " の存在を確認しました。タスクの実行適合は未検査です。",
                Target(*id));
        }
    }

    // ---- pass 3: the whole tree ----------------------------------------------

    void whole_tree(const lua::LuaTable& table, Path& path) {
        for (const lua::TableEntry& entry : table) {
            stopping::tick();
            path.push_back(entry.key.to_key());
            const std::string key = editor::key_letters(entry.key);
            // The match rests on the key's spelling alone, so letters such as "valid" also count
            // because they end in "id". The type of the value plays no part: a table under such a
            // key is reported and then walked as well.
            if (!key.empty() &&
                (ends_with(key, "id") || ends_with(key, "ids") || contains(key, "groupid") ||
                 contains(key, "unitid") || key == "linkunit") &&
                !accounted_.contains(entry.value)) {
                add(Severity::warning, "reference.unchecked", path,
                    "IDに見えるフィールドですが、格納位置と名前空間の意味を確認できていないため照合していません。");
            }
            if (const auto* s = entry.value->as<lua::LuaString>()) {
                // The scope test comes last because it builds and looks up the prefixes of the
                // path, which is only worth doing for a string that already looks like a script.
                if (!s->value.empty() && script_like(key, path, s->value) && !in_script_scope(path)) {
                    add(Severity::warning, "script.unchecked", path,
                        "スクリプト関連の文字列は実行・解析していません。内部のIDや名前の参照は未検査です。");
                }
            }
            if (const auto* inner = entry.value->as<lua::LuaTable>()) whole_tree(*inner, path);
            path.pop_back();
        }
    }

    // Every string below the top-level `trig` counts, whatever its key. Elsewhere the key decides,
    // and for `id` and `predicate` the value as well.
    static bool script_like(const std::string& key, const Path& path, TextView value) {
        if (contains(key, "script") || key == "command") return true;
        if (!path.empty() && path.front().is_text() && path.front().text() == U"trig") return true;
        // Catches script tasks in places the second pass did not read. For those it did read,
        // in_script_scope() holds the warning back.
        if (key == "id" && (value == U"Script" || value == U"ScriptFile")) return true;
        if (key == "predicate") {
            // Folded so that "Script" and "SCRIPT" match alike, unlike the exact comparison for
            // `id` above.
            const Text folded = unicode::case_fold(value);
            if (TextView(folded).find(U"script") != TextView::npos) return true;
        }
        return false;
    }

    // Looks up every prefix of the path up to the path itself, so a string at any depth below a
    // script task is found. For the keys a, b, c it tries a, then a b, then a b c.
    bool in_script_scope(const Path& path) const {
        if (script_scopes_.empty()) return false;
        Path prefix;
        prefix.reserve(path.size());
        for (const lua::LuaKey& key : path) {
            prefix.push_back(key);
            if (script_scopes_.contains(prefix)) return true;
        }
        return false;
    }

    const lua::LuaDocument& document_;
    std::vector<ReferenceIssue> errors_;
    std::vector<ReferenceIssue> warnings_;
    std::vector<ReferenceIssue> infos_;
    std::size_t total_ = 0;
    // The sets of one value per declaration or reference take their memory
    // from here and give it back at once, so that the end of a big
    // inspection costs no more than a few frees.
    std::pmr::monotonic_buffer_resource memory_;
    // This set and both Declarations must stay declared after `memory_`. Members are built in
    // order and destroyed in reverse, so the resource exists before its users and outlives them.
    std::pmr::unordered_set<const lua::Node*> accounted_{&memory_};
    std::set<Path> script_scopes_;
    Declarations groups_{&memory_};
    Declarations units_{&memory_};
    std::vector<Path> group_lists_;
    std::vector<KeptGroup> kept_groups_;
};

}  // namespace

// Info leaves the switch for the last return, so the function has a result on every path without a
// default case.
std::string_view to_text(Severity severity) {
    switch (severity) {
        case Severity::error: return "error";
        case Severity::warning: return "warning";
        case Severity::info: break;
    }
    return "info";
}

// Each call uses a fresh Inspection, which keeps the counts of separate calls apart. The document
// must stay alive and unchanged until the call returns, because the inspection holds pointers and
// views into it.
std::vector<ReferenceIssue> inspect_references(const editor::Editor& editor) {
    return Inspection(*editor.document()).run();
}

}  // namespace quorvane::references

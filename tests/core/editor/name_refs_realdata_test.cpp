// The name-reference scan over the real missions of the shared test data:
// every mission that opens builds its index, and the names of a few groups
// and units scan without fault into sane, ordered results.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/editor/name_refs.hpp"
#include "quorvane/core/base/text.hpp"
#include "support/real_mission.hpp"
#include "support/testdata.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace name_refs_realdata_test {

namespace {

using namespace quorvane;
using namespace quorvane::name_refs;
namespace fs = std::filesystem;

// The normalised path of a group's or a unit's declared name.
bool is_declaration_path(const std::vector<std::string>& p) {
    // A group's name sits eight keys deep, as in coalition, blue, country, 1, plane, group, 1,
    // name: "group" at index 5 and "name" at 7. The size is tested first, so the indexing stays in
    // bounds.
    const bool group = p.size() == 8 && p[0] == "coalition" && p[5] == "group" && p[7] == "name";
    // Two levels further down, "units" takes index 7 and a unit's own "name" index 9.
    const bool unit = p.size() == 10 && p[0] == "coalition" && p[5] == "group" && p[7] == "units" && p[9] == "name";
    return group || unit;
}

// The rules that hold for the scan of any name, one without references included: the loop then has
// nothing to check. `index` must be the one that made `scan`, since the two lists of unscanned
// texts are compared.
void check_scan(const NameReferenceScan& scan, const NameReferenceIndex& index) {
    EXPECT_EQ(scan.unscanned, index.unscanned());
    EXPECT_EQ(scan.blocking().size() + scan.informational().size(), scan.references.size());
    // Unscanned texts block by themselves, so a name with no reference at all can still come back
    // blocked.
    EXPECT_EQ(scan.blocked(), !scan.blocking().empty() || !scan.unscanned.empty());
    for (std::size_t i = 0; i < scan.references.size(); ++i) {
        const NameReference& r = scan.references[i];
        EXPECT_GT(r.count, 0u);
        EXPECT_TRUE(r.strength == ReferenceStrength::exact || r.strength == ReferenceStrength::substring);
        // The path alone does not tell a declaration: the same keys in another member would not
        // declare a group, so only the mission member's paths are held to this.
        if (r.member == archive::MISSION_MEMBER_NAME) {
            EXPECT_FALSE(is_declaration_path(r.path)) << printed_path(r.path);
        }
        if (i > 0) {
            const NameReference& p = scan.references[i - 1];
            // Strictly less, so this checks for repeats as well as order: two records with the
            // same member, kind, strength and printed path fail here.
            EXPECT_LT(std::make_tuple(p.member, p.kind, p.strength, printed_path(p.path)),
                      std::make_tuple(r.member, r.kind, r.strength, printed_path(r.path)));
        }
    }
}

// Scans a handful of names per mission, each by itself, and puts every result through check_scan.
TEST(NameRefsRealData, GroupAndUnitNamesScan) {
    const auto files = quorvane_test::real_mission_files();
    if (files.empty()) GTEST_SKIP() << "no real missions at " << QUORVANE_TESTDATA_DIR;
    // Counts the missions that opened, so that a run in which each file was passed over fails at
    // the end instead of passing with nothing checked.
    std::size_t opened = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::optional<editor::Editor> ed = quorvane_test::open_within_limits(file);
        if (!ed) continue;  // outside the reader's limits
        ++opened;
        const NameReferenceIndex index = build_reference_index(*ed);
        EXPECT_GT(index.text_count(), 0u);

        std::vector<Text> names;
        const auto& groups = ed->groups();
        // The first three groups, then the last one below. With three groups or fewer the last is
        // listed twice, which only repeats its scan.
        for (std::size_t i = 0; i < groups.size() && i < 3; ++i) names.push_back(groups[i].name);
        if (!groups.empty()) {
            names.push_back(groups.back().name);
            const lua::Node* units = groups.back().node->value(U"units");
            // The test for an empty table must come before entries[0] is read.
            if (units != nullptr && units->is_table() && !units->as<lua::LuaTable>()->empty()) {
                const lua::Node* unit = units->as<lua::LuaTable>()->entries[0].value;
                if (unit->is_table()) {
                    const lua::Node* name = unit->as<lua::LuaTable>()->value(U"name");
                    if (name != nullptr && name->is_string()) names.emplace_back(name->as<lua::LuaString>()->value);
                }
            }
        }
        for (const Text& name : names) {
            SCOPED_TRACE(text::to_utf8(name));
            check_scan(index.scan(name), index);
        }
        // With no references, blocked() has to equal whether anything went unscanned, which
        // check_scan confirms here.
        const NameReferenceScan none = index.scan(U"quorvane-no-such-name-\u2603");
        EXPECT_TRUE(none.references.empty());
        check_scan(none, index);
    }
    EXPECT_GT(opened, 0u);
}

// Every group and unit name of a mission scanned at once answers as the
// scans of one name each.
TEST(NameRefsRealData, ManyNamesAnswerAsOneNameEach) {
    const auto files = quorvane_test::real_mission_files();
    if (files.empty()) GTEST_SKIP() << "no real missions at " << QUORVANE_TESTDATA_DIR;
    std::size_t opened = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::optional<editor::Editor> ed = quorvane_test::open_within_limits(file);
        if (!ed) continue;  // outside the reader's limits
        ++opened;
        const NameReferenceIndex index = build_reference_index(*ed);
        std::vector<Text> names;
        for (const editor::GroupInfo& group : ed->groups()) {
            // The limit is tested between groups only: at 399 names a group with four named units
            // is still taken whole, giving 404.
            if (names.size() >= 400) break;
            names.push_back(group.name);
            const lua::Node* units = group.node->value(U"units");
            if (units == nullptr || !units->is_table()) continue;
            for (const lua::TableEntry& unit : *units->as<lua::LuaTable>()) {
                if (!unit.value->is_table()) continue;
                const lua::Node* name = unit.value->as<lua::LuaTable>()->value(U"name");
                if (name != nullptr && name->is_string()) names.emplace_back(name->as<lua::LuaString>()->value);
            }
        }
        // Added after the limit, so the unknown name is in every batch, and the batch is never
        // empty even for a mission without groups.
        names.emplace_back(U"quorvane-no-such-name-\u2603");
        const std::vector<NameReferenceScan> all = index.scan_all(names);
        // Answers are matched to names by position, and names shared by several groups or units
        // are not removed, so each repeat needs its own answer. A wrong size ends the test before
        // all[i] could run past the end.
        ASSERT_EQ(all.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Compares whole scans but reports just the name that differs.
            if (all[i] != index.scan(names[i])) ADD_FAILURE() << text::to_utf8(names[i]);
        }
    }
    EXPECT_GT(opened, 0u);
}

}  // namespace

}  // namespace name_refs_realdata_test

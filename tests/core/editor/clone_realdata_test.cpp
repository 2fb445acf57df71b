// The clone rules and the aircraft identities over every group of the real
// missions of the shared test data: nothing throws beyond the documented
// refusals, and every reason is one of the rule's own texts.
#include <gtest/gtest.h>

#include "support/testdata.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "quorvane/core/editor/aircraft_ids.hpp"
#include "quorvane/core/editor/aircraft_ids_internal.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor_clone.hpp"
#include "quorvane/core/editor/editor_internal.hpp"
#include "quorvane/core/lua/lua.hpp"

namespace {

namespace fs = std::filesystem;
namespace editor = quorvane::editor;
namespace ids = quorvane::aircraft_ids;
namespace lua = quorvane::lua;
using quorvane::Text;

std::vector<fs::path> real_missions() { return quorvane_test::real_mission_files(); }

// The full list of refusal texts that clone_reason may return here. The caller looks a reason up
// by exact match, so changing one character of a message in the rule fails the test until its
// entry changes too. The set is built on the first call and shared by reference afterwards.
const std::set<std::string>& clone_texts() {
    static const std::set<std::string> texts = [] {
        std::set<std::string> t = {
            "Group ID is missing or invalid",
            "Group name is missing or invalid",
            "Localized group names require coordinated dictionary editing",
            "Units must be a nonempty numeric table",
            "Unit ID is missing or invalid",
            "Unit name is missing or invalid",
            "Localized unit names require coordinated dictionary editing",
            "Helipad structures require a dedicated reference editor",
            "Route must be a table",
            "Route spans must be a table; span shape is not established",
            "Route spans keys must form a dense array; span shape is not established",
            "Route span entries must be tables; span shape is not established",
            "Route span endpoints must be tables; span shape is not established",
            "Script-bearing groups cannot be cloned safely",
            "Linked static/helipad structures cannot be cloned safely",
            "Airfield parking and linked route starts require a dedicated placement editor",
            "Takeoff and parking starts require a dedicated placement editor",
            "Unrecognized action/task identifier cannot be cloned safely",
            "Command/action structures require a dedicated task editor",
            "Action structures require a dedicated task editor",
            "Nonempty tasks require a dedicated task reference editor",
            "Unsupported task structure cannot be cloned safely",
            "Unknown ID reference shape cannot be cloned safely",
            "Nonnumeric ID references cannot be cloned safely",
            "ID references outside declared group/unit fields require a known namespace; cloning is disabled",
            "Tasks that name a group or unit require a dedicated reference editor; cloning is disabled",
            "EPLRS task requires an existing numeric groupId; cloning is disabled",
            "Dictionary or resource-bearing action requires a dedicated editor; cloning is disabled",
            "Linked data inside a task cannot be cloned or transformed safely",
            "Script-bearing tasks cannot be cloned safely",
            "Airfield or helipad references inside a task cannot be cloned safely",
            "Nested EPLRS task cannot be cloned safely; ME keeps its source groupId",
            "Task references a unit of another copied group; cloning is disabled",
            "Cargo transport references a unit outside the copied group; cloning is disabled",
            "Cargo transport references a copied group; cloning is disabled",
            "Task references a copied group or unit; ME would keep the source ID, so cloning is disabled",
            "Embarking task references a copied group or unit; cloning is disabled",
            "Route points are malformed",
            "Route points without numeric x and y cannot regenerate spans; cloning is disabled",
            "Road-following route spans need ME path generation; cloning is disabled",
            "DTC group data is handled by the DTC descriptor hook; cloning is disabled",
            "Unsupported uncontrolled value cannot be cloned safely",
            "Unsupported copy-reset value cannot be cloned safely",
            "Landing waypoints snap to their airfield on copy; cloning is disabled",
            "Unsupported route point targets value cannot be cloned safely",
            "Aircraft parking fields are cleared on copy; cloning is disabled",
            "Aircraft additional properties get ME default values on copy; cloning is disabled",
            "Datalink data is rewritten on copy by a descriptor hook; cloning is disabled",
            "Link children are cleared on copy; cloning is disabled",
            "Unsupported Supercarrier value cannot be cloned safely",
            "Unsupported air_squadrons value cannot be cloned safely",
            "Carrier squadrons that list groups are cleared on copy; cloning is disabled",
            "Player skill outside aircraft cannot be cloned safely",
            "Aircraft units must form a dense 1..n array; cloning is disabled",
            "Fractional aircraft callsigns cannot be read exactly; cloning is disabled",
            "Aircraft callsign text cannot be read exactly; cloning is disabled",
        };
        return t;
    }();
    return texts;
}

// The allocation refusals that a real mission can give (the country lookup
// of a present country, and the reading of its callsigns).
bool allocation_refusal(const std::string& message) {
    // Each test is a substring search, so text around the fragment, such as a name or a number,
    // does not matter, and one hit is enough. A message with none of the four fragments makes the
    // caller's EXPECT_TRUE fail and print it.
    return message.find("cannot be read exactly") != std::string::npos ||
           message.find("renumbered when ME loads") != std::string::npos ||
           message.find("No callsign of this unit type is observed") != std::string::npos ||
           message.find("appears more than once under") != std::string::npos;
}

// The order here is the order in which for_each_country visits the sides. The names are UTF-32
// because they serve directly as table keys; the identity test converts them to UTF-8 for its
// CountryRef.
const char32_t* const SIDES[] = {U"blue", U"red", U"neutrals"};

// Calls `visit(side, country)` for every country table of a mission, the
// sides in order and each side's countries in source order.
template <class Visit>
void for_each_country(const lua::LuaDocument& doc, Visit&& visit) {
    const lua::LuaTable* coalition = editor::_table(&doc.root(), U"coalition");
    if (coalition == nullptr) return;
    for (const char32_t* side : SIDES) {
        const lua::LuaTable* countries = editor::_table(editor::_table(coalition, side), U"country");
        if (countries == nullptr) continue;
        for (const lua::TableEntry& entry : *countries) {
            // An entry whose value is not a table gives a null pointer and is passed over, so
            // visitors can dereference the country without a check.
            if (const auto* country = entry.value->as<lua::LuaTable>()) visit(side, country);
        }
    }
}

// The parsed `mission` of a real file, or nothing when the archive reader
// refuses the file (a `mission` member over 16 MiB, for one) or its text is
// not a literal mission table: the editor cannot open either.
std::shared_ptr<const lua::LuaDocument> load(const fs::path& file) {
    try {
        const auto archive = quorvane::archive::MissionArchive::load(file);
        return lua::parse_document(archive->mission_text());
    } catch (const quorvane::archive::ArchiveError& e) {
        // A refused file is reported on the console and does not fail the test, so one unreadable
        // mission does not stop the others. Exceptions other than these two types are not caught
        // here and do fail it.
        std::printf("%s: refused by the archive reader (%s)\n", file.filename().string().c_str(), e.what());
    } catch (const lua::LuaError& e) {
        std::printf("%s: not a literal mission table (%s)\n", file.filename().string().c_str(), e.what());
    }
    // Reached only after one of the catches. Both tests check for this null and go on to the next
    // file.
    return nullptr;
}

}  // namespace

// Asks the clone rule about every group table in each mission that loads, once per profile, and
// checks the two answers against the known texts and against each other. The counts gathered on
// the way are printed as a summary at the end.
TEST(CloneRealData, EveryGroupGetsADocumentedReason) {
    const auto files = real_missions();
    // GTEST_SKIP leaves the test at once, so a machine without the mission files does not reach
    // the checks below that need at least one mission and one group.
    if (files.empty()) GTEST_SKIP() << "no real missions at " << QUORVANE_TESTDATA_DIR;
    std::map<std::string, std::size_t> seen;  // reason -> groups, over all missions
    std::size_t groups = 0;
    std::size_t missions = 0;
    for (const fs::path& file : files) {
        // Adds the file name to each failure reported during this pass of the loop, including
        // those raised inside the lambda.
        SCOPED_TRACE(file.filename().string());
        const auto doc = load(file);
        if (!doc) continue;
        ++missions;
        for_each_country(*doc, [&](const char32_t*, const lua::LuaTable* country) {
            // The categories come from the editor's own list, so a category added there is covered
            // here without a change. They are narrow strings, hence the conversion to Text before
            // they can serve as a table key.
            for (std::string_view category : editor::detail::CATEGORIES) {
                const Text category_text = quorvane::text::from_ascii(category);
                const lua::LuaTable* group_table =
                    editor::_table(editor::_table(country, category_text), U"group");
                if (group_table == nullptr) continue;
                for (const lua::TableEntry& group_entry : *group_table) {
                    const auto* group = group_entry.value->as<lua::LuaTable>();
                    if (group == nullptr) continue;
                    ++groups;
                    // Declared outside the macros because ASSERT_NO_THROW puts its statement in an
                    // inner block, and both results are needed afterwards.
                    std::string clone;
                    std::string transform;
                    // A failing ASSERT returns from the lambda, not from the test: the rest of
                    // this country is skipped and the walk continues with the next one. That
                    // return is also why the lambda must return void.
                    ASSERT_NO_THROW(clone = editor::detail::clone_reason(*group, category, false, false, country));
                    // The transform profile sets both flags to true and passes no country, whereas
                    // the clone call above sets both to false and passes the country that owns the
                    // group.
                    ASSERT_NO_THROW(transform = editor::detail::clone_reason(*group, category, true, true));
                    for (const std::string* reason : {&clone, &transform}) {
                        // An empty reason means the group is accepted, so only nonempty ones are
                        // looked up.
                        if (!reason->empty()) {
                            EXPECT_TRUE(clone_texts().contains(*reason)) << *reason;
                        }
                    }
                    // Only the clone answer is tallied. Three groups refused with the same text
                    // and one accepted group give two entries, with counts 3 and 1.
                    ++seen[clone.empty() ? "(eligible)" : clone];
                    // Whatever the transform profile refuses, the clone
                    // profile refuses too.
                    if (!transform.empty()) {
                        // The implication runs one way: clone may refuse a group that transform
                        // accepts. The two texts need not be equal either.
                        EXPECT_FALSE(clone.empty());
                    }
                }
            }
        });
    }
    // Without these two checks the test would pass without having examined anything if each file
    // were refused or no mission held a group.
    EXPECT_GT(missions, 0u);
    EXPECT_GT(groups, 0u);
    std::printf("%zu groups in %zu missions\n", groups, missions);
    for (const auto& [reason, count] : seen) std::printf("%6zu  %s\n", count, reason.c_str());
}

// For each country with an integer id, collects the distinct aircraft types, reads the callnames
// observed for each type and asks for four new identities based on them. A refusal is accepted at
// either step as long as its text is a known one.
TEST(CloneRealData, AircraftIdentitiesOfEveryCountry) {
    const auto files = real_missions();
    if (files.empty()) GTEST_SKIP() << "no real missions at " << QUORVANE_TESTDATA_DIR;
    std::size_t countries_seen = 0;
    std::size_t allocated = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto doc = load(file);
        if (!doc) continue;
        for_each_country(*doc, [&](const char32_t* side, const lua::LuaTable* country) {
            const auto* id = country->value(U"id") ? country->value(U"id")->as<lua::LuaNumber>() : nullptr;
            // This return leaves only the lambda, so a country whose id is missing, not a number
            // or not an integer is passed over and not counted.
            if (id == nullptr || !id->as_int64()) return;
            ++countries_seen;
            const ids::CountryRef ref{quorvane::text::to_utf8(side), *id->as_int64(), std::nullopt};
            const auto* name = country->value(U"name") ? country->value(U"name")->as<lua::LuaString>() : nullptr;
            // A country whose name is missing or not a string counts as not eastern.
            const bool eastern = name != nullptr && ids::is_eastern(name->value);
            // The paste's reads never refuse for a western country.
            EXPECT_NO_THROW(ids::_air_state(*country, false));
            EXPECT_NO_THROW(ids::western_names(*country));
            // A set, so each type is tried once however many units share it: ten units of two
            // types lead to two allocation attempts.
            std::set<Text> types;
            for (const lua::LuaTable* unit : ids::_aircraft_units(*country)) {
                if (const auto* t = unit->value(U"type") ? unit->value(U"type")->as<lua::LuaString>() : nullptr) {
                    types.emplace(t->value);
                }
            }
            for (const Text& type : types) {
                std::vector<ids::Callname> observed;
                // Reading and allocating have separate try blocks because the allocation needs the
                // observed callnames. When the read is refused, the continue moves on to the next
                // type with nothing to allocate from.
                try {
                    observed = ids::observed_callnames(*doc, ref, type);
                } catch (const editor::EditorError& e) {
                    EXPECT_TRUE(allocation_refusal(e.what())) << e.what();
                    continue;
                }
                // For an eastern country the read must succeed with an empty list, and the
                // allocation below then runs with that empty list.
                if (eastern) {
                    EXPECT_TRUE(observed.empty());
                }
                try {
                    const auto got = ids::allocate_aircraft_identities(*doc, ref, "plane", 4, std::nullopt, observed);
                    // The count comes first as an ASSERT, because the distinctness check further
                    // down compares with the same four.
                    ASSERT_EQ(got.size(), 4u);
                    std::set<Text> onboard;
                    for (const auto& a : got) {
                        // A lower bound on the length in characters, not an exact width.
                        EXPECT_GE(a.onboard_num.size(), 3u);
                        onboard.insert(a.onboard_num);
                        EXPECT_EQ(a.lua_fields().size(), 2u);
                    }
                    // The set drops duplicates, so two aircraft sharing an onboard number would
                    // leave three entries and fail here.
                    EXPECT_EQ(onboard.size(), 4u);
                    ++allocated;
                } catch (const editor::EditorError& e) {
                    EXPECT_TRUE(allocation_refusal(e.what())) << e.what();
                }
            }
        });
    }
    // Only the countries must be nonzero. The number of allocations is printed but not checked,
    // since each one may end in an accepted refusal.
    EXPECT_GT(countries_seen, 0u);
    std::printf("%zu countries, %zu allocations\n", countries_seen, allocated);
}

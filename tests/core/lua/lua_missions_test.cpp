// Every `mission` member of the real missions parses (or is refused by the
// length limit, which counts code points), spans are consistent, and a patch
// list that changes nothing gives back the identical text.
#include <gtest/gtest.h>

#include "support/testdata.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"
#include "support/miz_member.hpp"

using namespace quorvane;
using namespace quorvane::lua;

namespace {

std::vector<std::string> mission_files() {
    std::vector<std::string> out;
    for (const auto& path : quorvane_test::real_mission_files()) out.push_back(path.filename().string());
    return out;
}

// Entries lie in source order inside their table, each within its separator
// span, and every value lies inside its entry.
void check_spans(const LuaTable& table, std::size_t text_size, std::size_t& tables) {
    ++tables;
    ASSERT_LE(table.end, text_size);
    ASSERT_EQ(table.close_start + 1, table.end);
    std::size_t at = table.start + 1;
    for (const TableEntry& e : table) {
        ASSERT_LE(at, e.start);
        ASSERT_LE(e.value->start, e.value->end);
        ASSERT_EQ(e.value->end, e.end);
        ASSERT_LE(e.start, e.value->start);
        ASSERT_LE(e.end, e.separator_end);
        ASSERT_EQ(table.get(e.key), &e);
        at = e.separator_end;
        if (const auto* inner = e.value->as<LuaTable>()) check_spans(*inner, text_size, tables);
    }
    ASSERT_LE(at, table.close_start);
}

class RealMission : public ::testing::TestWithParam<std::string> {};

TEST_P(RealMission, ParsesAndRoundTrips) {
    const auto path = std::filesystem::path(QUORVANE_TESTDATA_DIR) / "miz" / GetParam();
    const auto bytes = testsupport::read_miz_member(path, "mission");
    ASSERT_TRUE(bytes.has_value());
    Text text = text::text_from_bytes(*bytes);
    if (text.size() > MAX_TEXT_CHARS) {
        // The limit counts code points, not bytes.
        try {
            parse_document(std::move(text));
            ADD_FAILURE() << "no limit error";
        } catch (const LuaLimitError& e) {
            EXPECT_STREQ(e.what(), "text longer than 16777216 characters");
        }
        return;
    }
    if (GetParam() == "pretense-syr-nonme.miz") {
        // Not written by the mission editor: `mission = {}` followed by
        // statements such as mission["trig"] = {...}. Outside the literal
        // subset, so it is refused, never half read.
        try {
            parse_document(std::move(text));
            ADD_FAILURE() << "no syntax error";
        } catch (const LuaSyntaxError& e) {
            EXPECT_EQ(e.message, "unexpected content after the table literal");
            EXPECT_EQ(e.line, 2u);
            EXPECT_EQ(e.column, 1u);
        }
        return;
    }
    const auto doc = parse_document(std::move(text));
    EXPECT_GT(doc->node_count(), 1u);
    EXPECT_NE(doc->root().value(U"coalition"), nullptr);
    std::size_t tables = 0;
    check_spans(doc->root(), doc->text().size(), tables);
    EXPECT_GT(tables, 1u);
    const auto again = doc->with_patches({});
    EXPECT_EQ(again->text(), doc->text());
    EXPECT_EQ(again->node_count(), doc->node_count());
    EXPECT_EQ(text::text_to_bytes(again->text()), *bytes);
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealMission);
INSTANTIATE_TEST_SUITE_P(Miz, RealMission, ::testing::ValuesIn(mission_files()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param.substr(0, info.param.size() - 4);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace

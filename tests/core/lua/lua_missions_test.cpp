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
void check_spans(const LuaDocument& doc, const LuaTable& table, std::size_t text_size, std::size_t& tables) {
    ++tables;
    ASSERT_LE(doc.end(table), text_size);
    ASSERT_EQ(doc.close_start(table) + 1, doc.end(table));
    std::size_t at = doc.start(table) + 1;
    for (const TableEntry& e : table) {
        ASSERT_LE(at, doc.start(e));
        ASSERT_LE(doc.start(e.value), doc.end(e.value));
        ASSERT_EQ(doc.end(e.value), doc.end(e));
        ASSERT_LE(doc.start(e), doc.start(e.value));
        ASSERT_LE(doc.end(e), doc.separator_end(e));
        ASSERT_EQ(table.get(e.key), &e);
        at = doc.separator_end(e);
        if (const auto* inner = e.value->as<LuaTable>()) check_spans(doc, *inner, text_size, tables);
    }
    ASSERT_LE(at, doc.close_start(table));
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
    check_spans(*doc, doc->root(), doc->text().size(), tables);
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

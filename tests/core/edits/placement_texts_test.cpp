// The one-line texts of new ground groups and the insertion patches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/core/edits/placement.hpp"
#include "quorvane/core/edits/placement_internal.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace placement_texts_test {

namespace {

using namespace quorvane;
using namespace quorvane::placement;
using quorvane_test::D;
using quorvane_test::refusal;
using quorvane_test::T;
using quorvane_test::U8;

// Compares the Lua text written for new groups, and the patches that insert an entry into a table,
// with exact expected strings. request() fills a Request directly without the normalising step, so
// it must itself keep the rule that a static has no skill. Unit text is built first and then
// embedded in the group text, while notes about defaulted fields collect in a list the caller
// passes in. The patch test parses a small document, asks for patches and applies them to that
// same text.
detail::Request request(std::string_view category, std::string_view type) {
    detail::Request req;
    req.side = "blue";
    req.country_id = 2;
    req.category = std::string(category);
    req.unit_type = T(type);
    req.x = D("100.5");
    req.y = D("-20");
    req.heading = D("0");
    if (category != "static") req.skill = T("Average");
    return req;
}

TEST(PlacementTexts, VehicleGroupTextIsTheOneLineExample) {
    const detail::Request req = request("vehicle", "T-72B");
    std::vector<std::string> sentences;
    // With nullptr as the second argument there are no observed values for the type, so
    // playerCanDrive falls back to false and a sentence says so. coldAtStart is also written as
    // false but adds no sentence.
    const Text unit = detail::_unit_text(req, nullptr, 9, T("Vehicle group 1-1"), req.x, req.y, sentences);
    // The finished unit text is placed unchanged under units [1], so a change in the unit format
    // shows up in this expectation as well.
    const Text group = detail::_group_text(req, 5, T("Vehicle group 1"), {unit}, req.x, req.y);
    EXPECT_EQ(U8(group),
              R"({ groupId = 5, name = "Vehicle group 1", start_time = 0, task = "Ground Nothing", tasks = {}, hidden = false, visible = false, uncontrollable = false, x = 100.5, y = -20, units = { [1] = { unitId = 9, name = "Vehicle group 1-1", type = "T-72B", skill = "Average", x = 100.5, y = -20, heading = 0, playerCanDrive = false, coldAtStart = false } }, route = { points = { [1] = { alt = 0, alt_type = "BARO", speed = 0, speed_locked = true, ETA = 0, ETA_locked = true, type = "Turning Point", action = "Off Road", x = 100.5, y = -20, formation_template = "", task = { id = "ComboTask", params = { tasks = {} } } } }, spans = {} } })");
    EXPECT_EQ(sentences, std::vector<std::string>{"playerCanDrive defaulted to false (no observed value for this type)"});
    // The group text is a bare table, so it needs an assignment in front to become a document the
    // parser can read under the name g.
    EXPECT_NO_THROW(lua::parse_document(U"g = " + group, "g"));
}

TEST(PlacementTexts, ShipAndStaticTexts) {
    detail::Request ship = request("ship", "PERRY");
    // The trailing zero is there on purpose: 1.50 must be written as 1.5.
    ship.heading = D("1.50");
    std::vector<std::string> sentences;
    EXPECT_EQ(U8(detail::_unit_text(ship, nullptr, 3, T("S-1"), D("1"), D("2"), sentences)),
              R"({ unitId = 3, name = "S-1", type = "PERRY", skill = "Average", x = 1, y = 2, heading = 1.5, frequency = 127500000, modulation = 0 })");
    EXPECT_EQ(sentences, std::vector<std::string>{"frequency defaulted to 127500000 (no observed value for this type)"});
    // A ship route differs from the vehicle one above: its action is Turning Point, not Off Road,
    // and it has no spans table.
    EXPECT_EQ(U8(detail::_route_text("ship", D("1"), D("2"))),
              R"({ points = { [1] = { alt = 0, alt_type = "BARO", speed = 0, speed_locked = true, ETA = 0, ETA_locked = true, type = "Turning Point", action = "Turning Point", x = 1, y = 2, formation_template = "", task = { id = "ComboTask", params = { tasks = {} } } } } })");

    detail::Request still = request("static", "Bunker");
    // Unlike playerCanDrive or frequency, a static category has no default. With neither an
    // observed value nor one in the request, the unit is refused.
    EXPECT_EQ(refusal([&] { detail::_unit_text(still, nullptr, 1, T("B-1"), D("0"), D("0"), sentences); }),
              "Static category is not observed on this type; placement refused");
    // A category given in the request is enough to lift that refusal.
    still.static_category = T("Fortifications");
    const Text unit = detail::_unit_text(still, nullptr, 1, T("B-1"), D("0"), D("0"), sentences);
    EXPECT_EQ(U8(unit), R"({ unitId = 1, name = "B-1", type = "Bunker", category = "Fortifications", x = 0, y = 0, heading = 0 })");
    EXPECT_EQ(U8(detail::_group_text(still, 4, T("B"), {unit}, D("0"), D("0"))),
              R"({ groupId = 4, name = "B", dead = false, hidden = false, heading = 0, x = 0, y = 0, units = { [1] = )" +
                  U8(unit) +
                  R"( }, route = { points = { [1] = { action = "", alt = 0, formation_template = "", name = "", speed = 0, type = "", x = 0, y = 0 } } } })");
}

// Row one already ends in a comma, so none is added and the indentation before the brace stays.
// Row two has no separator, so a comma goes straight after the 1. In row three the semicolon
// counts as a separator and the new lines copy the CRLF ending. An empty table takes no comma at
// all.
TEST(PlacementTexts, AppendPatches) {
    struct Case {
        std::string text;
        // An integer head is written in brackets, as in [2], and a string head as a bare name, as
        // in group.
        detail::EntryHead head;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"t = {\n    [1] = 1,\n    }\n", std::int64_t{2}, "t = {\n    [1] = 1,\n    \n[2] = X,\n}\n"},
        {"t = { [1] = 1 }", std::int64_t{2}, "t = { [1] = 1, \n[2] = X,\n}"},
        {"t = { a = 1; }\r\n", std::string("group"), "t = { a = 1; \r\ngroup = X,\r\n}\r\n"},
        {"t = {}", std::string("country"), "t = {\ncountry = X,\n}"},
    };
    for (const Case& c : cases) {
        const auto doc = lua::parse_document(T(c.text), "t");
        const std::vector<lua::Patch> patches = detail::_append_patches(*doc, doc->root(), U"X", c.head);
        // The patches were computed on this document's text, so they have to be applied to that
        // same text.
        EXPECT_EQ(U8(lua::apply_patches(doc->text(), patches)), c.expected);
    }
}

}  // namespace

}  // namespace placement_texts_test

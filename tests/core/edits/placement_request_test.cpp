// The placement request: the number rule, the altitude limit and every
// normalisation refusal in its order.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "quorvane/core/base/floats.hpp"
#include "quorvane/core/edits/placement.hpp"
#include "quorvane/core/edits/placement_internal.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace placement_request_test {

namespace {

using namespace quorvane;
using namespace quorvane::placement;
using quorvane_test::D;
using quorvane_test::refusal;
using quorvane_test::T;

// Checks how detail::_normalize turns PlacementArgs into a Request, and with which exact message
// it refuses. vehicle() and plane() build argument sets that pass, and the tests change one or
// more fields on a fresh copy, so a refusal can be traced to that change. The accepted edges sit
// exactly on a limit, while several refused rows sit just past the same limit. The last test
// breaks two rules at once to fix the order of the checks.
PlacementArgs vehicle() {
    PlacementArgs args;
    args.side = T("blue");
    args.country_id = std::int64_t{2};
    args.category = T("vehicle");
    args.unit_type = T("T-72B");
    return args;
}

// Starts from vehicle() so side and country stay the same, then adds the altitude and speed that
// an aircraft group is refused without. An altitude of 1000 lies under both the RADIO limit of
// 1200 and the BARO limit of 10000, so the limit is not what refuses a row that leaves altitude
// alone.
PlacementArgs plane() {
    PlacementArgs args = vehicle();
    args.category = T("plane");
    args.unit_type = T("F-16C_50");
    // Altitude is given as a big integer and speed as a double, so the aircraft cases send both
    // kinds of Number through the number rule.
    args.altitude = Number(mpz_class(1000));
    args.speed = Number(150.0);
    return args;
}

TEST(PlacementRequest, ConstantsAndAltitudeLimit) {
    // 8000 / 3.6 is 2222.22... without end, so the expected value has to be cut to the same length
    // as the constant to compare equal.
    EXPECT_EQ(D(AIR_MAX_SPEED), decimal::Decimal::divide(decimal::Decimal(8000), D("3.6"), 28));
    // acos(-1) is pi, so this is a full turn plus 1e-9, in shortest form 6.283185308179586. The
    // margin lets a rounded 2 pi pass, while 6.3 is still refused further down.
    EXPECT_EQ(MAX_HEADING, floats::shortest(2 * std::acos(-1.0) + 1e-9));
    EXPECT_EQ(air_altitude_limit("RADIO"), decimal::Decimal(1200));
    EXPECT_EQ(air_altitude_limit("BARO"), decimal::Decimal(10000));
    // An unknown altitude type is refused and does not fall back to one of the two limits.
    // _normalize gives the same text for alt_type AGL.
    EXPECT_EQ(refusal([] { air_altitude_limit("AGL"); }), "alt_type must be one of BARO, RADIO");
}

TEST(PlacementRequest, AcceptedEdges) {
    PlacementArgs args = vehicle();
    // The position limit is inclusive: 10000000 passes here, and 10000000.000001 is refused in the
    // next test.
    args.x = Number(mpz_class(10000000));
    // This is minus MAX_HEADING to the last digit, so the heading range is symmetric and includes
    // its ends.
    args.heading = Number(-6.283185308179586);
    // 120 characters is the longest name allowed; the refusal table uses 121.
    args.name = Text(120, U'n');
    const detail::Request req = detail::_normalize(args);
    EXPECT_EQ(req.x, D("10000000"));
    // vehicle() sets no skill and no y, so this line and the next fix what the request holds when
    // the caller leaves them out.
    EXPECT_EQ(req.skill, T("Average"));
    EXPECT_EQ(req.y, D("0"));

    PlacementArgs still = vehicle();
    still.category = T("static");
    // Player would refuse a vehicle, but a static carries no skill, so the value is dropped
    // unchecked and the request holds none.
    still.skill = T("Player");
    still.static_category = T("Fortifications");
    EXPECT_EQ(detail::_normalize(still).skill, std::nullopt);

    PlacementArgs air = plane();
    // 10000 is exactly the BARO limit and far above the RADIO one, so this passes only because an
    // alt_type left unset becomes BARO.
    air.altitude = Number(mpz_class(10000));
    const detail::Request air_req = detail::_normalize(air);
    EXPECT_EQ(air_req.alt_type, "BARO");
    EXPECT_EQ(air_req.speed, D("150"));
    // Two separate runs on equal arguments must give equal requests, so the result may depend on
    // nothing but the arguments.
    EXPECT_EQ(detail::_normalize(vehicle()), detail::_normalize(vehicle()));
}

// The flag in a row picks the base, true for plane() and false for vehicle(), and the edit then
// spoils it. A bool is refused both as a country ID and as a coordinate, so true never counts as
// 1. The RADIO row uses 1500, which BARO would accept, to show that the limit follows alt_type. A
// speed of -5 is told to be above 0, but -3000 also lies beyond the 2222.22... limit, and there
// the range message comes first.
TEST(PlacementRequest, RefusalsInOrder) {
    using Edit = std::function<void(PlacementArgs&)>;
    const std::vector<std::tuple<bool, Edit, std::string>> cases = {
        {false, [](PlacementArgs& a) { a.side = T("green"); }, "Unknown coalition side 'green'"},
        {false, [](PlacementArgs& a) { a.country_id = true; }, "Country ID must be an integer from 0 to 999"},
        {false, [](PlacementArgs& a) { a.country_id = std::int64_t{1000}; }, "Country ID must be an integer from 0 to 999"},
        {false, [](PlacementArgs& a) { a.category = T("train"); }, "Unknown or unsupported group category 'train'"},
        {false, [](PlacementArgs& a) { a.unit_type = T("a\tb"); },
         "Unit type must be a string of 1 to 80 characters with no control characters"},
        {false, [](PlacementArgs& a) { a.unit_type = Text(81, U'a'); },
         "Unit type must be a string of 1 to 80 characters with no control characters"},
        {false, [](PlacementArgs& a) { a.x = Number(D("10000000.000001")); }, "x is outside the allowed range"},
        {false, [](PlacementArgs& a) { a.x = Number(std::nan("")); }, "x must be finite"},
        {false, [](PlacementArgs& a) { a.x = Number(true); }, "x must be a number"},
        {false, [](PlacementArgs& a) { a.y = Number(-1e8); }, "y is outside the allowed range"},
        {false, [](PlacementArgs& a) { a.count = std::int64_t{17}; }, "Unit count must be an integer from 1 to 16"},
        {true, [](PlacementArgs& a) { a.count = std::int64_t{5}; },
         "Aircraft unit count must be an integer from 1 to 4 (ME unit-count spinner, me_aircraft.lua:301)"},
        {false, [](PlacementArgs& a) { a.category = T("static"); a.count = std::int64_t{2}; },
         "A static group holds exactly one object (ME places one unit per static)"},
        {false, [](PlacementArgs& a) { a.heading = Number(6.3); }, "heading is outside the allowed range"},
        {false, [](PlacementArgs& a) { a.name = Text(121, U'n'); }, "Group name must be a string of 1 to 120 characters"},
        {false, [](PlacementArgs& a) { a.name = T("a\x7f"); }, "Group name must not contain control characters"},
        {false, [](PlacementArgs& a) { a.name = T("   "); },
         "Group name must not be blank or start with DictKey_ (localized names need dictionary editing)"},
        {false, [](PlacementArgs& a) { a.name = T("DictKey_x"); },
         "Group name must not be blank or start with DictKey_ (localized names need dictionary editing)"},
        {false, [](PlacementArgs& a) { a.name = Text(U"a\xD800"); }, "Group name contains invalid surrogate characters"},
        {true, [](PlacementArgs& a) { a.skill = T("Client"); },
         "Player and Client skills are not placed by this module; use Average, Good, High, Excellent or Random"},
        {true, [](PlacementArgs& a) { a.skill = T("Ace"); }, "Skill must be one of Average, Good, High, Excellent, Random"},
        {true, [](PlacementArgs& a) { a.altitude.reset(); }, "Aircraft placement needs an altitude in metres"},
        {true, [](PlacementArgs& a) { a.alt_type = T("AGL"); }, "alt_type must be one of BARO, RADIO"},
        {true, [](PlacementArgs& a) { a.alt_type = T("RADIO"); a.altitude = Number(mpz_class(1500)); },
         "altitude is outside the allowed range for RADIO (0 to 1200 m)"},
        {true, [](PlacementArgs& a) { a.altitude = Number(-1.0); }, "altitude must be 0 m or more"},
        {true, [](PlacementArgs& a) { a.speed.reset(); }, "Aircraft placement needs a speed in m/s"},
        {true, [](PlacementArgs& a) { a.speed = Number(mpz_class(-5)); }, "speed must be above 0 m/s"},
        {true, [](PlacementArgs& a) { a.speed = Number(mpz_class(-3000)); }, "speed is outside the allowed range"},
        {false, [](PlacementArgs& a) { a.speed = Number(100.0); },
         "altitude, alt_type and speed apply to aircraft groups only"},
        {false, [](PlacementArgs& a) { a.skill = T("Player"); },
         "Skill must be one of Average, Good, High, Excellent, Random"},
        {false, [](PlacementArgs& a) { a.static_category = T("Fortifications"); },
         "static_category applies to static groups only"},
        {false, [](PlacementArgs& a) { a.category = T("static"); a.static_category = T("1abc"); },
         "static_category must be 1 to 40 letters and spaces, starting with a letter"},
    };
    for (const auto& [air, edit, message] : cases) {
        // The rows share one expectation, so without this trace a failure would not say which row
        // caused it.
        SCOPED_TRACE(message);
        // A fresh base for each row keeps the edit of one row from breaking the next.
        PlacementArgs args = air ? plane() : vehicle();
        edit(args);
        // The whole message is compared, so rewording a refusal in _normalize means changing its
        // row here too.
        EXPECT_EQ(refusal([&] { detail::_normalize(args); }), message);
    }
}

// Taken together the rows fix these orders: side before category, x before y, count before
// heading, the static count before the name, the name before the aircraft-only fields, skill
// before altitude and static_category, and altitude before speed. Most edits set the later-checked
// field first, so the order of assignment cannot explain the result.
TEST(PlacementRequest, TheEarlierOfTwoFailingRulesRefuses) {
    using Edit = std::function<void(PlacementArgs&)>;
    // Each case breaks two rules; the one checked first gives the message.
    const std::vector<std::tuple<bool, Edit, std::string>> cases = {
        {false, [](PlacementArgs& a) { a.category = T("train"); a.side = T("green"); },
         "Unknown coalition side 'green'"},
        {false, [](PlacementArgs& a) { a.y = Number(-1e8); a.x = Number(std::nan("")); }, "x must be finite"},
        {false, [](PlacementArgs& a) { a.heading = Number(6.3); a.count = std::int64_t{17}; },
         "Unit count must be an integer from 1 to 16"},
        {false, [](PlacementArgs& a) { a.category = T("static"); a.count = std::int64_t{2}; a.name = T("   "); },
         "A static group holds exactly one object (ME places one unit per static)"},
        {false, [](PlacementArgs& a) { a.speed = Number(100.0); a.name = T("a\x7f"); },
         "Group name must not contain control characters"},
        {true, [](PlacementArgs& a) { a.speed.reset(); a.altitude.reset(); },
         "Aircraft placement needs an altitude in metres"},
        {true, [](PlacementArgs& a) { a.altitude.reset(); a.skill = T("Player"); },
         "Player and Client skills are not placed by this module; use Average, Good, High, Excellent or Random"},
        {false, [](PlacementArgs& a) { a.static_category = T("Fortifications"); a.skill = T("Ace"); },
         "Skill must be one of Average, Good, High, Excellent, Random"},
    };
    for (const auto& [air, edit, message] : cases) {
        SCOPED_TRACE(message);
        PlacementArgs args = air ? plane() : vehicle();
        edit(args);
        // Both broken rules would refuse the request, so only the exact text shows which check ran
        // first. Swapping two checks in _normalize fails here even though the request is still
        // refused.
        EXPECT_EQ(refusal([&] { detail::_normalize(args); }), message);
    }
}

}  // namespace

}  // namespace placement_request_test

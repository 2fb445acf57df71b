// The ETA rule: reading the timing fields, the editor's verification, the
// computed times and rounded speeds, the stored check and the written form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quorvane/core/edits/route_timing.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace route_timing_test {

namespace {

using namespace quorvane;
using namespace quorvane::route_timing;
using quorvane_test::T;

// Builds a point by hand. The stored text is derived from eta through format_eta, so value and
// spelling agree until a test changes one of them, and a non-finite eta would throw here. y comes
// last with a default because most routes lie on the x axis, where a leg length is just the
// difference in x.
TimedPoint pt(double x, bool speed_locked, double speed, bool eta_locked, double eta, double y = 0) {
    TimedPoint p;
    p.x = x;
    p.y = y;
    p.speed = speed;
    p.speed_locked = speed_locked;
    p.eta_locked = eta_locked;
    p.eta = eta;
    p.eta_text = format_eta(eta);
    return p;
}

// Indexes are overwritten with 1..n in vector order, so reasons and result maps name points from 1
// while the vector itself counts from 0: point 3 is points[2].
RouteTiming numbered(std::vector<TimedPoint> points, bool late = false) {
    for (std::size_t i = 0; i < points.size(); ++i) points[i].index = static_cast<std::int64_t>(i) + 1;
    return RouteTiming{std::move(points), late};
}

// The worked example: x = 0, 1000, 3000, 6000.
RouteTiming example(double stored3 = 70, double speed3 = 40) {
    // A point's speed governs the leg that arrives at it. Point 2 is reached after 1000 / 50 = 20.
    // The last leg takes 3000 / 100 = 30, so it must start at 100 - 30 = 70, which is the time of
    // point 3. That leaves 70 - 20 = 50 for the 2000 between points 2 and 3, a speed of 40. The
    // two parameters replace what is stored for point 3, not what is computed.
    return numbered({pt(0, true, 200, true, 0), pt(1000, true, 50, false, 20), pt(3000, false, speed3, false, stored3),
                     pt(6000, true, 100, true, 100)});
}

// Folds code and message into one string, so a single comparison covers both.
std::string reason_of(const RouteTiming& timing) {
    try {
        computed_timing(timing);
    } catch (const EtaUnsupported& e) {
        return std::string(to_text(e.reason)) + ": " + e.what();
    }
    // A route that computes gives a marker no refusal can produce, so a case that stops being
    // refused shows up as a plain text difference.
    return "<computed>";
}

TEST(RouteTiming, WorkedExampleComputesTimesAndRoundedSpeed) {
    const ComputedTiming computed = computed_timing(example());
    // The maps hold computed values for unlocked fields: times for points 2 and 3, a speed for
    // point 3. Locked values are inputs and do not appear.
    EXPECT_EQ(computed.etas, (std::map<std::int64_t, double>{{2, 20.0}, {3, 70.0}}));
    EXPECT_EQ(computed.speeds, (std::map<std::int64_t, double>{{3, 40.0}}));
    EXPECT_EQ(computed_etas(example()), computed.etas);
    EXPECT_EQ(computed_speeds(example()), computed.speeds);

    const EtaCheck exact = check_stored(example());
    EXPECT_TRUE(exact.ok);
    EXPECT_FALSE(exact.reason);
    // Counts the two unlocked times that were compared, not the four points.
    EXPECT_EQ(exact.checked, 2);
    EXPECT_TRUE(exact.spelled_exact);
    EXPECT_EQ(exact.worst, 0.0);

    // Being within tolerance and being spelled exactly are separate results: 70.000001 is close
    // enough to 70, but its text differs from the computed "70".
    const EtaCheck near = check_stored(example(70.000001));
    EXPECT_TRUE(near.ok);
    EXPECT_FALSE(near.spelled_exact);
    const EtaCheck off = check_stored(example(70.00001));
    EXPECT_FALSE(off.ok);
    EXPECT_EQ(off.reason, EtaReason::eta_mismatch);
    // An ASSERT, because the next line indexes the vector.
    ASSERT_EQ(off.mismatches.size(), 1u);
    EXPECT_EQ(std::get<0>(off.mismatches[0]), 3);
    // The stored speed is not rounded before the comparison: 40.4 would round to 40, yet it is
    // reported as a mismatch. The entry holds the point, the stored value and the computed value,
    // in that order.
    const EtaCheck speed = check_stored(example(70, 40.4));
    EXPECT_EQ(speed.reason, EtaReason::speed_mismatch);
    EXPECT_EQ(speed.speed_mismatches, (std::vector<Mismatch>{{3, 40.4, 40.0}}));
    EXPECT_TRUE(check_stored(example(70, 40.0)).ok);
}

// The expected strings follow C's "%.14g": up to 14 significant digits, trailing zeros dropped,
// and exponent form once the exponent drops below -4 or reaches 14. That is why 1e14 and 1e-5
// change form while 3600 stays plain.
TEST(RouteTiming, FormatEtaIsLuaNumberForm) {
    EXPECT_EQ(format_eta(3600.0), U"3600");
    EXPECT_EQ(format_eta(2.0 / 3.0), U"0.66666666666667");
    EXPECT_EQ(format_eta(1e14), U"1e+14");
    EXPECT_EQ(format_eta(1e-5), U"1e-05");
    // The sign of negative zero survives in the text, although -0.0 == 0.0 as numbers.
    EXPECT_EQ(format_eta(-0.0), U"-0");
    EXPECT_EQ(format_eta(40.0), U"40");
    try {
        format_eta(std::numeric_limits<double>::infinity());
        FAIL();
    } catch (const EtaUnsupported& e) {
        EXPECT_EQ(e.reason, EtaReason::nonfinite);
        EXPECT_STREQ(e.what(), "computed ETA is not finite");
    }
    EXPECT_THROW(format_eta(std::nan("")), EtaUnsupported);
}

TEST(RouteTiming, ToleranceIncludesItsBoundAndRefusesNonFinite) {
    // Near 70 a difference of about 1e-6 passes and one of 1e-5 does not. Against 0 the limit can
    // be tested directly: 1e-6 passes, 1.1e-6 fails.
    EXPECT_TRUE(within_tolerance(70.000001, 70));
    EXPECT_FALSE(within_tolerance(70.00001, 70));
    EXPECT_TRUE(within_tolerance(1e-6, 0.0));  // the bound itself matches
    EXPECT_FALSE(within_tolerance(1.1e-6, 0.0));
    EXPECT_TRUE(within_tolerance(0.0, 0.0));
    EXPECT_TRUE(within_tolerance(0.5, 0.5 + 0.5e-6));
    // A non-finite value on either side must fail, whichever argument carries it.
    EXPECT_FALSE(within_tolerance(std::numeric_limits<double>::infinity(), 1.0));
    EXPECT_FALSE(within_tolerance(1.0, std::nan("")));
}

TEST(RouteTiming, LengthsAreSquareRootsOfSums) {
    const std::vector<TimedPoint> points = {pt(0, true, 1, true, 0), pt(3, true, 1, true, 0, 4),
                                            pt(3, true, 1, true, 0, 4)};
    // The result has one entry more than there are points. Slot k holds the leg from point k to
    // point k+1, counted from 1, and the first and last slots are zero padding. Here slot 1 is the
    // 3-4-5 leg and slot 2 joins two identical points. An empty route still gives the single zero.
    EXPECT_EQ(lengths_of(points), (std::vector<double>{0.0, 5.0, 0.0, 0.0}));
    EXPECT_EQ(lengths_of({}), std::vector<double>{0.0});
    const double dx = 0.1 - 0.7;
    const double dy = 0.3 - 0.2;
    const std::vector<TimedPoint> odd = {pt(0.7, true, 1, true, 0, 0.2), pt(0.1, true, 1, true, 0, 0.3)};
    // The expectation squares each difference, adds, then takes the root, and is compared for
    // exact equality. Another formula such as std::hypot may differ in the last bit, which would
    // fail here.
    const double xx = dx * dx;
    const double yy = dy * dy;
    EXPECT_EQ(lengths_of(odd)[1], std::sqrt(xx + yy));
    try {
        // The length 1e200 fits in a double but its square, 1e400, does not, so the refusal
        // concerns the intermediate value.
        lengths_of(std::vector<TimedPoint>{pt(0, true, 1, true, 0), pt(1e200, true, 1, true, 0)});
        FAIL();
    } catch (const EtaUnsupported& e) {
        EXPECT_EQ(e.reason, EtaReason::nonfinite);
        EXPECT_STREQ(e.what(), "segment 1 length is not finite (its square overflows)");
    }
}

TEST(RouteTiming, VerificationFailuresOfTheEditor) {
    struct Case {
        RouteTiming timing;
        std::string expected;
    };
    // Some rows are subtler than they look. In the second, the legs take 10 + 10 = 20 and fit the
    // locked times exactly, yet the route is refused because no speed between them is free. In the
    // sixth, the last leg takes 2000 / 100 = 20, the whole interval, so nothing is left for the
    // leg to point 2. The code no_locked_time occurs with two wordings: one for the two-point
    // route, another for the single point.
    const std::vector<Case> cases = {
        {numbered({pt(0, true, 100, false, 0), pt(1000, true, 100, true, 10)}, true),
         "late_first_unlocked: Late activation is in effect, but first waypoint has no locked time!"},
        {numbered({pt(0, true, 100, true, 0), pt(1000, true, 100, false, 10), pt(2000, true, 100, true, 20)}),
         "locked_pair_all_speed_locked: All waypoints (2-3) have locked speed and surrounded by waypoints 1 and 3 "
         "with locked time!"},
        {numbered({pt(0, true, 100, false, 0), pt(1000, true, 100, false, 10)}),
         "no_locked_time: Route has no waypoints with locked time!"},
        {numbered({pt(0, true, 100, true, 0), pt(1000, false, 100, false, 10), pt(2000, false, 100, false, 20)}),
         "unlocked_speed_in_mixed_segment: Waypoints 2, 3 have both unlocked speed and time and not surrounded by "
         "waypoints with locked time!"},
        {numbered({pt(0, true, 100, true, 0), pt(0, false, 100, false, 10), pt(0, true, 100, true, 20)}),
         "zero_length_interval: point 2: no unlocked-speed length between locked times"},
        {numbered({pt(0, true, 100, true, 0), pt(1000, false, 100, false, 10), pt(3000, true, 100, true, 20)}),
         "nonpositive_interval: point 2: locked times leave no positive travel time"},
        {numbered({pt(0, false, 100, true, 0)}), "unlocked_speed_branch: point 1: unlocked speed needs a locked time on both sides"},
        {numbered({pt(0, true, 100, false, 0)}), "no_locked_time: route has no point with a locked time"},
        {numbered({pt(0, false, 100, true, 0), pt(1000, true, 100, false, 10)}),
         "unlocked_speed_branch: point 1: unlocked speed needs a locked time on both sides"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reason_of(c.timing), c.expected);
        // check_stored reports the same routes through its result instead of throwing. Nothing was
        // compared, so checked is 0 and worst is NaN, which needs isnan because NaN equals
        // nothing, itself included.
        const EtaCheck check = check_stored(c.timing);
        EXPECT_FALSE(check.ok);
        EXPECT_EQ(check.checked, 0);
        EXPECT_TRUE(std::isnan(check.worst));
        EXPECT_FALSE(check.spelled_exact);
    }
    // verify_timing gives the pair without refusing.
    const std::optional<TimingProblem> problem = verify_timing(cases[2].timing);
    // The route is picked by position, so a row inserted above the third one would change what is
    // tested here.
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->code, EtaReason::no_locked_time);
    EXPECT_FALSE(verify_timing(example()));
    // A lone point with nothing locked passes this step; refusing a single point without a locked
    // time is left to the computation, as the table above shows.
    EXPECT_FALSE(verify_timing(numbered({pt(0, false, 100, false, 0)})));
}

TEST(RouteTiming, TimeRuleBranchesAndEdges) {
    // Only a left locked time: speed-locked legs are added in order.
    const RouteTiming left = numbered({pt(0, true, 100, true, 50), pt(1000, true, 100, false, 60),
                                       pt(3000, true, 0, false, 0)});
    const ComputedTiming l = computed_timing(left);
    EXPECT_EQ(l.etas.at(2), 60.0);
    // A speed of 0 is replaced by 0.01 so the division stays finite: 2000 / 0.01 = 200000. The
    // brackets matter for exact equality, since the legs are summed first and the locked time is
    // added last, giving 200060.
    EXPECT_EQ(l.etas.at(3), 50.0 + (10.0 + 2000.0 / 0.01));
    // Only a right locked time: subtracted from the right.
    const RouteTiming right = numbered({pt(0, true, 100, false, 0), pt(1000, true, 100, true, 50)});
    // The leg takes 1000 / 100 = 10 at the speed of point 2, the point it arrives at, so point 1
    // is at 50 - 10 = 40.
    EXPECT_EQ(computed_timing(right).etas.at(1), 40.0);
    // The same route is refused once late activation is set, because its first point has no locked
    // time.
    EXPECT_EQ(reason_of(numbered({pt(0, true, 100, false, 0), pt(1000, true, 100, true, 50)}, true)),
              "late_first_unlocked: Late activation is in effect, but first waypoint has no locked time!");
    // Empty and one-point routes.
    const EtaCheck empty = check_stored(RouteTiming{});
    // An empty route is a success with nothing to compare, so worst is 0.0, unlike the NaN of a
    // refused route.
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.checked, 0);
    EXPECT_EQ(empty.worst, 0.0);
    EXPECT_TRUE(empty.spelled_exact);
    EXPECT_TRUE(computed_timing(numbered({pt(0, true, 100, true, 0)})).etas.empty());
    // An interval speed of 39.5 is written 40; a stored 40.0 equals it.
    const RouteTiming half = numbered({pt(0, true, 100, true, 0), pt(79, false, 40, true, 2)});
    // 79 / 2 = 39.5. Rounding half up and rounding half to even both give 40 here, so this case
    // does not tell the two apart.
    EXPECT_EQ(computed_timing(half).speeds.at(2), 40.0);
    EXPECT_TRUE(check_stored(half).ok);
    // A stored unlocked speed of 0 mismatches the rounded speed.
    const RouteTiming zero = numbered({pt(0, true, 100, true, 0), pt(79, false, 0, true, 2)});
    // A stored 0 is compared like any other speed, here with 40, and is not taken to mean "unset".
    EXPECT_EQ(check_stored(zero).reason, EtaReason::speed_mismatch);
    // A stored text 70.0 for a computed 70 matches but is not spelled exactly.
    RouteTiming spelled = example();
    // Changes the text of point 3 alone; its value stays 70, so the tolerance check still passes.
    spelled.points[2].eta_text = U"70.0";
    const EtaCheck s = check_stored(spelled);
    EXPECT_TRUE(s.ok);
    EXPECT_FALSE(s.spelled_exact);
    // A caller-built point without a stored time ends the check.
    RouteTiming missing = example();
    // Point 2 has an unlocked time, so the check needs its stored value. Value and text are
    // cleared together to keep the point consistent.
    missing.points[1].eta.reset();
    missing.points[1].eta_text.reset();
    const EtaCheck m = check_stored(missing);
    EXPECT_EQ(m.reason, EtaReason::missing_eta);
    // The computation itself succeeded, so both unlocked times still count, whereas a refused
    // route reports 0. worst is NaN in both cases.
    EXPECT_EQ(m.checked, 2);
    EXPECT_TRUE(std::isnan(m.worst));
}

TEST(RouteTiming, ReasonCodesReadBack) {
    // Walks the table of texts, so a text that cannot be parsed back fails here. A reason left out
    // of that table would go unnoticed.
    for (std::string_view code : ETA_REASON_TEXTS) {
        const std::optional<EtaReason> reason = eta_reason_from_text(code);
        ASSERT_TRUE(reason);
        EXPECT_EQ(to_text(*reason), code);
    }
    // An unknown code gives an empty optional, not an exception.
    EXPECT_FALSE(eta_reason_from_text("general"));
}

// read_timing over a group literal.
std::string read_refusal(std::string_view group) {
    // The group must be a table holding a route table with a points table, since the lookups below
    // are dereferenced unchecked. A malformed literal is a mistake in the test, not a refusal
    // under test.
    const lua::LuaFragment fragment = lua::parse_fragment(T(group));
    const auto& table = *fragment.node().as<lua::LuaTable>();
    const auto* route = table.value(U"route")->as<lua::LuaTable>();
    const auto* points = route->value(U"points")->as<lua::LuaTable>();
    try {
        read_timing(fragment, table, *route, *points);
    } catch (const EtaUnsupported& e) {
        return std::string(to_text(e.reason)) + ": " + e.what();
    }
    return "<read>";
}

// A complete, valid point, so a row that uses it can fail only through what surrounds it.
constexpr std::string_view P1 = "{ x = 0, y = 0, speed = 100, speed_locked = true, ETA = 0, ETA_locked = true }";

// The pieces are joined as they are, so extra and route_extra must each end with their own comma.
std::string group_with(std::string_view points, std::string_view extra = "", std::string_view route_extra = "") {
    return "{ " + std::string(extra) + " route = { " + std::string(route_extra) + " points = { " + std::string(points) +
           " } } }";
}

TEST(RouteTiming, ReadingRefusesInOrder) {
    const std::string p1 = std::string(P1);
    // Many rows carry several faults at once, and the expected text fixes which one is reported
    // first. The first row has a bad lateActivation too, yet spans wins, and the key counts even
    // when its value is nil. Within a point, x comes before speed, then a missing ETA, then
    // speed_locked, ETA_locked and the type of ETA. The 0x10 rows are valid Lua numbers refused
    // for their spelling. The last row shows that a true routeRelativeTOT is accepted.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {group_with("[1] = " + p1, "lateActivation = 1,", "spans = nil,"),
         "spans: route.spans replaces the ME route lengths; timing is not verified"},
        {group_with("[1] = " + p1, "lateActivation = 1,"), "flag_type: lateActivation must be an explicit boolean"},
        {group_with("[1] = " + p1, "", "routeRelativeTOT = 0,"), "flag_type: routeRelativeTOT must be an explicit boolean"},
        {group_with(p1), "points_shape: route point keys must be explicit numeric [n] keys"},
        {group_with("[\"1\"] = " + p1), "points_shape: route point keys must be explicit numeric [n] keys"},
        {group_with("[1] = " + p1 + ", [2] = " + p1 + ", [4] = " + p1),
         "points_shape: route points must be explicit numeric keys 1..n without gaps or repeats"},
        {group_with("[2] = " + p1 + ", [3] = " + p1),
         "points_shape: route points must be explicit numeric keys 1..n without gaps or repeats"},
        {group_with("[1] = 5"), "points_shape: point 1 must be a table"},
        {group_with("[1] = { x = '0' }"), "number_type: point 1 x must be a number"},
        {group_with("[1] = { x = 0, y = 0 }"), "number_type: point 1 speed must be a number"},
        {group_with("[1] = { x = 0x10, y = 0 }"), "number_spelling: point 1 x is not a decimal literal"},
        {group_with("[1] = { x = 0, y = 0, speed = 1 }"), "no_eta_field: point 1 has no ETA field; no timing to verify"},
        {group_with("[1] = { x = 0, y = 0, speed = 1, ETA = 'a', ETA_locked = true }"),
         "flag_type: point 1 speed_locked must be an explicit boolean"},
        {group_with("[1] = { x = 0, y = 0, speed = 1, ETA = 'a', speed_locked = true, ETA_locked = 1 }"),
         "flag_type: point 1 ETA_locked must be an explicit boolean"},
        {group_with("[1] = { x = 0, y = 0, speed = 1, ETA = 'a', speed_locked = true, ETA_locked = true }"),
         "number_type: point 1 ETA must be a number"},
        {group_with("[1] = { x = 0, y = 0, speed = 1, ETA = 0x10, speed_locked = true, ETA_locked = true }"),
         "number_spelling: point 1 ETA is not a decimal literal"},
        {group_with("[1] = " + p1, "", "routeRelativeTOT = true,"), "<read>"},
    };
    for (const auto& [group, expected] : cases) EXPECT_EQ(read_refusal(group), expected) << group;
}

TEST(RouteTiming, ReadingKeepsValuesAndSpelling) {
    // Point 2 is written before point 1 and its key as 2.0, so the test covers both sorting by key
    // and accepting a whole number spelled with a fraction.
    const std::string group = group_with(
        "[2.0] = { x = 1000, y = -0.0, speed = 50, speed_locked = true, ETA = 2.0e1, ETA_locked = false },"
        "[1] = " + std::string(P1),
        "lateActivation = false,");
    const lua::LuaFragment fragment = lua::parse_fragment(T(group));
    const auto& table = *fragment.node().as<lua::LuaTable>();
    const auto* route = table.value(U"route")->as<lua::LuaTable>();
    const RouteTiming timing = read_timing(fragment, table, *route, *route->value(U"points")->as<lua::LuaTable>());
    // An ASSERT, because the lines below index both points.
    ASSERT_EQ(timing.points.size(), 2u);
    EXPECT_FALSE(timing.late_activation);
    EXPECT_EQ(timing.points[0].index, 1);
    EXPECT_EQ(timing.points[1].index, 2);
    EXPECT_EQ(timing.points[1].eta, 20.0);
    // The text is kept as written in the source; format_eta would give "20" for the same value.
    EXPECT_EQ(timing.points[1].eta_text, U"2.0e1");
    // Checks the sign bit, because comparing with 0.0 would also accept a positive zero.
    EXPECT_TRUE(std::signbit(timing.points[1].y));
    EXPECT_FALSE(timing.points[1].eta_locked);
}

}  // namespace

}  // namespace route_timing_test

// The ETA rule of the simulator's editor for one ordinary route, read-only.
//
// The simulator's editor stores a time (`ETA`) on every route point and, on
// every point whose speed is not locked, a speed derived from the locked
// times around it. This module reads the timing fields of one route from the
// mission text, verifies the route as that editor does, computes the time of
// every unlocked-time point and the rounded speed of every unlocked-speed
// point, and compares them with the stored values. Pure functions over
// values: nothing here changes an editor or keeps state, and every function
// may run on any thread.
//
// Every input that cannot be reproduced exactly is refused with
// `EtaUnsupported` and a reason code; the route edit appends the code of a
// failed stored check to its refusal in brackets, and the route table
// explains each code. All arithmetic is IEEE double, evaluated exactly as
// written (the build keeps floating-point contraction off; lengths are the
// square root of a sum, not a hypotenuse routine).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/lua/lua.hpp"

namespace quorvane::route_timing {

// The written form of every time and speed the rule writes (Lua 5.1's
// number form).
inline constexpr std::string_view ETA_SPELLING = "%.14g";
// A stored time matches a computed one within
// ETA_ABSOLUTE_TOLERANCE + ETA_RELATIVE_TOLERANCE * |computed| seconds.
inline constexpr double ETA_ABSOLUTE_TOLERANCE = 1e-06;
inline constexpr double ETA_RELATIVE_TOLERANCE = 1e-09;

namespace detail {
// The speed used for the travel time of a speed-locked point whose speed is
// exactly 0.
inline constexpr double ZERO_SPEED = 0.01;
}  // namespace detail

// Every reason code: the refusals of the rule, then the three results of the
// stored check that are no refusals.
enum class EtaReason {
    spans,
    flag_type,
    points_shape,
    number_type,
    number_spelling,
    no_eta_field,
    late_first_unlocked,
    locked_pair_all_speed_locked,
    no_locked_time,
    unlocked_speed_in_mixed_segment,
    zero_length_interval,
    nonpositive_interval,
    unlocked_speed_branch,
    late_without_start_time,
    nonfinite,
    eta_mismatch,
    speed_mismatch,
    missing_eta,
};

inline constexpr std::array<std::string_view, 18> ETA_REASON_TEXTS = {
    "spans",
    "flag_type",
    "points_shape",
    "number_type",
    "number_spelling",
    "no_eta_field",
    "late_first_unlocked",
    "locked_pair_all_speed_locked",
    "no_locked_time",
    "unlocked_speed_in_mixed_segment",
    "zero_length_interval",
    "nonpositive_interval",
    "unlocked_speed_branch",
    "late_without_start_time",
    "nonfinite",
    "eta_mismatch",
    "speed_mismatch",
    "missing_eta",
};

// The code as written ("spans", "eta_mismatch", ...).
std::string_view to_text(EtaReason reason);
// The reason of a code, or nothing for a text that is no code.
std::optional<EtaReason> eta_reason_from_text(std::string_view text);

// The refusal of the rule: a value error with an English message and its
// reason code.
class EtaUnsupported : public quorvane::ValueError {
public:
    EtaUnsupported(EtaReason reason_, const std::string& message) : ValueError(message), reason(reason_) {}
    EtaReason reason;
};

// One route point as the rule reads it.
struct TimedPoint {
    std::int64_t index = 0;  // the point's number, from 1
    double x = 0;
    double y = 0;
    double speed = 0;
    bool speed_locked = false;
    std::optional<double> eta;  // absent only on a point a caller adds
    bool eta_locked = false;
    std::optional<Text> eta_text;  // the exact source of the stored ETA literal

    bool operator==(const TimedPoint&) const = default;
};

// The timing of one route: its points in route order (point 1 first) and
// the group's late activation. The algorithms number the points by their
// place in `points`, from 1.
struct RouteTiming {
    std::vector<TimedPoint> points;
    bool late_activation = false;

    bool operator==(const RouteTiming&) const = default;
};

// What the rule computes: the time of every unlocked-time point and the
// rounded speed (a whole number) of every unlocked-speed point, by point
// number.
struct ComputedTiming {
    std::map<std::int64_t, double> etas;
    std::map<std::int64_t, double> speeds;

    bool operator==(const ComputedTiming&) const = default;
};

// One difference: (point number, stored value, computed value).
using Mismatch = std::tuple<std::int64_t, double, double>;

// The result of `check_stored`.
struct EtaCheck {
    bool ok = false;
    std::optional<EtaReason> reason;  // absent exactly when ok
    std::int64_t checked = 0;
    std::vector<Mismatch> mismatches;
    std::vector<Mismatch> speed_mismatches;
    bool spelled_exact = false;
    double worst = 0.0;  // NaN after a refusal or a missing time
};

// A verification failure: its code and English message.
struct TimingProblem {
    EtaReason code;
    std::string message;

    bool operator==(const TimingProblem&) const = default;
};

// Reads the timing of one route from the `mission` text: the group's table,
// its `route` table and that route's `points` table (nodes of `document`, or
// of a fragment). Refuses with EtaUnsupported at the first problem.
RouteTiming read_timing(const lua::LuaDocument& document, const lua::LuaTable& group, const lua::LuaTable& route,
                        const lua::LuaTable& points);
RouteTiming read_timing(const lua::LuaFragment& fragment, const lua::LuaTable& group, const lua::LuaTable& route,
                        const lua::LuaTable& points);

// No value when the simulator's editor accepts the timing, else the first
// problem. Never refuses.
std::optional<TimingProblem> verify_timing(const RouteTiming& timing);

// The computed times and speeds; refuses with EtaUnsupported when the route
// does not verify or a step of the rule is undefined.
ComputedTiming computed_timing(const RouteTiming& timing);
std::map<std::int64_t, double> computed_etas(const RouteTiming& timing);
std::map<std::int64_t, double> computed_speeds(const RouteTiming& timing);

// Compares the stored values with the computed ones; every refusal becomes a
// result with ok false.
EtaCheck check_stored(const RouteTiming& timing);

// The "%.14g" text of a double, whatever the locale; a value that is not
// finite is refused (nonfinite, "computed ETA is not finite").
Text format_eta(double value);

// What a changed route writes so that its stored timing follows the rule
// again, by point number, as `format_eta` texts: the computed time of every
// unlocked-time point whose stored time is not within the tolerance (or
// that has none), and the rounded speed of every unlocked-speed point whose
// stored speed differs.
struct TimingWrites {
    std::map<std::int64_t, Text> eta;
    std::map<std::int64_t, Text> speed;

    bool operator==(const TimingWrites&) const = default;
};

// Why the timing of a changed route cannot be written again: it does not
// verify, a step of the rule is undefined, or (without late activation) a
// computed time falls before the mission start.
enum class RewriteFailure { unverified, uncomputable, before_start };

// The writes of a changed route, or its failure with the problem's message
// and code (none for before_start).
struct TimingRewrite {
    std::optional<RewriteFailure> failure;
    std::string message;
    std::optional<EtaReason> reason;
    TimingWrites writes;
};

// Verifies and recomputes `edited`, the timing of a route after a change,
// and gives what to write. Never refuses.
TimingRewrite rewrite_timing(const RouteTiming& edited);

// The value of a number literal as the rule reads a coordinate or time: its
// source read as a decimal literal into the nearest double. Refuses as the
// reading does (number_type, number_spelling), with `label`.
double read_number(const lua::LuaDocument& document, const lua::Node* node, const std::string& label);

// True when the group's `start_time` is a number literal whose source, read
// as a double, equals point 1's stored ETA (a missing value, a non-number or
// a literal that is no decimal never matches).
bool start_time_matches(const lua::LuaDocument& document, const lua::LuaTable& group, const RouteTiming& timing);

// Both values finite and |stored - computed| <= ETA_ABSOLUTE_TOLERANCE +
// ETA_RELATIVE_TOLERANCE * |computed|.
bool within_tolerance(double stored, double computed);

// The leg lengths of points numbered 1 to n: element i (1 <= i < n) is the
// distance from point i to point i+1; elements 0 and n are 0.0 (n + 1
// elements). Refuses (nonfinite) a length that overflows.
std::vector<double> lengths_of(std::span<const TimedPoint> points);

}  // namespace quorvane::route_timing

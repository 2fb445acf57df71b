// The ETA rule: reading, verification, computation and the stored check.
//
// Floating-point results must be bit-exact with the simulator's editor: the
// build turns floating-point contraction off (-ffp-contract=off, no fused
// multiply-add); clang is told so here as well. Every sum is accumulated in
// the order the rule states.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

#include "quorvane/core/edits/route_timing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "quorvane/core/base/floats.hpp"

namespace quorvane::route_timing {

// Turns a route's Lua tables into numbers, derives the times and speeds that its locks imply, and
// either compares them with the stored values or lists what to write back. The two read_timing
// overloads share one template that refuses malformed input. computed_timing first verifies the
// route segment by segment between locked times, then walks the points in order and derives each
// unlocked time or speed from the nearest locked times. check_stored and rewrite_timing build on
// it and turn its EtaUnsupported exceptions into result values. Nothing is shared between calls. A
// point's speed belongs to the leg that arrives at it, and the formulas below depend on that.
std::string_view to_text(EtaReason reason) { return ETA_REASON_TEXTS[static_cast<std::size_t>(reason)]; }

// to_text indexes ETA_REASON_TEXTS by the enum's value, so a new reason must take the same
// position in the enum and in the table, or codes are written under the wrong name.
std::optional<EtaReason> eta_reason_from_text(std::string_view text) {
    return text::enum_from_text<EtaReason>(ETA_REASON_TEXTS, text);
}

namespace {

// Being noreturn lets callers dereference right after a failed check, and lets _eta_of_unlocked
// end without a return value.
[[noreturn]] void unsupported(EtaReason reason, const std::string& message) { throw EtaUnsupported(reason, message); }

std::string num(std::int64_t n) { return std::to_string(n); }

// A value is absent when its key is missing or holds nil.
const lua::Node* present(const lua::LuaTable& table, TextView key) {
    const lua::Node* node = table.value(key);
    return node && !node->is_nil() ? node : nullptr;
}

// A boolean literal, else flag_type with `refusal`
// ("{label} must be an explicit boolean").
bool _flag(const lua::Node* node, const std::string& refusal) {
    // A null node is refused like a wrong type, so a required flag can be passed straight from
    // value(), while optional flags go through present() first.
    const auto* flag = node ? node->as<lua::LuaBoolean>() : nullptr;
    if (!flag) unsupported(EtaReason::flag_type, refusal);
    return flag->value;
}

// A number literal read from its source as a decimal literal.
template <class Owner>
double _number(const Owner& owner, const lua::Node* node, const std::string& label) {
    const auto* number = node ? node->as<lua::LuaNumber>() : nullptr;
    if (!number) unsupported(EtaReason::number_type, label + " must be a number");
    // The value is parsed from the source characters, so the result depends only on the spelling
    // in the text.
    const Text source(owner.source(number));
    std::string ascii;
    ascii.reserve(source.size());
    for (char32_t c : source) {
        // The cast to char below would cut off a wider character and could turn it into a digit,
        // so anything outside ASCII is refused first.
        if (c > 0x7f) unsupported(EtaReason::number_spelling, label + " is not a decimal literal");
        ascii.push_back(static_cast<char>(c));
    }
    const floats::ReadResult read = floats::read_decimal(ascii);
    if (read.status == floats::ReadStatus::malformed) {
        unsupported(EtaReason::number_spelling, label + " is not a decimal literal");
    }
    if (read.status == floats::ReadStatus::overflow || !std::isfinite(read.value)) {
        unsupported(EtaReason::number_spelling, label + " is not finite");
    }
    return read.value;
}

// The timing as the algorithms see it: points numbered from 1.
struct Route {
    // A reference, not a copy: the RouteTiming must outlive the Route built on it.
    const RouteTiming& timing;
    std::int64_t n;

    explicit Route(const RouteTiming& t) : timing(t), n(static_cast<std::int64_t>(t.points.size())) {}

    // Does no range check; k must lie in 1..n. Point k sits at index k - 1.
    const TimedPoint& at(std::int64_t k) const { return timing.points[static_cast<std::size_t>(k - 1)]; }
    bool time_locked(std::int64_t k) const { return at(k).eta_locked; }
    bool speed_locked(std::int64_t k) const { return at(k).speed_locked; }
    // The stored time of a locked-time point.
    double eta(std::int64_t k) const {
        const TimedPoint& p = at(k);
        if (!p.eta) unsupported(EtaReason::no_eta_field, "point " + num(k) + " has no ETA field; no timing to verify");
        return *p.eta;
    }
    // Replaces a speed of exactly 0 so that leg / speed stays finite: a 5 m leg then takes 5 /
    // 0.01 = 500 s. check_stored and rewrite_timing compare the raw stored speed instead.
    double speed(std::int64_t k) const {
        const double s = at(k).speed;
        return s == 0.0 ? detail::ZERO_SPEED : s;
    }
    // The first locked-time point from `start` (excluded) stepping by `step`.
    std::optional<std::int64_t> _nearest(std::int64_t start, std::int64_t step) const {
        // With locked times at 1 and 4 of 6 points, start 2 gives 1 for step -1 and 4 for step +1,
        // while start 4 with step +1 runs past n and gives nothing.
        for (std::int64_t k = start + step; k >= 1 && k <= n; k += step) {
            if (time_locked(k)) return k;
        }
        return std::nullopt;
    }
};

// Checks the stretch from s to e, where no point strictly between them has a locked time. The
// tests run in a fixed order, and the first that matches decides which code and message the caller
// sees.
std::optional<TimingProblem> _segment_problem(const Route& r, std::int64_t s, std::int64_t e) {
    const bool left = r.time_locked(s);
    const bool right = r.time_locked(e);
    if (r.timing.late_activation && s == 1 && !left) {
        return TimingProblem{EtaReason::late_first_unlocked,
                             "Late activation is in effect, but first waypoint has no locked time!"};
    }
    std::vector<std::int64_t> unlocked;
    // Starts at s + 1 because the speed of s belongs to the leg before this segment.
    for (std::int64_t i = s + 1; i <= e; ++i) {
        if (!r.speed_locked(i)) unlocked.push_back(i);
    }
    // Two locked times fix the total duration, and with every speed locked the legs fix it as
    // well, leaving no speed free to reconcile the two.
    if (left && right && unlocked.empty()) {
        return TimingProblem{EtaReason::locked_pair_all_speed_locked,
                             "All waypoints (" + num(s + 1) + "-" + num(e) +
                                 ") have locked speed and surrounded by waypoints " + num(s) + " and " + num(e) +
                                 " with locked time!"};
    }
    // Can only happen in the first segment, since each later one starts at a locked time.
    if (!left && !right) return TimingProblem{EtaReason::no_locked_time, "Route has no waypoints with locked time!"};
    // With a locked time at one end only, the duration is unknown, so an unlocked speed cannot be
    // derived.
    if (left != right && !unlocked.empty()) {
        std::string list;
        for (std::int64_t i : unlocked) list += (list.empty() ? "" : ", ") + num(i);
        return TimingProblem{EtaReason::unlocked_speed_in_mixed_segment,
                             "Waypoints " + list +
                                 " have both unlocked speed and time and not surrounded by waypoints with locked time!"};
    }
    return std::nullopt;
}

// Describes the stretch between two locked times as seen from point k: v is the common speed of
// its unlocked-speed legs, ete_before the time spent on speed-locked legs up to k, and
// length_before the unlocked-speed distance up to k.
struct Interval {
    double v;
    double ete_before;
    double length_before;
};

// Takes the time of the speed-locked legs out of the locked duration and spreads the rest evenly
// over the remaining distance. Example: times 0 and 100 are locked at points 1 and 4, the legs are
// 300, 210 and 490, and only point 2 has a locked speed, 10. Its leg takes 30 s, so v = 700 / 70 =
// 10. For k = 3, ete_before is 30 and length_before is 210.
Interval _interval(const Route& r, const std::vector<double>& len, std::int64_t L, std::int64_t R, std::int64_t k) {
    double ete = 0.0;
    double ete_before = 0.0;
    double length = 0.0;
    double length_before = 0.0;
    for (std::int64_t i = L + 1; i <= R; ++i) {
        // lengths_of stores the leg from point i - 1 to point i at element i - 1.
        const double leg = len[static_cast<std::size_t>(i - 1)];
        if (r.speed_locked(i)) {
            const double t = leg / r.speed(i);
            ete += t;
            if (i <= k) ete_before += t;
        } else {
            length += leg;
            if (i <= k) length_before += leg;
        }
    }
    const std::string at = "point " + num(k);
    // Written as a negated comparison so that NaN is refused too. A zero length arises when all
    // the unlocked-speed legs join points at the same place.
    if (!(length > 0.0)) unsupported(EtaReason::zero_length_interval, at + ": no unlocked-speed length between locked times");
    const double left = r.eta(R) - r.eta(L);
    const double time = left - ete;
    // Reached when the right locked time is not later than the left one, or when the speed-locked
    // legs alone use up the whole duration.
    if (!(time > 0.0)) unsupported(EtaReason::nonpositive_interval, at + ": locked times leave no positive travel time");
    const double v = length / time;
    if (!std::isfinite(v)) unsupported(EtaReason::nonfinite, at + ": interval speed is not finite");
    return Interval{v, ete_before, length_before};
}

// Gives the time of point k, whose own time must be unlocked, from the locked times on both sides
// or from the only one there is. computed_timing has verified the route by then, so the refusals
// in the one-sided branches restate rules that verify_timing already enforces.
double _eta_of_unlocked(const Route& r, const std::vector<double>& len, std::int64_t k) {
    const std::optional<std::int64_t> L = r._nearest(k, -1);
    const std::optional<std::int64_t> R = r._nearest(k, +1);
    if (L && R) {
        const Interval in = _interval(r, len, *L, *R, k);
        // The left time and the speed-locked part are added first, then the rest; regrouping the
        // sum could change its last bits. In the example at _interval, point 3 gets 0 + 30 + 210 /
        // 10 = 51. The unrounded v is used here, not the whole-number speed that gets written.
        const double base = r.eta(*L) + in.ete_before;
        return base + in.length_before / in.v;
    }
    if (L) {
        if (!r.speed_locked(k)) {
            unsupported(EtaReason::unlocked_speed_branch, "point " + num(k) + ": unlocked speed without a right locked time");
        }
        // Looks at every point up to the end of the route, not just up to k, so one unlocked speed
        // after the last locked time refuses them all.
        for (std::int64_t i = *L + 1; i <= r.n; ++i) {
            if (!r.speed_locked(i)) {
                unsupported(EtaReason::unlocked_speed_branch, "point " + num(i) + ": unlocked speed after the last locked time");
            }
        }
        double sum = 0.0;
        // Counts forward from the locked time: 100 at L followed by a leg of 200 at speed 20 gives
        // 110.
        for (std::int64_t i = *L + 1; i <= k; ++i) sum += len[static_cast<std::size_t>(i - 1)] / r.speed(i);
        return r.eta(*L) + sum;
    }
    if (R) {
        if (r.timing.late_activation) {
            unsupported(EtaReason::late_without_start_time, "late activation requires a locked first time");
        }
        if (!r.speed_locked(k)) {
            unsupported(EtaReason::unlocked_speed_branch, "point " + num(k) + ": unlocked speed without a left locked time");
        }
        for (std::int64_t i = *R; i >= 2; --i) {
            if (!r.speed_locked(i)) {
                unsupported(EtaReason::unlocked_speed_branch,
                            "point " + num(i) + ": unlocked speed before the first locked time");
            }
        }
        double sum = 0.0;
        // Counts back from the locked time, adding the legs from R downwards. Summing in the other
        // direction could round differently. The leg into point k is left out, as it ends at k.
        for (std::int64_t i = *R; i >= k + 1; --i) sum += len[static_cast<std::size_t>(i - 1)] / r.speed(i);
        return r.eta(*R) - sum;
    }
    unsupported(EtaReason::no_locked_time, "route has no point with a locked time");
}

// All unlocked-speed points between the same two locked times get the same result, because v does
// not depend on k.
double _rounded_speed(const Route& r, const std::vector<double>& len, std::int64_t k) {
    const std::optional<std::int64_t> L = r._nearest(k, -1);
    // The leg into k ends at k, so a locked time at k itself serves as the right end. The left end
    // must lie before k, so an unlocked speed at point 1 is refused here, although verify_timing
    // does not look at that point's speed.
    const std::optional<std::int64_t> R = r.time_locked(k) ? std::optional<std::int64_t>(k) : r._nearest(k, +1);
    if (!L || !R) {
        unsupported(EtaReason::unlocked_speed_branch, "point " + num(k) + ": unlocked speed needs a locked time on both sides");
    }
    const double v = _interval(r, len, *L, *R, k).v;
    // Rounds halves up: 7.5 gives 8, and 0.4 gives 0. std::round is no exact substitute: for the
    // double just below 0.5, v + 0.5 itself rounds to 1.0, so this yields 1 where std::round
    // yields 0.
    return std::floor(v + 0.5);
}

EtaCheck refused_check(EtaReason reason) {
    EtaCheck check;
    check.ok = false;
    check.reason = reason;
    check.checked = 0;
    check.spelled_exact = false;
    check.worst = std::numeric_limits<double>::quiet_NaN();
    return check;
}

// Reads in stages: the flags, then the point keys, then each point's fields. The first problem
// throws, so the order of the checks decides which reason is reported when several apply.
template <class Owner>
RouteTiming read_timing_of(const Owner& owner, const lua::LuaTable& group, const lua::LuaTable& route,
                           const lua::LuaTable& points) {
    if (route.contains(U"spans")) {
        unsupported(EtaReason::spans, "route.spans replaces the ME route lengths; timing is not verified");
    }
    RouteTiming timing;
    // A missing or nil lateActivation leaves the default false; any other value that is not a
    // boolean is refused.
    if (const lua::Node* late = present(group, U"lateActivation")) timing.late_activation = _flag(late, "lateActivation must be an explicit boolean");
    // Only the type is checked; the value takes no part in the computation.
    if (const lua::Node* relative = present(route, U"routeRelativeTOT")) _flag(relative, "routeRelativeTOT must be an explicit boolean");

    std::vector<std::pair<std::int64_t, const lua::Node*>> keyed;
    keyed.reserve(points.size());
    for (const lua::TableEntry& entry : points) {
        const bool numeric_key = entry.key_kind == lua::EntryKeyKind::bracket && entry.key.is_integer();
        const std::optional<std::int64_t> key = numeric_key ? entry.key.as_int64() : std::nullopt;
        // Positional and named entries are refused, and so are integers for which as_int64 gives
        // no value.
        if (!key) unsupported(EtaReason::points_shape, "route point keys must be explicit numeric [n] keys");
        keyed.emplace_back(*key, entry.value);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        // After sorting, position i must hold key i + 1. Keys 1, 3 fail at the second entry and
        // keys 1, 2, 2 at the third, so this one test finds gaps, repeats and a wrong start. An
        // empty table passes and gives a timing without points.
        if (keyed[i].first != static_cast<std::int64_t>(i) + 1) {
            unsupported(EtaReason::points_shape, "route points must be explicit numeric keys 1..n without gaps or repeats");
        }
    }
    timing.points.reserve(keyed.size());
    for (const auto& [n, value] : keyed) {
        const std::string label = "point " + num(n);
        const lua::LuaTable* point = lua::as_table(value);
        if (!point) unsupported(EtaReason::points_shape, label + " must be a table");
        TimedPoint p;
        p.index = n;
        p.x = _number(owner, point->value(U"x"), label + " x");
        p.y = _number(owner, point->value(U"y"), label + " y");
        p.speed = _number(owner, point->value(U"speed"), label + " speed");
        // A missing or nil ETA gets its own reason here; present but not a number, it would be
        // refused as number_type further down.
        const lua::Node* eta = present(*point, U"ETA");
        if (!eta) unsupported(EtaReason::no_eta_field, label + " has no ETA field; no timing to verify");
        p.speed_locked = _flag(point->value(U"speed_locked"), label + " speed_locked must be an explicit boolean");
        p.eta_locked = _flag(point->value(U"ETA_locked"), label + " ETA_locked must be an explicit boolean");
        p.eta = _number(owner, eta, label + " ETA");
        // Keeps the literal's spelling next to its value so that check_stored can tell whether the
        // text matches format_eta's output.
        p.eta_text = Text(owner.source(eta));
        timing.points.push_back(std::move(p));
    }
    return timing;
}

}  // namespace

RouteTiming read_timing(const lua::LuaDocument& document, const lua::LuaTable& group, const lua::LuaTable& route,
                        const lua::LuaTable& points) {
    return read_timing_of(document, group, route, points);
}

RouteTiming read_timing(const lua::LuaFragment& fragment, const lua::LuaTable& group, const lua::LuaTable& route,
                        const lua::LuaTable& points) {
    return read_timing_of(fragment, group, route, points);
}

std::vector<double> lengths_of(std::span<const TimedPoint> points) {
    const std::size_t n = points.size();
    // The extra elements let callers use the start point's number as the index, with no offset.
    // Even an empty route gives one element.
    std::vector<double> lengths(n + 1, 0.0);
    for (std::size_t i = 1; i < n; ++i) {
        const double dx = points[i].x - points[i - 1].x;
        const double dy = points[i].y - points[i - 1].y;
        const double xx = dx * dx;
        const double yy = dy * dy;
        const double length = std::sqrt(xx + yy);
        // Large but finite coordinates can still overflow when squared, for example a dx of 1e200.
        if (!std::isfinite(length)) {
            unsupported(EtaReason::nonfinite, "segment " + num(static_cast<std::int64_t>(i)) +
                                                  " length is not finite (its square overflows)");
        }
        lengths[i] = length;
    }
    return lengths;
}

// Walks the route in segments that share their end points: with locked times at 1 and 4 of 6
// points it checks 1-4, then 4-6. It reads only the flags, never a stored time, so a locked time
// without an ETA does not show up until the computation.
std::optional<TimingProblem> verify_timing(const RouteTiming& timing) {
    const Route r(timing);
    // Without a leg there is no segment to check. A lone point with an unlocked time therefore
    // passes here, and computed_timing refuses it with no_locked_time.
    if (r.n < 2) return std::nullopt;
    std::int64_t s = 1;
    while (true) {
        std::int64_t e = r.n;
        if (const std::optional<std::int64_t> next = r._nearest(s, +1)) e = *next;
        if (std::optional<TimingProblem> problem = _segment_problem(r, s, e)) return problem;
        if (e == r.n) return std::nullopt;
        s = e;
    }
}

ComputedTiming computed_timing(const RouteTiming& timing) {
    if (std::optional<TimingProblem> problem = verify_timing(timing)) unsupported(problem->code, problem->message);
    const std::vector<double> len = lengths_of(timing.points);
    const Route r(timing);
    ComputedTiming out;
    for (std::int64_t k = 1; k <= r.n; ++k) {
        if (!r.time_locked(k)) {
            const double eta = _eta_of_unlocked(r, len, k);
            // check_stored relies on this test: it calls format_eta on these times outside its try
            // block, where a refusal would escape.
            if (!std::isfinite(eta)) unsupported(EtaReason::nonfinite, "point " + num(k) + ": computed time is not finite");
            // k only grows, so the end is always the right hint and each insertion takes constant
            // time.
            out.etas.emplace_hint(out.etas.end(), k, eta);
        }
        if (!r.speed_locked(k)) out.speeds.emplace_hint(out.speeds.end(), k, _rounded_speed(r, len, k));
    }
    return out;
}

std::map<std::int64_t, double> computed_etas(const RouteTiming& timing) { return computed_timing(timing).etas; }

std::map<std::int64_t, double> computed_speeds(const RouteTiming& timing) { return computed_timing(timing).speeds; }

// Compares only derived values: locked times and locked speeds are inputs and are not checked. A
// route with nothing to derive is ok with checked at 0.
EtaCheck check_stored(const RouteTiming& timing) {
    ComputedTiming computed;
    try {
        computed = computed_timing(timing);
    } catch (const EtaUnsupported& refusal) {
        return refused_check(refusal.reason);
    }
    EtaCheck check;
    check.spelled_exact = true;
    check.worst = 0.0;
    for (const auto& [k, eta] : computed.etas) {
        const TimedPoint& point = timing.points[static_cast<std::size_t>(k - 1)];
        if (!point.eta) {
            // One missing time ends the check at once and drops the mismatches found so far;
            // checked still reports how many times were computed.
            EtaCheck missing = refused_check(EtaReason::missing_eta);
            missing.checked = static_cast<std::int64_t>(computed.etas.size());
            return missing;
        }
        const double difference = std::fabs(*point.eta - eta);
        check.worst = std::max(check.worst, difference);
        if (!within_tolerance(*point.eta, eta)) check.mismatches.emplace_back(k, *point.eta, eta);
        // Spelling does not affect ok. A stored 12.50 for a computed 12.5 is within tolerance, yet
        // it clears spelled_exact.
        if (!point.eta_text || *point.eta_text != format_eta(eta)) check.spelled_exact = false;
    }
    for (const auto& [k, speed] : computed.speeds) {
        const double stored = timing.points[static_cast<std::size_t>(k - 1)].speed;
        // Compared without tolerance, since the computed speed is a whole number.
        if (stored != speed) check.speed_mismatches.emplace_back(k, stored, speed);
    }
    if (!check.mismatches.empty()) {
        // When both kinds differ, the reason names the times; both lists stay filled.
        check.reason = EtaReason::eta_mismatch;
    } else if (!check.speed_mismatches.empty()) {
        check.reason = EtaReason::speed_mismatch;
    }
    check.ok = !check.reason;
    check.checked = static_cast<std::int64_t>(computed.etas.size());
    return check;
}

// Verifies before computing, although computed_timing verifies again, so that a route that does
// not verify is reported as unverified and not as uncomputable.
TimingRewrite rewrite_timing(const RouteTiming& edited) {
    TimingRewrite out;
    if (std::optional<TimingProblem> problem = verify_timing(edited)) {
        out.failure = RewriteFailure::unverified;
        out.message = problem->message;
        out.reason = problem->code;
        return out;
    }
    try {
        const ComputedTiming computed = computed_timing(edited);
        // Runs before anything is added to writes, so a before_start failure carries none.
        // Negative times are let through only with late activation.
        if (!edited.late_activation) {
            for (const auto& [k, eta] : computed.etas) {
                if (eta < 0) {
                    out.failure = RewriteFailure::before_start;
                    return out;
                }
            }
        }
        for (const auto& [k, eta] : computed.etas) {
            const TimedPoint& point = edited.points[static_cast<std::size_t>(k - 1)];
            // A stored time within tolerance keeps its text, even if format_eta would spell it
            // differently.
            if (point.eta && within_tolerance(*point.eta, eta)) continue;
            out.writes.eta[k] = format_eta(eta);
        }
        for (const auto& [k, speed] : computed.speeds) {
            if (edited.points[static_cast<std::size_t>(k - 1)].speed != speed) out.writes.speed[k] = format_eta(speed);
        }
    } catch (const EtaUnsupported& refusal) {
        out.failure = RewriteFailure::uncomputable;
        out.message = refusal.what();
        out.reason = refusal.reason;
        // Drops whatever was collected before the refusal, so a failed result never carries a
        // partial set of writes.
        out.writes = {};
    }
    return out;
}

double read_number(const lua::LuaDocument& document, const lua::Node* node, const std::string& label) {
    return _number(document, node, label);
}

bool start_time_matches(const lua::LuaDocument& document, const lua::LuaTable& group, const RouteTiming& timing) {
    if (timing.points.empty() || !timing.points.front().eta) return false;
    try {
        // Compares the two doubles exactly, without the tolerance used for computed times. A
        // refusal while reading start_time counts as no match.
        return _number(document, group.value(U"start_time"), "start_time") == *timing.points.front().eta;
    } catch (const EtaUnsupported&) {
        return false;
    }
}

Text format_eta(double value) {
    if (!std::isfinite(value)) unsupported(EtaReason::nonfinite, "computed ETA is not finite");
    return text::from_ascii(floats::format_g14(value));
}

bool within_tolerance(double stored, double computed) {
    // Needed because an infinite computed value would make the bound infinite as well, and any
    // finite stored value would then match.
    if (!std::isfinite(stored) || !std::isfinite(computed)) return false;
    // The bound grows with the time: for a computed 30000 it is 0.000001 + 0.00003 = 0.000031
    // seconds.
    const double bound = ETA_ABSOLUTE_TOLERANCE + ETA_RELATIVE_TOLERANCE * std::fabs(computed);
    return std::fabs(stored - computed) <= bound;
}

}  // namespace quorvane::route_timing

// The WGS84 transverse Mercator series (USGS Professional Paper 1395,
// equations 3-21, 8-9, 8-10 forward and 3-26, 7-19, 8-18 to 8-25 inverse, at
// scale 1 and origin latitude 0) and the fit of one projection to pairs of
// grid and geographic positions.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "quorvane/core/map/geo.hpp"
#include "quorvane/core/map/geo_internal.hpp"

namespace quorvane::geo {

namespace {

// The WGS84 ellipsoid with the constants derived from it: the squared eccentricities and their
// powers, `m1` to `m4` for the arc length in `_meridian`, and `e1` for the latitude series in
// `_inverse`. The constructor fills them in order of dependence, `e2` first, since the rest are
// built from it.
struct Ellipsoid {
    double a = 6378137.0;
    double f = 1.0 / 298.257223563;
    double e2 = 0, ep2 = 0, e4 = 0, e6 = 0;
    double m1 = 0, m2 = 0, m3 = 0, m4 = 0;
    double e1 = 0;

    Ellipsoid() {
        e2 = f * (2.0 - f);
        ep2 = e2 / (1.0 - e2);
        e4 = e2 * e2;
        e6 = e2 * e2 * e2;
        m1 = 1.0 - e2 / 4.0 - 3.0 * e4 / 64.0 - 5.0 * e6 / 256.0;
        m2 = 3.0 * e2 / 8.0 + 3.0 * e4 / 32.0 + 45.0 * e6 / 1024.0;
        m3 = 15.0 * e4 / 256.0 + 45.0 * e6 / 1024.0;
        m4 = 35.0 * e6 / 3072.0;
        const double root = std::sqrt(1.0 - e2);
        e1 = (1.0 - root) / (1.0 + root);
    }
};

// Built on the first call and shared afterwards; being const, it can be read from several places
// without being copied.
const Ellipsoid& wgs84() {
    static const Ellipsoid ellipsoid;
    return ellipsoid;
}

constexpr double DEG = std::numbers::pi / 180.0;

double radians(double degrees) { return degrees * DEG; }
double degrees(double radians) { return radians / DEG; }

}  // namespace

namespace detail {

// Wraps an angle into 0 up to but not including 360. `fmod` keeps the sign of its argument, so -90
// stays -90 and is lifted to 270. Callers add 180 before and take it off after to get a longitude
// from -180 up to but not including 180.
double mod360(double a) {
    double r = std::fmod(a, 360.0);
    if (r != 0.0 && r < 0.0) r += 360.0;
    if (r == 0.0) r = 0.0;        // no negative zero
    if (r >= 360.0) r = 0.0;      // a tiny negative rounds up to 360
    return r;
}

// Metres along the meridian from the equator to `phi`, which is in radians; negative in the south.
double _meridian(double phi) {
    const Ellipsoid& w = wgs84();
    return w.a * (w.m1 * phi - w.m2 * std::sin(2.0 * phi) + w.m3 * std::sin(4.0 * phi) -
                  w.m4 * std::sin(6.0 * phi));
}

// Takes degrees and returns (east, north) in metres, before scale and false origin. Mind the
// order: `to_xy` gives the north part first.
std::pair<double, double> _forward(double lat, double lon, double lon0) {
    const Ellipsoid& w = wgs84();
    const double phi = radians(lat);
    // Wrapping the difference keeps points across the date line close: longitude -179 seen from
    // meridian 179 gives -358, which becomes 2 degrees.
    const double lambda = radians(mod360(lon - lon0 + 180.0) - 180.0);
    const double sin_phi = std::sin(phi);
    const double cos_phi = std::cos(phi);
    const double tan_phi = std::tan(phi);
    const double n = w.a / std::sqrt(1.0 - w.e2 * sin_phi * sin_phi);
    const double t = tan_phi * tan_phi;
    const double c = w.ep2 * cos_phi * cos_phi;
    const double a = lambda * cos_phi;
    const double a2 = a * a;
    const double a3 = a2 * a;
    const double a4 = a3 * a;
    const double a5 = a4 * a;
    const double a6 = a5 * a;
    const double east =
        n * (a + (1.0 - t + c) * a3 / 6.0 + (5.0 - 18.0 * t + t * t + 72.0 * c - 58.0 * w.ep2) * a5 / 120.0);
    const double north =
        _meridian(phi) +
        n * tan_phi *
            (a2 / 2.0 + (5.0 - t + 9.0 * c + 4.0 * c * c) * a4 / 24.0 +
             (61.0 - 58.0 * t + t * t + 600.0 * c - 330.0 * w.ep2) * a6 / 720.0);
    return {east, north};
}

// Undoes `_forward` for unscaled metres. `mu` turns the northing into an angle, and `phi1` is the
// latitude on the central meridian with that arc length; the series in `d` then corrects it for
// the distance east. The result is approximate, and `to_latlon` refines it.
std::pair<double, double> _inverse(double east, double north, double lon0) {
    const Ellipsoid& w = wgs84();
    const double mu = north / (w.a * w.m1);
    const double e1 = w.e1;
    const double e1_2 = e1 * e1;
    const double e1_3 = e1_2 * e1;
    const double e1_4 = e1_3 * e1;
    const double phi1 = mu + (3.0 * e1 / 2.0 - 27.0 * e1_3 / 32.0) * std::sin(2.0 * mu) +
                        (21.0 * e1_2 / 16.0 - 55.0 * e1_4 / 32.0) * std::sin(4.0 * mu) +
                        (151.0 * e1_3 / 96.0) * std::sin(6.0 * mu) +
                        (1097.0 * e1_4 / 512.0) * std::sin(8.0 * mu);
    const double sin1 = std::sin(phi1);
    const double cos1 = std::cos(phi1);
    const double tan1 = std::tan(phi1);
    const double c1 = w.ep2 * cos1 * cos1;
    const double t1 = tan1 * tan1;
    const double s = 1.0 - w.e2 * sin1 * sin1;
    const double n1 = w.a / std::sqrt(s);
    const double r1 = w.a * (1.0 - w.e2) / std::pow(s, 1.5);
    const double d = east / n1;
    const double d2 = d * d;
    const double d3 = d2 * d;
    const double d4 = d3 * d;
    const double d5 = d4 * d;
    const double d6 = d5 * d;
    const double phi =
        phi1 - (n1 * tan1 / r1) *
                   (d2 / 2.0 - (5.0 + 3.0 * t1 + 10.0 * c1 - 4.0 * c1 * c1 - 9.0 * w.ep2) * d4 / 24.0 +
                    (61.0 + 90.0 * t1 + 298.0 * c1 + 45.0 * t1 * t1 - 252.0 * w.ep2 - 3.0 * c1 * c1) *
                        d6 / 720.0);
    const double lambda =
        (d - (1.0 + 2.0 * t1 + c1) * d3 / 6.0 +
         (5.0 - 2.0 * c1 + 28.0 * t1 - 3.0 * c1 * c1 + 8.0 * w.ep2 + 24.0 * t1 * t1) * d5 / 120.0) /
        cos1;
    return {degrees(phi), mod360(lon0 + degrees(lambda) + 180.0) - 180.0};
}

// For a given meridian, the least-squares fit of x = k * north + fn and y = k * east + fe, with
// one scale for both axes and no rotation. With a fixed scale only the two offsets are fitted.
// Absent for no pairs, or when the scale is free and the positions do not spread.
std::optional<Solution> _solve(const std::vector<GeoPair>& pairs, double lon0,
                               std::optional<double> fixed_scale) {
    // Relative size below which a difference of sums is rounding noise.
    constexpr double ROUNDING = 1e-12;
    if (pairs.empty()) return std::nullopt;
    std::vector<std::pair<double, double>> en;
    en.reserve(pairs.size());
    const double c = static_cast<double>(pairs.size());
    double sn = 0, se = 0, sx = 0, sy = 0, suu = 0, sux = 0;
    for (const GeoPair& p : pairs) {
        const auto [e, n] = _forward(p.lat, p.lon, lon0);
        en.emplace_back(e, n);
        sn += n;
        se += e;
        sx += p.x;
        sy += p.y;
        suu += n * n + e * e;
        sux += n * p.x + e * p.y;
    }
    double k = 0.0;
    if (fixed_scale) {
        k = *fixed_scale;
    } else {
        // Pairs that do not spread leave only rounding in the denominator,
        // and grid positions that do not spread leave only rounding in the
        // numerator: the first gives no result, the second a scale of 0
        // (which the fit refuses), never a scale made of rounding noise.
        const double centred = (sn * sn + se * se) / c;
        const double denominator = suu - centred;
        // Written as a negated comparison so that a NaN denominator is refused too.
        if (!(denominator > ROUNDING * suu)) return std::nullopt;
        const double cross = (sn * sx + se * sy) / c;
        const double numerator = sux - cross;
        k = std::fabs(numerator) <= ROUNDING * (std::fabs(sux) + std::fabs(cross)) ? 0.0 : numerator / denominator;
    }
    // For any scale the best offsets are the mean residuals. With norths 0 and 100, x 10 and 210,
    // and all easts and y at 0, the numerator is 21000 - 11000 and the denominator 10000 - 5000,
    // so k is 2 and fn is (220 - 200) / 2 = 10.
    const double fn = (sx - k * sn) / c;
    const double fe = (sy - k * se) / c;
    double sum = 0.0;
    double worst = 0.0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const double dx = pairs[i].x - k * en[i].second - fn;
        const double dy = pairs[i].y - k * en[i].first - fe;
        const double r2 = dx * dx + dy * dy;
        sum += r2;
        // Compared as squares; the root is taken once at the end.
        worst = i == 0 ? r2 : std::max(worst, r2);
    }
    return Solution{std::sqrt(sum / c), std::sqrt(worst), k, fe, fn};
}

// Thins a long list evenly, in its order and with the first and last pair kept, to bound the cost
// of the many trial fits. Of 1000 pairs, i = 1 gives 999 / 399 = 2 remainder 201, and as twice 201
// exceeds 399 the index becomes 3.
std::vector<GeoPair> search_set(const std::vector<GeoPair>& pairs) {
    if (pairs.size() <= SEARCH_PAIRS) return pairs;
    std::vector<GeoPair> out;
    out.reserve(SEARCH_PAIRS);
    const std::uint64_t span = pairs.size() - 1;
    const std::uint64_t steps = SEARCH_PAIRS - 1;
    for (std::uint64_t i = 0; i < SEARCH_PAIRS; ++i) {
        // i·(n − 1)/399 to the nearest integer; 399 is odd, so no exact half.
        const std::uint64_t numerator = i * span;
        std::uint64_t index = numerator / steps;
        if (2 * (numerator % steps) > steps) ++index;
        out.push_back(pairs[index]);
    }
    return out;
}

}  // namespace detail

// The mission's x runs north and its y east, hence the swap of the two parts.
std::pair<double, double> Projection::to_xy(double lat, double lon) const {
    const auto [east, north] = detail::_forward(lat, lon, lon0);
    return {k0 * north + false_northing, k0 * east + false_easting};
}

std::pair<double, double> Projection::to_latlon(double x, double y) const {
    // Needs a `k0` other than zero; `fit_projection` only hands out positive ones.
    const double east = (y - false_easting) / k0;
    const double north = (x - false_northing) / k0;
    auto [lat, lon] = detail::_inverse(east, north, lon0);
    constexpr double h = 1e-6;
    // Newton steps against `_forward`, so that the way back agrees with `to_xy`. They stop once
    // both remainders are below 0.00001 m, or after four rounds.
    for (int step = 0; step < 4; ++step) {
        const auto [e0, n0] = detail::_forward(lat, lon, lon0);
        const double de = east - e0;
        const double dn = north - n0;
        if (std::fabs(de) < 1e-5 && std::fabs(dn) < 1e-5) break;
        const auto [e_phi, n_phi] = detail::_forward(lat + h, lon, lon0);
        const auto [e_lambda, n_lambda] = detail::_forward(lat, lon + h, lon0);
        // Slopes in metres per degree, taken by moving latitude and then longitude by `h`. They
        // form a 2 by 2 system, solved below by its determinant; a zero determinant has no
        // solution and keeps the point reached so far.
        const double a = (e_phi - e0) / h;
        const double b = (e_lambda - e0) / h;
        const double c = (n_phi - n0) / h;
        const double d = (n_lambda - n0) / h;
        const double det = a * d - b * c;
        if (det == 0.0) break;
        lat += (d * de - b * dn) / det;
        lon += (a * dn - c * de) / det;
    }
    // Wrapped again because a step may have carried the longitude past 180.
    return {lat, detail::mod360(lon + 180.0) - 180.0};
}

namespace {

constexpr const char* NO_SCALE = "the beacon positions do not determine a scale";

FitResult refused(std::string reason) { return FitResult{std::nullopt, std::move(reason)}; }

// `snprintf` cuts an overlong number to the buffer and still terminates it.
std::string one_decimal(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

}  // namespace

// Searches for the central meridian in two stages, coarse grid and then refinement, on the thinned
// pairs. The final solution, the snapping and the limits use all pairs, so the reported errors
// cover every beacon. A refusal carries its reason and no projection.
FitResult fit_projection(const std::vector<GeoPair>& pairs) {
    using detail::_solve;
    if (pairs.size() < MIN_PAIRS) {
        return refused("only " + std::to_string(pairs.size()) + " beacon position pairs (at least " +
                       std::to_string(MIN_PAIRS) + " are needed)");
    }
    const std::vector<GeoPair> search = detail::search_set(pairs);

    std::vector<double> longitudes;
    longitudes.reserve(search.size());
    for (const GeoPair& p : search) longitudes.push_back(p.lon);
    std::sort(longitudes.begin(), longitudes.end());
    // The median, not the mean, so a few stray longitudes do not shift the grid. For an even count
    // it is the upper of the middle two.
    const double median = longitudes[longitudes.size() / 2];

    // Grid of 121 meridians over ±30 degrees; the least RMS wins, the
    // smaller meridian on a tie (the grid runs upward).
    std::optional<double> best;
    double best_rms = 0.0;
    for (int s = -60; s <= 60; ++s) {
        const double lon0 = median + 0.5 * s;
        const auto solution = _solve(search, lon0);
        // A NaN must not become the first best: no later RMS compares less than NaN, so it would
        // never be replaced.
        if (!solution || std::isnan(solution->rms)) continue;
        if (!best || solution->rms < best_rms) {
            best = lon0;
            best_rms = solution->rms;
        }
    }
    if (!best) return refused(NO_SCALE);

    // Golden-section refinement, both inner points afresh in every step.
    double low = *best - 0.5;
    double high = *best + 0.5;
    for (int step = 0; step < 80; ++step) {
        const double a = low + 0.382 * (high - low);
        const double b = low + 0.618 * (high - low);
        const auto at_a = _solve(search, a);
        const auto at_b = _solve(search, b);
        // Ends the refinement early and keeps the interval narrowed so far.
        if (!at_a || !at_b) break;
        if (at_a->rms < at_b->rms) {
            high = b;
        } else {
            low = a;
        }
    }

    double lon0 = (low + high) / 2.0;
    auto solution = _solve(pairs, lon0);
    // A scale that is not a positive finite number (pairs that do not
    // spread) never becomes a projection: the conversions divide by it.
    if (!solution || !std::isfinite(solution->k) || !(solution->k > 0.0) ||
        !std::isfinite(solution->rms) || !std::isfinite(solution->worst)) {
        return refused(NO_SCALE);
    }

    // A result close to a whole degree and the UTM scale is refitted with exactly those values.
    // They are taken only if the RMS grows by no more than half a metre: 1.2 m may become 1.6 m,
    // but at 1.8 m the free fit stays.
    const double whole = std::nearbyint(lon0);
    if (std::fabs(lon0 - whole) <= detail::SNAP_DEGREES &&
        std::fabs(solution->k - detail::UTM_SCALE) <= detail::SNAP_SCALE) {
        const auto fixed = _solve(pairs, whole, detail::UTM_SCALE);
        if (fixed && fixed->rms <= solution->rms + 0.5) {
            solution = fixed;
            lon0 = whole;
        }
    }

    // The worst distance is tested as well, since one misplaced beacon among many good ones hardly
    // raises the RMS.
    if (solution->rms > MAX_RMS_M || solution->worst > MAX_WORST_M) {
        return refused("the beacon positions do not fit one projection (RMS " + one_decimal(solution->rms) +
                       " m, worst " + one_decimal(solution->worst) + " m)");
    }
    Projection projection;
    projection.lon0 = lon0;
    projection.k0 = solution->k;
    projection.false_easting = solution->false_easting;
    projection.false_northing = solution->false_northing;
    projection.pairs = static_cast<int>(pairs.size());
    projection.rms_m = solution->rms;
    projection.worst_m = solution->worst;
    return FitResult{projection, ""};
}

// The switches have no default, so a compiler can warn when a new enumerator lacks its text; the
// last return only serves values outside the enumeration.
std::string_view to_text(PlaceKind kind) {
    switch (kind) {
        case PlaceKind::town: return "town";
        case PlaceKind::airfield: return "airfield";
        case PlaceKind::beacon: return "beacon";
    }
    return "town";
}

std::string_view to_text(SourceKind kind) {
    switch (kind) {
        case SourceKind::beacons: return "beacons";
        case SourceKind::towns: return "towns";
    }
    return "beacons";
}

std::string_view to_text(SourceStatus status) {
    switch (status) {
        case SourceStatus::ok: return "ok";
        case SourceStatus::missing: return "missing";
        case SourceStatus::too_large: return "too_large";
        case SourceStatus::error: return "error";
        case SourceStatus::unparseable: return "unparseable";
        case SourceStatus::skipped: return "skipped";
    }
    return "ok";
}

}  // namespace quorvane::geo

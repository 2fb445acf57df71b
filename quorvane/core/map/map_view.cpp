// The view and its transforms, the hit test and the formatters of the map
// sketch.
#include "quorvane/core/map/map_view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quorvane::map_view {

namespace {

// The first match wins. The returned view points to the table's own text, so the table must
// outlive it.
template <std::size_t N>
std::optional<std::string_view> look_up(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                                        std::string_view key) {
    for (const auto& [name, value] : table) {
        if (name == key) return value;
    }
    return std::nullopt;
}

// A side the table does not know is shown under its stored name.
std::string side_name(std::string_view side) {
    return std::string(look_up(COALITION_NAMES, side).value_or(side));
}

// Rounds half to even to an integer, saturating at the ends of 64 bits (a
// non-finite value gives 0).
std::int64_t round_even(double value) {
    if (!std::isfinite(value)) return 0;
    const double rounded = std::nearbyint(value);  // the default mode rounds halves to even
    // The bound is 2^63, one above the largest 64-bit integer, which a double cannot hold exactly.
    // Casting it would be undefined, hence the comparison with equality.
    if (rounded >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (rounded <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

// The digits of a non-negative whole-number text grouped by commas.
std::string group_digits(std::string_view digits) {
    std::string out;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A comma goes in wherever a multiple of three digits remains: "12345" gets one before
        // index 2 and becomes "12,345". The test on i keeps "123" from starting with one.
        if (i > 0 && (n - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string magnitude_with_commas(std::uint64_t magnitude) { return group_digits(std::to_string(magnitude)); }

// Negating in unsigned arithmetic also covers the smallest 64-bit value, whose positive
// counterpart does not fit the signed type.
std::uint64_t magnitude(std::int64_t value) {
    return value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

// Projects p onto the line and clamps the foot to the segment: for p (5, 4) and a segment from (0,
// 0) to (2, 0), t is 2.5, cut to 1, and the distance is hypot(3, 4) = 5. A segment of zero length
// is measured as its point a.
double distance_to_segment(Point p, Point a, Point b) {
    const double dx = b.first - a.first;
    const double dy = b.second - a.second;
    const double length2 = dx * dx + dy * dy;
    double t = 0.0;
    if (length2 > 0.0) {
        t = ((p.first - a.first) * dx + (p.second - a.second) * dy) / length2;
        t = std::clamp(t, 0.0, 1.0);
    }
    return std::hypot(p.first - (a.first + t * dx), p.second - (a.second + t * dy));
}

// The score of a zone around or near the pointer, or nothing.
std::optional<double> zone_score(const MapItem& item, const View& view, double width, double height, double px,
                                 double py, double tolerance) {
    bool inside = false;
    double edge = 0.0;
    double size = 0.0;
    if (item.kind == ItemKind::zone_circle) {
        const auto [cx, cy] = to_screen(view, width, height, item.x, item.y);
        const double d = std::hypot(px - cx, py - cy);
        // The pointer and the tolerance are in pixels, so the radius is converted to pixels as
        // well.
        const double r = item.radius * view.scale;
        inside = d <= r;
        edge = std::abs(d - r);
        size = r;
    } else {
        if (item.vertices.empty()) return std::nullopt;
        std::vector<Point> ring;
        ring.reserve(item.vertices.size());
        for (const auto& [x, y] : item.vertices) ring.push_back(to_screen(view, width, height, x, y));
        edge = std::numeric_limits<double>::infinity();
        double area2 = 0.0;
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const Point a = ring[i];
            const Point b = ring[(i + 1) % ring.size()];
            // Even-odd test with a ray to the right: each edge crossing it flips `inside`.
            // Counting only one end as above makes a shared vertex count once and skips level
            // edges, whose division would be by zero.
            if ((a.second > py) != (b.second > py)) {
                const double at = a.first + (py - a.second) * (b.first - a.first) / (b.second - a.second);
                if (px < at) inside = !inside;
            }
            edge = std::min(edge, distance_to_segment({px, py}, a, b));
            // Shoelace sum, twice the signed area; the sign depends on the direction of the
            // vertices, so it is dropped below.
            area2 += a.first * b.second - b.first * a.second;
        }
        // The root turns the area into a length comparable with a circle's radius: a square of 30
        // by 30 pixels has size 30.
        size = std::sqrt(std::abs(area2) / 2.0);
    }
    // Written as a negation so that a NaN distance is rejected too.
    if (!inside && !(edge <= tolerance)) return std::nullopt;
    // A marker scores at most the tolerance, so the added 1 puts every zone behind it. With
    // tolerance 6, a zone of size 30 scores 37 around the pointer and 41 when its edge is 4 pixels
    // away.
    return tolerance + 1.0 + size + (inside ? 0.0 : edge);
}

}  // namespace

std::optional<std::string_view> coalition_colour(std::string_view side) { return look_up(COALITION_COLOURS, side); }

std::string_view to_text(ItemKind kind) {
    switch (kind) {
        case ItemKind::group: return "group";
        case ItemKind::static_: return "static";
        case ItemKind::bullseye: return "bullseye";
        case ItemKind::mark: return "mark";
        case ItemKind::zone_circle: return "zone_circle";
        case ItemKind::zone_quad: return "zone_quad";
    }
    // Reached only by a value outside the enumeration.
    return "group";
}

bool is_point_kind(ItemKind kind) { return std::find(POINT_KINDS.begin(), POINT_KINDS.end(), kind) != POINT_KINDS.end(); }

bool is_zone_kind(ItemKind kind) { return std::find(ZONE_KINDS.begin(), ZONE_KINDS.end(), kind) != ZONE_KINDS.end(); }

// ---------------------------------------------------------------------------
// The view

double clamp_scale(double scale) { return std::clamp(scale, MIN_SCALE, MAX_SCALE); }

// The axes swap: north (x) drives the vertical and is subtracted, as canvas y grows downward. At
// scale 0.1 centred on (0, 0), an 800 by 600 canvas puts (1000, 500) at (450, 200).
Point to_screen(const View& view, double width, double height, double x, double y) {
    return {width / 2 + (y - view.centre_y) * view.scale, height / 2 - (x - view.centre_x) * view.scale};
}

// Exact inverse of to_screen up to rounding; zoom_at relies on that, so change both together. The
// scale must not be zero.
Point to_world(const View& view, double width, double height, double px, double py) {
    return {view.centre_x - (py - height / 2) / view.scale, view.centre_y + (px - width / 2) / view.scale};
}

// The canvas height spans mission x and its width mission y: 600 pixels at scale 0.1 reach 3000 m
// north and south of the centre.
Box visible_rect(const View& view, double width, double height) {
    const double half_x = height / (2 * view.scale);
    const double half_y = width / (2 * view.scale);
    return {view.centre_x - half_x, view.centre_y - half_y, view.centre_x + half_x, view.centre_y + half_y};
}

View zoom_at(const View& view, double width, double height, double px, double py, double factor) {
    const auto [wx, wy] = to_world(view, width, height, px, py);
    View out;
    out.scale = clamp_scale(view.scale * factor);
    // Solves to_screen for the centre that puts (wx, wy) back under the pointer. It uses the
    // clamped scale, not `factor`, so the point holds still even at the limits.
    out.centre_x = wx + (py - height / 2) / out.scale;
    out.centre_y = wy - (px - width / 2) / out.scale;
    return out;
}

// The centre moves against the content: 50 pixels to the right at scale 0.1 lower centre_y by 500
// m, and a move down raises centre_x.
View pan(const View& view, double dx, double dy) {
    return {view.scale, view.centre_x + dy / view.scale, view.centre_y - dx / view.scale};
}

View fit(const std::optional<Box>& bounds, double width, double height, double margin) {
    if (!bounds) return View{};
    // The minimum span gives a single point a finite scale instead of a division by zero.
    const double span_x = std::max(bounds->max_x - bounds->min_x, MIN_SPAN_M);
    const double span_y = std::max(bounds->max_y - bounds->min_y, MIN_SPAN_M);
    // A canvas smaller than its margins still yields a positive size, and so a positive scale.
    const double usable_w = std::max(width - 2 * margin, 1.0);
    const double usable_h = std::max(height - 2 * margin, 1.0);
    View out;
    // The tighter axis decides: 10,000 m each way on 800 by 600 with margin 40 gives min(520, 720)
    // / 10,000 = 0.052.
    out.scale = clamp_scale(std::min(usable_h / span_x, usable_w / span_y));
    out.centre_x = (bounds->min_x + bounds->max_x) / 2;
    out.centre_y = (bounds->min_y + bounds->max_y) / 2;
    return out;
}

// The lowest score wins, a marker's being its distance in pixels. The result points into `items`,
// so it lasts no longer than they do.
const MapItem* hit_test(std::span<const MapItem> items, const View& view, double width, double height, double px,
                        double py, double tolerance) {
    const MapItem* best = nullptr;
    double best_score = 0.0;
    for (const MapItem& item : items) {
        std::optional<double> score;
        if (is_point_kind(item.kind)) {
            const auto [mx, my] = to_screen(view, width, height, item.x, item.y);
            const double d = std::hypot(px - mx, py - my);
            if (d <= tolerance) score = d;
        } else if (is_zone_kind(item.kind)) {
            score = zone_score(item, view, width, height, px, py, tolerance);
        }
        // The strict comparison leaves a tie with the earlier item.
        if (score && (best == nullptr || *score < best_score)) {
            best = &item;
            best_score = *score;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------
// Formatters

double nice_length(double metres) {
    if (!std::isfinite(metres) || metres <= 0) return 1.0;
    const double e = std::floor(std::log10(metres));
    // For 350, e is 2; 500 is too long and 200 fits. The second power covers a logarithm rounded
    // up: just below 1000 it may give 3, where even 1000 is too long, and then 500 is found.
    for (const double power : {e, e - 1}) {
        const double base = std::pow(10.0, power);
        for (const double mantissa : {5.0, 2.0, 1.0}) {
            const double candidate = mantissa * base;
            if (candidate <= metres) return candidate;
        }
    }
    return 1.0;
}

std::string format_length(double metres) {
    // The unit is chosen before rounding, so 999.9996 reads "1,000 m".
    const bool km = metres >= 1000;
    const double value = km ? metres / 1000 : metres;
    if (!std::isfinite(value)) return km ? "inf km" : "nan m";
    // The first call only measures the text, since a large value has no fixed length; the second
    // writes it.
    const int size = std::snprintf(nullptr, 0, "%.3f", value);
    std::string fixed(static_cast<std::size_t>(size), '\0');
    std::snprintf(fixed.data(), fixed.size() + 1, "%.3f", value);
    std::string sign;
    // The sign is taken off first because group_digits counts every character as a digit and would
    // turn "-123" into "-,123".
    if (!fixed.empty() && fixed[0] == '-') {
        sign = "-";
        fixed.erase(0, 1);
    }
    const std::size_t point = fixed.find('.');
    std::string whole = fixed.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : fixed.substr(point + 1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    std::string out = sign + group_digits(whole);
    if (!fraction.empty()) out += "." + fraction;
    return out + (km ? " km" : " m");
}

std::pair<std::int64_t, std::int64_t> drag_offset(const View& view, Point start, Point end) {
    // Canvas y grows downward, so a drag up is north: from (100, 200) to (150, 80) at scale 0.1
    // gives 1200 north and 500 east.
    const double north = (start.second - end.second) / view.scale;
    const double east = (end.first - start.first) / view.scale;
    return {round_even(north), round_even(east)};
}

std::string format_offset(std::int64_t north, std::int64_t east) {
    const auto part = [](std::int64_t value) {
        // Zero takes a plus. The minus is the typographic character, unlike the ASCII hyphen of
        // with_commas.
        return std::string(value < 0 ? "−" : "+") + magnitude_with_commas(magnitude(value)) + " m";
    };
    return "北 " + part(north) + " · 東 " + part(east);
}

std::string with_commas(std::int64_t value) {
    return std::string(value < 0 ? "-" : "") + magnitude_with_commas(magnitude(value));
}

std::string zone_label(const MapItem& item) {
    std::string shape = "多角形";
    if (item.kind == ItemKind::zone_circle) {
        shape = "円";
    } else if (item.vertices.size() == 4) {
        // Any other number of vertices, a triangle's included, keeps the general polygon word.
        shape = "四角形";
    }
    const std::string identifier = item.zone_id ? "ID " + std::to_string(*item.zone_id) : std::string("ID 不明");
    return "ゾーン（" + shape + "）" + identifier;
}

std::string describe_item(const MapItem& item) {
    const std::string side = side_name(item.coalition);
    const std::string label = text::to_utf8(item.label);
    // A name shown from the dictionary tells its key, as the group list does.
    const std::string key = item.name_key.empty() ? std::string() : "\n辞書キー: " + text::to_utf8(item.name_key);
    switch (item.kind) {
        case ItemKind::group: {
            // A category the table does not know is shown as stored.
            const std::string category(look_up(CATEGORY_NAMES, item.category).value_or(item.category));
            return "グループ「" + label + "」\n" + category + " · " + side + " · ユニット数 " +
                   std::to_string(item.units) + key;
        }
        case ItemKind::static_:
            return "スタティック「" + label + "」\n" + side + " · ユニット数 " + std::to_string(item.units) + key;
        case ItemKind::bullseye: return "ブルズアイ（" + side + "）";
        case ItemKind::mark: return label;
        case ItemKind::zone_circle:
        case ItemKind::zone_quad: return zone_label(item);
    }
    return label;
}

}  // namespace quorvane::map_view

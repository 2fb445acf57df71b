// The Web Mercator tile arithmetic, tile addresses and the freshness of a
// fetched tile.
#include "quorvane/core/map/map_tiles.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "quorvane/core/map/map_tiles_internal.hpp"

namespace quorvane::map_tiles {

namespace {

// Places a latitude and longitude in the tile image, picks the zoom for a view, and works out
// until when a fetched tile may be used. The freshness path starts in `expiry`, which tries
// Cache-Control, then hands the Expires text to `parse_http_date`, and otherwise adds a fixed
// period to `now`. The date parser cuts the text into tokens, picks one of three layouts from the
// first token and the token count, and passes each field to a small helper. A helper answers bad
// input with an empty optional instead of throwing, so one bad field rejects the whole date.
// Nothing here keeps state between calls.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// HTTP's optional white space (spaces and tabs, no line ends as in
// text::trim_blanks), or the bytes `chars`.
std::string_view trim(std::string_view s, std::string_view chars = " \t") {
    const std::size_t first = s.find_first_not_of(chars);
    // Must come before the `substr` below, which would throw for a start of npos. Once one byte to
    // keep is found, `last` is valid too.
    if (first == std::string_view::npos) return {};
    const std::size_t last = s.find_last_not_of(chars);
    return s.substr(first, last - first + 1);
}

// Changes ASCII letters only and ignores the locale; other bytes pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A whole number with an optional sign, as a double (very long numbers only
// lose precision, never overflow into undefined behaviour).
std::optional<double> whole_number(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // A sign with no digits after it is not a number.
    if (s.empty()) return std::nullopt;
    double value = 0.0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10.0 + (c - '0');
    }
    return negative ? -value : value;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end.
    y -= m <= 2 ? 1 : 0;
    // Rounds down for negative years too: -1 gives era -1, where plain division would give 0 and a
    // negative `yoe`.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Months run from March = 0 to February = 11. For 6 November this is (153 * 8 + 2) / 5 + 6 - 1
    // = 250.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 is the day count from 0000-03-01 to
    // 1970-01-01. 1994-11-06 gives 4 * 146097 + 144155 - 719468 = 9075.
    return era * 146097 + doe - 719468;
}

int days_in_month(std::int64_t y, int m) {
    static constexpr std::array<int, 12> DAYS = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // `m` must be 1 to 12, since it indexes the table unchecked.
    return m == 2 && leap ? 29 : DAYS[static_cast<std::size_t>(m - 1)];
}

std::optional<int> month_number(std::string_view name) {
    static constexpr std::array<std::string_view, 12> MONTHS = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                "jul", "aug", "sep", "oct", "nov", "dec"};
    if (name.size() < 3) return std::nullopt;
    for (std::size_t i = 0; i < MONTHS.size(); ++i) {
        // Compares the first three letters only, so "November" matches as well; a caller that
        // wants the short form must check the length itself.
        if (equal_ignoring_case(name.substr(0, 3), MONTHS[i])) return static_cast<int>(i + 1);
    }
    return std::nullopt;
}

bool is_weekday(std::string_view name) {
    static constexpr std::array<std::string_view, 7> DAYS = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    if (name.size() < 3) return false;
    for (const std::string_view day : DAYS) {
        if (equal_ignoring_case(name.substr(0, 3), day)) return true;
    }
    return false;
}

std::optional<int> small_number(std::string_view s, std::size_t max_digits) {
    // The digit limit also keeps the `int` sum below from overflowing; the callers here pass 2 or
    // 4.
    if (s.empty() || s.size() > max_digits) return std::nullopt;
    int value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "08:49:37" (seconds optional) to seconds of the day.
std::optional<int> time_of_day(std::string_view s) {
    std::array<int, 3> parts = {0, 0, 0};
    std::size_t count = 0;
    while (count < 3) {
        const std::size_t colon = s.find(':');
        const std::optional<int> n = small_number(s.substr(0, colon), 2);
        if (!n) return std::nullopt;
        parts[count++] = *n;
        if (colon == std::string_view::npos) break;
        s.remove_prefix(colon + 1);
        // A colon after the third field means more text follows, so the time is refused.
        if (count == 3) return std::nullopt;
    }
    // Second 60 is let through for leap seconds; 23:59:60 gives 86400, the first second of the
    // next day.
    if (count < 2 || parts[0] > 23 || parts[1] > 59 || parts[2] > 60) return std::nullopt;
    return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

// The zone's offset east of UTC in seconds.
std::optional<int> zone_offset(std::string_view zone) {
    static constexpr std::array<std::pair<std::string_view, int>, 12> NAMED = {{
        {"gmt", 0}, {"ut", 0}, {"utc", 0}, {"z", 0},
        {"est", -5}, {"edt", -4}, {"cst", -6}, {"cdt", -5},
        {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7},
    }};
    for (const auto& [name, hours] : NAMED) {
        if (equal_ignoring_case(zone, name)) return hours * 3600;
    }
    if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
        const std::optional<int> hh = small_number(zone.substr(1, 2), 2);
        const std::optional<int> mm = small_number(zone.substr(3, 2), 2);
        if (!hh || !mm || *mm > 59) return std::nullopt;
        // "+0130" gives 5400, and "-0130" gives -5400.
        const int offset = *hh * 3600 + *mm * 60;
        return zone[0] == '-' ? -offset : offset;
    }
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tile arithmetic

std::pair<double, double> global_pixel(double lat, double lon, int zoom) {
    const double size = static_cast<double>(TILE) * std::ldexp(1.0, zoom);
    // Towards the poles the tangent and 1 / cos below grow without bound; the limit keeps `y`
    // finite.
    const double clamped = std::clamp(lat, -MAX_LATITUDE, MAX_LATITUDE);
    const double phi = clamped * std::numbers::pi / 180.0;
    const double x = (lon + 180.0) / 360.0 * size;
    // `y` grows southwards from the north edge. On the equator the logarithm is 0, so `y` is half
    // the size: 128 at zoom 0.
    const double y = (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / std::numbers::pi) / 2.0 * size;
    return {x, y};
}

int choose_zoom(double metres_per_pixel, double lat) {
    // Written as a negation so that NaN is caught here too.
    if (!(metres_per_pixel > 0.0)) return MAX_ZOOM;
    const double tile_pixel = EARTH_CIRCUMFERENCE * std::cos(lat * std::numbers::pi / 180.0) / TILE;
    // A tile pixel halves in ground size with each zoom, so the base-2 logarithm of the ratio is
    // the zoom. At the equator, 156543 m against 10 m per pixel gives 13.93, hence 14.
    const double zoom = std::nearbyint(std::log2(tile_pixel / metres_per_pixel));
    // NaN would pass through the clamp, and converting it to `int` is undefined.
    if (std::isnan(zoom)) return 0;
    return static_cast<int>(std::clamp(zoom, 0.0, static_cast<double>(MAX_ZOOM)));
}

std::string tile_url(const TileKey& key) {
    return "https://" + std::string(HOST) + "/" + std::to_string(key.zoom) + "/" + std::to_string(key.x) + "/" +
           std::to_string(key.y) + ".png";
}

double expiry(const Headers& headers, double now) {
    if (const auto found = headers.find("cache-control"); found != headers.end()) {
        std::string_view rest = found->second;
        for (;;) {
            const std::size_t comma = rest.find(',');
            const std::string_view part = trim(rest.substr(0, comma));
            const std::size_t equals = part.find('=');
            // Without an equals sign `equals` is npos, and the whole directive is compared as the
            // name.
            if (equal_ignoring_case(part.substr(0, equals), "max-age")) {
                const std::string_view value =
                    equals == std::string_view::npos ? std::string_view() : trim(part.substr(equals + 1), " \t\"");
                const std::optional<double> seconds = whole_number(value);
                // The first readable max-age wins over Expires. A negative one counts as 0, so the
                // tile expires at `now`.
                if (seconds) return now + std::max(*seconds, 0.0);
                // An unreadable max-age ends the search, and Expires is tried next.
                break;
            }
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    if (const auto found = headers.find("expires"); found != headers.end()) {
        if (const std::optional<double> when = detail::parse_http_date(found->second)) return *when;
    }
    return now + DEFAULT_FRESH_SECONDS;
}

TileRequestError::TileRequestError(std::error_code code) : std::system_error(code, "tile request failed") {}

namespace detail {

std::optional<double> parse_http_date(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_blank(text[i]) || text[i] == ',') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && !is_blank(text[j]) && text[j] != ',') ++j;
        // The tokens are views into `text`, with runs of blanks and commas skipped, so the double
        // space in "Nov  6" adds no empty token.
        tokens.push_back(text.substr(i, j - i));
        i = j;
    }
    // The weekday is dropped without being checked against the date, so each layout below starts
    // at its date.
    if (!tokens.empty() && is_weekday(tokens.front()) && !month_number(tokens.front())) {
        tokens.erase(tokens.begin());
    }
    std::optional<int> day;
    std::optional<int> month;
    std::optional<int> year;
    std::optional<int> seconds;
    // Stands when the text names no zone, as in the asctime layout.
    std::string_view zone = "GMT";
    if (tokens.size() >= 4 && month_number(tokens[0])) {
        // asctime: "Nov  6 08:49:37 1994"
        month = month_number(tokens[0]);
        day = small_number(tokens[1], 2);
        seconds = time_of_day(tokens[2]);
        year = small_number(tokens[3], 4);
        if (tokens.size() == 5) zone = tokens[4];
        if (tokens.size() > 5) return std::nullopt;
    } else if (!tokens.empty() && tokens[0].find('-') != std::string_view::npos) {
        // RFC 850: "06-Nov-94 08:49:37 GMT"
        const std::string_view date = tokens[0];
        const std::size_t a = date.find('-');
        const std::size_t b = date.find('-', a + 1);
        if (b == std::string_view::npos || tokens.size() < 2 || tokens.size() > 3) return std::nullopt;
        day = small_number(date.substr(0, a), 2);
        month = month_number(date.substr(a + 1, b - a - 1));
        // `month_number` looks at three letters only, so this check refuses a longer month name.
        if (date.substr(a + 1, b - a - 1).size() != 3) return std::nullopt;
        year = small_number(date.substr(b + 1), 4);
        seconds = time_of_day(tokens[1]);
        if (tokens.size() == 3) zone = tokens[2];
    } else if (tokens.size() >= 4 && tokens.size() <= 5) {
        // IMF-fixdate: "06 Nov 1994 08:49:37 GMT"
        day = small_number(tokens[0], 2);
        month = month_number(tokens[1]);
        if (tokens[1].size() != 3) return std::nullopt;
        year = small_number(tokens[2], 4);
        seconds = time_of_day(tokens[3]);
        if (tokens.size() == 5) zone = tokens[4];
    } else {
        return std::nullopt;
    }
    const std::optional<int> offset = zone_offset(zone);
    // Must precede the day check, which reads the optionals and needs a month from 1 to 12.
    if (!day || !month || !year || !seconds || !offset) return std::nullopt;
    int full_year = *year;
    // Two-digit years fall in 1969 to 2068: 94 becomes 1994 and 68 becomes 2068. The leap year
    // test below needs the full year.
    if (full_year < 100) full_year += full_year > 68 ? 1900 : 2000;
    if (*day < 1 || *day > days_in_month(full_year, *month)) return std::nullopt;
    const std::int64_t days = days_from_civil(full_year, *month, *day);
    // East of UTC local time runs ahead, so the offset is subtracted. "06 Nov 1994 08:49:37 GMT"
    // gives 9075 * 86400 + 31777 = 784111777; with "+0100" it is 3600 less.
    return static_cast<double>(days * 86400 + *seconds - *offset);
}

}  // namespace detail

}  // namespace quorvane::map_tiles

// The text side of the terrain reader: comment blanking, table elements,
// short-string values and the strict patterns of beacons and towns. The
// installation's files call functions, so they are not table literals; they
// are read by fixed patterns, and whatever does not match is skipped.
#include <array>
#include <cmath>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>

#include "quorvane/core/base/floats.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/map/geo.hpp"
#include "quorvane/core/map/geo_internal.hpp"

namespace quorvane::geo {

namespace detail {

namespace {

// How far ahead a long bracket is looked for.
constexpr std::size_t BRACKET_LOOKAHEAD = 64;

// A carriage return counts as a break on its own, so in a file with CR LF line ends a `--` comment
// stops before the CR and `blank` leaves both characters where they were.
bool is_line_break(char c) { return c == '\n' || c == '\r'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Only ASCII letters, digits and the underscore count. A byte of a multi-byte UTF-8 character is
// no word character, so a key right behind one still passes the boundary test of `key_at`.
bool is_word(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The level of a long bracket opening at `at` (`[`, `=`s, `[`) within
// `limit` characters from `window_start`, or -1.
int long_bracket_level(std::string_view text, std::size_t at, std::size_t window_start) {
    // The window bounds the work spent on one bracket, however many `=` follow it. It is counted
    // from `window_start`, which for a comment is its first dash, so the highest level found is 62
    // for a bare bracket and 60 behind two dashes.
    const std::size_t end = std::min(text.size(), window_start + BRACKET_LOOKAHEAD);
    if (at >= end || text[at] != '[') return -1;
    std::size_t i = at + 1;
    while (i < end && text[i] == '=') ++i;
    if (i < end && text[i] == '[') return static_cast<int>(i - at - 1);
    return -1;
}

// The index just past the close of a long bracket of `level` searched from
// `from`, or the end of the text.
std::size_t long_bracket_end(std::string_view text, std::size_t from, int level) {
    // The close has to repeat the level of the opening: level 0 gives `]]` and level 2 gives
    // `]==]`, so a `]]` inside a level 2 bracket does not end it.
    std::string close = "]";
    close.append(static_cast<std::size_t>(level), '=');
    close += ']';
    const std::size_t found = text.find(close, from);
    // An unclosed bracket reaches to the end of the text, so `_blank_comments` blanks everything
    // after it.
    return found == std::string_view::npos ? text.size() : found + close.size();
}

// Overwrites in place and spares the line breaks: the length, the offsets and the line starts that
// `_table_elements` searches from stay those of the original text.
void blank(std::string& out, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (!is_line_break(out[i])) out[i] = ' ';
    }
}

void skip_spaces(std::string_view text, std::size_t& i) {
    while (i < text.size() && is_space(text[i])) ++i;
}

// `take`, `take_word`, `take_number` and the quoted readers move `i` past what they matched and
// leave it alone when they fail, so a caller can try an optional piece and carry on from the same
// place.
bool take(std::string_view text, std::size_t& i, char c) {
    if (i < text.size() && text[i] == c) {
        ++i;
        return true;
    }
    return false;
}

// No boundary is tested behind the word. The callers ask for `=` next where a longer name has to
// be turned away: `latitudes = 1` passes here for `latitude` and then fails at the `s`. `i` may
// equal the text size, but `substr` throws beyond it.
bool take_word(std::string_view text, std::size_t& i, std::string_view word) {
    if (text.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
}

// A number of the patterns at `i`: optional sign, digits with an optional
// fraction or a fraction alone, optional exponent; not followed by a word
// character or a point (so hexadecimal, `inf` and `nan` never match).
std::optional<double> take_number(std::string_view text, std::size_t& i) {
    // `j` runs ahead and `i` is set only at the very end, so a refused number consumes nothing,
    // not even its sign.
    std::size_t j = i;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const std::size_t int_start = j;
    while (j < text.size() && is_digit(text[j])) ++j;
    const bool int_digits = j > int_start;
    bool frac_digits = false;
    if (j < text.size() && text[j] == '.') {
        std::size_t k = j + 1;
        while (k < text.size() && is_digit(text[k])) ++k;
        frac_digits = k > j + 1;
        // `12.` and `.5` both count as numbers. A lone point leaves `j` where it was and is
        // refused below for having no digits on either side.
        if (int_digits || frac_digits) j = k;
    }
    if (!int_digits && !frac_digits) return std::nullopt;
    if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
        std::size_t k = j + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
        const std::size_t exp_start = k;
        while (k < text.size() && is_digit(text[k])) ++k;
        // Without exponent digits `j` stays on the `e`, and the check for a trailing word
        // character then refuses the whole number: `1e5` is read, `1e` is not.
        if (k > exp_start) j = k;
    }
    // Refusing here keeps a prefix from passing for the number: `0x1F` would otherwise be read as
    // 0, and `1.2.3` as 1.2.
    if (j < text.size() && (is_word(text[j]) || text[j] == '.')) return std::nullopt;
    const floats::ReadResult read = floats::read_decimal(text.substr(i, j - i));
    // Only a malformed status is refused; with another status the value is passed on as it came,
    // which is why `parse_beacons` tests its coordinates for finiteness itself.
    if (read.status == floats::ReadStatus::malformed) return std::nullopt;
    i = j;
    return read.value;
}

// The end of a short string opening at `at` (one past its closing quote), a
// line break ending it (the break not included), or the end of the text.
std::size_t short_string_end(std::string_view text, std::size_t at) {
    const char quote = text[at];
    std::size_t i = at + 1;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\\') {
            // Steps over the escaped character whatever it is, so `\"` does not close the string
            // and a backslash before a line break carries it onto the next line. A backslash at
            // the very end moves `i` past the text, and the loop then ends with the text size.
            i += 2;
            continue;
        }
        if (c == quote) return i + 1;
        if (is_line_break(c)) return i;
        ++i;
    }
    return text.size();
}

// A quoted string on one line at `i` (either quote unless `quote` is given),
// backslash escapes allowed, no line break inside: its body.
std::optional<std::string_view> take_quoted(std::string_view text, std::size_t& i, char only = 0) {
    if (i >= text.size()) return std::nullopt;
    const char quote = text[i];
    if (quote != '\'' && quote != '"') return std::nullopt;
    if (only != 0 && quote != only) return std::nullopt;
    std::size_t j = i + 1;
    while (j < text.size()) {
        const char c = text[j];
        if (c == '\\') {
            // An escaped line break is refused too, so a value read here lies on one line of the
            // source.
            if (j + 1 >= text.size() || is_line_break(text[j + 1])) return std::nullopt;
            j += 2;
            continue;
        }
        if (c == quote) {
            // The body is a view into `text` with its escapes still in place; `_lua_string`
            // decodes it, and the view is good only as long as the buffer behind `text`.
            const std::string_view body = text.substr(i + 1, j - i - 1);
            i = j + 1;
            return body;
        }
        if (is_line_break(c)) return std::nullopt;
        ++j;
    }
    return std::nullopt;
}

// A double-quoted string at `i` whose body may hold line breaks, a backslash
// escaping any character but a line feed: its body.
std::optional<std::string_view> take_quoted_multiline(std::string_view text, std::size_t& i) {
    if (i >= text.size() || text[i] != '"') return std::nullopt;
    std::size_t j = i + 1;
    while (j < text.size()) {
        const char c = text[j];
        if (c == '\\') {
            if (j + 1 >= text.size() || text[j + 1] == '\n') return std::nullopt;
            j += 2;
            continue;
        }
        if (c == '"') {
            const std::string_view body = text.substr(i + 1, j - i - 1);
            i = j + 1;
            return body;
        }
        ++j;
    }
    return std::nullopt;
}

// Whether `key` stands at `at` after a word boundary.
bool key_at(std::string_view text, std::size_t at, std::string_view key) {
    if (text.substr(at, key.size()) != key) return false;
    // The underscore is a word character, so `type` is not found inside `my_type`. Only the left
    // side is tested; what follows the key is for the matcher to judge.
    return at == 0 || !is_word(text[at - 1]);
}

// Every place where `key` stands after a word boundary, from the left, until
// `match` (given the index after the key) succeeds.
template <class Match>
auto search_key(std::string_view text, std::string_view key, Match match) -> decltype(match(std::size_t{})) {
    // A failed match does not end the search. For `position` in `positionGeo = {...}, position =
    // {1, 2, 3}` the first hit fails at the `G`, and the search moves on to the second.
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        if (!key_at(text, at, key)) continue;
        if (auto found = match(at + key.size())) return found;
    }
    return {};
}

}  // namespace

// Returns a copy of the same length in which comments and long bracket strings are spaces. One
// pass from the left decides which construct a character belongs to, so a quote inside a comment
// opens no string and dashes inside a string open no comment.
std::string _blank_comments(std::string_view text) {
    std::string out(text);
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '[') {
            // A bracket without a level, such as the one in `["key"]`, is stepped over and kept;
            // `parse_towns` finds its entries by these.
            const int level = long_bracket_level(text, i, i);
            if (level >= 0) {
                const std::size_t end = long_bracket_end(text, i + static_cast<std::size_t>(level) + 2, level);
                blank(out, i, end);
                i = end;
            } else {
                ++i;
            }
        } else if (c == '\'' || c == '"') {
            // Short strings are skipped but not blanked, since names and callsigns are read from
            // them later.
            i = short_string_end(text, i);
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            const int level = long_bracket_level(text, i + 2, i);
            std::size_t end;
            if (level >= 0) {
                end = long_bracket_end(text, i + 2 + static_cast<std::size_t>(level) + 2, level);
            } else {
                end = i + 2;
                while (end < text.size() && !is_line_break(text[end])) ++end;
            }
            blank(out, i, end);
            i = end;
        } else {
            ++i;
        }
    }
    return out;
}

// Finds the first line that begins, after blanks, with `name = {` and returns the inside of each
// brace group directly within that table. The results are views into `blanked`, which has to
// outlive them. The input must already be blanked, or a brace in a comment would upset the depth
// count.
std::vector<std::string_view> _table_elements(std::string_view blanked, std::string_view name) {
    std::vector<std::string_view> out;
    std::size_t open = std::string_view::npos;
    for (std::size_t line = 0; line <= blanked.size();) {
        // Only the blanks of this line: a line start that looked past the
        // line breaks would rescan every blank line after it, and a long
        // blanked comment would make the search quadratic.
        std::size_t i = line;
        while (i < blanked.size() && is_space(blanked[i]) && blanked[i] != '\n') ++i;
        if (take_word(blanked, i, name)) {
            // From here on line breaks may be skipped as well, so the `=` and the brace can stand
            // on later lines than the name.
            skip_spaces(blanked, i);
            if (take(blanked, i, '=')) {
                skip_spaces(blanked, i);
                if (take(blanked, i, '{')) {
                    open = i;
                    break;
                }
            }
        }
        const std::size_t next = blanked.find('\n', line);
        if (next == std::string_view::npos) break;
        line = next + 1;
    }
    if (open == std::string_view::npos) return out;
    int depth = 1;
    std::size_t start = 0;
    std::size_t i = open;
    while (i < blanked.size()) {
        const char c = blanked[i];
        if (c == '\'' || c == '"') {
            // Strings are jumped whole, so a brace inside a name does not change the depth.
            i = short_string_end(blanked, i);
            continue;
        }
        if (c == '{') {
            ++depth;
            // Depth 1 is the table itself and depth 2 one element; deeper braces stay part of the
            // element's text. `{ {a = {1}}, {b = 2} }` yields `a = {1}` and `b = 2`.
            if (depth == 2) start = i + 1;
        } else if (c == '}') {
            // An element is stored only at its closing brace, so one that the text cuts off is
            // dropped while those before it are kept.
            if (depth == 2) out.push_back(blanked.substr(start, i - start));
            --depth;
            if (depth == 0) break;
        }
        ++i;
    }
    return out;
}

// Collects bytes first and decodes them as UTF-8 at the end, because one character may be spread
// over several escapes: `\195\169` is two bytes but a single accented letter.
Text _lua_string(std::string_view body) {
    std::string bytes;
    bytes.reserve(body.size());
    std::size_t i = 0;
    while (i < body.size()) {
        const char c = body[i];
        if (c != '\\' || i + 1 >= body.size()) {
            bytes += c;
            ++i;
            continue;
        }
        const char e = body[i + 1];
        if (is_digit(e)) {
            std::size_t j = i + 1;
            // Takes up to three digits, so `\0651` is the byte 65 followed by the character 1.
            int value = 0;
            while (j < body.size() && j < i + 4 && is_digit(body[j])) value = value * 10 + (body[j++] - '0');
            if (value <= 255) {
                bytes += static_cast<char>(value);
            } else {
                // A value above 255 fits no byte; its digits are kept as text without the
                // backslash, so `\300` becomes `300`.
                bytes.append(body.substr(i + 1, j - i - 1));
            }
            i = j;
            continue;
        }
        switch (e) {
            case 'n': bytes += '\n'; break;
            case 't': bytes += '\t'; break;
            case 'r': bytes += '\r'; break;
            case 'a': bytes += '\a'; break;
            case 'b': bytes += '\b'; break;
            case 'f': bytes += '\f'; break;
            case 'v': bytes += '\v'; break;
            case '\n': bytes += '\n'; break;
            // Quotes and the backslash come out as themselves here, and so does an unknown escape:
            // `\q` becomes `q`.
            default: bytes += e; break;
        }
        i += 2;
    }
    return text::from_utf8_replacing(bytes);
}

// Accepts `key = "text"` and `key = _("text")`, with either quote. The field ends at the closing
// quote, so the parenthesis after it is not looked at. An occurrence with another kind of value is
// passed over and the search goes on.
std::optional<Text> _string_field(std::string_view element, std::string_view key) {
    return search_key(element, key, [&](std::size_t i) -> std::optional<Text> {
        skip_spaces(element, i);
        if (!take(element, i, '=')) return std::nullopt;
        skip_spaces(element, i);
        if (take_word(element, i, "_(")) skip_spaces(element, i);
        const auto body = take_quoted(element, i);
        if (!body) return std::nullopt;
        return _lua_string(*body);
    });
}

bool _finite(double value) { return std::isfinite(value); }

}  // namespace detail

namespace {

using namespace detail;

// Both ends are included, so the longitudes -180 and 180 pass alike, and NaN or infinity is
// refused.
bool in_globe(double lat, double lon) {
    return _finite(lat) && _finite(lon) && lat >= -90.0 && lat <= 90.0 && lon >= -180.0 && lon <= 180.0;
}

// `position = { a, b, c }`: the first entry of exactly this shape.
std::optional<std::array<double, 3>> position_of(std::string_view element) {
    return search_key(element, "position", [&](std::size_t i) -> std::optional<std::array<double, 3>> {
        std::array<double, 3> v{};
        skip_spaces(element, i);
        if (!take(element, i, '=')) return std::nullopt;
        skip_spaces(element, i);
        if (!take(element, i, '{')) return std::nullopt;
        for (std::size_t n = 0; n < 3; ++n) {
            skip_spaces(element, i);
            const auto number = take_number(element, i);
            if (!number) return std::nullopt;
            v[n] = *number;
            skip_spaces(element, i);
            // A comma must follow the first two numbers and the closing brace the third, so two or
            // four entries, or a trailing comma, do not match.
            if (!take(element, i, n < 2 ? ',' : '}')) return std::nullopt;
        }
        return v;
    });
}

// `latitude = a, longitude = b` at `i`, whitespace free: (lat, lon).
std::optional<std::pair<double, double>> take_lat_lon(std::string_view text, std::size_t& i) {
    // Unlike the single takes this may leave `i` part of the way on failure. `position_geo_of`
    // works on its own copy of the index, and `parse_towns` restarts from the bracket.
    skip_spaces(text, i);
    if (!take_word(text, i, "latitude")) return std::nullopt;
    skip_spaces(text, i);
    if (!take(text, i, '=')) return std::nullopt;
    skip_spaces(text, i);
    const auto lat = take_number(text, i);
    if (!lat) return std::nullopt;
    skip_spaces(text, i);
    if (!take(text, i, ',')) return std::nullopt;
    skip_spaces(text, i);
    if (!take_word(text, i, "longitude")) return std::nullopt;
    skip_spaces(text, i);
    if (!take(text, i, '=')) return std::nullopt;
    skip_spaces(text, i);
    const auto lon = take_number(text, i);
    if (!lon) return std::nullopt;
    return std::pair{*lat, *lon};
}

// `positionGeo = { latitude = a, longitude = b }`: the first entry of
// exactly this shape.
std::optional<std::pair<double, double>> position_geo_of(std::string_view element) {
    return search_key(element, "positionGeo", [&](std::size_t i) -> std::optional<std::pair<double, double>> {
        skip_spaces(element, i);
        if (!take(element, i, '=')) return std::nullopt;
        skip_spaces(element, i);
        if (!take(element, i, '{')) return std::nullopt;
        const auto lat_lon = take_lat_lon(element, i);
        if (!lat_lon) return std::nullopt;
        skip_spaces(element, i);
        if (!take(element, i, '}')) return std::nullopt;
        return lat_lon;
    });
}

// Reads a bare word, not a string: `type = ABC_1,` gives `ABC_1`, while a quoted value has no word
// character at its start and is passed over. Empty when nothing matches.
Text type_of(std::string_view element) {
    const auto word = search_key(element, "type", [&](std::size_t i) -> std::optional<std::string_view> {
        skip_spaces(element, i);
        if (!take(element, i, '=')) return std::nullopt;
        skip_spaces(element, i);
        const std::size_t start = i;
        while (i < element.size() && is_word(element[i])) ++i;
        if (i == start) return std::nullopt;
        return element.substr(start, i - start);
    });
    return word ? Text(word->begin(), word->end()) : Text{};
}

std::optional<double> frequency_of(std::string_view element) {
    return search_key(element, "frequency", [&](std::size_t i) -> std::optional<double> {
        skip_spaces(element, i);
        if (!take(element, i, '=')) return std::nullopt;
        skip_spaces(element, i);
        return take_number(element, i);
    });
}

}  // namespace

std::vector<Beacon> parse_beacons(std::string_view text) {
    // The elements are views into this string, so it has to live through the loop; what a beacon
    // keeps is copied out of it.
    const std::string blanked = _blank_comments(text);
    std::vector<Beacon> out;
    for (const std::string_view element : _table_elements(blanked, "beacons")) {
        const auto position = position_of(element);
        const auto geo = position_geo_of(element);
        // The two positions are the pair a projection is fitted to, so an element lacking either
        // is skipped. The other fields are optional and fall back to empty or absent.
        if (!position || !geo) continue;
        // The first entry becomes `x` and the third becomes `y`; the middle one has to be a number
        // but is not used.
        const double x = (*position)[0];
        const double z = (*position)[2];
        const auto [lat, lon] = *geo;
        if (!_finite(x) || !_finite(z) || std::fabs(x) > COORDINATE_LIMIT || std::fabs(z) > COORDINATE_LIMIT ||
            !in_globe(lat, lon)) {
            continue;
        }
        Beacon beacon;
        beacon.id = _string_field(element, "beaconId").value_or(Text{});
        beacon.name = _string_field(element, "display_name").value_or(Text{});
        beacon.type = type_of(element);
        beacon.callsign = _string_field(element, "callsign").value_or(Text{});
        beacon.frequency = frequency_of(element);
        beacon.x = x;
        beacon.y = z;
        beacon.lat = lat;
        beacon.lon = lon;
        out.push_back(std::move(beacon));
    }
    return out;
}

// Needs no table name: each `[` is tried as the start of an entry. A failed try costs one bracket
// and a matched one is jumped whole, so broken entries do not hide the good ones after them.
std::vector<Town> parse_towns(std::string_view text) {
    const std::string blanked = _blank_comments(text);
    const std::string_view s = blanked;
    std::vector<Town> out;
    std::size_t from = 0;
    while (from < s.size()) {
        const std::size_t at = s.find('[', from);
        if (at == std::string_view::npos) break;
        // One entry: ["key"] = { latitude = a, longitude = b [, display_name = _("text")]
        std::size_t i = at + 1;
        const auto entry = [&]() -> std::optional<Town> {
            skip_spaces(s, i);
            const auto key = take_quoted_multiline(s, i);
            if (!key) return std::nullopt;
            skip_spaces(s, i);
            if (!take(s, i, ']')) return std::nullopt;
            skip_spaces(s, i);
            if (!take(s, i, '=')) return std::nullopt;
            skip_spaces(s, i);
            if (!take(s, i, '{')) return std::nullopt;
            const auto lat_lon = take_lat_lon(s, i);
            if (!lat_lon) return std::nullopt;
            Town town;
            town.lat = lat_lon->first;
            town.lon = lat_lon->second;
            // The optional display name; the entry ends before it when it
            // does not stand in full.
            std::size_t j = i;
            // Works on the copy `j`; `i` moves only once the closing parenthesis is found, so a
            // half-written name leaves the entry ending after its longitude.
            skip_spaces(s, j);
            std::optional<std::string_view> display;
            if (take(s, j, ',')) {
                skip_spaces(s, j);
                if (take_word(s, j, "display_name")) {
                    skip_spaces(s, j);
                    if (take(s, j, '=')) {
                        skip_spaces(s, j);
                        if (take_word(s, j, "_(")) {
                            skip_spaces(s, j);
                            if (auto body = take_quoted_multiline(s, j)) {
                                skip_spaces(s, j);
                                if (take(s, j, ')')) {
                                    display = body;
                                    i = j;
                                }
                            }
                        }
                    }
                }
            }
            Text name = display ? _lua_string(*display) : Text{};
            // The key stands in when the display name is missing and also when it is there but
            // empty.
            if (name.empty()) name = _lua_string(*key);
            town.name = std::move(name);
            return town;
        }();
        if (!entry) {
            // Resumes just behind this bracket and not where the match stopped, since the real
            // entry may begin inside the text already looked at, as in `[ ["A"] = {`.
            from = at + 1;
            continue;
        }
        // A town off the globe is left out, yet its text is still consumed by the step below.
        if (in_globe(entry->lat, entry->lon)) out.push_back(*entry);
        from = i;
    }
    return out;
}

}  // namespace quorvane::geo

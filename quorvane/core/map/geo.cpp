// The terrain reader: the terrain folders of an installation, the two
// sources of a terrain (beacons and towns), airfields from their beacons and
// the layer that puts them together.
#include "quorvane/core/map/geo.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/base/unicode.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/map/geo_internal.hpp"

namespace quorvane::geo {

namespace detail {

namespace {

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }
bool is_quote(char c) { return c == '\'' || c == '"'; }

// Puts `folder` in place of the first "{folder}" in `pattern` (8 is the length of that marker).
// The pattern must contain it: without it `find` gives npos and `replace` throws
// std::out_of_range.
std::string replace_folder(std::string_view pattern, std::string_view folder) {
    std::string out(pattern);
    const std::size_t at = out.find("{folder}");
    out.replace(at, 8, folder);
    return out;
}

// The value of an id line at `i` (the start of a line), if it is one.
std::optional<std::string> id_line_value(std::string_view s, std::size_t i) {
    // Both lambdas move the shared cursor `i`. `spaces(true)` fails unless it passed over at least
    // one blank, which is what refuses "localself_ID".
    const auto spaces = [&](bool at_least_one) {
        const std::size_t from = i;
        while (i < s.size() && is_space_or_tab(s[i])) ++i;
        return !at_least_one || i > from;
    };
    // Moves the cursor only on a full match, so a failed `word("local")` leaves `i` where
    // `word("[")` can still be tried. `i` stays at or below `s.size()`, which `substr` needs in
    // order not to throw.
    const auto word = [&](std::string_view w) {
        if (s.substr(i, w.size()) != w) return false;
        i += w.size();
        return true;
    };
    // Two forms are accepted, each with optional blanks in front: `local self_ID = "X"` and
    // `["id"] = "X"`. A line that begins any other way is no id line.
    spaces(false);
    if (word("local")) {
        if (!spaces(true) || !word("self_ID")) return std::nullopt;
        spaces(false);
    } else if (word("[")) {
        spaces(false);
        if (i >= s.size() || !is_quote(s[i])) return std::nullopt;
        ++i;
        if (!word("id")) return std::nullopt;
        if (i >= s.size() || !is_quote(s[i])) return std::nullopt;
        ++i;
        spaces(false);
        if (!word("]")) return std::nullopt;
        spaces(false);
    } else {
        return std::nullopt;
    }
    if (!word("=")) return std::nullopt;
    spaces(false);
    if (i >= s.size() || !is_quote(s[i])) return std::nullopt;
    // The value runs to the next quote and must close before the line ends. Nothing after the
    // closing quote is looked at, so a trailing comma, as in `["id"] = "X",`, does no harm.
    const std::size_t start = ++i;
    while (i < s.size() && !is_quote(s[i]) && s[i] != '\n' && s[i] != '\r') ++i;
    // An empty value counts as no id, as does one cut off by a line break or by the end of the
    // text.
    if (i == start || i >= s.size() || !is_quote(s[i])) return std::nullopt;
    return std::string(s.substr(start, i - start));
}

// Digits without their leading zeros ("0" for zeros only).
std::string plain_digits(std::string_view digits) {
    // "007" gives "7" and "000" gives "0". `_airfields` relies on this: its ordering compares
    // lengths first, so "012" and "12" would otherwise become two airfields.
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string("0") : std::string(digits.substr(first));
}

// The airfield number of an id of exactly the form airfield<digits>_<digits>.
std::optional<std::string> airfield_number(const Text& id) {
    // For "airfield12_3" the first digits span 8 to 10, the underscore is at 10 and the tail
    // starts at 11, so the result is "12". "airfield12" fails for want of an underscore and
    // "airfield12_3b" because something follows the tail.
    const std::string_view prefix = "airfield";
    if (id.size() <= prefix.size() || !std::equal(prefix.begin(), prefix.end(), id.begin())) return std::nullopt;
    std::size_t i = prefix.size();
    const std::size_t start = i;
    while (i < id.size() && id[i] >= U'0' && id[i] <= U'9') ++i;
    if (i == start || i >= id.size() || id[i] != U'_') return std::nullopt;
    const std::size_t digits_end = i++;
    const std::size_t tail = i;
    while (i < id.size() && id[i] >= U'0' && id[i] <= U'9') ++i;
    if (i == tail || i != id.size()) return std::nullopt;
    // The range holds only U'0' to U'9', so narrowing each character to char loses nothing.
    return plain_digits(std::string(id.begin() + static_cast<std::ptrdiff_t>(start),
                                    id.begin() + static_cast<std::ptrdiff_t>(digits_end)));
}

bool starts_with(const Text& text, std::u32string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin());
}

// The entries `parse` finds in the source's file under `install` read with
// `cap`; the source takes the read's status and reason, or unparseable for
// `nothing_found` when a text that was read gives no entry, and their count.
template <class Parse>
auto read_source(GeoSource& source, const fs::path& install, std::uint64_t cap, Parse parse,
                 std::string_view nothing_found) {
    SourceText read = _read(install, source.relative, cap);
    // `decltype` only takes the parser's return type and does not call it. When the file could not
    // be read, the entries stay empty and the count is 0.
    decltype(parse(std::string_view())) entries;
    if (read.text) {
        entries = parse(*read.text);
        // Downgrading a readable text without entries means that a source with status ok has at
        // least one entry.
        if (entries.empty()) {
            read.status = SourceStatus::unparseable;
            read.reason = nothing_found;
        }
    }
    source.status = read.status;
    source.reason = read.reason;
    source.count = entries.size();
    return entries;
}

}  // namespace

// Accepts 1 to 64 ASCII letters, digits or underscores. No dot, slash or backslash passes, so an
// accepted name stays a single path component when `replace_folder` puts it into a pattern.
bool is_theatre_name(TextView name) {
    if (name.empty() || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(), [](char32_t c) {
        return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'_';
    });
}

// Turns the outcomes of looking up and reading a file into a status and a reason, platform errors
// included. `text` is set only together with status ok, so callers may test `text` alone.
SourceText _read(const fs::path& root, std::string_view relative, std::uint64_t cap) {
    SourceText out;
    const std::string cap_text = std::to_string(cap);
    platform::CappedRead read;
    try {
        const std::optional<fs::path> path = platform::find_ignoring_case(root, relative);
        if (!path) {
            out.status = SourceStatus::missing;
            out.reason = "file not present in this install";
            return out;
        }
        read = platform::read_capped(*path, cap);
    } catch (const platform::OSError& e) {
        out.status = SourceStatus::error;
        out.reason = e.strerror();
        return out;
    }
    // The file may be reported missing here even though the lookup found it, so both places give
    // the same reason.
    switch (read.status) {
        case platform::CappedStatus::missing:
            out.status = SourceStatus::missing;
            out.reason = "file not present in this install";
            return out;
        case platform::CappedStatus::too_large:
            out.status = SourceStatus::too_large;
            out.reason = "file exceeds " + cap_text + " bytes";
            return out;
        case platform::CappedStatus::grew:
            out.status = SourceStatus::too_large;
            out.reason = "file grew beyond " + cap_text + " bytes while reading";
            return out;
        case platform::CappedStatus::ok:
            break;
    }
    if (text::invalid_utf8_offset(read.bytes)) {
        out.status = SourceStatus::unparseable;
        out.reason = "not UTF-8";
        return out;
    }
    std::string text = std::move(read.bytes);
    // A byte order mark left in place would stand before the first line and keep `id_line_value`
    // from matching there. On a text shorter than three bytes `compare` simply finds a difference.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    out.status = SourceStatus::ok;
    out.text = std::move(text);
    return out;
}

std::vector<std::string> declared_ids(std::string_view entry_text) {
    const std::string blanked = _blank_comments(entry_text);
    std::vector<std::string> ids;
    // Tries each line once from its start, so ids come out in text order and repeats are kept. A
    // last line without a line break is tried too.
    for (std::size_t line = 0; line < blanked.size();) {
        if (auto value = id_line_value(blanked, line)) ids.push_back(std::move(*value));
        const std::size_t next = blanked.find('\n', line);
        if (next == std::string::npos) break;
        line = next + 1;
    }
    return ids;
}

// Lists the terrain folders in name order with the ids each one declares. If the terrains folder
// is absent or cannot be listed, the result is empty and no error is raised.
std::vector<TerrainEntry> _terrain_entries(const fs::path& root, const GeoLimits& limits) {
    std::vector<TerrainEntry> out;
    std::vector<platform::DirectoryEntry> listing;
    try {
        const std::optional<fs::path> folder = platform::find_ignoring_case(root, "Mods/terrains");
        if (!folder) return out;
        listing = platform::list_directory(*folder, platform::FolderLink::followed);
    } catch (const platform::OSError&) {
        return out;
    }
    std::vector<std::pair<Text, const platform::DirectoryEntry*>> names;
    // The pairs point into `listing`, which must not change while `names` is in use.
    for (const platform::DirectoryEntry& entry : listing) names.emplace_back(platform::path_text(entry.name), &entry);
    // Sorting makes both the folder limit below and the first match in `terrain_folder`
    // independent of the order in which the platform lists entries.
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t looked_at = 0;
    const std::uint64_t entry_cap = std::min<std::uint64_t>(limits.max_file_bytes, ENTRY_LIMIT);
    for (const auto& [name, entry] : names) {
        if (!is_theatre_name(name)) continue;
        // Counts every entry with a plain name, before the test for a folder, so files with such
        // names use up the limit too. With a limit of 3, three names are examined and the fourth
        // ends the loop.
        if (looked_at++ == MAX_TERRAIN_FOLDERS) break;
        const bool folder = (entry->status && entry->status->kind == platform::FileKind::directory) ||
                            entry->link_to_directory;
        if (!folder) continue;
        TerrainEntry terrain;
        terrain.folder = text::to_utf8(name);
        const SourceText read = _read(root, replace_folder(ENTRY, terrain.folder), entry_cap);
        // A folder whose entry file cannot be read is still kept, with no ids. `terrain_folder`
        // and `installed_theatres` then go by its folder name.
        if (read.text) terrain.ids = declared_ids(*read.text);
        out.push_back(std::move(terrain));
    }
    return out;
}

// Makes one place per airfield number at the mean of its named beacons. "airfield12_0" at (100,
// 200) and "airfield12_1" at (300, 400) give one airfield at (200, 300) with "2 beacon(s)".
std::vector<Place> _airfields(const std::vector<Beacon>& beacons, const Projection& projection) {
    struct Group {
        Text name;
        double sum_x = 0.0;
        double sum_y = 0.0;
        std::size_t count = 0;
    };
    // Ordered by the airfield number: shorter digit strings first, then by
    // their digits, which is numeric order without a bound.
    const auto numeric = [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    };
    std::map<std::string, Group, decltype(numeric)> groups(numeric);
    for (const Beacon& beacon : beacons) {
        // Nameless beacons are left out of the mean and the count as well, so an airfield with no
        // named beacon gives no place.
        if (beacon.name.empty()) continue;
        const auto number = airfield_number(beacon.id);
        if (!number) continue;
        Group& group = groups[*number];
        // The first beacon in input order names the airfield; later names are ignored.
        if (group.count == 0) group.name = beacon.name;
        group.sum_x += beacon.x;
        group.sum_y += beacon.y;
        ++group.count;
    }
    std::vector<Place> out;
    for (const auto& [number, group] : groups) {
        Place place;
        place.kind = PlaceKind::airfield;
        place.name = group.name;
        // `count` is at least 1, since a group is created only for a beacon that is added to it at
        // once.
        place.x = group.sum_x / static_cast<double>(group.count);
        place.y = group.sum_y / static_cast<double>(group.count);
        // Latitude and longitude are projected from the mean position, so they agree with `x` and
        // `y`; the beacons' own values are not averaged.
        const auto [lat, lon] = projection.to_latlon(place.x, place.y);
        place.lat = lat;
        place.lon = lon;
        place.detail = text::from_utf8(std::to_string(group.count) + " beacon(s); position is their mean");
        out.push_back(std::move(place));
    }
    return out;
}

Place beacon_place(const Beacon& beacon) {
    Place place;
    place.kind = PlaceKind::beacon;
    // Falls back from name to callsign to id, so the place has a name as long as one of the three
    // is filled.
    place.name = !beacon.name.empty() ? beacon.name : !beacon.callsign.empty() ? beacon.callsign : beacon.id;
    place.x = beacon.x;
    place.y = beacon.y;
    place.lat = beacon.lat;
    place.lon = beacon.lon;
    Text type = beacon.type;
    // 12 is the length of the prefix. Callsign "ABC" with type "BEACON_TYPE_VOR" gives the detail
    // "ABC VOR"; without a callsign it is just "VOR".
    if (starts_with(type, U"BEACON_TYPE_")) type.erase(0, 12);
    place.detail = beacon.callsign;
    if (!type.empty()) {
        if (!place.detail.empty()) place.detail += U' ';
        place.detail += type;
    }
    return place;
}

}  // namespace detail

using namespace detail;

// Finds the folder for a theatre by exact, case-sensitive comparison. Declared ids are tried
// across all folders first, so a folder "Gamma" that declares "Alpha" wins for "Alpha" over a
// folder named "Alpha" without ids.
std::optional<Text> terrain_folder(const fs::path& install, TextView theatre, const GeoLimits& limits) {
    const std::vector<TerrainEntry> entries = _terrain_entries(install, limits);
    const std::string wanted = text::to_utf8(theatre);
    for (const TerrainEntry& entry : entries) {
        if (std::find(entry.ids.begin(), entry.ids.end(), wanted) != entry.ids.end()) {
            return text::from_utf8(entry.folder);
        }
    }
    for (const TerrainEntry& entry : entries) {
        // The folder name counts only when no id was found. A folder "Alpha" that declares just
        // "Beta" does not answer to "Alpha".
        if (entry.folder == wanted && entry.ids.empty()) return text::from_utf8(entry.folder);
    }
    return std::nullopt;
}

std::vector<Text> installed_theatres(const fs::path& install, const GeoLimits& limits) {
    // The set merges an id that several folders declare, or that one folder declares twice.
    std::set<Text> names;
    for (const TerrainEntry& entry : _terrain_entries(install, limits)) {
        if (entry.ids.empty()) {
            names.insert(text::from_utf8(entry.folder));
            continue;
        }
        for (const std::string& id : entry.ids) {
            const Text name = text::from_utf8(id);
            // Ids come from file text and need this check; folder names already passed it in
            // `_terrain_entries`.
            if (is_theatre_name(name)) names.insert(name);
        }
    }
    std::vector<std::pair<Text, Text>> keyed;
    // The folded name sorts without regard to case, and the name itself breaks ties, so "Alpha"
    // and "alpha" both stay, in a fixed order.
    for (const Text& name : names) keyed.emplace_back(unicode::case_fold(name), name);
    std::sort(keyed.begin(), keyed.end());
    std::vector<Text> out;
    for (auto& [folded, name] : keyed) out.push_back(std::move(name));
    return out;
}

std::optional<Text> mission_theatre(const editor::Editor& editor) {
    const auto& document = editor.document();
    if (!document) return std::nullopt;
    const lua::Node* node = document->lookup({U"theatre"});
    // The kind must be tested before the cast below, which is valid only for a string node.
    if (node == nullptr || node->kind != lua::NodeKind::string) return std::nullopt;
    const TextView value = static_cast<const lua::LuaString*>(node)->value;
    if (value.empty()) return std::nullopt;
    return Text(value);
}

// Builds the layer in stages, each needing the one before: theatre name, installation, terrain
// folder, beacons, projection, towns. A stage that fails returns the layer with `reason` set and
// no places; the sources handled so far stay listed.
TerrainGeo open_terrain_geo(const std::optional<fs::path>& install, TextView theatre, const GeoLimits& limits) {
    TerrainGeo layer;
    if (!is_theatre_name(theatre)) {
        // A refused name may be of any length, so only its first 64 characters are kept.
        layer.theatre = Text(theatre.substr(0, 64));
        layer.reason = "the mission theatre name is not a plain terrain name";
        return layer;
    }
    layer.theatre = Text(theatre);
    bool folder_exists = false;
    if (install && !install->empty()) {
        try {
            const auto status = platform::examine_following(*install);
            folder_exists = status && status->kind == platform::FileKind::directory;
        } catch (const platform::OSError&) {
            // An installation path that cannot be examined is treated like one that is not set.
            folder_exists = false;
        }
    }
    if (!folder_exists) {
        layer.reason = "no DCS installation folder is set";
        return layer;
    }
    const std::optional<Text> folder = terrain_folder(*install, theatre, limits);
    if (!folder) {
        layer.reason = std::string(NOT_INSTALLED);
        return layer;
    }
    const std::string folder_name = text::to_utf8(*folder);

    GeoSource beacons_source;
    beacons_source.kind = SourceKind::beacons;
    beacons_source.relative = replace_folder(BEACONS, folder_name);
    const std::vector<Beacon> beacons = read_source(beacons_source, *install, limits.max_file_bytes, parse_beacons,
                                                    "no beacon with a position pair");
    layer.sources.push_back(beacons_source);

    GeoSource towns_source;
    towns_source.kind = SourceKind::towns;
    towns_source.relative = replace_folder(TOWNS, folder_name);

    std::vector<GeoPair> pairs;
    pairs.reserve(beacons.size());
    // Each beacon carries both a map position and a latitude and longitude, which makes it a
    // sample for fitting the projection.
    for (const Beacon& b : beacons) pairs.push_back({b.x, b.y, b.lat, b.lon});
    FitResult fit = fit_projection(pairs);
    if (!fit.projection) {
        // Towns bring only latitude and longitude, so without a projection their file is not even
        // read, and the source is listed as skipped.
        towns_source.status = SourceStatus::skipped;
        towns_source.reason = "no projection";
        layer.sources.push_back(towns_source);
        // With no beacons at all, the reason from the beacon source says more than the failed fit,
        // for example "beacons: file not present in this install".
        layer.reason = !beacons.empty() ? fit.reason : "beacons: " + beacons_source.reason;
        return layer;
    }
    const Projection& projection = *fit.projection;
    layer.projection = projection;

    std::vector<Place> places = _airfields(beacons, projection);
    for (const Beacon& beacon : beacons) {
        // Beacons of airfields are already represented by `_airfields`. The test is on the prefix
        // alone, so ids such as "airfield12", which `airfield_number` refuses, are left out here
        // too.
        if (starts_with(beacon.id, U"airfield")) continue;
        places.push_back(beacon_place(beacon));
    }

    const std::vector<Town> towns = read_source(towns_source, *install, limits.max_file_bytes, parse_towns,
                                                "no town entry of the plain shape");
    layer.sources.push_back(towns_source);
    for (const Town& town : towns) {
        // Airfields and beacons come first, so the limit cuts towns before them. With a limit of
        // 100 and 90 places so far, 50 towns add 10, while the source's count still says 50.
        if (places.size() >= limits.max_places) break;
        Place place;
        place.kind = PlaceKind::town;
        place.name = town.name;
        const auto [x, y] = projection.to_xy(town.lat, town.lon);
        place.x = x;
        place.y = y;
        place.lat = town.lat;
        place.lon = town.lon;
        places.push_back(std::move(place));
    }
    // Needed when airfields and beacons alone exceed the limit, as the loop above only stops
    // adding towns.
    if (places.size() > limits.max_places) places.resize(limits.max_places);
    layer.places = std::move(places);
    return layer;
}

}  // namespace quorvane::geo

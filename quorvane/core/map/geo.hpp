// Terrain geography: a transverse Mercator projection per terrain, fitted to
// the terrain's radio beacons, and the named places of the terrain (airfields,
// beacons, towns) read from a DCS installation.
//
// The projection half is pure IEEE double arithmetic (the build turns off
// fused multiply-add, so every machine gives the same figures). The reader
// half only reads the installation, in capped amounts, never runs its Lua and
// never raises for missing or unusable data: the layer and each of its two
// sources say why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/base/text.hpp"

namespace quorvane::editor {
class Editor;
}

namespace quorvane::geo {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Projection

// A WGS84 transverse Mercator projection between mission metres (`x` north,
// `y` east) and degrees. One scale for both axes, no false origin in
// latitude: the northing is the meridian arc from the equator.
struct Projection {
    double lon0 = 0.0;            // central meridian, degrees
    double k0 = 1.0;              // scale factor
    double false_easting = 0.0;   // added to the scaled easting: mission y
    double false_northing = 0.0;  // added to the scaled northing: mission x
    int pairs = 0;                // pairs the fit used
    double rms_m = 0.0;           // root-mean-square residual of the fit
    double worst_m = 0.0;         // largest single residual of the fit

    // Degrees to mission metres: (x, y).
    std::pair<double, double> to_xy(double lat, double lon) const;
    // Mission metres to degrees: (lat, lon), the longitude in [-180, 180).
    // Inverts `to_xy` to well under a millimetre. Far outside a terrain the
    // latitude may leave ±90 and absurd inputs give non-finite values; callers
    // that need a point on the globe test the result.
    std::pair<double, double> to_latlon(double x, double y) const;

    bool operator==(const Projection&) const = default;
};

// One beacon's two positions: mission x (north) and y (east) in metres,
// latitude and longitude in degrees.
struct GeoPair {
    double x = 0.0;
    double y = 0.0;
    double lat = 0.0;
    double lon = 0.0;
};

inline constexpr std::size_t MIN_PAIRS = 6;  // fewest pairs for a fit
inline constexpr double MAX_RMS_M = 5.0;     // largest accepted RMS residual
inline constexpr double MAX_WORST_M = 25.0;  // largest accepted single residual

// The fitted projection and an empty reason, or no projection and an English
// reason.
struct FitResult {
    std::optional<Projection> projection;
    std::string reason;
};

// Fits one projection to the pairs: the central meridian by a grid search
// and a golden-section refinement, the scale and offsets by least squares;
// a meridian within 0.001 degree of a whole degree with a scale within 1e-6
// of 0.9996 snaps to the UTM values when that costs at most 0.5 m of RMS.
// Never raises.
FitResult fit_projection(const std::vector<GeoPair>& pairs);

// ---------------------------------------------------------------------------
// Terrain layer

// The bounds of one terrain read.
struct GeoLimits {
    std::uint64_t max_file_bytes = 4194304;  // largest installation file read
    std::size_t max_places = 20000;          // most places kept
};

enum class PlaceKind { town, airfield, beacon };
// "town", "airfield", "beacon".
std::string_view to_text(PlaceKind kind);

// A named point of the terrain.
struct Place {
    PlaceKind kind = PlaceKind::town;
    Text name;
    double x = 0.0;  // mission metres, north
    double y = 0.0;  // mission metres, east
    double lat = 0.0;
    double lon = 0.0;
    // Empty for towns; "{n} beacon(s); position is their mean" for
    // airfields; callsign and beacon type for beacons.
    Text detail;

    bool operator==(const Place&) const = default;
};

enum class SourceKind { beacons, towns };
// "beacons", "towns".
std::string_view to_text(SourceKind kind);

enum class SourceStatus { ok, missing, too_large, error, unparseable, skipped };
// "ok", "missing", "too_large", "error", "unparseable", "skipped".
std::string_view to_text(SourceStatus status);

// The outcome of reading one of the two sources of a terrain; never holds
// file content.
struct GeoSource {
    SourceKind kind = SourceKind::beacons;
    std::string relative;  // installation-relative path, `/` separators
    SourceStatus status = SourceStatus::missing;
    std::string reason;    // English, empty for "ok"
    std::size_t count = 0; // entries parsed

    bool operator==(const GeoSource&) const = default;
};

// The geographic layer of one terrain.
struct TerrainGeo {
    Text theatre;
    std::optional<Projection> projection;
    std::vector<Place> places;       // airfields, then beacons, then towns
    std::vector<GeoSource> sources;  // beacons, then towns; empty when the terrain folder was never reached
    std::string reason;              // English, empty when a projection exists

    bool available() const { return projection.has_value(); }
};

// The most folders under Mods/terrains that are looked at.
inline constexpr std::size_t MAX_TERRAIN_FOLDERS = 128;
inline constexpr std::string_view NOT_INSTALLED = "the terrain is not installed in this DCS";

// The layer of a terrain of the installation at `install` (absent or empty:
// none set). Never raises for missing or unusable data.
TerrainGeo open_terrain_geo(const std::optional<fs::path>& install, TextView theatre,
                            const GeoLimits& limits = {});

// The theatre names the installation's terrain folders declare, sorted by
// their case-folded text.
std::vector<Text> installed_theatres(const fs::path& install, const GeoLimits& limits = {});

// The folder under Mods/terrains that holds the theatre, or absent.
std::optional<Text> terrain_folder(const fs::path& install, TextView theatre,
                                   const GeoLimits& limits = {});

// The open mission's theatre name (the `theatre` key of the mission table)
// when it is a non-empty string.
std::optional<Text> mission_theatre(const editor::Editor& editor);

// A radio beacon as the terrain's beacon file gives it.
struct Beacon {
    Text id;        // beaconId
    Text name;      // display_name
    Text type;      // the unquoted type word
    Text callsign;
    std::optional<double> frequency;
    double x = 0.0;  // mission metres, north (the file's x)
    double y = 0.0;  // mission metres, east (the file's z)
    double lat = 0.0;
    double lon = 0.0;

    bool operator==(const Beacon&) const = default;
};

struct Town {
    Text name;
    double lat = 0.0;
    double lon = 0.0;

    bool operator==(const Town&) const = default;
};

// The beacons of a beacon file's text (UTF-8), in file order.
std::vector<Beacon> parse_beacons(std::string_view text);
// The towns of a town file's text (UTF-8), in file order.
std::vector<Town> parse_towns(std::string_view text);

}  // namespace quorvane::geo

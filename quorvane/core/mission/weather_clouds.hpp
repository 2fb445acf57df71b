// The cloud presets that a DCS installation offers, read from its
// `Config/Effects/clouds.lua` without running it.
//
// The file is scanned as text: comments and string contents are masked, only
// table structure is matched, and only preset identifiers and numbers enter
// the result; no display text of a preset is ever read. Every problem with
// the file is a status of the catalog, never a refusal, so that the weather
// fields can fall back to "none" and the preset already in the mission.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::weather {

// The preset file below the installation folder.
inline constexpr std::array<std::string_view, 3> CLOUDS_RELATIVE = {"Config", "Effects", "clouds.lua"};
// The largest preset file read, in bytes.
inline constexpr std::uint64_t MAX_CLOUDS_CHARS = 4194304;

// The numeric facts of one visible preset of the installation.
struct CloudPreset {
    // The preset's key in the file.
    Text id;
    // presetAltMin and presetAltMax (-1 means a fixed altitude), when they
    // read as plain decimal numbers.
    std::optional<decimal::Decimal> alt_min;
    std::optional<decimal::Decimal> alt_max;
    // What the first layer says about the base a choice of this preset sets:
    // "absent", "altitude", "default" or "unknown".
    std::string layer;
    // The first layer's altitudeMin when `layer` is "altitude".
    std::optional<decimal::Decimal> layer_alt_min;

    bool operator==(const CloudPreset&) const = default;
};

// What reading the preset file came to.
enum class PresetStatus { not_configured, missing, unreadable, unparseable, ok };

// "not_configured", "missing", "unreadable", "unparseable" or "ok".
std::string_view to_text(PresetStatus status);

// The result of reading the preset file.
struct CloudPresetCatalog {
    PresetStatus status = PresetStatus::not_configured;
    // In file order; empty unless the status is "ok".
    std::vector<CloudPreset> presets;

    // The first preset with this identifier, or nullptr.
    const CloudPreset* entry(TextView id) const;
    // The identifiers sorted by code point.
    std::vector<Text> ids() const;

    bool operator==(const CloudPresetCatalog&) const = default;
};

// Reads the catalog of the installation folder (no value: not configured).
// An empty or whitespace-only path is not configured either, and the disk is
// not touched. Refuses with EditorError "install_path must be a path to the
// DCS install folder" for a path that the operating system cannot be given
// (one holding a NUL character). Nothing is cached: each call reads the file.
CloudPresetCatalog read_cloud_presets(const std::optional<std::filesystem::path>& install_path);

}  // namespace quorvane::weather

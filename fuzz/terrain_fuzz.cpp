// Fuzz target of the terrain readers: the beacon file and the town file
// parsers over arbitrary text, the first byte picking which (even: beacons,
// odd: towns). Neither ever refuses: what does not match is skipped. Checked
// on every input: comment blanking keeps the length and every line break;
// every beacon has a finite position within the coordinate limit and a place
// on the globe, every town a place on the globe; every text is valid
// Unicode; a second parse gives the same result.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quorvane/core/map/geo.hpp"
#include "quorvane/core/map/geo_internal.hpp"

#include "fuzz_check.hpp"

using namespace quorvane_fuzz;
using namespace quorvane;
using namespace quorvane::geo;

namespace {

void check_text(const Text& text) {
    for (const char32_t c : text) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) fail("a text that is not valid Unicode");
    }
}

void check_place(double lat, double lon) {
    if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90.0 || std::fabs(lon) > 180.0) {
        fail("a place off the globe");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::string blanked = detail::_blank_comments(text);
    if (blanked.size() != text.size()) fail("blanking changed the length");
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool was_break = text[i] == '\n' || text[i] == '\r';
        if (was_break != (blanked[i] == text[i] && (blanked[i] == '\n' || blanked[i] == '\r'))) {
            fail("blanking moved a line break");
        }
    }

    if ((data[0] & 1) == 0) {
        const std::vector<Beacon> beacons = parse_beacons(text);
        for (const Beacon& b : beacons) {
            if (!std::isfinite(b.x) || !std::isfinite(b.y) || std::fabs(b.x) > detail::COORDINATE_LIMIT ||
                std::fabs(b.y) > detail::COORDINATE_LIMIT) {
                fail("a beacon position beyond the limit");
            }
            check_place(b.lat, b.lon);
            for (const Text* t : {&b.id, &b.name, &b.type, &b.callsign}) check_text(*t);
        }
        if (parse_beacons(text) != beacons) fail("a second parse differs");
    } else {
        const std::vector<Town> towns = parse_towns(text);
        for (const Town& t : towns) {
            check_place(t.lat, t.lon);
            check_text(t.name);
        }
        if (parse_towns(text) != towns) fail("a second parse differs");
    }
    return 0;
}

/*
 * Renders the theme's images through theme::png, decodes them again and compares pixels with
 * palette colours, a directly painted image or recomputed line coverage. decode relies on
 * chunks_of for splitting and CRC checks, then inflates the single data chunk into RGBA rows that
 * the image tests index by pixel. The remaining tests call the coverage, widening and colour
 * functions directly with small hand-computed cases. The readers understand one PNG layout, so a
 * new filter, colour type or chunk order has to be taught to decode first.
 */
#include "quorvane/core/models/theme_model.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <set>

#include "quorvane/core/base/errors.hpp"

namespace theme = quorvane::theme;

namespace {

struct Chunk {
    std::string type;
    std::string data;
};

// Assembles a big-endian number; bytes 00 00 01 40 give 320. The cast to uint8_t comes first
// because plain char may be signed, and a byte such as 0x89 would otherwise spread ones over the
// upper bits. The caller must ensure that at + 3 is inside the string.
std::uint32_t read_u32(const std::string& s, std::size_t at) {
    return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

// The chunks of a PNG file, each checked against its CRC.
std::vector<Chunk> chunks_of(const std::string& file) {
    EXPECT_EQ(file.substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
    std::vector<Chunk> out;
    std::size_t at = 8;
    // Twelve bytes is the smallest chunk: length, type and CRC of four bytes each around empty
    // data, as in IEND.
    while (at + 12 <= file.size()) {
        const std::uint32_t length = read_u32(file, at);
        Chunk chunk{file.substr(at + 4, 4), file.substr(at + 8, length)};
        // The CRC covers the type and the data but not the length field, so the body starts four
        // bytes into the chunk.
        const std::string body = file.substr(at + 4, 4 + length);
        EXPECT_EQ(read_u32(file, at + 8 + length),
                  crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
        out.push_back(std::move(chunk));
        at += 12 + length;
    }
    // A tail shorter than twelve bytes ends the loop unread, and this comparison is what reports
    // it.
    EXPECT_EQ(at, file.size());
    return out;
}

// Decodes the project's own PNG form (RGBA, filter 0 on every row).
theme::Image decode(const std::string& file) {
    const auto chunks = chunks_of(file);
    std::vector<std::string> types;
    for (const auto& c : chunks) types.push_back(c.type);
    // The exact list also demands a single IDAT, so chunks.at(1) below holds the whole zlib
    // stream.
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    const std::string& header = chunks.at(0).data;
    theme::Image image{int(read_u32(header, 0)), int(read_u32(header, 4)), {}};
    // The explicit length 5 is needed because the literal contains zero bytes, at which a plain C
    // string would end after two characters.
    EXPECT_EQ(header.substr(8), std::string("\x08\x06\0\0\0", 5));  // 8-bit RGBA, no interlace
    // Each row is one filter byte plus four bytes per pixel, so the 320 × 48 button needs 1281 ×
    // 48 = 61488 bytes. uncompress takes this as the buffer's capacity and answers something other
    // than Z_OK if the stream holds more.
    uLongf raw_size = static_cast<uLongf>((image.width * 4 + 1) * image.height);
    std::string raw(raw_size, '\0');
    const std::string& packed = chunks.at(1).data;
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size, reinterpret_cast<const Bytef*>(packed.data()),
                         static_cast<uLong>(packed.size())),
              Z_OK);
    for (int y = 0; y < image.height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * (image.width * 4 + 1);
        // Filter 0 means the samples are stored as they are, which is why the row can be copied
        // without undoing a prediction.
        EXPECT_EQ(raw[row], '\0');
        image.rgba.insert(image.rgba.end(), raw.begin() + static_cast<std::ptrdiff_t>(row + 1),
                          raw.begin() + static_cast<std::ptrdiff_t>(row + 1 + image.width * 4));
    }
    return image;
}

std::array<std::uint8_t, 4> rgba(std::string_view hex, std::uint8_t alpha = 255) {
    const auto c = theme::parse_colour(hex);
    return {c.r, c.g, c.b, alpha};
}

}  // namespace

TEST(ThemeImages, TheTableHasFortySevenDistinctImages) {
    // The set drops repeated names, so equal sizes of table and set prove that no name occurs
    // twice.
    std::set<std::string_view> names;
    for (const auto& entry : theme::shapes()) names.insert(entry.name);
    EXPECT_EQ(theme::shapes().size(), 47u);
    EXPECT_EQ(names.size(), 47u);
    EXPECT_THROW(theme::png("nothing"), quorvane::ValueError);
}

TEST(ThemeImages, ButtonIsAWidenedOpaqueRoundedControl) {
    const theme::Image button = decode(theme::png("button"));
    ASSERT_EQ(button.width, 320);
    ASSERT_EQ(button.height, 48);
    // Alpha is every fourth byte starting at 3. ASSERT stops at the first bad one instead of
    // reporting up to 15360 pixels.
    for (std::size_t i = 3; i < button.rgba.size(); i += 4) ASSERT_EQ(button.rgba[i], 255) << i;
    // Row 47 is the bottom colour along its straight middle part.
    for (int x = 4; x < 316; ++x) EXPECT_EQ(button.pixel(x, 47), rgba("#bdbdbd")) << x;
    // The four 4-pixel corners are those of the 16 × 16 painting.
    const theme::Image small = theme::paint(theme::detail::control("#fdfdfd", theme::BORDER, "#bdbdbd"));
    // Right and bottom corners are matched by distance from the far edge: x = 1 compares column
    // 318 of the button with column 14 of the small painting.
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(button.pixel(x, y), small.pixel(x, y));
            EXPECT_EQ(button.pixel(319 - x, y), small.pixel(15 - x, y));
            EXPECT_EQ(button.pixel(x, 47 - y), small.pixel(x, 15 - y));
            EXPECT_EQ(button.pixel(319 - x, 47 - y), small.pixel(15 - x, 15 - y));
        }
    }
    // The outer corner pixel is blended into the window ground, the middle is the fill.
    EXPECT_NE(button.pixel(0, 0), rgba(theme::BORDER));
    EXPECT_EQ(button.pixel(160, 24), rgba("#fdfdfd"));
    EXPECT_EQ(button.pixel(0, 24), rgba(theme::BORDER));
}

TEST(ThemeImages, CutOutShapesAreClearExactlyWhereNothingTouched) {
    const theme::Image leaf = decode(theme::png("tree_leaf"));
    ASSERT_EQ(leaf.width, 18);
    ASSERT_EQ(leaf.height, 16);
    for (std::size_t i = 3; i < leaf.rgba.size(); i += 4) EXPECT_EQ(leaf.rgba[i], 0);

    const theme::Image chevron = decode(theme::png("chevron"));
    // These points, width and colour must stay equal to the chevron's own painting, since the
    // expected shape is computed from them.
    const theme::Line line{{{4.5, 6.5}, {8, 10}, {11.5, 6.5}}, 1.4, theme::TEXT_2};
    int solid = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Coverage is sampled at the pixel's centre, hence the added 0.5. A partly covered
            // pixel still expects alpha 255, so the soft edge must be in the colour and not in the
            // transparency.
            const bool touched = theme::line_coverage(line, x + 0.5, y + 0.5) > 0;
            EXPECT_EQ(chevron.pixel(x, y)[3], touched ? 255 : 0) << x << "," << y;
            solid += touched;
        }
    }
    // The bounds keep the loop above from passing on a line that touches nothing or nearly all of
    // the 256 pixels.
    EXPECT_GT(solid, 10);
    EXPECT_LT(solid, 60);
}

TEST(ThemeImages, CheckBoxesAreSolidWithAGapBeforeTheLabel) {
    const theme::Image on = decode(theme::png("check_on"));
    const theme::Image off = decode(theme::png("check"));
    ASSERT_EQ(on.width, 24);
    ASSERT_EQ(on.height, 18);
    for (const theme::Image* image : {&on, &off}) {
        for (int y = 0; y < 18; ++y) {
            // Column 0 and columns 17 to 23 are plain ground, which leaves columns 1 to 16 for the
            // box itself.
            EXPECT_EQ(image->pixel(0, y), rgba(theme::BG));
            for (int x = 17; x < 24; ++x) EXPECT_EQ(image->pixel(x, y), rgba(theme::BG)) << x << "," << y;
        }
    }
    // Ticked: a solid accent box (no grey outline) with a white tick.
    EXPECT_EQ(on.pixel(1, 9), rgba(theme::ACCENT));
    EXPECT_EQ(on.pixel(3, 3), rgba(theme::ACCENT));
    EXPECT_EQ(on.pixel(8, 12), rgba("#ffffff"));
    // Unticked: a one-pixel grey outline around a white box.
    EXPECT_EQ(off.pixel(1, 9), rgba("#8a8a8a"));
    EXPECT_EQ(off.pixel(2, 9), rgba(theme::SURFACE));
    EXPECT_EQ(off.pixel(9, 9), rgba(theme::SURFACE));
}

TEST(ThemePainter, CoverageHasASoftEdgeOnePixelWide) {
    const theme::Box box{0, 0, 16, 16, 4, theme::ACCENT};
    EXPECT_DOUBLE_EQ(theme::box_coverage(box, 8, 8), 1.0);
    EXPECT_DOUBLE_EQ(theme::box_coverage(box, 0.5, 8), 1.0);  // the edge pixel's centre is half a pixel in
    EXPECT_DOUBLE_EQ(theme::box_coverage(box, -0.5, 8), 0.0);
    EXPECT_DOUBLE_EQ(theme::box_coverage(theme::Box{0, 0, 16, 16, 0, theme::ACCENT}, 16, 8), 0.5);
    EXPECT_DOUBLE_EQ(theme::box_coverage(box, 0.5, 0.5), 0.0);  // the very corner lies outside the arc
    // The expected values fit 0.5 minus the signed distance to the edge, cut to 0 to 1. Here the
    // arc's centre is (4, 4), the distance about 4.30 and the excess over the radius about 0.30,
    // giving roughly 0.2.
    const double corner = theme::box_coverage(box, 0.5, 1.5);
    EXPECT_GT(corner, 0.0);
    EXPECT_LT(corner, 1.0);
    // A radius larger than half the box is cut to it.
    EXPECT_DOUBLE_EQ(theme::box_coverage(theme::Box{0, 0, 4, 4, 9, theme::ACCENT}, 2, 2), 1.0);
    const theme::Line line{{{0, 0}, {10, 0}}, 2, theme::TEXT};
    EXPECT_DOUBLE_EQ(theme::line_coverage(line, 5, 0.5), 1.0);
    EXPECT_DOUBLE_EQ(theme::line_coverage(line, 5, 1.5), 0.0);
    EXPECT_DOUBLE_EQ(theme::line_coverage(line, 5, 1.25), 0.25);
}

TEST(ThemePainter, WideningKeepsEdgesAndRefusesShrinking) {
    theme::Image image{3, 3, {}};
    // The red value is the pixel's index from 0 to 8, so each output pixel tells which source
    // pixel it was copied from.
    for (int i = 0; i < 9; ++i) image.rgba.insert(image.rgba.end(), {std::uint8_t(i), 0, 0, 255});
    const theme::Image wide = theme::widen(image, 5, 4);
    std::vector<int> reds;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) reds.push_back(wide.pixel(x, y)[0]);
    // Only the middle repeats: columns come from 0, 1, 1, 1, 2 and rows from 0, 1, 1, 2.
    EXPECT_EQ(reds, (std::vector<int>{0, 1, 1, 1, 2, 3, 4, 4, 4, 5, 3, 4, 4, 4, 5, 6, 7, 7, 7, 8}));
    EXPECT_THROW(theme::widen(image, 2, 3), quorvane::ValueError);
}

TEST(ThemeColours, ParseOnlyTheHexForm) {
    EXPECT_EQ(theme::parse_colour("#185dae"), (theme::Rgb{0x18, 0x5d, 0xae}));
    EXPECT_THROW(theme::parse_colour("185dae"), quorvane::ValueError);
    EXPECT_THROW(theme::parse_colour("#185dag"), quorvane::ValueError);
    EXPECT_EQ(theme::parse_colour("#1A5dAF"), (theme::Rgb{0x1a, 0x5d, 0xaf}));
    // A space or a sign before a digit is accepted by lenient number parsers such as strtol, and
    // ':' directly follows '9' in ASCII, so these catch a loose digit check.
    for (const char* bad : {"#18 dae", "#18-dae", "#185da:"}) {
        EXPECT_THROW(theme::parse_colour(bad), quorvane::ValueError) << bad;
    }
}

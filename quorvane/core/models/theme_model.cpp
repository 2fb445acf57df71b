/*
 * Draws the theme's images in memory and encodes them as PNG. A table gives each image a name, a
 * small layered shape and a final size. paint rasterizes the shape with smooth edges, widen
 * repeats its middle row and column until the final size is reached, and encode_png packs the
 * pixels with zlib. The first request does this for the whole table; after that, image and png
 * return references into one cached map. Colours remain text until paint, so a malformed one
 * throws during that first request.
 */
#include "quorvane/core/models/theme_model.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <type_traits>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::theme {

// Accepts exactly seven characters and no short or alpha forms; anything else throws ValueError.
// "#0f4580" gives 15, 69 and 128.
Rgb parse_colour(std::string_view hex) {
    if (hex.size() != 7 || hex[0] != '#') throw ValueError("colour must be #rrggbb: " + std::string(hex));
    std::array<std::uint8_t, 3> channels{};
    for (std::size_t i = 0; i < 3; ++i) {
        const int high = text::hex_digit_value(hex[1 + 2 * i]);
        const int low = text::hex_digit_value(hex[2 + 2 * i]);
        if (high < 0 || low < 0) throw ValueError("colour must be #rrggbb: " + std::string(hex));
        channels[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return {channels[0], channels[1], channels[2]};
}

// Computes the signed distance from a pixel centre to the edge of a rounded box, negative inside,
// and turns the one pixel around the edge into a ramp from 1 to 0. For a 16 × 16 box of radius 4,
// the centre (1.5, 0.5) lies about 0.30 outside the corner arc and gets about 0.20.
double box_coverage(const Box& box, double px, double py) {
    const double cx = (box.x0 + box.x1) / 2;
    const double cy = (box.y0 + box.y1) / 2;
    const double hw = (box.x1 - box.x0) / 2;
    const double hh = (box.y1 - box.y0) / 2;
    // A radius above half the shorter side would make the straight part negative, so it is reduced
    // to a fully round end.
    const double radius = std::min({box.radius, hw, hh});
    const double qx = std::abs(px - cx) - (hw - radius);
    const double qy = std::abs(py - cy) - (hh - radius);
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    // The middle term counts only when both q values are negative, that is, deep inside, where
    // outside is 0.
    const double distance = outside + std::min(std::max(qx, qy), 0.0) - radius;
    return std::clamp(0.5 - distance, 0.0, 1.0);
}

// Uses the distance to the nearest segment, which gives round ends and joints and never blends a
// joint twice. With width 1.4, coverage is full up to 0.2 from the line and zero from 1.2.
double line_coverage(const Line& line, double px, double py) {
    double best = INFINITY;
    for (std::size_t i = 0; i + 1 < line.points.size(); ++i) {
        const Point a = line.points[i];
        const Point b = line.points[i + 1];
        const double dx = b.x - a.x;
        const double dy = b.y - a.y;
        const double length2 = dx * dx + dy * dy;
        // Two equal points would divide by zero, so the segment is then treated as its start
        // point.
        double t = length2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / length2 : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        best = std::min(best, std::hypot(px - (a.x + t * dx), py - (a.y + t * dy)));
    }
    // A single point makes no segment and is drawn as a dot; with no points best stays infinite
    // and nothing is covered.
    if (line.points.size() == 1) best = std::hypot(px - line.points[0].x, py - line.points[0].y);
    if (!std::isfinite(best)) return 0.0;
    return std::clamp(line.width / 2 + 0.5 - best, 0.0, 1.0);
}

// Blends the layers in order over a solid ground, later ones on top. A shape that names a ground
// becomes transparent wherever no layer reached; one without is opaque on BG.
Image paint(const Shape& shape) {
    const Rgb ground = parse_colour(shape.ground.value_or(BG));
    const auto count = static_cast<std::size_t>(shape.width) * static_cast<std::size_t>(shape.height);
    // Kept as doubles so that rounding happens once, after the last layer.
    std::vector<std::array<double, 3>> colour(count, {double(ground.r), double(ground.g), double(ground.b)});
    std::vector<bool> touched(count, false);
    for (const Layer& layer : shape.layers) {
        const Rgb paint_colour = std::visit([](const auto& l) { return parse_colour(l.colour); }, layer);
        const double channels[3] = {double(paint_colour.r), double(paint_colour.g), double(paint_colour.b)};
        for (int y = 0; y < shape.height; ++y) {
            for (int x = 0; x < shape.width; ++x) {
                const double px = x + 0.5;
                const double py = y + 0.5;
                const double c = std::visit(
                    [&](const auto& l) {
                        if constexpr (std::is_same_v<std::decay_t<decltype(l)>, Box>)
                            return box_coverage(l, px, py);
                        else
                            return line_coverage(l, px, py);
                    },
                    layer);
                // The skip also keeps the pixel untouched, which decides its transparency below.
                if (c == 0.0) continue;
                const auto at = static_cast<std::size_t>(y) * static_cast<std::size_t>(shape.width) + static_cast<std::size_t>(x);
                // A weighted mean, so values stay within 0 to 255: coverage 0.25 of 100 over 200
                // gives 175.
                for (int k = 0; k < 3; ++k) colour[at][k] = c * channels[k] + (1 - c) * colour[at][k];
                touched[at] = true;
            }
        }
    }
    Image out{shape.width, shape.height, std::vector<std::uint8_t>(count * 4)};
    for (std::size_t at = 0; at < count; ++at) {
        // The default rounding mode rounds halves to even.
        for (int k = 0; k < 3; ++k) out.rgba[at * 4 + k] = static_cast<std::uint8_t>(std::nearbyint(colour[at][k]));
        // Alpha is either 0 or 255. Edge pixels are already mixed with the ground colour, so a
        // cut-out image only looks smooth on a surface of that colour.
        out.rgba[at * 4 + 3] = (shape.ground.has_value() && !touched[at]) ? 0 : 255;
    }
    return out;
}

// Enlarges without scaling, so corners and borders keep their size. From 16 to 320 columns, 0 to 7
// stay, 8 to 312 repeat column 8, and 313 to 319 take 9 to 15. An equal size gives a plain copy.
Image widen(const Image& image, int width, int height) {
    if (width < image.width || height < image.height) throw ValueError("an image cannot be widened to a smaller size");
    const int cx = image.width / 2;
    const int cy = image.height / 2;
    const auto source_column = [&](int x) {
        if (x < cx) return x;
        if (x < cx + (width - image.width + 1)) return cx;
        return x - (width - image.width);
    };
    const auto source_row = [&](int y) {
        if (y < cy) return y;
        if (y < cy + (height - image.height + 1)) return cy;
        return y - (height - image.height);
    };
    Image out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        const int sy = source_row(y);
        for (int x = 0; x < width; ++x) {
            const int sx = source_column(x);
            const auto from = (static_cast<std::size_t>(sy) * image.width + sx) * 4;
            const auto to = (static_cast<std::size_t>(y) * width + x) * 4;
            std::copy_n(image.rgba.begin() + static_cast<std::ptrdiff_t>(from), 4,
                        out.rgba.begin() + static_cast<std::ptrdiff_t>(to));
        }
    }
    return out;
}

namespace {

// Writes the highest byte first, as PNG requires: 258 becomes 0, 0, 1, 2.
void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The length counts the data alone, while the checksum covers type and data together, hence the
// joined body.
void put_chunk(std::string& out, std::string_view type, const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type) + data;
    out += body;
    const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    put_u32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

// Expects rgba to hold width × height × 4 bytes, because rows are copied by pointer. Each row
// gains one leading byte, so 320 × 48 gives 61,488 bytes before compression.
std::string encode_png(const Image& image) {
    std::string raw;
    const auto row_bytes = static_cast<std::size_t>(image.width) * 4;
    raw.reserve((row_bytes + 1) * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        raw.push_back('\0');  // filter type 0 on every row
        raw.append(reinterpret_cast<const char*>(image.rgba.data()) + y * row_bytes, row_bytes);
    }
    // Holds the buffer's capacity going in and the real length coming out, so the buffer must be
    // trimmed before it becomes a chunk.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 9) != Z_OK)
        throw std::runtime_error("zlib could not compress an image");
    packed.resize(packed_size);

    std::string header;
    put_u32(header, static_cast<std::uint32_t>(image.width));
    put_u32(header, static_cast<std::uint32_t>(image.height));
    // Built from a character list because a plain literal would end at its first zero byte.
    header += std::string{'\x08', '\x06', '\0', '\0', '\0'};  // 8 bits, RGBA, deflate, filter 0, no interlace

    std::string out = "\x89PNG\r\n\x1a\n";
    put_chunk(out, "IHDR", header);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", {});
    return out;
}

namespace detail {

// Each layer leaves part of the one below visible: the bottom colour shows as the last row, the
// stroke as a one-pixel edge on the other sides.
Shape control(std::string_view fill, std::string_view stroke, std::string_view bottom) {
    return {16, 16, {Box{0, 0, 16, 16, 4, bottom}, Box{0, 0, 16, 15, 4, stroke}, Box{1, 1, 15, 15, 3, fill}}, {}};
}

// The inner radius shrinks by the ring's width, which keeps both curves concentric and the ring
// evenly thick.
Shape ring(std::string_view ring_colour, std::string_view fill, double width) {
    return {16, 16, {Box{0, 0, 16, 16, 4, ring_colour}, Box{width, width, 16 - width, 16 - width, 4 - width, fill}}, {}};
}

// Without a fill, the box colour covers the whole square; with one, it remains as a one-pixel
// edge. The square ends at column 18 of 24, leaving a gap on the right in the ground colour.
Shape check(std::string_view box, std::optional<std::string_view> fill, std::optional<std::string_view> mark,
            std::optional<std::string_view> focus) {
    Shape shape{24, 18, {}, {}};
    if (focus) shape.layers.emplace_back(Box{0, 0, 18, 18, 4, *focus});
    shape.layers.emplace_back(Box{1, 1, 17, 17, 3, box});
    if (fill) shape.layers.emplace_back(Box{2, 2, 16, 16, 2, *fill});
    if (mark) shape.layers.emplace_back(Line{{{6, 9.5}, {8.6, 12.2}, {13, 6.6}}, 1.8, *mark});
    return shape;
}

}  // namespace detail

namespace {

using detail::check;
using detail::control;
using detail::ring;

// Points down, since y grows downwards; CLOSED swaps x and y to point right. Both are filled
// during static initialization, so shapes() must not be called from another file's static
// initializer.
const std::vector<Point> CHEVRON = {{4.5, 6.5}, {8, 10}, {11.5, 6.5}};
const std::vector<Point> CLOSED = {{6.5, 4.5}, {10, 8}, {6.5, 11.5}};

Shape plain(int width, int height, std::vector<Layer> layers = {}) { return {width, height, std::move(layers), {}}; }
Shape cut_out(int width, int height, std::vector<Layer> layers) { return {width, height, std::move(layers), SURFACE}; }

// Images whose name (up to the first underscore) is button, accent, link or
// field widen to 320 × 48, tab to 200 × 40; the others as given here.
std::vector<NamedShape> build_shapes() {
    std::vector<NamedShape> table = {
        {"button", control("#fdfdfd", BORDER, "#bdbdbd")},
        {"button_hover", control("#f6f6f6", BORDER, "#bdbdbd")},
        {"button_pressed", control("#efefef", BORDER, BORDER)},
        {"button_disabled", control("#f9f9f9", "#e1e1e1", "#e1e1e1")},
        {"button_focus", ring(ACCENT, "#fdfdfd")},
        {"accent", control(ACCENT, ACCENT, "#0f4580")},
        {"accent_hover", control(ACCENT_HOVER, ACCENT_HOVER, "#0f4580")},
        {"accent_pressed", control(ACCENT_PRESSED, ACCENT_PRESSED, ACCENT_PRESSED)},
        {"accent_disabled", control("#d4dbe4", "#d4dbe4", "#d4dbe4")},
        {"accent_focus", ring("#0b2f5c", ACCENT)},
        {"link", plain(16, 16)},
        {"link_hover", plain(16, 16, {Box{0, 0, 16, 16, 4, "#e4e9f0"}})},
        {"link_pressed", plain(16, 16, {Box{0, 0, 16, 16, 4, "#d9e0ea"}})},
        {"link_focus", ring(ACCENT, BG, 1)},
        {"field", control(SURFACE, BORDER, "#8a8a8a")},
        {"field_focus",
         plain(16, 16, {Box{0, 0, 16, 16, 4, ACCENT}, Box{0, 0, 16, 14, 4, BORDER}, Box{1, 1, 15, 14, 3, SURFACE}})},
        {"field_disabled", control("#f9f9f9", "#e1e1e1", "#e1e1e1")},
        {"tree_closed", cut_out(18, 16, {Line{CLOSED, 1.4, TEXT_2}})},
        {"tree_open", cut_out(18, 16, {Line{CHEVRON, 1.4, TEXT_2}})},
        {"tree_leaf", cut_out(18, 16, {})},
        {"chevron", cut_out(16, 16, {Line{CHEVRON, 1.4, TEXT_2}})},
        {"chevron_disabled", cut_out(16, 16, {Line{CHEVRON, 1.4, "#b5b5b5"}})},
        {"check", check("#8a8a8a", SURFACE, {})},
        {"check_hover", check("#6e6e6e", "#f0f0f0", {})},
        {"check_on", check(ACCENT, {}, "#ffffff")},
        {"check_on_hover", check(ACCENT_HOVER, {}, "#ffffff")},
        {"check_disabled", check("#c6c6c6", "#f7f7f7", {})},
        {"check_on_disabled", check("#c6c6c6", {}, "#ffffff")},
        {"check_focus", check(SURFACE, SURFACE, {}, ACCENT)},
        {"check_on_focus", check(ACCENT, {}, "#ffffff", "#0b2f5c")},
        {"tab", plain(16, 16)},
        {"tab_hover", plain(16, 16, {Box{0, 1, 16, 16, 4, "#e8e8e8"}})},
        {"tab_selected", plain(16, 16, {Box{3, 13, 13, 16, 1.5, ACCENT}})},
        {"tab_selected_hover", plain(16, 16, {Box{0, 1, 16, 16, 4, "#e8e8e8"}, Box{3, 13, 13, 16, 1.5, ACCENT}})},
        {"tab_focus",
         plain(16, 16, {Box{0, 1, 16, 16, 4, ACCENT}, Box{1, 2, 15, 15, 3, BG}, Box{3, 13, 13, 16, 1.5, ACCENT}})},
        {"list", ring(BORDER, SURFACE, 1), 480, 320},
        {"clear", plain(8, 8), 200, 24},
        {"thumb_v", plain(10, 20, {Box{3.5, 2, 6.5, 18, 1.5, "#c4c4c4"}}), 10, 400},
        {"thumb_v_hover", plain(10, 20, {Box{2, 2, 8, 18, 3, "#9e9e9e"}}), 10, 400},
        {"thumb_v_pressed", plain(10, 20, {Box{2, 2, 8, 18, 3, "#868686"}}), 10, 400},
        {"thumb_h", plain(20, 10, {Box{2, 3.5, 18, 6.5, 1.5, "#c4c4c4"}}), 400, 10},
        {"thumb_h_hover", plain(20, 10, {Box{2, 2, 18, 8, 3, "#9e9e9e"}}), 400, 10},
        {"thumb_h_pressed", plain(20, 10, {Box{2, 2, 18, 8, 3, "#868686"}}), 400, 10},
        {"trough_v", plain(10, 10), 10, 400},
        {"trough_h", plain(10, 10), 400, 10},
        {"progress_trough", plain(12, 8, {Box{0, 2, 12, 6, 2, DIVIDER}}), 200, 8},
        {"progress_bar", plain(12, 8, {Box{0, 2, 12, 6, 2, ACCENT}}), 200, 8},
    };
    for (NamedShape& entry : table) {
        // A name without an underscore is its own family, because substr then takes it whole.
        const std::string_view family = entry.name.substr(0, entry.name.find('_'));
        if (family == "button" || family == "accent" || family == "link" || family == "field") {
            entry.width = 320;
            entry.height = 48;
        } else if (family == "tab") {
            entry.width = 200;
            entry.height = 40;
        } else if (entry.width == 0) {
            entry.width = entry.shape.width;
            entry.height = entry.shape.height;
        }
    }
    return table;
}

struct Painted {
    Image image;
    std::string png;
};

const std::map<std::string_view, Painted>& painted() {
    static const std::map<std::string_view, Painted> all = [] {
        std::map<std::string_view, Painted> made;
        for (const NamedShape& entry : shapes()) {
            Image image = widen(paint(entry.shape), entry.width, entry.height);
            // Must come before the emplace, which moves the pixels away.
            std::string file = encode_png(image);
            made.emplace(entry.name, Painted{std::move(image), std::move(file)});
        }
        return made;
    }();
    return all;
}

// Any first lookup, even of an unknown name, paints the whole table.
const Painted& lookup(std::string_view name) {
    const auto& all = painted();
    const auto it = all.find(name);
    if (it == all.end()) throw ValueError("unknown theme image: " + std::string(name));
    return it->second;
}

}  // namespace

const std::vector<NamedShape>& shapes() {
    static const std::vector<NamedShape> table = build_shapes();
    return table;
}

const Image& image(std::string_view name) { return lookup(name).image; }
const std::string& png(std::string_view name) { return lookup(name).png; }

}  // namespace quorvane::theme

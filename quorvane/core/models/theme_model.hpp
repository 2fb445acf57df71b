// The window look without Qt: colours, the painter of the theme's images and
// their in-memory PNG form.
//
// Every rounded part of the look (buttons, fields, check boxes, tabs, tree
// indicators, scroll bars, progress bars) is an image the program paints
// itself, pixel by pixel, from a shape: boxes with rounded corners and
// polylines, anti-aliased with a soft edge one pixel wide. Smooth edges are
// blended at paint time into the colour the image sits on, so no pixel is
// partly transparent: a pixel is either fully solid or (in a cut-out shape,
// where no layer touched it) fully clear. Images are then widened by
// repeating their middle row and column, so corners stay exact, and encoded
// as PNG (8-bit RGBA, no filter, one IDAT, no ancillary chunk).
//
// `png` paints, widens and encodes each image once per process; it refuses
// an unknown image name with a ValueError.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvane::theme {

inline constexpr std::string_view THEME = "quorvane";
inline constexpr std::string_view BG = "#f3f3f3";              // window ground, troughs
inline constexpr std::string_view SURFACE = "#ffffff";         // fields, lists, panels
inline constexpr std::string_view BORDER = "#d1d1d1";          // control outlines, list border
inline constexpr std::string_view DIVIDER = "#e3e3e3";         // separators, progress trough
inline constexpr std::string_view TEXT = "#1b1b1b";            // text, insertion cursor
inline constexpr std::string_view TEXT_2 = "#5c5c5c";          // secondary text, tabs, headings
inline constexpr std::string_view TEXT_DISABLED = "#8a8a8a";   // text of disabled widgets
inline constexpr std::string_view ACCENT = "#185dae";          // selection, focus, accent buttons
inline constexpr std::string_view ACCENT_HOVER = "#2369bd";    // accent under the pointer
inline constexpr std::string_view ACCENT_PRESSED = "#144c8f";  // accent pressed
inline constexpr std::string_view SELECTED = "#d6e4f5";        // selected rows
inline constexpr std::string_view FONT = "Yu Gothic UI";       // the family of every widget

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// "#rrggbb" to its channels; refuses any other form with a ValueError.
Rgb parse_colour(std::string_view hex);

struct Point {
    double x = 0, y = 0;
};

// A rounded box between pixel edges (fractions allowed).
struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0, radius = 0;
    std::string_view colour;
};

// A polyline of the given width.
struct Line {
    std::vector<Point> points;
    double width = 1;
    std::string_view colour;
};

using Layer = std::variant<Box, Line>;

// One image: its size, its layers in painting order and, for a cut-out shape,
// the ground colour its edges are blended into (untouched pixels stay clear).
// A shape without a ground of its own is painted over BG and fully opaque.
struct Shape {
    int width = 0;
    int height = 0;
    std::vector<Layer> layers;
    std::optional<std::string_view> ground;
};

// Row-major 8-bit RGBA pixels.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    std::array<std::uint8_t, 4> pixel(int x, int y) const {
        const auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
        return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
    }
};

// One image of the look: its name, its shape and the size it is widened to
// (its painted size when it is not widened).
struct NamedShape {
    std::string_view name;
    Shape shape;
    int width = 0;
    int height = 0;
};

// Coverage (0..1) of a pixel whose centre is (px, py).
double box_coverage(const Box& box, double px, double py);
double line_coverage(const Line& line, double px, double py);

Image paint(const Shape& shape);
// Repeats the middle column and row so the image becomes width × height; a
// target smaller than the image is refused with a ValueError.
Image widen(const Image& image, int width, int height);
std::string encode_png(const Image& image);

// The 47 images of the look, in their fixed order.
const std::vector<NamedShape>& shapes();
// The painted and widened image, and its PNG file, of one named image.
const Image& image(std::string_view name);
const std::string& png(std::string_view name);

namespace detail {

// The shape builders the image table is written with.
Shape control(std::string_view fill, std::string_view stroke, std::string_view bottom);
Shape ring(std::string_view ring, std::string_view fill, double width = 2);
Shape check(std::string_view box, std::optional<std::string_view> fill, std::optional<std::string_view> mark,
            std::optional<std::string_view> focus = std::nullopt);

}  // namespace detail

}  // namespace quorvane::theme

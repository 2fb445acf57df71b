// The one look of every window: a grey window ground, white fields, rounded
// controls with a slightly darker bottom edge, and one blue accent.
//
// `apply` installs it once per application: a proxy style over Qt's
// "Fusion" style that draws buttons, fields, combo boxes, check boxes, tabs,
// tree indicators, scroll bars and progress bars with the images of
// theme_model.hpp (nine-slice, so their corners stay exact), the palette and
// the fonts. A second `apply` changes nothing and returns the same style.
//
// Named looks are set on a widget by `set_look` (a dynamic property the style
// reads): Accent buttons for the main action of a window or dialog, Status
// buttons (flat, link-like), Idle progress bars (plain window ground while no
// job runs), Panel frames and labels (white), and Card group boxes (a titled
// group with a semibold 11-point title).
//
// Fonts: "Yu Gothic UI" first, then Japanese-capable families found here
// (Noto Sans CJK JP from the Debian font package, IPA Gothic), so Japanese
// never renders as boxes.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <cstddef>
#include <string_view>

#include "quorvane/core/models/theme_model.hpp"

class QStyle;
class QWidget;

namespace quorvane::theme {

enum class Look { Accent, Status, Idle, Panel, Card };

// "Accent", "Status", "Idle", "Panel" or "Card".
std::string_view look_name(Look look);

// The dynamic property that carries a widget's look name.
inline constexpr const char* LOOK_PROPERTY = "quorvaneLook";

// Installs the look on the running QApplication (once) and returns its style.
QStyle* apply();

// Gives the widget a named look; the style redraws it at once.
void set_look(QWidget* widget, Look look);

QColor colour(std::string_view hex);
// The family with its Japanese-capable fallbacks, at `point_size` points.
QFont font(int point_size = 10);
// "Yu Gothic UI Semibold" where the system has it, else the bold face of
// `font`.
QFont semibold(int point_size);

namespace detail {

// How many images the style has made, over the whole run (a second `apply`
// makes none).
std::size_t images_made();

// Whether the busy bars' animation timer runs: only while a busy progress
// bar is shown.
bool animating();

}  // namespace detail

}  // namespace quorvane::theme

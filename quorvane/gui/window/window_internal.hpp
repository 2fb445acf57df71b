// Internals shared by the sources of the window and its hosts: the end
// notification that runs once, the window's size for a screen, the hover
// text and the small widget makers (the frame's top-level window is
// root_window.hpp). It includes the seam and the texts,
// never the frame (window.hpp).
#pragma once

#include <string_view>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <QSize>

#include "quorvane/core/base/text.hpp"
#include "quorvane/gui/window/window_host.hpp"
#include "quorvane/gui/window/window_texts.hpp"

namespace quorvane::gui::detail {

// A core text (code points) as a toolkit string.
inline QString from_text(TextView text) { return QString::fromStdU32String(std::u32string(text)); }

// Wraps a callback so that it runs at most once, however many paths reach it.
std::function<void()> _once(std::function<void()> callback);

// The window size for a screen: width = max(1040, min(1440, screen − 80)),
// height = max(700, min(880, screen − 120)).
QSize _initial_geometry(QSize screen);
// Sizes the top-level window for a screen of that size.
void _place(QWidget* root, QSize screen);
// Whether the keyboard focus is in a text field (single- or multi-line
// text, combo box, spin box), which keeps Ctrl+N, Ctrl+Z and Ctrl+Y.
bool _is_text_focus();

// The text of an error held in an exception pointer.
QString error_text(const std::exception_ptr& error);
// Whether the error is an EditorError.
bool is_editor_error(const std::exception_ptr& error);

QString qs(std::string_view utf8);

// A label in a colour of its own.
QLabel* coloured_label(const QString& text, std::string_view colour, QWidget* parent);
// The colour of the window's warning notes (reasons an operation is not
// available, unapplied drafts).
inline constexpr std::string_view WARNING_NOTE_COLOUR = "#8a4c19";
// A secondary, wrapping, left-aligned note.
QLabel* note(const QString& text, QWidget* parent);
// A tab of a later stage: its frame with one note saying it is not offered.
QWidget* placeholder_page(const QString& what, QWidget* parent);
// "<what>は" and the not-offered suffix.
QString unavailable_text(const QString& what);

}  // namespace quorvane::gui::detail

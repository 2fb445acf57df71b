// The window's own texts and sizes, apart from the frame: the flow texts in
// Japanese and English, the cut of a long text, and the constants the frame
// and its hosts share. Every source of gui/window may include this; it
// includes nothing of the window.
#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::gui {

inline constexpr std::string_view APP_NAME = "Quorvane";
inline constexpr int MIN_WIDTH = 1040;
inline constexpr int MIN_HEIGHT = 700;
// Milliseconds between the pointer entering a widget and its hover text.
inline constexpr int TOOLTIP_DELAY_MS = 500;
// Wait before the next start-up step while a job runs.
inline constexpr int STARTUP_RETRY_MS = 200;
inline constexpr int PROGRESS_STEP_MS = 12;
// The edit history list shows this many of the newest step labels.
inline constexpr std::size_t HISTORY_SHOWN = 100;

inline constexpr std::string_view UNAVAILABLE_SUFFIX = "この版ではまだ使えません。";
inline constexpr std::string_view HISTORY_TRIMMED_TEXT =
    "古い取り消し履歴を一部破棄しました。最初の状態まで戻せない場合があります";
inline constexpr std::string_view INITIAL_STATUS =
    "地図の「ミッションを始める」から、開く・新規・合成デモを選べます。";

// The flow texts, one row per key, Japanese and English.
struct FlowText {
    std::string_view key;
    std::string_view ja;
    std::string_view en;
};
extern const std::array<FlowText, 22> FLOW_TEXT;

// "ja" or "en"; any other code reads as "ja".
std::string resolve_language(std::string_view code);
// The flow text of `key` in the language (resolved); refuses an unknown key
// with std::out_of_range.
QString flow_text(std::string_view key, std::string_view language = "ja");

// The first `limit` characters (code points) of a text; a surrogate pair is
// never split.
QString cut_text(const QString& text, std::size_t limit);

}  // namespace quorvane::gui

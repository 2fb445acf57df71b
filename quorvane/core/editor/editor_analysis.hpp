// A value kept in one of the editor's analysis slots, made once per revision
// by the first reader while later readers wait for it.
#pragma once

#include <memory>
#include <mutex>

#include "quorvane/core/editor/editor.hpp"

namespace quorvane::editor {

// The slot's holder: made empty under the editor's analysis lock, filled
// once under its own, so that a long read never holds the other slots.
template <class T>
struct OnceSlot {
    std::once_flag once;
    std::shared_ptr<const T> value;
};

// What `slot` holds for the editor's current revision: the first call at a
// revision runs `make` (which returns a std::shared_ptr<const T>), the
// others wait for it and share what it made.
template <class T, class Make>
std::shared_ptr<const T> once_analysis(const Editor& editor, Editor::AnalysisSlot slot, Make&& make) {
    const auto held = std::static_pointer_cast<OnceSlot<T>>(
        editor.analysis(slot, [] { return std::static_pointer_cast<void>(std::make_shared<OnceSlot<T>>()); }));
    std::call_once(held->once, [&] { held->value = make(); });
    return held->value;
}

}  // namespace quorvane::editor

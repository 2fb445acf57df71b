// The big texts of a mission (member texts, the mission text the editor
// parses and patches) in one, two or four bytes per code point.
//
// A `CompactText` holds the same code points as a `Text` and counts every
// position and length in code points, but stores them in the narrowest
// width that holds its widest one, chosen when it is made: 1 byte for
// U+0000..U+00FF, 2 bytes for U+0100..U+FFFF (the surrogates and the escaped
// bytes U+DC80..U+DCFF among them), 4 bytes otherwise (and for values above
// U+10FFFF, which a `Text` may carry too). Most missions fit one byte per
// code point, the rest two, so a 16 MiB mission text takes 16 or 32 MiB
// instead of 64.
//
// The width is chosen when the text is decoded (`from_bytes`), converted from
// a `Text` and concatenated (`concat`, which `lua::apply_patches` and the
// history use): a concatenation is as wide as its widest piece, where a slice
// of a compact text counts as wide as that text. Nothing narrows a text
// afterwards, and no reader depends on the width: equality, slices and reads
// are by code point.
//
// Small texts (names, values, messages, patch replacements) stay `Text`:
// slices (`substr`) and `to_text` return one. Hot loops run on the typed
// units through `each_run` (run by run) or `visit` (in one block), which call
// their function with a `std::basic_string_view` of char8_t, char16_t or
// char32_t (one unit per code point: a char8_t unit is a code point
// U+0000..U+00FF, not UTF-8).
//
// A compact text never changes once made, so copies share its units: a copy
// costs a reference count, not the text. A text decoded from bytes that are
// nothing but ASCII may view those bytes where they lie instead of copying
// them (`from_bytes` with an owner): the mission text of an opened archive is
// then the archive's own bytes, held once.
//
// A concatenation shares the units of the texts it slices instead of copying
// them: its text is then held in a few pieces (runs), each a stretch of
// another text's units, which may be narrower than the whole. A patched
// mission text thus costs its replacements, not the mission, and a text and
// the one it was patched from compare equal where they share their units
// without a look at them. Reads by position find their run; what needs the
// units in one block (`visit`, `flat`) copies a text held in pieces into one.
// A text holds at most MAX_RUNS runs (the smallest neighbours are joined past
// that), and a text of four bytes per code point is always held in one block.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quorvane/core/base/text.hpp"

namespace quorvane {

class CompactText {
public:
    static constexpr std::size_t npos = Text::npos;

    // The narrowest width, in bytes, that holds `c`: 1, 2 or 4.
    static constexpr unsigned width_for(char32_t c) { return c < 0x100 ? 1 : c < 0x10000 ? 2 : 4; }
    // The narrowest width that holds every code point of `text` (1 when empty).
    static unsigned width_of(TextView text);

    CompactText() = default;
    // The code points of a small text, in the narrowest width. Implicit, so
    // that a `Text` goes wherever a compact text is taken.
    CompactText(TextView text);                                    // NOLINT: implicit by design
    CompactText(const Text& text) : CompactText(TextView(text)) {}  // NOLINT
    CompactText(const char32_t* text) : CompactText(TextView(text)) {}  // NOLINT

    // Decodes bytes as `text::text_from_bytes` does (a byte outside
    // well-formed UTF-8 becomes its escaped byte), straight into the
    // narrowest width.
    static CompactText from_bytes(std::string_view bytes);
    // The same; when the bytes are nothing but ASCII (their units, one byte
    // per code point), the text views them in place and keeps `owner` alive
    // instead of copying them. `owner` must hold the bytes unchanged for as
    // long as it lives; without an owner this is `from_bytes(bytes)`.
    static CompactText from_bytes(std::string_view bytes, std::shared_ptr<const void> owner);

    // Copies share the units; a text moved from is empty.
    CompactText(const CompactText&) = default;
    CompactText& operator=(const CompactText&) = default;
    CompactText(CompactText&& other) noexcept
        : keep_(std::move(other.keep_)),
          units_(std::exchange(other.units_, Units1())),
          block_(std::exchange(other.block_, 0)),
          runs_(std::move(other.runs_)) {}
    CompactText& operator=(CompactText&& other) noexcept {
        keep_ = std::move(other.keep_);
        units_ = std::exchange(other.units_, Units1());
        block_ = std::exchange(other.block_, 0);
        runs_ = std::move(other.runs_);
        return *this;
    }
    ~CompactText() = default;

    // True when both texts view the very same units (a copy of one another):
    // then they are equal without a look at their code points.
    bool shares_units(const CompactText& other) const {
        if (runs_ || other.runs_) return runs_ == other.runs_;
        return units_.index() == other.units_.index() && size() == other.size() && unit_data() == other.unit_data();
    }

    std::size_t size() const {
        if (runs_) return runs_->size;
        return std::visit([](const auto& s) { return s.size(); }, units_);
    }
    bool empty() const { return size() == 0; }
    // Bytes per code point: 1, 2 or 4 (of the whole; a run may be narrower).
    unsigned width() const {
        if (runs_) return runs_->width;
        return static_cast<unsigned>(units_.index() == 2 ? 4 : units_.index() + 1);
    }
    // The number of runs the text is held in (1 when in one block, also when
    // empty).
    std::size_t pieces() const { return runs_ ? runs_->runs.size() : 1; }
    // The address of the units when the text is held in one block, else
    // null.
    const void* contiguous_data() const { return runs_ ? nullptr : unit_data(); }
    // The same code points in one block of the text's width: a copy of this
    // text when it is in one already, else a new text.
    CompactText flat() const;

    char32_t operator[](std::size_t i) const {
        if (runs_) [[unlikely]]
            return runs_->at(i);
        return std::visit([i](const auto& s) { return static_cast<char32_t>(s[i]); }, units_);
    }
    char32_t front() const { return (*this)[0]; }
    char32_t back() const { return (*this)[size() - 1]; }

    // The code points [pos, pos + n) (clamped to the end) as a small text;
    // throws std::out_of_range when pos > size(), as Text::substr does.
    Text substr(std::size_t pos = 0, std::size_t n = npos) const;
    // The whole text as a `Text` (four bytes per code point: for small texts).
    Text to_text() const { return substr(); }
    // The code points [pos, pos + n) (clamped to the end) in one block of
    // their own, in the narrowest width that holds them: a copy that keeps
    // none of this text's blocks alive and holds what its width says (the
    // history's spans); throws std::out_of_range when pos > size().
    CompactText copy(std::size_t pos = 0, std::size_t n = npos) const;
    // The largest code point of [pos, pos + n) (clamped to the end); 0 when
    // that is empty.
    char32_t largest(std::size_t pos = 0, std::size_t n = npos) const;

    // The bytes of the text as `text::text_to_bytes` gives them, of the whole
    // text or of [pos, pos + n) (clamped), written into `out` (its content
    // replaced).
    std::string to_bytes() const;
    void to_bytes(std::string& out) const { to_bytes(0, npos, out); }
    void to_bytes(std::size_t pos, std::size_t n, std::string& out) const;

    // What UTF-8 makes of [pos, pos + n) (clamped), as text::utf8_size: its
    // size in bytes as strict UTF-8, and whether every code point can be
    // encoded (no surrogate, escaped bytes included, and nothing above
    // U+10FFFF).
    using Utf8Size = text::Utf8Size;
    Utf8Size utf8_size(std::size_t pos = 0, std::size_t n = npos) const;
    // The same, calling `between` after each `stretch` code points counted
    // and after the last shorter stretch (not at all for an empty range): a
    // long loop checks its stop request there, and what `between` throws
    // ends the count.
    Utf8Size utf8_size(std::size_t pos, std::size_t n, std::size_t stretch, const std::function<void()>& between) const;

    // As Text::find: the first position at or after `pos`, or npos.
    std::size_t find(char32_t c, std::size_t pos = 0) const;
    std::size_t find(TextView s, std::size_t pos = 0) const;
    bool starts_with(TextView s) const { return size() >= s.size() && same(0, s); }
    bool ends_with(TextView s) const { return size() >= s.size() && same(size() - s.size(), s); }
    // True when the code points from `pos` are those of `s` (false when the
    // text ends before).
    bool same(std::size_t pos, TextView s) const;
    // True when [a_pos, a_pos + n) of `a` and [b_pos, b_pos + n) of `b` hold
    // the same code points (both ranges must lie within their texts).
    static bool same(const CompactText& a, std::size_t a_pos, const CompactText& b, std::size_t b_pos,
                     std::size_t n);
    // How many of the first code points of [a_pos, a_pos + n) of `a` and
    // [b_pos, b_pos + n) of `b` are the same (both ranges must lie within
    // their texts); `common_tail` counts back from a_end and b_end instead.
    // Units the two share are passed over without a look.
    static std::size_t common_head(const CompactText& a, std::size_t a_pos, const CompactText& b, std::size_t b_pos,
                                   std::size_t n);
    static std::size_t common_tail(const CompactText& a, std::size_t a_end, const CompactText& b, std::size_t b_end,
                                   std::size_t n);

    // Calls `f` with a view of the units (see the head of this file). A text
    // held in pieces is copied into one block for the call first: the view
    // lives only as long as the call.
    template <class F>
    decltype(auto) visit(F&& f) const {
        if (runs_) [[unlikely]] {
            const CompactText whole = flat();
            return std::visit(
                [&f](const auto& s) -> decltype(auto) {
                    return f(s);
                },
                whole.units_);
        }
        return std::visit(
            [&f](const auto& s) -> decltype(auto) {
                return f(s);
            },
            units_);
    }

    // Calls `f` with a view of the units of each run over [pos, pos + n)
    // (clamped to the end), in order, while it returns true; gives false
    // when `f` stopped it. The views may differ in width.
    template <class F>
    bool each_run(std::size_t pos, std::size_t n, F&& f) const;

    // The most runs a text is held in. A change at a new place adds two, so
    // a mission text keeps sharing its opened bytes through a couple of
    // thousand edits far apart before neighbours are joined (copied); a
    // concatenation costs a walk of the runs it slices.
    static constexpr std::size_t MAX_RUNS = 4096;

    // One piece of a concatenation: a slice of a compact text, or a small
    // text (viewed; it must outlive the `concat` call).
    struct Piece {
        const CompactText* text = nullptr;
        std::size_t pos = 0;
        std::size_t n = 0;
        TextView view{};

        Piece(const CompactText& t, std::size_t p, std::size_t count) : text(&t), pos(p), n(count) {}
        Piece(TextView v) : view(v) {}  // NOLINT: implicit by design
        std::size_t size() const { return text ? n : view.size(); }
    };
    // The pieces one after the other, as wide as the widest piece (a slice
    // counts as wide as its text; a small text as its widest code point).
    // The slices must lie within their texts. Long stretches of the sliced
    // texts are shared, not copied (see the head of this file).
    static CompactText concat(std::span<const Piece> pieces);
    static CompactText concat(std::initializer_list<Piece> pieces) {
        return concat(std::span<const Piece>(pieces.begin(), pieces.size()));
    }
    // The pieces one after the other in one block of their own, in the
    // narrowest width that holds their code points (as `copy`).
    static CompactText copied(std::span<const Piece> pieces);
    static CompactText copied(std::initializer_list<Piece> pieces) {
        return copied(std::span<const Piece>(pieces.begin(), pieces.size()));
    }

    friend bool operator==(const CompactText& a, const CompactText& b);
    friend bool operator==(const CompactText& a, TextView b) { return a.size() == b.size() && a.same(0, b); }
    friend bool operator==(const CompactText& a, const Text& b) { return a == TextView(b); }
    friend bool operator==(const CompactText& a, const char32_t* b) { return a == TextView(b); }

private:
    using Units1 = std::basic_string_view<char8_t>;
    using Units = std::variant<Units1, std::u16string_view, std::u32string_view>;
    // A stretch of another text's units, from `start` of this text on;
    // `keep` holds them, in a block of `block` units (what the stretch keeps
    // alive).
    struct Run {
        Units units;
        std::shared_ptr<const void> keep;
        std::size_t start = 0;
        std::size_t block = 0;
        std::size_t size() const {
            return std::visit([](const auto& s) { return s.size(); }, units);
        }
    };
    struct Runs {
        std::vector<Run> runs;
        std::size_t size = 0;
        unsigned width = 1;
        // The run that holds position i (< size).
        std::size_t locate(std::size_t i) const {
            const auto it = std::upper_bound(runs.begin(), runs.end(), i,
                                             [](std::size_t at, const Run& r) { return at < r.start; });
            return static_cast<std::size_t>(it - runs.begin()) - 1;
        }
        char32_t at(std::size_t i) const {
            const Run& r = runs[locate(i)];
            return std::visit([&](const auto& s) { return static_cast<char32_t>(s[i - r.start]); }, r.units);
        }
    };
    // The units from `pos` to the end of the run that holds it (`pos` <
    // size()), with the size of the block they lie in; `before` gives those
    // from the start of the run that holds pos - 1 up to `pos` (> 0).
    Units units_from(std::size_t pos, std::size_t* block = nullptr) const;
    Units units_before(std::size_t pos) const;
    // A text of the given runs (consecutive, their starts set), of `width`.
    static CompactText of_runs(std::vector<Run> runs, std::size_t size, unsigned width);
    // A text of `n` units of type Unit in a buffer of its own, which
    // `fill(Unit*)` writes whole.
    template <class Unit, class Fill>
    static CompactText filled(std::size_t n, Fill fill);
    // As `filled`, in units of `width` bytes (1, 2 or 4).
    template <class Fill>
    static CompactText filled_as(unsigned width, std::size_t n, Fill fill);
    const void* unit_data() const {
        return std::visit([](const auto& s) -> const void* { return s.data(); }, units_);
    }

    // What keeps the units alive: their own buffer, or the owner of the
    // bytes they view (null for an empty text).
    std::shared_ptr<const void> keep_;
    Units units_;
    // The size of the block `keep_` holds when the units are a stretch of a
    // larger one (a slice of another text), else 0: a slice of this text
    // then weighs what it keeps alive against the whole block.
    std::size_t block_ = 0;
    // The runs of a text held in pieces (then `keep_` and `units_` are
    // empty); null for a text in one block.
    std::shared_ptr<const Runs> runs_;
};

template <class F>
bool CompactText::each_run(std::size_t pos, std::size_t n, F&& f) const {
    const std::size_t length = size();
    if (pos >= length) return true;
    n = std::min(n, length - pos);
    if (!runs_) {
        return std::visit([&](const auto& s) -> bool { return f(s.substr(pos, n)); }, units_);
    }
    for (std::size_t r = runs_->locate(pos); n != 0; ++r) {
        const Run& run = runs_->runs[r];
        const std::size_t offset = pos - run.start;
        const std::size_t m = std::min(n, run.size() - offset);
        if (!std::visit([&](const auto& s) -> bool { return f(s.substr(offset, m)); }, run.units)) return false;
        pos += m;
        n -= m;
    }
    return true;
}

namespace text {
// The bytes of a compact text as text_to_bytes gives them; the overloads
// for Text and literals keep calls with those unambiguous.
inline std::string text_to_bytes(const CompactText& t) { return t.to_bytes(); }
inline std::string text_to_bytes(const Text& t) { return text_to_bytes(TextView(t)); }
inline std::string text_to_bytes(const char32_t* t) { return text_to_bytes(TextView(t)); }
inline std::string to_utf8(const CompactText& t) { return t.to_bytes(); }
inline std::string to_utf8(const Text& t) { return to_utf8(TextView(t)); }
inline std::string to_utf8(const char32_t* t) { return to_utf8(TextView(t)); }
inline Utf8Size utf8_size(const CompactText& t) { return t.utf8_size(); }
inline Utf8Size utf8_size(const Text& t) { return utf8_size(TextView(t)); }
inline Utf8Size utf8_size(const char32_t* t) { return utf8_size(TextView(t)); }
}  // namespace text

// A text that an edit compares with the current one (the text its plan was
// read from): a compact text or a small one, referred to, not copied. It
// must outlive its use; take it as a parameter only.
class TextRef {
public:
    TextRef(const CompactText& text) : compact_(&text) {}  // NOLINT: implicit by design
    TextRef(TextView text) : view_(text) {}                // NOLINT
    TextRef(const Text& text) : view_(text) {}             // NOLINT
    TextRef(const char32_t* text) : view_(text) {}         // NOLINT

    // True when `text` holds the same code points.
    bool matches(const CompactText& text) const { return compact_ ? text == *compact_ : text == view_; }

private:
    const CompactText* compact_ = nullptr;
    TextView view_{};
};

}  // namespace quorvane

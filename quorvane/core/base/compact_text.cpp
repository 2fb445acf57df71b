#include "quorvane/core/base/compact_text.hpp"

#include <cstring>
#include <stdexcept>

#include "quorvane/core/base/text_internal.hpp"

namespace quorvane {

namespace {

// Copies code-point units from one width to another, never a narrower one
// where a code point would not fit.
template <class To, class From>
To* copy_units(const From* from, std::size_t n, To* to) {
    if constexpr (std::is_same_v<To, From>) {
        if (n != 0) std::memcpy(to, from, n * sizeof(To));
        return to + n;
    } else {
        // Callers choose `To` as wide as the widest source (concat), so no
        // code point is cut.
        for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<To>(from[i]);
        return to + n;
    }
}

// Copies small-text code points into units wide enough for each of them.
template <class To>
To* copy_code_points(TextView from, To* to) {
    for (std::size_t i = 0; i < from.size(); ++i) to[i] = static_cast<To>(from[i]);
    return to + from.size();
}

void check_slice(const CompactText& text, std::size_t pos, std::size_t n) {
    if (pos > text.size() || n > text.size() - pos) throw std::out_of_range("compact text slice out of range");
}

template <class A, class B>
bool same_units(const A* a, const B* b, std::size_t n) {
    if constexpr (std::is_same_v<A, B>) {
        return n == 0 || std::memcmp(a, b, n * sizeof(A)) == 0;
    } else {
        for (std::size_t i = 0; i < n; ++i)
            if (static_cast<char32_t>(a[i]) != static_cast<char32_t>(b[i])) return false;
        return true;
    }
}

}  // namespace

unsigned CompactText::width_of(TextView text) {
    char32_t largest = 0;
    for (char32_t c : text) largest = std::max(largest, c);
    return width_for(largest);
}

template <class Unit, class Fill>
CompactText CompactText::filled(std::size_t n, Fill fill) {
    CompactText out;
    if (n == 0) {
        out.units_ = std::basic_string_view<Unit>();
        return out;
    }
    // Not zeroed: `fill` writes every unit.
    std::shared_ptr<Unit[]> buffer = std::make_shared_for_overwrite<Unit[]>(n);
    fill(buffer.get());
    out.units_ = std::basic_string_view<Unit>(buffer.get(), n);
    out.keep_ = std::move(buffer);
    return out;
}

CompactText::CompactText(TextView text) {
    const auto copy = [&](auto* to) { copy_code_points(text, to); };
    switch (width_of(text)) {
        case 1: *this = filled<char8_t>(text.size(), copy); break;
        case 2: *this = filled<char16_t>(text.size(), copy); break;
        default: *this = filled<char32_t>(text.size(), copy); break;
    }
}

CompactText CompactText::from_bytes(std::string_view bytes) { return from_bytes(bytes, nullptr); }

CompactText CompactText::from_bytes(std::string_view bytes, std::shared_ptr<const void> owner) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const text::detail::DecodeScan scan = text::detail::scan_utf8(p, bytes.size());
    const auto decode = [&](auto* to) { text::detail::decode_utf8(p, bytes.size(), to); };
    if (scan.width == 1 && scan.count == bytes.size()) {
        // Nothing but ASCII: the bytes are the code points.
        if (owner != nullptr && !bytes.empty()) {
            // The owner never changes its bytes, so they are only ever read,
            // here as char8_t units.
            CompactText out;
            out.units_ = Units1(reinterpret_cast<const char8_t*>(bytes.data()), bytes.size());
            out.keep_ = std::move(owner);
            return out;
        }
        return filled<char8_t>(bytes.size(), [&](char8_t* to) { std::memcpy(to, bytes.data(), bytes.size()); });
    }
    if (scan.width == 1) return filled<char8_t>(scan.count, decode);
    if (scan.width == 2) return filled<char16_t>(scan.count, decode);
    return filled<char32_t>(scan.count, decode);
}

Text CompactText::substr(std::size_t pos, std::size_t n) const {
    const std::size_t length = size();
    if (pos > length) throw std::out_of_range("compact text position out of range");
    n = std::min(n, length - pos);
    Text out(n, U'\0');
    visit([&](auto v) { copy_units(v.data() + pos, n, out.data()); });
    return out;
}

std::string CompactText::to_bytes() const {
    std::string out;
    to_bytes(out);
    return out;
}

void CompactText::to_bytes(std::size_t pos, std::size_t n, std::string& out) const {
    const std::size_t length = size();
    if (pos > length) throw std::out_of_range("compact text position out of range");
    n = std::min(n, length - pos);
    visit([&](auto v) { text::detail::encode_bytes(v.data() + pos, n, out); });
}

text::Utf8Size CompactText::utf8_size(std::size_t pos, std::size_t n) const {
    const std::size_t length = size();
    if (pos > length) throw std::out_of_range("compact text position out of range");
    n = std::min(n, length - pos);
    return visit([&](auto v) { return text::detail::utf8_size_of(v.data() + pos, n); });
}

std::size_t CompactText::find(char32_t c, std::size_t pos) const {
    return visit([&](auto v) -> std::size_t {
        using Unit = std::decay_t<decltype(v[0])>;
        if constexpr (sizeof(Unit) < 4) {
            if (c >= (char32_t{1} << (8 * sizeof(Unit)))) return npos;  // wider than any unit here
        }
        const auto at = v.find(static_cast<Unit>(c), pos);
        return at == decltype(v)::npos ? npos : at;
    });
}

std::size_t CompactText::find(TextView s, std::size_t pos) const {
    return visit([&](auto v) -> std::size_t {
        if (pos > v.size() || s.size() > v.size() - pos) return npos;
        if (s.empty()) return pos;
        const auto equal = [](auto a, char32_t b) { return static_cast<char32_t>(a) == b; };
        const auto it = std::search(v.begin() + static_cast<std::ptrdiff_t>(pos), v.end(), s.begin(), s.end(), equal);
        return it == v.end() ? npos : static_cast<std::size_t>(it - v.begin());
    });
}

bool CompactText::same(std::size_t pos, TextView s) const {
    return visit([&](auto v) {
        if (pos > v.size() || s.size() > v.size() - pos) return false;
        return same_units(v.data() + pos, s.data(), s.size());
    });
}

bool CompactText::same(const CompactText& a, std::size_t a_pos, const CompactText& b, std::size_t b_pos,
                       std::size_t n) {
    check_slice(a, a_pos, n);
    check_slice(b, b_pos, n);
    return a.visit([&](auto va) {
        return b.visit([&](auto vb) { return same_units(va.data() + a_pos, vb.data() + b_pos, n); });
    });
}

bool operator==(const CompactText& a, const CompactText& b) {
    // A text is equal to itself and to its copies without a look at its
    // code points (a plan compared with the very text the editor holds).
    if (&a == &b || a.shares_units(b)) return true;
    return a.size() == b.size() && CompactText::same(a, 0, b, 0, a.size());
}

CompactText CompactText::concat(std::span<const Piece> pieces) {
    unsigned width = 1;
    std::size_t total = 0;
    for (const Piece& p : pieces) {
        if (p.text != nullptr) {
            check_slice(*p.text, p.pos, p.n);
            width = std::max(width, p.text->width());
        } else {
            width = std::max(width, width_of(p.view));
        }
        total += p.size();
    }
    const auto fill = [&](auto* w) {
        for (const Piece& p : pieces) {
            if (p.text != nullptr) {
                p.text->visit([&](auto v) { w = copy_units(v.data() + p.pos, p.n, w); });
            } else {
                w = copy_code_points(p.view, w);
            }
        }
    };
    if (width == 1) return filled<char8_t>(total, fill);
    if (width == 2) return filled<char16_t>(total, fill);
    return filled<char32_t>(total, fill);
}

}  // namespace quorvane

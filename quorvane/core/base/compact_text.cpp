#include "quorvane/core/base/compact_text.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <queue>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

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
        // Callers choose `To` wide enough for every code point copied (as
        // wide as the widest source in `concat`, as the largest code point
        // in `copied`), so none is cut.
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

// Copies the code points of the pieces one after the other into units wide
// enough for each of them; returns the end.
template <class To>
To* copy_pieces(std::span<const CompactText::Piece> pieces, To* to) {
    for (const CompactText::Piece& p : pieces) {
        if (p.text != nullptr) {
            p.text->each_run(p.pos, p.n, [&](auto v) {
                to = copy_units(v.data(), v.size(), to);
                return true;
            });
        } else {
            to = copy_code_points(p.view, to);
        }
    }
    return to;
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

template <class Fill>
CompactText CompactText::filled_as(unsigned width, std::size_t n, Fill fill) {
    if (width == 1) return filled<char8_t>(n, fill);
    if (width == 2) return filled<char16_t>(n, fill);
    return filled<char32_t>(n, fill);
}

CompactText::CompactText(TextView text) {
    const auto copy = [&](auto* to) { copy_code_points(text, to); };
    *this = filled_as(width_of(text), text.size(), copy);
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
    return filled_as(scan.width, scan.count, decode);
}

CompactText CompactText::flat() const {
    if (!runs_) return *this;
    const auto fill = [&](auto* w) {
        each_run(0, npos, [&](auto v) {
            w = copy_units(v.data(), v.size(), w);
            return true;
        });
    };
    return filled_as(runs_->width, runs_->size, fill);
}

CompactText::Units CompactText::units_from(std::size_t pos, std::size_t* block) const {
    if (!runs_) {
        if (block != nullptr) *block = block_ != 0 ? block_ : size();
        return std::visit([&](const auto& s) -> Units { return s.substr(pos); }, units_);
    }
    const Run& run = runs_->runs[runs_->locate(pos)];
    if (block != nullptr) *block = run.block;
    return std::visit([&](const auto& s) -> Units { return s.substr(pos - run.start); }, run.units);
}

CompactText::Units CompactText::units_before(std::size_t pos) const {
    if (!runs_) return std::visit([&](const auto& s) -> Units { return s.substr(0, pos); }, units_);
    const Run& run = runs_->runs[runs_->locate(pos - 1)];
    return std::visit([&](const auto& s) -> Units { return s.substr(0, pos - run.start); }, run.units);
}

Text CompactText::substr(std::size_t pos, std::size_t n) const {
    const std::size_t length = size();
    if (pos > length) throw std::out_of_range("compact text position out of range");
    n = std::min(n, length - pos);
    Text out(n, U'\0');
    char32_t* w = out.data();
    each_run(pos, n, [&](auto v) {
        w = copy_units(v.data(), v.size(), w);
        return true;
    });
    return out;
}

char32_t CompactText::largest(std::size_t pos, std::size_t n) const {
    char32_t out = 0;
    each_run(pos, n, [&](auto v) {
        if (!v.empty()) out = std::max(out, static_cast<char32_t>(*std::max_element(v.begin(), v.end())));
        return true;
    });
    return out;
}

CompactText CompactText::copy(std::size_t pos, std::size_t n) const {
    if (pos > size()) throw std::out_of_range("compact text position out of range");
    n = std::min(n, size() - pos);
    return copied({Piece(*this, pos, n)});
}

CompactText CompactText::copied(std::span<const Piece> pieces) {
    char32_t widest = 0;
    std::size_t total = 0;
    for (const Piece& p : pieces) {
        if (p.text != nullptr) {
            check_slice(*p.text, p.pos, p.n);
            widest = std::max(widest, p.text->largest(p.pos, p.n));
        } else {
            for (char32_t c : p.view) widest = std::max(widest, c);
        }
        total += p.size();
    }
    const auto fill = [&](auto* w) { copy_pieces(pieces, w); };
    return filled_as(width_for(widest), total, fill);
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
    if (!runs_) {
        std::visit([&](auto v) { text::detail::encode_bytes(v.data() + pos, n, out); }, units_);
        return;
    }
    out.clear();
    // At least one byte per code point: the bytes of the runs are appended
    // without the whole growing, and being copied, again and again; each run
    // is encoded where its bytes go, so that nothing is allocated when `out`
    // has room enough already (four bytes per code point at most).
    out.reserve(n);
    each_run(pos, n, [&](auto v) {
        text::detail::encode_bytes(v.data(), v.size(), out, out.size());
        return true;
    });
}

text::Utf8Size CompactText::utf8_size(std::size_t pos, std::size_t n) const { return utf8_size(pos, n, npos, {}); }

text::Utf8Size CompactText::utf8_size(std::size_t pos, std::size_t n, std::size_t stretch,
                                      const std::function<void()>& between) const {
    const std::size_t length = size();
    if (pos > length) throw std::out_of_range("compact text position out of range");
    n = std::min(n, length - pos);
    if (stretch == 0) stretch = npos;
    text::Utf8Size out{0, true};
    std::size_t left = stretch;  // code points until the next call
    each_run(pos, n, [&](auto v) {
        while (!v.empty()) {
            const std::size_t take = std::min(v.size(), left);
            const text::Utf8Size part = text::detail::utf8_size_of(v.data(), take);
            out.bytes += part.bytes;
            out.encodable = out.encodable && part.encodable;
            v.remove_prefix(take);
            left -= take;
            if (left == 0) {
                if (between) between();
                left = stretch;
            }
        }
        return true;
    });
    if (between && left != stretch) between();
    return out;
}

std::size_t CompactText::find(char32_t c, std::size_t pos) const {
    std::size_t at = pos;
    std::size_t found = npos;
    each_run(pos, npos, [&](auto v) {
        using Unit = std::decay_t<decltype(v[0])>;
        if constexpr (sizeof(Unit) < 4) {
            if (c >= (char32_t{1} << (8 * sizeof(Unit)))) {  // wider than any unit here
                at += v.size();
                return true;
            }
        }
        const auto i = v.find(static_cast<Unit>(c));
        if (i != decltype(v)::npos) {
            found = at + i;
            return false;
        }
        at += v.size();
        return true;
    });
    return found;
}

std::size_t CompactText::find(TextView s, std::size_t pos) const {
    const std::size_t length = size();
    if (pos > length || s.size() > length - pos) return npos;
    if (s.empty()) return pos;
    if (!runs_) {
        return std::visit(
            [&](auto v) -> std::size_t {
                const auto equal = [](auto a, char32_t b) { return static_cast<char32_t>(a) == b; };
                const auto it =
                    std::search(v.begin() + static_cast<std::ptrdiff_t>(pos), v.end(), s.begin(), s.end(), equal);
                return it == v.end() ? npos : static_cast<std::size_t>(it - v.begin());
            },
            units_);
    }
    // In pieces: each place of the first code point, tried in turn.
    for (std::size_t at = find(s[0], pos); at != npos && s.size() <= length - at; at = find(s[0], at + 1)) {
        if (same(at, s)) return at;
    }
    return npos;
}

bool CompactText::same(std::size_t pos, TextView s) const {
    if (pos > size() || s.size() > size() - pos) return false;
    const char32_t* w = s.data();
    return each_run(pos, s.size(), [&](auto v) {
        if (!same_units(v.data(), w, v.size())) return false;
        w += v.size();
        return true;
    });
}

namespace {

unsigned width_of_units(std::size_t index) { return index == 2 ? 4 : static_cast<unsigned>(index + 1); }

template <class V>
const void* data_of(const V& v) {
    return std::visit([](const auto& s) -> const void* { return s.data(); }, v);
}

}  // namespace

bool CompactText::same(const CompactText& a, std::size_t a_pos, const CompactText& b, std::size_t b_pos,
                       std::size_t n) {
    check_slice(a, a_pos, n);
    check_slice(b, b_pos, n);
    return common_head(a, a_pos, b, b_pos, n) == n;
}

namespace {

// How many of the first n units at a and b are the same code points.
template <class A, class B>
std::size_t head_of(const A* a, const B* b, std::size_t n) {
    constexpr std::size_t BLOCK = 4096;
    std::size_t i = 0;
    while (i + BLOCK <= n && same_units(a + i, b + i, BLOCK)) i += BLOCK;
    while (i < n && static_cast<char32_t>(a[i]) == static_cast<char32_t>(b[i])) ++i;
    return i;
}

// How many of the last n units before a_end and b_end are the same.
template <class A, class B>
std::size_t tail_of(const A* a_end, const B* b_end, std::size_t n) {
    constexpr std::size_t BLOCK = 4096;
    std::size_t i = 0;
    while (i + BLOCK <= n && same_units(a_end - i - BLOCK, b_end - i - BLOCK, BLOCK)) i += BLOCK;
    while (i < n && static_cast<char32_t>(a_end[-1 - static_cast<std::ptrdiff_t>(i)]) ==
                        static_cast<char32_t>(b_end[-1 - static_cast<std::ptrdiff_t>(i)]))
        ++i;
    return i;
}

}  // namespace

std::size_t CompactText::common_head(const CompactText& a, std::size_t a_pos, const CompactText& b,
                                     std::size_t b_pos, std::size_t n) {
    check_slice(a, a_pos, n);
    check_slice(b, b_pos, n);
    std::size_t done = 0;
    while (done < n) {
        const Units x = a.units_from(a_pos + done);
        const Units y = b.units_from(b_pos + done);
        const std::size_t m = std::min({n - done, std::visit([](const auto& s) { return s.size(); }, x),
                                        std::visit([](const auto& s) { return s.size(); }, y)});
        // The very same units need no look.
        if (x.index() == y.index() && data_of(x) == data_of(y)) {
            done += m;
            continue;
        }
        const std::size_t same = std::visit(
            [&](const auto& u) { return std::visit([&](const auto& v) { return head_of(u.data(), v.data(), m); }, y); },
            x);
        done += same;
        if (same < m) break;
    }
    return done;
}

std::size_t CompactText::common_tail(const CompactText& a, std::size_t a_end, const CompactText& b,
                                     std::size_t b_end, std::size_t n) {
    if (n > a_end || n > b_end) throw std::out_of_range("compact text slice out of range");
    check_slice(a, a_end - n, n);
    check_slice(b, b_end - n, n);
    std::size_t done = 0;
    while (done < n) {
        const Units x = a.units_before(a_end - done);
        const Units y = b.units_before(b_end - done);
        const std::size_t xs = std::visit([](const auto& s) { return s.size(); }, x);
        const std::size_t ys = std::visit([](const auto& s) { return s.size(); }, y);
        const std::size_t m = std::min({n - done, xs, ys});
        const std::size_t same = std::visit(
            [&](const auto& u) {
                return std::visit(
                    [&](const auto& v) {
                        const auto* u_end = u.data() + u.size();
                        const auto* v_end = v.data() + v.size();
                        if (x.index() == y.index() && static_cast<const void*>(u_end) == static_cast<const void*>(v_end))
                            return m;
                        return tail_of(u_end, v_end, m);
                    },
                    y);
            },
            x);
        done += same;
        if (same < m) break;
    }
    return done;
}

bool operator==(const CompactText& a, const CompactText& b) {
    // A text is equal to itself and to its copies without a look at its
    // code points (a plan compared with the very text the editor holds).
    if (&a == &b || a.shares_units(b)) return true;
    return a.size() == b.size() && CompactText::same(a, 0, b, 0, a.size());
}

CompactText CompactText::of_runs(std::vector<Run> runs, std::size_t size, unsigned width) {
    CompactText out;
    if (runs.size() == 1 && runs.front().units.index() == (width == 4 ? 2 : width - 1)) {
        out.units_ = runs.front().units;
        out.keep_ = std::move(runs.front().keep);
        if (runs.front().block > size) out.block_ = runs.front().block;
        return out;
    }
    auto held = std::make_shared<Runs>();
    held->runs = std::move(runs);
    held->size = size;
    held->width = width;
    out.runs_ = std::move(held);
    return out;
}

namespace {

// A run shorter than this is copied rather than shared (the copy costs less
// than the run), and so are the runs of a block that all the runs a text
// shares of it, together, would keep alive at more than KEEP_RATIO times
// their size. Weighed together, the many stretches an opened mission's text
// keeps of its archive's bytes between a long run of edits stay shared,
// where each alone is a small part of those bytes.
constexpr std::size_t SMALL_RUN = 256;
constexpr std::size_t KEEP_RATIO = 16;

}  // namespace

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
    const auto whole = [&] {
        const auto fill = [&](auto* w) { copy_pieces(pieces, w); };
        return filled_as(width, total, fill);
    };
    // Texts of four bytes per code point are viewed by what is parsed from
    // them, so they stay in one block.
    if (width == 4 || total == 0) return whole();

    // The stretches in order: units shared where they are long enough (with
    // what keeps them), else to be copied (small texts, short stretches).
    struct Stretch {
        Units units;
        std::shared_ptr<const void> keep;  // null: copied
        std::size_t block = 0;
        unsigned width = 1;                // the narrowest that holds it
        bool small_whole = false;          // a whole block shorter than SMALL_RUN
        std::size_t size() const {
            return std::visit([](const auto& s) { return s.size(); }, units);
        }
    };
    std::vector<Stretch> stretches;
    for (const Piece& p : pieces) {
        if (p.text == nullptr) {
            if (!p.view.empty()) stretches.push_back({Units(p.view), nullptr, 0, width_of(p.view)});
            continue;
        }
        const CompactText& from = *p.text;
        // The runs a piece spans are walked in order, from the one that
        // holds its start.
        std::size_t run = from.runs_ && p.n > 0 ? from.runs_->locate(p.pos) : 0;
        for (std::size_t at = p.pos; at < p.pos + p.n; ++run) {
            std::size_t block = 0;
            Units u;
            const std::shared_ptr<const void>* keep = &from.keep_;
            if (from.runs_) {
                const Run& r = from.runs_->runs[run];
                u = std::visit([&](const auto& s) -> Units { return s.substr(at - r.start); }, r.units);
                block = r.block;
                keep = &r.keep;
            } else {
                u = from.units_from(at, &block);
            }
            const std::size_t rest = std::visit([](const auto& s) { return s.size(); }, u);
            const std::size_t m = std::min(p.pos + p.n - at, rest);
            Stretch stretch;
            stretch.units = std::visit([&](const auto& s) -> Units { return s.substr(0, m); }, u);
            stretch.width = width_of_units(u.index());
            // A block taken whole is shared however small, in a text held in
            // runs anyway (see below): it is a copy an earlier concatenation
            // made (an edit's new code points with the short stretches around
            // them), and copying it again at every later edit would only make
            // the same code points anew.
            stretch.small_whole = m < SMALL_RUN && m == rest && rest == block;
            if (m >= SMALL_RUN || stretch.small_whole) {
                stretch.keep = *keep;
                stretch.block = block;
            }
            stretches.push_back(std::move(stretch));
            at += m;
        }
    }
    // What the text would share of each block, against the block's size
    // (a block taken whole is shared whole: nothing to weigh).
    {
        std::unordered_map<const void*, std::size_t> shared;
        for (const Stretch& st : stretches)
            if (st.keep && !st.small_whole) shared[st.keep.get()] += st.size();
        bool long_shared = false;
        for (Stretch& st : stretches) {
            if (st.keep && !st.small_whole && shared[st.keep.get()] * KEEP_RATIO < st.block) {
                st.keep.reset();
                st.block = 0;
            }
            long_shared = long_shared || (st.keep && !st.small_whole);
        }
        // A text that shares no long stretch is copied whole, small blocks
        // and all, rather than held in runs for their sake.
        if (!long_shared) {
            for (Stretch& st : stretches) {
                st.keep.reset();
                st.block = 0;
            }
        }
    }

    // The runs, each a group of consecutive stretches: a shared stretch
    // alone, copied ones together. Past MAX_RUNS, the neighbours whose
    // sizes add up least are joined until MAX_RUNS remain: each join copies
    // at most 2 / MAX_RUNS of the text (some two neighbours hold no more),
    // where joining down to half as many would copy half of it at once.
    std::vector<std::size_t> firsts;  // the first stretch of each group
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        const bool joins = i > 0 && !stretches[i].keep && !stretches[i - 1].keep;
        if (joins) {
            sizes.back() += stretches[i].size();
        } else {
            firsts.push_back(i);
            sizes.push_back(stretches[i].size());
        }
    }
    // Very many (a commit of many patches) are simply copied whole.
    if (firsts.size() > 4 * MAX_RUNS) return whole();
    if (firsts.size() > MAX_RUNS) {
        // The pairs of neighbours by their joined size, smallest (then
        // leftmost) first; a pair whose groups changed since it was queued
        // is skipped. Each join queues the two pairs it makes.
        const std::size_t n = firsts.size();
        std::vector<std::size_t> next(n), prev(n);
        for (std::size_t i = 0; i < n; ++i) {
            next[i] = i + 1;
            prev[i] = i - 1;  // wraps for the first, never read
        }
        using Pair = std::tuple<std::size_t, std::size_t, std::size_t>;  // joined size, left, right
        std::priority_queue<Pair, std::vector<Pair>, std::greater<>> queue;
        for (std::size_t i = 0; i + 1 < n; ++i) queue.emplace(sizes[i] + sizes[i + 1], i, i + 1);
        std::vector<bool> gone(n, false);
        for (std::size_t left = n; left > MAX_RUNS;) {
            const auto [joined, a, b] = queue.top();
            queue.pop();
            if (gone[a] || gone[b] || next[a] != b || sizes[a] + sizes[b] != joined) continue;
            sizes[a] = joined;
            gone[b] = true;
            next[a] = next[b];
            if (next[b] < n) prev[next[b]] = a;
            --left;
            if (a > 0) queue.emplace(sizes[prev[a]] + sizes[a], prev[a], a);
            if (next[a] < n) queue.emplace(sizes[a] + sizes[next[a]], a, next[a]);
        }
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (gone[i]) continue;
            firsts[kept] = firsts[i];
            sizes[kept] = sizes[i];
            ++kept;
        }
        firsts.resize(kept);
        sizes.resize(kept);
    }
    if (firsts.size() == 1 && !stretches.front().keep) return whole();

    std::vector<Run> runs;
    runs.reserve(firsts.size());
    std::size_t start = 0;
    for (std::size_t g = 0; g < firsts.size(); ++g) {
        const std::size_t first = firsts[g];
        const std::size_t last = g + 1 < firsts.size() ? firsts[g + 1] : stretches.size();
        Run run;
        run.start = start;
        if (last - first == 1 && stretches[first].keep) {
            run.units = stretches[first].units;
            run.keep = stretches[first].keep;
            run.block = stretches[first].block;
        } else {
            unsigned w = 1;
            for (std::size_t i = first; i < last; ++i) w = std::max(w, stretches[i].width);
            const auto fill = [&](auto* to) {
                for (std::size_t i = first; i < last; ++i)
                    std::visit([&](const auto& s) { to = copy_units(s.data(), s.size(), to); }, stretches[i].units);
            };
            CompactText copy = filled_as(w, sizes[g], fill);
            run.units = copy.units_;
            run.keep = std::move(copy.keep_);
            run.block = sizes[g];
        }
        start += sizes[g];
        runs.push_back(std::move(run));
    }
    return of_runs(std::move(runs), total, width);
}

}  // namespace quorvane

// What a compact text would change: the same mission-like text held with 4
// bytes per code point (today's `Text`), 2 or 1 (a width chosen per text, as
// wide as its largest code point needs; positions still count code points).
// For each width, on a generated mission text of about 16 MiB (ASCII, as most
// missions are; one with a few non-Latin-1 names needs width 2):
//   BM_Decode      UTF-8 member bytes to the text (the open)
//   BM_CopyWarm    a whole-text copy into reused memory (a patch commit's copy)
//   BM_CopyFresh   the same copy into pages never touched before, as the
//                  first commit of a process makes it (each page faults once)
//   BM_Scan        a lexer's pass over the text: trivia, names, numbers and
//                  strings (what the parse spends most of its time on)
//   BM_Encode      the text to UTF-8 bytes (the save and the digest)
// Counter text_MiB: the memory of one text.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "quorvane/core/base/text.hpp"

namespace {

using namespace quorvane;

// Ground groups in the simulator's layout, to about 16 MiB.
const std::string& mission_bytes() {
    static const std::string text = [] {
        std::string out = "mission = {\n    [\"coalition\"] = {\n        [\"group\"] = {\n";
        for (int i = 1; out.size() < 16u * 1024 * 1024 - 4096; ++i) {
            const std::string n = std::to_string(i);
            out += "            [" + n + "] = {\n                [\"name\"] = \"Ground Group " + n + "\",\n";
            out += "                [\"groupId\"] = " + n + ",\n                [\"x\"] = " +
                   std::to_string(-281000 + i * 13) + ".25,\n                [\"y\"] = " +
                   std::to_string(647000 + i * 7) + ".75,\n                [\"visible\"] = false,\n";
            out += "                [\"speed\"] = 5.5555555555556, -- end of speed\n            }, -- end of [" + n +
                   "]\n";
        }
        return out + "        },\n    },\n}\n";
    }();
    return text;
}

template <class C>
std::basic_string<C> narrowed(const Text& text) {
    std::basic_string<C> out(text.size(), C{});
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<C>(text[i]);
    return out;
}

// Decodes to width C: ASCII bytes are copied as they are; anything else goes
// through the full decoder and is narrowed (a compact decoder would do that
// in one pass).
template <class C>
std::basic_string<C> decode(std::string_view bytes) {
    if constexpr (sizeof(C) == 4) {
        return text::text_from_bytes(bytes);
    } else {
        std::size_t i = 0;
        while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
        if (i == bytes.size()) {
            std::basic_string<C> out(bytes.size(), C{});
            for (std::size_t k = 0; k < bytes.size(); ++k) out[k] = static_cast<C>(bytes[k]);
            return out;
        }
        return narrowed<C>(text::text_from_bytes(bytes));
    }
}

template <class C>
const std::basic_string<C>& text_of() {
    static const std::basic_string<C> text = decode<C>(mission_bytes());
    return text;
}

double text_mib(std::size_t code_points, std::size_t width) {
    return static_cast<double>(code_points * width) / (1024.0 * 1024.0);
}

template <class C>
void BM_Decode(benchmark::State& state) {
    const std::string& bytes = mission_bytes();
    for (auto _ : state) {
        auto t = decode<C>(bytes);
        benchmark::DoNotOptimize(t.data());
    }
    state.counters["text_MiB"] = text_mib(text_of<C>().size(), sizeof(C));
}

template <class C>
void BM_CopyWarm(benchmark::State& state) {
    const auto& text = text_of<C>();
    for (auto _ : state) {
        std::basic_string<C> copy;
        copy.reserve(text.size() + 5);
        copy.append(text.substr(0, 100));
        copy.append(text.substr(105));
        benchmark::DoNotOptimize(copy.data());
    }
    state.counters["text_MiB"] = text_mib(text.size(), sizeof(C));
}

template <class C>
void BM_CopyFresh(benchmark::State& state) {
    const auto& text = text_of<C>();
    const std::size_t size = text.size() * sizeof(C);
    for (auto _ : state) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            state.SkipWithError("mmap failed");
            return;
        }
        std::memcpy(p, text.data(), size);
        benchmark::DoNotOptimize(p);
        state.PauseTiming();
        munmap(p, size);
        state.ResumeTiming();
    }
    state.counters["text_MiB"] = text_mib(text.size(), sizeof(C));
}

inline bool space(std::uint32_t c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool name_char(std::uint32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Counts the tokens of a Lua table literal the way the parser's lexer walks
// it (no nodes made).
template <class C>
std::size_t scan(const std::basic_string<C>& t) {
    std::size_t tokens = 0;
    const std::size_t n = t.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint32_t c = t[i];
        if (space(c)) {
            ++i;
        } else if (c == '-' && i + 1 < n && t[i + 1] == '-') {
            while (i < n && t[i] != '\n') ++i;
        } else if (c == '"') {
            ++i;
            while (i < n && t[i] != '"') i += t[i] == '\\' ? 2 : 1;
            ++i;
            ++tokens;
        } else if (name_char(c) || c == '.') {
            while (i < n && (name_char(t[i]) || t[i] == '.')) ++i;
            ++tokens;
        } else {
            ++i;
            ++tokens;
        }
    }
    return tokens;
}

template <class C>
void BM_Scan(benchmark::State& state) {
    const auto& text = text_of<C>();
    for (auto _ : state) benchmark::DoNotOptimize(scan(text));
    state.counters["text_MiB"] = text_mib(text.size(), sizeof(C));
}

template <class C>
void BM_Encode(benchmark::State& state) {
    const auto& text = text_of<C>();
    for (auto _ : state) {
        if constexpr (sizeof(C) == 4) {
            benchmark::DoNotOptimize(text::text_to_bytes(text).data());
        } else if constexpr (sizeof(C) == 1) {
            // An ASCII text is its own UTF-8.
            std::string out(reinterpret_cast<const char*>(text.data()), text.size());
            benchmark::DoNotOptimize(out.data());
        } else {
            std::string out;
            out.reserve(text.size());
            for (C c : text) text::append_bytes(out, c);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.counters["text_MiB"] = text_mib(text.size(), sizeof(C));
}

}  // namespace

#define WIDTHS(NAME)                                                           \
    BENCHMARK_TEMPLATE(NAME, char32_t)->Name(#NAME "/4_bytes")->Unit(benchmark::kMillisecond); \
    BENCHMARK_TEMPLATE(NAME, char16_t)->Name(#NAME "/2_bytes")->Unit(benchmark::kMillisecond); \
    BENCHMARK_TEMPLATE(NAME, char)->Name(#NAME "/1_byte")->Unit(benchmark::kMillisecond)

WIDTHS(BM_Decode);
WIDTHS(BM_CopyWarm);
WIDTHS(BM_CopyFresh);
WIDTHS(BM_Scan);
WIDTHS(BM_Encode);

QUORVANE_BENCHMARK_MAIN()

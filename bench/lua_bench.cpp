// Speed and memory of the Lua literal parser on mission-like texts.
//
//   lua_bench [benchmark flags]            the benchmarks
//   lua_bench --write-mission PATH CHARS   writes a generated mission text
//   lua_bench --time-parse PATH REPEATS    prints the best time of reading,
//                                          decoding and parsing PATH
//
// Throughput is in bytes of the UTF-8 member text; the counter nodes_bytes is
// the peak of the memory allocated during one parse, per node.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"

// ---------------------------------------------------------------------------
// Allocation tracking for the memory counter.

namespace {
// Bytes now held through the operators below. Both counters are constant-initialized, so
// allocations made by static initializers before main are already counted correctly.
std::atomic<std::size_t> g_current{0};
std::atomic<std::size_t> g_peak{0};

// Counts the usable size of a block, not the requested n, because tracked_free can ask malloc for
// the same figure again; adding n here would make the two sides drift apart.
void* tracked_alloc(std::size_t n) {
    // A request for zero bytes becomes one byte, since malloc(0) may return null and the next line
    // would take that for exhausted memory.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    const std::size_t now = g_current.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = g_peak.load();
    // Raises the peak without a lock. A failed exchange reloads peak, so the loop ends once this
    // thread has stored its value or another has stored one at least as high. With 100 bytes held
    // and two threads adding 40 and 60, the peak ends at 200 in either order.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}
void tracked_free(void* p) noexcept {
    if (p == nullptr) return;
    // The size has to be read before the block is freed.
    g_current.fetch_sub(malloc_usable_size(p));
    std::free(p);
}
}  // namespace

// These replacements act on the whole program, so the counters also include the benchmark library
// and the cached texts; run_parse subtracts a baseline for that reason. Direct malloc calls bypass
// them.
void* operator new(std::size_t n) { return tracked_alloc(n); }
void* operator new[](std::size_t n) { return tracked_alloc(n); }
void operator delete(void* p) noexcept { tracked_free(p); }
void operator delete[](void* p) noexcept { tracked_free(p); }
// The size passed in is ignored: what was added was the usable size, so that is what must be
// subtracted.
void operator delete(void* p, std::size_t) noexcept { tracked_free(p); }
void operator delete[](void* p, std::size_t) noexcept { tracked_free(p); }

namespace {

using namespace quorvane;
using namespace quorvane::lua;

// ---------------------------------------------------------------------------
// A generator of texts laid out as the mission editor writes them:
// ["key"] = value lines, 4-space indentation, "-- end of" comments, the
// coalition / country / group / units / route points nesting.

class MissionWriter {
public:
    // target is compared with out_.size(), so it is a length in UTF-8 bytes.
    explicit MissionWriter(std::size_t target) : target_(target) {}

    // Starts out_ and depth_ afresh, but seed_ runs on, so a second call on the same writer would
    // give other coordinates. generate uses a new writer each time, which makes the text depend on
    // the target alone.
    std::string text() {
        out_ = "mission = \n{\n";
        depth_ = 1;
        open("coalition");
        const char* sides[] = {"blue", "red"};
        std::size_t group_id = 1, unit_id = 1;
        // Stop early enough that the closing lines still fit in the target.
        for (int side = 0; side < 2; ++side) {
            open(sides[side]);
            kv_string("name", sides[side]);
            open("bullseye");
            kv_number("y", 617414);
            kv_number("x", -291014);
            close("bullseye");
            open("country");
            for (int country = 1; country <= 3; ++country) {
                open_index(country);
                kv_number("id", country + side * 10);
                // The Cyrillic name brings non-ASCII text into the mission: its six letters take
                // 12 bytes, so byte counts and character counts differ.
                kv_string("name", country == 2 ? "Россия" : "USA");
                const char* categories[] = {"plane", "helicopter", "vehicle"};
                for (const char* category : categories) {
                    open(category);
                    open("group");
                    // The loop normally ends through full, with 40000 as a cap. The limit is per
                    // country and not per category, so planes use up the room and the helicopter
                    // and vehicle group tables stay empty unless the cap was reached first.
                    for (int g = 1; g <= 40000; ++g) {
                        if (full(side, country)) break;
                        group(g, group_id++, unit_id);
                    }
                    close("group");
                    close(category);
                }
                close_index(country);
            }
            close("country");
            close(sides[side]);
        }
        close("coalition");
        // Once C++ has read the literal, the text holds a backslash before the line break and
        // before each inner quote, which are Lua's escapes inside a quoted string. The parser thus
        // also meets a string it can't take over verbatim.
        kv_string("descriptionText", "A generated mission.\\\nSecond line with \\\"quotes\\\".");
        kv_number("version", 22);
        out_ += "} -- end of mission\n";
        return out_;
    }

private:
    bool full(int side, int country) const {
        // Share the room between the six countries so every one gets groups.
        const std::size_t slot = static_cast<std::size_t>(side * 3 + country);
        // The limits are cumulative: slot runs from 1 to 6 and each country may fill the text up
        // to its sixth. For a 4 MiB target the first limit is 4194304 / 6 = 699050, so the first
        // country takes no new group once out_ is longer than 694954 bytes.
        return out_.size() + 4096 > target_ * slot / 6;
    }

    void indent() { out_.append(static_cast<std::size_t>(depth_) * 4, ' '); }
    // Raises depth_ only after the brace is written, so the brace lines up with its key. Each open
    // needs a close with the same key; the key is not stored, it is merely repeated in the closing
    // comment.
    void open(const std::string& key) {
        indent();
        out_ += "[\"" + key + "\"] = \n";
        indent();
        out_ += "{\n";
        ++depth_;
    }
    void open_index(long i) {
        indent();
        out_ += "[" + std::to_string(i) + "] = \n";
        indent();
        out_ += "{\n";
        ++depth_;
    }
    void close(const std::string& key) {
        // Lowered before indenting, so the closing brace stands under the opening one. One close
        // too many would make depth_ negative, and the cast in indent would turn that into an
        // enormous length.
        --depth_;
        indent();
        out_ += "}, -- end of [\"" + key + "\"]\n";
    }
    void close_index(long i) {
        --depth_;
        indent();
        out_ += "}, -- end of [" + std::to_string(i) + "]\n";
    }
    // The value is pasted in as it is, so callers of kv_string must pass text already escaped for
    // Lua.
    void kv_raw(const std::string& key, const std::string& value) {
        indent();
        out_ += "[\"" + key + "\"] = " + value + ",\n";
    }
    void kv_string(const std::string& key, const std::string& value) { kv_raw(key, "\"" + value + "\""); }
    void kv_number(const std::string& key, double value) {
        char buf[64];
        // Whole values are written without a fraction, others with 14 significant digits: 2 *
        // 312.5 becomes 625, while 312.5 and 138.88888888889 keep their digits. The cast needs
        // values within the range of long long.
        if (value == static_cast<double>(static_cast<long long>(value))) {
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
        } else {
            std::snprintf(buf, sizeof buf, "%.14g", value);
        }
        kv_raw(key, buf);
    }
    void kv_bool(const std::string& key, bool value) { kv_raw(key, value ? "true" : "false"); }

    double coordinate() {
        // A linear congruential step; the unsigned overflow wraps and is intended. The top 53
        // bits, divided by 2^53, give a fraction from 0 up to but not including 1, which is scaled
        // to the range from -400000 to below 400000.
        seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return -400000.0 + static_cast<double>(seed_ >> 11) / 9007199254740992.0 * 800000.0;
    }

    void task() {
        open("task");
        kv_string("id", "ComboTask");
        open("params");
        open("tasks");
        close("tasks");
        close("params");
        close("task");
    }

    // unit_id is a reference, so numbering runs on across groups, countries and sides: group 1
    // holds unitId 1 and 2, group 2 holds 3 and 4.
    void group(int index, std::size_t group_id, std::size_t& unit_id) {
        open_index(index);
        kv_bool("visible", false);
        kv_bool("lateActivation", false);
        kv_bool("uncontrolled", false);
        kv_string("task", "CAP");
        kv_number("groupId", static_cast<double>(group_id));
        kv_bool("hidden", false);
        kv_number("y", coordinate());
        kv_number("x", coordinate());
        kv_string("name", "Group #" + std::to_string(group_id));
        kv_number("start_time", 0);
        kv_number("frequency", 251);
        open("route");
        open("points");
        for (int p = 1; p <= 4; ++p) {
            open_index(p);
            kv_number("alt", 2000);
            kv_string("action", "Turning Point");
            kv_string("alt_type", "BARO");
            kv_number("speed", 138.88888888889);
            task();
            kv_string("type", "Turning Point");
            kv_bool("ETA_locked", p == 1);
            kv_number("y", coordinate());
            kv_number("x", coordinate());
            kv_number("ETA", p * 312.5);
            kv_bool("speed_locked", true);
            close_index(p);
        }
        close("points");
        close("route");
        open("units");
        for (int u = 1; u <= 2; ++u) {
            open_index(u);
            kv_number("alt", 2000);
            kv_string("alt_type", "BARO");
            kv_string("livery_id", "usaf 64th agressor sqn- splinter");
            kv_string("skill", "High");
            kv_number("speed", 138.88888888889);
            kv_string("type", "F-16C_50");
            kv_number("unitId", static_cast<double>(unit_id++));
            kv_string("psi", "-1.5707963267949");
            kv_number("y", coordinate());
            kv_number("x", coordinate());
            kv_string("name", "Unit #" + std::to_string(unit_id));
            open("payload");
            open("pylons");
            open_index(1);
            kv_string("CLSID", "{5CE2FF2A-645A-4197-B48D-8720AC69394F}");
            close_index(1);
            close("pylons");
            kv_number("fuel", 3249);
            kv_number("flare", 60);
            kv_number("chaff", 60);
            kv_number("gun", 100);
            close("payload");
            kv_number("heading", 1.5707963267949);
            kv_string("onboard_num", "010");
            close_index(u);
        }
        close("units");
        close_index(index);
    }

    std::size_t target_;
    std::string out_;
    int depth_ = 0;
    std::uint64_t seed_ = 42;
};

std::string generate(std::size_t chars) { return MissionWriter(chars).text(); }

// Raises the parser's limits to 268435456 characters and 67108864 nodes, so that large or dense
// texts are measured and not refused.
ParseOptions roomy() {
    ParseOptions o;
    o.max_chars = std::size_t{1} << 28;
    o.max_nodes = std::size_t{1} << 26;
    return o;
}

// ---------------------------------------------------------------------------
// A minimal reader of the `mission` member of a .miz (stored or deflated).

std::optional<std::string> read_mission_member(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reads n bytes as a little-endian number, from the highest byte down: the bytes 34 12 give
    // 0x1234. at() throws if the position lies outside the file.
    auto le = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
        return v;
    };
    // Searched from the back, because the record that closes a ZIP archive comes after all
    // entries. A file that couldn't be read leaves b empty and ends here with nullopt.
    const std::size_t eocd = b.rfind("PK\x05\x06");
    if (eocd == std::string::npos) return std::nullopt;
    std::size_t at = le(eocd + 16, 4);
    for (std::uint32_t k = 0, n = le(eocd + 10, 2); k < n; ++k) {
        const std::uint32_t nlen = le(at + 28, 2);
        if (b.compare(at + 46, nlen, "mission") == 0 && nlen == 7) {
            const std::uint32_t local = le(at + 42, 4);
            // The name and extra lengths are read again from the local header, since its extra
            // field may differ in length from the one in the central directory. The sizes come
            // from the directory, because a local header may leave them at zero.
            const std::size_t data = local + 30 + le(local + 26, 2) + le(local + 28, 2);
            const std::uint32_t csize = le(at + 20, 4);
            const std::uint32_t usize = le(at + 24, 4);
            if (le(at + 10, 2) == 0) return b.substr(data, csize);
            std::string out(usize, '\0');
            z_stream z{};
            // Negative window bits select raw deflate data, which is how ZIP stores it, without a
            // zlib header or checksum.
            inflateInit2(&z, -15);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(b.data() + data));
            z.avail_in = csize;
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = usize;
            // The output buffer has the full declared size, so a single call must reach the end of
            // the stream; any other result counts as unreadable.
            const int rc = inflate(&z, Z_FINISH);
            inflateEnd(&z);
            if (rc != Z_STREAM_END) return std::nullopt;
            return out;
        }
        // Steps over the 46 fixed bytes and the name, extra field and comment of this entry to the
        // next one.
        at += 46 + nlen + le(at + 30, 2) + le(at + 32, 2);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Benchmarks

void run_parse(benchmark::State& state, const std::string& bytes) {
    const CompactText text = CompactText::from_bytes(bytes);
    std::size_t nodes = 0;
    double per_node = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The parse consumes its text, so each iteration needs a copy. It is made while the clock
        // is stopped and before base is read, which keeps it out of both the time and the memory
        // figure.
        CompactText copy = text;
        const std::size_t base = g_current.load();
        // Pulls the peak back to the present level; otherwise a higher peak from an earlier
        // iteration or benchmark would be reported again.
        g_peak.store(base);
        state.ResumeTiming();
        auto doc = parse_document(std::move(copy), "mission", roomy());
        benchmark::DoNotOptimize(doc.get());
        state.PauseTiming();
        nodes = doc->node_count();
        // The text was allocated before `base`: what counts is what the parse adds.
        per_node = static_cast<double>(g_peak.load() - base) /
                   static_cast<double>(nodes);
        // The document is freed while timing is paused, so its destruction isn't charged to the
        // parse.
        doc.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["bytes_per_node"] = per_node;
}

// Keeps each text by size, since the library may call a benchmark function several times while it
// settles on an iteration count. The returned reference stays valid as further sizes are added,
// because std::map doesn't move its elements.
const std::string& generated(std::size_t chars) {
    static std::map<std::size_t, std::string> cache;
    auto it = cache.find(chars);
    if (it == cache.end()) it = cache.emplace(chars, generate(chars)).first;
    return it->second;
}

void BM_ParseGenerated(benchmark::State& state) {
    // The argument is in MiB: 4 << 20 is 4194304.
    run_parse(state, generated(static_cast<std::size_t>(state.range(0)) << 20));
}
BENCHMARK(BM_ParseGenerated)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// A denser text than the mission writer's: small route-point tables of two
// numbers in the editor's layout, about 20 code points per node, so a 16 MiB
// text holds close to the default bound of 1 Mi nodes (real missions run at
// about 40 code points per node).
std::string generate_dense(std::size_t chars) {
    std::string out = "mission = \n{\n";
    // The 128 spare bytes cover one more entry, about 92 bytes with a six-digit key, and the
    // 20-byte closing line, so the result stays below chars at the sizes used here.
    for (std::size_t i = 1; out.size() + 128 < chars; ++i) {
        const std::string key = std::to_string(i);
        out += "    [";
        out += key;
        out += "] = \n    {\n        [\"x\"] = ";
        out += std::to_string(i % 9973);
        out += ",\n        [\"y\"] = ";
        out += std::to_string(i % 7919);
        out += ",\n    }, -- end of [";
        out += key;
        out += "]\n";
    }
    out += "} -- end of mission\n";
    return out;
}

void BM_ParseDense(benchmark::State& state) {
    static std::map<std::size_t, std::string> cache;
    const std::size_t chars = static_cast<std::size_t>(state.range(0)) << 20;
    auto it = cache.find(chars);
    if (it == cache.end()) it = cache.emplace(chars, generate_dense(chars)).first;
    run_parse(state, it->second);
}
BENCHMARK(BM_ParseDense)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeAndParseGenerated(benchmark::State& state) {
    const std::string& bytes = generated(static_cast<std::size_t>(state.range(0)) << 20);
    for (auto _ : state) {
        // Unlike run_parse, nothing is paused: decoding the bytes and destroying the document are
        // timed too.
        auto doc = parse_document(CompactText::from_bytes(bytes), "mission", roomy());
        benchmark::DoNotOptimize(doc.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeAndParseGenerated)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WithPatches(benchmark::State& state) {
    const std::string& bytes = generated(static_cast<std::size_t>(state.range(0)) << 20);
    const auto doc = parse_document(CompactText::from_bytes(bytes), "mission", roomy());
    // One typical edit: a group's name deep inside the coalition tables.
    const auto* name = doc->lookup({U"coalition", U"blue", U"country", 1, U"plane", U"group", 1, U"name"});
    // The offsets belong to doc, and each iteration patches that same doc, so they stay valid and
    // no chain of edits builds up. The first group exists because even the 4 MiB text gives its
    // country nearly 700000 bytes.
    const std::vector<Patch> patches{{doc->start(name), doc->end(name), lua_quote(U"Renamed group")}};
    for (auto _ : state) {
        auto next = doc->with_patches(patches);
        benchmark::DoNotOptimize(next.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_WithPatches)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading offsets: every node's and entry's start and end of a 16 MiB
// document, straight from a whole parse (0) or at the end of a chain of that
// many splices, each a number elsewhere in the text given another length.
// Counters: the document's generation in its chain, and the time per node.
std::uint64_t read_offsets(const LuaDocument& doc, const LuaTable& table) {
    // The sum has no meaning of its own; it makes the result depend on each offset, so none of the
    // reads can be optimized away.
    std::uint64_t sum = doc.start(table) + doc.end(table) + doc.close_start(table);
    for (const TableEntry& e : table) {
        sum += doc.start(e) + doc.end(e) + doc.separator_end(e) + doc.start(e.value) + doc.end(e.value);
        if (const auto* t = e.value->as<LuaTable>()) sum += read_offsets(doc, *t);
    }
    return sum;
}

std::shared_ptr<const LuaDocument> chain_of(std::size_t splices) {
    const std::string& bytes = generated(std::size_t{16} << 20);
    std::shared_ptr<const LuaDocument> doc = parse_document(CompactText::from_bytes(bytes), "mission", roomy());
    std::vector<std::vector<LuaKey>> numbers;
    // Paths are kept instead of node pointers because each splice yields a new document. They stay
    // usable throughout, as only number values are replaced and no key changes.
    walk_table(doc->root(), [&](const std::vector<LuaKey>& path, const TableEntry& e) {
        if (e.value->is_number()) numbers.push_back(path);
    });
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < splices && !numbers.empty(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short cycles, so the choice is made from
        // the higher ones.
        const Node* value = doc->lookup(numbers[(seed >> 8) % numbers.size()]);
        const std::size_t start = doc->start(value);
        const std::size_t end = doc->end(value);
        // Up to three digits followed by zero to three fives, so lengths vary from 1 to 6 and the
        // text behind the value usually shifts. The first step makes seed 87628868, which gives
        // 868 and no fives.
        const std::string digits = std::to_string(seed % 1000) + std::string((seed >> 4) % 4, '5');
        const std::vector<Patch> patches{{start, end, quorvane::text::from_ascii(digits)}};
        CompactText text = apply_patches(doc->text(), patches);
        // Counts the characters after the value, which the splice leaves alone; start likewise is
        // the length of the untouched front. In a text of 1000 characters with the value at 400 to
        // 403, that is 400 and 597. It must be taken from the old document, before doc is
        // replaced.
        const std::size_t suffix = doc->text().size() - end;
        doc = reparse_document(*doc, std::move(text), start, suffix);
    }
    return doc;
}

void BM_ReadOffsets(benchmark::State& state) {
    const auto doc = chain_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(read_offsets(*doc, doc->root()));
    state.counters["generation"] = static_cast<double>(lua::detail::chain_figures(*doc).generation);
    // Inverting the rate gives time divided by nodes and iterations, in seconds: 5 ms for 1000000
    // nodes comes out as 5e-9.
    state.counters["ns_per_node"] = benchmark::Counter(static_cast<double>(doc->node_count()),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadOffsets)->Arg(0)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void register_real_missions() {
    const std::filesystem::path dir = std::filesystem::path(QUORVANE_TESTDATA_DIR) / "miz";
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // If the directory can't be opened, the iterator equals the end iterator and no real mission
    // is registered.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (e.path().extension() == ".miz") files.push_back(e.path());
    }
    // Directory order is unspecified; sorting keeps the benchmarks in the same order between runs.
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        auto bytes = read_mission_member(path);
        if (!bytes) continue;
        try {
            // A trial parse whose result is dropped, so that a mission the parser rejects is left
            // out here instead of throwing inside a running benchmark.
            parse_document(text::text_from_bytes(*bytes), "mission", roomy());
        } catch (const LuaError&) {
            continue;  // outside the literal subset (statement-style members)
        }
        // The benchmark runs after this function has returned, so the lambda shares ownership of
        // the bytes.
        auto shared = std::make_shared<std::string>(std::move(*bytes));
        benchmark::RegisterBenchmark(("BM_ParseReal/" + path.stem().string()).c_str(),
                                     [shared](benchmark::State& state) { run_parse(state, *shared); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

// ---------------------------------------------------------------------------
// Command-line modes for bench/compare-lua

int write_mission(const char* path, const char* chars) {
    // Text that isn't a number gives 0, which produces the nested tables without any groups. The
    // size printed is the real length in bytes, which need not equal the one asked for.
    const std::string text = generate(std::strtoull(chars, nullptr, 10));
    std::ofstream(path, std::ios::binary) << text;
    std::cout << text.size() << "\n";
    return 0;
}

int time_parse(const char* path, const char* repeats) {
    // At least one round is run, also for 0 or text that isn't a number, so the minima are always
    // real measurements.
    const int n = std::max(1, std::atoi(repeats));
    double best_all = 1e300, best_parse = 1e300, best_read = 1e300, best_decode = 1e300;
    std::size_t nodes = 0;
    for (int i = 0; i < n; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        std::string bytes(std::filesystem::file_size(path), '\0');
        std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        const auto tr = std::chrono::steady_clock::now();
        Text text = text::text_from_bytes(bytes);
        const auto t1 = std::chrono::steady_clock::now();
        auto doc = parse_document(std::move(text), "mission", roomy());
        const auto t2 = std::chrono::steady_clock::now();
        nodes = doc->node_count();
        // Each minimum is kept on its own, so the parts may come from different rounds and add up
        // to less than the whole. Rounds of 1+1+4 and 2+1+2 ms print 1, 1 and 2 for the parts but
        // 5 for the total.
        best_all = std::min(best_all, std::chrono::duration<double>(t2 - t0).count());
        best_parse = std::min(best_parse, std::chrono::duration<double>(t2 - t1).count());
        best_read = std::min(best_read, std::chrono::duration<double>(tr - t0).count());
        best_decode = std::min(best_decode, std::chrono::duration<double>(t1 - tr).count());
    }
    std::printf("nodes %zu\nread %.6f\ndecode %.6f\nparse %.6f\nread+decode+parse %.6f\n", nodes, best_read,
                best_decode, best_parse, best_all);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The same allocator setting as the program's start-up, and the heap of
    // the open of a 16 MiB mission, which asks for huge pages before it reads
    // the mission (the parses here have no archive to read).
    quorvane::platform::tune_allocator();
    quorvane::platform::prepare_heap_for_text(16u << 20);
    // Both modes return before the real missions are read and trial-parsed, so they don't pay for
    // that. With any other argument count the arguments go on to the benchmark runner.
    if (argc == 4 && std::strcmp(argv[1], "--write-mission") == 0) return write_mission(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--time-parse") == 0) return time_parse(argv[2], argv[3]);
    // Has to come before run, which can execute only what is registered by then.
    register_real_missions();
    return quorvane_bench::run(argc, argv);
}

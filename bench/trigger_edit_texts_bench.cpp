// Message texts on a large synthetic mission: 2000 triggers with one message
// each, a 16 MiB binary attachment and a 4 MiB script that both mention
// other keys (so both are searched), and two locales. Describing every
// message, and one edit with its undo (which describes again first).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_main.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/trigger_edit.hpp"
#include "quorvane/core/mission/triggers.hpp"

namespace {

using namespace quorvane;

// Sets how many triggers, compiled strings and entries of each dictionary mission() writes;
// BM_EditMessageAndUndo also derives the record it edits from it.
constexpr int MESSAGES = 2000;

// The rules, the compiled strings and both dictionaries all take their keys from here, so message
// 7 is DictKey_ActionText_7 in every place and the lookups meet.
std::string key(int i) { return "DictKey_ActionText_" + std::to_string(i); }

// Builds the mission on the first call and hands the same editor to every benchmark after that. A
// benchmark that edits it must undo its edits, or the ones that run later measure a different
// mission.
editor::Editor& mission() {
    static editor::Editor ed = [] {
        std::string m = "mission = \n{\n    [\"version\"] = 21,\n    [\"trigrules\"] = \n    {\n";
        // Collected apart from m because the loop fills both tables at once, while the file needs
        // all of trigrules closed before trig begins.
        std::string trig = "    [\"trig\"] = \n    {\n        [\"actions\"] = \n        {\n";
        std::string dictionary = "dictionary = \n{\n";
        std::string ru = "dictionary = \n{\n";
        for (int i = 1; i <= MESSAGES; ++i) {
            const std::string n = std::to_string(i);
            m += "        [" + n + "] = \n        {\n            [\"predicate\"] = \"triggerOnce\",\n"
                 "            [\"rules\"] = {},\n            [\"actions\"] = \n            {\n"
                 "                [1] = { [\"predicate\"] = \"a_out_text_delay\", [\"text\"] = \"" + key(i) +
                 "\", [\"seconds\"] = 10 },\n            },\n        },\n";
            // The call sits inside a quoted Lua string, so its own quotes must reach the file as
            // \" and the literal needs three backslashes and a quote for each.
            trig += "            [" + n + "] = \"a_out_text_delay(getValueDictByKey(\\\"" + key(i) +
                    "\\\"), 10); mission.trig.func[" + n + "]=nil;\",\n";
            // Writes a backslash followed by a real line break, which is how a Lua string carries
            // a newline; the default text thus spans two lines of the file and the RU text only
            // one.
            dictionary += "    [\"" + key(i) + "\"] = \"Message number " + n + "\\\nwith a second line\",\n";
            ru += "    [\"" + key(i) + "\"] = \"Сообщение " + n + "\",\n";
        }
        // The first brace closes trigrules; the later ones close actions, trig and the mission, in
        // that order.
        m += "    },\n" + trig + "        },\n    },\n} -- end of mission\n";
        dictionary += "} -- end of dictionary\n";
        ru += "} -- end of dictionary\n";

        // 16 MiB of pseudo-random bytes with a few keys of other missions.
        std::string binary(16u << 20, '\0');
        // The start value is fixed, so each run searches the same bytes. It must not be zero,
        // since shifts and xors of zero give zero forever.
        std::uint64_t x = 88172645463325252ull;
        for (char& b : binary) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b = static_cast<char>(x);
        }
        // The text is exactly 15 bytes, so replacing 15 keeps the size at 16 MiB. Starting at 1000
        // in steps of 1 MiB gives 16 places, the last one well before the end.
        for (std::size_t at = 1000; at + 32 < binary.size(); at += 1u << 20) binary.replace(at, 15, " DictKey_Other ");
        // 4 MiB of script with plain lookups of keys no action uses.
        std::string script;
        for (int i = 0; script.size() < (4u << 20); ++i) {
            script += "local t" + std::to_string(i) + " = getValueDictByKey(\"DictKey_Script_" + std::to_string(i) +
                      "\") -- a comment that pads the line a little\n";
        }
        const std::vector<std::pair<Text, std::string>> members = {
            {U"l10n/DEFAULT/dictionary", dictionary},
            {U"l10n/RU/dictionary", ru},
            {U"l10n/DEFAULT/picture.bin", binary},
            {U"l10n/DEFAULT/script.lua", script},
        };
        return editor::Editor(archive::MissionArchive::from_bytes(archive::build_miz_bytes(text::from_utf8(m), members)));
    }();
    return ed;
}

void BM_DescribeTriggerTexts(benchmark::State& state) {
    editor::Editor& ed = mission();
    std::size_t editable = 0;
    for (auto _ : state) {
        const auto records = trigger_edit::describe_trigger_texts(ed);
        // Starts again on each pass, so the counter shows the messages of one pass and not a sum
        // that grows with the iterations.
        editable = 0;
        for (const auto& r : records) editable += r.editable ? 1 : 0;
        benchmark::DoNotOptimize(records);
    }
    state.counters["editable"] = static_cast<double>(editable);
}
BENCHMARK(BM_DescribeTriggerTexts)->Unit(benchmark::kMillisecond);

// As the trigger view calls it, with the trigger set it already read.
void BM_DescribeTriggerTextsWithSet(benchmark::State& state) {
    editor::Editor& ed = mission();
    // Read before the loop, so the timing leaves out the cost of reading the triggers.
    const triggers::TriggerSet set = triggers::describe_triggers(ed);
    for (auto _ : state) benchmark::DoNotOptimize(trigger_edit::describe_trigger_texts(ed, "DEFAULT", &set));
}
BENCHMARK(BM_DescribeTriggerTextsWithSet)->Unit(benchmark::kMillisecond);

void BM_EditMessageAndUndo(benchmark::State& state) {
    editor::Editor& ed = mission();
    const auto records = trigger_edit::describe_trigger_texts(ed);
    // Position 1000 counted from zero, so the list must hold at least 1001 records. The reference
    // points into records, which stays alive for the whole loop.
    const auto& target = records[MESSAGES / 2];
    if (!target.editable) {
        state.SkipWithError("message not editable");
        return;
    }
    for (auto _ : state) {
        // The dictionary text read before the loop is passed on every pass; it still matches
        // because the undo puts the old message back.
        trigger_edit::apply_trigger_texts(ed, {{target.key, U"Benchmark text"}}, "DEFAULT", target.dictionary_text);
        ed.undo();
    }
}
BENCHMARK(BM_EditMessageAndUndo)->Unit(benchmark::kMillisecond);

}  // namespace

QUORVANE_BENCHMARK_MAIN()

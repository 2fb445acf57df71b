// Radio presets over the real missions: every unit of every group is read,
// and sending every editable channel's shown value back records nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/edits/radio_presets.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "support/real_mission.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace radio_presets_realdata_test {

namespace {

using namespace quorvane;
using namespace quorvane::radio_presets;

TEST(RadioPresetsRealData, EveryUnitReadsAndShownValuesChangeNothing) {
    std::size_t units = 0;
    std::size_t editable = 0;
    std::size_t channels = 0;
    const bool swept = quorvane_test::sweep_groups_unchanged([&](editor::Editor& ed, const editor::GroupInfo& group) {
        for (const UnitSummary& unit : group_units(ed, group)) {
            const RadioPresets presets = describe_radio_presets(ed, group, unit.key);
            ++units;
            if (!presets.editable) continue;
            ++editable;
            std::vector<RadioChange> back;
            for (const RadioSet& radio : presets.radios) {
                for (const RadioChannel& channel : radio.channels) {
                    if (!channel.editable) continue;
                    const Text shown = lua::format_decimal(*channel.mhz);
                    try {
                        parse_frequency(shown);
                    } catch (const editor::EditorError&) {
                        continue;  // not a value the dialog can send
                    }
                    EXPECT_EQ(cell_reason(radio, channel, shown), "");
                    back.push_back({*radio.radio.as_int64(), *channel.channel.as_int64(), shown});
                }
            }
            channels += back.size();
            EXPECT_EQ(apply_radio_presets(ed, group, unit.key, back, ed.text()), 0);
        }
    });
    if (!swept) GTEST_SKIP() << "no real missions at " << QUORVANE_TESTDATA_DIR;
    std::printf("radio presets: %zu units read, %zu editable, %zu channels sent back\n", units, editable, channels);
    EXPECT_GT(editable, 0u);
}

}  // namespace

}  // namespace radio_presets_realdata_test

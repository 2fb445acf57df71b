// Radio presets: the frequency grammar and checks, the read model with its
// reasons, the one-unit and every-unit edits, their refusals and labels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/core/edits/radio_presets.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace radio_presets_test {

namespace {

using namespace quorvane;
using namespace quorvane::radio_presets;
using quorvane_test::D;
using quorvane_test::make_editor;
using quorvane_test::refusal;
using quorvane_test::T;

// Viper (plane 1): two F-16 units, radio 1 AM, radio 2 FM; the first holds
// 121.5 on channel 3 and names channel 1. Solo (plane 2): the only Su-25T,
// radio 1 holding 124 to 130. Mixed (plane 3): two types. Odd (plane 4):
// a radio keyed 1.5, a bad modulation and a text channel value. Bare
// (plane 5): no modulations, channels 124 and 0; a unit without Radio. Tiny
// (plane 8): 124 and, on the other unit, 1e-2000 (the observed low). Pair
// (plane 9): channel 3 on the first unit only.
// Hind (helicopter 6): a Su-25T unit holding 300, which must not widen the
// planes' range. Tank (vehicle 7).
const char* MISSION = R"~(mission = {
    ["coalition"] = { ["blue"] = { ["country"] = { [1] = { ["name"] = "USA", ["id"] = 2,
        ["plane"] = { ["group"] = {
            [1] = { ["groupId"] = 1, ["name"] = "Viper", ["units"] = {
                [1] = { ["name"] = "Viper-1", ["type"] = "F-16C_50", ["Radio"] = {
                    [1] = { ["channels"] = { [1] = 124, [2] = 130, [3] = 121.5 }, ["modulations"] = { [1] = 0, [2] = 0, [3] = 0 },
                            ["channelsNames"] = { [1] = "Tower" } },
                    [2] = { ["channels"] = { [1] = 40, [2] = 60 }, ["modulations"] = { [1] = 1, [2] = 1 } } } },
                [2] = { ["name"] = "Viper-2", ["type"] = "F-16C_50", ["Radio"] = {
                    [1] = { ["channels"] = { [1] = 125, [2] = 130, [3] = 121.5 }, ["modulations"] = { [1] = 0, [2] = 0, [3] = 0 } },
                    [2] = { ["channels"] = { [1] = 40, [2] = 60 }, ["modulations"] = { [1] = 1, [2] = 1 } } } } } },
            [2] = { ["groupId"] = 2, ["name"] = "Solo", ["units"] = {
                [1] = { ["name"] = "Solo-1", ["type"] = "Su-25T", ["Radio"] = {
                    [1] = { ["channels"] = { [1] = 124, [2] = 130 }, ["modulations"] = { [1] = 0, [2] = 0 } } } } } },
            [3] = { ["groupId"] = 3, ["name"] = "Mixed", ["units"] = {
                [1] = { ["name"] = "Mixed-1", ["type"] = "A-10C", ["Radio"] = {
                    [1] = { ["channels"] = { [1] = 125, [2] = 127 }, ["modulations"] = { [1] = 0, [2] = 0 } } } },
                [2] = { ["name"] = "Mixed-2", ["type"] = "F-16C_50", ["Radio"] = {
                    [1] = { ["channels"] = { [1] = 125 }, ["modulations"] = { [1] = 0 } } } } } },
            [4] = { ["groupId"] = 4, ["name"] = "Odd", ["units"] = {
                [1] = { ["name"] = "Odd-1", ["type"] = "Odd", ["Radio"] = {
                    [1.5] = { ["channels"] = { [1] = 124 } },
                    [1] = { ["channels"] = { [1] = 124, [2] = "x", [3] = 125, [4] = 126 }, ["modulations"] = { [3] = 2 },
                            ["channelsNames"] = { [4] = 7 } },
                    [2] = 5 } } } },
            [5] = { ["groupId"] = 5, ["name"] = "Bare", ["units"] = {
                [1] = { ["name"] = "Bare-1", ["type"] = "Bare", ["Radio"] = {
                    [1] = { ["channels"] = { [1] = 124, [2] = 0, [3] = 40 } } } },
                [2] = { ["name"] = "Bare-2", ["type"] = "Bare" } } },
            [6] = { ["groupId"] = 8, ["name"] = "Tiny", ["frequency"] = 251, ["modulation"] = 0, ["units"] = {
                [1] = { ["name"] = "Tiny-1", ["type"] = "Tiny", ["Radio"] = {
                    [1] = { ["channels"] = { [1] = 124 }, ["modulations"] = { [1] = 0 } } } },
                [2] = { ["name"] = "Tiny-2", ["type"] = "Tiny", ["Radio"] = {
                    [1] = { ["channels"] = { [1] = 1e-2000 }, ["modulations"] = { [1] = 0 } } } } } },
            [7] = { ["groupId"] = 9, ["name"] = "Pair", ["units"] = {
                [1] = { ["name"] = "Pair-1", ["type"] = "Pair", ["Radio"] = {
                    [1] = { ["channels"] = { [1] = 124, [2] = 130, [3] = 121.5 }, ["modulations"] = { [1] = 0, [2] = 0, [3] = 0 } } } },
                [2] = { ["name"] = "Pair-2", ["type"] = "Pair", ["Radio"] = {
                    [1] = { ["channels"] = { [1] = 125, [2] = 130 }, ["modulations"] = { [1] = 0, [2] = 0 } } } } } } } },
        ["helicopter"] = { ["group"] = {
            [1] = { ["groupId"] = 6, ["name"] = "Hind", ["units"] = {
                [1] = { ["name"] = "Hind-1", ["type"] = "Su-25T", ["Radio"] = {
                    [1] = { ["channels"] = { [1] = 300 }, ["modulations"] = { [1] = 0 } } } } } } } },
        ["vehicle"] = { ["group"] = {
            [1] = { ["groupId"] = 7, ["name"] = "Tank", ["units"] = { [1] = { ["name"] = "Tank-1", ["type"] = "T-72" } } } } },
    } } } },
}
)~";

// Wraps typed text. FrequencyInput can also hold an integer, a decimal, a bool, a double or
// nothing, and the kind matters, as the grammar test shows.
FrequencyInput F(std::string_view s) { return T(s); }
// Returns the refusal message, or <no refusal> when the value passes. The default range of 30 to
// 400 is wide enough that a test which leaves it alone meets the band, step and family rules and
// not the observed range.
std::string check(const FrequencyInput& v, std::optional<int> modulation = std::nullopt,
                  std::optional<Range> observed = Range{D("30"), D("400")},
                  std::optional<decimal::Decimal> current = std::nullopt) {
    return refusal([&] { check_frequency(v, modulation, observed, current); });
}
// Finds the group by its groupId, which can differ from its table position (Tiny has ID 8 at key
// 6), and returns the channel's source text. Comparing text rather than a number also shows how
// the value was written.
std::string channel_text(const editor::Editor& ed, std::int64_t group, int unit, int radio, int channel) {
    for (const editor::GroupInfo& g : ed.groups()) {
        if (g.group_id != group) continue;
        // The selector is copied and then extended from the group down to a single channel.
        editor::Selector path = g.selector;
        for (lua::LuaKey k : {lua::LuaKey(U"units"), lua::LuaKey(unit), lua::LuaKey(U"Radio"), lua::LuaKey(radio),
                              lua::LuaKey(U"channels"), lua::LuaKey(channel)})
            path.push_back(k);
        return text::to_utf8(ed.document()->source(ed.document()->lookup(path)));
    }
    // A wrong group ID gives a readable mismatch in the expectation, not an exception.
    return "<no group>";
}

TEST(RadioPresets, ParseFrequencyGrammar) {
    // Up to four digits may stand before the point, and leading zeros do not count towards the
    // value: 0118.025 is 118.025. Five digits, as in 12345, are refused below.
    EXPECT_EQ(parse_frequency(F("0118.025")), D("118.025"));
    EXPECT_EQ(parse_frequency(F("  124 \t")), D("124"));
    // Any Unicode white space around a typed value (ideographic space, no-break
    // space) is stripped like ASCII white space.
    EXPECT_EQ(parse_frequency(FrequencyInput(Text(U"\u3000124\u3000"))), D("124"));
    EXPECT_EQ(parse_frequency(FrequencyInput(Text(U"124\u00A0"))), D("124"));
    // White space is stripped only at the ends; inside the number it breaks the grammar.
    EXPECT_EQ(refusal([&] { parse_frequency(FrequencyInput(Text(U"12\u30004"))); }), MSG_PLAIN);
    EXPECT_EQ(parse_frequency(mpz_class(251)), D("251"));
    // Decimals compare by value here, so 124.50 and 124.5 are equal.
    EXPECT_EQ(parse_frequency(D("124.50")), D("124.5"));
    // Typed text takes no sign, no exponent, no bare point at either end and at most six decimals.
    // The kind of input counts too: 124.5 is refused as a double although the same value passes as
    // a decimal. An integer below zero and a decimal as large as 1E+10 are refused with the same
    // message.
    for (const FrequencyInput& bad :
         {F("-124"), F("+124"), F("1.24e2"), F(".5"), F("124."), F("12345"), F("124.1234567"), F(""), F("abc"),
          FrequencyInput(true), FrequencyInput(124.5), FrequencyInput(std::monostate{}), FrequencyInput(mpz_class(-1)),
          FrequencyInput(D("1E+10"))})
        EXPECT_EQ(refusal([&] { parse_frequency(bad); }), MSG_PLAIN);
}

TEST(RadioPresets, CheckFrequencyOrder) {
    // 121.51 lies in the AM band and inside the observed range, so only the step can refuse it:
    // 121510 / 25 is 4860.4, not a whole number.
    EXPECT_EQ(check(F("121.51")), MSG_STEP);
    // 100 is on the step but falls in the gap between 88 and 118.
    EXPECT_EQ(check(F("100")), MSG_BAND);
    // 130 and 40 are both valid frequencies. They fail here and on the next line only because the
    // modulation (1 is FM, 0 is AM) asks for the other band.
    EXPECT_EQ(check(F("130"), 1), MSG_FM_BAND);
    EXPECT_EQ(check(F("40"), 0), MSG_AM_BAND);
    // With no modulation known, the channel's current value decides: it holds 124, an AM value, so
    // 40 would move it to the other family.
    EXPECT_EQ(check(F("40"), std::nullopt, Range{D("30"), D("400")}, D("124")), MSG_FAMILY);
    // A current value of 0 lies in no band and gives no family to match, so even a good frequency
    // is refused.
    EXPECT_EQ(check(F("124"), std::nullopt, Range{D("30"), D("400")}, D("0")), MSG_FAMILY);
    // With neither a modulation nor a current value there is nothing to compare the family with,
    // so the check does not apply.
    EXPECT_EQ(check(F("124"), std::nullopt, Range{D("30"), D("400")}), "<no refusal>");
    // Having no observed range is a reason to refuse, not a licence to accept anything.
    EXPECT_EQ(check(F("124"), 0, std::nullopt), MSG_NO_OBSERVED);
    // The bounds are printed without trailing zeros: 130.50 reads 130.5.
    EXPECT_EQ(check(F("251"), 0, Range{D("124"), D("130.50")}), std::string(MSG_OUTSIDE_OBSERVED) + " (124-130.5 MHz)");
    // On success the parsed value is returned. 124 equals the lower bound, so the observed range
    // includes its ends.
    EXPECT_EQ(check_frequency(F("124.000"), 0, Range{D("124"), D("130")}), D("124"));
}

// The band edges and the step, shared with the group frequency edit: both
// accept and refuse the same values.
TEST(RadioPresets, BandsAndStepSharedWithGroupFrequency) {
    // The step counts thousandths of a MHz: 0.025 MHz is 25, so 124.0125 falls between two steps.
    EXPECT_EQ(FREQUENCY_STEP, 25);
    // The rows stand on both sides of the edges of three bands: 30 to 88, 118 to 137 and 225 to
    // 400. The lower edge belongs to the band and the upper does not, so 87.975 is the last value
    // before 88 is refused. An empty message marks an accepted value.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"30", ""},         {"29.975", MSG_BAND.data()}, {"87.975", ""},     {"88", MSG_BAND.data()},
        {"118", ""},        {"136.975", ""},             {"137", MSG_BAND.data()}, {"224.975", MSG_BAND.data()},
        {"225", ""},        {"399.975", ""},             {"400", MSG_BAND.data()}, {"124.0125", MSG_STEP.data()},
        {"124.01", MSG_STEP.data()},
    };
    // This range covers all the typed values, so the observed-range rule cannot hide a band or
    // step result.
    const Range anything{D("0"), D("1000")};
    for (const auto& [typed, message] : cases) {
        const std::string got = check(F(typed), std::nullopt, anything);
        EXPECT_EQ(got, message.empty() ? "<no refusal>" : message) << typed;
        // The group edit, at the modulation of the value's band, takes the same.
        const bool fm = editor::in_bands(FM_BANDS, D(typed));
        // An accepted value edits the group, so each row needs a new editor.
        editor::Editor ed = make_editor(MISSION);
        // Tiny is used because it is the only group in the mission with a frequency and modulation
        // of its own.
        const std::array<editor::GroupRef, 1> tiny = {editor::GroupRef(std::int64_t{8})};
        const std::string refused = refusal([&] {
            editor::set_frequency(ed, tiny, editor::Value(T(typed)), "MHz", editor::Value(T(fm ? "FM" : "AM")));
        });
        // Only acceptance is compared, since the two edits may word their refusals differently. A
        // value outside the bands is sent with AM and must be refused as well.
        EXPECT_EQ(refused == "<no refusal>", message.empty()) << typed << ": " << refused;
    }
}

TEST(RadioPresets, ReadModelAndReasons) {
    const editor::Editor ed = make_editor(MISSION);
    const RadioPresets viper = describe_radio_presets(ed, 1, 1);
    EXPECT_TRUE(viper.editable);
    EXPECT_EQ(viper.group_name, T("Viper"));
    EXPECT_EQ(viper.unit_type, T("F-16C_50"));
    ASSERT_EQ(viper.radios.size(), 2u);
    // The range is gathered from the planes of the same type, radio by radio. For radio 1 of the
    // F-16C_50 the lowest value is 121.5 and the highest 130, while the 40 and 60 on radio 2 stay
    // out of it.
    EXPECT_EQ(viper.radios[0].observed, (Range{D("121.5"), D("130")}));
    const RadioChannel* tower = viper.channel(1, 1);
    ASSERT_NE(tower, nullptr);
    EXPECT_EQ(tower->name, T("Tower"));
    EXPECT_EQ(tower->modulation, MODULATION_AM);
    EXPECT_EQ(viper.channel(1, 9), nullptr);

    // The helicopter of the same type does not widen the planes' range.
    const RadioPresets solo = describe_radio_presets(ed, 2, 1);
    EXPECT_EQ(solo.radios[0].observed, (Range{D("124"), D("130")}));

    const RadioPresets odd = describe_radio_presets(ed, 4, 1);
    // One bad radio key makes the whole unit read-only, and this reason is the one an edit of the
    // unit is refused with.
    EXPECT_EQ(odd.reason, "Radio keys must be positive integers");
    EXPECT_FALSE(odd.editable);
    // A unit that cannot be edited still lists its radios, including the entry that is not a table
    // and the one with the bad key.
    ASSERT_EQ(odd.radios.size(), 3u);
    // The mission text has the 1.5 key first, but the model puts the integer keys 1 and 2 ahead of
    // it.
    EXPECT_EQ(odd.radios[0].radio, lua::LuaKey(1));
    EXPECT_EQ(odd.radios[1].reason, "Radio entry is not a table");
    EXPECT_EQ(odd.radios[2].radio, lua::LuaKey(1.5));
    EXPECT_EQ(odd.radios[2].reason, "Radio key must be a positive integer");
    EXPECT_TRUE(odd.radios[2].channels.empty());
    // The reasons follow channels 1 to 4. The first has no modulation entry and still gets no
    // reason, so an absent modulation is accepted while a wrong one, such as 2, is not.
    const std::vector<std::string> reasons = {"", "Channel value is not a finite number",
                                              "Modulation is not AM (0) or FM (1); the channel is not changed",
                                              "Channel name is not text; the channel is not changed"};
    // The loop below indexes the channels by the length of this list, so a difference in size has
    // to stop the test here.
    ASSERT_EQ(odd.radios[0].channels.size(), reasons.size());
    for (std::size_t i = 0; i < reasons.size(); ++i) EXPECT_EQ(odd.radios[0].channels[i].reason, reasons[i]);

    // A unit without radios, or in a vehicle group, is still described and carries a reason. A
    // unit or group that cannot be found throws instead, as the next checks show.
    EXPECT_EQ(describe_radio_presets(ed, 5, 2).reason, "Unit has no Radio table");
    EXPECT_EQ(describe_radio_presets(ed, 7, 1).reason, "Radio presets apply to plane and helicopter groups only");
    EXPECT_EQ(refusal([&] { describe_radio_presets(ed, 1, 9); }), "Unit is missing; select the unit again");
    EXPECT_EQ(refusal([&] { describe_radio_presets(ed, 99, 1); }),
              "Group ID is missing or ambiguous; select by path");

    // The observed range reads " (124-130 MHz)" for the only Su-25T plane.
    EXPECT_EQ(cell_reason(solo.radios[0], solo.radios[0].channels[0], T("251")),
              std::string(MSG_OUTSIDE_OBSERVED) + " (124-130 MHz)");
    // An empty reason means the value may be sent. 124.000 equals the lowest observed value and
    // passes.
    EXPECT_EQ(cell_reason(solo.radios[0], solo.radios[0].channels[0], T("124.000")), "");
    EXPECT_EQ(cell_reason(solo.radios[0], solo.radios[0].channels[0], T("12x")), MSG_PLAIN);
    // 124 is a good frequency, but the channel's own reason comes before any check of the new
    // value.
    EXPECT_EQ(cell_reason(odd.radios[0], odd.radios[0].channels[1], T("124")), "Channel value is not a finite number");
}

// An observed bound whose plain form would be too long (1e-2000) still gives
// a refusal text, in the hints and in the edit.
TEST(RadioPresets, ObservedBoundTooLongForPlainText) {
    editor::Editor ed = make_editor(MISSION);
    const RadioPresets tiny = describe_radio_presets(ed, 8, 1);
    // The assertion guards the reads below, which build on the range from 1e-2000 to 124 observed
    // on the two Tiny units.
    ASSERT_TRUE(tiny.radios[0].observed.has_value());
    // The low bound is printed in exponent form, since writing it out would take about two
    // thousand zeros, while 124 keeps its plain form.
    const std::string outside = std::string(MSG_OUTSIDE_OBSERVED) + " (1E-2000-124 MHz)";
    EXPECT_EQ(cell_reason(tiny.radios[0], tiny.radios[0].channels[0], T("251")), outside);
    // The tiny bound counts as a real lower limit: 118 is below the 124 on this unit but still
    // inside the range.
    EXPECT_EQ(cell_reason(tiny.radios[0], tiny.radios[0].channels[0], T("118")), "");
    const std::vector<RadioChange> above = {{1, 1, F("251")}};
    // The edit gives the same text as the hint, with the unit, radio and channel in front.
    EXPECT_EQ(refusal([&] { apply_radio_presets(ed, 8, 1, above, ed.text()); }), "Unit 1 radio 1 channel 1: " + outside);
    const std::vector<RadioChange> inside = {{1, 1, F("118")}};
    EXPECT_EQ(apply_radio_presets(ed, 8, 1, inside, ed.text()), 1);
    EXPECT_EQ(channel_text(ed, 8, 1, 1, 1), "118");
}

TEST(RadioPresets, GroupUnitsAndCommonType) {
    const editor::Editor ed = make_editor(MISSION);
    const std::vector<UnitSummary> mixed = group_units(ed, 3);
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(mixed[1].name, T("Mixed-2"));
    // A common type exists only when all the units agree. Here one is an A-10C and the other an
    // F-16C_50.
    EXPECT_EQ(common_unit_type(mixed), std::nullopt);
    EXPECT_EQ(common_unit_type(group_units(ed, 1)), T("F-16C_50"));
    // An empty list has no common type either; it is not treated as agreement.
    EXPECT_EQ(common_unit_type(std::vector<UnitSummary>{}), std::nullopt);
}

TEST(RadioPresets, OneUnitEdit) {
    editor::Editor ed = make_editor(MISSION);
    // 121.500 equals the stored 121.5, so the edit counts 0 changes and records no undo step.
    const std::vector<RadioChange> same = {{1, 3, F("121.500")}};
    EXPECT_EQ(apply_radio_presets(ed, 1, 1, same, ed.text()), 0);
    EXPECT_FALSE(ed.can_undo());

    const std::vector<RadioChange> off_step = {{1, 3, F("121.51")}};
    // The refusal names the place by unit, radio and channel, then adds the text from
    // check_frequency.
    EXPECT_EQ(refusal([&] { apply_radio_presets(ed, 1, 1, off_step, ed.text()); }),
              "Unit 1 radio 1 channel 3: " + std::string(MSG_STEP));

    const Text before = ed.text().to_text();
    // The three changes use typed text, a decimal and an integer, so all the accepted kinds of
    // input reach the edit.
    const std::vector<RadioChange> changes = {{1, 1, F("124.50")}, {1, 2, D("122.000")}, {2, 1, mpz_class(41)}};
    EXPECT_EQ(apply_radio_presets(ed, 1, 1, changes, ed.text()), 3);
    EXPECT_EQ(ed.undo_label(), "Set radio presets on Viper unit 1: 3 channel(s)");
    // Values are written in their shortest plain form: 124.50 becomes 124.5 and 122.000 becomes
    // 122.
    EXPECT_EQ(channel_text(ed, 1, 1, 1, 1), "124.5");
    EXPECT_EQ(channel_text(ed, 1, 1, 1, 2), "122");
    EXPECT_EQ(channel_text(ed, 1, 1, 2, 1), "41");
    // The last argument is the text the presets were read from. Here it is the text before the
    // edit, so the request is refused before its now outdated values can be applied.
    EXPECT_EQ(refusal([&] { apply_radio_presets(ed, 1, 1, changes, before); }),
              "Stale plan: the mission text changed since the radio presets were read");
    ed.undo();
    EXPECT_EQ(ed.text(), before);

    // Some rows are wrong as a request, such as a channel number of 0 or the same channel twice,
    // and these messages name no unit. The others are wrong for this unit, so their messages start
    // with unit, radio and channel. Radio 2 is FM, which is why 130 fails there.
    const std::vector<std::pair<std::vector<RadioChange>, std::string>> refused = {
        {{{0, 1, F("124")}}, "Radio and channel numbers must be positive integers"},
        {{{1, 1, F("124")}, {1, 1, F("125")}}, "Radio 1 channel 1 is listed more than once"},
        {{{3, 1, F("124")}}, "Unit 1 radio 3 channel 1: radio does not exist; radios cannot be added or removed"},
        {{{1, 9, F("124")}}, "Unit 1 radio 1 channel 9: channel does not exist; channels cannot be added or removed"},
        {{{2, 1, F("130")}}, "Unit 1 radio 2 channel 1: " + std::string(MSG_FM_BAND)},
        {{{1, 1, F("12.5.")}}, "Unit 1 radio 1 channel 1: " + std::string(MSG_PLAIN)},
    };
    for (const auto& [request, message] : refused) {
        EXPECT_EQ(refusal([&] { apply_radio_presets(ed, 1, 1, request, ed.text()); }), message);
        // Checked after each refusal, so a request that fails halfway cannot leave part of itself
        // in the text.
        EXPECT_EQ(ed.text(), before);
    }
    // This unit has no modulations, so the stored 124 sets the family. The unit itself holds 40 on
    // channel 3, so the observed range cannot be what refuses it.
    const std::vector<RadioChange> family = {{1, 1, F("40")}};
    EXPECT_EQ(refusal([&] { apply_radio_presets(ed, 5, 1, family, ed.text()); }),
              "Unit 1 radio 1 channel 1: " + std::string(MSG_FAMILY));
    // A unit that cannot be edited refuses with its own reason, the same text that
    // describe_radio_presets reports.
    EXPECT_EQ(refusal([&] { apply_radio_presets(ed, 4, 1, same, ed.text()); }), "Radio keys must be positive integers");
    EXPECT_EQ(refusal([&] { apply_radio_presets(ed, 5, 2, same, ed.text()); }), "Unit has no Radio table");
    EXPECT_FALSE(ed.can_undo());
}

TEST(RadioPresets, EveryUnitEdit) {
    editor::Editor ed = make_editor(MISSION);
    const Text before = ed.text().to_text();
    // Unit 2 already holds 125 on radio 1 channel 1: one change there.
    const std::vector<RadioChange> changes = {{1, 1, F("125")}, {2, 2, F("59")}};
    // The count is of real changes over both units: radio 1 channel 1 changes on the first unit
    // only, and radio 2 channel 2 goes from 60 to 59 on both, which makes 3.
    EXPECT_EQ(apply_radio_presets_to_group(ed, 1, changes, ed.text()), 3);
    EXPECT_EQ(ed.undo_label(), "Set radio presets on Viper (2 units): 3 channel(s)");
    EXPECT_EQ(channel_text(ed, 1, 1, 1, 1), "125");
    EXPECT_EQ(channel_text(ed, 1, 2, 2, 2), "59");
    // Both units were changed in one step, so a single undo restores the text.
    ed.undo();
    EXPECT_EQ(ed.text(), before);

    // Two types: the every-unit request is refused, one-unit requests pass.
    const std::vector<RadioChange> one = {{1, 1, F("126")}};
    EXPECT_EQ(refusal([&] { apply_radio_presets_to_group(ed, 3, one, ed.text()); }),
              "Units are of more than one type, or a unit has no type; apply to one unit or one type at a time");
    // 126 lies between the 125 and 127 seen on the A-10C, so the same change passes when it is
    // sent to one unit.
    EXPECT_EQ(apply_radio_presets(ed, 3, 1, one, ed.text()), 1);
    const std::vector<RadioChange> above = {{1, 1, F("131")}};
    // Mixed-2 holds only 125 itself. Its range of 121.5 to 130 comes from the Viper units of the
    // same type, so 131 is just outside.
    EXPECT_EQ(refusal([&] { apply_radio_presets(ed, 3, 2, above, ed.text()); }),
              "Unit 2 radio 1 channel 1: " + std::string(MSG_OUTSIDE_OBSERVED) + " (121.5-130 MHz)");
    // Takes back the one edit that succeeded, so the refusals below can be compared with the text
    // from the start of the test.
    ed.undo();

    // A unit lacking the channel refuses the whole request; nothing changes.
    const std::vector<RadioChange> missing = {{1, 1, F("126")}, {1, 3, F("124")}};
    EXPECT_EQ(refusal([&] { apply_radio_presets_to_group(ed, 2, missing, ed.text()); }),
              "Unit 1 radio 1 channel 3: channel does not exist; channels cannot be added or removed");
    // Unit 1 takes the change, unit 2 lacks the channel: nothing changes on
    // either unit.
    const std::vector<RadioChange> second = {{1, 3, F("122")}};
    // 122 is inside the range observed for this type, so the first unit alone would accept it. The
    // message names unit 2 as the one that stops the request.
    EXPECT_EQ(refusal([&] { apply_radio_presets_to_group(ed, 9, second, ed.text()); }),
              "Unit 2 radio 1 channel 3: channel does not exist; channels cannot be added or removed");
    const std::vector<RadioChange> keep = {{1, 1, F("124")}};
    // The first unit already holds 124 and has nothing to change, yet the second one without a
    // Radio table still refuses the whole request. A reason that covers a whole unit gets the unit
    // number in front.
    EXPECT_EQ(refusal([&] { apply_radio_presets_to_group(ed, 5, keep, ed.text()); }),
              "Unit 2: Unit has no Radio table");
    EXPECT_EQ(refusal([&] { apply_radio_presets_to_group(ed, 7, keep, ed.text()); }),
              "Unit 1: Radio presets apply to plane and helicopter groups only");
    // These two checks cover all the refusals since the last undo: none of them changed the text
    // or left a step behind.
    EXPECT_EQ(ed.text(), before);
    EXPECT_FALSE(ed.can_undo());
}

}  // namespace

}  // namespace radio_presets_test

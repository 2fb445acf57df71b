// The placement plan of ground groups: the preview and the placement run one
// plan over one analysis of the state, and refuse alike; membership and
// country checks, country creation, the ground type rule, IDs and names,
// budgets, labels and line endings.
#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

#include "quorvane/core/edits/placement.hpp"
#include "quorvane/core/edits/placement_internal.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "support/fixtures.hpp"
#include "support/placement_checks.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace placement_plan_test {

namespace {

using namespace quorvane;
using namespace quorvane::placement;
using quorvane_test::make_editor;
using quorvane_test::placement_refusal;
using quorvane_test::refusal;
using quorvane_test::T;
using quorvane_test::U8;

// Blue USA (2) with vehicle groups 3, 12 and 7 ("Vehicle group 1" in use),
// a ship and a static; red Russia (0); blue may also use country 80.
const char* MISSION = R"~(mission = {
    ["coalition"] = {
        ["blue"] = {
            ["country"] = {
                [1] = {
                    ["id"] = 2,
                    ["name"] = "USA",
                    ["vehicle"] = {
                        ["group"] = {
                            [1] = { ["groupId"] = 3, ["name"] = "Vehicle group 1", ["units"] = { [1] = { ["unitId"] = 1, ["name"] = "V1-1", ["type"] = "T-72B", ["playerCanDrive"] = true } } },
                            [2] = { ["groupId"] = 12, ["name"] = "B", ["units"] = { [1] = { ["unitId"] = 2, ["name"] = "B-1", ["type"] = "M-1 Abrams" } } },
                            [3] = { ["groupId"] = 7, ["name"] = "C", ["units"] = { [1] = { ["unitId"] = 4, ["name"] = "C-1", ["type"] = "T-72B" } } },
                        },
                    },
                    ["ship"] = {
                        ["group"] = {
                            [1] = { ["groupId"] = 1, ["name"] = "S", ["units"] = { [1] = { ["unitId"] = 5, ["name"] = "S-1", ["type"] = "PERRY", ["frequency"] = 251000000 }, [2] = { ["unitId"] = 6, ["name"] = "S-2", ["type"] = "CVN_71", ["Supercarrier"] = true } } },
                        },
                    },
                    ["static"] = {
                        ["group"] = {
                            [1] = { ["groupId"] = 2, ["name"] = "Depot", ["units"] = { [1] = { ["unitId"] = 3, ["name"] = "Depot-1", ["type"] = "Tank", ["category"] = "Fortifications", ["shape_name"] = "tank", ["mass"] = 1000 } } },
                        },
                    },
                },
            },
        },
        ["red"] = { ["country"] = { [1] = { ["id"] = 0, ["name"] = "Russia" } } },
        ["neutrals"] = {},
    },
    ["coalitions"] = { ["blue"] = { [1] = 2, [2] = 80 }, ["red"] = { [1] = 0 }, ["neutrals"] = { [1] = 81 } },
}
)~";

// Builds the arguments of a ground placement at x 100, y 200. Altitude, count, name, label,
// catalogs and the permission for unverified types are left unset, so a test that needs one of
// them says so.
PlacementArgs args(std::string_view category, std::string_view type, std::int64_t country = 2,
                   std::string_view side = "blue") {
    PlacementArgs a;
    a.side = T(side);
    a.country_id = country;
    a.category = T(category);
    a.unit_type = T(type);
    a.x = mpz_class(100);
    a.y = mpz_class(200);
    return a;
}

// A catalog with one country. The tests vary its ID and its name, the two values that decide
// whether a missing country can be created; the other strings are fillers.
catalog::InstallCatalog install(std::int64_t id, std::string_view name) {
    catalog::InstallCatalog c;
    c.countries.push_back(catalog::CountryRecord{id, T("KEY"), T(name), T("K"), "Scripts/Database/db_countries.lua", {}});
    return c;
}

TEST(PlacementPlan, PreviewThenPlacementShareOnePlanAndOneAnalysis) {
    editor::Editor ed = make_editor(MISSION);
    const Text before = ed.text().to_text();
    PlacementArgs a = args("vehicle", "T-72B");
    a.count = std::int64_t{2};

    // Both counters are running totals that other tests raise too, so only the difference from
    // here on is compared.
    const std::uint64_t analyses = detail::analyses_made();
    const std::uint64_t plans = detail::plans_built();
    const PlacementPreview preview = describe_add_group(ed, ed.text(), a);
    ASSERT_TRUE(preview.ok()) << *preview.refusal;
    // The highest group ID is 12, on the second of three groups, so the new one is 13 and not 8.
    // The highest unit ID is 6, on the second ship, which gives 7 and 8.
    EXPECT_EQ(preview.group_id, 13);
    EXPECT_EQ(preview.unit_ids, (std::vector<std::int64_t>{7, 8}));
    EXPECT_EQ(preview.group_name, T("Vehicle group 2"));
    EXPECT_EQ(preview.unit_names, (std::vector<Text>{T("Vehicle group 2-1"), T("Vehicle group 2-2")}));
    ASSERT_EQ(preview.positions.size(), 2u);
    // The second unit stands 40 below the first in x and 40 above it in y: 100 becomes 60 and 200
    // becomes 240.
    EXPECT_EQ(preview.positions[1].first.to_plain(), "60");
    EXPECT_EQ(preview.positions[1].second.to_plain(), "240");
    EXPECT_EQ(preview.history_label, "Place vehicle group Vehicle group 2");
    EXPECT_EQ(preview.type_provenance->source_kind, catalog::ProvenanceKind::mission_observed);
    EXPECT_EQ(preview.assumptions, (std::vector<std::string>{"route point altitude written as 0 (terrain not read)"}));
    EXPECT_FALSE(preview.created_country);
    // A second preview is the memo's.
    EXPECT_EQ(describe_add_group(ed, ed.text(), a), preview);
    // Takes the plan itself, whose patches are compared with the placed text below. It also counts
    // as one more request that must be answered without building a second plan.
    const detail::Plan planned = detail::_plan(ed, ed.text(), a);

    const PlacedGroup placed = add_group(ed, before, a);
    // Two previews, one direct plan and the placement all drew on one set of analyses. A further
    // analysis would show here as a sixth.
    EXPECT_EQ(detail::analyses_made() - analyses, 5u);  // census, types, key sets, diagnostics, name index
    // Four requests with the same text and arguments must build one plan between them. This is
    // what makes the preview a reliable statement of what the placement writes.
    EXPECT_EQ(detail::plans_built() - plans, 1u);
    EXPECT_EQ(placed.group_id, 13);
    EXPECT_EQ(placed.group_name, preview.group_name);
    EXPECT_EQ(placed.unit_ids, preview.unit_ids);
    EXPECT_EQ(placed.assumptions, preview.assumptions);
    // The new text must be the old one with the planned patches applied and nothing else, so no
    // step after the plan may change the text on its own.
    EXPECT_EQ(ed.text(), lua::apply_patches(before, planned.patches));
    EXPECT_EQ(ed.history(), (std::vector<std::string>{"Place vehicle group Vehicle group 2"}));
    // Copied from the observed T-72B. The mission spells this key in brackets and quotes, so the
    // bare spelling can come only from the new group.
    EXPECT_NE(U8(ed.text()).find(R"(playerCanDrive = true)"), std::string::npos);
    // The neighbouring entry must keep its indentation and its key style: a placement inserts text
    // and does not reformat what is there.
    EXPECT_NE(U8(ed.text()).find("            [3] = { [\"groupId\"] = 7"), std::string::npos);
    // The array held three groups, so the new one gets index 4. The index and the group ID 13 are
    // unrelated numbers.
    EXPECT_NE(U8(ed.text()).find("\n[4] = { groupId = 13, name = \"Vehicle group 2\""), std::string::npos);
    // The new state plans afresh: the next default name moves on.
    EXPECT_EQ(describe_add_group(ed, ed.text(), a).group_name, T("Vehicle group 3"));
    // Undo has to work after a preview on the new state as well: looking at the next placement
    // must not add a history step.
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(ed.text(), before);
}

TEST(PlacementPlan, AnalysisMadeAfterACommitServesOnlyThatRevision) {
    editor::Editor ed = make_editor(MISSION);
    const Text original = ed.text().to_text();
    const PlacementArgs a = args("vehicle", "T-72B");
    // Runs a request and returns how many analyses it made, so that the checks below do not depend
    // on what ran before.
    const auto made = [](const auto& request) {
        const std::uint64_t before = detail::analyses_made();
        request();
        return detail::analyses_made() - before;
    };
    // A commit, then the analysis made as the commit's worker makes it: the
    // first preview reads it and makes nothing, and answers as a preview
    // that made its own on an editor of the same text.
    (void)add_group(ed, ed.text(), a);
    // A commit makes a new revision, so nothing made for the old one counts and all five analyses
    // are done here.
    EXPECT_EQ(made([&] { prepare_placement(ed); }), 5u);  // census, types, key sets, diagnostics, name index
    PlacementPreview first;
    // Zero shows that the preview used the prepared analyses. If it made even one itself,
    // preparing them ahead would not spare the caller the wait.
    EXPECT_EQ(made([&] { first = describe_add_group(ed, ed.text(), a); }), 0u);
    ASSERT_TRUE(first.ok()) << *first.refusal;
    EXPECT_EQ(first.group_name, T("Vehicle group 3"));
    // A second editor with the same text has no analysis prepared. Equal previews show that
    // prepared results change the cost of an answer and not the answer.
    editor::Editor same = make_editor(U8(ed.text()));
    EXPECT_EQ(first, describe_add_group(same, same.text(), a));
    // Made again for the same revision it does nothing.
    EXPECT_EQ(made([&] { prepare_placement(ed); }), 0u);
    // Undo and redo are new revisions: the analysis made before is not used,
    // even when the text comes back to one it was made for.
    for (const bool forward : {false, true}) {
        // The first pass undoes the placement and the second redoes it. The redo brings back the
        // very text that was analysed above, which is the case where a comparison of texts would
        // wrongly accept the old analysis.
        ASSERT_TRUE(forward ? ed.redo() : ed.undo());
        PlacementPreview again;
        EXPECT_EQ(made([&] { again = describe_add_group(ed, ed.text(), a); }), 5u);
        editor::Editor fresh = make_editor(U8(ed.text()));
        EXPECT_EQ(again, describe_add_group(fresh, fresh.text(), a));
        // After the undo "Vehicle group 2" is free again; after the redo it is taken and the next
        // name is number 3. An outdated census would give the wrong one of the two.
        EXPECT_EQ(again.group_name, forward ? T("Vehicle group 3") : T("Vehicle group 2"));
    }
    // The loop ended on a redo, so one undo leads back to the text from before the first
    // placement.
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(ed.text(), original);
}

TEST(PlacementPlan, AnAnalysisAskedToStopMakesNothingMore) {
    editor::Editor ed = make_editor(MISSION);
    const PlacementArgs a = args("vehicle", "T-72B");
    std::stop_source stop;
    // The stop is requested before the work starts, so the outcome does not depend on timing: not
    // one analysis may be made.
    stop.request_stop();
    const std::uint64_t before = detail::analyses_made();
    prepare_placement(ed, stop.get_token());
    EXPECT_EQ(detail::analyses_made(), before);
    // The preview makes what was left and answers as always.
    const PlacementPreview preview = describe_add_group(ed, ed.text(), a);
    // The five are counted from before the stopped call. They were all made by the preview, so the
    // stopped call left nothing half done that would be taken for a result.
    EXPECT_EQ(detail::analyses_made() - before, 5u);
    ASSERT_TRUE(preview.ok()) << *preview.refusal;
    editor::Editor same = make_editor(MISSION);
    EXPECT_EQ(preview, describe_add_group(same, same.text(), a));
}

TEST(PlacementPlan, AnAnalysisThatFailsAheadIsLeftForThePreview) {
    // Duplicate IDs: the census refuses, so the prepared state holds no
    // census and the preview meets the refusal itself.
    const std::string duplicated =
        R"(mission = { ["coalition"] = { ["blue"] = { ["country"] = { { ["id"] = 2, ["vehicle"] = { ["group"] = { { ["groupId"] = 1, ["units"] = { { ["unitId"] = 1, ["type"] = "T-72B" } } }, { ["groupId"] = 1 } } } } } } } })";
    editor::Editor ed = make_editor(duplicated);
    // Must return normally although the census cannot be used. An error thrown here would reach
    // the code that runs the preparation, which has no placement to refuse.
    prepare_placement(ed);
    PlacementArgs a = args("vehicle", "T-72B");
    a.allow_unverified_type = true;
    // The same message a placement gives without any preparation, so preparing ahead does not hide
    // or alter the refusal.
    EXPECT_EQ(placement_refusal(ed, a), "Verification failed: group or unit IDs are not unique");
}

TEST(PlacementPlan, ChangedArgumentsOrCatalogValuesPlanAgain) {
    editor::Editor ed = make_editor(MISSION);
    // Country 80 is not in the country array, so its name has to come from the catalog. That makes
    // the catalog a part of what the plan was made from.
    PlacementArgs a = args("vehicle", "T-72B", 80);
    const catalog::InstallCatalog canada = install(80, "Canada");
    a.catalog = &canada;
    ASSERT_TRUE(describe_add_group(ed, ed.text(), a).ok());
    // Taken after the first preview, so the plan built for it is not counted below.
    const std::uint64_t plans = detail::plans_built();
    // Another catalog object with the same country name gives the same plan.
    const catalog::InstallCatalog same = install(80, "Canada");
    a.catalog = &same;
    EXPECT_TRUE(describe_add_group(ed, ed.text(), a).ok());
    // The memo compares the values a plan used and not the address of the catalog. A comparison of
    // pointers would build a plan here for nothing, and would miss a catalog changed in place.
    EXPECT_EQ(detail::plans_built(), plans);
    const catalog::InstallCatalog other = install(80, "Dominion");
    a.catalog = &other;
    EXPECT_TRUE(describe_add_group(ed, ed.text(), a).ok());
    // The name Dominion would be written into the mission, so the plan made with Canada must not
    // answer.
    EXPECT_EQ(detail::plans_built(), plans + 1);
    a.x = 100.5;
    EXPECT_TRUE(describe_add_group(ed, ed.text(), a).ok());
    EXPECT_EQ(detail::plans_built(), plans + 2);
    a.label = "My label";
    EXPECT_EQ(describe_add_group(ed, ed.text(), a).history_label, "My label");
    // The label alone changed and the patches would be the same, yet a new plan is needed, because
    // the plan carries the label that goes into the history.
    EXPECT_EQ(detail::plans_built(), plans + 3);
}

TEST(PlacementPlan, StaleTextAndLabels) {
    editor::Editor ed = make_editor(MISSION);
    PlacementArgs a = args("vehicle", "T-72B");
    // The base text is the one the caller prepared its placement against. When it differs from the
    // editor's text the offsets of the patches would no longer fit, so the placement is refused
    // before anything is written.
    EXPECT_EQ(refusal([&] { add_group(ed, U"mission = {}", a); }),
              "Stale plan: the mission text changed since the placement was prepared");
    // An empty label means that none was given, and the default one is used.
    a.label = "";
    EXPECT_EQ(describe_add_group(ed, ed.text(), a).history_label, "Place vehicle group Vehicle group 2");
    // A label of blanks is not the same as an empty one: it was given, but would leave an
    // unreadable history entry, so it is refused.
    a.label = "  \t";
    EXPECT_EQ(placement_refusal(ed, a), "A history label is required");
    EXPECT_FALSE(ed.can_undo());
}

TEST(PlacementPlan, MembershipAndCountryShapeRefusals) {
    // One mission with one fault in its coalition data, the side and country asked for, and the
    // exact refusal.
    struct Case {
        std::string mission;
        std::string side;
        std::int64_t country;
        std::string message;
    };
    // The order of the checks shows in the cases. A mission without a coalitions table passes the
    // membership check when the country is already in the array, and is refused for the lack of
    // that table only when the country has to be added. Arrays must run from 1 without gaps, since
    // the new entry takes the next index: with entries 1 and 3, the count gives 3, which is in
    // use.
    const std::vector<Case> cases = {
        {R"(mission = { ["coalition"] = 5 })", "blue", 2, "The mission has no coalition table"},
        {R"(mission = { ["coalition"] = { ["red"] = {} } })", "blue", 2,
         "Coalition 'blue' is not present in this mission"},
        {R"(mission = { ["coalition"] = { ["blue"] = { ["country"] = { [1] = { ["id"] = 2 } } } }, ["coalitions"] = { ["blue"] = { [1] = 3 } } })",
         "blue", 2, "Country 2 is not listed for coalition 'blue' in the mission coalitions table"},
        {R"(mission = { ["coalition"] = { ["blue"] = {}, ["red"] = { ["country"] = { [1] = { ["id"] = 2 } } } } })",
         "blue", 2, "Country 2 is already used by another coalition; placement refused"},
        {R"(mission = { ["coalition"] = { ["blue"] = {} }, ["coalitions"] = { ["blue"] = { 2 }, ["red"] = { 2 } } })",
         "blue", 2, "Country 2 is already used by another coalition; placement refused"},
        {R"(mission = { ["coalition"] = { ["blue"] = { ["country"] = 1 } } })", "blue", 2,
         "The coalition country entry is not a table; placement refused"},
        {R"(mission = { ["coalition"] = { ["blue"] = { ["country"] = { [2] = { ["id"] = 2 } } } } })", "blue", 2,
         "The country array is not dense 1..n; placement refused"},
        {R"(mission = { ["coalition"] = { ["blue"] = { ["country"] = {} } } })", "blue", 2,
         "The mission has no coalitions table, so country 2 cannot be added"},
        {R"(mission = { ["coalition"] = { ["blue"] = { ["country"] = { { ["id"] = 2, ["vehicle"] = { ["group"] = { [1] = {}, [3] = {} } } } } } } })",
         "blue", 2, "The group array is not dense 1..n; placement refused"},
        // A value that is not a table under the category key, or under
        // `group`: refused by the plan, so the preview agrees with the
        // placement (the new entry would repeat the key).
        {R"(mission = { ["coalition"] = { ["blue"] = { ["country"] = { { ["id"] = 2, ["vehicle"] = "none" } } } } })",
         "blue", 2, "The coalition country entry holds a vehicle value that is not a table; placement refused"},
        {R"(mission = { ["coalition"] = { ["blue"] = { ["country"] = { { ["id"] = 2, ["vehicle"] = { ["group"] = false } } } } } })",
         "blue", 2, "The coalition country entry holds a vehicle group value that is not a table; placement refused"},
        {R"(mission = { ["coalition"] = { ["blue"] = { ["country"] = { { ["id"] = 2, ["vehicle"] = { ["group"] = { { ["groupId"] = 1, ["units"] = { { ["unitId"] = 1 } } }, { ["groupId"] = 1 } } } } } } } })",
         "blue", 2, "Verification failed: group or unit IDs are not unique"},
    };
    for (const Case& c : cases) {
        // A new editor for each case, so that no analysis or history from the one before takes
        // part.
        editor::Editor ed = make_editor(c.mission);
        PlacementArgs a = args("vehicle", "T-72B", c.country, c.side);
        // None of these missions has a T-72B. With unverified types allowed, the type rule lets
        // the request through and the last case reaches the check for repeated IDs.
        a.allow_unverified_type = true;
        EXPECT_EQ(placement_refusal(ed, a), c.message) << c.mission;
        EXPECT_FALSE(ed.can_undo());
    }
}

TEST(PlacementPlan, ACategoryValueOfTheWrongShapeIsRefusedBeforeTheType) {
    // The country's fault comes first, whatever the type, the names and the
    // IDs would say: a preview and an aircraft probe stop at it.
    for (const std::string holder : {R"(["vehicle"] = 5)", R"(["vehicle"] = { ["group"] = "x" })"}) {
        editor::Editor ed = make_editor(
            R"(mission = { ["coalition"] = { ["blue"] = { ["country"] = { { ["id"] = 2, )" + holder + R"( } } } } })");
        // The type is not observed and unverified types are not allowed, so a type refusal is also
        // due. Getting the country's message shows which check runs first.
        PlacementArgs a = args("vehicle", "Not-A-Type", 2, "blue");
        const std::string refusal = placement_refusal(ed, a);
        // The two messages differ after this point, one speaking of the vehicle value and one of
        // its group value, so just the common start is compared.
        EXPECT_TRUE(refusal.starts_with("The coalition country entry holds a vehicle ")) << refusal;
        // The preview returns the refusal as a value where the placement raises it. The texts must
        // be equal, so that a user sees the same reason before and after trying.
        EXPECT_EQ(describe_add_group(ed, ed.text(), a).refusal, refusal);
    }
}

TEST(PlacementPlan, CountriesAreCreatedFromTheCatalog) {
    editor::Editor ed = make_editor(MISSION);
    PlacementArgs a = args("vehicle", "T-72B", 80);
    // Country 80 is allowed for blue, so membership is not the obstacle: without a catalog there
    // is no name to write for the new entry.
    EXPECT_EQ(placement_refusal(ed, a), "Country 80 is not in the mission and its name is not in the install catalog");
    // A catalog that gives country 80 the name which country 2 already has. Two countries with one
    // name in a mission are refused.
    const catalog::InstallCatalog usa = install(80, "USA");
    a.catalog = &usa;
    EXPECT_EQ(placement_refusal(ed, a),
              "The catalog name of this country is already used by another country in the mission; placement refused");
    const catalog::InstallCatalog canada = install(80, "Canada");
    a.catalog = &canada;
    const PlacedGroup placed = add_group(ed, ed.text(), a);
    // A new country has no vehicle table either, so both flags are set.
    EXPECT_TRUE(placed.created_country);
    EXPECT_TRUE(placed.created_category);
    // The whole country goes in as one entry at index 2 of the array, holding the category and the
    // first group. The group ID is still 13, since it is counted over the mission and not per
    // country.
    EXPECT_NE(U8(ed.text()).find("\n[2] = { id = 80, name = \"Canada\", vehicle = { group = { [1] = { groupId = 13, "),
              std::string::npos);
    // Looks the group up in the parsed document, not in the text. The new keys are written bare
    // where the old ones are in brackets and quotes, and both spellings must lead to the same
    // path.
    const auto* country = ed.document()->lookup({U"coalition", U"blue", U"country", 2, U"vehicle", U"group", 1});
    ASSERT_NE(country, nullptr);

    // A side without a country array gets one.
    const catalog::InstallCatalog swiss = install(81, "Switzerland");
    PlacementArgs n = args("ship", "PERRY", 81, "neutrals");
    n.catalog = &swiss;
    const PlacedGroup ship = add_group(ed, ed.text(), n);
    EXPECT_TRUE(ship.created_country);
    // The neutrals table was empty, so the country array is created with the entry inside it, and
    // the new country gets index 1.
    EXPECT_NE(U8(ed.text()).find("[\"neutrals\"] = {\ncountry = { [1] = { id = 81, name = \"Switzerland\", ship = "),
              std::string::npos);
    // The frequency comes from the observed PERRY in the blue coalition. That unit has no
    // modulation, and 0 is written for it.
    EXPECT_NE(U8(ed.text()).find("frequency = 251000000, modulation = 0"), std::string::npos);
    // Two placements make two steps, although each also created a country: the country belongs to
    // the same step as its group.
    EXPECT_EQ(ed.history().size(), 2u);
}

TEST(PlacementPlan, GroundTypeRule) {
    editor::Editor ed = make_editor(MISSION);
    // One request, with the permission for unverified types and an optional static category, and
    // the refusal it must meet.
    struct Case {
        std::string category;
        std::string type;
        bool allow;
        std::optional<std::string> static_category;
        std::string message;
    };
    // The permission for unverified types lifts one rule alone. It does not help a type string
    // with a character outside the allowed set, nor a static without a category. CVN_71 is
    // observed, with Supercarrier set, and is refused without reference to the permission, while
    // PERRY from the same group can be placed.
    const std::vector<Case> cases = {
        {"ship", "T-72B", false, {}, "Unit type 'T-72B' is observed as vehicle, not ship"},
        {"vehicle", "Tank", false, {}, "Unit type 'Tank' is observed as static, not vehicle"},
        {"static", "Tank", false, "Fortifications",
         "A static type observed in this mission takes its category from the mission; do not pass static_category"},
        {"static", "Bunker", true, {},
         "Static type is not observed in this mission: its category and shape cannot be read from the install, so "
         "it is refused unless static_category is given"},
        {"vehicle", "Bad\u00e9", true, {}, "unit type is not a syntactically valid DCS type string"},
        {"vehicle", "Leopard-2", false, {},
         "Unit type is not observed in this mission; pass allow_unverified_type=True to place it unverified"},
        {"ship", "CVN_71", false, {}, "Carrier ship types need a warehouse entry, which this placement does not create"},
    };
    for (const Case& c : cases) {
        PlacementArgs a = args(c.category, c.type);
        a.allow_unverified_type = c.allow;
        // Left unset when the case has none, because giving a category and leaving it out are two
        // different requests: one static is refused for having it, the other for lacking it.
        if (c.static_category) a.static_category = T(*c.static_category);
        EXPECT_EQ(placement_refusal(ed, a), c.message) << c.type;
    }

    PlacementArgs unverified = args("static", "Bunker");
    unverified.allow_unverified_type = true;
    // With the category supplied, the same unobserved static that was refused above is accepted,
    // and what could not be checked is listed among the assumptions.
    unverified.static_category = T("Fortifications");
    const PlacementPreview bunker = describe_add_group(ed, ed.text(), unverified);
    ASSERT_TRUE(bunker.ok()) << *bunker.refusal;
    EXPECT_TRUE(bunker.unverified_type);
    EXPECT_EQ(bunker.type_provenance->source_kind, catalog::ProvenanceKind::user_unverified);
    // The order runs from the type to the category to the written values. A caller who reads the
    // first sentence learns that the type is unverified.
    EXPECT_EQ(bunker.assumptions,
              (std::vector<std::string>{
                  "unit type not observed in the open mission: placed unverified, ME defaults applied",
                  "unobserved type: aircraft or helicopter status is not checked; the caller must confirm the type is "
                  "neither",
                  "static category supplied by the caller and not checked against the install; shape_name and rate "
                  "omitted",
                  "route point altitude written as 0 (terrain not read)",
                  "static hidden defaults to false (ME panel default not verified)"}));
    add_group(ed, ed.text(), unverified);
    // The unit ends right after its heading, which shows that no shape_name, rate or mass was made
    // up for a type nobody has observed.
    EXPECT_NE(U8(ed.text()).find(R"(type = "Bunker", category = "Fortifications", x = 100, y = 200, heading = 0 })"),
              std::string::npos);

    // An observed static copies its fields: a mass without canCargo gives
    // canCargo true.
    const PlacedGroup tank = add_group(ed, ed.text(), args("static", "Tank"));
    EXPECT_NE(U8(ed.text()).find(R"(type = "Tank", category = "Fortifications", shape_name = "tank", mass = 1000, canCargo = true, x = 100)"),
              std::string::npos);
    EXPECT_FALSE(tank.unverified_type);

    PlacementArgs ship = args("ship", "Kuznetsov");
    ship.allow_unverified_type = true;
    // Three units, yet each sentence below appears once: assumptions describe the group and are
    // not repeated per unit.
    ship.count = std::int64_t{3};
    // An unobserved ship is accepted with the carrier question left open, whereas a ship observed
    // as a carrier is refused. The frequency is the default 127500000, and the 251000000 of the
    // PERRY is not borrowed for another type.
    const PlacementPreview unknown_ship = describe_add_group(ed, ed.text(), ship);
    EXPECT_EQ(unknown_ship.assumptions,
              (std::vector<std::string>{
                  "unit type not observed in the open mission: placed unverified, ME defaults applied",
                  "unobserved type: aircraft or helicopter status is not checked; the caller must confirm the type is "
                  "neither",
                  "carrier status unknown for this unverified ship type; no warehouse entry is created",
                  "frequency defaulted to 127500000 (no observed value for this type)",
                  "route point altitude written as 0 (terrain not read)"}));
}

TEST(PlacementPlan, HarvestedTypes) {
    editor::Editor ed = make_editor(MISSION);
    catalog::TypeCatalog harvest;
    // The first number is the count of missions, which the assumption below repeats as 3. The
    // field list holds what is copied into a new unit, here playerCanDrive.
    harvest.types.push_back(catalog::HarvestedUnitType{T("Leopard-2"), "vehicle", 3, 4, 5, 1,
                                                       {{"playerCanDrive", T("true")}}, false});
    harvest.types.push_back(catalog::HarvestedUnitType{T("Hangar"), "static", 1, 1, 1, 1, {}, false});
    PlacementArgs a = args("vehicle", "Leopard-2");
    a.type_catalog = &harvest;
    const PlacementPreview complete = describe_add_group(ed, ed.text(), a);
    ASSERT_TRUE(complete.ok()) << *complete.refusal;
    // A complete harvest counts as an observation, so the type is not marked unverified and needs
    // no permission. The source is still recorded as the harvest and not as the open mission.
    EXPECT_FALSE(complete.unverified_type);
    EXPECT_EQ(complete.type_provenance->source_kind, catalog::ProvenanceKind::harvest);
    EXPECT_EQ(complete.assumptions.front(),
              "unit type observed in 3 harvested mission(s): field values copied from the harvest, not checked in DCS");

    // Without the catalog the type is simply unknown. The next request adds the catalog, and the
    // message changes to the category conflict it reveals.
    EXPECT_EQ(placement_refusal(ed, args("vehicle", "Hangar")),
              "Unit type is not observed in this mission; pass allow_unverified_type=True to place it unverified");
    PlacementArgs hangar = args("vehicle", "Hangar");
    hangar.type_catalog = &harvest;
    EXPECT_EQ(placement_refusal(ed, hangar),
              "Unit type 'Hangar' is observed as static in the harvested folders, not vehicle");

    // The arguments built above point to this catalog, so the changes reach them without being set
    // again. From here on the harvest is incomplete in three ways, and the message must list all
    // three in this order.
    harvest.limits_hit = {catalog::HarvestBound::files};
    harvest.unreadable_directories = 2;
    harvest.failures = {{catalog::FailureClass::parse, 3}};
    // The same request was accepted with a complete harvest. Files that were not read might show
    // the type in another category or as a carrier, so the permission is now needed.
    EXPECT_EQ(placement_refusal(ed, a),
              "The harvest is incomplete (limit reached: files; 2 unreadable folder(s); 3 file(s) not used (parse)), "
              "so this type's category and carrier status are not confirmed; pass allow_unverified_type=True to place "
              "it unverified");
    a.allow_unverified_type = true;
    const PlacementPreview incomplete = describe_add_group(ed, ed.text(), a);
    // The field values still come from the harvest, but the placement counts as unverified.
    EXPECT_TRUE(incomplete.unverified_type);
    EXPECT_EQ(incomplete.assumptions.front(),
              "unit type observed in 3 harvested mission(s), but the harvest is incomplete (limit reached: files; 2 "
              "unreadable folder(s); 3 file(s) not used (parse)): field values copied from the harvest, placed "
              "unverified");
    PlacementArgs unknown = args("vehicle", "Gepard");
    unknown.type_catalog = &harvest;
    unknown.allow_unverified_type = true;
    // Element 1 is the second sentence, after the one saying that the type was not observed. A
    // type missing from an incomplete harvest may still exist in a file that was skipped, and the
    // user is told so.
    EXPECT_EQ(describe_add_group(ed, ed.text(), unknown).assumptions[1],
              "harvest incomplete (limit reached: files; 2 unreadable folder(s); 3 file(s) not used (parse)): the "
              "type may be observed in a file that was not read");
    // A catalog that records no limit, no unreadable folder and no failure gives nothing to list,
    // so a general phrase stands in and the brackets in the messages are not left empty.
    EXPECT_EQ(detail::_incomplete_reason(catalog::TypeCatalog{}), "not all files were read");
}

TEST(PlacementPlan, ReferencesToNewIdsAndNames) {
    // A task names group 13 and a link names unit 8: the new IDs.
    editor::Editor dangling = make_editor(R"(mission = { ["coalition"] = { ["blue"] = { ["country"] = { { ["id"] = 2,
        ["vehicle"] = { ["group"] = { { ["groupId"] = 12, ["name"] = "A", ["units"] = { { ["unitId"] = 7, ["name"] = "A-1", ["type"] = "T-72B", ["linkUnit"] = 8 } } } } } } } } } })");
    // The highest unit ID is 7, so the new unit would be 8, which the link already names. Placing
    // it would tie the old unit to the new one without anyone asking for it.
    EXPECT_EQ(placement_refusal(dangling, args("vehicle", "T-72B")),
              "A mission reference names a group or unit ID that the new placement would take; placement refused");

    // A task of a known kind names an ID that no group or unit has: the ID
    // diagnostics report it. AttackUnit names unit 13, the new group's ID
    // (group and unit IDs are not told apart there, and no key-set rule
    // matches a unit value 13 against the new unit ID 8); AttackGroup names
    // group 13, which the key-set rule would refuse too, but the diagnostics
    // come first.
    const auto attacking = [](std::string_view kind, std::string_view key) {
        // Builds a mission whose group 12 has one task of the given kind, with the value 13 under
        // the given key. As 12 is the highest group ID, 13 is the next one.
        return make_editor(R"(mission = { ["coalition"] = { ["blue"] = { ["country"] = { { ["id"] = 2,
        ["vehicle"] = { ["group"] = { { ["groupId"] = 12, ["name"] = "A", ["units"] = { { ["unitId"] = 7, ["name"] = "A-1", ["type"] = "T-72B" } },
        ["route"] = { ["points"] = { { ["task"] = { ["id"] = "ComboTask", ["params"] = { ["tasks"] = { { ["id"] = ")" +
                           std::string(kind) + R"(", ["params"] = { [")" + std::string(key) +
                           R"("] = 13 } } } } } } } } } } } } } } } })");
    };
    for (const auto& [kind, key] : {std::pair{"AttackUnit", "unitId"}, std::pair{"AttackGroup", "groupId"}}) {
        // Adds the task kind to a failure message; the two passes are otherwise alike and could
        // not be told apart.
        SCOPED_TRACE(kind);
        editor::Editor ed = attacking(kind, key);
        // This wording differs from the one for the link above, and that is how the test knows the
        // ID diagnostics refused and not the key sets.
        EXPECT_EQ(placement_refusal(ed, args("vehicle", "T-72B")),
                  "An existing reference names an ID that the new group or unit would take; placement refused");
        EXPECT_FALSE(ed.can_undo());
    }

    editor::Editor ed = make_editor(MISSION, {{"bad.zip", std::string("PK\x03\x04garbage", 11)}});
    PlacementArgs a = args("vehicle", "T-72B");
    // The member cannot be scanned, so any default name might be referenced inside it, and the
    // plan reports that none remains.
    EXPECT_EQ(placement_refusal(ed, a), "No free default group name remains");
    a.name = T("Fresh");
    EXPECT_EQ(placement_refusal(ed, a),
              "A name is already referenced by a script or dictionary entry; choose another name");
    // B is the name of an existing group and is also blocked by the unscanned member. The message
    // about the used name wins, as it tells the user something that can be acted on.
    a.name = T("B");
    EXPECT_EQ(placement_refusal(ed, a), "The group name or a derived unit name is already used; choose another name");
}

TEST(PlacementPlan, NumberTooLongForALiteralIsRefused) {
    // Within the coordinate range, but its plain text is longer than a
    // number literal may be: refused as invalid text, never a crash.
    editor::Editor ed = make_editor(MISSION);
    PlacementArgs a = args("vehicle", "T-72B");
    // Two characters for "0.", 1100 zeros and a final 1 make 1103 characters. The value is next to
    // zero, so a check of the coordinate range has no reason to stop it.
    a.x = *decimal::Decimal::parse("0." + std::string(1100, '0') + "1");
    const std::string message = placement_refusal(ed, a);
    // Searching backwards from position 0 tests for a prefix. The rest of the message is the
    // detail behind the refusal and is not fixed here.
    EXPECT_EQ(message.rfind("Placement produced invalid mission text: ", 0), 0u) << message;
    EXPECT_FALSE(ed.can_undo());
}

TEST(PlacementPlan, LineEndingsAndSeparators) {
    editor::Editor crlf = make_editor(
        "mission = {\r\n    [\"coalition\"] = { [\"blue\"] = { [\"country\"] = { [1] = { [\"id\"] = 2, [\"vehicle\"] = { [\"group\"] = {\r\n"
        "        [1] = { [\"groupId\"] = 1, [\"name\"] = \"A\", [\"units\"] = { [1] = { [\"unitId\"] = 1, [\"name\"] = \"A-1\", [\"type\"] = \"T-72B\" } } },\r\n"
        "    } } } } } }\r\n}\r\n");
    add_group(crlf, crlf.text(), args("vehicle", "T-72B"));
    // The new entry begins with the line ending the file uses. It is inserted directly before the
    // closing brace of the array, after the four spaces that indented that brace, so those spaces
    // remain as a line of their own.
    EXPECT_NE(U8(crlf.text()).find("} } },\r\n    \r\n[2] = { groupId = 2, "), std::string::npos);
    // The entry ends with a comma and a CRLF, and the old closing braces follow at the start of
    // the line. A lone line feed in either place would leave the file with mixed endings.
    EXPECT_NE(U8(crlf.text()).find("} } },\r\n} } } } } }\r\n}"), std::string::npos);

    editor::Editor bare = make_editor(R"(mission = { ["coalition"] = { ["blue"] = { ["country"] = { [1] = { ["id"] = 2, ["vehicle"] = { ["group"] = { [1] = { ["groupId"] = 1, ["units"] = {} } } } } } } } })");
    PlacementArgs untyped = args("vehicle", "T-72B");
    // The one group here has no units, so no type is observed and the permission is needed.
    untyped.allow_unverified_type = true;
    add_group(bare, bare.text(), untyped);
    // The last entry had no comma. One is added right behind its brace, before the space that was
    // already there, so the separator and the new entry are two separate insertions.
    EXPECT_NE(U8(bare.text()).find(R"(["units"] = {} }, 
[2] = { groupId = 2, )"),
              std::string::npos);
}

TEST(PlacementPlan, UndoBudget) {
    // The step must fit the undo budget; the budget itself is allowed. A
    // smaller budget stands in for the 64 MiB, which a placement reaches
    // only with a label of millions of characters.
    editor::Editor ed = make_editor(MISSION);
    const PlacementArgs a = args("vehicle", "T-72B");
    const detail::Plan planned = detail::_plan(ed, ed.text(), a);
    // The same estimate that the plan compares with its budget. It covers the patches and the
    // label, so a longer label needs more room for the same text.
    const std::uint64_t size = ed.estimate_patch_step_size(planned.patches, planned.label);
    EXPECT_EQ(detail::_plan(ed, ed.text(), a, size).group_id, planned.group_id);
    // One byte less than the step needs. Together with the line above this fixes the limit as
    // inclusive.
    EXPECT_EQ(refusal([&] { detail::_plan(ed, ed.text(), a, size - 1); }), "Operation exceeds the 64 MiB undo budget");
    // The budget is part of what a plan was made for: the memo of a plan
    // made for a larger budget does not answer a smaller one.
    EXPECT_EQ(detail::_plan(ed, ed.text(), a).group_id, planned.group_id);
    EXPECT_EQ(refusal([&] { detail::_plan(ed, ed.text(), a, size - 1); }), "Operation exceeds the 64 MiB undo budget");
}

TEST(PlacementPlan, Budgets) {
    // 6 plus the braces of one inserted text beyond the nesting limit: a
    // name of braces.
    editor::Editor ed = make_editor(MISSION);
    PlacementArgs braces = args("vehicle", "T-72B");
    // Braces inside a quoted name open no table, but the check counts characters and does not
    // parse. The name comes up again in the unit name, so the inserted text holds at least 200
    // opening braces.
    braces.name = Text(100, U'{');
    EXPECT_EQ(placement_refusal(ed, braces),
              "Placement would exceed the mission parser nesting limit; placement refused");

    // A mission near the size limit (most of it a comment).
    const std::string head = "mission = { -- ";
    std::string tail = std::string(MISSION).substr(std::string(MISSION).find('{') + 1);
    tail = "\n" + tail;
    // Leaves 100 bytes below the limit: the mission can be loaded, but one more group, whose entry
    // is longer than that, cannot be added.
    const std::size_t pad = archive::DEFAULT_LIMITS.max_mission_bytes - head.size() - tail.size() - 100;
    std::string padding(pad, 'p');
    std::uint32_t seed = 1;
    for (char& c : padding) {
        // A generator with a fixed start value gives the same padding on every run; the unsigned
        // product wraps by definition. It yields letters alone, so no line feed can end the
        // comment early.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>('a' + (seed >> 16) % 26);
    }
    editor::Editor big = make_editor(head + padding + tail);
    EXPECT_EQ(placement_refusal(big, args("vehicle", "T-72B")), "mission: text exceeds the member size limit");

    // A mission near the node limit.
    std::string nodes = std::string(MISSION);
    nodes.insert(nodes.find('{') + 1, " [\"pad\"] = {");
    const std::string probe = nodes;
    // Counts the nodes of the mission with an empty pad table. The 11 is the length of the
    // searched text up to and including its brace, so the insertion lands just inside the table.
    const std::size_t base = lua::parse_document(T(std::string(probe).insert(probe.find("[\"pad\"] = {") + 11, "},")))->node_count();
    std::string fill;
    seed = 7;
    // Adds one number per pass and stops 20 below the limit. The mission can then be loaded, but
    // the tables and values of a new group no longer fit.
    for (std::size_t k = 0; k + base + 20 < lua::MAX_NODES; ++k) {
        seed = seed * 1103515245u + 12345u;
        fill += std::to_string((seed >> 16) % 1000) + ",";
    }
    nodes.insert(nodes.find("[\"pad\"] = {") + 11, fill + "},");
    editor::Editor many = make_editor(nodes);
    // The load above succeeded, so the refusal is about the result of the placement and not about
    // the mission as it stands.
    EXPECT_EQ(placement_refusal(many, args("vehicle", "T-72B")),
              "Placement would exceed the mission parser node limit; placement refused");
}

}  // namespace

}  // namespace placement_plan_test

// The readings of the placement core's English texts: every refusal the
// core can give reads as its key (a walk over the refusal sites of the
// placement sources guards that the table below stays complete), the shape
// of a reading, the assumptions of real previews, and the provenance.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quorvane/core/edits/placement.hpp"
#include "quorvane/core/models/placement_dialog_model.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace placement_dialog_readings_test {

namespace {

using namespace quorvane;
using namespace quorvane::placement_dialog;
using placement_dialog::text;
using quorvane_test::make_editor;
using quorvane_test::T;

// One row of the table below. It serves two tests: refusal_key must turn the message into the key,
// and the source walk searches the message for the fixed wording of a refusal site. A changed
// wording in the core therefore needs its row changed as well.
struct KnownRefusal {
    // The whole message with sample values filled in, such as 'T-72B' or 80. The samples stand
    // where the core inserts a value; the source walk compares only the literal text around them.
    const char* message;
    // Several messages may share a key. "refusal.unknown" is the general reading, given here on
    // purpose to messages that have no sentence of their own.
    const char* key;
};

// Every refusal the placement core gives (the request, the plan, the names,
// the texts, the aircraft source and the aircraft identities), one instance
// per message family, with the key it reads as.
const KnownRefusal CORE_REFUSALS[] = {
    // The request.
    {"Unknown coalition side 'green'", "refusal.unknown"},
    {"Country ID must be an integer from 0 to 999", "refusal.unknown"},
    {"Unknown or unsupported group category 'tank'", "refusal.category"},
    {"Unit type must be a string of 1 to 80 characters with no control characters", "refusal.type"},
    {"x must be a number", "refusal.range"},
    {"y must be finite", "refusal.range"},
    {"heading is outside the allowed range", "refusal.range"},
    {"Aircraft unit count must be an integer from 1 to 4 (ME unit-count spinner, me_aircraft.lua:301)",
     "refusal.count"},
    {"Unit count must be an integer from 1 to 16", "refusal.count"},
    {"A static group holds exactly one object (ME places one unit per static)", "refusal.count"},
    {"Group name must be a string of 1 to 120 characters", "refusal.name"},
    {"Group name must not contain control characters", "refusal.name"},
    {"Group name must not be blank or start with DictKey_ (localized names need dictionary editing)", "refusal.name"},
    {"Group name contains invalid surrogate characters", "refusal.name"},
    {"Player and Client skills are not placed by this module; use Average, Good, High, Excellent or Random",
     "refusal.air_skill"},
    {"Skill must be one of Average, Good, High, Excellent, Random", "refusal.skill"},
    {"Aircraft placement needs an altitude in metres", "refusal.air_value"},
    {"alt_type must be one of BARO, RADIO", "refusal.air_value"},
    {"altitude must be a number", "refusal.air_value"},
    {"altitude must be finite", "refusal.air_value"},
    {"altitude is outside the allowed range for RADIO (0 to 1200 m)", "refusal.air_value"},
    {"altitude must be 0 m or more", "refusal.air_value"},
    {"Aircraft placement needs a speed in m/s", "refusal.air_value"},
    {"speed is outside the allowed range", "refusal.air_value"},
    {"speed must be above 0 m/s", "refusal.air_value"},
    {"altitude, alt_type and speed apply to aircraft groups only", "refusal.air_on_ground"},
    {"static_category applies to static groups only", "refusal.static_category"},
    {"static_category must be 1 to 40 letters and spaces, starting with a letter", "refusal.static_category"},
    // The plan.
    {"Stale plan: the mission text changed since the placement was prepared", "refusal.stale"},
    {"The mission has no coalition table", "refusal.no_coalition"},
    {"Coalition 'neutrals' is not present in this mission", "refusal.no_side"},
    {"Country 80 is not listed for coalition 'blue' in the mission coalitions table", "refusal.country_not_listed"},
    {"Country 0 is already used by another coalition; placement refused", "refusal.country_used"},
    {"The coalition country entry is not a table; placement refused", "refusal.country_shape"},
    {"The country array is not dense 1..n; placement refused", "refusal.country_shape"},
    {"The mission has no coalitions table, so country 80 cannot be added", "refusal.no_coalitions"},
    {"Country 80 is not in the mission and its name is not in the install catalog", "refusal.country_unknown"},
    {"The catalog name of this country is already used by another country in the mission; placement refused",
     "refusal.catalog_name_used"},
    {"An existing reference names an ID that the new group or unit would take; placement refused", "refusal.unknown"},
    {"A mission reference names a group or unit ID that the new placement would take; placement refused",
     "refusal.unknown"},
    {"The coalition country entry holds a vehicle value that is not a table; placement refused",
     "refusal.country_shape"},
    {"The coalition country entry holds a vehicle group value that is not a table; placement refused",
     "refusal.country_shape"},
    {"The group array is not dense 1..n; placement refused", "refusal.unknown"},
    {"Carrier ship types need a warehouse entry, which this placement does not create", "refusal.carrier"},
    {"A static type observed in the harvested folders takes its category from them; do not pass static_category",
     "refusal.static_category"},
    {"The harvest is incomplete (limit reached: files), so this type's category and carrier status are not "
     "confirmed; pass allow_unverified_type=True to place it unverified",
     "refusal.unknown"},
    {"Unit type 'T-72B' is observed as ship, not vehicle", "refusal.category_mismatch"},
    {"Unit type 'T-72B' is observed as ship in the harvested folders, not vehicle", "refusal.category_mismatch"},
    {"A static type observed in this mission takes its category from the mission; do not pass static_category",
     "refusal.static_category_observed"},
    {"Static type is not observed in this mission: its category and shape cannot be read from the install, so it is "
     "refused unless static_category is given",
     "refusal.static_unobserved"},
    {"unit type is not a syntactically valid DCS type string", "refusal.unknown"},
    {"Unit type is not observed in this mission; pass allow_unverified_type=True to place it unverified",
     "refusal.unobserved"},
    {"Placement produced invalid mission text: unexpected end", "refusal.unknown"},
    {"Verification failed: the inserted group is not where it was placed", "refusal.unknown"},
    {"Verification failed: group or unit IDs are not unique", "refusal.unknown"},
    {"Verification failed: the inserted unit IDs are not the expected ones", "refusal.unknown"},
    {"A history label is required", "refusal.unknown"},
    {"mission: text contains invalid surrogate characters", "refusal.unknown"},
    {"mission: text exceeds the member size limit", "refusal.unknown"},
    {"Placement would exceed the mission parser node limit; placement refused", "refusal.unknown"},
    {"Placement would exceed the mission parser nesting limit; placement refused", "refusal.unknown"},
    {"Operation exceeds the 64 MiB undo budget", "refusal.unknown"},
    // IDs and names.
    {"No free group or unit IDs remain", "refusal.no_ids"},
    {"The group name or a derived unit name is already used; choose another name", "refusal.name_used"},
    {"A name is already referenced by a script or dictionary entry; choose another name", "refusal.name_referenced"},
    {"No free default group name remains", "refusal.unknown"},
    // The inserted texts.
    {"An observed value is not a single literal; placement refused", "refusal.unknown"},
    {"Static category is not observed on this type; placement refused", "refusal.unknown"},
    // The aircraft source and callnames.
    {"allow_unverified_type does not apply to aircraft: the unit type must be observed in this mission",
     "refusal.air_unverified"},
    {"Aircraft type is observed only in harvested folders; aircraft are copied from the open mission, which holds the "
     "payload data a harvest does not keep; placement refused",
     "refusal.aircraft_harvest_only"},
    {"Aircraft type is not observed in this mission; aircraft are placed only from an observed unit of the same "
     "type, placement refused",
     "refusal.aircraft_unobserved"},
    {"The observed MiG-29 units carry data this placement does not copy (task); placement refused",
     "refusal.air_copy_data"},
    {"Western aircraft callsigns need an aircraft of this type in this country whose callsign ME wrote (its "
     "callname list is not in the install); place one in ME first; placement refused",
     "refusal.air_callnames"},
    // The aircraft identities.
    {"Fractional aircraft callsigns cannot be read exactly", "refusal.air_identity"},
    {"Aircraft callsign text cannot be read exactly", "refusal.air_identity"},
    {"Coalition side must be blue, red or neutrals; got 'green'", "refusal.unknown"},
    {"Aircraft category must be plane or helicopter", "refusal.unknown"},
    {"Aircraft count must be a whole number of at least 1", "refusal.count"},
    {"The coalition table cannot be read exactly; allocation is refused", "refusal.air_identity"},
    {"A country entry under blue cannot be read exactly; allocation is refused", "refusal.air_identity"},
    {"A country id under blue cannot be read exactly; allocation is refused", "refusal.air_identity"},
    {"Country id 2 appears more than once under blue; allocation is refused", "refusal.unknown"},
    {"A country name under blue cannot be read exactly; allocation is refused", "refusal.air_identity"},
    {"Country 'USA' is under blue with id 2, not 3; allocation is refused", "refusal.unknown"},
    {"Country name cannot be read exactly", "refusal.air_identity"},
    {"Country 2 under blue is named 'USA', not 'America'", "refusal.unknown"},
    {"Country id 2 is listed under another coalition side, not blue", "refusal.unknown"},
    {"Country 80 is not in the mission; give CountryRef a name to allocate for a new country", "refusal.unknown"},
    {"The callname list is for country 2, not 3", "refusal.unknown"},
    {"The callname list needs the unit type it was read for", "refusal.unknown"},
    {"The callname list is empty; ME would search it forever", "refusal.unknown"},
    {"Each callname needs a non-empty text name", "refusal.unknown"},
    {"Callname indices must be exactly 1..n, with no gaps or duplicates", "refusal.unknown"},
    {"Western aircraft callsigns need the DCS callname list for this country and unit type; none was given",
     "refusal.air_callnames"},
    {"No callsign of this unit type is observed in this country; western callnames are taken from aircraft ME "
     "already placed",
     "refusal.unknown"},
    {"Each observed callname needs a positive integer index and a name", "refusal.unknown"},
    {"Observed callnames must not repeat an index or a name", "refusal.unknown"},
    {"A western aircraft with a missing or numeric callsign is renumbered when ME loads a mission; allocation is "
     "refused",
     "refusal.air_identity"},
    {"A western callsign table without a text name cannot be read exactly", "refusal.air_identity"},
};

TEST(PlacementReadings, EveryCoreRefusalReadsAsItsKey) {
    for (const KnownRefusal& known : CORE_REFUSALS) {
        // The message is streamed so that a failure names the row; the key alone would not,
        // because many rows share one.
        EXPECT_EQ(refusal_key(known.message), known.key) << known.message;
        // The line above compares only the names of keys. This one makes sure that the key also
        // has an entry in the text table, so a key misspelled both here and in the patterns still
        // fails.
        EXPECT_TRUE(REFUSAL_TEXT.contains(known.key));
    }
}

// The string literals of one C++ expression, adjacent ones joined.
std::vector<std::string> literal_pieces(const std::string& expression) {
    // Scans character by character. Literals separated by nothing but spaces and newlines form one
    // piece, as the compiler would join them; any other character ends the piece. So "Country " +
    // std::to_string(id) + " is not listed" gives the two pieces "Country " and " is not listed",
    // and the code between them is dropped.
    std::vector<std::string> pieces;
    std::string current;
    // True from the end of a literal until a character other than a space or newline follows it.
    // While it is true, current holds a piece that may still grow.
    bool joining = false;
    for (std::size_t i = 0; i < expression.size(); ++i) {
        const char c = expression[i];
        if (c == '"') {
            std::string piece;
            // Starts behind the opening quote and stops on the closing one, which the outer loop's
            // own step then passes. Without that, the closing quote would be taken for the start
            // of another literal.
            for (++i; i < expression.size() && expression[i] != '"'; ++i) {
                // Skips the backslash and takes the next character as it is, so an escaped quote
                // becomes part of the piece and does not end the literal. The bounds check keeps a
                // backslash at the very end from reading past the text.
                if (expression[i] == '\\' && i + 1 < expression.size()) ++i;
                piece.push_back(expression[i]);
            }
            // An adjacent literal extends the run; one that comes after other code starts a new
            // piece.
            current = joining ? current + piece : piece;
            joining = true;
        } else if (c != ' ' && c != '\n') {
            // A plus sign, a name or a parenthesis closes the run. Empty literals are left out: an
            // empty piece is found in every message and would make a site without fixed wording
            // look as if it had some.
            if (joining && !current.empty()) pieces.push_back(current);
            current.clear();
            joining = false;
        }
    }
    // An expression often ends with its last literal, with no further character to close the run,
    // so the final piece has to be stored here.
    if (joining && !current.empty()) pieces.push_back(current);
    return pieces;
}

// Walks every `refuse<EditorError>(…)` of the placement's sources and of the
// aircraft identities: the fixed pieces of each message must occur, in their
// order, in one message of the table above, so that a new refusal of the core
// gets a line there (and a reading, or a deliberate general one).
TEST(PlacementReadings, TableCoversEveryRefusalSiteOfTheCore) {
    // The sources are read from the source tree when the test runs, two folders above the
    // fixtures, so the test needs that tree and not only the built binary.
    const std::filesystem::path root = std::filesystem::path(QUORVANE_FIXTURES_DIR) / ".." / "..";
    // This file lies outside the edits folder that the loop below lists, so it is named by hand.
    // Refusals in a further file outside that folder need their own entry here.
    std::vector<std::filesystem::path> sources = {root / "quorvane/core/editor/aircraft_ids.cpp"};
    // Takes the .cpp files directly in this folder whose names start with "placement". The
    // iterator does not enter subfolders, so a source moved into one drops out of the walk.
    for (const auto& entry : std::filesystem::directory_iterator(root / "quorvane/core/edits"))
        if (entry.path().filename().string().starts_with("placement") && entry.path().extension() == ".cpp")
            sources.push_back(entry.path());
    // The named file plus at least five placement sources. Renamed or moved files would otherwise
    // shrink the walk without any failure.
    ASSERT_GE(sources.size(), 6u);
    std::size_t sites = 0;
    for (const auto& source : sources) {
        std::ifstream in(source);
        // The whole file is read as one text, because a refusal with a long message runs over
        // several lines.
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string code = buffer.str();
        // Sites are found by this exact spelling. A refusal written through an alias or with a
        // space before the parenthesis is not seen by the walk.
        const std::string head = "refuse<EditorError>(";
        for (std::size_t at = code.find(head); at != std::string::npos; at = code.find(head, at + 1)) {
            // The first ");" closes the call. A nested call inside the expression does not end it
            // early: in f(x)); the inner parenthesis is followed by another parenthesis, not by a
            // semicolon, so the match falls on the outer one.
            const std::size_t end = code.find(");", at);
            // Cuts out what stands between the opening parenthesis of the call and its closing
            // one: the start skips the head, and the length leaves out both the offset of the site
            // and the head.
            const std::string expression = code.substr(at + head.size(), end - at - head.size());
            const std::vector<std::string> pieces = literal_pieces(expression);
            if (pieces.empty()) continue;  // a message passed on (a catalog refusal)
            // Counts only sites with wording of their own, so the minimum at the end is about
            // messages that were really compared with the table.
            ++sites;
            bool covered = false;
            // One row is enough, and all pieces must come from that same row. A site with the
            // pieces "Unit type '", "' is observed as " and ", not " is covered by "Unit type
            // 'T-72B' is observed as ship, not vehicle"; the values in between are not looked at.
            for (const KnownRefusal& known : CORE_REFUSALS) {
                const std::string message = known.message;
                std::size_t from = 0;
                bool all = true;
                for (const std::string& piece : pieces) {
                    // Taking the earliest match is enough: it leaves the most text for the pieces
                    // that follow, so if any ordered placement exists, this one succeeds.
                    const std::size_t found = message.find(piece, from);
                    if (found == std::string::npos) {
                        all = false;
                        break;
                    }
                    // The next search begins behind this piece, which keeps the order and stops
                    // two pieces from matching the same characters.
                    from = found + piece.size();
                }
                if (all) {
                    covered = true;
                    break;
                }
            }
            // An expectation, not an assertion, so one run lists all uncovered sites with their
            // file and expression. The remedy for a failure is a new row in CORE_REFUSALS.
            EXPECT_TRUE(covered) << source.filename() << ": " << expression;
        }
    }
    // Keeps the walk from passing on nothing. If the refusal call were spelled differently or a
    // file read as empty, the loops would find few or no sites and no expectation inside them
    // would fail.
    EXPECT_GE(sites, 80u);
}

// Covers two outputs with different limits: refusal_key reads a long stretch of the message to
// choose the key, while explain_group_refusal shows a much shorter one behind the sentence.
TEST(PlacementReadings, ReadingIsTheSentenceThenTheBoundedOriginal) {
    EXPECT_EQ(refusal_key("Stale plan: the mission text changed since the placement was prepared"), "refusal.stale");
    // The type name and both categories vary from message to message, so the key has to come from
    // the fixed words around them.
    EXPECT_EQ(refusal_key("Unit type 'T-72B' is observed as ship, not vehicle"), "refusal.category_mismatch");
    // Read by its tail: no pattern finds the whole message.
    EXPECT_EQ(refusal_key("Group A: Unit count must be an integer from 1 to 16"), "refusal.count");
    // This says that the mission changed, the same as a stale plan, but it holds none of the
    // English wording the patterns look for, so it gets the general key.
    EXPECT_EQ(refusal_key("ミッションが変わりました"), "refusal.unknown");

    // The chosen sentence comes first, then the label and the message. The message stays in
    // English in either language, so it can still be matched with the core's wording.
    EXPECT_EQ(explain_group_refusal("Unit type is not observed in this mission; pass allow_unverified_type=True",
                                    "ja"),
              "この型は開いているミッションで観測されていません。「未検証の型として配置する」を選んでください。 原文: "
              "Unit type is not observed in this mission; pass allow_unverified_type=True");
    // The words "Stale plan:" are enough for the reading; what follows them does not matter here
    // and is only repeated in the original.
    EXPECT_EQ(explain_group_refusal("Stale plan: x", "en"),
              "The mission changed; check the input and place again. Original: Stale plan: x");
    // refusal_sentence gives the sentence alone, without the label and the original.
    EXPECT_EQ(refusal_sentence("No free group or unit IDs remain", "en"), "No free group or unit ID is left.");

    // A message is read on its first 1199 characters and "…": a pattern cut
    // off there is not found.
    const std::string near = std::string(1180, 'x') + ": Unit count must be" + std::string(400, 'y');
    // The 1180 letters and the colon with its space make 1182 characters, which leaves 17 of the
    // 1199: "Unit count must b". Only the final "e" is cut off, and the pattern is still found.
    EXPECT_EQ(refusal_key(near), "refusal.count");
    // Ten more letters leave room for only 7 characters of the wording, "Unit co", so the cut
    // falls inside "count" and the general key is the result.
    const std::string beyond = std::string(1190, 'x') + ": Unit count must be" + std::string(400, 'y');
    EXPECT_EQ(refusal_key(beyond), "refusal.unknown");
    // A line break within the wording must not hide it from the pattern, so the message is not
    // matched in its raw form.
    EXPECT_EQ(refusal_key("Group: Unit count\r\nmust be"), "refusal.count");
    // Shown with 399 characters and "…".
    const std::string long_message(1500, 'x');
    // The message is 1500 letters with no known wording, so this checks the general sentence and
    // the shortening for display together.
    const std::string shown = explain_group_refusal(long_message, "ja");
    const std::string lead = "この操作は拒否されました。原文を確認してください。 原文: ";
    // Asserted because the next line cuts the lead off by its length. If the lead differed, the
    // comparison of the rest would mean nothing, and substr throws when the text is shorter than
    // the lead.
    ASSERT_TRUE(shown.starts_with(lead));
    EXPECT_EQ(shown.substr(lead.size()), std::string(399, 'x') + "\u2026");
    // One line.
    EXPECT_EQ(explain_group_refusal("Group name\nmust not", "en"),
              "The name cannot be used (blank, control characters, or DictKey_ prefix). Original: Group name must not");
    // An unsupported language is an error; there is no silent fallback to English or Japanese.
    EXPECT_THROW(explain_group_refusal("x", "de"), ValueError);
}

TEST(PlacementReadings, AssumptionsReadLineByLine) {
    // Five sentences for five lines: three with a reading and two without. The result keeps the
    // order of the input, and sentences are neither merged nor dropped.
    const std::vector<std::string> lines = explain_assumptions(
        {"frequency defaulted to 127500000 (no observed value for this type)",
         "unit type not observed in the open mission: placed unverified, ME defaults applied",
         "western callsign: the callname is one of those ME already gave this type in this country (Enfield, Uzi); "
         "ME picks the first free one",
         "route point altitude written as 0 (terrain not read)", "x\ny"},
        "ja");
    // Values from the sentence are carried into the reading, here 127500000 and the list "Enfield,
    // Uzi". A sentence without a reading is shown behind the original label, and its line break
    // becomes a space so that each entry stays one line.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "frequency は既定値 127500000 にしました（この型の観測値がありません）。",
                         "この型は開いているミッションに無いため、未検証で配置し、ME の既定値を使いました。",
                         "西側の呼出符号: 呼出名は、この国の同じ機種に ME が付けたもの（Enfield, "
                         "Uzi）から選び、空いている最初の番号にしました。ME "
                         "は自分の完全な一覧の最初の空きを選ぶため、別の呼出名になることがあります。",
                         "原文: route point altitude written as 0 (terrain not read)",
                         "原文: x y",
                     }));
    // The field name is carried over like the value, so one reading serves different fields that
    // were given a default.
    EXPECT_EQ(explain_assumptions({"playerCanDrive defaulted to false (no observed value for this type)"}, "en"),
              std::vector<std::string>{"playerCanDrive defaults to false (no observed value for this type)."});
    // Originals shown here are cut in the same way as in a refusal: 500 letters become 399 and the
    // ellipsis.
    EXPECT_EQ(explain_assumptions({std::string(500, 'q')}, "en")[0], "Original: " + std::string(399, 'q') + "\u2026");
    // The language is checked even when there is no sentence to translate, so a wrong one is
    // noticed with an empty list too.
    EXPECT_THROW(explain_assumptions({}, "zh"), ValueError);
}

TEST(PlacementReadings, ProvenanceNamesItsSource) {
    using catalog::ProvenanceKind;
    // The last three kinds share one text on purpose: the reader is told only that the type came
    // from the install side, not which of its lists named it. A new kind needs a row here.
    const std::pair<ProvenanceKind, const char*> cases[] = {
        {ProvenanceKind::mission_observed, "型の出所: 開いているミッションで観測された型"},
        {ProvenanceKind::user_unverified, "型の出所: 未検証（利用者の指定）"},
        {ProvenanceKind::harvest, "型の出所: 観測したミッションフォルダの集計（収穫）"},
        {ProvenanceKind::coalition_default, "型の出所: インストール側の情報"},
        {ProvenanceKind::map_icon_class, "型の出所: インストール側の情報"},
        {ProvenanceKind::country_statements, "型の出所: インストール側の情報"},
    };
    for (const auto& [kind, expected] : cases)
        EXPECT_EQ(provenance_text(catalog::Provenance{kind, "", std::nullopt, {}}, "ja"), expected);
    // A type without any provenance reads as install data too, and not as an empty text or an
    // error.
    EXPECT_EQ(provenance_text(std::nullopt, "en"), "Type source: install data");
}

// Blue USA (2) with a T-72B and an F-16 that starts in the air with callsign
// Enfield11; red Russia (0) with a Su-27.
const char* MISSION = R"~(mission = {
    ["coalition"] = {
        ["blue"] = { ["country"] = { [1] = { ["id"] = 2, ["name"] = "USA",
            ["vehicle"] = { ["group"] = { [1] = { ["groupId"] = 1, ["name"] = "Armor", ["units"] = { [1] = { ["unitId"] = 1, ["name"] = "Armor-1", ["type"] = "T-72B" } } } } },
            ["plane"] = { ["group"] = { [1] = { ["groupId"] = 2, ["name"] = "Viper", ["task"] = "CAP", ["frequency"] = 251, ["modulation"] = 0,
                ["route"] = { ["points"] = { [1] = { ["type"] = "Turning Point", ["action"] = "Turning Point", ["alt"] = 2000, ["x"] = 0, ["y"] = 0, ["task"] = { ["id"] = "ComboTask", ["params"] = { ["tasks"] = {} } } } } },
                ["units"] = { [1] = { ["unitId"] = 2, ["name"] = "Viper-1", ["type"] = "F-16C_50", ["payload"] = { ["fuel"] = 3000, ["chaff"] = 30, ["flare"] = 30 }, ["callsign"] = { [1] = 1, [2] = 1, [3] = 1, ["name"] = "Enfield11" }, ["onboard_num"] = "010" } } } } },
        } } },
        ["red"] = { ["country"] = { [1] = { ["id"] = 0, ["name"] = "Russia" } } },
    },
    ["coalitions"] = { ["blue"] = { [1] = 2, [2] = 80 }, ["red"] = { [1] = 0 } },
}
)~";

// The assumptions of real previews: each sentence the core writes either has
// its reading or is one of those shown in the original on purpose.
TEST(PlacementReadings, AssumptionsOfRealPreviewsHaveTheirReadings) {
    // The editor is const, so the five previews below cannot change it and all start from the same
    // mission text.
    const editor::Editor ed = make_editor(MISSION);
    std::vector<std::string> sentences;
    // The altitude type has a sentence of its own for BARO and for RADIO, so one pass would leave
    // the other reading untested.
    for (const char* alt_type : {"BARO", "RADIO"}) {
        placement::PlacementArgs air;
        air.side = U"blue";
        // USA, the blue country that holds the F-16. Its unit is the observed one that an aircraft
        // placement needs as its source, and its Enfield callsign supplies the callname.
        air.country_id = std::int64_t{2};
        air.category = U"plane";
        air.unit_type = U"F-16C_50";
        // 1000 m fits both passes: RADIO accepts only 0 to 1200 m. A higher value could pass for
        // BARO and be refused for RADIO.
        air.altitude = placement::Number(mpz_class(1000));
        air.alt_type = T(alt_type);
        air.speed = placement::Number(mpz_class(150));
        const placement::PlacementPreview preview = placement::describe_add_group(ed, ed.text(), air);
        // Asserted because a refused preview would add no useful sentences and the later counts
        // would fail for a misleading reason. The refusal is read only when the check fails.
        ASSERT_TRUE(preview.ok()) << *preview.refusal;
        // Sentences that both passes give are kept twice here; the set further down counts their
        // readings once.
        sentences.insert(sentences.end(), preview.assumptions.begin(), preview.assumptions.end());
    }
    for (const char* category : {"vehicle", "ship", "static"}) {
        placement::PlacementArgs ground;
        ground.side = U"blue";
        ground.country_id = std::int64_t{2};
        ground.category = T(category);
        // This type does not occur in the mission above, so without the flag on the next line the
        // placement would be refused as unobserved.
        ground.unit_type = U"New type";
        ground.allow_unverified_type = true;
        if (std::string_view(category) == "static") {
            // A static gets no skill here, unlike the vehicle and the ship, which keep what
            // PlacementArgs starts with.
            ground.skill.reset();
            // An unobserved static type is refused unless its category is given, and a category is
            // refused for other groups, so it is set in this branch alone.
            ground.static_category = U"Fortifications";
        }
        const placement::PlacementPreview preview = placement::describe_add_group(ed, ed.text(), ground);
        ASSERT_TRUE(preview.ok()) << *preview.refusal;
        sentences.insert(sentences.end(), preview.assumptions.begin(), preview.assumptions.end());
    }
    // Shows that the five previews, two of aircraft and three of ground types, really produced
    // sentences; with an empty list the loop below would check nothing.
    ASSERT_GE(sentences.size(), 18u);
    const std::vector<std::string> lines = explain_assumptions(sentences, "ja");
    // The loop below pairs lines[i] with sentences[i], so a missing or extra line would compare
    // the wrong ones or read past the end.
    ASSERT_EQ(lines.size(), sentences.size());
    // Shown in the original by design: the livery and group field notes, the
    // copied group task, the ground route altitude and the static hidden flag.
    const std::vector<std::string> originals = {"livery_id not written", "group task copied",
                                                "route point altitude written as 0", "static hidden defaults",
                                                "group "};
    // Distinct readings only. A line that comes from several previews counts once, so repetition
    // cannot lift the total to the minimum at the end.
    std::set<std::string> read;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The original label at the start is the sign that no reading was found; any other line
        // counts as read.
        if (!lines[i].starts_with("原文: ")) {
            read.insert(lines[i]);
            continue;
        }
        // Judged on the English sentence and not on the shown line, which begins with the label
        // and may be shortened.
        const bool expected = std::any_of(originals.begin(), originals.end(),
                                          [&](const std::string& head) { return sentences[i].starts_with(head); });
        // A new or reworded sentence of the core without a reading fails here and is printed. It
        // then needs a reading, or an entry in the list above if the original is to be shown.
        EXPECT_TRUE(expected) << sentences[i];
    }
    // The ten fixed aircraft sentences, the two altitude types and the four
    // unverified ground ones.
    EXPECT_GE(read.size(), 15u);
}

}  // namespace

}  // namespace placement_dialog_readings_test

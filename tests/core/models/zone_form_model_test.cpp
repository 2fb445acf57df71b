// The zone form: the number and name readers with their edge cases, the add,
// rename and vertex conversions in their field order, the reference counts
// of a refused rename and its acknowledgement state, and the readings of the
// zone edits' refusals.
#include "quorvane/core/models/zone_form_model.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvane/core/models/zone_form_model_internal.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace zone_form_model_test {

namespace {

using namespace quorvane;
using namespace quorvane::zone_form;
using name_refs::NameReference;
using name_refs::NameReferenceScan;
using name_refs::ReferenceKind;
using name_refs::ReferenceStrength;
using quorvane_test::T;
using zone_form::text;

// "field/code" of the FormError `f` raises, "" when it raises none.
std::string form_code(const std::function<void()>& f) {
    try {
        f();
    } catch (const FormError& e) {
        return e.field() + "/" + e.code();
    }
    return "";
}

// The same value written with the same digits.
bool written_as(const Decimal& value, std::string_view typed) { return value.same_representation(*Decimal::parse(typed)); }

TEST(ZoneForm, NumbersReadAsTypedOrNameTheirRule) {
    const struct {
        std::string typed;
        std::string value;  // the decimal read, or "" when refused
        std::string code;
    } cases[] = {
        {"  12.5 ", "12.5", ""},
        {"+3", "3", ""},
        {"-.5", "-0.5", ""},
        {"7.", "7", ""},
        {"0.1234560", "0.1234560", ""},  // seven digits, the last a zero
        {"1.0000000", "1.0000000", ""},
        {"0.1234567", "", "decimals"},
        {"1e3", "", "decimal"},
        {"1,000", "", "decimal"},
        {"1 000", "", "decimal"},
        {"-", "", "decimal"},
        {".", "", "decimal"},
        {"", "", "required"},
        {" \t ", "", "required"},
        {std::string(41, '1'), "", "decimal"},
        {std::string(40, '1'), std::string(40, '1'), ""},
        {"１２", "", "decimal"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.typed);
        if (each.code.empty()) {
            EXPECT_TRUE(written_as(zone_form::detail::_decimal("radius", each.typed), each.value));
        } else {
            EXPECT_EQ(form_code([&] { zone_form::detail::_decimal("radius", each.typed); }), "radius/" + each.code);
        }
    }
    // The written digits stay: "2.50" is not "2.5".
    EXPECT_TRUE(written_as(zone_form::detail::_decimal("x", "2.50"), "2.50"));
    EXPECT_FALSE(written_as(zone_form::detail::_decimal("x", "2.50"), "2.5"));
}

TEST(ZoneForm, NamesPassUnchangedOrNameTheirRule) {
    EXPECT_EQ(zone_form::detail::_name("name", " Zone A "), T(" Zone A "));
    EXPECT_EQ(zone_form::detail::_name("name", std::string(120, 'a')), T(std::string(120, 'a')));
    // 120 characters, not bytes.
    std::string japanese;
    for (int at = 0; at < 120; ++at) japanese += "あ";
    EXPECT_EQ(zone_form::detail::_name("name", japanese).size(), 120u);
    const struct {
        std::string typed;
        std::string code;
    } refused[] = {
        {"", "required"},
        {"   ", "required"},
        {std::string(121, 'a'), "name_length"},
        {"a\tb", "name_control"},
        {"a\x7f", "name_control"},
        {"a\nb", "name_control"},
    };
    for (const auto& each : refused)
        EXPECT_EQ(form_code([&] { zone_form::detail::_name("new_name", each.typed); }), "new_name/" + each.code) << each.typed;
}

TEST(ZoneForm, AddArgumentsReadOnlyTheChosenShapeInFieldOrder) {
    std::map<std::string, std::string> values;
    for (const auto& [key, value] : add_starting_values("Zone-1")) values[key] = value;
    EXPECT_EQ(values.size(), 12u);
    EXPECT_EQ(values["radius"], "100");
    EXPECT_EQ(values["v1x"], "-50");
    EXPECT_EQ(values["v3y"], "50");

    // A bad number in the quadrilateral does not stop a circle.
    values["v2x"] = "bad";
    const ZoneAddArguments circle = add_zone_arguments("circle", values);
    EXPECT_EQ(circle.shape, "circle");
    EXPECT_EQ(circle.name, T("Zone-1"));
    EXPECT_EQ(*circle.radius, *Decimal::parse("100"));
    EXPECT_TRUE(circle.vertices.empty());

    // The first failing field in the order v1x, v1y, v2x …
    values["v1y"] = "";
    EXPECT_EQ(form_code([&] { add_zone_arguments("quad", values); }), "v1y/required");
    values["v1y"] = "-50";
    values["v2x"] = "50";
    const ZoneAddArguments quad = add_zone_arguments("quad", values);
    ASSERT_EQ(quad.vertices.size(), 4u);
    EXPECT_EQ(quad.vertices[1].first, *Decimal::parse("50"));
    EXPECT_EQ(quad.vertices[3].second, *Decimal::parse("50"));
    EXPECT_FALSE(quad.radius);

    // The shape first, then the name, then the numbers.
    EXPECT_EQ(form_code([&] { add_zone_arguments("polygon", values); }), "shape/shape");
    values["name"] = " ";
    values["x"] = "bad";
    EXPECT_EQ(form_code([&] { add_zone_arguments("circle", values); }), "name/required");
    values["name"] = "A";
    EXPECT_EQ(form_code([&] { add_zone_arguments("circle", values); }), "x/decimal");
    values.erase("radius");
    values["x"] = "1";
    EXPECT_EQ(form_code([&] { add_zone_arguments("circle", values); }), "radius/required");
}

TEST(ZoneForm, FormErrorsNameTheFieldByItsLabel) {
    EXPECT_EQ(FormError("radius", "required").message("ja"), "入力を確認してください: 半径 (m) 入力してください");
    EXPECT_EQ(FormError("v1y", "decimal").message("ja"),
              "入力を確認してください: 頂点 1 の Y 有限の小数（指数表記なし）で入力してください");
    EXPECT_EQ(FormError("v3x", "required").message("en"), "Please check the input: Vertex 3 X is required");
    EXPECT_EQ(FormError("index", "index").message("en"),
              "Please check the input: Vertex number (1-4) vertex number must be 1 to 4");
    // An unknown key is labelled as the name.
    EXPECT_EQ(field_label("other", "ja"), "名前");
    EXPECT_EQ(std::string(FormError("x", "decimals").what()), "x: decimals");
    EXPECT_THROW(text("title.add", "de"), ValueError);
}

TEST(ZoneForm, VertexArgumentsTakeANumberFromOneToFour) {
    const VertexArguments moved = vertex_arguments(" 04 ", "1.5", "-2");
    EXPECT_EQ(moved.index, 4);
    EXPECT_EQ(moved.x, *Decimal::parse("1.5"));
    EXPECT_EQ(vertex_arguments("1", "0", "0").index, 1);
    for (const std::string refused : {"5", "0", "", "1.0", "001", "-1", "x"})
        EXPECT_EQ(form_code([&] { vertex_arguments(refused, "0", "0"); }), "index/index") << refused;
    // Stray bytes between digits, and digits far beyond 64 bits, are no index
    // (the digits were once multiplied past the integer's range).
    for (const std::string& refused : {std::string("\x01\x9f" "255ow\x01\x9f" "25"), std::string("\x9f" "3"),
                                      std::string(40, '9'), std::string("18446744073709551619")})
        EXPECT_EQ(form_code([&] { vertex_arguments(refused, "", ""); }), "index/index") << refused;
    EXPECT_EQ(form_code([] { vertex_arguments("2", "1e2", "0"); }), "vertex_x/decimal");
    EXPECT_EQ(form_code([] { vertex_arguments("2", "1", ""); }), "vertex_y/required");
}

// An entry left as the dialog filled it in gives the stored value exactly,
// however many decimals it has; a typed value follows the reader's rules.
TEST(ZoneForm, AVertexEntryLeftAsStoredIsNotReadAsTyped) {
    const std::vector<VertexRow> stored = {{1, "0", "0"}, {2, "11439.829180615", "4779.874047271512"}};
    const struct {
        std::string index, x, y;
        std::string code;     // "" when accepted
        std::string x_value;  // as written, when accepted
        std::string y_value;
    } cases[] = {
        {"2", "11440.5", "4779.874047271512", "", "11440.5", "4779.874047271512"},
        {"2", "11439.829180615", " 4779.874047271512 ", "", "11439.829180615", "4779.874047271512"},
        {"02", "1", "4779.874047271512", "", "1", "4779.874047271512"},
        // Typed: the same value with another zero, seven decimals, another
        // vertex's stored text.
        {"2", "1", "4779.8740472715120", "vertex_y/decimals", "", ""},
        {"2", "1", "4779.8740472", "vertex_y/decimals", "", ""},
        {"1", "11439.829180615", "0", "vertex_x/decimals", "", ""},
        {"3", "1", "4779.874047271512", "vertex_y/decimals", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index + " " + c.x + " " + c.y);
        EXPECT_EQ(form_code([&] { vertex_arguments(c.index, c.x, c.y, stored); }), c.code);
        if (!c.code.empty()) continue;
        const VertexArguments moved = vertex_arguments(c.index, c.x, c.y, stored);
        EXPECT_TRUE(written_as(moved.x, c.x_value));
        EXPECT_TRUE(written_as(moved.y, c.y_value));
    }
    // Without the stored vertices every entry is typed.
    EXPECT_EQ(form_code([&] { vertex_arguments("2", "1", "4779.874047271512"); }), "vertex_y/decimals");
}

NameReference reference(ReferenceKind kind, ReferenceStrength strength, std::uint64_t count) {
    NameReference out;
    out.member = U"mission";
    out.kind = kind;
    out.strength = strength;
    out.count = count;
    return out;
}

// The current name occurs in a trigger script (blocking) and as plain text
// in a dictionary entry twice (not blocking), plus a name mirror; the new
// name in a trigger script twice and once more elsewhere in the same kind.
editor::NameReferenceError::Scans scans() {
    NameReferenceScan old_scan;
    old_scan.references = {reference(ReferenceKind::trigger_script, ReferenceStrength::substring, 1),
                           reference(ReferenceKind::dictionary_text, ReferenceStrength::substring, 2),
                           reference(ReferenceKind::dictionary_name_mirror, ReferenceStrength::exact, 5)};
    old_scan.unscanned = {U"a.lua", U"b.lua"};
    NameReferenceScan new_scan;
    new_scan.references = {reference(ReferenceKind::trigger_script, ReferenceStrength::substring, 1),
                           reference(ReferenceKind::trigger_script, ReferenceStrength::exact, 1)};
    new_scan.unscanned = {U"a.lua", U"b.lua", U"c.lua"};
    return {{"old", old_scan}, {"new", new_scan}};
}

TEST(ZoneForm, ReferenceRowsCountPerScopeKindAndBlocking) {
    const std::vector<ReferenceRow> all = reference_rows(scans());
    const std::vector<ReferenceRow> expected = {
        {"new", "trigger_script", true, 2},
        {"old", "dictionary_text", false, 2},
        {"old", "trigger_script", true, 1},
    };
    EXPECT_EQ(all, expected);
    // A blank current name: only its blocking references; the new name's all.
    const std::vector<ReferenceRow> blank = reference_rows(scans(), true);
    const std::vector<ReferenceRow> expected_blank = {
        {"new", "trigger_script", true, 2},
        {"old", "trigger_script", true, 1},
    };
    EXPECT_EQ(blank, expected_blank);
    // Non-blocking rows come before blocking ones of the same kind.
    NameReferenceScan mixed;
    mixed.references = {reference(ReferenceKind::other_field, ReferenceStrength::exact, 1),
                        reference(ReferenceKind::other_field, ReferenceStrength::substring, 3)};
    const std::vector<ReferenceRow> order = reference_rows({{"new", mixed}});
    ASSERT_EQ(order.size(), 2u);
    EXPECT_FALSE(order[0].blocking);
    EXPECT_EQ(order[0].count, 3u);

    // The first scan that reports unscanned members, never a sum.
    EXPECT_EQ(unscanned_count(scans()), 2u);
    editor::NameReferenceError::Scans only_new = scans();
    only_new["old"].unscanned.clear();
    EXPECT_EQ(unscanned_count(only_new), 3u);
    EXPECT_EQ(unscanned_count({}), 0u);
}

TEST(ZoneForm, ARenameFlowOffersTheAcknowledgementForTheRefusedNameOnly) {
    RenameFlow flow(U"Old");
    EXPECT_FALSE(flow.awaiting_acknowledgement());
    EXPECT_EQ(form_code([&] { flow.acknowledge("New"); }), "new_name/ack_stale");

    EXPECT_EQ(flow.request("New"), (RenameArguments{U"New", false}));
    flow.refuse(U"New", scans());
    EXPECT_TRUE(flow.awaiting_acknowledgement());
    EXPECT_EQ(flow.rows().size(), 3u);
    EXPECT_EQ(flow.unscanned(), 2u);
    // The same name keeps the offer; acknowledging it gives the flag.
    EXPECT_EQ(flow.request("New"), (RenameArguments{U"New", false}));
    EXPECT_TRUE(flow.awaiting_acknowledgement());
    EXPECT_EQ(flow.acknowledge("New"), (RenameArguments{U"New", true}));
    // A refused acknowledgement leaves the flow as it was.
    EXPECT_EQ(form_code([&] { flow.acknowledge("Newer"); }), "new_name/ack_stale");
    EXPECT_TRUE(flow.awaiting_acknowledgement());
    // A form error of the request leaves the offer too.
    EXPECT_EQ(form_code([&] { flow.request(""); }), "new_name/required");
    EXPECT_TRUE(flow.awaiting_acknowledgement());
    // Another name ends it.
    flow.request("Newer");
    EXPECT_FALSE(flow.awaiting_acknowledgement());
    EXPECT_TRUE(flow.rows().empty());
    EXPECT_EQ(form_code([&] { flow.acknowledge("New"); }), "new_name/ack_stale");

    // A blank current name counts only its blocking references.
    RenameFlow blank(U"  ");
    blank.refuse(U"New", scans());
    EXPECT_EQ(blank.rows().size(), 2u);
}

TEST(ZoneForm, RefusalsReadThroughTheirPatterns) {
    const struct {
        std::string message;
        std::string key;
    } cases[] = {
        {"Stale plan: the mission changed", "refusal.stale"},
        {"Name must be 1 to 120 characters", "refusal.name"},
        {"Zone name must not be blank", "refusal.name"},
        {"Zone name is already in use; choose another name", "refusal.name_taken"},
        {"Zone radius must be within 5 to 1000000 m", "refusal.radius_range"},
        {"Zone A: Circle zones have no vertices", "refusal.no_vertices"},
        {"Zone A: only polygon zones have vertices", "refusal.not_polygon"},
        {"Vertex x coordinates must be within ±10000000 m", "refusal.coordinate_range"},
        {"radius: enter a finite decimal number", "refusal.decimal"},
        {"Polygon edges must not cross or touch", "refusal.crossing"},
        {"別の処理が終わってから操作してください。", "refusal.unknown"},
        {"Something else entirely", "refusal.unknown"},
    };
    for (const auto& each : cases) EXPECT_EQ(explain_refusal(each.message, "ja").first, each.key) << each.message;
    EXPECT_EQ(zone_form::detail::refusals().size(), 24u);

    EXPECT_EQ(refusal_message("Zone name is already in use; choose another name", "ja"),
              "その名前は別のゾーンで使われています。別の名前を選んでください。 原文: Zone name is already in use; "
              "choose another name");
    EXPECT_EQ(refusal_message("Zone A: Circle zones have no vertices", "ja"),
              "円のゾーンには頂点がありません。頂点の編集は四角形のゾーンだけです。 原文: Zone A: Circle zones have no "
              "vertices");
    EXPECT_EQ(refusal_message("Zone radius must be within 5 to 1000000 m", "ja"),
              "半径は 5〜1000000 m の範囲で入力してください。 原文: Zone radius must be within 5 to 1000000 m");
    // The English original is cut to 400 characters on one line.
    const std::string long_message = "Zone radius must be within\n" + std::string(500, 'x');
    const std::string shown = refusal_message(long_message, "en");
    EXPECT_EQ(shown.find('\n'), std::string::npos);
    EXPECT_TRUE(shown.starts_with("The radius must be 5 to 1000000 m. Original: Zone radius must be within x"));
    EXPECT_TRUE(shown.ends_with("…"));
}

TEST(ZoneForm, LabelsVerticesAndSuggestions) {
    EXPECT_EQ(kind_label("trigger_script", "ja"), "トリガーのスクリプト");
    EXPECT_EQ(kind_label("nested_member", "en"), "nested archive member");
    EXPECT_EQ(kind_label("dictionary_name_mirror", "ja"), "dictionary_name_mirror");
    EXPECT_EQ(text("refs.row", "ja",
                   {{"scope", text("refs.scope.new", "ja")},
                    {"kind", kind_label("trigger_script", "ja")},
                    {"where", text("refs.where.blocking", "ja")},
                    {"count", "2"}}),
              "新しい名前 / トリガーのスクリプト / ブロック対象: 2 件");
    EXPECT_EQ(text("range.radius", "ja", {{"minimum", "5"}, {"maximum", "1000000"}}), "半径の範囲: 5 〜 1000000 m");

    const std::vector<VertexRow> rows = vertex_rows({{"1", "2"}, {"3.5", "-4"}});
    EXPECT_EQ(rows, (std::vector<VertexRow>{{1, "1", "2"}, {2, "3.5", "-4"}}));
    zones::ZoneInfo zone;
    zone.vertex_edit_reason = "Circle zones have no vertices";
    const VertexActions circle = vertex_actions(zone);
    EXPECT_EQ(circle.move, "Circle zones have no vertices");
    EXPECT_EQ(circle.insert, "Vertex insert is not available.");
    EXPECT_EQ(circle.delete_, "Vertex delete is not available.");
    zone.vertex_count_reason = "Vertex insert and delete are not supported";
    EXPECT_EQ(vertex_actions(zone).delete_, "Vertex insert and delete are not supported");

    EXPECT_EQ(_suggested({}, U"Zone"), U"Zone");
    EXPECT_EQ(_suggested([](TextView base) { return Text(base) + U"-1"; }, U"Zone"), U"Zone-1");
    EXPECT_EQ(_suggested([](TextView) -> Text { throw std::runtime_error("no"); }, U"Zone"), U"Zone");
    EXPECT_EQ(_suggested([](TextView) { return Text(); }, U"Zone"), U"Zone");
}

}  // namespace

}  // namespace zone_form_model_test

/*
 * Judges a precipitation index against a small rule table of cloud density and temperature, and
 * turns a failed check into a patch that writes 0 over the stored index. The patch function takes
 * index and density from the editor's document and the temperature from its caller. It throws when
 * the stored values cannot be judged, and otherwise leaves the comparison to the predicate.
 */
#include "quorvane/core/editor/precipitation.hpp"

#include <gmpxx.h>

#include "quorvane/core/editor/editor_base.hpp"

namespace quorvane::precipitation {

using editor::present_value;

bool precipitation_allowed(std::int64_t index, const std::optional<decimal::Decimal>& density,
                           const std::optional<decimal::Decimal>& temperature) {
    using decimal::Decimal;
    if (index == 0) return true;
    if (!density || !temperature) return false;
    for (const PrecipitationRule& rule : detail::PRECIPITATION_RULES) {
        if (rule.index != index) continue;
        if (*density < Decimal(rule.min_density)) return false;
        // Each rule gives exactly one bound, so the maximum is read only when no minimum is set.
        // Both bounds are inclusive: at 0 degrees rules 1 and 3 both pass.
        if (rule.min_temperature) return *temperature >= Decimal(*rule.min_temperature);
        return *temperature <= Decimal(*rule.max_temperature);
    }
    return false;
}

std::optional<lua::Patch> temperature_precipitation_patch(const editor::Editor& editor,
                                                          const decimal::Decimal& temperature) {
    const lua::LuaTable* weather = lua::as_table(editor.document()->root().value(U"weather"));
    const lua::LuaTable* clouds = weather ? lua::as_table(weather->value(U"clouds")) : nullptr;
    const lua::Node* index_node = present_value(clouds, U"iprecptns");
    if (!index_node) return std::nullopt;
    const lua::LuaNumber* number = index_node->as<lua::LuaNumber>();
    const std::optional<mpz_class> index = number ? number->as_int() : std::nullopt;
    // This range check also ensures that `get_si()` below cannot truncate the big integer.
    if (!index || *index < 0 || *index > 4) {
        throw editor::EditorError(
            "The stored precipitation is not 0 to 4, so the temperature change cannot be checked against the "
            "precipitation rule; change the precipitation or the temperature separately");
    }
    // Returns before the density is read, so a mission without precipitation may lack a usable
    // one.
    if (*index == 0) return std::nullopt;
    const std::optional<decimal::Decimal> density =
        lua::exact_decimal(present_value(clouds, U"density"), *editor.document());
    if (!density) {
        throw editor::EditorError(
            "Cloud density is missing or not a number, so the precipitation rule cannot be checked for this "
            "temperature change");
    }
    if (precipitation_allowed(index->get_si(), density, temperature)) return std::nullopt;
    return lua::node_patch(*editor.document(), index_node, U"0");
}

}  // namespace quorvane::precipitation

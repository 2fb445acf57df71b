// The zone form's field readers and refusal patterns, for its own sources
// and tests.
#pragma once

#include <string_view>
#include <vector>

#include "quorvane/core/models/zone_form_model.hpp"

namespace quorvane::zone_form::detail {

// The ordered refusal patterns of the zone edits.
const std::vector<form_dialog::RefusalPattern>& refusals();
// A typed number: trimmed, at most 40 characters, the plain decimal grammar
// (no exponent), at most 6 fraction digits once trailing zeros are dropped;
// else FormError required / decimal / decimals for `field`.
Decimal _decimal(std::string_view field, std::string_view raw);
// A typed name, unchanged: not blank, at most 120 characters, no control
// character (below 32, or 127); else FormError required / name_length /
// name_control for `field`.
Text _name(std::string_view field, std::string_view raw);
// A vertex form key: "v", a digit 1 to 4, then "x" or "y".
bool is_vertex_field(std::string_view field);

}  // namespace quorvane::zone_form::detail

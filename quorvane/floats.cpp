/*
 * Each of the four number functions here throws `ValueError` whatever its argument, so a caller
 * gets no result from them.
 */
#include "quorvane/floats.hpp"

namespace quorvane::floats {

ReadResult read_decimal(std::string_view) { throw ValueError("not implemented yet"); }
ReadResult read_hex_integer(std::string_view) { throw ValueError("not implemented yet"); }
std::string shortest(double) { throw ValueError("not implemented yet"); }
std::string format_g14(double) { throw ValueError("not implemented yet"); }

}  // namespace quorvane::floats

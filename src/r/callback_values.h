// Engine values into R for a project function's arguments, and the R value
// a project function returns back into a cell of its declared kind. No
// coercion between R types: the class must be exactly the expected one and
// every refusal names what came back.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/value/owned_cell.h"
#include "r/r_api.h"

namespace quelt::r {

// An R vector of length one, not protected.
std::expected<SEXP, std::string> cell_value_to_r(const CellRef& value);
std::expected<OwnedCell, std::string> convert_callback_result(SEXP value, ColumnType kind);

// The texts of the class attribute (unreadable elements empty).
std::vector<std::string> r_class_names(SEXP value);
std::string describe_r_object(SEXP value, const std::vector<std::string>& classes);
std::string render_r_number(double value);
// The text in double quotes with quotes, backslashes and control characters
// escaped.
std::string quoted_r_text(std::string_view text);

// The classes R reads a double of days or of seconds by: "Date", and
// c("POSIXct", "POSIXt") with tzone "UTC". The object must be protected.
void set_date_class(SEXP object);
void set_utc_datetime_class(SEXP object);

// "integer n is beyond 2^53 and cannot be held exactly by an R double".
std::string integer_beyond_double_message(std::int64_t value);
inline constexpr std::int64_t kLargestExactDouble = std::int64_t{1} << 53;

}  // namespace quelt::r

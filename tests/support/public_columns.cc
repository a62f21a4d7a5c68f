/*
 * Builds public columns for tests from literal lists, pushing the entries one by one in list order
 * into a typed store that is then moved into the column; an empty optional is passed on to the
 * push helper like any other entry.
 */
#include "support/public_columns.h"

namespace quelt::testing {

PublicColumn text_public_column(std::initializer_list<std::optional<std::string_view>> texts) {
  Text text;
  for (const auto& entry : texts) push_text_cell(text, entry);
  return PublicColumn::str(std::move(text));
}

PublicColumn int_public_column(std::initializer_list<std::optional<std::int64_t>> values) {
  IntValues column;
  for (const auto& entry : values) push_wide_cell(column, entry);
  return PublicColumn::int64(std::move(column));
}

PublicColumn float_public_column(std::initializer_list<std::optional<double>> values) {
  FloatValues column;
  for (const auto& entry : values) push_float_cell(column, entry);
  return PublicColumn::float64(std::move(column));
}

// Dates are given as 32-bit day numbers.
PublicColumn date_public_column(std::initializer_list<std::optional<std::int32_t>> days) {
  DayValues column;
  for (const auto& entry : days) push_date_days_cell(column, entry);
  return PublicColumn::date(std::move(column));
}

// Uses the same 64-bit store as the integer column; only the final factory call makes it a
// datetime.
PublicColumn datetime_public_column(std::initializer_list<std::optional<std::int64_t>> seconds) {
  IntValues column;
  for (const auto& entry : seconds) push_wide_cell(column, entry);
  return PublicColumn::datetime(std::move(column));
}

}  // namespace quelt::testing

/*
 * Maps five type words to column types by exact comparison; other text gives nothing rather than a
 * default type.
 */
#include "core/value/column_type_name.h"

namespace quelt {

std::optional<ColumnType> parse_scalar_type_name(std::string_view text) {
  if (text == "str") return ColumnType::Str;
  if (text == "int") return ColumnType::Int;
  if (text == "float") return ColumnType::Float;
  if (text == "date") return ColumnType::Date;
  if (text == "datetime") return ColumnType::DateTime;
  return std::nullopt;
}

}  // namespace quelt

/*
 * Looks up the column at a position and hands its path, such as "columns.age", and its declared
 * type to the general result type check, whose answer it returns unchanged.
 */
#include "core/specification/rows/conversion_result_type.h"

#include "core/internal_error.h"

namespace quelt {

std::optional<Diagnostic> check_column_conversion(std::span<const ConvertedColumn> columns,
                                                  std::size_t position, ValueKinds kinds) {
  QUELT_CHECK_LT(position, columns.size(), "a converted column is in the column list");
  const ConvertedColumn& column = columns[position];
  const std::string path = "columns." + column.name;
  return check_conversion_result_type(path, kinds, column.type);
}

}  // namespace quelt

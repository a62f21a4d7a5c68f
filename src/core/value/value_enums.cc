/*
 * Turns kind and type codes into words by using the enum value as a table index, so each table
 * must keep its enum's order.
 */
#include "core/value/value_enums.h"

#include <array>

#include "core/internal_error.h"

namespace quelt {

std::string_view value_kind_word(ValueKind kind) {
  static constexpr std::array<std::string_view, 7> kWords = {"str",  "int",      "float",  "bool",
                                                             "date", "datetime", "missing"};
  auto code = static_cast<std::uint8_t>(kind);
  QUELT_CHECK_LT(code, kWords.size(), "value kind code in range");
  return kWords[code];
}

// Has no bool or missing, so code 3 is "date" here but "bool" in the table above.
std::string_view column_type_word(ColumnType type) {
  static constexpr std::array<std::string_view, 5> kWords = {"str", "int", "float", "date",
                                                             "datetime"};
  auto code = static_cast<std::uint8_t>(type);
  QUELT_CHECK_LT(code, kWords.size(), "column type code in range");
  return kWords[code];
}

}  // namespace quelt

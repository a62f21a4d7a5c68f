/*
 * Reduces a bit set of value kinds to the one column type it names and turns that result into a
 * byte code, using bit tests alone and no shared state.
 */
#include "core/specification/single_column_type.h"

#include <bit>

namespace quelt {

std::optional<ColumnType> single_column_type_of_kinds(std::uint8_t kinds) {
  const unsigned six = kinds & 0x3Fu;
  // Sets with no bit or several bits end here: 0x03 has two and yields nothing, while 0xC1 was
  // masked to 0x01 and goes on to Str.
  if (std::popcount(six) != 1) return std::nullopt;
  switch (six) {
    case 0x01:
      return ColumnType::Str;
    case 0x02:
      return ColumnType::Int;
    case 0x04:
      return ColumnType::Float;
    case 0x08:
      return ColumnType::Date;
    case 0x10:
      return ColumnType::DateTime;
    default:
      return std::nullopt;  // bool alone
  }
}

std::vector<std::optional<ColumnType>> single_column_types(
    std::span<const std::uint8_t> kind_sets) {
  std::vector<std::optional<ColumnType>> types;
  types.reserve(kind_sets.size());
  for (std::uint8_t kinds : kind_sets) types.push_back(single_column_type_of_kinds(kinds));
  return types;
}

std::uint8_t single_column_type_code(std::optional<ColumnType> type) {
  return type ? static_cast<std::uint8_t>(*type) : std::uint8_t{5};
}

}  // namespace quelt

// The one column type a set of value kinds names.
//
// When the derivations of a named intermediate are bound, each derivation
// yields a set of value kinds (bit 0 str, 1 int, 2 float, 3 date,
// 4 datetime, 5 bool). The intermediate's column takes a type only from a
// set that names exactly one of str, int, float, date and datetime.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/value/value_enums.h"

namespace quelt {

// The column type of one kind set, or nothing when the set is empty, is bool
// alone or names two or more kinds. Bits 6 and 7 are not looked at.
std::optional<ColumnType> single_column_type_of_kinds(std::uint8_t kinds);

// The column type of each kind set, in order.
std::vector<std::optional<ColumnType>> single_column_types(std::span<const std::uint8_t> kind_sets);

// The byte form of a result: the column type code 0 to 4, or 5 for no single
// column type.
std::uint8_t single_column_type_code(std::optional<ColumnType> type);

}  // namespace quelt

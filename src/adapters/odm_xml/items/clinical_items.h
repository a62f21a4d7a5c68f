// The clinical items of an ODM XML input that source decoding holds in
// memory, as a column table of the fixed 30 columns.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/column_table/column_table.h"
#include "core/odm_source/odm_read_error.h"

namespace quelt {

// The largest document read from memory, and its nesting depth.
inline constexpr std::uint64_t kOdmItemsDocumentBytes = 268'435'456;
inline constexpr std::uint64_t kOdmItemsDepth = 64;

// A longer document fails at once with the XML-bytes limit. A table that
// cannot become a column table of exactly the fixed columns is `TableFailed`
// with code "internal".
std::expected<ColumnTable, OdmReadError> read_odm_clinical_items(std::string_view bytes);

}  // namespace quelt

// Whether the values a derivation yields convert to the type declared for
// the column it fills.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/diagnostic/diagnostic.h"
#include "core/specification/binding_diagnostics.h"
#include "core/value/value_kinds.h"

namespace quelt {

enum class ColumnType : std::uint8_t;

// A column of the specification's column list as the conversion check reads
// it: its name and its declared type.
struct ConvertedColumn {
  std::string name;
  ColumnType type{};
};

// The conversion check of the derivation of the column at `position`, at
// 'columns.<name>'. A position outside the list is a broken invariant.
std::optional<Diagnostic> check_column_conversion(std::span<const ConvertedColumn> columns,
                                                  std::size_t position, ValueKinds kinds);

}  // namespace quelt

// Why a column list is refused: the position (from 0) of its first entry
// with an empty name, or of the first entry repeating an earlier name.
#pragma once

#include <cstdint>
#include <variant>

namespace quelt {

namespace column_name_error {
struct EmptyName {
  std::uint64_t column = 0;
  friend bool operator==(const EmptyName&, const EmptyName&) = default;
};
struct DuplicateName {
  std::uint64_t column = 0;
  friend bool operator==(const DuplicateName&, const DuplicateName&) = default;
};
}  // namespace column_name_error

using ColumnNameError =
    std::variant<column_name_error::EmptyName, column_name_error::DuplicateName>;

inline std::uint64_t column_name_error_position(const ColumnNameError& error) {
  return std::visit([](const auto& failure) { return failure.column; }, error);
}

}  // namespace quelt

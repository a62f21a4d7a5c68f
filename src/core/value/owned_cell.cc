#include "core/value/owned_cell.h"

#include <array>

#include "core/internal_error.h"

namespace quelt {

namespace {

ValueKind kind_from_cell_kind(CellKind kind) {
  switch (kind) {
    case CellKind::Missing:
      return ValueKind::Missing;
    case CellKind::Str:
      return ValueKind::Str;
    case CellKind::Int:
      return ValueKind::Int;
    case CellKind::Float:
      return ValueKind::Float;
    case CellKind::Bool:
      return ValueKind::Bool;
    case CellKind::Date:
      return ValueKind::Date;
    case CellKind::DateTime:
      return ValueKind::DateTime;
  }
  internal_error("cell kind in range");
}

}  // namespace

std::string_view value_kind_word(ValueKind kind) {
  static constexpr std::array<std::string_view, 7> kWords = {"str",  "int",      "float",  "bool",
                                                             "date", "datetime", "missing"};
  auto code = static_cast<std::uint8_t>(kind);
  QUELT_CHECK_LT(code, kWords.size(), "value kind code in range");
  return kWords[code];
}

ValueKind value_kind_of(const OwnedCell& cell) { return kind_from_cell_kind(cell_kind(cell)); }
ValueKind value_kind_of(const CellRef& cell) { return kind_from_cell_kind(cell_kind(cell)); }

std::string_view column_type_word(ColumnType type) {
  static constexpr std::array<std::string_view, 5> kWords = {"str", "int", "float", "date",
                                                             "datetime"};
  auto code = static_cast<std::uint8_t>(type);
  QUELT_CHECK_LT(code, kWords.size(), "column type code in range");
  return kWords[code];
}

CellRef borrow_cell(const OwnedCell& cell) {
  return std::visit(
      [](const auto& value) -> CellRef {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return std::string_view(value);
        } else {
          return value;
        }
      },
      cell);
}

OwnedCell own_cell(const CellRef& cell) {
  return std::visit(
      [](const auto& value) -> OwnedCell {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string_view>) {
          return std::string(value);
        } else {
          return value;
        }
      },
      cell);
}

}  // namespace quelt

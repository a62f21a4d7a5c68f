/*
 * Converts cells between their owning and borrowing forms and names their kind, going through the
 * variant index that cell_kind reads. The out-of-line special members and equality are here too.
 */
#include "core/value/owned_cell.h"

#include "core/internal_error.h"

namespace quelt {

namespace {

// Maps by name, so the two enumerations need not share numbering; a new cell kind needs its own
// case, or it ends in the internal error.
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

OwnedCell::OwnedCell() noexcept = default;
OwnedCell::OwnedCell(const OwnedCell&) = default;
OwnedCell::OwnedCell(OwnedCell&&) noexcept = default;
OwnedCell& OwnedCell::operator=(const OwnedCell&) = default;
OwnedCell& OwnedCell::operator=(OwnedCell&&) noexcept = default;
OwnedCell::~OwnedCell() = default;
bool operator==(const OwnedCell& a, const OwnedCell& b) {
  // The casts select the variant's own equality; comparing a and b directly would call this
  // operator again without end. Cells of different kinds are unequal, so Int 1 differs from Float
  // 1.0.
  return static_cast<const OwnedCell::variant&>(a) == static_cast<const OwnedCell::variant&>(b);
}

ValueKind value_kind_of(const OwnedCell& cell) { return kind_from_cell_kind(cell_kind(cell)); }
ValueKind value_kind_of(const CellRef& cell) { return kind_from_cell_kind(cell_kind(cell)); }

CellRef borrow_cell(const OwnedCell& cell) {
  return std::visit(
      [](const auto& value) -> CellRef {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string>) {
          // The view points into the cell's own string, so it is valid only while that cell lives
          // and is not changed.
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
          // Copies the characters, so the result no longer depends on the viewed buffer.
          return std::string(value);
        } else {
          return value;
        }
      },
      cell);
}

}  // namespace quelt

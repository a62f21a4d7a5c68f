// Owned and borrowed cells: one scalar value of any kind. The kind words and
// column types are in core/value/value_enums.h, dates in
// core/value/date_time.h.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/value/date_time.h"
#include "core/value/value_enums.h"

namespace quelt {

struct Missing {
  friend bool operator==(const Missing&, const Missing&) = default;
};

// The owned scalar value. The variant order is the value order used by
// kind codes: Missing, Str, Int, Float, Bool, Date, DateTime. A Float is
// finite wherever it is stored in a cell.
//
// The special members and the equality are defined out of line, so that a
// translation unit that copies, destroys or compares cells does not
// instantiate them over every alternative.
struct OwnedCell
    : std::variant<Missing, std::string, std::int64_t, double, bool, CalendarDate, DateTime> {
  using variant::variant;
  using variant::operator=;
  OwnedCell() noexcept;
  OwnedCell(const OwnedCell&);
  OwnedCell(OwnedCell&&) noexcept;
  OwnedCell& operator=(const OwnedCell&);
  OwnedCell& operator=(OwnedCell&&) noexcept;
  ~OwnedCell();
  friend bool operator==(const OwnedCell&, const OwnedCell&);
};

// The borrowed counterpart of OwnedCell: the same kinds, a Str as a view.
using CellRef =
    std::variant<Missing, std::string_view, std::int64_t, double, bool, CalendarDate, DateTime>;

inline CellKind cell_kind(const OwnedCell& cell) { return static_cast<CellKind>(cell.index()); }
inline CellKind cell_kind(const CellRef& cell) { return static_cast<CellKind>(cell.index()); }

ValueKind value_kind_of(const OwnedCell& cell);
ValueKind value_kind_of(const CellRef& cell);

CellRef borrow_cell(const OwnedCell& cell);
OwnedCell own_cell(const CellRef& cell);

}  // namespace quelt

// The number of alternatives, as for the variant itself.
template <>
struct std::variant_size<quelt::OwnedCell> : std::variant_size<quelt::OwnedCell::variant> {};

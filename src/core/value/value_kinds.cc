/*
 * Converts between single kinds, column types, cell kinds and bit sets of kinds, and answers what
 * a set may stand for or convert to. One table pairs each kind with its bit; lookups in both
 * directions and the printed names walk it, so its order is also the order of the names. An empty
 * set means missing only, and the compatibility and conversion checks let it through.
 */
#include "core/value/value_kinds.h"

#include <array>
#include <utility>

#include "core/internal_error.h"
#include "core/value/owned_cell.h"

namespace quelt {

namespace {

// Each ValueKind (but Missing) with its bit, in the order of the bits.
constexpr std::array<std::pair<ValueKind, std::uint8_t>, 6> kBits = {{
    {ValueKind::Str, ValueKinds::kStr},
    {ValueKind::Int, ValueKinds::kInt},
    {ValueKind::Float, ValueKinds::kFloat},
    {ValueKind::Date, ValueKinds::kDate},
    {ValueKind::DateTime, ValueKinds::kDateTime},
    {ValueKind::Bool, ValueKinds::kBool},
}};

}  // namespace

ValueKinds value_kinds_of(ValueKind kind) {
  for (const auto& [value_kind, bit] : kBits) {
    if (value_kind == kind) return ValueKinds::from_bits(bit);
  }
  return ValueKinds();  // Missing
}

// Compares the whole set with each bit, so str with int (0x03) matches none and falls through to
// no kind.
std::optional<ValueKind> single_value_kind(ValueKinds kinds) {
  if (kinds.empty()) return ValueKind::Missing;
  for (const auto& [value_kind, bit] : kBits) {
    if (kinds.bits() == bit) return value_kind;
  }
  return std::nullopt;
}

ValueKinds value_kinds_of(ColumnType type) {
  switch (type) {
    case ColumnType::Str:
      return ValueKinds::from_bits(ValueKinds::kStr);
    case ColumnType::Int:
      return ValueKinds::from_bits(ValueKinds::kInt);
    case ColumnType::Float:
      return ValueKinds::from_bits(ValueKinds::kFloat);
    case ColumnType::Date:
      return ValueKinds::from_bits(ValueKinds::kDate);
    case ColumnType::DateTime:
      return ValueKinds::from_bits(ValueKinds::kDateTime);
  }
  internal_error("a column type has value kinds");
}

ValueKinds value_kinds_of(CellKind kind) {
  switch (kind) {
    case CellKind::Missing:
      return ValueKinds();
    case CellKind::Str:
      return value_kinds_of(ValueKind::Str);
    case CellKind::Int:
      return value_kinds_of(ValueKind::Int);
    case CellKind::Float:
      return value_kinds_of(ValueKind::Float);
    case CellKind::Bool:
      return value_kinds_of(ValueKind::Bool);
    case CellKind::Date:
      return value_kinds_of(ValueKind::Date);
    case CellKind::DateTime:
      return value_kinds_of(ValueKind::DateTime);
  }
  internal_error("a cell kind is one of seven");
}

bool value_kinds_compatible(ValueKinds actual, ValueKinds expected) {
  // Needed because an empty set shares no bit with anything and would fail the intersection below.
  if (actual.empty() || expected.empty()) return true;
  // Int and float are one numeric family in both directions.
  constexpr std::uint8_t kNumeric = ValueKinds::kInt | ValueKinds::kFloat;
  // Either numeric bit brings in the other: int (0x02) against float (0x04) becomes 0x06 against
  // 0x06 and meets, while str (0x01) stays as it is.
  const auto widen = [](std::uint8_t bits) {
    return (bits & kNumeric) != 0 ? static_cast<std::uint8_t>(bits | kNumeric) : bits;
  };
  return (widen(actual.bits()) & widen(expected.bits())) != 0;
}

ValueKinds value_kinds_of_column_type(ColumnTypeIndex index, UnresolvedKinds unresolved) {
  // Indexes below 5 are exactly the ColumnType values, which makes the cast valid.
  if (index < kUnresolvedColumnType) return value_kinds_of(static_cast<ColumnType>(index));
  if (index == kUnresolvedColumnType && unresolved == UnresolvedKinds::Any) {
    return ValueKinds::all();
  }
  // Reached by 5 when the caller asked for the empty reading, and by 6 under either reading.
  return ValueKinds();
}

ValueKinds value_kinds_of_kind(ValueKind kind, UnresolvedKinds unresolved) {
  if (kind == ValueKind::Missing) {
    return unresolved == UnresolvedKinds::Any ? ValueKinds::all() : ValueKinds();
  }
  return value_kinds_of(kind);
}

ColumnTypeIndex single_column_type_index(ValueKinds kinds) {
  const std::optional<ValueKind> kind = single_value_kind(kinds);
  // Int with float lands here too: the two are compatible with each other but still count as
  // several kinds.
  if (!kind) return kUnresolvedColumnType;
  switch (*kind) {
    case ValueKind::Str:
      return static_cast<ColumnTypeIndex>(ColumnType::Str);
    case ValueKind::Int:
      return static_cast<ColumnTypeIndex>(ColumnType::Int);
    case ValueKind::Float:
      return static_cast<ColumnTypeIndex>(ColumnType::Float);
    case ValueKind::Date:
      return static_cast<ColumnTypeIndex>(ColumnType::Date);
    case ValueKind::DateTime:
      return static_cast<ColumnTypeIndex>(ColumnType::DateTime);
    // Neither has a column type of its own, so a set of bool alone and the empty set both count as
    // unresolved.
    case ValueKind::Bool:
    case ValueKind::Missing:
      return kUnresolvedColumnType;
  }
  return kUnresolvedColumnType;
}

bool conversion_admitted(ValueKinds kinds, ColumnType target) {
  if (kinds.empty()) return true;
  // The masks use the bit order of ValueKinds, not the enum codes: 0x1f is everything but bool,
  // 0x07 str, int and float, 0x09 str and date, 0x11 str and datetime.
  std::uint8_t mask = 0;
  switch (target) {
    case ColumnType::Str:
      mask = 0x1f;
      break;
    case ColumnType::Int:
    case ColumnType::Float:
      mask = 0x07;
      break;
    case ColumnType::Date:
      mask = 0x09;
      break;
    case ColumnType::DateTime:
      mask = 0x11;
      break;
  }
  // One convertible member is enough: int with date (0x0a) to a date column leaves 0x08 and is
  // admitted, while int alone (0x02) leaves 0.
  return (kinds.bits() & mask) != 0;
}

std::string describe_value_kinds(ValueKinds kinds) {
  if (kinds.empty()) return "missing";
  std::string out;
  // Follows the table, so bool is named last: 0x28 reads "date or bool".
  for (const auto& [value_kind, bit] : kBits) {
    if ((kinds.bits() & bit) == 0) continue;
    if (!out.empty()) out += " or ";
    out += value_kind_word(value_kind);
  }
  return out;
}

}  // namespace quelt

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

std::string describe_value_kinds(ValueKinds kinds) {
  if (kinds.empty()) return "missing";
  std::string out;
  for (const auto& [value_kind, bit] : kBits) {
    if ((kinds.bits() & bit) == 0) continue;
    if (!out.empty()) out += " or ";
    out += value_kind_word(value_kind);
  }
  return out;
}

}  // namespace quelt

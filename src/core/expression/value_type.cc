/*
 * Converts between static types, their names and codes, declared column types and the value kinds
 * of cells. The static type is the hub: a column type reaches its value kind through
 * value_type_of, so a change to that mapping also changes column_value_kind. An unknown type
 * travels as an empty optional and becomes code 6 or the full kind set.
 */
#include "core/expression/value_type.h"

#include <array>

#include "core/internal_error.h"
#include "core/value/owned_cell.h"
#include "core/value/value_kinds.h"

namespace quelt {

namespace {

// The enumerator's own number is both the index into the name tables and the code handed out:
// Float is 2, so it reads "float" and "Float". Adding or reordering types means changing both
// tables, this bound and the code 6 for unknown together.
std::size_t value_type_position(ValueType type) {
  const auto code = static_cast<std::size_t>(type);
  QUELT_CHECK_LT(code, std::size_t{6}, "value type code in range");
  return code;
}

}  // namespace

std::string_view value_type_name(ValueType type) {
  static constexpr std::array<std::string_view, 6> kNames = {"str",  "int",  "float",
                                                             "bool", "date", "datetime"};
  return kNames[value_type_position(type)];
}

std::string_view value_type_record_name(ValueType type) {
  static constexpr std::array<std::string_view, 6> kNames = {"Str",  "Int",  "Float",
                                                             "Bool", "Date", "DateTime"};
  return kNames[value_type_position(type)];
}

std::uint8_t value_type_code(std::optional<ValueType> type) {
  return type ? static_cast<std::uint8_t>(value_type_position(*type)) : std::uint8_t{6};
}

bool is_numeric_value_type(ValueType type) {
  return type == ValueType::Int || type == ValueType::Float;
}

ValueType value_type_of(ColumnType type) {
  switch (type) {
    case ColumnType::Str:
      return ValueType::Str;
    case ColumnType::Int:
      return ValueType::Int;
    case ColumnType::Float:
      return ValueType::Float;
    case ColumnType::Date:
      return ValueType::Date;
    case ColumnType::DateTime:
      return ValueType::DateTime;
  }
  // Reached for a value that matches no case above. Without a default label, compilers can warn
  // about an enumerator left out.
  internal_error("a column type has a value type");
}

std::optional<ValueType> value_type_of(std::optional<ColumnType> type) {
  if (!type) return std::nullopt;
  // The dereferenced value is a plain ColumnType, so this picks the overload above and does not
  // recurse.
  return value_type_of(*type);
}

ValueKind value_kind_of(ValueType type) {
  switch (type) {
    case ValueType::Str:
      return ValueKind::Str;
    case ValueType::Int:
      return ValueKind::Int;
    case ValueType::Float:
      return ValueKind::Float;
    case ValueType::Bool:
      return ValueKind::Bool;
    case ValueType::Date:
      return ValueKind::Date;
    case ValueType::DateTime:
      return ValueKind::DateTime;
  }
  internal_error("a value type has a value kind");
}

std::optional<ValueType> value_type_of_value_kind(ValueKind kind) {
  switch (kind) {
    case ValueKind::Str:
      return ValueType::Str;
    case ValueKind::Int:
      return ValueType::Int;
    case ValueKind::Float:
      return ValueType::Float;
    case ValueKind::Bool:
      return ValueType::Bool;
    case ValueKind::Date:
      return ValueType::Date;
    case ValueKind::DateTime:
      return ValueType::DateTime;
    // Missing has no static type, so it shares the empty answer with a value outside the enum.
    case ValueKind::Missing:
      break;
  }
  return std::nullopt;
}

ValueKind column_value_kind(ColumnType type) { return value_kind_of(value_type_of(type)); }

ValueKinds value_kinds_of(std::optional<ValueType> type) {
  if (!type) return ValueKinds::all();
  // The argument is a ValueKind, so this resolves to a different overload, not to this function
  // again.
  return value_kinds_of(value_kind_of(*type));
}

}  // namespace quelt

// The static types of the expression language: the type typing gives an
// operand, and its bridges to the declared column types, the value kinds of
// the evaluators and the kind sets of the inference.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quelt {

enum class ColumnType : std::uint8_t;
enum class ValueKind : std::uint8_t;
class ValueKinds;

// Codes 0 to 5, named "str", "int", "float", "bool", "date", "datetime". An
// operand whose type typing cannot tell has no ValueType (std::nullopt, the
// code 6); it never causes a finding.
enum class ValueType : std::uint8_t { Str, Int, Float, Bool, Date, DateTime };

// "str", "int", "float", "bool", "date", "datetime".
std::string_view value_type_name(ValueType type);
// "Str", "Int", "Float", "Bool", "Date", "DateTime".
std::string_view value_type_record_name(ValueType type);
// The code 0 to 5, or 6 for an unknown type.
std::uint8_t value_type_code(std::optional<ValueType> type);

// Int and Float.
bool is_numeric_value_type(ValueType type);

// A declared column type by name: date becomes Date, datetime DateTime; no
// column type (the code 5) stays unknown.
ValueType value_type_of(ColumnType type);
// The value kind of a cell of the declared column type.
ValueKind column_value_kind(ColumnType type);
std::optional<ValueType> value_type_of(std::optional<ColumnType> type);

// The value kind of the same name, as evaluation failures carry it.
ValueKind value_kind_of(ValueType type);
// The type of the same name; none for missing.
std::optional<ValueType> value_type_of_value_kind(ValueKind kind);

// The one-kind set of a type; every kind (63) for an unknown type.
ValueKinds value_kinds_of(std::optional<ValueType> type);

}  // namespace quelt

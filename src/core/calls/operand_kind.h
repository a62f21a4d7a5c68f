// The value kind of a name a built-in call reads, as the binder answers it
// when the call's operands are checked, and the lookup the binder hands in.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core/value/value_enums.h"

namespace quelt {

// Codes 0 to 5: a declared column's type under its own code, or Unknown.
// Unknown names pass every operand check.
enum class OperandKind : std::uint8_t {
  Str = std::to_underlying(ColumnType::Str),
  Int = std::to_underlying(ColumnType::Int),
  Float = std::to_underlying(ColumnType::Float),
  Date = std::to_underlying(ColumnType::Date),
  DateTime = std::to_underlying(ColumnType::DateTime),
  Unknown = 5
};

std::optional<OperandKind> operand_kind_from_code(std::uint8_t code);
std::uint8_t operand_kind_code(OperandKind kind);
// "str", "int", "float", "date", "datetime"; "unknown" for Unknown.
std::string_view operand_kind_word(OperandKind kind);
// A declared column's type as an operand kind (the codes coincide).
OperandKind operand_kind_of_column_type(ColumnType type);
// A value kind as an operand kind: bool and missing are Unknown.
OperandKind operand_kind_of_value_kind(ValueKind kind);

// The binder's answer to "which value kind does this name have".
class CallOperandKinds {
 public:
  virtual ~CallOperandKinds() = default;
  virtual OperandKind operand_kind(std::string_view name) const = 0;
};

}  // namespace quelt

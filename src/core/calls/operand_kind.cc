/*
 * Converts operand kinds to and from their numeric codes, names them in words, and maps column
 * types and value kinds onto them. The switches list every enumerator and have no default, so a
 * value outside the enumeration falls through to internal_error.
 */
#include "core/calls/operand_kind.h"

#include "core/internal_error.h"
#include "core/value/owned_cell.h"

namespace quelt {

std::optional<OperandKind> operand_kind_from_code(std::uint8_t code) {
  // The bound is the code of Unknown, the highest kind. It must move with any added kind: code 5
  // gives Unknown, while 6 gives nothing and so never becomes a kind without a word.
  if (code > 5) return std::nullopt;
  return static_cast<OperandKind>(code);
}

std::uint8_t operand_kind_code(OperandKind kind) { return static_cast<std::uint8_t>(kind); }

std::string_view operand_kind_word(OperandKind kind) {
  switch (kind) {
    case OperandKind::Str:
      return "str";
    case OperandKind::Int:
      return "int";
    case OperandKind::Float:
      return "float";
    case OperandKind::Date:
      return "date";
    case OperandKind::DateTime:
      return "datetime";
    case OperandKind::Unknown:
      return "unknown";
  }
  internal_error("an operand kind is one of six");
}

OperandKind operand_kind_of_column_type(ColumnType type) {
  switch (type) {
    case ColumnType::Str:
      return OperandKind::Str;
    case ColumnType::Int:
      return OperandKind::Int;
    case ColumnType::Float:
      return OperandKind::Float;
    case ColumnType::Date:
      return OperandKind::Date;
    case ColumnType::DateTime:
      return OperandKind::DateTime;
  }
  internal_error("a column type is one of five");
}

OperandKind operand_kind_of_value_kind(ValueKind kind) {
  switch (kind) {
    case ValueKind::Str:
      return OperandKind::Str;
    case ValueKind::Int:
      return OperandKind::Int;
    case ValueKind::Float:
      return OperandKind::Float;
    case ValueKind::Date:
      return OperandKind::Date;
    case ValueKind::DateTime:
      return OperandKind::DateTime;
    // Bool and missing have no operand kind of their own, so both lose their identity here and
    // cannot be recovered from the result.
    case ValueKind::Bool:
    case ValueKind::Missing:
      return OperandKind::Unknown;
  }
  internal_error("a value kind is one of seven");
}

}  // namespace quelt

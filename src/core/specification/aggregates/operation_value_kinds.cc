#include "core/specification/aggregates/operation_value_kinds.h"

#include "core/ast/ast_node.h"

namespace quelt {

namespace {

ValueKinds kinds_of_bits(std::uint8_t bits) { return ValueKinds::from_bits(bits); }

ValueKinds temporal_type_kinds(TemporalType type) {
  return kinds_of_bits(type == TemporalType::DateTime ? ValueKinds::kDateTime : ValueKinds::kDate);
}

}  // namespace

ValueKinds literal_list_value_kinds(std::span<const LiteralSlot> literals) {
  ValueKinds kinds;
  for (const LiteralSlot& literal : literals) kinds = kinds | literal_slot_kinds(literal);
  return kinds;
}

ValueKinds operation_value_kinds(const ast::CallNode& call,
                                 std::span<const ValueKinds> argument_kinds) {
  const ValueKinds str = kinds_of_bits(ValueKinds::kStr);
  const ValueKinds integer = kinds_of_bits(ValueKinds::kInt);
  const ValueKinds real = kinds_of_bits(ValueKinds::kFloat);
  switch (call.operation) {
    case CallOperation::Greatest:
    case CallOperation::Least: {
      ValueKinds kinds;
      for (ValueKinds argument : argument_kinds) kinds = kinds | argument;
      return kinds;
    }
    case CallOperation::Mapping: {
      if (call.options.dictionary_resource) return ValueKinds::all();
      ValueKinds kinds;
      for (const MappingOptionEntry& entry : call.options.entries) {
        kinds = kinds | literal_slot_kinds(entry.value);
      }
      return kinds;
    }
    case CallOperation::Diff:
      return call.options.type == TemporalType::DateTime &&
                     call.options.unit != DurationUnit::Second
                 ? real
                 : integer;
    case CallOperation::Impute:
    case CallOperation::Shift:
      return temporal_type_kinds(call.options.type);
    case CallOperation::ToDate:
      return kinds_of_bits(ValueKinds::kDate);
    case CallOperation::StrLength:
    case CallOperation::StudyDay:
    case CallOperation::ToEpochDay:
    case CallOperation::TimeOfDay:
      return integer;
    case CallOperation::RoundHalfAwayFromZero:
    case CallOperation::DurationValue:
      return real;
    case CallOperation::Cut:
    case CallOperation::StrPad:
    case CallOperation::StrSubstr:
    case CallOperation::StrExtract:
    case CallOperation::StrReplace:
    case CallOperation::StrTemplate:
    case CallOperation::StrCase:
    case CallOperation::StrDecimal:
    case CallOperation::Precision:
    case CallOperation::ImputationFlag:
    case CallOperation::DateText:
    case CallOperation::Dtc:
    case CallOperation::DurationText:
      return str;
  }
  return ValueKinds::all();
}

}  // namespace quelt

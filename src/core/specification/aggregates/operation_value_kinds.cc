#include "core/specification/aggregates/operation_value_kinds.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/ast/ast_node.h"
#include "core/ast/call_operation.h"

namespace quelt {

namespace {

ValueKinds kinds_of_bits(std::uint8_t bits) { return ValueKinds::from_bits(bits); }

ValueKinds temporal_type_kinds(TemporalType type) {
  return kinds_of_bits(type == TemporalType::DateTime ? ValueKinds::kDateTime : ValueKinds::kDate);
}

// The value kind of each call's row in the derivation kind list; Computed
// for the calls whose kinds depend on their options or arguments.
enum class ListedCallResult : std::uint8_t { Str, Int, Real, Date, Computed };

#define QUELT_LISTED_CALL_RESULT(kind, key, family, result, ...) ListedCallResult::result,
#define QUELT_LISTED_CALL_RESULT_NOT_A_CALL(...)
constexpr std::array<ListedCallResult, kCallOperationCount> kListedCallResults = {
    QUELT_DERIVATION_KINDS(QUELT_LISTED_CALL_RESULT, QUELT_LISTED_CALL_RESULT_NOT_A_CALL)};
#undef QUELT_LISTED_CALL_RESULT
#undef QUELT_LISTED_CALL_RESULT_NOT_A_CALL

ValueKinds listed_result_kinds(CallOperation operation) {
  const auto code = static_cast<std::size_t>(operation);
  if (code >= kListedCallResults.size()) return ValueKinds::all();
  switch (kListedCallResults[code]) {
    case ListedCallResult::Str:
      return kinds_of_bits(ValueKinds::kStr);
    case ListedCallResult::Int:
      return kinds_of_bits(ValueKinds::kInt);
    case ListedCallResult::Real:
      return kinds_of_bits(ValueKinds::kFloat);
    case ListedCallResult::Date:
      return kinds_of_bits(ValueKinds::kDate);
    case ListedCallResult::Computed:
      break;
  }
  return ValueKinds::all();
}

}  // namespace

ValueKinds literal_list_value_kinds(std::span<const LiteralSlot> literals) {
  ValueKinds kinds;
  for (const LiteralSlot& literal : literals) kinds = kinds | literal_slot_kinds(literal);
  return kinds;
}

ValueKinds operation_value_kinds(const ast::CallNode& call,
                                 std::span<const ValueKinds> argument_kinds) {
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
                 ? kinds_of_bits(ValueKinds::kFloat)
                 : kinds_of_bits(ValueKinds::kInt);
    case CallOperation::Impute:
    case CallOperation::Shift:
      return temporal_type_kinds(call.options.type);
      // The other calls yield the one kind their row of the list gives; a
      // new call whose kinds are computed fails the build until it has its
      // arm above.
#define QUELT_LISTED_CALL_CASE(kind, key, family, result, ...) QUELT_LISTED_CALL_CASE_##result(kind)
#define QUELT_LISTED_CALL_CASE_Str(kind) case CallOperation::kind:
#define QUELT_LISTED_CALL_CASE_Int(kind) case CallOperation::kind:
#define QUELT_LISTED_CALL_CASE_Real(kind) case CallOperation::kind:
#define QUELT_LISTED_CALL_CASE_Date(kind) case CallOperation::kind:
#define QUELT_LISTED_CALL_CASE_Computed(kind)
#define QUELT_LISTED_CALL_CASE_NOT_A_CALL(...)
      QUELT_DERIVATION_KINDS(QUELT_LISTED_CALL_CASE, QUELT_LISTED_CALL_CASE_NOT_A_CALL)
#undef QUELT_LISTED_CALL_CASE
#undef QUELT_LISTED_CALL_CASE_NOT_A_CALL
#undef QUELT_LISTED_CALL_CASE_Str
#undef QUELT_LISTED_CALL_CASE_Int
#undef QUELT_LISTED_CALL_CASE_Real
#undef QUELT_LISTED_CALL_CASE_Date
#undef QUELT_LISTED_CALL_CASE_Computed
      break;
  }
  return listed_result_kinds(call.operation);
}

}  // namespace quelt

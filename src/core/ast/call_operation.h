// The built-in operations a call node of the specification tree stands for,
// in the order the call checks number them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quelt {

enum class CallOperation : std::uint8_t {
  Greatest,
  Least,
  Mapping,
  Cut,
  StrPad,
  StrSubstr,
  StrLength,
  StrExtract,
  StrReplace,
  StrTemplate,
  StrCase,
  RoundHalfAwayFromZero,
  StrDecimal,
  Diff,
  Impute,
  Precision,
  ImputationFlag,
  ToDate,
  DateText,
  StudyDay,
  ToEpochDay,
  Dtc,
  TimeOfDay,
  Shift,
  DurationValue,
  DurationText,
};

inline constexpr std::size_t kCallOperationCount = 26;

// The operation keyword as documents write it ("greatest" … "duration_text").
std::string_view call_operation_keyword(CallOperation operation);
std::optional<CallOperation> call_operation_from_keyword(std::string_view keyword);

}  // namespace quelt

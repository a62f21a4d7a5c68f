// The families of built-in operations: operations of one family share their
// argument check, the value kinds their operands take and the evaluator node
// they become.
#pragma once

#include <cstdint>

namespace quelt {

enum class CallOperation : std::uint8_t;

enum class BuiltinFamily : std::uint8_t {
  Rounding,
  Temporal,  // diff, study_day, to_epoch_day, dtc, time_of_day, shift, duration_*
  Imputation,  // impute, precision, imputation_flag, to_date, date_text
  StrCase,
  StrPad,
  Substring,
  StrLength,
  StrDecimal,
  Extract,
  Replace,
  Template,
  Extreme,  // greatest, least
  MappingOrCut,
};

BuiltinFamily builtin_family_of(CallOperation operation);

}  // namespace quelt

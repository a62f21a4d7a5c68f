#include "core/calls/builtin_family.h"

#include "core/ast/call_operation.h"
#include "core/internal_error.h"

namespace quelt {

BuiltinFamily builtin_family_of(CallOperation operation) {
  switch (operation) {
    case CallOperation::Greatest:
    case CallOperation::Least:
      return BuiltinFamily::Extreme;
    case CallOperation::Mapping:
    case CallOperation::Cut:
      return BuiltinFamily::MappingOrCut;
    case CallOperation::StrPad:
      return BuiltinFamily::StrPad;
    case CallOperation::StrSubstr:
      return BuiltinFamily::Substring;
    case CallOperation::StrLength:
      return BuiltinFamily::StrLength;
    case CallOperation::StrExtract:
      return BuiltinFamily::Extract;
    case CallOperation::StrReplace:
      return BuiltinFamily::Replace;
    case CallOperation::StrTemplate:
      return BuiltinFamily::Template;
    case CallOperation::StrCase:
      return BuiltinFamily::StrCase;
    case CallOperation::RoundHalfAwayFromZero:
      return BuiltinFamily::Rounding;
    case CallOperation::StrDecimal:
      return BuiltinFamily::StrDecimal;
    case CallOperation::Impute:
    case CallOperation::Precision:
    case CallOperation::ImputationFlag:
    case CallOperation::ToDate:
    case CallOperation::DateText:
      return BuiltinFamily::Imputation;
    case CallOperation::Diff:
    case CallOperation::StudyDay:
    case CallOperation::ToEpochDay:
    case CallOperation::Dtc:
    case CallOperation::TimeOfDay:
    case CallOperation::Shift:
    case CallOperation::DurationValue:
    case CallOperation::DurationText:
      return BuiltinFamily::Temporal;
  }
  internal_error("a call operation has its family");
}

}  // namespace quelt

// The one list of derivation kinds and of the families of built-in calls.
// Every enumeration of kinds (DerivationKind, CallOperation, BuiltinFamily),
// their name arrays and counts, the kernel operations of a plan and the
// switches that take a family to its bound node, plan node and payload are
// expanded from these lists; adding a kind adds its row here and its own
// check, lowering and kernel.
//
// The header defines macros only and includes nothing, so that every module
// holding one of the enumerations can expand it.
#pragma once

// QUELT_DERIVATION_KINDS(CALL, FORM) lists the operation keys of the
// `expressions` registry in the order of their fixed codes (DerivationKind):
//   CALL(Kind, "key", Family)  a built-in call of family `Family`; it is also
//                              CallOperation::Kind, numbered in the order of
//                              the calls alone.
//   FORM(Kind, "key")          a derivation that is not a built-in call.
// The codes never change: a new kind takes the next code, at the end. The
// test of the shipped schema checks the keys against its registry.
#define QUELT_DERIVATION_KINDS(CALL, FORM)                           \
  FORM(Source, "source")                                             \
  FORM(FirstAvailable, "first_available")                            \
  CALL(Greatest, "greatest", Extreme)                                \
  CALL(Least, "least", Extreme)                                      \
  FORM(Case, "case")                                                 \
  FORM(Flag, "flag")                                                 \
  CALL(Mapping, "mapping", MappingOrCut)                             \
  CALL(Cut, "cut", MappingOrCut)                                     \
  CALL(StrPad, "str_pad", StrPad)                                    \
  CALL(StrSubstr, "str_substr", Substring)                           \
  CALL(StrLength, "str_length", StrLength)                           \
  CALL(StrExtract, "str_extract", Extract)                           \
  CALL(StrReplace, "str_replace", Replace)                           \
  CALL(StrTemplate, "str_template", Template)                        \
  CALL(StrCase, "str_case", StrCase)                                 \
  CALL(RoundHalfAwayFromZero, "round_half_away_from_zero", Rounding) \
  CALL(StrDecimal, "str_decimal", StrDecimal)                        \
  CALL(Diff, "diff", Temporal)                                       \
  CALL(Impute, "impute", Imputation)                                 \
  CALL(Precision, "precision", Imputation)                           \
  CALL(ImputationFlag, "imputation_flag", Imputation)                \
  CALL(ToDate, "to_date", Imputation)                                \
  CALL(DateText, "date_text", Imputation)                            \
  CALL(StudyDay, "study_day", Temporal)                              \
  CALL(ToEpochDay, "to_epoch_day", Temporal)                         \
  CALL(Dtc, "dtc", Temporal)                                         \
  CALL(TimeOfDay, "time_of_day", Temporal)                           \
  CALL(Shift, "shift", Temporal)                                     \
  CALL(DurationValue, "duration_value", Temporal)                    \
  CALL(DurationText, "duration_text", Temporal)                      \
  FORM(RowNumber, "row_number")                                      \
  FORM(Rank, "rank")                                                 \
  FORM(RowValue, "row_value")                                        \
  FORM(Locf, "locf")                                                 \
  FORM(BaselineFlag, "baseline_flag")                                \
  FORM(Aggregate, "aggregate")                                       \
  FORM(Odm, "odm")                                                   \
  FORM(Function, "function")

// QUELT_BUILTIN_FAMILIES(FAMILY) lists the families of built-in calls: calls
// of one family share their argument check, the value kinds their operands
// take and what they lower to.
//   FAMILY(Family, Node, node_code, PlanNode, plan_code, Payload, payload_code, Kernel)
// Node is the family's bound node (analysed::NodeKind), PlanNode its plan
// value node (ValueNodeKind), Payload the code of its payload in the plan's
// text form (ValuePayload), each with its fixed code, and Kernel the
// KernelOperation alternative its prepared operation is. The enumerations
// take these members from here and list their other members themselves; a
// new family takes a code no member of the enumeration has.
#define QUELT_BUILTIN_FAMILIES(FAMILY)                                                          \
  FAMILY(Rounding, Rounding, 22, Rounding, 9, kRoundingPayload, 11, kernel_operation::Rounding) \
  FAMILY(Temporal, Temporal, 24, Temporal, 11, kTemporalPayload, 13, TemporalVerbCall)          \
  FAMILY(Imputation, DateText, 23, Imputation, 10, kDateTextPayload, 12, ImputationOperation)   \
  FAMILY(StrCase, StrCase, 10, CaseSubstitution, 16, kCaseSubstitutionPayload, 18, StrCaseCall) \
  FAMILY(StrPad, StrPad, 11, Padding, 17, kPaddingPayload, 19, PadOperation)                    \
  FAMILY(Substring, StrSubstr, 12, Substring, 18, kSubstringPayload, 20, SubstringOperation)    \
  FAMILY(StrLength, StrLength, 13, Length, 19, kLengthPayload, 21, TextLengthOperation)         \
  FAMILY(StrDecimal, StrDecimal, 14, DecimalText, 20, kDecimalTextPayload, 22, StrDecimalCall)  \
  FAMILY(Extract, StrExtract, 8, Extraction, 14, kExtractionPayload, 16, ExtractOperation)      \
  FAMILY(Replace, StrReplace, 9, Replacement, 15, kReplacementPayload, 17, ReplaceOperation)    \
  FAMILY(Template, StrTemplate, 7, TextTemplate, 13, kTextTemplatePayload, 15, TextTemplate)    \
  FAMILY(Extreme, Extreme, 6, Extreme, 12, kExtremePayload, 14, kernel_operation::Extreme)      \
  FAMILY(MappingOrCut, Mapping, 5, Mapping, 8, kMappingPayload, 10, kernel_operation::Mapping)

// The one list of derivation kinds and of the families of built-in calls.
// Every enumeration of kinds (DerivationKind, CallOperation, BuiltinFamily),
// their name arrays and counts, the kernel operations of a plan and the
// switches that take a call to its result kinds and handler fields, and a
// family to its bound node, plan node, payload, argument kind rule and
// producer sweep are expanded from these lists; adding a kind adds its row
// here and its own check, lowering and kernel.
//
// The header defines macros and one constexpr check only, so that every
// module holding one of the enumerations can expand it.
#pragma once

#include <cstddef>

namespace quelt::kind_table {

// Whether no two of `codes` are equal. The codes of the family list are
// picked by hand beside the codes of the enumeration's other members; each
// enumeration that takes codes from the list asserts this over all of its
// members' codes, expanded from the lists, so that a clash fails the build.
template <typename Code, std::size_t N>
constexpr bool codes_distinct(const Code (&codes)[N]) {
  for (std::size_t first = 0; first < N; ++first) {
    for (std::size_t second = first + 1; second < N; ++second) {
      if (codes[first] == codes[second]) return false;
    }
  }
  return true;
}

}  // namespace quelt::kind_table

// QUELT_DERIVATION_KINDS(CALL, FORM) lists the operation keys of the
// `expressions` registry in the order of their fixed codes (DerivationKind):
//   CALL(Kind, "key", Family, Result, Outcomes)
//       a built-in call of family `Family`; it is also CallOperation::Kind,
//       numbered in the order of the calls alone. Result is the value kind it
//       yields (Str, Int, Real, Date, or Computed: decided from its options
//       and arguments by operation_value_kinds), Outcomes the handler fields
//       its lowering reads (NoOutcome, Missing, MissingUnmapped,
//       MissingNoMatch, Invalid).
//   FORM(Kind, "key")
//       a derivation that is not a built-in call.
// The codes never change: a new kind takes the next code, at the end. The
// test of the shipped schema checks the keys against its registry.
#define QUELT_DERIVATION_KINDS(CALL, FORM)                                            \
  FORM(Source, "source")                                                              \
  FORM(FirstAvailable, "first_available")                                             \
  CALL(Greatest, "greatest", Extreme, Computed, NoOutcome)                            \
  CALL(Least, "least", Extreme, Computed, NoOutcome)                                  \
  FORM(Case, "case")                                                                  \
  FORM(Flag, "flag")                                                                  \
  CALL(Mapping, "mapping", MappingOrCut, Computed, MissingUnmapped)                   \
  CALL(Cut, "cut", MappingOrCut, Str, Missing)                                        \
  CALL(StrPad, "str_pad", StrPad, Str, NoOutcome)                                     \
  CALL(StrSubstr, "str_substr", Substring, Str, Missing)                              \
  CALL(StrLength, "str_length", StrLength, Int, Missing)                              \
  CALL(StrExtract, "str_extract", Extract, Str, MissingNoMatch)                       \
  CALL(StrReplace, "str_replace", Replace, Str, Missing)                              \
  CALL(StrTemplate, "str_template", Template, Str, Missing)                           \
  CALL(StrCase, "str_case", StrCase, Str, Missing)                                    \
  CALL(RoundHalfAwayFromZero, "round_half_away_from_zero", Rounding, Real, NoOutcome) \
  CALL(StrDecimal, "str_decimal", StrDecimal, Str, Missing)                           \
  CALL(Diff, "diff", Temporal, Computed, NoOutcome)                                   \
  CALL(Impute, "impute", Imputation, Computed, Invalid)                               \
  CALL(Precision, "precision", Imputation, Str, Invalid)                              \
  CALL(ImputationFlag, "imputation_flag", Imputation, Str, NoOutcome)                 \
  CALL(ToDate, "to_date", Imputation, Date, NoOutcome)                                \
  CALL(DateText, "date_text", Imputation, Str, Invalid)                               \
  CALL(StudyDay, "study_day", Temporal, Int, NoOutcome)                               \
  CALL(ToEpochDay, "to_epoch_day", Temporal, Int, NoOutcome)                          \
  CALL(Dtc, "dtc", Temporal, Str, Invalid)                                            \
  CALL(TimeOfDay, "time_of_day", Temporal, Int, NoOutcome)                            \
  CALL(Shift, "shift", Temporal, Computed, NoOutcome)                                 \
  CALL(DurationValue, "duration_value", Temporal, Real, Invalid)                      \
  CALL(DurationText, "duration_text", Temporal, Str, NoOutcome)                       \
  FORM(RowNumber, "row_number")                                                       \
  FORM(Rank, "rank")                                                                  \
  FORM(RowValue, "row_value")                                                         \
  FORM(Locf, "locf")                                                                  \
  FORM(BaselineFlag, "baseline_flag")                                                 \
  FORM(Aggregate, "aggregate")                                                        \
  FORM(Odm, "odm")                                                                    \
  FORM(Function, "function")

// QUELT_BUILTIN_FAMILIES(FAMILY) lists the families of built-in calls: calls
// of one family share their argument check, the value kinds their operands
// take and what they lower to.
//   FAMILY(Family, Node, node_code, PlanNode, plan_code, Payload, payload_code, Kernel,
//          KindRule, sweep, evaluator, handlers)
// Node is the family's bound node (analysed::NodeKind), PlanNode its plan
// value node (ValueNodeKind), Payload the code of its payload in the plan's
// text form (ValuePayload), each with its fixed code, and Kernel the
// KernelOperation alternative its prepared operation is. KindRule is how the
// binder finds an argument's value kind (binder::KindRule), sweep the
// producer contract's sweep that examines the family's calls (kNoSweep for
// none), evaluator the scalar kernel that evaluates its plan node (a kernel
// that takes the top-level flag is handed it), handlers the handlers its
// plan node declares (NoHandler; MissingHandler: the call's "missing";
// OwnHandlers: decided by the plan build from the call). The enumerations
// take these members from here and their other members from a list beside
// them; a new family takes a code no member of the enumeration has, and the
// build checks that it does.
#define QUELT_BUILTIN_FAMILIES(FAMILY)                                                            \
  FAMILY(Rounding, Rounding, 22, Rounding, 9, kRoundingPayload, 11, kernel_operation::Rounding,   \
         Source, 0, evaluate_rounding_node, NoHandler)                                            \
  FAMILY(Temporal, Temporal, 24, Temporal, 11, kTemporalPayload, 13, TemporalVerbCall, Source, 1, \
         evaluate_temporal_node, OwnHandlers)                                                     \
  FAMILY(Imputation, DateText, 23, Imputation, 10, kDateTextPayload, 12, ImputationOperation,     \
         Source, 2, evaluate_imputation_node, OwnHandlers)                                        \
  FAMILY(StrCase, StrCase, 10, CaseSubstitution, 16, kCaseSubstitutionPayload, 18, StrCaseCall,   \
         RowOnly, 3, evaluate_case_substitution_node, MissingHandler)                             \
  FAMILY(StrPad, StrPad, 11, Padding, 17, kPaddingPayload, 19, PadOperation, None, kNoSweep,      \
         evaluate_padding_node, NoHandler)                                                        \
  FAMILY(Substring, StrSubstr, 12, Substring, 18, kSubstringPayload, 20, SubstringOperation,      \
         Declared, 7, evaluate_substring_node, MissingHandler)                                    \
  FAMILY(StrLength, StrLength, 13, Length, 19, kLengthPayload, 21, TextLengthOperation, Declared, \
         7, evaluate_length_node, MissingHandler)                                                 \
  FAMILY(StrDecimal, StrDecimal, 14, DecimalText, 20, kDecimalTextPayload, 22, StrDecimalCall,    \
         Source, 8, evaluate_decimal_text_node, MissingHandler)                                   \
  FAMILY(Extract, StrExtract, 8, Extraction, 14, kExtractionPayload, 16, ExtractOperation,        \
         Declared, 5, evaluate_extraction_node, OwnHandlers)                                      \
  FAMILY(Replace, StrReplace, 9, Replacement, 15, kReplacementPayload, 17, ReplaceOperation,      \
         Declared, 5, evaluate_replacement_node, MissingHandler)                                  \
  FAMILY(Template, StrTemplate, 7, TextTemplate, 13, kTextTemplatePayload, 15, TextTemplate,      \
         Declared, 6, evaluate_template_node, OwnHandlers)                                        \
  FAMILY(Extreme, Extreme, 6, Extreme, 12, kExtremePayload, 14, kernel_operation::Extreme,        \
         WholeCall, 4, evaluate_extreme_node, NoHandler)                                          \
  FAMILY(MappingOrCut, Mapping, 5, Mapping, 8, kMappingPayload, 10, kernel_operation::Mapping,    \
         Dotted, kNoSweep, evaluate_mapping_node, OwnHandlers)

/*
 * Checks the exact text that record_text gives for binding findings, and which literal arguments
 * are refused as integers, dates or datetimes. Both parts run on plain values without binding an
 * expression: the first builds finding records by hand, the second passes raw strings to the
 * argument checks. An empty optional from those checks means that the text is accepted.
 */
#include "core/expression/binding_findings.h"

#include <gtest/gtest.h>

#include <string>

namespace quelt {
namespace {

// These strings are compared in full, so renaming a field or changing a space or quote in the text
// form breaks a row. Optional fields are written as None or Some("w"), and a record without
// fields, such as UnknownField, has no braces.
TEST(BindingFindings, TextFormsUseTheRecordNames) {
  using namespace function_finding_cause;
  struct Case {
    std::string text;
    const char* expected;
  };
  // Findings wrapped in a variant print the name of the alternative they hold: a WindowFinding
  // with ZeroOffset starts with ZeroOffset.
  const Case cases[] = {
      {record_text(FunctionFinding{"columns.X.derivation", "bmi", std::nullopt, UnknownFunction{}}),
       R"(FunctionFinding { path: "columns.X.derivation", function: "bmi", argument: None, )"
       R"(cause: UnknownFunction })"},
      {record_text(FunctionFinding{"p.args.w", "bmi", "w", ArgumentType{ValueType::Float,
                                                                        ValueType::Str}}),
       R"(FunctionFinding { path: "p.args.w", function: "bmi", argument: Some("w"), )"
       R"(cause: ArgumentType { expected: Float, actual: Str } })"},
      {record_text(MissingImplementation{FunctionLanguage::R}), "MissingImplementation(R)"},
      {record_text(UnknownReference{"AGE"}), R"(UnknownReference("AGE"))"},
      {record_text(RowPhase{"AVAL", "R1"}), R"(RowPhase { identifier: "AVAL", row: "R1" })"},
      {record_text(Scalar{ScalarFailure::IntegerRange, "9223372036854775808"}),
       R"(Scalar { kind: IntegerRange, value: Some("9223372036854775808") })"},
      {record_text(Scalar{ScalarFailure::NormalizedShape, std::nullopt}),
       "Scalar { kind: NormalizedShape, value: None }"},
      {record_text(WindowFinding(window_finding::ZeroOffset{"w"})), R"(ZeroOffset { path: "w" })"},
      {record_text(WindowFinding(window_finding::Order{"w", "locf"})),
       R"(Order { path: "w", operation: "locf" })"},
      {record_text(WindowFinding(window_finding::RepeatedGroup{"w", "USUBJID"})),
       R"(RepeatedGroup { path: "w", identifier: "USUBJID" })"},
      {record_text(OutputReferenceFinding(output_reference_finding::UnknownField{})),
       "UnknownField"},
      {record_text(OutputReferenceFinding(output_reference_finding::UnresolvableName{3})),
       "UnresolvableName { dataset: 3 }"},
      {record_text(OutputReferenceFinding(output_reference_finding::PhaseBoundary{4})),
       "PhaseBoundary { column: 4 }"},
      {record_text(OutputReferenceFinding(
           output_reference_finding::IncompatibleInputType{ColumnType::Date, ColumnType::DateTime})),
       "IncompatibleInputType { expected: Date, actual: DateTime }"},
  };
  // One side is a std::string, so the comparison is by content and not by pointer.
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(BindingFindings, LiteralArgumentsThatAreNoValue) {
  struct Case {
    const char* text;
    std::optional<ScalarFailure> integer;
  };
  // The rows sit on both sides of the int64 bounds: 9223372036854775807 passes and one more is
  // refused. A single leading plus or minus is accepted. Malformed text, such as an empty string,
  // a lone minus, a leading space or 1.0, gives the same IntegerRange as a number that is too
  // large.
  const Case integers[] = {
      {"7", std::nullopt},
      {"+7", std::nullopt},
      {"-9223372036854775808", std::nullopt},
      {"9223372036854775807", std::nullopt},
      {"9223372036854775808", ScalarFailure::IntegerRange},
      {"-9223372036854775809", ScalarFailure::IntegerRange},
      {"", ScalarFailure::IntegerRange},
      {"-", ScalarFailure::IntegerRange},
      {"+-1", ScalarFailure::IntegerRange},
      {"1.0", ScalarFailure::IntegerRange},
      {" 1", ScalarFailure::IntegerRange},
  };
  for (const Case& c : integers) EXPECT_EQ(integer_argument_failure(c.text), c.integer) << c.text;
  // The year 2023 has no 29 February and 2024 has one, so the check follows the calendar and not
  // just the shape of the text.
  EXPECT_EQ(date_argument_failure("2023-02-29"), ScalarFailure::InvalidDate);
  EXPECT_EQ(date_argument_failure("2024-02-29"), std::nullopt);
  // The date is valid here, so the refusal comes from the hour: 24:00 is not taken as the end of
  // the day.
  EXPECT_EQ(datetime_argument_failure("2024-02-29T24:00"), ScalarFailure::InvalidDateTime);
  EXPECT_EQ(datetime_argument_failure("2024-02-29T23:59:59"), std::nullopt);
}

}  // namespace
}  // namespace quelt

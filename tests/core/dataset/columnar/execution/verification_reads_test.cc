/*
 * Follows a check's verification expression from its named reads to an answer at a row: reads get
 * column types, a type gives a sample value, the expression is tried on samples, and it is then
 * evaluated on the frame. The tests build their plan and rows from one small two-row fixture. A
 * refused expression takes over the caller's results, so that test looks at both the vector and
 * the error.
 */
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/execution/verification_reads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/check_plan.h"

namespace quelt {
namespace {

using testing::CheckPlanFixture;
using testing::kCheckK;
using testing::kCheckN;
using testing::kCheckS;
using testing::verification_of;

// Each inner list is a column, not a row: the text column and the second integer column are
// Missing at row 1.
CheckPlanFixture two_rows() {
  return CheckPlanFixture({{std::int64_t{0}, std::int64_t{1}},
                           {std::string("a"), Missing{}},
                           {std::int64_t{0}, Missing{}},
                           {0.0, 1.0}});
}

TEST(VerificationReads, SampleAdmission) {
  struct Case {
    const char* name;
    const char* text;
    std::uint32_t column;
    bool admitted;
  };
  // Division by zero and LN of zero depend on the value, so other rows may still pass and the
  // expression is admitted. Text against an integer is wrong for the type itself.
  const std::vector<Case> cases = {
      {"a text column against an integer fails before any row", "X = 1", kCheckS, false},
      {"division by a sample zero is left to the rows", "10 / X > 1", kCheckN, true},
      {"LN of a sample zero is left to the rows", "LN(X) > 0", kCheckN, true},
      {"a well-typed comparison", "X = 'a'", kCheckS, true},
  };
  for (const Case& entry : cases) {
    CheckPlanFixture fixture = two_rows();
    CheckResults results(2);
    results[0].id = "earlier";
    const auto admitted = read_verification_values(
        *fixture.state().plan, verification_of(entry.text, {{"X", entry.column}}), results);
    EXPECT_EQ(admitted.has_value(), entry.admitted) << entry.name;
    if (entry.admitted) {
      EXPECT_EQ(results.size(), 2u) << entry.name;
      continue;
    }
    // A refusal moves both entries into the error and leaves the caller's vector empty.
    const auto* failure = admitted.error().get_if<execution_failure::CheckExpression>();
    ASSERT_NE(failure, nullptr) << entry.name;
    EXPECT_EQ(failure->results.size(), 2u) << "the failure carries the results";
    EXPECT_TRUE(results.empty()) << entry.name;
  }
}

TEST(VerificationReads, TypesAndSamplesOfReads) {
  CheckPlanFixture fixture = two_rows();
  fixture.plan.intermediate_fields = {{ColumnType::Str, ColumnType::Date}};
  const std::vector<VerificationNamedRead> reads = {
      {VerificationReadTag::OutputColumn, kCheckS, 0, "S"},
      {VerificationReadTag::OutputColumn, kCheckN, 0, "N"},
      {VerificationReadTag::IntermediateField, 0, 1, "lb.ADT"},
      {VerificationReadTag::IntermediateField, 0, 2, "lb.GONE"}};
  // The one intermediate has fields 0 and 1. Field 2 is past the end, which gives no type rather
  // than an error.
  EXPECT_EQ(verification_read_types(*fixture.state().plan, reads),
            (std::vector<std::optional<ColumnType>>{ColumnType::Str, ColumnType::Int,
                                                    ColumnType::Date, std::nullopt}));
  EXPECT_EQ(verification_sample_value(ColumnType::Str), OwnedCell(std::string("sample")));
  EXPECT_EQ(verification_sample_value(ColumnType::DateTime),
            OwnedCell(DateTime{CalendarDate{2000, 1, 1}, 0, 0, 0}));
  EXPECT_EQ(verification_sample_value(std::nullopt), OwnedCell(Missing{}));
}

TEST(VerificationReads, AMissingCellReadsUnknownAtARow) {
  CheckPlanFixture fixture = two_rows();
  CheckResults results;
  const VerificationRead read = verification_of("N = 0 AND K >= 0", {{"N", kCheckN}, {"K", kCheckK}});
  const ColumnEvaluationContext context = fixture.context();
  EXPECT_EQ(evaluate_check_predicate(fixture.state(), read, context, 0, results).value(),
            TruthValue::True);
  // Row 1 has N Missing and K 1: unknown AND true stays unknown.
  EXPECT_EQ(evaluate_check_predicate(fixture.state(), read, context, 1, results).value(),
            TruthValue::Missing);
}

}  // namespace
}  // namespace quelt

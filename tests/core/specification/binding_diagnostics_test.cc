/*
 * Pins the exact text of the diagnostics made when an expression, a conversion or a lookup key
 * cannot be bound. A test calls a builder directly with short made-up names such as p and X Y, and
 * describe_diagnostic turns the result into one line: the kind name, the path, then the context as
 * JSON. Comparing the whole line catches an entry that is added, lost or renamed as well as a
 * wrong value. The tests share no state and can run in any order.
 */
#include "core/specification/binding_diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/expression_error.h"
#include "core/value/owned_cell.h"
#include "support/document_reading.h"

namespace quelt {
namespace {

using testing::describe_diagnostic;

// The variant held in the failure decides both the diagnostic kind and which context entries
// appear, while the path, the expression text and the position arrive as separate arguments. The
// table therefore needs a row for a new variant, because the loop has no other way to notice one.
TEST(BindingDiagnostics, ExpressionFailureByVariant) {
  namespace e = expression_error;
  struct Case {
    const char* name;
    ExpressionError failure;
    // An empty position leaves out both the position and the predicate entry, while a position of
    // 0 is a real one and adds them. The builder must ask whether the optional holds a value, not
    // whether the number is nonzero.
    std::optional<std::uint64_t> position;
    std::string expected;
  };
  // Overflow rows carry the number twice: value keeps the literal as written and actual is the
  // normalised number. So 0009223372036854775808, one above the signed 64-bit maximum, becomes
  // 9223372036854775808, a plus is dropped and a minus stays. The actual entry is an unquoted
  // number that no signed 64-bit integer can hold, so it must not pass through one. In the regex
  // row the caller's position 7 appears and the 3 inside the failure does not. Hints are found
  // whatever the case of the name, as coalesce, Round and LEAST show, while function keeps the
  // written spelling.
  const Case cases[] = {
      {"syntax without position", e::Syntax{}, std::nullopt,
       R"(ExpressionInvalid at p {"expr":"X Y","reason":"syntax error"})"},
      {"position 0 adds predicate and position", e::Syntax{}, 0,
       R"(ExpressionInvalid at p {"expr":"X Y","position":0,"predicate":"X Y",)"
       R"("reason":"syntax error"})"},
      {"temporal says which literal, not the date error",
       e::InvalidTemporal{TemporalKind::Date, DateTextError{}}, std::nullopt,
       R"(ExpressionInvalid at p {"expr":"X Y","reason":"invalid date literal"})"},
      {"escape", e::InvalidEscape{}, std::nullopt,
       R"(ExpressionInvalidEscape at p {"expr":"X Y","reason":"invalid escape"})"},
      {"regex keeps byte and pattern reason out", e::InvalidRegex{3, "bad"}, 7,
       R"(ExpressionInvalidRegex at p {"expr":"X Y","position":7,"predicate":"X Y",)"
       R"("reason":"invalid regular expression"})"},
      {"pattern", e::PatternNotLiteral{}, std::nullopt,
       R"(ExpressionPatternNotLiteral at p {"expr":"X Y","reason":"the pattern is not a text literal"})"},
      {"overflow drops leading zeros", e::IntegerOverflow{"0009223372036854775808"}, std::nullopt,
       R"(LiteralIntegerOverflow at p {"actual":9223372036854775808,"expr":"X Y",)"
       R"("maximum":9223372036854775807,"minimum":-9223372036854775808,)"
       R"("value":"0009223372036854775808"})"},
      {"overflow keeps a minus", e::IntegerOverflow{"-0099999999999999999999"}, std::nullopt,
       R"(LiteralIntegerOverflow at p {"actual":-99999999999999999999,"expr":"X Y",)"
       R"("maximum":9223372036854775807,"minimum":-9223372036854775808,)"
       R"("value":"-0099999999999999999999"})"},
      {"overflow drops a plus", e::IntegerOverflow{"+99999999999999999999"}, std::nullopt,
       R"(LiteralIntegerOverflow at p {"actual":99999999999999999999,"expr":"X Y",)"
       R"("maximum":9223372036854775807,"minimum":-9223372036854775808,)"
       R"("value":"+99999999999999999999"})"},
      {"construct", e::ProhibitedConstruct{ConstructKind::Temporal}, std::nullopt,
       R"(ExpressionProhibitedConstruct at p {"construct":"temporal","expr":"X Y"})"},
      {"lower-case coalesce gets the hint", e::ProhibitedFunction{"coalesce", std::nullopt},
       std::nullopt,
       R"(ExpressionProhibitedFunction at p {"expr":"X Y","function":"coalesce",)"
       R"("hint":"use the first_available expression"})"},
      {"an argument count replaces the hint", e::ProhibitedFunction{"coalesce", 3}, std::nullopt,
       R"(ExpressionProhibitedFunction at p {"argument_count":3,"expr":"X Y",)"
       R"("function":"coalesce"})"},
      {"round in mixed case", e::ProhibitedFunction{"Round", std::nullopt}, std::nullopt,
       R"(ExpressionProhibitedFunction at p {"expr":"X Y","function":"Round",)"
       R"("hint":"use the round_half_away_from_zero operation"})"},
      {"long round name", e::ProhibitedFunction{"round_half_away_from_zero", std::nullopt},
       std::nullopt,
       R"(ExpressionProhibitedFunction at p {"expr":"X Y","function":"round_half_away_from_zero",)"
       R"("hint":"use the round_half_away_from_zero operation"})"},
      {"least", e::ProhibitedFunction{"LEAST", std::nullopt}, std::nullopt,
       R"(ExpressionProhibitedFunction at p {"expr":"X Y","function":"LEAST",)"
       R"("hint":"use the least expression"})"},
      {"nullif gets no hint", e::ProhibitedFunction{"NULLIF", std::nullopt}, std::nullopt,
       R"(ExpressionProhibitedFunction at p {"expr":"X Y","function":"NULLIF"})"},
      {"an empty name gets no hint", e::ProhibitedFunction{"", std::nullopt}, std::nullopt,
       R"(ExpressionProhibitedFunction at p {"expr":"X Y","function":""})"},
      {"nested reduction by written names", e::NestedReduction{Reducer::StrJoin, Reducer::Q1},
       std::nullopt,
       R"(ExpressionNestedReduction at p {"expr":"X Y","inner":"Q1","outer":"STR_JOIN"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_diagnostic(expression_failure_context(c.failure, "p", "X Y", c.position)),
              c.expected)
        << c.name;
  }
  // The reader's own account of a syntax error is the reason; other kinds
  // keep theirs out.
  EXPECT_EQ(describe_diagnostic(expression_failure_context(e::Syntax{}, "p", "X Y", std::nullopt,
                                                           std::nullopt, "expected an operand")),
            R"(ExpressionInvalid at p {"expr":"X Y","reason":"expected an operand"})");
  // The account "nested" is passed the same way as the syntax one above, yet it must not show up,
  // and no reason entry takes its place. With no reducers given, inner and outer both read SUM.
  EXPECT_EQ(describe_diagnostic(expression_failure_context(e::NestedReduction{}, "p", "X Y",
                                                           std::nullopt, std::nullopt, "nested")),
            R"(ExpressionNestedReduction at p {"expr":"X Y","inner":"SUM","outer":"SUM"})");
}

// A source may have several possible kinds, so the check judges a set and not a single type. An
// empty set gives no diagnostic. The set of date and bool passes to date but fails to float, where
// the from entry names the whole set. Closeness of types is no guide: float to int passes, while
// date to datetime is reported.
TEST(BindingDiagnostics, ConversionResultType) {
  const ValueKinds date_or_bool = ValueKinds::from_bits(ValueKinds::kDate | ValueKinds::kBool);
  struct Case {
    ValueKinds kinds;
    ColumnType target;
    // Empty means that the conversion is accepted and the check must return no diagnostic.
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {ValueKinds(), ColumnType::Int, std::nullopt},
      {ValueKinds::from_bits(ValueKinds::kStr), ColumnType::Date, std::nullopt},
      {ValueKinds::from_bits(ValueKinds::kStr), ColumnType::DateTime, std::nullopt},
      {date_or_bool, ColumnType::Date, std::nullopt},
      {ValueKinds::from_bits(ValueKinds::kFloat), ColumnType::Int, std::nullopt},
      {ValueKinds::from_bits(ValueKinds::kBool), ColumnType::Str,
       R"(ConversionResultType at columns.X {"from":"bool","to":"str"})"},
      {ValueKinds::from_bits(ValueKinds::kInt), ColumnType::Date,
       R"(ConversionResultType at columns.X {"from":"int","to":"date"})"},
      {ValueKinds::from_bits(ValueKinds::kDate), ColumnType::DateTime,
       R"(ConversionResultType at columns.X {"from":"date","to":"datetime"})"},
      {date_or_bool, ColumnType::Float,
       R"(ConversionResultType at columns.X {"from":"date or bool","to":"float"})"},
  };
  for (const Case& c : cases) {
    const std::optional<Diagnostic> found =
        check_conversion_result_type("columns.X", c.kinds, c.target);
    // Both sides are optionals, so one comparison covers a missing diagnostic, an unexpected one
    // and a wrong text. The description is made only when there is a diagnostic to dereference.
    EXPECT_EQ(found ? std::optional<std::string>(describe_diagnostic(*found)) : std::nullopt,
              c.expected)
        << describe_value_kinds(c.kinds) << " to " << column_type_word(c.target);
  }
}

// The role alone chooses the diagnostic kind. The intermediate and the suggestion are optional,
// and an absent one leaves no entry in the context, not even a null.
TEST(BindingDiagnostics, LookupReferenceByRole) {
  EXPECT_EQ(describe_diagnostic(lookup_reference_diagnostic("p", "LB.X", std::nullopt,
                                                            LookupReferenceRole::Value,
                                                            std::nullopt)),
            R"(LookupValueReference at p {"identifier":"LB.X"})");
  EXPECT_EQ(describe_diagnostic(lookup_reference_diagnostic("p", "X", "LB1",
                                                            LookupReferenceRole::Selection,
                                                            "LB1.Y")),
            R"(LookupSelectionReference at p {"identifier":"X","intermediate":"LB1",)"
            R"("suggestion":"LB1.Y"})");
  // The form of the context is settled by the two calls above, so the remaining roles are compared
  // by kind name only.
  EXPECT_EQ(diagnostic_kind_name(lookup_reference_diagnostic("p", "X", std::nullopt,
                                                             LookupReferenceRole::DonorKey,
                                                             std::nullopt)
                                     .code),
            "LookupDonorKeyReference");
  EXPECT_EQ(diagnostic_kind_name(lookup_reference_diagnostic("p", "X", std::nullopt,
                                                             LookupReferenceRole::MatchValue,
                                                             std::nullopt)
                                     .code),
            "LookupMatchValueReference");
}

TEST(BindingDiagnostics, LookupKeyKindNamesTheIntermediate) {
  // The two sides of the mismatch have different types: expected is spelled from the set of value
  // kinds, here "str or date", and actual from the single column type, here "int".
  EXPECT_EQ(describe_diagnostic(lookup_key_kind_diagnostic(
                "intermediates[0].key", "LB1", "key[VISITNUM]",
                ValueKinds::from_bits(ValueKinds::kStr | ValueKinds::kDate), ColumnType::Int)),
            R"(LookupKeyType at intermediates[0].key {"actual":"int","expected":"str or date",)"
            R"("intermediate":"LB1","source":"key[VISITNUM]"})");
}

// Writing k twice keeps the second text. The description sorts entries by key, so empty comes
// before k although k was added first, while a list keeps the order it was given and B stays ahead
// of A. A list without items is still written, as [].
TEST(BindingDiagnostics, ContextEntriesReplaceEarlierOnes) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::ExpressionInvalid, "p");
  add_context_text(diagnostic, "k", "first");
  add_context_text(diagnostic, "k", "second");
  const std::vector<std::string> none;
  const std::vector<std::string> two = {"B", "A"};
  add_context_text_list(diagnostic, "empty", none);
  add_context_text_list(diagnostic, "list", two);
  EXPECT_EQ(describe_diagnostic(diagnostic),
            R"(ExpressionInvalid at p {"empty":[],"k":"second","list":["B","A"]})");
}

}  // namespace
}  // namespace quelt

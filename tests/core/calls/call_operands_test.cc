// Operand checks of built-in calls: the value kinds each call takes, the
// diagnostics of the kinds it does not, and the names it skips.
#include <gtest/gtest.h>

#include "core/diagnostic/diagnostic_kind.h"
#include "support/call_fixture.h"
#include "core/calls/builtin_call_check.h"
#include "core/calls/builtin_argument_types.h"
#include "core/calls/greatest_least_call.h"

namespace quelt {
namespace {

using testing::CallFixture;
using testing::FakeOperandKinds;
using testing::Finding;
using testing::findings_of;
using testing::operand_findings;
using K = DiagnosticKind;
using O = OperandKind;

// The path at which the fixture places a call. Findings about the call as a whole carry it
// unchanged, and findings about one operand add the operand's role, such as ".source" or
// ".not_after".
const std::string kOperandCallPath = testing::kCallPath;

// Builds the expected context by hand, with its keys in alphabetical order like the other expected
// contexts here. source_context("X", "str", "int") gives
// {"actual":"int","expected":"str","source":"X"}. The arguments go in without JSON escaping, so
// they must hold no quotes or backslashes.
std::string source_context(const char* source, const char* expected, const char* actual) {
  return std::string(R"({"actual":")") + actual + R"(","expected":")" + expected +
         R"(","source":")" + source + R"("})";
}

// One row of a table run by run_source_cases: a call with a single source operand X, the kind X is
// said to have, and the full list of findings. An empty list means the kind is accepted or left
// unjudged.
struct SourceCase {
  const char* name;
  CallOperation operation;
  // May be left empty with {}, in which case the call is built with its default options.
  std::function<void(CallOptions&)> options;
  OperandKind kind;
  std::vector<Finding> findings;
};

// Builds a new fixture for each row, so no call or tree carries over from one case to the next.
// The last argument of the check is false, which lets the bare name X be looked up; with true it
// would be skipped and the rows that expect a finding would fail.
void run_source_cases(std::span<const SourceCase> cases) {
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.name);
    CallFixture f;
    // Invoking an empty std::function throws std::bad_function_call, so a row without options gets
    // a function that does nothing.
    const AstNodeId id = f.call(
        c.operation, c.options ? c.options : [](CallOptions&) {});
    const FakeOperandKinds kinds{{"X", c.kind}};
    // Taken after the call is added, because the check looks the id up in this specification.
    const Specification specification = f.specification();
    EXPECT_EQ(
        findings_of(operand_findings(check_builtin_call_operands(specification, id, kinds, false))),
        c.findings);
  }
}

// The declared type or part of a call decides both the diagnostic and the expected text. Impute
// over a date passes no judgement on itself alone: with the datetime options it gives
// ImputeDatetimeInput and "str or datetime", while the default date type gives TemporalOperand and
// "str or date" for an int. An unknown kind produces no finding even for to_date, which refuses a
// date.
TEST(TemporalOperandTest, SourceKindsByOperation) {
  // Used by the impute row. The precision row sets the type alone and leaves the time rule at its
  // default.
  auto datetime = [](CallOptions& o) {
    o.type = TemporalType::DateTime;
    o.time = TimeRule::First;
  };
  const std::string source = kOperandCallPath + ".source";
  const SourceCase cases[] = {
      {"impute date over int",
       CallOperation::Impute,
       {},
       O::Int,
       {{K::TemporalOperand, source, source_context("X", "str or date", "int")}}},
      {"impute date over str", CallOperation::Impute, {}, O::Str, {}},
      {"impute datetime over date",
       CallOperation::Impute,
       datetime,
       O::Date,
       {{K::ImputeDatetimeInput, source, source_context("X", "str or datetime", "date")}}},
      {"precision datetime over float",
       CallOperation::Precision,
       [](CallOptions& o) { o.type = TemporalType::DateTime; },
       O::Float,
       {{K::PrecisionDatetimeInput, source, source_context("X", "str or datetime", "float")}}},
      {"precision date over datetime",
       CallOperation::Precision,
       {},
       O::DateTime,
       {{K::TemporalOperand, source, source_context("X", "str or date", "datetime")}}},
      {"imputation flag of time over date",
       CallOperation::ImputationFlag,
       [](CallOptions& o) { o.part = ImputationPart::Time; },
       O::Date,
       {{K::ImputationFlagInput, source, source_context("X", "datetime", "date")}}},
      {"imputation flag of date over str",
       CallOperation::ImputationFlag,
       {},
       O::Str,
       {{K::ImputationFlagInput, source, source_context("X", "date or datetime", "str")}}},
      {"imputation flag of date over datetime", CallOperation::ImputationFlag, {}, O::DateTime, {}},
      {"to_date over date",
       CallOperation::ToDate,
       {},
       O::Date,
       {{K::ToDateInput, source,
         source_context("X", "datetime, ISO date text, or ISO 8601 datetime text", "date")}}},
      {"date_text over int",
       CallOperation::DateText,
       [](CallOptions& o) { o.forms = {DateForm::Iso}; },
       O::Int,
       {{K::DateFormsInput, source, source_context("X", "str", "int")}}},
      {"unknown kind", CallOperation::ToDate, {}, O::Unknown, {}},
  };
  run_source_cases(cases);
}

// The text calls refused here, str_case, str_extract and str_length, share the StrCaseInput code,
// so the code alone does not tell which of them was at fault. Padding a date, mapping a float and
// cutting a str give no finding.
TEST(TextAndNumericOperandTest, SourceKindsByOperation) {
  const std::string source = kOperandCallPath + ".source";
  // Numeric options are given as text, so a malformed or out-of-range value can be written too, as
  // "-1" is in the next test.
  auto decimals = [](CallOptions& o) { o.decimals = "1"; };
  const SourceCase cases[] = {
      {"str_case over int",
       CallOperation::StrCase,
       {},
       O::Int,
       {{K::StrCaseInput, source, source_context("X", "str", "int")}}},
      {"str_extract over date",
       CallOperation::StrExtract,
       [](CallOptions& o) { o.pattern = "a"; },
       O::Date,
       {{K::StrCaseInput, source, source_context("X", "str", "date")}}},
      {"str_replace over str",
       CallOperation::StrReplace,
       [](CallOptions& o) { o.pattern = "a"; },
       O::Str,
       {}},
      {"str_length over date",
       CallOperation::StrLength,
       {},
       O::Date,
       {{K::StrCaseInput, source, source_context("X", "str", "date")}}},
      {"str_substr over unknown",
       CallOperation::StrSubstr,
       [](CallOptions& o) { o.start = "1"; },
       O::Unknown,
       {}},
      {"str_decimal over str",
       CallOperation::StrDecimal,
       decimals,
       O::Str,
       {{K::StrDecimalInput, source, source_context("X", "numeric", "str")}}},
      {"str_decimal over float", CallOperation::StrDecimal, decimals, O::Float, {}},
      {"str_pad over anything",
       CallOperation::StrPad,
       [](CallOptions& o) { o.width = "2"; },
       O::Date,
       {}},
      {"mapping over anything", CallOperation::Mapping, {}, O::Float, {}},
      {"cut over anything", CallOperation::Cut, {}, O::Str, {}},
  };
  run_source_cases(cases);
}

// A negative decimals value does not turn the call into a CallFailure: it is reported as a finding
// next to those of the operands. With "-1" over a date both problems appear, the operand first and
// the declaration second.
TEST(StrDecimalOperandTest, DeclarationFindingsFollowTheOperand) {
  CallFixture f;
  const AstNodeId id = f.call(CallOperation::StrDecimal, [](CallOptions& o) { o.decimals = "-1"; });
  const FakeOperandKinds kinds{{"X", O::Date}};
  const Specification specification = f.specification();
  const auto findings =
      findings_of(operand_findings(check_builtin_call_operands(specification, id, kinds, false)));
  // The assertion ends the test on a wrong count, so the two indexed reads below cannot run past
  // the end.
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(std::get<0>(findings[0]), K::StrDecimalInput);
  EXPECT_EQ(std::get<0>(findings[1]), K::StrDecimalDeclaration);
}

// Bounds and fallback are held to a stricter rule than the source. The source of a date impute may
// be str or date, but these operands must be date, so the str fallback FB is refused although the
// same kind would pass as a source. LO matches and yields nothing, and the findings follow the
// order of the arguments.
TEST(ImputeOperandTest, BoundsMustHaveTheDeclaredType) {
  CallFixture f;
  // Each operand after X is given a slot number and the field name that ends its path. The
  // findings below are located by that field name.
  const AstNodeId id =
      f.call(CallOperation::Impute, {f.name("X"), f.name("LO", 5, "not_before"),
                                     f.name("HI", 6, "not_after"), f.name("FB", 7, "fallback")});
  const FakeOperandKinds kinds{
      {"X", O::Date}, {"LO", O::Date}, {"HI", O::DateTime}, {"FB", O::Str}};
  const Specification specification = f.specification();
  EXPECT_EQ(
      findings_of(operand_findings(check_builtin_call_operands(specification, id, kinds, false))),
      (std::vector<Finding>{{K::TemporalOperand, kOperandCallPath + ".not_after",
                             source_context("HI", "date", "datetime")},
                            {K::TemporalOperand, kOperandCallPath + ".fallback",
                             source_context("FB", "date", "str")}}));
}

// The last argument of the check limits lookups to names with a dot. StrCase over the bare X then
// gives nothing, while the same call over DM.AGE gives one finding.
TEST(QualifiedNamesOnlyTest, BareNamesAreSkipped) {
  CallFixture f;
  const AstNodeId bare = f.call(CallOperation::StrCase);
  const AstNodeId qualified = f.call(CallOperation::StrCase, {f.name("DM.AGE")});
  const AstNodeId pattern = f.call(CallOperation::StrExtract, {f.name("DM.AGE")},
                                   [](CallOptions& o) { o.pattern = "a"; });
  // Both names are int, a kind that these text calls refuse, so an empty result shows that the
  // name was skipped and not that its kind was accepted.
  const FakeOperandKinds kinds{{"X", O::Int}, {"DM.AGE", O::Int}};
  const Specification specification = f.specification();
  EXPECT_TRUE(
      operand_findings(check_builtin_call_operands(specification, bare, kinds, true)).empty());
  EXPECT_EQ(
      operand_findings(check_builtin_call_operands(specification, qualified, kinds, true)).size(),
      1u);
  // A pattern call looks nothing up while only qualified names are.
  EXPECT_TRUE(
      operand_findings(check_builtin_call_operands(specification, pattern, kinds, true)).empty());
  EXPECT_EQ(
      operand_findings(check_builtin_call_operands(specification, pattern, kinds, false)).size(),
      1u);
}

// Rounding judges a name by the type its column is declared with. X is refused because it is
// declared Str, N passes as Float, and U has no declared column, so it is not judged although the
// kinds below call it str.
TEST(RoundingOperandTest, DeclaredColumnsDecide) {
  CallFixture f;
  f.declare_column("X", ColumnType::Str);
  f.declare_column("N", ColumnType::Float);
  const AstNodeId declared_str =
      f.call(CallOperation::RoundHalfAwayFromZero, [](CallOptions& o) { o.digits = "1"; });
  const AstNodeId declared_float = f.call(CallOperation::RoundHalfAwayFromZero, {f.name("N")},
                                          [](CallOptions& o) { o.digits = "1"; });
  const AstNodeId undeclared = f.call(CallOperation::RoundHalfAwayFromZero, {f.name("U")},
                                      [](CallOptions& o) { o.digits = "1"; });
  // X and N are left out on purpose of these kinds: the finding for X must come from its
  // declaration.
  const FakeOperandKinds kinds{{"U", O::Str}};
  const Specification specification = f.specification();
  EXPECT_EQ(findings_of(operand_findings(
                check_builtin_call_operands(specification, declared_str, kinds, false))),
            (std::vector<Finding>{{K::DeclarativeRoundingInput, kOperandCallPath + ".source",
                                   source_context("X", "numeric", "str")}}));
  EXPECT_TRUE(
      operand_findings(check_builtin_call_operands(specification, declared_float, kinds, false))
          .empty());
  EXPECT_TRUE(operand_findings(check_builtin_call_operands(specification, undeclared, kinds, false))
                  .empty());
}

// Each variable of the template is judged in the order it is written. USUBJID is bare and matches
// no column, so it is reported as unknown; START and dm.SEX are reported for their kinds; VISIT is
// str and passes. The findings all sit at the template's path, and the context names the variable
// at fault.
TEST(TemplateOperandTest, VariablesAgainstColumnsAndKinds) {
  CallFixture f;
  f.declare_column("AGE", ColumnType::Int);
  f.declare_column("VISIT", ColumnType::Str);
  f.declare_column("START", ColumnType::Date);
  // A column without a type still counts as declared, so NOTE is not reported as unknown. It is
  // asked for its kind, and the answer Unknown gives no finding.
  f.declare_column("NOTE", std::nullopt);
  const AstNodeId id =
      f.call(CallOperation::StrTemplate, std::vector<TaggedNodeId>{},
             [](CallOptions& o) { o.template_text = "{USUBJID}/{VISIT}/{START}/{dm.SEX}/{NOTE}"; });
  // dm.SEX has no declared column here, yet it is looked up because it is qualified. It is the
  // bare USUBJID that needs a column before a lookup is made.
  const FakeOperandKinds kinds{
      {"VISIT", O::Str}, {"START", O::Date}, {"dm.SEX", O::Int}, {"NOTE", O::Unknown}};
  const Specification specification = f.specification();
  const std::string at = kOperandCallPath + ".template";
  EXPECT_EQ(
      findings_of(operand_findings(check_builtin_call_operands(specification, id, kinds, false))),
      (std::vector<Finding>{{K::ExtractUnknown, at, R"({"identifier":"USUBJID"})"},
                            {K::StrCaseInput, at, source_context("START", "str", "date")},
                            {K::StrCaseInput, at, source_context("dm.SEX", "str", "int")}}));
  // The bare unknown name is never asked of the binder.
  EXPECT_EQ(kinds.asked(), (std::vector<std::string>{"VISIT", "START", "dm.SEX", "NOTE"}));
  // Limiting the check to qualified names silences the template entirely, including dm.SEX, which
  // is qualified and was refused above, and the unknown USUBJID. This call comes after the asked()
  // comparison so that it cannot add to the recorded lookups.
  EXPECT_TRUE(
      operand_findings(check_builtin_call_operands(specification, id, kinds, true)).empty());
}

// A malformed template is reported even when lookups are limited to qualified names, since finding
// the error needs no operand kind. The brace in "{a" is never closed, and the span covers both
// characters of the text.
TEST(TemplateOperandTest, InvalidTemplateReportsItsSpan) {
  CallFixture f;
  const AstNodeId id = f.call(CallOperation::StrTemplate, std::vector<TaggedNodeId>{},
                              [](CallOptions& o) { o.template_text = "{a"; });
  const FakeOperandKinds kinds{};
  const Specification specification = f.specification();
  const auto found = operand_findings(check_builtin_call_operands(specification, id, kinds, true));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].code, K::TemplateInvalid);
  EXPECT_EQ(found[0].source_span, (SourceSpan{0, 2}));
}

// Each position has its own accepted kind: a date shift takes a date as source and an int as days,
// so a datetime and a float give two findings under one code. A duration text takes a number, so
// the same datetime X is refused there with a different code and expected text.
TEST(TemporalVerbOperandTest, RefusedKindsByPosition) {
  CallFixture f;
  const AstNodeId shift = f.call(CallOperation::Shift, {f.name("X"), f.name("N", 15, "days")});
  const AstNodeId duration = f.call(CallOperation::DurationText, {f.name("X")},
                                    [](CallOptions& o) { o.unit = DurationUnit::Minute; });
  const FakeOperandKinds kinds{{"X", O::DateTime}, {"N", O::Float}};
  const Specification specification = f.specification();
  EXPECT_EQ(findings_of(
                operand_findings(check_builtin_call_operands(specification, shift, kinds, false))),
            (std::vector<Finding>{{K::DateShiftInput, kOperandCallPath + ".source",
                                   source_context("X", "date", "datetime")},
                                  {K::DateShiftInput, kOperandCallPath + ".days",
                                   source_context("N", "int", "float")}}));
  EXPECT_EQ(findings_of(operand_findings(
                check_builtin_call_operands(specification, duration, kinds, false))),
            (std::vector<Finding>{{K::DurationTextInput, kOperandCallPath + ".source",
                                   source_context("X", "numeric", "datetime")}}));
}

// A closure other than right outside days is reported, and the operands are
// still checked as for a day count closed right.
TEST(TemporalVerbOperandTest, ClosureOutsideDaysThenOperands) {
  CallFixture f;
  const AstNodeId diff = f.call(
      CallOperation::Diff, {f.name("X", 3, "start"), f.name("E", 4, "end")}, [](CallOptions& o) {
        o.unit = DurationUnit::Week;
        o.closed = ClosedSide::Neither;
      });
  // The start is a datetime and is refused, while the end is a date and passes. The operand
  // finding therefore shows that checking went on after the closure was reported.
  const FakeOperandKinds kinds{{"X", O::DateTime}, {"E", O::Date}};
  const Specification specification = f.specification();
  EXPECT_EQ(
      findings_of(operand_findings(check_builtin_call_operands(specification, diff, kinds, false))),
      (std::vector<Finding>{{K::TemporalBounds, kOperandCallPath + ".closed",
                             R"({"permitted":["right"],"value":"neither"})"},
                            {K::TemporalOperand, kOperandCallPath + ".start",
                             source_context("X", "date", "datetime")}}));
}

// Literals are judged from the resolved call itself, without a specification or operand kinds. A
// literal has no name to report, so the context gives the argument's field, "days", as its source.
// The value 1.5 is refused as a count of days but accepted as an amount of hours.
TEST(TemporalVerbOperandTest, FloatLiteralWhereAnIntegerIsTaken) {
  CallFixture f;
  // No options are set, so this shift is judged as a date shift, which counts whole days.
  const AstNodeId date_shift =
      f.call(CallOperation::Shift,
             {f.name("X"), f.literal(testing::TreeBuilder::float_slot(1.5), 15, "days")});
  const AstNodeId hour_shift =
      f.call(CallOperation::Shift,
             {f.name("X"), f.literal(testing::TreeBuilder::float_slot(1.5), 16, "amount")},
             [](CallOptions& o) {
               o.type = TemporalType::DateTime;
               o.unit = DurationUnit::Hour;
             });
  // Both std::get calls throw std::bad_variant_access when the call does not resolve or has
  // another form, so a badly built call fails the test and cannot pass as an empty list of
  // findings.
  auto literal_findings = [&](AstNodeId id) {
    const CallResolution resolution = check_builtin_call(f.tree(), id);
    return findings_of(check_builtin_argument_types(
        std::get<TemporalVerbCall>(std::get<ResolvedCall>(resolution).form)));
  };
  EXPECT_EQ(literal_findings(date_shift),
            (std::vector<Finding>{{K::DateShiftInput, kOperandCallPath + ".days",
                                   source_context("days", "int", "float")}}));
  EXPECT_TRUE(literal_findings(hour_shift).empty());
}

// Int and float can be compared with each other, but date and datetime cannot, nor can str and
// int. An unknown kind beside a date gives no finding. The finding is located at the call and not
// at one source, because it concerns the sources together.
TEST(GreatestLeastOperandTest, ComparableKinds) {
  CallFixture f;
  const AstNodeId id =
      f.call(CallOperation::Greatest, {f.name("A", 0, "sources"), f.name("B", 0, "sources")});
  const Specification specification = f.specification();
  struct Case {
    OperandKind first;
    OperandKind second;
    bool incomparable;
  };
  for (const Case& c : {Case{O::Int, O::Float, false}, Case{O::Date, O::DateTime, true},
                        Case{O::Str, O::Str, false}, Case{O::Unknown, O::Date, false},
                        Case{O::Str, O::Int, true}}) {
    const FakeOperandKinds kinds{{"A", c.first}, {"B", c.second}};
    const auto found =
        findings_of(operand_findings(check_builtin_call_operands(specification, id, kinds, false)));
    // Besides checking the count, this stops the test before found[0] is read from an empty list.
    ASSERT_EQ(found.size(), c.incomparable ? 1u : 0u);
    if (c.incomparable) {
      EXPECT_EQ(std::get<0>(found[0]), K::ExtremeIncomparable);
      EXPECT_EQ(std::get<1>(found[0]), kOperandCallPath);
    }
  }
  // The loop looks at the code and path alone; this repeats the date and datetime pair to check
  // the context, whose two lists line up by position: A is the date and B the datetime.
  const FakeOperandKinds dates{{"A", O::Date}, {"B", O::DateTime}};
  EXPECT_EQ(testing::context_json(
                operand_findings(check_builtin_call_operands(specification, id, dates, false))[0]),
            R"({"sources":["A","B"],"types":["date","datetime"]})");
}

// Every source is compared with the first; the first incomparable one
// decides, and the diagnostic lists every source. An unknown kind anywhere
// leaves the list unjudged.
TEST(OperandCheckTest, ComparableSourceLists) {
  // B differs from A, which is enough to refuse the list, even though B and C agree with each
  // other. The context still holds three sources and three types.
  const std::vector<std::string> three = {"A", "B", "C"};
  const std::vector<O> int_str_str = {O::Int, O::Str, O::Str};
  const auto incomparable = check_extreme_kind_list(three, int_str_str, "columns.X.derivation");
  ASSERT_TRUE(incomparable.has_value());
  EXPECT_EQ(testing::context_json(*incomparable),
            R"({"sources":["A","B","C"],"types":["int","str","str"]})");
  // Int and str would be refused on their own. The unknown kind in last place prevents that, so
  // the whole list must be searched for unknown kinds before a mismatch is reported.
  const std::vector<O> with_unknown = {O::Int, O::Str, O::Unknown};
  EXPECT_FALSE(check_extreme_kind_list(three, with_unknown, "p").has_value());
  // A single source has nothing to be compared with, so the list is accepted.
  const std::vector<std::string> one = {"A"};
  const std::vector<O> single = {O::Date};
  EXPECT_FALSE(check_extreme_kind_list(one, single, "p").has_value());
}

// The operand check first resolves the call and hands back an outcome other than a resolved call
// as it is. A caller must therefore tell three results apart: findings, a CallFailure and
// CallNotApplicable. StrCase does not take delimiters, so that call fails before its operand is
// judged.
TEST(OperandCheckTest, FailuresPassThrough) {
  CallFixture f;
  const AstNodeId failing =
      f.call(CallOperation::StrCase, [](CallOptions& o) { o.delimiters = "-"; });
  // A name node in the same tree: its id is valid, but it is not a call.
  const AstNodeId not_a_call = f.builder().name("X", f.at());
  const FakeOperandKinds kinds{};
  const Specification specification = f.specification();
  EXPECT_TRUE(std::holds_alternative<CallFailure>(
      check_builtin_call_operands(specification, failing, kinds, false)));
  EXPECT_TRUE(std::holds_alternative<CallNotApplicable>(
      check_builtin_call_operands(specification, not_a_call, kinds, false)));
}

}  // namespace
}  // namespace quelt

/*
 * Runs bind_derivation on specifications with a single column and checks the outcome for
 * declarative calls, project function calls and candidate lists. A case gives the derivation as
 * text and the kinds of the columns it can read; the builder turns these into a binding scope, and
 * the result is compared as text. Three outcomes have to be kept apart: a bound derivation, an
 * unbound one whose reasons are in the findings of the scope, and a plan error. The findings are
 * filled during binding, so they are read after it.
 */
#include "core/ast/specification.h"
#include "core/specification/binder/call_binding.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/diagnostic/catalogue.h"
#include "core/json/json_value.h"
#include "core/specification/binder/derivation_binder.h"
#include "core/specification/finding_cause.h"
#include "support/fake_binder_services.h"
#include "support/front_end_report.h"

namespace quelt {
namespace {

using testing::BindingContextBuilder;
using testing::finding_summaries;

// The derivation is placed inside a flow mapping and has to be valid there. A template such as
// '{A}-{B}' therefore needs its quotes, or the braces would open mappings of their own.
Specification one_column(const std::string& derivation) {
  return testing::decode_specification_text(
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv}\nbase: DM\ncolumns:\n  - {name: C, derivation: " +
      derivation + "}\n");
}

// The id belongs to this specification's tree, so the scope it is bound in must be built over the
// same specification.
AstNodeId derivation_node(const Specification& specification) {
  return specification.columns.at(0).derivation.value().node;
}

// What binding a call gave: the assembled call, or each finding with its
// diagnostic's kind, path and context.
std::string bound_call_text(const std::expected<binder::BoundDerivation, PlanError>& bound,
                            const std::vector<FindingCause>& findings) {
  // The error is ruled out first because the lines below dereference the result. Findings are
  // rendered only for an unbound derivation, so a bound one shows its assembled call and nothing
  // else.
  if (!bound) return "error";
  if (!bound->unbound()) return binder::debug_text(*bound);
  std::string text;
  for (const FindingCause& finding : findings) {
    if (!text.empty()) text += "\n";
    // Scalar findings carry a diagnostic, which is spelled out with its first path and its
    // context; other findings are reduced to their summary.
    if (const auto* scalar = std::get_if<finding_cause::Scalar>(&finding)) {
      const Diagnostic& diagnostic = scalar->diagnostic;
      text += std::string(diagnostic_kind_name(diagnostic.code)) + " " +
              (diagnostic.spec_paths.empty() ? std::string() : diagnostic.spec_paths.front()) +
              " " + to_compact_json(JsonValue::object(diagnostic.context));
    } else {
      text += testing::finding_summary(finding);
    }
  }
  // An unbound result without findings still gets a word of its own, so it cannot pass for an
  // empty text.
  return text.empty() ? "Unbound" : text;
}

struct CallCase {
  const char* name;
  // Has to start with a brace, the operation and a colon, because run_call_cases cuts the
  // operation's name out of this text.
  std::string derivation;
  // Declared columns with their kinds (5: no declared type), at positions
  // 1, 2, ... in order.
  std::vector<std::pair<std::string, binder::KindIndex>> columns;
  std::string expected;
};

// Each case has its own specification, builder and scope, so names and findings do not carry over
// from one case to the next.
void run_call_cases(std::span<const CallCase> cases) {
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Specification specification = one_column(c.derivation);
    BindingContextBuilder builder;
    std::uint64_t position = 1;
    for (const auto& [name, kind] : c.columns) {
      builder.names().column(name, position++);
      // A column without a declared type is still registered by name. It can be found, but its
      // kind stays unknown, which is a different situation from an unknown name.
      if (kind != binder::kUnknownKind) builder.type(name, kind);
    }
    binder::DerivationBindingContext scope = builder.column_scope(specification.tree);
    auto bound = binder::bind_derivation(scope, derivation_node(specification), 0);
    // Takes what lies between the opening brace and the first colon: in "{str_pad: ..." the colon
    // is at 8, so 7 characters from 1 give "str_pad".
    const std::string operation =
        c.derivation.substr(1, c.derivation.find(':') - 1);
    std::string expected = c.expected;
    // The inserted path contains no such sign itself, so the loop ends once the last one is
    // replaced.
    for (std::size_t at = expected.find('@'); at != std::string::npos; at = expected.find('@')) {
      expected.replace(at, 1, "columns.C.derivation." + operation);
    }
    EXPECT_EQ(bound_call_text(bound, scope.findings), expected);
  }
}

// These numbers are handed to the builder as they are and must agree with the binder's own
// numbering of kinds.
constexpr binder::KindIndex kStr = 0;
constexpr binder::KindIndex kInt = 1;
constexpr binder::KindIndex kFloat = 2;
constexpr binder::KindIndex kDate = 3;
constexpr binder::KindIndex kDatetime = 4;
constexpr binder::KindIndex kNoType = binder::kUnknownKind;

// Replaced by the call's path, columns.C.derivation followed by the
// operation.
const std::string kCall = "@";

TEST(BindCallNode, TextFamilies) {
  // The operand kind matters per operation: str_pad takes a date, while str_substr and str_extract
  // insist on str. StrCaseInput and ExtractUnknown are shared by several operations, so only the
  // path tells which call is meant. In a template each placeholder is an operand, in order of
  // appearance; one of unknown kind is accepted, as B in the last case, whereas an int or an
  // unknown name is reported at `.template`.
  const CallCase cases[] = {
      {"str_case over str assembles", "{str_case: {source: A, to: upper}}", {{"A", kStr}},
       "Call(str_case: DeclaredColumn(1))"},
      // A column scope reads str_case's operand kind only in row scopes.
      {"str_case over int in a column scope", "{str_case: {source: A, to: upper}}",
       {{"A", kInt}}, "Call(str_case: DeclaredColumn(1))"},
      {"str_pad over any kind", "{str_pad: {source: A, width: 3}}", {{"A", kDate}},
       "Call(str_pad: DeclaredColumn(1))"},
      {"str_pad width 0", "{str_pad: {source: A, width: 0}}", {{"A", kStr}},
       "StrPadWidth " + kCall + ".width {\"expected\":\"a positive integer width\"}"},
      {"str_substr over int", "{str_substr: {source: A, start: 1, length: 2}}", {{"A", kInt}},
       "StrCaseInput " + kCall +
           ".source {\"actual\":\"int\",\"expected\":\"str\",\"source\":\"A\"}"},
      {"str_length over str", "{str_length: {source: A}}", {{"A", kStr}},
       "Call(str_length: DeclaredColumn(1))"},
      {"str_extract over float", "{str_extract: {source: A, pattern: x}}", {{"A", kFloat}},
       "StrCaseInput " + kCall +
           ".source {\"actual\":\"float\",\"expected\":\"str\",\"source\":\"A\"}"},
      {"str_extract of an unknown name", "{str_extract: {source: B, pattern: x}}", {},
       "ExtractUnknown " + kCall + ".source {\"identifier\":\"B\"}"},
      {"str_replace over str", "{str_replace: {source: A, pattern: x, replacement: y}}",
       {{"A", kStr}}, "Call(str_replace: DeclaredColumn(1))"},
      {"str_template over str and int", "{str_template: '{A}-{B}'}", {{"A", kStr}, {"B", kInt}},
       "StrCaseInput " + kCall +
           ".template {\"actual\":\"int\",\"expected\":\"str\",\"source\":\"B\"}"},
      {"str_template of an unknown placeholder", "{str_template: '{A}-{Z}'}", {{"A", kStr}},
       "ExtractUnknown " + kCall + ".template {\"identifier\":\"Z\"}"},
      {"str_template assembles every placeholder", "{str_template: '{A}-{B}'}",
       {{"A", kStr}, {"B", kNoType}}, "Call(str_template: DeclaredColumn(1), DeclaredColumn(2))"},
  };
  run_call_cases(cases);
}

TEST(BindCallNode, NumericAndMappingFamilies) {
  // Here "numeric" covers int and float: cut accepts the one and rounding the other, and str or
  // date is reported with the kind found. Faults in the declaration do not hide each other:
  // decimals -1 and width 0 give two findings, in that order and joined by a newline. The int
  // operand of that case is fine and adds no third.
  const CallCase cases[] = {
      {"rounding over float", "{round_half_away_from_zero: {source: A, digits: 1}}",
       {{"A", kFloat}}, "Call(round_half_away_from_zero: DeclaredColumn(1))"},
      {"rounding over str", "{round_half_away_from_zero: {source: A, digits: 1}}", {{"A", kStr}},
       "DeclarativeRoundingInput " + kCall +
           ".source {\"actual\":\"str\",\"expected\":\"numeric\",\"source\":\"A\"}"},
      {"str_decimal over date", "{str_decimal: {source: A, decimals: 1}}", {{"A", kDate}},
       "StrDecimalInput " + kCall +
           ".source {\"actual\":\"date\",\"expected\":\"numeric\",\"source\":\"A\"}"},
      {"str_decimal declarations and kind together",
       "{str_decimal: {source: A, decimals: -1, width: 0}}", {{"A", kInt}},
       "StrDecimalDeclaration " + kCall +
           ".decimals {\"actual\":-1,\"expected\":\"a non-negative integer\"}\n"
           "StrDecimalDeclaration " +
           kCall + ".width {\"actual\":0,\"expected\":\"a positive integer\"}"},
      {"mapping over str", "{mapping: {source: A, dict: {X: 1}}}", {{"A", kStr}},
       "Call(mapping: DeclaredColumn(1))"},
      {"mapping over float", "{mapping: {source: A, dict: {X: 1}}}", {{"A", kFloat}},
       "MappingInput " + kCall +
           ".source {\"actual\":\"float\",\"expected\":\"str\",\"source\":\"A\"}"},
      {"cut over int", "{cut: {source: A, breaks: [18], labels: [a, b]}}", {{"A", kInt}},
       "Call(cut: DeclaredColumn(1))"},
      {"cut over str", "{cut: {source: A, breaks: [18], labels: [a, b]}}", {{"A", kStr}},
       "CutInput " + kCall +
           ".source {\"actual\":\"str\",\"expected\":\"numeric\",\"source\":\"A\"}"},
  };
  run_call_cases(cases);
}

TEST(BindCallNode, ExtremeFamily) {
  // The sources are compared with each other and not with a fixed kind, so the finding sits on the
  // call itself and lists every source with its type. Int and float go together, date and datetime
  // do not. A single source of unknown kind turns the comparison off, which is why B as str passes
  // in the last case.
  const CallCase cases[] = {
      {"int and float compare", "{greatest: {sources: [A, B]}}", {{"A", kInt}, {"B", kFloat}},
       "Call(greatest: DeclaredColumn(1), DeclaredColumn(2))"},
      {"date and datetime do not", "{least: {sources: [A, B]}}", {{"A", kDate}, {"B", kDatetime}},
       "ExtremeIncomparable " + kCall +
           " {\"sources\":[\"A\",\"B\"],\"types\":[\"date\",\"datetime\"]}"},
      {"an unknown kind checks nothing", "{greatest: {sources: [A, B]}}",
       {{"A", kNoType}, {"B", kStr}}, "Call(greatest: DeclaredColumn(1), DeclaredColumn(2))"},
  };
  run_call_cases(cases);
}

TEST(BindCallNode, TemporalAndImputationFamilies) {
  // The declared `type` sets the kind that operands must have, so a datetime end is refused in a
  // diff of dates. A literal is checked like a column and is named after its field: 1.5 days is a
  // float where an int is expected, while a datetime shift takes 1.5 hours and carries the literal
  // as its second operand. An impute reads str or date, but its bounds must already be of the
  // target type, each reported under its own field. A repeated form is reported at the second
  // occurrence, forms[1].
  const CallCase cases[] = {
      {"diff of dates", "{diff: {type: date, start: A, end: B, unit: day}}",
       {{"A", kDate}, {"B", kDate}}, "Call(diff: DeclaredColumn(1), DeclaredColumn(2))"},
      {"diff of dates over a datetime end", "{diff: {type: date, start: A, end: B, unit: day}}",
       {{"A", kDate}, {"B", kDatetime}},
       "TemporalOperand " + kCall +
           ".end {\"actual\":\"datetime\",\"expected\":\"date\",\"source\":\"B\"}"},
      {"date shift by a float literal", "{shift: {type: date, source: A, days: 1.5}}",
       {{"A", kDate}},
       "DateShiftInput " + kCall +
           ".days {\"actual\":\"float\",\"expected\":\"int\",\"source\":\"days\"}"},
      {"fractional datetime shift by a float literal",
       "{shift: {type: datetime, source: A, amount: 1.5, unit: hour}}", {{"A", kDatetime}},
       "Call(shift: DeclaredColumn(1), Literal(1.500000))"},
      {"impute of a str", "{impute: {source: A, type: date, day: first}}", {{"A", kStr}},
       "Call(impute: DeclaredColumn(1))"},
      {"impute of an int", "{impute: {source: A, type: date, day: first}}", {{"A", kInt}},
       "TemporalOperand " + kCall +
           ".source {\"actual\":\"int\",\"expected\":\"str or date\",\"source\":\"A\"}"},
      {"impute bound of the wrong kind",
       "{impute: {source: A, type: date, day: first, not_after: B}}", {{"A", kStr}, {"B", kDatetime}},
       "TemporalOperand " + kCall +
           ".not_after {\"actual\":\"datetime\",\"expected\":\"date\",\"source\":\"B\"}"},
      {"the fallback alone is the first bound",
       "{impute: {source: A, type: date, day: first, fallback: B}}", {{"A", kStr}, {"B", kStr}},
       "TemporalOperand " + kCall +
           ".fallback {\"actual\":\"str\",\"expected\":\"date\",\"source\":\"B\"}"},
      {"date_text over int", "{date_text: {source: A, forms: [iso]}}", {{"A", kInt}},
       "DateFormsInput " + kCall +
           ".source {\"actual\":\"int\",\"expected\":\"str\",\"source\":\"A\"}"},
      {"date_text with repeated forms", "{date_text: {source: A, forms: [iso, iso]}}",
       {{"A", kStr}},
       "DateFormsList " + kCall +
           ".forms[1] {\"expected\":\"each date form once\",\"operation\":\"date_text\","
           "\"value\":\"iso\"}"},
  };
  run_call_cases(cases);
}

// Widths come from documents with no upper bound; binding records the
// declared value and reserves nothing for it.
TEST(BindCallNode, AHugeWidthBindsAsDeclared) {
  // The number does not fit in 32 bits. Cut down to a signed 32-bit integer it would read as
  // -727379968 and be refused as not positive, so these cases also show that the declared value is
  // not narrowed before the check.
  const CallCase cases[] = {
      {"str_pad", "{str_pad: {source: A, width: 1000000000000}}", {{"A", kStr}},
       "Call(str_pad: DeclaredColumn(1))"},
      {"str_decimal", "{str_decimal: {source: A, decimals: 1000000000000, width: 1000000000000}}",
       {{"A", kFloat}}, "Call(str_decimal: DeclaredColumn(1))"},
  };
  run_call_cases(cases);
}

TEST(BindFunctionNode, ProjectCalls) {
  const Specification specification = one_column("{function: {name: f, args: {x: AGE}}}");
  const AstNodeId node = derivation_node(specification);
  {
    // The scope is left without project functions here. A function call then ends in a plan error,
    // not in a finding, because the document is not what is at fault.
    BindingContextBuilder builder;
    binder::DerivationBindingContext scope = builder.column_scope(specification.tree);
    auto bound = binder::bind_derivation(scope, node, 0);
    ASSERT_FALSE(bound.has_value()) << "without a project catalogue";
    EXPECT_EQ(bound.error(), PlanError(plan_error::Internal{}));
  }
  {
    BindingContextBuilder builder;
    // Findings from the project catalogue leave the derivation unbound but the plan alive. They
    // are passed on with the path they came with, here "p", not the path of the column.
    builder.names().project_outcome = binder::project_call::Findings{
        {FunctionFinding{"p", "f", std::nullopt, function_finding_cause::UnknownFunction{}}}};
    binder::DerivationBindingContext scope = builder.column_scope(specification.tree);
    scope.project_functions = true;
    auto bound = binder::bind_derivation(scope, node, 0);
    ASSERT_TRUE(bound.has_value());
    EXPECT_TRUE(bound->unbound());
    EXPECT_EQ(finding_summaries(scope.findings),
              (std::vector<std::string>{"ProjectFunction f at p"}));
  }
  {
    BindingContextBuilder builder;
    // A failure of the catalogue itself is different from a finding: it ends binding with a plan
    // error that keeps the same error kind.
    builder.names().project_outcome =
        binder::project_call::CatalogFailure{CatalogErrorKind::DuplicateOutput};
    binder::DerivationBindingContext scope = builder.column_scope(specification.tree);
    scope.project_functions = true;
    auto bound = binder::bind_derivation(scope, node, 0);
    ASSERT_FALSE(bound.has_value());
    EXPECT_EQ(bound.error(), PlanError(plan_error::Catalog{CatalogErrorKind::DuplicateOutput}));
  }
}

// Column scopes bind each candidate through the source binder, which
// reads the typing scope: a name the name tables hold as another kind of
// entry is no name a candidate can read, boxed or not.
TEST(BindCandidates, ColumnScopesBindCandidatesAsSourceReads) {
  const Specification specification = one_column("{first_available: {sources: [AGE, TRT]}}");
  for (const bool boxed : {false, true}) {
    BindingContextBuilder builder;
    builder.type("AGE", 1).type("ADSL.STUDYID", 0).driver("ADSL");
    // TRT is present in the name tables, but as another kind of entry and with no type, so the
    // typing scope does not know it. AGE is in both places and binds at position 0.
    builder.names().column("AGE", 0).entry("TRT", 7);
    binder::DerivationBindingContext scope = builder.column_scope(specification.tree);
    // Both settings have to give the same result.
    scope.box_name_candidates = boxed;
    auto bound = binder::bind_derivation(scope, derivation_node(specification), 0);
    ASSERT_TRUE(bound.has_value());
    // A candidate that fails is dropped and reported, and the rest still bind. The derivation
    // therefore counts as bound although there is a finding, so a caller cannot take a bound
    // result as proof that there were none.
    EXPECT_EQ(binder::debug_text(*bound), "Candidates[DeclaredColumn(0)]");
    ASSERT_EQ(scope.findings.size(), 1U);
    // Compares only the first 19 characters, the length of the expected text, which leaves the
    // remainder of the summary open.
    EXPECT_EQ(testing::finding_summary(scope.findings[0]).substr(0, 19), "OutputReference TRT");
  }
}

}  // namespace
}  // namespace quelt

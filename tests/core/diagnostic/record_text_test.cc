/*
 * Pins the text form of plan steps, errors, findings and diagnostics, then the diagnostics made
 * from column dependency problems. A variant prints as the alternative it holds: a bare name when
 * there is no content, parentheses around a single unnamed value, or braces with named fields.
 * Contained values follow the same forms, so an error inside another prints as nested parentheses.
 * Texts are quoted and escaped, lists use brackets, and an absent optional prints as None.
 */
#include "core/diagnostic/record_text.h"

#include <gtest/gtest.h>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/source_span.h"
#include "core/expression/expression_error.h"
#include "core/json/json_value.h"
#include "core/plan/plan_records.h"
#include "core/specification/finding_cause.h"
#include "core/specification/finding_records.h"
#include "core/specification/plan_error.h"
#include "core/value/iso_date.h"

namespace quelt {
namespace {

// Identifiers keep their type name inside the stage, so Driver(TemplateId(3)) and
// Column(ColumnId(12)) cannot be confused even when their numbers agree.
TEST(RecordText, PlanStepsAndIds) {
  EXPECT_EQ(record_text(RowStage{row_stage::VerifyIntermediates{true}}),
            "VerifyIntermediates { self_rows: true }");
  EXPECT_EQ(record_text(RowStage{row_stage::KeyGrain{}}), "KeyGrain");
  EXPECT_EQ(record_text(RowStage{row_stage::Driver{TemplateId{3}}}), "Driver(TemplateId(3))");
  EXPECT_EQ(record_text(RowStage{row_stage::Column{ColumnId{12}}}), "Column(ColumnId(12))");
  EXPECT_EQ(record_text(RowStage{row_stage::Checks{CheckId{0}}}), "Checks(CheckId(0))");
  EXPECT_EQ(record_text(RowStage{row_stage::Order{}}), "Order");
  // The size and the index together fix Order as the last of 14 alternatives. Adding, removing or
  // moving a stage around it fails here, a reminder that its text form needs a case too.
  EXPECT_EQ(std::variant_size_v<RowStage>, 14u);
  EXPECT_EQ(RowStage{row_stage::Order{}}.index(), 13u);
}

TEST(RecordText, ResolutionErrors) {
  EXPECT_EQ(record_text(ResolutionError{resolution_error::Capacity{}}), "Capacity");
  EXPECT_EQ(record_text(ResolutionError{resolution_error::Unsupported{"row \"x\""}}),
            "Unsupported(\"row \\\"x\\\"\")");
  // The step inside Topology prints as a stage does on its own, and the column read is quoted like
  // other text.
  EXPECT_EQ(record_text(ResolutionError{
                resolution_error::Topology{0, 2, row_stage::Row{BindingId{1}}, "AGE"}}),
            "Topology { region: 0, position: 2, step: Row(BindingId(1)), read: \"AGE\" }");
}

TEST(RecordText, QuotingEscapesControlsAndKeepsPrintableText) {
  // The explicit length of 9 takes in the trailing zero byte; a string_view made from the bare
  // literal would stop before it, and the \0 escape would go untested.
  EXPECT_EQ(quoted_record_text(std::string_view("a\"b\\c\t\r\n\0", 9)),
            "\"a\\\"b\\\\c\\t\\r\\n\\0\"");
  EXPECT_EQ(quoted_record_text("\x01\x7f"), "\"\\u{1}\\u{7f}\"");
  // A printable character outside ASCII keeps its bytes, and the single quote needs no escape
  // inside double quotes.
  EXPECT_EQ(quoted_record_text("caf\xc3\xa9 'x'"), "\"caf\xc3\xa9 'x'\"");
  // The two bytes c2 85 are decoded first, and the escape shows the code point U+0085, not the
  // bytes.
  EXPECT_EQ(quoted_record_text("\xc2\x85"), "\"\\u{85}\"");  // a C1 control
  // A byte that cannot be decoded is escaped by its own value, so the output stays valid text.
  EXPECT_EQ(quoted_record_text("\xff"), "\"\\u{ff}\"");      // not UTF-8
}

TEST(RecordText, ContextObjectsAndDiagnostics) {
  EXPECT_EQ(json_object_record_text(JsonObject{}), "{}");
  EXPECT_EQ(source_span_record_text(SourceSpan{0, 4}), "SourceSpan { start: 0, end: 4 }");
  // The keys are inserted as b, a, c and print sorted. Values name their JSON type, which sets
  // this form apart from compact JSON: 2 becomes Number(2).
  JsonObject context = json_object_from_entries(
      {{"b", JsonValue::integer(2)}, {"a", JsonValue::string("x")}, {"c", JsonValue::null()}});
  EXPECT_EQ(json_object_record_text(context),
            "{\"a\": String(\"x\"), \"b\": Number(2), \"c\": Null}");

  // The type names go down into the array's items as well, and the optional span and route are
  // left unset to show their None form.
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::ColumnDependencyCycle, "p");
  diagnostic.with("cycle", JsonValue::array({JsonValue::string("A"), JsonValue::boolean(true)}));
  EXPECT_EQ(record_text(SourceFinding{diagnostic}),
            "SourceFinding(Diagnostic { code: ColumnDependencyCycle, spec_paths: [\"p\"], "
            "context: {\"cycle\": Array([String(\"A\"), Bool(true)])}, source_span: None, "
            "operand_route: None })");
}

TEST(RecordText, FindingsAndSmallEnumerations) {
  EXPECT_EQ(record_text(ReferenceFinding{reference_finding::RowGroup{}}), "RowGroup");
  // Both fields have the same type, so different values are used to catch a swap of expected and
  // actual.
  EXPECT_EQ(record_text(ReferenceFinding{
                reference_finding::IncompatibleInputType{ColumnType::Str, ColumnType::DateTime}}),
            "IncompatibleInputType { expected: Str, actual: DateTime }");
  EXPECT_EQ(record_text(NumberComparisonFailure::IncompatibleTypes), "IncompatibleTypes");
  EXPECT_EQ(record_text(DateTextError::InvalidTime), "InvalidTime");
  EXPECT_EQ(record_text(ColumnNameError{column_name_error::EmptyName{3}}),
            "EmptyName { column: 3 }");
  EXPECT_EQ(record_text(ColumnNameError{column_name_error::DuplicateName{0}}),
            "DuplicateName { column: 0 }");
  EXPECT_EQ(record_text(InvalidNumber{}), "InvalidNumber");
}

TEST(RecordText, PlanErrors) {
  EXPECT_EQ(record_text(PlanError{plan_error::Internal{}}), "Internal");
  EXPECT_EQ(record_text(PlanError{plan_error::Catalog{CatalogErrorKind::BareQualifiedQuery}}),
            "Catalog(BareQualifiedQuery)");
  EXPECT_EQ(
      record_text(PlanError{plan_error::InvalidPredicateBinding{SourceNameFailure::UnusedName}}),
      "InvalidPredicateBinding(UnusedName)");
  EXPECT_EQ(record_text(PlanError{plan_error::InvalidPlan{PlanInvalidity::InvalidFunction}}),
            "InvalidPlan(InvalidFunction)");
  // Three levels are wrapped here: the policy error, the graph error in it and the dependency
  // record in that. The inner record prints its field names although the layers around it do not.
  EXPECT_EQ(record_text(PlanError{plan_error::DependencyPolicy{
                dependency_policy_error::Graph{InvalidDependency{1, 5}}}}),
            "DependencyPolicy(Graph(InvalidDependency { node: 1, dependency: 5 }))");
  EXPECT_EQ(record_text(PlanError{
                plan_error::DependencyPolicy{dependency_policy_error::DuplicateKey{"USUBJID"}}}),
            "DependencyPolicy(DuplicateKey { key: \"USUBJID\" })");
  EXPECT_EQ(record_text(PlanError{plan_error::Resolution{resolution_error::Capacity{}}}),
            "Resolution(Capacity)");
  // The limit is passed as a bare RegexLimit but prints as Regex(Size), because the resource field
  // names the kind of limit as well as its value.
  EXPECT_EQ(record_text(PlanError{plan_error::ExpressionPolicy{
                violation::Limit{SourcePosition{4, 3}, RegexLimit::Size, 10485760}}}),
            "ExpressionPolicy(Limit { position: SourcePosition { byte: 4, character: 3 }, "
            "resource: Regex(Size), limit: 10485760 })");
  // The message literal is split after \x85 because a hexadecimal escape takes as many hex digits
  // as follow: joined to "date", it would swallow the d and the a. The two pieces form one string,
  // and its control character is escaped in the output.
  EXPECT_EQ(record_text(PlanError{plan_error::ExpressionPolicy{violation::Invalid{
                SourcePosition{1, 1},
                expression_error::InvalidTemporal{TemporalKind::Date, DateTextError::InvalidDate},
                "bad\xc2\x85"
                "date"}}}),
            "ExpressionPolicy(Invalid { position: SourcePosition { byte: 1, character: 1 }, "
            "failure: InvalidTemporal { kind: Date, error: InvalidDate }, "
            "message: \"bad\\u{85}date\" })");
  // Findings of different kinds share one list and print in the order given. The first has no row,
  // which shows as None.
  plan_error::Invalid invalid;
  invalid.findings = {
      finding_cause::QualifiedReference{"p", "X", std::nullopt, reference_finding::RowPhase{}},
      finding_cause::UnknownReference{"q", "Y"}};
  EXPECT_EQ(record_text(PlanError{invalid}),
            "Invalid([QualifiedReference { path: \"p\", name: \"X\", row: None, finding: "
            "RowPhase }, UnknownReference { path: \"q\", name: \"Y\" }])");
  // Pins the number of alternatives, so that a new kind of plan error fails here until its text
  // form has been considered.
  EXPECT_EQ(std::variant_size_v<PlanError>, 11u);
}

TEST(RecordText, DependencyErrors) {
  EXPECT_EQ(record_text(DependencyError{dependency_error::Cycle{{"A", "B"}}}),
            "Cycle { columns: [\"A\", \"B\"] }");
  EXPECT_EQ(record_text(DependencyError{dependency_error::KeyDependency{"A", "B"}}),
            "KeyDependency { column: \"A\", dependency: \"B\" }");
  EXPECT_EQ(
      record_text(ColumnDependencyProblem{column_dependency_problem::UnknownDependency{"A", "Z"}}),
      "UnknownDependency { column: \"A\", dependency: \"Z\" }");
}

TEST(ColumnDependencyDiagnostics, OnePerProblemInOrder) {
  // The two kinds of problem get their paths differently. An unknown dependency holds just names,
  // so its path is built from the column name; a cycle brings its own paths in a second list
  // beside its columns.
  std::vector<ColumnDependencyProblem> problems = {
      column_dependency_problem::UnknownDependency{"AGE GRP", "AGEX"},
      column_dependency_problem::Cycle{{"A", "B"},
                                       {"columns[0].derivation", "columns[1].derivation"}},
  };
  std::vector<Diagnostic> diagnostics = column_dependency_diagnostics(problems);
  // The indexing below needs two elements, so a wrong count has to end the test here.
  ASSERT_EQ(diagnostics.size(), 2u);
  EXPECT_EQ(diagnostics[0].code, DiagnosticKind::InheritanceUnknownDependency);
  // The column name goes into the path as it is: the space in "AGE GRP" is neither quoted nor
  // escaped.
  EXPECT_EQ(diagnostics[0].spec_paths, std::vector<std::string>{"columns.AGE GRP.derivation"});
  EXPECT_EQ(to_compact_json(JsonValue::object(diagnostics[0].context)),
            "{\"column\":\"AGE GRP\",\"dependency\":\"AGEX\"}");
  EXPECT_EQ(diagnostics[1].code, DiagnosticKind::ColumnDependencyCycle);
  EXPECT_EQ(diagnostics[1].spec_paths,
            (std::vector<std::string>{"columns[0].derivation", "columns[1].derivation"}));
  // The cycle's columns go into the context in their given order, while its paths appear in
  // spec_paths and are not repeated here.
  EXPECT_EQ(to_compact_json(JsonValue::object(diagnostics[1].context)),
            "{\"cycle\":[\"A\",\"B\"]}");
  EXPECT_FALSE(diagnostics[1].source_span.has_value());
  EXPECT_FALSE(diagnostics[1].operand_route.has_value());
}

}  // namespace
}  // namespace quelt

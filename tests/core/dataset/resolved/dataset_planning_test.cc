/*
 * Runs plan_dataset against a fake row analysis, so each test chooses the declaration or error
 * that planning receives. The helpers analyse small specification texts into real declarations,
 * and two of them then damage a copy to reach the refusals that follow a successful analysis. One
 * test compares the outcome as text and counts the calls to the analysis. The other reads back
 * from the fake the table schemas it was handed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ast/specification.h"
#include "core/column_table/column_table.h"
#include "core/dataset/resolved/dataset_planning.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/finding_cause.h"
#include "support/fake_rows_analysis.h"
#include "support/row_analysis_report.h"
#include "support/specified_declaration.h"

namespace quelt::resolved {
namespace {

using testing::FakeRowsAnalysis;

// Builds a table of no rows, since these tests need only names and kinds. The columns are made
// before the fields are moved into the table, because the move may leave the list empty.
ColumnTable table_of(std::vector<ColumnField> fields) {
  std::vector<SharedColumn> columns;
  for (const ColumnField& field : fields)
    columns.push_back(std::make_shared<const TableColumn>(field.kind));
  auto table = new_column_table(std::move(fields), std::move(columns), 0);
  EXPECT_TRUE(table.has_value());
  return std::move(*table);
}

using Declaration = std::shared_ptr<const analysed::AnalyzedDeclaration>;

// The subjects' declaration as the row analysis makes it of `columns`.
Declaration subject_declaration(std::string_view columns) {
  testing::RowAnalysisSetup setup;
  setup.inputs.push_back(binder::InputEntry{"DM", {{"USUBJID", 0}, {"AGE", 1}}});
  auto declaration = testing::analysed_declaration_of(
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv, key: [USUBJID]}\nbase: DM\ncolumns:\n"
      "  - {name: USUBJID, derivation: DM.USUBJID}\n" +
          std::string(columns),
      setup);
  // The streamed error is evaluated only when the expectation fails, so error() is not called on a
  // good result. A failure is reported here and goes on as null, which callers must allow for.
  EXPECT_TRUE(declaration.has_value()) << declaration.error();
  return declaration.value_or(nullptr);
}

Declaration subjects() {
  return subject_declaration("  - {name: AGE, type: int, derivation: DM.AGE}\n");
}

// The subjects' declaration with AGE's derivation lost: an analysis fault
// that the plan's verification must catch.
Declaration subjects_without_age() {
  Declaration declaration = subjects();
  if (declaration == nullptr) return nullptr;
  // The declaration is shared and const, so the fault goes into a copy with its own lists of
  // derivations.
  auto faulty = std::make_shared<analysed::AnalyzedDeclaration>(*declaration);
  // Generic because template and column derivations are different types that both carry
  // target_name.
  const auto age = [](const auto& derivation) { return derivation.target_name == "AGE"; };
  for (analysed::BoundRowTemplate& row : faulty->row_templates) {
    std::erase_if(row.derivations, age);
  }
  // Exactly one column derivation must go. Any other count means the specification no longer gives
  // the fault this case needs.
  EXPECT_EQ(std::erase_if(faulty->column_derivations, age), 1u);
  return faulty;
}

// AGE ranks the subjects; MEAN averages each subject's doses. The row
// analysis completes an aggregate after the rows are built and refuses a
// derive step over an output column with its own finding, so only a faulty
// analysis hands the template MEAN's aggregate with its derive step reading
// AGE, which the row phase cannot read: the declaration is changed so.
Declaration windowed_aggregate_declaration() {
  testing::RowAnalysisSetup setup;
  // The number beside a name is not a position: EXSEQ and EXDOSE both carry 1.
  setup.inputs = {binder::InputEntry{"DM", {{"USUBJID", 0}, {"AGE", 1}}},
                  binder::InputEntry{"EX", {{"USUBJID", 0}, {"EXSEQ", 1}, {"EXDOSE", 1}}}};
  auto declaration = testing::analysed_declaration_of(
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
      "  EX: {path: ex.csv, key: [USUBJID, EXSEQ]}\nbase: DM\n"
      "rows:\n  - id: subjects\n"
      "    derivations: {USUBJID: DM.USUBJID, AGE: {row_number: {window: {order_by: [USUBJID]}}}}\n"
      "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
      "  - {name: AGE, type: int, derivation: AGE}\n"
      "  - name: MEAN\n    type: float\n    derivation:\n"
      "      aggregate: {key: [USUBJID], derivations: {D: {type: int, derivation: EX.EXDOSE}}, "
      "expr: \"MEAN(D)\"}\n",
      setup);
  EXPECT_TRUE(declaration.has_value()) << declaration.error();
  if (!declaration) return nullptr;
  return testing::changed(*declaration, [](analysed::AnalyzedDeclaration& changed) {
    // MEAN is found by position, as the last column of the specification. A derived column added
    // after it could be taken in its place.
    analysed::BoundColumnDerivation& mean = changed.column_derivations.back();
    auto node = testing::node_copy(mean.expression);
    // Node, read and step are each copied before they are changed, because the analysed
    // declaration shares them through pointers.
    auto read = std::make_shared<analysed::AggregateRead>(
        *std::get<analysed::node::Aggregate>(node->payload).read);
    auto step = std::make_shared<analysed::DeriveBinding>(*read->derive.at(0));
    // Position 1 is AGE, after USUBJID at 0. The step keeps its label, so a finding can still
    // point to D's place in the specification.
    step->derivation = std::make_shared<analysed::BoundNode>(
        analysed::NodeKind::ColumnRead, step->derivation->label, analysed::node::ColumnRead{1});
    read->derive = {std::move(step)};
    node->payload = analysed::node::Aggregate{std::move(read)};
    // This must come before the pop_back, because mean refers to the element that it removes.
    // Afterwards MEAN is derived by the template alone, not twice.
    changed.row_templates.at(0).derivations.push_back(
        analysed::TemplateDerivation{std::move(node), mean.target, mean.target_name});
    changed.column_derivations.pop_back();
  });
}

// Success and failure become one string, so a single comparison in the case table covers both,
// down to the error's fields.
std::string outcome_text(const std::expected<ResolvedPlan, PlanError>& outcome) {
  return outcome.has_value() ? "plan" : record_text(outcome.error());
}

TEST(DatasetPlanning, AnswersAVerifiedPlanOrTheFirstFailure) {
  Specification specification;
  specification.inputs.resize(1);
  const ColumnTable dm = table_of({{"USUBJID", ColumnKind::Str}, {"AGE", ColumnKind::Int}});
  const std::vector<const ColumnTable*> one{&dm};
  // The same table twice is enough, as only the count matters: two tables for one input.
  const std::vector<const ColumnTable*> two{&dm, &dm};

  struct Case {
    const char* shows;
    const std::vector<const ColumnTable*>* tables;
    std::expected<std::shared_ptr<const analysed::AnalyzedDeclaration>, PlanError> answer;
    // How often the analysis must have run; 0 proves that planning stopped before asking it.
    int analysed;
    const char* outcome;
  };
  const Case cases[] = {
      {"a table count other than the inputs' comes first", &two, subjects(), 0, R"(SourceCount)"},
      {"the analysis's own error", &one, std::unexpected(PlanError{plan_error::Internal{}}), 1,
       R"(Internal)"},
      {"an aggregate reading a window value", &one, windowed_aggregate_declaration(), 1,
       R"(Invalid([Scalar(Diagnostic { code: ApplicationUnsupported, spec_paths: ["columns.MEAN.derivation.aggregate.derivations.D.derivation.source"], context: {"operation": String("aggregate_derive_window_read")}, source_span: None, operand_route: None })]))"},
      {"a plan refused by verification", &one, subjects_without_age(), 1,
       R"(Resolution(Topology { region: 0, position: 6, step: Order, read: "column AGE of template 0 is never completed" }))"},
      {"a verified plan", &one, subjects(), 1, "plan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    // A new fake for each case starts its call count afresh.
    FakeRowsAnalysis analysis;
    analysis.answer = c.answer;
    EXPECT_EQ(outcome_text(plan_dataset(specification, *c.tables, 0, analysis)), c.outcome);
    EXPECT_EQ(analysis.analysed, c.analysed);
  }
}

TEST(DatasetPlanning, HandsTheTableShapesToTheAnalysis) {
  Specification specification;
  specification.inputs.resize(1);
  const ColumnTable dm = table_of({{"USUBJID", ColumnKind::Str}, {"TRTSDT", ColumnKind::Date}});
  const std::vector<const ColumnTable*> tables{&dm};
  FakeRowsAnalysis analysis;
  // The fake's answer is fixed and has AGE where this table has TRTSDT. That does no harm here,
  // since the checks look at what went into the analysis.
  analysis.answer = subjects();
  ASSERT_TRUE(plan_dataset(specification, tables, 0, analysis).has_value());
  EXPECT_EQ(analysis.table_count, 1u);
  // Stops the test before schemas[0] is read from an empty list.
  ASSERT_EQ(analysis.schemas.size(), 1u);
  const TableSchema& schema = analysis.schemas[0];
  EXPECT_EQ(schema.names, (std::vector<std::string>{"USUBJID", "TRTSDT"}));
  // One code for each column in table order: Str is 0 and Date is 3.
  EXPECT_EQ(schema.types, (std::vector<std::uint8_t>{0, 3}));
  EXPECT_EQ(schema.declared, (std::vector<std::uint8_t>{1, 1}));
  EXPECT_TRUE(schema.closed);

  // No inputs and no tables are equal counts, so planning passes the count check and goes on to a
  // plan from the same fake answer.
  Specification no_inputs;
  EXPECT_EQ(outcome_text(plan_dataset(no_inputs, {}, 0, analysis)), "plan");
}

}  // namespace
}  // namespace quelt::resolved

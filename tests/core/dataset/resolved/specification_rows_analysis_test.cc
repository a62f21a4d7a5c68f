/*
 * Plans small specifications over an input named DM and compares the outcome, as text, with what
 * the case expects. Both helpers take the same route: decode the text, check the order of
 * intermediates, run the verification sets, build the analysis from those two results and hand it
 * to plan_dataset. One helper stops once a plan exists and needs no records; the other lowers the
 * plan to an engine view and runs it over three subjects. A stage that refuses ends the helper
 * with a string of its own, so a failed comparison shows how far planning got.
 */
#include "core/dataset/resolved/specification_rows_analysis.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/calls/labelled_entry.h"
#include "core/column_table/column_table.h"
#include "core/dataset/resolved/engine_plan_view.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/specification/checks/verification_set.h"
#include "core/specification/intermediates/intermediate_order.h"
#include "core/specification_run/specification_binding.h"
#include "support/front_end_report.h"
#include "support/intermediate_fakes.h"
#include "support/specification_execution.h"

namespace quelt::resolved {
namespace {

// Builds a table that has columns of the given kinds but no rows, which is enough where a test
// plans and never runs. One column is made for each field, in field order, so the two lists stay
// parallel.
ColumnTable planning_table(std::vector<ColumnField> fields) {
  std::vector<SharedColumn> columns;
  for (const ColumnField& field : fields) {
    columns.push_back(std::make_shared<const TableColumn>(field.kind));
  }
  // The fields are moved away here, so the loop that reads their kinds has to come before this
  // call.
  auto table = new_column_table(std::move(fields), std::move(columns), 0);
  EXPECT_TRUE(table.has_value());
  return std::move(*table);
}

// The outcome of planning the specification over DM (USUBJID, AGE) with
// the production row analysis: "plan", or the failure's record.
std::string planned_over_dm(std::string_view columns) {
  const Specification specification = testing::decode_specification_text(
      std::string("quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\nbase: DM\n"
                  "input:\n  DM: {path: dm.csv}\ncolumns:\n") +
      std::string(columns));
  testing::PassingSubtreeServices subtree_services;
  const SubtreeCheckContext subtree =
      testing::passing_subtree_context(subtree_services, specification);
  std::vector<LabelledEntry> details;
  const std::vector<std::string> names = {"DM"};
  auto plans = check_intermediate_order(specification, names,
                                        IntermediateOrderContext{subtree, nullptr}, details);
  if (!plans) return "intermediates refused";
  auto sets = run_verification_sets(specification, nullptr);
  if (!sets) return "verifications refused";
  // The analysis is built from the results of both earlier checks, so each is tested for failure
  // before it is dereferenced here.
  const SpecificationRowsAnalysis analysis(*plans, *sets);
  const ColumnTable dm = planning_table({{"USUBJID", ColumnKind::Str}, {"AGE", ColumnKind::Int}});
  // The list holds a bare pointer to dm, so the table has to stay alive until plan_dataset has
  // returned.
  const std::vector<const ColumnTable*> tables{&dm};
  auto plan = plan_dataset(specification, tables, 0, analysis);
  return plan ? "plan" : record_text(plan.error());
}

TEST(SpecificationRowsAnalysis, PlansTheRowsTheAnalysisBindsOrFailsWithItsFindings) {
  struct Case {
    const char* shows;
    const char* columns;
    const char* outcome;
  };
  // The table offers USUBJID and AGE. The second case asks for DM.WEIGHT, so planning fails with
  // one lookup finding at the AGE column's derivation. The whole record is compared, so a change
  // to its printed form breaks this case too.
  const Case cases[] = {
      {"columns read from the decoded base input",
       "  - {name: USUBJID, derivation: DM.USUBJID}\n"
       "  - {name: AGE, type: int, derivation: DM.AGE}\n",
       "plan"},
      {"a column read from no column of the decoded input",
       "  - {name: USUBJID, derivation: DM.USUBJID}\n"
       "  - {name: AGE, type: int, derivation: DM.WEIGHT}\n",
       R"(Invalid([Lookup(LookupFinding(Diagnostic { code: LookupValueReference, spec_paths: ["columns.AGE.derivation.source"], context: {"identifier": String("DM.WEIGHT")}, source_span: None, operand_route: None }))]))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(planned_over_dm(c.columns), c.outcome);
  }
}

// The specification planned over DM by the production row analysis, its
// plan run whole and in chunks; a refusal answers "refused: ".
std::string run_planned_over_dm(std::string_view verifications) {
  // The caller's text lands directly after AGE's derivation, which is why AGE is written in block
  // form. A fragment indented by four spaces continues the AGE column, while one that starts at
  // the margin opens the specification's own verifications list.
  const Specification specification = testing::decode_specification_text(
      std::string("quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\nbase: DM\n"
                  "input:\n  DM: {path: dm.csv}\ncolumns:\n"
                  "  - {name: USUBJID, derivation: DM.USUBJID}\n"
                  "  - name: AGE\n    type: int\n    derivation: DM.AGE\n") +
      std::string(verifications));
  testing::PassingSubtreeServices subtree_services;
  const SubtreeCheckContext subtree =
      testing::passing_subtree_context(subtree_services, specification);
  std::vector<LabelledEntry> details;
  const std::vector<std::string> names = {"DM"};
  auto plans = check_intermediate_order(specification, names,
                                        IntermediateOrderContext{subtree, nullptr}, details);
  if (!plans) return "refused: intermediates";
  auto sets = run_verification_sets(specification, nullptr);
  if (!sets) return "refused: verifications";
  const SpecificationRowsAnalysis analysis(*plans, *sets);
  // Cells are listed by column, not by row: the second cell of both lists belongs to S2, whose age
  // is 17.
  const std::vector<testing::InputRows> inputs = {testing::InputRows{
      "DM",
      {{"USUBJID", ColumnType::Str}, {"AGE", ColumnType::Int}},
      {{OwnedCell(std::string("S1")), OwnedCell(std::string("S2")), OwnedCell(std::string("S3"))},
       {OwnedCell(std::int64_t{34}), OwnedCell(std::int64_t{17}), OwnedCell(std::int64_t{51})}}}};
  // Planning and running use the same records, so the column kinds the plan was made for are those
  // the run meets.
  const ColumnTable dm = testing::column_table_of(inputs.front());
  const std::vector<const ColumnTable*> tables{&dm};
  auto plan = plan_dataset(specification, tables, 0, analysis);
  if (!plan) return "refused: " + record_text(plan.error());
  // The plan is moved into shared ownership here, so its error has to be read before this line and
  // the local plan is not used after it.
  auto view = EnginePlanView::lower(std::make_shared<const ResolvedPlan>(*std::move(plan)));
  if (!view) return "refused: " + record_text(view.error());
  return testing::run_plan_every_way(*view, inputs);
}

// A run plans the specification's declared verifications with its rows: a
// check that passes leaves the rows with its finding counted, one that fails
// ends the run, whole and in chunks alike.
TEST(SpecificationRowsAnalysis, PlansTheDeclaredVerifications) {
  struct Case {
    const char* shows;
    const char* verifications;
    const char* outcome;
  };
  // The lowest age, 17, decides the cases. It lies within 0 to 120 and above 10, so the first case
  // passes, and its count of 2 is one finding per check, not one per row. Against a bound of 18
  // the same age fails, whether the bound stands in the dataset assert or in the column's range,
  // and both give the same text without any rows.
  const Case cases[] = {
      {"a column check and a dataset assert that pass",
       "    verifications: [{range: {min: 0, max: 120}}]\n"
       "verifications:\n  - assert: {require: \"AGE > 10\"}\n",
       "USUBJID AGE\nS1 34\nS2 17\nS3 51\nfindings 2\n"},
      {"a dataset assert that fails", "verifications:\n  - assert: {require: \"AGE > 18\"}\n",
       "failed: failure 20\nfindings 0\n"},
      {"a column check that fails", "    verifications: [{range: {min: 18}}]\n",
       "failed: failure 20\nfindings 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(run_planned_over_dm(c.verifications), c.outcome);
  }
}

}  // namespace
}  // namespace quelt::resolved

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/dataset/check_kind.h"
#include "core/dataset/resolved/plan_builder.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "support/analyzed_declaration_builder.h"
#include "support/row_analysis_report.h"

namespace quelt::resolved {
namespace {

using testing::DeclarationBuilder;
using testing::derive;
namespace bound = testing::bound;

ResolvedPlan build_binding_plan(const DeclarationBuilder& declaration) {
  auto plan = build_plan_regions(declaration.build());
  if (!plan.has_value()) {
    ADD_FAILURE() << record_text(plan.error());
    return {};
  }
  return std::move(*plan);
}

std::vector<std::uint32_t> served(const BindingEntry& binding) {
  std::vector<std::uint32_t> ids;
  for (const TemplateId id : binding.templates) ids.push_back(id.value);
  return ids;
}

// Templates 0 and 1 over the own source, 2 over input DM.
DeclarationBuilder two_drivers() {
  DeclarationBuilder b;
  b.input("DM").columns({"A", "B", "C"});
  b.row_template(0, {derive(0, "A", bound::literal("a", OwnedCell{}))});
  b.row_template(0);
  b.driven_template(4, 1, 0);
  return b;
}

TEST(PlanBindings, ColumnDerivationGroupsByScope) {
  struct Case {
    const char* shows;
    std::vector<std::uint64_t> templates;
    bool uniform;
    std::vector<std::vector<std::uint32_t>> bindings;
  };
  const Case cases[] = {
      {"equal scope keys share one binding", {0, 1}, false, {{0, 1}}},
      {"different driver sources split, in listed order", {2, 0, 1}, false, {{2}, {0, 1}}},
      {"a uniform derivation serves every template at once", {2, 0, 1}, true, {{2, 0, 1}}},
      {"no templates: one binding serving none", {}, false, {{}}},
  };
  for (const Case& c : cases) {
    DeclarationBuilder b = two_drivers();
    b.column_derivation(1, "B", bound::literal("b", OwnedCell{}), c.templates, c.uniform);
    const ResolvedPlan plan = build_binding_plan(b);
    const U32Range range = plan.column_bindings(ColumnId{1});
    ASSERT_EQ(range.size(), c.bindings.size()) << c.shows;
    for (std::uint32_t i = 0; i < range.size(); ++i) {
      const BindingEntry& binding = plan.binding(BindingId{range.first + i});
      EXPECT_EQ(served(binding), c.bindings[i]) << c.shows;
      EXPECT_EQ(binding.stage, BindingStage::Column) << c.shows;
      EXPECT_EQ(binding.origin_kind, 1u) << c.shows;
    }
    EXPECT_EQ(plan.region(0).derived_columns, std::vector<ColumnId>{ColumnId{1}}) << c.shows;
    // Column bindings never complete a column in the row phase.
    EXPECT_EQ(plan.column(ColumnId{1}).completion, 1) << c.shows;
  }
}

TEST(PlanBindings, CellMatrixAndCompletion) {
  DeclarationBuilder b = two_drivers();
  // Template 0 derives A itself; the column derivation of A for templates
  // 0 and 2 comes later and takes template 0's cell.
  b.column_derivation(0, "A", bound::literal("a2", OwnedCell{}), {0, 2});
  b.column_derivation(0, "A", bound::literal("a3", OwnedCell{}), {1});
  b.declaration().row_templates[1].derivations.push_back(
      derive(2, "C", bound::literal("c", OwnedCell{})));
  b.declaration().row_templates[2].derivations.push_back(
      derive(2, "C", bound::literal("c", OwnedCell{})));
  b.declaration().row_templates[0].derivations.push_back(
      derive(2, "C", bound::literal("c", OwnedCell{})));
  const ResolvedPlan plan = build_binding_plan(b);
  // Row bindings: t0 A (0), t0 C (1), t1 C (2), t2 C (3); column bindings:
  // A for t0 (4) and t2 (5), then A for t1 (6).
  EXPECT_EQ(plan.cell_binding(TemplateId{0}, ColumnId{0}), BindingId{4});
  EXPECT_EQ(plan.cell_binding(TemplateId{2}, ColumnId{0}), BindingId{5});
  EXPECT_EQ(plan.cell_binding(TemplateId{1}, ColumnId{0}), BindingId{6});
  EXPECT_EQ(plan.cell_binding(TemplateId{1}, ColumnId{1}), std::nullopt);
  EXPECT_EQ(plan.column_bindings(ColumnId{0}), (U32Range{4, 7}));
  // A consecutive repeat of a derived column is listed once.
  EXPECT_EQ(plan.region(0).derived_columns, std::vector<ColumnId>{ColumnId{0}});
  EXPECT_EQ(plan.column(ColumnId{0}).completion, 1);  // every cell is a column binding
  EXPECT_EQ(plan.column(ColumnId{1}).completion, 1);  // no template derives B
  EXPECT_EQ(plan.column(ColumnId{2}).completion, 0);  // every template derives C
  DeclarationBuilder partial = two_drivers();
  const ResolvedPlan some = build_binding_plan(partial);
  EXPECT_EQ(some.column(ColumnId{0}).completion, 2);  // only template 0 derives A
}

// Lab results: A read as text, B converted to a number with a substitute
// for text that does not convert.
std::shared_ptr<const analysed::AnalyzedDeclaration> converted_results() {
  testing::RowAnalysisSetup setup;
  setup.inputs.push_back(binder::InputEntry{"LB", {{"A", 0}, {"ORRES", 0}}});
  auto declaration = testing::analysed_declaration_of(
      "quelt: \"1.0\"\ntype: spec\ndomain: LB\nkeys: [A]\n"
      "input:\n  LB: {path: lb.csv}\nbase: LB\n"
      "columns:\n  - {name: A, derivation: LB.A}\n"
      "  - {name: B, type: int, derivation: {value: LB.ORRES, unconvertible: 0}}\n",
      setup);
  EXPECT_TRUE(declaration.has_value()) << declaration.error();
  if (!declaration) return std::make_shared<const analysed::AnalyzedDeclaration>();
  return *declaration;
}

TEST(PlanBindings, UnconvertibleHandlers) {
  auto built = build_plan_regions(converted_results());
  ASSERT_TRUE(built.has_value()) << record_text(built.error());
  const ResolvedPlan& plan = *built;
  EXPECT_FALSE(plan.binding(BindingId{0}).handler.has_value());
  const BindingEntry& converted = plan.binding(BindingId{1});
  ASSERT_TRUE(converted.handler.has_value());
  EXPECT_EQ(*plan.handler(*converted.handler).name, "columns.B.derivation.unconvertible");
  EXPECT_EQ(plan.handler(*converted.handler).kind, HandlerKind::Unconvertible);
  ASSERT_TRUE(converted.handler_entry.has_value());
  EXPECT_EQ(converted.handler_entry->substitute, OwnedCell{std::int64_t{0}});
  EXPECT_EQ(plan.region(0).handler_ids, std::vector<std::uint32_t>{*converted.handler});

  // A nested region converts only the columns its parent reads: the
  // conversion declared for column B is left out when the parent reads A
  // alone.
  DeclarationBuilder b;
  b.columns({"A", "B"}).unconvertible("B", "d.B.unconvertible", OwnedCell{std::int64_t{0}});
  b.row_template(0, {derive(0, "A", bound::literal("a", OwnedCell{})),
                     derive(1, "B", bound::literal("b", OwnedCell{}))});
  PlanBuilder builder;
  DeclarationBuilder root;
  root.columns({"X"});
  register_plan_region(builder, root.build(), std::nullopt);
  const std::uint64_t positions[] = {0};
  ASSERT_TRUE(nested_region_for(builder, b.build(), 0, positions).has_value());
  ASSERT_TRUE(build_resolved_plan(builder, 0).has_value());
  ASSERT_TRUE(build_resolved_plan(builder, 1).has_value());
  EXPECT_FALSE(builder.plan.binding(BindingId{1}).handler.has_value());
}

TEST(PlanChecks, OrderAndReads) {
  DeclarationBuilder b;
  b.columns({"STUDYID", "USUBJID", "AGE", "SEX"});
  analysed::BoundIntermediate lookup;
  lookup.name = "FIRSTDOSE";
  lookup.verifications.push_back(analysed::IntermediateVerification{
      "first_unique", {0}, {}, 0, VerificationSeverity::Warning});
  b.intermediate(lookup);
  analysed::BoundVerification range;
  range.variant = 12;
  range.references = {2, 3};  // its own column again, then SEX
  b.column_verification(2, "age_range", range, true);
  b.keys({0, 1});
  analysed::BoundVerification rows;
  rows.variant = 1;
  rows.group_by = std::vector<std::uint64_t>{1};
  rows.filter = bound::predicate("AGE > 0", {bound::column_ref(2)});
  rows.condition = bound::predicate("SEX == 'F'", {bound::column_ref(3)});
  b.dataset_verification("rows_per_subject", rows);
  analysed::BoundVerification assertion;
  assertion.variant = 18;
  assertion.required = bound::predicate("AGE < 120", {bound::column_ref(2)});
  b.dataset_verification("plausible_age", assertion, true);
  const ResolvedPlan plan = build_binding_plan(b);

  struct Expected {
    std::string name;
    PlanCheckKind kind;
    CheckOrigin origin;
    std::uint32_t origin_id;
    std::vector<std::uint32_t> reads;
    std::size_t nodes;
    CheckSeverity severity;
    std::uint32_t position;
  };
  const Expected expected[] = {
      {"first_unique",
       PlanCheckKind::IntermediateUnique,
       CheckOrigin::Intermediate,
       0,
       {},
       0,
       CheckSeverity::Warning,
       0},
      {"age_range",
       PlanCheckKind::Range,
       CheckOrigin::Column,
       2,
       {2, 3},
       0,
       CheckSeverity::Warning,
       0},
      {"keys[0]",
       PlanCheckKind::KeyColumn,
       CheckOrigin::OutputKeys,
       0,
       {0},
       0,
       CheckSeverity::Error,
       0},
      {"keys[1]",
       PlanCheckKind::KeyColumn,
       CheckOrigin::OutputKeys,
       0,
       {1},
       0,
       CheckSeverity::Error,
       1},
      {"keys",
       PlanCheckKind::WholeKey,
       CheckOrigin::OutputKeys,
       0,
       {0, 1},
       0,
       CheckSeverity::Error,
       0},
      {"rows_per_subject",
       PlanCheckKind::RowCount,
       CheckOrigin::Dataset,
       0,
       {1},
       2,
       CheckSeverity::Error,
       0},
      {"plausible_age",
       PlanCheckKind::Assert,
       CheckOrigin::Dataset,
       0,
       {},
       1,
       CheckSeverity::Warning,
       1},
  };
  ASSERT_EQ(plan.checks.size(), std::size(expected));
  for (std::uint32_t id = 0; id < plan.checks.size(); ++id) {
    const CheckEntry& check = plan.check(CheckId{id});
    const Expected& want = expected[id];
    EXPECT_EQ(*check.name, want.name);
    EXPECT_EQ(check.kind, want.kind) << want.name;
    EXPECT_EQ(check.origin, want.origin) << want.name;
    EXPECT_EQ(check.origin_id, want.origin_id) << want.name;
    std::vector<std::uint32_t> reads;
    for (const PlanRead& read : plan.check_reads(CheckId{id})) reads.push_back(read.first);
    EXPECT_EQ(reads, want.reads) << want.name;
    EXPECT_EQ(check.predicate_nodes.size(), want.nodes) << want.name;
    EXPECT_EQ(check.severity, want.severity) << want.name;
    EXPECT_EQ(check.position, want.position) << want.name;
    EXPECT_EQ(check.evaluation_step, -1) << want.name;
  }
  // The row count's filter is lowered before its condition.
  const CheckEntry& counted = plan.check(CheckId{5});
  EXPECT_EQ(plan.node(counted.predicate_nodes[0]).label, "AGE > 0");
  EXPECT_EQ(plan.node(counted.predicate_nodes[1]).label, "SEX == 'F'");
}

TEST(PlanChecks, KindTable) {
  for (std::uint8_t kind = 0; kind < kPlanCheckKindCount; ++kind) {
    EXPECT_EQ(static_cast<std::uint8_t>(check_kind_info(static_cast<PlanCheckKind>(kind)).kind),
              kind);
  }
  EXPECT_EQ(check_kind_of_verification(0), PlanCheckKind::RowCount);
  EXPECT_EQ(check_kind_of_verification(1), PlanCheckKind::RowCount);
  EXPECT_EQ(check_kind_of_verification(2), PlanCheckKind::NotMissing);
  EXPECT_EQ(check_kind_of_verification(18), PlanCheckKind::Assert);
  EXPECT_EQ(check_kind_of_verification(20), PlanCheckKind::Unique);
  EXPECT_EQ(check_kind_of_verification(21), PlanCheckKind::AllOrNone);
  // Checks over rows together are dataset checks wherever they are placed.
  for (const PlanCheckKind kind : {PlanCheckKind::Unique, PlanCheckKind::AllOrNone,
                                   PlanCheckKind::RowCount, PlanCheckKind::RowCountIntegerBounds,
                                   PlanCheckKind::RowCountTextBounds, PlanCheckKind::WholeKey}) {
    EXPECT_TRUE(whole_dataset_check(kind)) << int(kind);
  }
  for (const PlanCheckKind kind :
       {PlanCheckKind::Assert, PlanCheckKind::Range, PlanCheckKind::Matches}) {
    EXPECT_FALSE(whole_dataset_check(kind)) << int(kind);
  }
}

}  // namespace
}  // namespace quelt::resolved

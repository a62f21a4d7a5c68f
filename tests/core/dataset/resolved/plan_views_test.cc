#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/specification.h"
#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/dataset/resolved/plan_views.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/dataset/resolved/stage_schedule.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "support/analyzed_declaration_builder.h"
#include "support/relation_declarations.h"
#include "support/row_analysis_report.h"

namespace quelt::resolved {
namespace {

using analysed::NodeKind;
using testing::DeclarationBuilder;
using testing::derive;
namespace bound = testing::bound;
namespace relations = testing::relations;

using Keys = std::optional<std::vector<std::uint64_t>>;

ResolvedPlan views_plan(std::shared_ptr<const analysed::AnalyzedDeclaration> declaration);
ResolvedPlan views_plan(const DeclarationBuilder& declaration) {
  return views_plan(declaration.build());
}

std::string stage_text(const std::optional<RowStage>& stage) {
  return stage.has_value() ? record_text(*stage) : "ready";
}

std::vector<analysed::Field> fields(std::size_t count) {
  std::vector<analysed::Field> made;
  for (std::size_t index = 0; index < count; ++index) {
    made.push_back(analysed::Field{"F" + std::to_string(index), ColumnType::Str});
  }
  return made;
}

// A template grouped by driver fields {2, 5} and an ODM item of the own
// source identified as `identity` says.
DeclarationBuilder grouped_odm_declaration(analysed::OdmRecordIdentity identity,
                                           std::vector<std::uint64_t> coordinates = {}) {
  DeclarationBuilder b;
  b.own_fields(fields(9)).columns({"F2", "SPEC"}, {0, 0});
  analysed::OdmItemRead item;
  item.source = analysed::OdmItemSource::OwnSource;
  item.name = "ODM.SPEC";
  item.identity = identity;
  item.coordinates = std::move(coordinates);
  b.row_template(1,
                 {derive(0, "F2", bound::source_field("F2", 2)),
                  derive(1, "SPEC", relations::odm_node("lb.SPEC.derivation", item))},
                 {2, 5});
  b.last_template_naming(analysed::TemplateNaming{"by_visit", {}});
  return b;
}

// The subjects' visits, one row template over SV keyed by USUBJID and
// VISIT, as the row analysis declares them; the same with its keys
// dropped, which no specification writes (a specification declares at
// least one key).
std::shared_ptr<const analysed::AnalyzedDeclaration> visit_declaration(bool keyed) {
  testing::RowAnalysisSetup setup;
  setup.inputs.push_back(binder::InputEntry{"SV", {{"STUDYID", 0}, {"USUBJID", 0}, {"VISIT", 0}}});
  auto declaration = testing::analysed_declaration_of(
      "quelt: \"1.0\"\ntype: spec\ndomain: SV\nkeys: [USUBJID, VISIT]\n"
      "input:\n  SV: {path: sv.csv}\nbase: SV\n"
      "rows:\n  - id: visits\n    dataset: SV\n"
      "    derivations: {USUBJID: SV.USUBJID, VISIT: SV.VISIT}\n"
      "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
      "  - {name: VISIT, derivation: VISIT}\n",
      setup);
  EXPECT_TRUE(declaration.has_value()) << declaration.error();
  if (!declaration) return std::make_shared<const analysed::AnalyzedDeclaration>();
  if (keyed) return *declaration;
  auto unkeyed = std::make_shared<analysed::AnalyzedDeclaration>(**declaration);
  unkeyed->keys.clear();
  return unkeyed;
}

ResolvedPlan views_plan(std::shared_ptr<const analysed::AnalyzedDeclaration> declaration) {
  auto plan = schedule_resolved_plan(std::move(declaration));
  if (!plan.has_value()) {
    ADD_FAILURE() << record_text(plan.error());
    return {};
  }
  return std::move(*plan);
}

TEST(PlanViews, PartitionKeys) {
  const auto keyed = visit_declaration(true);
  const auto unkeyed = visit_declaration(false);

  struct Case {
    const char* shows;
    std::shared_ptr<const analysed::AnalyzedDeclaration> declaration;
    std::uint64_t key_count;
    Keys keys;
  };
  const Case cases[] = {
      {"no output keys with n > 0", unkeyed, 1, std::nullopt},
      {"no step record with n = 0: any cut", unkeyed, 0, std::vector<std::uint64_t>{}},
      {"the first key column's slot", keyed, 1, std::vector<std::uint64_t>{1}},
      {"n beyond the keys takes them all", keyed, 5, std::vector<std::uint64_t>{1, 2}},
      {"grouping and the standard identity intersect in the grouping's order",
       grouped_odm_declaration(analysed::OdmRecordIdentity::StandardIdentity).build(), 0,
       std::vector<std::uint64_t>{2, 5}},
      {"records without a shared field",
       grouped_odm_declaration(analysed::OdmRecordIdentity::Coordinates, {3}).build(), 0,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(partition_keys(views_plan(c.declaration), c.key_count), c.keys);
  }
}

TEST(PlanViews, PartitionCheck) {
  DeclarationBuilder self_verified;
  self_verified.own_fields(fields(1)).columns({"USUBJID"}, {0});
  analysed::BoundIntermediate prior;
  prior.name = "PRIOR";
  prior.dataset_form = RelationSourceKind::SelfRows;
  prior.key = {relations::column_term(0, 0)};
  prior.verifications = {analysed::IntermediateVerification{
      "prior_unique", {0}, {}, 0, VerificationSeverity::Error}};
  self_verified.intermediate(prior);
  self_verified.row_template(0, {derive(0, "USUBJID", bound::source_field("F0", 0))});

  // Subject records keyed by USUBJID and DMSEQ, with the dataset
  // verification that USUBJID alone is unique (its check follows the
  // columns' type checks).
  testing::RowAnalysisSetup setup;
  setup.inputs.push_back(binder::InputEntry{"DM", {{"USUBJID", 0}, {"DMSEQ", 1}}});
  setup.compile_verifications = true;
  const auto subjects = [&](std::string_view declarations) {
    return testing::analysed_declaration_of(
        "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID, DMSEQ]\n"
        "input:\n  DM: {path: dm.csv}\nbase: DM\n" +
            std::string(declarations) +
            "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
            "  - {name: DMSEQ, type: int, derivation: DM.DMSEQ}\n",
        setup);
  };
  auto unique = subjects("verifications:\n  - unique: {id: unique_subjects, columns: [USUBJID]}\n");
  ASSERT_TRUE(unique.has_value()) << unique.error();

  struct Case {
    const char* shows;
    std::shared_ptr<const analysed::AnalyzedDeclaration> declaration;
    std::uint64_t key_count;
    const char* answer;
    const char* label;
  };
  const Case cases[] = {
      {"shared fields: ready",
       grouped_odm_declaration(analysed::OdmRecordIdentity::StandardIdentity).build(), 0, "ready",
       ""},
      {"disjoint records: the second one's step",
       grouped_odm_declaration(analysed::OdmRecordIdentity::Coordinates, {3}).build(), 0,
       "Row(BindingId(1))", "SPEC"},
      {"verifications over the output rows", self_verified.build(), 0,
       "VerifyIntermediates { self_rows: true }", "PRIOR"},
      {"a uniqueness check over the whole dataset", *unique, 0, "Checks(CheckId(3))",
       "unique_subjects"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    const ResolvedPlan plan = views_plan(c.declaration);
    const std::optional<RowStage> answer = partition_check(plan, c.key_count);
    EXPECT_EQ(stage_text(answer), c.answer);
    if (answer.has_value()) {
      EXPECT_EQ(stage_label(plan, *answer), c.label);
    }
  }
}

TEST(PlanViews, StageLabelsAndNodes) {
  DeclarationBuilder b = grouped_odm_declaration(analysed::OdmRecordIdentity::StandardIdentity);
  b.last_template_filter(bound::predicate("F0 != ''", {bound::operand_ref(0)}));
  b.input("DM", fields(3));
  b.driven_template(4, 1, 0,
                    {derive(0, "F2", bound::source_field("DM.F2", 2)),
                     derive(1, "SPEC", bound::source_field("DM.F1", 1))});
  b.column_derivation(1, "SPEC", bound::literal("spec", OwnedCell{std::string("BLOOD")}), {0, 1});
  const ResolvedPlan plan = views_plan(b);

  struct Case {
    RowStage stage;
    const char* label;
  };
  const Case cases[] = {
      {row_stage::KeyGrain{}, "keys"},
      {row_stage::Driver{TemplateId{0}}, "rows.by_visit.group_by"},
      {row_stage::Driver{TemplateId{1}}, ""},
      {row_stage::Row{BindingId{0}}, "F2"},
      {row_stage::Filter{TemplateId{0}}, "F0 != ''"},
      {row_stage::Filter{TemplateId{1}}, ""},
      {row_stage::Column{ColumnId{1}}, "SPEC"},
      {row_stage::Order{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(record_text(c.stage));
    EXPECT_EQ(stage_label(plan, c.stage), c.label);
  }
  // The column derivation serves two templates of different drivers: two
  // bindings over one root node, evaluated once.
  const U32Range bindings = plan.column_bindings(ColumnId{1});
  ASSERT_EQ(bindings.size(), 2u);
  EXPECT_EQ(stage_nodes(plan, row_stage::Column{ColumnId{1}}),
            std::vector<std::uint32_t>{plan.binding(BindingId{bindings.first}).root_node});
}

}  // namespace
}  // namespace quelt::resolved

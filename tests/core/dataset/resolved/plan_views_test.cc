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
#include "support/row_analysis_report.h"
#include "support/specified_declaration.h"

namespace quelt::resolved {
namespace {

using testing::changed;
using testing::Declaration;

using Keys = std::optional<std::vector<std::uint64_t>>;

std::string stage_text(const std::optional<RowStage>& stage) {
  return stage.has_value() ? record_text(*stage) : "ready";
}

// A template grouped by driver fields {2, 5} of SRC, filtered on its group
// key, with an ODM item of SRC identified by the standard record identity;
// `more_rows` adds templates, and `spec` is the column SPEC's derivation.
Declaration grouped_odm_declaration(std::string_view more_rows = "",
                                    std::string_view spec = "SPEC") {
  return testing::declaration_of(
      "quelt: \"1.0\"\ntype: spec\ndomain: LB\nkeys: [F2]\n"
      "input:\n  SRC: {path: src.csv, types: {F0: str, F1: str, F2: str, F3: str, F4: str, F5: "
      "str}}\n  DM: {path: dm.csv, types: {F0: str, F1: str, F2: str}}\nbase: SRC\n"
      "rows:\n  - id: by_visit\n    dataset: SRC\n    group_by: [SRC.F2, SRC.F5]\n"
      "    filter: \"F2 <> ''\"\n"
      "    derivations: {F2: SRC.F2, SPEC: {odm: {item: SRC.SPEC}}}\n" +
      std::string(more_rows) +
      "columns:\n  - {name: F2, derivation: F2}\n  - {name: SPEC, derivation: " +
      std::string(spec) + "}\n");
}

// The ODM item read as one of the own source and identified as `identity`
// says. The analysis reads an item of the base input through that input,
// which the partitions do not cut, and identifies it by the standard
// record identity.
Declaration own_odm_declaration(analysed::OdmRecordIdentity identity,
                                std::vector<std::uint64_t> coordinates = {}) {
  return changed(grouped_odm_declaration(), [&](analysed::AnalyzedDeclaration& declaration) {
    analysed::TemplateDerivation& spec = declaration.row_templates[0].derivations[1];
    auto node = testing::node_copy(spec.expression);
    auto& item = std::get<analysed::node::OdmItem>(node->payload);
    auto read = std::make_shared<analysed::OdmItemRead>(*item.read);
    read->source = analysed::OdmItemSource::OwnSource;
    read->identity = identity;
    read->coordinates = coordinates;
    item.read = std::move(read);
    spec.expression = std::move(node);
  });
}

// The subjects' visits, one row template over SV keyed by USUBJID and
// VISIT, with `intermediates`, as the row analysis declares them; the same
// with its keys
// dropped, which no specification writes (a specification declares at
// least one key).
std::shared_ptr<const analysed::AnalyzedDeclaration> visit_declaration(
    bool keyed, std::string_view intermediates = "") {
  testing::RowAnalysisSetup setup;
  setup.inputs.push_back(binder::InputEntry{"SV", {{"STUDYID", 0}, {"USUBJID", 0}, {"VISIT", 0}}});
  auto declaration = testing::analysed_declaration_of(
      "quelt: \"1.0\"\ntype: spec\ndomain: SV\nkeys: [USUBJID, VISIT]\n"
      "input:\n  SV: {path: sv.csv}\nbase: SV\n" +
          std::string(intermediates) +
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

ResolvedPlan views_plan(const Declaration& declaration) {
  auto plan = schedule_resolved_plan(declaration);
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
       own_odm_declaration(analysed::OdmRecordIdentity::StandardIdentity), 0,
       std::vector<std::uint64_t>{2, 5}},
      {"records without a shared field",
       own_odm_declaration(analysed::OdmRecordIdentity::Coordinates, {3}), 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(partition_keys(views_plan(c.declaration), c.key_count), c.keys);
  }
}

TEST(PlanViews, PartitionCheck) {
  // The visits with a lookup of the output rows whose subjects must be
  // unique.
  const Declaration self_verified =
      visit_declaration(true,
                        "intermediates:\n  - id: PRIOR\n    dataset: SELF\n    key: [USUBJID]\n"
                        "    verifications: [{unique: {id: prior_unique, columns: [USUBJID]}}]\n");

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
      {"shared fields: ready", own_odm_declaration(analysed::OdmRecordIdentity::StandardIdentity),
       0, "ready", ""},
      {"disjoint records: the second one's step",
       own_odm_declaration(analysed::OdmRecordIdentity::Coordinates, {3}), 0, "Row(BindingId(1))",
       "SPEC"},
      {"verifications over the output rows", self_verified, 0,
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
  // DM's rows take the column's own SPEC; the derivation bound for them
  // also serves the grouped rows here: one root node for two drivers,
  // which the analysis binds once per driver.
  const ResolvedPlan plan = views_plan(changed(
      grouped_odm_declaration("  - id: subjects\n    dataset: DM\n    derivations: {F2: DM.F2}\n",
                              "\"'BLOOD'\""),
      [](analysed::AnalyzedDeclaration& declaration) {
        ASSERT_EQ(declaration.column_derivations.size(), 1u);
        declaration.column_derivations[0].templates = {0, 1};
      }));

  struct Case {
    RowStage stage;
    const char* label;
  };
  const Case cases[] = {
      {row_stage::KeyGrain{}, "keys"},
      {row_stage::Driver{TemplateId{0}}, "rows.by_visit.group_by"},
      {row_stage::Driver{TemplateId{1}}, "rows.subjects"},
      {row_stage::Row{BindingId{0}}, "F2"},
      {row_stage::Filter{TemplateId{0}}, "rows.by_visit.filter"},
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

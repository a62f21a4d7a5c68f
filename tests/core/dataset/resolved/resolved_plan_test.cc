#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/dataset/resolved/plan_builder.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/internal_error.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "support/row_analysis_report.h"

namespace quelt::resolved {
namespace {

TEST(ResolvedPlan, PackedStages) {
  const RowStage stages[] = {row_stage::Admit{},
                             row_stage::VerifyIntermediates{true},
                             row_stage::Driver{TemplateId{7}},
                             row_stage::Checks{CheckId{3}},
                             row_stage::Column{ColumnId{0xFFFFFFFFu}},
                             row_stage::Order{}};
  for (const RowStage& stage : stages) {
    EXPECT_EQ(unpack_row_stage(pack_row_stage(stage)), stage) << record_text(stage);
  }
  EXPECT_EQ(pack_row_stage(row_stage::VerifyIntermediates{false}), 1u);
  EXPECT_EQ(pack_row_stage(row_stage::VerifyIntermediates{true}), 257u);
  EXPECT_FALSE(same_step(1, 257));
  EXPECT_FALSE(same_step(pack_row_stage(row_stage::Checks{CheckId{2}}),
                         pack_row_stage(row_stage::Checks{CheckId{3}})));
  // Stages without an id compare by discriminant, whatever the other bits.
  EXPECT_TRUE(same_step(12, 12 | (std::uint64_t{5} << 32)));
  EXPECT_FALSE(same_step(pack_row_stage(row_stage::Row{BindingId{1}}),
                         pack_row_stage(row_stage::Window{BindingId{1}})));
  EXPECT_THROW(unpack_row_stage(14), InternalError);
}

// Subjects of DM and their events in AE, keyed by USUBJID and B: template
// 0 over the subjects, template 1 driven by the intermediate AES over AE's
// records, template 2 by AE itself. The pair PAIR of DM and AE makes a
// nested region (columns 3 to 5, template 3).
TEST(ResolvedPlan, Accessors) {
  testing::RowAnalysisSetup setup;
  setup.inputs = {{"DM", {{"USUBJID", 0}}}, {"AE", {{"USUBJID", 0}, {"AESEQ", 1}}}};
  auto declaration = testing::analysed_declaration_of(
      "quelt: \"1.0\"\ntype: spec\ndomain: ADX\nkeys: [USUBJID, B]\n"
      "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
      "  AE: {path: ae.csv, key: [USUBJID, AESEQ]}\nbase: DM\n"
      "intermediates:\n  - {id: PAIR, dataset: DM, inner_join: AE, key: [USUBJID]}\n"
      "  - {id: AES, dataset: AE}\n"
      "rows:\n  - id: subjects\n    derivations: {USUBJID: DM.USUBJID, A: \"'s'\"}\n"
      "  - id: firsts\n    dataset: AES\n    derivations: {USUBJID: AES.USUBJID, B: \"'f'\"}\n"
      "  - id: events\n    dataset: AE\n    derivations: {USUBJID: AE.USUBJID, B: \"'e'\"}\n"
      "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
      "  - {name: A, derivation: \"'a'\"}\n  - {name: B, derivation: \"'b'\"}\n",
      setup);
  ASSERT_TRUE(declaration.has_value()) << declaration.error();
  auto built = build_plan_regions(*declaration);
  ASSERT_TRUE(built.has_value()) << record_text(built.error());
  const ResolvedPlan& plan = *built;
  ASSERT_EQ(plan.regions.size(), 2u);

  EXPECT_EQ(plan.cell_binding(TemplateId{0}, ColumnId{0}), BindingId{0});
  // B's column derivation serves the template that does not derive it.
  EXPECT_EQ(plan.cell_binding(TemplateId{0}, ColumnId{2}), BindingId{8});
  // Column 3 is the nested region's: never a foreign cell.
  EXPECT_EQ(plan.cell_binding(TemplateId{0}, ColumnId{3}), std::nullopt);
  EXPECT_EQ(plan.cell_binding(TemplateId{3}, ColumnId{0}), std::nullopt);
  EXPECT_EQ(plan.cell_binding(TemplateId{3}, ColumnId{3}), BindingId{9});

  EXPECT_TRUE(plan.drives_from_output_driver(TemplateId{0}));
  // Driven by an intermediate, over the source of the input it reads.
  EXPECT_EQ(plan.row_template(TemplateId{1}).scope.driver_source, 2u);
  EXPECT_FALSE(plan.drives_from_output_driver(TemplateId{1}));
  EXPECT_FALSE(plan.drives_from_output_driver(TemplateId{2}));

  EXPECT_TRUE(plan.is_declared_intermediate(0, 1));
  EXPECT_FALSE(plan.is_declared_intermediate(0, 2));
  EXPECT_FALSE(plan.is_declared_intermediate(0, std::uint64_t{1} << 32));
  EXPECT_EQ(plan.output_pair_relations(), 1u);
  EXPECT_EQ(plan.output_key_positions(), (std::vector<std::uint64_t>{0, 2}));

  EXPECT_THROW(static_cast<void>(plan.node(static_cast<std::uint32_t>(plan.nodes.size()))),
               InternalError);
  EXPECT_THROW(static_cast<void>(plan.region(2)), InternalError);
  EXPECT_THROW(static_cast<void>(plan.check(CheckId{99})), InternalError);
}

}  // namespace
}  // namespace quelt::resolved

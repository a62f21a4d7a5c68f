#include <gtest/gtest.h>

#include <limits>

#include "core/dataset/resolved/plan_builder.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/internal_error.h"
#include "support/analyzed_declaration_builder.h"

namespace quelt::resolved {
namespace {

using testing::DeclarationBuilder;
using testing::derive;
namespace bound = testing::bound;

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

TEST(ResolvedPlan, Accessors) {
  DeclarationBuilder nested;
  nested.columns({"X"}).row_template(0, {derive(0, "X", bound::literal("x", OwnedCell{}))});
  DeclarationBuilder b;
  b.input("DM").columns({"A", "B"}).intermediate("FIRST").intermediate("PAIR");
  b.declaration().intermediates[1].dataset_form = RelationSourceKind::Pair;
  b.row_template(0, {derive(0, "A", bound::literal("a", OwnedCell{}))});
  b.driven_template(3, 0, 0, {}, 0);  // driven by FIRST over the own source
  b.driven_template(4, 1, 0);
  b.keys({1});
  PlanBuilder builder;
  register_plan_region(builder, b.build(), std::nullopt);
  const std::uint64_t parent[] = {0};
  ASSERT_TRUE(nested_region_for(builder, nested.build(), 0, parent).has_value());
  ASSERT_TRUE(build_resolved_plan(builder, 0).has_value());
  ASSERT_TRUE(build_resolved_plan(builder, 1).has_value());
  const ResolvedPlan& plan = builder.plan;

  EXPECT_EQ(plan.cell_binding(TemplateId{0}, ColumnId{0}), BindingId{0});
  EXPECT_EQ(plan.cell_binding(TemplateId{0}, ColumnId{1}), std::nullopt);
  // Column 2 is the nested region's: never a foreign cell.
  EXPECT_EQ(plan.cell_binding(TemplateId{0}, ColumnId{2}), std::nullopt);
  EXPECT_EQ(plan.cell_binding(TemplateId{3}, ColumnId{0}), std::nullopt);
  EXPECT_EQ(plan.cell_binding(TemplateId{3}, ColumnId{2}), BindingId{1});

  EXPECT_TRUE(plan.drives_from_output_driver(TemplateId{0}));
  // Driven by an intermediate, even over the output's own source.
  EXPECT_EQ(plan.row_template(TemplateId{1}).scope.driver_source, 0u);
  EXPECT_FALSE(plan.drives_from_output_driver(TemplateId{1}));
  EXPECT_FALSE(plan.drives_from_output_driver(TemplateId{2}));

  EXPECT_TRUE(plan.is_declared_intermediate(0, 1));
  EXPECT_FALSE(plan.is_declared_intermediate(0, 2));
  EXPECT_FALSE(plan.is_declared_intermediate(0, std::uint64_t{1} << 32));
  EXPECT_EQ(plan.output_pair_relations(), 1u);
  EXPECT_EQ(plan.output_key_positions(), std::vector<std::uint64_t>{1});

  EXPECT_THROW(static_cast<void>(plan.node(static_cast<std::uint32_t>(plan.nodes.size()))),
               InternalError);
  EXPECT_THROW(static_cast<void>(plan.region(2)), InternalError);
  EXPECT_THROW(static_cast<void>(plan.check(CheckId{99})), InternalError);
}

}  // namespace
}  // namespace quelt::resolved

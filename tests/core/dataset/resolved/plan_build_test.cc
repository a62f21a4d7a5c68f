#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "core/dataset/resolved/plan_builder.h"
#include "core/dataset/resolved/read_lowering.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "support/analyzed_declaration_builder.h"
#include "support/plan_dump.h"

namespace quelt::resolved {
namespace {

using analysed::NodeKind;
using testing::DeclarationBuilder;
using testing::derive;
namespace bound = testing::bound;

ResolvedPlan build_ok(const DeclarationBuilder& declaration) {
  auto plan = build_plan_regions(declaration.build());
  if (!plan.has_value()) {
    ADD_FAILURE() << record_text(plan.error());
    return {};
  }
  return std::move(*plan);
}

std::string refusal_of(const DeclarationBuilder& declaration) {
  auto plan = build_plan_regions(declaration.build());
  if (plan.has_value()) return "built";
  return record_text(plan.error());
}

// Three templates of one region: the own source, and two inputs (DM and EX)
// driving their own rows. TRTFL is derived by a column derivation for the
// two input-driven templates, which have different drivers.
DeclarationBuilder three_template_region() {
  DeclarationBuilder b;
  b.own_fields({{"STUDYID", ColumnType::Str},
                {"USUBJID", ColumnType::Str},
                {"AGE", ColumnType::Int},
                {"RFSTDTC", ColumnType::Str}})
      .input("DM", {{"USUBJID", ColumnType::Str}, {"AGE", ColumnType::Int}})
      .input("EX", {{"USUBJID", ColumnType::Str}, {"EXSTDTC", ColumnType::Str}})
      .columns({"STUDYID", "USUBJID", "AGEGR1", "ASTDT", "TRTFL"}, {0, 0, 0, 3, 0});
  const auto agegr = bound::operation(
      NodeKind::Mapping, "adsl.AGEGR1.derivation", {bound::source_field("AGE", 2)},
      [](analysed::node::Operation& op) { op.declares_unmapped = true; }, 2);
  const auto astdt =
      bound::operation(NodeKind::DateText, "adsl.ASTDT.derivation",
                       {bound::source_field("RFSTDTC", 3),
                        bound::literal("not_before", OwnedCell{std::string("2020-01-01")}),
                        bound::literal("not_after", OwnedCell{std::string("2025-12-31")})},
                       [](analysed::node::Operation& op) {
                         op.code = 0;
                         op.declares_not_before = true;
                         op.declares_not_after = true;
                       });
  b.row_template(0, {derive(0, "STUDYID", bound::source_field("STUDYID", 0)),
                     derive(1, "USUBJID", bound::source_field("USUBJID", 1)),
                     derive(2, "AGEGR1", agegr), derive(3, "ASTDT", astdt)});
  const auto usubjid = bound::first_available(
      "adsl.USUBJID.first_available",
      {bound::item_operand("DM.USUBJID", 0), bound::item_column("STUDYID", 0),
       bound::item_node("fallback",
                        bound::literal("fallback", OwnedCell{std::string("UNKNOWN")}))});
  b.driven_template(4, 1, 0, {derive(1, "USUBJID", usubjid)});
  b.last_template_naming(analysed::TemplateNaming{"dm_rows", {{"USUBJID", 0}}});
  b.driven_template(4, 2, 0, {derive(1, "USUBJID", bound::source_field("EX.USUBJID", 0))});
  b.last_template_filter(bound::predicate("EXSTDTC != ''", {bound::operand_ref(1)}));
  const auto trtfl = bound::case_of("adsl.TRTFL.derivation",
                                    {{bound::predicate("AGE >= 18", {bound::column_ref(2)}),
                                      bound::literal("Y", OwnedCell{std::string("Y")})},
                                     {nullptr, bound::literal("N", OwnedCell{std::string("N")})}});
  b.column_derivation(4, "TRTFL", trtfl, {1, 2});
  b.unconvertible("AGEGR1", "adsl.AGEGR1.unconvertible", OwnedCell{});
  b.keys({0, 1}).order(1, SortOrder{});
  analysed::BoundVerification unique;
  unique.variant = 20;
  unique.columns = {0, 1};
  b.dataset_verification("unique_subjects", unique);
  return b;
}

TEST(PlanBuild, ThreeTemplateRegionDump) {
  const ResolvedPlan plan = build_ok(three_template_region());
  EXPECT_EQ(
      testing::dump_resolved_plan(plan),
      R"(region 0 sources [0,3) columns [0,5) templates [0,3) bindings [0,8) intermediates [0,0) cells @0 derived [4] handlers [2]
source 0 (own) fields 4
source 1 DM fields 2
source 2 EX fields 2
column 0 STUDYID kind 0 completion 2 bindings [0,0)
column 1 USUBJID kind 0 completion 0 bindings [0,0)
column 2 AGEGR1 kind 0 completion 2 bindings [0,0)
column 3 ASTDT kind 3 completion 2 bindings [0,0)
column 4 TRTFL kind 0 completion 1 bindings [6,8)
template 0 region 0 source 0 driver 0 grouping none filter 3 name - rows [0,4)
template 1 region 0 source 1 driver 0 grouping none filter 3 name dm_rows rows [4,5)
template 2 region 0 source 2 driver 0 grouping none filter 1:13 name - rows [5,6)
binding 0 stage 0 column 0 STUDYID templates [0] origin 0:0:0 root 0 source 0 unconvertible -
binding 1 stage 0 column 1 USUBJID templates [0] origin 0:0:1 root 1 source 0 unconvertible -
binding 2 stage 0 column 2 AGEGR1 templates [0] origin 0:0:2 root 3 source 0 unconvertible 2
binding 3 stage 0 column 3 ASTDT templates [0] origin 0:0:3 root 7 source 0 unconvertible -
binding 4 stage 0 column 1 USUBJID templates [1] origin 0:1:0 root 11 source 1 unconvertible -
binding 5 stage 0 column 1 USUBJID templates [2] origin 0:2:0 root 12 source 2 unconvertible -
binding 6 stage 2 column 4 TRTFL templates [1] origin 1:0:0 root 17 source 1 unconvertible -
binding 7 stage 2 column 4 TRTFL templates [2] origin 1:0:0 root 17 source 2 unconvertible -
cells 0 1 2 3 - - 4 - - 6 - 5 - - 7
node 0 source_field p3 'STUDYID' reads [1:0/0] operands [] handlers []
node 1 source_field p3 'USUBJID' reads [1:1/0] operands [] handlers []
node 2 source_field p3 'AGE' reads [1:2/0] operands [] handlers []
node 3 mapping p10 'adsl.AGEGR1.derivation' reads [] operands [2:0:0] handlers [0,1]
node 4 source_field p3 'RFSTDTC' reads [1:3/0] operands [] handlers []
node 5 literal p2 'not_before' reads [] operands [] handlers []
node 6 literal p2 'not_after' reads [] operands [] handlers []
node 7 imputation p12 'adsl.ASTDT.derivation' reads [] operands [4:0:0 5:0:1 6:0:1] handlers [3,4]
node 8 source_field p3 'DM.USUBJID' reads [1:0/0] operands [] handlers []
node 9 column p3 'STUDYID' reads [0:0] operands [] handlers []
node 10 literal p2 'fallback' reads [] operands [] handlers []
node 11 first_available p24 'adsl.USUBJID.first_available' reads [] operands [8:3:0 9:3:1 10:3:1] handlers [5]
node 12 source_field p3 'EX.USUBJID' reads [1:0/0] operands [] handlers []
node 13 predicate p9 'EXSTDTC != ''' reads [1:1/0] operands [] handlers []
node 14 predicate p9 'AGE >= 18' reads [0:2] operands [] handlers []
node 15 literal p2 'Y' reads [] operands [] handlers []
node 16 literal p2 'N' reads [] operands [] handlers []
node 17 case p8 'adsl.TRTFL.derivation' reads [] operands [14:1:0 15:2:1 16:2:1] handlers []
handler 0 adsl.AGEGR1.derivation.missing missing
handler 1 adsl.AGEGR1.derivation.unmapped unmapped
handler 2 adsl.AGEGR1.unconvertible unconvertible
handler 3 adsl.ASTDT.derivation.missing missing
handler 4 adsl.ASTDT.derivation.not_after crossed_bounds
handler 5 adsl.USUBJID.first_available.missing missing
check 0 keys[0] kind key_column origin 0:0 position 0 warning 0 reads [0:0] nodes []
check 1 keys[1] kind key_column origin 0:0 position 1 warning 0 reads [0:1] nodes []
check 2 keys kind keys origin 0:0 position 0 warning 0 reads [0:0 0:1] nodes []
check 3 unique_subjects kind unique origin 3:0 position 0 warning 0 reads [0:0 0:1] nodes []
keys 0 1
order 1:0
)");
  // Post order: every operand was appended before the node using it.
  for (std::uint32_t id = 0; id < plan.nodes.size(); ++id) {
    for (const NodeOperand& operand : plan.node_operands(id)) EXPECT_LT(operand.node, id);
  }
}

}  // namespace
}  // namespace quelt::resolved

namespace quelt::resolved {
namespace {

// One refused declaration per refusal text of the build.
TEST(PlanBuild, RefusalTexts) {
  struct Case {
    const char* shows;
    std::function<void(DeclarationBuilder&)> declare;
    const char* refusal;
  };
  const auto one_column = [](DeclarationBuilder& b) { b.columns({"A"}); };
  const Case cases[] = {
      {"a derivation target beyond the columns",
       [&](DeclarationBuilder& b) {
         one_column(b);
         b.row_template(0, {derive(1, "B", bound::literal("B", OwnedCell{}))});
       },
       R"(Unsupported("column outside the output: 1"))"},
      {"a column read beyond the columns",
       [&](DeclarationBuilder& b) {
         one_column(b);
         b.row_template(0, {derive(0, "A", bound::column("A", 1))});
       },
       R"x(Unsupported("column outside the output: 1 (at A)"))x"},
      {"a key beyond the columns",
       [&](DeclarationBuilder& b) {
         one_column(b);
         b.keys({0, 3});
       },
       R"(Unsupported("column outside the output: 3"))"},
      {"an order term beyond the columns",
       [&](DeclarationBuilder& b) {
         one_column(b);
         b.order(2, SortOrder{true, false});
       },
       R"(Unsupported("column outside the output: 2"))"},
      {"a column verification beyond the columns",
       [&](DeclarationBuilder& b) {
         one_column(b);
         analysed::BoundVerification not_missing;
         b.column_verification(1, "nm", not_missing);
       },
       R"(Unsupported("column outside the output: 1"))"},
      {"a column verification referencing a column beyond them",
       [&](DeclarationBuilder& b) {
         one_column(b);
         analysed::BoundVerification range;
         range.variant = 12;
         range.references = {5};
         b.column_verification(0, "range", range);
       },
       R"(Unsupported("column outside the output: 5"))"},
      {"a unique verification over a column beyond them",
       [&](DeclarationBuilder& b) {
         one_column(b);
         analysed::BoundVerification unique;
         unique.variant = 20;
         unique.columns = {0, 4};
         b.dataset_verification("unique", unique);
       },
       R"(Unsupported("column outside the output: 4"))"},
      {"a form-4 template over input 1 without inputs",
       [&](DeclarationBuilder& b) {
         one_column(b);
         b.driven_template(4, 1, 0);
       },
       R"(Unsupported("source outside the plan: 1"))"},
      {"a form-3 template over the intermediate count",
       [&](DeclarationBuilder& b) {
         one_column(b);
         b.intermediate("FIRSTDOSE");
         b.driven_template(3, 0, 0, {}, 1);
       },
       R"(Unsupported("intermediate outside the plan: 1"))"},
      {"a read of an intermediate beyond the region's",
       [&](DeclarationBuilder& b) {
         one_column(b);
         b.row_template(
             0, {derive(0, "A", bound::formula("A", "X.V", {bound::intermediate_ref(0, 1)}))});
       },
       R"x(Unsupported("intermediate outside the plan: 0 (at A)"))x"},
      {"a driver that has a driver of its own",
       [&](DeclarationBuilder& b) {
         one_column(b);
         b.input("DM");
         b.driven_template(4, 1, 4);
       },
       R"(Unsupported("nested row driver"))"},
      {"a column derivation for a template beyond the plan's",
       [&](DeclarationBuilder& b) {
         one_column(b);
         b.row_template(0);
         b.column_derivation(0, "A", bound::literal("A", OwnedCell{}), {0, 1});
       },
       R"(Unsupported("template outside the plan: 1"))"},
      {"a uniform column derivation for a template beyond the plan's",
       [&](DeclarationBuilder& b) {
         one_column(b);
         b.row_template(0);
         b.column_derivation(0, "A", bound::literal("A", OwnedCell{}), {2}, true);
       },
       R"(Unsupported("template outside the plan: 2"))"},
      {"a grouping position of 2^32",
       [&](DeclarationBuilder& b) {
         one_column(b);
         b.row_template(1, {}, {std::uint64_t{1} << 32});
       },
       "Capacity"},
  };
  for (const Case& c : cases) {
    DeclarationBuilder b;
    c.declare(b);
    EXPECT_EQ(refusal_of(b), c.refusal) << c.shows;
  }
}

TEST(PlanBuild, KeyContextOperands) {
  DeclarationBuilder b;
  b.columns({"A", "B"});
  PlanBuilder builder;
  register_plan_region(builder, b.build(), std::nullopt);
  ASSERT_TRUE(build_resolved_plan(builder, 0).has_value());
  const ReadScope scope{builder.declarations[0].get(), 2, 0, 0, 0, 0, 0, true};
  const KeyOperand operands[] = {
      {KeyOperand::Form::Column, 1}, {KeyOperand::Form::Value, 7}, {KeyOperand::Form::Column, 2}};
  const ReadContext key = read_context::Key{operands};
  EXPECT_EQ(lower_operand_read(2, 10, key, 0)->first, 11u);
  const PlanRead value = *lower_operand_read(2, 10, key, 1);
  EXPECT_EQ(value.kind, kValueRead);
  EXPECT_EQ(value.first, 7u);
  EXPECT_EQ(value.second, 10u);
  EXPECT_EQ(record_text(lower_operand_read(2, 10, key, 2).error()),
            R"(Unsupported("column outside the output: 2"))");
  EXPECT_EQ(record_text(lower_operand_read(2, 10, key, 3).error()),
            R"(Unsupported("match operand outside the key: 3"))");
  // A source field read under a key keeps its operand index as its payload.
  const auto id = lower_plan_reads(builder, scope, bound::source_field("K", 1), key);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(builder.plan.node(*id).payload, 4);
  EXPECT_EQ(builder.plan.node(*id).value, 1u);
  EXPECT_EQ(builder.plan.node_reads(*id)[0].first, 7u);
}

TEST(PlanBuild, IntermediateContextSplitsColumnsFromOwnFields) {
  DeclarationBuilder b;
  b.columns({"A", "B", "C"});
  PlanBuilder builder;
  register_plan_region(builder, b.build(), std::nullopt);
  ASSERT_TRUE(build_resolved_plan(builder, 0).has_value());
  const ReadScope scope{builder.declarations[0].get(), 3, 0, 0, 0, 0, 0, true};
  const ReadContext own = read_context::Intermediate{4, 2, 5};
  const auto below = lower_plan_reads(builder, scope, bound::column("B", 1), own);
  const auto above = lower_plan_reads(builder, scope, bound::column("X", 3), own);
  ASSERT_TRUE(below.has_value() && above.has_value());
  const PlanRead column = builder.plan.node_reads(*below)[0];
  EXPECT_EQ(column.kind, kColumnRead);
  EXPECT_EQ(column.first, 1u);
  const PlanRead field = builder.plan.node_reads(*above)[0];
  EXPECT_EQ(field.kind, kFieldRead);
  EXPECT_EQ(field.first, 4u);
  EXPECT_EQ(field.second, 6u);  // 3 - 2 + 5
}

TEST(PlanBuild, RegionShapes) {
  // Kinds past the declared list are undeclared; without templates every
  // column is left uncompleted and the cell block is empty.
  DeclarationBuilder b;
  b.columns({"A", "B", "C"}, {1});
  const ResolvedPlan plan = build_ok(b);
  EXPECT_EQ(plan.column(ColumnId{0}).kind, ColumnType::Int);
  EXPECT_EQ(plan.column(ColumnId{1}).kind, std::nullopt);
  EXPECT_EQ(plan.column(ColumnId{2}).kind, std::nullopt);
  for (const PlanColumn& column : plan.columns) EXPECT_EQ(column.completion, 1);
  EXPECT_TRUE(plan.cells.empty());
  EXPECT_TRUE(plan.region(0).templates.empty());
  EXPECT_EQ(plan.region(0).sources, (U32Range{0, 1}));
  EXPECT_TRUE(plan.output_keys.empty());
  EXPECT_TRUE(plan.order_terms.empty());
  // The whole-key check stands even without keys.
  ASSERT_EQ(plan.checks.size(), 1u);
  EXPECT_EQ(*plan.checks[0].name, "keys");
  EXPECT_TRUE(plan.check_reads(CheckId{0}).empty());
}

TEST(PlanBuild, NestedRegions) {
  DeclarationBuilder nested;
  nested.columns({"X", "Y"}).row_template(0, {derive(1, "Y", bound::literal("Y", OwnedCell{}))});
  const auto shared = nested.build();
  DeclarationBuilder root;
  root.columns({"A"});
  PlanBuilder builder;
  register_plan_region(builder, root.build(), std::nullopt);
  const std::uint64_t positions[] = {1};
  // One declaration met twice makes one region.
  EXPECT_EQ(nested_region_for(builder, shared, 7, positions), 1u);
  EXPECT_EQ(nested_region_for(builder, shared, 9, positions), 1u);
  const std::uint64_t too_far[] = {std::uint64_t{1} << 32};
  EXPECT_EQ(record_text(nested_region_for(builder, nested.build(), 0, too_far).error()),
            "Capacity");
  EXPECT_EQ(builder.plan.regions.size(), 2u);
  ASSERT_TRUE(build_resolved_plan(builder, 0).has_value());
  ASSERT_TRUE(build_resolved_plan(builder, 1).has_value());
  const RegionEntry& region = builder.plan.region(1);
  ASSERT_TRUE(region.parent.has_value());
  EXPECT_EQ(region.parent->columns, std::vector<std::uint32_t>{2});  // position 1 after A
  EXPECT_EQ(region.parent->value, 7u);
  EXPECT_EQ(region.columns, (U32Range{1, 3}));
  EXPECT_EQ(builder.plan.checks.size(), 1u);  // the nested region adds no check

  // A parent column position equal to the nested column count.
  PlanBuilder refused;
  register_plan_region(refused, root.build(), std::nullopt);
  const std::uint64_t outside[] = {2};
  ASSERT_TRUE(nested_region_for(refused, shared, 0, outside).has_value());
  ASSERT_TRUE(build_resolved_plan(refused, 0).has_value());
  EXPECT_EQ(record_text(build_resolved_plan(refused, 1).error()),
            R"(Unsupported("column outside the output: 2"))");
}

}  // namespace
}  // namespace quelt::resolved

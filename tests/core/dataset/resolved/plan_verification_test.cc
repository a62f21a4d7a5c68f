#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/dataset/resolved/plan_verification.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/dataset/resolved/stage_schedule.h"
#include "support/analyzed_declaration_builder.h"
#include "support/relation_declarations.h"

namespace quelt::resolved {
namespace {

using analysed::NodeKind;
using testing::DeclarationBuilder;
using testing::derive;
namespace bound = testing::bound;
namespace relations = testing::relations;

ResolvedPlan scheduled(const DeclarationBuilder& declaration) {
  auto plan = schedule_resolved_plan(declaration.build());
  if (!plan.has_value()) {
    ADD_FAILURE() << record_text(plan.error());
    return {};
  }
  return std::move(*plan);
}

std::string verdict(const ResolvedPlan& plan) {
  auto verified = verify_resolved_plan(plan);
  return verified.has_value() ? "accepted" : record_text(verified.error());
}

// The index in the plan's steps of the first step holding `Stage`.
template <class Stage>
std::size_t first_step(const ResolvedPlan& plan) {
  for (std::size_t index = 0; index < plan.steps.size(); ++index) {
    if (std::holds_alternative<Stage>(plan.steps[index].stage)) return index;
  }
  ADD_FAILURE() << "no such step";
  return 0;
}

// USUBJID and AGE from the own source, TRT through a keyed lookup of EX on
// USUBJID; `trt_first` derives TRT before the key it reads.
DeclarationBuilder lookup_declaration(bool trt_first) {
  DeclarationBuilder b;
  b.own_fields({{"USUBJID", ColumnType::Str}, {"AGE", ColumnType::Int}})
      .input("EX", {{"USUBJID", ColumnType::Str}, {"EXTRT", ColumnType::Str}})
      .columns({"USUBJID", "AGE", "TRT"}, {0, 1, 0});
  analysed::BoundIntermediate exposure;
  exposure.name = "EXPOSURE";
  exposure.dataset_form = RelationSourceKind::Input;
  exposure.input = 0;
  exposure.key = {relations::column_term(0, 0)};
  b.intermediate(exposure);
  const auto trt = derive(
      2, "TRT",
      bound::formula("ae.TRT.derivation", "EXPOSURE.EXTRT", {bound::intermediate_ref(0, 1)}));
  std::vector<analysed::TemplateDerivation> derivations{
      derive(0, "USUBJID", bound::source_field("USUBJID", 0)),
      derive(1, "AGE", bound::source_field("AGE", 1))};
  derivations.insert(trt_first ? derivations.begin() : derivations.end(), trt);
  b.row_template(0, derivations);
  b.keys({0});
  return b;
}

// A column derivation reading a row-derived column, and a column check and
// a dataset check on them.
DeclarationBuilder column_declaration() {
  DeclarationBuilder b;
  b.own_fields({{"USUBJID", ColumnType::Str}, {"AGE", ColumnType::Int}})
      .columns({"USUBJID", "AGE", "ADULT"}, {0, 1, 0});
  b.row_template(0, {derive(0, "USUBJID", bound::source_field("USUBJID", 0)),
                     derive(1, "AGE", bound::source_field("AGE", 1))});
  b.column_derivation(
      2, "ADULT", bound::formula("dm.ADULT.derivation", "AGE >= 18", {bound::column_ref(1)}), {0});
  analysed::BoundVerification type;
  type.variant = 4;
  type.references = {1};
  b.column_verification(2, "adult_type", type);
  b.keys({0});
  return b;
}

DeclarationBuilder window_declaration() {
  DeclarationBuilder b;
  b.own_fields({{"USUBJID", ColumnType::Str}}).columns({"USUBJID", "SEQ"}, {0, 1});
  analysed::WindowFunction number;
  number.group_by = {0};
  b.row_template(0, {derive(0, "USUBJID", bound::source_field("USUBJID", 0)),
                     derive(1, "SEQ", relations::window_node("ae.SEQ.derivation", number, 1))});
  return b;
}

DeclarationBuilder grouped_mean_in_row_phase() {
  DeclarationBuilder b;
  b.own_fields({{"USUBJID", ColumnType::Str}, {"AVAL", ColumnType::Float}})
      .columns({"USUBJID", "AVAL", "MEAN"}, {0, 2, 2});
  analysed::AggregateRead mean;
  mean.relation = analysed::AggregateRead::Relation::GroupedOutput;
  mean.name = "lb.MEAN.aggregate";
  mean.group_by = {0};
  mean.reads = {1};
  b.row_template(0, {derive(0, "USUBJID", bound::source_field("USUBJID", 0)),
                     derive(1, "AVAL", bound::source_field("AVAL", 1)),
                     derive(2, "MEAN", relations::aggregate_node("lb.MEAN.derivation", mean))});
  return b;
}

TEST(PlanVerification, ValidPlansAreAcceptedUnchanged) {
  for (const DeclarationBuilder& declaration :
       {lookup_declaration(false), column_declaration(), window_declaration()}) {
    const ResolvedPlan plan = scheduled(declaration);
    EXPECT_EQ(verdict(plan), "accepted");
    EXPECT_EQ(verdict(plan), "accepted");
  }
}

// A column binding that takes the cell of a template deriving the same
// column is what completes it; the row binding it overrides is not run.
TEST(PlanVerification, ColumnBindingOverridingARowBindingIsAccepted) {
  DeclarationBuilder b;
  b.own_fields({{"USUBJID", ColumnType::Str}, {"AGE", ColumnType::Int}})
      .columns({"USUBJID", "AGE"}, {0, 1});
  b.row_template(0, {derive(0, "USUBJID", bound::source_field("USUBJID", 0)),
                     derive(1, "AGE", bound::source_field("AGE", 1))});
  b.column_derivation(1, "AGE", bound::literal("zero", OwnedCell{std::int64_t{0}}), {0});
  const ResolvedPlan plan = scheduled(b);
  EXPECT_EQ(verdict(plan), "accepted");
  for (const PlanStep& step : plan.steps) {
    if (const auto* row = std::get_if<row_stage::Row>(&step.stage)) {
      EXPECT_EQ(*plan.binding(row->binding).column_name, "USUBJID");
    }
  }
}

TEST(PlanVerification, OneBrokenPlanPerFinding) {
  struct Case {
    const char* shows;
    DeclarationBuilder declaration;
    std::function<void(ResolvedPlan&)> break_plan;
    const char* refusal;
  };
  const auto none = [](ResolvedPlan&) {};
  const Case cases[] = {
      {"a row binding serving no template", column_declaration(),
       [](ResolvedPlan& plan) {
         const auto row =
             std::get<row_stage::Row>(plan.steps[first_step<row_stage::Row>(plan)].stage);
         plan.bindings[row.binding.value].templates.clear();
       },
       R"(Topology { region: 0, position: 3, step: Row(BindingId(0)), read: "row binding USUBJID serves no template" })"},
      {"a binding completing a column outside its region", column_declaration(),
       [](ResolvedPlan& plan) {
         const auto row =
             std::get<row_stage::Row>(plan.steps[first_step<row_stage::Row>(plan)].stage);
         plan.bindings[row.binding.value].column = ColumnId{7};
       },
       R"(Topology { region: 0, position: 3, step: Row(BindingId(0)), read: "binding USUBJID completes another region" })"},
      {"a binding whose cell is unset", column_declaration(),
       [](ResolvedPlan& plan) { plan.cells[1].binding.reset(); },
       R"(Topology { region: 0, position: 4, step: Row(BindingId(1)), read: "binding AGE is not the cell binding of column AGE" })"},
      {"a template that never derives a column",
       [] {
         DeclarationBuilder b;
         b.own_fields({{"A", ColumnType::Str}}).columns({"A", "B"}, {0, 0});
         b.row_template(0, {derive(0, "A", bound::source_field("A", 0))});
         return b;
       }(),
       none,
       R"(Topology { region: 0, position: 8, step: Order, read: "column B of template 0 is never completed" })"},
      {"a region with templates and columns but no steps", column_declaration(),
       [](ResolvedPlan& plan) {
         plan.regions[0].steps = U32Range{0, 0};
       },
       R"(Topology { region: 0, position: 0, step: Admit, read: "column USUBJID of template 0 is never completed" })"},
      {"a window read before the window stage", window_declaration(),
       [](ResolvedPlan& plan) {
         PlanStep& step = plan.steps[first_step<row_stage::Window>(plan)];
         step.stage = row_stage::Row{std::get<row_stage::Window>(step.stage).binding};
       },
       R"(Topology { region: 0, position: 4, step: Row(BindingId(1)), read: "evaluates window ae.SEQ.derivation before the window stage" })"},
      {"a lookup whose key term is unbound", lookup_declaration(false),
       [](ResolvedPlan& plan) {
         plan.intermediates[0].key_operands[0].tag = MatchOperandTag::Marker;
       },
       R"(Topology { region: 0, position: 5, step: Row(BindingId(2)), read: "reads EXPOSURE whose key is unbound here" })"},
      {"a grouped aggregate of the output read in the row phase", grouped_mean_in_row_phase(), none,
       R"(Topology { region: 0, position: 5, step: Row(BindingId(2)), read: "scans the output relation lb.MEAN.aggregate during the row phase" })"},
      {"a check reading a column of another region", column_declaration(),
       [](ResolvedPlan& plan) {
         for (const CheckEntry& check : plan.checks) {
           if (check.origin == CheckOrigin::Column) plan.reads[check.reads.first].first = 99;
         }
       },
       R"(Topology { region: 0, position: 8, step: Checks(CheckId(0)), read: "reads column 99 of another region" })"},
      {"a lookup key read before the row step that completes it", lookup_declaration(true), none,
       R"(Topology { region: 0, position: 3, step: Row(BindingId(0)), read: "reads column USUBJID of template 0 before any step completes it" })"},
      {"a step reading the column it completes",
       [] {
         DeclarationBuilder b;
         b.own_fields({{"A", ColumnType::Int}}).columns({"A"}, {1});
         b.row_template(
             0,
             {derive(0, "A", bound::formula("x.A.derivation", "A + 1", {bound::column_ref(0)}))});
         return b;
       }(),
       none,
       R"(Topology { region: 0, position: 3, step: Row(BindingId(0)), read: "reads column A of template 0 before any step completes it" })"},
      {"a verification without a step to run it",
       [] {
         DeclarationBuilder b;
         b.own_fields({{"USUBJID", ColumnType::Str}}).columns({"USUBJID"}, {0});
         analysed::BoundIntermediate prior;
         prior.name = "PRIOR";
         prior.dataset_form = RelationSourceKind::SelfRows;
         prior.key = {relations::column_term(0, 0)};
         prior.verifications = {analysed::IntermediateVerification{
             "prior_unique", {0}, {}, 0, VerificationSeverity::Error}};
         b.intermediate(prior);
         b.row_template(2, {derive(0, "USUBJID", bound::source_field("USUBJID", 0))});
         return b;
       }(),
       none,
       R"(Topology { region: 0, position: 6, step: Order, read: "verification prior_unique is never evaluated" })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    ResolvedPlan plan = scheduled(c.declaration);
    c.break_plan(plan);
    EXPECT_EQ(verdict(plan), c.refusal);
  }
}

// The schedule's and the verification's walks keep their own stacks: a
// derivation nested 100,000 deep is scheduled and verified.
TEST(PlanVerification, DeepDerivationsNeedNoNativeStack) {
  analysed::NodeRef node = bound::column("A", 0);
  for (int depth = 0; depth < 100000; ++depth) {
    node = bound::operation(NodeKind::Rounding, "r", {node});
  }
  // Every link stays owned here, so that releasing one never recurses.
  std::vector<analysed::NodeRef> chain;
  for (analysed::NodeRef link = node; link != nullptr;) {
    const auto* operation = std::get_if<analysed::node::Operation>(&link->payload);
    analysed::NodeRef next = operation != nullptr ? operation->operands[0] : nullptr;
    chain.push_back(std::move(link));
    link = std::move(next);
  }
  {
    DeclarationBuilder b;
    b.own_fields({{"A", ColumnType::Float}}).columns({"A", "B"}, {2, 2});
    b.row_template(0, {derive(0, "A", bound::source_field("A", 0)), derive(1, "B", node)});
    node.reset();
    const ResolvedPlan plan = scheduled(b);
    EXPECT_EQ(verdict(plan), "accepted");
    EXPECT_EQ(plan.region_steps(0).size(), 10u);
  }
  for (analysed::NodeRef& link : chain) link.reset();
}

}  // namespace
}  // namespace quelt::resolved

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/dataset/resolved/plan_builder.h"
#include "core/dataset/resolved/plan_verification.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/dataset/resolved/stage_schedule.h"
#include "support/analyzed_declaration_builder.h"
#include "support/plan_dump.h"
#include "support/relation_declarations.h"

namespace quelt::resolved {
namespace {

using analysed::NodeKind;
using testing::DeclarationBuilder;
using testing::derive;
namespace bound = testing::bound;
namespace relations = testing::relations;

ResolvedPlan schedule_ok(const DeclarationBuilder& declaration) {
  auto plan = schedule_resolved_plan(declaration.build());
  if (!plan.has_value()) {
    ADD_FAILURE() << record_text(plan.error());
    return {};
  }
  return std::move(*plan);
}

analysed::BoundVerification declared_check(std::uint8_t variant,
                                           std::vector<std::uint64_t> references = {}) {
  analysed::BoundVerification made;
  made.variant = variant;
  made.references = std::move(references);
  return made;
}

// Two templates (the own source and DM) and two column derivations, the
// second reading the first; column checks that wait for what they read and
// for the checks of lower columns.
DeclarationBuilder two_template_declaration() {
  DeclarationBuilder b;
  b.own_fields(
       {{"STUDYID", ColumnType::Str}, {"USUBJID", ColumnType::Str}, {"AGE", ColumnType::Int}})
      .input("DM", {{"USUBJID", ColumnType::Str}, {"AGE", ColumnType::Int}})
      .columns({"STUDYID", "USUBJID", "AGE", "AGEGR1", "ADULT"}, {0, 0, 1, 0, 0});
  b.row_template(0, {derive(0, "STUDYID", bound::source_field("STUDYID", 0)),
                     derive(1, "USUBJID", bound::source_field("USUBJID", 1)),
                     derive(2, "AGE", bound::source_field("AGE", 2))});
  b.driven_template(4, 1, 0,
                    {derive(0, "STUDYID", bound::literal("study", OwnedCell{std::string("S1")})),
                     derive(1, "USUBJID", bound::source_field("DM.USUBJID", 0)),
                     derive(2, "AGE", bound::source_field("DM.AGE", 1))});
  b.column_derivation(3, "AGEGR1",
                      bound::formula("dm.AGEGR1.derivation", "AGE >= 65", {bound::column_ref(2)}),
                      {0, 1});
  b.column_derivation(
      4, "ADULT", bound::formula("dm.ADULT.derivation", "AGEGR1", {bound::column_ref(3)}), {0, 1});
  b.column_verification(1, "usubjid_reads_agegr1", declared_check(3, {3}));
  b.column_verification(2, "age_waits", declared_check(3));
  b.column_verification(4, "adult_type", declared_check(4));
  analysed::BoundVerification unique;
  unique.variant = 20;
  unique.columns = {0, 1};
  b.dataset_verification("unique_subjects", unique);
  b.keys({0, 1}).order(1, SortOrder{});
  return b;
}

// A key-grain template with a filter. The uniqueness of the previous-row
// lookup has no step to run at.
DeclarationBuilder key_grain_declaration() {
  DeclarationBuilder b;
  b.own_fields(
       {{"USUBJID", ColumnType::Str}, {"PARAMCD", ColumnType::Str}, {"AVAL", ColumnType::Float}})
      .columns({"USUBJID", "PARAMCD", "AVAL"}, {0, 0, 2});
  analysed::BoundIntermediate prior;
  prior.name = "PRIOR";
  prior.dataset_form = RelationSourceKind::SelfRows;
  prior.key = {relations::column_term(0, 0)};
  prior.verifications = {analysed::IntermediateVerification{
      "prior_unique", {0}, {}, 0, VerificationSeverity::Error}};
  b.intermediate(prior);
  b.row_template(2, {derive(0, "USUBJID", bound::source_field("USUBJID", 0)),
                     derive(1, "PARAMCD", bound::source_field("PARAMCD", 1)),
                     derive(2, "AVAL", bound::source_field("AVAL", 2))});
  b.last_template_filter(bound::predicate("AVAL > 0", {bound::operand_ref(2)}));
  b.keys({0, 1});
  return b;
}

// No templates: a derived column served by no template and checks on it.
DeclarationBuilder templateless_declaration() {
  DeclarationBuilder b;
  b.columns({"A", "B"}, {0, 1});
  b.column_derivation(1, "B", bound::literal("one", OwnedCell{std::int64_t{1}}), {});
  b.column_verification(0, "a_type", declared_check(4));
  b.column_verification(1, "b_type", declared_check(4));
  b.dataset_verification("row_count", declared_check(22));
  return b;
}

// A project call, a window with a post-window filter and a mapping whose
// handlers the build interned before the call's.
DeclarationBuilder call_and_window_declaration() {
  DeclarationBuilder b;
  b.own_fields(
       {{"USUBJID", ColumnType::Str}, {"VISIT", ColumnType::Int}, {"GRADE", ColumnType::Str}})
      .columns({"USUBJID", "SEQ", "FLAG", "GRADEN"}, {0, 1, 0, 1});
  analysed::node::ProjectCall call;
  call.call =
      std::make_shared<const CallbackPayload>(CallbackPayload{"derive_flag", ColumnType::Str, {}, 0});
  call.arguments = {bound::column_ref(0)};
  analysed::WindowFunction number;
  number.group_by = {0};
  number.order = {{0, false, NullsPlacement::First}};
  const auto graden = bound::operation(
      NodeKind::Mapping, "ae.GRADEN.derivation", {bound::source_field("GRADE", 2)},
      [](analysed::node::Operation& op) { op.declares_unmapped = true; }, 3);
  b.row_template(
      1,
      {derive(3, "GRADEN", graden), derive(0, "USUBJID", bound::source_field("USUBJID", 0)),
       derive(1, "SEQ", relations::window_node("ae.SEQ.derivation", number, 1)),
       derive(2, "FLAG", bound::make_node(NodeKind::ProjectCall, "ae.FLAG.derivation", call))},
      {0});
  // Groups formed by the window's values filter after the window.
  b.declaration().row_templates.back().group_by = {bound::column_ref(1)};
  b.last_template_filter(bound::predicate("SEQ == 1", {bound::column_ref(1)}));
  b.unconvertible("GRADEN", "ae.GRADEN.unconvertible", OwnedCell{});
  b.keys({0, 1});
  return b;
}

TEST(StageSchedule, GoldenStepListings) {
  struct Case {
    const char* shows;
    DeclarationBuilder declaration;
    const char* steps;
  };
  const Case cases[] = {
      {"a root without templates, columns or checks", DeclarationBuilder{},
       R"(0 Admit kp=- reach=2/2 handler=0 observed
0 VerifyIntermediates { self_rows: false } kp=- reach=2/2 handler=0 observed
0 UnobservedFilterTypes kp=- reach=0/0 handler=0
0 OutputKeys kp=- reach=1/1 handler=0 observed
0 Order kp=- reach=2/2 handler=0 observed
check keys @3
)"},
      {"two templates with placed column checks", two_template_declaration(),
       R"(0 Admit kp=- reach=2/2 handler=0 observed
0 VerifyIntermediates { self_rows: false } kp=- reach=2/2 handler=0 observed
0 Driver(TemplateId(0)) kp=- reach=1/1 handler=0 observed
0 Row(BindingId(0)) kp=- reach=0/0 handler=0
0 Row(BindingId(1)) kp=- reach=0/0 handler=0
0 Row(BindingId(2)) kp=- reach=0/0 handler=0
0 PublishSelf(TemplateId(0)) kp=- reach=0/0 handler=0
0 VerifyIntermediates { self_rows: true } kp=- reach=2/2 handler=0 observed
0 Driver(TemplateId(1)) kp=- reach=1/1 handler=0 observed
0 Row(BindingId(3)) kp=- reach=0/0 handler=0
0 Row(BindingId(4)) kp=- reach=0/0 handler=0
0 Row(BindingId(5)) kp=- reach=0/0 handler=0
0 PublishSelf(TemplateId(1)) kp=- reach=0/0 handler=0
0 VerifyIntermediates { self_rows: true } kp=- reach=2/2 handler=0 observed
0 Column(ColumnId(3)) kp=- reach=0/0 handler=0 observed
0 Checks(CheckId(0)) kp=- reach=1/1 handler=0
0 Checks(CheckId(1)) kp=- reach=1/1 handler=0
0 Column(ColumnId(4)) kp=- reach=0/0 handler=0 observed
0 Checks(CheckId(2)) kp=- reach=1/1 handler=0
0 UnobservedFilterTypes kp=- reach=0/0 handler=0
0 OutputKeys kp=- reach=1/1 handler=0 observed
0 Checks(CheckId(6)) kp=- reach=2/2 handler=0 observed
0 Order kp=- reach=2/2 handler=0
check usubjid_reads_agegr1 @15
check age_waits @16
check adult_type @18
check keys[0] @20
check keys[1] @20
check keys @20
check unique_subjects @21
)"},
      {"a key-grain first template", key_grain_declaration(),
       R"(0 Admit kp=- reach=2/2 handler=0 observed
0 VerifyIntermediates { self_rows: false } kp=- reach=2/2 handler=0 observed
0 Filter(TemplateId(0)) kp=- reach=0/0 handler=0 observed
0 Row(BindingId(0)) kp=- reach=0/0 handler=0
0 Row(BindingId(1)) kp=- reach=0/0 handler=0
0 Row(BindingId(2)) kp=- reach=0/0 handler=0
0 KeyGrain kp=- reach=1/1 handler=0 observed
0 UnobservedFilterTypes kp=- reach=0/0 handler=0
0 OutputKeys kp=- reach=1/1 handler=0 observed
0 Order kp=- reach=2/2 handler=0 observed
check prior_unique @-1
check keys[0] @8
check keys[1] @8
check keys @8
)"},
      {"no templates", templateless_declaration(), R"(0 Admit kp=- reach=2/2 handler=0 observed
0 VerifyIntermediates { self_rows: false } kp=- reach=2/2 handler=0 observed
0 Checks(CheckId(0)) kp=- reach=1/1 handler=0
0 Checks(CheckId(1)) kp=- reach=1/1 handler=0
0 Column(ColumnId(1)) kp=- reach=0/0 handler=0 observed
0 UnobservedFilterTypes kp=- reach=0/0 handler=0
0 OutputKeys kp=- reach=1/1 handler=0 observed
0 Checks(CheckId(3)) kp=- reach=2/2 handler=0 observed
0 Order kp=- reach=2/2 handler=0
check a_type @2
check b_type @3
check keys @6
check row_count @7
)"},
      {"nested regions, windows, aggregates and ODM reads", relations::lab_declaration(),
       R"(0 Admit kp=- reach=2/2 handler=0 observed
0 VerifyIntermediates { self_rows: false } kp=- reach=2/2 handler=0 observed
0 Driver(TemplateId(0)) kp=- reach=1/1 handler=0 observed
0 Row(BindingId(0)) kp=- reach=0/0 handler=0
0 Row(BindingId(1)) kp=- reach=0/0 handler=0
0 Row(BindingId(2)) kp=- reach=0/0 handler=0
0 Row(BindingId(3)) kp=- reach=0/0 handler=0
0 Row(BindingId(4)) kp=- reach=0/0 handler=0
0 Row(BindingId(5)) kp=- reach=0/0 handler=1
0 Row(BindingId(7)) kp=- reach=1/1 handler=0
0 Row(BindingId(8)) kp=- reach=2/2 handler=1
0 Window(BindingId(6)) kp=2 reach=2/0 handler=0
0 PublishSelf(TemplateId(0)) kp=- reach=2/2 handler=0
0 VerifyIntermediates { self_rows: true } kp=- reach=2/2 handler=0 observed
0 Column(ColumnId(7)) kp=- reach=2/2 handler=1 observed
0 Column(ColumnId(8)) kp=0 reach=2/0 handler=0 observed
0 UnobservedFilterTypes kp=- reach=0/0 handler=0
0 OutputKeys kp=- reach=1/1 handler=0 observed
0 Order kp=- reach=2/2 handler=0 observed
1 Driver(TemplateId(1)) kp=- reach=1/1 handler=0
1 Row(BindingId(11)) kp=- reach=0/0 handler=0
2 Driver(TemplateId(2)) kp=- reach=1/1 handler=0
2 Row(BindingId(12)) kp=- reach=0/0 handler=0
check keys[0] @17
check keys[1] @17
check keys[2] @17
check keys @17
)"},
      {"a project call and a post-window filter", call_and_window_declaration(),
       R"(0 Admit kp=- reach=2/2 handler=0 observed
0 VerifyIntermediates { self_rows: false } kp=- reach=2/2 handler=0 observed
0 Driver(TemplateId(0)) kp=- reach=1/1 handler=0 observed
0 Row(BindingId(0)) kp=- reach=0/0 handler=1
0 Row(BindingId(1)) kp=- reach=0/0 handler=0
0 Row(BindingId(3)) kp=- reach=2/2 handler=2
0 Window(BindingId(2)) kp=1 reach=2/0 handler=0
0 PostwindowFilter(TemplateId(0)) kp=- reach=0/0 handler=0
0 PublishSelf(TemplateId(0)) kp=- reach=0/0 handler=0
0 VerifyIntermediates { self_rows: true } kp=- reach=2/2 handler=0 observed
0 UnobservedFilterTypes kp=- reach=0/0 handler=0
0 OutputKeys kp=- reach=1/1 handler=0 observed
0 Order kp=- reach=2/2 handler=0 observed
check keys[0] @11
check keys[1] @11
check keys @11
)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(testing::dump_plan_steps(schedule_ok(c.declaration)), c.steps);
  }
}

// Handlers are renumbered in the order the output region's steps first use
// them; the project call reached from a row binding is kept.
TEST(StageSchedule, HandlerOrderAndInvocations) {
  const ResolvedPlan built = [] {
    auto plan = build_plan_regions(call_and_window_declaration().build());
    EXPECT_TRUE(plan.has_value());
    return std::move(*plan);
  }();
  const ResolvedPlan plan = schedule_ok(call_and_window_declaration());
  std::vector<std::string> before;
  for (const PlanHandler& handler : built.handlers) before.push_back(*handler.name);
  std::vector<std::string> after;
  for (const PlanHandler& handler : plan.handlers) after.push_back(*handler.name);
  EXPECT_EQ(before,
            (std::vector<std::string>{"ae.GRADEN.derivation.missing",
                                      "ae.GRADEN.derivation.unmapped", "ae.GRADEN.unconvertible"}));
  EXPECT_EQ(after,
            (std::vector<std::string>{"ae.GRADEN.unconvertible", "ae.GRADEN.derivation.missing",
                                      "ae.GRADEN.derivation.unmapped"}));
  ASSERT_EQ(plan.invocations.size(), 1u);
  EXPECT_EQ(plan.node(plan.invocations[0].node).kind, ValueNodeKind::Callback);
  EXPECT_EQ(verify_resolved_plan(plan).has_value(), true);
}

}  // namespace
}  // namespace quelt::resolved

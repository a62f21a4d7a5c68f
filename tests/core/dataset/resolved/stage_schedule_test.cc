#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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

analysed::BoundVerification verification(std::uint8_t variant,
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
  b.own_fields({{"STUDYID", 0}, {"USUBJID", 0}, {"AGE", 1}})
      .input("DM", {{"USUBJID", 0}, {"AGE", 1}})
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
  b.column_verification(1, "usubjid_reads_agegr1", verification(3, {3}));
  b.column_verification(2, "age_waits", verification(3));
  b.column_verification(4, "adult_type", verification(4));
  analysed::BoundVerification unique;
  unique.variant = 20;
  unique.columns = {0, 1};
  b.dataset_verification("unique_subjects", unique);
  b.keys({0, 1}).order(1, 0);
  return b;
}

// A key-grain template with a filter. The uniqueness of the previous-row
// lookup has no step to run at.
DeclarationBuilder key_grain_declaration() {
  DeclarationBuilder b;
  b.own_fields({{"USUBJID", 0}, {"PARAMCD", 0}, {"AVAL", 2}})
      .columns({"USUBJID", "PARAMCD", "AVAL"}, {0, 0, 2});
  analysed::BoundIntermediate prior;
  prior.name = "PRIOR";
  prior.dataset_form = 2;
  prior.key = {relations::column_term(0, 0)};
  prior.verifications = {analysed::IntermediateVerification{"prior_unique", {0}, {}, 0, 0}};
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
  b.column_verification(0, "a_type", verification(4));
  b.column_verification(1, "b_type", verification(4));
  b.dataset_verification("row_count", verification(22));
  return b;
}

// A project call, a window with a post-window filter and a mapping whose
// handlers the build interned before the call's.
DeclarationBuilder call_and_window_declaration() {
  DeclarationBuilder b;
  b.own_fields({{"USUBJID", 0}, {"VISIT", 1}, {"GRADE", 0}})
      .columns({"USUBJID", "SEQ", "FLAG", "GRADEN"}, {0, 1, 0, 1});
  analysed::node::ProjectCall call;
  call.call =
      std::make_shared<const CallbackPayload>(CallbackPayload{"derive_flag", ColumnType::Str, {}});
  call.arguments = {bound::column_ref(0)};
  analysed::WindowFunction number;
  number.group_by = {0};
  number.order = {{0, 0, 0}};
  const auto graden = bound::operation(
      NodeKind::Mapping, "ae.GRADEN.derivation", {bound::source_field("GRADE", 2)},
      [](analysed::node::Operation& op) { op.declares_unmapped = true; }, 3);
  b.row_template(0, {derive(3, "GRADEN", graden),
                     derive(0, "USUBJID", bound::source_field("USUBJID", 0)),
                     derive(1, "SEQ", relations::window_node("ae.SEQ.derivation", number, 1)),
                     derive(2, "FLAG", bound::make_node(NodeKind::ProjectCall,
                                                        "ae.FLAG.derivation", call))});
  b.last_template_filter(bound::predicate("SEQ == 1", {bound::column_ref(1)}));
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
      {"a root without templates, columns or checks", DeclarationBuilder{}, R"()"},
      {"two templates with placed column checks", two_template_declaration(), R"()"},
      {"a key-grain first template", key_grain_declaration(), R"()"},
      {"no templates", templateless_declaration(), R"()"},
      {"nested regions, windows, aggregates and ODM reads", relations::lab_declaration(), R"()"},
      {"a project call and a post-window filter", call_and_window_declaration(), R"()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(testing::dump_plan_steps(schedule_ok(c.declaration)), c.steps);
  }
}

}  // namespace
}  // namespace quelt::resolved

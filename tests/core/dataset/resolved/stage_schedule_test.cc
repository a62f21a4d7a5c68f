/*
 * Turns specifications into scheduled plans and compares the steps, printed one per line, with
 * full expected listings. The declaration builders each provoke a different shape of schedule:
 * several templates, a key-grain template, no template at all, or calls and windows. Two of them
 * edit the analysed declaration afterwards to reach a state their specification text does not
 * produce. A second test sets the plan as first built beside the scheduled one, to look at handler
 * order and kept invocations. Listings are matched character for character, so a change to step
 * order, numbering or the dump's wording shows up here.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/specification.h"
#include "core/dataset/resolved/plan_builder.h"
#include "core/dataset/resolved/plan_verification.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/dataset/resolved/stage_schedule.h"
#include "core/function_definition/function_definition.h"
#include "support/plan_dump.h"
#include "support/specified_declaration.h"

namespace quelt::resolved {
namespace {

using testing::changed;
using testing::Declaration;

// Schedules a declaration and unwraps the plan. A fatal gtest assertion needs a function that
// returns void, so a failure is recorded with ADD_FAILURE and an empty plan is returned. The
// caller then carries on, and its comparison is likely to fail as well; the recorded error is the
// one to read first.
ResolvedPlan schedule_ok(const Declaration& declaration) {
  auto plan = schedule_resolved_plan(declaration);
  if (!plan.has_value()) {
    ADD_FAILURE() << record_text(plan.error());
    return {};
  }
  return std::move(*plan);
}

// Analyses a specification with its verifications compiled, so that its checks reach the schedule.
// Pass true for functions when the text calls derive_flag, which is otherwise not registered in
// the setup.
Declaration specified(std::string_view yaml, bool functions = false) {
  testing::RowAnalysisSetup setup;
  setup.compile_verifications = true;
  // The function takes one required string, x, and returns a string, which fits the call in
  // call_and_window_declaration, where x is the string column USUBJID.
  FunctionDefinition flag;
  flag.name.text = "derive_flag";
  FunctionParameter parameter;
  parameter.name.text = "x";
  parameter.required = true;
  parameter.type = ValueKind::Str;
  flag.parameters = {parameter};
  flag.returns = ColumnType::Str;
  // The array is declared outside the condition so that it is still alive when the setup is used
  // in the return statement. Moved inside the if, it would be gone by then.
  const FunctionDefinition defined[] = {flag};
  if (functions) setup.functions = defined;
  return testing::declaration_of(yaml, setup);
}

// Two templates (the base input and DM) and two column derivations, the
// second reading the first; column checks that wait for what they read and
// for the checks of lower columns.
Declaration two_template_declaration() {
  // STUDYID, USUBJID and AGE get their values in the rows of both templates, and their column
  // derivations merely name themselves, so the expected listing has no Column step for them.
  // AGEGR1 and ADULT are columns 3 and 4 and do have one. The check age_reads_adult sits on AGE
  // but its condition reads ADULT, which is derived from AGEGR1, so it has to wait until after
  // column 4.
  return specified(
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [STUDYID, USUBJID]\n"
      "input:\n  SRC: {path: src.csv, types: {STUDYID: str, USUBJID: str, AGE: int}}\n"
      "  DM: {path: dm.csv, types: {USUBJID: str, AGE: int}}\nbase: SRC\n"
      "rows:\n  - id: own\n    derivations: {STUDYID: SRC.STUDYID, USUBJID: SRC.USUBJID, AGE: "
      "SRC.AGE}\n"
      "  - id: subjects\n    dataset: DM\n"
      "    derivations: {STUDYID: \"'S1'\", USUBJID: DM.USUBJID, AGE: DM.AGE}\n"
      "columns:\n  - {name: STUDYID, derivation: STUDYID}\n  - {name: USUBJID, derivation: "
      "USUBJID}\n"
      "  - name: AGE\n    type: int\n    derivation: AGE\n"
      "    verifications: [{not_missing: {id: age_reads_adult, when: \"ADULT = 'Y'\"}},\n"
      "                    {range: {id: age_range, min: 0}}]\n"
      "  - {name: AGEGR1, derivation: {flag: \"AGE >= 65\"}}\n"
      "  - name: ADULT\n    derivation: AGEGR1\n"
      "    verifications: [{allowed_values: {id: adult_values, values: [\"Y\", \"N\"]}}]\n"
      "verifications:\n  - unique: {id: unique_ages, columns: [USUBJID, AGE]}\n"
      "output:\n  path: adsl.csv\n  order_by: [USUBJID]\n");
}

// The key-grain template with a root filter. The uniqueness of a lookup of
// the output rows has no step to run at; no specification that keeps one
// row per key reads its own rows, so the lookup is taken from one with
// declared templates.
Declaration key_grain_declaration() {
  return changed(
      specified("quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [USUBJID, PARAMCD]\n"
                "input:\n  LB: {path: lb.csv, types: {USUBJID: str, PARAMCD: str, AVAL: float}}\n"
                "base: LB\nfilter: \"LB.AVAL > 0\"\n"
                "columns:\n  - {name: USUBJID, derivation: LB.USUBJID}\n"
                "  - {name: PARAMCD, derivation: LB.PARAMCD}\n"
                "  - {name: AVAL, type: float, derivation: LB.AVAL}\n"),
      [](analysed::AnalyzedDeclaration& declaration) {
        // The specification text declares no intermediates. The lookup is put at the front of the
        // list, and its uniqueness check is the first one in the expected listing, at position -1.
        declaration.intermediates.insert(declaration.intermediates.begin(),
                                         testing::verified_self_lookup());
      });
}

// No templates: a derived column served by no template and checks on it.
// The analysis always makes a template; it is dropped here.
Declaration templateless_declaration() {
  return changed(
      specified("quelt: \"1.0\"\ntype: spec\ndomain: XX\nkeys: [A]\n"
                "input:\n  SRC: {path: src.csv, types: {A: str}}\nbase: SRC\n"
                "columns:\n  - name: A\n    derivation: SRC.A\n"
                "    verifications: [{max_length: {id: a_length, max: 8}}]\n"
                "  - name: B\n    type: int\n    derivation: \"1\"\n"
                "    verifications: [{range: {id: b_range, min: 0}}]\n"
                "verifications:\n  - row_count: {id: row_count, min: 1}\n"),
      [](analysed::AnalyzedDeclaration& declaration) {
        // Whatever refers to a template goes together with the templates: their namings, the keys
        // and the template list of every column derivation. A list left behind would point at
        // templates that no longer exist. With the keys gone, the expected listing has the check
        // on the whole key but no keys[0].
        declaration.row_templates.clear();
        declaration.template_namings.clear();
        declaration.keys.clear();
        for (analysed::BoundColumnDerivation& derivation : declaration.column_derivations) {
          derivation.templates.clear();
        }
      });
}

// A project call, a window and a mapping with its handlers.
Declaration call_and_window_declaration() {
  // USUBJID is the key and is filled by a Row step before KeyGrain; SEQ, FLAG and GRADEN are
  // columns 1 to 3 and follow as Column steps. The mapping declares an answer for unmapped values
  // alone, yet the plan carries a handler for missing ones too, as HandlerOrderAndInvocations
  // expects. The final argument registers derive_flag.
  return specified(
      "quelt: \"1.0\"\ntype: spec\ndomain: ADAE\nkeys: [USUBJID]\n"
      "input:\n  AE: {path: ae.csv, types: {USUBJID: str, GRADE: str}}\nbase: AE\n"
      "columns:\n  - {name: USUBJID, derivation: AE.USUBJID}\n"
      "  - name: SEQ\n    type: int\n"
      "    derivation: {row_number: {window: {group_by: [USUBJID], order_by: [USUBJID]}}}\n"
      "  - {name: FLAG, derivation: {function: {name: derive_flag, args: {x: USUBJID}}}}\n"
      "  - name: GRADEN\n    type: int\n"
      "    derivation: {mapping: {source: AE.GRADE, dict: {MILD: 1, SEVERE: 3}, unmapped: 99}}\n",
      true);
}

TEST(StageSchedule, GoldenStepListings) {
  struct Case {
    const char* shows;
    Declaration declaration;
    // A step line starts with the number of its region. A check line ends in the position of the
    // step it runs at, counted from 0, or in -1 when it has no step.
    const char* steps;
  };
  // The first case shows the frame that the output region keeps in every listing: Admit,
  // VerifyIntermediates, UnobservedFilterTypes, OutputKeys, Order, with other steps placed in
  // between. In the two-template case Admit is 0, the first template takes 2 to 7, the second 8 to
  // 13, and columns 3 and 4 are 14 and 15. Its column checks therefore run at 16, 17 and 18. The
  // key checks have no Checks step; they share OutputKeys at 20, and unique_ages follows at 21.
  // The nested regions 1 and 2 of the lab case consist of a Driver and its columns.
  const Case cases[] = {
      {"a root without templates, columns or checks",
       std::make_shared<const analysed::AnalyzedDeclaration>(),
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
0 Column(ColumnId(3)) kp=- reach=0/0 handler=1 observed
0 Column(ColumnId(4)) kp=- reach=0/0 handler=0 observed
0 Checks(CheckId(0)) kp=- reach=2/2 handler=0
0 Checks(CheckId(1)) kp=- reach=1/1 handler=0
0 Checks(CheckId(2)) kp=- reach=1/1 handler=0
0 UnobservedFilterTypes kp=- reach=0/0 handler=0
0 OutputKeys kp=- reach=1/1 handler=0 observed
0 Checks(CheckId(6)) kp=- reach=2/2 handler=0 observed
0 Order kp=- reach=2/2 handler=0
check age_reads_adult @16
check age_range @17
check adult_values @18
check keys[0] @20
check keys[1] @20
check keys @20
check unique_ages @21
)"},
      {"a key-grain first template", key_grain_declaration(),
       R"(0 Admit kp=- reach=2/2 handler=0 observed
0 VerifyIntermediates { self_rows: false } kp=- reach=2/2 handler=0 observed
0 Filter(TemplateId(0)) kp=- reach=0/0 handler=0 observed
0 Row(BindingId(0)) kp=- reach=0/0 handler=0
0 Row(BindingId(1)) kp=- reach=0/0 handler=0
0 KeyGrain kp=- reach=1/1 handler=0 observed
0 Column(ColumnId(2)) kp=- reach=0/0 handler=0 observed
0 UnobservedFilterTypes kp=- reach=0/0 handler=0
0 OutputKeys kp=- reach=1/1 handler=0 observed
0 Order kp=- reach=2/2 handler=0 observed
check intermediates.PRIOR.verifications[0].unique @-1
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
check a_length @2
check b_range @3
check keys @6
check row_count @7
)"},
      {"nested regions, windows, aggregates and ODM reads", testing::lab_declaration(),
       R"(0 Admit kp=- reach=2/2 handler=0 observed
0 VerifyIntermediates { self_rows: false } kp=- reach=2/2 handler=0 observed
0 Row(BindingId(0)) kp=- reach=0/0 handler=0 observed
0 Row(BindingId(1)) kp=- reach=0/0 handler=0
0 Row(BindingId(2)) kp=- reach=0/0 handler=0
0 KeyGrain kp=- reach=1/1 handler=0 observed
0 Column(ColumnId(3)) kp=- reach=0/0 handler=0 observed
0 Column(ColumnId(4)) kp=- reach=0/0 handler=0 observed
0 Column(ColumnId(5)) kp=- reach=0/0 handler=1 observed
0 Column(ColumnId(6)) kp=2 reach=2/0 handler=0 observed
0 Column(ColumnId(7)) kp=0 reach=2/0 handler=0 observed
0 Column(ColumnId(8)) kp=- reach=1/1 handler=0 observed
0 Column(ColumnId(9)) kp=- reach=0/0 handler=1 observed
0 UnobservedFilterTypes kp=- reach=0/0 handler=0
0 OutputKeys kp=- reach=1/1 handler=0 observed
0 Order kp=- reach=2/2 handler=0 observed
1 Driver(TemplateId(1)) kp=- reach=1/1 handler=0
1 Column(ColumnId(10)) kp=- reach=0/0 handler=0
1 Column(ColumnId(11)) kp=- reach=0/0 handler=0
1 Column(ColumnId(12)) kp=- reach=0/0 handler=0
1 Column(ColumnId(13)) kp=- reach=0/0 handler=0
1 Column(ColumnId(14)) kp=- reach=0/0 handler=0
1 Column(ColumnId(15)) kp=- reach=0/0 handler=0
1 Column(ColumnId(16)) kp=- reach=0/0 handler=0
1 Column(ColumnId(17)) kp=- reach=0/0 handler=0
1 Column(ColumnId(18)) kp=- reach=0/0 handler=0
1 Column(ColumnId(19)) kp=- reach=0/0 handler=0
1 Column(ColumnId(20)) kp=- reach=0/0 handler=0
1 Column(ColumnId(21)) kp=- reach=0/0 handler=0
1 Column(ColumnId(22)) kp=- reach=0/0 handler=0
1 Column(ColumnId(23)) kp=- reach=0/0 handler=0
2 Driver(TemplateId(2)) kp=- reach=1/1 handler=0
2 Column(ColumnId(24)) kp=- reach=0/0 handler=0
2 Column(ColumnId(25)) kp=- reach=0/0 handler=0
2 Column(ColumnId(26)) kp=- reach=0/0 handler=0
2 Column(ColumnId(27)) kp=- reach=0/0 handler=0
2 Column(ColumnId(28)) kp=- reach=0/0 handler=0
2 Column(ColumnId(29)) kp=- reach=0/0 handler=0
2 Column(ColumnId(30)) kp=- reach=0/0 handler=0
2 Column(ColumnId(31)) kp=- reach=0/0 handler=0
check keys[0] @14
check keys[1] @14
check keys[2] @14
check keys @14
)"},
      {"a project call, a window and a mapping", call_and_window_declaration(),
       R"(0 Admit kp=- reach=2/2 handler=0 observed
0 VerifyIntermediates { self_rows: false } kp=- reach=2/2 handler=0 observed
0 Row(BindingId(0)) kp=- reach=0/0 handler=0 observed
0 KeyGrain kp=- reach=1/1 handler=0 observed
0 Column(ColumnId(1)) kp=1 reach=2/0 handler=0 observed
0 Column(ColumnId(2)) kp=- reach=2/2 handler=2 observed
0 Column(ColumnId(3)) kp=- reach=0/0 handler=1 observed
0 UnobservedFilterTypes kp=- reach=0/0 handler=0
0 OutputKeys kp=- reach=1/1 handler=0 observed
0 Order kp=- reach=2/2 handler=0 observed
check keys[0] @8
check keys @8
)"},
  };
  // The listings are raw strings, so their line breaks and spaces, including the final newline,
  // are part of what is compared. Indenting them to match the code would break the match.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(testing::dump_plan_steps(schedule_ok(c.declaration)), c.steps);
  }
}

// Handlers are renumbered in the order the output region's steps first use
// them; the project call reached from a column binding is kept.
TEST(StageSchedule, HandlerOrderAndInvocations) {
  // This plan comes straight from build_plan_regions and serves as the state before scheduling.
  // The lambda lets it be checked and moved out of its result while staying const.
  const ResolvedPlan built = [] {
    auto plan = build_plan_regions(call_and_window_declaration());
    EXPECT_TRUE(plan.has_value());
    return std::move(*plan);
  }();
  const ResolvedPlan plan = schedule_ok(call_and_window_declaration());
  std::vector<std::string> before;
  for (const PlanHandler& handler : built.handlers) before.push_back(*handler.name);
  std::vector<std::string> after;
  for (const PlanHandler& handler : plan.handlers) after.push_back(*handler.name);
  const std::vector<std::string> mapping{"columns.GRADEN.derivation.mapping.missing",
                                         "columns.GRADEN.derivation.mapping.unmapped"};
  // The handlers all belong to GRADEN's mapping, so putting them in order of first use leaves them
  // as they were. Equal lists before and after also show that scheduling neither drops nor repeats
  // one.
  EXPECT_EQ(before, mapping);
  EXPECT_EQ(after, mapping);
  // The count is asserted fatally because the next line indexes the first invocation. The one
  // expected is FLAG's call of derive_flag, and its node has to be a callback.
  ASSERT_EQ(plan.invocations.size(), 1u);
  EXPECT_EQ(plan.node(plan.invocations[0].node).kind, ValueNodeKind::Callback);
  // The renumbered plan also has to pass the plan verifier, which covers more than the names and
  // the one node looked at above.
  EXPECT_EQ(verify_resolved_plan(plan).has_value(), true);
}

}  // namespace
}  // namespace quelt::resolved

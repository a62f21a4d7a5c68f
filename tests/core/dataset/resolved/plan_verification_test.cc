/*
 * Turns small specifications into scheduled plans and compares the verdict of verify_resolved_plan
 * with an exact text. Specification text becomes a Declaration, `scheduled` makes a ResolvedPlan
 * of it, and `verdict` reduces the verification to "accepted" or to the text of the refusal. A
 * fault enters at one of two points: in the declaration, through `changed`, so that the scheduler
 * itself lays out the faulty plan, or in the finished plan, edited in place. The refusals quote
 * regions, step positions and ids, so a change to the scheduler's step order changes these strings
 * even where the rule under test still holds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/specification.h"
#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/dataset/resolved/plan_verification.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/dataset/resolved/stage_schedule.h"
#include "support/specified_declaration.h"

namespace quelt::resolved {
namespace {

using analysed::NodeKind;
using testing::changed;
using testing::Declaration;

// A refused schedule is recorded with ADD_FAILURE, not an ASSERT macro, because those return void
// and this function returns a plan. The caller carries on with an empty plan, and the test fails
// anyway.
ResolvedPlan scheduled(const Declaration& declaration) {
  auto plan = schedule_resolved_plan(declaration);
  if (!plan.has_value()) {
    ADD_FAILURE() << record_text(plan.error());
    return {};
  }
  return std::move(*plan);
}

// One string for both outcomes lets a failed comparison print the whole refusal, with its step and
// reason, instead of a bare false.
std::string verdict(const ResolvedPlan& plan) {
  auto verified = verify_resolved_plan(plan);
  return verified.has_value() ? "accepted" : record_text(verified.error());
}

// The index in the plan's steps of the first step holding `Stage`.
template <class Stage>
std::size_t first_step(const ResolvedPlan& plan) {
  // The index counts through plan.steps as a whole, not from the start of a region.
  for (std::size_t index = 0; index < plan.steps.size(); ++index) {
    if (std::holds_alternative<Stage>(plan.steps[index].stage)) return index;
  }
  // The zero below only satisfies the return type. Callers read the stage with std::get, so they
  // need a plan that does hold a `Stage` step.
  ADD_FAILURE() << "no such step";
  return 0;
}

// A specification of `domain` keyed by `keys` over the base input SRC with
// the fields `types`, then `rest`.
Declaration specified(std::string_view keys, std::string_view types, std::string_view rest,
                      bool verifications = false) {
  testing::RowAnalysisSetup setup;
  setup.compile_verifications = verifications;
  // `rest` follows the line "base: SRC", so it must start with an unindented top-level key. EX is
  // declared for every specification, though only the lookup declaration reads it.
  return testing::declaration_of("quelt: \"1.0\"\ntype: spec\ndomain: XX\nkeys: [" +
                                     std::string(keys) +
                                     "]\ninput:\n  SRC: {path: src.csv, key: [USUBJID], types: {" +
                                     std::string(types) + "}}\n" +
                                     "  EX: {path: ex.csv, key: [USUBJID], types: {USUBJID: str, "
                                     "EXTRT: str}}\nbase: SRC\n" +
                                     std::string(rest),
                                 setup);
}

// USUBJID and AGE from the base input, TRT through a keyed lookup of EX on
// USUBJID.
Declaration lookup_declaration() {
  // Columns are numbered from zero in the order written, so TRT is the ColumnId(2) that a refusal
  // about the lookup names.
  return specified("USUBJID", "USUBJID: str, AGE: int",
                   "intermediates:\n  - id: EXPOSURE\n    dataset: EX\n    key: [USUBJID]\n"
                   "    verifications: [{unique: [USUBJID]}]\n"
                   "columns:\n  - {name: USUBJID, derivation: SRC.USUBJID}\n"
                   "  - {name: AGE, type: int, derivation: SRC.AGE}\n"
                   "  - {name: TRT, derivation: EXPOSURE.EXTRT}\n");
}

// The column derivation of `name` moved into the first template's
// derivations, at the front (a row binding run before the ones it reads)
// or at the back.
void derive_in_rows(analysed::AnalyzedDeclaration& declaration, const std::string& name,
                    bool first) {
  // Call this on an analysed declaration only. Even a specification without `rows` has a first
  // template by then, which is what the lookup declaration relies on.
  auto& columns = declaration.column_derivations;
  const auto found =
      std::ranges::find(columns, name, &analysed::BoundColumnDerivation::target_name);
  ASSERT_NE(found, columns.end());
  auto& derivations = declaration.row_templates[0].derivations;
  // The place in the list decides the binding number: TRT put in front becomes BindingId(0), while
  // MEAN put behind USUBJID and AVAL becomes BindingId(2).
  derivations.insert(first ? derivations.begin() : derivations.end(),
                     analysed::TemplateDerivation{found->expression, found->target, name});
  // The erase comes last because it invalidates `found`, whose expression and target are copied
  // above. Without it the column would keep its own derivation beside the row's.
  columns.erase(found);
}

// A flag derived from a row-derived column, with a check of its values.
Declaration column_declaration() {
  // The final `true` asks for the verifications to be compiled; the case that redirects the read
  // of a column's check depends on it.
  return specified("USUBJID", "USUBJID: str, AGE: int",
                   "columns:\n  - {name: USUBJID, derivation: SRC.USUBJID}\n"
                   "  - {name: AGE, type: int, derivation: SRC.AGE}\n"
                   "  - name: ADULT\n    derivation: {flag: \"AGE >= 18\"}\n"
                   "    verifications: [{allowed_values: {id: adult_values, values: [\"Y\"]}}]\n",
                   true);
}

// Rows numbered per subject.
Declaration window_declaration() {
  // SEQ is the template's second derivation, hence BindingId(1) in the refusal about its window.
  return specified("USUBJID, SEQ", "USUBJID: str",
                   "rows:\n  - id: events\n    derivations:\n      USUBJID: SRC.USUBJID\n"
                   "      SEQ: {row_number: {window: {group_by: [USUBJID], order_by: [USUBJID]}}}\n"
                   "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
                   "  - {name: SEQ, type: int, derivation: SEQ}\n");
}

// Results with the mean of each subject's results over the output rows.
Declaration grouped_mean() {
  // MEAN needs all output rows of a subject, so it belongs to the column derivations, which come
  // after the rows. One case below moves it into the rows to have it refused.
  return specified(
      "USUBJID, AVAL", "USUBJID: str, AVAL: float",
      "rows:\n  - id: results\n    derivations: {USUBJID: SRC.USUBJID, AVAL: SRC.AVAL}\n"
      "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
      "  - {name: AVAL, type: float, derivation: AVAL}\n"
      "  - name: MEAN\n    type: float\n"
      "    derivation: {aggregate: {group_by: [USUBJID], expr: \"MEAN(AVAL)\"}}\n");
}

// A and B = A + 1 derived by one template.
Declaration successor_declaration() {
  // Neither column has a derivation outside the template that yields a new value, and B can only
  // run after A: an input of 4 gives A = 4 and B = 5.
  return specified("A", "USUBJID: str, A: int",
                   "rows:\n  - id: r\n    derivations: {A: SRC.A, B: \"A + 1\"}\n"
                   "columns:\n  - {name: A, type: int, derivation: A}\n"
                   "  - {name: B, type: int, derivation: B}\n");
}

TEST(PlanVerification, ValidPlansAreAcceptedUnchanged) {
  for (const Declaration& declaration :
       {lookup_declaration(), column_declaration(), window_declaration(), grouped_mean(),
        successor_declaration()}) {
    const ResolvedPlan plan = scheduled(declaration);
    // The same plan is verified twice, so a first pass that left it in a state the second would
    // refuse shows up here.
    EXPECT_EQ(verdict(plan), "accepted");
    EXPECT_EQ(verdict(plan), "accepted");
  }
}

// A column binding that takes the cell of a template deriving the same
// column is what completes it; the row binding it overrides is not run.
// The analysis drops a column's own derivation where every template
// derives the column, so the column binding is added here.
TEST(PlanVerification, ColumnBindingOverridingARowBindingIsAccepted) {
  const ResolvedPlan plan =
      scheduled(changed(successor_declaration(), [](analysed::AnalyzedDeclaration& declaration) {
        const analysed::TemplateDerivation& a = declaration.row_templates[0].derivations[0];
        // B now takes A's expression for template 0: an input of 4 gives B = 4, not the 5 of the
        // template's own "A + 1". The reference `a` stays valid because the push goes to a
        // different vector.
        declaration.column_derivations.push_back(
            analysed::BoundColumnDerivation{a.expression, 1, "B", {0}});
      }));
  EXPECT_EQ(verdict(plan), "accepted");
  // A row step for B would mean that the overridden binding still runs.
  for (const PlanStep& step : plan.steps) {
    if (const auto* row = std::get_if<row_stage::Row>(&step.stage)) {
      EXPECT_EQ(*plan.binding(row->binding).column_name, "A");
    }
  }
}

TEST(PlanVerification, OneBrokenPlanPerFinding) {
  // `break_plan` edits the plan after scheduling; `refusal` is the full text expected, not a
  // fragment.
  struct Case {
    const char* shows;
    Declaration declaration;
    std::function<void(ResolvedPlan&)> break_plan;
    const char* refusal;
  };
  // A do-nothing function is needed where the declaration already carries the fault, since calling
  // an empty std::function throws.
  const auto none = [](ResolvedPlan&) {};
  // The return type is spelled out because a deduced one would drop the reference, and the cases
  // would then edit a copy of the binding.
  const auto first_row_binding = [](ResolvedPlan& plan) -> BindingEntry& {
    const auto row = std::get<row_stage::Row>(plan.steps[first_step<row_stage::Row>(plan)].stage);
    return plan.bindings[row.binding.value];
  };
  // Positions count a region's steps from zero. In the column declaration the first row step is at
  // 2, AGE's column step at 4 and the check at 6, so a stage added ahead of them shifts the
  // expected texts.
  const Case cases[] = {
      {"a row binding serving no template", column_declaration(),
       [&](ResolvedPlan& plan) { first_row_binding(plan).templates.clear(); },
       R"(Topology { region: 0, position: 2, step: Row(BindingId(0)), read: "row binding USUBJID serves no template" })"},
      {"a binding completing a column outside its region", column_declaration(),
       [&](ResolvedPlan& plan) { first_row_binding(plan).column = ColumnId{7}; },
       R"(Topology { region: 0, position: 2, step: Row(BindingId(0)), read: "binding USUBJID completes another region" })"},
      {"a binding whose cell is unset", column_declaration(),
       [](ResolvedPlan& plan) { plan.cells[1].binding.reset(); },
       R"(Topology { region: 0, position: 4, step: Column(ColumnId(1)), read: "binding AGE is not the cell binding of column AGE" })"},
      {"a template that never derives a column",
       changed(successor_declaration(),
               [](analysed::AnalyzedDeclaration& declaration) {
                 // Drops B's only derivation. No single step is at fault, so the gap is reported
                 // at the Order step.
                 declaration.row_templates[0].derivations.pop_back();
               }),
       none,
       R"(Topology { region: 0, position: 8, step: Order, read: "column B of template 0 is never completed" })"},
      {"a region with templates and columns but no steps", column_declaration(),
       [](ResolvedPlan& plan) {
         // Only the region's range is emptied; its templates and columns remain, so they still
         // demand completion.
         plan.regions[0].steps = U32Range{0, 0};
       },
       R"(Topology { region: 0, position: 0, step: Admit, read: "column USUBJID of template 0 is never completed" })"},
      {"a window read before the window stage", window_declaration(),
       [](ResolvedPlan& plan) {
         PlanStep& step = plan.steps[first_step<row_stage::Window>(plan)];
         // The binding is read out of the old stage before the assignment replaces it, so the step
         // keeps its place and binding and changes only its kind.
         step.stage = row_stage::Row{std::get<row_stage::Window>(step.stage).binding};
       },
       R"(Topology { region: 0, position: 4, step: Row(BindingId(1)), read: "evaluates window rows.events.derivations.SEQ before the window stage" })"},
      {"a lookup whose key term is unbound", lookup_declaration(),
       [](ResolvedPlan& plan) {
         // The steps stay in order. The fault surfaces at TRT, the column step that reads through
         // the lookup.
         plan.intermediates[0].key_operands[0].tag = MatchOperandTag::Marker;
       },
       R"(Topology { region: 0, position: 5, step: Column(ColumnId(2)), read: "reads EXPOSURE whose key is unbound here" })"},
      {"a grouped aggregate of the output read in the row phase",
       changed(grouped_mean(),
               [](analysed::AnalyzedDeclaration& declaration) {
                 // Placed last so that USUBJID and AVAL are already completed and the scan of the
                 // output is the only thing left to refuse.
                 derive_in_rows(declaration, "MEAN", false);
               }),
       none,
       R"(Topology { region: 0, position: 5, step: Row(BindingId(2)), read: "scans the output relation columns.MEAN.derivation.aggregate during the row phase" })"},
      {"a check reading a column of another region", column_declaration(),
       [](ResolvedPlan& plan) {
         for (const CheckEntry& check : plan.checks) {
           // `check.reads.first` indexes plan.reads, and the entry's own `first` is a column
           // number; 99 lies far beyond the three columns declared.
           if (check.origin == CheckOrigin::Column) plan.reads[check.reads.first].first = 99;
         }
       },
       R"(Topology { region: 0, position: 6, step: Checks(CheckId(0)), read: "reads column 99 of another region" })"},
      {"a lookup key read before the row step that completes it",
       changed(lookup_declaration(),
               [](analysed::AnalyzedDeclaration& declaration) {
                 // In front, TRT runs before USUBJID, the column its lookup key needs.
                 derive_in_rows(declaration, "TRT", true);
               }),
       none,
       R"(Topology { region: 0, position: 2, step: Row(BindingId(0)), read: "reads column USUBJID of template 0 before any step completes it" })"},
      {"a step reading the column it completes",
       changed(successor_declaration(),
               [](analysed::AnalyzedDeclaration& declaration) {
                 auto& derivations = declaration.row_templates[0].derivations;
                 // A now holds "A + 1" and reads itself. The copy must precede the pop that
                 // removes its source. B is left underived too, but A's row step is reached first.
                 derivations[0].expression = derivations[1].expression;
                 derivations.pop_back();
               }),
       none,
       R"(Topology { region: 0, position: 3, step: Row(BindingId(0)), read: "reads column A of template 0 before any step completes it" })"},
      // A template that keeps one row per key verifies no lookup of the
      // output rows: such a lookup is taken from a specification with rows.
      {"a verification without a step to run it",
       changed(specified("USUBJID", "USUBJID: str",
                         "columns:\n  - {name: USUBJID, derivation: SRC.USUBJID}\n"),
               [](analysed::AnalyzedDeclaration& declaration) {
                 // Added after the analysis, so the schedule has the verification but no step that
                 // evaluates it.
                 declaration.intermediates.push_back(testing::verified_self_lookup());
               }),
       none,
       R"(Topology { region: 0, position: 6, step: Order, read: "verification intermediates.PRIOR.verifications[0].unique is never evaluated" })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    // Each case schedules its own plan, so one case's damage can't reach the next.
    ResolvedPlan plan = scheduled(c.declaration);
    c.break_plan(plan);
    EXPECT_EQ(verdict(plan), c.refusal);
  }
}

// The schedule's and the verification's walks keep their own stacks: a
// derivation nested 100,000 deep is scheduled and verified. No
// specification nests that deep (expressions stop at depth 128): B's
// derivation is wrapped in roundings here.
TEST(PlanVerification, DeepDerivationsNeedNoNativeStack) {
  const Declaration declaration = specified("A", "USUBJID: str, A: float",
                                            "rows:\n  - id: r\n    derivations: {A: SRC.A, B: A}\n"
                                            "columns:\n  - {name: A, type: float, derivation: A}\n"
                                            "  - {name: B, type: float, derivation: B}\n");
  // Every link stays owned here, so that releasing one never recurses.
  std::vector<analysed::NodeRef> chain{declaration->row_templates[0].derivations[1].expression};
  for (int depth = 0; depth < 100000; ++depth) {
    analysed::node::Operation rounding;
    rounding.handler_path = "r";
    // The new node shares ownership of the previous one with `chain`, whose last entry is
    // therefore always the outermost rounding.
    rounding.operands = {chain.back()};
    chain.push_back(
        std::make_shared<const analysed::BoundNode>(NodeKind::Rounding, "r", std::move(rounding)));
  }
  {
    // The inner block destroys the plan and the changed declaration while `chain` still owns every
    // node. The loop after it then pops from the outermost inwards, freeing one node at a time;
    // otherwise releasing the outermost could recurse through 100,000 destructors.
    const ResolvedPlan plan =
        scheduled(changed(declaration, [&](analysed::AnalyzedDeclaration& deep) {
          deep.row_templates[0].derivations[1].expression = chain.back();
        }));
    EXPECT_EQ(verdict(plan), "accepted");
    // The roundings all belong to B's one derivation and add no steps of their own.
    EXPECT_EQ(plan.region_steps(0).size(), 10u);
  }
  while (!chain.empty()) chain.pop_back();
}

}  // namespace
}  // namespace quelt::resolved

/*
 * Checks that a refused specification reports the path of the declaration at fault. The first test
 * calls placed_at and refusal_spec_path directly, one attaching a path to a ResolutionError and
 * the other reading it back. The other two reach the same path through callers: engine_plan_checks
 * on a plan put together by hand, and build_plan_regions on an analysed specification whose row
 * template is then altered. They compare the path rather than the wording of the refusal, so a
 * message can change without breaking them.
 */
#include "core/dataset/resolved/refusal_placement.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/dataset/columnar/plan/check_declarations.h"
#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/dataset/resolved/engine_plan_view_checks.h"
#include "core/dataset/resolved/plan_builder.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/specification/checks/verification_set.h"
#include "support/row_analysis_report.h"

namespace quelt::resolved {
namespace {

ResolutionError unsupported(const char* text) {
  return ResolutionError{resolution_error::Unsupported{text}};
}

// The innermost declaration places a refusal; the declarations around it
// leave the place as it is, and the place reads back from the refusal.
// Every kind of refusal takes a place.
TEST(RefusalPlacement, TheInnermostPathPlacesARefusalOnce) {
  const ResolutionError inner =
      placed_at(unsupported("key outside the plan: 36"), "intermediates.U.key.LBTESTCD");
  const ResolutionError outer = placed_at(inner, "intermediates.U");
  EXPECT_EQ(record_text(outer),
            "Unsupported(\"key outside the plan: 36 (at intermediates.U.key.LBTESTCD)\")");
  EXPECT_EQ(refusal_spec_path(outer), std::optional<std::string_view>("intermediates.U.key.LBTESTCD"));
  EXPECT_EQ(refusal_spec_path(unsupported("key outside the plan: 36")), std::nullopt);
  // An empty path adds nothing: the refusal stays equal to the unplaced one, with no empty "(at )"
  // at its end.
  EXPECT_EQ(placed_at(unsupported("x: 1"), ""), unsupported("x: 1"));
  EXPECT_EQ(refusal_spec_path(ResolutionError{resolution_error::Capacity{}}), std::nullopt);
  // The inner call runs first, so columns.X is kept and the later, wider "columns" is ignored.
  const ResolutionError capacity =
      placed_at(placed_at(ResolutionError{resolution_error::Capacity{}}, "columns.X"), "columns");
  EXPECT_EQ(record_text(capacity), "Capacity (at columns.X)");
  EXPECT_EQ(refusal_spec_path(capacity), std::optional<std::string_view>("columns.X"));
  // For a refusal with fields the place follows the closing brace, while Unsupported carries it
  // inside its quoted text.
  const ResolutionError topology = placed_at(
      ResolutionError{resolution_error::Topology{0, 2, RowStage{row_stage::Admit{}}, "AGE"}},
      "rows.r1.filter");
  EXPECT_EQ(record_text(topology),
            "Topology { region: 0, position: 2, step: Admit, read: \"AGE\" } (at rows.r1.filter)");
}

// A verification the engine cannot run is refused at the declaration's own
// path, so the user finds it in the file.
TEST(RefusalPlacement, AnUnrunnableVerificationNamesItsDeclaration) {
  auto record = std::make_shared<VerificationRecord>();
  record->kind = verification_kind::Matches{"^[A-Z]+$", nullptr};
  // The path is set on the record alone and differs from the check's name below, so the expected
  // value can only come from here.
  record->path = "columns.LBTESTCD.verifications[1]";
  auto bound = std::make_shared<analysed::BoundVerification>();
  bound->record = record;

  ResolvedPlan plan;
  plan.regions.emplace_back();
  CheckEntry check;
  check.declaration = std::shared_ptr<const analysed::BoundVerification>(bound);
  check.origin = CheckOrigin::Column;
  check.name = std::make_shared<const std::string>("LBTESTCD_matches");
  plan.checks.push_back(std::move(check));

  const auto checks = engine_plan_checks(plan);
  ASSERT_FALSE(checks.has_value());
  EXPECT_EQ(refusal_spec_path(checks.error()),
            std::optional<std::string_view>("columns.LBTESTCD.verifications[1]"));
}

// A row template whose driver the plan cannot take is refused at the
// template's own path. The rows come from specification text; their driver
// records are then made inconsistent in the ways the plan guards against.
TEST(RefusalPlacement, ARowTemplatesDriverRefusalNamesTheTemplate) {
  testing::RowAnalysisSetup setup;
  setup.inputs = {{"DM", {{"USUBJID", 0}, {"AGE", 1}}}, {"AE", {{"USUBJID", 0}}}};
  const auto declaration = testing::analysed_declaration_of(
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n  AE: {path: ae.csv, key: [USUBJID]}\n"
      "base: DM\n"
      "rows:\n"
      "  - id: own\n    derivations: {USUBJID: \"'a'\"}\n"
      "  - id: adverse\n    dataset: AE\n    derivations: {USUBJID: \"'b'\"}\n"
      "columns:\n  - {name: USUBJID, derivation: USUBJID}\n",
      setup);
  ASSERT_TRUE(declaration.has_value()) << declaration.error();
  // The unaltered declaration must build first; otherwise a refusal below could have a cause other
  // than the alteration.
  ASSERT_TRUE(build_plan_regions(*declaration).has_value());

  struct Case {
    const char* what;
    std::function<void(analysed::BoundRowTemplate&)> spoil;
  };
  const Case cases[] = {
      {"a grouping form no driver has",
       [](analysed::BoundRowTemplate& row) { row.form = static_cast<analysed::TemplateForm>(9); }},
      {"an intermediate the declaration does not hold",
       [](analysed::BoundRowTemplate& row) {
         row.form = analysed::TemplateForm::Intermediate;
         // The specification has no intermediates section, so index 7 names nothing.
         row.intermediate = 7;
       }},
      {"a source past the inputs",
       [](analysed::BoundRowTemplate& row) {
         row.form = analysed::TemplateForm::Input;
         // Only DM and AE are inputs, so their indexes are 0 and 1, and 9 lies past the end.
         row.source = 9;
         row.driver = std::make_shared<analysed::DriverRecord>();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case alters its own copy, so changes do not add up. The copy still shares whatever its
    // pointers refer to, so a case should replace a pointer, as the last one does with driver, and
    // not write through it.
    analysed::AnalyzedDeclaration spoiled = **declaration;
    // Guards the index below: template 0 is "own" and template 1 is "adverse", the one each case
    // alters.
    ASSERT_EQ(spoiled.row_templates.size(), 2u);
    c.spoil(spoiled.row_templates[1]);
    const auto plan = build_plan_regions(
        std::make_shared<const analysed::AnalyzedDeclaration>(std::move(spoiled)));
    ASSERT_FALSE(plan.has_value());
    // The path names the template by its id, not by its position in rows.
    EXPECT_EQ(refusal_spec_path(plan.error()), std::optional<std::string_view>("rows.adverse"))
        << record_text(plan.error());
  }
}

}  // namespace
}  // namespace quelt::resolved

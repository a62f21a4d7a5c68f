/*
 * Checks which columns a row template may not derive because their value belongs to the aggregate
 * or window phase. Each specification is a fixed header plus a body, decoded from text and passed
 * to analyse_row_phases with the base VS. The analysis gives either a value or one failure, which
 * is a list of phase conflicts or an undeclared column.
 */
#include "core/ast/specification.h"
#include "core/front_end/phases/row_phases.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "support/front_end_report.h"

namespace quelt {
namespace {

// Ends with a newline at root level, so a body has to start with an unindented root key.
constexpr std::string_view kHeader =
    "quelt: \"1.0\"\ntype: spec\ndomain: ADVS\nkeys: [USUBJID]\n"
    "input:\n  VS: {path: vs.csv}\nbase: VS\n";

// Expects the analysis to fail with phase conflicts. It returns a value, so it cannot use the
// ASSERT macros; on any other outcome it records a failure and returns an empty list, which the
// size checks of the callers then stop on.
std::vector<RowPhaseConflict> conflicts_of(std::string_view body) {
  const Specification specification =
      testing::decode_specification_text(std::string(kHeader) + std::string(body));
  const auto phases = analyse_row_phases(specification, "VS");
  EXPECT_FALSE(phases.has_value());
  if (phases) return {};
  const auto* bound = std::get_if<row_phase_failure::PhaseBoundRowColumns>(&phases.error());
  EXPECT_NE(bound, nullptr);
  return bound != nullptr ? bound->conflicts : std::vector<RowPhaseConflict>{};
}

// A column takes the phase of its first dependency that has one, even when
// an earlier dependency gets its phase only in a later pass.
TEST(RowPhases, PropagationTakesTheFirstDecidedDependency) {
  // EARLY reads LATER, then RANKED. RANKED is a window column by its own derivation, while LATER
  // only becomes aggregate through TOTAL. When EARLY is visited LATER is still undecided, so EARLY
  // takes window from RANKED and keeps it.
  const auto conflicts = conflicts_of(
      "rows:\n  - id: r\n    derivations: {EARLY: \"1\"}\n"
      "columns:\n"
      "  - {name: USUBJID, derivation: USUBJID}\n"
      "  - {name: EARLY, derivation: \"LATER + RANKED\"}\n"
      "  - {name: LATER, derivation: \"TOTAL * 2\"}\n"
      "  - {name: TOTAL, derivation: {aggregate: 'SUM(VS.X)'}}\n"
      "  - {name: RANKED, derivation: {row_number: {window: {order_by: [USUBJID]}}}}\n");
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0].column, "EARLY");
  EXPECT_EQ(conflicts[0].phase, RowPhase::Window);
  EXPECT_EQ(conflicts[0].rows, std::vector<std::string>{"r"});
}

// Conflicts of every row template are listed in ascending column order,
// and an undeclared column ends the analysis whatever came before.
TEST(RowPhases, ConflictsInColumnOrderAndUndeclaredColumnsWin) {
  const std::string columns =
      "columns:\n"
      "  - {name: USUBJID, derivation: USUBJID}\n"
      "  - {name: RANKED, derivation: {row_number: {window: {order_by: [USUBJID]}}}}\n"
      "  - {name: TOTAL, derivation: {aggregate: 'SUM(VS.X)'}}\n";
  // Template a meets TOTAL first, yet RANKED leads the result, since the order follows column
  // names and not templates.
  const auto conflicts = conflicts_of(
      "rows:\n  - id: a\n    derivations: {TOTAL: \"1\"}\n"
      "  - id: b\n    derivations: {RANKED: \"2\", TOTAL: \"3\"}\n" + columns);
  ASSERT_EQ(conflicts.size(), 2u);
  EXPECT_EQ(conflicts[0].column, "RANKED");
  EXPECT_EQ(row_phase_name(conflicts[0].phase), "window");
  EXPECT_EQ(conflicts[1].column, "TOTAL");
  // Both templates derive TOTAL, which gives one conflict with two row ids and not two conflicts.
  EXPECT_EQ(conflicts[1].rows, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(row_phase_name(conflicts[1].phase), "aggregate");

  // Template a alone would produce a conflict on TOTAL; NOWHERE in template b replaces it with the
  // other failure.
  const Specification undeclared = testing::decode_specification_text(
      std::string(kHeader) + "rows:\n  - id: a\n    derivations: {TOTAL: \"1\"}\n" +
      "  - id: b\n    derivations: {NOWHERE: \"2\"}\n" + columns);
  const auto phases = analyse_row_phases(undeclared, "VS");
  ASSERT_FALSE(phases.has_value());
  EXPECT_TRUE(std::holds_alternative<row_phase_failure::UndeclaredRowColumn>(phases.error()));
}

TEST(RowPhases, NoRowTemplatesGiveNoLists) {
  const Specification specification = testing::decode_specification_text(
      std::string(kHeader) + "columns:\n  - {name: USUBJID, derivation: USUBJID}\n");
  const auto phases = analyse_row_phases(specification, "VS");
  ASSERT_TRUE(phases.has_value());
  EXPECT_TRUE(phases->empty());
}

}  // namespace
}  // namespace quelt

/*
 * Turns findings about column dependencies and input schema cycles into diagnostics and compares
 * each one as a single line of text. Findings refer to columns by index, so the names and paths
 * passed beside them decide what is reported, and an index or cycle that cannot be resolved gives
 * a different diagnostic kind.
 */
#include "core/specification/column_dependency_diagnostic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/specification/intermediates/input_schema_cycle.h"

namespace quelt {
namespace {

// Joins the condition, the paths in their stored order and the context as compact JSON, so one
// string comparison covers all three.
std::string diagnostic_text(const Diagnostic& diagnostic) {
  std::string text = std::string(diagnostic_condition(diagnostic));
  for (const std::string& path : diagnostic.spec_paths) text += " " + path;
  return text + " " + to_compact_json(JsonValue::object(diagnostic.context));
}

TEST(ColumnDependencyDiagnostic, EachFindingAtItsPaths) {
  const std::vector<std::string> names = {"A", "B", "C", "D", "E", "F"};
  const std::vector<std::string> paths = {"p0", "p1", "p2", "p3", "p4", "p5"};
  using namespace column_dependency_finding;
  struct Case {
    ColumnDependencyFinding finding;
    std::string expected;
  };
  // Cycle 2, 5, 2 keeps its closing C in the context but lists p2 only once among the paths. The
  // two key findings build their path from the column name instead of taking it from the paths
  // list.
  const Case cases[] = {
      {Cycle{{2, 5, 2}}, R"(dependency_cycle p2 p5 {"cycle":["C","F","C"]})"},
      {ForwardReference{1, 3}, R"(forward_reference p1 {"column":"B","dependency":"D"})"},
      {MissingKeyDerivation{0}, R"(key_dependency columns.A.derivation {"column":"A"})"},
      {KeyDependency{4, 1},
       R"(key_dependency columns.E.derivation {"column":"E","dependency":"B"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(diagnostic_text(check_column_dependencies(c.finding, names, paths)), c.expected);
  }
}

TEST(ColumnDependencyDiagnostic, AnUnreportableFindingIsAnEngineRefusal) {
  const std::vector<std::string> names = {"A", "B"};
  using namespace column_dependency_finding;
  // In order: a cycle of one entry, one that does not return to its start, and three with an index
  // outside the two names (7, 9, and 2, which is just past the end).
  const ColumnDependencyFinding unreportable[] = {Cycle{{1}}, Cycle{{0, 1}}, Cycle{{0, 7, 0}},
                                                  ForwardReference{0, 9}, MissingKeyDerivation{2}};
  for (const ColumnDependencyFinding& finding : unreportable) {
    const Diagnostic diagnostic = check_column_dependencies(finding, names, names);
    EXPECT_EQ(diagnostic.code, DiagnosticKind::ApplicationRejected) << to_debug_string(finding);
  }
}

TEST(InputSchemaCycle, NamesTheInputAndTheLinks) {
  const std::vector<std::string> cycle = {"a.yaml", "b.yaml", "a.yaml"};
  EXPECT_EQ(diagnostic_text(check_input_schema_cycle("ae", cycle)),
            R"(producer_workflow_cycle input.ae.schema {"cycle":["a.yaml","b.yaml","a.yaml"],)"
            R"("dataset":"ae"})");
}

}  // namespace
}  // namespace quelt

/*
 * Converts a dependency finding, which holds column positions, into a diagnostic that holds column
 * names and spec paths. The public function hands the finding to a dispatcher that tests the
 * variant's alternatives in turn, and the helpers give up with nullopt when a position falls
 * outside a table they index. That nullopt is turned into a Bind failure at the single exit, so
 * the caller gets a diagnostic either way.
 */
#include "core/specification/column_dependency_diagnostic.h"

#include <optional>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/json/json_value.h"

namespace quelt {

namespace {

// Expects the first column repeated at the end: columns 2, 5, 2 give three names under "cycle" but
// only the paths of 2 and 5. The shortest accepted cycle is a column reading itself, as 3, 3.
std::optional<Diagnostic> column_cycle_diagnostic(const column_dependency_finding::Cycle& cycle,
                                                  std::span<const std::string> names,
                                                  std::span<const std::string> paths) {
  const auto& columns = cycle.columns;
  // The size test must come first, since front() and back() are undefined on an empty vector.
  if (columns.size() < 2 || columns.front() != columns.back()) return std::nullopt;
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::ColumnDependencyCycle;
  JsonArray cycle_names;
  for (std::size_t step = 0; step < columns.size(); ++step) {
    // One bad position drops the whole diagnostic, including the names already collected.
    if (columns[step] >= names.size() || columns[step] >= paths.size()) return std::nullopt;
    cycle_names.push_back(JsonValue::string(names[columns[step]]));
    if (step + 1 < columns.size()) diagnostic.spec_paths.push_back(paths[columns[step]]);
  }
  diagnostic.with("cycle", JsonValue::array(std::move(cycle_names)));
  return diagnostic;
}

std::optional<Diagnostic> column_finding_diagnostic(const ColumnDependencyFinding& finding,
                                                    std::span<const std::string> names,
                                                    std::span<const std::string> paths) {
  using namespace column_dependency_finding;
  if (const auto* cycle = std::get_if<Cycle>(&finding)) {
    return column_cycle_diagnostic(*cycle, names, paths);
  }
  if (const auto* forward = std::get_if<ForwardReference>(&finding)) {
    if (forward->column >= paths.size() || forward->column >= names.size() ||
        forward->dependency >= names.size()) {
      return std::nullopt;
    }
    Diagnostic diagnostic =
        new_diagnostic_at_path(DiagnosticKind::ColumnForwardReference, paths[forward->column]);
    diagnostic.with("column", JsonValue::string(names[forward->column]))
        .with("dependency", JsonValue::string(names[forward->dependency]));
    return diagnostic;
  }
  // This case and the key case below build the path from the column's name, so `paths` is not read
  // and its length does not matter.
  if (const auto* missing = std::get_if<MissingKeyDerivation>(&finding)) {
    if (missing->column >= names.size()) return std::nullopt;
    const std::string& name = names[missing->column];
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::ColumnMissingKeyDerivation,
                                                   "columns." + name + ".derivation");
    diagnostic.with("column", JsonValue::string(name));
    return diagnostic;
  }
  // std::get throws if the finding holds another alternative, so a new one needs its own branch
  // above this line.
  const auto& key = std::get<KeyDependency>(finding);
  if (key.column >= names.size() || key.dependency >= names.size()) return std::nullopt;
  const std::string& name = names[key.column];
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::ColumnKeyDependency,
                                                 "columns." + name + ".derivation");
  diagnostic.with("column", JsonValue::string(name))
      .with("dependency", JsonValue::string(names[key.dependency]));
  return diagnostic;
}

}  // namespace

Diagnostic check_column_dependencies(const ColumnDependencyFinding& finding,
                                     std::span<const std::string> names,
                                     std::span<const std::string> paths) {
  if (std::optional<Diagnostic> diagnostic = column_finding_diagnostic(finding, names, paths)) {
    return *std::move(diagnostic);
  }
  return new_failure_diagnostic(FailureStep::Bind, FailureCode::Dependencies);
}

}  // namespace quelt

/*
 * Joins the separate project checks into one diagnostic list, looks up one specification by its
 * name, and stacks the report tables of a run into a single table. The three functions are
 * independent and keep no state between calls. The check selects the whole project by passing
 * every specification index, and an unknown name or a failed stacking comes back as diagnostics in
 * the result.
 */
#include "application/project_scope/scope_checks.h"

#include <numeric>
#include <string>

#include "application/file_entry/report/entry_report.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/project_run_order/scope_order.h"

namespace quelt {

std::vector<Diagnostic> check_project_scope(const ScopeProject& project) {
  // Selections are lists of specification indexes, so three listed specifications give {0, 1, 2}
  // and nothing is filtered out.
  std::vector<std::uint64_t> every(project.specifications.size());
  std::iota(every.begin(), every.end(), std::uint64_t{0});
  std::vector<Diagnostic> diagnostics = check_duplicate_specification_names(project);
  const auto append = [&](std::vector<Diagnostic> more) {
    diagnostics.insert(diagnostics.end(), std::make_move_iterator(more.begin()),
                       std::make_move_iterator(more.end()));
  };
  for (const std::uint64_t index : every) append(check_unlinked_producers(project, index, every));
  append(check_scope_output_collisions(project.specifications, every));
  return diagnostics;
}

// The pointer in the result refers into `project`, so it holds only while that project and its
// list stay alive and unchanged.
std::expected<const ScopeSpecification*, std::vector<Diagnostic>> find_project_specification(
    const ScopeProject& project, std::string_view name) {
  std::vector<std::string> names;
  for (const ScopeSpecification& specification : project.specifications) {
    // A specification without a name can neither match nor appear among the suggested names.
    if (!specification.name) continue;
    if (*specification.name == name) return &specification;
    names.push_back(*specification.name);
  }
  Diagnostic unknown = unknown_name_diagnostic(name, names);
  unknown.with("source", json_string_value(project.path));
  return std::unexpected(std::vector<Diagnostic>{std::move(unknown)});
}

std::expected<std::shared_ptr<const PublicTable>, std::vector<Diagnostic>> project_run_report_table(
    std::span<const std::shared_ptr<const PublicTable>> tables) {
  if (tables.empty()) return empty_run_report_table();
  std::vector<PublicTable> members;
  members.reserve(tables.size());
  for (const std::shared_ptr<const PublicTable>& table : tables) {
    QUELT_CHECK(table != nullptr, "every member has a run report table");
    // The shared tables are const, so each one is copied before stacking.
    members.push_back(*table);
  }
  auto joined = concat_public_tables(members);
  if (!joined) {
    return std::unexpected(
        std::vector<Diagnostic>{new_failure_diagnostic(FailureStep::Report, FailureCode::ReportStack)});
  }
  return std::make_shared<const PublicTable>(*std::move(joined));
}

}  // namespace quelt

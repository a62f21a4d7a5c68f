// The project-wide services beside a run's scope: the checks of a project
// check, the lookup of one specification by its name, and the one run
// report table of a whole project run.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "adapters/public_table/public_table.h"
#include "application/project_scope/project_scope.h"

namespace quelt {

// Duplicate names, then each specification's unlinked producers in project
// order, then output collisions, over every specification; the
// specifications' own diagnostics are not repeated.
std::vector<Diagnostic> check_project_scope(const ScopeProject& project);

// The first specification carrying `name` byte for byte, or the one
// ProjectUnknownName diagnostic listing the names there are.
std::expected<const ScopeSpecification*, std::vector<Diagnostic>> find_project_specification(
    const ScopeProject& project, std::string_view name);

// The members' run report tables, row after row, in member order; with no
// member the empty run report table. A table that does not fit the others
// answers the refusal "report_stack" of step "report".
std::expected<std::shared_ptr<const PublicTable>, std::vector<Diagnostic>> project_run_report_table(
    std::span<const std::shared_ptr<const PublicTable>> tables);

}  // namespace quelt

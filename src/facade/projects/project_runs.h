// A project run: the specifications of a project, or of one section, run
// in the scope's order as one run graph, where a member whose in-scope
// producer did not complete is skipped; its accessors and its save.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/public_table/public_table.h"
#include "facade/runs/checks.h"
#include "facade/texts/failures.h"
#include "facade/runs/plans_holder.h"
#include "facade/projects/project_operations.h"
#include "facade/runs/run_graph.h"

namespace quelt {

// A run graph's result: Run members in run order, the project-level
// findings as extra diagnostics, and the operation's label as its path.
using ProjectRun = Check;

std::expected<ProjectRun, Failure> run_project(const ProjectRequest& request);

// One graph member per scope member, in run order; producers linked to the
// step that runs them.
std::vector<GraphMember> build_project_run_graph(const ProjectScope& scope,
                                                 const OpenedProject& project,
                                                 const std::vector<std::optional<PlanKey>>& keys,
                                                 const std::string& project_path);

// Removes every stored plan whose key is not among `keys`.
void prune_plans_holder(PlansHolder& holder, const std::vector<std::optional<PlanKey>>& keys);

// The names of the members that have one, in member order.
std::vector<std::string> project_run_member_names(const ProjectRun& run);
// The run of the first member named `name`, or ProjectUnknownName.
std::expected<RunOutcome*, Failure> find_project_run_member(ProjectRun& run,
                                                            const std::string& name);
// The members' run reports joined in member order; the empty run report
// table without any.
std::shared_ptr<const PublicTable> project_run_report(const ProjectRun& run);
Summary project_run_summary(const ProjectRun& run);

// The save behind `project_run_save`: every member's files planned, staged
// and published in one pass, report first per member; only reports when a
// member did not succeed.
std::expected<std::vector<std::string>, Failure> save_project_run(ProjectRun& run,
                                                                  const CancelToken& cancel);

}  // namespace quelt

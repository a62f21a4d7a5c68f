// Preparing a project: its project file read and decoded, the lock file of
// the run's host language read and recognised, every function file and
// codelist source read and decoded, and the project-level findings
// collected (lock kind, duplicate function names, function file faults,
// codelist terminology). Every file is read once, through the loader.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/project_preparation/prepared_project.h"

namespace quelt {

// The project file is consumed. Fails at once when the project file itself
// is too large (over 8,388,608 bytes), not a readable project document, or
// refused by its decoder; a referenced file that fails is recorded and
// preparation goes on, ending as Incomplete.
std::expected<PreparedProject, PrepareProjectFailure> prepare_project(
    ProjectMemberLoader& loader, ProjectFileBytes project_file,
    std::optional<HostLanguage> host_language);

// A declared file read through the loader: the resolved path and bytes, or
// the Read or Limit failure.
std::expected<ProjectFileBytes, ProjectFileFailure> read_referenced_project_file(
    ProjectMemberLoader& loader, ProjectFileKind kind, std::string_view base,
    std::string_view declared_path);

// In order: a lock whose kind differs from the run's host language; then
// for each function, a duplicate name (a later one) and its file faults
// (duplicates included); then the codelist terminology issues.
std::vector<ProjectFinding> collect_project_findings(const ProjectMembers& members);

// Appends each issue, in order, as a terminology finding.
void append_terminology_findings(std::vector<ProjectFinding>& findings,
                                 std::vector<TerminologyIssue> issues);

}  // namespace quelt

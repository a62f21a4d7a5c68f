// The findings of an incomplete project as diagnostics, each placed in the
// document where its problem is written (a function file, a codelist file,
// or the project file for inline codelists and the lock), with the context
// keys "source", "entry" and "environment_path" that say where the project
// file refers to that document.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "core/project_environment_diagnostics/pending_diagnostic.h"
#include "core/project_preparation/prepared_project.h"

namespace quelt {

struct Diagnostic;

struct MemberEntry {
  ProjectFileKind kind = ProjectFileKind::Function;
  std::uint64_t position = 0;  // in the project file's "functions" or "codelists"
  std::string_view source;     // the member document's source name
};

// Borrows the incomplete project; lives while its diagnostics are collected.
struct EnvironmentProjection {
  std::vector<MemberEntry> members;
  std::string_view environment_source;
  const ProjectDocument* environment = nullptr;
  const ProjectMembers* project_members = nullptr;
  std::span<const std::uint64_t> function_positions;
  std::span<const std::uint64_t> codelist_positions;
  std::span<const ProjectFinding> findings;
};

// The member entries, in the order of the project's source documents.
std::vector<MemberEntry> collect_member_entries(const PreparedProject& project);

// Checks that the project's lists agree with the project file, then
// dry-runs every finding, so that the caller gets one diagnostic per
// finding or this refusal.
std::expected<EnvironmentProjection, ProjectionFailure> project_environment_findings(
    const IncompleteProject& project, std::span<const ProjectFinding> findings);

// A finding without its member context; codelist problems are written from
// the project's point of view (codelists[s].codelists[c]...).
std::expected<PendingDiagnostic, ProjectionFailure> function_file_diagnostics(
    const ProjectMembers& members, const ProjectFinding& finding);

// The finding with source, entry and environment_path.
std::expected<PendingDiagnostic, ProjectionFailure> locate_project_finding(
    const EnvironmentProjection& projection, const ProjectFinding& finding);

std::expected<void, ProjectionFailure> check_codelist_positions(
    const EnvironmentProjection& projection);

// Every finding of the incomplete project as a diagnostic, in order, or the
// refusal when any one of them cannot be projected.
std::expected<std::vector<Diagnostic>, ProjectionFailure> project_finding_diagnostics(
    const IncompleteProject& project);

// The engine's refusal that stands in for a project's diagnostics when they
// cannot be projected: step "environment", code "issue_projection".
Diagnostic issue_projection_refusal();

}  // namespace quelt

// The value issues of project documents as diagnostics: an integer outside
// the signed 64-bit range, or a text that is no ISO date or date-time,
// recorded by the decoders of the project file, function files and codelist
// files, each placed like a project finding.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "core/document_decoding/decode_finding.h"
#include "core/project_environment_diagnostics/pending_diagnostic.h"
#include "core/project_preparation/prepared_project.h"

namespace quelt {

struct Diagnostic;

// The document a value issue was found in.
enum class ValueIssueDocument : std::uint8_t { FunctionFile, CodelistFile, ProjectFile };

// The issues of one failed member document.
struct MemberValueIssues {
  ProjectFileKind kind = ProjectFileKind::Function;
  std::uint64_t position = 0;
  std::string_view source;
  std::span<const DecodeFinding> issues;
};

// The pending diagnostic of one issue, without member context: in a
// function file every one of the three kinds, elsewhere only an integer out
// of range; an issue without its value is refused.
std::expected<PendingDiagnostic, ProjectionFailure> pending_value_issue(
    const DecodeFinding& issue, ValueIssueDocument document);

// The project file's own issues, each at its path with environment path
// "$", or the refusal of them all.
std::expected<std::vector<Diagnostic>, ProjectionFailure> value_issue_diagnostics(
    std::string_view project_source, std::span<const DecodeFinding> issues);

// The issues of the failed function and codelist files of an incomplete
// project, grouped per document and dry-run.
std::expected<std::vector<MemberValueIssues>, ProjectionFailure> prepare_member_value_issues(
    const IncompleteProject& project);

std::expected<std::vector<Diagnostic>, ProjectionFailure> member_value_issue_diagnostics(
    std::span<const MemberValueIssues> groups, std::string_view project_source);

}  // namespace quelt

// A project prepared from its project file, lock file, function files and
// codelist sources, and the records of what failed: preparation raises no
// diagnostic itself; the project diagnostics turn these records into
// diagnostics at their paths.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/codelist_source/codelist_source.h"
#include "core/codelist_source/codelist_terminology.h"
#include "core/document_decoding/decode_finding.h"
#include "core/function_definition/function_checks.h"
#include "core/function_definition/function_definition.h"
#include "core/limit_exceeded.h"
#include "core/project_document/project_document.h"
#include "core/project_preparation/project_member_loader_port.h"

namespace quelt {

// Three lists that describe the prepared members, one element per prepared
// file, in project-file order: element k of the first two describes
// members.functions[k], element k of the third members.codelist_sources[k].
struct ProjectMemberIndex {
  std::vector<std::string> function_names;
  std::vector<std::uint64_t> function_positions;  // in the project's "functions"
  std::vector<std::uint64_t> codelist_positions;  // in the project's "codelists"
};

// A member file's document, kept so that later checks can place their
// issues in it. Inline codelist sources and the lock file have none.
struct ProjectSourceDocument {
  ProjectFileKind kind = ProjectFileKind::Function;
  std::uint64_t position = 0;
  std::unique_ptr<MemberDocument> document;
};

struct ProjectMembers {
  std::vector<CodelistSource> codelist_sources;
  // The spec-path arena each codelist source's paths point into (its
  // codelist file's, or the inline source's own), in the same order.
  std::vector<SpecPathArena> codelist_paths;
  // The lock path as declared, when the lock was read and recognised.
  std::optional<std::string> lock_path;
  HostLanguage lock_kind = HostLanguage::Python;  // with lock_path only
  // Absent when the project file has no "functions" key.
  std::optional<std::vector<FunctionDefinition>> functions;
  // The run's host language; none when the run calls no host.
  std::optional<HostLanguage> language;
};

struct LockFile {
  std::string path;  // resolved
  std::string bytes;
  HostLanguage kind = HostLanguage::Python;  // the format the bytes were recognised as
};

namespace project_file_failure {
// Not resolved or not read through the resource port (its own refusal of a
// read beyond the byte budget included).
struct Read {
  FileResolveError error;
};
// Read, but neither an R nor a Python lock.
struct UnknownLock {};
struct Limit {
  LimitExceeded limit;
};
struct DocumentRefused {
  std::unique_ptr<MemberDocumentFailure> failure;
};
struct Decode {
  std::vector<DecodeFinding> findings;
  std::unique_ptr<MemberDocument> document;
};
}  // namespace project_file_failure

using ProjectFileFailure =
    std::variant<project_file_failure::Read, project_file_failure::UnknownLock,
                 project_file_failure::Limit, project_file_failure::DocumentRefused,
                 project_file_failure::Decode>;

struct FailedProjectFile {
  ProjectFileKind kind = ProjectFileKind::Function;
  // The position in "functions" or "codelists"; none for the lock file.
  std::optional<std::uint64_t> position;
  ProjectFileFailure failure;
  std::string declared_path;  // as the project file writes it
};

namespace project_finding {
struct LockKindMismatch {
  HostLanguage language = HostLanguage::Python;
  HostLanguage lock_kind = HostLanguage::Python;
  friend bool operator==(const LockKindMismatch&, const LockKindMismatch&) = default;
};
struct DuplicateFunction {
  std::uint64_t function = 0;  // index into members.functions
  friend bool operator==(const DuplicateFunction&, const DuplicateFunction&) = default;
};
struct FunctionIssue {
  std::uint64_t function = 0;
  FunctionFileFault issue;
  friend bool operator==(const FunctionIssue&, const FunctionIssue&) = default;
};
struct Terminology {
  TerminologyIssue issue;
  friend bool operator==(const Terminology&, const Terminology&) = default;
};
}  // namespace project_finding

// The alternatives' indexes are the finding tags 0 to 3.
using ProjectFinding =
    std::variant<project_finding::LockKindMismatch, project_finding::DuplicateFunction,
                 project_finding::FunctionIssue, project_finding::Terminology>;

struct PreparedProject {
  ProjectDocument environment;  // the decoded project file, whole
  ProjectMemberIndex index;
  // The project file's document; its path is the base of every member path.
  std::unique_ptr<MemberDocument> document;
  // Function files first, then codelist files, each in list order.
  std::vector<ProjectSourceDocument> sources;
  ProjectMembers members;
  std::optional<HostLanguage> host_language;  // the same as members.language
  // Present when the lock of the run's host language was read and recognised.
  std::optional<LockFile> lock;
};

// A project with failed files or findings: what was prepared stays
// available, so that every failure and finding can be reported together.
struct IncompleteProject {
  PreparedProject project;
  // In the order preparation tried them: the lock, function files, codelist
  // files.
  std::vector<FailedProjectFile> failed_files;
  // Present exactly when findings were collected.
  std::optional<std::vector<ProjectFinding>> findings;
};

namespace prepare_project_failure {
struct ProjectDocumentRefused {
  std::unique_ptr<MemberDocumentFailure> failure;
};
struct ProjectTooLarge {
  LimitExceeded limit;
};
struct ProjectDecode {
  ProjectDecodeFailure failure;
  std::unique_ptr<MemberDocument> document;
};
struct Incomplete {
  std::unique_ptr<IncompleteProject> project;
};
}  // namespace prepare_project_failure

using PrepareProjectFailure =
    std::variant<prepare_project_failure::ProjectDocumentRefused,
                 prepare_project_failure::ProjectTooLarge, prepare_project_failure::ProjectDecode,
                 prepare_project_failure::Incomplete>;

}  // namespace quelt

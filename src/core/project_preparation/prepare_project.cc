/*
 * Prepares a project in one pass: the project file is size-checked, loaded and decoded, then the
 * lock, function files and codelists are read in that order. A failure of the project file ends
 * the run, while a failed member is noted and skipped, so that one run reports as much as it can.
 * The steps share one PreparedProject, whose member lists and position lists must grow together.
 * Findings are collected last, from the members that did succeed, and a single failed member or
 * finding makes the result Incomplete, with the partial project inside.
 */
#include "core/project_preparation/prepare_project.h"

#include <set>
#include <string>
#include <utility>

#include "core/codelist_source/codelist_file.h"
#include "core/internal_error.h"
#include "core/project_calls/project_call_binder.h"

namespace quelt {
namespace {

// The limit itself is allowed: 8,388,608 bytes pass, 8,388,609 give a LimitExceeded carrying that
// size.
std::optional<LimitExceeded> document_budget_exceeded(std::uint64_t size) {
  if (size <= kSpecBytesLimit) return std::nullopt;
  return LimitExceeded{kSpecBytesResource, kSpecBytesLimit, size};
}

// One preparation: the project file decoded, then its members in order.
class ProjectPreparation {
 public:
  ProjectPreparation(ProjectMemberLoader& loader, std::optional<HostLanguage> host_language)
      : loader_(loader) {
    project_.host_language = host_language;
    project_.members.language = host_language;
  }

  // Callable on an rvalue only, because it moves the project and the failures out and so works
  // once.
  std::expected<PreparedProject, PrepareProjectFailure> run(ProjectFileBytes project_file) && {
    if (auto limit = document_budget_exceeded(project_file.bytes.size())) {
      return std::unexpected(prepare_project_failure::ProjectTooLarge{std::move(*limit)});
    }
    // Copied before the next line moves project_file away; declared member paths are read relative
    // to it.
    base_ = project_file.path;
    auto document = loader_.load_document(DocumentClass::Project, std::move(project_file));
    if (!document) {
      return std::unexpected(
          prepare_project_failure::ProjectDocumentRefused{std::move(document.error())});
    }
    auto environment = decode_project_environment_document((*document)->normalised());
    if (!environment) {
      return std::unexpected(prepare_project_failure::ProjectDecode{
          std::move(environment.error()), std::move(*document)});
    }
    project_.environment = std::move(*environment);
    project_.document = std::move(*document);

    read_lock();
    read_functions();
    read_codelists();

    std::vector<ProjectFinding> findings = collect_project_findings(project_.members);
    // Failed files alone are enough to make the project incomplete; findings then stays absent
    // rather than an empty list.
    if (findings.empty() && failed_.empty()) return std::move(project_);
    auto incomplete = std::make_unique<IncompleteProject>();
    incomplete->project = std::move(project_);
    incomplete->failed_files = std::move(failed_);
    if (!findings.empty()) incomplete->findings = std::move(findings);
    return std::unexpected(prepare_project_failure::Incomplete{std::move(incomplete)});
  }

 private:
  void fail(ProjectFileKind kind, std::optional<std::uint64_t> position, ProjectFileFailure failure,
            std::string declared) {
    failed_.push_back(
        FailedProjectFile{kind, position, std::move(failure), std::move(declared)});
  }

  // Does nothing when the run has no host language. The first environment entry of that language
  // decides, and if it is missing or names no lock, the project goes without one and no failure is
  // recorded.
  void read_lock() {
    const std::optional<HostLanguage> language = project_.members.language;
    if (!language) return;
    const EnvironmentLockEntry* entry = nullptr;
    for (const EnvironmentLockEntry& candidate : project_.environment.environments) {
      if (candidate.language == *language) {
        entry = &candidate;
        break;
      }
    }
    if (entry == nullptr || entry->lock.text.empty()) return;
    const std::string& declared = entry->lock.text;
    auto read = read_referenced_project_file(loader_, ProjectFileKind::Lock, base_, declared);
    if (!read) {
      fail(ProjectFileKind::Lock, std::nullopt, std::move(read.error()), declared);
      return;
    }
    const std::optional<HostLanguage> kind = loader_.identify_lock(read->bytes);
    if (!kind) {
      fail(ProjectFileKind::Lock, std::nullopt, project_file_failure::UnknownLock{}, declared);
      return;
    }
    // A recognised lock is kept even when it is of the other language, such as an R lock in a
    // Python run; collect_project_findings reports that.
    project_.lock = LockFile{std::move(read->path), std::move(read->bytes), *kind};
    project_.members.lock_path = declared;
    project_.members.lock_kind = *kind;
  }

  // The member's document read and loaded; a failure is recorded.
  std::unique_ptr<MemberDocument> load_member(ProjectFileKind kind, std::uint64_t position,
                                              const std::string& declared,
                                              DocumentClass document_class) {
    // A null result means that the failure is already recorded, so the callers just go on to the
    // next entry; decoding failures are theirs to record.
    auto read = read_referenced_project_file(loader_, kind, base_, declared);
    if (!read) {
      fail(kind, position, std::move(read.error()), declared);
      return nullptr;
    }
    auto document = loader_.load_document(document_class, std::move(*read));
    if (!document) {
      fail(kind, position, project_file_failure::DocumentRefused{std::move(document.error())},
           declared);
      return nullptr;
    }
    return std::move(*document);
  }

  void read_functions() {
    if (!project_.environment.functions) return;
    // Present from here on even if each file fails or the list is empty, so that only a project
    // without the key has no function list.
    project_.members.functions.emplace();
    const std::vector<FunctionPathEntry>& entries = *project_.environment.functions;
    for (std::uint64_t position = 0; position < entries.size(); ++position) {
      const std::string& declared = entries[position].path.text;
      std::unique_ptr<MemberDocument> document = load_member(
          ProjectFileKind::Function, position, declared, DocumentClass::FunctionDefinition);
      if (!document) continue;
      auto definition = decode_function_definition_document(document->normalised());
      if (!definition) {
        fail(ProjectFileKind::Function, position,
             project_file_failure::Decode{std::move(definition.error()), std::move(document)},
             declared);
        continue;
      }
      QUELT_CHECK(project_.members.functions.has_value(), "present functions");
      // Nothing is pushed until the file has decoded, so the lists stay in step with
      // members.functions. If entry 1 of three fails, function_positions is {0, 2} and
      // functions[1] is entry 2. The name is copied before the definition is moved.
      project_.index.function_names.push_back(definition->name.text);
      project_.index.function_positions.push_back(position);
      project_.sources.push_back(
          ProjectSourceDocument{ProjectFileKind::Function, position, std::move(document)});
      project_.members.functions->push_back(std::move(*definition));
    }
  }

  void read_codelists() {
    std::vector<CodelistSourceEntry>& entries = project_.environment.codelists;
    for (std::uint64_t position = 0; position < entries.size(); ++position) {
      // An inline source has no file to read or document to keep, so it adds nothing to sources.
      // It is copied, not moved, because the environment stays whole in the prepared project.
      if (const auto* inline_source = std::get_if<InlineCodelistSource>(&entries[position].source)) {
        project_.index.codelist_positions.push_back(position);
        project_.members.codelist_sources.push_back(inline_source->source);
        project_.members.codelist_paths.push_back(inline_source->paths);
        continue;
      }
      const std::string& declared = std::get<std::string>(entries[position].source);
      std::unique_ptr<MemberDocument> document =
          load_member(ProjectFileKind::Codelist, position, declared, DocumentClass::CodelistFile);
      if (!document) continue;
      auto file = decode_codelist_file(document->normalised());
      if (!file) {
        fail(ProjectFileKind::Codelist, position,
             project_file_failure::Decode{std::move(file.error()), std::move(document)}, declared);
        continue;
      }
      project_.index.codelist_positions.push_back(position);
      project_.sources.push_back(
          ProjectSourceDocument{ProjectFileKind::Codelist, position, std::move(document)});
      project_.members.codelist_sources.push_back(std::move(file->source));
      project_.members.codelist_paths.push_back(std::move(file->paths));
    }
  }

  ProjectMemberLoader& loader_;
  std::string base_;
  PreparedProject project_;
  std::vector<FailedProjectFile> failed_;
};

}  // namespace

std::expected<PreparedProject, PrepareProjectFailure> prepare_project(
    ProjectMemberLoader& loader, ProjectFileBytes project_file,
    std::optional<HostLanguage> host_language) {
  return ProjectPreparation(loader, host_language).run(std::move(project_file));
}

std::expected<ProjectFileBytes, ProjectFileFailure> read_referenced_project_file(
    ProjectMemberLoader& loader, ProjectFileKind kind, std::string_view base,
    std::string_view declared_path) {
  auto read = loader.read_referenced(kind, base, declared_path);
  if (!read) return std::unexpected(project_file_failure::Read{std::move(read.error())});
  // Checked on the bytes that came back, for lock files as well as documents, so that nothing
  // larger reaches the lock recogniser or the document loader.
  if (auto limit = document_budget_exceeded(read->bytes.size())) {
    return std::unexpected(project_file_failure::Limit{std::move(*limit)});
  }
  return std::move(*read);
}

std::vector<ProjectFinding> collect_project_findings(const ProjectMembers& members) {
  std::vector<ProjectFinding> findings;
  // lock_kind means something only with a lock_path. Without that test, an R run with no lock
  // would report a mismatch against the default Python.
  if (members.language && members.lock_path && members.lock_kind != *members.language) {
    findings.emplace_back(project_finding::LockKindMismatch{*members.language, members.lock_kind});
  }
  if (members.functions) {
    const std::vector<FunctionDefinition>& functions = *members.functions;
    const std::vector<std::size_t> duplicates = duplicate_function_positions(functions);
    std::size_t next_duplicate = 0;
    for (std::uint64_t function_idx = 0; function_idx < functions.size(); ++function_idx) {
      // The positions are walked in step with the functions, which relies on them ascending. For
      // names a, b, a they are {2}: indexes 0 and 1 pass, and index 2 gets the finding.
      // function_idx counts prepared functions, not project-file entries.
      if (next_duplicate < duplicates.size() && duplicates[next_duplicate] == function_idx) {
        findings.emplace_back(project_finding::DuplicateFunction{function_idx});
        ++next_duplicate;
      }
      for (FunctionFileFault& fault : derive_coverage_obligations(functions[function_idx])) {
        findings.emplace_back(project_finding::FunctionIssue{function_idx, std::move(fault)});
      }
    }
  }
  append_terminology_findings(findings, check_codelist_terminology(members.codelist_sources));
  return findings;
}

// Adds after what findings already holds, so the caller's order of calls decides the order of the
// report.
void append_terminology_findings(std::vector<ProjectFinding>& findings,
                                 std::vector<TerminologyIssue> issues) {
  for (const TerminologyIssue& issue : issues) {
    findings.emplace_back(project_finding::Terminology{issue});
  }
}

}  // namespace quelt

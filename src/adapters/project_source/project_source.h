// The project source of an application entry: where the entry's files are
// read from (the file system under a resolver's roots, or the host's
// registry), the shipped schema layer sets, and, when the caller names a
// project file, the prepared project. Every later read of the entry goes
// through the resources the source holds.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/document_reading/document_read_error.h"
#include "adapters/document_reading/shipped_layer_set_fwd.h"
#include "adapters/project_source/resource_reader.h"
#include "core/function_definition/function_entries.h"
#include "core/project_preparation/prepared_project.h"

namespace quelt {

struct LoadedSpecification;

// A project file path as the caller gave it and as resolved (normalised).
struct ProjectPaths {
  std::string given;
  std::string resolved;
};

// The dataset names a project's submission sections declare (their
// specifications' `domain` texts, ascending, each once), with the listed
// specifications they were read from, section by section.
struct SubmissionInventory {
  std::vector<std::string> dataset_names;
  std::vector<std::shared_ptr<const LoadedSpecification>> specifications;
};

// What a project source holds beside its resources.
struct ProjectSourceBody {
  // The prepared project, when a project file was named. Its function
  // definitions have moved to `project_functions`.
  std::optional<PreparedProject> project;
  // The project's functions paired with the run's host language; absent
  // when the project declares no function list.
  std::optional<std::vector<ProjectFunctionEntry>> project_functions;
  std::optional<HostLanguage> host_language;
  std::optional<std::string> project_path;  // resolved
  // Installed by the capture of an entry whose columns take their values
  // from the submission's datasets; absent until then.
  std::optional<SubmissionInventory> submission_inventory;

  bool project_present() const { return project.has_value(); }
  // The host language the project was prepared for; none without a project.
  std::optional<HostLanguage> prepared_host_language() const {
    return project ? project->host_language : std::nullopt;
  }
};

struct ProjectSource {
  ResourceReader resources;
  std::string entry_path;
  ProjectSourceBody body;
};

namespace project_source_failure {
// The project file itself could not be read.
struct EnvironmentResource {
  FileResolveError error;
};
struct Environment {
  PrepareProjectFailure failure;
};
}  // namespace project_source_failure
using ProjectSourceFailure =
    std::variant<project_source_failure::EnvironmentResource, project_source_failure::Environment>;

namespace entry_preparation_failure {
struct ShippedSchema {
  DocumentReadError error;
};
// The entry file or the project file could not be located.
struct Path {
  FileResolveError error;
  std::string path;
};
struct Project {
  ResourceReader resources;
  std::string entry_path;
  std::string project_path;  // resolved
  ProjectSourceFailure failure;
  ShippedLayerSets layer_sets;
};
}  // namespace entry_preparation_failure

using EntryPreparationFailure =
    std::variant<entry_preparation_failure::ShippedSchema, entry_preparation_failure::Path,
                 std::unique_ptr<entry_preparation_failure::Project>>;

// The normalised form of a path text; `InvalidPath` for a NUL byte or a
// text that does not parse.
std::expected<std::string, FileResolveError> resolve_project_path(std::string_view path);

struct EntryFileResources {
  ResourceReader reader;
  std::string entry_name;
  ShippedLayerSets layer_sets;
  std::optional<ProjectPaths> project_paths;
};

// A file-system reader rooted at the entry file's directory, the shipped
// layer sets (the specification class's loaded, the others left to the
// project's reader) and the resolved project path. The project file is recorded
// as read, so that its directory becomes a root and its members resolve.
std::expected<EntryFileResources, EntryPreparationFailure> open_entry_file_resources(
    std::string_view entry_path, std::optional<std::string_view> project_path);

// Reads the project file through the reader and prepares it, its members
// read through the same reader in the fixed order: the project document,
// the lock of the host language, function files, codelist files.
std::expected<ProjectSourceBody, ProjectSourceFailure> prepare_project_source_body(
    ResourceReader& reader, std::string_view project_path,
    std::optional<HostLanguage> host_language, ShippedLayerSets layer_sets);

// The body of a prepared project's source.
ProjectSourceBody assemble_project_source(PreparedProject project);

// The body with `path` as its project file's path, in place of any other.
ProjectSourceBody set_project_source_path(ProjectSourceBody body, std::string_view path);

std::expected<ProjectSource, EntryPreparationFailure> open_project_source(
    ResourceReader reader, std::string_view entry_path, std::optional<ProjectPaths> project_paths,
    std::optional<HostLanguage> host_language, ShippedLayerSets layer_sets);

// A project routine's source: the project file is the entry, read through
// the host's provider when one is given, else from the file system.
std::expected<ProjectSource, EntryPreparationFailure> open_explicit_project_source(
    std::string_view project_path, std::optional<HostLanguage> host_language,
    std::shared_ptr<ResourceProvider> host = nullptr);

}  // namespace quelt

/*
 * Opens a project for an entry file: it resolves paths, reads the project document, prepares its
 * members and bundles the result with the resource reader. open_explicit_project_source gathers
 * the reader, schema sets and paths, from a host or from the file system, and hands them to
 * open_project_source. That function runs prepare_project_source_body and sorts its failures into
 * a path failure or a project failure. The reader is lent by reference during preparation and then
 * moved into whichever result is returned.
 */
#include "adapters/project_source/project_source.h"

#include <utility>

#include "adapters/file_resolver/file_resolver.h"
#include "adapters/project_source/reader_member_loader.h"
#include "adapters/shipped_schema/shipped_layer_sets.h"
#include "core/project_preparation/prepare_project.h"
#include "core/resource/resource_path.h"

namespace quelt {

// A NUL character is refused before parsing, since it could cut the path short wherever it is
// treated as a C string. Both refusals give the same InvalidPath error.
std::expected<std::string, FileResolveError> resolve_project_path(std::string_view path) {
  const auto invalid = std::unexpected(FileResolveError::of(FileResolveErrorKind::InvalidPath));
  if (path.find('\0') != std::string_view::npos) return invalid;
  std::optional<std::string> parsed = parse_resource_path(path);
  if (!parsed) return invalid;
  return std::move(*parsed);
}

// The parent directory is opened first, then the schema set is loaded, then the project path is
// resolved; the first failure is returned. Path errors carry the path as the caller wrote it.
std::expected<EntryFileResources, EntryPreparationFailure> open_entry_file_resources(
    std::string_view entry_path, std::optional<std::string_view> project_path) {
  auto parent = open_parent_resolver(entry_path);
  if (!parent) {
    return std::unexpected(
        entry_preparation_failure::Path{std::move(parent.error()), std::string(entry_path)});
  }
  // The other classes' sets are loaded by the project's reader when it
  // meets a file of their class.
  auto layer_sets = load_specification_schema_set();
  if (!layer_sets) {
    return std::unexpected(entry_preparation_failure::ShippedSchema{std::move(layer_sets.error())});
  }
  EntryFileResources resources{
      new_file_resource_reader(parent->opened.resolver, parent->opened.base),
      std::move(parent->file_name), std::move(*layer_sets), std::nullopt};
  if (project_path) {
    auto resolved = resolve_project_path(*project_path);
    if (!resolved) {
      return std::unexpected(
          entry_preparation_failure::Path{std::move(resolved.error()), std::string(*project_path)});
    }
    // The read is registered while resolved still holds its text, because the next line moves it
    // away.
    register_resource_read(resources.reader, *resolved);
    // Both spellings are kept: the resolved one is used for reading, the given one for reporting a
    // path failure.
    resources.project_paths = ProjectPaths{std::string(*project_path), std::move(*resolved)};
  }
  return resources;
}

// Splits the prepared project into the body's fields. The language is copied and the functions are
// taken out before the project itself is moved.
ProjectSourceBody assemble_project_source(PreparedProject project) {
  ProjectSourceBody body;
  body.host_language = project.host_language;
  if (project.members.functions) {
    body.project_functions =
        pair_function_entries(std::move(*project.members.functions), project.host_language);
    // Moving the value out leaves the optional engaged, so it is reset to keep the stored project
    // from appearing to have functions still.
    project.members.functions.reset();
  }
  body.project = std::move(project);
  return body;
}

ProjectSourceBody set_project_source_path(ProjectSourceBody body, std::string_view path) {
  body.project_path = std::string(path);
  return body;
}

// Keeps two failures apart: the project document could not be read, or it was read but could not
// be prepared. open_project_source depends on this difference.
std::expected<ProjectSourceBody, ProjectSourceFailure> prepare_project_source_body(
    ResourceReader& reader, std::string_view project_path,
    std::optional<HostLanguage> host_language, ShippedLayerSets layer_sets) {
  auto read = read_document_bytes(reader, std::nullopt, project_path);
  if (!read) {
    return std::unexpected(project_source_failure::EnvironmentResource{std::move(read.error())});
  }
  // The location reported by the reader names the document during preparation; the requested path
  // is used when that location is empty.
  std::string path = read->location.empty() ? std::string(project_path) : read->location;
  ReaderMemberLoader loader(reader, MemberLoaderState{std::move(layer_sets)});
  auto prepared = prepare_project(loader, ProjectFileBytes{std::move(path), std::string(*read->content)},
                                  host_language);
  if (!prepared) {
    return std::unexpected(project_source_failure::Environment{std::move(prepared.error())});
  }
  // The body records the path the caller asked for, not the location the reader reported.
  return set_project_source_path(assemble_project_source(std::move(*prepared)), project_path);
}

std::expected<ProjectSource, EntryPreparationFailure> open_project_source(
    ResourceReader reader, std::string_view entry_path, std::optional<ProjectPaths> project_paths,
    std::optional<HostLanguage> host_language, ShippedLayerSets layer_sets) {
  // Without a project there is nothing to read, and only the host language is set in the body.
  if (!project_paths) {
    ProjectSource source{std::move(reader), std::string(entry_path), {}};
    source.body.host_language = host_language;
    return source;
  }
  // The layer sets are passed by copy here because a failed preparation hands the original on in
  // its error.
  auto body =
      prepare_project_source_body(reader, project_paths->resolved, host_language, layer_sets);
  if (body) return ProjectSource{std::move(reader), std::string(entry_path), std::move(*body)};
  // An unreadable document is reported under the path as given. The error is moved only inside
  // this branch, so the failure below still has its contents.
  if (auto* unread = std::get_if<project_source_failure::EnvironmentResource>(&body.error())) {
    return std::unexpected(
        entry_preparation_failure::Path{std::move(unread->error), std::move(project_paths->given)});
  }
  // The reader, resolved path and layer sets travel with the error, so its receiver still has what
  // the attempt used.
  return std::unexpected(std::make_unique<entry_preparation_failure::Project>(
      entry_preparation_failure::Project{std::move(reader), std::string(entry_path),
                                         std::move(project_paths->resolved),
                                         std::move(body.error()), std::move(layer_sets)}));
}

// The project document serves as its own entry file, so the same path fills both roles.
std::expected<ProjectSource, EntryPreparationFailure> open_explicit_project_source(
    std::string_view project_path, std::optional<HostLanguage> host_language,
    std::shared_ptr<ResourceProvider> host) {
  if (host) {
    ResourceReader reader = new_host_resource_reader(std::move(host));
    auto layer_sets = load_specification_schema_set();
    if (!layer_sets) {
      return std::unexpected(
          entry_preparation_failure::ShippedSchema{std::move(layer_sets.error())});
    }
    // The host names its resources: the path is used as it is given.
    return open_project_source(std::move(reader), project_path,
                               ProjectPaths{std::string(project_path), std::string(project_path)},
                               host_language, std::move(*layer_sets));
  }
  // Passing the path twice makes the resources carry project paths, so open_project_source takes
  // the branch that prepares the project.
  auto resources = open_entry_file_resources(project_path, project_path);
  if (!resources) return std::unexpected(std::move(resources.error()));
  return open_project_source(std::move(resources->reader), project_path,
                             std::move(resources->project_paths), host_language,
                             std::move(resources->layer_sets));
}

}  // namespace quelt

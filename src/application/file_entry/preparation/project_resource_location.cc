/*
 * Copies the paths of a prepared project into plain strings, and later finds which declaration a
 * resolved path came from. capture_environment first lists functions and codelists as declared,
 * then fills in resolved paths by position from the documents read; the lookup turns the same
 * positions into indexes such as functions[1]. It tries the project file, the lock, the functions
 * and the codelists in that order.
 */
#include "application/file_entry/preparation/project_resource_location.h"

#include <variant>

#include "core/project_preparation/prepared_project.h"

namespace quelt {

CapturedEnvironment capture_environment(const PreparedProject& project,
                                        std::string_view project_path) {
  CapturedEnvironment environment;
  environment.project_path = std::string(project_path);
  if (project.document) environment.project_file = project.document->path();
  for (const EnvironmentLockEntry& entry : project.environment.environments) {
    environment.locks.push_back(CapturedEnvironment::Lock{
        static_cast<std::uint8_t>(entry.language), entry.lock.text});
  }
  if (project.lock) {
    environment.lock_file = project.lock->path;
    environment.lock_language = static_cast<std::uint8_t>(project.lock->kind);
  }
  if (project.environment.functions) {
    for (const FunctionPathEntry& entry : *project.environment.functions) {
      environment.functions.push_back(CapturedEnvironment::File{entry.path.text, std::nullopt});
    }
  }
  for (const CodelistSourceEntry& entry : project.environment.codelists) {
    const auto* path = std::get_if<std::string>(&entry.source);
    // A source that is not a string still takes a slot, with empty text, so that later codelists
    // keep their index.
    environment.codelists.push_back(
        CapturedEnvironment::File{path != nullptr ? *path : std::string(), std::nullopt});
  }
  for (const ProjectSourceDocument& source : project.sources) {
    if (!source.document) continue;
    auto& files = source.kind == ProjectFileKind::Function ? environment.functions
                                                            : environment.codelists;
    // The choice above sends a Lock to the codelists too, so this test must come before the write;
    // it also stops a position past the end of the list.
    if (source.kind == ProjectFileKind::Lock || source.position >= files.size()) continue;
    files[source.position].resolved = source.document->path();
  }
  return environment;
}

std::optional<ProjectResourceDeclaration> locate_project_resource_failure(
    const CapturedEnvironment& environment, std::string_view path) {
  if (path == environment.project_file) {
    return ProjectResourceDeclaration{"environment", environment.project_path};
  }
  if (environment.lock_file && path == *environment.lock_file) {
    // A matching lock path settles the search either way. Only languages 0 and 1 have a spec path,
    // so the default 2 yields none.
    if (environment.lock_language > 1) return std::nullopt;
    for (const CapturedEnvironment::Lock& lock : environment.locks) {
      if (lock.language != environment.lock_language) continue;
      return ProjectResourceDeclaration{
          std::string("environments.") + (lock.language == 0 ? "python" : "r") + ".lock",
          lock.declared};
    }
    return std::nullopt;
  }
  const auto find_in = [&](const std::vector<CapturedEnvironment::File>& files,
                           std::string_view list) -> std::optional<ProjectResourceDeclaration> {
    for (std::size_t index = 0; index < files.size(); ++index) {
      // A file without a resolved path cannot match, even when its declared text equals the path.
      if (files[index].resolved && *files[index].resolved == path) {
        return ProjectResourceDeclaration{
            std::string(list) + "[" + std::to_string(index) + "]", files[index].declared};
      }
    }
    return std::nullopt;
  };
  if (auto function = find_in(environment.functions, "functions")) return function;
  return find_in(environment.codelists, "codelists");
}

}  // namespace quelt

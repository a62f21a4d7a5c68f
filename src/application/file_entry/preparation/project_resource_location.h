// The declaration in a project's own files that named a resource: the
// project file itself, the lock of its environment, or a function or
// codelist file the project read. A resource the host reported missing or
// changed is reported there, whether an entry or a submission read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

struct PreparedProject;

// The files of a project's environment as its preparation read them.
struct CapturedEnvironment {
  // As the caller gave it.
  std::string project_path;
  // Resolved.
  std::string project_file;
  struct Lock {
    // 0 python, 1 r.
    std::uint8_t language = 0;
    std::string declared;
  };
  std::vector<Lock> locks;
  // The lock file read, resolved, with its language (2 for none known).
  std::optional<std::string> lock_file;
  std::uint8_t lock_language = 2;
  struct File {
    std::string declared;
    // None when the file was not read.
    std::optional<std::string> resolved;
  };
  std::vector<File> functions;
  std::vector<File> codelists;
};

CapturedEnvironment capture_environment(const PreparedProject& project,
                                        std::string_view project_path);

// Where a project file declares a resource, and the text it declares.
struct ProjectResourceDeclaration {
  std::string spec_path;
  std::string declared;
  friend bool operator==(const ProjectResourceDeclaration&,
                         const ProjectResourceDeclaration&) = default;
};

// The declaration of the environment file whose resolved path is `path`:
// "environment" for the project file, environments.LANG.lock, functions[i]
// or codelists[i]; none when no file of the environment has that path.
// Paths are compared as bytes.
std::optional<ProjectResourceDeclaration> locate_project_resource_failure(
    const CapturedEnvironment& environment, std::string_view path);

}  // namespace quelt

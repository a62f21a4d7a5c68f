// A resource the host registry handed out that changed while a submission
// ran, reported at the declaration that named it: a member's own file at
// the member, a file of the project's environment at its entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/file_define/submission.h"
#include "core/resource/resource_error.h"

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

// The diagnostic of `error` at the declaration of the environment file
// whose resolved path is `path`: "environment" for the project file,
// environments.LANG.lock, functions[i] or codelists[i]; none when no file of
// the environment has that path. Paths are compared as bytes.
std::optional<Diagnostic> locate_environment_resource(const CapturedEnvironment& environment,
                                                      std::string_view path,
                                                      const ResourceError& error);

// A loaded member's resolved file, for the attribution of a change.
struct MemberFile {
  std::string spec_path;
  std::string declared;
  std::string resolved;
};

// A changed resource attributed to the first that claims it: a member whose
// own file it is (in loading order), then the environment. An unclaimed
// change is the project source's changed resource.
SubmissionFailure attribute_changed_resource(std::string_view path,
                                             const std::vector<MemberFile>& members,
                                             const std::optional<CapturedEnvironment>& environment);

}  // namespace quelt

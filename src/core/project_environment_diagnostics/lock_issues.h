// The problems of a project's packaging lock as diagnostics: a lock file
// that is neither an R nor a Python lock, and the package issues the host
// reports when it compares what it has installed with the lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/host_port/environment_issue.h"
#include "core/project_function/host_language.h"

namespace quelt {

struct Diagnostic;

// Where the lock of the run's host language is declared and was read.
struct LockIssueContext {
  std::string source;       // the project file's source name
  std::string entry;        // the same
  std::string spec_path;    // "environments.python.lock" or "environments.r.lock"
  std::string lock_source;  // the lock file's resolved location
  std::string lock;         // the lock path as declared
};

// Whether the issue has the shape its kind admits (a package name without
// NUL, and the counts of expected and installed versions).
bool environment_issue_admitted(const EnvironmentIssue& issue);

Diagnostic environment_issue_diagnostic(const LockIssueContext& context,
                                        const EnvironmentIssue& issue);

// One diagnostic per issue, or none at all (nullopt) when any issue is
// malformed or there is no lock context for issues to be placed at.
std::optional<std::vector<Diagnostic>> environment_issue_diagnostics(
    const std::optional<LockIssueContext>& context, std::span<const EnvironmentIssue> issues);

// Where the project file declares the lock of a host language:
// "environments.r.lock" or "environments.python.lock".
std::string_view environment_lock_key(HostLanguage language);

// A lock file that is neither an R nor a Python lock.
Diagnostic invalid_lock_diagnostic(HostLanguage language, std::string_view project_source,
                                   std::string_view declared_lock);

}  // namespace quelt

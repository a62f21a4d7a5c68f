// A package issue the host reports when it compares the packages it has
// installed with the project's packaging lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

// The codes are fixed; the names are the host's words and the diagnostic's
// "reason".
enum class EnvironmentIssueKind : std::uint8_t {
  DistributionNotIdentified = 0,
  VersionNotLocked = 1,
  AmbiguousLockVersion = 2,
  InvalidLockedVersion = 3,
  PackageNotInstalled = 4,
  InvalidInstalledVersion = 5,
  VersionMismatch = 6,
};
std::string_view environment_issue_kind_name(EnvironmentIssueKind kind);
// Exact, case-sensitive; any other text is none.
std::optional<EnvironmentIssueKind> parse_environment_issue_kind(std::string_view name);

struct EnvironmentIssue {
  std::string package;
  std::vector<std::string> expected;  // the versions the lock gives, in the host's order
  std::optional<std::string> actual;  // the version installed
  EnvironmentIssueKind kind = EnvironmentIssueKind::VersionMismatch;
};

}  // namespace quelt

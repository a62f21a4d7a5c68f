/*
 * Translates issue kinds to names and back through one table indexed by the enumerator's code, so
 * the table must keep the enum's order: code 2 is "ambiguous_lock_version".
 */
#include "core/host_port/environment_issue.h"

#include <array>

namespace quelt {
namespace {

constexpr std::array<std::string_view, 7> kIssueKindNames = {
    "distribution_not_identified",
    "version_not_locked",
    "ambiguous_lock_version",
    "invalid_locked_version",
    "package_not_installed",
    "invalid_installed_version",
    "version_mismatch",
};

}  // namespace

// Expects a declared kind; the codes 0 to 6 are exactly the table's indexes.
std::string_view environment_issue_kind_name(EnvironmentIssueKind kind) {
  return kIssueKindNames[static_cast<std::size_t>(kind)];
}

std::optional<EnvironmentIssueKind> parse_environment_issue_kind(std::string_view name) {
  for (std::size_t kind = 0; kind < kIssueKindNames.size(); ++kind) {
    if (kIssueKindNames[kind] == name) return static_cast<EnvironmentIssueKind>(kind);
  }
  return std::nullopt;
}

}  // namespace quelt

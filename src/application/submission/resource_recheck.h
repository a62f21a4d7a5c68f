// A resource the host registry handed out that changed while a submission
// ran, reported at the declaration that named it: a member's own file at
// the member, a file of the project's environment at its entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/submission/submission.h"
#include "application/file_entry/preparation/project_resource_location.h"

namespace quelt {

struct PreparedEntry;

// A loaded member's resolved file, for the attribution of a change, and the
// prepared member whose documents may name the changed resource (may be
// null).
struct MemberFile {
  std::string spec_path;
  std::string declared;
  std::string resolved;
  const PreparedEntry* entry = nullptr;
};

// A changed resource attributed to the first that claims it: a member in
// loading order, at the member when it is the member's own file, else at
// the declaration of the member's documents that names it (a `parent` or an
// `include` entry); then the environment. An unclaimed change is the
// project source's changed resource.
SubmissionFailure attribute_changed_resource(std::string_view path,
                                             const std::vector<MemberFile>& members,
                                             const std::optional<CapturedEnvironment>& environment);

}  // namespace quelt

// A resource the host registry handed out that changed while a submission
// ran, reported at the declaration that named it: a member's own file at
// the member, a file of the project's environment at its entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/file_define/submission.h"
#include "application/file_entry/project_resource_location.h"

namespace quelt {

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

// The submission of one project section: a Define-XML document and, when
// the section declares a transport format, one transport file per dataset
// with data, composed from the datasets the project's runs published and
// left staged for a later save. Nothing replaces a target here.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "application/submission/creation_time.h"
#include "application/submission/submission.h"
#include "application/issue_location/issue_location_index.h"
#include "core/project_function/host_language.h"

namespace quelt {

struct ProjectSource;

struct SubmissionRequest {
  std::string project_path;
  // "sdtm", "adam" or "send".
  std::string section;
  std::optional<std::string> created;
  // The generator version written when the project declares none.
  std::string version;
  // The environment the project's preparation verifies, handed through.
  std::optional<HostLanguage> host_language;
  // The host's resource registry, when the engine runs with one.
  std::shared_ptr<ResourceProvider> host_resources;
  // The project at `project_path` as the caller already read and prepared
  // it (through `host_resources` and for `host_language`); the sections of
  // one call share it. None: the use case reads and prepares it itself.
  std::shared_ptr<ProjectSource> project;
};

// Runs the use case; a failed one is a submission whose status is failed
// and whose issues say why. Never fails itself.
Submission open_project_submission(const SubmissionRequest& request,
                                   const UtcClock& clock = read_system_utc_clock);

// The documents a submission read, for placing its issues: the project's
// documents, then every loaded member's layers, bound to the section entry
// that lists the member so that a member's spec path reaches its file.
IssueLocationIndex index_submission_locations(const Submission& submission);

}  // namespace quelt

// What every specification operation receives: the specification path as
// the caller gave it, the call's host context, and the optional project
// path, plans holder, cancellation token and parent.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "facade/host/host_context.h"

namespace quelt {

class PlansHolder;

struct SpecificationRequest {
  std::string specification_path;
  std::shared_ptr<const CallHostContext> host;
  std::optional<std::string> project_path;
  // Runs only; absent before a lazy object's first run.
  std::shared_ptr<PlansHolder> plans;
  // Absent: a fresh token that is never cancelled.
  std::optional<CancelToken> cancel;
  // A fragment check composes the specification on this one.
  std::optional<std::string> parent;
};

}  // namespace quelt

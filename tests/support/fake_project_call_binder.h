// A stand-in for the project's call binder: a call binds to the project
// function of its name, and a call naming no function is not defined.
#pragma once

#include <span>
#include <vector>

#include "core/function_definition/function_definition.h"
#include "core/project_calls/project_call_binder.h"

namespace quelt::testing {

class NameProjectCallBinder final : public ProjectCallBinder {
 public:
  ProjectCallBinding bind_project_function_calls(
      std::span<const FunctionDefinition> functions,
      std::span<const ProjectCallSite> calls) override {
    ++bindings;
    std::vector<BoundProjectCall> bound;
    std::vector<ProjectCallIssue> issues;
    for (std::size_t call = 0; call < calls.size(); ++call) {
      bool found = false;
      for (std::size_t function = 0; function < functions.size() && !found; ++function) {
        if (functions[function].name.text != calls[call].function) continue;
        bound.push_back(BoundProjectCall{calls[call].node, function});
        found = true;
      }
      if (!found) {
        ProjectCallIssue issue;
        issue.kind = ProjectCallIssueKind::FunctionNotDefined;
        issue.call = call;
        issues.push_back(issue);
      }
    }
    if (!issues.empty()) return issues;
    return bound;
  }

  int bindings = 0;
};

}  // namespace quelt::testing

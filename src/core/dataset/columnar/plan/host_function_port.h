// The project functions activated for a run, as the plan's calls reach
// them: by slot, the answer checked against the function's signature by
// invoke_project_function.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value/owned_cell.h"

namespace quelt {

class ActivatedFunctionTable;

// A callback's arguments by parameter name, as a host sees them.
using ArgumentMap = std::vector<std::pair<std::string, OwnedCell>>;

class HostFunctionPort {
 public:
  explicit HostFunctionPort(const ActivatedFunctionTable& activated) : activated_(&activated) {}
  // Whether a slot holds the function of this name.
  bool offers(std::string_view function) const;
  const ActivatedFunctionTable& activated() const { return *activated_; }

 private:
  const ActivatedFunctionTable* activated_;
};

}  // namespace quelt

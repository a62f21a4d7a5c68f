// The project functions a compiled plan was made for, and the check that
// the functions activated for a run are still those.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/value/owned_cell.h"

namespace quelt {

struct FunctionBindingParameter {
  std::string name;
  std::uint8_t kind = 0;
  // The literal the parameter is bound to, when the call fixes one.
  std::optional<OwnedCell> literal;
};

// One project function bound for a run: its name, the texts of its
// implementation, its kind bytes, its parameters and its flag.
struct ProjectFunctionBinding {
  std::string name;
  std::vector<std::string> texts;
  std::vector<std::uint8_t> kinds;
  std::vector<FunctionBindingParameter> parameters;
  bool flag = false;
};

// Names and texts equal byte for byte, kinds and flags by value, and the
// parameters entry by entry; a literal equals one of its own kind only:
// texts by bytes, integers and booleans exactly, floats numerically (0.0
// equals -0.0), dates and date-times field by field.
bool function_bindings_equal(const ProjectFunctionBinding& left,
                             const ProjectFunctionBinding& right);

// The bindings activated for a run, by position; none past the last. A run
// without activated functions answers none for every position.
class ActivatedFunctions {
 public:
  virtual const ProjectFunctionBinding* activated_binding(std::uint64_t position) const = 0;

 protected:
  ~ActivatedFunctions() = default;
};

// The first position at which the activated bindings stop matching the
// plan's (a position with no activated binding included); none when every
// binding of the plan matched. More activated bindings are allowed.
std::optional<std::uint64_t> first_changed_function_binding(
    const std::vector<ProjectFunctionBinding>& planned, const ActivatedFunctions& activated);

}  // namespace quelt

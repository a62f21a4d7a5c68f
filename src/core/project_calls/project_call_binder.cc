#include "core/project_calls/project_call_binder.h"

#include <set>
#include <string_view>

#include "core/function_definition/function_definition.h"

namespace quelt {

std::vector<std::size_t> duplicate_function_positions(std::span<const FunctionDefinition> functions) {
  std::vector<std::size_t> positions;
  std::set<std::string_view> seen;
  for (std::size_t position = 0; position < functions.size(); ++position) {
    if (!seen.insert(functions[position].name.text).second) positions.push_back(position);
  }
  return positions;
}

}  // namespace quelt

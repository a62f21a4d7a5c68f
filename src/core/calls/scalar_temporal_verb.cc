/*
 * Gives the spec path of one temporal verb operand.
 */
#include "core/calls/scalar_temporal_verb.h"

namespace quelt {

std::optional<std::string> temporal_operand_path(const TemporalVerbOperands& verb,
                                                 std::size_t position) {
  // The two lists may differ in length, so each is tested against the position on its own.
  if (position < verb.operand_paths.size() && verb.operand_paths[position]) {
    return verb.operand_paths[position];
  }
  if (position >= verb.operand_names.size()) return std::nullopt;
  return verb.path + "." + std::string(verb.operand_names[position]);
}

}  // namespace quelt

/*
 * Builds two lists whose positions follow their input: operand reads with indexed paths, and
 * argument names with gaps where an argument has no name text.
 */
#include "core/calls/name_lists.h"

#include "core/ast/ast_access.h"

namespace quelt {

std::vector<OperandRead> greatest_least_reads(std::string_view call_path, std::uint64_t first_index,
                                              std::span<const std::string> names) {
  std::vector<OperandRead> reads;
  reads.reserve(names.size());
  // Counts on from the caller's index: first_index 2 with two names gives ".sources[2]" and
  // ".sources[3]".
  std::uint64_t index = first_index;
  for (const std::string& name : names) {
    reads.push_back(
        OperandRead{std::string(call_path) + ".sources[" + std::to_string(index) + "]", 0, name});
    ++index;
  }
  return reads;
}

std::vector<std::optional<std::string>> call_argument_names(
    const AstTree& tree, std::span<const TaggedNodeId> arguments) {
  std::vector<std::optional<std::string>> names;
  names.reserve(arguments.size());
  for (const TaggedNodeId& argument : arguments) {
    std::optional<std::string_view> text = node_name_text(tree, argument.id);
    // The text is copied, so the list owns its names.
    names.push_back(text ? std::optional<std::string>(*text) : std::nullopt);
  }
  return names;
}

}  // namespace quelt

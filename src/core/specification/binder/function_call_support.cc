/*
 * Turns the arguments of bound calls into parallel lists: each result keeps the order of its
 * input, one entry per argument or call. Parameters are found by name, by the index stored in the
 * argument, or by a running offset from a start slot. The three lookups differ on a miss: a null
 * entry, a failed check, or an error that discards the partial result.
 */
#include "core/specification/binder/function_call_support.h"

#include "core/internal_error.h"

namespace quelt::binder {

std::vector<CopiedArgument> copy_arguments(std::span<const CallArgument> arguments) {
  std::vector<CopiedArgument> copies;
  copies.reserve(arguments.size());
  for (const CallArgument& argument : arguments) {
    copies.push_back(CopiedArgument{argument.name, argument.value});
  }
  return copies;
}

std::vector<std::vector<CopiedArgument>> copy_argument_lists(std::span<const CallArguments> calls) {
  std::vector<std::vector<CopiedArgument>> lists;
  lists.reserve(calls.size());
  for (const CallArguments& call : calls) lists.push_back(copy_arguments(call.arguments));
  return lists;
}

std::vector<const CallParameter*> match_arguments_by_name(
    std::span<const CallArgument> arguments,
    const std::map<std::string, CallParameter, std::less<>>& parameters) {
  std::vector<const CallParameter*> matches;
  matches.reserve(arguments.size());
  for (const CallArgument& argument : arguments) {
    const auto found = parameters.find(argument.name);
    // The pointer refers into the caller's map, so it must not outlive that entry; arguments
    // sharing a name get the same pointer.
    matches.push_back(found == parameters.end() ? nullptr : &found->second);
  }
  return matches;
}

std::vector<std::uint8_t> parameter_kinds_by_position(std::span<const CallArgument> arguments,
                                                      ParameterSlots parameters) {
  std::vector<std::uint8_t> kinds;
  kinds.reserve(arguments.size());
  for (const CallArgument& argument : arguments) {
    // Must precede the next check, which already indexes the list.
    QUELT_CHECK_LT(argument.parameter, parameters.size(),
                   "a bound argument's parameter lies in the parameter list");
    QUELT_CHECK(parameters[argument.parameter].has_value(),
                "a bound argument's parameter slot is filled");
    kinds.push_back(parameters[argument.parameter]->kind);
  }
  return kinds;
}

std::expected<std::vector<std::pair<std::uint32_t, std::uint8_t>>, std::size_t>
positioned_parameter_kinds(std::span<const CallArgument> arguments, std::size_t start,
                           ParameterSlots parameters) {
  std::vector<std::pair<std::uint32_t, std::uint8_t>> kinds;
  kinds.reserve(arguments.size());
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::size_t slot = start + index;
    // An unsigned sum that wraps falls below `start`: with the largest size_t as `start`, index 1
    // gives slot 0, which could pass the range test.
    if (slot < start || slot >= parameters.size() || !parameters[slot]) {
      return std::unexpected(index);
    }
    kinds.emplace_back(arguments[index].position, parameters[slot]->kind);
  }
  return kinds;
}

}  // namespace quelt::binder

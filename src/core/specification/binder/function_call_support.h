// The collections of the function-call binding: argument lists copied,
// arguments matched to parameters by name or position, and stable
// orderings by a record's key.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quelt::binder {

struct CallArgument {
  std::optional<std::string> value;  // present when the argument carries a value text
  std::size_t parameter = 0;         // the position of the parameter it binds to
  std::uint32_t position = 0;
  std::string name;
};

// A parameter's declared kind code; an empty slot of the parameter list is
// a parameter without one.
struct CallParameter {
  std::uint8_t kind = 0;
};
using ParameterSlots = std::span<const std::optional<CallParameter>>;

struct CallArguments {
  std::vector<CallArgument> arguments;
};

struct CopiedArgument {
  std::string name;
  std::optional<std::string> value;
  friend bool operator==(const CopiedArgument&, const CopiedArgument&) = default;
};

std::vector<CopiedArgument> copy_arguments(std::span<const CallArgument> arguments);
std::vector<std::vector<CopiedArgument>> copy_argument_lists(std::span<const CallArguments> calls);

// For each argument, the parameter of the same name, or null.
std::vector<const CallParameter*> match_arguments_by_name(
    std::span<const CallArgument> arguments,
    const std::map<std::string, CallParameter, std::less<>>& parameters);

// For each argument, the kind code of the parameter at its parameter
// position. A position outside the list, or an empty slot there, is a broken
// invariant of the call binder.
std::vector<std::uint8_t> parameter_kinds_by_position(std::span<const CallArgument> arguments,
                                                      ParameterSlots parameters);

// (argument position, kind code) for each argument, its parameter taken at
// `start` plus the argument's index. Fails with the index of the first
// argument that meets an empty slot or runs past the list.
std::expected<std::vector<std::pair<std::uint32_t, std::uint8_t>>, std::size_t>
positioned_parameter_kinds(std::span<const CallArgument> arguments, std::size_t start,
                           ParameterSlots parameters);

// Stable ascending order by the record's leading key (unsigned 32-bit
// positions, signed 32-bit keys, signed 64-bit keys alike).
template <typename Key, typename Payload>
void order_by_key(std::vector<std::pair<Key, Payload>>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
}

}  // namespace quelt::binder

// What the validator remembers of subtrees it has already validated against
// a class or a named type, so that a union's alternatives, the repeated
// conformity questions of normalisation and the repeated default checks do
// not walk the same subtree again.
//
// Whether a subtree has findings does not depend on the path it is reached
// by, only on the node, the type, the flags that change the checks and the
// named types already active at that node (named types active elsewhere
// stand above the node and are never met below it). A remembered result is
// reused only where a new walk could not fail on depth: it records how many
// levels below its start the walk reached.
//
// Clean results are remembered always; results with findings only when the
// walk answers emptiness alone (its findings are dropped by the caller).
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quelt {

class ValidationMemo {
 public:
  enum class Target : std::uint8_t { Class = 0, NamedType = 1 };

  struct Key {
    std::uintptr_t document = 0;
    std::uint64_t node = 0;
    Target target{};
    std::uint32_t target_index = 0;
    std::uint8_t flags = 0;
    std::optional<std::string> designated_key;
    std::optional<std::string> element_key;
    std::vector<std::uint32_t> active_here;  // sorted
    friend auto operator<=>(const Key&, const Key&) = default;
  };

  struct Result {
    bool clean = false;
    // Levels below the starting depth that the walk checked.
    std::uint32_t reach = 0;
  };

  const Result* find(const Key& key) const {
    const auto found = results_.find(key);
    return found == results_.end() ? nullptr : &found->second;
  }
  void remember(Key key, Result result) { results_.insert_or_assign(std::move(key), result); }

 private:
  std::map<Key, Result> results_;
};

}  // namespace quelt

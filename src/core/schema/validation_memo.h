// What the validator remembers of subtrees it has already validated against
// a class or a named type, so that a union's alternatives, the repeated
// conformity questions of normalisation and the repeated default checks do
// not walk the same subtree again.
//
// The findings of a subtree depend on the node, the type, the flags that
// change the checks, the named types already active at that node (named
// types active elsewhere stand above the node and are never met below it)
// and the path the findings are named by; whether there are findings at all
// does not depend on the path. A walk whose caller reads only that (the
// conformity questions of normalisation) is remembered without its path and
// findings. A remembered result is reused only where a new walk could not
// fail on depth: it records how many levels below its start the walk
// reached. Walks that keep a trace are not remembered.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/schema/validation_finding.h"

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
    std::string path;                        // empty when only emptiness counts
    friend auto operator<=>(const Key&, const Key&) = default;
  };

  struct Result {
    bool clean = false;
    // Levels below the starting depth that the walk checked.
    std::uint32_t reach = 0;
    // The findings, unless only emptiness counts.
    std::vector<ValidationFinding> findings;
  };

  const Result* find(const Key& key) const {
    const auto found = results_.find(key);
    return found == results_.end() ? nullptr : &found->second;
  }
  void remember(Key key, Result result) {
    results_.insert_or_assign(std::move(key), std::move(result));
  }

 private:
  std::map<Key, Result> results_;
};

}  // namespace quelt

// Where an issue sits: the file whose YAML it concerns, with a line and a
// column counted from 1.
#pragma once

#include <cstdint>
#include <string>

namespace quelt {

struct IssueLocation {
  std::string file;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  friend bool operator==(const IssueLocation&, const IssueLocation&) = default;
};

}  // namespace quelt

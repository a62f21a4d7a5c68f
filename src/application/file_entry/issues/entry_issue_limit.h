// How many diagnostics the issues of an entry, and those of its run, keep:
// the first 10,000.
#pragma once

#include <cstddef>

namespace quelt {

inline constexpr std::size_t kEntryIssueLimit = 10'000;

}  // namespace quelt

// The cold cases of the benchmarks run their own program again, so that a
// first call is timed in a process that has done nothing before it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quelt::bench {

// What this program prints on its standard output when started again with
// `args` after its own path; nothing when it could not start or did not
// exit with 0.
std::optional<std::string> run_self_again(const std::vector<std::string>& args);

}  // namespace quelt::bench

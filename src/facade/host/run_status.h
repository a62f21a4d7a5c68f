// The status word of runs, checks, members, timing rows and self-test cases.
#pragma once

#include <cstdint>
#include <string_view>

namespace quelt {

enum class RunStatus : std::uint8_t { Succeeded = 0, Failed = 1, Skipped = 2 };

// "succeeded", "failed" or "skipped".
constexpr std::string_view run_status_word(RunStatus status) {
  switch (status) {
    case RunStatus::Succeeded:
      return "succeeded";
    case RunStatus::Failed:
      return "failed";
    case RunStatus::Skipped:
      return "skipped";
  }
  return "failed";
}

}  // namespace quelt

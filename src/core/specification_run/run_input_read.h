// The record of what a run read of one input, which the run reports and
// their readers share without the run driver.
#pragma once

#include <cstdint>
#include <string>

namespace quelt {

// What a run read of one input: the bytes it was handed (a host table's
// registered size) and the records they decoded to. The run report records
// both, and a later submission compares them with the file as it is then.
struct RunInputRead {
  std::string name;
  std::uint64_t bytes = 0;
  std::uint64_t records = 0;
  friend bool operator==(const RunInputRead&, const RunInputRead&) = default;
};

}  // namespace quelt

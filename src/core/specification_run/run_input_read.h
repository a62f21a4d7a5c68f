// The record of what a run read of one input, which the run reports and
// their readers share without the run driver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/file/content_digest.h"

namespace quelt {

// What a run read of one input: the bytes it was handed (a host table's
// registered size), the records they decoded to and the digest of the
// bytes. The run report records them, and a later submission compares them
// with the file as it is then.
struct RunInputRead {
  std::string name;
  std::uint64_t bytes = 0;
  std::uint64_t records = 0;
  std::optional<ContentDigest> digest;
  friend bool operator==(const RunInputRead&, const RunInputRead&) = default;
};

}  // namespace quelt

// A name that a derivation reads, with the spec path of the read; the
// binders keep one for every name a call or expression reads.
#pragma once

#include <cstdint>
#include <string>

namespace quelt {

struct OperandRead {
  std::string path;
  std::uint32_t word = 0;  // always 0 from the call checks
  std::string name;
  friend bool operator==(const OperandRead&, const OperandRead&) = default;
};

}  // namespace quelt

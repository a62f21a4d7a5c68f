// What one name of a bound expression reads, as the binders of derivations
// resolve it against their scope.
#pragma once

#include <cstdint>
#include <string>

namespace quelt {

// The kind of read: a plain column read (0), a read through a join (1); codes
// 2 and above are every other kind of read.
enum class BoundReadKind : std::uint8_t { Column = 0, Join = 1, Other = 2 };

struct BoundReference {
  BoundReadKind kind = BoundReadKind::Column;
  std::string name;          // the identifier text it resolves
  std::uint64_t target = 0;  // the binder's handle on what is read, carried along unchanged
  friend bool operator==(const BoundReference&, const BoundReference&) = default;
};

}  // namespace quelt

// Why a YAML text was refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "adapters/yaml_decode/yaml_position.h"
#include "core/limit_exceeded.h"

namespace quelt {

// One text that escaped a UTF-16 surrogate code point (such as \uD83D). The
// path is "$" followed by ".key" and "[index]" segments, with ".<key>" for a
// text that is itself a mapping key.
struct SurrogateEscape {
  std::string path;
  std::uint64_t index = 0;  // of the first surrogate among the text's code points
  std::uint32_t code_point = 0;
  friend bool operator==(const SurrogateEscape&, const SurrogateEscape&) = default;
};

struct YamlDecodeFailure {
  // A parser failure, a refusal of the restricted reader, a merge key, a
  // collection used as a key or a duplicate key.
  struct Syntax {
    std::string message;
    YamlPosition position;
    friend bool operator==(const Syntax&, const Syntax&) = default;
  };
  // The first byte above 0x7F.
  struct NonAscii {
    YamlPosition position;
    friend bool operator==(const NonAscii&, const NonAscii&) = default;
  };
  // `spec_bytes` for a text over 8 MiB, `yaml_depth` for nesting beyond 64
  // (with the place of the node that goes one level too deep, when known).
  struct Limit {
    LimitExceeded limit;
    std::optional<YamlPosition> position = std::nullopt;
    friend bool operator==(const Limit&, const Limit&) = default;
  };
  struct SurrogateEscapes {
    std::vector<SurrogateEscape> escapes;
    friend bool operator==(const SurrogateEscapes&, const SurrogateEscapes&) = default;
  };
  // The events or the tree broke a rule that a correct event reader never
  // breaks, or the two readings of a rewritten text disagreed.
  struct Malformed {
    friend bool operator==(const Malformed&, const Malformed&) = default;
  };

  std::variant<Syntax, NonAscii, Limit, SurrogateEscapes, Malformed> reason;
  friend bool operator==(const YamlDecodeFailure&, const YamlDecodeFailure&) = default;
};

}  // namespace quelt

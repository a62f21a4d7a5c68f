// Readable texts of reader failures for test messages.
#pragma once

#include <ostream>
#include <string>

#include "adapters/yaml_decode/yaml_decode_failure.h"

namespace quelt {

std::string failure_text(const YamlDecodeFailure& failure);

inline void PrintTo(const YamlDecodeFailure& failure, std::ostream* out) {
  *out << failure_text(failure);
}

}  // namespace quelt

// SAS transport (XPORT) files as bytes: the framing check made before the
// parser sees a file, and the layout of its observations, read from the
// NAMESTR records: it tells whether the reader can decode the observations
// itself, and judges the exactness of numeric values ReadStat delivers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quelt {

enum class TransportFraming : std::uint8_t { Admitted, Framing, Members };

// At least 640 bytes in whole 80-byte records, and exactly one member
// (member, descriptor, SAS and NAMESTR headers of one version).
TransportFraming check_transport_framing(std::string_view source);

struct TransportVariable {
  std::uint64_t position = 0;  // within an observation
  std::uint64_t length = 0;
  bool numeric = false;
};

struct TransportLayout {
  std::vector<TransportVariable> variables;
  std::uint64_t observations_start = 0;
  std::uint64_t observation_length = 0;
  // Whether each variable starts where the one before it ends, the first
  // at 0.
  bool contiguous = false;
};

// The layout of the file's one member, or nothing when its NAMESTR records
// cannot be read; the parser then judges the file on its own.
std::optional<TransportLayout> read_transport_layout(std::string_view source);

// Whether the non-missing numeric value of `variable` in observation `row`
// is exact: its IBM fraction holds at most 53 significant bits. A value
// outside the layout counts as exact.
bool transport_value_exact(const TransportLayout& layout, std::string_view source,
                           std::uint64_t row, std::uint64_t variable);

}  // namespace quelt

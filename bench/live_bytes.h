// The bytes a benchmark holds at once, counted by a global operator new and
// delete (bench/live_bytes.cc) that track the usable size of every live block.
#pragma once

#include <cstdint>

namespace quelt::bench {

// Starts a peak measurement: the live bytes now, to which the peak is reset.
std::int64_t start_peak_measurement();

// The most bytes held at once since start_peak_measurement answered `before`,
// beyond `before`.
std::int64_t peak_bytes_since(std::int64_t before);

}  // namespace quelt::bench

// Row counts of the generated benchmark data. A benchmark generates `full`
// rows unless QUELT_BENCH_ROWS names another count; under QUELT_BENCH_SMOKE
// (the test suite runs every benchmark once that way) it generates at most
// kSmokeRows, so that a benchmark that no longer runs is caught in seconds.
#pragma once

#include <cstdint>

namespace quelt::bench {

inline constexpr std::uint64_t kSmokeRows = 1'000;

// Whether QUELT_BENCH_SMOKE is set (to anything but an empty text or "0").
bool smoke();

// The row count a benchmark built for `full` rows generates.
std::uint64_t rows(std::uint64_t full);

}  // namespace quelt::bench

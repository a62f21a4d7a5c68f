/*
 * Sizes benchmark data from environment variables, read afresh on each call.
 */
#include "smoke.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace quelt::bench {

bool smoke() {
  const char* text = std::getenv("QUELT_BENCH_SMOKE");
  return text != nullptr && std::string_view(text) != "" && std::string_view(text) != "0";
}

std::uint64_t rows(std::uint64_t full) {
  // A count given here also overrides the smoke cap; empty or non-numeric text parses as 0 rows.
  if (const char* text = std::getenv("QUELT_BENCH_ROWS")) return std::strtoull(text, nullptr, 10);
  return smoke() ? std::min(full, kSmokeRows) : full;
}

}  // namespace quelt::bench

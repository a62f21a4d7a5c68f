// The answers of the column path for a batch of rows, on vectors taken from
// the run's pool (RunBuffers), which takes them back whole.
#pragma once

#include <cstdint>

#include "core/expression/truth_value.h"
#include "core/large_blocks.h"
#include "core/numeric/arithmetic.h"

namespace quelt {

// One answer per row; where `unsure` holds 1 the answer is not set and the
// row is left to the row evaluator.
struct TruthColumn {
  LargeVector<TruthValue> values;
  LargeVector<std::uint8_t> unsure;
};
struct NumberColumn {
  LargeVector<NumericValue> values;
  LargeVector<std::uint8_t> unsure;
};

}  // namespace quelt

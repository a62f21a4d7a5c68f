// A derived laboratory analysis table (ADLB-like: 16 columns of study and
// subject identifiers, parameter codes and names, visit numbers, analysis
// values with baselines and changes, reference range indicators, dates and
// date-times, some cells missing) as a run's output table, for the
// benchmarks of the writers that take output tables.
#pragma once

#include <cstdint>

#include "adapters/output_table/output_table.h"

namespace quelt::bench {

OutputTable make_adlb_output_table(std::uint64_t rows);

}  // namespace quelt::bench

// An output table (the ADLB-like one of adlb_output.h) as a submission
// writer takes it: a column table with the composed define and dataset of
// an ADaM submission, every column labelled and measured, dates and
// date-times with their display formats.
#pragma once

#include <cstdint>

#include "adapters/output_table/output_table.h"
#include "core/column_table/column_table.h"
#include "core/submission_composition/composed_define.h"

namespace quelt::bench {

struct AdlbSubmission {
  ColumnTable table;
  ComposedDefine define;
  ComposedDataset dataset;
};

AdlbSubmission make_adlb_submission(const OutputTable& output);

}  // namespace quelt::bench

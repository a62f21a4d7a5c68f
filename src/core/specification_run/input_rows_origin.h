// Where the rows of an input a run decoded are found again once the run has
// let its table go: decoded anew from the bytes they were decoded from,
// which the entry's resources hold as long as the entry lives. What the
// outcome document writes of a source table is asked for only when the
// document is written, so a run keeps no decoded input for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/column_table/column_table.h"
#include "core/dataset/row_cut.h"
#include "core/resource/resource_port.h"
#include "core/specification_run/source_decoder_port.h"

namespace quelt {

class InputRowsOrigin {
 public:
  virtual ~InputRowsOrigin();
  virtual const std::vector<ColumnField>& fields() const = 0;
  virtual std::uint64_t rows() const = 0;
  // Hands the rows over in pieces, in row order, until `piece` answers
  // false; false when it did. The input decodes again as it decoded
  // before, or the invariant ends the call.
  virtual bool each_piece(const std::function<bool(const ColumnTable&)>& piece) const = 0;
};

// Rows per piece of a scanned input decoded again.
inline constexpr std::uint64_t kInputRowsPiece = 65'536;

// The decoder is the engine's, which outlives every run's outcome.
std::shared_ptr<const InputRowsOrigin> whole_input_rows(const SourceDecoder& decoder,
                                                        SourceInterpretation interpretation,
                                                        SharedBytes bytes, bool odm_long,
                                                        std::vector<ColumnField> fields,
                                                        std::uint64_t rows);
std::shared_ptr<const InputRowsOrigin> scanned_input_rows(const SourceDecoder& decoder,
                                                          ScannedSource scan, SharedBytes bytes,
                                                          std::vector<RowRange> partitions);

}  // namespace quelt

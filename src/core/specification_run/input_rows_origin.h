// Where the rows of an input a run decoded are found again once the run has
// let its table go: decoded anew from the bytes they were decoded from,
// read again where the run read them (and found to be those bytes), or the
// bytes the host handed over while the host holds them. What the outcome
// document writes of a source table is asked for only when the document is
// written, so a run keeps neither a decoded input nor its bytes for it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "core/column_table/column_table.h"
#include "core/dataset/row_cut.h"
#include "core/resource/resource_port.h"
#include "core/specification_run/run_resources_port.h"
#include "core/specification_run/source_decoder_port.h"

namespace quelt {

class InputRowsOrigin {
 public:
  virtual ~InputRowsOrigin();
  virtual const std::vector<ColumnField>& fields() const = 0;
  virtual std::uint64_t rows() const = 0;
  // Hands the rows over in pieces, in row order, until `piece` answers
  // false; false when it did. An input read again that is no longer the
  // one the run read hands over nothing and answers the loss; the bytes
  // the run read decode again as they decoded before, or the invariant
  // ends the call.
  virtual std::expected<bool, InputRereadLoss> each_piece(
      const std::function<bool(const ColumnTable&)>& piece) const = 0;
};

// The bytes an input's rows are decoded again from: held, or read again.
using InputBytesAgain = std::variant<SharedBytes, std::shared_ptr<const InputReread>>;

// Rows per piece of a scanned input decoded again.
inline constexpr std::uint64_t kInputRowsPiece = 65'536;

// The decoder is the engine's, which outlives every run's outcome.
std::shared_ptr<const InputRowsOrigin> whole_input_rows(const SourceDecoder& decoder,
                                                        SourceInterpretation interpretation,
                                                        InputBytesAgain bytes, bool odm_long,
                                                        std::vector<ColumnField> fields,
                                                        std::uint64_t rows);
// A scanned input decoded again from the bytes it was scanned from, which
// the scan's index may point into: the host's bytes, held.
std::shared_ptr<const InputRowsOrigin> scanned_input_rows(const SourceDecoder& decoder,
                                                          ScannedSource scan, SharedBytes bytes,
                                                          std::vector<RowRange> partitions);
// A scanned input read again: scanned anew over the bytes read again, a
// piece at a time, since the run's scan points into bytes it let go.
std::shared_ptr<const InputRowsOrigin> rescanned_input_rows(
    const SourceDecoder& decoder, SourceInterpretation interpretation, bool odm_long,
    std::shared_ptr<const InputReread> again, std::vector<ColumnField> fields,
    std::uint64_t rows);

}  // namespace quelt

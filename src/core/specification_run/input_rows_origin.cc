/*
 * Decodes an input's rows anew and hands them to a caller's function as column tables, checking
 * that they have the fields and row counts the run recorded. There are three ways to do it: the
 * whole table in one call, the run's recorded partitions cut into bounded pieces, or a fresh scan
 * whose partitions are passed on as they come. The factory functions at the end are the way in,
 * and they reject null bytes so that each_piece can dereference without testing. Bytes that can't
 * be read again come back as an InputRereadLoss before a piece is handed over, while a decoding of
 * another shape trips QUELT_CHECK.
 */
#include "core/specification_run/input_rows_origin.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/internal_error.h"
#include "core/stop_poll/stop_poll.h"

namespace quelt {
namespace {

// Held bytes can't be lost, so an InputRereadLoss comes from the reread branch alone.
std::expected<SharedBytes, InputRereadLoss> bytes_again(const InputBytesAgain& again) {
  if (const auto* held = std::get_if<SharedBytes>(&again)) return *held;
  return std::get<std::shared_ptr<const InputReread>>(again)->read_again();
}

// An input decoded again under the interpretation the run decoded it with:
// the decoder, the interpretation and what the first decoding gave.
class InterpretedRowsAgain : public InputRowsOrigin {
 public:
  InterpretedRowsAgain(const SourceDecoder& decoder, SourceInterpretation interpretation,
                       bool odm_long, std::vector<ColumnField> fields, std::uint64_t rows)
      : decoder_(decoder),
        interpretation_(std::move(interpretation)),
        odm_long_(odm_long),
        fields_(std::move(fields)),
        rows_(rows) {}

  // Answered from what the first decoding gave, so asking for the fields or the row count decodes
  // and reads nothing.
  const std::vector<ColumnField>& fields() const override { return fields_; }
  std::uint64_t rows() const override { return rows_; }

 protected:
  // Kept by reference and not owned, so the decoder must outlive this object.
  const SourceDecoder& decoder_;
  SourceInterpretation interpretation_;
  bool odm_long_ = false;
  // Both the answer of fields() and the measure a new decoding is compared with, as is rows_.
  std::vector<ColumnField> fields_;
  std::uint64_t rows_ = 0;
};

// The input decoded whole again, as the run decoded it.
class WholeRowsAgain final : public InterpretedRowsAgain {
 public:
  WholeRowsAgain(const SourceDecoder& decoder, SourceInterpretation interpretation,
                 InputBytesAgain bytes, bool odm_long, std::vector<ColumnField> fields,
                 std::uint64_t rows)
      : InterpretedRowsAgain(decoder, std::move(interpretation), odm_long, std::move(fields), rows),
        bytes_(std::move(bytes)) {}

  // Calls `piece` once with the full table, even when it has no rows, so a caller can't count on
  // kInputRowsPiece as an upper bound here.
  std::expected<bool, InputRereadLoss> each_piece(
      const std::function<bool(const ColumnTable&)>& piece) const override {
    // This local result lasts until the function returns, so the bytes outlive both the decoding
    // and the call of `piece`.
    const std::expected<SharedBytes, InputRereadLoss> bytes = bytes_again(bytes_);
    if (!bytes) return std::unexpected(bytes.error());
    // The rows must come back whole once their text is asked for.
    const StopPollScope unpolled(nullptr);
    auto decoded = decoder_.decode_tabular_source(interpretation_, **bytes, odm_long_);
    // has_value() must come first, since the two comparisons read through the decoded result. They
    // cover the fields and the row count, not the cells.
    QUELT_CHECK(decoded.has_value() && decoded->fields() == fields_ && decoded->rows() == rows_,
                "an input decodes again as it decoded before");
    return piece(*decoded);
  }

 private:
  InputBytesAgain bytes_;
};

// A scanned input decoded again a piece of each partition at a time, so
// that no more of it is held than the run held while it scanned.
class ScannedRowsAgain final : public InputRowsOrigin {
 public:
  ScannedRowsAgain(const SourceDecoder& decoder, ScannedSource scan, SharedBytes bytes,
                   std::vector<RowRange> partitions)
      : decoder_(decoder),
        scan_(std::move(scan)),
        bytes_(std::move(bytes)),
        partitions_(std::move(partitions)) {
    // The row count is the highest partition end, not a sum: ranges 0 to 100 and 100 to 250 give
    // 250. That is the number of rows as long as the ranges start at 0 and leave no gap. Without
    // partitions it stays 0.
    for (const RowRange& range : partitions_) rows_ = std::max(rows_, range.end);
  }

  const std::vector<ColumnField>& fields() const override { return scan_.columns; }
  std::uint64_t rows() const override { return rows_; }
  std::expected<bool, InputRereadLoss> each_piece(
      const std::function<bool(const ColumnTable&)>& piece) const override {
    const StopPollScope unpolled(nullptr);
    // Partitions are taken in the order they were given, so the rows come in row order only if the
    // ranges were handed over ascending.
    for (const RowRange& range : partitions_) {
      // An empty range decodes nothing. The loop header has no step, because `start` moves on at
      // the end of the body.
      for (std::uint64_t start = range.start; start < range.end;) {
        // Taking the smaller of a piece and the rows left keeps `end` within the range and the
        // addition from overflowing. A range of 0 to 150,000 is cut at 65,536 and 131,072, and its
        // last piece has 18,928 rows.
        const std::uint64_t end = start + std::min(kInputRowsPiece, range.end - start);
        auto decoded = decoder_.decode_source_partition(scan_, *bytes_, start, end);
        QUELT_CHECK(decoded.has_value() && decoded->rows() == end - start,
                    "a scanned input decodes again as it decoded before");
        // Leaves both loops at once, so no further piece is decoded after a refusal.
        if (!piece(*decoded)) return false;
        start = end;
      }
    }
    return true;
  }

 private:
  const SourceDecoder& decoder_;
  ScannedSource scan_;
  SharedBytes bytes_;
  std::vector<RowRange> partitions_;
  std::uint64_t rows_ = 0;
};

// A scanned input read again and scanned anew, each partition of the new
// scan handed over as it comes; no partition holds more rows than a piece.
class RescannedRowsAgain final : public InterpretedRowsAgain {
 public:
  RescannedRowsAgain(const SourceDecoder& decoder, SourceInterpretation interpretation,
                     bool odm_long, std::shared_ptr<const InputReread> again,
                     std::vector<ColumnField> fields, std::uint64_t rows)
      : InterpretedRowsAgain(decoder, std::move(interpretation), odm_long, std::move(fields), rows),
        again_(std::move(again)) {}

  std::expected<bool, InputRereadLoss> each_piece(
      const std::function<bool(const ColumnTable&)>& piece) const override {
    const std::expected<SharedBytes, InputRereadLoss> bytes = again_->read_again();
    if (!bytes) return std::unexpected(bytes.error());
    const StopPollScope unpolled(nullptr);
    // The sink returns nothing and so can't end the scan. Once `piece` answers false, this flag
    // keeps later partitions from being handed over while the scan runs on and their rows are
    // still counted.
    bool going = true;
    std::uint64_t next_row = 0;
    const ScannedPartitionSink sink = [&](const ColumnTable& partition, std::uint64_t first_row) {
      // Partitions must follow one another without gap or overlap: after a first one of 65,536
      // rows at row 0, the next must begin at row 65,536.
      QUELT_CHECK(first_row == next_row && partition.fields() == fields_,
                  "a scanned input scans again as it scanned before");
      next_row += partition.rows();
      if (going) going = piece(partition);
    };
    const SourceScanAnswer answer = decoder_.scan_source_partitions(
        interpretation_, **bytes, odm_long_, kInputRowsPiece, sink, nullptr);
    // Comparing the total finds a scan that ended early, which the check of each partition can't
    // see. It holds after a refusal too, because the sink goes on counting.
    QUELT_CHECK(std::holds_alternative<ScannedSource>(answer) && next_row == rows_,
                "a scanned input scans again as it scanned before");
    return going;
  }

 private:
  std::shared_ptr<const InputReread> again_;
};

// Either alternative of the variant may hold a null pointer, so the test visits whichever one is
// set.
bool held_or_read_again(const InputBytesAgain& again) {
  return std::visit([](const auto& source) { return source != nullptr; }, again);
}

}  // namespace

InputRowsOrigin::~InputRowsOrigin() = default;

std::shared_ptr<const InputRowsOrigin> whole_input_rows(const SourceDecoder& decoder,
                                                        SourceInterpretation interpretation,
                                                        InputBytesAgain bytes, bool odm_long,
                                                        std::vector<ColumnField> fields,
                                                        std::uint64_t rows) {
  // Tested before the pointer is moved into the new object, as are the pointers in the two
  // functions below.
  QUELT_CHECK(held_or_read_again(bytes), "an input decoded again has its bytes");
  return std::make_shared<const WholeRowsAgain>(decoder, std::move(interpretation),
                                                std::move(bytes), odm_long, std::move(fields),
                                                rows);
}

std::shared_ptr<const InputRowsOrigin> scanned_input_rows(const SourceDecoder& decoder,
                                                          ScannedSource scan, SharedBytes bytes,
                                                          std::vector<RowRange> partitions) {
  QUELT_CHECK(bytes != nullptr, "an input decoded again has its bytes");
  return std::make_shared<const ScannedRowsAgain>(decoder, std::move(scan), std::move(bytes),
                                                  std::move(partitions));
}

std::shared_ptr<const InputRowsOrigin> rescanned_input_rows(
    const SourceDecoder& decoder, SourceInterpretation interpretation, bool odm_long,
    std::shared_ptr<const InputReread> again, std::vector<ColumnField> fields,
    std::uint64_t rows) {
  QUELT_CHECK(again != nullptr, "an input scanned again is read again");
  return std::make_shared<const RescannedRowsAgain>(decoder, std::move(interpretation), odm_long,
                                                    std::move(again), std::move(fields), rows);
}

}  // namespace quelt

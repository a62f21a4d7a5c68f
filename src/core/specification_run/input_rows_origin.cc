#include "core/specification_run/input_rows_origin.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/internal_error.h"
#include "core/stop_poll/stop_poll.h"

namespace quelt {
namespace {

// The input decoded whole again, as the run decoded it.
class WholeRowsAgain final : public InputRowsOrigin {
 public:
  WholeRowsAgain(const SourceDecoder& decoder, SourceInterpretation interpretation,
                 SharedBytes bytes, bool odm_long, std::vector<ColumnField> fields,
                 std::uint64_t rows)
      : decoder_(decoder),
        interpretation_(std::move(interpretation)),
        bytes_(std::move(bytes)),
        odm_long_(odm_long),
        fields_(std::move(fields)),
        rows_(rows) {}

  const std::vector<ColumnField>& fields() const override { return fields_; }
  std::uint64_t rows() const override { return rows_; }
  bool each_piece(const std::function<bool(const ColumnTable&)>& piece) const override {
    // The rows must come back whole once their text is asked for.
    const StopPollScope unpolled(nullptr);
    auto decoded = decoder_.decode_tabular_source(interpretation_, *bytes_, odm_long_);
    QUELT_CHECK(decoded.has_value() && decoded->fields() == fields_ && decoded->rows() == rows_,
                "an input decodes again as it decoded before");
    return piece(*decoded);
  }

 private:
  const SourceDecoder& decoder_;
  SourceInterpretation interpretation_;
  SharedBytes bytes_;
  bool odm_long_ = false;
  std::vector<ColumnField> fields_;
  std::uint64_t rows_ = 0;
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
    for (const RowRange& range : partitions_) rows_ = std::max(rows_, range.end);
  }

  const std::vector<ColumnField>& fields() const override { return scan_.columns; }
  std::uint64_t rows() const override { return rows_; }
  bool each_piece(const std::function<bool(const ColumnTable&)>& piece) const override {
    const StopPollScope unpolled(nullptr);
    for (const RowRange& range : partitions_) {
      for (std::uint64_t start = range.start; start < range.end;) {
        const std::uint64_t end = start + std::min(kInputRowsPiece, range.end - start);
        auto decoded = decoder_.decode_source_partition(scan_, *bytes_, start, end);
        QUELT_CHECK(decoded.has_value() && decoded->rows() == end - start,
                    "a scanned input decodes again as it decoded before");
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

}  // namespace

InputRowsOrigin::~InputRowsOrigin() = default;

std::shared_ptr<const InputRowsOrigin> whole_input_rows(const SourceDecoder& decoder,
                                                        SourceInterpretation interpretation,
                                                        SharedBytes bytes, bool odm_long,
                                                        std::vector<ColumnField> fields,
                                                        std::uint64_t rows) {
  QUELT_CHECK(bytes != nullptr, "an input decoded again has its bytes");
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

}  // namespace quelt

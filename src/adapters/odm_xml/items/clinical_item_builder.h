// The builder of the clinical-item table: one row per ItemData, 29 text
// columns and the integer SourceOrdinal, collected as column bytes, offsets
// and presence bitmaps while the document streams past. The rows are cut
// into batches so that every batch of every text column fits signed 32-bit
// offsets.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "adapters/public_table/public_table.h"
#include "core/column_table/columns.h"
#include "core/odm_items/clinical_item_table.h"
#include "core/odm_source/odm_read_error.h"

namespace quelt {

inline constexpr std::size_t kClinicalItemTextColumns = kClinicalItemColumnCount - 1;

// The budgets of one table; the defaults are the reader's fixed limits.
struct ClinicalItemLimits {
  std::uint64_t rows = 10'000'000;
  std::uint64_t batch_rows = 65'536;
  // Bytes of one text column within one batch; a longer value is refused.
  std::uint64_t column_batch_bytes = 2'147'483'647;
  // Bytes of text of the whole table, every column counted.
  std::uint64_t text_bytes = 10'737'418'240;
};

// Columns 1 to 29 of one row: absent is null.
using ClinicalItemTexts = std::array<std::optional<std::string_view>, kClinicalItemTextColumns>;

class ClinicalItemTableBuilder {
 public:
  explicit ClinicalItemTableBuilder(ClinicalItemLimits limits = {});

  // Nothing on success; a `Limit` failure leaves the builder as it was.
  std::expected<void, OdmReadError> append(const ClinicalItemTexts& texts, std::int64_t ordinal);
  // The 30 named columns in their batches; a table failure is `TableFailed`.
  std::expected<PublicTable, OdmReadError> finish() &&;

  std::uint64_t rows() const noexcept { return rows_; }
  // Room for `expected` rows in all (at most the row budget), each text
  // column's bytes at the rate of the rows appended so far and an eighth of
  // a byte a row more, so that the columns are not copied again and again
  // as they grow. Rows past the room grow the columns as appending does.
  void reserve_rows(std::uint64_t expected);

 private:
  void close_batch();
  // Presence is kept per column as its current run of like entries and
  // written to the column a run at a time.
  void flush_presence_runs();

  ClinicalItemLimits limits_;
  std::array<Text, kClinicalItemTextColumns> texts_;
  IntValues ordinals_;
  std::vector<std::uint64_t> batches_;
  std::array<std::uint64_t, kClinicalItemTextColumns> batch_bytes_{};
  std::array<std::uint64_t, kClinicalItemTextColumns> presence_run_{};
  std::array<bool, kClinicalItemTextColumns> run_present_{};
  std::uint64_t batch_rows_ = 0;
  std::uint64_t rows_ = 0;
  std::uint64_t text_bytes_ = 0;
};

// The names of the 30 columns, in order.
std::string_view clinical_item_column_name(std::size_t column);

}  // namespace quelt

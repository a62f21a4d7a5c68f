// The builder of the clinical-item table: one row per ItemData, 29 text
// columns and the integer SourceOrdinal, collected as column bytes, offsets
// and presence bitmaps while the document streams past. The rows are cut
// into batches so that every batch of every text column fits signed 32-bit
// offsets.
//
// The first 24 columns hold the row's context (document, study, subject,
// event, form and item groups), which repeats over runs of rows: they are
// set once per run and kept as runs (a value and the row the run ends
// before), while the last five are appended row by row. A reader that can
// take the runs (R's data frames) is handed them; the table writes each run
// out row by row.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/public_table/public_table.h"
#include "core/column_table/columns.h"
#include "core/odm_items/clinical_item_table.h"
#include "core/odm_source/odm_read_error.h"

namespace quelt {

inline constexpr std::size_t kClinicalItemTextColumns = kClinicalItemColumnCount - 1;
// Columns ODMVersion .. TransactionType; ItemOID .. IsNull follow.
inline constexpr std::size_t kClinicalItemContextColumns = 24;
inline constexpr std::size_t kClinicalItemRowColumns =
    kClinicalItemTextColumns - kClinicalItemContextColumns;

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
// Columns 1 to 24, and columns 25 to 29.
using ClinicalItemContext =
    std::array<std::optional<std::string_view>, kClinicalItemContextColumns>;
using ClinicalItemRow = std::array<std::optional<std::string_view>, kClinicalItemRowColumns>;

// One context column as runs of rows: entry r of `values` holds rows
// [ends[r - 1], ends[r]), the first run from row 0. Runs never stand empty.
struct ClinicalContextRuns {
  Text values;
  LargeVector<std::uint64_t> ends;
};

// The clinical-item table as the builder holds it: the 24 context columns as
// runs, ItemOID .. IsNull whole, SourceOrdinal, and the table's batches.
struct ClinicalItems {
  std::array<ClinicalContextRuns, kClinicalItemContextColumns> context;
  std::array<Text, kClinicalItemRowColumns> row_texts;
  IntValues ordinals;
  std::vector<std::uint64_t> batches;
  std::uint64_t rows = 0;
};

// The 30 named columns in their batches, every context run written out row
// by row; a table failure is `TableFailed`.
std::expected<PublicTable, OdmReadError> clinical_items_table(ClinicalItems items);

class ClinicalItemTableBuilder {
 public:
  explicit ClinicalItemTableBuilder(ClinicalItemLimits limits = {});

  // Nothing on success; a `Limit` failure leaves the rows as they were.
  std::expected<void, OdmReadError> append(const ClinicalItemTexts& texts, std::int64_t ordinal);
  // The context of the rows appended next, copied; a column whose value is
  // unchanged goes on with its run.
  void set_context(const ClinicalItemContext& context);
  // A row of the current context (none set: every context column null), as
  // `append` would take it.
  std::expected<void, OdmReadError> append_row(const ClinicalItemRow& texts, std::int64_t ordinal);
  // The 30 named columns in their batches; a table failure is `TableFailed`.
  std::expected<PublicTable, OdmReadError> finish() &&;
  // The same rows with the context as runs; the failures `finish` gives.
  std::expected<ClinicalItems, OdmReadError> finish_items() &&;

  std::uint64_t rows() const noexcept { return rows_; }
  // Room for `expected` rows in all (at most the row budget), each row
  // column's bytes at the rate of the rows appended so far and an eighth of
  // a byte a row more, so that the columns are not copied again and again
  // as they grow. Rows past the room grow the columns as appending does.
  void reserve_rows(std::uint64_t expected);

 private:
  void close_batch();
  // Presence is kept per column as its current run of like entries and
  // written to the column a run at a time.
  void flush_presence_runs();
  void push_presence(std::size_t row_column, bool present);
  // Ends each context column's run so far.
  void flush_context_runs();
  // Adds the bytes of the context rows since the last mark to the batch's
  // counts.
  void mark_context_rows();

  // Ends one context column's run so far, if it holds rows.
  void flush_context_run(std::size_t column);
  void find_context_room();

  struct ContextColumn {
    std::string value;  // empty when absent
    bool present = false;
    // The first row of the value's run.
    std::uint64_t first_row = 0;
  };

  ClinicalItemLimits limits_;
  ClinicalItems items_;
  std::array<std::uint64_t, kClinicalItemTextColumns> batch_bytes_{};
  // Of the row columns, by their place among them.
  std::array<std::uint64_t, kClinicalItemRowColumns> presence_run_{};
  std::array<bool, kClinicalItemRowColumns> run_present_{};
  std::array<ContextColumn, kClinicalItemContextColumns> context_{};
  // The bytes of one row of the context, the first context column past the
  // column limit, the rows appended since the batch counts were last
  // brought up to date, and how many the batch takes from there before a
  // context column would pass the column limit.
  std::uint64_t context_bytes_ = 0;
  std::optional<std::size_t> oversized_context_;
  std::uint64_t context_rows_ = 0;
  std::uint64_t context_room_ = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t batch_rows_ = 0;
  std::uint64_t rows_ = 0;
  std::uint64_t text_bytes_ = 0;
};

// The names of the 30 columns, in order.
std::string_view clinical_item_column_name(std::size_t column);

}  // namespace quelt

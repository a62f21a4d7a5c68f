/*
 * Turns a run's table, held either in column buffers or as rows, into a public table of selected
 * columns. Both forms are wrapped in a view with the same reading functions, so one set of
 * templates checks and builds for either. Names, budgets and text sizes are checked first; after
 * that the cells are filled, cut into batches and assembled. The check can also be run alone for a
 * buffered table, with the same outcome as the first step of the build.
 */
#include "adapters/table_rows/public_output.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "adapters/public_table/public_cells.h"
#include "adapters/public_table/public_table.h"
#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/internal_error.h"
#include "core/stop_poll/stop_poll.h"

namespace quelt {
namespace {

// The largest text span one batch of an Arrow Utf8 column can hold.
constexpr std::uint64_t kMaxBatchTextBytes = 2'147'483'647;

// What the public-table builders read of a run table: its columns, its row
// count, one cell at a time, and where a column's storage allows it, the
// text bytes of a range of rows read straight from that storage (none where
// the cells must be read).
template <class ReadCell, class TextSum>
struct RunTableView {
  std::span<const OutputColumn> columns;
  std::uint64_t rows = 0;
  // Called with row then column, whereas text_sum takes the column first and then the range of
  // rows.
  ReadCell read;
  TextSum text_sum;
};

template <class ReadCell, class TextSum>
RunTableView<ReadCell, TextSum> run_table_view(std::span<const OutputColumn> columns,
                                               std::uint64_t rows, ReadCell read,
                                               TextSum text_sum) {
  return RunTableView<ReadCell, TextSum>{columns, rows, std::move(read), std::move(text_sum)};
}

// The present texts of rows [start, end) of a text buffer that holds them,
// summed from its ranges (stopping once past what one batch may hold); none
// for other buffers.
std::optional<std::uint64_t> buffer_text_sum(const OutputTable& table, std::uint64_t column,
                                             std::uint64_t start, std::uint64_t end) {
  // Returning none is no error: the caller then measures the same rows cell by cell.
  if (column >= table.buffers.size()) return std::nullopt;
  const ColumnBuffer& buffer = table.buffers[column];
  if (buffer.variant() == BufferVariant::AllMissing) return 0;
  const auto* text = buffer.get_if<column_storage::Text>();
  // A buffer shorter than the range is left to the cell reader, since the loop below indexes
  // validity and offsets without a bounds test.
  if (text == nullptr || buffer.rows() < end) return std::nullopt;
  const std::span<const std::uint64_t> words = text->validity.words();
  std::uint64_t bytes = 0;
  // Once past the limit the sum is partial, which is enough for the caller, who only compares it
  // with that limit.
  for (std::uint64_t row = start; row < end && bytes <= kMaxBatchTextBytes; ++row) {
    if (!word_bit(words, row)) continue;
    // Each row has its own begin and end, so the lengths are added one by one and not taken from
    // the first and last offsets.
    const column_storage::TextRange range = text->offsets[row];
    bytes += range.end - range.start;
  }
  return bytes;
}

// The sum of the present texts of rows [start, end) of a text column, or
// nothing once it passes what one batch may hold.
template <class ReadCell, class TextSum>
std::expected<std::uint64_t, TableRowsError> batch_text_bytes(
    const RunTableView<ReadCell, TextSum>& view, std::uint64_t column, std::uint64_t start,
    std::uint64_t end) {
  std::uint64_t bytes = 0;
  for (std::uint64_t row = start; row < end; ++row) {
    const std::expected<CellRef, OutOfBounds> cell = view.read(row, column);
    if (!cell) return std::unexpected(table_rows_error::Refused{});
    const auto* text = std::get_if<std::string_view>(&*cell);
    // A cell that holds no text, such as a missing one, adds nothing.
    if (text == nullptr) continue;
    bytes += text->size();
    if (bytes > kMaxBatchTextBytes) return std::unexpected(table_rows_error::Representation{});
  }
  return bytes;
}

// Returns the selected names in selection order. The selection governs the names alone: the budget
// counts every column of the table, and every text column is measured, selected or not.
template <class ReadCell, class TextSum>
std::expected<std::vector<std::string>, TableRowsError> check_public_run_table(
    const RunTableView<ReadCell, TextSum>& view, std::span<const std::uint64_t> selection,
    std::uint64_t chunk_size) {
  std::vector<std::string> names;
  names.reserve(selection.size());
  // The views point into the table's own column names, not into `names`, so they stay valid while
  // that vector takes its copies. Selecting one position twice, as in 0, 0, fails as a duplicate
  // name.
  std::set<std::string_view> seen;
  for (const std::uint64_t position : selection) {
    if (position >= view.columns.size()) return std::unexpected(table_rows_error::InvalidNames{});
    const std::string& name = view.columns[position].name;
    if (name.empty() || !seen.insert(name).second) {
      return std::unexpected(table_rows_error::InvalidNames{});
    }
    names.push_back(name);
  }
  // With 1000 rows, a chunk size of 300 budgets 300 rows, while 0 or 5000 budgets all 1000.
  const std::uint64_t chunk_rows =
      chunk_size != 0 && chunk_size <= view.rows ? chunk_size : view.rows;
  if (std::optional<LimitExceeded> limit = check_table_budgets(view.columns.size(), chunk_rows)) {
    return std::unexpected(std::move(*limit));
  }
  for (std::uint64_t column = 0; column < view.columns.size(); ++column) {
    if (view.columns[column].type != ColumnType::Str) continue;
    // Steps by the same batch size as public_batch_lengths, so the ranges measured here are the
    // batches built later.
    for (std::uint64_t start = 0; start < view.rows; start += kPublicBatchRows) {
      // Each batch of a text column is a pass over its rows: a place to
      // stop, with a refusal the caller drops.
      if (stop_polled()) return std::unexpected(table_rows_error::Refused{});
      const std::uint64_t end = std::min(view.rows, start + kPublicBatchRows);
      // A sum of 0 is a known answer and skips the cell reads; only an absent one leads to
      // batch_text_bytes.
      if (const std::optional<std::uint64_t> sum = view.text_sum(column, start, end)) {
        if (*sum > kMaxBatchTextBytes) {
          return std::unexpected(table_rows_error::Representation{});
        }
        continue;
      }
      if (auto bytes = batch_text_bytes(view, column, start, end); !bytes) {
        return std::unexpected(std::move(bytes).error());
      }
    }
  }
  return names;
}

std::vector<std::uint64_t> public_batch_lengths(std::uint64_t rows) {
  std::vector<std::uint64_t> batches;
  for (std::uint64_t start = 0; start < rows; start += kPublicBatchRows) {
    batches.push_back(std::min(kPublicBatchRows, rows - start));
  }
  // A table without rows still gets one batch, of length 0. Otherwise the last batch takes the
  // remainder: five rows more than two full batches give two full lengths and a 5.
  if (batches.empty()) batches.push_back(0);
  return batches;
}

TableRowsError table_rows_error_of(const TableErrorCode& code) {
  if (const auto* limit = std::get_if<table_error_code::Limit>(&code)) {
    return LimitExceeded{limit->resource, limit->limit, limit->required};
  }
  if (std::holds_alternative<table_error_code::Representation>(code)) {
    return table_rows_error::Representation{};
  }
  // Any other code would mean that the columns filled here disagree with the batch lengths, which
  // is a broken invariant and not something to report to the caller.
  internal_error("a run table's public columns match its shape");
}

// `source` is the table's cells as the public-cell filler reads them.
template <class ReadCell, class TextSum, class Source>
std::expected<PublicTable, TableRowsError> public_run_table(
    const RunTableView<ReadCell, TextSum>& view, const Source& source,
    std::span<const std::uint64_t> selection, std::uint64_t chunk_size) {
  // Runs before any cell is filled. The chunk size has its effect here alone, through the row
  // budget; the rows below are filled and batched the same way whatever it is.
  std::expected<std::vector<std::string>, TableRowsError> names =
      check_public_run_table(view, selection, chunk_size);
  if (!names) return std::unexpected(std::move(names).error());
  std::vector<PublicColumnDescription> descriptions;
  descriptions.reserve(selection.size());
  for (std::size_t index = 0; index < selection.size(); ++index) {
    // Names follow the order of the selection while types are looked up by table position: for the
    // selection 2, 0 the first name goes with the type of column 2.
    descriptions.push_back(
        PublicColumnDescription{std::move((*names)[index]), view.columns[selection[index]].type});
  }
  std::expected<std::vector<NamedPublicColumn>, UnfillableCell> columns =
      fill_table_columns(source, std::move(descriptions), selection, 0, view.rows);
  // Which cell could not be filled is dropped; the caller learns just that the table was refused.
  if (!columns) return std::unexpected(table_rows_error::Refused{});
  std::expected<PublicTable, TableErrorCode> table =
      public_table_from_batches(std::move(*columns), public_batch_lengths(view.rows));
  if (!table) return std::unexpected(table_rows_error_of(table.error()));
  return std::move(*table);
}

// The view borrows the table through a span and reference captures, so it must not outlive it. The
// functions below use it within a single call.
auto output_table_view(const OutputTable& table) {
  return run_table_view(
      table.columns, table.rows,
      [&table](std::uint64_t row, std::uint64_t column) {
        return read_output_cell(table, row, column);
      },
      [&table](std::uint64_t column, std::uint64_t start, std::uint64_t end) {
        return buffer_text_sum(table, column, start, end);
      });
}

auto row_table_view(const RowTable& table) {
  return run_table_view(
      table.columns, table.rows.size(),
      [&table](std::uint64_t row, std::uint64_t column) {
        return read_row_table_cell(table, row, column);
      },
      [](std::uint64_t, std::uint64_t, std::uint64_t) { return std::optional<std::uint64_t>(); });
}

}  // namespace

std::expected<std::vector<std::string>, TableRowsError> check_output_public_table(
    const OutputTable& table, std::span<const std::uint64_t> selection, std::uint64_t chunk_size) {
  return check_public_run_table(output_table_view(table), selection, chunk_size);
}

std::expected<PublicTable, TableRowsError> output_public_table(
    const OutputTable& table, std::span<const std::uint64_t> selection, std::uint64_t chunk_size) {
  // The view serves the checks and FrameCells the filling, so both must be made from the same
  // table.
  return public_run_table(output_table_view(table), FrameCells{table.buffers, table.rows},
                          selection, chunk_size);
}

std::expected<PublicTable, TableRowsError> row_table_public_table(
    const RowTable& table, std::span<const std::uint64_t> selection, std::uint64_t chunk_size) {
  return public_run_table(row_table_view(table), RowCells{table.rows}, selection, chunk_size);
}

}  // namespace quelt

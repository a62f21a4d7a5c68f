/*
 * Builds CSV text in a single string, either from a column table cut into row ranges or from a
 * table held row by row. Both entry points check the selection first, then write the header, and
 * let a CsvRecordWriter append the records to that same string. The float form is held by the
 * writer by reference, so decimals resolved between two ranges apply to the records that follow.
 * The first refusal ends the work and is returned in place of the text.
 */
#include "adapters/csv_artifact/csv_artifact.h"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "adapters/csv_artifact/csv_artifact_internal.h"
#include "adapters/csv_artifact/csv_record_writer_internal.h"
#include "core/result.h"

namespace quelt {

// The reached length is left empty when `length + added` does not fit 64 bits, so a wrapped, small
// number is never reported.
LimitExceeded csv_output_refusal(std::uint64_t length, std::uint64_t added) {
  std::uint64_t reached = 0;
  std::optional<std::uint64_t> actual;
  if (!__builtin_add_overflow(length, added, &reached)) actual = reached;
  return LimitExceeded{kOutputBytesResource, kOutputBytesLimit, actual};
}

std::expected<void, LimitExceeded> append_csv_bytes(std::string& out, std::string_view bytes) {
  // Comparing with the room left avoids a sum that could wrap, and a refused piece leaves `out` as
  // it was.
  if (bytes.size() > csv_room_left(out)) {
    return std::unexpected(csv_output_refusal(out.size(), bytes.size()));
  }
  out.append(bytes);
  return {};
}

namespace {

// Flags follow the order of the selection, not of the table: for selection {4, 1}, flag 0
// describes column 4. Positions index `columns` directly, so the selection must have been
// validated.
template <class Columns>
std::vector<bool> csv_float_columns(const Columns& columns,
                                    std::span<const std::uint64_t> selection) {
  std::vector<bool> floats;
  floats.reserve(selection.size());
  for (const std::uint64_t position : selection) {
    floats.push_back(columns[position].type == ColumnType::Float);
  }
  return floats;
}

std::expected<void, CsvArtifactError> write_csv_header(std::string& out,
                                                       const std::vector<OutputColumn>& columns,
                                                       std::span<const std::uint64_t> selection) {
  for (std::size_t column_idx = 0; column_idx < selection.size(); ++column_idx) {
    if (column_idx > 0) QUELT_RETURN_IF_ERROR(append_csv_bytes(out, ","));
    QUELT_RETURN_IF_ERROR(push_csv_field(out, columns[selection[column_idx]].name));
  }
  QUELT_RETURN_IF_ERROR(append_csv_bytes(out, "\n"));
  return {};
}

// Empty or reversed ranges count as nothing, and a sum past 64 bits saturates: [0, 3), [5, 5) and
// [7, 9) give 5. The result only sizes reservations.
std::uint64_t total_range_rows(std::span<const RowRange> ranges) {
  std::uint64_t total = 0;
  for (const RowRange& range : ranges) {
    if (range.end > range.start && __builtin_add_overflow(total, range.end - range.start, &total)) {
      return UINT64_MAX;
    }
  }
  return total;
}

bool any_float_column(const std::vector<bool>& floats) {
  for (const bool is_float : floats) {
    if (is_float) return true;
  }
  return false;
}

}  // namespace

// Copies the stretches between quotes whole and doubles each quote: a"b is written as "a""b". Each
// piece is checked on its own, so a refusal can leave part of the field in `out`.
std::expected<void, LimitExceeded> push_csv_field(std::string& out, std::string_view text) {
  if (!csv_needs_quotes(text)) return append_csv_bytes(out, text);
  QUELT_RETURN_IF_ERROR(append_csv_bytes(out, "\""));
  std::size_t start = 0;
  while (true) {
    const std::size_t quote = text.find('"', start);
    const std::string_view piece = text.substr(
        start, quote == std::string_view::npos ? std::string_view::npos : quote - start);
    QUELT_RETURN_IF_ERROR(append_csv_bytes(out, piece));
    if (quote == std::string_view::npos) break;
    QUELT_RETURN_IF_ERROR(append_csv_bytes(out, "\"\""));
    start = quote + 1;
  }
  return append_csv_bytes(out, "\"");
}

std::expected<CsvArtifact, CsvArtifactError> write_csv_artifact(
    const OutputTable& table, std::span<const std::uint64_t> selection,
    const std::optional<std::string>& decimals, std::span<const RowRange> ranges) {
  if (!valid_output_selection(selection, table.columns.size(), false)) {
    return std::unexpected(InvalidSelection{});
  }
  CsvArtifact artifact;
  std::string& out = artifact.bytes;
  QUELT_RETURN_IF_ERROR(write_csv_header(out, table.columns, selection));
  // Runs after the header, so a header that passes the byte budget is refused first; without
  // ranges this check does not apply.
  if (!ranges.empty() && selection.size() > kColumnsLimit) {
    return std::unexpected(
        CsvLimit{LimitExceeded{kColumnsResource, kColumnsLimit, selection.size()}, false});
  }
  std::vector<bool> floats = csv_float_columns(table.columns, selection);
  // Taken before `floats` is moved into the writer.
  const bool has_float = any_float_column(floats);
  CsvFloatForm form;
  form.decimals = &decimals;
  CsvRecordWriter writer(out, selection, std::move(floats), form);
  std::vector<CsvColumnSource> sources;
  sources.reserve(selection.size());
  for (const std::uint64_t position : selection)
    sources.push_back(csv_column_source(table, position));
  artifact.chunk_ends.reserve(ranges.size());
  const std::uint64_t rows_total = total_range_rows(ranges);
  reserve_csv_estimate(out, sources, rows_total);
  std::uint64_t rows_written = 0;
  for (const RowRange& range : ranges) {
    const std::uint64_t rows = row_range_length(range);
    if (std::optional<LimitExceeded> limit = check_table_budgets(selection.size(), rows)) {
      return std::unexpected(CsvLimit{std::move(*limit), false});
    }
    // Waits for the first range with rows, so decimals that cannot be parsed are not refused when
    // no float column has a row to write. The room is then measured with the header already in
    // `out`.
    if (rows > 0 && has_float && !form.resolved) {
      QUELT_RETURN_IF_ERROR(resolve_csv_decimals(form, out));
    }
    QUELT_RETURN_IF_ERROR(
        writer.write_table_rows(sources, table.rows, range.start, range.start + rows));
    // A range without rows repeats the previous end, keeping one entry per range.
    artifact.chunk_ends.push_back(out.size());
    // Only the first range with rows gets here, when its real size can correct the estimate.
    if (rows_written == 0 && rows > 0) reserve_for_remaining_rows(out, rows, rows_total);
    rows_written += rows;
  }
  return artifact;
}

std::expected<std::string, CsvArtifactError> write_csv_rows(
    const RowTable& table, std::span<const std::uint64_t> selection,
    const std::optional<std::string>& decimals) {
  if (!valid_output_selection(selection, table.columns.size(), false)) {
    return std::unexpected(InvalidSelection{});
  }
  std::string out;
  QUELT_RETURN_IF_ERROR(write_csv_header(out, table.columns, selection));
  const std::uint64_t rows = table.rows.size();
  if (std::optional<LimitExceeded> limit = check_table_budgets(selection.size(), rows)) {
    return std::unexpected(CsvLimit{std::move(*limit), false});
  }
  std::vector<bool> floats = csv_float_columns(table.columns, selection);
  CsvFloatForm form;
  form.decimals = &decimals;
  // As above, a table without rows or float columns never has its decimals parsed.
  if (rows > 0 && any_float_column(floats)) {
    QUELT_RETURN_IF_ERROR(resolve_csv_decimals(form, out));
  }
  CsvRecordWriter writer(out, selection, std::move(floats), form);
  QUELT_RETURN_IF_ERROR(writer.write_row_table_rows(table, 0, rows));
  return out;
}

}  // namespace quelt

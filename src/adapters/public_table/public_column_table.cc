/*
 * Turns public tables into column tables, one column at a time. Both table conversions settle
 * fields, names and budgets before touching a value, so a list column or a bad name is reported
 * ahead of a bad date. Text and integers carry over as they are, floats pass an admission step,
 * and day and second counts are converted entry by entry along the batches. The rvalue overload
 * moves what needs no conversion and sends the rest down the same path.
 */
#include "adapters/public_table/public_column_table.h"

#include <optional>

#include "core/column_table/column_table_build.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/value/epoch.h"

namespace quelt {
namespace {

// Walks the entries batch by batch so that a failure can name the batch and
// the row within it. `convert` answers whether the entry converted.
template <typename Convert>
std::optional<ColumnTableError> convert_by_batch(std::span<const std::uint64_t> batches,
                                                 std::uint64_t entries, std::uint64_t column,
                                                 Convert convert) {
  // `entry` runs on over the whole column while `row` restarts in each batch. With batches {2, 3},
  // a failure at entry 3 is reported as batch 1, row 1. An empty batch holds no entries but still
  // counts in the batch number.
  std::uint64_t entry = 0;
  for (std::uint64_t batch = 0; batch < batches.size(); ++batch) {
    for (std::uint64_t row = 0; row < batches[batch] && entry < entries; ++row, ++entry) {
      if (!convert(entry)) return column_table_error::InvalidValue{batch, column, row};
    }
  }
  // Batch lengths that sum to fewer than `entries` would leave the tail unconverted, so that is an
  // internal error rather than a short column.
  QUELT_CHECK_EQ(entry, entries, "a public table's batches cover its rows");
  return std::nullopt;
}

}  // namespace

std::expected<ColumnField, ColumnTableError> public_field_kind(const PublicTable& table,
                                                               std::size_t column) {
  const PublicColumn& storage = public_column_at(table, column);
  ColumnKind kind{};
  switch (storage.kind()) {
    case PublicColumn::Kind::Str:
      kind = ColumnKind::Str;
      break;
    case PublicColumn::Kind::Int:
      kind = ColumnKind::Int;
      break;
    case PublicColumn::Kind::Float:
      kind = ColumnKind::Float;
      break;
    case PublicColumn::Kind::Date:
      kind = ColumnKind::Date;
      break;
    case PublicColumn::Kind::DateTime:
      kind = ColumnKind::DateTime;
      break;
    case PublicColumn::Kind::List:
      return std::unexpected(column_table_error::InvalidColumn{column});
  }
  return ColumnField{public_column_name(table, column), kind};
}

std::expected<TableColumn, ColumnTableError> public_column_to_table_column(
    const PublicColumn& column, std::span<const std::uint64_t> batches, std::uint64_t index) {
  switch (column.kind()) {
    case PublicColumn::Kind::Str: {
      // A public table bounds each batch's text; a column table bounds the
      // whole column, so that it maps onto Arrow Utf8 offsets in one piece.
      const Text& text = column.text();
      // Two batches of 1.5 GiB each fit the per-batch bound but add up to 3 GiB, which is refused
      // here.
      if (text_byte_span(text.offsets, 0, text.size()) >= kTextColumnByteLimit) {
        return std::unexpected(column_table_error::Representation{});
      }
      return TableColumn(text);
    }
    case PublicColumn::Kind::Int:
      return TableColumn(column.int64_values());
    case PublicColumn::Kind::Float: {
      const FloatValues& values = column.float64_values();
      return TableColumn(admit_float_column(values, 0, values.size()));
    }
    case PublicColumn::Kind::Date: {
      const DayValues& days = column.days();
      DateEntries dates;
      dates.reserve(days.size());
      // A missing count is a valid entry: it becomes an empty optional and answers true. Only a
      // count that yields no date answers false, and the empty value pushed for it is dropped
      // along with `dates`.
      auto failure = convert_by_batch(batches, days.size(), index, [&](std::uint64_t entry) {
        const std::optional<std::int32_t> count = value_cell_at(days, entry);
        if (!count) {
          dates.emplace_back();
          return true;
        }
        const std::optional<CalendarDate> date = date_from_unix_days(*count, 3);
        dates.push_back(date);
        return date.has_value();
      });
      if (failure) return std::unexpected(std::move(*failure));
      return TableColumn(std::move(dates));
    }
    case PublicColumn::Kind::DateTime: {
      const IntValues& seconds = column.int64_values();
      DateTimeEntries datetimes;
      datetimes.reserve(seconds.size());
      auto failure = convert_by_batch(batches, seconds.size(), index, [&](std::uint64_t entry) {
        const std::optional<std::int64_t> count = value_cell_at(seconds, entry);
        if (!count) {
          datetimes.emplace_back();
          return true;
        }
        const std::optional<DateTime> datetime = datetime_from_unix_seconds(*count);
        datetimes.push_back(datetime);
        return datetime.has_value();
      });
      if (failure) return std::unexpected(std::move(*failure));
      return TableColumn(std::move(datetimes));
    }
    // The table conversions do not get here, because checked_public_fields has already returned
    // InvalidColumn for a list. Code that calls this function directly has to rule lists out
    // first.
    case PublicColumn::Kind::List:
      internal_error("a list column is refused above");
  }
  internal_error("a public column kind is one of six");
}

namespace {

// The fields of a table and the check of its names and budgets.
std::expected<std::vector<ColumnField>, ColumnTableError> checked_public_fields(
    const PublicTable& table) {
  std::vector<ColumnField> fields;
  fields.reserve(table.columns().size());
  for (std::size_t column = 0; column < table.columns().size(); ++column) {
    QUELT_ASSIGN_OR_RETURN(ColumnField field, public_field_kind(table, column));
    fields.push_back(std::move(field));
  }
  // The finding itself is not passed on; a name failure becomes a bare InvalidTable.
  if (check_unique_column_names(fields)) {
    return std::unexpected(column_table_error::InvalidTable{});
  }
  if (auto limit = check_table_budgets(fields.size(), table.rows())) {
    return std::unexpected(column_table_error::Limit{std::move(*limit)});
  }
  return fields;
}

}  // namespace

std::expected<ColumnTable, ColumnTableError> column_table_from_public_table(
    const PublicTable& table) {
  QUELT_ASSIGN_OR_RETURN(std::vector<ColumnField> fields, checked_public_fields(table));
  std::vector<TableColumn> columns;
  columns.reserve(fields.size());
  for (std::size_t column = 0; column < fields.size(); ++column) {
    QUELT_ASSIGN_OR_RETURN(
        TableColumn converted,
        public_column_to_table_column(table.columns()[column], table.chunks(), column));
    columns.push_back(std::move(converted));
  }
  return column_table_from_owned_columns(std::move(fields), std::move(columns), table.rows());
}

std::expected<ColumnTable, ColumnTableError> column_table_from_public_table(PublicTable&& table) {
  QUELT_ASSIGN_OR_RETURN(std::vector<ColumnField> fields, checked_public_fields(table));
  // Batches and row count are copied out now because take_columns can leave the table without its
  // inner record, after which neither could be read.
  const std::vector<std::uint64_t> batches = table.chunks();
  const std::uint64_t rows = table.rows();
  // Every text column is checked before any column is moved out.
  for (const PublicColumn& column : table.columns()) {
    // The text branch below moves the buffer without going through public_column_to_table_column,
    // so the size check has to be made here. An oversized text column is therefore reported ahead
    // of an invalid date in an earlier column, and the table still has its columns when this error
    // returns.
    if (column.kind() == PublicColumn::Kind::Str &&
        text_byte_span(column.text().offsets, 0, column.text().size()) >= kTextColumnByteLimit) {
      return std::unexpected(column_table_error::Representation{});
    }
  }
  // If the table is shared, these are copies, so the moves below do not disturb another holder.
  std::vector<PublicColumn> taken = std::move(table).take_columns();
  std::vector<TableColumn> columns;
  columns.reserve(fields.size());
  for (std::size_t column = 0; column < fields.size(); ++column) {
    PublicColumn& storage = taken[column];
    if (storage.kind() == PublicColumn::Kind::Str) {
      columns.emplace_back(std::move(storage.text()));
    } else if (storage.kind() == PublicColumn::Kind::Int) {
      columns.emplace_back(std::move(storage.int64_values()));
    } else {
      // Date-time columns share the integer accessor but have their own kind, so they land here
      // and their seconds are converted instead of being moved as plain integers.
      QUELT_ASSIGN_OR_RETURN(TableColumn converted,
                             public_column_to_table_column(storage, batches, column));
      columns.push_back(std::move(converted));
    }
  }
  return column_table_from_owned_columns(std::move(fields), std::move(columns), rows);
}

}  // namespace quelt

/*
 * Checks decoded batches against the table limits and joins them into one column table.
 * check_batch_geometry looks at counts and byte sizes and returns the row total; assemble_batches
 * takes the batches by value and carries each array into the column at its field's position. An
 * array that meets an empty column may hand over its buffers, while later ones are appended behind
 * it. assemble_batches repeats none of the limit checks and passes the given row count on, so the
 * geometry check belongs before it.
 */
#include "adapters/parquet_source/batch_assembly.h"

#include "core/column_table/column_table_build.h"
#include "core/value/epoch.h"

namespace quelt::parquet {

namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;

// A false answer stops assembly before the array's values are read, which matters because the type
// decides which buffer holds them.
bool fits_kind(ColumnKind kind, BatchType type) {
  switch (kind) {
    case ColumnKind::Str:
      return type == BatchType::Utf8 || type == BatchType::LargeUtf8;
    case ColumnKind::Int:
      return type == BatchType::Int64 || type == BatchType::Int32;
    case ColumnKind::Float:
      return type == BatchType::Float64;
    case ColumnKind::Date:
      return type == BatchType::Date32;
    case ColumnKind::DateTime:
      return type == BatchType::TimestampMicros;
  }
  return false;
}

void append_validity(Validity& target, const Validity& source, std::uint64_t length) {
  // A source without words counts as all present, so a run of set bits is added in its place.
  if (!source.has_words()) {
    target.append_run(length, true);
  } else {
    target.append_bits(source.words(), 0, length);
  }
}

void append_text_array(Text& text, BatchArray& array) {
  // With nothing stored yet the buffers move over uncopied, and the array's ends become the
  // column's offsets, leading entry included.
  if (text.size() == 0 && !text.validity.has_words() && text.validity.len() == 0) {
    text.offsets = std::move(array.ends);
    text.bytes = std::move(array.bytes);
    text.validity = std::move(array.validity);
    return;
  }
  // Taken before the append, since the new ends must move up by the bytes already there. With
  // offsets 0, 3 and an array whose ends are 0, 2, 5, the shift is 3 and the loop adds 5 and 8.
  // Entry 0 is skipped because the column's last offset already marks that start.
  const std::uint64_t shift = text.bytes.size();
  text.bytes.append(array.bytes);
  for (std::size_t entry = 1; entry < array.ends.size(); ++entry) {
    text.offsets.push_back(array.ends[entry] + shift);
  }
  append_validity(text.validity, array.validity, array.length);
}

template <typename T, typename Source>
void append_values(Values<T>& target, LargeVector<Source>& source, Validity& validity,
                   std::uint64_t length) {
  // Buffers can move only between equal element types; 32-bit integers bound for a 64-bit column
  // go on to the insert, which widens each value. The length must match the number of source
  // values, or values and validity bits would no longer line up.
  if constexpr (std::is_same_v<T, Source>) {
    if (target.values.empty() && target.validity.len() == 0) {
      target.values = std::move(source);
      target.validity = std::move(validity);
      return;
    }
  }
  target.values.insert(target.values.end(), source.begin(), source.end());
  append_validity(target.validity, validity, length);
}

bool append_dates(DateEntries& entries, const BatchArray& array) {
  entries.reserve(entries.size() + static_cast<std::size_t>(array.length));
  for (std::uint64_t row = 0; row < array.length; ++row) {
    // An absent row gets a default entry and its stored number is not converted, so a leftover
    // value there cannot fail the batch.
    if (!is_present(array.validity, row)) {
      entries.emplace_back();
      continue;
    }
    const std::optional<CalendarDate> date = date_from_unix_days(array.int32[row], 3);
    if (!date) return false;
    entries.emplace_back(*date);
  }
  return true;
}

bool append_datetimes(DateTimeEntries& entries, const BatchArray& array) {
  entries.reserve(entries.size() + static_cast<std::size_t>(array.length));
  for (std::uint64_t row = 0; row < array.length; ++row) {
    if (!is_present(array.validity, row)) {
      entries.emplace_back();
      continue;
    }
    const std::int64_t micros = array.int64[row];
    // Conversion takes whole seconds, so a fraction is refused instead of rounded: 1'500'000
    // leaves 500'000 and fails, 2'000'000 gives 2. Times before 1970 divide exactly too, as
    // -1'000'000 gives -1 with nothing to truncate.
    if (micros % kMicrosPerSecond != 0) return false;
    const std::optional<DateTime> datetime = datetime_from_unix_seconds(micros / kMicrosPerSecond);
    if (!datetime) return false;
    entries.emplace_back(*datetime);
  }
  return true;
}

}  // namespace

std::expected<std::uint64_t, GeometryFailure> check_batch_geometry(const DecodedBatches& batches) {
  if (batches.batches.empty()) return 0;
  const std::uint64_t fields = batches.fields.size();
  if (fields > kColumnsLimit) {
    return std::unexpected(GeometryFailure{LimitExceeded{kColumnsResource, kColumnsLimit, fields}});
  }
  std::uint64_t total = 0;
  for (const DecodedBatch& batch : batches.batches) {
    // A wrapped sum could look small and pass the row limit, so overflow is caught before the
    // comparison.
    if (__builtin_add_overflow(total, batch.rows, &total)) {
      return std::unexpected(GeometryFailure{geometry_failure::RowSumOverflow{}});
    }
    if (total > kTableRowsLimit) {
      return std::unexpected(
          GeometryFailure{LimitExceeded{kTableRowsResource, kTableRowsLimit, total}});
    }
    // Tested on the running total after each batch, so the reported figure is the first to break
    // the limit, not the size of the whole input.
    if (fields * total > kTableCellsLimit) {
      return std::unexpected(
          GeometryFailure{LimitExceeded{kTableCellsResource, kTableCellsLimit, fields * total}});
    }
    for (const BatchArray& array : batch.arrays) {
      if (array.type != BatchType::LargeUtf8) continue;
      if (array.bytes.size() > 2'147'483'647) {
        return std::unexpected(GeometryFailure{geometry_failure::Offset{}});
      }
    }
  }
  return total;
}

std::expected<ColumnTable, AssemblyFailure> assemble_batches(DecodedBatches batches,
                                                             std::uint64_t rows) {
  std::vector<TableColumn> columns;
  columns.reserve(batches.fields.size());
  for (const ColumnField& field : batches.fields) columns.push_back(new_table_column(field.kind));
  const auto invalid = [] {
    return std::unexpected(AssemblyFailure{assembly_failure::InvalidValue{}});
  };
  for (DecodedBatch& batch : batches.batches) {
    // Arrays pair with fields by position, and the smaller count keeps both indexes in range.
    const std::size_t count = std::min(batch.arrays.size(), batches.fields.size());
    for (std::size_t field = 0; field < count; ++field) {
      BatchArray& array = batch.arrays[field];
      const ColumnKind kind = batches.fields[field].kind;
      if (!fits_kind(kind, array.type)) return invalid();
      TableColumn& column = columns[field];
      switch (kind) {
        case ColumnKind::Str:
          append_text_array(column.text(), array);
          break;
        case ColumnKind::Int:
          if (array.type == BatchType::Int32) {
            append_values(column.ints(), array.int32, array.validity, array.length);
          } else {
            append_values(column.ints(), array.int64, array.validity, array.length);
          }
          break;
        case ColumnKind::Float:
          append_values(column.floats(), array.doubles, array.validity, array.length);
          break;
        case ColumnKind::Date:
          // A failed conversion leaves earlier rows in the column, but the return drops all
          // columns, so no partial table gets out.
          if (!append_dates(column.dates(), array)) return invalid();
          break;
        case ColumnKind::DateTime:
          if (!append_datetimes(column.datetimes(), array)) return invalid();
          break;
      }
    }
  }
  // The loop reads each kind from the field list, so the list can be given away only after it.
  auto table = column_table_from_owned_columns(std::move(batches.fields), std::move(columns), rows);
  if (!table) return std::unexpected(AssemblyFailure{std::move(table.error())});
  return std::move(*table);
}

}  // namespace quelt::parquet

/*
 * Builds and reads tables whose columns are shared constant storage that can be let go and brought
 * back on demand. Construction admits columns against their fields and the row count. Releasing
 * nulls chosen column pointers and leaves a source in the table; the next access to a null column
 * asks that source for the columns, fills all the gaps and drops it. The rule that ties this
 * together is that a table with a null column must have released_from_ set. A read through a const
 * table can therefore rewrite its column pointers.
 */
#include "core/column_table/column_table.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>

#include "core/internal_error.h"

namespace quelt {
namespace {

// Looks at present entries only; an infinity or NaN stored under a missing entry does not count.
bool holds_non_finite_entry(const FloatValues& values) {
  for (std::uint64_t entry = 0; entry < values.values.size(); ++entry) {
    if (!std::isfinite(values.values[entry]) && is_present(values.validity, entry)) return true;
  }
  return false;
}

}  // namespace

// The move operations below are noexcept, so an exception from the variant's own moves would end
// the program; this keeps such an alternative from compiling.
static_assert(std::is_nothrow_move_constructible_v<ColumnTableError::variant> &&
              std::is_nothrow_move_assignable_v<ColumnTableError::variant>);

ColumnTableError::ColumnTableError() = default;
ColumnTableError::ColumnTableError(const ColumnTableError&) = default;
ColumnTableError::ColumnTableError(ColumnTableError&&) noexcept = default;
ColumnTableError& ColumnTableError::operator=(const ColumnTableError&) = default;
ColumnTableError& ColumnTableError::operator=(ColumnTableError&&) noexcept = default;
ColumnTableError::~ColumnTableError() = default;
bool operator==(const ColumnTableError&, const ColumnTableError&) = default;

// Checks nothing itself: new_column_table and new_released_column_table run admit_table_columns on
// the arguments first.
ColumnTable::ColumnTable(std::vector<ColumnField> fields, std::vector<SharedColumn> columns,
                         std::uint64_t rows)
    : fields_(std::move(fields)), columns_(std::move(columns)), rows_(rows) {}

ReleasedColumnSource::~ReleasedColumnSource() = default;

// The first access to a released column restores all the released ones, so later reads find their
// pointers set. The reference lasts only as long as this table or another holder keeps the column.
const TableColumn& ColumnTable::column(std::uint64_t index) const {
  QUELT_CHECK_LT(index, columns_.size(), "a column index lies within its table");
  if (columns_[index] == nullptr) restore_released_columns();
  return *columns_[index];
}

// Counts the null slots, so the result drops to 0 after a restore.
std::uint64_t ColumnTable::released_columns() const {
  return static_cast<std::uint64_t>(
      std::count(columns_.begin(), columns_.end(), SharedColumn(nullptr)));
}

void ColumnTable::restore_released_columns() const {
  QUELT_CHECK(released_from_ != nullptr, "released columns have a source to restore them from");
  // The source must return one entry for each column of the table, at the same index, and not just
  // the released ones.
  std::vector<SharedColumn> restored = released_from_->restore_columns();
  QUELT_CHECK_EQ(restored.size(), columns_.size(), "a restored table has the released one's columns");
  for (std::uint64_t index = 0; index < columns_.size(); ++index) {
    // Columns still held are left alone, so references already handed out by column() keep
    // pointing at live storage.
    if (columns_[index] != nullptr) continue;
    const SharedColumn& column = restored[index];
    // Kind and row count are compared with what the table recorded; the cell values are not.
    QUELT_CHECK(column != nullptr && column->kind() == fields_[index].kind &&
                    column->size() == rows_,
                "a restored column is the column released");
    columns_[index] = column;
  }
  // No slot is null any more, so the table gives up its share of the source. This has to follow
  // the loop, since a table with gaps still needs it.
  released_from_.reset();
}

ColumnTable release_table_columns(const ColumnTable& table, const std::vector<bool>& kept,
                                  std::shared_ptr<const ReleasedColumnSource> source) {
  QUELT_CHECK_EQ(kept.size(), table.fields().size(), "one keep flag per column");
  QUELT_CHECK(source != nullptr, "released columns have a source to restore them from");
  // Copies the shared pointers, not the cells. `table` keeps its columns, and the storage of a
  // released one is freed only when no other holder is left.
  ColumnTable released = table;
  bool any = false;
  for (std::uint64_t index = 0; index < kept.size(); ++index) {
    if (kept[index] || released.columns_[index] == nullptr) continue;
    released.columns_[index].reset();
    any = true;
  }
  // A source already in place stays, as it also has to supply the columns released earlier. If
  // this call opened no gap, the new source is not stored.
  if (any && released.released_from_ == nullptr) released.released_from_ = std::move(source);
  return released;
}

std::optional<TableColumn> take_sole_column(ColumnTable& table, std::uint64_t index,
                                            std::shared_ptr<const ReleasedColumnSource> source) {
  QUELT_CHECK(source != nullptr, "released columns have a source to restore them from");
  if (index >= table.columns_.size()) return std::nullopt;
  SharedColumn& held = table.columns_[index];
  // A count of 1 means that no other shared pointer refers to the column, so taking its storage
  // cannot affect another table. With 2 or more, or a column already released, the table is left
  // as it was.
  if (held == nullptr || held.use_count() != 1) return std::nullopt;
  TableColumn taken = take_table_column_storage(*held);
  // The slot is nulled so that a later read restores the column from the source instead of using
  // storage that was given away.
  held.reset();
  if (table.released_from_ == nullptr) table.released_from_ = std::move(source);
  return taken;
}

namespace {

// The checks both table constructors share; a null column passes only when
// absent columns are allowed.
std::optional<ColumnTableError> admit_table_columns(const std::vector<ColumnField>& fields,
                                                    std::vector<SharedColumn>& columns,
                                                    std::uint64_t rows, bool absent_allowed) {
  // The budgets are tested on the declared sizes before any column is looked at. The count
  // comparison after them must come before the loop, which indexes `fields` by column position.
  if (auto limit = check_table_budgets(fields.size(), rows)) {
    return column_table_error::Limit{std::move(*limit)};
  }
  if (columns.size() != fields.size()) return column_table_error::InvalidTable{};
  for (std::uint64_t index = 0; index < columns.size(); ++index) {
    const SharedColumn& column = columns[index];
    if (column == nullptr && absent_allowed) continue;
    // Where absent columns are not allowed, a null one is a broken precondition of the caller, not
    // an error to return.
    QUELT_CHECK(column != nullptr, "a table column is present");
    if (column->kind() != fields[index].kind || column->size() != rows) {
      return column_table_error::InvalidColumn{index};
    }
    // Column storage is constant and may be shared, so a float column with a present NaN or
    // infinity is replaced in this table's list by an admitted copy. One without such entries
    // stays shared and is not copied.
    if (column->kind() == ColumnKind::Float && holds_non_finite_entry(column->floats())) {
      columns[index] =
          std::make_shared<const TableColumn>(admit_float_column(column->floats(), 0, rows));
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<ColumnTable, ColumnTableError> new_column_table(std::vector<ColumnField> fields,
                                                              std::vector<SharedColumn> columns,
                                                              std::uint64_t rows) {
  if (auto error = admit_table_columns(fields, columns, rows, false)) {
    return std::unexpected(std::move(*error));
  }
  return ColumnTable(std::move(fields), std::move(columns), rows);
}

std::expected<ColumnTable, ColumnTableError> new_released_column_table(
    std::vector<ColumnField> fields, std::vector<SharedColumn> columns, std::uint64_t rows,
    std::shared_ptr<const ReleasedColumnSource> source) {
  QUELT_CHECK(source != nullptr, "released columns have a source to restore them from");
  if (auto error = admit_table_columns(fields, columns, rows, true)) {
    return std::unexpected(std::move(*error));
  }
  // Worked out before `columns` is moved into the table on the next line. With no null among them
  // the source is not stored, so a complete table does not keep it alive.
  const bool any = std::find(columns.begin(), columns.end(), nullptr) != columns.end();
  ColumnTable table(std::move(fields), std::move(columns), rows);
  if (any) table.released_from_ = std::move(source);
  return table;
}

std::expected<CellRef, OutOfBounds> read_table_cell(const ColumnTable& table, std::uint64_t row,
                                                    std::uint64_t column) {
  // The bounds come from the row count and the fields, so a position outside the table is refused
  // without triggering a restore; a valid one may trigger it through column().
  if (row >= table.rows() || column >= table.fields().size()) {
    return std::unexpected(OutOfBounds{row, column});
  }
  return read_column_entry(table.column(column), row);
}

// The row must lie below the column's size, which read_table_cell ensures before it calls this.
CellRef read_column_entry(const TableColumn& storage, std::uint64_t row) {
  switch (storage.kind()) {
    case ColumnKind::Str: {
      const auto text = text_cell_at(storage.text(), row);
      return text ? CellRef(*text) : CellRef(Missing{});
    }
    case ColumnKind::Int: {
      const auto value = value_cell_at(storage.ints(), row);
      return value ? CellRef(*value) : CellRef(Missing{});
    }
    case ColumnKind::Float: {
      const auto value = value_cell_at(storage.floats(), row);
      if (!value) return CellRef(Missing{});
      // Admission turns present non-finite floats into missing ones, so one found here came from a
      // column that did not pass through it.
      QUELT_CHECK(std::isfinite(*value), "admitted finite");
      return CellRef(*value);
    }
    case ColumnKind::Date: {
      const auto& entry = storage.dates()[row];
      return entry ? CellRef(*entry) : CellRef(Missing{});
    }
    case ColumnKind::DateTime: {
      const auto& entry = storage.datetimes()[row];
      return entry ? CellRef(*entry) : CellRef(Missing{});
    }
  }
  internal_error("a column kind is one of five");
}

// Copies the entries from `start` up to but not including `end`, turning NaN and infinities into
// missing entries rather than dropping them, so the rows stay aligned: 1.0, NaN, 3.0 over 0 to 3
// becomes 1.0, missing, 3.0.
FloatValues admit_float_column(const FloatValues& values, std::uint64_t start, std::uint64_t end) {
  QUELT_CHECK_LE(end, values.values.size(), "a float range lies within its column");
  FloatValues admitted;
  // Has to come before the subtraction, which is unsigned: with start 5 and end 3 it would wrap to
  // a huge size to reserve.
  if (end <= start) return admitted;
  admitted.values.reserve(end - start);
  for (std::uint64_t entry = start; entry < end; ++entry) {
    const double value = values.values[entry];
    const bool keep = is_present(values.validity, entry) && std::isfinite(value);
    push_float_cell(admitted, keep ? std::optional(value) : std::nullopt);
  }
  return admitted;
}

}  // namespace quelt

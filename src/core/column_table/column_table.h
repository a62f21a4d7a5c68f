// The table every tabular input is decoded into and the columnar engine
// reads: named, typed fields, one shared immutable column per field, and a
// row count. Tables are made only by new_column_table, which enforces the
// table budgets and the shape, and admits the float values.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "core/column_table/columns.h"
#include "core/limit_exceeded.h"
#include "core/value/owned_cell.h"
#include "core/value/out_of_bounds.h"

namespace quelt {

namespace column_table_error {
// A budget of the table ("columns", "table_rows" or "table_cells").
struct Limit {
  LimitExceeded limit;
  friend bool operator==(const Limit&, const Limit&) = default;
};
// Columns and fields differ in number, field names are not unique, a slice
// ends beyond the table, or a chosen column does not exist.
struct InvalidTable {
  friend bool operator==(const InvalidTable&, const InvalidTable&) = default;
};
// A column of another kind or length than its field, or a list column that
// cannot become a field.
struct InvalidColumn {
  std::uint64_t column = 0;
  friend bool operator==(const InvalidColumn&, const InvalidColumn&) = default;
};
// A date or date-time of a public table outside the years 1 to 9999; the row
// is counted within its batch.
struct InvalidValue {
  std::uint64_t batch = 0;
  std::uint64_t column = 0;
  std::uint64_t row = 0;
  friend bool operator==(const InvalidValue&, const InvalidValue&) = default;
};
// A text column of 2^31 bytes or more.
struct Representation {
  static constexpr std::string_view kText = "Arrow Utf8 signed 32-bit offsets";
  friend bool operator==(const Representation&, const Representation&) = default;
};
}  // namespace column_table_error

// The special members and the comparison are defined out of line, so that a
// translation unit that passes errors on does not instantiate them over every
// alternative.
struct ColumnTableError
    : std::variant<column_table_error::Limit, column_table_error::InvalidTable,
                   column_table_error::InvalidColumn, column_table_error::InvalidValue,
                   column_table_error::Representation> {
  using variant::variant;
  using variant::operator=;
  ColumnTableError();
  ColumnTableError(const ColumnTableError&);
  ColumnTableError(ColumnTableError&&) noexcept;
  ColumnTableError& operator=(const ColumnTableError&);
  ColumnTableError& operator=(ColumnTableError&&) noexcept;
  ~ColumnTableError();
  friend bool operator==(const ColumnTableError&, const ColumnTableError&);
};

// A text column and every batch of a public text column hold fewer bytes.
inline constexpr std::uint64_t kTextColumnByteLimit = std::uint64_t{1} << 31;

using SharedColumn = std::shared_ptr<const TableColumn>;

// Where a table's released columns are found again: every column of the
// table exactly as the table held it when they were released.
class ReleasedColumnSource {
 public:
  virtual ~ReleasedColumnSource();
  virtual std::vector<SharedColumn> restore_columns() const = 0;
};

// The columns a table may be built without: one flag per column (true: it
// is built), and where the others are found again when one is read.
struct KeptColumns {
  std::vector<bool> kept;
  std::shared_ptr<const ReleasedColumnSource> source;
};

class ColumnTable {
 public:
  const std::vector<ColumnField>& fields() const noexcept { return fields_; }
  // Every column, released ones restored first.
  const std::vector<SharedColumn>& columns() const {
    if (released_from_ != nullptr) restore_released_columns();
    return columns_;
  }
  std::uint64_t rows() const noexcept { return rows_; }
  // The column; the first read of a released column restores every
  // released column at once.
  const TableColumn& column(std::uint64_t index) const;
  // How many columns are released and not restored yet.
  std::uint64_t released_columns() const;

 private:
  ColumnTable(std::vector<ColumnField> fields, std::vector<SharedColumn> columns,
              std::uint64_t rows);
  friend std::expected<ColumnTable, ColumnTableError> new_column_table(
      std::vector<ColumnField> fields, std::vector<SharedColumn> columns, std::uint64_t rows);
  friend ColumnTable release_table_columns(const ColumnTable& table, const std::vector<bool>& kept,
                                           std::shared_ptr<const ReleasedColumnSource> source);
  friend std::optional<TableColumn> take_sole_column(
      ColumnTable& table, std::uint64_t index, std::shared_ptr<const ReleasedColumnSource> source);
  friend std::expected<ColumnTable, ColumnTableError> new_released_column_table(
      std::vector<ColumnField> fields, std::vector<SharedColumn> columns, std::uint64_t rows,
      std::shared_ptr<const ReleasedColumnSource> source);
  void restore_released_columns() const;

  std::vector<ColumnField> fields_;
  // A released column is null until it is read again. The table stays
  // immutable as its readers see it: a restored column is the one released.
  mutable std::vector<SharedColumn> columns_;
  mutable std::shared_ptr<const ReleasedColumnSource> released_from_;
  std::uint64_t rows_ = 0;
};

// The same table without the columns that `kept` (one flag per column)
// does not keep: their fields and positions stay, their storage goes, and
// the first read of one restores it from `source`. A table whose columns
// are shared elsewhere frees only what it alone held.
ColumnTable release_table_columns(const ColumnTable& table, const std::vector<bool>& kept,
                                  std::shared_ptr<const ReleasedColumnSource> source);

// Column `index`'s storage, moved out, when the table holds it and is its
// only holder (no other table, copy or reader shares it); none otherwise.
// The column is then released as release_table_columns releases it: a
// later read restores it from `source`.
std::optional<TableColumn> take_sole_column(ColumnTable& table, std::uint64_t index,
                                            std::shared_ptr<const ReleasedColumnSource> source);

// A table built without some of its columns (null in `columns`): the
// checks of new_column_table on the columns present, and the first read of
// an absent one restores every absent column from `source`, as
// release_table_columns leaves a table.
std::expected<ColumnTable, ColumnTableError> new_released_column_table(
    std::vector<ColumnField> fields, std::vector<SharedColumn> columns, std::uint64_t rows,
    std::shared_ptr<const ReleasedColumnSource> source);

// Checks, first failure returned: the columns, rows and cells budgets; as
// many columns as fields; each column of its field's kind with `rows`
// entries. A float column holding NaN or an infinity is replaced by one where
// those entries are missing; every other column is kept as handed in.
std::expected<ColumnTable, ColumnTableError> new_column_table(std::vector<ColumnField> fields,
                                                              std::vector<SharedColumn> columns,
                                                              std::uint64_t rows);

// The cell at (row, column). A text borrows the table's bytes; a column
// table never yields Bool.
std::expected<CellRef, OutOfBounds> read_table_cell(const ColumnTable& table, std::uint64_t row,
                                                    std::uint64_t column);

// The cell of one column at a row below its length, as read_table_cell
// answers it.
CellRef read_column_entry(const TableColumn& column, std::uint64_t row);

// A new float column of the entries [start, end), present exactly where the
// entry was present and finite; other slots hold 0.0.
FloatValues admit_float_column(const FloatValues& values, std::uint64_t start, std::uint64_t end);

}  // namespace quelt

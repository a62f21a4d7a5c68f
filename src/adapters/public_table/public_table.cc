/*
 * Builds, reads and joins public tables: named columns of equal length, split into batches. A
 * column holds one of six storages, and a list holds a further column, so copying, naming the
 * type, emptying and appending recurse through nested lists. New and joined tables take one path:
 * sum the batches, check the geometry budgets, check column lengths and per-batch text size, then
 * build the shared inner record. Taking the columns back out moves them when the table is the only
 * holder of that record and copies them otherwise.
 */
#include "adapters/public_table/public_table.h"

#include "core/internal_error.h"
#include "core/limit_exceeded.h"
#include "core/overloaded.h"

namespace quelt {
namespace {

// Reading a column as another kind has no fallback: get_if yields null and the check fails.
// Storage is deduced with its constness, so one template serves the const and the mutable
// accessors.
template <typename T, typename Storage>
auto& public_storage(Storage& storage) {
  auto* typed = std::get_if<T>(&storage);
  QUELT_CHECK(typed != nullptr, "a public column is read as its own kind");
  return *typed;
}

// A missing entry is written as T{} whatever its source slot holds, so values and presence grow
// together and absent rows carry one filler. Appending [0, 3) of {7, 9, 4} with row 1 absent adds
// 7, 0, 4.
template <typename T>
void append_value_rows(Values<T>& target, const Values<T>& source, std::uint64_t start,
                       std::uint64_t end) {
  for (std::uint64_t entry = start; entry < end; ++entry) {
    QUELT_CHECK_LT(entry, source.values.size(), "a joined entry lies within its column");
    const bool present = is_present(source.validity, entry);
    push_presence_bit(target.validity, present);
    target.values.push_back(present ? source.values[entry] : T{});
  }
}

table_error_code::Limit table_limit(const LimitExceeded& limit) {
  return table_error_code::Limit{limit.resource, limit.limit, limit.actual};
}

// Steps shared by a new table and a joined one: the geometry budgets on the
// column count and the row sum.
std::optional<TableErrorCode> check_public_geometry(std::uint64_t columns,
                                                    std::optional<std::uint64_t> rows) {
  // No row count means the sum did not fit in 64 bits, so the limit is reported without an actual
  // figure.
  if (!rows) return table_error_code::Limit{kTableRowsResource, kTableRowsLimit, std::nullopt};
  if (auto limit = check_table_budgets(columns, *rows)) return table_limit(*limit);
  return std::nullopt;
}

// Overflow gives no value instead of a wrapped sum: 2^64 - 1 and 1 would wrap to 0 and pass as an
// empty table. An empty list sums to 0.
std::optional<std::uint64_t> checked_sum(const std::vector<std::uint64_t>& lengths) {
  std::uint64_t sum = 0;
  for (const std::uint64_t length : lengths) {
    if (__builtin_add_overflow(sum, length, &sum)) return std::nullopt;
  }
  return sum;
}

// Whether entries [start, end) of the column, followed down through lists,
// reach text spanning 2^31 bytes or more.
bool batch_exceeds_utf8_offsets(const PublicColumn& column, std::uint64_t start,
                                std::uint64_t end) {
  const PublicColumn* current = &column;
  while (current->kind() == PublicColumn::Kind::List) {
    const PublicList& list = current->list();
    // Entry bounds become item bounds one level down: with offsets {0, 2, 5}, entries [1, 2)
    // become items [2, 5). `end` may equal the entry count, since a list has one more offset than
    // entries, but may not exceed it.
    start = list.offsets[start];
    end = list.offsets[end];
    current = &list.items;
  }
  if (current->kind() != PublicColumn::Kind::Str) return false;
  return text_byte_span(current->text().offsets, start, end) >= (std::uint64_t{1} << 31);
}

}  // namespace

std::string table_error_message(const TableErrorCode& code) {
  return std::visit(
      Overloaded{
          [](const table_error_code::Limit&) -> std::string {
            return "table geometry exceeds fixed limit";
          },
          [](const table_error_code::Representation& representation) {
            return representation.representation;
          },
          [](const table_error_code::InvalidTable&) -> std::string {
            return "invalid table schema or value";
          },
          [](const table_error_code::Internal&) -> std::string {
            return "internal table codec failure";
          },
      },
      code);
}

TableError table_error(const TableErrorCode& code) {
  // Looked up by the position of the alternative in TableErrorCode, so the names must keep the
  // variant's order, and a new alternative needs a name here.
  static constexpr const char* kCodes[] = {"limit", "representation", "invalid_table", "internal"};
  return TableError{kCodes[code.index()], table_error_message(code)};
}

PublicColumn::PublicColumn(Storage storage) : storage_(std::move(storage)) {}
PublicColumn PublicColumn::str(Text text) { return PublicColumn(Storage(std::move(text))); }
PublicColumn PublicColumn::int64(IntValues values) {
  // Alternative 1 holds bare integers. datetime() wraps the same IntValues in DateTimeSeconds, and
  // that wrapper is what sets seconds apart from integers.
  return PublicColumn(Storage(std::in_place_index<1>, std::move(values)));
}
PublicColumn PublicColumn::float64(FloatValues values) {
  return PublicColumn(Storage(std::move(values)));
}
PublicColumn PublicColumn::date(DayValues days) { return PublicColumn(Storage(std::move(days))); }
PublicColumn PublicColumn::datetime(IntValues seconds) {
  return PublicColumn(Storage(DateTimeSeconds{std::move(seconds)}));
}
PublicColumn PublicColumn::list(PublicList list) {
  return PublicColumn(Storage(std::make_unique<PublicList>(std::move(list))));
}

// Copies are deep. A unique_ptr cannot be copied, so a list is cloned, and cloning it copies its
// items through this same constructor down to the innermost column. A moved-from list column holds
// a null pointer and must not be copied.
PublicColumn::PublicColumn(const PublicColumn& other)
    : storage_(std::visit(
          [](const auto& storage) -> Storage {
            using T = std::decay_t<decltype(storage)>;
            if constexpr (std::is_same_v<T, std::unique_ptr<PublicList>>) {
              return Storage(std::make_unique<PublicList>(*storage));
            } else if constexpr (std::is_same_v<T, IntValues>) {
              return Storage(std::in_place_index<1>, storage);
            } else {
              return Storage(storage);
            }
          },
          other.storage_)) {}
PublicColumn::PublicColumn(PublicColumn&&) noexcept = default;
PublicColumn& PublicColumn::operator=(const PublicColumn& other) {
  // The copy is complete before anything is replaced. If copying throws, this column keeps its
  // value, and `other` may even be a column nested inside this one's list.
  if (this != &other) *this = PublicColumn(other);
  return *this;
}
PublicColumn& PublicColumn::operator=(PublicColumn&&) noexcept = default;
PublicColumn::~PublicColumn() = default;

std::uint64_t PublicColumn::entry_count() const {
  switch (kind()) {
    case Kind::Str:
      return text().size();
    case Kind::Int:
    case Kind::DateTime:
      return int64_values().size();
    case Kind::Float:
      return float64_values().size();
    case Kind::Date:
      return days().size();
    case Kind::List:
      // Offsets {0, 2, 5} describe two entries. The leading offset must be there even for an empty
      // list column, or the subtraction would wrap.
      return list().offsets.size() - 1;
  }
  internal_error("a public column kind is one of six");
}

const Text& PublicColumn::text() const { return public_storage<Text>(storage_); }
Text& PublicColumn::text() { return public_storage<Text>(storage_); }
const IntValues& PublicColumn::int64_values() const {
  if (kind() == Kind::DateTime) return public_storage<DateTimeSeconds>(storage_).values;
  return public_storage<IntValues>(storage_);
}
IntValues& PublicColumn::int64_values() {
  if (kind() == Kind::DateTime) return public_storage<DateTimeSeconds>(storage_).values;
  return public_storage<IntValues>(storage_);
}
const FloatValues& PublicColumn::float64_values() const {
  return public_storage<FloatValues>(storage_);
}
FloatValues& PublicColumn::float64_values() { return public_storage<FloatValues>(storage_); }
const DayValues& PublicColumn::days() const { return public_storage<DayValues>(storage_); }
DayValues& PublicColumn::days() { return public_storage<DayValues>(storage_); }
const PublicList& PublicColumn::list() const {
  return *public_storage<std::unique_ptr<PublicList>>(storage_);
}
PublicList& PublicColumn::list() { return *public_storage<std::unique_ptr<PublicList>>(storage_); }

// To add an entry, append its items to `list.items` first and then call finish_list_entry once;
// entries are closed in row order.
PublicList new_list_builder(PublicColumn items) { return PublicList(std::move(items)); }

// The entry ends at the current item count. Closing one entry after two items, an absent one, and
// a third after three more items appends 2, 2, 5. An absent entry and a present empty list look
// alike in the offsets; only the presence bit separates them.
void finish_list_entry(PublicList& list, bool present) {
  push_presence_bit(list.validity, present);
  list.offsets.push_back(list.items.entry_count());
}

// Spells out nested item types, as in "list<list<int>>". concat_public_tables compares these texts
// to decide whether two columns have one type, so different types must keep different texts.
std::string public_type_text(const PublicColumn& column) {
  switch (column.kind()) {
    case PublicColumn::Kind::Str:
      return "str";
    case PublicColumn::Kind::Int:
      return "int";
    case PublicColumn::Kind::Float:
      return "float";
    case PublicColumn::Kind::Date:
      return "date";
    case PublicColumn::Kind::DateTime:
      return "datetime";
    case PublicColumn::Kind::List:
      return "list<" + public_type_text(column.list().items) + ">";
  }
  internal_error("a public column kind is one of six");
}

PublicColumn empty_public_column_like(const PublicColumn& column) {
  switch (column.kind()) {
    case PublicColumn::Kind::Str:
      return PublicColumn::str(Text());
    case PublicColumn::Kind::Int:
      return PublicColumn::int64(IntValues());
    case PublicColumn::Kind::Float:
      return PublicColumn::float64(FloatValues());
    case PublicColumn::Kind::Date:
      return PublicColumn::date(DayValues());
    case PublicColumn::Kind::DateTime:
      return PublicColumn::datetime(IntValues());
    case PublicColumn::Kind::List:
      return PublicColumn::list(new_list_builder(empty_public_column_like(column.list().items)));
  }
  internal_error("a public column kind is one of six");
}

void append_public_rows(PublicColumn& target, const PublicColumn& source, std::uint64_t start,
                        std::uint64_t end) {
  // This compares the outer kind only. Item kinds are compared by the recursive call below, which
  // runs just for present list entries, so callers should match full types beforehand.
  QUELT_CHECK(target.kind() == source.kind(), "only columns of one type are joined");
  switch (source.kind()) {
    case PublicColumn::Kind::Str:
      for (std::uint64_t entry = start; entry < end; ++entry) {
        push_text_cell(target.text(), text_cell_at(source.text(), entry));
      }
      return;
    case PublicColumn::Kind::Int:
    case PublicColumn::Kind::DateTime:
      append_value_rows(target.int64_values(), source.int64_values(), start, end);
      return;
    case PublicColumn::Kind::Float:
      append_value_rows(target.float64_values(), source.float64_values(), start, end);
      return;
    case PublicColumn::Kind::Date:
      append_value_rows(target.days(), source.days(), start, end);
      return;
    case PublicColumn::Kind::List: {
      const PublicList& from = source.list();
      PublicList& into = target.list();
      for (std::uint64_t entry = start; entry < end; ++entry) {
        // Entry n needs offsets n and n + 1, so checking the upper one covers both reads.
        QUELT_CHECK_LT(entry + 1, from.offsets.size(), "a joined entry lies within its list");
        const bool present = is_present(from.validity, entry);
        if (present) {
          // Offsets are rebuilt from the target's item count, not copied. With 4 items already in
          // the target, a source entry spanning [2, 5) adds 3 items and closes at 7. Items under
          // an absent entry are left behind.
          append_public_rows(into.items, from.items, from.offsets[entry], from.offsets[entry + 1]);
        }
        finish_list_entry(into, present);
      }
      return;
    }
  }
}

std::expected<PublicTable, TableErrorCode> new_public_table(
    std::vector<NamedPublicColumn> columns) {
  // The first column sets the row count, and admit_public_columns refuses columns that differ from
  // it. The count is read in its own statement because the next one moves `columns` away.
  const std::uint64_t rows = columns.empty() ? 0 : columns.front().second.entry_count();
  return public_table_from_batches(std::move(columns), {rows});
}

std::expected<PublicTable, TableErrorCode> public_table_from_batches(
    std::vector<NamedPublicColumn> columns, std::vector<std::uint64_t> batches) {
  const std::optional<std::uint64_t> rows = checked_sum(batches);
  if (auto failure = check_public_geometry(columns.size(), rows)) {
    return std::unexpected(std::move(*failure));
  }
  return admit_public_columns(std::move(columns), std::move(batches), *rows);
}

// `rows` must be the sum of `batches`, already checked for overflow, since the running `start +
// length` below is unchecked. Lengths are compared first because the text check indexes list
// offsets by row, and a shorter column would be read past its end.
std::expected<PublicTable, TableErrorCode> admit_public_columns(
    std::vector<NamedPublicColumn> columns, std::vector<std::uint64_t> batches,
    std::uint64_t rows) {
  for (const NamedPublicColumn& column : columns) {
    if (column.second.entry_count() != rows) {
      return std::unexpected(table_error_code::InvalidTable{});
    }
  }
  // Batch lengths become row ranges: {2, 3} gives [0, 2) and [2, 5). The text bound applies to
  // each range, so a column may exceed it in total.
  std::uint64_t start = 0;
  for (const std::uint64_t length : batches) {
    const std::uint64_t end = start + length;
    for (const NamedPublicColumn& column : columns) {
      if (batch_exceeds_utf8_offsets(column.second, start, end)) {
        return std::unexpected(table_error_code::Representation{kUtf8OffsetsRepresentation});
      }
    }
    start = end;
  }
  auto inner = std::make_shared<PublicTable::Inner>();
  inner->names.reserve(columns.size());
  inner->columns.reserve(columns.size());
  for (NamedPublicColumn& column : columns) {
    inner->names.push_back(std::move(column.first));
    inner->columns.push_back(std::move(column.second));
  }
  inner->rows = rows;
  inner->chunks = std::move(batches);
  return PublicTable(std::move(inner));
}

NamedPublicColumn concat_public_column(const std::vector<PublicTable>& tables, std::size_t column) {
  QUELT_CHECK(!tables.empty(), "a joined column has a first table");
  PublicColumn joined = empty_public_column_like(public_column_at(tables.front(), column));
  for (const PublicTable& table : tables) {
    append_public_rows(joined, public_column_at(table, column), 0, table.rows());
  }
  return {public_column_name(tables.front(), column), std::move(joined)};
}

std::expected<PublicTable, TableErrorCode> concat_public_tables(
    const std::vector<PublicTable>& tables) {
  if (tables.empty()) return new_public_table({});
  const PublicTable& first = tables.front();
  for (const PublicTable& table : tables) {
    // Names must agree in order as well as content, since columns are joined by position.
    if (table.columns().size() != first.columns().size() || table.names() != first.names()) {
      return std::unexpected(table_error_code::InvalidTable{});
    }
    for (std::size_t column = 0; column < first.columns().size(); ++column) {
      if (public_type_text(table.columns()[column]) != public_type_text(first.columns()[column])) {
        return std::unexpected(table_error_code::InvalidTable{});
      }
    }
  }
  std::optional<std::uint64_t> rows = 0;
  std::vector<std::uint64_t> batches;
  for (const PublicTable& table : tables) {
    // On overflow the count is dropped and stays empty for the remaining tables, which
    // check_public_geometry then reports as a row limit.
    if (rows && __builtin_add_overflow(*rows, table.rows(), &*rows)) rows.reset();
    // Batch boundaries survive the join: tables with batches {2, 3} and {4} give {2, 3, 4}.
    batches.insert(batches.end(), table.chunks().begin(), table.chunks().end());
  }
  // Checked before any cell is copied, so a join over budget fails without building its columns.
  if (auto failure = check_public_geometry(first.columns().size(), rows)) {
    return std::unexpected(std::move(*failure));
  }
  std::vector<NamedPublicColumn> columns;
  columns.reserve(first.columns().size());
  for (std::size_t column = 0; column < first.columns().size(); ++column) {
    columns.push_back(concat_public_column(tables, column));
  }
  return public_table_from_batches(std::move(columns), std::move(batches));
}

const std::string& public_column_name(const PublicTable& table, std::size_t column) {
  QUELT_CHECK_LT(column, table.names().size(), "a column index lies within its public table");
  return table.names()[column];
}

const PublicColumn& public_column_at(const PublicTable& table, std::size_t column) {
  QUELT_CHECK_LT(column, table.columns().size(), "a column index lies within its public table");
  return table.columns()[column];
}

std::vector<PublicColumn> PublicTable::take_columns() && {
  // Another table sharing the record still reads these columns, so they are copied and the record
  // stays as it is.
  if (inner_.use_count() != 1) return inner_->columns;
  // The inner record is made mutable by admit_public_columns and shared as
  // const only; the one owner may take its columns.
  auto& inner = const_cast<Inner&>(*inner_);
  std::vector<PublicColumn> columns = std::move(inner.columns);
  // The emptied record is let go, so names, rows and batches must be read before the columns are
  // taken.
  inner_.reset();
  return columns;
}

}  // namespace quelt

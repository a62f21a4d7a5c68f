// The tables the engine hands to the host: run outputs, the issue, timing,
// lint and catalogue tables, and the ODM reader's item table. Columns are in
// the host's representation (dates as day counts, date-times as second
// counts, nested lists); the batch lengths in which a table was made become
// its Arrow record batches.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/column_table/columns.h"

namespace quelt {

struct ArrowView;
struct PublicList;

// The geometry limits of a public table and why a table could not be made.
namespace table_error_code {
struct Limit {
  std::string resource;
  std::uint64_t limit = 0;
  // Absent when the amount itself overflowed.
  std::optional<std::uint64_t> required;
  friend bool operator==(const Limit&, const Limit&) = default;
};
struct Representation {
  std::string representation;
  friend bool operator==(const Representation&, const Representation&) = default;
};
// The columns contradict the table's shape, or tables to be joined differ.
struct InvalidTable {
  friend bool operator==(const InvalidTable&, const InvalidTable&) = default;
};
// A failure inside a table codec that is not the input's fault.
struct Internal {
  friend bool operator==(const Internal&, const Internal&) = default;
};
}  // namespace table_error_code

using TableErrorCode = std::variant<table_error_code::Limit, table_error_code::Representation,
                                    table_error_code::InvalidTable, table_error_code::Internal>;

// How the host sees a TableErrorCode.
struct TableError {
  std::string code;
  std::string message;
  friend bool operator==(const TableError&, const TableError&) = default;
};
TableError table_error(const TableErrorCode& code);
std::string table_error_message(const TableErrorCode& code);

inline constexpr char kUtf8OffsetsRepresentation[] = "Arrow Utf8 signed 32-bit offsets";

// One column in the host's representation; a list holds its items behind
// an allocation of its own.
class PublicColumn {
 public:
  enum class Kind : std::uint8_t { Str, Int, Float, Date, DateTime, List };
  struct DateTimeSeconds {
    IntValues values;
  };
  using Storage = std::variant<Text, IntValues, FloatValues, DayValues, DateTimeSeconds,
                               std::unique_ptr<PublicList>>;

  static PublicColumn str(Text text);
  static PublicColumn int64(IntValues values);
  // Any double, NaN and the infinities included.
  static PublicColumn float64(FloatValues values);
  // Days since 1970-01-01.
  static PublicColumn date(DayValues days);
  // Seconds since 1970-01-01T00:00:00, without zone.
  static PublicColumn datetime(IntValues seconds);
  static PublicColumn list(PublicList list);

  PublicColumn(const PublicColumn&);
  PublicColumn(PublicColumn&&) noexcept;
  PublicColumn& operator=(const PublicColumn&);
  PublicColumn& operator=(PublicColumn&&) noexcept;
  ~PublicColumn();

  Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
  // Str and List: offsets minus one; the others: the value count.
  std::uint64_t entry_count() const;

  // Typed access; a wrong kind is an internal error. Int and DateTime
  // columns both hold 64-bit values.
  const Text& text() const;
  Text& text();
  const IntValues& int64_values() const;
  IntValues& int64_values();
  const FloatValues& float64_values() const;
  FloatValues& float64_values();
  const DayValues& days() const;
  DayValues& days();
  const PublicList& list() const;
  PublicList& list();

 private:
  explicit PublicColumn(Storage storage);
  Storage storage_;
};

// Entry i holds items[offsets[i], offsets[i + 1]); a missing entry adds no
// items.
struct PublicList {
  std::vector<std::uint64_t> offsets{0};
  Validity validity;
  PublicColumn items;

  explicit PublicList(PublicColumn item_column) : items(std::move(item_column)) {}
};

// A list with no entries over an empty item column.
PublicList new_list_builder(PublicColumn items);
// Closes one entry after its items were appended to `items`.
void finish_list_entry(PublicList& list, bool present);

// "str", "int", "float", "date", "datetime", "list<...>".
std::string public_type_text(const PublicColumn& column);
PublicColumn empty_public_column_like(const PublicColumn& column);
// Appends entries [start, end) of `source`, a column of the same kind.
void append_public_rows(PublicColumn& target, const PublicColumn& source, std::uint64_t start,
                        std::uint64_t end);

using NamedPublicColumn = std::pair<std::string, PublicColumn>;

// Shared and immutable; copies share the one Arrow view, built on first use.
class PublicTable {
 public:
  struct Inner {
    std::vector<std::string> names;
    std::vector<PublicColumn> columns;
    std::uint64_t rows = 0;
    std::vector<std::uint64_t> chunks;
    // Built once, by the Arrow bridge.
    mutable std::once_flag arrow_once;
    mutable std::shared_ptr<const ArrowView> arrow;
  };

  const std::vector<std::string>& names() const noexcept { return inner_->names; }
  const std::vector<PublicColumn>& columns() const noexcept { return inner_->columns; }
  std::uint64_t rows() const noexcept { return inner_->rows; }
  const std::vector<std::uint64_t>& chunks() const noexcept { return inner_->chunks; }
  const Inner& inner() const noexcept { return *inner_; }
  // Shares the table's storage, so that views borrowing its buffers (the
  // Arrow arrays handed to a consumer) can outlive this copy.
  std::shared_ptr<const void> shared_storage() const noexcept { return inner_; }

  // The columns, moved out when this is the table's only copy (the table is
  // left without columns); copied otherwise.
  std::vector<PublicColumn> take_columns() &&;

 private:
  explicit PublicTable(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}
  friend std::expected<PublicTable, TableErrorCode> admit_public_columns(
      std::vector<NamedPublicColumn> columns, std::vector<std::uint64_t> batches,
      std::uint64_t rows);

  std::shared_ptr<const Inner> inner_;
};

// One batch of all the rows (the entry count of the first column, 0 without
// columns).
std::expected<PublicTable, TableErrorCode> new_public_table(std::vector<NamedPublicColumn> columns);
// The geometry budgets on the batch lengths' sum, then admit_public_columns.
std::expected<PublicTable, TableErrorCode> public_table_from_batches(
    std::vector<NamedPublicColumn> columns, std::vector<std::uint64_t> batches);
// Every column has `rows` entries, and every batch of every text column, at
// every nesting depth, spans fewer than 2^31 bytes.
std::expected<PublicTable, TableErrorCode> admit_public_columns(
    std::vector<NamedPublicColumn> columns, std::vector<std::uint64_t> batches, std::uint64_t rows);
// The rows of the tables in order, keeping the batches of each.
std::expected<PublicTable, TableErrorCode> concat_public_tables(
    const std::vector<PublicTable>& tables);
NamedPublicColumn concat_public_column(const std::vector<PublicTable>& tables, std::size_t column);

const std::string& public_column_name(const PublicTable& table, std::size_t column);
const PublicColumn& public_column_at(const PublicTable& table, std::size_t column);

}  // namespace quelt

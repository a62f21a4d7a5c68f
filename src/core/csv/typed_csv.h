// Typed columns of a CSV input with declared column types: the check of the
// declared list before any data is read, and the decoding of parsed records
// into one typed column per header column.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/value/owned_cell.h"

namespace quelt {

class TableColumn;

struct DeclaredColumn {
  std::string name;
  ColumnType type = ColumnType::Str;
  friend bool operator==(const DeclaredColumn&, const DeclaredColumn&) = default;
};

inline constexpr std::size_t kMaxDeclaredColumns = 1024;

struct ColumnNamesError {
  // A limit refusal: more than kMaxDeclaredColumns declared.
  struct TooManyColumns {
    std::string_view resource = "columns";
    std::size_t limit = kMaxDeclaredColumns;
    std::size_t actual = 0;
    friend bool operator==(const TooManyColumns&, const TooManyColumns&) = default;
  };
  // An empty or repeated name; which one is not reported.
  struct InvalidColumnNames {
    friend bool operator==(const InvalidColumnNames&, const InvalidColumnNames&) = default;
  };
  std::variant<TooManyColumns, InvalidColumnNames> detail;
  friend bool operator==(const ColumnNamesError&, const ColumnNamesError&) = default;
};

// The declared list unchanged, or the first problem: too many columns, then
// an empty or repeated name (names compared byte for byte).
std::expected<std::vector<DeclaredColumn>, ColumnNamesError> check_column_names(
    std::vector<DeclaredColumn> columns);

// Appends a present CSV text to a column of `type`'s kind, converted as
// convert_scalar converts it; false, with nothing appended, when it does not
// convert. Plain decimal numbers are read without building a cell first.
bool push_converted_csv_text(TableColumn& column, std::string_view text, ColumnType type);

// A CSV as its reader delivers it: header names, and records of cells that
// are a text or absent.
struct ParsedCsv {
  std::vector<std::string> header;
  std::vector<std::vector<std::optional<std::string>>> records;
};

struct TypedCsvColumn {
  std::string name;
  ColumnType type = ColumnType::Str;
  std::vector<OwnedCell> cells;  // one per record, in record order
};

// The header's columns in header order, each with its cells.
struct TypedCsvTable {
  std::vector<TypedCsvColumn> columns;
  std::size_t row_count = 0;
};

struct TypedCsvError {
  // No header, an empty or repeated header name, or a record whose number of
  // cells differs from the header's.
  struct MalformedTable {
    friend bool operator==(const MalformedTable&, const MalformedTable&) = default;
  };
  // A declared column that the header does not name.
  struct MissingColumn {
    std::string name;
    friend bool operator==(const MissingColumn&, const MissingColumn&) = default;
  };
  // The first cell that does not take its column's type, with its own text.
  struct CellConversion {
    std::string column;
    std::string text;
    ColumnType type = ColumnType::Str;
    friend bool operator==(const CellConversion&, const CellConversion&) = default;
  };
  std::variant<MalformedTable, MissingColumn, CellConversion> detail;
  friend bool operator==(const TypedCsvError&, const TypedCsvError&) = default;
};

// Types every header column (the first declared column of the same name
// gives its type; an undeclared column stays text) and converts every cell
// with convert_scalar, an absent cell becoming Missing. Stops at the first
// problem; a failing cell is the first in record order, then header order.
std::expected<TypedCsvTable, TypedCsvError> decode_typed_csv_table(
    const std::vector<DeclaredColumn>& declared, ParsedCsv&& csv);

}  // namespace quelt

#include "core/csv/typed_csv.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/conversion/scalar_conversion.h"

namespace quelt {

namespace {

// True when every name is non-empty and none repeats (bytewise).
bool names_are_distinct(const auto& names, auto name_of) {
  std::set<std::string_view> seen;
  for (const auto& item : names) {
    std::string_view name = name_of(item);
    if (name.empty() || !seen.insert(name).second) return false;
  }
  return true;
}

struct CellFailure {
  std::size_t row;
  std::size_t column;
  std::string text;
};

}  // namespace

std::expected<std::vector<DeclaredColumn>, ColumnNamesError> check_column_names(
    std::vector<DeclaredColumn> columns) {
  if (columns.size() > kMaxDeclaredColumns) {
    return std::unexpected(ColumnNamesError{
        ColumnNamesError::TooManyColumns{"columns", kMaxDeclaredColumns, columns.size()}});
  }
  if (!names_are_distinct(columns,
                          [](const DeclaredColumn& c) { return std::string_view(c.name); })) {
    return std::unexpected(ColumnNamesError{ColumnNamesError::InvalidColumnNames{}});
  }
  return columns;
}

std::expected<TypedCsvTable, TypedCsvError> decode_typed_csv_table(
    const std::vector<DeclaredColumn>& declared, ParsedCsv&& csv) {
  using Error = TypedCsvError;
  const std::size_t width = csv.header.size();
  if (width == 0) return std::unexpected(Error{Error::MalformedTable{}});

  // The first declaration of a name gives its type.
  std::unordered_map<std::string_view, ColumnType> declared_types;
  for (const DeclaredColumn& column : declared) declared_types.emplace(column.name, column.type);

  if (!names_are_distinct(csv.header,
                          [](const std::string& name) { return std::string_view(name); })) {
    return std::unexpected(Error{Error::MalformedTable{}});
  }
  for (const auto& record : csv.records) {
    if (record.size() != width) return std::unexpected(Error{Error::MalformedTable{}});
  }
  for (const DeclaredColumn& column : declared) {
    if (std::ranges::find(csv.header, column.name) == csv.header.end()) {
      return std::unexpected(Error{Error::MissingColumn{column.name}});
    }
  }

  // Column by column. The failure reported is the first in record order,
  // then header order; once one is known, later columns only convert the
  // rows above it.
  const std::size_t rows = csv.records.size();
  TypedCsvTable table;
  table.row_count = rows;
  table.columns.reserve(width);
  std::optional<CellFailure> failure;
  for (std::size_t c = 0; c < width; ++c) {
    auto typed = declared_types.find(csv.header[c]);
    const ColumnType type = typed == declared_types.end() ? ColumnType::Str : typed->second;
    TypedCsvColumn column{csv.header[c], type, {}};
    const std::size_t limit = failure ? failure->row : rows;
    column.cells.reserve(limit);
    for (std::size_t r = 0; r < limit; ++r) {
      std::optional<std::string>& cell = csv.records[r][c];
      if (!cell) {
        column.cells.emplace_back(Missing{});
        continue;
      }
      OwnedCell text{std::move(*cell)};
      if (type == ColumnType::Str) {
        column.cells.push_back(std::move(text));
        continue;
      }
      ScalarConversion conversion = convert_scalar(text, type);
      if (!conversion.converted()) {
        failure = CellFailure{r, c, std::get<std::string>(std::move(text))};
        break;
      }
      column.cells.push_back(std::move(conversion).take_cell());
    }
    table.columns.push_back(std::move(column));
  }
  if (failure) {
    const TypedCsvColumn& column = table.columns[failure->column];
    return std::unexpected(
        Error{Error::CellConversion{column.name, std::move(failure->text), column.type}});
  }
  return table;
}

}  // namespace quelt

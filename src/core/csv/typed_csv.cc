#include "core/csv/typed_csv.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/column_table/columns.h"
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

// [-]digits[.digits][(e|E)[+|-]digits]: the number texts whose value
// from_chars gives exactly as the scalar conversion does.
bool plain_number_text(std::string_view text, bool integer) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t first = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > first;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (!digits()) return false;
  if (integer) return i == text.size();
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == text.size();
}

struct CellFailure {
  std::size_t row;
  std::size_t column;
  std::string text;
};

}  // namespace

bool push_converted_csv_text(TableColumn& column, std::string_view text, ColumnType type) {
  if (type == ColumnType::Int && plain_number_text(text, true)) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc()) {
      push_wide_cell(column.ints(), value);
      return true;
    }
  } else if (type == ColumnType::Float && plain_number_text(text, false)) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc()) {
      push_float_cell(column.floats(), value);
      return true;
    }
  }
  ScalarConversion conversion = convert_scalar(OwnedCell{std::string(text)}, type);
  if (!conversion.converted()) return false;
  push_table_cell(column, borrow_cell(conversion.cell()));
  return true;
}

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

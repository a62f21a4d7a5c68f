/*
 * Converts CSV text into typed cells. push_converted_csv_text appends a single text to a table
 * column, trying fast number paths first and leaving the rest to convert_scalar.
 * decode_typed_csv_table takes a parsed table, checks its shape and declared columns, then
 * converts column by column and yields either a full table or one error. check_column_names limits
 * and checks the declarations but is not called by the decoder, which lets the first declaration
 * of a repeated name decide.
 */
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
  // The set holds views, so name_of must return a view of text owned by the items.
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
  // The whole text must match, since from_chars stops quietly at the first character it cannot use
  // and, for doubles, also reads words such as "inf".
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

// The value of a plain decimal without exponent of at most 15 digits,
// computed as its digits over a power of ten: both are exact doubles, so
// the one rounded division gives the correctly rounded value that
// from_chars gives too. None for other texts.
std::optional<double> short_plain_decimal(std::string_view text) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  std::uint64_t digits = 0;
  int digit_count = 0;
  int fraction_digits = 0;
  bool in_fraction = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !in_fraction) {
      in_fraction = true;
      continue;
    }
    // The digit count rises only for digits, and leading zeros count too. The limit of 15 also
    // keeps fraction_digits within the table.
    if (c < '0' || c > '9' || ++digit_count > 15) return std::nullopt;
    digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    if (in_fraction) ++fraction_digits;
  }
  // "-12.50" gives digits 1250 and fraction_digits 2, so 1250 / 100 = 12.5 and then -12.5.
  // Negating last keeps the sign of "-0".
  const double value = static_cast<double>(digits) / kPowersOfTen[fraction_digits];
  return negative ? -value : value;
}

// Row and column count from 0 into the records and the header.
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
    // A text beyond the 64-bit range, such as "9223372036854775808", fails here and is left to
    // convert_scalar.
    if (ec == std::errc()) {
      push_wide_cell(column.ints(), value);
      return true;
    }
  } else if (type == ColumnType::Float && plain_number_text(text, false)) {
    if (const std::optional<double> value = short_plain_decimal(text)) {
      push_float_cell(column.floats(), *value);
      return true;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc()) {
      push_float_cell(column.floats(), value);
      return true;
    }
  }
  ScalarConversion conversion = convert_scalar(OwnedCell{std::string(text)}, type);
  // A false result leaves the column without a cell for this text.
  if (!conversion.converted()) return false;
  push_table_cell(column, borrow_cell(conversion.cell()));
  return true;
}

std::expected<std::vector<DeclaredColumn>, ColumnNamesError> check_column_names(
    std::vector<DeclaredColumn> columns) {
  // Tested first, so an oversized list is refused before its names are collected; exactly
  // kMaxDeclaredColumns is allowed.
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
  // These checks finish before cells are moved out, and equal widths make the column index c valid
  // for each record below.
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
    // After a failure at row 5, later columns convert rows 0 to 4. If one of them fails at row 3
    // it replaces the failure, while a bad cell in row 5 further right is not reached.
    const std::size_t limit = failure ? failure->row : rows;
    column.cells.reserve(limit);
    for (std::size_t r = 0; r < limit; ++r) {
      std::optional<std::string>& cell = csv.records[r][c];
      // An absent cell becomes Missing whatever the column's type, while a present but empty text
      // is kept or converted like other texts.
      if (!cell) {
        column.cells.emplace_back(Missing{});
        continue;
      }
      OwnedCell text{std::move(*cell)};
      if (type == ColumnType::Str) {
        column.cells.push_back(std::move(text));
        continue;
      }
      // text is not moved, because a failed conversion reports it as it was read.
      ScalarConversion conversion = convert_scalar(text, type);
      if (!conversion.converted()) {
        failure = CellFailure{r, c, std::get<std::string>(std::move(text))};
        break;
      }
      column.cells.push_back(std::move(conversion).take_cell());
    }
    // The column is stored even when cut short by a failure, so failure->column is a valid index
    // below.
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

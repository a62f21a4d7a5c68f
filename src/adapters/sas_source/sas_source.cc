/*
 * Reads a SAS transport or SAS7BDAT source held in memory into a column table. `read_sas_file`
 * checks the encoding, the size and the file's layout, then runs the parser, whose callbacks fill
 * one shared `SasReader`: metadata first, then the variables in order, then the values. When the
 * parser reports where a transport file's observations start instead of delivering them,
 * `decode_transport_rows` fills the same columns straight from the bytes. Both paths go through
 * `start_sas_values` before storing and leave `rows` and `next_column` for `finish_sas_columns` to
 * judge. A failure recorded in the reader takes precedence over the parser's code.
 */
#include "adapters/sas_source/sas_source.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <variant>
#include <vector>

#include "adapters/sas_source/readstat_shim.h"
#include "adapters/sas_source/sas7bdat_layout.h"
#include "adapters/sas_source/sas_text.h"
#include "adapters/sas_source/transport_file.h"
#include "adapters/sas_source/transport_number.h"
#include "core/column_table/column_table_build.h"
#include "core/column_table/columns.h"
#include "core/large_blocks.h"
#include "core/result.h"
#include "core/source_declaration/source_declaration.h"
#include "core/value/epoch.h"
#include "core/value/number_text.h"

namespace quelt {
namespace {

// Days and seconds from the SAS origin, 1960-01-01, to 1970-01-01.
constexpr std::int64_t kSasEpochDays = 3'653;
// 3,653 days of 86,400 seconds; the ten years hold three leap days.
constexpr std::int64_t kSasEpochSeconds = 315'619'200;
constexpr int kSasGoOn = 0;
constexpr int kSasStop = 1;

SasReadError sas_invalid(std::string_view cause) {
  return sas_read_error::Invalid{std::string(cause)};
}

// What one read collects while ReadStat calls the handlers.
struct SasReader {
  // Borrowed from the caller, and must stay alive for the whole read.
  const SourceDeclaration* declaration = nullptr;
  SasEncoding encoding = SasEncoding::Utf8;
  bool transport = false;
  // Empty when the parser announces a negative count. The final comparison with the rows met is
  // then left out.
  std::optional<std::uint64_t> row_count;
  // The observations a transport file's bytes hold at most, when its
  // layout was read: what the columns reserve for when no count is declared.
  std::optional<std::uint64_t> row_room;
  // The bytes of the source: what the columns reserve never passes them.
  std::uint64_t source_bytes = 0;
  // Stays 0 until the metadata handler accepts the file; the end of the read takes 0 as a bad
  // header.
  std::uint64_t variable_count = 0;
  // Fields, columns and widths grow together, one entry per variable, so the variable's index
  // addresses all of them.
  std::vector<ColumnField> fields;
  std::vector<bool> declared;
  std::vector<TableColumn> columns;
  // The storage width of each variable, as the file declares it.
  std::vector<std::uint64_t> widths;
  // Rows opened so far, and the column the next value must belong to.
  std::uint64_t rows = 0;
  // 0 before the first value, and equal to the number of fields when the current row is whole.
  std::uint64_t next_column = 0;
  bool values_started = false;
  std::optional<SasReadError> failure;

  // Keeps the first failure and drops later ones. The returned stop code lets a handler record and
  // stop in one statement.
  int fail(SasReadError error) {
    if (!failure) failure = std::move(error);
    return kSasStop;
  }
};

// The pointer leads into the declaration's own list; null means the variable takes its default
// type.
const DeclaredColumn* sas_declared_type(const SourceDeclaration& declaration,
                                        std::string_view name) {
  for (const DeclaredColumn& column : declaration.types) {
    if (column.name == name) return &column;
  }
  return nullptr;
}

int accept_sas_metadata(std::int64_t rows, std::int32_t variables, int version, const char*,
                        void* context) {
  auto& reader = *static_cast<SasReader*>(context);
  if (reader.transport && version != 5 && version != 8) return reader.fail(sas_invalid("version"));
  if (variables <= 0) return reader.fail(sas_invalid("header"));
  const auto count = static_cast<std::uint64_t>(variables);
  if (count > kColumnsLimit) {
    return reader.fail(LimitExceeded{kColumnsResource, kColumnsLimit, count});
  }
  reader.variable_count = count;
  // A negative count means the rows are unknown here; the budgets are then checked as the rows
  // open.
  if (rows < 0) return kSasGoOn;
  const auto known = static_cast<std::uint64_t>(rows);
  if (auto limit = check_table_budgets(count, known)) return reader.fail(*limit);
  reader.row_count = known;
  return kSasGoOn;
}

int accept_sas_variable(int index, const char* name, std::size_t width, bool is_string,
                        void* context) {
  auto& reader = *static_cast<SasReader*>(context);
  // Variables must arrive in order and without gaps, because the position in the vectors is the
  // only link between a value and its column.
  if (index < 0 || static_cast<std::uint64_t>(index) != reader.fields.size() ||
      static_cast<std::uint64_t>(index) >= reader.variable_count || !name) {
    return reader.fail(sas_invalid("header"));
  }
  // Names are decoded before anything compares them, so both the duplicate check and the declared
  // types work on decoded text.
  std::optional<std::string> decoded = decode_sas_text(name, reader.encoding);
  if (!decoded) return reader.fail(sas_invalid("encoding"));
  for (const ColumnField& field : reader.fields) {
    if (field.name == *decoded) return reader.fail(sas_invalid("field_name"));
  }
  const DeclaredColumn* declared = sas_declared_type(*reader.declaration, *decoded);
  // Without a declared type, text becomes Str and a number becomes Float.
  const ColumnType type =
      declared ? declared->type : (is_string ? ColumnType::Str : ColumnType::Float);
  // Text can only fill a Str column, and a number any kind but Str: a numeric variable declared
  // Int passes, one declared Str fails.
  if (is_string != (type == ColumnType::Str)) return reader.fail(sas_invalid("field_type"));
  // The cast relies on the type and kind enumerations sharing their values.
  const auto kind = static_cast<ColumnKind>(type);
  reader.fields.push_back(ColumnField{std::move(*decoded), kind});
  reader.declared.push_back(declared != nullptr);
  reader.columns.push_back(new_table_column(kind));
  reader.widths.push_back(width);
  return kSasGoOn;
}

// Once every variable is known, each column reserves its entries for the
// rows the file declares (never more than its bytes could hold, nor than the
// table budgets admit), and a text column its bytes at the width the file
// stores, so that the columns grow without copies. The text columns together
// reserve at most the source's bytes.
void reserve_sas_columns(SasReader& reader, const std::vector<std::uint64_t>& widths) {
  const std::optional<std::uint64_t> declared =
      reader.row_count ? reader.row_count : reader.row_room;
  // Also keeps the division by the column count below from dividing by zero.
  if (!declared || reader.columns.empty()) return;
  // A declared count is not taken at its word: a source of 1,000,000 bytes declaring 50,000,000
  // rows reserves for 1,000,000 at most.
  const std::uint64_t rows =
      std::min({*declared, reader.source_bytes, kTableRowsLimit,
                kTableCellsLimit / static_cast<std::uint64_t>(reader.columns.size())});
  std::uint64_t text_room = reader.source_bytes;
  for (std::size_t c = 0; c < reader.columns.size(); ++c) {
    TableColumn& column = reader.columns[c];
    switch (column.kind()) {
      case ColumnKind::Str: {
        // Offsets mark where each text ends, plus the start of the first, hence one more than the
        // rows.
        column.text().offsets.reserve(rows + 1);
        const std::uint64_t width = c < widths.size() ? widths[c] : 0;
        LargeBytes& bytes = column.text().bytes;
        // The width counts for 1,024 bytes at most. With 150,000 bytes of room, 100 rows of width
        // 5,000 want 102,400, and 47,600 are left for later text columns. These are reservations
        // only: longer contents still grow the column.
        const std::uint64_t wanted =
            std::min(rows * std::min<std::uint64_t>(width, 1'024), text_room);
        text_room -= wanted;
        bytes.reserve(wanted);
        break;
      }
      case ColumnKind::Float:
        column.floats().values.reserve(rows);
        break;
      case ColumnKind::Int:
        column.ints().values.reserve(rows);
        break;
      case ColumnKind::Date:
      case ColumnKind::DateTime:
        break;
    }
  }
}

// The first declared name no column carries.
std::optional<std::string> sas_unknown_declared(const SasReader& reader) {
  for (const DeclaredColumn& declared : reader.declaration->types) {
    bool found = false;
    for (const ColumnField& field : reader.fields) found = found || field.name == declared.name;
    if (!found) return declared.name;
  }
  return std::nullopt;
}

// The checks and reservations made before the first value is stored.
std::optional<SasReadError> start_sas_values(SasReader& reader) {
  // The variables announced by the metadata must all have arrived, since the reservation divides
  // the cell budget by the number of columns.
  if (reader.fields.size() != reader.variable_count) return sas_invalid("header");
  if (auto unknown = sas_unknown_declared(reader)) {
    return declared_types_error::UnknownField{std::move(*unknown)};
  }
  // Keeps the value handler from repeating these checks for every cell.
  reader.values_started = true;
  reserve_sas_columns(reader, reader.widths);
  return std::nullopt;
}

// A whole number from -2^63 up to but not including 2^63.
std::optional<std::int64_t> sas_whole_number(double value) {
  constexpr double kTwo63 = 9223372036854775808.0;
  // The negated range test also refuses NaN, for which both comparisons are false. The upper bound
  // is strict because 2^63 itself does not fit the integer, and converting it would be undefined.
  if (!(value >= -kTwo63 && value < kTwo63) || std::trunc(value) != value) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// Gives nothing when the number has no exact counterpart in the column's kind, which the callers
// report as a field error. For a Date, 3,653 shifts to 0 and becomes 1970-01-01, while 0 becomes
// 1960-01-01; a DateTime does the same in seconds. An Int of 1.5 is refused.
std::optional<OwnedCell> convert_sas_number(double value, ColumnKind kind) {
  if (kind == ColumnKind::Float) return OwnedCell{value};
  const std::optional<std::int64_t> whole = sas_whole_number(value);
  if (!whole) return std::nullopt;
  if (kind == ColumnKind::Int) return OwnedCell{*whole};
  std::int64_t shifted = 0;
  if (kind == ColumnKind::Date) {
    // A whole number near -2^63 would wrap when shifted, so the subtraction is checked.
    if (__builtin_sub_overflow(*whole, kSasEpochDays, &shifted)) return std::nullopt;
    const std::optional<CalendarDate> date = date_from_unix_days(shifted, 0);
    if (!date) return std::nullopt;
    return OwnedCell{*date};
  }
  if (__builtin_sub_overflow(*whole, kSasEpochSeconds, &shifted)) return std::nullopt;
  const std::optional<DateTime> datetime = datetime_from_unix_seconds(shifted);
  if (!datetime) return std::nullopt;
  return OwnedCell{*datetime};
}

bool sas_plain_ascii(std::string_view bytes) {
  // Eight bytes at a time: a byte of 0x80 or above sets its top bit.
  constexpr std::uint64_t kTopBits = 0x8080'8080'8080'8080ull;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    // Copying avoids an unaligned read. The order of the bytes in the word does not matter for
    // this test.
    std::memcpy(&word, bytes.data() + i, 8);
    if ((word & kTopBits) != 0) return false;
  }
  for (; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  }
  return true;
}

// Takes one cell at a time and insists on strict row order, because cells are appended to their
// columns without a row number. The order is checked before anything is stored, so a skipped or
// repeated cell cannot shift a column against the others.
int accept_sas_value(std::int64_t row, int variable, const char* text, double number, bool missing,
                     bool exact, void* context) {
  auto& reader = *static_cast<SasReader*>(context);
  // Must precede the casts to unsigned below, which would turn a negative index into a huge one.
  if (row < 0 || variable < 0) return reader.fail(sas_invalid("record_order"));
  if (!reader.values_started) {
    if (auto failure = start_sas_values(reader)) return reader.fail(std::move(*failure));
  }
  const auto l = static_cast<std::uint64_t>(row);
  const auto c = static_cast<std::uint64_t>(variable);
  const std::uint64_t width = reader.fields.size();
  // The budgets grow with the rows: rows already opened have passed them.
  if (l + 1 > reader.rows) {
    if (auto limit = check_table_budgets(width, l + 1)) return reader.fail(*limit);
  }
  if (reader.next_column == 0 || reader.next_column == width) {
    // A row opens only at column 0 and only as the next row. With three columns, row 0 ends with
    // `next_column` at 3 and `rows` at 1; the next value must then be row 1, column 0, which sets
    // `rows` to 2.
    if (l != reader.rows || c != 0) return reader.fail(sas_invalid("record_order"));
    ++reader.rows;
    reader.next_column = 0;
  } else if (l + 1 != reader.rows || c != reader.next_column) {
    return reader.fail(sas_invalid("record_order"));
  }
  ++reader.next_column;
  TableColumn& column = reader.columns[c];
  const ColumnKind kind = reader.fields[c].kind;
  bool stored = true;
  // The missing mark is tested first, so whatever text or number comes with it is ignored.
  if (missing) {
    stored = push_table_cell(column, CellRef{Missing{}});
  } else if (text) {
    // The view ends at the first NUL of the text.
    const std::string_view bytes(text);
    // Unless the declaration says that empty strings are present, an empty text is stored as
    // missing.
    if (bytes.empty() && !reader.declaration->empty_string_present) {
      stored = push_table_cell(column, CellRef{Missing{}});
    } else if (sas_plain_ascii(bytes)) {
      // ASCII reads the same in every declared encoding: a text goes
      // straight into its column.
      if (kind == ColumnKind::Str) {
        push_text_cell(column.text(), bytes);
      } else {
        stored = push_table_cell(column, CellRef{bytes});
      }
    } else {
      std::optional<std::string> decoded = decode_sas_text(bytes, reader.encoding);
      if (!decoded) return reader.fail(sas_invalid("encoding"));
      stored = push_table_cell(column, CellRef{std::string_view(*decoded)});
    }
  } else if (!std::isfinite(number)) {
    stored = push_table_cell(column, CellRef{Missing{}});
  } else if (kind == ColumnKind::Float) {
    push_float_cell(column.floats(), number);
  } else {
    std::optional<OwnedCell> cell;
    // An inexact number is not converted: it leaves the cell empty and fails as a field error,
    // even when its double happens to be whole. Float columns were served above and take the
    // nearest double.
    if (exact) cell = convert_sas_number(number, kind);
    if (!cell) {
      return reader.fail(declared_types_error::FieldParse{
          reader.fields[c].name, format_float_shortest(number), static_cast<ColumnType>(kind)});
    }
    stored = push_table_cell(column, borrow_cell(*cell));
  }
  if (!stored) return reader.fail(sas_read_error::Internal{});
  return kSasGoOn;
}

// How the row decoder reads one variable of a transport observation.
enum class TransportCellRead : std::uint8_t { Text, Float, Converted, Missing };

// Worked out once per variable so that the row loop does not look up kinds and columns for each
// cell. `text` is set only for Text and `floats` only for Float. Both point into the reader's
// columns, so no column may be added or moved while the plans are in use.
struct TransportCellPlan {
  std::uint64_t offset = 0;
  std::uint64_t width = 0;
  TransportCellRead read = TransportCellRead::Missing;
  Text* text = nullptr;
  FloatValues* floats = nullptr;
};

// Per byte of a word: 0x80 where the byte is not zero, else 0.
constexpr std::uint64_t transport_nonzero_bytes(std::uint64_t word) {
  constexpr std::uint64_t kLow7 = 0x7F7F'7F7F'7F7F'7F7Full;
  // Adding 0x7F to the low seven bits carries into the top bit unless they are zero, and 0x7F +
  // 0x7F = 0xFE stays within its byte. OR-ing the word catches bytes with only the top bit set. So
  // 0x01 and 0x80 both give 0x80, and 0x00 gives 0.
  return (((word & kLow7) + kLow7) | word) & ~kLow7;
}

// The text of a character field: its trailing spaces dropped, then cut at
// its first NUL byte (a NUL is never among the trailing spaces, so a text
// with one keeps the spaces before it). `ascii` tells whether every byte of
// the text is below 0x80. Eight bytes at a time while the field has them.
std::string_view transport_field_text(const char* field, std::uint64_t width, bool& ascii) {
  constexpr std::uint64_t kSpaces = 0x2020'2020'2020'2020ull;
  constexpr std::uint64_t kTopBits = 0x8080'8080'8080'8080ull;
  // `end` is the position after the last byte that is no space, and `high` gathers the bits of the
  // bytes seen. A field of spaces alone leaves `end` at 0, an empty text.
  std::uint64_t end = 0;
  std::uint64_t high = 0;
  std::uint64_t i = 0;
  for (; i + 8 <= width; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, field + i, 8);
    const std::uint64_t zeros = ~transport_nonzero_bytes(word) & kTopBits;
    if (zeros != 0) {
      // Only the bytes before the NUL count.
      const auto nul = static_cast<std::uint64_t>(std::countr_zero(zeros)) / 8;
      // A NUL in the first byte is handled apart, because a shift by 64 is undefined. With the NUL
      // at byte 3 the shift is 40 and the mask 0xFFFFFF keeps three bytes.
      const std::uint64_t before = nul == 0 ? 0 : (~std::uint64_t{0} >> (64 - 8 * nul));
      high |= word & before;
      ascii = (high & kTopBits) == 0;
      return {field, i + nul};
    }
    high |= word;
    // The XOR turns spaces into zero bytes, so the marks left are the other characters.
    const std::uint64_t others = transport_nonzero_bytes(word ^ kSpaces);
    // For "AB" and six spaces, 48 leading zero bits make 6 bytes, and `end` becomes i + 2.
    if (others != 0) end = i + 8 - static_cast<std::uint64_t>(std::countl_zero(others)) / 8;
  }
  // The last bytes, seven at most, follow the same rules one by one.
  for (; i < width; ++i) {
    const auto byte = static_cast<unsigned char>(field[i]);
    if (byte == 0) {
      ascii = (high & kTopBits) == 0;
      return {field, i};
    }
    high |= byte;
    if (byte != ' ') end = i + 1;
  }
  ascii = (high & kTopBits) == 0;
  return {field, end};
}

bool transport_row_blank(std::string_view row) {
  return row.find_first_not_of(' ') == std::string_view::npos;
}

// The stores below answer false once they have recorded a failure in the
// reader, so that no failure value is built for the cells that store fine.
bool store_transport_text(SasReader& reader, Text& column, std::string_view bytes, bool ascii) {
  if (bytes.empty() && !reader.declaration->empty_string_present) {
    push_text_cell(column, std::nullopt);
  } else if (ascii) {
    // Validity, bytes and offsets must advance together, and the bytes first, because the offset
    // records where the text ends: "abc" added to 10 bytes pushes 13.
    column.validity.push(true);
    column.bytes.append(bytes);
    column.offsets.push_back(column.bytes.size());
  } else {
    std::optional<std::string> decoded = decode_sas_text(bytes, reader.encoding);
    if (!decoded) {
      reader.fail(sas_invalid("encoding"));
      return false;
    }
    push_text_cell(column, std::string_view(*decoded));
  }
  return true;
}

bool store_transport_converted(SasReader& reader, std::uint64_t c, const char* field,
                               std::uint64_t width) {
  TableColumn& column = reader.columns[c];
  const std::optional<TransportNumber> number =
      transport_number_from_word(transport_number_word(field, width));
  // No number from the word means a missing value, which is stored and is not a failure.
  if (!number) {
    if (push_table_cell(column, CellRef{Missing{}})) return true;
    reader.fail(sas_read_error::Internal{});
    return false;
  }
  const ColumnKind kind = reader.fields[c].kind;
  std::optional<OwnedCell> cell;
  // The same rule as in the value callback: an inexact number is refused, not rounded into an Int,
  // Date or DateTime.
  if (number->exact) cell = convert_sas_number(number->value, kind);
  if (!cell) {
    reader.fail(declared_types_error::FieldParse{reader.fields[c].name,
                                                 format_float_shortest(number->value),
                                                 static_cast<ColumnType>(kind)});
    return false;
  }
  if (push_table_cell(column, borrow_cell(*cell))) return true;
  reader.fail(sas_read_error::Internal{});
  return false;
}

// The observations of a transport file, decoded here rather than by the
// library's row loop. Rows of the summed variable widths follow one another
// from `start`, and a row that does not fit whole ends them. Rows of nothing
// but spaces count only when a row with something else follows them: at
// the end they are the padding of the last record.
std::optional<SasReadError> decode_transport_rows(SasReader& reader, std::string_view source,
                                                  std::uint64_t start) {
  std::uint64_t row_length = 0;
  for (const std::uint64_t width : reader.widths) row_length += width;
  // Guards the division and the subtraction below. With no rows decoded, the final checks decide
  // what the file amounts to.
  if (row_length == 0 || start > source.size()) return std::nullopt;
  // With rows of 300 bytes, 1,000 remaining bytes give three rows and the last 100 are left out.
  std::uint64_t rows = (source.size() - start) / row_length;
  // Counts back from the end, so a blank row between others is kept: if only rows 2 and 5 of five
  // are blank, four rows remain.
  while (rows > 0 && transport_row_blank(source.substr(start + (rows - 1) * row_length,
                                                       row_length))) {
    --rows;
  }
  if (rows == 0) return std::nullopt;
  // Must run before the plans are made: it confirms that the variables are complete and reserves
  // the columns the plans point into.
  if (auto failure = start_sas_values(reader)) return failure;
  const std::uint64_t width = reader.fields.size();
  std::vector<TransportCellPlan> plans(width);
  std::uint64_t offset = 0;
  for (std::uint64_t c = 0; c < width; ++c) {
    TransportCellPlan& plan = plans[c];
    plan.offset = offset;
    plan.width = reader.widths[c];
    offset += plan.width;
    if (reader.fields[c].kind == ColumnKind::Str) {
      plan.read = TransportCellRead::Text;
      // These pointers stay good while the columns grow, since they address the column's storage
      // object, not its elements.
      plan.text = &reader.columns[c].text();
    } else if (plan.width < 3 || plan.width > 8) {
      plan.read = TransportCellRead::Missing;
    } else if (reader.fields[c].kind == ColumnKind::Float) {
      plan.read = TransportCellRead::Float;
      plan.floats = &reader.columns[c].floats();
    } else {
      plan.read = TransportCellRead::Converted;
    }
  }
  // The budgets grow with the rows; only a table that passes them at its
  // full size is spared the check at every row.
  const bool budgets_pass = !check_table_budgets(width, rows).has_value();
  for (std::uint64_t r = 0; r < rows; ++r) {
    if (!budgets_pass) {
      // Checked before the row is stored, so the failure names the first row that breaks a budget,
      // not the file's full count.
      if (auto limit = check_table_budgets(width, r + 1)) return *limit;
    }
    const char* row = source.data() + start + r * row_length;
    reader.rows = r + 1;
    for (std::uint64_t c = 0; c < width; ++c) {
      const TransportCellPlan& plan = plans[c];
      const char* field = row + plan.offset;
      bool stored = true;
      switch (plan.read) {
        case TransportCellRead::Text: {
          bool ascii = true;
          const std::string_view text = transport_field_text(field, plan.width, ascii);
          stored = store_transport_text(reader, *plan.text, text, ascii);
          break;
        }
        case TransportCellRead::Float: {
          const std::optional<TransportNumber> number =
              transport_number_from_word(transport_number_word(field, plan.width));
          if (number) {
            // Validity and value are pushed as a pair, so that both keep one entry per row.
            plan.floats->validity.push(true);
            plan.floats->values.push_back(number->value);
          } else {
            push_float_cell(*plan.floats, std::nullopt);
          }
          break;
        }
        case TransportCellRead::Converted:
          stored = store_transport_converted(reader, c, field, plan.width);
          break;
        case TransportCellRead::Missing:
          if (!push_table_cell(reader.columns[c], CellRef{Missing{}})) {
            // `fail` returns the stop code, which differs from the go-on code, so `stored` becomes
            // false.
            stored = reader.fail(sas_read_error::Internal{}) == kSasGoOn;
          }
          break;
      }
      // A false `stored` implies a recorded failure, so the optional holds a value here.
      if (!stored) return std::move(*reader.failure);
    }
  }
  // Tells the final check that the last row is whole; this loop does not move the counter cell by
  // cell.
  reader.next_column = width;
  return std::nullopt;
}

// Runs after either value path and moves the fields and columns out, so the reader cannot be used
// afterwards.
std::expected<ColumnTable, SasReadError> finish_sas_columns(SasReader& reader) {
  // A file without variables never passes the metadata handler's checks.
  if (reader.variable_count == 0 || reader.variable_count != reader.fields.size()) {
    return std::unexpected(sas_invalid("header"));
  }
  // Repeated here because a file without rows never reaches `start_sas_values`, yet a declared
  // name without a column must still fail.
  if (auto unknown = sas_unknown_declared(reader)) {
    return std::unexpected(declared_types_error::UnknownField{std::move(*unknown)});
  }
  // With three columns and a parse that ended after the second value, `next_column` is 2 and the
  // table is refused as truncated. A table without rows passes.
  const bool last_row_whole = reader.rows == 0 || reader.next_column == reader.fields.size();
  if (!last_row_whole || (reader.row_count && *reader.row_count != reader.rows)) {
    return std::unexpected(sas_invalid("truncated"));
  }
  if (check_unique_column_names(reader.fields)) return std::unexpected(sas_invalid("header"));
  auto table = column_table_from_owned_columns(std::move(reader.fields), std::move(reader.columns),
                                               reader.rows);
  if (!table) return std::unexpected(sas_read_error::Internal{});
  return std::move(*table);
}

SasReadError sas_shim_failure(int code, const SasRecordedLimit& recorded) {
  switch (code) {
    case kSasShimRecordedLimit:
      switch (recorded.kind) {
        case 1:
          return LimitExceeded{kTableRowsResource, recorded.limit, recorded.actual};
        case 2:
          return LimitExceeded{kColumnsResource, recorded.limit, recorded.actual};
        case 3:
          return LimitExceeded{
              kTableCellsResource, recorded.limit,
              recorded.exact ? std::optional<std::uint64_t>(recorded.actual) : std::nullopt};
        case 4:
          return LimitExceeded{kSourceBytesResource, recorded.limit, recorded.actual};
        default:
          return sas_read_error::Internal{};
      }
    case kSasShimDeletedRecords:
      return sas_invalid("deleted_records");
    case kSasShimAllocation:
      return sas_read_error::Internal{};
    case kSasShimUnsupportedVersion:
      return sas_invalid("version");
    case kSasShimBadText:
      return sas_invalid("encoding");
    case kSasShimUnsupportedCompression:
      return sas_invalid("compression");
    // ReadStat's own error codes end up here, all under one cause.
    default:
      return sas_invalid("malformed");
  }
}

std::expected<ColumnTable, SasReadError> read_sas_file(std::string_view source,
                                                       const SourceDeclaration& declaration,
                                                       bool library_rows) {
  const std::optional<SasEncoding> encoding =
      declaration.encoding ? sas_encoding_from_name(*declaration.encoding) : std::nullopt;
  // The encoding has no default: a declaration without one, or with a name that is not recognised,
  // fails before the source is looked at.
  if (!encoding) return std::unexpected(sas_invalid("encoding"));
  // Comes before the scans, so their work is bounded by the source budget.
  if (source.size() > kSourceBytesLimit) {
    return std::unexpected(LimitExceeded{kSourceBytesResource, kSourceBytesLimit, source.size()});
  }
  // Any format other than Xpt is read as SAS7BDAT.
  const bool transport = declaration.format == FileFormat::Xpt;
  std::optional<TransportLayout> layout;
  if (transport) {
    switch (check_transport_framing(source)) {
      case TransportFraming::Framing:
        return std::unexpected(sas_invalid("framing"));
      case TransportFraming::Members:
        return std::unexpected(sas_invalid("members"));
      case TransportFraming::Admitted:
        break;
    }
    layout = read_transport_layout(source);
  }
  std::optional<Sas7bdatLayout> sas7bdat;
  if (!transport) {
    auto scanned = scan_sas7bdat_layout(source);
    if (!scanned) {
      // The scan's error is either a budget, passed on as it is, or a fault, turned into a cause.
      if (auto* limit = std::get_if<LimitExceeded>(&scanned.error())) {
        return std::unexpected(std::move(*limit));
      }
      return std::unexpected(sas_invalid(std::get<Sas7bdatLayoutFault>(scanned.error()) ==
                                                 Sas7bdatLayoutFault::Compression
                                             ? "compression"
                                             : "deleted_records"));
    }
    sas7bdat = std::move(*scanned);
    // The comparison holds only for a count that is present and zero; a file without a column-size
    // subheader goes on to the parser.
    if (sas7bdat && sas7bdat->columns == 0) return std::unexpected(sas_invalid("header"));
    // Expanding compressed rows must stay within the source budget.
    std::uint64_t expanded = 0;
    if (sas7bdat && sas7bdat->compressed) {
      const bool overflow =
          __builtin_mul_overflow(sas7bdat->live_rows(), sas7bdat->row_length, &expanded);
      if (overflow || expanded > kSourceBytesLimit) {
        return std::unexpected(
            LimitExceeded{kSourceBytesResource, kSourceBytesLimit,
                          overflow ? std::nullopt : std::optional<std::uint64_t>(expanded)});
      }
    }
  }
  SasReader reader;
  reader.source_bytes = source.size();
  // The positive length guards the division and the start test guards the subtraction.
  if (layout && layout->observation_length > 0 && layout->observations_start <= source.size()) {
    reader.row_room = (source.size() - layout->observations_start) / layout->observation_length;
  }
  reader.declaration = &declaration;
  reader.encoding = *encoding;
  reader.transport = transport;
  // The handlers receive the reader's address as their context, so it must stay in place until the
  // parse returns.
  const SasHandlers handlers{accept_sas_metadata, accept_sas_variable, accept_sas_value, &reader};
  const SasLimits limits{kTableRowsLimit, kColumnsLimit, kTableCellsLimit, kSourceBytesLimit};
  SasRecordedLimit recorded;
  // Stays empty when the values came through the value callback, and the decoding step below is
  // then skipped.
  std::optional<std::uint64_t> rows_start;
  const int code = parse_sas_snapshot(source, transport, limits, handlers,
                                      layout ? &*layout : nullptr, sas7bdat ? &*sas7bdat : nullptr,
                                      recorded, library_rows ? nullptr : &rows_start);
  // Looked at before the code: when a handler stops the parse, the precise reason is in the
  // reader, while the code only tells that the parse ended.
  if (reader.failure) return std::unexpected(std::move(*reader.failure));
  if (code != kSasShimOk) return std::unexpected(sas_shim_failure(code, recorded));
  if (rows_start) {
    if (auto failure = decode_transport_rows(reader, source, *rows_start)) {
      return std::unexpected(std::move(*failure));
    }
  }
  return finish_sas_columns(reader);
}

}  // namespace

std::expected<ColumnTable, SasReadError> read_sas_source(std::string_view source,
                                                         const SourceDeclaration& declaration) {
  return read_sas_file(source, declaration, false);
}

// Withholds `rows_start` from the parser, so transport values arrive through the value callback as
// SAS7BDAT values do. For SAS7BDAT files both entry points take the same path.
std::expected<ColumnTable, SasReadError> read_sas_source_with_library_rows(
    std::string_view source, const SourceDeclaration& declaration) {
  return read_sas_file(source, declaration, true);
}

}  // namespace quelt

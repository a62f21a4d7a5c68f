/*
 * Serialises one dataset's table as a SAS transport file of 80-byte records.
 * build_transport_member fixes the kind, length and format of each variable, and the later
 * functions work from that description. The size and last-row checks write nothing;
 * write_transport_file tests the size again against its own limit, validates the fields, plans one
 * encoding per column, then emits headers, variable descriptions and rows in that order. The size
 * formula, the described positions and the row offsets all derive from the same column lengths and
 * must agree.
 */
#include "adapters/submission_xpt/transport_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "adapters/submission_output/iso_cell_text.h"
#include "adapters/submission_output/output_buffer.h"
#include "adapters/submission_xpt/ibm_double.h"
#include "core/column_table/column_table.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/submission_composition/composed_define.h"
#include "core/submission_composition/submission_diagnostic.h"
#include "core/value/epoch.h"

namespace quelt {
namespace {

constexpr std::uint64_t kRecordBytes = 80;
constexpr std::uint64_t kNamestrBytes = 140;
// Nine records of 80 bytes: the eight that library_records builds and the OBS header that
// write_transport_file appends after the variable descriptions. transport_file_size adds this
// constant, so a header record added or dropped must change it too.
constexpr std::uint64_t kHeaderBytes = 720;
// Caps both the number of columns and the length of one column, since each goes into two bytes of
// a NAMESTR entry.
constexpr std::uint64_t kNamestrFieldLimit = 32767;
// Days from 1960-01-01 to 1970-01-01, and its seconds.
constexpr std::int64_t kSasEpochDays = 3653;
constexpr std::int64_t kSasEpochSeconds = 315'619'200;
constexpr std::string_view kProduct = "quelt";
constexpr std::array<std::string_view, 12> kMonthNames = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

constexpr std::string_view kRangeDetail = "NAMESTR field out of range";
constexpr std::string_view kIbmDetail = "number outside IBM double range";
constexpr std::string_view kAccessDetail = "held table access";
constexpr std::string_view kMismatchDetail = "held cell does not match its variable";

// Cut to `width` bytes or padded with blanks.
std::string fixed_width_text(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, std::min(text.size(), width)));
  out.resize(width, ' ');
  return out;
}

std::string header_record(std::string_view name, std::string_view tail) {
  std::string record = "HEADER RECORD*******";
  record += fixed_width_text(name, 8);
  record += "HEADER RECORD!!!!!!!";
  // A tail of 30 characters brings the record to 20 + 8 + 20 + 30 = 78 bytes, and the final
  // padding adds two blanks.
  record += tail;
  return fixed_width_text(record, kRecordBytes);
}

// Rounds up to whole records: 0 stays 0, 80 stays 80 and 140 becomes 160. The addition is done in
// 64 bits, so write_transport_file calls this after the size test has shown that the whole file
// fits.
std::uint64_t padded_to_records(std::uint64_t bytes) {
  return (bytes + kRecordBytes - 1) / kRecordBytes * kRecordBytes;
}

// Fills from the last byte back, so the lowest byte of the value lands at the highest address.
// Bits beyond the given number of bytes are dropped without notice, which is why
// check_namestr_fields bounds lengths and the column count beforehand.
void put_big_endian(char* out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out[i] = static_cast<char>(value & 0xff);
    value >>= 8;
  }
}

// The caller provides room for `width` bytes, and all of them are written; an empty text gives
// nothing but blanks.
void put_text(char* out, std::string_view text, std::size_t width) {
  const std::size_t copied = std::min(text.size(), width);
  std::memcpy(out, text.data(), copied);
  std::memset(out + copied, ' ', width - copied);
}

std::string namestr_entry(const TransportColumn& column, std::uint64_t number,
                          std::uint64_t position) {
  // Starting from zero bytes leaves the numeric fields not set below at zero. Text fields need
  // blanks instead, so they are filled explicitly even when the column has no format.
  std::string entry(kNamestrBytes, '\0');
  char* out = entry.data();
  put_big_endian(out, column.kind == XptColumnKind::Character ? 2 : 1, 2);
  put_big_endian(out + 4, column.length, 2);
  put_big_endian(out + 6, number, 2);
  put_text(out + 8, column.name, 8);
  // A label over 40 bytes is cut here, whereas a name over 8 bytes has already been refused by
  // check_namestr_fields.
  put_text(out + 16, column.label, 40);
  if (column.format) {
    put_text(out + 56, column.format->name, 8);
    put_big_endian(out + 64, column.format->width, 2);
    put_big_endian(out + 66, column.format->decimals, 2);
  } else {
    put_text(out + 56, "", 8);
  }
  put_text(out + 72, "", 8);
  // Four bytes are enough: at most 32767 columns of at most 32767 bytes keep the position below
  // 2^30.
  put_big_endian(out + 84, position, 4);
  return entry;
}

// How one column's cells become bytes, chosen once per column from the
// variable's kind and the table column's kind.
enum class CellPlan : std::uint8_t {
  NumberFromInt,
  NumberFromFloat,
  SasDate,
  SasDateTime,
  Text,
  TextFromDate,
  TextFromDateTime,
  // The variable cannot carry this column's cells: any present one is
  // refused, missing ones are written.
  Refused,
};

// A mismatch is not an error yet. A column whose cells are all missing can be written under any
// variable kind, so the refusal waits until encode_cell meets a present cell. An Int column under
// a Date variable is Refused although both would be stored as numbers.
CellPlan plan_cells(XptColumnKind variable, ColumnKind column) {
  switch (variable) {
    case XptColumnKind::Numeric:
      if (column == ColumnKind::Int) return CellPlan::NumberFromInt;
      if (column == ColumnKind::Float) return CellPlan::NumberFromFloat;
      return CellPlan::Refused;
    case XptColumnKind::Date:
      return column == ColumnKind::Date ? CellPlan::SasDate : CellPlan::Refused;
    case XptColumnKind::DateTime:
      return column == ColumnKind::DateTime ? CellPlan::SasDateTime : CellPlan::Refused;
    case XptColumnKind::Character:
      if (column == ColumnKind::Str) return CellPlan::Text;
      if (column == ColumnKind::Date) return CellPlan::TextFromDate;
      if (column == ColumnKind::DateTime) return CellPlan::TextFromDateTime;
      return CellPlan::Refused;
  }
  return CellPlan::Refused;
}

struct PlannedXptColumn {
  // Not owned: the table must outlive the plan.
  const TableColumn* column = nullptr;
  CellPlan plan = CellPlan::Refused;
  bool numeric = false;
  // Start of the cell within a row, the sum of the lengths before it: lengths 8, 20 and 8 give
  // offsets 0, 8 and 28.
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The row must lie within the column, as nothing here tests it. Dates and date-times are held as
// optionals and the other kinds beside a validity buffer, so presence is asked in two ways.
bool cell_present(const TableColumn& column, std::uint64_t row) {
  switch (column.kind()) {
    case ColumnKind::Str:
      return is_present(column.text().validity, row);
    case ColumnKind::Int:
      return is_present(column.ints().validity, row);
    case ColumnKind::Float:
      return is_present(column.floats().validity, row);
    case ColumnKind::Date:
      return column.dates()[row].has_value();
    case ColumnKind::DateTime:
      return column.datetimes()[row].has_value();
  }
  return false;
}

// The first byte is 0x2E and the other seven are zero. No number can collide with it:
// ibm_double_bits returns zero as all-zero bits, and any other value it converts has a nonzero
// fraction.
constexpr std::uint64_t kSasMissing = std::uint64_t{0x2E} << 56;

// Writes one cell at `out`; false refuses it with the detail set.
bool encode_cell(const PlannedXptColumn& planned, std::uint64_t row, char* out,
                 std::string_view& refusal) {
  const TableColumn& column = *planned.column;
  // Writes exactly eight bytes or none. A present NaN or infinity is refused here and is not
  // turned into a missing value.
  auto put_number = [&](double value) {
    const auto bits = ibm_double_bits(value);
    if (!bits) {
      refusal = kIbmDetail;
      return false;
    }
    put_big_endian(out, *bits, 8);
    return true;
  };
  // A missing cell leaves its case by break and reaches the shared code after the switch; a
  // present one returns from within its case. On success exactly planned.length bytes are written,
  // given the numeric length of 8 that check_namestr_fields enforces.
  switch (planned.plan) {
    case CellPlan::NumberFromInt: {
      const IntValues& ints = column.ints();
      if (!is_present(ints.validity, row)) break;
      return put_number(static_cast<double>(ints.values[row]));
    }
    case CellPlan::NumberFromFloat: {
      const FloatValues& floats = column.floats();
      if (!is_present(floats.validity, row)) break;
      return put_number(floats.values[row]);
    }
    case CellPlan::SasDate: {
      const auto& date = column.dates()[row];
      if (!date) break;
      // 1960-01-01 is day -3653 from 1970 and so becomes 0; 1970-01-02 becomes 3654. Earlier dates
      // than 1960 give negative numbers, which the sign bit carries.
      return put_number(
          static_cast<double>(days_from_civil(date->year, date->month, date->day) + kSasEpochDays));
    }
    case CellPlan::SasDateTime: {
      const auto& datetime = column.datetimes()[row];
      if (!datetime) break;
      return put_number(
          static_cast<double>(unix_seconds_from_datetime(*datetime) + kSasEpochSeconds));
    }
    case CellPlan::Text: {
      const Text& text = column.text();
      if (!is_present(text.validity, row)) break;
      const std::uint64_t start = text.offsets[row];
      // There is one more offset than there are rows. Offsets 0, 3, 3 make row 0 three bytes long
      // and row 1 an empty text, which is written as blanks.
      const std::uint64_t size = text.offsets[row + 1] - start;
      // A longer text is refused, not cut, so no data is lost silently; it also keeps the
      // subtraction in the padding below from wrapping.
      if (size > planned.length) {
        refusal = kMismatchDetail;
        return false;
      }
      std::memcpy(out, text.bytes.data() + start, size);
      std::memset(out + size, ' ', planned.length - size);
      return true;
    }
    case CellPlan::TextFromDate: {
      const auto& date = column.dates()[row];
      if (!date) break;
      char iso[10];
      write_iso_date(iso, *date);
      // The buffer has no terminator, so the view takes its length from the array. A variable of
      // length 12 gets the 10 bytes of the date and two blanks.
      put_text(out, std::string_view(iso, sizeof iso), planned.length);
      return true;
    }
    case CellPlan::TextFromDateTime: {
      const auto& datetime = column.datetimes()[row];
      if (!datetime) break;
      char iso[19];
      write_iso_datetime(iso, *datetime);
      put_text(out, std::string_view(iso, sizeof iso), planned.length);
      return true;
    }
    case CellPlan::Refused:
      if (!cell_present(column, row)) break;
      refusal = kMismatchDetail;
      return false;
  }
  // Decided by the variable and not by the plan, because a Refused plan can belong to a numeric or
  // a character variable.
  if (planned.numeric) {
    put_big_endian(out, kSasMissing, 8);
  } else {
    std::memset(out, ' ', planned.length);
  }
  return true;
}

// The table's columns matched to the variables by position and name.
std::expected<std::vector<PlannedXptColumn>, PathDiagnostic> plan_columns(
    const TransportMember& member, const ColumnTable& table) {
  // Tested before the loop, which indexes the table's columns by the member's positions.
  if (table.fields().size() != member.columns.size()) {
    return std::unexpected(output_projection_failure(member.spec_path, kAccessDetail));
  }
  std::vector<PlannedXptColumn> planned;
  planned.reserve(member.columns.size());
  std::uint64_t offset = 0;
  for (std::size_t index = 0; index < member.columns.size(); ++index) {
    const TransportColumn& variable = member.columns[index];
    const TableColumn& column = table.column(index);
    // The row count is compared as well because encode_cell indexes cells without a bounds test of
    // its own.
    if (table.fields()[index].name != variable.name || column.size() != table.rows()) {
      return std::unexpected(output_projection_failure(member.spec_path, kAccessDetail));
    }
    const bool numeric = variable.kind != XptColumnKind::Character;
    planned.push_back(
        {&column, plan_cells(variable.kind, column.kind()), numeric, offset, variable.length});
    offset += variable.length;
  }
  return planned;
}

std::expected<void, PathDiagnostic> check_namestr_fields(const TransportMember& member) {
  if (member.member_name.size() > 8 || member.columns.size() > kNamestrFieldLimit) {
    return std::unexpected(output_projection_failure(member.spec_path, kRangeDetail));
  }
  for (const TransportColumn& column : member.columns) {
    const bool numeric = column.kind != XptColumnKind::Character;
    // A numeric length other than 8 must be refused: put_number writes eight bytes whatever the
    // length says, and would run into the next cell or past the end of the row.
    if (column.name.size() > 8 || column.length > kNamestrFieldLimit || column.length == 0 ||
        (numeric && column.length != 8)) {
      return std::unexpected(output_projection_failure(member.spec_path, kRangeDetail));
    }
  }
  return {};
}

std::string library_records(const TransportMember& member) {
  const std::string zeros(30, '0');
  std::string records = header_record("LIBRARY", zeros);
  // Five fields of 8, 24 blanks and the 16 characters of the time fill the 80 bytes exactly. The
  // member line below has the same layout.
  std::string sas_line = fixed_width_text("SAS", 8) + fixed_width_text("SAS", 8) +
                         fixed_width_text("SASLIB", 8) + fixed_width_text("9.4", 8) +
                         fixed_width_text(kProduct, 8) + std::string(24, ' ') + member.header_time;
  records += fixed_width_text(sas_line, kRecordBytes);
  records += fixed_width_text(member.header_time, kRecordBytes);
  records += header_record("MEMBER", "000000000000000001600000000140");
  records += header_record("DSCRPTR", zeros);
  std::string member_line = fixed_width_text("SAS", 8) + fixed_width_text(member.member_name, 8) +
                            fixed_width_text("SASDATA", 8) + fixed_width_text("9.4", 8) +
                            fixed_width_text(kProduct, 8) + std::string(24, ' ') +
                            member.header_time;
  records += fixed_width_text(member_line, kRecordBytes);
  records += fixed_width_text(fixed_width_text(member.header_time, 32) +
                                  fixed_width_text(member.label, 40) + std::string(8, ' '),
                              kRecordBytes);
  std::string count = std::to_string(member.columns.size());
  // Pads the count to four digits, so 12 columns give 0012 and the tail is 6 + 4 + 20 = 30
  // characters.
  count.insert(0, count.size() < 4 ? 4 - count.size() : 0, '0');
  records += header_record("NAMESTR", "000000" + count + std::string(20, '0'));
  return records;
}

}  // namespace

std::string format_transport_time(std::string_view created) {
  // Characters are read at fixed places, so the caller must have established the length of 19, as
  // build_transport_member does. The month is checked before it indexes the names: 03 gives 3 and
  // picks the third name, MAR.
  const unsigned month = static_cast<unsigned>((created[5] - '0') * 10 + (created[6] - '0'));
  QUELT_CHECK(month >= 1 && month <= 12, "admitted creation time");
  std::string time(created.substr(8, 2));
  time += kMonthNames[month - 1];
  time += created.substr(2, 2);
  time += ':';
  time += created.substr(11, 8);
  return time;
}

TransportMember build_transport_member(const ComposedDefine& define,
                                       const ComposedDataset& dataset) {
  QUELT_CHECK(define.creation_date_time.size() == 19, "admitted creation time");
  const bool adam = define.section.model == SectionModel::Adam;
  TransportMember member{"datasets." + dataset.name + ".transport",
                         dataset.name,
                         dataset.submission.label.value,
                         format_transport_time(define.creation_date_time),
                         {}};
  member.columns.reserve(dataset.columns.size());
  for (const ComposedColumn& composed : dataset.columns) {
    QUELT_CHECK(composed.entry.label.has_value(), "composed label");
    const ColumnType type = composed.entry.type.value;
    const SubmissionColumn& submission = composed_submission(composed);
    // Starts as a plain number of eight bytes, which is what Int and Float columns stay; the other
    // types change the kind in the switch.
    TransportColumn column{composed.entry.name.value, composed.entry.label->value, std::nullopt, 8,
                           XptColumnKind::Numeric};
    auto parsed = [](const std::optional<std::string>& format) -> std::optional<SasDisplayFormat> {
      if (!format) return std::nullopt;
      return parse_sas_display_format(*format);
    };
    switch (type) {
      case ColumnType::Int:
      case ColumnType::Float:
        if (submission.display_format) {
          column.format = parse_sas_display_format(submission.display_format->value);
        }
        break;
      case ColumnType::Date:
      case ColumnType::DateTime:
        if (adam) {
          column.kind =
              type == ColumnType::Date ? XptColumnKind::Date : XptColumnKind::DateTime;
          column.format = parsed(composed.display_format);
        } else {
          // Date texts carry no format, since the SAS display format belongs to the numeric form.
          column.kind = XptColumnKind::Character;
        }
        break;
      case ColumnType::Str:
        column.kind = XptColumnKind::Character;
        break;
    }
    // Placed after the switch so that it covers strings and the dates stored as text alike; both
    // take their measured length in place of the default 8.
    if (column.kind == XptColumnKind::Character) {
      QUELT_CHECK(composed.measured_length.has_value(), "measured transport");
      column.length = *composed.measured_length;
    }
    member.columns.push_back(std::move(column));
  }
  return member;
}

std::optional<std::uint64_t> transport_file_size(const TransportMember& member,
                                                 std::uint64_t rows) {
  // Held in 128 bits because the row width times the row count can pass 64 bits, and a wrapped
  // product would look like a small file.
  unsigned __int128 width = 0;
  for (const TransportColumn& column : member.columns) width += column.length;
  const unsigned __int128 namestr = member.columns.size() * kNamestrBytes;
  const unsigned __int128 observations = width * rows;
  const auto padded = [](unsigned __int128 bytes) {
    return (bytes + kRecordBytes - 1) / kRecordBytes * kRecordBytes;
  };
  // Two columns of 8 and 20 bytes with 3 rows: 280 description bytes pad to 320, 84 observation
  // bytes pad to 160, and the total is 720 + 320 + 160 = 1200.
  const unsigned __int128 total = kHeaderBytes + padded(namestr) + padded(observations);
  if (total > UINT64_MAX) return std::nullopt;
  return static_cast<std::uint64_t>(total);
}

std::optional<PathDiagnostic> check_transport_size(const TransportMember& member,
                                                   const ComposedDataset& dataset,
                                                   std::uint64_t rows) {
  const auto size = transport_file_size(member, rows);
  if (size && *size <= kTransportFileLimit) return std::nullopt;
  // A size that overflowed is reported as the largest 64-bit number.
  return xpt_file_too_large_diagnostic(dataset, size.value_or(UINT64_MAX));
}

std::optional<PathDiagnostic> check_transport_file(const TransportMember& member,
                                                   const ComposedDataset& dataset,
                                                   const ColumnTable& table) {
  if (auto too_large = check_transport_size(member, dataset, table.rows())) return too_large;
  // Must come before the subtraction, which would wrap for an empty table.
  if (table.rows() == 0) return std::nullopt;
  const std::uint64_t last = table.rows() - 1;
  // A table of another shape is not reported here; plan_columns refuses it when the file is
  // written.
  if (table.fields().size() != member.columns.size()) return std::nullopt;
  for (std::size_t index = 0; index < member.columns.size(); ++index) {
    // One numeric variable settles it: even its missing value starts with 0x2E, so the row cannot
    // be all blanks.
    if (member.columns[index].kind != XptColumnKind::Character) return std::nullopt;
    const TableColumn& column = table.column(index);
    if (column.size() <= last || cell_present(column, last)) return std::nullopt;
  }
  return xpt_last_row_blank_diagnostic(dataset, last);
}

std::expected<void, PathDiagnostic> write_transport_file(const TransportMember& member,
                                                         const ColumnTable& table, ByteSink& sink,
                                                         std::uint64_t limit) {
  const auto size = transport_file_size(member, table.rows());
  if (!size || *size > limit)
    return std::unexpected(output_limit_failure(member.spec_path, limit, size));
  QUELT_RETURN_IF_ERROR(check_namestr_fields(member));
  // Planning is the last step that can refuse the table's shape before output starts. After it, a
  // refusal can come from a single cell, when earlier bytes may already have reached the sink.
  QUELT_ASSIGN_OR_RETURN(const std::vector<PlannedXptColumn> planned, plan_columns(member, table));

  OutputBuffer out(sink, member.spec_path, limit);
  QUELT_RETURN_IF_ERROR(out.append(library_records(member)));
  std::uint64_t position = 0;
  for (std::size_t index = 0; index < member.columns.size(); ++index) {
    const TransportColumn& column = member.columns[index];
    QUELT_RETURN_IF_ERROR(out.append(namestr_entry(column, index + 1, position)));
    // Advances by the same lengths as the offsets in plan_columns, so the described position
    // matches where encode_cell writes. After the loop it is the width of a row.
    position += column.length;
  }
  const std::uint64_t namestr = member.columns.size() * kNamestrBytes;
  QUELT_RETURN_IF_ERROR(out.append_fill(' ', padded_to_records(namestr) - namestr));
  QUELT_RETURN_IF_ERROR(out.append(header_record("OBS", std::string(30, '0'))));

  // Rows are built whole and appended in batches of about a chunk.
  const std::uint64_t width = position;
  // A width of zero would divide by zero below, and without rows there is nothing to encode.
  if (width > 0 && table.rows() > 0) {
    // At least one row, so a row wider than a chunk still goes out and the loop still advances.
    const std::uint64_t batch_rows = std::max<std::uint64_t>(1, kOutputChunkBytes / width);
    std::string batch;
    for (std::uint64_t first = 0; first < table.rows(); first += batch_rows) {
      const std::uint64_t count = std::min(batch_rows, table.rows() - first);
      // Bytes of the previous batch may remain after the resize. They do no harm because the cells
      // adjoin one another and each successful encode_cell fills its whole length.
      batch.resize(count * width);
      char* out_row = batch.data();
      for (std::uint64_t row = first; row < first + count; ++row, out_row += width) {
        for (const PlannedXptColumn& column : planned) {
          std::string_view refusal;
          if (!encode_cell(column, row, out_row + column.offset, refusal)) {
            return std::unexpected(output_projection_failure(member.spec_path, refusal));
          }
        }
      }
      QUELT_RETURN_IF_ERROR(out.append(batch));
    }
  }
  const std::uint64_t observations = width * table.rows();
  // Rows run on across record boundaries, so padding is needed only once, after the last row; with
  // no rows it is zero bytes.
  QUELT_RETURN_IF_ERROR(out.append_fill(' ', padded_to_records(observations) - observations));
  return out.finish();
}

}  // namespace quelt

#include "adapters/csv_source/csv_source.h"

#include <simdjson.h>

#include <cstring>

#include "core/internal_error.h"
#include "core/result.h"
#include "core/value/utf8_code_point.h"

namespace quelt {
namespace {

constexpr char kCsvQuote = '"';
constexpr char kCsvComma = ',';
constexpr char kCsvLineFeed = '\n';
constexpr char kCsvReturn = '\r';
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::uint64_t kCsvFieldLimit = 1'024;

CsvReadError csv_fault(CsvErrorKind kind, std::uint64_t record, std::uint64_t field,
                       bool declared = false) {
  return CsvFault{kind, declared, CsvPosition{record, field}};
}

LimitExceeded csv_limit(const char* resource, std::uint64_t limit, std::uint64_t actual) {
  return LimitExceeded{resource, limit, actual};
}

// The record and field of the byte at `offset`, counted over the bytes
// before it: quoted runs (a doubled quote stays inside) count nothing,
// outside them a line feed starts a record and a comma a field.
CsvReadError encoding_fault_at(std::string_view text, std::size_t offset) {
  std::uint64_t record = 1;
  std::uint64_t field = 1;
  bool quoted = false;
  for (std::size_t i = 0; i < offset; ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == kCsvQuote) {
        if (i + 1 < offset && text[i + 1] == kCsvQuote) {
          ++i;
        } else {
          quoted = false;
        }
      }
    } else if (c == kCsvQuote) {
      quoted = true;
    } else if (c == kCsvLineFeed) {
      ++record;
      field = 1;
    } else if (c == kCsvComma) {
      ++field;
    }
  }
  return csv_fault(CsvErrorKind::InvalidText, record, field);
}

std::optional<CsvReadError> admit_csv_utf8(std::string_view text) {
  if (simdjson::validate_utf8(text.data(), text.size())) return std::nullopt;
  const std::optional<std::size_t> bad = first_non_utf8_byte(text);
  QUELT_CHECK(bad.has_value(), "a text that fails UTF-8 validation has a first invalid byte");
  return encoding_fault_at(text, *bad);
}

bool starts_with_mark(std::string_view text) {
  return text.size() >= 3 && text.substr(0, 3) == kByteOrderMark;
}

// Text admission: the byte budget, UTF-8, the declared mark. Gives the
// record text.
std::expected<std::string_view, CsvReadError> decode_csv_text(std::string_view source,
                                                              bool byte_order_mark) {
  if (source.size() > kSourceBytesLimit) {
    return std::unexpected(csv_limit(kSourceBytesResource, kSourceBytesLimit, source.size()));
  }
  if (auto fault = admit_csv_utf8(source)) return std::unexpected(*fault);
  std::string_view text = source;
  if (byte_order_mark) {
    if (!starts_with_mark(text)) {
      return std::unexpected(csv_fault(CsvErrorKind::ByteOrderMark, 1, 1, true));
    }
    text.remove_prefix(3);
  }
  if (text.empty()) return std::unexpected(csv_fault(CsvErrorKind::HeaderAbsent, 1, 1));
  if (starts_with_mark(text)) {
    return std::unexpected(csv_fault(CsvErrorKind::ByteOrderMark, 1, 1, byte_order_mark));
  }
  return text;
}

// One field as a view into the record text.
struct CsvFieldView {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  bool quoted = false;
  // The content holds doubled quotes to be made single.
  bool escaped = false;
};

// The record grammar over a record text, one record per call.
class CsvRecordScanner {
 public:
  CsvRecordScanner(std::string_view text, std::uint64_t first_record)
      : text_(text), record_(first_record) {}

  bool at_end() const noexcept { return position_ >= text_.size(); }
  std::uint64_t position() const noexcept { return position_; }
  // The number of the record the next call reads.
  std::uint64_t record() const noexcept { return record_; }

  // Reads the record at the current position into `fields`; afterwards the
  // position is where the next record begins.
  std::optional<CsvReadError> next_record(std::vector<CsvFieldView>& fields) {
    fields.clear();
    const std::size_t size = text_.size();
    std::uint64_t field = 1;
    std::size_t p = position_;
    while (true) {
      CsvFieldView view;
      if (p < size && text_[p] == kCsvQuote) {
        view.quoted = true;
        ++p;
        view.start = p;
        while (true) {
          if (p >= size) return csv_fault(CsvErrorKind::QuoteUnterminated, record_, field);
          const char c = text_[p];
          if (c == kCsvQuote) {
            if (p + 1 < size && text_[p + 1] == kCsvQuote) {
              view.escaped = true;
              p += 2;
              continue;
            }
            break;
          }
          if (c == kCsvReturn) return csv_fault(CsvErrorKind::CarriageReturn, record_, field);
          ++p;
        }
        view.length = p - view.start;
        ++p;  // the closing quote
        if (p < size) {
          const char after = text_[p];
          if (after != kCsvComma && after != kCsvLineFeed && after != kCsvReturn) {
            return csv_fault(CsvErrorKind::TextAfterQuote, record_, field);
          }
        }
      } else {
        view.start = p;
        while (p < size) {
          const char c = text_[p];
          if (c == kCsvComma || c == kCsvLineFeed || c == kCsvReturn) break;
          if (c == kCsvQuote) return csv_fault(CsvErrorKind::QuoteInBareField, record_, field);
          ++p;
        }
        view.length = p - view.start;
      }
      fields.push_back(view);
      if (p >= size) {
        position_ = size;
        break;
      }
      const char separator = text_[p];
      if (separator == kCsvComma) {
        if (field == kCsvFieldLimit) {
          return csv_limit(kColumnsResource, kColumnsLimit, kCsvFieldLimit + 1);
        }
        ++field;
        ++p;
        continue;
      }
      if (separator == kCsvReturn) {
        if (p + 1 >= size || text_[p + 1] != kCsvLineFeed) {
          return csv_fault(CsvErrorKind::CarriageReturn, record_, field);
        }
        ++p;
      }
      position_ = p + 1;
      break;
    }
    ++record_;
    return std::nullopt;
  }

  std::string_view text() const noexcept { return text_; }

 private:
  std::string_view text_;
  std::uint64_t record_;
  std::size_t position_ = 0;
};

CsvCell csv_field_text(std::string_view text, const CsvFieldView& view) {
  if (view.length == 0) return std::nullopt;
  const std::string_view content = text.substr(view.start, view.length);
  if (!view.escaped) return std::string(content);
  std::string out;
  out.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    out.push_back(content[i]);
    if (content[i] == kCsvQuote) ++i;  // the second quote of a pair
  }
  return out;
}

std::vector<CsvCell> csv_record_cells(std::string_view text,
                                      const std::vector<CsvFieldView>& fields) {
  std::vector<CsvCell> cells;
  cells.reserve(fields.size());
  for (const CsvFieldView& view : fields) cells.push_back(csv_field_text(text, view));
  return cells;
}

// Appends one field to a text column.
void append_csv_field_text(Text& column, std::string_view text, const CsvFieldView& view,
                           std::string& scratch) {
  if (view.length == 0) {
    push_text_cell(column, std::nullopt);
    return;
  }
  const std::string_view content = text.substr(view.start, view.length);
  if (!view.escaped) {
    push_text_cell(column, content);
    return;
  }
  scratch.clear();
  for (std::size_t i = 0; i < content.size(); ++i) {
    scratch.push_back(content[i]);
    if (content[i] == kCsvQuote) ++i;
  }
  push_text_cell(column, scratch);
}

// What one scan of a whole record text collects.
struct CsvScanState {
  std::vector<CsvCell> header;
  std::vector<std::vector<CsvCell>> rows;
  // Kept rows go here instead of `rows` when set, one text per field.
  std::vector<Text>* columns = nullptr;
  std::string scratch;
  std::vector<std::uint64_t> offsets;
  std::optional<CsvFault> deferred;
  std::uint64_t partition_rows = 1;
  std::uint64_t rows_counted = 0;
  bool keep_rows = false;
};

std::optional<CsvReadError> accept_csv_record(CsvScanState& state, std::string_view text,
                                              std::uint64_t record,
                                              const std::vector<CsvFieldView>& fields,
                                              std::uint64_t next_offset) {
  if (record == 1) {
    state.header = csv_record_cells(text, fields);
    if (state.columns) state.columns->resize(fields.size());
    state.offsets.push_back(next_offset);
    return std::nullopt;
  }
  const std::uint64_t in_partition = state.rows_counted % state.partition_rows;
  const std::uint64_t width = state.header.size();
  if (in_partition >= kTableRowsLimit) {
    return csv_limit(kTableRowsResource, kTableRowsLimit, in_partition + 1);
  }
  // The width is at most 1,024 and the rows within a partition at most
  // 10,000,000, so the product cannot overflow.
  if ((in_partition + 1) * width > kTableCellsLimit) {
    return csv_limit(kTableCellsResource, kTableCellsLimit, (in_partition + 1) * width);
  }
  ++state.rows_counted;
  if (fields.size() != width) {
    if (!state.deferred) {
      const std::uint64_t field = std::min<std::uint64_t>(width, fields.size()) + 1;
      state.deferred = CsvFault{CsvErrorKind::RecordWidth, false, CsvPosition{record, field}};
    }
  } else if (state.keep_rows && !state.deferred) {
    if (state.columns) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        append_csv_field_text((*state.columns)[i], text, fields[i], state.scratch);
      }
    } else {
      state.rows.push_back(csv_record_cells(text, fields));
    }
  }
  if (state.rows_counted % state.partition_rows == 0) state.offsets.push_back(next_offset);
  return std::nullopt;
}

std::optional<CsvReadError> scan_csv_records(CsvScanState& state, std::string_view text) {
  CsvRecordScanner scanner(text, 1);
  std::vector<CsvFieldView> fields;
  do {
    const std::uint64_t record = scanner.record();
    if (auto failure = scanner.next_record(fields)) return failure;
    if (auto failure = accept_csv_record(state, text, record, fields, scanner.position())) {
      return failure;
    }
  } while (!scanner.at_end());
  return std::nullopt;
}

std::expected<std::vector<std::string>, CsvReadError> admit_csv_header(CsvScanState& state) {
  std::vector<std::string> names;
  names.reserve(state.header.size());
  for (std::size_t i = 0; i < state.header.size(); ++i) {
    CsvCell& cell = state.header[i];
    if (!cell) return std::unexpected(csv_fault(CsvErrorKind::FieldNameEmpty, 1, i + 1));
    for (const std::string& earlier : names) {
      if (earlier == *cell) {
        return std::unexpected(
            CsvFault{CsvErrorKind::FieldNameDuplicate, false, CsvPosition{1, *cell}});
      }
    }
    names.push_back(std::move(*cell));
  }
  if (state.deferred) return std::unexpected(*state.deferred);
  return names;
}

}  // namespace

std::expected<CsvTable, CsvReadError> read_csv_table(std::string_view source,
                                                     bool byte_order_mark) {
  QUELT_ASSIGN_OR_RETURN(const std::string_view text, decode_csv_text(source, byte_order_mark));
  CsvScanState state;
  state.partition_rows = UINT64_MAX;
  state.keep_rows = true;
  if (auto failure = scan_csv_records(state, text)) return std::unexpected(*failure);
  QUELT_ASSIGN_OR_RETURN(std::vector<std::string> names, admit_csv_header(state));
  if (auto limit = check_table_budgets(names.size(), state.rows.size())) {
    return std::unexpected(*limit);
  }
  return CsvTable{std::move(names), std::move(state.rows)};
}

std::expected<CsvColumns, CsvReadError> read_csv_columns(std::string_view source,
                                                         bool byte_order_mark) {
  QUELT_ASSIGN_OR_RETURN(const std::string_view text, decode_csv_text(source, byte_order_mark));
  std::vector<Text> columns;
  CsvScanState state;
  state.partition_rows = UINT64_MAX;
  state.keep_rows = true;
  state.columns = &columns;
  if (auto failure = scan_csv_records(state, text)) return std::unexpected(*failure);
  QUELT_ASSIGN_OR_RETURN(std::vector<std::string> names, admit_csv_header(state));
  if (auto limit = check_table_budgets(names.size(), state.rows_counted)) {
    return std::unexpected(*limit);
  }
  return CsvColumns{std::move(names), std::move(columns), state.rows_counted};
}

CsvColumns csv_columns_of_rows(CsvTable&& table) {
  CsvColumns out{std::move(table.names), {}, table.rows.size()};
  out.columns.resize(out.names.size());
  for (std::size_t c = 0; c < out.columns.size(); ++c) {
    Text& column = out.columns[c];
    column.offsets.reserve(table.rows.size() + 1);
    for (const std::vector<CsvCell>& row : table.rows) {
      const CsvCell* cell = c < row.size() ? &row[c] : nullptr;
      push_text_cell(column,
                     cell && *cell ? std::optional<std::string_view>(**cell) : std::nullopt);
    }
  }
  return out;
}

std::expected<CsvPartitionIndex, CsvReadError> scan_csv_partitions(std::string_view source,
                                                                   bool byte_order_mark,
                                                                   std::uint64_t partition_rows) {
  QUELT_CHECK(partition_rows > 0, "a partition holds at least one row");
  QUELT_ASSIGN_OR_RETURN(const std::string_view text, decode_csv_text(source, byte_order_mark));
  CsvScanState state;
  state.partition_rows = partition_rows;
  if (auto failure = scan_csv_records(state, text)) return std::unexpected(*failure);
  QUELT_ASSIGN_OR_RETURN(std::vector<std::string> names, admit_csv_header(state));
  if (state.rows_counted == 0 || state.rows_counted % partition_rows != 0) {
    state.offsets.push_back(text.size());
  }
  return CsvPartitionIndex{std::move(names), std::move(state.offsets), text, partition_rows,
                           state.rows_counted};
}

std::pair<std::uint64_t, std::uint64_t> csv_partition_byte_range(const CsvPartitionIndex& index,
                                                                 std::uint64_t first_row,
                                                                 std::uint64_t end_row) {
  const std::uint64_t count = index.offsets.size();
  const std::uint64_t i0 = first_row / index.partition_rows;
  QUELT_CHECK_LT(i0, count, "a partition read lies within the scanned index");
  std::uint64_t i1 = end_row / index.partition_rows + (end_row % index.partition_rows != 0);
  i1 = std::clamp(i1, i0, count - 1);
  return {index.offsets[i0], index.offsets[i1]};
}

std::expected<CsvTable, CsvReadError> read_csv_rows(const CsvPartitionIndex& index,
                                                    std::string_view text, std::uint64_t base,
                                                    std::uint64_t first_row,
                                                    std::uint64_t end_row) {
  CsvTable table{index.names, {}};
  if (first_row >= end_row) return table;
  const auto [start, end] = csv_partition_byte_range(index, first_row, end_row);
  QUELT_CHECK(start >= base && end - base <= text.size(),
              "a partition read lies within the scanned text");
  const std::string_view range = text.substr(start - base, end - start);
  const std::uint64_t skipped = first_row % index.partition_rows;
  CsvRecordScanner scanner(range, first_row - skipped + 2);
  std::vector<CsvFieldView> fields;
  std::uint64_t seen = 0;
  const std::uint64_t wanted = end_row - first_row;
  table.rows.reserve(std::min<std::uint64_t>(wanted, kTableRowsLimit));
  while (!scanner.at_end()) {
    if (auto failure = scanner.next_record(fields)) return std::unexpected(*failure);
    if (seen >= skipped && seen - skipped < wanted) {
      table.rows.push_back(csv_record_cells(range, fields));
    }
    ++seen;
  }
  return table;
}

std::expected<CsvTable, CsvReadError> read_csv_partition(const CsvPartitionIndex& index,
                                                         std::string_view source,
                                                         bool byte_order_mark,
                                                         std::uint64_t first_row,
                                                         std::uint64_t end_row) {
  if (first_row >= end_row) return CsvTable{index.names, {}};
  const auto [start, end] = csv_partition_byte_range(index, first_row, end_row);
  const std::uint64_t shift = byte_order_mark ? 3 : 0;
  QUELT_CHECK(end + shift <= source.size(), "a partition read lies within the source");
  const std::string_view slice = source.substr(start + shift, end - start);
  if (auto fault = admit_csv_utf8(slice)) return std::unexpected(*fault);
  return read_csv_rows(index, slice, start, first_row, end_row);
}

}  // namespace quelt

#include "adapters/csv_artifact/csv_artifact.h"

#include <array>
#include <charconv>
#include <utility>

#include "core/numeric/decimal_rounding.h"
#include "core/result.h"
#include "core/value/iso_date.h"
#include "core/value/number_text.h"

namespace quelt {
namespace {

LimitExceeded csv_output_refusal(std::uint64_t length, std::uint64_t added) {
  std::uint64_t reached = 0;
  std::optional<std::uint64_t> actual;
  if (!__builtin_add_overflow(length, added, &reached)) actual = reached;
  return LimitExceeded{kOutputBytesResource, kOutputBytesLimit, actual};
}

std::uint64_t csv_room_left(const std::string& out) {
  return out.size() >= kOutputBytesLimit ? 0 : kOutputBytesLimit - out.size();
}

std::expected<void, LimitExceeded> append_csv_bytes(std::string& out, std::string_view bytes) {
  if (bytes.size() > csv_room_left(out)) {
    return std::unexpected(csv_output_refusal(out.size(), bytes.size()));
  }
  out.append(bytes);
  return {};
}

constexpr std::array<bool, 256> kCsvSpecialBytes = [] {
  std::array<bool, 256> table{};
  table[static_cast<unsigned char>(',')] = true;
  table[static_cast<unsigned char>('"')] = true;
  table[static_cast<unsigned char>('\r')] = true;
  table[static_cast<unsigned char>('\n')] = true;
  return table;
}();

bool csv_needs_quotes(std::string_view text) {
  if (text.empty()) return true;
  for (const char c : text) {
    if (kCsvSpecialBytes[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

CsvLimit csv_decimals_refusal() {
  return CsvLimit{LimitExceeded{kOutputBytesResource, kOutputBytesLimit, std::nullopt}, true};
}

// The declared fraction digits: an optional "+", then one or more ASCII
// digits, below 2^64.
std::optional<std::uint64_t> parse_csv_decimals(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// How float cells are written: shortest until the decimals are resolved,
// then with a fixed number of fraction digits when decimals were given.
struct CsvFloatForm {
  const std::optional<std::string>* decimals = nullptr;
  bool resolved = false;
  std::optional<std::uint64_t> digits;
  std::uint64_t narrowest = 0;  // bytes of the narrowest fixed text
};

std::expected<void, CsvLimit> resolve_csv_decimals(CsvFloatForm& form, const std::string& out) {
  form.resolved = true;
  if (!form.decimals->has_value()) return {};
  const std::optional<std::uint64_t> digits = parse_csv_decimals(**form.decimals);
  if (!digits) return std::unexpected(csv_decimals_refusal());
  std::uint64_t narrowest = 1;
  if (*digits > 0 && __builtin_add_overflow(*digits, std::uint64_t{2}, &narrowest)) {
    return std::unexpected(csv_decimals_refusal());
  }
  if (narrowest > csv_room_left(out)) return std::unexpected(csv_decimals_refusal());
  form.digits = digits;
  form.narrowest = narrowest;
  return {};
}

class CsvRecordWriter {
 public:
  CsvRecordWriter(std::string& out, std::span<const std::uint64_t> selection,
                  std::vector<bool> float_columns, CsvFloatForm& form)
      : out_(out), selection_(selection), float_columns_(std::move(float_columns)), form_(form) {}

  template <class ReadCell>
  std::expected<void, CsvArtifactError> write_rows(const ReadCell& read, std::uint64_t start,
                                                   std::uint64_t end) {
    for (std::uint64_t row = start; row < end; ++row) {
      for (std::size_t column_idx = 0; column_idx < selection_.size(); ++column_idx) {
        if (column_idx > 0) QUELT_RETURN_IF_ERROR(append_csv_bytes(out_, ","));
        const std::expected<CellRef, OutOfBounds> cell = read(row, selection_[column_idx]);
        if (!cell) return std::unexpected(cell.error());
        if (auto written = write_cell(*cell, float_columns_[column_idx]); !written) {
          return std::unexpected(std::move(written).error());
        }
      }
      QUELT_RETURN_IF_ERROR(append_csv_bytes(out_, "\n"));
    }
    return {};
  }

 private:
  std::expected<void, CsvArtifactError> write_cell(const CellRef& cell, bool float_column) {
    if (float_column && form_.digits && form_.narrowest > csv_room_left(out_)) {
      return std::unexpected(csv_decimals_refusal());
    }
    switch (cell_kind(cell)) {
      case CellKind::Missing:
        return {};
      case CellKind::Str:
        QUELT_RETURN_IF_ERROR(push_csv_field(out_, std::get<std::string_view>(cell)));
        return {};
      case CellKind::Int: {
        std::array<char, 24> digits{};
        const auto result =
            std::to_chars(digits.data(), digits.data() + digits.size(), std::get<std::int64_t>(cell));
        QUELT_RETURN_IF_ERROR(append_csv_bytes(
            out_, std::string_view(digits.data(), static_cast<std::size_t>(result.ptr - digits.data()))));
        return {};
      }
      case CellKind::Float: {
        const double value = std::get<double>(cell);
        if (form_.digits) {
          std::optional<std::string> text =
              format_float_fixed_digits(value, *form_.digits, csv_room_left(out_));
          if (!text) return std::unexpected(csv_decimals_refusal());
          QUELT_RETURN_IF_ERROR(append_csv_bytes(out_, *text));
        } else {
          QUELT_RETURN_IF_ERROR(append_csv_bytes(out_, format_float_shortest(value)));
        }
        return {};
      }
      case CellKind::Bool:
        return std::unexpected(UnsupportedCell{});
      case CellKind::Date:
        scratch_.clear();
        append_iso_date(std::get<CalendarDate>(cell), scratch_);
        QUELT_RETURN_IF_ERROR(append_csv_bytes(out_, scratch_));
        return {};
      case CellKind::DateTime:
        scratch_.clear();
        append_iso_datetime(std::get<DateTime>(cell), scratch_);
        QUELT_RETURN_IF_ERROR(append_csv_bytes(out_, scratch_));
        return {};
    }
    return {};
  }

  std::string& out_;
  std::span<const std::uint64_t> selection_;
  std::vector<bool> float_columns_;
  CsvFloatForm& form_;
  std::string scratch_;
};

template <class Columns>
std::vector<bool> csv_float_columns(const Columns& columns, std::span<const std::uint64_t> selection) {
  std::vector<bool> floats;
  floats.reserve(selection.size());
  for (const std::uint64_t position : selection) {
    floats.push_back(columns[position].type == ColumnType::Float);
  }
  return floats;
}

std::expected<void, CsvArtifactError> write_csv_header(std::string& out,
                                                       const std::vector<OutputColumn>& columns,
                                                       std::span<const std::uint64_t> selection) {
  for (std::size_t column_idx = 0; column_idx < selection.size(); ++column_idx) {
    if (column_idx > 0) QUELT_RETURN_IF_ERROR(append_csv_bytes(out, ","));
    QUELT_RETURN_IF_ERROR(push_csv_field(out, columns[selection[column_idx]].name));
  }
  QUELT_RETURN_IF_ERROR(append_csv_bytes(out, "\n"));
  return {};
}

std::uint64_t total_range_rows(std::span<const RowRange> ranges) {
  std::uint64_t total = 0;
  for (const RowRange& range : ranges) {
    if (range.end > range.start && __builtin_add_overflow(total, range.end - range.start, &total)) {
      return UINT64_MAX;
    }
  }
  return total;
}

bool any_float_column(const std::vector<bool>& floats) {
  for (const bool is_float : floats) {
    if (is_float) return true;
  }
  return false;
}

}  // namespace

std::expected<void, LimitExceeded> push_csv_field(std::string& out, std::string_view text) {
  if (!csv_needs_quotes(text)) return append_csv_bytes(out, text);
  QUELT_RETURN_IF_ERROR(append_csv_bytes(out, "\""));
  std::size_t start = 0;
  while (true) {
    const std::size_t quote = text.find('"', start);
    const std::string_view piece =
        text.substr(start, quote == std::string_view::npos ? std::string_view::npos : quote - start);
    QUELT_RETURN_IF_ERROR(append_csv_bytes(out, piece));
    if (quote == std::string_view::npos) break;
    QUELT_RETURN_IF_ERROR(append_csv_bytes(out, "\"\""));
    start = quote + 1;
  }
  return append_csv_bytes(out, "\"");
}

std::expected<CsvArtifact, CsvArtifactError> write_csv_artifact(
    const OutputTable& table, std::span<const std::uint64_t> selection,
    const std::optional<std::string>& decimals, std::span<const RowRange> ranges) {
  if (!valid_output_selection(selection, table.columns.size(), false)) {
    return std::unexpected(InvalidSelection{});
  }
  CsvArtifact artifact;
  std::string& out = artifact.bytes;
  QUELT_RETURN_IF_ERROR(write_csv_header(out, table.columns, selection));
  if (!ranges.empty() && selection.size() > kColumnsLimit) {
    return std::unexpected(
        CsvLimit{LimitExceeded{kColumnsResource, kColumnsLimit, selection.size()}, false});
  }
  std::vector<bool> floats = csv_float_columns(table.columns, selection);
  const bool has_float = any_float_column(floats);
  CsvFloatForm form;
  form.decimals = &decimals;
  CsvRecordWriter writer(out, selection, std::move(floats), form);
  const auto read = [&table](std::uint64_t row, std::uint64_t column) {
    return read_output_cell(table, row, column);
  };
  artifact.chunk_ends.reserve(ranges.size());
  const std::uint64_t rows_total = total_range_rows(ranges);
  std::uint64_t rows_written = 0;
  for (const RowRange& range : ranges) {
    const std::uint64_t rows = range.end > range.start ? range.end - range.start : 0;
    if (std::optional<LimitExceeded> limit = check_table_budgets(selection.size(), rows)) {
      return std::unexpected(CsvLimit{std::move(*limit), false});
    }
    if (rows > 0 && has_float && !form.resolved) {
      QUELT_RETURN_IF_ERROR(resolve_csv_decimals(form, out));
    }
    QUELT_RETURN_IF_ERROR(writer.write_rows(read, range.start, range.start + rows));
    artifact.chunk_ends.push_back(out.size());
    if (rows_written == 0 && rows > 0) reserve_for_remaining_rows(out, rows, rows_total);
    rows_written += rows;
  }
  return artifact;
}

std::expected<std::string, CsvArtifactError> write_csv_rows(
    const RowTable& table, std::span<const std::uint64_t> selection,
    const std::optional<std::string>& decimals) {
  if (!valid_output_selection(selection, table.columns.size(), false)) {
    return std::unexpected(InvalidSelection{});
  }
  std::string out;
  QUELT_RETURN_IF_ERROR(write_csv_header(out, table.columns, selection));
  const std::uint64_t rows = table.rows.size();
  if (std::optional<LimitExceeded> limit = check_table_budgets(selection.size(), rows)) {
    return std::unexpected(CsvLimit{std::move(*limit), false});
  }
  std::vector<bool> floats = csv_float_columns(table.columns, selection);
  CsvFloatForm form;
  form.decimals = &decimals;
  if (rows > 0 && any_float_column(floats)) {
    QUELT_RETURN_IF_ERROR(resolve_csv_decimals(form, out));
  }
  CsvRecordWriter writer(out, selection, std::move(floats), form);
  const auto read = [&table](std::uint64_t row, std::uint64_t column) {
    return read_row_table_cell(table, row, column);
  };
  QUELT_RETURN_IF_ERROR(writer.write_rows(read, 0, rows));
  return out;
}

}  // namespace quelt

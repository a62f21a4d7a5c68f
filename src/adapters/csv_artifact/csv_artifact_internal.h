// What the files of the CSV writer share: the room left in the output, the
// float form and the column sources read from an output table.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/csv_artifact/csv_artifact.h"
#include "core/limit_exceeded.h"
#include "core/value/iso_date.h"

namespace quelt {

inline std::uint64_t csv_room_left(const std::string& out) {
  return out.size() >= kOutputBytesLimit ? 0 : kOutputBytesLimit - out.size();
}

CsvLimit csv_decimals_refusal();

// How float cells are written: shortest until the decimals are resolved,
// then with a fixed number of fraction digits when decimals were given.
struct CsvFloatForm {
  const std::optional<std::string>* decimals = nullptr;
  bool resolved = false;
  std::optional<std::uint64_t> digits;
  std::uint64_t narrowest = 0;  // bytes of the narrowest fixed text
};

std::expected<void, CsvLimit> resolve_csv_decimals(CsvFloatForm& form, const std::string& out);

// A selected column of an output table, read straight from its typed
// storage instead of cell by cell through the buffer's variant.
struct CsvColumnSource {
  const ColumnBuffer* buffer = nullptr;  // absent: every read is out of bounds
  BufferVariant variant = BufferVariant::AllMissing;
  std::uint64_t rows = 0;
  const std::uint64_t* validity = nullptr;
  const std::int64_t* ints = nullptr;
  const double* floats = nullptr;
  const CalendarDate* dates = nullptr;
  const DateTime* datetimes = nullptr;
  const column_storage::Text* text = nullptr;
  // The text store, held here so that the writer need not reach it through
  // the column for every cell.
  std::string_view text_store;
};

CsvColumnSource csv_column_source(const OutputTable& table, std::uint64_t position);

// The bytes of a date's or a date-time's ISO text; none for other columns.
constexpr std::uint64_t iso_text_bytes(BufferVariant variant) {
  if (variant == BufferVariant::Date) return kIsoDateBytes;
  if (variant == BufferVariant::DateTime) return kIsoDateTimeBytes;
  return 0;
}

// Room for the whole file at the bytes a row of these columns usually takes.
void reserve_csv_estimate(std::string& out, const std::vector<CsvColumnSource>& sources,
                          std::uint64_t rows);

}  // namespace quelt

// The selected columns of an output table as the writer reads them, and the
// room the whole file is estimated to take.
#include "adapters/csv_artifact/csv_artifact_internal.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace quelt {
namespace {

template <class Storage>
bool csv_validity_covers(const Storage& storage, std::uint64_t rows) {
  return storage.validity.size() >= rows;
}

}  // namespace

CsvColumnSource csv_column_source(const OutputTable& table, std::uint64_t position) {
  CsvColumnSource source;
  if (position >= table.buffers.size()) return source;
  const ColumnBuffer& buffer = table.buffers[position];
  source.buffer = &buffer;
  source.variant = buffer.variant();
  source.rows = buffer.rows();
  // A typed storage is read directly; anything else (booleans, mixed kinds,
  // a validity shorter than the values) goes through the cell reader.
  const auto typed = [&source](const auto& storage, const auto*& values) {
    if (!csv_validity_covers(storage, storage.values.size())) {
      source.variant = BufferVariant::Owned;
      return;
    }
    source.validity = storage.validity.words().data();
    values = storage.values.data();
  };
  if (const auto* ints = buffer.get_if<column_storage::IntValues>()) {
    typed(*ints, source.ints);
  } else if (const auto* floats = buffer.get_if<column_storage::FloatValues>()) {
    typed(*floats, source.floats);
  } else if (const auto* dates = buffer.get_if<column_storage::DateValues>()) {
    typed(*dates, source.dates);
  } else if (const auto* datetimes = buffer.get_if<column_storage::DateTimeValues>()) {
    typed(*datetimes, source.datetimes);
  } else if (const auto* text = buffer.get_if<column_storage::Text>()) {
    if (csv_validity_covers(*text, text->offsets.size())) {
      source.validity = text->validity.words().data();
      source.text = text;
      source.text_store = std::string_view(text->bytes);
    } else {
      source.variant = BufferVariant::Owned;
    }
  }
  return source;
}

// Room for the whole file at the bytes a row of these columns usually takes,
// so that a large output is allocated once; the first range corrects a
// wrong estimate.
void reserve_csv_estimate(std::string& out, const std::vector<CsvColumnSource>& sources,
                          std::uint64_t rows) {
  long double per_row = 0;
  for (const CsvColumnSource& source : sources) {
    per_row += 1;  // the separator or the line end
    switch (source.variant) {
      case BufferVariant::Int:
        per_row += 8;
        break;
      case BufferVariant::Float:
        per_row += 12;
        break;
      case BufferVariant::Date:
      case BufferVariant::DateTime:
        per_row += static_cast<long double>(iso_text_bytes(source.variant));
        break;
      case BufferVariant::Text:
        if (!source.text->offsets.empty()) {
          per_row += static_cast<long double>(source.text->bytes.size()) /
                     static_cast<long double>(source.text->offsets.size());
        }
        break;
      default:
        per_row += 8;
        break;
    }
  }
  const long double estimate = out.size() + per_row * static_cast<long double>(rows) * 1.05L;
  const auto wanted =
      static_cast<std::uint64_t>(std::min(estimate, static_cast<long double>(kOutputBytesLimit)));
  try {
    grow_output_buffer(out, static_cast<std::size_t>(wanted));
  } catch (const std::bad_alloc&) {
    // Left to the ordinary growth of the output.
  } catch (const std::length_error&) {
  }
}

}  // namespace quelt

#include "r/data_frame.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/arrow_bridge/arrow_bridge.h"
#include "adapters/public_table/public_table.h"
#include "core/column_table/columns.h"
#include "core/internal_error.h"
#include "r/callback_values.h"
#include "r/interrupt.h"
#include "r/large_vectors.h"

namespace quelt::r {
namespace {

enum class FrameColumnKind { Utf8, LargeUtf8, Int64, Float64, Date32, TimestampSeconds, List };

std::optional<FrameColumnKind> frame_column_kind(std::string_view format) {
  if (format == "u") return FrameColumnKind::Utf8;
  if (format == "U") return FrameColumnKind::LargeUtf8;
  if (format == "l") return FrameColumnKind::Int64;
  if (format == "g") return FrameColumnKind::Float64;
  if (format == "tdD") return FrameColumnKind::Date32;
  if (format == "tss:") return FrameColumnKind::TimestampSeconds;
  if (format == "+l") return FrameColumnKind::List;
  return std::nullopt;
}

// Entries [start, end) of one array.
struct ArraySlice {
  const ArrowArrayData* array;
  std::int64_t start;
  std::int64_t end;
};

bool present(const ArrowArrayData& array, std::int64_t entry) {
  if (array.buffers.empty() || array.buffers[0].empty()) return true;
  return (array.buffers[0][static_cast<std::size_t>(entry >> 3)] >> (entry & 7)) & 1;
}

template <class T>
T value_at(std::span<const std::uint8_t> buffer, std::int64_t entry) {
  T value;
  std::memcpy(&value, buffer.data() + static_cast<std::size_t>(entry) * sizeof(T), sizeof(T));
  return value;
}

// The buffers a well-formed array of the kind holds, each long enough for
// its entries.
bool array_matches(FrameColumnKind kind, const ArrowArrayData& array) {
  const auto length = static_cast<std::size_t>(array.length);
  auto bitmap_fits = [&] {
    return array.buffers[0].empty() || array.buffers[0].size() * 8 >= length;
  };
  switch (kind) {
    case FrameColumnKind::Utf8:
    case FrameColumnKind::LargeUtf8: {
      const std::size_t width = kind == FrameColumnKind::Utf8 ? 4 : 8;
      if (array.buffers.size() != 3 || !bitmap_fits()) return false;
      if (array.buffers[1].size() < (length + 1) * width) return false;
      const std::int64_t last = width == 4 ? value_at<std::int32_t>(array.buffers[1], array.length)
                                           : value_at<std::int64_t>(array.buffers[1], array.length);
      return last >= 0 && static_cast<std::uint64_t>(last) <= array.buffers[2].size();
    }
    case FrameColumnKind::Int64:
    case FrameColumnKind::Float64:
    case FrameColumnKind::TimestampSeconds:
      return array.buffers.size() == 2 && bitmap_fits() && array.buffers[1].size() >= length * 8;
    case FrameColumnKind::Date32:
      return array.buffers.size() == 2 && bitmap_fits() && array.buffers[1].size() >= length * 4;
    case FrameColumnKind::List: {
      if (array.buffers.size() != 2 || array.children.size() != 1 || !bitmap_fits()) return false;
      if (array.buffers[1].size() < (length + 1) * 4) return false;
      const auto last = value_at<std::int32_t>(array.buffers[1], array.length);
      return last >= 0 && last <= array.children[0]->length;
    }
  }
  return false;
}

// Entries converted between two questions whether the user interrupted the
// call: making R's strings is slow enough for a large column to take
// seconds.
constexpr std::uint64_t kInterruptPollEntries = 16'384;
constexpr std::string_view kInterruptedText = "the conversion was interrupted";

// The lookups of a text column's texts, window after window, that show
// whether remembering its texts pays: a text found saves R's own lookup,
// which misses the cache in R's table of all its strings, while a lookup
// here is a few loads from a small table. It pays while a sixteenth of the
// window's texts are found, as in a column whose values half repeat.
constexpr std::uint64_t kDistinctSample = 4096;
constexpr std::uint64_t kRememberedHits = kDistinctSample / 16;

// The CHARSXPs of the texts a column converted last, one per slot, found by
// a slot index from the text's length and three of its bytes: cheaper than
// hashing every text, and a text that loses its slot is only made again.
class RecentTexts {
 public:
  SEXP find(std::string_view text) const {
    const Slot& slot = slots_[slot_of(text)];
    return slot.element != nullptr && slot.text == text ? slot.element : nullptr;
  }
  void keep(std::string_view text, SEXP element) { slots_[slot_of(text)] = Slot{text, element}; }

 private:
  static constexpr std::size_t kSlots = 1024;
  // Never empty: empty texts are answered before the lookup.
  static std::size_t slot_of(std::string_view text) {
    const auto byte = [text](std::size_t at) {
      return static_cast<std::size_t>(static_cast<unsigned char>(text[at]));
    };
    return (text.size() * 131 + byte(0) * 31 + byte(text.size() / 2) * 7 + byte(text.size() - 1)) %
           kSlots;
  }
  struct Slot {
    std::string_view text;
    SEXP element = nullptr;
  };
  std::array<Slot, kSlots> slots_{};
};

class ColumnConverter {
 public:
  // The R vector of the slices' entries, in order, or the failure text.
  std::expected<SEXP, std::string> convert(const ArrowDataType& type,
                                           const std::vector<ArraySlice>& slices,
                                           std::int64_t rows) {
    const auto kind = frame_column_kind(type.format);
    if (!kind) {
      return std::unexpected("unsupported Arrow column type " +
                             arrow_type_written_form(type.format));
    }
    for (const ArraySlice& slice : slices) {
      if (!array_matches(*kind, *slice.array)) {
        return std::unexpected("Arrow array does not match its " +
                               arrow_type_written_form(type.format) + " field");
      }
    }
    switch (*kind) {
      case FrameColumnKind::Utf8:
        return texts<std::int32_t>(slices, rows);
      case FrameColumnKind::LargeUtf8:
        return texts<std::int64_t>(slices, rows);
      case FrameColumnKind::Int64:
      case FrameColumnKind::TimestampSeconds:
        return integers(slices, rows, *kind == FrameColumnKind::TimestampSeconds);
      case FrameColumnKind::Float64:
        return doubles(slices, rows);
      case FrameColumnKind::Date32:
        return dates(slices, rows);
      case FrameColumnKind::List:
        QUELT_CHECK(type.children.size() == 1, "a list type has one child field");
        return lists(type.children[0].type, slices, rows);
    }
    internal_error("a data-frame column kind is one of seven");
  }

 private:
  template <class Offset>
  std::expected<SEXP, std::string> texts(const std::vector<ArraySlice>& slices,
                                         std::int64_t rows) {
    return texts_of(rows, [&](auto&& put) {
      R_xlen_t row = 0;
      for (const ArraySlice& slice : slices) {
        const ArrowArrayData& array = *slice.array;
        const auto* bytes = reinterpret_cast<const char*>(array.buffers[2].data());
        for (std::int64_t entry = slice.start; entry < slice.end; ++entry, ++row) {
          if (!present(array, entry)) {
            put(row, std::nullopt);
            continue;
          }
          const auto begin = static_cast<std::size_t>(value_at<Offset>(array.buffers[1], entry));
          const auto end = static_cast<std::size_t>(value_at<Offset>(array.buffers[1], entry + 1));
          if (!put(row, std::string_view(bytes + begin, end - begin))) return;
        }
      }
    });
  }

 public:
  // The entries of a text column as the table holds them.
  std::expected<SEXP, std::string> texts_of_column(const Text& text, std::int64_t rows) {
    return texts_of(rows, [&](auto&& put) {
      const std::span<const std::uint64_t> words = text.validity.words();
      const std::uint64_t* offsets = text.offsets.data();
      const char* bytes = text.bytes.data();
      for (std::int64_t row = 0; row < rows; ++row) {
        const auto entry = static_cast<std::uint64_t>(row);
        if (!words.empty() && ((words[entry / 64] >> (entry % 64)) & 1) == 0) {
          put(row, std::nullopt);
          continue;
        }
        const std::string_view cell(bytes + offsets[entry], offsets[entry + 1] - offsets[entry]);
        if (!put(row, cell)) return;
      }
    });
  }

  // The entries of a text column held as runs: the run's text is looked up
  // once and set over its rows.
  std::expected<SEXP, std::string> texts_of_runs(const Text& values,
                                                 std::span<const std::uint64_t> ends,
                                                 std::int64_t rows) {
    QUELT_CHECK(ends.empty() ? rows == 0 : ends.back() == static_cast<std::uint64_t>(rows),
                "a text column's runs cover its rows");
    return texts_of(rows, [&](auto&& put) {
      std::uint64_t first = 0;
      for (std::uint64_t run = 0; run < ends.size(); ++run) {
        const auto row = static_cast<R_xlen_t>(first);
        const auto count = static_cast<R_xlen_t>(ends[run] - first);
        first = ends[run];
        if (!put(row, text_cell_at(values, run), count)) return;
      }
    });
  }

 private:
  // The character vector of `rows` entries that `entries(put)` hands over
  // in order through put(row, text or none for NA), which answers false
  // once the conversion has failed.
  template <class Entries>
  std::expected<SEXP, std::string> texts_of(std::int64_t rows, Entries&& entries) {
    std::string failure;
    // One CHARSXP per distinct text of the column; the vector protects them.
    // R keeps one CHARSXP per text itself: the recent texts only save R's
    // lookup for repeated texts, and are left unasked once a sample shows
    // that the column's texts mostly differ.
    auto seen = std::make_unique<RecentTexts>();
    bool remember = true;
    std::uint64_t lookups = 0;
    std::uint64_t hits = 0;
    Preserved held(alloc_large_vector(STRSXP, rows));
    SEXP vector = r_call([&]() -> SEXP {
      SEXP out = held.get();
      SEXP* const cells = const_cast<SEXP*>(STRING_PTR_RO(out));
      SEXP previous = nullptr;
      std::string_view previous_text;
      // Every element but a new one is written without R's write barrier:
      // NA, the blank string and the CHARSXPs the vector already holds
      // change no generation R's collector keeps apart. A new CHARSXP goes
      // in through SET_STRING_ELT once; its copies follow it unguarded.
      const auto set = [cells](R_xlen_t row, R_xlen_t count, SEXP element) {
        std::fill(cells + row, cells + row + count, element);
      };
      const auto set_new = [out, cells](R_xlen_t row, R_xlen_t count, SEXP element) {
        SET_STRING_ELT(out, row, element);
        std::fill(cells + row + 1, cells + row + count, element);
      };
      // Sets rows [row, row + count) to the cell.
      std::uint64_t unpolled = kInterruptPollEntries;
      const auto put = [&](R_xlen_t row, std::optional<std::string_view> cell,
                           R_xlen_t count = 1) -> bool {
        if (--unpolled == 0) {
          unpolled = kInterruptPollEntries;
          if (poll_interrupt_in_call()) {
            failure = kInterruptedText;
            return false;
          }
        }
        if (!cell) {
          set(row, count, NA_STRING);
          return true;
        }
        const std::string_view text = *cell;
        if (text.empty()) {
          set(row, count, R_BlankString);
          return true;
        }
        // Sorted clinical tables repeat a text over runs of rows.
        if (previous != nullptr && text == previous_text) {
          set(row, count, previous);
          return true;
        }
        if (remember) {
          SEXP known = seen->find(text);
          hits += known != nullptr ? 1 : 0;
          // Each window of lookups decides afresh: a column whose first
          // texts repeat may go on with texts that mostly differ.
          if (++lookups == kDistinctSample) {
            if (hits < kRememberedHits) {
              remember = false;
            }
            lookups = 0;
            hits = 0;
          }
          if (known != nullptr) {
            set(row, count, known);
            previous = known;
            previous_text = text;
            return true;
          }
        }
        if (std::memchr(text.data(), 0, text.size()) != nullptr) {
          failure = "text containing NUL cannot be held by an R character vector";
          return false;
        }
        if (text.size() > static_cast<std::size_t>(INT_MAX)) {
          failure = "text longer than 2^31 - 1 bytes cannot be held by an R string";
          return false;
        }
        SEXP element = Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_UTF8);
        set_new(row, count, element);
        if (remember) seen->keep(text, element);
        previous = element;
        previous_text = text;
        return true;
      };
      entries(put);
      return failure.empty() ? out : R_NilValue;
    });
    if (!failure.empty()) return std::unexpected(failure);
    static_cast<void>(held.release());
    return vector;
  }

  // A double vector of `rows` values written slice by slice: `fill` writes
  // one slice's values into `values` from `row` on, moving `row` past them,
  // or gives the message that refuses the column.
  template <typename Fill>
  static std::expected<SEXP, std::string> reals(const std::vector<ArraySlice>& slices,
                                                std::int64_t rows, const Fill& fill) {
    SEXP out = alloc_large_vector(REALSXP, rows);
    double* values = REAL(out);
    std::int64_t row = 0;
    for (const ArraySlice& slice : slices) {
      std::optional<std::string> refusal = fill(*slice.array, slice, values, row);
      if (refusal) return std::unexpected(std::move(*refusal));
    }
    return out;
  }

  std::expected<SEXP, std::string> integers(const std::vector<ArraySlice>& slices,
                                            std::int64_t rows, bool datetime) {
    std::expected<SEXP, std::string> out =
        reals(slices, rows,
              [](const ArrowArrayData& array, const ArraySlice& slice, double* values,
                 std::int64_t& row) -> std::optional<std::string> {
                for (std::int64_t entry = slice.start; entry < slice.end; ++entry, ++row) {
                  if (!present(array, entry)) {
                    values[row] = NA_REAL;
                    continue;
                  }
                  const auto value = value_at<std::int64_t>(array.buffers[1], entry);
                  if (value > kLargestExactDouble || value < -kLargestExactDouble) {
                    return integer_beyond_double_message(value);
                  }
                  values[row] = static_cast<double>(value);
                }
                return std::nullopt;
              });
    if (!out || !datetime) return out;
    Preserved held(*out);
    set_utc_datetime_class(*out);
    return held.release();
  }

  std::expected<SEXP, std::string> doubles(const std::vector<ArraySlice>& slices,
                                           std::int64_t rows) {
    return reals(slices, rows,
                 [](const ArrowArrayData& array, const ArraySlice& slice, double* values,
                    std::int64_t& row) -> std::optional<std::string> {
                   const bool all_present = array.buffers[0].empty();
                   if (all_present) {
                     // An empty slice may have no value buffer at all.
                     if (slice.end > slice.start) {
                       std::memcpy(values + row, array.buffers[1].data() + slice.start * 8,
                                   static_cast<std::size_t>(slice.end - slice.start) * 8);
                     }
                     row += slice.end - slice.start;
                     return std::nullopt;
                   }
                   for (std::int64_t entry = slice.start; entry < slice.end; ++entry, ++row) {
                     values[row] = present(array, entry) ? value_at<double>(array.buffers[1], entry)
                                                         : NA_REAL;
                   }
                   return std::nullopt;
                 });
  }

  std::expected<SEXP, std::string> dates(const std::vector<ArraySlice>& slices,
                                         std::int64_t rows) {
    std::expected<SEXP, std::string> out = reals(
        slices, rows,
        [](const ArrowArrayData& array, const ArraySlice& slice, double* values,
           std::int64_t& row) -> std::optional<std::string> {
          for (std::int64_t entry = slice.start; entry < slice.end; ++entry, ++row) {
            values[row] = present(array, entry)
                              ? static_cast<double>(value_at<std::int32_t>(array.buffers[1], entry))
                              : NA_REAL;
          }
          return std::nullopt;
        });
    if (!out) return out;
    Preserved held(*out);
    set_date_class(*out);
    return held.release();
  }

  std::expected<SEXP, std::string> lists(const ArrowDataType& item_type,
                                         const std::vector<ArraySlice>& slices,
                                         std::int64_t rows) {
    Preserved out(alloc_vector(VECSXP, rows));
    std::int64_t row = 0;
    for (const ArraySlice& slice : slices) {
      const ArrowArrayData& array = *slice.array;
      for (std::int64_t entry = slice.start; entry < slice.end; ++entry, ++row) {
        if (!present(array, entry)) continue;  // the list's slot stays NULL
        const auto begin = value_at<std::int32_t>(array.buffers[1], entry);
        const auto end = value_at<std::int32_t>(array.buffers[1], entry + 1);
        if (end < begin) {
          return std::unexpected("Arrow array does not match its " +
                                 arrow_type_written_form("+l") + " field");
        }
        std::vector<ArraySlice> items{ArraySlice{array.children[0].get(), begin, end}};
        auto cell = convert(item_type, items, end - begin);
        if (!cell) return cell;
        SET_VECTOR_ELT(out.get(), row, *cell);
      }
    }
    return out.release();
  }
};

}  // namespace

std::string arrow_type_written_form(std::string_view format) {
  static constexpr std::pair<std::string_view, std::string_view> kForms[] = {
      {"n", "Null"},        {"b", "Boolean"},     {"c", "Int8"},         {"C", "UInt8"},
      {"s", "Int16"},       {"S", "UInt16"},      {"i", "Int32"},        {"I", "UInt32"},
      {"l", "Int64"},       {"L", "UInt64"},      {"e", "Float16"},      {"f", "Float32"},
      {"g", "Float64"},     {"z", "Binary"},      {"Z", "LargeBinary"},  {"u", "Utf8"},
      {"U", "LargeUtf8"},   {"vu", "Utf8View"},   {"vz", "BinaryView"},  {"tdD", "Date32"},
      {"tdm", "Date64"},    {"+l", "List"},       {"+L", "LargeList"},   {"+s", "Struct"},
      {"+m", "Map"},        {"tss:", "Timestamp(Second, None)"},
      {"tsm:", "Timestamp(Millisecond, None)"},   {"tsu:", "Timestamp(Microsecond, None)"},
      {"tsn:", "Timestamp(Nanosecond, None)"},
  };
  for (const auto& [code, form] : kForms) {
    if (code == format) return std::string(form);
  }
  return std::string(format);
}

namespace {

// The data frame of `rows` rows whose column `field` is column_of(field),
// named fields[field].name.
// The columns are made in `order` when one is given (a permutation of the
// fields), else first to last.
template <class Fields, class ColumnOf>
std::expected<SEXP, std::string> data_frame_of(const Fields& fields, std::int64_t rows,
                                               ColumnOf&& column_of,
                                               std::span<const std::size_t> order = {}) {
  if (rows > INT_MAX) return std::unexpected("R data frames hold at most 2^31 - 1 rows");
  QUELT_CHECK(order.empty() || order.size() == fields.size(),
              "a data frame's column order names every column");
  const auto column_count = static_cast<R_xlen_t>(fields.size());
  Preserved frame(alloc_vector(VECSXP, column_count));
  Preserved names(alloc_vector(STRSXP, column_count));
  for (std::size_t field = 0; field < fields.size(); ++field) {
    const std::string_view name = fields[field].name;
    if (name.find('\0') != std::string_view::npos) {
      return std::unexpected("a name containing NUL cannot be held by an R character vector");
    }
    SET_STRING_ELT(names.get(), static_cast<R_xlen_t>(field), utf8_char(name));
  }
  for (std::size_t made = 0; made < fields.size(); ++made) {
    if (made > 0 && poll_interrupt_in_call()) return std::unexpected(std::string(kInterruptedText));
    const std::size_t field = order.empty() ? made : order[made];
    QUELT_CHECK_LT(field, fields.size(), "a data frame's column order names its columns");
    QUELT_CHECK(VECTOR_ELT(frame.get(), static_cast<R_xlen_t>(field)) == R_NilValue,
                "a data frame's column order names each column once");
    std::expected<SEXP, std::string> column = column_of(field);
    if (!column) return std::unexpected(std::move(column).error());
    SET_VECTOR_ELT(frame.get(), static_cast<R_xlen_t>(field), *column);
  }
  r_call([&] {
    SEXP out = frame.get();
    Rf_setAttrib(out, R_NamesSymbol, names.get());
    Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("data.frame"));
    SEXP row_names;
    if (rows == 0) {
      row_names = PROTECT(Rf_allocVector(INTSXP, 0));
    } else {
      row_names = PROTECT(Rf_allocVector(INTSXP, 2));
      INTEGER(row_names)[0] = NA_INTEGER;
      INTEGER(row_names)[1] = -static_cast<int>(rows);
    }
    Rf_setAttrib(out, R_RowNamesSymbol, row_names);
    UNPROTECT(1);
  });
  return frame.release();
}

}  // namespace

std::expected<SEXP, std::string> arrow_view_to_data_frame(const ArrowView& view) {
  const ArrowSchemaFields& fields = *view.schema;
  std::int64_t rows = 0;
  for (const ArrowRecordBatch& batch : view.batches) rows += batch.length;
  ColumnConverter converter;
  return data_frame_of(fields, rows, [&](std::size_t field) -> std::expected<SEXP, std::string> {
    std::vector<ArraySlice> slices;
    slices.reserve(view.batches.size());
    for (const ArrowRecordBatch& batch : view.batches) {
      QUELT_CHECK_LT(field, batch.columns.size(), "a record batch has an array per field");
      slices.push_back(ArraySlice{batch.columns[field].get(), 0, batch.length});
      if (batch.columns[field]->length != batch.length) {
        return std::unexpected("Arrow array does not match its " +
                               arrow_type_written_form(fields[field].type.format) + " field");
      }
    }
    return converter.convert(fields[field].type, slices, rows);
  });
}

namespace {

// The R vector of one column of a table of `table_rows` rows. Text columns
// are read as the table holds them, without the Arrow view's offsets rebased
// per batch; the other columns through one Arrow array each.
std::expected<SEXP, std::string> column_vector(ColumnConverter& converter, const ArrowDataType& type,
                                               const PublicColumn& column,
                                               std::uint64_t table_rows) {
  const auto rows = static_cast<std::int64_t>(
      std::min<std::uint64_t>(table_rows, std::numeric_limits<std::int64_t>::max()));
  if (column.kind() == PublicColumn::Kind::Str) return converter.texts_of_column(column.text(), rows);
  const SharedArrowArray array = column_to_arrow_array(column, 0, table_rows);
  return converter.convert(type, {ArraySlice{array.get(), 0, rows}}, rows);
}

std::int64_t frame_rows(const PublicTable& table) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(table.rows(), std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

std::expected<SEXP, std::string> table_to_data_frame(const PublicTable& table) {
  const ArrowSchemaFields fields = arrow_fields_of_table(table);
  ColumnConverter converter;
  return data_frame_of(fields, frame_rows(table), [&](std::size_t field) {
    return column_vector(converter, fields[field].type, table.columns()[field], table.rows());
  });
}

std::expected<SEXP, std::string> columns_to_data_frame(
    std::span<const std::string_view> names, std::int64_t rows,
    const std::function<std::expected<SEXP, std::string>(std::size_t)>& column_of,
    std::span<const std::size_t> order) {
  struct Named {
    std::string_view name;
  };
  std::vector<Named> fields;
  fields.reserve(names.size());
  for (const std::string_view name : names) fields.push_back(Named{name});
  return data_frame_of(fields, rows, column_of, order);
}

std::expected<SEXP, std::string> text_runs_to_vector(const Text& values,
                                                     std::span<const std::uint64_t> ends,
                                                     std::int64_t rows) {
  ColumnConverter converter;
  return converter.texts_of_runs(values, ends, rows);
}

std::expected<SEXP, std::string> public_column_to_vector(const PublicColumn& column,
                                                         std::uint64_t rows) {
  ColumnConverter converter;
  return column_vector(converter, arrow_type_of_column(column), column, rows);
}

std::expected<SEXP, std::string> owned_table_to_data_frame(PublicTable table) {
  const ArrowSchemaFields fields = arrow_fields_of_table(table);
  const std::int64_t rows = frame_rows(table);
  const std::uint64_t table_rows = table.rows();
  std::vector<PublicColumn> columns = std::move(table).take_columns();
  ColumnConverter converter;
  return data_frame_of(fields, rows, [&](std::size_t field) {
    // The column's storage goes once R holds its vector.
    const PublicColumn column = std::move(columns[field]);
    return column_vector(converter, fields[field].type, column, table_rows);
  });
}

}  // namespace quelt::r

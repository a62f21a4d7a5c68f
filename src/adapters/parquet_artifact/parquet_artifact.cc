/*
 * Writes tables as uncompressed Parquet files built wholly in memory. ParquetFileBuilder gathers
 * levels and values for each column until a row group is full, then encodes one data page per
 * column into the output and records where it went; those records become the footer at the end.
 * Rows come either column by column from typed buffers or cell by cell through a read callback,
 * and both paths fill the same column buffers. The builder needs start first, then rows, then
 * finish, and it is abandoned after the first error.
 */
#include "adapters/parquet_artifact/parquet_artifact.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <utility>

#include "adapters/parquet_artifact/encode/definition_levels.h"
#include "adapters/parquet_artifact/encode/thrift_compact.h"
#include "core/result.h"
#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/value/epoch.h"

namespace quelt {
namespace {

// Codes of the Parquet format's enumerations.
enum class ParquetPhysicalType : std::int32_t { Int32 = 1, Int64 = 2, Double = 5, ByteArray = 6 };
enum class ParquetConvertedType : std::int32_t { Utf8 = 0, Date = 6, TimestampMicros = 10 };
constexpr std::int32_t kParquetRepetitionOptional = 1;
constexpr std::int32_t kParquetEncodingPlain = 0;
constexpr std::int32_t kParquetEncodingRle = 3;
constexpr std::int32_t kParquetPageTypeData = 0;
constexpr std::int32_t kParquetCodecUncompressed = 0;
constexpr std::string_view kParquetMagic = "PAR1";

// Date-times share Int64 with integers, and dates are stored as Int32; what sets them apart for a
// reader is the annotation added by encode_schema_element.
ParquetPhysicalType parquet_physical_type(ColumnType type) {
  switch (type) {
    case ColumnType::Str:
      return ParquetPhysicalType::ByteArray;
    case ColumnType::Int:
    case ColumnType::DateTime:
      return ParquetPhysicalType::Int64;
    case ColumnType::Float:
      return ParquetPhysicalType::Double;
    case ColumnType::Date:
      return ParquetPhysicalType::Int32;
  }
  return ParquetPhysicalType::ByteArray;
}

template <class T>
void append_little_endian(std::string& out, T value) {
  // The value's bytes are copied as they lie in memory, which is the file's byte order only on a
  // little-endian host.
  static_assert(std::endian::native == std::endian::little, "little-endian hosts only");
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

LimitExceeded parquet_output_refusal(std::uint64_t length, std::uint64_t added) {
  std::uint64_t reached = 0;
  std::optional<std::uint64_t> actual;
  // When the sum does not fit 64 bits, the refusal carries no actual size instead of a wrapped
  // one.
  if (!__builtin_add_overflow(length, added, &reached)) actual = reached;
  return LimitExceeded{kOutputBytesResource, kOutputBytesLimit, actual};
}

std::expected<void, LimitExceeded> check_parquet_room(const std::string& out, std::uint64_t added) {
  // The room is taken as zero once the limit is reached, so the subtraction cannot wrap. Callers
  // ask before they append, which keeps a refused piece out of the output entirely.
  const std::uint64_t room = out.size() >= kOutputBytesLimit ? 0 : kOutputBytesLimit - out.size();
  if (added > room) return std::unexpected(parquet_output_refusal(out.size(), added));
  return {};
}

// The stored forms of dates (days since 1970-01-01) and date-times
// (microseconds since 1970-01-01T00:00:00); nothing when the microseconds
// do not fit 64 bits.
std::int32_t parquet_date_days(const CalendarDate& date) {
  // Midnight is a whole number of days from the epoch, so the division is exact on both sides of
  // it: 1970-01-02 gives 1 and 1969-12-31 gives -1.
  return static_cast<std::int32_t>(unix_seconds_from_datetime(DateTime{date, 0, 0, 0}) /
                                   kSecondsPerDay);
}

std::optional<std::int64_t> parquet_timestamp_micros(const DateTime& datetime) {
  std::int64_t micros = 0;
  // One second after the epoch becomes 1,000,000. The checked multiplication matters because
  // far-off years can exceed the range of 64-bit microseconds.
  if (__builtin_mul_overflow(unix_seconds_from_datetime(datetime), std::int64_t{1'000'000},
                             &micros)) {
    return std::nullopt;
  }
  return micros;
}

// What one column has gathered for the open row group. Levels hold an entry for every row and
// values only for present ones, so the two lengths are not proportional: an Int column with rows
// 7, missing, 9 has levels 1, 0, 1 and 16 bytes of values. Name and type outlive the group; the
// two strings are cleared after each page.
struct ParquetColumnBytes {
  std::string name;
  ColumnType type = ColumnType::Str;
  std::string levels;  // one byte per row of the open row group
  std::string values;  // PLAIN bytes of the present cells
};

// Where a column's single page lies in the file. The offset points at the page header, the length
// covers header and body together, and the level count includes missing cells.
struct ParquetChunkRecord {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t level_count = 0;
};

// Chunks stand in the order of the builder's columns, so encode_row_group can pair the two by
// index.
struct ParquetRowGroupRecord {
  std::vector<ParquetChunkRecord> chunks;
  std::uint64_t rows = 0;
};

// Builds one file. Each row must reach every column before it is closed, either through
// append_parquet_cell and end_row or through append_table_rows and end_rows; the two ways may
// alternate between rows. A full group is flushed by the closing call, so fewer than
// kParquetRowGroupRows rows are open whenever a new row begins.
class ParquetFileBuilder {
 public:
  ParquetFileBuilder(const std::vector<OutputColumn>& columns,
                     std::span<const std::uint64_t> selection) {
    columns_.reserve(selection.size());
    for (const std::uint64_t position : selection) {
      ParquetColumnBytes column;
      // Positions are used unchecked here; both writers validate the selection before they
      // construct a builder.
      column.name = columns[position].name;
      column.type = columns[position].type;
      column.levels.reserve(kParquetRowGroupRows);
      columns_.push_back(std::move(column));
    }
    typed_values_before_.resize(columns_.size());
  }

  std::expected<void, ParquetArtifactError> start() {
    QUELT_RETURN_IF_ERROR(check_parquet_room(out_, kParquetMagic.size()));
    out_.append(kParquetMagic);
    return {};
  }

  // Adds one cell to the open row. The cell must hold exactly the column's type: an integer in a
  // Float column is refused, not converted. The level is pushed only after the value has been
  // accepted, so a refused cell leaves both strings of its column as they were.
  std::expected<void, ParquetArtifactError> append_parquet_cell(std::size_t column_idx,
                                                                const CellRef& cell) {
    ParquetColumnBytes& column = columns_[column_idx];
    if (cell_kind(cell) == CellKind::Missing) {
      column.levels.push_back(0);
      return {};
    }
    const std::uint64_t before = column.values.size();
    switch (column.type) {
      case ColumnType::Str: {
        const auto* text = std::get_if<std::string_view>(&cell);
        // The length prefix has four bytes, so a longer text could not be described. The text
        // "abc" is stored as 03 00 00 00 and its three bytes, seven in all.
        if (text == nullptr || text->size() > 0xFFFF'FFFFu)
          return std::unexpected(CellTypeMismatch{});
        // Refuses before the text is copied, counting only values so far, the prefix and the text.
        // encode_parquet_page repeats the test with the levels included.
        if (std::optional<LimitExceeded> refusal =
                parquet_page_size_refusal(before + 4 + text->size())) {
          return std::unexpected(std::move(*refusal));
        }
        append_little_endian(column.values, static_cast<std::uint32_t>(text->size()));
        column.values.append(*text);
        break;
      }
      case ColumnType::Int: {
        const auto* value = std::get_if<std::int64_t>(&cell);
        if (value == nullptr) return std::unexpected(CellTypeMismatch{});
        append_little_endian(column.values, *value);
        break;
      }
      case ColumnType::Float: {
        const auto* value = std::get_if<double>(&cell);
        if (value == nullptr) return std::unexpected(CellTypeMismatch{});
        append_little_endian(column.values, *value);
        break;
      }
      case ColumnType::Date: {
        const auto* date = std::get_if<CalendarDate>(&cell);
        if (date == nullptr) return std::unexpected(CellTypeMismatch{});
        append_little_endian(column.values, parquet_date_days(*date));
        break;
      }
      case ColumnType::DateTime: {
        const auto* datetime = std::get_if<DateTime>(&cell);
        if (datetime == nullptr) return std::unexpected(CellTypeMismatch{});
        const std::optional<std::int64_t> micros = parquet_timestamp_micros(*datetime);
        // A date-time outside the microsecond range is reported the same way as a cell of the
        // wrong type.
        if (!micros) return std::unexpected(CellTypeMismatch{});
        append_little_endian(column.values, *micros);
        break;
      }
    }
    column.levels.push_back(1);
    return {};
  }

  std::uint64_t open_rows() const { return open_rows_; }

  // Rows [start, start + count) of the selected columns, which stay within
  // the open row group, appended column by column straight from typed
  // storage. False, with nothing appended, when a column cannot be taken
  // that way (another storage than its type's, rows it does not hold, a
  // cell the format refuses): the caller then writes the rows cell by cell,
  // which reports the same refusal as ever.
  bool append_table_rows(const OutputTable& table, std::span<const std::uint64_t> selection,
                         std::uint64_t start, std::uint64_t count) {
    // Comparing against the rows left avoids a wrapping sum, and once this holds, start + count in
    // the helpers cannot wrap either.
    if (start > table.rows || count > table.rows - start) return false;
    for (std::size_t column_idx = 0; column_idx < columns_.size(); ++column_idx) {
      ParquetColumnBytes& column = columns_[column_idx];
      const std::size_t levels_before = column.levels.size();
      const std::size_t values_before = column.values.size();
      const std::uint64_t position = selection[column_idx];
      if (position >= table.buffers.size() ||
          !append_typed_column(column, table.buffers[position], start, count)) {
        // The failing column may have taken some of the rows, so it is cut back to its lengths on
        // entry. Earlier columns took all `count` levels, but their value bytes vary with missing
        // cells and text lengths, hence the recorded lengths. After three rows of which one is
        // missing, an Int column gives back 3 levels and 16 value bytes.
        column.levels.resize(levels_before);
        column.values.resize(values_before);
        for (std::size_t earlier = 0; earlier < column_idx; ++earlier) {
          columns_[earlier].levels.resize(columns_[earlier].levels.size() - count);
          columns_[earlier].values.resize(typed_values_before_[earlier]);
        }
        return false;
      }
      // Set only once the column has succeeded. The undo loop reads just the columns before the
      // failing one, so entries left from an earlier call are not used.
      typed_values_before_[column_idx] = values_before;
    }
    return true;
  }

  // Closes `count` rows appended by append_table_rows.
  std::expected<void, ParquetArtifactError> end_rows(std::uint64_t count) {
    // The test below is for equality, so `count` must not reach past the end of the open group; a
    // larger one would step over the limit without a flush. write_parquet_table_range cuts its
    // counts accordingly.
    open_rows_ += count;
    if (open_rows_ == kParquetRowGroupRows) return flush_parquet_row_group();
    return {};
  }

  // Called after each row: a full row group is flushed.
  std::expected<void, ParquetArtifactError> end_row() {
    ++open_rows_;
    if (open_rows_ == kParquetRowGroupRows) return flush_parquet_row_group();
    return {};
  }

  // Turns the open rows into one page per column and a record for the footer. If a page is refused
  // midway, earlier columns are already written and cleared while open_rows_ still stands, so the
  // builder cannot be carried on from there.
  std::expected<void, ParquetArtifactError> flush_parquet_row_group() {
    // Tested before any page is encoded, so a refused group adds nothing to the output.
    if (row_groups_.size() >= kMaxParquetRowGroups) return std::unexpected(TooManyRowGroups{});
    ParquetRowGroupRecord group;
    group.rows = open_rows_;
    group.chunks.reserve(columns_.size());
    for (ParquetColumnBytes& column : columns_) {
      QUELT_ASSIGN_OR_RETURN(const ParquetChunkRecord chunk, encode_parquet_page(column));
      group.chunks.push_back(chunk);
      column.levels.clear();
      column.values.clear();
    }
    row_groups_.push_back(std::move(group));
    open_rows_ = 0;
    return {};
  }

  // Flushes the open row group and appends the footer.
  std::expected<std::string, ParquetArtifactError> finish(std::uint64_t total_rows) && {
    // A group that was just filled has already been flushed, so this writes only a partial last
    // one. With no rows at all, the file has no row group and consists of the leading magic and
    // the footer.
    if (open_rows_ > 0) QUELT_RETURN_IF_ERROR(flush_parquet_row_group());
    std::string footer = encode_parquet_footer(total_rows);
    // Taken before the trailer is appended, because the stored length counts the metadata alone. A
    // reader starts from the end of the file: the magic, the four length bytes before it, then the
    // metadata.
    const std::uint64_t footer_length = footer.size();
    append_little_endian(footer, static_cast<std::uint32_t>(footer_length));
    footer.append(kParquetMagic);
    QUELT_RETURN_IF_ERROR(check_parquet_room(out_, footer.size()));
    out_.append(footer);
    return std::move(out_);
  }

  // Counts what has been flushed; rows of the open group are not in it until their pages are
  // written.
  std::uint64_t length() const { return out_.size(); }
  void reserve_hint(std::uint64_t rows_written, std::uint64_t rows_total) {
    reserve_for_remaining_rows(out_, rows_written, rows_total);
  }

 private:
  static bool parquet_row_present(const BitList& validity, std::uint64_t row) {
    return word_bit(validity.words(), row);
  }

  // Fixed-width values of a typed storage, converted by `convert` (which
  // may refuse a value), appended for the present rows.
  template <class Storage, class Convert>
  static bool append_fixed_values(ParquetColumnBytes& column, const Storage& storage,
                                  std::uint64_t start, std::uint64_t count,
                                  const Convert& convert) {
    // Values and validity must both reach the last row asked for. A missing row still occupies a
    // slot in the storage, since values are indexed by row.
    if (storage.values.size() < start + count || storage.validity.size() < start + count) {
      return false;
    }
    for (std::uint64_t row = start; row < start + count; ++row) {
      if (!parquet_row_present(storage.validity, row)) {
        column.levels.push_back(0);
        continue;
      }
      // A refusal may leave part of the rows appended; append_table_rows takes them back.
      if (!convert(storage.values[row], column.values)) return false;
      column.levels.push_back(1);
    }
    return true;
  }

  static bool append_typed_column(ParquetColumnBytes& column, const ColumnBuffer& buffer,
                                  std::uint64_t start, std::uint64_t count) {
    // Such a buffer needs no storage check and suits any column type: `count` zero levels and no
    // values describe it. The caller has already held the rows against the table's own count.
    if (buffer.variant() == BufferVariant::AllMissing) {
      column.levels.append(count, '\0');
      return true;
    }
    switch (column.type) {
      case ColumnType::Str: {
        const auto* text = buffer.get_if<column_storage::Text>();
        if (text == nullptr || text->offsets.size() < start + count ||
            text->validity.size() < start + count) {
          return false;
        }
        for (std::uint64_t row = start; row < start + count; ++row) {
          if (!parquet_row_present(text->validity, row)) {
            column.levels.push_back(0);
            continue;
          }
          // Every row has its own range into one shared byte string, so a present empty text has
          // length 0 and still writes its four-byte prefix.
          const column_storage::TextRange range = text->offsets[row];
          const std::uint64_t length = range.end - range.start;
          // An oversized text or page makes the whole column fall back, and the cell path then
          // meets the same limits and reports the error.
          if (length > 0xFFFF'FFFFu || column.values.size() + 4 + length > kMaxParquetPageBytes) {
            return false;
          }
          append_little_endian(column.values, static_cast<std::uint32_t>(length));
          column.values.append(text->bytes, range.start, length);
          column.levels.push_back(1);
        }
        return true;
      }
      case ColumnType::Int: {
        // The storage must be the one belonging to the column's declared type; a buffer of another
        // kind gives null and sends the rows to the cell path.
        const auto* ints = buffer.get_if<column_storage::IntValues>();
        return ints != nullptr && append_fixed_values(column, *ints, start, count,
                                                      [](std::int64_t value, std::string& out) {
                                                        append_little_endian(out, value);
                                                        return true;
                                                      });
      }
      case ColumnType::Float: {
        const auto* floats = buffer.get_if<column_storage::FloatValues>();
        return floats != nullptr && append_fixed_values(column, *floats, start, count,
                                                        [](double value, std::string& out) {
                                                          append_little_endian(out, value);
                                                          return true;
                                                        });
      }
      case ColumnType::Date: {
        const auto* dates = buffer.get_if<column_storage::DateValues>();
        return dates != nullptr &&
               append_fixed_values(column, *dates, start, count,
                                   [](const CalendarDate& date, std::string& out) {
                                     append_little_endian(out, parquet_date_days(date));
                                     return true;
                                   });
      }
      case ColumnType::DateTime: {
        const auto* datetimes = buffer.get_if<column_storage::DateTimeValues>();
        return datetimes != nullptr &&
               append_fixed_values(column, *datetimes, start, count,
                                   [](const DateTime& datetime, std::string& out) {
                                     const std::optional<std::int64_t> micros =
                                         parquet_timestamp_micros(datetime);
                                     // Only this conversion can refuse a value; integers, floats
                                     // and dates have a stored form for whatever the storage
                                     // holds.
                                     if (!micros) return false;
                                     append_little_endian(out, *micros);
                                     return true;
                                   });
      }
    }
    return false;
  }

  // Appends the column's page to the output and returns its position for the footer. The body is a
  // four-byte length of the encoded levels, the levels, then the values. Ten Int rows without a
  // missing cell give 2 level bytes (0x14, 0x01) and 80 value bytes, a body of 86.
  std::expected<ParquetChunkRecord, ParquetArtifactError> encode_parquet_page(
      const ParquetColumnBytes& column) {
    encoded_levels_.clear();
    encode_definition_levels(column.levels, encoded_levels_);
    const std::uint64_t page_bytes = 4 + encoded_levels_.size() + column.values.size();
    // The size is bounded before it is narrowed to 32 bits for the header.
    if (std::optional<LimitExceeded> refusal = parquet_page_size_refusal(page_bytes)) {
      return std::unexpected(std::move(*refusal));
    }
    header_.clear();
    ThriftCompactWriter thrift(header_);
    thrift.begin_struct();
    thrift.write_i32_field(1, kParquetPageTypeData);
    // Uncompressed and compressed size are both required and equal here, as no codec is applied.
    // Neither counts the header itself.
    thrift.write_i32_field(2, static_cast<std::int32_t>(page_bytes));
    thrift.write_i32_field(3, static_cast<std::int32_t>(page_bytes));
    thrift.begin_struct_field(5);
    // The number of levels, missing cells included, not the number of stored values. It also tells
    // a reader where the zero padding of a last packed group begins.
    thrift.write_i32_field(1, static_cast<std::int32_t>(column.levels.size()));
    thrift.write_i32_field(2, kParquetEncodingPlain);
    thrift.write_i32_field(3, kParquetEncodingRle);
    // The encoding of repetition levels has to be named even though a flat column stores none in
    // its pages.
    thrift.write_i32_field(4, kParquetEncodingRle);
    thrift.end_struct();
    thrift.end_struct();

    // The offset is read before the header is appended, so it names the header's first byte. The
    // room is checked for header and body at once, so a page is written whole or not at all.
    const ParquetChunkRecord chunk{out_.size(), header_.size() + page_bytes, column.levels.size()};
    QUELT_RETURN_IF_ERROR(check_parquet_room(out_, chunk.length));
    out_.append(header_);
    append_little_endian(out_, static_cast<std::uint32_t>(encoded_levels_.size()));
    out_.append(encoded_levels_);
    out_.append(column.values);
    return chunk;
  }

  void encode_schema_element(ThriftCompactWriter& thrift, const ParquetColumnBytes& column) const {
    thrift.begin_struct();
    thrift.write_i32_field(1, static_cast<std::int32_t>(parquet_physical_type(column.type)));
    thrift.write_i32_field(3, kParquetRepetitionOptional);
    thrift.write_binary_field(4, column.name);
    // Text, dates and date-times are annotated twice, with the older converted type and with the
    // logical type in field 10, so a reader that knows just one of them still learns the meaning.
    // Integers and floats are fully described by their physical type.
    switch (column.type) {
      case ColumnType::Str:
        thrift.write_i32_field(6, static_cast<std::int32_t>(ParquetConvertedType::Utf8));
        thrift.begin_struct_field(10);
        thrift.begin_struct_field(1);  // STRING
        thrift.end_struct();
        thrift.end_struct();
        break;
      case ColumnType::Date:
        thrift.write_i32_field(6, static_cast<std::int32_t>(ParquetConvertedType::Date));
        thrift.begin_struct_field(10);
        thrift.begin_struct_field(6);  // DATE
        thrift.end_struct();
        thrift.end_struct();
        break;
      case ColumnType::DateTime:
        thrift.write_i32_field(6, static_cast<std::int32_t>(ParquetConvertedType::TimestampMicros));
        thrift.begin_struct_field(10);
        thrift.begin_struct_field(8);  // TIMESTAMP
        // Says that the timestamps are not adjusted to UTC: they are wall-clock values without a
        // zone, whatever the converted type above suggests.
        thrift.write_bool_field(1, false);
        thrift.begin_struct_field(2);  // unit
        thrift.begin_struct_field(2);  // MICROS
        // Four structs are open at this point, MICROS innermost, and each needs its own stop byte
        // before the schema element itself can be closed.
        thrift.end_struct();
        thrift.end_struct();
        thrift.end_struct();
        thrift.end_struct();
        break;
      case ColumnType::Int:
      case ColumnType::Float:
        break;
    }
    thrift.end_struct();
  }

  // Describes one flushed group from its records. Fields must go out in ascending id order within
  // each struct to keep the short headers, and every list must be followed by as many elements as
  // its header states.
  void encode_row_group(ThriftCompactWriter& thrift, const ParquetRowGroupRecord& group,
                        std::size_t ordinal) const {
    std::uint64_t group_bytes = 0;
    for (const ParquetChunkRecord& chunk : group.chunks) group_bytes += chunk.length;
    thrift.begin_struct();
    thrift.write_thrift_list_field(1, ThriftType::Struct,
                                   static_cast<std::uint32_t>(columns_.size()));
    for (std::size_t column_idx = 0; column_idx < columns_.size(); ++column_idx) {
      const ParquetColumnBytes& column = columns_[column_idx];
      const ParquetChunkRecord& chunk = group.chunks[column_idx];
      thrift.begin_struct();
      // The chunk's own file offset is written as 0; the position of the page is given by field 9
      // of the metadata below.
      thrift.write_i64_field(2, 0);
      thrift.begin_struct_field(3);
      thrift.write_i32_field(1, static_cast<std::int32_t>(parquet_physical_type(column.type)));
      thrift.write_thrift_list_field(2, ThriftType::I32, 2);
      thrift.write_i32(kParquetEncodingPlain);
      thrift.write_i32(kParquetEncodingRle);
      thrift.write_thrift_list_field(3, ThriftType::Binary, 1);
      thrift.write_binary(column.name);
      thrift.write_i32_field(4, kParquetCodecUncompressed);
      // Like the page header's count, this includes missing cells.
      thrift.write_i64_field(5, static_cast<std::int64_t>(chunk.level_count));
      // Both totals include the page header, unlike the sizes inside that header, and are equal
      // because nothing is compressed.
      thrift.write_i64_field(6, static_cast<std::int64_t>(chunk.length));
      thrift.write_i64_field(7, static_cast<std::int64_t>(chunk.length));
      thrift.write_i64_field(9, static_cast<std::int64_t>(chunk.offset));
      // One entry saying that the chunk has a single PLAIN data page, which holds because each
      // flush writes exactly one page per column.
      thrift.write_thrift_list_field(13, ThriftType::Struct, 1);
      thrift.begin_struct();
      thrift.write_i32_field(1, kParquetPageTypeData);
      thrift.write_i32_field(2, kParquetEncodingPlain);
      thrift.write_i32_field(3, 1);
      thrift.end_struct();
      thrift.end_struct();  // meta_data
      thrift.end_struct();  // ColumnChunk
    }
    thrift.write_i64_field(2, static_cast<std::int64_t>(group_bytes));
    thrift.write_i64_field(3, static_cast<std::int64_t>(group.rows));
    // The group starts where its first column's page starts. There is a first column because an
    // empty selection is refused before a builder exists.
    thrift.write_i64_field(5, static_cast<std::int64_t>(group.chunks.front().offset));
    thrift.write_i64_field(6, static_cast<std::int64_t>(group_bytes));
    thrift.write_i16_field(7, static_cast<std::int16_t>(ordinal));
    thrift.end_struct();
  }

  // Writes the file's metadata from the column list and the group records alone; no cell data is
  // needed any more. The caller supplies the row total, which has to agree with the rows that were
  // closed.
  std::string encode_parquet_footer(std::uint64_t total_rows) const {
    std::string footer;
    ThriftCompactWriter thrift(footer);
    thrift.begin_struct();
    thrift.write_i32_field(1, 1);
    // The schema is a flattened tree: one root element, then its children. Two columns therefore
    // make a list of three, with the root stating that it has two children.
    thrift.write_thrift_list_field(2, ThriftType::Struct,
                                   static_cast<std::uint32_t>(columns_.size() + 1));
    thrift.begin_struct();
    thrift.write_binary_field(4, "schema");
    thrift.write_i32_field(5, static_cast<std::int32_t>(columns_.size()));
    thrift.end_struct();
    for (const ParquetColumnBytes& column : columns_) encode_schema_element(thrift, column);
    thrift.write_i64_field(3, static_cast<std::int64_t>(total_rows));
    thrift.write_thrift_list_field(4, ThriftType::Struct,
                                   static_cast<std::uint32_t>(row_groups_.size()));
    for (std::size_t group_idx = 0; group_idx < row_groups_.size(); ++group_idx) {
      encode_row_group(thrift, row_groups_[group_idx], group_idx);
    }
    thrift.write_binary_field(6, kParquetCreatedBy);
    thrift.write_thrift_list_field(7, ThriftType::Struct,
                                   static_cast<std::uint32_t>(columns_.size()));
    // An empty struct in field 1 selects the ordering defined by the column's type. The list needs
    // one entry for each column, in schema order.
    for (std::size_t column_idx = 0; column_idx < columns_.size(); ++column_idx) {
      thrift.begin_struct();
      thrift.begin_struct_field(1);  // TYPE_ORDER
      thrift.end_struct();
      thrift.end_struct();
    }
    thrift.end_struct();
    return footer;
  }

  // In selection order, so a column's index here also indexes the selection, typed_values_before_
  // and the chunks of every group.
  std::vector<ParquetColumnBytes> columns_;
  // Per column, the values' length before the rows append_table_rows is
  // appending, to take them back when a later column cannot be taken.
  std::vector<std::size_t> typed_values_before_;
  std::vector<ParquetRowGroupRecord> row_groups_;
  // Rows closed since the last flush. A row still being filled cell by cell is not counted.
  std::uint64_t open_rows_ = 0;
  // The file from its first byte, so its size is the file offset of whatever is appended next.
  std::string out_;
  // This and header_ are scratch space for encode_parquet_page, emptied at the start of each page
  // and kept as members so that their memory can be reused.
  std::string encoded_levels_;
  std::string header_;
};

template <class ReadCell>
std::expected<void, ParquetArtifactError> write_parquet_range(
    ParquetFileBuilder& builder, std::span<const std::uint64_t> selection, const ReadCell& read,
    std::uint64_t start, std::uint64_t end) {
  for (std::uint64_t row = start; row < end; ++row) {
    for (std::size_t column_idx = 0; column_idx < selection.size(); ++column_idx) {
      // The table is read by the selected position, while the builder is addressed by the place
      // within the selection. For selection {4, 1}, table column 4 goes to builder column 0.
      const std::expected<CellRef, OutOfBounds> cell = read(row, selection[column_idx]);
      if (!cell) return std::unexpected(cell.error());
      QUELT_RETURN_IF_ERROR(builder.append_parquet_cell(column_idx, *cell));
    }
    QUELT_RETURN_IF_ERROR(builder.end_row());
  }
  return {};
}

// Rows [start, end) of an output table, a row group's part at a time:
// column by column from typed storage where every column allows it, cell by
// cell otherwise.
template <class ReadCell>
std::expected<void, ParquetArtifactError> write_parquet_table_range(
    ParquetFileBuilder& builder, const OutputTable& table, std::span<const std::uint64_t> selection,
    const ReadCell& read, std::uint64_t start, std::uint64_t end) {
  std::uint64_t row = start;
  while (row < end) {
    // Stops at the end of the open group: with 250 rows left and room for 100, it takes 100. A
    // full group is flushed at once, so there is room for at least one row and the loop advances.
    const std::uint64_t count = std::min(end - row, kParquetRowGroupRows - builder.open_rows());
    if (builder.append_table_rows(table, selection, row, count)) {
      QUELT_RETURN_IF_ERROR(builder.end_rows(count));
    } else {
      // The failed attempt left nothing behind, so the same rows can be written again from the
      // first. Only this part is slowed down; the next one tries typed storage afresh.
      QUELT_RETURN_IF_ERROR(write_parquet_range(builder, selection, read, row, row + count));
    }
    row += count;
  }
  return {};
}

}  // namespace

// A page of exactly kMaxParquetPageBytes is still accepted.
std::optional<LimitExceeded> parquet_page_size_refusal(std::uint64_t page_bytes) {
  if (page_bytes <= kMaxParquetPageBytes) return std::nullopt;
  return LimitExceeded{kOutputBytesResource, kMaxParquetPageBytes, page_bytes};
}

// Writes the rows of `ranges`, in the order given, into one file and notes after each range how
// far the output had grown. Ranges do not have to match row groups: a group left partly filled by
// one range is continued by the next.
std::expected<ParquetArtifact, ParquetArtifactError> write_parquet_artifact(
    const OutputTable& table, std::span<const std::uint64_t> selection,
    std::span<const RowRange> ranges) {
  // Repeated columns are refused here. Passing also means that there is at least one column and
  // that each position lies within table.columns.
  if (!valid_output_selection(selection, table.columns.size(), false)) {
    return std::unexpected(InvalidSelection{});
  }
  ParquetFileBuilder builder(table.columns, selection);
  QUELT_RETURN_IF_ERROR(builder.start());
  if (!ranges.empty() && selection.size() > kColumnsLimit) {
    return std::unexpected(LimitExceeded{kColumnsResource, kColumnsLimit, selection.size()});
  }
  const auto read = [&table](std::uint64_t row, std::uint64_t column) {
    return read_output_cell(table, row, column);
  };
  ParquetArtifact artifact;
  artifact.chunk_ends.reserve(ranges.size());
  // This sum serves only the reservation hint. Empty or reversed ranges add nothing, and an
  // overflowing sum becomes the largest value, where the hint's own byte limit takes over.
  std::uint64_t rows_total = 0;
  for (const RowRange& range : ranges) {
    if (range.end > range.start &&
        __builtin_add_overflow(rows_total, range.end - range.start, &rows_total)) {
      rows_total = UINT64_MAX;
      break;
    }
  }
  std::uint64_t total_rows = 0;
  for (const RowRange& range : ranges) {
    const std::uint64_t rows = row_range_length(range);
    // The budget is applied to each range by itself, before any of its rows are read.
    if (std::optional<LimitExceeded> limit = check_table_budgets(selection.size(), rows)) {
      return std::unexpected(std::move(*limit));
    }
    QUELT_RETURN_IF_ERROR(write_parquet_table_range(builder, table, selection, read, range.start,
                                                    range.start + rows));
    // Rows waiting in the open group are not in this length. A range too small to complete a group
    // therefore ends where the one before it did, and its bytes fall to a later chunk.
    artifact.chunk_ends.push_back(builder.length());
    // Applies only to the first range with rows, and only if it filled a group; otherwise the
    // output holds just the magic and would give a useless estimate.
    if (total_rows == 0 && rows >= kParquetRowGroupRows) builder.reserve_hint(rows, rows_total);
    total_rows += rows;
  }
  QUELT_ASSIGN_OR_RETURN(artifact.bytes, std::move(builder).finish(total_rows));
  // finish may have flushed a last group and has added the footer, so the final chunk is extended
  // to cover the whole file.
  if (!artifact.chunk_ends.empty()) artifact.chunk_ends.back() = artifact.bytes.size();
  return artifact;
}

// The same file format for a table held row by row. There is no typed storage to take columns
// from, so every cell goes through read_row_table_cell, and a row too short for a selected column
// ends the writing with OutOfBounds.
std::expected<std::string, ParquetArtifactError> write_parquet_rows(
    const RowTable& table, std::span<const std::uint64_t> selection) {
  if (!valid_output_selection(selection, table.columns.size(), false)) {
    return std::unexpected(InvalidSelection{});
  }
  ParquetFileBuilder builder(table.columns, selection);
  QUELT_RETURN_IF_ERROR(builder.start());
  const std::uint64_t rows = table.rows.size();
  if (std::optional<LimitExceeded> limit = check_table_budgets(selection.size(), rows)) {
    return std::unexpected(std::move(*limit));
  }
  const auto read = [&table](std::uint64_t row, std::uint64_t column) {
    return read_row_table_cell(table, row, column);
  };
  QUELT_RETURN_IF_ERROR(write_parquet_range(builder, selection, read, 0, rows));
  return std::move(builder).finish(rows);
}

}  // namespace quelt

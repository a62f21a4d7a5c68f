/*
 * Turns the decoded columns of one row range into a single batch of typed arrays with a field
 * beside each array. The plain path first looks through dates and date-times for values outside
 * their rules, then moves the buffers of the admitted columns into arrays in order; the ODM path
 * picks its text columns through an index table. Both send text through the same helper. The
 * columns are taken by value and emptied on the way, and the first failure ends the build with its
 * stage, its position and the index of its error type.
 */
#include "adapters/parquet_source/partition_table.h"

#include "adapters/parquet_source/column_admission.h"
#include "core/column_table/metadata_coordinate.h"
#include "core/internal_error.h"
#include "core/value/epoch.h"

namespace quelt::parquet {

namespace {

// The midnight that opens year 1 and the last second of year 9999, in microseconds from the Unix
// epoch. Both bounds are admitted, and a fraction of a second after the upper one would fail the
// whole-second rule anyway.
constexpr std::int64_t kFirstUnixMicros = -62'135'596'800'000'000;
constexpr std::int64_t kLastUnixMicros = 253'402'300'799'000'000;

// The secondary key is the position of the error's type within ParquetReadError, for example 1 for
// OffsetOverflow, so reordering that variant changes how failures compare.
std::unexpected<BuildFailure> build_failure(std::uint8_t stage, std::uint64_t position,
                                            ParquetReadError error) {
  // The index has to be read before the error is moved into the failure.
  const auto secondary = static_cast<std::uint8_t>(error.index());
  return std::unexpected(BuildFailure{stage, position, secondary, std::move(error)});
}

ParquetReadError invalid_read() { return parquet_read_error::Invalid{}; }

// Checks a text column's present values and moves it into a string array;
// a failure is the column's kind of failure.
std::expected<BatchArray, ParquetReadError> text_array(DecodedColumn& column, std::uint64_t rows,
                                                       const ReadLimits& limits, bool large) {
  // The order of these tests decides what a column with several faults reports: a wrong kind, bad
  // UTF-8 or a wrong slot count gives Invalid before excess text can give OffsetOverflow.
  if (column.kind != DecodedColumn::Kind::Bytes) return std::unexpected(invalid_read());
  if (column.invalid_utf8) return std::unexpected(invalid_read());
  if (column.slots != rows) return std::unexpected(invalid_read());
  // The text limit holds for large strings too, since `large` changes the type tag of the array
  // and nothing else.
  if (column.text_overflow || column.text_total > limits.text_bytes) {
    return std::unexpected(ParquetReadError{parquet_read_error::OffsetOverflow{}});
  }
  BatchArray array;
  array.type = large ? BatchType::LargeUtf8 : BatchType::Utf8;
  array.length = rows;
  array.ends = std::move(column.ends);
  array.bytes = std::move(column.bytes);
  array.validity = std::move(column.validity);
  return array;
}

// The value rules of dates and date-times, before any array is built.
std::optional<BuildFailure> check_values(const std::vector<std::optional<DecodedColumn>>& columns,
                                         const AdmittedColumns& admitted, std::uint64_t first_row) {
  for (std::size_t index = 0; index < admitted.size() && index < columns.size(); ++index) {
    // A missing column, or one of an unexpected kind, is passed over here; the array loop of the
    // plain build refuses it later under kArrayStage.
    if (!columns[index]) continue;
    const DecodedColumn& column = *columns[index];
    const ColumnType kind = admitted[index].second;
    std::optional<std::uint64_t> bad_row;
    std::int64_t bad_value = 0;
    if (kind == ColumnType::Date && column.kind == DecodedColumn::Kind::Int32) {
      for (std::uint64_t row = 0; row < column.int32.size() && !bad_row; ++row) {
        const std::int64_t days = column.int32[row];
        // The number stored in a null slot is not judged.
        if (is_present(column.validity, row) && (days < kFirstUnixDay || days > kLastUnixDay)) {
          bad_row = row;
          bad_value = days;
        }
      }
    } else if (kind == ColumnType::DateTime && column.kind == DecodedColumn::Kind::Int64) {
      for (std::uint64_t row = 0; row < column.int64.size() && !bad_row; ++row) {
        const std::int64_t micros = column.int64[row];
        // A date-time must be a whole second: 2,000,000 passes, while 1,500,000 leaves 500,000 and
        // fails. The remainder of a negative value is negative or zero in C++, so comparing with
        // zero works before the epoch too.
        if (is_present(column.validity, row) &&
            (micros < kFirstUnixMicros || micros > kLastUnixMicros || micros % 1'000'000 != 0)) {
          bad_row = row;
          bad_value = micros;
        }
      }
    }
    if (bad_row) {
      // The reported row counts from one across row ranges: with `first_row` 1000 and a bad slot 4
      // it is 1005.
      ParquetReadError error = parquet_read_error::Invalid{
          std::nullopt, parquet_error::FieldValueInvalid{admitted[index].first,
                                                         first_row + *bad_row + 1, bad_value}};
      // Braced initializers run from left to right, so the index is taken before the error is
      // moved.
      return BuildFailure{kValueCheckStage, index, static_cast<std::uint8_t>(error.index()),
                          std::move(error)};
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<DecodedBatches, BuildFailure> build_plain_partition_table(
    const ParsedParquetFile& file, std::vector<std::optional<DecodedColumn>> columns,
    const AdmittedColumns& admitted, std::uint64_t rows, std::uint64_t first_row) {
  // This pass covers the columns before any array is built, so a bad date in the last column is
  // reported ahead of a wrong kind in the first.
  if (std::optional<BuildFailure> failure = check_values(columns, admitted, first_row)) {
    return std::unexpected(std::move(*failure));
  }
  const std::vector<SchemaLeaf>& leaves = file.footer.schema.leaves;
  DecodedBatches batches;
  DecodedBatch batch;
  batch.rows = rows;
  for (std::size_t index = 0; index < admitted.size(); ++index) {
    // One index addresses the admitted columns, fields, leaves and decoded columns alike, so
    // `admitted` must follow leaf order without gaps.
    QUELT_CHECK_LT(index, file.hinted.size(), "an admitted column has its field");
    if (index >= columns.size() || !columns[index] || index >= leaves.size()) {
      return build_failure(kArrayStage, index, invalid_read());
    }
    DecodedColumn& column = *columns[index];
    const SchemaLeaf& leaf = leaves[index];
    const ArrowType& type = file.hinted[index].type;
    BatchArray array;
    array.length = column.slots;
    switch (admitted[index].second) {
      case ColumnType::Str: {
        auto text = text_array(column, rows, file.limits, type.id == ArrowTypeId::LargeUtf8);
        if (!text) return build_failure(kArrayStage, index, std::move(text.error()));
        array = std::move(*text);
        break;
      }
      case ColumnType::Int: {
        if (column.kind == DecodedColumn::Kind::Int32) {
          const ProfileColumn* row =
              find_profile_column(leaf.physical, leaf.logical, leaf.converted, type);
          if (row && row->width && *row->width < 64) {
            // Narrow integers are stored in 32 bits, so their range is tested here. A width of 8
            // gives a bound of 128 and admits -128 to 127; 200 fails.
            const std::int64_t bound = std::int64_t{1} << (*row->width - 1);
            for (std::uint64_t slot = 0; slot < column.int32.size(); ++slot) {
              const std::int64_t value = column.int32[slot];
              if (is_present(column.validity, slot) && (value < -bound || value >= bound)) {
                return build_failure(kArrayStage, index, invalid_read());
              }
            }
          }
          array.type = BatchType::Int32;
          array.int32 = std::move(column.int32);
        } else if (column.kind == DecodedColumn::Kind::Int64) {
          array.type = BatchType::Int64;
          array.int64 = std::move(column.int64);
        } else {
          return build_failure(kArrayStage, index, invalid_read());
        }
        array.validity = std::move(column.validity);
        break;
      }
      case ColumnType::Float:
        if (column.kind != DecodedColumn::Kind::Double) {
          return build_failure(kArrayStage, index, invalid_read());
        }
        array.type = BatchType::Float64;
        array.doubles = std::move(column.doubles);
        array.validity = std::move(column.validity);
        break;
      case ColumnType::Date:
        if (column.kind != DecodedColumn::Kind::Int32) {
          return build_failure(kArrayStage, index, invalid_read());
        }
        array.type = BatchType::Date32;
        array.int32 = std::move(column.int32);
        array.validity = std::move(column.validity);
        break;
      case ColumnType::DateTime:
        if (column.kind != DecodedColumn::Kind::Int64) {
          return build_failure(kArrayStage, index, invalid_read());
        }
        array.type = BatchType::TimestampMicros;
        array.int64 = std::move(column.int64);
        array.validity = std::move(column.validity);
        break;
    }
    // Text was already held to `rows` in its helper; for the other types this is the test that the
    // column's slots match the row count.
    if (array.length != rows) return build_failure(kArrayStage, index, invalid_read());
    batch.arrays.push_back(std::move(array));
    // The number of the ColumnType is taken over as a ColumnKind, so the two enumerations must
    // number their kinds alike.
    batches.fields.push_back(
        ColumnField{admitted[index].first,
                    static_cast<ColumnKind>(static_cast<std::uint8_t>(admitted[index].second))});
  }
  if (batch.arrays.size() != batches.fields.size()) {
    return build_failure(kBatchStage, 0, invalid_read());
  }
  batches.batches.push_back(std::move(batch));
  return batches;
}

std::expected<DecodedBatches, BuildFailure> assemble_odm_long_table(
    std::vector<std::optional<DecodedColumn>> columns, const OdmColumnIndices& indices,
    std::uint64_t rows, const ReadLimits& limits) {
  DecodedBatches batches;
  DecodedBatch batch;
  batch.rows = rows;
  for (std::size_t position = 0; position < kMetadataCoordinateCount; ++position) {
    // Output follows coordinate order, whatever the order in the file: if `indices[0]` is 7, leaf
    // 7 becomes the first column. Failures carry the coordinate's position, not the leaf.
    const std::uint64_t leaf = indices[position];
    if (leaf >= columns.size() || !columns[leaf]) {
      return build_failure(kOdmBuildStage, position, invalid_read());
    }
    // The helper moves the buffers out of the leaf, so one leaf can serve one coordinate.
    auto text = text_array(*columns[leaf], rows, limits, false);
    if (!text) return build_failure(kOdmBuildStage, position, std::move(text.error()));
    batch.arrays.push_back(std::move(*text));
    batches.fields.push_back(ColumnField{
        std::string(metadata_coordinate_name(static_cast<MetadataCoordinate>(position))),
        ColumnKind::Str});
  }
  batches.batches.push_back(std::move(batch));
  return batches;
}

}  // namespace quelt::parquet

// The failure of reading one source file (SAS data and transport files,
// Dataset-JSON, CSV, Parquet, the flat ODM layout) or of matching its
// fields to the input's declaration. A reader stops at its first failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/odm_source/source_problem.h"
#include "core/value/owned_cell.h"

namespace quelt {

// A field of a source named by its text or by its position.
using FieldRef = std::variant<std::string, std::uint64_t>;

namespace dataset_json_cause {
struct Malformed {};
struct Version {};
struct Member {
  std::string member;
  std::optional<std::uint64_t> field;
};
struct FieldName {
  FieldRef field;
};
struct DataType {
  std::string field;
  std::string data_type;  // the dataType the file declares
};
// The file's dataType does not fit the column type the input declares.
struct FieldType {
  std::string field;
  std::string data_type;
  ColumnType type{};
};
struct Records {};
struct RowWidth {
  std::uint64_t record = 0;
};
struct Cell {
  std::uint64_t record = 0;
  std::string field;
};
}  // namespace dataset_json_cause

using DatasetJsonCause = std::variant<
    dataset_json_cause::Malformed, dataset_json_cause::Version, dataset_json_cause::Member,
    dataset_json_cause::FieldName, dataset_json_cause::DataType, dataset_json_cause::FieldType,
    dataset_json_cause::Records, dataset_json_cause::RowWidth, dataset_json_cause::Cell>;
// "malformed", "version", "member", "field_name", "data_type", "field_type",
// "records", "row_width", "cell".
std::string_view dataset_json_cause_word(const DatasetJsonCause& cause);

enum class CsvErrorKind : std::uint8_t {
  InvalidText,
  ByteOrderMark,
  HeaderAbsent,
  FieldNameEmpty,
  FieldNameDuplicate,
  RecordWidth,
  QuoteUnterminated,
  CarriageReturn,
  TextAfterQuote,
  QuoteInBareField,
};
inline constexpr std::uint8_t kCsvErrorKindCount = 10;

namespace parquet_error {
struct Invalid {};
struct FieldNameEmpty {
  std::uint64_t position = 0;
};
struct FieldNameDuplicate {
  std::string field;
};
struct FieldTypeUnsupported {
  std::string field;
  std::string stored_type;
};
struct FieldValueInvalid {
  std::string field;
  std::uint64_t record = 0;
  std::int64_t value = 0;
};
}  // namespace parquet_error

using ParquetErrorKind =
    std::variant<parquet_error::Invalid, parquet_error::FieldNameEmpty,
                 parquet_error::FieldNameDuplicate, parquet_error::FieldTypeUnsupported,
                 parquet_error::FieldValueInvalid>;

namespace odm_field_problem {
struct Missing {
  std::vector<std::string> fields;
};
struct Ambiguous {
  std::string field;
  std::vector<std::string> stored;
};
struct Type {
  std::string field;
  std::string stored_field;
  StoredType stored_type{};
};
}  // namespace odm_field_problem

using OdmFieldProblem =
    std::variant<odm_field_problem::Missing, odm_field_problem::Ambiguous, odm_field_problem::Type>;

namespace source_decode_error {

struct Sas {
  std::string dataset;
  std::string path;
  std::string cause;
};
struct DatasetJson {
  std::string dataset;
  std::string path;
  DatasetJsonCause cause;
};
struct DatasetJsonField {
  std::string dataset;
  std::string field;
  ColumnType type{};
  // The type comes from the input's `types` section.
  bool declared = false;
  std::string value;  // the cell as written
  std::uint64_t record = 0;
};
struct OdmSchema {
  std::string dataset;
  OdmFieldProblem problem;
};
struct OdmValue {
  std::string dataset;
  std::string field;
  std::uint64_t record = 0;
  std::uint64_t records = 0;
};
struct Csv {
  CsvErrorKind kind{};
  // Whether the input declares a byte order mark; read for ByteOrderMark.
  bool declared = false;
  std::string dataset;
  std::string path;
  std::uint64_t record = 0;
  FieldRef field;
};
// A field named in the input's `types` section that the source lacks.
struct TypeUnknownField {
  std::string dataset;
  std::string field;
};
// The declared ordinal field collides with a field of the source.
struct OrdinalCollision {
  std::string dataset;
  std::string field;
};
struct TypeFieldParse {
  std::string dataset;
  std::string field;
  ColumnType type{};
  std::string value;
};
struct Parquet {
  std::string dataset;
  std::string path;
  ParquetErrorKind kind;
};

}  // namespace source_decode_error

using SourceDecodeError =
    std::variant<source_decode_error::Sas, source_decode_error::DatasetJson,
                 source_decode_error::DatasetJsonField, source_decode_error::OdmSchema,
                 source_decode_error::OdmValue, source_decode_error::Csv,
                 source_decode_error::TypeUnknownField, source_decode_error::OrdinalCollision,
                 source_decode_error::TypeFieldParse, source_decode_error::Parquet>;

}  // namespace quelt

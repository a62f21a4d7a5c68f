// Source decoding: every declared input becomes one column table. The reader
// is chosen by the input's format; the results are brought to one shape
// (declared column types, the long ODM item layout for inputs marked so, the
// empty-string setting, the producer schema check, the generated ordinal
// column), and every failure is one SourceDecodeFailure.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/csv_source/csv_source.h"
#include "adapters/dataset_json_source/dataset_json_source.h"
#include "adapters/sas_source/sas_source.h"
#include "adapters/source_decoding/format_readers.h"
#include "core/column_table/column_table.h"
#include "core/csv/typed_csv.h"
#include "core/diagnostic/diagnostic.h"
#include "core/odm_source/odm_coordinates.h"
#include "core/source_declaration/declared_types_error.h"

namespace quelt {

struct ProducerSchema;
struct SourceDeclaration;

namespace source_decode_failure {
// The table with its ordinal column passes a table budget.
struct InputLimit {
  LimitExceeded limit;
  std::string spec_path;  // "input." and the input's name
};
// The CSV reader failed, or building, converting, projecting or extending a
// table failed.
struct Read {
  std::variant<CsvReadError, ColumnTableError> error;
};
struct Types {
  DeclaredTypesError error;
};
struct Parquet {
  ParquetReadError error;
};
struct Sas {
  SasReadError error;
};
struct DatasetJson {
  DatasetJsonError error;
};
// The ordinal name equals a source column's name (`collision`), or is
// empty, or the extended column list holds an empty or repeated name.
struct Ordinal {
  std::string name;
  bool collision = false;
};
// The eleven ODM coordinates could not be bound; no faults when the
// Parquet reader refused the layout itself.
struct OdmLayout {
  std::vector<OdmCoordinateFault> faults;
};
struct Odm {
  OdmReadError error;
};
// More than 1,024 columns compared with the producer schema.
struct SchemaLimit {
  LimitExceeded limit;
};
struct SchemaMismatch {
  Diagnostic diagnostic;
};
}  // namespace source_decode_failure

using SourceDecodeFailure = std::variant<
    source_decode_failure::InputLimit, source_decode_failure::Read, source_decode_failure::Types,
    source_decode_failure::Parquet, source_decode_failure::Sas, source_decode_failure::DatasetJson,
    source_decode_failure::Ordinal, source_decode_failure::OdmLayout, source_decode_failure::Odm,
    source_decode_failure::SchemaLimit, source_decode_failure::SchemaMismatch>;

// The whole input as one table, by its format. The columns a selection
// does not keep are released: a CSV input outside the ODM layout and
// without an ordinal never builds them.
std::expected<ColumnTable, SourceDecodeFailure> decode_tabular_source(
    const SourceDeclaration& declaration, std::string_view bytes, bool odm_long,
    const ProducerSchema* producer_schema, const SourceFormatReaders& readers,
    const KeptColumns* selection = nullptr);

// The column list of a CSV or Parquet input read ahead of decoding (for
// planning); nothing when the list cannot be told without decoding, or when
// reading it fails: the whole decode reports the failure later.
std::optional<std::vector<ColumnField>> decode_source_input(const SourceDeclaration& declaration,
                                                            std::string_view bytes, bool odm_long,
                                                            const SourceFormatReaders& readers);

// A table the host registered for the input, brought to the input's shape;
// nothing (declined) when no table was registered.
std::optional<std::expected<ColumnTable, SourceDecodeFailure>> decode_provided_table(
    const SourceDeclaration& declaration, const std::shared_ptr<const ColumnTable>& provided,
    bool odm_long, const ProducerSchema* producer_schema);

// The cell at (row, column) of a decoded input, if there is one.
std::expected<CellRef, OutOfBounds> read_source_cell(const ColumnTable* table, std::uint64_t row,
                                                     std::uint64_t column);

// Steps shared with the partition scans.
namespace source_decoding_step {
std::expected<std::vector<DeclaredColumn>, SourceDecodeFailure> check_declared_types(
    const SourceDeclaration& declaration);
// The table of CSV text columns typed by the declared types.
std::expected<ColumnTable, SourceDecodeFailure> typed_csv_table(
    const std::vector<DeclaredColumn>& declared, CsvColumns&& csv);
// The header positions of the eleven coordinates, in canonical order.
std::expected<OdmCoordinateBinding, SourceDecodeFailure> bind_csv_odm_header(
    const std::vector<std::string>& names);
// The long layout of CSV text columns from bound header positions.
std::expected<ColumnTable, SourceDecodeFailure> long_csv_table(const OdmCoordinateBinding& binding,
                                                               CsvColumns&& csv);
// A partition's rows as text columns; a row of another width than the
// header is a Types Mismatch.
std::expected<CsvColumns, SourceDecodeFailure> csv_partition_columns(CsvTable&& rows);
// Compares names (and kinds, when given) with the producer schema.
std::optional<SourceDecodeFailure> check_producer_schema(const ProducerSchema& schema,
                                                         const SourceDeclaration& declaration,
                                                         const std::vector<ColumnField>& fields,
                                                         bool with_kinds);
}  // namespace source_decoding_step

}  // namespace quelt

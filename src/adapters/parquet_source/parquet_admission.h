// The admission of a Parquet source: the quick check source decoding runs on
// a Parquet input before reading it, which frames the file, decodes its
// footer and admits its fields under the closed profile, or, for the long
// ODM item layout, binds the eleven coordinate columns among them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "adapters/parquet_source/arrow_type.h"
#include "adapters/parquet_source/footer.h"
#include "adapters/parquet_source/parquet_read_error.h"
#include "core/column_table/columns.h"
#include "core/column_table/metadata_coordinate.h"
#include "core/odm_source/odm_coordinates.h"

namespace quelt::parquet {

// For each coordinate in canonical order, the leaf that holds it.
using OdmColumnIndices = std::array<std::uint64_t, kMetadataCoordinateCount>;

// Binds the coordinates among the fields of the hinted schema by name
// (ignoring the case of ASCII letters); each must be a text column.
std::expected<OdmColumnIndices, std::vector<OdmCoordinateFault>> resolve_odm_long_columns(
    std::span<const ArrowField> fields, std::span<const SchemaLeaf> leaves,
    std::span<const std::uint64_t> set_aside);

// The eleven coordinate columns, all text, in canonical order.
std::vector<ColumnField> odm_long_column_list();

// The columns the source decodes to, in field order.
std::expected<std::vector<ColumnField>, ParquetReadError> admit_parquet_source(
    std::string_view bytes, bool odm_long);

}  // namespace quelt::parquet

/*
 * Decides whether a Parquet input can be read and which columns it would give, without decoding
 * any column values. The file is framed first, since the framing gives both the footer's range and
 * the leaves set aside; the decoded footer and the Arrow schema embedded in it then yield the
 * fields. From there the path splits: the long ODM layout binds its coordinates by name, and any
 * other source has its fields admitted as columns. Both routes work on the same fields, leaves and
 * set-aside ordinals, and a failure at any step ends the check.
 */
#include "adapters/parquet_source/parquet_admission.h"

#include "adapters/parquet_source/arrow_schema.h"
#include "adapters/parquet_source/column_admission.h"
#include "adapters/parquet_source/embedded_schema.h"
#include "adapters/parquet_source/framing.h"
#include "adapters/parquet_source/type_name.h"
#include "core/column_table/column_table_build.h"
#include "core/column_table/column_type_kind.h"
#include "core/internal_error.h"
#include "core/limit_exceeded.h"

namespace quelt::parquet {

namespace {

std::unexpected<ParquetReadError> invalid_source() {
  return std::unexpected(ParquetReadError{parquet_read_error::Invalid{}});
}

// The cast goes by number, so the two enums must give the same type the same value; reordering one
// of them alone would silently change the types. A field without a column type becomes
// Unsupported, which leaves it to the binding to judge.
StoredType stored_type_of(std::optional<ColumnType> kind) {
  if (!kind) return StoredType::Unsupported;
  return static_cast<StoredType>(static_cast<std::uint8_t>(*kind));
}

}  // namespace

// Works in two steps: the binding picks a position among the field columns for each coordinate,
// and that column's name is then looked up among the leaves. When the binding fails, its whole
// list of faults is returned.
std::expected<OdmColumnIndices, std::vector<OdmCoordinateFault>> resolve_odm_long_columns(
    std::span<const ArrowField> fields, std::span<const SchemaLeaf> leaves,
    std::span<const std::uint64_t> set_aside) {
  const auto kinds = field_column_types(fields, leaves, set_aside);
  std::vector<StoredColumn> columns;
  columns.reserve(kinds.size());
  for (const auto& [name, kind] : kinds)
    columns.push_back(StoredColumn{name, stored_type_of(kind)});
  std::expected<OdmCoordinateBinding, std::vector<OdmCoordinateFault>> binding =
      bind_odm_coordinate_columns(columns);
  if (!binding) return std::unexpected(std::move(binding).error());
  OdmColumnIndices indices{};
  for (std::size_t coordinate = 0; coordinate < kMetadataCoordinateCount; ++coordinate) {
    // The binding's positions count field columns, not leaves, so they cannot serve as leaf
    // indices. The name is matched against each leaf's dotted path, and the first match wins.
    const std::string_view name = columns[(*binding)[coordinate]].name;
    std::optional<std::uint64_t> leaf;
    for (std::uint64_t index = 0; index < leaves.size() && !leaf; ++index) {
      if (dotted_leaf_path(leaves[index]) == name) leaf = index;
    }
    // The name came from these same fields and leaves, so a miss is an internal error and is not
    // reported as a fault of the source.
    QUELT_CHECK(leaf.has_value(), "a bound ODM coordinate column has its leaf");
    indices[coordinate] = *leaf;
  }
  return indices;
}

std::vector<ColumnField> odm_long_column_list() {
  std::vector<ColumnField> columns;
  columns.reserve(kMetadataCoordinateCount);
  for (std::size_t coordinate = 0; coordinate < kMetadataCoordinateCount; ++coordinate) {
    // The names are the canonical ones, not the file's own spelling, so the list is the same for
    // every source in this layout.
    columns.push_back(ColumnField{
        std::string(metadata_coordinate_name(static_cast<MetadataCoordinate>(coordinate))),
        ColumnKind::Str});
  }
  return columns;
}

// Steps run from the outside in, and the first failure is the one reported: framing, footer,
// embedded schema, conversion, then the binding or admission of the fields.
std::expected<std::vector<ColumnField>, ParquetReadError> admit_parquet_source(
    std::string_view bytes, bool odm_long) {
  // A partition target of 1 leaves the whole-table budgets to the read.
  std::expected<FileLayout, FramingFailure> layout = frame_parquet_file(bytes, 1);
  if (!layout) {
    // Only an exceeded limit keeps its details; other framing failures are reported as an invalid
    // source.
    if (const auto* limit = std::get_if<LimitExceeded>(&layout.error())) {
      return std::unexpected(ParquetReadError{parquet_read_error::Limit{*limit}});
    }
    return invalid_source();
  }
  const FooterResult<FileMetadata> footer = decode_file_metadata(
      bytes.substr(layout->footer.start, layout->footer.end - layout->footer.start));
  if (!footer) return invalid_source();
  const ParquetSchema& schema = footer->schema;
  const std::expected<std::optional<EmbeddedArrowSchema>, EmbeddedSchemaInvalid> embedded =
      read_embedded_arrow_schema(footer->key_values);
  if (!embedded) return invalid_source();
  // A message that passes only the deeper verification is read, but no
  // Arrow schema is built on it.
  if (*embedded && !(*embedded)->standard_verified) return invalid_source();
  // This pointer, like the hints below, refers into `embedded`, which must live until the
  // admission is done. It is null when the file embeds no Arrow schema.
  const std::vector<ArrowField>* embedded_fields = *embedded ? &(*embedded)->fields : nullptr;
  std::expected<std::vector<ArrowField>, ArrowSchemaInvalid> converted =
      arrow_schema_of_parquet(schema, embedded_fields);
  if (!converted) return invalid_source();
  const std::vector<ArrowField> fields =
      hinted_arrow_schema(std::move(*converted), embedded_fields);
  const std::span<const std::vector<LayoutHint>> hints =
      *embedded ? std::span<const std::vector<LayoutHint>>((*embedded)->hints)
                : std::span<const std::vector<LayoutHint>>();
  const std::span<const std::uint64_t> set_aside = layout->annotated_leaf_ordinals;
  if (odm_long) {
    // Only the success of the binding matters here. The leaf indices are dropped, and the fixed
    // column list is returned.
    auto bound = resolve_odm_long_columns(fields, schema.leaves, set_aside);
    if (!bound) {
      return std::unexpected(ParquetReadError{parquet_read_error::OdmLayout{std::move(bound.error())}});
    }
    std::vector<ColumnField> columns = odm_long_column_list();
    if (check_unique_column_names(columns)) return invalid_source();
    return columns;
  }
  const FieldAdmission admission =
      admit_column_type(fields, schema.leaves, set_aside, hints, schema.nodes[0].children.size());
  if (const auto* admitted = std::get_if<field_admission::Admitted>(&admission)) {
    std::vector<ColumnField> columns;
    columns.reserve(admitted->columns.size());
    // Admission may hold the columns in another order, so they are put back in field order before
    // they are returned.
    for (const auto& [name, kind] : admitted_in_field_order(*admitted, fields)) {
      columns.push_back(ColumnField{name, column_kind_of(kind)});
    }
    return columns;
  }
  if (const auto* empty = std::get_if<field_admission::EmptyName>(&admission)) {
    return std::unexpected(
        ParquetReadError{parquet_read_error::Refused{parquet_error::FieldNameEmpty{empty->position}}});
  }
  if (const auto* duplicate = std::get_if<field_admission::DuplicateName>(&admission)) {
    return std::unexpected(ParquetReadError{
        parquet_read_error::Refused{parquet_error::FieldNameDuplicate{duplicate->name}}});
  }
  if (const auto* unsupported = std::get_if<field_admission::Unsupported>(&admission)) {
    return std::unexpected(ParquetReadError{parquet_read_error::Refused{
        parquet_error::FieldTypeUnsupported{unsupported->name, unsupported->type_text}}});
  }
  // A file without fields, or whose fields do not match its root, holds no
  // column to admit.
  return invalid_source();
}

}  // namespace quelt::parquet

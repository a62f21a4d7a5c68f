/*
 * Finds which stored column holds each metadata coordinate, matching names without regard to ASCII
 * case. Binding makes one pass to count the matches, then derives missing, duplicate and type
 * faults from those counts, and yields positions only when there are none. Each fault can
 * afterwards be turned into a source problem for a named dataset.
 */
#include "core/odm_source/odm_coordinates.h"

#include "core/expression/ascii.h"
#include "core/internal_error.h"

namespace quelt {

std::optional<MetadataCoordinate> odm_key_column_from_name(std::string_view name) {
  return parse_metadata_coordinate(name);
}

std::optional<MetadataCoordinate> match_metadata_coordinate_ignoring_case(std::string_view name) {
  for (std::size_t code = 0; code < kMetadataCoordinateCount; ++code) {
    if (ascii_equal_ignoring_case(metadata_coordinate_name(static_cast<MetadataCoordinate>(code)),
                                  name)) {
      return static_cast<MetadataCoordinate>(code);
    }
  }
  return std::nullopt;
}

// Columns that match no coordinate are ignored, so extra columns are no fault. On success, entry
// `code` of the binding is the position in `columns` of that coordinate's column.
std::expected<OdmCoordinateBinding, std::vector<OdmCoordinateFault>> bind_odm_coordinate_columns(
    std::span<const StoredColumn> columns) {
  std::array<std::optional<std::size_t>, kMetadataCoordinateCount> first_position{};
  std::array<std::size_t, kMetadataCoordinateCount> count{};
  // Coordinates in the order their first column appears. Duplicate and type faults follow this
  // order, while missing names follow the coordinate codes.
  std::vector<MetadataCoordinate> order;
  for (std::size_t position = 0; position < columns.size(); ++position) {
    const auto coordinate = match_metadata_coordinate_ignoring_case(columns[position].name);
    if (!coordinate) continue;
    const auto code = static_cast<std::size_t>(*coordinate);
    if (!first_position[code]) {
      first_position[code] = position;
      order.push_back(*coordinate);
    }
    ++count[code];
  }

  std::vector<OdmCoordinateFault> faults;
  odm_coordinate_fault::Missing missing;
  for (std::size_t code = 0; code < kMetadataCoordinateCount; ++code) {
    if (count[code] == 0) {
      missing.coordinates.push_back(metadata_coordinate_name(static_cast<MetadataCoordinate>(code)));
    }
  }
  // All missing coordinates share a single fault, placed ahead of the others.
  if (!missing.coordinates.empty()) faults.emplace_back(std::move(missing));
  for (const MetadataCoordinate coordinate : order) {
    if (count[static_cast<std::size_t>(coordinate)] < 2) continue;
    odm_coordinate_fault::Duplicate duplicate{metadata_coordinate_name(coordinate), {}};
    // The second scan collects every stored spelling, since duplicates may differ in letter case
    // and the first pass kept just a position and a count.
    for (const StoredColumn& column : columns) {
      if (match_metadata_coordinate_ignoring_case(column.name) == coordinate) {
        duplicate.columns.emplace_back(column.name);
      }
    }
    faults.emplace_back(std::move(duplicate));
  }
  for (const MetadataCoordinate coordinate : order) {
    const auto code = static_cast<std::size_t>(coordinate);
    // A duplicated coordinate is reported only as a duplicate: its columns' types aren't checked,
    // as no single column stands for it.
    if (count[code] != 1) continue;
    const StoredColumn& column = columns[*first_position[code]];
    if (column.type != StoredType::Str) {
      faults.emplace_back(odm_coordinate_fault::Type{
          std::string(column.name), metadata_coordinate_name(coordinate), column.type});
    }
  }
  // Returned only after all three checks, so the caller gets every fault at once instead of one
  // per attempt.
  if (!faults.empty()) return std::unexpected(std::move(faults));

  OdmCoordinateBinding binding{};
  for (std::size_t code = 0; code < kMetadataCoordinateCount; ++code) {
    // With no faults each count is exactly 1, so each first position is set. The check guards the
    // dereference below should the fault rules change.
    QUELT_CHECK(first_position[code].has_value(), "complete admitted metadata");
    binding[code] = *first_position[code];
  }
  return binding;
}

SourceProblem odm_coordinate_fault_problem(const OdmCoordinateFault& fault,
                                           std::string_view dataset) {
  if (const auto* missing = std::get_if<odm_coordinate_fault::Missing>(&fault)) {
    source_problem::FieldsMissing problem{std::string(dataset), {}};
    for (const std::string_view name : missing->coordinates) problem.fields.emplace_back(name);
    return problem;
  }
  if (const auto* duplicate = std::get_if<odm_coordinate_fault::Duplicate>(&fault)) {
    return source_problem::FieldAmbiguous{std::string(dataset), std::string(duplicate->coordinate),
                                          duplicate->columns};
  }
  // The last alternative is taken without a test. A new fault kind needs its own branch above, or
  // std::get throws for it.
  const auto& type = std::get<odm_coordinate_fault::Type>(fault);
  return source_problem::FieldType{std::string(dataset), std::string(type.coordinate), type.column,
                                   type.stored_type};
}

}  // namespace quelt

// The eleven metadata coordinates that locate one clinical item value of a
// flat ODM source, and the binding of a source's columns to them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/column_table/metadata_coordinate.h"
#include "core/odm_source/source_problem.h"

namespace quelt {

// The exact match under the name other subsystems call it by.
std::optional<MetadataCoordinate> odm_key_column_from_name(std::string_view name);
// The same with the ASCII letters A-Z folded on both sides; every other
// byte must be equal.
std::optional<MetadataCoordinate> match_metadata_coordinate_ignoring_case(std::string_view name);

// A column of a source as the binding sees it: its name as the source
// spells it and its stored type.
struct StoredColumn {
  std::string_view name;
  StoredType type = StoredType::Str;
};

// The position of each coordinate's column, in canonical order.
using OdmCoordinateBinding = std::array<std::size_t, kMetadataCoordinateCount>;

namespace odm_coordinate_fault {
// Every coordinate no column carries, in canonical order.
struct Missing {
  std::vector<std::string_view> coordinates;
  friend bool operator==(const Missing&, const Missing&) = default;
};
// A coordinate carried by several columns, with their names in column order.
struct Duplicate {
  std::string_view coordinate;
  std::vector<std::string> columns;
  friend bool operator==(const Duplicate&, const Duplicate&) = default;
};
// The one column carrying a coordinate is not text.
struct Type {
  std::string column;
  std::string_view coordinate;
  StoredType stored_type = StoredType::Str;
  friend bool operator==(const Type&, const Type&) = default;
};
}  // namespace odm_coordinate_fault

using OdmCoordinateFault =
    std::variant<odm_coordinate_fault::Missing, odm_coordinate_fault::Duplicate,
                 odm_coordinate_fault::Type>;

// Binds every coordinate to the one text column whose name matches it
// (ignoring case); other columns are ignored. On failure every fault: the
// Missing fault first, then Duplicate and Type faults in the order of each
// coordinate's first column.
std::expected<OdmCoordinateBinding, std::vector<OdmCoordinateFault>> bind_odm_coordinate_columns(
    std::span<const StoredColumn> columns);

// The fault as the source problem of the input `dataset`.
SourceProblem odm_coordinate_fault_problem(const OdmCoordinateFault& fault,
                                           std::string_view dataset);

}  // namespace quelt

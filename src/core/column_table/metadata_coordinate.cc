/*
 * Maps metadata coordinates to their names and back through one table indexed by coordinate code,
 * and uses the same table to pick the candidate codes that a list of dotted names refers to.
 */
#include "core/column_table/metadata_coordinate.h"

#include <array>

#include "core/internal_error.h"

namespace quelt {
namespace {

// The order must match the enum's codes, because both lookups cast between index and coordinate.
// An entry left out would still compile as an empty name, which an empty text would then match.
constexpr std::array<std::string_view, kMetadataCoordinateCount> kCoordinateNames = {
    "StudyOID",      "MetaDataVersionOID", "SubjectKey",         "StudyEventOID",
    "StudyEventRepeatKey", "FormOID",      "FormRepeatKey",      "ItemGroupOID",
    "ItemGroupRepeatKey",  "ItemOID",      "Value",
};

}  // namespace

std::string_view metadata_coordinate_name(MetadataCoordinate coordinate) {
  const auto position = static_cast<std::size_t>(coordinate);
  QUELT_CHECK_LT(position, kCoordinateNames.size(), "a metadata coordinate is one of eleven");
  return kCoordinateNames[position];
}

std::optional<MetadataCoordinate> parse_metadata_coordinate(std::string_view name) {
  for (std::size_t position = 0; position < kCoordinateNames.size(); ++position) {
    if (kCoordinateNames[position] == name) return static_cast<MetadataCoordinate>(position);
  }
  return std::nullopt;
}

std::vector<std::uint64_t> referenced_coordinates(std::string_view source_name,
                                                  std::span<const std::string> referenced_names,
                                                  std::span<const std::uint64_t> candidates) {
  std::vector<std::uint64_t> kept;
  for (const std::uint64_t candidate : candidates) {
    QUELT_CHECK_LT(candidate, kCoordinateNames.size(), "a candidate names a metadata coordinate");
    const std::string_view coordinate = kCoordinateNames[candidate];
    const bool referenced =
        std::any_of(referenced_names.begin(), referenced_names.end(), [&](const std::string& name) {
          // The exact length keeps the index at the dot in range and rules out extra text in
          // between. For source "form" and "Value" only 4 + 1 + 5 = 10 characters fit, so
          // "form.Value" matches and "form.x.Value" does not.
          return name.size() == source_name.size() + 1 + coordinate.size() &&
                 name.starts_with(source_name) && name[source_name.size()] == '.' &&
                 name.ends_with(coordinate);
        });
    if (referenced) kept.push_back(candidate);
  }
  return kept;
}

}  // namespace quelt

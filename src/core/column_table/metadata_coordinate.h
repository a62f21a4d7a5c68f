// The eleven ODM metadata coordinates that locate one item value, which are
// the leading columns of an ODM long table in this canonical order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

// The code is the coordinate's place in the canonical order.
enum class MetadataCoordinate : std::uint8_t {
  StudyOID = 0,
  MetaDataVersionOID = 1,
  SubjectKey = 2,
  StudyEventOID = 3,
  StudyEventRepeatKey = 4,
  FormOID = 5,
  FormRepeatKey = 6,
  ItemGroupOID = 7,
  ItemGroupRepeatKey = 8,
  ItemOID = 9,
  Value = 10,
};
inline constexpr std::size_t kMetadataCoordinateCount = 11;

// "StudyOID", "MetaDataVersionOID", ..., "Value".
std::string_view metadata_coordinate_name(MetadataCoordinate coordinate);

// The coordinate whose name equals the text byte for byte, letter case
// included; `coordinate_of_name` is the same match.
std::optional<MetadataCoordinate> parse_metadata_coordinate(std::string_view name);
inline std::optional<MetadataCoordinate> coordinate_of_name(std::string_view name) {
  return parse_metadata_coordinate(name);
}

// A stable sort: entries whose names are no coordinates keep their order and
// come first, then the coordinate entries in coordinate order.
template <class Entry, class NameOf>
void order_by_coordinate(std::vector<Entry>& entries, NameOf name_of) {
  const auto rank = [&name_of](const Entry& entry) -> int {
    const auto coordinate = coordinate_of_name(name_of(entry));
    return coordinate ? static_cast<int>(*coordinate) + 1 : 0;
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&rank](const Entry& a, const Entry& b) { return rank(a) < rank(b); });
}

// The candidate positions, in their order, for which some referenced name is
// the source name, ".", and that coordinate's name. A candidate above 10 is a
// broken invariant.
std::vector<std::uint64_t> referenced_coordinates(std::string_view source_name,
                                                  std::span<const std::string> referenced_names,
                                                  std::span<const std::uint64_t> candidates);

}  // namespace quelt

// The description of a Predecessor origin: the dataset and column the value
// is copied from, optionally followed by " where " and a filter.
#pragma once

#include <optional>
#include <string_view>

namespace quelt {

// Views into the description, which must outlive the reference.
struct PredecessorReference {
  std::string_view dataset;
  std::string_view column;
  bool has_where = false;
  friend bool operator==(const PredecessorReference&, const PredecessorReference&) = default;
};

// DATASET.COLUMN, each part an identifier of ASCII letters, digits and "_"
// not starting with a digit, optionally followed by " where " and a
// condition that is not only white space; none for any other text.
std::optional<PredecessorReference> parse_predecessor_reference(std::string_view description);

}  // namespace quelt

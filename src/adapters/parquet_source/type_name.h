// The texts of Parquet types: the profile's form of a logical type, which
// the closed profile's `logical` lists are written in ("Int(64, signed)"),
// the descriptive form ("Integer { bit_width: 64, is_signed: true }"), and
// the description of each leaf of a stored file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "adapters/parquet_source/footer.h"

namespace quelt::parquet {

std::string profile_logical_text(const LogicalType& logical);
std::string describe_logical_type(const LogicalType& logical);

struct LeafDescription {
  std::string path;
  std::string physical;
  std::string converted;
  std::optional<std::string> logical;
  std::int32_t precision = -1;
  std::int32_t scale = -1;
  std::int16_t max_definition_level = 0;
  std::int16_t max_repetition_level = 0;
  friend bool operator==(const LeafDescription&, const LeafDescription&) = default;
};

std::vector<LeafDescription> describe_schema_leaves(std::span<const SchemaLeaf> leaves);

// The dotted path of a leaf: its components joined with ".".
std::string dotted_leaf_path(const SchemaLeaf& leaf);

}  // namespace quelt::parquet

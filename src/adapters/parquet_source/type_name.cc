/*
 * Turns parsed schema leaves and their logical types into text. A logical type has two renderings,
 * and each switches on the tag, writes out the parameters of decimals, times, timestamps and
 * integers, and falls back to the bare tag name otherwise. Leaf descriptions use the descriptive
 * rendering, not the profile one. The functions share no state and can be called in any order.
 */
#include "adapters/parquet_source/type_name.h"

#include <fmt/format.h>

namespace quelt::parquet {

namespace {

std::string_view logical_tag_name(LogicalTag tag) {
  switch (tag) {
    case LogicalTag::String:
      return "String";
    case LogicalTag::Map:
      return "Map";
    case LogicalTag::List:
      return "List";
    case LogicalTag::Enum:
      return "Enum";
    case LogicalTag::Decimal:
      return "Decimal";
    case LogicalTag::Date:
      return "Date";
    case LogicalTag::Time:
      return "Time";
    case LogicalTag::Timestamp:
      return "Timestamp";
    case LogicalTag::Integer:
      return "Integer";
    case LogicalTag::Unknown:
      return "Unknown";
    case LogicalTag::Json:
      return "Json";
    case LogicalTag::Bson:
      return "Bson";
    case LogicalTag::Uuid:
      return "Uuid";
    case LogicalTag::Float16:
      return "Float16";
  }
  // Reached only by a value outside the listed tags. The switch has no default, so a compiler that
  // checks enum switches can point out a new tag without a name.
  return "";
}

std::string_view unit_word(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Millis:
      return "MILLIS";
    case TimeUnit::Micros:
      return "MICROS";
    case TimeUnit::Nanos:
      return "NANOS";
  }
  return "";
}

std::string_view unit_description(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Millis:
      return "MILLIS(MilliSeconds)";
    case TimeUnit::Micros:
      return "MICROS(MicroSeconds)";
    case TimeUnit::Nanos:
      return "NANOS(NanoSeconds)";
  }
  return "";
}

std::string_view truth(bool value) { return value ? "true" : "false"; }

}  // namespace

// Precision comes first here and scale second, so precision 10 with scale 2 gives "Decimal(10,
// 2)"; the descriptive form puts the scale first.
std::string profile_logical_text(const LogicalType& logical) {
  switch (logical.tag) {
    case LogicalTag::Decimal:
      return fmt::format("Decimal({}, {})", logical.precision, logical.scale);
    case LogicalTag::Time:
    case LogicalTag::Timestamp:
      return fmt::format("{}({}, isAdjustedToUTC={})", logical_tag_name(logical.tag),
                         unit_word(logical.unit), truth(logical.utc));
    case LogicalTag::Integer:
      // The braces allow only a conversion to int that cannot lose value, and fmt prints an int as
      // digits: 8 bits without sign gives "Int(8, unsigned)".
      return fmt::format("Int({}, {})", int{logical.bits},
                         logical.is_signed ? "signed" : "unsigned");
    default:
      return std::string(logical_tag_name(logical.tag));
  }
}

std::string describe_logical_type(const LogicalType& logical) {
  switch (logical.tag) {
    case LogicalTag::Decimal:
      // Doubled braces are fmt's escape for literal ones: scale 2 and precision 10 give "Decimal {
      // scale: 2, precision: 10 }".
      return fmt::format("Decimal {{ scale: {}, precision: {} }}", logical.scale,
                         logical.precision);
    case LogicalTag::Time:
    case LogicalTag::Timestamp:
      return fmt::format("{} {{ is_adjusted_to_u_t_c: {}, unit: {} }}",
                         logical_tag_name(logical.tag), truth(logical.utc),
                         unit_description(logical.unit));
    case LogicalTag::Integer:
      return fmt::format("Integer {{ bit_width: {}, is_signed: {} }}", int{logical.bits},
                         truth(logical.is_signed));
    default:
      return std::string(logical_tag_name(logical.tag));
  }
}

std::string dotted_leaf_path(const SchemaLeaf& leaf) {
  std::string path;
  for (const std::string& component : leaf.path) {
    // Tests the text built so far, not the position, so no dot leads the path: "a", "list",
    // "element" become "a.list.element". An empty path gives empty text.
    if (!path.empty()) path += '.';
    path += component;
  }
  return path;
}

// Keeps the order of the input, so the description at index i belongs to the leaf at index i.
std::vector<LeafDescription> describe_schema_leaves(std::span<const SchemaLeaf> leaves) {
  std::vector<LeafDescription> descriptions;
  descriptions.reserve(leaves.size());
  for (const SchemaLeaf& leaf : leaves) {
    LeafDescription description;
    description.path = dotted_leaf_path(leaf);
    description.physical = std::string(physical_name(leaf.physical));
    description.converted = std::string(converted_type_name(leaf.converted));
    // A leaf without a logical type leaves this unset, which stays distinct from an empty text.
    if (leaf.logical) description.logical = describe_logical_type(*leaf.logical);
    description.precision = leaf.precision;
    description.scale = leaf.scale;
    description.max_definition_level = leaf.max_definition_level;
    description.max_repetition_level = leaf.max_repetition_level;
    descriptions.push_back(std::move(description));
  }
  return descriptions;
}

}  // namespace quelt::parquet

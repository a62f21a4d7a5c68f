/*
 * Checks that the prebuilt layer tables decode to the same document as the YAML text of the same
 * layer. Each registry entry is decoded both ways, then root, nodes and source positions are
 * compared in turn. A separate node comparison names the first difference found, and names without
 * a table must give no result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/shipped_schema/layer_registry.h"
#include "adapters/shipped_schema/layer_tables.h"
#include "adapters/yaml_decode/yaml_document_decoder.h"

namespace quelt {
namespace {

// Why two nodes differ, or empty when they are equal in kind and payload
// (floats bit for bit).
std::string table_node_difference(const DocumentNode& table, const DocumentNode& text) {
  if (table.kind() != text.kind()) return "kinds differ";
  switch (text.kind()) {
    case DocumentNodeKind::Null:
      return {};
    case DocumentNodeKind::Bool:
      return table.bool_value() == text.bool_value() ? "" : "bools differ";
    case DocumentNodeKind::Integer:
      return table.integer_text() == text.integer_text() ? "" : "integers differ";
    case DocumentNodeKind::Float:
      // Comparing bits tells 0.0 from -0.0 and lets a NaN equal itself, neither of which == does.
      return std::bit_cast<std::uint64_t>(table.float_value()) ==
                     std::bit_cast<std::uint64_t>(text.float_value())
                 ? ""
                 : "floats differ";
    case DocumentNodeKind::Text:
      return table.text_value() == text.text_value() ? "" : "texts differ";
    case DocumentNodeKind::Sequence:
      // Children are node indices, so this shallow comparison is enough: the caller compares the
      // nodes behind those indices as well.
      return std::ranges::equal(table.items(), text.items()) ? "" : "items differ";
    case DocumentNodeKind::Mapping:
      return std::ranges::equal(table.entries(), text.entries()) ? "" : "entries differ";
  }
  return "unknown kind";
}

TEST(ShippedLayerTables, EveryLayerDecodesFromItsTableAsFromItsText) {
  const auto registry = shipped_layer_registry();
  ASSERT_FALSE(registry.empty());
  // Equal counts rule out a table with no matching registry entry, which the loop below would not
  // visit.
  EXPECT_EQ(shipped_layer_tables().layers.size(), registry.size());
  for (const ShippedLayerText& layer : registry) {
    SCOPED_TRACE(std::string(layer.name));
    const auto from_table = decode_shipped_layer_table(layer.name);
    const auto from_text = decode_yaml_document(layer.text);
    ASSERT_TRUE(from_table.has_value());
    ASSERT_TRUE(from_text.has_value());
    EXPECT_EQ(from_table->document.root(), from_text->document.root());
    const auto table_nodes = from_table->document.nodes();
    const auto text_nodes = from_text->document.nodes();
    // Must be fatal, because the loop indexes both node lists with one index.
    ASSERT_EQ(table_nodes.size(), text_nodes.size());
    for (std::size_t index = 0; index < text_nodes.size(); ++index) {
      ASSERT_EQ(table_node_difference(table_nodes[index], text_nodes[index]), "")
          << "node " << index;
    }
    EXPECT_EQ(from_table->positions, from_text->positions);
  }
}

TEST(ShippedLayerTables, NamesOutsideTheTablesHaveNoLayer) {
  EXPECT_FALSE(decode_shipped_layer_table("schema_missing.yaml").has_value());
  EXPECT_FALSE(decode_shipped_layer_table("").has_value());
  // Sorts after the schema_ names, so a lookup by order would run past the last one.
  EXPECT_FALSE(decode_shipped_layer_table("zzz.yaml").has_value());
}

}  // namespace
}  // namespace quelt

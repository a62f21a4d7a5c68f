/*
 * Rebuilds a shipped layer's document from pools of literals shared by the layers. The layer is
 * found by name, its slices of nodes and positions are cut from the pools, each table node becomes
 * a document node, and the result must pass admit_document before it is returned with its
 * positions.
 */
#include "adapters/shipped_schema/layer_tables.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/internal_error.h"

namespace quelt {
namespace {

DocumentNode table_node(const LayerTablePools& pools, const LayerTableNode& node) {
  // Called only for integers and texts, because for the other kinds the two numbers are not a
  // range of characters.
  const auto characters = [&] { return std::string(pools.characters.substr(node.first, node.count)); };
  switch (static_cast<DocumentNodeKind>(node.kind)) {
    case DocumentNodeKind::Null:
      return DocumentNode::null();
    case DocumentNodeKind::Bool:
      return DocumentNode::boolean(node.first != 0);
    case DocumentNodeKind::Integer:
      return DocumentNode::integer(characters());
    case DocumentNodeKind::Float:
      return DocumentNode::floating(pools.floats[node.first]);
    case DocumentNodeKind::Text:
      return DocumentNode::text(characters());
    case DocumentNodeKind::Sequence: {
      const auto links = pools.links.subspan(node.first, node.count);
      return DocumentNode::sequence(std::vector<std::uint64_t>(links.begin(), links.end()));
    }
    case DocumentNodeKind::Mapping: {
      // The count is of entries and each takes two links: three entries from link 10 read links 10
      // to 15, with the keys at 10, 12 and 14.
      const auto links = pools.links.subspan(node.first, std::size_t{node.count} * 2);
      std::vector<MappingEntry> entries;
      entries.reserve(node.count);
      for (std::size_t pair = 0; pair < node.count; ++pair) {
        entries.push_back(MappingEntry{links[2 * pair], links[2 * pair + 1]});
      }
      return DocumentNode::mapping(std::move(entries));
    }
  }
  internal_error("a layer table names node kinds in range");
}

}  // namespace

std::optional<DecodedYamlDocument> decode_shipped_layer_table(std::string_view name) {
  const LayerTablePools pools = shipped_layer_tables();
  const auto found = std::ranges::lower_bound(pools.layers, name, {},
                                              [](const LayerTable& layer) { return layer.name; });
  if (found == pools.layers.end() || found->name != name) return std::nullopt;
  const auto nodes = pools.nodes.subspan(found->node_begin, found->node_count);
  // Cut with the same range as the nodes, so a position and its node share one index.
  const auto positions = pools.positions.subspan(found->node_begin, found->node_count);
  std::vector<DocumentNode> decoded;
  decoded.reserve(nodes.size());
  for (const LayerTableNode& node : nodes) decoded.push_back(table_node(pools, node));
  auto document = admit_document(std::move(decoded), found->root);
  // An unknown name answers nothing, but a table that is not admitted is an internal error.
  QUELT_CHECK(document.has_value(), "a layer table holds an admitted document");
  std::vector<YamlPosition> node_positions;
  node_positions.reserve(positions.size());
  for (const LayerTablePosition& position : positions) {
    node_positions.push_back(YamlPosition{position.offset, position.line, position.column});
  }
  return DecodedYamlDocument{*std::move(document), std::move(node_positions)};
}

}  // namespace quelt

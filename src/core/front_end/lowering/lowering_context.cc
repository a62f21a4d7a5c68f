/*
 * Gives the decoder and the lowering their basic access to both ends of a LoweringContext: reads
 * of the document on one side, appends to the tree and its path arena on the other. The node reads
 * share one bounds check, and the location pushes share one helper that adds the segment and picks
 * the source position. The source map is optional, so each position lookup has an answer for its
 * absence.
 */
#include "core/front_end/lowering/lowering_context.h"

#include <limits>
#include <utility>

#include "core/document/document.h"
#include "core/internal_error.h"

namespace quelt {

const DocumentNode& read_document_node(const LoweringContext& context, std::uint64_t node) {
  // An index equal to the node count already fails: with 5 nodes, 4 is the last one accepted.
  QUELT_CHECK_LT(node, context.document.nodes().size(),
                 "an admitted document's child indices lie inside its node vector");
  return context.document.node(node);
}

std::optional<std::string_view> document_node_text(const LoweringContext& context,
                                                   std::uint64_t node) {
  const DocumentNode& found = read_document_node(context, node);
  if (found.kind() != DocumentNodeKind::Text) return std::nullopt;
  // The result is a view, not a copy, so code that keeps the text beyond the document must copy
  // it.
  return found.text_value();
}

std::optional<std::span<const std::uint64_t>> document_node_items(const LoweringContext& context,
                                                                  std::uint64_t node) {
  const DocumentNode& found = read_document_node(context, node);
  if (found.kind() != DocumentNodeKind::Sequence) return std::nullopt;
  return found.items();
}

bool is_null_node(const LoweringContext& context, std::uint64_t node) {
  return read_document_node(context, node).kind() == DocumentNodeKind::Null;
}

bool is_mapping_node(const LoweringContext& context, std::uint64_t node) {
  return read_document_node(context, node).kind() == DocumentNodeKind::Mapping;
}

std::optional<NodeSourcePosition> text_byte_position(const LoweringContext& context,
                                                     std::uint64_t node, std::string_view value,
                                                     std::uint64_t offset) {
  // Two things may be missing: the whole map, or just its text placement when the map records node
  // positions alone. The first test must come first, as the second reads through the pointer.
  if (context.source_map == nullptr || context.source_map->text_placement == nullptr) {
    return std::nullopt;
  }
  return context.source_map->text_placement->place(node, value, offset);
}

NodeSourcePosition position_or(const LoweringContext& context, std::uint64_t node,
                               const NodeSourcePosition& fallback) {
  if (context.source_map == nullptr) return fallback;
  // A map may have no position for this node, for instance when its list is shorter than the node
  // vector; the fallback covers that case as well.
  return context.source_map->positions.position(node).value_or(fallback);
}

namespace {

// Path and position change independently: the path gains the segment in any case, but the position
// moves only if the node has a recorded one. A field without a recorded place thus points at its
// nearest located ancestor.
LocatedPath pushed_location(LoweringContext& context, const LocatedPath& parent,
                            SpecPathKey key, std::optional<std::uint64_t> node) {
  const SpecPathId path = push_spec_path_segment(context.tree.paths, parent.path, std::move(key));
  const NodeSourcePosition position =
      node ? position_or(context, *node, parent.position) : parent.position;
  return LocatedPath{path, position};
}

// The check must precede the cast: 4294967295 passes, while 4294967296 would otherwise wrap to 0
// and name the first item.
std::uint32_t checked_list_position(std::size_t position) {
  QUELT_CHECK(position <= std::numeric_limits<std::uint32_t>::max(),
              "a document list's positions fit u32");
  return static_cast<std::uint32_t>(position);
}

}  // namespace

LocatedPath push_field_location(LoweringContext& context, const LocatedPath& parent,
                                std::string_view field, std::optional<std::uint64_t> node) {
  // The key is built from the view as given, so this suits fixed field names; a key read from the
  // document goes through push_text_location, which takes an owned string.
  return pushed_location(context, parent, FieldKey{field}, node);
}

LocatedPath push_text_location(LoweringContext& context, const LocatedPath& parent,
                               std::string text, std::optional<std::uint64_t> node) {
  return pushed_location(context, parent, TextKey{std::move(text)}, node);
}

LocatedPath push_position_location(LoweringContext& context, const LocatedPath& parent,
                                   std::size_t position, std::optional<std::uint64_t> node) {
  return pushed_location(context, parent, PositionKey{checked_list_position(position)}, node);
}

LocatedPath push_member_location(LoweringContext& context, const LocatedPath& parent,
                                 std::string identity, std::size_t position,
                                 std::optional<std::uint64_t> node) {
  // The position is kept beside the identity, so the keys of two members with the same identity
  // still differ.
  return pushed_location(context, parent,
                         MemberKey{std::move(identity), checked_list_position(position)}, node);
}

AstNodeId push_specification_node(LoweringContext& context, AstForm form,
                                  const LocatedPath& location) {
  return push_ast_node(context.tree, std::move(form), location);
}

// Serves two ends: a lasting mark for a value that could not be lowered, and a slot that reserves
// an id until replace_ast_node fills it.
AstNodeId push_placeholder_node(LoweringContext& context, std::string text,
                                const LocatedPath& location) {
  return push_specification_node(context, ast::UnloweredNode{std::move(text)}, location);
}

}  // namespace quelt

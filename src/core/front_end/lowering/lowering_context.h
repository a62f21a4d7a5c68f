// What the decoder of a specification document shares with the lowering of
// its derivations: the admitted document being read, its optional source
// map, and the specification tree and spec-path arena being grown.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/ast_node.h"
#include "core/ast/located_path.h"
#include "core/ast/node_source_map.h"

namespace quelt {

class Document;
class DocumentNode;

// Where a byte of a text node's value was written. The value is the
// scalar as decoded, so quotes, escapes, indentation and folded line breaks
// stand between a byte of it and the source text: only the reader of the
// source knows how to undo them.
class ScalarTextPlacement {
 public:
  // The place of byte `offset` of `value`, the decoded text of `node`; an
  // offset at the end of the value (or within its trailing blanks) is the
  // place just after its last written character. None when the node has
  // no known source.
  virtual std::optional<NodeSourcePosition> place(std::uint64_t node, std::string_view value,
                                                  std::uint64_t offset) const = 0;

 protected:
  ~ScalarTextPlacement() = default;
};

// The positions of a composed document's nodes: the names of the layer
// files it was composed from, one optional position per node index (the
// list may be shorter than the node vector) and, when the reader offers
// it, the placement of bytes inside text nodes (borrowed for the decoding).
struct SpecificationSourceMap {
  std::vector<std::string> layer_names;
  NodeSourceMap positions;
  const ScalarTextPlacement* text_placement = nullptr;
};

struct LoweringContext {
  const Document& document;
  const SpecificationSourceMap* source_map = nullptr;
  AstTree& tree;  // the nodes and the spec-path arena
};

// The node at an index; an index outside the document is a broken invariant
// of the admitted document.
const DocumentNode& read_document_node(const LoweringContext& context, std::uint64_t node);
// The text of a text node; none for any other kind.
std::optional<std::string_view> document_node_text(const LoweringContext& context,
                                                   std::uint64_t node);
// The item indices of a sequence; none for any other kind.
std::optional<std::span<const std::uint64_t>> document_node_items(const LoweringContext& context,
                                                                  std::uint64_t node);
bool is_null_node(const LoweringContext& context, std::uint64_t node);
bool is_mapping_node(const LoweringContext& context, std::uint64_t node);

// Where byte `offset` of the text node `node` (its value `value`) was
// written; none without a placement in the source map.
std::optional<NodeSourcePosition> text_byte_position(const LoweringContext& context,
                                                     std::uint64_t node, std::string_view value,
                                                     std::uint64_t offset);

// The position the source map records for a node, else `fallback`.
NodeSourcePosition position_or(const LoweringContext& context, std::uint64_t node,
                               const NodeSourcePosition& fallback);

// Segment pushes under a parent location. The new location takes the
// position of `node` when given and recorded, else the parent's.
LocatedPath push_field_location(LoweringContext& context, const LocatedPath& parent,
                                std::string_view field, std::optional<std::uint64_t> node);
LocatedPath push_text_location(LoweringContext& context, const LocatedPath& parent,
                               std::string text, std::optional<std::uint64_t> node);
LocatedPath push_position_location(LoweringContext& context, const LocatedPath& parent,
                                   std::size_t position, std::optional<std::uint64_t> node);
LocatedPath push_member_location(LoweringContext& context, const LocatedPath& parent,
                                 std::string identity, std::size_t position,
                                 std::optional<std::uint64_t> node);

// Appends a node of the specification tree and returns its id.
AstNodeId push_specification_node(LoweringContext& context, AstForm form,
                                  const LocatedPath& location);
// A placeholder node: a value that could not be lowered, holding a short
// text telling what ("" for a field of the wrong shape, an operation key,
// "source", "case", "between", "derivations", "nearest").
AstNodeId push_placeholder_node(LoweringContext& context, std::string text,
                                const LocatedPath& location);

}  // namespace quelt

// Read access to the specification tree: bounds-checked node lookup, the
// texts of names, spec paths of nodes, tagged call arguments and named
// references between declarations. Everything returned is borrowed from the
// tree unless it is a rendered text.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/ast/ast_node.h"
#include "core/ast/spec_error.h"

namespace quelt {

struct Specification;
struct IntermediateDeclaration;

// The node of `id`; an id outside the tree is a broken invariant.
const AstNode& ast_node(const AstTree& tree, AstNodeId id);

// The text of a NameNode; none for any other form.
std::optional<std::string_view> node_name_text(const AstTree& tree, AstNodeId id);
// A NameNode's text, or the text of a SourceNode's value when that is a
// NameNode; none otherwise.
std::optional<std::string_view> node_source_name(const AstTree& tree, AstNodeId id);

std::string render_node_spec_path(const AstTree& tree, AstNodeId id);

// The first argument carrying `tag`.
std::optional<AstNodeId> first_tagged_node(std::span<const TaggedNodeId> arguments,
                                           std::uint8_t tag);
// The first argument carrying `tag` decides: its text when it is a NameNode,
// otherwise none.
std::optional<std::string_view> first_tagged_name_text(const AstTree& tree,
                                                       std::span<const TaggedNodeId> arguments,
                                                       std::uint8_t tag);

// Whether the segment directly below the root on the way up from `id` is the
// field `field`; false for the root itself.
bool spec_path_top_field_is(const SpecPathArena& arena, SpecPathId id, std::string_view field);

struct NamedReference {
  std::string name;
  std::string path;
  std::optional<std::string> first_qualifier;   // when it names a NameNode
  std::optional<std::string> second_qualifier;  // when it names a NameNode
  friend bool operator==(const NamedReference&, const NamedReference&) = default;
};

// The texts of a reference; a name node that is no NameNode is the bare
// refusal.
std::expected<NamedReference, SpecError> read_named_reference(const AstTree& tree,
                                                              const NodeReference& reference);

// Whether an intermediate (key selector NoList) reads an input dataset rather
// than another declaration of the same specification.
bool is_plain_column_reference(const Specification& specification,
                               const IntermediateDeclaration& intermediate);

// Whether an intermediate that names its keys uses exactly the keys of the
// input of its own name (as sets).
bool lookup_keys_equal_input_keys(const Specification& specification,
                                  const IntermediateDeclaration& intermediate);

}  // namespace quelt

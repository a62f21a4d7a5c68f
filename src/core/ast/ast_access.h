// Read access to the specification tree: bounds-checked node lookup, the
// texts of names, spec paths of nodes, tagged call arguments and named
// references between declarations. Everything returned is borrowed from the
// tree unless it is a rendered text.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/ast/ast_node.h"
#include "core/ast/spec_error.h"

namespace quelt {

struct Specification;
struct IntermediateDeclaration;
class ValueKinds;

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

// Whether an intermediate must declare a `key`: it declares none and either
// it is a pair relation (declares `inner_join`) or nothing exempts it. A row
// template whose `dataset` is the intermediate's id exempts it, and so does a
// pair relation naming it as its `inner_join` or its `dataset`.
bool intermediate_key_required(const Specification& specification,
                               const IntermediateDeclaration& intermediate);

// Whether an intermediate that names its keys uses exactly the keys of the
// input of its own name (as sets).
bool lookup_keys_equal_input_keys(const Specification& specification,
                                  const IntermediateDeclaration& intermediate);

// The binding kind that marks a name the binder resolved to a declared name
// of the kind `kinds_of_named_operand` prefers.
inline constexpr std::uint8_t kPreferredNameBinding = 3;

// The value kinds of a bare name used inside an expression: among the
// references whose node is a NameNode with exactly `name`, the first whose
// binding kind (as `binding_kind` answers for its id) is 3, else the first
// one, inferred by `infer_node_kinds`; the full set when no reference has
// the name.
ValueKinds kinds_of_named_operand(const AstTree& tree, std::span<const AstRef> references,
                                  std::string_view name,
                                  const std::function<std::uint8_t(AstNodeId)>& binding_kind,
                                  const std::function<ValueKinds(AstNodeId)>& infer_node_kinds);

}  // namespace quelt

/*
 * Looks up nodes and names in the specification tree and answers questions about how declarations
 * refer to each other. Node lookups go through ast_node, which checks the id against the tree, and
 * the name helpers build on it. The declaration checks work on a Specification instead, by
 * scanning its rows, intermediates or inputs and comparing texts. Nothing here changes the tree or
 * the specification.
 */
#include "core/ast/ast_access.h"

#include <set>
#include <variant>

#include "core/internal_error.h"
#include "core/ast/specification.h"
#include "core/value/value_kinds.h"

namespace quelt {

const AstNode& ast_node(const AstTree& tree, AstNodeId id) {
  QUELT_CHECK_LT(id, tree.nodes.size(), "an ast node id names a node of its tree");
  return tree.nodes[id];
}

std::optional<std::string_view> node_name_text(const AstTree& tree, AstNodeId id) {
  if (const auto* name = ast_node(tree, id).get_if<ast::NameNode>()) return name->text;
  return std::nullopt;
}

// Looks through one SourceNode only: a source whose value is another source gives none.
std::optional<std::string_view> node_source_name(const AstTree& tree, AstNodeId id) {
  const AstNode& node = ast_node(tree, id);
  if (const auto* name = node.get_if<ast::NameNode>()) return name->text;
  if (const auto* source = node.get_if<ast::SourceNode>())
    return node_name_text(tree, source->value);
  return std::nullopt;
}

std::string render_node_spec_path(const AstTree& tree, AstNodeId id) {
  return render_spec_path(tree.paths, ast_node(tree, id).place.path);
}

std::optional<AstNodeId> first_tagged_node(std::span<const TaggedNodeId> arguments,
                                           std::uint8_t tag) {
  for (const TaggedNodeId& argument : arguments) {
    if (argument.tag == tag) return argument.id;
  }
  return std::nullopt;
}

std::optional<std::string_view> first_tagged_name_text(const AstTree& tree,
                                                       std::span<const TaggedNodeId> arguments,
                                                       std::uint8_t tag) {
  std::optional<AstNodeId> id = first_tagged_node(arguments, tag);
  if (!id) return std::nullopt;
  return node_name_text(tree, *id);
}

bool spec_path_top_field_is(const SpecPathArena& arena, SpecPathId id, std::string_view field) {
  // Climbs until the parent is the root. For a path root, a, b, c starting at c, id moves to b and
  // then to a, and a is the segment compared. A top segment that is not a FieldKey answers false.
  std::optional<SpecPathId> parent = spec_path_parent(arena, id);
  if (!parent) return false;  // the root itself
  while (true) {
    std::optional<SpecPathId> above = spec_path_parent(arena, *parent);
    if (!above) break;  // *parent is the root, so id is directly below it
    id = *parent;
    parent = above;
  }
  const auto* key = std::get_if<FieldKey>(&spec_path_segment_key(arena, id));
  return key != nullptr && key->name == field;
}

std::expected<NamedReference, SpecError> read_named_reference(const AstTree& tree,
                                                              const NodeReference& reference) {
  std::optional<std::string_view> name = node_name_text(tree, reference.name);
  if (!name) return std::unexpected(spec_refusal());
  // An absent qualifier and one that is not a NameNode both become none, so the caller cannot tell
  // them apart. Only the main name can refuse the reference.
  auto qualifier_text = [&](const std::optional<AstNodeId>& id) -> std::optional<std::string> {
    if (!id) return std::nullopt;
    std::optional<std::string_view> text = node_name_text(tree, *id);
    if (!text) return std::nullopt;
    return std::string(*text);
  };
  NamedReference result;
  result.name = std::string(*name);
  result.first_qualifier = qualifier_text(reference.first_qualifier);
  result.second_qualifier = qualifier_text(reference.second_qualifier);
  result.path = render_spec_path(tree.paths, reference.path);
  return result;
}

bool is_plain_column_reference(const Specification& specification,
                               const IntermediateDeclaration& intermediate) {
  if (intermediate.key.selector != KeySelector::NoList) return false;
  // A qualified intermediate is accepted before its dataset is compared with any declaration.
  if (intermediate.qualifier) return true;
  const std::string& target = intermediate.dataset.text;
  for (const RowTemplateDeclaration& row : specification.rows) {
    // Rows with an empty id are passed over, so an empty dataset text does not match them.
    if (!row.id.text.empty() && row.id.text == target) return false;
  }
  for (const IntermediateDeclaration& other : specification.intermediates) {
    // Only qualified intermediates can claim the name, by qualifier or by id. The intermediate
    // being tested has no qualifier at this point, so it never matches itself.
    if (!other.qualifier) continue;
    if (*other.qualifier == target || other.id.text == target) return false;
  }
  return true;
}

namespace {

bool intermediate_writes_key(const IntermediateDeclaration& intermediate, std::string_view key) {
  for (const std::string_view declared : intermediate.declared_keys) {
    if (declared == key) return true;
  }
  return false;
}

}  // namespace

bool intermediate_key_required(const Specification& specification,
                               const IntermediateDeclaration& intermediate) {
  // The order decides when both keys are written: an intermediate with key and inner_join needs no
  // further key, so this test must come first.
  if (intermediate_writes_key(intermediate, "key")) return false;
  if (intermediate_writes_key(intermediate, "inner_join")) return true;
  const std::string& id = intermediate.id.text;
  for (const RowTemplateDeclaration& row : specification.rows) {
    if (row.dataset && row.dataset->text == id) return false;
  }
  for (const IntermediateDeclaration& other : specification.intermediates) {
    // The intermediate itself cannot match here, since one that writes inner_join has already
    // returned.
    if (!intermediate_writes_key(other, "inner_join")) continue;
    if ((other.inner_join && other.inner_join->text == id) || other.dataset.text == id) {
      return false;
    }
  }
  return true;
}

bool lookup_keys_equal_input_keys(const Specification& specification,
                                  const IntermediateDeclaration& intermediate) {
  if (intermediate.key.selector != KeySelector::Names) return false;
  // Walks backwards, so when several inputs share the name the last one decides, even if it has no
  // key and an earlier one does.
  for (auto input = specification.inputs.rbegin(); input != specification.inputs.rend(); ++input) {
    if (input->name.text != intermediate.id.text) continue;
    if (!input->key) return false;
    // Sets ignore order and repeats: columns a, b, a equal an input key of b, a. The views borrow
    // from the specification, which outlives both sets.
    std::set<std::string_view> own;
    for (const LocatedText& column : intermediate.key.columns) own.insert(column.text);
    std::set<std::string_view> declared;
    for (const LocatedText& column : *input->key) declared.insert(column.text);
    return own == declared;
  }
  return false;
}

ValueKinds kinds_of_named_operand(const AstTree& tree, std::span<const AstRef> references,
                                  std::string_view name,
                                  const std::function<std::uint8_t(AstNodeId)>& binding_kind,
                                  const std::function<ValueKinds(AstNodeId)>& infer_node_kinds) {
  std::optional<AstNodeId> first;
  for (const AstRef& reference : references) {
    std::optional<std::string_view> text = node_name_text(tree, reference.id);
    if (!text || *text != name) continue;
    // A preferred binding wins wherever it stands, while the first match is only remembered. With
    // binding kinds 1 and 3 for two matches the second is inferred; with 1 and 2 the first is.
    // Inference runs at most once per call.
    if (binding_kind(reference.id) == kPreferredNameBinding) return infer_node_kinds(reference.id);
    if (!first) first = reference.id;
  }
  if (!first) return ValueKinds::all();
  return infer_node_kinds(*first);
}

}  // namespace quelt

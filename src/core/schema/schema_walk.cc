/*
 * Descends a document and its schema together, recursing from class fields to definitions to type
 * expressions and back to classes, and tells the visitor about named types and registry operations
 * before entering them. Values that do not fit the expected shape are mostly skipped quietly; the
 * depth limit, a shape that cannot be followed or a failed conformance check ends the whole walk
 * with a stop passed up unchanged. A stack of the named definitions open at each node keeps a type
 * that leads back to itself from recursing on the same node.
 */
#include "core/schema/schema_walk.h"

#include <algorithm>
#include <optional>

#include "core/document/document.h"
#include "core/document/scalar_literal_text.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/schema/bundle.h"
#include "core/schema/registry_operations.h"
#include "core/schema/type_expression.h"
#include "core/schema/validation.h"

namespace quelt {
namespace {

using SchemaWalk = std::expected<void, SchemaWalkStop>;

// Leaves `check` at its default value; a failed conformance check builds its own stop, because it
// has a failure to carry.
std::unexpected<SchemaWalkStop> walk_stop(SchemaWalkStop::Reason reason) {
  return std::unexpected(SchemaWalkStop{reason, {}});
}

// The field that names the members of a list of this element type.
std::optional<std::string_view> list_member_identity(std::optional<std::string_view> element) {
  // An empty `element` compares unequal to both texts, so an element type without a name falls
  // through to no identity.
  if (element == "row_class" || element == "intermediate_class") return "id";
  if (element == "column_class" || element == "column_entry") return "name";
  return std::nullopt;
}

// Keeps references to the bundle, document, options and visitor, so all four must outlive the
// walker. Its steps call each other recursively, and each recursive call gets the path of its node
// and a depth.
class SchemaWalker {
 public:
  SchemaWalker(const SchemaBundle& bundle, const Document& document,
               const SchemaWalkOptions& options, SchemaWalkVisitor& visitor)
      : bundle_(bundle), document_(document), options_(options), visitor_(visitor) {}

  // Fields are visited in the order the schema declares them, not the document's order. Absent
  // fields are passed over, and document keys that no field declares are not visited.
  SchemaWalk walk_class(std::span<const ClassField> fields, std::uint64_t node,
                        const std::string& path, std::uint32_t depth) {
    // The limit itself is still allowed: with 128, a step at depth 128 runs and one at 129 stops
    // the walk.
    if (depth > options_.depth_limit) return walk_stop(SchemaWalkStop::Reason::DepthLimit);
    const DocumentNode& mapping = document_.node(node);
    if (mapping.kind() != DocumentNodeKind::Mapping) return {};
    for (const ClassField& field : fields) {
      const auto value = find_text_key(document_, mapping, field.key);
      if (!value) continue;
      QUELT_RETURN_IF_ERROR(
          walk_definition(field.definition, *value, join_schema_path(path, field.key), depth + 1));
    }
    return {};
  }

 private:
  // Chooses the type alternative to follow for a node. The raw `type` entry in the declaring layer
  // decides how: a plain text names one type, any other form is a choice between alternatives.
  SchemaWalk walk_definition(std::uint32_t definition, std::uint64_t node, const std::string& path,
                             std::uint32_t depth) {
    if (depth > options_.depth_limit) return walk_stop(SchemaWalkStop::Reason::DepthLimit);
    const SchemaDefinition& declared = bundle_.definition(definition);
    const Document& layer = bundle_.layer_document(declared.layer);
    const DocumentNode& declaration = layer.node(declared.node);
    if (declaration.kind() != DocumentNodeKind::Mapping) {
      return walk_stop(SchemaWalkStop::Reason::Shape);
    }
    const auto type = find_text_key(layer, declaration, "type");
    if (!type) return walk_stop(SchemaWalkStop::Reason::Shape);
    const auto& alternatives = declared.descriptor.types;
    if (alternatives.empty()) return {};
    const TypeExpression* chosen = nullptr;
    if (layer.node(*type).kind() == DocumentNodeKind::Text) {
      // A single type is followed without a conformance check; if the value does not fit,
      // `walk_type` or a step below it finds the mismatch.
      chosen = &alternatives.front();
    } else {
      for (const TypeExpression& alternative : alternatives) {
        // Choosing a type already open at this node would only end at the `is_active` test in
        // `walk_type`, and the alternatives after it would never be tried.
        if (names_active_type(alternative, node)) continue;
        const auto conforms = conforms_to_type(bundle_, document_, alternative, alternative.root(),
                                               node, true, true, active_);
        // An error means the check could not be completed, which ends the walk; a plain "does not
        // conform" moves on to the next alternative.
        if (!conforms) {
          return std::unexpected(SchemaWalkStop{SchemaWalkStop::Reason::Check, conforms.error()});
        }
        if (*conforms) {
          chosen = &alternative;
          break;
        }
      }
      if (chosen == nullptr) return {};
    }
    // Depth counts schema steps, not just document levels: a class at 0 walks a field's definition
    // at 1 and its type at 2, so a class held directly by that field starts at 2.
    return walk_type(*chosen, chosen->root(), node, path, depth + 1);
  }

  // Follows one node of a type expression: lists and dicts recurse into their members with the
  // same expression, and a name leads to a class, a registry or a definition. `type_node` must be
  // an index into this expression's own nodes.
  SchemaWalk walk_type(const TypeExpression& type, std::uint32_t type_node, std::uint64_t node,
                       const std::string& path, std::uint32_t depth) {
    if (depth > options_.depth_limit) return walk_stop(SchemaWalkStop::Reason::DepthLimit);
    QUELT_CHECK_LT(type_node, type.nodes().size(), "a walked type node is in its expression");
    const TypeNode& shape = type.nodes()[type_node];
    const DocumentNode& value = document_.node(node);
    if (const auto* list = std::get_if<TypeListNode>(&shape)) {
      if (value.kind() != DocumentNodeKind::Sequence) return {};
      const auto identity =
          list_member_identity(type_name_node_text(type, type.nodes()[list->element]));
      const auto items = value.items();
      for (std::size_t index = 0; index < items.size(); ++index) {
        QUELT_ASSIGN_OR_RETURN(const std::string item_path,
                               member_path(path, identity, items[index], index));
        QUELT_RETURN_IF_ERROR(walk_type(type, list->element, items[index], item_path, depth + 1));
      }
      return {};
    }
    if (const auto* dict = std::get_if<TypeDictNode>(&shape)) {
      if (value.kind() != DocumentNodeKind::Mapping) return {};
      for (const MappingEntry& entry : value.entries()) {
        const auto key = scalar_literal_text(document_.node(entry.key));
        // A key without scalar text cannot become a path segment, so the walk stops instead of
        // skipping the entry.
        if (!key) return walk_stop(SchemaWalkStop::Reason::Shape);
        QUELT_RETURN_IF_ERROR(
            walk_type(type, dict->value, entry.value, join_schema_path(path, *key), depth + 1));
      }
      return {};
    }
    const auto name = type_name_node_text(type, shape);
    if (!name) return {};
    // The visitor is asked before the name is looked up, so it also sees names that are neither a
    // class nor a named type. It comes before the `is_active` test too, so the same node can be
    // offered again under the same name.
    if (visitor_.take_named_node(*name, node, path)) return {};
    if (const SchemaClass* schema_class = find_schema_class(bundle_, *name)) {
      return walk_named_class(*schema_class, node, path, depth);
    }
    const auto named = find_named_type(bundle_, *name);
    if (!named) return {};
    const auto [position, named_type] = *named;
    if (named_type->kind == NamedTypeKind::Registry) {
      return walk_registry_value(bundle_.registries()[named_type->index], node, path, depth);
    }
    // A definition whose type names itself would otherwise recurse on this node until the depth
    // limit.
    if (is_active(node, position)) return {};
    active_.emplace_back(node, position);
    // The result is held until the pair is popped, so the stack is restored after a failed walk as
    // well.
    const SchemaWalk walked = walk_definition(named_type->index, node, path, depth);
    active_.pop_back();
    return walked;
  }

  SchemaWalk walk_named_class(const SchemaClass& schema_class, std::uint64_t node,
                              const std::string& path, std::uint32_t depth) {
    const DocumentNode& value = document_.node(node);
    if (options_.handled_expressions_transparent &&
        schema_class.name == "handled_expression_class" &&
        value.kind() == DocumentNodeKind::Mapping) {
      // A mapping without a `value` key falls through and is walked as an ordinary class.
      if (const auto handled = find_text_key(document_, value, "value")) {
        const auto field =
            std::ranges::find(schema_class.fields, std::string_view("value"), &ClassField::key);
        if (field == schema_class.fields.end()) return walk_stop(SchemaWalkStop::Reason::Shape);
        return walk_definition(field->definition, *handled, path, depth);
      }
    }
    return walk_class(schema_class.fields, node, path, depth);
  }

  // An operation is a mapping with exactly one text key that the registry knows; anything else is
  // left unwalked without an error.
  SchemaWalk walk_registry_value(const SchemaRegistry& registry, std::uint64_t node,
                                 const std::string& path, std::uint32_t depth) {
    const DocumentNode& value = document_.node(node);
    if (value.kind() != DocumentNodeKind::Mapping || value.entries().size() != 1) return {};
    const MappingEntry& operation = value.entries().front();
    const DocumentNode& key = document_.node(operation.key);
    if (key.kind() != DocumentNodeKind::Text) return {};
    const RegistryEntry* entry = find_registry_entry(registry, key.text_value());
    if (entry == nullptr) return {};
    const std::string entry_path = join_schema_path(path, key.text_value());
    // Called only once the key has matched an entry and before its arguments are walked, so a
    // visitor meets an outer operation before those nested in it.
    visitor_.enter_registry_operation(registry, key.text_value(), operation.value, entry_path);
    if (const auto* fields = std::get_if<RegistryFields>(&entry->body)) {
      return walk_class(fields->fields, operation.value, entry_path, depth);
    }
    // `std::get` throws on any other body, so a further kind of entry needs its own branch above.
    return walk_definition(std::get<RegistryDefinition>(entry->body).definition, operation.value,
                           entry_path, depth);
  }

  // Members of the identity-bearing lists are named by their identity
  // (columns.AGE), or by their position when they carry none (columns.2);
  // items of other lists by their position in brackets (P[1]).
  std::expected<std::string, SchemaWalkStop> member_path(const std::string& path,
                                                         std::optional<std::string_view> identity,
                                                         std::uint64_t item,
                                                         std::size_t position) {
    const DocumentNode& member = document_.node(item);
    const bool bracketed =
        !identity || (member.kind() != DocumentNodeKind::Mapping &&
                      !options_.bare_positions_for_plain_members);
    // Positions count from zero: P[1] is the second item.
    if (bracketed) return path + "[" + std::to_string(position) + "]";
    if (const auto value = find_text_key(document_, member, *identity)) {
      const auto segment = scalar_literal_text(document_.node(*value));
      // An identity that is present but not a scalar stops the walk; only a missing one falls back
      // to the position.
      if (!segment) return walk_stop(SchemaWalkStop::Reason::Shape);
      return join_schema_path(path, *segment);
    }
    return join_schema_path(path, std::to_string(position));
  }

  bool is_active(std::uint64_t node, std::uint32_t named_type) const {
    return std::ranges::find(active_, std::pair{node, named_type}) != active_.end();
  }

  // Lists, dicts and other unnamed alternatives answer false, since only named definitions are put
  // on the stack.
  bool names_active_type(const TypeExpression& alternative, std::uint64_t node) const {
    const auto name = type_name_node_text(alternative, alternative.root_node());
    if (!name) return false;
    const auto named = find_named_type(bundle_, *name);
    return named && is_active(node, named->first);
  }

  const SchemaBundle& bundle_;
  const Document& document_;
  const SchemaWalkOptions& options_;
  SchemaWalkVisitor& visitor_;
  // The open definitions, innermost last, as (node, position among the bundle's named types). The
  // node is part of the pair so that a recursive type can still be followed into child nodes.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> active_;
};

}  // namespace

std::string join_schema_path(std::string_view path, std::string_view segment) {
  if (path.empty()) return std::string(segment);
  std::string joined(path);
  joined += '.';
  joined += segment;
  return joined;
}

std::expected<void, SchemaWalkStop> walk_schema_class(const SchemaBundle& bundle,
                                                      const Document& document,
                                                      std::span<const ClassField> fields,
                                                      std::uint64_t node,
                                                      const SchemaWalkOptions& options,
                                                      SchemaWalkVisitor& visitor) {
  SchemaWalker walker(bundle, document, options, visitor);
  // The empty path makes each top-level field's path just its key, and a new walker for each call
  // starts with no open definitions.
  return walker.walk_class(fields, node, "", 0);
}

}  // namespace quelt

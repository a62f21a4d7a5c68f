/*
 * Resolves named windows in two steps: a walker follows the schema's types and the document side
 * by side, then a rebuilder copies the document with the windows put in. The walker doesn't change
 * the document; it collects a map from selection node to declared window node, the references and
 * the findings. The rebuilder reads that map, so the walk has to be complete, and without
 * findings, before the copy starts. Both steps recurse under one depth limit and hand the first
 * failure straight back to the caller.
 */
#include "core/schema/windows.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "core/document/scalar_literal_text.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/schema/bundle.h"
#include "core/schema/schema_validator.h"
#include "core/schema/type_expression.h"
#include "core/schema/validation.h"

namespace quelt {
namespace {

using WindowWalk = std::expected<void, WindowInliningFailure>;

// The three failure helpers return a bare std::unexpected, which converts to each result type used
// here: the void walk, the path text, the rebuilt node number and the final result.
std::unexpected<WindowInliningFailure> window_shape_failure() {
  return std::unexpected(WindowInliningFailure{CompositionError{CompositionShapeFailure{}}});
}

std::unexpected<WindowInliningFailure> window_depth_failure() {
  return std::unexpected(WindowInliningFailure{CompositionError{CompositionDepthLimit{}}});
}

std::unexpected<WindowInliningFailure> window_check_failure(const ValidationFailure& failure) {
  return std::unexpected(WindowInliningFailure{CompositionError{failure}});
}

// The field that names the members of a list of this element type.
std::optional<std::string_view> window_member_identity(std::optional<std::string_view> element) {
  // An empty element, from a list whose members are not a plain type name, equals none of these
  // texts and falls through to no identity.
  if (element == "row_class" || element == "intermediate_class") return "id";
  if (element == "column_class" || element == "column_entry") return "name";
  return std::nullopt;
}

// Where an unknown window is reported: the derivation as the user wrote
// it, without the `value` key normalisation put under it.
std::string unknown_window_path(std::string path) {
  constexpr std::string_view kInner = ".derivation.value.";
  constexpr std::string_view kTail = ".derivation.value";
  // The replacement keeps the closing dot, so a nested derivation directly after it still matches
  // on the next search. For example "columns.AGE.derivation.value.rank.window" becomes
  // "columns.AGE.derivation.rank.window".
  for (std::size_t at = path.find(kInner); at != std::string::npos;
       at = path.find(kInner, at + 1)) {
    path.replace(at, kInner.size(), ".derivation.");
  }
  // A path that ends at the `value` key has no dot after it, so the loop can't match it:
  // "columns.AGE.derivation.value" is cut to "columns.AGE.derivation".
  if (path.size() >= kTail.size() &&
      path.compare(path.size() - kTail.size(), kTail.size(), kTail) == 0) {
    path.resize(path.size() - std::string_view(".value").size());
  }
  return path;
}

// Walks types and values together, because a text is a window selection only where the schema says
// so; the same text elsewhere is left alone. One instance serves one walk: results pile up in its
// members, and the take methods move them out, so call each once and after the walk. The bundle
// and the document are held by reference and must outlive the walker.
class WindowWalker {
 public:
  WindowWalker(const SchemaBundle& bundle, const Document& document,
               std::optional<std::uint64_t> windows, bool final_pass)
      : bundle_(bundle), document_(document), windows_(windows), final_pass_(final_pass) {}

  // Goes through the fields in class order, not in the order the document writes them, and this
  // gives the references their order. A value that is not a mapping, and keys that are no field of
  // the class, are passed over without a finding.
  WindowWalk walk_class_windows(std::span<const ClassField> fields, std::uint64_t node,
                                const std::string& path, std::uint32_t depth) {
    if (depth > kCompositionDepthLimit) return window_depth_failure();
    const DocumentNode& mapping = document_.node(node);
    if (mapping.kind() != DocumentNodeKind::Mapping) return {};
    for (const ClassField& field : fields) {
      const auto value = find_text_key(document_, mapping, field.key);
      if (!value) continue;
      QUELT_RETURN_IF_ERROR(walk_definition_windows(field.definition, *value,
                                                    join_window_path(path, field.key), depth + 1));
    }
    return {};
  }

  std::vector<ValidationFinding> take_findings() { return std::move(findings_); }
  std::vector<WindowReference> take_references() { return std::move(references_); }
  const std::map<std::uint64_t, std::uint64_t>& replacements() const { return replacements_; }

 private:
  // Finds the type that applies to the value and continues with that type's tree. The declaration
  // is read from the layer document that holds it, while the value comes from the walked document,
  // so node numbers of the two must not be mixed.
  WindowWalk walk_definition_windows(std::uint32_t definition, std::uint64_t node,
                                     const std::string& path, std::uint32_t depth) {
    if (depth > kCompositionDepthLimit) return window_depth_failure();
    const SchemaDefinition& declared = bundle_.definition(definition);
    const Document& layer = bundle_.layer_document(declared.layer);
    const DocumentNode& declaration = layer.node(declared.node);
    if (declaration.kind() != DocumentNodeKind::Mapping) return window_shape_failure();
    const auto type = find_text_key(layer, declaration, "type");
    if (!type) return window_shape_failure();
    const auto& alternatives = declared.descriptor.types;
    if (alternatives.empty()) return {};
    const TypeExpression* chosen = nullptr;
    // A text under `type` is a single type, taken without checking the value against it. Otherwise
    // there are several alternatives, and the first one the value conforms to decides where the
    // walk goes.
    if (layer.node(*type).kind() == DocumentNodeKind::Text) {
      chosen = &alternatives.front();
    } else {
      for (const TypeExpression& alternative : alternatives) {
        // An alternative that leads back to a definition already being walked for this same node
        // would add nothing and end the walk there, so it is skipped and a later alternative can
        // be chosen.
        if (names_active_type(alternative, node)) continue;
        auto conforms = conforms_to_type(bundle_, document_, alternative, alternative.root(), node,
                                         true, true, active_);
        // An error here means the check itself could not be carried out; a value that merely
        // doesn't conform gives false and moves on to the next alternative.
        if (!conforms) return window_check_failure(conforms.error());
        if (*conforms) {
          chosen = &alternative;
          break;
        }
      }
      // A value that fits no alternative has no known selections below it. The walk leaves it as
      // it is and goes on with its siblings.
      if (chosen == nullptr) return {};
    }
    return check_window_selection(*chosen, chosen->root(), node, path, depth + 1);
  }

  // Descends one type tree: lists and dicts recurse into their element or value type, and a name
  // is looked up as a class, a definition or a registry. When the value's kind does not match the
  // type, nothing is walked and no finding is made.
  WindowWalk check_window_selection(const TypeExpression& type, std::uint32_t type_node,
                                    std::uint64_t node, const std::string& path,
                                    std::uint32_t depth) {
    if (depth > kCompositionDepthLimit) return window_depth_failure();
    if (type_node >= type.nodes().size()) internal_error("admitted type");
    const TypeNode& shape = type.nodes()[type_node];
    const DocumentNode& value = document_.node(node);
    if (const auto* list = std::get_if<TypeListNode>(&shape)) {
      if (value.kind() != DocumentNodeKind::Sequence) return {};
      // The identity depends on the element type alone, so it is worked out once for the whole
      // list.
      const auto identity =
          window_member_identity(type_name_node_text(type, type.nodes()[list->element]));
      const auto items = value.items();
      for (std::size_t i = 0; i < items.size(); ++i) {
        QUELT_ASSIGN_OR_RETURN(const std::string item_path,
                               member_path(path, identity, items[i], i));
        QUELT_RETURN_IF_ERROR(
            check_window_selection(type, list->element, items[i], item_path, depth + 1));
      }
      return {};
    }
    if (const auto* dict = std::get_if<TypeDictNode>(&shape)) {
      if (value.kind() != DocumentNodeKind::Mapping) return {};
      for (const MappingEntry& entry : value.entries()) {
        const auto key = scalar_literal_text(document_.node(entry.key));
        // The path needs the key as text, so a key without a literal text form stops the pass.
        if (!key) return window_shape_failure();
        QUELT_RETURN_IF_ERROR(check_window_selection(type, dict->value, entry.value,
                                                     join_window_path(path, *key), depth + 1));
      }
      return {};
    }
    const auto name = type_name_node_text(type, shape);
    if (!name) return {};
    // Only a text is a name. An inline window is a mapping and falls through to the lookups below,
    // so it is walked like other values.
    if (*name == "window_selection" && value.kind() == DocumentNodeKind::Text) {
      record_selection(node, path);
      return {};
    }
    if (const SchemaClass* schema_class = find_schema_class(bundle_, *name)) {
      return walk_class_windows(schema_class->fields, node, path, depth);
    }
    const auto named = find_named_type(bundle_, *name);
    if (!named) return {};
    const auto [position, named_type] = *named;
    if (named_type->kind == NamedTypeKind::Definition) {
      // The same node under the same definition is already on the stack, so going on would recurse
      // without moving down the document. A child node of the same definition is a different pair
      // and is still walked.
      if (is_active(node, position)) return {};
      active_.emplace_back(node, position);
      // The result is held until the pair is popped, so the stack is restored on failure as well.
      const WindowWalk walked = walk_definition_windows(named_type->index, node, path, depth);
      active_.pop_back();
      return walked;
    }
    return walk_registry_value(bundle_.registries()[named_type->index], node, path, depth);
  }

  // A registry value is a mapping with one entry whose key picks the operation, as in {rank:
  // {...}}. The key joins the path and the entry's body gives the type of what is below. Other
  // shapes and unknown keys are passed over.
  WindowWalk walk_registry_value(const SchemaRegistry& registry, std::uint64_t node,
                                 const std::string& path, std::uint32_t depth) {
    const DocumentNode& value = document_.node(node);
    if (value.kind() != DocumentNodeKind::Mapping || value.entries().size() != 1) return {};
    const MappingEntry& operation = value.entries().front();
    const DocumentNode& key = document_.node(operation.key);
    if (key.kind() != DocumentNodeKind::Text) return {};
    const auto entry = std::ranges::find(registry.entries, key.text_value(), &RegistryEntry::key);
    if (entry == registry.entries.end()) return {};
    const std::string entry_path = join_window_path(path, key.text_value());
    if (const auto* fields = std::get_if<RegistryFields>(&entry->body)) {
      return walk_class_windows(fields->fields, operation.value, entry_path, depth);
    }
    return walk_definition_windows(std::get<RegistryDefinition>(entry->body).definition,
                                   operation.value, entry_path, depth);
  }

  // Sorts a name into one of three outcomes: declared, it is noted for replacement; undeclared in
  // the final pass, it becomes a finding; undeclared in an earlier pass, it stays as text.
  void record_selection(std::uint64_t node, const std::string& path) {
    const std::string_view name = document_.node(node).text_value();
    if (windows_) {
      const DocumentNode& declared = document_.node(*windows_);
      if (declared.kind() == DocumentNodeKind::Mapping) {
        if (const auto window = find_text_key(document_, declared, name)) {
          // The key is the selection's node and the value the declared window's node, both in the
          // input document; the rebuilder looks them up by these numbers.
          replacements_.emplace(node, *window);
          references_.push_back(WindowReference{path, std::string(name)});
          return;
        }
      }
    }
    if (!final_pass_) return;
    findings_.push_back(new_finding(unknown_window_path(path), DiagnosticKind::SchemaUnknownWindow,
                                    {{"window", FindingText{std::string(name)}}}));
  }

  // Members of the identity-bearing lists are named by their identity,
  // by their position when they carry none; items of other lists by their
  // position in brackets.
  std::expected<std::string, WindowInliningFailure> member_path(
      const std::string& path, std::optional<std::string_view> identity, std::uint64_t item,
      std::size_t position) {
    // With identity "name" under "columns", a member named AGE gives "columns.AGE" and an unnamed
    // third member "columns.2". A member that is not a mapping, or a list without identity, gives
    // "columns[2]".
    const DocumentNode& member = document_.node(item);
    if (!identity || member.kind() != DocumentNodeKind::Mapping) {
      return path + "[" + std::to_string(position) + "]";
    }
    if (const auto value = find_text_key(document_, member, *identity)) {
      const auto segment = scalar_literal_text(document_.node(*value));
      if (!segment) return window_shape_failure();
      return join_window_path(path, *segment);
    }
    return join_window_path(path, std::to_string(position));
  }

  bool is_active(std::uint64_t node, std::uint32_t named_type) const {
    return std::ranges::find(active_, ActivePair{node, named_type}) != active_.end();
  }

  bool names_active_type(const TypeExpression& alternative, std::uint64_t node) const {
    const auto name = type_name_node_text(alternative, alternative.root_node());
    if (!name) return false;
    const auto named = find_named_type(bundle_, *name);
    return named && is_active(node, named->first);
  }

  const SchemaBundle& bundle_;
  const Document& document_;
  // The node of the `windows` value, empty when the document has no such section.
  const std::optional<std::uint64_t> windows_;
  const bool final_pass_;
  // The definitions now being walked, each paired with its node. It works as a stack: an entry
  // lives exactly as long as the call that pushed it.
  std::vector<ActivePair> active_;
  std::map<std::uint64_t, std::uint64_t> replacements_;
  std::vector<WindowReference> references_;
  std::vector<ValidationFinding> findings_;
};

// Copies the tree into a new node list, leaving out the dropped key and putting declared windows
// in place of selections. Nodes are numbered by their position in that list, and the two lists
// grow together, so the same index gives a node and its origin.
class WindowRebuilder {
 public:
  WindowRebuilder(const Document& document, const std::map<std::uint64_t, std::uint64_t>& windows,
                  std::optional<std::uint64_t> dropped_key)
      : document_(document), windows_(windows), dropped_key_(dropped_key) {}

  // Works children first: a sequence or mapping is built from the new numbers its children return,
  // so it lands after them and the root comes last. Scalars are copied as they stand.
  std::expected<std::uint64_t, WindowInliningFailure> rebuild_with_windows(std::uint64_t node,
                                                                           bool substitute,
                                                                           std::uint32_t depth) {
    if (depth > kCompositionDepthLimit) return window_depth_failure();
    std::uint64_t source = node;
    bool replaced = false;
    if (substitute) {
      if (const auto found = windows_.find(node); found != windows_.end()) {
        source = found->second;
        replaced = true;
      }
    }
    // Substitution stops inside an inlined window, so its copy holds the declared content exactly
    // and one replacement can't lead to another.
    const bool inner = substitute && !replaced;
    const DocumentNode& original = document_.node(source);
    DocumentNode copy = original;
    if (original.kind() == DocumentNodeKind::Sequence) {
      std::vector<std::uint64_t> items;
      items.reserve(original.items().size());
      for (const std::uint64_t item : original.items()) {
        QUELT_ASSIGN_OR_RETURN(const std::uint64_t rebuilt,
                               rebuild_with_windows(item, inner, depth + 1));
        items.push_back(rebuilt);
      }
      copy = DocumentNode::sequence(std::move(items));
    } else if (original.kind() == DocumentNodeKind::Mapping) {
      std::vector<MappingEntry> entries;
      entries.reserve(original.entries().size());
      const bool at_root = depth == 0;
      for (const MappingEntry& entry : original.entries()) {
        // Only the root's own entry is dropped; without a dropped key the empty optional equals no
        // entry.
        if (at_root && dropped_key_ == entry.key) continue;
        // Keys are copied without substitution, since selections are found among values.
        QUELT_ASSIGN_OR_RETURN(const std::uint64_t key,
                               rebuild_with_windows(entry.key, false, depth + 1));
        QUELT_ASSIGN_OR_RETURN(const std::uint64_t value,
                               rebuild_with_windows(entry.value, inner, depth + 1));
        entries.push_back(MappingEntry{key, value});
      }
      copy = DocumentNode::mapping(std::move(entries));
    }
    nodes_.push_back(std::move(copy));
    // The origin is the node asked for, not the window it was replaced by. With selection 7
    // replaced by window 3, the copied top node gets origin 7, while the nodes below it get their
    // own numbers from under 3.
    origins_.push_back(node);
    return nodes_.size() - 1;
  }

  std::vector<DocumentNode> take_nodes() { return std::move(nodes_); }
  std::vector<std::uint64_t> take_origins() { return std::move(origins_); }

 private:
  const Document& document_;
  const std::map<std::uint64_t, std::uint64_t>& windows_;
  const std::optional<std::uint64_t> dropped_key_;
  std::vector<DocumentNode> nodes_;
  std::vector<std::uint64_t> origins_;
};

}  // namespace

std::string join_window_path(std::string_view path, std::string_view key) {
  // Without this case the root's fields would get paths with a leading dot.
  if (path.empty()) return std::string(key);
  std::string joined(path);
  joined += '.';
  joined += key;
  return joined;
}

// Checks the section, walks, then rebuilds, and each stage runs only when the one before left no
// findings. The document passed in is not modified.
std::expected<InlinedWindows, WindowInliningFailure> inline_window_selections(
    const SchemaBundle& bundle, const Document& document, bool final_pass) {
  const DocumentNode& root = document.root_node();
  if (root.kind() != DocumentNodeKind::Mapping) return window_shape_failure();
  const SchemaClass& root_class = bundle_root_class(bundle);
  const MappingEntry* windows = find_text_entry(document, root, "windows");
  // A document without the section is still walked, because in the final pass its named selections
  // must be reported.
  if (windows != nullptr) {
    const auto field =
        std::ranges::find(root_class.fields, std::string_view("windows"), &ClassField::key);
    if (field == root_class.fields.end()) return window_shape_failure();
    auto findings = validate_definition_node(bundle, document, field->definition, windows->value,
                                             "windows", false, std::nullopt);
    if (!findings) return window_check_failure(findings.error());
    // A composed specification is normalised, so its windows stand in their
    // long forms: those are no fault of the section.
    std::erase_if(*findings, [](const ValidationFinding& finding) {
      return finding.kind == DiagnosticKind::SchemaRedundantLongForm;
    });
    if (!findings->empty()) {
      return std::unexpected(WindowInliningFailure{WindowFindings{std::move(*findings)}});
    }
  }
  std::optional<std::uint64_t> declared;
  if (windows != nullptr) declared = windows->value;
  WindowWalker walker(bundle, document, declared, final_pass);
  QUELT_RETURN_IF_ERROR(walker.walk_class_windows(root_class.fields, document.root(), "", 0));
  std::vector<ValidationFinding> findings = walker.take_findings();
  if (!findings.empty()) {
    return std::unexpected(WindowInliningFailure{WindowFindings{std::move(findings)}});
  }
  std::optional<std::uint64_t> dropped;
  // Earlier passes keep the section in the rebuilt document, so names left unresolved can still be
  // looked up later.
  if (final_pass && windows != nullptr) dropped = windows->key;
  // The rebuilder refers to the walker's map rather than copying it, so the walker must stay alive
  // until the rebuild is done.
  WindowRebuilder rebuilder(document, walker.replacements(), dropped);
  QUELT_ASSIGN_OR_RETURN(const std::uint64_t rebuilt_root,
                         rebuilder.rebuild_with_windows(document.root(), true, 0));
  auto admitted = admit_document(rebuilder.take_nodes(), rebuilt_root);
  if (!admitted) {
    return std::unexpected(WindowInliningFailure{CompositionError{admitted.error()}});
  }
  return InlinedWindows{std::move(*admitted), rebuilder.take_origins(), walker.take_references()};
}

}  // namespace quelt

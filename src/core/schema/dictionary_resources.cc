/*
 * Finds the dictionaries that a specification names by file path and builds a new document with
 * the loaded dictionaries in their place. Collection walks the document along the schema with a
 * visitor that records each path text. Replacement repeats that collection, checks that the
 * supplied dictionaries pair up with the result, copies the tree through DocumentRebuilder and has
 * the copy admitted as a document. Node indices tie the steps together: they key the replacements
 * and, as origins, lead from the new document back to the input.
 */
#include "core/schema/dictionary_resources.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "core/document/scalar_literal_text.h"
#include "core/result.h"
#include "core/schema/bundle.h"
#include "core/schema/derivation_kind.h"
#include "core/schema/registry_operations.h"
#include "core/schema/schema_walk.h"
#include "core/schema/type_expression.h"
#include "core/schema/validation.h"

namespace quelt {
namespace {

using DictionaryFailure = DictionaryResourceFailure;

std::unexpected<DictionaryFailure> dictionary_depth_failure() {
  return std::unexpected(DictionaryFailure{DictionaryFailure::DepthLimit{}});
}

std::unexpected<DictionaryFailure> shape_failure() {
  return std::unexpected(
      DictionaryFailure{DictionaryFailure::ValidationFailed{unresolved_type_name_failure()}});
}

// The depth and shape reasons become fixed failures, while a failed check is passed on with its
// own details. The Check case leaves the switch for the final return, which also ends the function
// for the compiler.
DictionaryFailure dictionary_walk_failure(const SchemaWalkStop& stop) {
  switch (stop.reason) {
    case SchemaWalkStop::Reason::DepthLimit:
      return DictionaryFailure{DictionaryFailure::DepthLimit{}};
    case SchemaWalkStop::Reason::Shape:
      return DictionaryFailure{DictionaryFailure::ValidationFailed{unresolved_type_name_failure()}};
    case SchemaWalkStop::Reason::Check:
      break;
  }
  return DictionaryFailure{DictionaryFailure::ValidationFailed{stop.check}};
}

// Collects the `dict` arguments of mapping derivations written as texts:
// each is a file to load. An inline dictionary is not a resource.
class DictionaryResourceVisitor final : public SchemaWalkVisitor {
 public:
  explicit DictionaryResourceVisitor(const Document& document) : document_(document) {}

  void enter_registry_operation(const SchemaRegistry& registry, std::string_view operation,
                                std::uint64_t arguments, const std::string& path) override {
    // Other registries and operations are passed over. So are arguments that are not a mapping, a
    // missing `dict` and an inline dictionary: none of these is a failure, they merely add no
    // resource.
    if (registry.name != "expressions" ||
        derivation_kind_from_name(operation) != DerivationKind::Mapping) {
      return;
    }
    const DocumentNode& node = document_.node(arguments);
    if (node.kind() != DocumentNodeKind::Mapping) return;
    const auto dict = find_text_key(document_, node, "dict");
    if (!dict || document_.node(*dict).kind() != DocumentNodeKind::Text) return;
    // The node recorded is that of the value, not of the key, since it is the value that gets
    // replaced.
    resources_.push_back(DictionaryResource{join_schema_path(path, "dict"),
                                            std::string(document_.node(*dict).text_value()),
                                            *dict});
  }

  // Moves the list out, so it is meant to be called once, after the walk.
  std::vector<DictionaryResource> take_resources() { return std::move(resources_); }

 private:
  const Document& document_;
  std::vector<DictionaryResource> resources_;
};

// Keeps nodes_ and origins_ in step: each copied node appends one element to both, so an index in
// one is valid in the other. The replacement map is borrowed and must outlive the rebuilder.
class DocumentRebuilder {
 public:
  explicit DocumentRebuilder(const std::map<std::uint64_t, const Document*>& replacements)
      : replacements_(replacements) {}

  // Copies the subtree of `node`, children before parents, substituting the
  // replaced nodes outside a replacement; answers the copy's index.
  std::expected<std::uint64_t, DictionaryFailure> rebuild(const Document& source,
                                                          std::uint64_t node,
                                                          std::optional<std::uint64_t> replaced,
                                                          std::uint32_t depth) {
    // Depth 128 is still accepted and 129 is refused, which also bounds the recursion.
    if (depth > kDictionaryResourceDepthLimit) return dictionary_depth_failure();
    const Document* from = &source;
    // Inside a dictionary the indices belong to another document, so looking them up in the map
    // could hit an unrelated node. Once `replaced` is set, the whole subtree skips the lookup.
    if (!replaced) {
      if (const auto found = replacements_.find(node); found != replacements_.end()) {
        // Entering a dictionary costs one level of its own: at depth 128 a plain text can be
        // copied, but a text to be replaced is refused.
        if (depth >= kDictionaryResourceDepthLimit) return dictionary_depth_failure();
        // The input's index has to be saved before `node` is overwritten with the dictionary's
        // root.
        replaced = node;
        from = found->second;
        node = from->root();
        ++depth;
      }
    }
    const DocumentNode& original = from->node(node);
    // This copy is final for scalars. Sequences and mappings hold child indices of the source
    // document, so they are built anew below from the indices of the copied children.
    DocumentNode copy = original;
    if (original.kind() == DocumentNodeKind::Sequence) {
      std::vector<std::uint64_t> items;
      items.reserve(original.items().size());
      for (std::uint64_t item : original.items()) {
        const auto copied = rebuild(*from, item, replaced, depth + 1);
        if (!copied) return copied;
        items.push_back(*copied);
      }
      copy = DocumentNode::sequence(std::move(items));
    } else if (original.kind() == DocumentNodeKind::Mapping) {
      std::vector<MappingEntry> entries;
      entries.reserve(original.entries().size());
      for (const MappingEntry& entry : original.entries()) {
        const auto key = rebuild(*from, entry.key, replaced, depth + 1);
        if (!key) return key;
        const auto value = rebuild(*from, entry.value, replaced, depth + 1);
        if (!value) return value;
        entries.push_back(MappingEntry{*key, *value});
      }
      copy = DocumentNode::mapping(std::move(entries));
    }
    // Appending after the children places every parent behind them and the root last: for a
    // mapping with the one entry a: b, the key gets 0, the value 1 and the mapping 2.
    nodes_.push_back(std::move(copy));
    // All nodes of a dictionary share one origin, the text node it replaced, because their own
    // indices mean nothing in the input.
    origins_.push_back(replaced ? *replaced : node);
    return nodes_.size() - 1;
  }

  std::vector<DocumentNode> take_nodes() { return std::move(nodes_); }
  std::vector<std::uint64_t> take_origins() { return std::move(origins_); }

 private:
  const std::map<std::uint64_t, const Document*>& replacements_;
  std::vector<DocumentNode> nodes_;
  std::vector<std::uint64_t> origins_;
};

}  // namespace

std::expected<std::vector<DictionaryResource>, DictionaryResourceFailure>
collect_dictionary_resources(const SchemaBundle& bundle, const Document& document) {
  // The walk starts from the fields of the root class, so the root has to be a mapping.
  if (document.root_node().kind() != DocumentNodeKind::Mapping) return shape_failure();
  DictionaryResourceVisitor visitor(document);
  SchemaWalkOptions options;
  options.depth_limit = kDictionaryResourceDepthLimit;
  options.handled_expressions_transparent = true;
  options.bare_positions_for_plain_members = true;
  const auto walked = walk_schema_class(bundle, document, bundle_root_class(bundle).fields,
                                        document.root(), options, visitor);
  if (!walked) return std::unexpected(dictionary_walk_failure(walked.error()));
  return visitor.take_resources();
}

std::expected<ReplacedDocument, DictionaryResourceFailure> replace_dictionary_resources(
    const SchemaBundle& bundle, const Document& document,
    std::span<const DictionaryReplacement> replacements) {
  QUELT_ASSIGN_OR_RETURN(const std::vector<DictionaryResource> resources,
                         collect_dictionary_resources(bundle, document));
  // Equal counts, a match for each replacement and no node used twice together ensure that no
  // resource is left without a dictionary. With two resources and the same replacement given
  // twice, the counts agree but the second emplace fails.
  if (replacements.size() != resources.size()) return shape_failure();
  std::map<std::uint64_t, const Document*> by_node;
  for (const DictionaryReplacement& replacement : replacements) {
    const bool matches = std::ranges::any_of(resources, [&](const DictionaryResource& resource) {
      return resource.node == replacement.node && resource.path == replacement.path &&
             resource.text == replacement.text;
    });
    if (!matches || !by_node.emplace(replacement.node, &replacement.dictionary).second) {
      return shape_failure();
    }
  }
  // The map holds pointers to the caller's dictionaries, which are copied node by node and left
  // unchanged.
  DocumentRebuilder rebuilder(by_node);
  QUELT_ASSIGN_OR_RETURN(const std::uint64_t root,
                         rebuilder.rebuild(document, document.root(), std::nullopt, 0));
  auto origins = rebuilder.take_origins();
  auto admitted = admit_document(rebuilder.take_nodes(), root);
  if (!admitted)
    return std::unexpected(
        DictionaryFailure{DictionaryFailure::AdmissionRefused{admitted.error()}});
  return ReplacedDocument{std::move(*admitted), std::move(origins)};
}

}  // namespace quelt

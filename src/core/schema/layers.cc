/*
 * Folds specification layers into one flat node list, with a parallel provenance list saying where
 * each node was copied from. The composition starts as an empty root mapping; merge_layer_sections
 * takes it with one more layer and builds a new one through a LayerMerger, which copies subtrees
 * from either side and splices in composed entries. finish_composition then walks the result to
 * attribute paths to layers and turns provenance into node sources, which resolve_node_sources
 * carries through a later normalisation. Nodes name their children by index, so the two lists must
 * grow together.
 */
#include "core/schema/layers.h"

#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/document/node_children_copy.h"
#include "core/document/scalar_literal_text.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/schema/bundle.h"
#include "core/schema/normalization.h"
#include "core/schema/validation_paths.h"

namespace quelt {
namespace {

using MergeStep = std::expected<std::uint64_t, CompositionError>;

std::unexpected<CompositionError> merge_shape_failure() {
  return std::unexpected(CompositionError{CompositionShapeFailure{}});
}

std::unexpected<CompositionError> merge_depth_failure() {
  return std::unexpected(CompositionError{CompositionDepthLimit{}});
}

// The keys a layer writes that steer the chain rather than describe the
// dataset; they never reach the composition.
bool is_chain_key(std::string_view key) {
  return key == "clear" || key == "include" || key == "parent";
}

// Null when the root class has no such field. The pointer refers into the bundle's own field list.
const ClassField* root_field_named(const SchemaBundle& bundle, std::string_view key) {
  for (const ClassField& field : bundle_root_class(bundle).fields) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

// A node of a fragment moved `offset` places on in the composition.
DocumentNode merge_shifted_node(const DocumentNode& node, std::uint64_t offset) {
  // Child indexes count from the start of the fragment, so each is raised by the offset: with 10
  // nodes already in the composition, items 0 and 1 become 10 and 11. Other kinds hold no indexes
  // and pass through as they are.
  if (node.kind() == DocumentNodeKind::Sequence) {
    std::vector<std::uint64_t> items(node.items().begin(), node.items().end());
    for (std::uint64_t& item : items) item += offset;
    return DocumentNode::sequence(std::move(items));
  }
  if (node.kind() == DocumentNodeKind::Mapping) {
    std::vector<MappingEntry> entries(node.entries().begin(), node.entries().end());
    for (MappingEntry& entry : entries) {
      entry.key += offset;
      entry.value += offset;
    }
    return DocumentNode::mapping(std::move(entries));
  }
  return node;
}

// The text of a key node, or nothing when it is no text.
std::optional<std::string_view> layer_key_text(const Document& document, std::uint64_t key) {
  const DocumentNode& node = document.node(key);
  if (node.kind() != DocumentNodeKind::Text) return std::nullopt;
  return node.text_value();
}

// Builds one merged composition. nodes_ and provenance_ are parallel: each push to one is paired
// with a push to the other, or later lookups by node index would read the wrong origin. merge()
// moves both out at its end, so an object serves a single merge.
class LayerMerger {
 public:
  LayerMerger(const SchemaBundle& bundle, const Composition& composition, std::uint32_t layer,
              const Document& document)
      : bundle_(bundle), old_(composition), layer_(layer), document_(document) {}

  // Works in two passes. The first builds a value for each layer entry; the second lays out the
  // new root, with the old keys in their old places and the layer's remaining keys after them.
  // With old keys rows, columns and layer keys columns, windows, the root reads rows, columns,
  // windows.
  std::expected<Composition, CompositionError> merge() {
    const DocumentNode& old_root = old_.document.root_node();
    const DocumentNode& layer_root = document_.root_node();
    if (old_root.kind() != DocumentNodeKind::Mapping ||
        layer_root.kind() != DocumentNodeKind::Mapping) {
      return merge_shape_failure();
    }
    struct Action {
      std::string_view key;
      const MappingEntry* entry = nullptr;
      std::optional<std::uint64_t> built;  // absent: skip
      bool placed = false;
    };
    std::vector<Action> actions;
    for (const MappingEntry& entry : layer_root.entries()) {
      const auto key = layer_key_text(document_, entry.key);
      if (!key) return merge_shape_failure();
      Action action{*key, &entry, std::nullopt, false};
      if (!is_chain_key(*key)) {
        const ClassField* field = root_field_named(bundle_, *key);
        // A key that neither steers the chain nor names a root field refuses the whole layer.
        if (field == nullptr) return merge_shape_failure();
        if (is_keyed_section(*key)) {
          QUELT_ASSIGN_OR_RETURN(action.built, merge_section(*field, entry.value));
        } else {
          // The root counts as depth 0, so the value of a root entry is copied at depth 1; members
          // of a keyed section are copied at depth 2.
          QUELT_ASSIGN_OR_RETURN(action.built, copy_from_layer(entry.value, 1));
        }
      }
      actions.push_back(action);
    }

    std::vector<MappingEntry> root_entries;
    for (const MappingEntry& entry : old_root.entries()) {
      const auto key = layer_key_text(old_.document, entry.key);
      if (!key) return merge_shape_failure();
      Action* action = nullptr;
      for (Action& candidate : actions) {
        if (candidate.key == *key) {
          action = &candidate;
          break;
        }
      }
      std::uint64_t value = 0;
      if (action != nullptr) {
        action->placed = true;
        // The layer has this key but nothing was built for it, as with `clear`, so an old entry
        // under that key is left out too.
        if (!action->built) continue;
        value = *action->built;
      } else {
        QUELT_ASSIGN_OR_RETURN(value, copy_from_old(entry.value, 1));
      }
      // The old key node is kept even when the layer supplies the value, so the key's provenance
      // still names the layer that first wrote it.
      QUELT_ASSIGN_OR_RETURN(const std::uint64_t key_copy, copy_from_old(entry.key, 1));
      root_entries.push_back(MappingEntry{key_copy, value});
    }
    for (Action& action : actions) {
      // Actions placed in the loop above are passed over, or a replaced key would stand twice in
      // the root.
      if (action.placed || !action.built) continue;
      QUELT_ASSIGN_OR_RETURN(const std::uint64_t key_copy, copy_from_layer(action.entry->key, 1));
      root_entries.push_back(MappingEntry{key_copy, *action.built});
    }
    nodes_.push_back(DocumentNode::mapping(std::move(root_entries)));
    // The root carries the old root's provenance forward, so after repeated merges it is still the
    // one start_composition gave it, which names no layer.
    provenance_.push_back(old_.provenance[old_.document.root()]);
    // The root was pushed last, and its index is read before nodes_ is moved away.
    const std::uint64_t root = nodes_.size() - 1;
    auto admitted = admit_document(std::move(nodes_), root);
    if (!admitted) return std::unexpected(CompositionError{admitted.error()});
    return Composition{std::move(*admitted), std::move(provenance_)};
  }

 private:
  // A keyed section: the old entries in their order, each composed with the
  // layer's entry of the same identity, then the layer's new entries.
  MergeStep merge_section(const ClassField& field, std::uint64_t layer_section) {
    const auto identity = keyed_section_identity(field.key);
    std::optional<std::uint64_t> old_section;
    for (const MappingEntry& entry : old_.document.root_node().entries()) {
      // A key that is no text gives an empty optional, which does not equal the field's key, so
      // such an entry is passed over here.
      if (layer_key_text(old_.document, entry.key) == std::string_view(field.key)) {
        old_section = entry.value;
        break;
      }
    }
    std::vector<KeyedEntry> old_entries;
    if (old_section) {
      QUELT_ASSIGN_OR_RETURN(old_entries,
                             collect_keyed_entries(old_.document, *old_section, identity));
    }
    QUELT_ASSIGN_OR_RETURN(const std::vector<KeyedEntry> new_entries,
                           collect_keyed_entries(document_, layer_section, identity));
    // The map's keys view the identity strings held in old_entries, so that vector must not change
    // while the map is in use.
    std::unordered_map<std::string_view, std::size_t> old_positions;
    for (std::size_t i = 0; i < old_entries.size(); ++i) {
      old_positions.emplace(old_entries[i].identity, i);
    }

    // One slot per old entry, so a composed entry takes the place of the old one. With old ids a,
    // b and layer ids b, c, slot 1 takes the composed b, c goes to `appended`, and the section
    // reads a, b, c.
    std::vector<std::optional<std::uint64_t>> replaced(old_entries.size());
    // The pointers refer into new_entries, which is const and outlives this list.
    std::vector<std::pair<const KeyedEntry*, std::uint64_t>> appended;
    for (const KeyedEntry& added : new_entries) {
      const auto found = old_positions.find(added.identity);
      // Stays empty for an identity the old section lacks; the entry is then composed from the
      // layer's side alone.
      std::optional<EntryReference> old_reference;
      if (found != old_positions.end()) {
        QUELT_CHECK(old_section.has_value(), "nonempty before");
        old_reference = EntryReference{&old_.document, old_entries[found->second].node};
      }
      QUELT_ASSIGN_OR_RETURN(const ComposedEntry composed,
                             compose_section_entry(bundle_, field.definition, old_reference,
                                                   EntryReference{&document_, added.node}));
      // The composed entry is a document of its own, so its nodes must be brought into nodes_
      // before its root can serve as a child here.
      const std::uint64_t root = splice(composed);
      if (found != old_positions.end()) {
        replaced[found->second] = root;
      } else {
        appended.emplace_back(&added, root);
      }
    }

    std::vector<std::uint64_t> items;
    std::vector<MappingEntry> entries;
    for (std::size_t i = 0; i < old_entries.size(); ++i) {
      std::uint64_t value = 0;
      if (replaced[i]) {
        value = *replaced[i];
      } else {
        QUELT_ASSIGN_OR_RETURN(value, copy_from_old(old_entries[i].node, 2));
      }
      if (identity) {
        items.push_back(value);
      } else {
        // Only a mapping section has key nodes to copy. The old key is used even when its value
        // was replaced, as at the root.
        QUELT_ASSIGN_OR_RETURN(const std::uint64_t key, copy_from_old(*old_entries[i].key, 2));
        entries.push_back(MappingEntry{key, value});
      }
    }
    for (const auto& [added, value] : appended) {
      if (identity) {
        items.push_back(value);
      } else {
        QUELT_ASSIGN_OR_RETURN(const std::uint64_t key, copy_from_layer(*added->key, 2));
        entries.push_back(MappingEntry{key, value});
      }
    }
    nodes_.push_back(identity ? DocumentNode::sequence(std::move(items))
                              : DocumentNode::mapping(std::move(entries)));
    // The section node itself keeps the provenance of the section it extends and names this layer
    // only when the layer introduces the section. Its members carry their own provenance either
    // way.
    provenance_.push_back(old_section ? old_.provenance[*old_section]
                                      : CompositionProvenance{true, layer_, layer_section});
    return nodes_.size() - 1;
  }

  // Appends a composed entry's nodes; answers the index of its root.
  std::uint64_t splice(const ComposedEntry& composed) {
    // Taken before the first push, since it is the index the fragment's node 0 will get. With 10
    // nodes present and a fragment whose root is node 2, the answer is 12.
    const std::uint64_t offset = nodes_.size();
    const auto nodes = composed.document.nodes();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      nodes_.push_back(merge_shifted_node(nodes[i], offset));
      const ComposedNodeOrigin& origin = composed.origins[i];
      // A node from the new side already names a node of the layer's document. One from the old
      // side names a node of the old composition, so its provenance is looked up there; the result
      // then points at the layer that wrote it, not at the composition it passed through.
      if (origin.side == ComposedSide::New) {
        provenance_.push_back(CompositionProvenance{true, layer_, origin.node});
      } else {
        QUELT_CHECK_LT(origin.node, old_.provenance.size(), "a composed node has a provenance");
        provenance_.push_back(old_.provenance[origin.node]);
      }
    }
    return offset + composed.document.root();
  }

  MergeStep copy_from_old(std::uint64_t node, std::uint32_t depth) {
    return copy_into_composition(old_.document, nullptr, node, depth);
  }
  MergeStep copy_from_layer(std::uint64_t node, std::uint32_t depth) {
    return copy_into_composition(document_, &layer_, node, depth);
  }

  // Copies a subtree of the old composition (keeping its provenance) or of
  // the layer (`layer` set: naming the layer's node).
  MergeStep copy_into_composition(const Document& source, const std::uint32_t* layer,
                                  std::uint64_t node, std::uint32_t depth) {
    // The test is strict: a node at the limit itself is still copied, and only its children fail.
    if (depth > kCompositionDepthLimit) return merge_depth_failure();
    // The callback copies a child and answers its new index, so the children stand in nodes_
    // before the node that refers to them is pushed.
    QUELT_ASSIGN_OR_RETURN(DocumentNode copy,
                           copy_with_copied_children(source.node(node), [&](std::uint64_t child) {
                             return copy_into_composition(source, layer, child, depth + 1);
                           }));
    nodes_.push_back(std::move(copy));
    provenance_.push_back(layer != nullptr ? CompositionProvenance{true, *layer, node}
                                           : old_.provenance[node]);
    return nodes_.size() - 1;
  }

  const SchemaBundle& bundle_;
  const Composition& old_;
  const std::uint32_t layer_;
  const Document& document_;
  std::vector<DocumentNode> nodes_;
  std::vector<CompositionProvenance> provenance_;
};

// Collects which layer supplied the value at each path, in the order walked. It refers to the
// composition rather than copying it, so the composition must stay intact until the walk is over.
// take() moves the collected paths out and therefore comes last.
class AttributionWalker {
 public:
  AttributionWalker(const Composition& composition, std::span<const std::uint8_t> synthesized)
      : composition_(composition), synthesized_(synthesized) {}

  std::expected<void, CompositionError> walk(std::uint64_t node, const std::string& path,
                                             std::uint32_t depth) {
    if (depth > kCompositionDepthLimit) return merge_depth_failure();
    QUELT_ASSIGN_OR_RETURN(const std::uint32_t layer, layer_of(node));
    attributions_.push_back(LayerAttribution{path, layer});
    const DocumentNode& value = composition_.document.node(node);
    // Only mappings are descended into. A sequence gets one record for the whole and none for its
    // items.
    if (value.kind() != DocumentNodeKind::Mapping) return {};
    for (const MappingEntry& entry : value.entries()) {
      const auto key = scalar_literal_text(composition_.document.node(entry.key));
      if (!key) return merge_shape_failure();
      // The value under a hidden key is recorded at its parent's path, which may repeat the record
      // just made; take() drops such a repeat. A key index past the end of `synthesized` counts as
      // written.
      const bool hidden = entry.key < synthesized_.size() && synthesized_[entry.key] != 0;
      QUELT_RETURN_IF_ERROR(
          walk(entry.value, hidden ? path : join_path_key(path, *key), depth + 1));
    }
    return {};
  }

  std::expected<std::uint32_t, CompositionError> layer_of(std::uint64_t node) const {
    const CompositionProvenance& provenance = composition_.provenance[node];
    // Fails for a node that no layer supplied, such as the root mapping of start_composition.
    if (!provenance.from_layer) return merge_shape_failure();
    return provenance.layer;
  }

  void record(std::string path, std::uint32_t layer) {
    attributions_.push_back(LayerAttribution{std::move(path), layer});
  }

  std::vector<LayerAttribution> take() {
    std::vector<LayerAttribution> kept;
    for (LayerAttribution& attribution : attributions_) {
      // Only neighbouring equals are dropped, and both path and layer must agree: layers 1, 1, 2
      // recorded in a row for one path leave 1, 2.
      if (!kept.empty() && kept.back() == attribution) continue;
      kept.push_back(std::move(attribution));
    }
    return kept;
  }

 private:
  const Composition& composition_;
  std::span<const std::uint8_t> synthesized_;
  std::vector<LayerAttribution> attributions_;
};

}  // namespace

bool is_keyed_section(std::string_view root_key) {
  return root_key == "rows" || root_key == "columns" || root_key == "intermediates" ||
         root_key == "input" || root_key == "windows";
}

// The empty answer covers both the sections keyed by their mapping keys and the keys that are no
// keyed section at all, so finish_composition asks is_keyed_section as well to tell them apart.
std::optional<std::string_view> keyed_section_identity(std::string_view root_key) {
  if (root_key == "rows" || root_key == "intermediates") return "id";
  if (root_key == "columns") return "name";
  return std::nullopt;
}

Composition start_composition() {
  // One node and one default provenance: the two lists have equal length from the start, which the
  // merges need in order to index one by the other's positions.
  auto admitted = admit_document({DocumentNode::mapping({})}, 0);
  QUELT_CHECK(admitted.has_value(), "an empty mapping is a document");
  return Composition{std::move(*admitted), {CompositionProvenance{}}};
}

std::expected<Composition, CompositionError> merge_layer_sections(const SchemaBundle& bundle,
                                                                  const Composition& composition,
                                                                  std::uint32_t layer,
                                                                  const Document& document) {
  return LayerMerger(bundle, composition, layer, document).merge();
}

std::expected<FinishedComposition, CompositionError> finish_composition(
    Composition composition, std::span<const std::uint8_t> synthesized) {
  // This reference and the walker below read `composition` in place, so the document is moved out
  // only in the return statement, when both are done with it.
  const Document& document = composition.document;
  const DocumentNode& root = document.root_node();
  if (root.kind() != DocumentNodeKind::Mapping) return merge_shape_failure();
  AttributionWalker walker(composition, synthesized);
  for (const MappingEntry& entry : root.entries()) {
    const auto key = layer_key_text(document, entry.key);
    if (!key) return merge_shape_failure();
    const DocumentNode& value = document.node(entry.value);
    const auto identity = keyed_section_identity(*key);
    // A keyed section whose value has neither of the expected kinds falls through to the last
    // branch and gets a single record.
    if (is_keyed_section(*key) && !identity && value.kind() == DocumentNodeKind::Mapping) {
      for (const MappingEntry& member : value.entries()) {
        const auto member_key = scalar_literal_text(document.node(member.key));
        if (!member_key) return merge_shape_failure();
        QUELT_RETURN_IF_ERROR(walker.walk(member.value, join_path_key(*key, *member_key), 2));
      }
    } else if (identity && value.kind() == DocumentNodeKind::Sequence) {
      for (const std::uint64_t item : value.items()) {
        const DocumentNode& member = document.node(item);
        if (member.kind() != DocumentNodeKind::Mapping) return merge_shape_failure();
        const auto name = find_text_key(document, member, *identity);
        if (!name || document.node(*name).kind() != DocumentNodeKind::Text) {
          return merge_shape_failure();
        }
        // Members of a list section are addressed by identity, not by position: a column named
        // price is recorded under columns and price wherever it stands in the list.
        QUELT_RETURN_IF_ERROR(
            walker.walk(item, join_path_key(*key, document.node(*name).text_value()), 2));
      }
    } else {
      // A merge replaces such a field whole, so one layer stands for all of it and the value is
      // not walked.
      QUELT_ASSIGN_OR_RETURN(const std::uint32_t layer, walker.layer_of(entry.value));
      walker.record(std::string(*key), layer);
    }
  }
  std::vector<NodeSource> sources;
  sources.reserve(composition.provenance.size());
  for (const CompositionProvenance& provenance : composition.provenance) {
    if (provenance.from_layer) {
      sources.push_back(NodeSource{provenance.layer, std::nullopt, provenance.node, false});
    } else {
      sources.push_back(NodeSource{std::nullopt, std::nullopt, 0, true});
    }
  }
  std::vector<LayerAttribution> attributions = walker.take();
  return FinishedComposition{std::move(composition.document), std::move(sources),
                             std::move(attributions)};
}

std::expected<std::vector<KeyedEntry>, CompositionError> collect_keyed_entries(
    const Document& document, std::uint64_t section, std::optional<std::string_view> identity) {
  const DocumentNode& value = document.node(section);
  std::vector<KeyedEntry> entries;
  std::unordered_map<std::string_view, std::size_t> seen;
  if (identity) {
    if (value.kind() != DocumentNodeKind::Sequence) return merge_shape_failure();
    for (const std::uint64_t item : value.items()) {
      const DocumentNode& member = document.node(item);
      if (member.kind() != DocumentNodeKind::Mapping) return merge_shape_failure();
      std::optional<std::string_view> name;
      // The first entry with the identity key decides. A key before it that is no text refuses the
      // section; entries after it are not read.
      for (const MappingEntry& entry : member.entries()) {
        const auto key = layer_key_text(document, entry.key);
        if (!key) return merge_shape_failure();
        if (*key != *identity) continue;
        name = layer_key_text(document, entry.value);
        if (!name) return merge_shape_failure();
        break;
      }
      // A member without an identity and a second member with the same one both refuse the
      // section, because a merge must be able to pair an identity with exactly one entry. For
      // example, two rows with the id total fail.
      if (!name || !seen.emplace(*name, entries.size()).second) return merge_shape_failure();
      entries.push_back(KeyedEntry{std::string(*name), std::nullopt, item});
    }
    return entries;
  }
  if (value.kind() != DocumentNodeKind::Mapping) return merge_shape_failure();
  for (const MappingEntry& entry : value.entries()) {
    const auto key = layer_key_text(document, entry.key);
    if (!key || document.node(entry.value).kind() != DocumentNodeKind::Mapping) {
      return merge_shape_failure();
    }
    // The key node is kept so that the merge can copy it beside the value.
    entries.push_back(KeyedEntry{std::string(*key), entry.key, entry.value});
  }
  return entries;
}

std::vector<NodeSource> resolve_node_sources(std::span<const NodeOrigin> origins,
                                             std::span<const NodeSource> sources) {
  std::vector<NodeSource> resolved;
  resolved.reserve(origins.size());
  for (const NodeOrigin& origin : origins) {
    // The node number of a default belongs to the schema layer's document, so it must not be
    // looked up in `sources`, which is indexed by nodes of the composed document.
    if (origin.source == NodeOriginSource::SchemaDefault) {
      resolved.push_back(NodeSource{std::nullopt,
                                    SchemaDefaultSource{origin.layer, origin.definition},
                                    origin.node, origin.synthesized});
      continue;
    }
    QUELT_CHECK_LT(origin.node, sources.size(), "a normalised node comes from a known node");
    // The source found is copied and keeps its layer and node; only the flag can change. If
    // sources[7] names node 4 of layer 1 as written, an origin at node 7 marked synthesized gives
    // node 4 of layer 1, synthesized.
    NodeSource source = sources[origin.node];
    source.synthesized = source.synthesized || origin.synthesized;
    resolved.push_back(source);
  }
  return resolved;
}

}  // namespace quelt

/*
 * Builds the index that leads from an issue's path to a line and column in the YAML it concerns.
 * Plain texts are decoded into sources of one layer each, with the failure position kept for texts
 * that do not decode. A loaded specification becomes one source holding the documents of its
 * inheritance chain, with their clear lists, layer marks and copied columns. Both ways share one
 * name table, whose numbers stand for file names in layers, failures and copied columns. Anchors
 * can be bound only to a source that is already indexed.
 */
#include "application/issue_location/issue_location_index.h"

#include <algorithm>

#include "adapters/document_reading/shipped_layer_set.h"
#include "adapters/document_reading/specification_loading.h"
#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "core/document/document.h"
#include "core/internal_error.h"
#include "core/schema/bundle.h"
#include "core/schema/layers.h"

namespace quelt {
namespace {

// Keeps the order and count of the positions, so a node's number in its document also finds its
// position here. Callers name the Position type because it cannot be deduced from a vector through
// the span parameter.
template <class Position>
std::vector<LocationPosition> location_positions(std::span<const Position> positions) {
  std::vector<LocationPosition> out;
  out.reserve(positions.size());
  for (const Position& position : positions) out.push_back({position.line, position.column});
  return out;
}

// The root `clear` list's text entries, parsed once, with their positions.
std::vector<ClearedPath> cleared_paths(const Document& document,
                                       std::span<const LocationPosition> positions) {
  std::vector<ClearedPath> cleared;
  const DocumentNode& root = document.root_node();
  if (root.kind() != DocumentNodeKind::Mapping) return cleared;
  for (const MappingEntry& entry : root.entries()) {
    const DocumentNode& key = document.node(entry.key);
    if (key.kind() != DocumentNodeKind::Text || key.text_value() != "clear") continue;
    const DocumentNode& list = document.node(entry.value);
    // The search ends at the first `clear` key, even when its value is not a sequence and so
    // yields nothing.
    if (list.kind() != DocumentNodeKind::Sequence) break;
    for (const std::uint64_t item : list.items()) {
      const DocumentNode& text = document.node(item);
      // The bound on `item` keeps the lookup in `positions` within range; an entry without a
      // recorded position is skipped, as is one that is not text.
      if (text.kind() != DocumentNodeKind::Text || item >= positions.size()) continue;
      std::vector<PathTextSegment> segments = parse_spec_path_text(text.text_value());
      if (!segments.empty()) cleared.push_back({std::move(segments), positions[item]});
    }
    break;
  }
  return cleared;
}

// The composition's record of which layer supplied each element. Marks
// that cannot leave any of the source's layers out are not kept: a single
// layer, or every mark at or below the lowest layer indexed.
std::vector<PathLayerMark> path_layer_marks(std::span<const LayerAttribution> attributions,
                                            std::span<const LocationLayer> layers) {
  std::vector<PathLayerMark> marks;
  // The lowest ordinal is read from the first layer, so an empty list must return here.
  if (layers.empty()) return marks;
  std::uint64_t lowest = layers.front().ordinal;
  for (const LocationLayer& layer : layers) lowest = std::min<std::uint64_t>(lowest, layer.ordinal);
  // One mark above the lowest layer keeps the whole list. With layers 0 and 1 indexed, a single
  // mark for layer 1 also keeps the marks for layer 0; if every mark is for layer 0, none are
  // kept.
  const bool any_above = std::any_of(
      attributions.begin(), attributions.end(),
      [&](const LayerAttribution& attribution) { return attribution.layer > lowest; });
  if (!any_above) return marks;
  marks.reserve(attributions.size());
  for (const LayerAttribution& attribution : attributions) {
    marks.push_back(PathLayerMark{parse_spec_path_text(attribution.path), attribution.layer});
  }
  return marks;
}

// The composed columns that a copy generated: each definition (a mapping)
// traces back to the text its copy entry lists, where an authored column
// traces back to a mapping of its own.
std::vector<CopiedColumnPlace> copied_column_places(IssueLocationIndex& index,
                                                    const LoadedSpecification& loaded) {
  std::vector<CopiedColumnPlace> places;
  const InheritedComposition& composition = loaded.prepared.composition;
  const Document& composed = composition.document;
  const DocumentNode& root = composed.root_node();
  if (root.kind() != DocumentNodeKind::Mapping) return places;
  const auto columns = find_text_key(composed, root, "columns");
  if (!columns || composed.node(*columns).kind() != DocumentNodeKind::Sequence) return places;
  const auto items = composed.node(*columns).items();
  // `at` counts skipped columns too, so it is the column's place in the composed list: an authored
  // column at 0 followed by a copied one at 1 gives one entry, with place 1.
  for (std::uint64_t at = 0; at < items.size(); ++at) {
    const std::uint64_t item = items[at];
    // The composed document's node number indexes both the origins and the positions, so it must
    // lie within both lists.
    if (item >= composition.origins.size() || item >= loaded.node_positions.size()) continue;
    const NodeSource& origin = composition.origins[item];
    const ChainNodePosition& position = loaded.node_positions[item];
    // A synthesized node or a schema default has no authored text to point to. The layer number is
    // tested against the chain because it is used as an index right after this.
    if (!origin.layer || origin.synthesized || origin.schema_default || !position.present ||
        *origin.layer >= loaded.prepared.chain.layers.size()) {
      continue;
    }
    const ChainLayer& layer = loaded.prepared.chain.layers[*origin.layer];
    // The kind of the origin node tells a copied column from an authored one. The range test has
    // to precede it, since node() is called with that number.
    if (layer.document == nullptr || origin.node >= layer.document->nodes().size() ||
        layer.document->node(origin.node).kind() != DocumentNodeKind::Text) {
      continue;
    }
    places.push_back(CopiedColumnPlace{at, intern_location_source_name(index, layer.location.name),
                                       LocationPosition{position.line, position.column}});
  }
  return places;
}

LocationLayer location_layer(std::shared_ptr<const Document> document,
                             std::vector<LocationPosition> positions, std::uint32_t name,
                             std::uint32_t ordinal) {
  // The clear list must be read before the document and its positions are moved into the layer.
  std::vector<ClearedPath> cleared = cleared_paths(*document, positions);
  return LocationLayer{std::move(document), std::move(positions), name, ordinal,
                       std::move(cleared)};
}

}  // namespace

std::uint32_t intern_location_source_name(IssueLocationIndex& index, std::string_view name) {
  const auto found = std::find(index.names.begin(), index.names.end(), name);
  if (found != index.names.end()) return static_cast<std::uint32_t>(found - index.names.begin());
  index.names.emplace_back(name);
  return static_cast<std::uint32_t>(index.names.size() - 1);
}

void index_source_documents(IssueLocationIndex& index,
                            std::span<const std::pair<std::string, std::string_view>> documents) {
  for (const auto& [name, text] : documents) {
    // The first use of a name wins, whether it came from a document, a decode failure or a layer
    // of a loaded specification. Layers indexed earlier are therefore not indexed a second time as
    // plain documents.
    if (std::find(index.names.begin(), index.names.end(), name) != index.names.end()) continue;
    auto decoded = decode_yaml_document(text);
    if (!decoded) {
      // Only a failure with a position is recorded. A limit without one, or another kind of
      // reason, adds neither a failure nor a name.
      const auto& reason = decoded.error().reason;
      if (const auto* non_ascii = std::get_if<YamlDecodeFailure::NonAscii>(&reason)) {
        index.failures.push_back({intern_location_source_name(index, name),
                                  {non_ascii->position.line, non_ascii->position.column},
                                  DecodeFailureKind::NonAscii});
      } else if (const auto* syntax = std::get_if<YamlDecodeFailure::Syntax>(&reason)) {
        index.failures.push_back({intern_location_source_name(index, name),
                                  {syntax->position.line, syntax->position.column},
                                  DecodeFailureKind::Syntax});
      } else if (const auto* limit = std::get_if<YamlDecodeFailure::Limit>(&reason);
                 limit != nullptr && limit->position) {
        index.failures.push_back({intern_location_source_name(index, name),
                                  {limit->position->line, limit->position->column},
                                  DecodeFailureKind::Depth});
      }
      continue;
    }
    // A root that is not a mapping is dropped before its name is interned, so a later document of
    // the same name is still tried.
    if (decoded->document.root_node().kind() != DocumentNodeKind::Mapping) continue;
    const std::uint32_t interned = intern_location_source_name(index, name);
    LocationSource source;
    source.name = name;
    // The document is moved while its positions are read from the same result. They are separate
    // members, so the order in which the arguments are evaluated does not matter.
    source.layers.push_back(
        location_layer(std::make_shared<const Document>(std::move(decoded->document)),
                       location_positions<YamlPosition>(decoded->positions), interned, 0));
    index.sources.push_back(std::move(source));
    // The first source added here becomes the entry, unless an entry is already set or a loaded
    // specification has been indexed.
    if (!index.entry && !index.layers_indexed) index.entry = index.sources.size() - 1;
  }
}

std::size_t index_source_locations(IssueLocationIndex& index, const LoadedSpecification& loaded,
                                   std::string_view name) {
  LocationSource source;
  source.name = name;
  const InheritanceChain& chain = loaded.prepared.chain;
  // Counts down without using a wrapped value: three layers are visited as 2, 1, 0, and an empty
  // chain skips the loop. The last layer in the chain that has a document thus ends up at the
  // front of source.layers.
  for (std::size_t ordinal = chain.layers.size(); ordinal-- > 0;) {
    const std::string& layer_name = chain.layers[ordinal].location.name;
    const std::uint32_t interned = intern_location_source_name(index, layer_name);
    // The layer keeps its ordinal in the chain, not its place in source.layers, because the layer
    // marks are compared with that ordinal.
    const auto as_layer = [&](std::shared_ptr<const Document> document,
                              std::vector<LocationPosition> positions) {
      source.layers.push_back(location_layer(std::move(document), std::move(positions), interned,
                                             static_cast<std::uint32_t>(ordinal)));
    };
    // The entry's document is held apart from the other layers and has its own position type. Any
    // other layer is looked up by name among the chain's sources; one with no document there adds
    // no layer, though its name is already interned.
    if (layer_name == loaded.entry_source.name) {
      as_layer(std::make_shared<const Document>(loaded.entry_document.document),
               location_positions<YamlPosition>(loaded.entry_document.positions));
      continue;
    }
    for (const LayerSource& loaded_layer : chain.sources) {
      if (loaded_layer.name != layer_name || loaded_layer.tree.document == nullptr) continue;
      as_layer(loaded_layer.tree.document,
               location_positions<LayerTextPosition>(loaded_layer.tree.positions));
      break;
    }
  }
  // When the chain gives no document, the entry stands alone as layer 0, so the source has at
  // least one layer from here on.
  if (source.layers.empty()) {
    source.layers.push_back(
        location_layer(std::make_shared<const Document>(loaded.entry_document.document),
                       location_positions<YamlPosition>(loaded.entry_document.positions),
                       intern_location_source_name(index, loaded.entry_source.name), 0));
  }
  // Comes after the layers are filled, since which marks are kept depends on their lowest ordinal.
  source.marks = path_layer_marks(loaded.prepared.composition.section_sources, source.layers);
  if (loaded.layers != nullptr) {
    for (const ClassField& field : bundle_root_class(loaded.layers->bundle).fields) {
      source.declared_fields.push_back(field.key);
    }
  }
  // The composed document is copied into shared ownership, so the index does not rely on `loaded`
  // outliving it.
  source.composed = std::make_shared<const Document>(loaded.prepared.composition.document);
  source.copied_columns = copied_column_places(index, loaded);
  // Stops index_source_documents from choosing an entry later. This method does not set one
  // itself; the returned number is how the caller refers to the source, for example when binding
  // anchors.
  index.layers_indexed = true;
  index.sources.push_back(std::move(source));
  return index.sources.size() - 1;
}

void bind_path_to_source_node(IssueLocationIndex& index, std::size_t source, std::string_view path,
                              std::size_t target) {
  QUELT_CHECK_LT(source, index.sources.size(), "an anchor's source is indexed");
  LocationSource& bound = index.sources[source];
  if (bound.layers.empty()) return;
  // Only the front layer is searched, so a path found solely in another layer gets no anchor.
  const Document& document = *bound.layers.front().document;
  std::uint64_t node = document.root();
  for (const PathTextSegment& segment : parse_spec_path_text(path)) {
    // Each step starts from the node the previous one reached. A segment that leads nowhere ends
    // the walk without an anchor and without an error.
    const auto step = step_path_segment(document, node, segment);
    if (!step) return;
    node = step->second;
  }
  // Only a text node can carry an anchor; a path ending at a mapping or sequence binds nothing.
  // `target` is stored as the caller gave it.
  if (document.node(node).kind() != DocumentNodeKind::Text) return;
  bound.anchors.push_back({node, target});
}

}  // namespace quelt

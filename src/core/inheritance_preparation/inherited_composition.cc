/*
 * Folds the layers of an inheritance chain into one document while recording where its nodes came
 * from. Layers are first normalised, each under its own language version; the basis of each
 * input's paths is then settled across the whole chain, and the paths are rewritten relative to
 * the entry, which is the last layer. After that the layers are composed and the version is
 * stamped, and the sources are finally traced back through normalisation. Vectors of layers stay
 * parallel to the chain throughout, so one index serves for both.
 */
#include "core/inheritance_preparation/inherited_composition.h"

#include <map>
#include <memory>
#include <utility>

#include "core/ast/spec_path.h"
#include "core/ast/specification.h"
#include "core/document/scalar_literal_text.h"
#include "core/inheritance/document_loader.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/schema/bundle.h"

namespace quelt {
namespace {

using InputBases = std::map<std::string, bool, std::less<>>;

// A text node of a layer to rebase, with whether it is relative to the
// entry rather than to the layer itself.
struct WrittenPath {
  // A node number rather than the text itself, so that the rewrite can replace the node in place.
  std::uint64_t node = 0;
  bool relative_to_entry = false;
};

bool is_text_node(const Document& document, std::uint64_t node) {
  return document.node(node).kind() == DocumentNodeKind::Text;
}

// Absent, non-text and other text values all give false, which means relative to the declaring
// layer.
bool names_entry(const Document& document, const DocumentNode& mapping) {
  const auto base = find_text_key(document, mapping, "relative_to");
  return base && is_text_node(document, *base) && document.node(*base).text_value() == "entry";
}

// Each input's composed `relative_to`: a layer's `clear` of
// input.<name>.relative_to sets it back to the declaring layer, a layer's
// own `relative_to` sets it.
InputBases collect_input_bases(std::span<const NormalizedDocument> layers) {
  // Layers are visited in chain order and later ones overwrite earlier ones; within a layer the
  // clear is applied before its own setting. If layer 0 sets "entry" for input a, the map holds
  // true; a clear in layer 1 turns it to false, and a `relative_to` of "entry" in that same layer
  // 1 turns it back to true.
  InputBases bases;
  for (const NormalizedDocument& layer : layers) {
    const Document& document = layer.document;
    const DocumentNode& root = document.root_node();
    if (root.kind() != DocumentNodeKind::Mapping) continue;
    if (const auto clear = find_text_key(document, root, "clear");
        clear && document.node(*clear).kind() == DocumentNodeKind::Sequence) {
      for (const std::uint64_t item : document.node(*clear).items()) {
        if (!is_text_node(document, item)) continue;
        const auto keys = parse_spec_path(document.node(item).text_value());
        if (keys && keys->size() == 3 && (*keys)[0] == "input" && (*keys)[2] == "relative_to") {
          bases.insert_or_assign((*keys)[1], false);
        }
      }
    }
    if (const auto input = find_text_key(document, root, "input");
        input && document.node(*input).kind() == DocumentNodeKind::Mapping) {
      for (const MappingEntry& entry : document.node(*input).entries()) {
        const DocumentNode& value = document.node(entry.value);
        // Keys that are not text are turned into names by the same conversion as in
        // `collect_written_paths`; the two must agree or the lookup there would miss.
        const auto name = scalar_literal_text(document.node(entry.key));
        if (!name || value.kind() != DocumentNodeKind::Mapping) continue;
        // A layer that says nothing about `relative_to` leaves the basis set by earlier layers in
        // force.
        if (find_text_key(document, value, "relative_to")) {
          bases.insert_or_assign(*name, names_entry(document, value));
        }
      }
    }
  }
  return bases;
}

// The paths a layer writes, in order: each input's path and schema, then
// the output's path and report.
std::vector<WrittenPath> collect_written_paths(const Document& document, const InputBases& bases) {
  std::vector<WrittenPath> paths;
  const DocumentNode& root = document.root_node();
  if (root.kind() != DocumentNodeKind::Mapping) return paths;
  // Missing or non-text values are passed over, so the rewrite may call `text_value()` on whatever
  // node is listed here.
  const auto push_text = [&](const DocumentNode& mapping, std::string_view key, bool entry) {
    const auto value = find_text_key(document, mapping, key);
    if (value && is_text_node(document, *value)) paths.push_back(WrittenPath{*value, entry});
  };
  if (const auto input = find_text_key(document, root, "input");
      input && document.node(*input).kind() == DocumentNodeKind::Mapping) {
    for (const MappingEntry& entry : document.node(*input).entries()) {
      const DocumentNode& value = document.node(entry.value);
      if (value.kind() != DocumentNodeKind::Mapping) continue;
      const auto name = scalar_literal_text(document.node(entry.key));
      const auto base = name ? bases.find(*name) : bases.end();
      // An input without a recorded basis is relative to its declaring layer. Since the map covers
      // the whole chain, a `relative_to` in a later layer also governs a path written in an
      // earlier one.
      const bool relative_to_entry = base != bases.end() && base->second;
      push_text(value, "path", relative_to_entry);
      push_text(value, "schema", relative_to_entry);
    }
  }
  // An output's `relative_to` applies to that same output mapping only.
  if (const auto output = find_text_key(document, root, "output");
      output && document.node(*output).kind() == DocumentNodeKind::Mapping) {
    const DocumentNode& mapping = document.node(*output);
    const bool relative_to_entry = names_entry(document, mapping);
    push_text(mapping, "path", relative_to_entry);
    push_text(mapping, "report", relative_to_entry);
  }
  return paths;
}

class InheritedComposer {
 public:
  // The chain and the loader are held by reference and must outlive this object.
  InheritedComposer(const SchemaBundle& bundle, const InheritanceChain& chain,
                    DocumentLoader& loader)
      : chain_(chain), loader_(loader), working_(bundle) {}

  std::expected<InheritedComposition, InheritedCompositionFault> compose() {
    // `rebase_layer` takes the last layer as the entry, which would be undefined on an empty
    // chain.
    QUELT_CHECK(!chain_.layers.empty(), "a chain holds its entry");
    std::vector<NormalizedDocument> layers;
    layers.reserve(chain_.layers.size());
    // The whole chain is normalised before any path is touched, because the basis of an input's
    // path can depend on a later layer.
    for (std::uint32_t index = 0; index < chain_.layers.size(); ++index) {
      const ChainLayer& layer = chain_.layers[index];
      const SchemaBundle& working = working_.for_minor(layer.language_version);
      auto normalized = normalize_document(working, *layer.document);
      if (!normalized) {
        // The working schema is copied into a shared object, so the fault stays usable after this
        // composer and its bundles are gone.
        return std::unexpected(composition_fault::LayerNormalization{
            index, std::move(normalized.error()), layer.location.name, layer.document,
            std::make_shared<const SchemaBundle>(working)});
      }
      layers.push_back(std::move(*normalized));
    }
    const InputBases bases = collect_input_bases(layers);
    for (std::uint32_t index = 0; index < layers.size(); ++index) {
      QUELT_RETURN_IF_ERROR(rebase_layer(layers[index], chain_.layers[index].location.name, bases));
    }
    auto composed = compose_versioned_layers(working_.for_minor(chain_.language_version), layers);
    if (!composed) {
      return std::unexpected(composition_fault::ChainComposition{std::move(composed.error())});
    }
    // Stamping comes before tracing because it records a node of the normalised layer as the
    // source of `quelt`, and the trace then follows that node back like the others.
    QUELT_RETURN_IF_ERROR(stamp_language_version(*composed, layers));
    std::vector<NodeSource> origins = trace_to_layers(composed->sources, layers);
    std::vector<std::string> names;
    for (const ChainLayer& layer : chain_.layers) names.push_back(layer.location.name);
    // The names keep chain order, so the layer index in an origin also selects its name. The two
    // empty members, producer datasets and unread inputs, are not known at this stage.
    return InheritedComposition{std::move(composed->document), std::move(origins),
                                std::move(composed->attributions), std::move(names), {}, {}};
  }

 private:
  std::expected<void, InheritedCompositionFault> rebase_layer(NormalizedDocument& layer,
                                                              const std::string& declaring,
                                                              const InputBases& bases) {
    const std::vector<WrittenPath> paths = collect_written_paths(layer.document, bases);
    if (paths.empty()) return {};
    const std::string& entry = chain_.layers.back().location.name;
    // Text nodes are replaced in a copy of the node list without moving any, so the layer's
    // `origins`, indexed by node, still fit the rewritten document.
    std::vector<DocumentNode> nodes(layer.document.nodes().begin(), layer.document.nodes().end());
    for (const WrittenPath& written : paths) {
      // This view points into `nodes`, so the node may be replaced only after the last use of
      // `text`.
      const std::string_view text = nodes[written.node].text_value();
      const std::string& base = written.relative_to_entry ? entry : declaring;
      auto rebased = rebase_layer_path(base, entry, text);
      if (!rebased) {
        // The returned fault holds just the rebase error; a share problem's fuller account travels
        // separately, through the loader.
        if (auto share = layer_share_fault(base, text, rebased.error())) {
          loader_.set_fault_slot(std::move(*share));
        }
        return std::unexpected(composition_fault::PathRebase{rebased.error()});
      }
      nodes[written.node] = DocumentNode::text(std::move(*rebased));
    }
    auto admitted = admit_document(std::move(nodes), layer.document.root());
    if (!admitted) return std::unexpected(composition_fault::RewrittenAdmission{admitted.error()});
    layer.document = std::move(*admitted);
    return {};
  }

  // The composed `quelt` states the chain's version, credited to the last
  // layer that declares it.
  std::expected<void, InheritedCompositionFault> stamp_language_version(
      FinishedComposition& composed, std::span<const NormalizedDocument> layers) {
    std::optional<std::uint32_t> version_layer;
    // The last match wins: with layer versions 2, 3, 3, 1 and a chain version of 3, the credited
    // layer is index 2.
    for (std::uint32_t index = 0; index < chain_.layers.size(); ++index) {
      if (chain_.layers[index].language_version == chain_.language_version) version_layer = index;
    }
    QUELT_CHECK(version_layer.has_value(), "the chain's version is a layer's");
    const Document& document = composed.document;
    const auto stamped = find_text_key(document, document.root_node(), "quelt");
    const Document& declaring = layers[*version_layer].document;
    const auto declared = declaring.root_node().kind() == DocumentNodeKind::Mapping
                              ? find_text_key(declaring, declaring.root_node(), "quelt")
                              : std::nullopt;
    // With no `quelt` key in the composed document or in the credited layer there is nothing to
    // rewrite or to credit, and the composition stays as it is.
    if (!stamped || !declared) return {};
    std::vector<DocumentNode> nodes(document.nodes().begin(), document.nodes().end());
    // The stored version is the minor number, so 3 is written as "1.3".
    nodes[*stamped] = DocumentNode::text("1." + std::to_string(chain_.language_version));
    auto admitted = admit_document(std::move(nodes), document.root());
    if (!admitted) return std::unexpected(composition_fault::RewrittenAdmission{admitted.error()});
    composed.document = std::move(*admitted);
    // The source and the attribution below must change together with the text, or the value would
    // be credited to whichever layer won the fold.
    composed.sources[*stamped] = NodeSource{*version_layer, std::nullopt, *declared, false};
    for (LayerAttribution& attribution : composed.attributions) {
      if (attribution.path == "quelt") attribution.layer = *version_layer;
    }
    return {};
  }

  // Sources that name a node of a normalised layer, followed back through
  // that layer's normalisation to its document as read.
  static std::vector<NodeSource> trace_to_layers(std::span<const NodeSource> sources,
                                                 std::span<const NormalizedDocument> layers) {
    std::vector<NodeSource> traced;
    traced.reserve(sources.size());
    for (const NodeSource& source : sources) {
      // A source without a layer has no normalisation to follow and passes through unchanged.
      if (!source.layer) {
        traced.push_back(source);
        continue;
      }
      QUELT_CHECK_LT(*source.layer, layers.size(), "an origin names a layer of the chain");
      const auto& origins = layers[*source.layer].origins;
      QUELT_CHECK_LT(source.node, origins.size(), "an origin names a node of its layer");
      const NodeOrigin& origin = origins[source.node];
      // The synthesized flag is taken from the normalisation's origin, replacing the one the
      // composition recorded.
      NodeSource through{source.layer, std::nullopt, origin.node, origin.synthesized};
      // A default filled in while a layer was normalised keeps its layer number as well, so a set
      // `layer` alone does not mean that the layer wrote the value.
      if (origin.source == NodeOriginSource::SchemaDefault) {
        through.schema_default = SchemaDefaultSource{origin.layer, origin.definition};
      }
      traced.push_back(through);
    }
    return traced;
  }

  const InheritanceChain& chain_;
  DocumentLoader& loader_;
  VersionedBundles working_;
};

}  // namespace

std::expected<InheritedComposition, InheritedCompositionFault> compose_inherited_layers(
    const SchemaBundle& bundle, const InheritanceChain& chain, DocumentLoader& loader) {
  return InheritedComposer(bundle, chain, loader).compose();
}

// Inputs are matched by name; one without a recorded producer keeps its `producer_dataset` as it
// was.
void attach_producer_datasets(const InheritedComposition& composition,
                              Specification& specification) {
  for (InputDeclaration& input : specification.inputs) {
    const auto found = composition.producer_datasets.find(input.name.text);
    if (found != composition.producer_datasets.end()) input.producer_dataset = found->second;
  }
}

}  // namespace quelt

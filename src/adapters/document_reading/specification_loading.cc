/*
 * Carries a read root document through chain resolution, inherited preparation, decoding and the
 * front-end checks, ending in a LoadedSpecification or an error tied to what failed. Positions run
 * through all of it: the position table of each chain layer is combined with the origin of each
 * composed node, which gives the source map and the scalar placement that decoding uses.
 * ReadChainSourceMaps offers the same maps to the preparation while it runs. When the preparation
 * fails, preparation_load_error decides whether the entry, a chain member, a producer or the
 * preparation itself is reported.
 */
#include "adapters/document_reading/specification_loading.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "adapters/document_reading/shipped_layer_set.h"
#include "adapters/document_reading/rejected_document.h"
#include "core/document/language.h"
#include "core/front_end/checks/front_end_checks.h"
#include "core/front_end/lowering/lowering_context.h"
#include "core/front_end/lowering/specification_decoder.h"
#include "adapters/document_reading/specification_file.h"
#include "core/inheritance/document_loader.h"
#include "core/internal_error.h"
#include "core/schema/finding_projection.h"

namespace quelt {

namespace {

// Layer numbers, lines and columns are stored in 32 bits, so 4294967295 is the largest value that
// fits.
constexpr std::uint64_t kPositionCeiling = std::numeric_limits<std::uint32_t>::max();

// Saturates instead of wrapping: 4294967296 becomes 4294967295, where a plain cast would give 0.
std::uint32_t clamped_coordinate(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min(value, kPositionCeiling));
}

// The position table of each chain layer: the entry's own document, or the
// loaded document of that name.
std::vector<std::optional<std::vector<YamlPosition>>> chain_position_tables(
    const InheritanceChain& chain, const std::string& entry_name,
    const std::vector<YamlPosition>& entry_positions) {
  // There is one slot per chain layer, in chain order, so the layer number of a NodeSource can
  // index the result directly. A layer with no matching source gets an empty slot; skipping it
  // would shift all the later ones.
  std::vector<std::optional<std::vector<YamlPosition>>> tables;
  tables.reserve(chain.layers.size());
  for (const ChainLayer& layer : chain.layers) {
    if (layer.location.name == entry_name) {
      tables.emplace_back(entry_positions);
      continue;
    }
    std::optional<std::vector<YamlPosition>> table;
    for (const LayerSource& source : chain.sources) {
      if (source.name != layer.location.name) continue;
      std::vector<YamlPosition> positions;
      positions.reserve(source.tree.positions.size());
      for (const LayerTextPosition& position : source.tree.positions) {
        positions.push_back(YamlPosition{position.offset, position.line, position.column});
      }
      table = std::move(positions);
      break;
    }
    tables.push_back(std::move(table));
  }
  return tables;
}

// The source and tree of a chain member, as read: the entry's own, or the
// loaded document of that name.
std::pair<DocumentSource, Document> chain_member(const InheritanceChain& chain,
                                                 std::uint64_t layer, const ReadDocument& read) {
  QUELT_CHECK_LT(layer, chain.layers.size(), "a refused member is a layer of the chain");
  const ChainLayer& member = chain.layers[layer];
  if (member.location.name == read.source.name) return {read.source, read.document.document};
  for (const LayerSource& source : chain.sources) {
    if (source.name != member.location.name) continue;
    return {DocumentSource{source.name, source.text ? *source.text : std::string()},
            *member.document};
  }
  // Without a loaded source of that name the tree is still known from the chain, so only the text
  // is left empty.
  return {DocumentSource{member.location.name, {}}, *member.document};
}

SpecificationLoadError entry_rejected(const ReadDocument& read, std::vector<Diagnostic> findings) {
  return specification_load_error::EntryDocument{rejected_document_error(
      read.layers, read.source, read.document.document, std::move(findings))};
}

// A `clear` list whose entries cannot be cleared, reported in the layer that
// writes it, item by item.
std::optional<SpecificationLoadError> invalid_clears_error(const InheritedCompositionFault& fault,
                                                           const ReadDocument& read,
                                                           const InheritanceChain& chain) {
  // An empty result means that the fault is not about clears or gives no diagnostics to show; the
  // caller then reports the whole fault instead.
  const auto* composition = std::get_if<composition_fault::ChainComposition>(&fault);
  if (composition == nullptr) return std::nullopt;
  const auto* clears = std::get_if<InvalidLayerClears>(&composition->failure);
  if (clears == nullptr || clears->layer >= chain.layers.size()) return std::nullopt;
  auto [source, tree] = chain_member(chain, clears->layer, read);
  // The two names differ when an inherited layer wrote the list: the findings are placed in that
  // layer, while the entry tells which file was being loaded.
  const NamedText context[] = {{"source", source.name}, {"entry", read.source.name}};
  const auto projection =
      project_document_findings(read.layers->bundle, &tree, clears->findings, context);
  if (!projection) return std::nullopt;
  std::vector<Diagnostic> findings = projected_finding_diagnostics(*projection);
  if (findings.empty()) return std::nullopt;
  return specification_load_error::MemberRejected{std::move(source), std::move(tree),
                                                  std::move(findings)};
}

// A failed preparation, told apart by the document it is about: the entry
// (the composed specification did not validate, or an input's producer link
// was refused), a chain member whose copies were refused, or a producer
// whose own preparation failed. Anything else is the preparation's own.
SpecificationLoadError preparation_load_error(PreparationFault fault, const ReadDocument& read,
                                              const InheritanceChain& chain) {
  // Each case that moves something out of the fault returns at once, so a fault that reaches the
  // last return is still whole.
  if (auto* invalid = std::get_if<preparation_fault::Validation>(&fault)) {
    return entry_rejected(read, std::move(invalid->findings));
  }
  if (auto* copies = std::get_if<preparation_fault::CopyEntries>(&fault)) {
    auto [source, tree] = chain_member(chain, copies->layer, read);
    return specification_load_error::MemberRejected{std::move(source), std::move(tree),
                                                    std::move(copies->diagnostics)};
  }
  if (auto* composed = std::get_if<preparation_fault::Composition>(&fault)) {
    // A composition fault without clears to report falls through to the final return. The helper
    // takes the fault by const reference, so nothing of it is lost by trying.
    if (auto clears = invalid_clears_error(composed->fault, read, chain)) return *std::move(clears);
  }
  if (auto* producer = std::get_if<preparation_fault::CopySource>(&fault)) {
    if (auto* nested = std::get_if<copy_source_cause::Nested>(&producer->cause)) {
      // ProducerFiles::prepare_producer wraps its failures as SpecificationFileError behind the
      // base type, so a failed cast means that some other preparation supplied the fault.
      auto error = std::dynamic_pointer_cast<const SpecificationFileError>(nested->fault);
      QUELT_CHECK(error != nullptr, "a producer's failure is that of its file preparation");
      return specification_load_error::Producer{producer->dataset, std::move(error)};
    }
    if (auto* refused = std::get_if<copy_source_cause::Refused>(&producer->cause)) {
      return entry_rejected(read, {std::move(refused->diagnostic)});
    }
    if (auto* declarations = std::get_if<copy_source_cause::Declarations>(&producer->cause)) {
      return entry_rejected(read, std::move(declarations->diagnostics));
    }
  }
  return specification_load_error::Preparation{std::move(fault)};
}

}  // namespace

SpecificationSourceMap chain_source_map(const std::vector<ChainNodePosition>& positions,
                                     std::vector<std::string> layer_names) {
  // Entry i must describe node i, so an absent position becomes an empty entry and is not dropped.
  // Positions of present, absent, present give three entries, the second one empty.
  std::vector<std::optional<NodeSourcePosition>> recorded;
  recorded.reserve(positions.size());
  for (const ChainNodePosition& position : positions) {
    if (!position.present) {
      recorded.emplace_back();
    } else {
      recorded.emplace_back(NodeSourcePosition{position.layer, position.line, position.column});
    }
  }
  return SpecificationSourceMap{std::move(layer_names), NodeSourceMap(std::move(recorded))};
}

YamlScalarPlacement chain_scalar_placement(const InheritanceChain& chain,
                                           const DocumentSource& entry,
                                           const std::vector<YamlPosition>& entry_positions,
                                           std::span<const NodeSource> origins) {
  auto tables = chain_position_tables(chain, entry.name, entry_positions);
  std::vector<YamlLayerText> layers;
  layers.reserve(chain.layers.size());
  for (std::size_t layer = 0; layer < chain.layers.size(); ++layer) {
    // A layer without a table is still added, with no text or positions, because the node origins
    // below refer to layers by number.
    YamlLayerText text;
    if (layer < tables.size() && tables[layer]) {
      text.positions = std::move(*tables[layer]);
      const std::string& name = chain.layers[layer].location.name;
      if (name == entry.name) {
        text.text = entry.text;
      } else {
        for (const LayerSource& source : chain.sources) {
          if (source.name == name && source.text) text.text = *source.text;
        }
      }
    }
    layers.push_back(std::move(text));
  }
  std::vector<std::optional<YamlNodeOrigin>> written;
  written.reserve(origins.size());
  for (const NodeSource& record : origins) {
    // Only nodes that a layer really wrote have text to point to; synthesized nodes and schema
    // defaults get an empty entry. Layer 2 with node 7 becomes {2, 7}. A layer number beyond 32
    // bits also counts as no origin here, whereas chain_node_positions fails a check on it.
    if (record.layer && !record.synthesized && !record.schema_default &&
        *record.layer <= kPositionCeiling) {
      written.push_back(YamlNodeOrigin{static_cast<std::uint32_t>(*record.layer), record.node});
    } else {
      written.emplace_back();
    }
  }
  return YamlScalarPlacement(std::move(layers), std::move(written));
}

std::vector<ChainNodePosition> chain_node_positions(
    std::span<const NodeSource> records,
    std::span<const std::optional<std::vector<YamlPosition>>> tables) {
  std::vector<ChainNodePosition> positions;
  positions.reserve(records.size());
  for (const NodeSource& record : records) {
    ChainNodePosition position;
    if (record.layer && !record.synthesized && !record.schema_default) {
      const std::uint64_t layer = *record.layer;
      QUELT_CHECK(layer <= kPositionCeiling, "a chain's layers fit u32");
      // The node number comes from the origin record and may lie past the end of the table: with
      // five positions, nodes 0 to 4 are looked up and node 5 keeps the default position. The size
      // check must come last, as it reads through the optional.
      if (layer < tables.size() && tables[layer] && record.node < tables[layer]->size()) {
        const YamlPosition& found = (*tables[layer])[record.node];
        // Only line and column are clamped. A clamped layer number would name a different layer,
        // which is why it is checked above instead.
        position = ChainNodePosition{true, static_cast<std::uint32_t>(layer),
                                     clamped_coordinate(found.line),
                                     clamped_coordinate(found.column)};
      }
    }
    positions.push_back(position);
  }
  return positions;
}

namespace {

// The source maps of documents composed from the chain of one read entry.
class ReadChainSourceMaps final : public ComposedSourceMaps {
 public:
  // Only references are kept, so the entry's source and positions must stay in place while the
  // object is in use. load_specification moves them out of the read document after the preparation
  // has ended.
  ReadChainSourceMaps(const DocumentSource& entry, const std::vector<YamlPosition>& positions)
      : entry_(entry), positions_(positions) {}

  void with_source_map(const InheritanceChain& chain, std::span<const NodeSource> origins,
                       std::span<const std::string> layer_names,
                       const std::function<void(const SpecificationSourceMap&)>& use)
      const override {
    const auto tables = chain_position_tables(chain, entry_.name, positions_);
    SpecificationSourceMap map =
        chain_source_map(chain_node_positions(origins, tables),
                         std::vector<std::string>(layer_names.begin(), layer_names.end()));
    const YamlScalarPlacement placement =
        chain_scalar_placement(chain, entry_, positions_, origins);
    map.text_placement = &placement;
    // The map and the placement it points to are locals of this call, so the callback must not
    // keep a reference to the map after it returns.
    use(map);
  }

 private:
  const DocumentSource& entry_;
  const std::vector<YamlPosition>& positions_;
};

}  // namespace

std::expected<LoadedSpecification, SpecificationLoadError> load_specification(
    ReadDocument read, std::string entry_path, DocumentLoader& loader, const LoadingStack& stack,
    const ProducerContractReader& contracts, const std::optional<SuppliedParent>& parent) {
  // The document may have been read as another class. Repeating the header check with Root
  // expected yields the refusal to report, and it cannot be accepted because the declared type
  // differs.
  if (read.header.file_type != DocumentClass::Root) {
    const HeaderCheck check =
        check_document_header(read.document.document, read.engine_version.minor,
                              DocumentClass::Root);
    QUELT_CHECK(!std::holds_alternative<HeaderAccepted>(check), "another declared type");
    return std::unexpected(specification_load_error::EntryDocument{rejected_document_error(
        read.layers, std::move(read.source), std::move(read.document.document),
        {header_failure_diagnostic(check)})});
  }
  // The file's own name joins the stack before any producer is prepared, so nested preparations
  // see it as the innermost enclosing one: loading b under {a} passes on {a, b}.
  LoadingStack nested = stack;
  nested.push_back(read.source.name);

  const SchemaBundle& bundle = read.layers->bundle;
  const LayerLocation entry{read.source.name, std::move(entry_path)};
  // The slot speaks of this chain's parents only, not of one resolved for
  // a producer before.
  loader.set_fault_slot(std::nullopt);
  std::expected<InheritanceChain, InheritanceFault> chain = resolve_inheritance_chain(
      bundle, read.engine_version.minor, entry,
      std::make_shared<const Document>(read.document.document), parent, loader);
  if (!chain) {
    std::optional<Diagnostic> refused;
    // The slot is consulted for loader faults alone, since for any other fault its content need
    // not be the cause.
    if (std::holds_alternative<inheritance_fault::Loader>(chain.error())) {
      refused = loader.fault_slot();
    }
    return std::unexpected(
        specification_load_error::Chain{std::move(chain).error(), std::move(refused)});
  }
  ProducerFiles producers(loader, read.layers, read.engine_version, contracts);
  const ReadChainSourceMaps source_maps(read.source, read.document.positions);
  auto composition = prepare_inherited_specification(
      bundle, *chain, loader, nested, PreparationServices{producers, contracts}, &source_maps);
  if (!composition) {
    // The chain has not been moved yet, and it is needed to turn the layer number in a fault into
    // the document to report.
    return std::unexpected(
        preparation_load_error(std::move(composition).error(), read, *chain));
  }
  PreparedInheritedSpecification prepared{*std::move(chain), *std::move(composition)};

  const auto tables =
      chain_position_tables(prepared.chain, read.source.name, read.document.positions);
  // Holds one position per origin, in node order. The list is kept in the result because
  // load_dictionary_resources later selects from it by node number.
  std::vector<ChainNodePosition> positions =
      chain_node_positions(prepared.composition.origins, tables);
  SpecificationSourceMap map = chain_source_map(positions, prepared.composition.layer_names);
  const YamlScalarPlacement placement = chain_scalar_placement(
      prepared.chain, read.source, read.document.positions, prepared.composition.origins);
  // The map holds just the address of the placement, so the placement has to stay alive until
  // decoding is done.
  map.text_placement = &placement;
  Specification specification = decode_specification(prepared.composition.document, &map);
  attach_producer_datasets(prepared.composition, specification);
  // Any finding of the front-end checks refuses the entry, placed on the
  // composed tree the specification was decoded from.
  std::vector<Diagnostic> findings = run_front_end_checks(specification);
  if (!findings.empty()) {
    return std::unexpected(specification_load_error::EntryDocument{rejected_document_error(
        std::move(read.layers), std::move(read.source), prepared.composition.document,
        std::move(findings))});
  }

  // The map and the placement served the decoding only and are not kept; load_dictionary_resources
  // builds them anew from the chain, sources and positions stored here.
  return LoadedSpecification{std::move(specification), std::move(positions),
                             std::move(prepared),      std::move(read.source),
                             std::move(read.document), std::move(read.layers)};
}

}  // namespace quelt

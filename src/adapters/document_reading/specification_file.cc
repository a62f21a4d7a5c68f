/*
 * Prepares a specification from text in three stages, each with its own error reason: reading with
 * the header check, loading through the inheritance chain, and filling in dictionary files.
 * load_dictionary_resources reworks a LoadedSpecification in place, replacing its document,
 * origins and node positions together before decoding it again. ProducerFiles closes a recursion:
 * loading a specification may ask it for a producer, which it prepares through
 * prepare_specification_file with the enclosing names and then reports to the contracts.
 */
#include "adapters/document_reading/specification_file.h"

#include <map>
#include <optional>
#include <utility>

#include "adapters/document_reading/shipped_layer_set.h"
#include "core/dependency_analysis/dependency_order.h"
#include "core/front_end/lowering/lowering_context.h"
#include "core/front_end/lowering/specification_decoder.h"
#include "core/inheritance/document_loader.h"
#include "core/internal_error.h"
#include "core/schema/bundle.h"
#include "core/schema/versioned_layer.h"

namespace quelt {

SpecificationFileError::SpecificationFileError(std::string name,
                                               std::variant<Read, Load, Dictionary> reason)
    : name(std::move(name)), reason(std::move(reason)) {}
SpecificationFileError::SpecificationFileError(SpecificationFileError&&) noexcept = default;
SpecificationFileError& SpecificationFileError::operator=(SpecificationFileError&&) noexcept =
    default;
SpecificationFileError::~SpecificationFileError() = default;

std::expected<LoadedSpecification, SpecificationFileError> prepare_specification_file(
    DocumentSource source, const LoadingStack& stack, const SpecificationFileContext& context,
    const std::optional<SuppliedParent>& parent) {
  // Taken before the source is moved into the reader, because all the errors below need the name
  // and load_specification gets it as the entry path.
  std::string name = source.name;
  auto read = read_document(std::move(source), DocumentClass::Root, context.engine_version,
                            context.layer_sets);
  if (!read) {
    return std::unexpected(SpecificationFileError(
        std::move(name), SpecificationFileError::Read{std::move(read).error()}));
  }
  auto loaded =
      load_specification(*std::move(read), name, context.loader, stack, context.contracts, parent);
  if (!loaded) {
    return std::unexpected(SpecificationFileError(
        std::move(name), SpecificationFileError::Load{std::move(loaded).error()}));
  }
  if (auto dictionaries = load_dictionary_resources(*loaded, context.loader); !dictionaries) {
    return std::unexpected(SpecificationFileError(
        std::move(name), SpecificationFileError::Dictionary{std::move(dictionaries).error()}));
  }
  return *std::move(loaded);
}

std::expected<void, DictionaryFault> load_dictionary_resources(LoadedSpecification& loaded,
                                                               DocumentLoader& loader) {
  InheritedComposition& composition = loaded.prepared.composition;
  const InheritanceChain& chain = loaded.prepared.chain;
  const SchemaBundle bundle =
      schema_bundle_for_version(loaded.layers->bundle, chain.language_version);
  auto resources = collect_dictionary_resources(bundle, composition.document);
  if (!resources) return std::unexpected(dictionary_fault::Resources{std::move(resources).error()});
  // Nothing in the loaded specification has been replaced yet, so its first decoding stands.
  if (resources->empty()) return {};

  // The documents already read while the specification was prepared are
  // used again, and each dictionary file is read once.
  std::map<std::string, std::shared_ptr<const Document>, std::less<>> read;
  // Keys are document names, and emplace keeps the first value for a name, so the entry document
  // wins over a chain source with the same name.
  read.emplace(loaded.entry_source.name,
               std::make_shared<const Document>(loaded.entry_document.document));
  for (const LayerSource& source : chain.sources) read.emplace(source.name, source.tree.document);

  std::vector<DictionaryReplacement> replacements;
  replacements.reserve(resources->size());
  for (const DictionaryResource& resource : *resources) {
    // The layer that wrote the enclosing section decides the base of the lookup: if layer 1 wrote
    // it, the reference is located from chain.layers[1], not from the entry file.
    const LayerAttribution* declaring = find_owning_entry(
        std::span<const LayerAttribution>(composition.section_sources), resource.path,
        [](const LayerAttribution& attribution) { return std::string_view(attribution.path); });
    if (declaring == nullptr || declaring->layer >= chain.layers.size()) {
      return std::unexpected(dictionary_fault::NoDeclaringLayer{resource.path});
    }
    const std::string& base = chain.layers[declaring->layer].location.name;
    auto located =
        loader.locate_document(DeclaredReference{ReferenceKind::Include, base, resource.text});
    if (!located) {
      return std::unexpected(dictionary_fault::Reading{resource.path, std::move(located).error()});
    }
    // The lookup goes by the located name, not by the text as written, so two differently written
    // references that lead to one name share a single read.
    auto found = read.find(located->name);
    if (found == read.end()) {
      auto bytes = loader.load_document(LocatedReference{ReferenceKind::Include, *located});
      if (!bytes) {
        return std::unexpected(dictionary_fault::Reading{resource.path, std::move(bytes).error()});
      }
      auto decoded = loader.decode_layer(**bytes);
      if (!decoded) {
        return std::unexpected(dictionary_fault::Yaml{resource.path, std::move(decoded).error()});
      }
      found = read.emplace(located->name, std::move(decoded->document)).first;
    }
    // Runs for each resource even when its file was already in the map, because admission takes
    // the resource as well as the document.
    auto admitted = normalize_dictionary_document(bundle, resource, *found->second);
    if (!admitted) {
      return std::unexpected(
          dictionary_fault::Admission{resource.path, std::move(admitted).error()});
    }
    replacements.push_back(DictionaryReplacement{resource.path, resource.text, resource.node,
                                                 std::move(admitted->dictionary.document)});
  }

  // The loaded specification is assigned to only after this call has succeeded, so its document,
  // origins and positions do not end up as a mix of old and new.
  auto replaced = replace_dictionary_resources(bundle, composition.document, replacements);
  if (!replaced) return std::unexpected(dictionary_fault::Resources{std::move(replaced).error()});
  std::vector<NodeSource> origins;
  std::vector<ChainNodePosition> positions;
  origins.reserve(replaced->origins.size());
  positions.reserve(replaced->origins.size());
  // Each new node names the prepared node it stems from: with origins {0, 1, 1}, new node 2 takes
  // the source and position of old node 1. The same number indexes node_positions, which therefore
  // must be as long as composition.origins; chain_node_positions builds it that way.
  for (const std::uint64_t node : replaced->origins) {
    QUELT_CHECK_LT(node, composition.origins.size(), "a replaced node names a prepared node");
    origins.push_back(composition.origins[node]);
    positions.push_back(loaded.node_positions[node]);
  }
  composition.document = std::move(replaced->document);
  composition.origins = std::move(origins);
  loaded.node_positions = std::move(positions);
  // Must come after the positions are replaced, since the map is looked up by the node numbers of
  // the new document.
  SpecificationSourceMap map = chain_source_map(loaded.node_positions, composition.layer_names);
  const YamlScalarPlacement placement =
      chain_scalar_placement(loaded.prepared.chain, loaded.entry_source,
                             loaded.entry_document.positions, composition.origins);
  map.text_placement = &placement;
  loaded.specification = decode_specification(composition.document, &map);
  // Decoding has produced a new specification, so the producer datasets attached during loading
  // have to be attached again.
  attach_producer_datasets(composition, loaded.specification);
  return {};
}

ProducerFiles::ProducerFiles(DocumentLoader& loader, SharedLayerSet layers,
                             LanguageVersion engine_version,
                             const ProducerContractReader& contracts)
    : loader_(loader), engine_version_(engine_version), contracts_(contracts) {
  // Filling the Root slot alone is enough, because prepare_producer reads its file as
  // DocumentClass::Root; the other slots stay null.
  layer_sets_[static_cast<std::size_t>(DocumentClass::Root)] = std::move(layers);
}

ProducerFiles::~ProducerFiles() = default;

std::expected<std::shared_ptr<const Specification>, SharedNestedFault>
ProducerFiles::prepare_producer(const LayerLocation& producer, const SharedBytes& text,
                                std::span<const std::string> stack) {
  QUELT_CHECK(text != nullptr, "a loaded producer has its text");
  const LoadingStack outer(stack.begin(), stack.end());
  auto prepared = prepare_specification_file(
      DocumentSource{producer.name, *text}, outer,
      SpecificationFileContext{loader_, layer_sets_, engine_version_, contracts_});
  if (!prepared) {
    // The error travels as its base type, and preparation_load_error casts it back to
    // SpecificationFileError, so no other type may be returned here.
    return std::unexpected(
        std::make_shared<const SpecificationFileError>(std::move(prepared).error()));
  }
  // LoadedProducerContracts finds a document by the address of its specification, so the object
  // reported here must be the very one returned.
  auto specification = std::make_shared<const Specification>(std::move(prepared->specification));
  contracts_.producer_loaded(
      specification, std::make_shared<const Document>(std::move(prepared->prepared.composition.document)));
  return specification;
}

}  // namespace quelt

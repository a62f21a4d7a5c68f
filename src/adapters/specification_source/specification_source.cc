/*
 * Traces values of a loaded specification back to the document that writes them, and places a
 * resource failure where the resource is named. Path lookups go from the composition's
 * attributions to a chain layer; the text is then read from that layer's own document, while the
 * base is decided on the composed one. Failure lookups start from a located resource name, go
 * through the index to the documents that name it, and then to their parent, include or dictionary
 * entries. Nothing is copied out of the specification for a path answer, so its views depend on
 * the loaded specification staying alive.
 */
#include "adapters/specification_source/specification_source.h"

#include <string>

#include "adapters/document_reading/shipped_layer_set.h"
#include "adapters/document_reading/specification_loading.h"
#include "core/dependency_analysis/dependency_order.h"
#include "core/document/document.h"
#include "core/inheritance/document_loader.h"
#include "core/resource/resource_diagnostic.h"
#include "core/schema/bundle.h"
#include "core/schema/dictionary_resources.h"

namespace quelt {

namespace {

// The value of a key of the mapping at `node`, or none.
std::optional<std::uint64_t> mapping_value(const Document& document, std::uint64_t node,
                                           std::string_view key) {
  // A node number outside the document answers none here, before `document.node` is asked for it.
  if (node >= document.nodes().size()) return std::nullopt;
  return find_text_key(document, document.node(node), key);
}

// There is no range check here, so `node` must come from a lookup in the same document. A node of
// another kind, such as a mapping, gives none rather than a converted text.
std::optional<std::string_view> scalar_text_of(const Document& document, std::uint64_t node) {
  const DocumentNode& found = document.node(node);
  if (found.kind() != DocumentNodeKind::Text) return std::nullopt;
  return found.text_value();
}

}  // namespace

// With no index given, `resources_` stays empty and resolve_named_resource answers none for every
// name.
SpecificationSource::SpecificationSource(const LoadedSpecification& loaded) : loaded_(loaded) {}

SpecificationSource::SpecificationSource(const LoadedSpecification& loaded,
                                         ResourceIndex resources)
    : loaded_(loaded), resources_(std::move(resources)) {}

const ChainLayer* SpecificationSource::find_covering_entry(std::string_view spec_path) const {
  const LayerAttribution* best = find_owning_entry(
      std::span<const LayerAttribution>(loaded_.prepared.composition.section_sources), spec_path,
      [](const LayerAttribution& attribution) { return std::string_view(attribution.path); });
  const auto& layers = loaded_.prepared.chain.layers;
  // An attribution holds a position in the chain's layers. One beyond the end is treated like no
  // attribution, so callers have a single null case to handle.
  if (best == nullptr || best->layer >= layers.size()) return nullptr;
  return &layers[best->layer];
}

std::optional<std::string_view> SpecificationSource::declaring_document_name(
    std::string_view spec_path) const {
  const ChainLayer* layer = find_covering_entry(spec_path);
  if (layer == nullptr) return std::nullopt;
  return layer->location.name;
}

std::optional<std::string_view> SpecificationSource::spec_domain_text() const {
  const Document& composed = loaded_.prepared.composition.document;
  const auto domain = mapping_value(composed, composed.root(), "domain");
  if (!domain) return std::nullopt;
  return scalar_text_of(composed, *domain);
}

// Builds the dotted path, finds the layer that covers it, then looks the field up twice: in the
// composed document for the base and in the layer for the text. Section "input", entry "dm" and
// field "path" give "input.dm.path"; an attribution of "input.dm" covers it too. A step that finds
// nothing ends the search with none.
std::optional<SpecificationSource::DeclaredFileField> SpecificationSource::locate_file_field(
    std::string_view section, std::optional<std::string_view> entry, std::string_view field) const {
  std::string spec_path(section);
  if (entry) spec_path.append(".").append(*entry);
  spec_path.append(".").append(field);
  const ChainLayer* covering = find_covering_entry(spec_path);
  if (covering == nullptr || covering->document == nullptr) return std::nullopt;

  // The base comes from the composed specification, where a relative_to
  // written in any layer has landed; the value from the layer that writes it.
  const Document& composed = loaded_.prepared.composition.document;
  std::optional<std::uint64_t> declared = mapping_value(composed, composed.root(), section);
  if (declared && entry) declared = mapping_value(composed, *declared, *entry);
  if (!declared) return std::nullopt;
  // The declaring document is the default base. Only the exact text "entry" replaces it; another
  // text, or a value that is not text, leaves the default in place.
  std::string_view base = covering->location.name;
  if (const auto relative = mapping_value(composed, *declared, "relative_to")) {
    if (scalar_text_of(composed, *relative) == "entry") base = loaded_.entry_source.name;
  }

  const Document& layer = *covering->document;
  std::optional<std::uint64_t> written = mapping_value(layer, layer.root(), section);
  if (written && entry) written = mapping_value(layer, *written, *entry);
  if (!written) return std::nullopt;
  std::optional<std::uint64_t> value;
  // An input written as `dm: data/dm.csv` has no mapping to search: the entry's own node is the
  // value. This form can only answer "path".
  if (entry && field == "path" && scalar_text_of(layer, *written)) {
    value = written;
  } else {
    value = mapping_value(layer, *written, field);
  }
  if (!value) return std::nullopt;
  const std::optional<std::string_view> text = scalar_text_of(layer, *value);
  if (!text) return std::nullopt;
  return DeclaredFileField{covering->location.name, base, *text};
}

std::optional<SpecificationSource::DeclaredFileField> SpecificationSource::locate_input_file_field(
    std::string_view input, std::string_view field) const {
  // Other field names are refused before the lookup, so the result is always one of the two file
  // fields.
  if (field != "path" && field != "schema") return std::nullopt;
  return locate_file_field("input", input, field);
}

std::optional<std::string_view> SpecificationSource::input_path_text(
    std::string_view input) const {
  const auto located = locate_input_file_field(input, "path");
  if (!located) return std::nullopt;
  return located->value;
}

std::optional<SpecificationSource::DeclaredFileField> SpecificationSource::locate_output_file_field(
    std::string_view field) const {
  if (field != "path" && field != "report") return std::nullopt;
  // The output section has no named entries, so the path has two parts, "output.path" or
  // "output.report".
  return locate_file_field("output", std::nullopt, field);
}

// Searches the written documents first, since parent and include belong to one document, and only
// then the composed dictionaries. The first match wins, with "parent" tried before "include" in
// each document.
std::optional<Diagnostic> SpecificationSource::locate_inheritance_reference(
    std::string_view document, std::string_view resource, const ReferenceFault& failure) const {
  std::vector<const Document*> documents;
  if (loaded_.entry_source.name == document) documents.push_back(&loaded_.entry_document.document);
  for (const LayerSource& source : loaded_.prepared.chain.sources) {
    // A source may have no parsed document; it is passed over, since there is nothing to search in
    // it.
    if (source.name == document && source.tree.document) documents.push_back(source.tree.document.get());
  }
  for (const Document* named : documents) {
    const DocumentNode& root = named->root_node();
    if (root.kind() != DocumentNodeKind::Mapping) continue;
    if (const auto parent = find_text_key(*named, root, "parent")) {
      if (scalar_text_of(*named, *parent) == resource) {
        return reference_resource_diagnostic(failure, "parent", document, resource);
      }
    }
    const auto include = find_text_key(*named, root, "include");
    if (!include || named->node(*include).kind() != DocumentNodeKind::Sequence) continue;
    const auto& items = named->node(*include).items();
    for (std::uint64_t index = 0; index < items.size(); ++index) {
      if (scalar_text_of(*named, items[index]) == resource) {
        // The index is the zero-based position in the include list, so the second entry is
        // reported as 1.
        return resolve_include_entry(failure, document, index, resource);
      }
    }
  }

  // A dictionary file named in a section the document wrote.
  const InheritedComposition& composition = loaded_.prepared.composition;
  const SchemaBundle bundle = schema_bundle_for_version(loaded_.layers->bundle,
                                                        loaded_.prepared.chain.language_version);
  // Dictionary paths are collected from the composed document, which mixes all layers. The text
  // alone therefore does not show who wrote it, and the attribution check below keeps out an equal
  // text from another document. A path that no attribution covers is skipped as well.
  const auto dictionaries = collect_dictionary_resources(bundle, composition.document);
  if (!dictionaries) return std::nullopt;
  for (const DictionaryResource& dictionary : *dictionaries) {
    if (dictionary.text != resource) continue;
    if (declaring_document_name(dictionary.path) != document) continue;
    // A failure that carries a resource error is reported by that error at the dictionary path;
    // other failures are reported with the document that names the resource.
    if (const auto error = resource_error_of(failure)) {
      return resource_error_diagnostic_at_path(*error, dictionary.path, resource);
    }
    return reference_resource_diagnostic(failure, dictionary.path, document, resource);
  }
  return std::nullopt;
}

std::optional<Diagnostic> SpecificationSource::resolve_named_resource(
    std::string_view name, const ReferenceFault& failure) const {
  const auto found = resources_.find(name);
  if (found == resources_.end()) return std::nullopt;
  // The index keeps the text as each document wrote it, which can differ from the located name, so
  // the search uses `written`. A reference that cannot be placed does not end the loop; the next
  // one is tried.
  for (const auto& [document, written] : found->second) {
    if (auto diagnostic = locate_inheritance_reference(document, written, failure)) {
      return diagnostic;
    }
  }
  return std::nullopt;
}

}  // namespace quelt

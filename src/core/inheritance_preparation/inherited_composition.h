// The layers of a resolved inheritance chain composed into one document:
// each layer normalised against its own language version, the paths it
// writes (input paths and schemas, output path and report) re-expressed
// relative to the entry file, the layers folded with their clears, the
// chain's language version stamped, and every node traced to the layer and
// the node of that layer's document as read.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/document/document.h"
#include "core/file/file_format.h"
#include "core/inheritance/inheritance_chain.h"
#include "core/schema/layers.h"
#include "core/schema/versioned_composition.h"
#include "core/schema/versioned_layer.h"
#include "core/source_declaration/layer_path.h"

namespace quelt {

class DocumentLoader;
class SchemaBundle;
struct Specification;

// An input the chain declares that the derived dataset does not read, which
// resolution leaves out of the document: what a run's report lists of it,
// and how many of the inputs it keeps are declared before it.
struct UnreadInput {
  std::string name;
  std::string path;
  std::optional<std::string> schema;
  FileFormat format = FileFormat::Unknown;
  std::size_t kept_before = 0;
};

struct InheritedComposition {
  Document document;
  // Per node: the chain layer and the node of its document as read, or the
  // schema default it was filled from; `synthesized` for nodes normalisation
  // created.
  std::vector<NodeSource> origins;
  // The layer that supplied the value at each spec path; `quelt` is
  // credited to the layer whose version the chain takes.
  std::vector<LayerAttribution> section_sources;
  // The location names of the chain's layers, in chain order.
  std::vector<std::string> layer_names;
  // By input name: the dataset of the producer the input links to, for the
  // inputs the chain copies columns from.
  std::map<std::string, std::string, std::less<>> producer_datasets;
  // The declared inputs resolution left out, in declaration order.
  std::vector<UnreadInput> unread_inputs;
};

// Gives each input of the specification decoded from the composition the
// dataset of the producer it copies from.
void attach_producer_datasets(const InheritedComposition& composition,
                              Specification& specification);

namespace composition_fault {

// A layer did not normalise: the layer's name, the document that was
// normalised (the layer as read, or with its copies expanded) and the
// working schema of the layer's version, against which the failure's
// findings are placed.
struct LayerNormalization {
  std::uint32_t layer = 0;
  VersionedLayerFailure failure;
  std::string source;
  std::shared_ptr<const Document> document;
  std::shared_ptr<const SchemaBundle> bundle;
};
// A path could not be re-expressed relative to the entry; for a layer on
// another share the loader's fault slot holds the diagnostic.
struct PathRebase {
  LayerRebaseFault fault;
};
// A rewritten document was not admitted.
struct RewrittenAdmission {
  AdmissionFailure failure;
};
struct ChainComposition {
  ChainCompositionFailure failure;
};

}  // namespace composition_fault

using InheritedCompositionFault =
    std::variant<composition_fault::LayerNormalization, composition_fault::PathRebase,
                 composition_fault::RewrittenAdmission, composition_fault::ChainComposition>;

// `bundle` is the loaded specification schema, from which each layer and
// the chain take the working copy of their versions.
std::expected<InheritedComposition, InheritedCompositionFault> compose_inherited_layers(
    const SchemaBundle& bundle, const InheritanceChain& chain, DocumentLoader& loader);

}  // namespace quelt

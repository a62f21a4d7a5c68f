// Loading a specification document that was read: its inheritance chain
// resolved, the inherited specification prepared, a source map built that
// ties every node of the composed document to a line and column of the file
// it came from, and the composed document decoded into its model. A failure
// names the document (entry, chain member or producer) that caused it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "adapters/document_reading/document_read_error.h"
#include "adapters/document_reading/read_document.h"
#include "adapters/yaml_decode/yaml_position.h"
#include "adapters/yaml_decode/yaml_scalar_placement.h"
#include "core/ast/specification.h"
#include "core/inheritance/inheritance_chain.h"
#include "core/inheritance_preparation/inherited_composition.h"
#include "core/inheritance_preparation/inherited_preparation.h"

namespace quelt {

class DocumentLoader;
class ProducerContractReader;
class SchemaBundle;
struct SpecificationFileError;
struct SpecificationSourceMap;

// Where one node of the composed specification was written.
struct ChainNodePosition {
  bool present = false;
  std::uint32_t layer = 0;  // the chain document's index
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend bool operator==(const ChainNodePosition&, const ChainNodePosition&) = default;
};

// The chain and the inherited specification prepared from it.
struct PreparedInheritedSpecification {
  InheritanceChain chain;
  InheritedComposition composition;
};

struct LoadedSpecification {
  Specification specification;
  // One position per node of the composed document.
  std::vector<ChainNodePosition> node_positions;
  PreparedInheritedSpecification prepared;
  DocumentSource entry_source;
  DecodedYamlDocument entry_document;
  SharedLayerSet layers;
};

namespace specification_load_error {
// The inheritance chain could not be resolved; a parent reference refused
// for its path leaves the loader's diagnostic of it.
struct Chain {
  InheritanceFault fault;
  std::optional<Diagnostic> loader_diagnostic;
};
// The entry document itself was refused.
struct EntryDocument {
  DocumentReadError error;
};
// The preparation failed for a reason of its own, about no document.
struct Preparation {
  PreparationFault fault;
};
// A chain member refused with findings, in the two kinds the preparation
// tells apart; the member's source and tree are copies.
struct MemberRejected {
  DocumentSource source;
  Document tree;
  std::vector<Diagnostic> findings;
};
struct MemberRefused {
  DocumentSource source;
  Document tree;
  std::vector<Diagnostic> findings;
};
// The producer specification of a copied input could not be prepared: its
// own failure, naming the producer's file.
struct Producer {
  std::string dataset;
  std::shared_ptr<const SpecificationFileError> error;
};
}  // namespace specification_load_error

using SpecificationLoadError =
    std::variant<specification_load_error::Chain, specification_load_error::EntryDocument,
                 specification_load_error::Preparation, specification_load_error::MemberRejected,
                 specification_load_error::MemberRefused, specification_load_error::Producer>;

// The names of the specifications being loaded, outermost first.
using LoadingStack = std::vector<std::string>;

// Loads a read specification; `entry_path` is the path the entry was read at,
// handed to the chain resolution beside its name. `stack` is the caller's
// loading stack (empty for the entry specification). Producers of copied
// columns are prepared through the same loader, and their output contracts
// read by `contracts`. With `parent`, the specification is a fragment
// composed on the specification that path names.
std::expected<LoadedSpecification, SpecificationLoadError> load_specification(
    ReadDocument read, std::string entry_path, DocumentLoader& loader, const LoadingStack& stack,
    const ProducerContractReader& contracts,
    const std::optional<SuppliedParent>& parent = std::nullopt);

// The position of each node record of a composition: present when the record
// names a node of a chain document whose position table holds it; lines and
// columns at or above 4294967295 are clamped there.
std::vector<ChainNodePosition> chain_node_positions(
    std::span<const NodeSource> records,
    std::span<const std::optional<std::vector<YamlPosition>>> tables);

// The placement of bytes inside the text nodes of a composed document whose
// nodes were written where `origins` says: each layer's text (the entry's
// own, or the loaded document's) with its position table. It borrows the
// texts of `entry` and of the chain's sources.
YamlScalarPlacement chain_scalar_placement(const InheritanceChain& chain,
                                           const DocumentSource& entry,
                                           const std::vector<YamlPosition>& entry_positions,
                                           std::span<const NodeSource> origins);

// The source map the decoder reads: the chain's layer names and the
// position of each node that has one.
SpecificationSourceMap chain_source_map(const std::vector<ChainNodePosition>& positions,
                                        std::vector<std::string> layer_names);

}  // namespace quelt

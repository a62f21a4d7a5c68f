// The preparation of an inherited specification: the column copies of the
// chain's documents expanded from the specifications that produce their
// inputs (each producer prepared in turn, nested), the chain composed into
// one document, that document validated with its window selections inlined,
// decoded, reduced to what the derived dataset needs, re-shaped and
// validated once more. Every node of the result is traced to the layer and
// the node of that layer's document as read.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/copy_expansion/column_copies.h"
#include "core/diagnostic/diagnostic.h"
#include "core/inheritance/layer_loader_port.h"
#include "core/inheritance_preparation/inherited_composition.h"
#include "core/limit_exceeded.h"
#include "core/producer_contract/producer_contract_reader.h"
#include "core/resolution/derivation_resolution.h"
#include "core/schema/schema_windows_check.h"

namespace quelt {

class DocumentLoader;
class SchemaBundle;
struct InheritanceChain;
struct Specification;
struct SpecificationSourceMap;

// Preparations nest through the producers of copied columns; deeper than
// this many specifications under preparation is refused.
inline constexpr char kPreparationNestingResource[] = "preparation_nesting";
inline constexpr std::uint64_t kPreparationNestingLimit = 64;

// Why a producer's own preparation failed. The document adapter that
// prepared it knows the record behind it.
class NestedPreparationFault {
 public:
  virtual ~NestedPreparationFault() = default;
};
using SharedNestedFault = std::shared_ptr<const NestedPreparationFault>;

// The preparation of a producer specification as a file of its own, which
// the document adapter provides (it reads and decodes the file, and prepares
// it through this same preparation). `stack` names the specifications under
// preparation, outermost first, that the producer must not lead back to.
class ProducerFilePreparation {
 public:
  virtual std::expected<std::shared_ptr<const Specification>, SharedNestedFault> prepare_producer(
      const LayerLocation& producer, const SharedBytes& text,
      std::span<const std::string> stack) = 0;

 protected:
  ~ProducerFilePreparation() = default;
};

// What a preparation reaches outside the core.
struct PreparationServices {
  ProducerFilePreparation& producers;
  const ProducerContractReader& contracts;
};

namespace copy_source_cause {
// The producer could not be located or read for no resource problem of its
// own; the loader's fault as it came.
struct Unreadable {
  LoaderFault fault;
};
// A resource problem, a self reference or a cycle: one diagnostic at
// "input.<dataset>.schema".
struct Refused {
  Diagnostic diagnostic;
};
// The faulty declarations of the producer's contract.
struct Declarations {
  std::vector<Diagnostic> diagnostics;
};
struct Contract {
  ColumnMetadataFailure failure;
};
// The producer's own preparation failed.
struct Nested {
  SharedNestedFault fault;
};
}  // namespace copy_source_cause

using CopySourceCause = std::variant<copy_source_cause::Unreadable, copy_source_cause::Refused,
                                     copy_source_cause::Declarations, copy_source_cause::Contract,
                                     copy_source_cause::Nested>;

namespace preparation_fault {
// Normalisation, rebasing, composition or the stamp of the version.
struct Composition {
  InheritedCompositionFault fault;
};
// The copies of the first chain document with problems, and its problems.
struct CopyEntries {
  std::uint64_t layer = 0;
  std::vector<Diagnostic> diagnostics;
};
// A copied dataset whose producer could not be prepared.
struct CopySource {
  std::string dataset;
  CopySourceCause cause;
};
// The copies of a chain document could not be expanded.
struct CopyExpansion {
  std::uint32_t layer = 0;
  std::variant<AdmissionFailure, DocumentCopyFailure> failure;
};
// The composed specification did not validate: its findings, with the
// attributions that place them and the chain's layer names.
struct Validation {
  std::vector<Diagnostic> findings;
  std::vector<LayerAttribution> section_sources;
  std::vector<std::string> layer_names;
};
// A check of the composed specification could not run to its end.
struct SchemaCheck {
  SchemaWindowsFailure failure;
};
struct Resolution {
  ResolutionFailure failure;
};
struct Nesting {
  LimitExceeded limit;
};
}  // namespace preparation_fault

using PreparationFault =
    std::variant<preparation_fault::Composition, preparation_fault::CopyEntries,
                 preparation_fault::CopySource, preparation_fault::CopyExpansion,
                 preparation_fault::Validation, preparation_fault::SchemaCheck,
                 preparation_fault::Resolution, preparation_fault::Nesting>;

// Where the nodes of a composed document were written in the texts of its
// layers, as the reader of those texts knows it.
class ComposedSourceMaps {
 public:
  // Calls `use` with the source map of a document composed from `chain`
  // whose nodes were written where `origins` says.
  virtual void with_source_map(const InheritanceChain& chain, std::span<const NodeSource> origins,
                               std::span<const std::string> layer_names,
                               const std::function<void(const SpecificationSourceMap&)>& use)
      const = 0;

 protected:
  ~ComposedSourceMaps() = default;
};

// Prepares the chain resolved through `loader`. `bundle` is the loaded
// specification schema; `stack` names the specifications under preparation,
// outermost first, ending with this chain's entry. With `source_maps`, an
// expression that does not compile is reported with its place in its
// layer's text.
std::expected<InheritedComposition, PreparationFault> prepare_inherited_specification(
    const SchemaBundle& bundle, const InheritanceChain& chain, DocumentLoader& loader,
    std::span<const std::string> stack, PreparationServices services,
    const ComposedSourceMaps* source_maps = nullptr);

}  // namespace quelt

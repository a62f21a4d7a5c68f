// Preparing one specification file from its text: read and header-checked,
// its chain resolved and the inherited specification prepared and decoded,
// then the dictionary files its `mapping` operations name loaded and the
// specification decoded once more with them. The preparation of a producer
// of copied columns comes back here, nested.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/document_reading/document_read_error.h"
#include "adapters/document_reading/read_document.h"
#include "adapters/document_reading/specification_loading.h"
#include "core/inheritance_preparation/inherited_preparation.h"
#include "core/schema/dictionary_resources.h"

namespace quelt {

class DocumentLoader;
class ProducerContractReader;
struct FileResolveError;

namespace dictionary_fault {
// The dictionary resources of the prepared document could not be collected,
// or the loaded dictionaries not put in place.
struct Resources {
  DictionaryResourceFailure failure;
};
// A resource written under no attributed section.
struct NoDeclaringLayer {
  std::string path;
};
// The file could not be located or read.
struct Reading {
  std::string path;
  LoaderFault fault;
};
struct Yaml {
  std::string path;
  SharedDecodeFault fault;
};
// The file is no dictionary of text keys and literal values.
struct Admission {
  std::string path;
  VersionedLayerFailure failure;
};
}  // namespace dictionary_fault

using DictionaryFault =
    std::variant<dictionary_fault::Resources, dictionary_fault::NoDeclaringLayer,
                 dictionary_fault::Reading, dictionary_fault::Yaml, dictionary_fault::Admission>;

// Why a specification file could not be prepared; `name` is the file's.
struct SpecificationFileError final : NestedPreparationFault {
  struct Read {
    DocumentReadError error;
  };
  struct Load {
    SpecificationLoadError error;
  };
  struct Dictionary {
    DictionaryFault fault;
  };
  std::string name;
  std::variant<Read, Load, Dictionary> reason;

  SpecificationFileError(std::string name, std::variant<Read, Load, Dictionary> reason);
  SpecificationFileError(SpecificationFileError&&) noexcept;
  SpecificationFileError& operator=(SpecificationFileError&&) noexcept;
  ~SpecificationFileError() override;
};

struct SpecificationFileContext {
  DocumentLoader& loader;
  const ShippedLayerSets& layer_sets;
  LanguageVersion engine_version;
  const ProducerContractReader& contracts;
};

// `stack` names the specifications whose preparation encloses this one,
// outermost first (empty for the file a user runs). With `parent`, the file
// is a fragment composed on the specification that path names.
std::expected<LoadedSpecification, SpecificationFileError> prepare_specification_file(
    DocumentSource source, const LoadingStack& stack, const SpecificationFileContext& context,
    const std::optional<SuppliedParent>& parent = std::nullopt);

// Loads the dictionary files the loaded specification names (each file read
// once, relative to the layer that wrote the reference), puts them in place
// and decodes the specification again. A specification without dictionary
// files is left as it is.
std::expected<void, DictionaryFault> load_dictionary_resources(LoadedSpecification& loaded,
                                                               DocumentLoader& loader);

// The producers of copied columns of one loading, prepared as files of their
// own through the same loader.
class ProducerFiles final : public ProducerFilePreparation {
 public:
  ProducerFiles(DocumentLoader& loader, SharedLayerSet layers, LanguageVersion engine_version,
                const ProducerContractReader& contracts);
  ~ProducerFiles();

  std::expected<std::shared_ptr<const Specification>, SharedNestedFault> prepare_producer(
      const LayerLocation& producer, const SharedBytes& text,
      std::span<const std::string> stack) override;

 private:
  DocumentLoader& loader_;
  ShippedLayerSets layer_sets_;
  LanguageVersion engine_version_;
  const ProducerContractReader& contracts_;
};

}  // namespace quelt

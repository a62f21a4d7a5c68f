// The entry of one specification file: the file, named by a path, read with
// its inheritance chain, the producing specifications its inputs name and
// the project it belongs to, and its producer contract built (which runs
// the declaration checks), ready to be checked, run or resolved. Every
// failure is a value that keeps what was read, so that its issues can be
// listed and placed in the source documents.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "adapters/project_source/project_source.h"
#include "application/file_entry/file_entry_fwd.h"
#include "core/diagnostic/diagnostic.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"
#include "core/producer_contract/producer_contract.h"
#include "core/project_function/host_language.h"
#include "core/resource/file_resolve_error.h"

namespace quelt {

class ResourceProvider;
struct LoadedSpecification;
struct SpecificationFileError;

struct FileEntryRequest {
  // As the caller gave it; failures carry it unchanged.
  std::string specification_path;
  std::optional<std::string> project_path;
  // Set by a check of a fragment composed on the specification it names.
  std::optional<std::string> parent_path;
  // Selects the one environment the project preparation verifies; none
  // selects no environment.
  std::optional<HostLanguage> host_language;
};

// An input whose `schema` names a producing specification. The producer is
// absent when the schema names the entry itself; inputs naming one file
// share one loaded producer.
struct InputProducer {
  std::string input_name;
  std::string resolved_path;
  std::shared_ptr<const LoadedSpecification> producer;
};

struct InputDataLink {
  std::string input_name;
  std::string producer_path;
  std::string data_path;
};

// The documents the entry's chains name, by located name: the documents
// naming each and the text each writes, in first-seen order (the shape of
// a specification source's resource index).
using NamedResources =
    std::map<std::string, std::vector<std::pair<std::string, std::string>>, std::less<>>;

struct PreparedEntry {
  std::shared_ptr<const LoadedSpecification> specification;
  ProducerContract contract;
  // The reader with its record of everything read, and the project.
  ProjectSource source;
  std::vector<InputDataLink> input_links;
  std::string entry_name;
  std::vector<InputProducer> input_producers;
  // What the entry's documents name, so that a later change of one of them
  // is reported at the declaration naming it.
  NamedResources named_resources;
};

namespace capture_failure {
// The entry document could not be read; the path as the caller spelled it.
struct EntryUnavailable {
  std::string specification_path;
  FileResolveError error;
};
// The entry, an input's producer or a specification the project's
// submission sections list did not load (its chain, its header, its
// decoding). For the last two, `spec_path` is where the entry or the
// project names the file and `document` where it was read from.
struct Load {
  std::shared_ptr<const SpecificationFileError> error;
  std::optional<std::string> spec_path;
  std::optional<std::string> document;
};
// A document or resource could not be read, and no declaration of it is
// known.
struct Resource {
  FileResolveError error;
  std::string resource;
};
// A resource failure placed at the declaration that named the resource.
struct Located {
  Diagnostic diagnostic;
};
// A resource the host registered failed its check and no declaration of it
// was found.
struct HostResource {
  FileResolveError error;
  std::string resource;
};
// The entry's columns take their values from the submission's datasets,
// and the project names none: it declares no submission section, or a
// listed specification has no text `domain`.
struct Inventory {};
}  // namespace capture_failure

using CaptureFault =
    std::variant<capture_failure::EntryUnavailable, capture_failure::Load,
                 capture_failure::Resource, capture_failure::Located,
                 capture_failure::HostResource, capture_failure::Inventory>;

struct CaptureFailure {
  CaptureFault failure;
  std::string entry_name;
  ProjectSource source;
  // Present when the entry had loaded before the failure.
  std::shared_ptr<const LoadedSpecification> specification;
  // The input whose producer was being loaded.
  std::optional<std::string> current_input;
};

// Why a captured entry was refused: its contract's refusal, or the
// findings of its output targets.
struct EntryRefusal {
  std::string entry_name;
  ProjectSource source;
  std::shared_ptr<const LoadedSpecification> specification;
  std::variant<ProducerContractError, std::vector<PreflightFinding>> refusal;
};

namespace file_entry_failure {
// A path (the specification's, the project's or the parent's) that cannot
// be used, with its text as given.
struct InvalidPath {
  FileResolveError error;
  std::string path;
};
struct ShippedSchema {
  DocumentReadError error;
};
}  // namespace file_entry_failure

// FileEntryFailure and FileEntryPreparation, the variants over these
// records, are named in file_entry_fwd.h.

// Through the file system: a resolver rooted at the specification file's
// directory.
FileEntryPreparation prepare_file_entry(const FileEntryRequest& request);

// Through the host's resource registry, which resolves every name; the
// entry's name is the specification path itself.
FileEntryPreparation prepare_file_entry_with_resources(const FileEntryRequest& request,
                                                       std::shared_ptr<ResourceProvider> host);

// The second form when a registry is given, else the first.
FileEntryPreparation prepare_entry_choosing_resources(const FileEntryRequest& request,
                                                      std::shared_ptr<ResourceProvider> host);

}  // namespace quelt

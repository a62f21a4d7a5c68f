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

#include "adapters/document_reading/document_read_error.h"
#include "application/file_entry/file_entry_fwd.h"
#include "core/project_function/host_language.h"
#include "core/resource/file_resolve_error.h"

namespace quelt {

class ResourceProvider;
struct LoadedSpecification;
struct ProducerContract;
struct ProjectSource;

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

// The contract and the project source are held through pointers, so that
// a file that passes entries along or reads their names parses neither the
// contract's records nor the project's; the files that read them include
// producer_contract.h and project_source.h.
struct PreparedEntry {
  PreparedEntry(std::shared_ptr<const LoadedSpecification> specification,
                ProducerContract contract, ProjectSource source,
                std::vector<InputDataLink> input_links, std::string entry_name,
                std::vector<InputProducer> input_producers);
  PreparedEntry(PreparedEntry&&) noexcept;
  PreparedEntry& operator=(PreparedEntry&&) noexcept;
  ~PreparedEntry();

  const ProducerContract& contract() const { return *contract_; }
  ProducerContract& contract() { return *contract_; }
  // The reader with its record of everything read, and the project.
  const ProjectSource& source() const { return *source_; }
  ProjectSource& source() { return *source_; }

  std::shared_ptr<const LoadedSpecification> specification;
  std::vector<InputDataLink> input_links;
  std::string entry_name;
  std::vector<InputProducer> input_producers;
  // What the entry's documents name, so that a later change of one of them
  // is reported at the declaration naming it.
  NamedResources named_resources;

 private:
  std::unique_ptr<ProducerContract> contract_;
  std::unique_ptr<ProjectSource> source_;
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

// The constructors and special members are defined out of line, where the
// records the failure points to are complete: a file that prepares an entry
// and only looks at the prepared one needs neither their definitions nor
// the variant's members over every alternative.
struct FileEntryFailure
    : std::variant<file_entry_failure::InvalidPath, file_entry_failure::ShippedSchema,
                   std::unique_ptr<entry_preparation_failure::Project>,
                   std::unique_ptr<CaptureFailure>, std::unique_ptr<EntryRefusal>> {
  FileEntryFailure(file_entry_failure::InvalidPath failure) noexcept;
  FileEntryFailure(file_entry_failure::ShippedSchema failure) noexcept;
  FileEntryFailure(std::unique_ptr<entry_preparation_failure::Project> failure) noexcept;
  FileEntryFailure(std::unique_ptr<CaptureFailure> failure) noexcept;
  FileEntryFailure(std::unique_ptr<EntryRefusal> failure) noexcept;
  FileEntryFailure(FileEntryFailure&&) noexcept;
  FileEntryFailure& operator=(FileEntryFailure&&) noexcept;
  ~FileEntryFailure();
};

// FileEntryFailure and FileEntryPreparation, the variants over these
// records and those of entry_failure.h, are named in file_entry_fwd.h.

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

// The entry of one specification file: the file, named by a path, read with
// its inheritance chain, the producing specifications its inputs name and
// the project it belongs to, and its producer contract built (which runs
// the declaration checks), ready to be checked, run or resolved. Every
// failure is a value that keeps what was read, so that its issues can be
// listed and placed in the source documents.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "application/file_entry/preparation/entry_records.h"
#include "application/file_entry/preparation/file_entry_fwd.h"
#include "core/resource/file_resolve_error.h"

namespace quelt {

class ResourceProvider;
struct DocumentReadError;
struct LoadedSpecification;
struct ProducerContract;
struct ProjectSource;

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
  // Whether the contract calls any of the project's functions.
  bool calls_project_functions() const;
  // Whether the project defines any function.
  bool has_project_functions() const;
  // The contract's output columns, in output order.
  const std::vector<std::string>& output_columns() const;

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
// The shipped schema did not load; held through a pointer, so that this
// header does not bring the schema's records.
struct ShippedSchema {
  std::shared_ptr<const DocumentReadError> error;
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

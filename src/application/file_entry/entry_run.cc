/*
 * Binds a prepared entry's specification and runs its datasets through the entry's own resource
 * reader. run_prepared_entry binds first and returns at once when that fails; otherwise
 * run_bound_entry takes over the bound specification and leaves the outcome in the run state.
 */
#include "application/file_entry/entry_run.h"

#include <utility>

#include "adapters/document/specification_loading.h"
#include "adapters/source_reference/run_input_resources.h"
#include "application/file_entry/entry_project.h"
#include "application/file_entry/file_entry.h"

namespace quelt {

std::expected<std::unique_ptr<BoundSpecification>, SpecificationBindingFailure>
bind_prepared_entry(const PreparedEntry& entry) {
  const EntryProject project(entry.source.body);
  // Binding is given a copy of the specification, so it shares no ownership with the one the entry
  // holds.
  auto bound = bind_run_specification(
      std::make_shared<const Specification>(entry.specification->specification),
      project.contract_project());
  if (!bound) return std::unexpected(std::move(bound).error());
  return std::make_unique<BoundSpecification>(*std::move(bound));
}

EntryRun run_bound_entry(PreparedEntry& entry, std::unique_ptr<BoundSpecification> specification,
                         const SourceDecoder& decoder, const ActivatedFunctions& functions,
                         const DatasetRunOptions& options,
                         const ProvidedInputTables* provided) {
  // The bound specification moves into the result before the run starts, so the returned EntryRun
  // owns what its state was derived from.
  EntryRun run{std::move(specification), {}};
  // Done before the run reads anything through this reader.
  set_resource_entry_path(entry.source.resources, entry.entry_name);
  ReaderRunResources resources(entry.source.resources, nullptr, provided);
  run_specification_datasets(*run.specification, resources, decoder, functions, run.state,
                             options);
  return run;
}

std::expected<EntryRun, SpecificationBindingFailure> run_prepared_entry(
    PreparedEntry& entry, const SourceDecoder& decoder, const ActivatedFunctions& functions,
    const DatasetRunOptions& options) {
  auto bound = bind_prepared_entry(entry);
  if (!bound) return std::unexpected(std::move(bound).error());
  return run_bound_entry(entry, *std::move(bound), decoder, functions, options);
}

}  // namespace quelt

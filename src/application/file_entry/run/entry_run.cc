/*
 * Binds a prepared entry's specification over its project, adjusts the bound inputs to what the
 * contract recorded, and runs the datasets into a new run state. A caller that needs the bound
 * specification before the run, for instance to activate its functions, calls the binding and
 * running steps separately; run_prepared_entry chains them. A binding failure comes back as an
 * error, while a run that stops is told by the state in the returned EntryRun.
 */
#include "application/file_entry/run/entry_run.h"

#include <cstddef>
#include <utility>

#include "adapters/document_reading/specification_loading.h"
#include "adapters/file_resolver/large_pages.h"
#include "adapters/project_source/project_source.h"
#include "adapters/source_reference/run_input_resources.h"
#include "application/file_entry/preparation/entry_project.h"
#include "application/file_entry/preparation/file_entry.h"
#include "core/producer_contract/producer_contract.h"
#include "core/specification_run/run_options.h"

namespace quelt {
namespace {

// Each input read as the entry's contract found it: in the long ODM layout
// when an odm read names it, and, when its `schema` link was accepted,
// checked against its producer's schema and typed by its producer's
// columns.
void apply_contract_reading(const ProducerContract& contract, BoundSpecification& bound) {
  // Inputs are paired by name, not by place: `position` indexes the bound lists and `at` the
  // contract's. If bound input 0 is contract input 2, odm_flags[2] decides odm_long[0].
  for (std::size_t position = 0; position < bound.inputs.size(); ++position) {
    std::size_t at = 0;
    while (at < contract.inputs.size() && contract.inputs[at].name != bound.inputs[position].name) {
      ++at;
    }
    // An input the contract does not name keeps the reading that binding gave it.
    if (at == contract.inputs.size()) continue;
    // The contract's flag and schema lists may be shorter than its inputs, and a missing element
    // counts as unset. The bound lists are indexed directly, so they must hold an element for each
    // bound input.
    if (at < contract.odm_flags.size() && contract.odm_flags[at]) bound.odm_long[position] = 1;
    if (at < contract.producer_schemas.size() && contract.producer_schemas[at] &&
        bound.interpretations[position]) {
      SourceInterpretation& interpretation = *bound.interpretations[position];
      interpretation.producer_schema = *contract.producer_schemas[at];
      // The producer's column types replace the declared ones; without the clear, both sets would
      // stand in the list.
      interpretation.declaration.types.clear();
      for (const auto& [name, type] : contract.inputs[at].types) {
        interpretation.declaration.types.push_back(DeclaredColumn{name, type});
      }
    }
  }
}

}  // namespace

std::expected<std::unique_ptr<BoundSpecification>, SpecificationBindingFailure>
bind_prepared_entry(const PreparedEntry& entry) {
  const EntryProject project(entry.source().body);
  // Binding receives a shared copy of the specification rather than a reference into the entry.
  auto bound = bind_run_specification(
      std::make_shared<const Specification>(entry.specification->specification),
      project.contract_project());
  if (!bound) return std::unexpected(std::move(bound).error());
  // Applied before the result is handed out, so callers of either path get inputs that are already
  // adjusted.
  apply_contract_reading(entry.contract(), *bound);
  return std::make_unique<BoundSpecification>(*std::move(bound));
}

EntryRun run_bound_entry(PreparedEntry& entry, std::unique_ptr<BoundSpecification> specification,
                         const SourceDecoder& decoder, const ActivatedFunctions& functions,
                         const DatasetRunOptions& options,
                         const ProvidedInputTables* provided) {
  // The run takes over the specification, which must not be null. The driver then works on
  // run.specification and fills run.state, and both leave together.
  EntryRun run{std::move(specification), {}};
  // The run's large columns are filled on large pages where the system has
  // them, on mapped blocks of the process's anonymous memory.
  DatasetRunOptions run_options = options;
  // Set on the copy, so the caller's options stay unchanged; a block source the caller had chosen
  // is replaced for this run.
  run_options.large_blocks = &anonymous_memory_source();
  // The entry's name is set before the driver starts, since inputs are read beside the entry.
  set_resource_entry_path(entry.source().resources, entry.entry_name);
  ReaderRunResources resources(entry.source().resources, nullptr, provided);
  run_specification_datasets(*run.specification, resources, decoder, functions, run.state,
                             run_options);
  return run;
}

std::expected<EntryRun, SpecificationBindingFailure> run_prepared_entry(
    PreparedEntry& entry, const SourceDecoder& decoder, const ActivatedFunctions& functions,
    const DatasetRunOptions& options) {
  auto bound = bind_prepared_entry(entry);
  if (!bound) return std::unexpected(std::move(bound).error());
  // No provided tables are passed, so the default null applies and the inputs are read through the
  // entry's reader.
  return run_bound_entry(entry, *std::move(bound), decoder, functions, options);
}

}  // namespace quelt

// A prepared entry run by the run driver: its specification bound for the
// run over the entry's project, its inputs read through the entry's reader,
// and its datasets derived into the run state.
#pragma once

#include <expected>
#include <memory>

#include "core/specification_run/dataset_run.h"
#include "core/specification_run/run_resources_port.h"
#include "core/specification_run/specification_binding.h"

namespace quelt {

class ActivatedFunctions;
class SourceDecoder;
struct DatasetRunOptions;
struct PreparedEntry;

struct EntryRun {
  std::unique_ptr<BoundSpecification> specification;
  DatasetRunState state;
};

// The entry's specification bound for the run over the entry's project,
// each input read as the entry's contract found it: an input an odm read
// names in the long ODM layout, an input linked to its producer by
// `schema` against that producer's columns and types.
std::expected<std::unique_ptr<BoundSpecification>, SpecificationBindingFailure>
bind_prepared_entry(const PreparedEntry& entry);

// Runs a bound entry: the run reads the inputs beside the entry, except
// those `provided` holds a table for (null: none); the state holds the
// derived output or why the run stopped.
EntryRun run_bound_entry(PreparedEntry& entry, std::unique_ptr<BoundSpecification> specification,
                         const SourceDecoder& decoder, const ActivatedFunctions& functions,
                         const DatasetRunOptions& options,
                         const ProvidedInputTables* provided = nullptr);

// Both in one.
std::expected<EntryRun, SpecificationBindingFailure> run_prepared_entry(
    PreparedEntry& entry, const SourceDecoder& decoder, const ActivatedFunctions& functions,
    const DatasetRunOptions& options);

}  // namespace quelt

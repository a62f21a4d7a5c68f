// A prepared entry run by the run driver: its specification bound for the
// run over the entry's project, its inputs read through the entry's reader,
// and its datasets derived into the run state.
#pragma once

#include <expected>
#include <memory>

#include "core/specification_run/dataset_run.h"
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

// The run reads the inputs beside the entry; the state holds the derived
// output or why the run stopped.
std::expected<EntryRun, SpecificationBindingFailure> run_prepared_entry(
    PreparedEntry& entry, const SourceDecoder& decoder, const ActivatedFunctions& functions,
    const DatasetRunOptions& options);

}  // namespace quelt

// The diagnostics of a run that stopped while reading its sources. The input
// a failure belongs to is never guessed from texts: it is the input being
// decoded, the position a per-input failure names, or the name a failed
// read carries.
#pragma once

#include <expected>
#include <span>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/specification_run/outcome/run_outcome_services_port.h"

namespace quelt {

using IngestDiagnostics = std::expected<std::vector<Diagnostic>, CompositionFailure>;

// Tags 0 to 19 of a stop while reading.
IngestDiagnostics ingest_failure_diagnostics(const PreparedRun& prepared,
                                             const IngestFailure& failure);

// Copies of the held predicate-type diagnostics (kinds 417 to 420) at
// "<declared source>.filter"; none with the flag off.
std::vector<Diagnostic> filter_predicate_type_diagnostics(
    std::span<const Diagnostic> held, std::span<const DeclaredSourcePath> sources, bool flag);

// The input path diagnostic of each request that has one, in order.
IngestDiagnostics input_path_diagnostics(RunOutcomeServices& services,
                                         std::span<const InputRequest> requests);

// Tag 21: the input path diagnostic of the last read, the only unclean one.
IngestDiagnostics failed_read_diagnostic(std::span<const RunSourceRead> reads,
                                         RunOutcomeServices& services);

// Tag 22 with no source read: the held filter diagnostics that explain why
// no source was opened, or else the input path diagnostics.
IngestDiagnostics unopened_source_diagnostics(const PreparedRun& prepared, const RunResult& run,
                                              RunOutcomeServices& services);

// The input requests of a run stopped before opening any source, when each
// matches a declared input in order; NoReportForm when this does not apply,
// Contradictory when they differ from the declarations.
std::expected<std::span<const InputRequest>, CompositionFailureKind> inputs_match_declarations(
    std::span<const InputDeclaration> inputs, const RunResult& run);

}  // namespace quelt

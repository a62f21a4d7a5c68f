// The run outcome as a stored report: its table entries (the sources and the
// output, each with the block that renders its rows), the artifact entry of
// the declared output file with the provider of its records and content, the
// marks "success" and "failure", and the output stage that ends a run: write
// the output file, record it, hand the output table to the host and add the
// run report's entry.
//
// The names of this module live in namespace json_wire: the run's output
// stage and its failure are named as the front end names the checks of the
// output declaration, which are other things.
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

#include "adapters/public_table/public_table.h"
#include "adapters/report_storage/immutable_report.h"
#include "adapters/run_outcome/outcome_texts.h"
#include "core/file/content_digest.h"
#include "core/specification/diagnostics/output_declaration.h"

namespace quelt {
class RunReportWriter;
}  // namespace quelt

namespace quelt::json_wire {

// One element of the outcome's "tables" and the block of its rows.
struct TableRecord {
  JsonObject entry;
  RowBlock block;
};

// The document is not shaped for the call (no first node, or "tables" is not
// an array); the table records are dropped.
struct OutcomeShapeRefusal {
  friend bool operator==(const OutcomeShapeRefusal&, const OutcomeShapeRefusal&) = default;
};

// Why the output stage failed: a budget, at the spec paths that caused it
// ("output.path", "output.decimals" or none), or any other refusal.
struct OutputLimit {
  LimitExceeded limit;
  std::vector<std::string> spec_paths;
  friend bool operator==(const OutputLimit&, const OutputLimit&) = default;
};
struct OutputProjection {
  friend bool operator==(const OutputProjection&, const OutputProjection&) = default;
};
using OutputFailure = std::variant<OutputLimit, OutputProjection>;

// The document must be an object whose "nodes" is an array with an object
// first. "tables" becomes the given entries and the blocks the report's row
// blocks; diagnostics and artifact contents start empty.
std::expected<ImmutableReport, OutcomeShapeRefusal> start_run_outcome(
    JsonValue document, std::vector<TableRecord> tables);
std::expected<void, OutcomeShapeRefusal> append_outcome_table(ImmutableReport& report,
                                                              TableRecord table);
void append_outcome_artifact(ImmutableReport& report, ArtifactContent content);

// {"columns", "name", "rows": null, "specification", "stage", "type"}.
JsonObject table_entry_json(std::span<const OutputColumn> columns, std::string_view label,
                            std::string_view stage, std::string_view name);
JsonObject table_entry_json(std::span<const ColumnField> columns, std::string_view label,
                            std::string_view stage, std::string_view name);

// The positions of the named columns in the output table, in the order of
// the names; a name the table lacks is a Projection.
std::expected<std::vector<std::uint64_t>, OutputFailure> select_output_columns(
    std::span<const std::string> names, const OutputTable& table);

// The run's output failure as its last diagnostic; the outcome marked
// "failure" in the document and its first node, and "artifacts" emptied.
ImmutableReport fail_run_outcome(ImmutableReport report, const OutputFailure& failure);

// What the output stage reads of the run.
struct RunOutputState {
  OutputDeclarationFields declaration;
  // Rows per chunk of the run's row cut; 0 cuts one chunk of every row.
  std::uint64_t chunk_size = 0;
};

// A finished run: its report, the output handed to the host (the public
// table, or for a streamed run the selected names it was checked for;
// nothing without output or after a failure) and the first 10,000 of the
// report's diagnostics.
struct CompletedRunOutput {
  ImmutableReport report;
  // The declared output file's bytes and the ends of the writer's chunks;
  // none when no file was written.
  SharedBytes output_bytes;
  std::vector<std::uint64_t> output_chunk_ends;
  // The digest of `output_bytes`, which the run report records.
  std::optional<ContentDigest> output_digest;
  std::variant<std::monostate, PublicTable, std::vector<std::string>> output;
  std::vector<Diagnostic> diagnostics;
};

inline constexpr std::size_t kRunResultDiagnostics = 10'000;

// Writes the declared output file through the CSV or Parquet writer, records
// it with its content provider and the output's table entry, marks the
// outcome, hands out the output table and puts the run report's entry first
// in "artifacts". An output failure marks the outcome failed and the run goes
// on; a refusal of the report writer, or a run that failed without a
// diagnostic, is the run's failure.
std::expected<CompletedRunOutput, std::vector<Diagnostic>> complete_run_outcome(
    const RunOutputState& run, std::shared_ptr<const OutputTable> output_table,
    std::string_view label, ImmutableReport report, bool streamed,
    const RunReportWriter& report_writer);

}  // namespace quelt::json_wire

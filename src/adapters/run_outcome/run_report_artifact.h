// The run report of one application: the report table built from what the
// run gathered and from the outcome document's handler counts and
// verification results, handed back as a public table and, when a report
// file is declared, encoded as CSV or Parquet and described by the artifact
// entry that leads the outcome's "artifacts".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "adapters/json_wire/verification_results.h"
#include "adapters/public_table/public_table.h"
#include "adapters/run_outcome/run_report_writer.h"
#include "core/diagnostic/diagnostic.h"
#include "core/json/json_value.h"
#include "core/resource/resource_port.h"
#include "core/specification_run/run_results.h"

namespace quelt {

struct OutputTable;

// What the run gathered for its report before the outcome is completed.
// Handler counts and checks are not here: they are read back from the
// outcome document.
struct RunReportState {
  std::string artifact;
  // The declared report file ("output.report"), when there is one.
  std::optional<std::string> report_path;
  // The documents the specification was made from, in the order read.
  std::vector<RunDocument> documents;
  std::vector<RunInputResult> inputs;
  std::vector<RunRowEntry> rows;
  // The output columns the report profiles (rows, missing cells and, for a
  // text column, the longest text), in order; a failed run profiles none.
  std::vector<std::string> profiled_columns;
  VerificationDeclarationGroups verifications;
};

// How the run ended: the condition of its first diagnostic, or the output
// table it handed out.
struct FailedRun {
  std::string condition;
};
using RunEnding = std::variant<FailedRun, const OutputTable*>;

struct RunReportArtifact {
  JsonObject entry;
  SharedBytes bytes;
};

struct RunReportOutput {
  std::optional<RunReportArtifact> artifact;
  PublicTable table;
};

// A budget of the CSV or Parquet writer is reported at "output.report";
// anything else that cannot be built is the report's internal failure.
std::expected<RunReportOutput, std::vector<Diagnostic>> write_run_report_artifact(
    const RunReportState& state, const JsonValue& document, const RunEnding& ending,
    const std::optional<RunOutputFile>& output_file = std::nullopt);

// The run report writer the outcome is completed with: the artifact entry
// of the run's report, none when no report file is declared. The report's
// public table of the last call is kept for the caller.
class RunReportArtifactWriter final : public RunReportWriter {
 public:
  explicit RunReportArtifactWriter(RunReportState state);

  std::expected<std::optional<JsonValue>, std::vector<Diagnostic>> write_run_report_entry(
      const JsonValue& document, std::span<const Diagnostic> diagnostics,
      const std::optional<CatalogueEntry>& first_entry, const OutputTable* output_table,
      const std::optional<RunOutputFile>& output_file) const override;

  // The last written report, or none before the first call.
  const std::optional<RunReportOutput>& last_report() const { return last_; }

 private:
  RunReportState state_;
  mutable std::optional<RunReportOutput> last_;
};

}  // namespace quelt

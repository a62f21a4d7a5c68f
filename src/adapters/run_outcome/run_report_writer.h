// The run report writer as the run outcome calls it: the entry that
// describes the run's report among the outcome's artifacts.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic.h"
#include "core/json/json_value.h"
#include "core/specification_run/run_results.h"

namespace quelt {

struct OutputTable;

class RunReportWriter {
 public:
  virtual ~RunReportWriter() = default;

  // `first_entry` is the catalogue entry of the first diagnostic when the run
  // handed out no output table, and absent when it did; `output_table` is
  // null for a run without one; `output_file` describes the output file
  // written, none when none was. Answers the report's artifact entry (an
  // object), nothing when the run has no report entry, or the diagnostics of
  // a refusal, which become the run's failure.
  virtual std::expected<std::optional<JsonValue>, std::vector<Diagnostic>> write_run_report_entry(
      const JsonValue& document, std::span<const Diagnostic> diagnostics,
      const std::optional<CatalogueEntry>& first_entry, const OutputTable* output_table,
      const std::optional<RunOutputFile>& output_file) const = 0;
};

}  // namespace quelt

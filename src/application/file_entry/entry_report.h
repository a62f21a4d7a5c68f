// A prepared entry run to its report: the run of the entry's datasets, then
// the run's result as the facade holds it (whether it succeeded, its output
// as a public table or, for a streamed run, as the kept frame, and the
// diagnostics that explain a failed run, first those of the run, then
// those of its output).
//
// The run report's own table and the outcome document come from the run
// outcome writer; until that is connected here the report table is the
// empty run report table and a failed stage is explained by the diagnostic
// it carries, else by an engine refusal of step "execute".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "adapters/public_table/public_cells.h"
#include "adapters/public_table/public_table.h"
#include "application/planned_save.h"
#include "core/dataset/columnar/plan_execution.h"
#include "core/diagnostic/diagnostic.h"

namespace quelt {

class ActivatedFunctions;
class HostObserver;
class RunObserver;
class SourceDecoder;
struct OutputTable;
struct PreparedEntry;

// The output frame a streamed run keeps: the derived columns in output
// order, with the name and type each is handed out as.
struct KeptOutputFrame {
  DerivedOutput output;
  std::vector<PublicColumnDescription> columns;
};

struct EntryRunReport {
  bool succeeded = false;
  // The run was stopped by its stop check before it finished.
  bool interrupted = false;
  std::shared_ptr<const PublicTable> output;
  std::shared_ptr<const KeptOutputFrame> frame;
  std::shared_ptr<const PublicTable> report_table;
  std::vector<Diagnostic> diagnostics;
  std::vector<Diagnostic> output_diagnostics;
  // The files a save publishes; absent for a run that did not build its
  // output table.
  std::shared_ptr<const RunPublication> publication;
};

struct EntryRunSettings {
  RunObserver* observer = nullptr;
  HostObserver* stop_check = nullptr;
  // Keep the output frame instead of building the output table.
  bool keep_frame = false;
};

EntryRunReport run_entry_report(PreparedEntry& entry, const SourceDecoder& decoder,
                                const ActivatedFunctions& functions,
                                const EntryRunSettings& settings);

// The declared output file written (CSV or Parquet by the path's
// extension, floats at the declared decimals) and its target opened beside the specification, or through the
// host's registry; the run report's file joins it once the run report
// writer hands its bytes over. A declared path that climbs out of the
// specification's directory, or names no file, is refused.
RunPublication prepare_run_publication(PreparedEntry& entry, const OutputTable& output);

// The decoder runs read their sources through: CSV, SAS and Dataset-JSON;
// Parquet and ODM XML sources are refused as formats this build does not
// read until their readers are connected here.
const SourceDecoder& engine_source_decoder();

// The fourteen run report columns with no rows.
std::shared_ptr<const PublicTable> empty_run_report_table();

// The output table's column names and types, in output order: each output
// column with its declared type (text when it declares none).
std::vector<PublicColumnDescription> output_column_descriptions(const PreparedEntry& entry);

}  // namespace quelt

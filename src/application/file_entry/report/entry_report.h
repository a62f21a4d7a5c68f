// A prepared entry run to its report: the activation of the project
// functions it calls, the run of the entry's datasets, then the run's
// result as the facade holds it (whether it succeeded, its output as a
// public table or, for a streamed run, as the kept frame, and the
// diagnostics that explain a failed run, first those of the run, then
// those of its output).
//
// A run completes its outcome document through the run outcome writer: the
// declared output file written and recorded, the run report's table built
// and, when `output.report` is declared, encoded as the report file that
// leads the outcome's "artifacts". A run that keeps its frame completes it
// once the caller has checked the frame (`complete_kept_frame_outcome`);
// its output then never becomes one public table. The files a save
// publishes are the report first, then the dataset. A failed stage is
// explained by the diagnostic it carries, else by an engine refusal of step
// "execute".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "adapters/public_table/public_cells.h"
#include "adapters/public_table/public_table.h"
#include "application/planned_save.h"
#include "core/diagnostic/diagnostic.h"
#include "core/project_function/host_language.h"
#include "core/specification_run/host_execution.h"
#include "core/specification_run/run_input_read.h"
#include "core/specification_run/run_resources_port.h"
#include "core/specification_run/run_results.h"

namespace quelt {

class ActivatedFunctions;
class JsonValue;
struct ImmutableReport;
struct JsonReport;
class FunctionCallObserver;
class HostObserver;
class HostPort;
class RunObserver;
class SourceDecoder;
struct OutputTable;
struct PreparedEntry;

// The output frame a streamed run keeps: the derived columns in output
// order (shared with the rows of the run's report), with the name and type
// each is handed out as.
struct KeptOutputFrame {
  std::shared_ptr<const OutputTable> table;
  std::vector<PublicColumnDescription> columns;
  // The run's row cap (0: none): the geometry limits count at most this many
  // rows; the batches still hand out every row.
  std::uint64_t row_cap = 0;
};

// A target a composed run's file goes to, opened when the run was composed,
// with the path text it was opened with.
struct PlannedRunTarget {
  ArtifactSlot slot = ArtifactSlot::Path;
  PublicationTarget target;
  std::string path_text;
};

// The targets of a composed run's files, in slot order, or the diagnostics
// of the first that could not be opened (its slot's files, and every later
// slot's, are then not published).
struct PlannedRunTargets {
  std::vector<PlannedRunTarget> opened;
  std::optional<ArtifactSlot> failed_slot;
  std::vector<Diagnostic> failure;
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
  // What the run read of each input, for its report; empty for a run that
  // stopped before its inputs were decoded.
  std::vector<RunInputRead> input_reads;
  // One entry per row template of the specification (its declared rows,
  // else the implicit template "base"), in template order; a run that gave
  // its output counts the rows each kept and the driver rows it started
  // from.
  std::vector<RunRowEntry> row_entries;
  // The files a save publishes and the run's report; absent for a run
  // refused before its outcome was written, and for a kept frame until its
  // outcome is completed.
  std::shared_ptr<const RunPublication> publication;
  // The outcome a kept frame's run was composed into, until the outcome is
  // completed from the frame.
  std::shared_ptr<const ImmutableReport> composed;
  // The targets that outcome's files go to, taken by the publication.
  std::shared_ptr<PlannedRunTargets> planned;
  // The activation section ({"bindings", "lock", "tests"}) of a run whose
  // project functions were handed to the host; the outcome carries it under
  // "activation".
  std::shared_ptr<const JsonValue> activation;
  // The output preparation stage was begun, and is not yet ended.
  bool output_stage_reported = false;
  bool output_stage_open = false;
};

struct EntryRunSettings {
  RunObserver* observer = nullptr;
  HostObserver* stop_check = nullptr;
  // Keep the output frame instead of building the output table.
  bool keep_frame = false;
  // The host that activates the project functions the run calls; a run
  // that calls some without a port is refused.
  HostPort* host_port = nullptr;
  std::optional<HostLanguage> host_language;
  FunctionCallObserver* call_observer = nullptr;
  // The host's chunking settings; none derives in one pass.
  std::optional<HostExecution> execution;
  // The outcome document's header texts.
  std::string runtime;
  std::string runtime_version;
  std::string engine_version;
  // Inputs answered by tables already decoded (null: every input is read).
  const ProvidedInputTables* provided_inputs = nullptr;
};

// The activated functions of a run that activates none: no position has a
// binding.
const ActivatedFunctions& no_activated_functions();

EntryRunReport run_entry_report(PreparedEntry& entry, const SourceDecoder& decoder,
                                const ActivatedFunctions& functions,
                                const EntryRunSettings& settings);

// Completes the outcome of a run that kept its frame, from the frame: the
// declared output file, the report and the files a save publishes. An
// output that cannot be written or handed out fails the run, which then
// keeps no frame.
void complete_kept_frame_outcome(PreparedEntry& entry, const EntryRunSettings& settings,
                                 EntryRunReport& report);

// Why a kept output cannot be cut into Arrow batches: a repeated or empty
// column name, more than 1,024 columns, 10,000,000 rows or 640,000,000
// cells, or a text column holding more than 2,147,483,647 bytes within one
// 65,536-row block. The refusal of step "output" naming the limit.
std::optional<Diagnostic> streamed_output_refusal(const KeptOutputFrame& frame);

// A run's diagnostics as its issues: at most 10,000, the first list's (the
// run's) before the second's (its output's).
std::vector<Diagnostic> run_issue_diagnostics(std::span<const Diagnostic> first,
                                              std::span<const Diagnostic> second);

// Ends the output preparation stage the run began and left open (a kept
// frame's, until its outcome is completed or the frame let go).
void end_output_stage(const EntryRunSettings& settings, EntryRunReport& report);

// The decoder runs read their sources through: CSV, SAS, Dataset-JSON,
// Parquet and ODM XML, each by the engine's own reader.
const SourceDecoder& engine_source_decoder();

// The fourteen run report columns with no rows.
std::shared_ptr<const PublicTable> empty_run_report_table();

// The documents the entry's specification was made from, as its reader
// read them (the project file aside), each with the digest taken as it was
// read and named relative to the specification's folder when it lies below
// it: what a run report records, and what a submission holds it against.
std::vector<RunDocument> run_documents(const PreparedEntry& entry);

// The output table's column names and types, in output order: each output
// column with its declared type (text when it declares none).
std::vector<PublicColumnDescription> output_column_descriptions(const PreparedEntry& entry);

}  // namespace quelt

#include "application/file_entry/report/entry_report.h"

#include <cstdint>
#include <span>
#include <utility>

#include "application/file_entry/report/report_door_adapters.h"
#include "application/file_entry/report/report_door_application.h"
#include "application/file_entry/report/report_door_core.h"

namespace quelt {
namespace {

// Parquet through the source decoding's own reader, ODM XML through the
// clinical-item reader.
class EngineFormatReaders final : public SourceFormatReaders {
 public:
  std::expected<ColumnTable, OdmReadError> read_odm_clinical_items(
      std::string_view bytes) const override {
    return quelt::read_odm_clinical_items(bytes);
  }
};

Diagnostic invalid_output_target(ArtifactSlot slot) {
  Diagnostic diagnostic = new_failure_diagnostic(FailureStep::Output, FailureCode::InvalidTarget);
  diagnostic.spec_paths = {"output." + std::string(artifact_slot_name(slot))};
  return diagnostic;
}

// A relative path of plain names: no root, no empty, "." or ".." part, no
// backslash or NUL.
bool plain_relative_output_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos) {
    return false;
  }
  for (std::string_view part : slash_components(path)) {
    if (!is_name_component(part)) return false;
  }
  return true;
}

// Why a target could not be opened, at the output field that names it: a
// missing folder, a file or a link in the way as the finding of its kind,
// anything else as the invalid target refusal; both with the reason.
Diagnostic output_target_diagnostic(const PublicationError& error, std::string_view declared,
                                    ArtifactSlot slot) {
  Diagnostic diagnostic = invalid_output_target(slot);
  if (error.kind == PublicationErrorKind::TargetUnreachable) {
    DiagnosticKind kind = DiagnosticKind::PublicationTargetMissing;
    if (error.problem == ResourceProblem::NotRegularFile) {
      kind = DiagnosticKind::PublicationTargetNotRegularFile;
    } else if (error.problem == ResourceProblem::Symlink) {
      kind = DiagnosticKind::PublicationTargetSymlink;
    }
    diagnostic = new_diagnostic_at_path(kind, diagnostic.spec_paths.front());
    diagnostic.with("path", json_string_value(declared));
  }
  diagnostic.with("reason", JsonValue::string(publication_error_text(error)));
  return diagnostic;
}

// The target and the path text it was opened with: the file's absolute
// path, or the declared text for the host's registry. A file is reached
// from the specification's folder, or from the root its resolved path
// falls under, without following a link.
std::expected<std::pair<PublicationTarget, std::string>, Diagnostic> open_output_target(
    PreparedEntry& entry, std::string_view declared, ArtifactSlot slot) {
  ResourceReader& reader = entry.source().resources;
  if (reader.resolver) {
    auto target = open_declared_file_target(*reader.resolver, entry.entry_name, declared);
    if (!target) return std::unexpected(output_target_diagnostic(target.error(), declared, slot));
    std::string path_text = std::get<FileTarget>(*target).path;
    return std::pair<PublicationTarget, std::string>(*std::move(target), std::move(path_text));
  }
  if (!plain_relative_output_path(declared)) return std::unexpected(invalid_output_target(slot));
  HostResources& resources = reader.resources;
  auto name = resources.resolve_name(entry.entry_name, declared);
  if (!name) return std::unexpected(invalid_output_target(slot));
  auto target = open_publication_target(
      HostOutputLocation{resources.provider(), entry.entry_name, std::string(declared), *name},
      declared);
  if (!target) return std::unexpected(output_target_diagnostic(target.error(), declared, slot));
  return std::pair<PublicationTarget, std::string>(*std::move(target), std::string(declared));
}

// The run derives every declared column, in declaration order; its output
// is the declared output columns, in output order.
void select_output_buffers(const PreparedEntry& entry, DerivedOutput& output) {
  const auto& declared = entry.specification->specification.columns;
  QUELT_CHECK(declared.size() == output.columns.size(),
              "a run derives one column per declared column");
  const std::vector<std::string>& names = entry.contract().output_columns;
  std::vector<std::size_t> positions;
  positions.reserve(names.size());
  std::vector<std::uint32_t> uses(declared.size(), 0);
  for (const std::string& name : names) {
    std::size_t position = 0;
    while (position < declared.size() && declared[position].name.text != name) ++position;
    QUELT_CHECK_LT(position, declared.size(), "an output column is a declared column");
    positions.push_back(position);
    ++uses[position];
  }
  // A column's last selection takes it over; only a column selected again
  // is copied.
  std::vector<ColumnBuffer> selected;
  selected.reserve(positions.size());
  for (const std::size_t position : positions) {
    if (--uses[position] == 0) {
      selected.push_back(std::move(output.columns[position]));
    } else {
      selected.push_back(output.columns[position]);
    }
  }
  output.columns = std::move(selected);
}

// The failures of the output section, as the check reports them.
std::vector<Diagnostic> output_declaration_diagnostics(const PreparedEntry& entry) {
  OutputDeclarationFields fields =
      specification_output_fields(entry.specification->specification);
  fields.decimals = entry.contract().decimals;
  std::vector<Diagnostic> diagnostics;
  for (const OutputFailure& failure : resolve_output_declaration(fields)) {
    diagnostics.push_back(build_output_diagnostic(failure));
  }
  return diagnostics;
}

// A file of the run before its target is opened.
struct RunFile {
  ArtifactSlot slot = ArtifactSlot::Path;
  std::string declared;
  SharedBytes content;
  std::vector<std::uint64_t> chunk_ends;
  JsonValue record;
  std::optional<ContentDigest> digest;
};

// The run's files with their targets opened beside the specification, or
// through the host's registry, in slot order; the first target that cannot
// be opened leaves the run without publication targets.
RunPublication prepare_run_publication(PreparedEntry& entry,
                                       std::shared_ptr<const ImmutableReport> report,
                                       std::vector<RunFile> files) {
  RunPublication publication;
  publication.report = std::move(report);
  for (RunFile& file : files) {
    auto target = open_output_target(entry, file.declared, file.slot);
    if (!target) {
      publication.prepared = false;
      publication.artifacts.clear();
      publication.failure.push_back(std::move(target).error());
      return publication;
    }
    auto [opened, path_text] = *std::move(target);
    // The run's handle keeps the target until a save, holding no folder
    // open in between: the save opens it again.
    release_publication_target(opened);
    publication.artifacts.push_back(PreparedArtifact{std::move(path_text), std::move(file.content),
                                                     std::move(opened), file.slot,
                                                     std::move(file.chunk_ends),
                                                     std::move(file.record), file.digest});
  }
  return publication;
}

// One report input per declared input, in declaration order: its declared
// path, schema and format, with the bytes and records the run read when it
// read them.
std::expected<std::vector<RunInputResult>, ReportRecordFailure> report_inputs(
    const PreparedEntry& entry, std::span<const RunInputRead> reads) {
  std::vector<InputStatistics> statistics;
  statistics.reserve(reads.size());
  for (const RunInputRead& read : reads) {
    statistics.push_back(
        InputStatistics{std::nullopt, read.name, read.records, read.bytes, read.digest});
  }
  auto records = read_input_file_records(entry.specification->specification.inputs, statistics,
                                         SpecificationSource(*entry.specification));
  if (!records) return std::unexpected(records.error());
  std::vector<RunInputResult> inputs;
  inputs.reserve(records->size());
  for (InputFileRecord& record : *records) {
    RunInputResult input;
    input.name = std::move(record.name);
    input.path = std::move(record.path);
    input.schema = std::move(record.schema);
    input.profile = std::move(record.format);
    if (record.statistics) {
      // The report's counts are signed; a count past them is left unrecorded.
      constexpr auto kLargestCount = static_cast<std::uint64_t>(INT64_MAX);
      if (record.statistics->records <= kLargestCount) {
        input.records = static_cast<std::int64_t>(record.statistics->records);
      }
      input.bytes = record.statistics->bytes;
      input.digest = record.statistics->digest;
    }
    inputs.push_back(std::move(input));
  }
  return inputs;
}

Diagnostic report_refusal() { return new_failure_diagnostic(FailureStep::Report, FailureCode::Internal); }

// The outcome document of the run: begun over no source table (the run
// keeps no decoded input once it ends), its diagnostics the run's, then
// completed with the output table when the run built one. The report table,
// the handed-out output and the files a save publishes come from it.
// A kept frame's output is only checked for handing out, never built as one
// table.
RunOutcomeHeader outcome_header(const PreparedEntry& entry, const EntryRunSettings& settings) {
  RunOutcomeHeader header;
  header.runtime = settings.runtime;
  header.runtime_version = settings.runtime_version;
  header.engine_version = settings.engine_version;
  header.example = entry.entry_name;
  header.specification = entry.entry_name;
  return header;
}

// The outcome of a run whose plan executed, composed from what the run
// found: its verification results (passing and failing), its handler
// counts, the inputs it read and the diagnostics that explain a failure.
// None when the run's result has no faithful report form; the caller then
// explains the run on its own.
std::optional<JsonReport> compose_executed_run(const PreparedEntry& entry,
                                               const EntryRunSettings& settings,
                                               const ExecutionResult& result,
                                               std::span<const RunInputRead> reads,
                                               std::span<const DeclaredColumnCheck> checks,
                                               const JsonValue* activation) {
  const Specification specification =
      specification_with_checks(entry.specification->specification, checks);
  std::vector<std::string> keys;
  for (const LocatedText& key : specification.keys) keys.push_back(key.text);
  RunResult run;
  run.handler_counts = handler_counts_from_uses(result.handler_counts);
  run.finish = run_finish_of_execution(result, keys);
  // A failed run's findings travel beside its failure.
  if (!result.outcome) run.verification_results = result.findings;
  run.source_reads = completed_source_reads(reads);

  std::vector<std::uint64_t> key_positions(keys.size());
  for (std::size_t position = 0; position < keys.size(); ++position) key_positions[position] = position;
  PreparedRun prepared;
  prepared.specification = &specification;
  prepared.inputs = specification.inputs;
  prepared.column_names = keys;
  prepared.key_positions = key_positions;

  std::map<std::string, std::string, std::less<>> input_paths;
  std::map<std::string, std::string, std::less<>> read_paths;
  const SpecificationSource source(*entry.specification);
  const InputPathContext located{source, entry.source().resources.resolver.get()};
  for (const InputDeclaration& input : specification.inputs) {
    input_paths.emplace(input.name.text, input.path.text);
    if (auto resolved = resolve_input_path(located, {input.name.text, {}})) {
      read_paths.emplace(input.name.text, std::move(resolved->path));
    }
  }
  EntryOutcomeServices services(specification, outcome_header(entry, settings),
                                std::move(input_paths), keys);
  services.set_read_paths(std::move(read_paths));
  if (activation != nullptr) {
    prepared.has_activation = true;
    services.set_activation_section(*activation);
  }
  auto composed = compose_run_outcome(prepared, run, {}, services, false);
  if (!composed) return std::nullopt;
  // Every failure leaves a finding.
  if (!result.outcome && composed->report.diagnostics.empty()) return std::nullopt;
  return std::move(composed->report);
}

void complete_entry_outcome(PreparedEntry& entry, const EntryRunSettings& settings,
                            std::shared_ptr<const OutputTable> table, EntryRunReport& report,
                            std::optional<JsonReport> composed = std::nullopt) {
  const bool streamed = report.frame != nullptr;
  const Specification& specification = entry.specification->specification;
  OutputDeclarationFields fields = specification_output_fields(specification);
  fields.decimals = entry.contract().decimals;
  RunOutcomeHeader header = outcome_header(entry, settings);
  ImmutableReport outcome;
  if (composed) {
    outcome.json = std::move(*composed);
  } else {
    auto started = write_run_outcome_json(header, {}, RunOutcomeMode::Verification);
    if (!started) {
      report.output_diagnostics.push_back(report_refusal());
      return;
    }
    outcome = *std::move(started);
  }
  if (!report.diagnostics.empty()) replace_report_diagnostics(outcome.json, report.diagnostics);
  if (report.activation != nullptr && outcome.json.document.as_object().find("activation") == nullptr) {
    outcome.json.document.as_object().insert("activation", *report.activation);
  }

  RunReportState state;
  // The report names its dataset by the declared output path, the text a
  // submission holds the published dataset's report against.
  state.artifact = fields.output_path;
  auto inputs = report_inputs(entry, report.input_reads);
  if (!inputs) {
    report.output_diagnostics.push_back(report_refusal());
    report.succeeded = false;
    report.frame.reset();
    return;
  }
  state.inputs = std::move(*inputs);
  state.documents = run_documents(entry);
  state.profiled_columns = entry.contract().output_columns;
  const std::optional<LocatedText>& declared_report = specification.output.report;
  if (declared_report) state.report_path = declared_report->text;
  const RunReportArtifactWriter writer(std::move(state));
  const json_wire::RunOutputState run{fields, 0};
  auto completed = json_wire::complete_run_outcome(run, table, header.specification,
                                                   std::move(outcome), streamed, writer);
  if (!completed) {
    report.output_diagnostics = std::move(completed).error();
    report.succeeded = false;
    report.frame.reset();
    return;
  }
  const std::optional<RunReportOutput>& written = writer.last_report();
  if (written) report.report_table = std::make_shared<const PublicTable>(written->table);
  if (table != nullptr) {
    if (auto* handed = std::get_if<PublicTable>(&completed->output)) {
      report.output = std::make_shared<const PublicTable>(std::move(*handed));
      report.succeeded = true;
    } else if (std::holds_alternative<std::vector<std::string>>(completed->output)) {
      report.succeeded = true;
    } else {
      report.output_diagnostics = completed->diagnostics;
      report.succeeded = false;
      report.frame.reset();
    }
  }

  std::vector<RunFile> files;
  if (written && written->artifact && declared_report) {
    files.push_back(RunFile{ArtifactSlot::Report, declared_report->text, written->artifact->bytes,
                            {}, JsonValue::object(written->artifact->entry), std::nullopt});
  }
  if (report.succeeded && completed->output_bytes != nullptr) {
    const JsonValue* artifacts = completed->report.json.document.as_object().find("artifacts");
    QUELT_CHECK(artifacts != nullptr && artifacts->is_array() && !artifacts->as_array().empty(),
                "primary artifact");
    files.push_back(RunFile{ArtifactSlot::Path, fields.output_path, completed->output_bytes,
                            std::move(completed->output_chunk_ends),
                            artifacts->as_array().back(), completed->output_digest});
  }
  report.publication = std::make_shared<const RunPublication>(prepare_run_publication(
      entry, std::make_shared<const ImmutableReport>(std::move(completed->report)),
      std::move(files)));
  // A target that cannot be written is reported when the run ends, beside
  // the outcome it leaves readable.
  for (const Diagnostic& diagnostic : report.publication->failure) {
    report.output_diagnostics.push_back(diagnostic);
  }
}

// The output is prepared from here on: the outcome written, the output
// table built or the frame kept.
void begin_output_stage(const EntryRunSettings& settings, EntryRunReport& report) {
  report.output_stage_reported = true;
  report.output_stage_open = true;
  if (settings.observer != nullptr) {
    settings.observer->stage_event(stage_event::StageBegun{RunStage::OutputPreparation});
  }
}

}  // namespace

std::vector<RunDocument> run_documents(const PreparedEntry& entry) {
  const std::size_t slash = entry.entry_name.rfind('/');
  const std::string_view folder = slash == std::string::npos
                                      ? std::string_view()
                                      : std::string_view(entry.entry_name).substr(0, slash + 1);
  // The project file is not the specification's: what it declares for the
  // runs is read from the documents it names.
  const std::optional<std::string>& project = entry.source().body.project_path;
  std::vector<RunDocument> documents;
  for (const ListedResource& listed :
       entry.source().resources.resources.list(ResourceClass::Document)) {
    if (!listed.digest || (project && listed.name == *project)) continue;
    std::string_view path = listed.name;
    if (!folder.empty() && path.starts_with(folder)) path.remove_prefix(folder.size());
    documents.push_back(RunDocument{std::string(path), *listed.digest});
  }
  return documents;
}

const SourceDecoder& engine_source_decoder() {
  static const EngineFormatReaders readers;
  static const RunSourceDecoder decoder(readers);
  return decoder;
}

std::shared_ptr<const PublicTable> empty_run_report_table() {
  std::vector<NamedPublicColumn> columns;
  for (const RunReportColumn& column : run_report_column_specs()) {
    columns.emplace_back(column.name, column.integer ? PublicColumn::int64(IntValues{})
                                                     : PublicColumn::str(Text{}));
  }
  auto table = new_public_table(std::move(columns));
  QUELT_CHECK(table.has_value(), "every run report has the run report columns");
  return std::make_shared<const PublicTable>(*std::move(table));
}

std::vector<PublicColumnDescription> output_column_descriptions(const PreparedEntry& entry) {
  std::vector<PublicColumnDescription> descriptions;
  const auto& declared = entry.specification->specification.columns;
  for (const std::string& name : entry.contract().output_columns) {
    ColumnType type = ColumnType::Str;
    for (const ColumnDeclaration& column : declared) {
      if (column.name.text != name) continue;
      if (const std::optional<ColumnType> typed = column_type_of(column.type)) type = *typed;
      break;
    }
    descriptions.push_back(PublicColumnDescription{name, type});
  }
  return descriptions;
}

EntryRunReport run_entry_report(PreparedEntry& entry, const SourceDecoder& decoder,
                                const ActivatedFunctions& functions,
                                const EntryRunSettings& settings) {
  EntryRunReport report;
  report.report_table = empty_run_report_table();
  auto bound = bind_prepared_entry(entry);
  if (!bound) {
    report.diagnostics.push_back(
        new_failure_diagnostic(FailureStep::Bind, FailureCode::ExecutionBoundary));
    return report;
  }
  EntryActivationSection section;
  auto activation = activate_entry_functions(
      entry, **bound,
      EntryActivationHost{settings.host_port, settings.host_language, settings.observer,
                          settings.call_observer},
      &section);
  // A record that does not fit the project is a broken invariant of the
  // run: its report is refused rather than written without the section.
  if (section.inconsistent) {
    report.diagnostics.push_back(report_refusal());
    return report;
  }
  if (section.section) {
    report.activation = std::make_shared<const JsonValue>(*std::move(section.section));
  }
  if (!activation) {
    if (std::holds_alternative<ActivationCancelled>(activation.error())) {
      report.interrupted = true;
      return report;
    }
    report.diagnostics = std::get<std::vector<Diagnostic>>(std::move(activation).error());
    begin_output_stage(settings, report);
    complete_entry_outcome(entry, settings, nullptr, report);
    end_output_stage(settings, report);
    return report;
  }
  HostFunctionPort project_functions(activation->functions());
  DatasetRunOptions options;
  options.observer = settings.observer;
  options.stop_check = settings.stop_check;
  options.functions = &project_functions;
  if (settings.execution) apply_host_execution(options, *settings.execution);
  EntryRun run = run_bound_entry(entry, *std::move(bound), decoder, functions, options,
                                 settings.provided_inputs);
  if (auto* finished = std::get_if<dataset_run_state::Finished>(&run.state)) {
    report.input_reads = std::move(finished->inputs);
  }
  RunExplanation explanation = explain_run_state(run.state, *run.specification, entry);
  report.interrupted = explanation.interrupted;
  if (report.interrupted) return report;
  std::optional<JsonReport> composed;
  if (auto* finished = std::get_if<dataset_run_state::Finished>(&run.state)) {
    if (const auto* executed = std::get_if<ExecutionResult>(&finished->result)) {
      composed = compose_executed_run(entry, settings, *executed, report.input_reads,
                                      finished->column_checks, report.activation.get());
    }
  }
  report.diagnostics = composed ? composed->diagnostics : std::move(explanation.diagnostics);
  if (!report.diagnostics.empty()) {
    begin_output_stage(settings, report);
    complete_entry_outcome(entry, settings, nullptr, report, std::move(composed));
    end_output_stage(settings, report);
    return report;
  }
  // An output section that names what the run does not derive (a column
  // that is not declared, say) fails the run with the findings the check
  // gives, before any output is selected.
  if (std::vector<Diagnostic> declaration = output_declaration_diagnostics(entry);
      !declaration.empty()) {
    report.diagnostics = std::move(declaration);
    begin_output_stage(settings, report);
    complete_entry_outcome(entry, settings, nullptr, report, std::move(composed));
    end_output_stage(settings, report);
    return report;
  }
  begin_output_stage(settings, report);
  auto& finished = std::get<dataset_run_state::Finished>(run.state);
  DerivedOutput& output = *std::get<ExecutionResult>(finished.result).outcome;
  select_output_buffers(entry, output);
  std::vector<PublicColumnDescription> descriptions = output_column_descriptions(entry);
  auto written = std::make_shared<OutputTable>();
  for (const PublicColumnDescription& column : descriptions) {
    written->columns.push_back(OutputColumn{column.name, column.type});
  }
  written->buffers = std::move(output.columns);
  written->rows = output.rows;
  if (settings.keep_frame) {
    report.frame = std::make_shared<const KeptOutputFrame>(
        KeptOutputFrame{std::move(written), std::move(descriptions), output.row_cap});
    report.composed = composed ? std::make_shared<const JsonReport>(std::move(*composed)) : nullptr;
    report.succeeded = true;
    return report;
  }
  complete_entry_outcome(entry, settings, std::move(written), report, std::move(composed));
  end_output_stage(settings, report);
  return report;
}

void complete_kept_frame_outcome(PreparedEntry& entry, const EntryRunSettings& settings,
                                 EntryRunReport& report) {
  QUELT_CHECK(report.frame != nullptr && report.succeeded, "a kept frame is a finished run's");
  std::optional<JsonReport> composed;
  if (report.composed) composed = *report.composed;
  complete_entry_outcome(entry, settings, report.frame->table, report, std::move(composed));
  end_output_stage(settings, report);
}

void end_output_stage(const EntryRunSettings& settings, EntryRunReport& report) {
  if (!report.output_stage_open) return;
  report.output_stage_open = false;
  if (settings.observer != nullptr) {
    settings.observer->stage_event(
        stage_event::StageEnded{!report.output_diagnostics.empty(), RunStage::OutputPreparation});
  }
}

}  // namespace quelt

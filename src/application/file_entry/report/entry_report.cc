#include "application/file_entry/report/entry_report.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <set>
#include <cstdint>
#include <span>
#include <utility>

#include "adapters/document_reading/specification_loading.h"
#include "adapters/odm_xml/items/clinical_items.h"
#include "adapters/output_table/output_table.h"
#include "adapters/project_source/project_source.h"
#include "adapters/run_outcome/outcome_report.h"
#include "adapters/run_outcome/report_records.h"
#include "adapters/run_outcome/run_outcome_json.h"
#include "adapters/run_outcome/run_report_artifact.h"
#include "adapters/source_decoding/format_readers.h"
#include "adapters/source_decoding/run_source_decoder.h"
#include "adapters/specification_source/specification_source.h"
#include "application/file_entry/explanation/entry_explanation.h"
#include "application/file_entry/explanation/entry_outcome_services.h"
#include "application/file_entry/issues/entry_issue_limit.h"
#include "application/file_entry/preparation/file_entry.h"
#include "application/file_entry/run/entry_activation.h"
#include "application/file_entry/run/entry_run.h"
#include "core/ast/specification.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/plan/host_function_port.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/file/path_components.h"
#include "core/internal_error.h"
#include "core/producer_contract/producer_contract.h"
#include "core/producer_contract/specification_rows.h"
#include "core/specification/diagnostics/output_declaration.h"
#include "core/specification_run/function_binding.h"
#include "core/specification_run/outcome/execution_run_failure.h"
#include "core/specification_run/outcome/run_composition.h"
#include "core/specification_run/run_observer_port.h"
#include "core/specification_run/run_options.h"
#include "core/specification_run/run_report_table.h"

namespace quelt {
namespace {

class NoActivatedFunctions final : public ActivatedFunctions {
 public:
  const ProjectFunctionBinding* activated_binding(std::uint64_t) const override { return nullptr; }
};

constexpr std::uint64_t kStreamColumns = 1'024;
constexpr std::uint64_t kStreamRows = 10'000'000;
constexpr std::uint64_t kStreamCells = 640'000'000;
constexpr std::uint64_t kStreamBlockRows = 65'536;
constexpr std::uint64_t kStreamBlockTextBytes = 2'147'483'647;

Diagnostic stream_limit_refusal(std::string_view resource, std::uint64_t limit,
                                std::uint64_t actual) {
  return new_limit_failure_diagnostic(FailureStep::Output, FailureCode::TableLimit, resource,
                                      limit, actual, {});
}

// The byte length of each present text cell of rows [start, end).
std::optional<std::uint64_t> block_text_bytes(const ColumnBuffer& column, std::uint64_t start,
                                              std::uint64_t end) {
  std::uint64_t sum = 0;
  const auto add = [&sum](std::uint64_t bytes) {
    if (bytes > std::numeric_limits<std::uint64_t>::max() - sum) return false;
    sum += bytes;
    return true;
  };
  if (const auto* text = column.get_if<column_storage::Text>()) {
    for (std::uint64_t row = start; row < end; ++row) {
      if (!text->validity.get(row)) continue;
      const column_storage::TextRange range = text->offsets[row];
      if (!add(range.end - range.start)) return std::nullopt;
    }
    return sum;
  }
  for (std::uint64_t row = start; row < end; ++row) {
    const CellRef cell = read_column_cell(column, row);
    if (const auto* text = std::get_if<std::string_view>(&cell)) {
      if (!add(text->size())) return std::nullopt;
    }
  }
  return sum;
}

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
// A file whose target the composed run opened takes that target; a file
// of the slot whose target failed then, or of a later slot, is refused with
// that failure; any other file's target is opened here.
RunPublication prepare_run_publication(PreparedEntry& entry,
                                       std::shared_ptr<const ImmutableReport> report,
                                       std::vector<RunFile> files,
                                       PlannedRunTargets* planned = nullptr) {
  RunPublication publication;
  publication.report = std::move(report);
  for (RunFile& file : files) {
    if (planned != nullptr && planned->failed_slot && file.slot >= *planned->failed_slot) {
      publication.prepared = false;
      publication.artifacts.clear();
      publication.failure = planned->failure;
      return publication;
    }
    std::optional<std::pair<PublicationTarget, std::string>> taken;
    if (planned != nullptr) {
      auto found = std::find_if(
          planned->opened.begin(), planned->opened.end(),
          [&](const PlannedRunTarget& target) { return target.slot == file.slot; });
      if (found != planned->opened.end()) {
        taken.emplace(std::move(found->target), std::move(found->path_text));
        planned->opened.erase(found);
      }
    }
    if (!taken) {
      auto target = open_output_target(entry, file.declared, file.slot);
      if (!target) {
        publication.prepared = false;
        publication.artifacts.clear();
        publication.failure.push_back(std::move(target).error());
        return publication;
      }
      taken = *std::move(target);
    }
    auto [opened, path_text] = *std::move(taken);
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

// The report of an input the run never reads: as declared, without counts;
// none for a format the report has no word for.
std::optional<RunInputResult> unread_input_result(const UnreadInput& input) {
  const std::optional<std::string_view> format = input_format_word(input.format);
  if (!format) return std::nullopt;
  RunInputResult result;
  result.name = input.name;
  result.path = input.path;
  result.schema = input.schema;
  result.profile = std::string(*format);
  return result;
}

// One report input per declared input, in declaration order: its declared
// path, schema and format, with the bytes and records the run read when it
// read them. An input the derived dataset never reads is listed all the
// same, without counts.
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
  const std::vector<UnreadInput>& unread = entry.specification->prepared.composition.unread_inputs;
  std::vector<RunInputResult> inputs;
  inputs.reserve(records->size() + unread.size());
  auto next_unread = unread.begin();
  for (std::size_t position = 0; position <= records->size(); ++position) {
    for (; next_unread != unread.end() && next_unread->kept_before == position; ++next_unread) {
      std::optional<RunInputResult> input = unread_input_result(*next_unread);
      if (!input) return std::unexpected(ReportRecordFailure{});
      inputs.push_back(*std::move(input));
    }
    if (position == records->size()) break;
    InputFileRecord& record = (*records)[position];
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

// The declared verifications the outcome's results are filed under: one
// group per column, then the dataset's, each declaration at its spec path.
VerificationDeclarationGroups verification_declaration_groups(const Specification& specification) {
  VerificationDeclarationGroups groups;
  groups.reserve(specification.columns.size() + 1);
  for (const ColumnDeclaration& column : specification.columns) {
    std::vector<VerificationDeclarationEntry> group;
    for (const ColumnVerification& verification : column.verifications) {
      group.push_back(VerificationDeclarationEntry{
          render_location(specification, verification.location), false, {}});
    }
    groups.push_back(std::move(group));
  }
  std::vector<VerificationDeclarationEntry> dataset;
  for (const DatasetVerification& verification : specification.verifications) {
    dataset.push_back(VerificationDeclarationEntry{
        render_location(specification, verification.location), false, {}});
  }
  groups.push_back(std::move(dataset));
  return groups;
}

// The row templates of the specification with what each did: its declared
// rows by their ids, or the implicit template of its columns, named "base"
// after the input its rows come from. A template the run did not count, or
// a count past the report's signed counts, has none.
std::vector<RunRowEntry> row_template_entries(const Specification& specification,
                                              std::span<const TemplateRecord> totals) {
  std::vector<RunRowEntry> entries;
  if (specification.rows.empty()) {
    entries.push_back(RunRowEntry{"base", "base", std::nullopt, std::nullopt});
  } else {
    entries.reserve(specification.rows.size());
    for (const RowTemplateDeclaration& row : specification.rows) {
      std::string spec_path = render_location(specification, row.location);
      std::string name = row.id.text.empty() ? spec_path : row.id.text;
      entries.push_back(
          RunRowEntry{std::move(spec_path), std::move(name), std::nullopt, std::nullopt});
    }
  }
  constexpr auto kLargestCount = static_cast<std::uint64_t>(INT64_MAX);
  for (std::size_t index = 0; index < entries.size() && index < totals.size(); ++index) {
    const TemplateRecord& record = totals[index];
    if (record.rows_added > kLargestCount || record.driver_rows > kLargestCount) continue;
    entries[index].count = static_cast<std::int64_t>(record.rows_added);
    entries[index].total = static_cast<std::int64_t>(record.driver_rows);
  }
  return entries;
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
  // The inputs' paths are resolved from the specification's folder.
  const std::size_t slash = entry.entry_name.rfind('/');
  if (slash != std::string::npos) {
    header.base_directory = entry.entry_name.substr(0, slash == 0 ? 1 : slash);
  }
  return header;
}

// The targets of a composed run's files, opened the way its publication
// opens them: the declared text against the entry, through its resolver
// or the host's registry. What it opened is kept for the publication; a
// target it cannot open is reported as the publication reports it, with
// its reason.
class EntryTargetSource final : public OutputTargetSource {
 public:
  explicit EntryTargetSource(PreparedEntry& entry)
      : entry_(entry), targets_(std::make_shared<PlannedRunTargets>()) {}

  std::optional<OutputFileField> locate_output_file_field(std::string_view key) const override {
    const Specification& specification = entry_.specification->specification;
    const std::optional<LocatedText> declared =
        key == kReportTargetKey ? specification.output.report
                                : std::optional<LocatedText>(specification.output.path);
    if (!declared) return std::nullopt;
    // Resolving the field answers the slot it was located for.
    slot_ = key == kReportTargetKey ? ArtifactSlot::Report : ArtifactSlot::Path;
    return OutputFileField{entry_.entry_name, entry_.entry_name, declared->text};
  }

  std::expected<ResolvedTargetFile, FileResolveError> resolve_project_file_locked(
      const OutputFileField& field) override {
    auto target = open_output_target(entry_, field.text, slot_);
    if (!target) {
      failure_ = std::move(target).error();
      return std::unexpected(FileResolveError::of(FileResolveErrorKind::Resolution));
    }
    auto [opened, path_text] = *std::move(target);
    // Kept until a save, holding no folder open in between.
    release_publication_target(opened);
    // Where the file is, and the folder (or the host's base) it was found under.
    ResolvedTargetFile file{path_text, std::holds_alternative<FileTarget>(opened)
                                           ? std::get<FileTarget>(opened).parent
                                           : std::get<HostTarget>(opened).base};
    targets_->opened.push_back(PlannedRunTarget{slot_, std::move(opened), std::move(path_text)});
    return file;
  }

  std::vector<Diagnostic> target_failure(const FileResolveError&, std::string_view,
                                         const OutputFileField&) override {
    targets_->failed_slot = slot_;
    targets_->failure = {failure_};
    return targets_->failure;
  }

  std::shared_ptr<PlannedRunTargets> targets() const { return targets_; }

 private:
  PreparedEntry& entry_;
  mutable ArtifactSlot slot_ = ArtifactSlot::Report;
  Diagnostic failure_ = report_refusal();
  std::shared_ptr<PlannedRunTargets> targets_;
};

// A composed run: its outcome and the targets of its files.
struct ComposedRun {
  ImmutableReport report;
  std::shared_ptr<PlannedRunTargets> planned;
};

// A run result composed into the run's outcome against the specification
// the run reported on: its report, then the targets of the files it will
// publish, opened (the report file when one is declared, the dataset when
// `publishes_output`). A result with no faithful report form is the one
// diagnostic that refuses it.
std::expected<ComposedRun, std::vector<Diagnostic>> compose_run_result(
    PreparedEntry& entry, const EntryRunSettings& settings, const Specification& specification,
    const RunResult& run, const JsonValue* activation, bool publishes_output,
    std::span<const std::shared_ptr<const InputRowsOrigin>> origins = {},
    std::uint64_t decoding_input = 0, std::vector<InputReadFailure> read_failures = {}) {
  std::vector<std::string> keys;
  for (const LocatedText& key : specification.keys) keys.push_back(key.text);
  std::vector<std::uint64_t> key_positions(keys.size());
  for (std::size_t position = 0; position < keys.size(); ++position) key_positions[position] = position;
  PreparedRun prepared;
  prepared.specification = &specification;
  prepared.inputs = specification.inputs;
  prepared.decoding_input = decoding_input;
  prepared.column_names = keys;
  prepared.key_positions = key_positions;

  std::map<std::string, std::string, std::less<>> input_paths;
  for (const InputDeclaration& input : specification.inputs) {
    input_paths.emplace(input.name.text, input.path.text);
  }
  EntryOutcomeServices services(specification, outcome_header(entry, settings),
                                std::move(input_paths), keys);
  services.set_read_failures(std::move(read_failures));
  std::map<std::string, std::shared_ptr<const InputRowsOrigin>, std::less<>> source_rows;
  for (std::size_t position = 0; position < origins.size() && position < run.source_reads.size();
       ++position) {
    if (origins[position] != nullptr) {
      source_rows.emplace(run.source_reads[position].input, origins[position]);
    }
  }
  services.set_source_rows(std::move(source_rows));
  if (activation != nullptr) {
    prepared.has_activation = true;
    services.set_activation_section(*activation);
  }
  services.set_planned_targets(
      PlannedTargetFlags{specification.output.report.has_value(), publishes_output});
  EntryTargetSource targets(entry);
  auto completed = complete_run_outcome(prepared, run, services, targets, false);
  if (!completed) return std::unexpected(std::move(completed).error());
  ImmutableReport report;
  report.row_blocks = services.source_row_blocks();
  report.json = std::move(completed->outcome.report);
  return ComposedRun{std::move(report), targets.targets()};
}

// What the run's activation recorded of the function `name`: the callable
// the host bound it to and its parameters; none when the run activated no
// function of that name.
std::optional<ActivationItem> activated_function_item(const ActivatedFunctionTable& functions,
                                                      std::string_view name) {
  for (std::uint64_t slot = 0;; ++slot) {
    const ActivatedFunction* function = functions.activated_function(slot);
    if (function == nullptr) return std::nullopt;
    if (function->signature.name != name) continue;
    ActivationItem item;
    item.function = function->signature.name;
    item.status = kActivationBound;
    for (const SignatureParameter& parameter : function->signature.params) {
      item.arguments.push_back(parameter.name);
    }
    item.callable = function->signature.callable;
    return item;
  }
}

// The outcome of a run whose plan executed, composed from what the run
// found: its verification results (passing and failing), its handler
// counts, the inputs it read and the diagnostics that explain a failure; a
// failed project-function call carries what the activation recorded of its
// function. None when the composition explains a failed run with no
// finding; the caller then explains the run on its own.
std::optional<std::expected<ComposedRun, std::vector<Diagnostic>>> compose_executed_run(
    PreparedEntry& entry, const EntryRunSettings& settings, const ExecutionResult& result,
    std::span<const RunInputRead> reads, std::span<const DeclaredColumnCheck> checks,
    std::span<const std::shared_ptr<const InputRowsOrigin>> origins, const JsonValue* activation,
    const ActivatedFunctionTable& functions, bool publishes_output) {
  const Specification specification =
      specification_with_checks(entry.specification->specification, checks);
  std::vector<std::string> keys;
  for (const LocatedText& key : specification.keys) keys.push_back(key.text);
  RunResult run;
  run.handler_counts = handler_counts_from_uses(result.handler_counts);
  run.finish = run_finish_of_execution(result, keys);
  if (auto* failure = std::get_if<RunFailure>(&run.finish)) {
    if (auto* call = std::get_if<run_failure_payload::ProjectCall>(&failure->payload);
        call != nullptr && !call->item) {
      call->item = activated_function_item(functions, call->call.function);
    }
  }
  // A failed run's findings travel beside its failure.
  if (!result.outcome) run.verification_results = result.findings;
  run.source_reads = completed_source_reads(reads);
  for (const TemplateRecord& record : result.template_totals) {
    run.plain_entries.push_back(RowTemplateCounts{record.rows_added, record.driver_rows});
  }
  auto composed = compose_run_result(entry, settings, specification, run, activation,
                                     publishes_output, origins);
  // Every failure leaves a finding.
  if (composed && !result.outcome && composed->report.json.diagnostics.empty()) return std::nullopt;
  return composed;
}

// The outcome of a run that stopped before it derived its dataset: the
// inputs it read, and the diagnostics of the input that stopped it (or of
// its refused plan). None when the composition leaves the stop without a
// finding.
std::optional<std::expected<ComposedRun, std::vector<Diagnostic>>> compose_stopped_run(
    PreparedEntry& entry, const EntryRunSettings& settings, StoppedRun stopped,
    const JsonValue* activation) {
  auto composed = compose_run_result(entry, settings, entry.specification->specification,
                                     stopped.run, activation, false, {},
                                     stopped.decoding_input, std::move(stopped.read_failures));
  if (composed && composed->report.json.diagnostics.empty()) return std::nullopt;
  return composed;
}

void complete_entry_outcome(PreparedEntry& entry, const EntryRunSettings& settings,
                            std::shared_ptr<const OutputTable> table, EntryRunReport& report,
                            std::optional<ImmutableReport> composed = std::nullopt) {
  const bool streamed = report.frame != nullptr;
  const Specification& specification = entry.specification->specification;
  OutputDeclarationFields fields = specification_output_fields(specification);
  fields.decimals = entry.contract().decimals;
  RunOutcomeHeader header = outcome_header(entry, settings);
  ImmutableReport outcome;
  if (composed) {
    outcome = std::move(*composed);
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
  state.rows = report.row_entries.empty() ? row_template_entries(specification, {})
                                          : report.row_entries;
  state.documents = run_documents(entry);
  state.profiled_columns = entry.contract().output_columns;
  state.verifications = verification_declaration_groups(specification);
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
      std::move(files), report.planned.get()));
  report.planned.reset();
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

std::optional<Diagnostic> streamed_output_refusal(const KeptOutputFrame& frame) {
  std::set<std::string_view> names;
  for (const PublicColumnDescription& column : frame.columns) {
    if (column.name.empty() || !names.insert(column.name).second) {
      return new_failure_diagnostic(FailureStep::Output, FailureCode::OutputSchema);
    }
  }
  const std::uint64_t columns = frame.table->buffers.size();
  // The geometry counts rows as the run counted them, up to its row cap;
  // the text blocks are those of every row a batch will hold.
  const std::uint64_t rows = frame.table->rows;
  const std::uint64_t counted =
      frame.row_cap != 0 && frame.row_cap < rows ? frame.row_cap : rows;
  if (columns > kStreamColumns) return stream_limit_refusal("columns", kStreamColumns, columns);
  if (counted > kStreamRows) return stream_limit_refusal("table_rows", kStreamRows, counted);
  if (columns != 0 && counted > kStreamCells / columns) {
    return stream_limit_refusal("table_cells", kStreamCells, counted * columns);
  }
  for (const ColumnBuffer& column : frame.table->buffers) {
    const bool text = column.get_if<column_storage::Text>() != nullptr ||
                      column.get_if<column_storage::Owned>() != nullptr;
    if (!text) continue;
    for (std::uint64_t start = 0; start < rows; start += kStreamBlockRows) {
      const std::uint64_t end = std::min(rows, start + kStreamBlockRows);
      const std::optional<std::uint64_t> bytes = block_text_bytes(column, start, end);
      if (!bytes || *bytes > kStreamBlockTextBytes) {
        return stream_limit_refusal("output_bytes", kStreamBlockTextBytes,
                                    bytes.value_or(std::numeric_limits<std::uint64_t>::max()));
      }
    }
  }
  return std::nullopt;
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

const ActivatedFunctions& no_activated_functions() {
  static const NoActivatedFunctions functions;
  return functions;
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
    if (const auto* executed = std::get_if<ExecutionResult>(&finished->result)) {
      report.row_entries =
          row_template_entries(entry.specification->specification, executed->template_totals);
    }
  }
  RunExplanation explanation = explain_run_state(run.state, *run.specification, entry);
  report.interrupted = explanation.interrupted;
  if (report.interrupted) return report;
  // An output section that names what the run does not derive (a column
  // that is not declared, say) fails the run with the findings the check
  // gives, before any output is selected.
  std::vector<Diagnostic> declaration = output_declaration_diagnostics(entry);
  std::optional<ImmutableReport> composed;
  std::optional<std::vector<Diagnostic>> refused;
  std::optional<std::expected<ComposedRun, std::vector<Diagnostic>>> answer;
  if (auto* finished = std::get_if<dataset_run_state::Finished>(&run.state)) {
    if (const auto* executed = std::get_if<ExecutionResult>(&finished->result)) {
      answer = compose_executed_run(entry, settings, *executed, report.input_reads,
                                    finished->column_checks, finished->origins,
                                    report.activation.get(),
                                    activation->functions(),
                                    executed->outcome.has_value() && declaration.empty());
    }
  }
  if (std::optional<StoppedRun> stopped =
          stopped_run_result(run.state, *run.specification, entry)) {
    answer = compose_stopped_run(entry, settings, *std::move(stopped), report.activation.get());
  }
  if (answer && *answer) {
    composed = std::move((*answer)->report);
    report.planned = std::move((*answer)->planned);
  } else if (answer) {
    refused = std::move(*answer).error();
  }
  if (refused) {
    report.diagnostics = std::move(*refused);
  } else {
    report.diagnostics =
        composed ? composed->json.diagnostics : std::move(explanation.diagnostics);
  }
  // The output section's findings hold before any data is read: they lead
  // whatever the data gave, as the check lists them.
  if (!declaration.empty() && !report.diagnostics.empty()) {
    std::vector<Diagnostic> listed = std::move(declaration);
    declaration.clear();
    listed.insert(listed.end(), std::make_move_iterator(report.diagnostics.begin()),
                  std::make_move_iterator(report.diagnostics.end()));
    report.diagnostics = std::move(listed);
  }
  if (!report.diagnostics.empty()) {
    begin_output_stage(settings, report);
    complete_entry_outcome(entry, settings, nullptr, report, std::move(composed));
    end_output_stage(settings, report);
    return report;
  }
  if (!declaration.empty()) {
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
    report.composed =
        composed ? std::make_shared<const ImmutableReport>(std::move(*composed)) : nullptr;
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
  std::optional<ImmutableReport> composed;
  if (report.composed) composed = *report.composed;
  complete_entry_outcome(entry, settings, report.frame->table, report, std::move(composed));
  end_output_stage(settings, report);
}

std::vector<Diagnostic> run_issue_diagnostics(std::span<const Diagnostic> first,
                                              std::span<const Diagnostic> second) {
  std::vector<Diagnostic> diagnostics;
  const std::size_t from_first = std::min(first.size(), kEntryIssueLimit);
  const std::size_t from_second = std::min(second.size(), kEntryIssueLimit - from_first);
  diagnostics.reserve(from_first + from_second);
  diagnostics.insert(diagnostics.end(), first.begin(), first.begin() + from_first);
  diagnostics.insert(diagnostics.end(), second.begin(), second.begin() + from_second);
  return diagnostics;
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

/*
 * Runs a prepared entry and turns what comes back into an EntryRunReport. run_entry_report first
 * calls run_prepared_entry, then explain_state, which fills the diagnostics from the run state;
 * when that leaves none, the output is either kept as a frame or built into a public table and
 * passed to prepare_run_publication. That function encodes the declared output file in memory,
 * opens its target and keeps both in the publication. The stages share one report and one
 * DerivedOutput, whose contents are moved out at the end, so their order matters.
 */
#include "application/file_entry/entry_report.h"

#include <utility>

#include "adapters/csv_artifact/csv_artifact.h"
#include "adapters/document/specification_loading.h"
#include "adapters/odm_xml/items/clinical_items.h"
#include "adapters/output_table/output_table.h"
#include "adapters/parquet_artifact/parquet_artifact.h"
#include "adapters/source_decoding/format_readers.h"
#include "adapters/source_decoding/run_source_decoder.h"
#include "application/file_entry/entry_run.h"
#include "application/file_entry/file_entry.h"
#include "core/ast/specification.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/internal_error.h"
#include "core/overloaded.h"
#include "core/producer_contract/specification_rows.h"
#include "core/specification/diagnostics/output_declaration.h"
#include "core/specification_run/outcome/execution_run_failure.h"
#include "core/specification_run/run_options.h"

namespace quelt {
namespace {

// The empty run report table is built by walking this array from first to last, so the order of
// the names here is the order of its columns.
constexpr const char* kRunReportColumns[] = {
    "ARTIFACT", "KIND",     "SPEC_PATH", "NAME",      "ID",    "TARGET", "RULE",
    "SEVERITY", "OUTCOME",  "CONDITION", "COUNT",     "TOTAL", "KEYS",   "DETAILS"};

// An empty diagnostics list reads as success in run_entry_report, so a failure that brings no
// diagnostic of its own is given this one.
Diagnostic execution_refusal() {
  return new_failure_diagnostic(FailureStep::Execute, FailureCode::ExecutionBoundary);
}

// A boxed diagnostic becomes a list of one, a list is passed on unless it is empty, and each other
// payload falls to the generic lambda and becomes the execution refusal. The result therefore has
// at least one element, which is what marks the run as failed for the caller.
std::vector<Diagnostic> run_failure_explanation(const RunFailure& failure) {
  return std::visit(
      Overloaded{
          [](const DiagnosticBox& box) { return std::vector<Diagnostic>{box.diagnostic}; },
          [](const run_failure_payload::Diagnostics& list) {
            return list.diagnostics.empty() ? std::vector<Diagnostic>{execution_refusal()}
                                            : list.diagnostics;
          },
          [](const auto&) { return std::vector<Diagnostic>{execution_refusal()}; },
      },
      failure.payload);
}

// Each failing check whose kind the catalogue knows, at its identifier.
std::vector<Diagnostic> failing_check_diagnostics(const CheckResults& results) {
  std::vector<Diagnostic> diagnostics;
  // Diagnostics keep the order of the results. Passing checks add nothing, so a run whose checks
  // all pass comes back with an empty list.
  for (const CheckResult& result : results) {
    if (!result.fails()) continue;
    const std::optional<DiagnosticKind> kind = diagnostic_kind_from_code(result.kind);
    if (!kind) continue;
    Diagnostic diagnostic;
    diagnostic.code = *kind;
    // Both counts travel as numbers: a check with failure_count 3 and total 120 carries failures 3
    // and total 120.
    diagnostic.with("id", JsonValue::string(result.id))
        .with("failures", JsonValue::number(Number::from_uint(result.failure_count)))
        .with("total", JsonValue::number(Number::from_uint(result.total)));
    diagnostics.push_back(std::move(diagnostic));
  }
  return diagnostics;
}

// The key names as plain strings in declared order, the form in which run_failure_of_execution is
// given them.
std::vector<std::string> key_names(const PreparedEntry& entry) {
  std::vector<std::string> names;
  for (const LocatedText& key : entry.specification->specification.keys) names.push_back(key.text);
  return names;
}

// Adds to the report why the run gave no usable output. When the run finished and no check is
// reported, the diagnostics stay empty and interrupted stays false; run_entry_report takes that as
// proof that the state is Finished and holds an outcome. A branch for a new failing state must
// therefore add at least one diagnostic.
void explain_state(const DatasetRunState& state, const PreparedEntry& entry,
                   EntryRunReport& report) {
  std::visit(
      Overloaded{
          [&](const dataset_run_state::InputsUnreadable& unreadable) {
            for (const InputReadFailure& failure : unreadable.failures) {
              report.diagnostics.push_back(input_read_failure_diagnostic(failure));
            }
          },
          [&](const dataset_run_state::InputReadFailed& failed) {
            report.diagnostics.push_back(input_read_failure_diagnostic(failed.failure));
          },
          [&](const dataset_run_state::InputLimitExceeded& limit) {
            report.diagnostics.push_back(new_limit_failure_diagnostic(
                FailureStep::Ingest, FailureCode::SourceLimit, limit.limit.resource,
                limit.limit.limit, limit.limit.actual, {}));
          },
          [&](const dataset_run_state::Finished& finished) {
            // Finished does not imply an output: its result may be something other than an
            // ExecutionResult, and that counts as a failed run too.
            const auto* result = std::get_if<ExecutionResult>(&finished.result);
            if (result == nullptr) {
              report.diagnostics.push_back(execution_refusal());
              return;
            }
            if (!result->outcome) {
              report.interrupted = result->outcome.error().stopped();
              // Replaces the list instead of appending to it, which loses nothing because a single
              // branch runs for a state and run_entry_report passes in an empty list.
              report.diagnostics = run_failure_explanation(
                  run_failure_of_execution(result->outcome.error(), key_names(entry)));
              return;
            }
            // Here the run did derive an output, but failing checks still turn it into a failed
            // run: their diagnostics make run_entry_report return before the output is kept or
            // built.
            report.diagnostics = failing_check_diagnostics(result->findings);
          },
          [&](const auto&) {
            // Takes each state not named above, such as InputsUndecodable or PlanFailed, so that
            // these too end with a diagnostic.
            report.diagnostics.push_back(
                new_failure_diagnostic(FailureStep::Ingest, FailureCode::SourceBoundary));
          },
      },
      state);
}

// Parquet through the source decoding's own reader, ODM XML through the
// clinical-item reader.
class EngineFormatReaders final : public SourceFormatReaders {
 public:
  std::expected<ColumnTable, OdmReadError> read_odm_clinical_items(
      std::string_view bytes) const override {
    // The qualified name reaches the free function; an unqualified call would find this member
    // first and recurse without end.
    return quelt::read_odm_clinical_items(bytes);
  }
};

// The refusals of open_output_target start from this one. The spec path points at the declaration
// that named the target, and a reason is added where a publication error can supply one.
Diagnostic invalid_output_target() {
  Diagnostic diagnostic = new_failure_diagnostic(FailureStep::Output, FailureCode::InvalidTarget);
  diagnostic.spec_paths = {"output.path"};
  return diagnostic;
}

// A relative path of plain names: no root, no empty, "." or ".." part, no
// backslash or NUL.
std::optional<std::vector<std::string>> declared_output_components(std::string_view path) {
  // The empty test has to come first, since front() on an empty view is undefined.
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::vector<std::string> components;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    // For the last part slash is npos, and substr cuts the oversized length down to what is left.
    // With "out/dm.csv" the first round has start 0 and slash 3 and takes "out"; the second has
    // start 4 and takes "dm.csv".
    const std::string_view part = path.substr(start, slash - start);
    // A doubled or trailing slash shows up as an empty part: in "out/" the second round starts at
    // 4, the size of the text, where substr still returns an empty view.
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    components.emplace_back(part);
    if (slash == std::string_view::npos) return components;
    start = slash + 1;
  }
}

// The target and the path text it was opened with: the file's absolute
// path, or the declared text for the host's registry.
std::expected<std::pair<PublicationTarget, std::string>, Diagnostic> open_output_target(
    PreparedEntry& entry, std::string_view declared) {
  // The split serves as a test of the path; both ways of opening below work from the declared text
  // itself.
  const std::optional<std::vector<std::string>> components = declared_output_components(declared);
  if (!components) return std::unexpected(invalid_output_target());
  ResourceReader& reader = entry.source.resources;
  // Holds an error until one of the two branches below replaces it, as each does unless it
  // returns.
  std::expected<PublicationTarget, PublicationError> target =
      std::unexpected(PublicationError::of(PublicationErrorKind::InvalidExplicitTarget));
  std::string path_text(declared);
  if (reader.resolver) {
    const std::vector<std::string> roots = reader.resolver->root_paths();
    // front() below needs at least one root, so an empty list is refused here.
    if (roots.empty()) return std::unexpected(invalid_output_target());
    std::string directory = roots.front();
    // The first root is the one used, with a slash added where it lacks one: the roots "/study"
    // and "/study/" both turn "out/dm.csv" into "/study/out/dm.csv".
    if (!directory.ends_with('/')) directory += '/';
    path_text = directory + std::string(declared);
    auto file = open_absolute_target(path_text, path_text);
    if (file) target = PublicationTarget(*std::move(file));
    else target = std::unexpected(file.error());
  } else {
    HostResources& resources = reader.resources;
    // The host resolves the declared text relative to the entry before anything is opened, because
    // the output location carries the resolved name as well as the declared one.
    auto name = resources.resolve_name(entry.entry_name, declared);
    if (!name) return std::unexpected(invalid_output_target());
    target = open_publication_target(
        HostOutputLocation{resources.provider(), entry.entry_name, std::string(declared), *name},
        declared);
  }
  if (!target) {
    // Failures to open from either branch meet here, so the publication error's text is attached
    // in one place.
    Diagnostic diagnostic = invalid_output_target();
    diagnostic.with("reason", JsonValue::string(publication_error_text(target.error())));
    return std::unexpected(std::move(diagnostic));
  }
  return std::pair<PublicationTarget, std::string>(*std::move(target), std::move(path_text));
}

}  // namespace

// Encodes the file first and opens its target afterwards, so an output that cannot be encoded
// returns without a target having been opened. An entry that declares no output path gets a
// publication with no artifact and no failure; each refusal sets prepared to false and adds one
// diagnostic.
RunPublication prepare_run_publication(PreparedEntry& entry, const OutputTable& output) {
  RunPublication publication;
  const OutputDeclarationFields fields =
      specification_output_fields(entry.specification->specification);
  const std::string& declared = fields.output_path;
  if (declared.empty()) return publication;
  const std::optional<std::string_view> format = output_format_from_path(declared);
  // An identity selection that keeps the output's columns and their order: three columns give 0,
  // 1, 2.
  std::vector<std::uint64_t> selection(output.columns.size());
  for (std::size_t column = 0; column < selection.size(); ++column) selection[column] = column;
  // A single range from 0 to the row count asks the writer for the whole table at once.
  const RowRange ranges[] = {RowRange{0, output.rows}};
  std::string bytes;
  std::vector<std::uint64_t> chunk_ends;
  if (!format) {
    // A path that yields no format is refused with the same OutputProjection diagnostic as a
    // writer that fails.
    publication.prepared = false;
  } else if (*format == "parquet") {
    auto written = write_parquet_artifact(output, selection, ranges);
    if (written) {
      bytes = std::move(written->bytes);
      chunk_ends = std::move(written->chunk_ends);
    }
    if (!written) publication.prepared = false;
  } else {
    // The declared decimals go to the CSV writer alone; the Parquet call above takes none.
    auto written = write_csv_artifact(output, selection, fields.decimals, ranges);
    if (written) {
      bytes = std::move(written->bytes);
      chunk_ends = std::move(written->chunk_ends);
    }
    if (!written) publication.prepared = false;
  }
  if (!publication.prepared) {
    Diagnostic refusal = new_failure_diagnostic(FailureStep::Output, FailureCode::OutputProjection);
    refusal.spec_paths = {"output.path"};
    publication.failure.push_back(std::move(refusal));
    return publication;
  }
  auto target = open_output_target(entry, declared);
  if (!target) {
    publication.prepared = false;
    publication.failure.push_back(std::move(target).error());
    return publication;
  }
  // The bindings name the parts of a local pair that was moved out of the expected, so both can be
  // moved on into the artifact.
  auto [opened, path_text] = *std::move(target);
  publication.artifacts.push_back(PreparedArtifact{
      std::move(path_text), std::make_shared<const std::string>(std::move(bytes)),
      std::move(opened), ArtifactSlot::Path, std::move(chunk_ends)});
  return publication;
}

// The decoder is constructed from the readers, so they are declared first; statics are destroyed
// in reverse order, which lets the readers outlive it. Both are built on the first call, and later
// calls return the same decoder.
const SourceDecoder& engine_source_decoder() {
  static const EngineFormatReaders readers;
  static const RunSourceDecoder decoder(readers);
  return decoder;
}

std::shared_ptr<const PublicTable> empty_run_report_table() {
  std::vector<NamedPublicColumn> columns;
  for (const char* name : kRunReportColumns) columns.emplace_back(name, PublicColumn::str(Text{}));
  auto table = new_public_table(std::move(columns));
  // The column names are constants, so a failure here could not come from an entry's input. That
  // is why it is a check and not a diagnostic.
  QUELT_CHECK(table.has_value(), "every run report has the run report columns");
  return std::make_shared<const PublicTable>(*std::move(table));
}

// The first declaration whose name matches decides the type, and the search stops there. A column
// without a declaration, or whose declared type maps to no ColumnType, stays Str. Order and length
// follow the contract's output columns, not the order of the declarations.
std::vector<PublicColumnDescription> output_column_descriptions(const PreparedEntry& entry) {
  std::vector<PublicColumnDescription> descriptions;
  const auto& declared = entry.specification->specification.columns;
  for (const std::string& name : entry.contract.output_columns) {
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
  // Set before anything can fail, so the early returns below hand out a report table too.
  report.report_table = empty_run_report_table();
  DatasetRunOptions options;
  options.observer = settings.observer;
  options.stop_check = settings.stop_check;
  auto run = run_prepared_entry(entry, decoder, functions, options);
  if (!run) {
    // Binding is the one step for which run_prepared_entry returns an error; failures of the run
    // itself arrive in the state and are left to explain_state.
    report.diagnostics.push_back(
        new_failure_diagnostic(FailureStep::Bind, FailureCode::ExecutionBoundary));
    return report;
  }
  explain_state(run->state, entry, report);
  // The std::get calls and the dereference below depend on this return: past it the state has to
  // be Finished, with an ExecutionResult whose outcome holds a value.
  if (report.interrupted || !report.diagnostics.empty()) return report;
  auto& finished = std::get<dataset_run_state::Finished>(run->state);
  DerivedOutput& output = *std::get<ExecutionResult>(finished.result).outcome;
  std::vector<PublicColumnDescription> descriptions = output_column_descriptions(entry);
  // The frame takes the whole output by move, so this path ends here, with no public table and no
  // publication.
  if (settings.keep_frame) {
    report.frame = std::make_shared<const KeptOutputFrame>(
        KeptOutputFrame{std::move(output), std::move(descriptions)});
    report.succeeded = true;
    return report;
  }
  std::vector<std::uint64_t> positions(output.columns.size());
  for (std::size_t column = 0; column < positions.size(); ++column) positions[column] = column;
  // Uses output.columns, so it has to run before those columns are moved into the written table
  // further down.
  auto columns = fill_table_columns(FrameCells{output.columns, output.rows},
                                    std::move(descriptions), positions, 0, output.rows);
  if (!columns) {
    report.output_diagnostics.push_back(
        new_failure_diagnostic(FailureStep::Output, FailureCode::OutputProjection));
    return report;
  }
  auto table = new_public_table(*std::move(columns));
  if (!table) {
    // A limit error brings the resource, the limit and the amount required, and these go into the
    // diagnostic; other table errors have no such numbers and become the projection refusal.
    const auto* limit = std::get_if<table_error_code::Limit>(&table.error());
    report.output_diagnostics.push_back(
        limit != nullptr
            ? new_limit_failure_diagnostic(FailureStep::Output, FailureCode::TableLimit,
                                           limit->resource, limit->limit, limit->required, {})
            : new_failure_diagnostic(FailureStep::Output, FailureCode::OutputProjection));
    return report;
  }
  report.output = std::make_shared<const PublicTable>(*std::move(table));
  // Set before the output file is prepared: a refused file is recorded in the publication and
  // leaves the run itself succeeded.
  report.succeeded = true;
  OutputTable written;
  // Computed afresh, because the first list of descriptions was moved into fill_table_columns.
  for (const PublicColumnDescription& column : output_column_descriptions(entry)) {
    written.columns.push_back(OutputColumn{column.name, column.type});
  }
  // The last use of the columns, which is why they can be moved instead of copied.
  written.buffers = std::move(output.columns);
  written.rows = output.rows;
  report.publication = std::make_shared<const RunPublication>(
      prepare_run_publication(entry, written));
  return report;
}

}  // namespace quelt

/*
 * Turns a finished run's table into its output file and handed-out table, and keeps the run's
 * report in step with both. A report is started from a document and its tables, then
 * complete_run_outcome drives the rest: it resolves the declaration, selects columns, writes CSV
 * or Parquet bytes, and adds the artifact and output table to the report. Entries go into the JSON
 * document while their row blocks and content providers go into the lists beside it, so the two
 * must be changed together. A refusal while writing passes through fail_run_outcome, which
 * rewrites the report as a failure. Large tables are handed out through a second thread that reads
 * the same table as the file writer. The report writer's entry comes last, once the diagnostics
 * and the file's digest are settled.
 */
#include "adapters/run_outcome/outcome_report.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "adapters/csv_artifact/csv_artifact.h"
#include "adapters/parquet_artifact/parquet_artifact.h"
#include "adapters/run_outcome/run_report_writer.h"
#include "adapters/table_rows/public_output.h"
#include "core/column_table/columns.h"
#include "core/diagnostic/diagnostic_json.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/stop_poll/stop_poll.h"

namespace quelt::json_wire {
namespace {

constexpr char kOutputPathSpec[] = "output.path";
constexpr char kOutputDecimalsSpec[] = "output.decimals";

JsonValue json_text(std::string_view text) { return JsonValue::string(std::string(text)); }

JsonValue json_count(std::uint64_t count) { return JsonValue::number(Number::from_uint(count)); }

// Builds the entry for both kinds of column list; `type_of` hides how each one stores its type.
// "columns" and "type" are parallel arrays, so element i of each describes the same column. Keys
// are inserted in byte order, the order the document keeps, and "rows" stays null to reserve the
// place where the row block is spliced in.
template <class Columns, class TypeOf>
JsonObject table_entry_of(const Columns& columns, const TypeOf& type_of, std::string_view label,
                          std::string_view stage, std::string_view name) {
  JsonArray names;
  JsonArray types;
  names.reserve(columns.size());
  types.reserve(columns.size());
  for (const auto& column : columns) {
    names.push_back(json_text(column.name));
    types.push_back(json_text(column_type_word(type_of(column))));
  }
  JsonObject entry;
  entry.insert("columns", JsonValue::array(std::move(names)));
  entry.insert("name", json_text(name));
  entry.insert("rows", JsonValue::null());
  entry.insert("specification", json_text(label));
  entry.insert("stage", json_text(stage));
  entry.insert("type", JsonValue::array(std::move(types)));
  return entry;
}

// The tests run from the outside in, so front() is never called on an empty array and a document
// of any shape can be asked about.
bool has_first_node(const JsonValue& document) {
  if (!document.is_object()) return false;
  const JsonValue* nodes = document.as_object().find("nodes");
  return nodes != nullptr && nodes->is_array() && !nodes->as_array().empty() &&
         nodes->as_array().front().is_object();
}

// "outcome" in the document and in its first node.
void mark_run_outcome(JsonValue& document, std::string_view word) {
  // A missing node is a broken invariant here, not a refusal: start_run_outcome has already turned
  // away documents without one. One document can be marked twice, first "success" and then
  // "failure", when a late step of the output refuses.
  if (!has_first_node(document)) internal_error("a run outcome document has a first node");
  JsonObject& object = document.as_object();
  object.insert("outcome", json_text(word));
  object.find("nodes")->as_array().front().as_object().insert("outcome", json_text(word));
}

OutputFailure output_limit_at(LimitExceeded limit, std::vector<std::string> spec_paths) {
  return OutputLimit{std::move(limit), std::move(spec_paths)};
}

OutputFailure csv_output_failure(const CsvArtifactError& error) {
  if (const auto* limit = std::get_if<CsvLimit>(&error)) {
    // A CSV limit names the part of the declaration that ran into it: the decimals setting when
    // the writer says so, otherwise the path.
    return output_limit_at(limit->limit, {limit->at_decimals ? kOutputDecimalsSpec : kOutputPathSpec});
  }
  return OutputProjection{};
}

OutputFailure parquet_output_failure(const ParquetArtifactError& error) {
  if (const auto* limit = std::get_if<LimitExceeded>(&error)) {
    return output_limit_at(*limit, {kOutputPathSpec});
  }
  return OutputProjection{};
}

// The handed-out table's refusal: a budget at the output path, anything
// else a projection.
OutputFailure public_output_failure(const TableRowsError& error) {
  if (const auto* limit = std::get_if<LimitExceeded>(&error)) {
    return output_limit_at(*limit, {kOutputPathSpec});
  }
  return OutputProjection{};
}

std::expected<void, OutputFailure> check_budgets_at(std::uint64_t columns, std::uint64_t rows,
                                                    std::vector<std::string> spec_paths) {
  // The limit is present when the budgets are exceeded; an empty optional means the table fits.
  // The caller chooses the paths to blame, and an empty list blames none.
  if (std::optional<LimitExceeded> limit = check_table_budgets(columns, rows)) {
    return std::unexpected(output_limit_at(std::move(*limit), std::move(spec_paths)));
  }
  return {};
}

// The file's bytes and the ends of the writer's chunks.
struct WrittenOutput {
  std::string bytes;
  std::vector<std::uint64_t> chunk_ends;
};

std::expected<WrittenOutput, OutputFailure> write_csv_output(
    const RunOutputState& run, const OutputTable& table, std::span<const std::uint64_t> selection,
    std::span<const RowRange> ranges) {
  // The run's decimals setting goes to this writer alone; the Parquet writer takes no such
  // argument.
  std::expected<CsvArtifact, CsvArtifactError> written =
      write_csv_artifact(table, selection, run.declaration.decimals, ranges);
  if (!written) return std::unexpected(csv_output_failure(written.error()));
  return WrittenOutput{std::move(written->bytes), std::move(written->chunk_ends)};
}

std::expected<WrittenOutput, OutputFailure> write_parquet_output(
    const OutputTable& table, std::span<const std::uint64_t> selection,
    std::span<const RowRange> ranges) {
  std::expected<ParquetArtifact, ParquetArtifactError> written =
      write_parquet_artifact(table, selection, ranges);
  if (!written) return std::unexpected(parquet_output_failure(written.error()));
  return WrittenOutput{std::move(written->bytes), std::move(written->chunk_ends)};
}

JsonObject artifact_entry_json(const RunOutputState& run, const OutputTable& table,
                               std::span<const std::uint64_t> selection, std::string_view profile,
                               std::uint64_t byte_length) {
  // "columns" comes from the declared names and "type" from the selected positions. They line up
  // because select_output_columns gives one position per declared name, in the declared order.
  JsonArray declared;
  for (const std::string& name : run.declaration.output_columns) declared.push_back(json_text(name));
  JsonArray types;
  for (const std::uint64_t position : selection) {
    types.push_back(json_text(column_type_word(table.columns[position].type)));
  }
  JsonObject entry;
  entry.insert("byte_length", json_count(byte_length));
  entry.insert("columns", JsonValue::array(std::move(declared)));
  // "content" and "records" are left null as reserved places; the content appended under the same
  // "name" supplies their texts when the report is written.
  entry.insert("content", JsonValue::null());
  entry.insert("name", json_text(output_file_stem(run.declaration.output_path)));
  entry.insert("profile", json_text(profile));
  entry.insert("records", JsonValue::null());
  entry.insert("row_count", json_count(table.rows));
  entry.insert("type", JsonValue::array(std::move(types)));
  return entry;
}

using HandedOutput = std::variant<std::monostate, PublicTable, std::vector<std::string>>;

// The handed-out table of a large output, built on a thread of its own while
// the calling thread writes the file's bytes from the same (unchanging)
// table; a small output, or one whose thread cannot be started, builds it
// on the calling thread when it is taken. The building thread asks a stop
// of its own, which the calling thread sets when it stops waiting for the
// table: when its host asks to stop while it waits, and when the table is
// not taken.
class PublicTableAhead {
 public:
  // Outputs of fewer rows build on the calling thread.
  static constexpr std::uint64_t kAheadRows = 65'536;

  PublicTableAhead(const OutputTable& table, std::span<const std::uint64_t> selection,
                   std::uint64_t chunk_size)
      : table_(table), selection_(selection), chunk_size_(chunk_size) {
    // A table of 65,535 rows starts no thread and is built in take(); one of 65,536 rows is built
    // ahead.
    if (table.rows < kAheadRows) return;
    try {
      thread_ = std::thread([this] { build(); });
    } catch (const std::system_error&) {
      // No thread: the table is built when it is taken.
    }
  }
  ~PublicTableAhead() {
    if (!thread_.joinable()) return;
    // The stop is set before the join, so that an early return from the file writer does not wait
    // for a full build whose result nobody takes. Relaxed order is enough: the flag carries no
    // other data, and the join itself orders the thread's writes.
    poll_.stop.store(true, std::memory_order_relaxed);
    thread_.join();
  }
  // The building thread holds `this`, so the object must stay where it was made.
  PublicTableAhead(const PublicTableAhead&) = delete;
  PublicTableAhead& operator=(const PublicTableAhead&) = delete;

  // Gives the table once, since the result is moved out. An unjoinable thread means none was
  // started, and the build happens here. Otherwise it waits for the thread, and after the join the
  // destructor has nothing left to do.
  std::expected<PublicTable, TableRowsError> take() {
    if (!thread_.joinable()) return output_public_table(table_, selection_, chunk_size_);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!done_) {
        // Waking every 10 ms lets the calling thread notice its own host's stop, which the
        // building thread does not ask about. A stop does not end the wait: it is passed on, and
        // the loop goes on until the build reports done, because the thread must still be joined.
        if (done_changed_.wait_for(lock, std::chrono::milliseconds(10)) == std::cv_status::timeout &&
            stop_polled()) {
          poll_.stop.store(true, std::memory_order_relaxed);
        }
      }
    }
    thread_.join();
    // An exception from the build continues on the calling thread, as if the table had been built
    // there. Without one, `built_` has been filled, so reading it below is valid.
    if (failure_) std::rethrow_exception(failure_);
    return std::move(*built_);
  }

 private:
  struct FlagPoll final : StopPoll {
    std::atomic<bool> stop{false};
    bool stop_requested() override { return stop.load(std::memory_order_relaxed); }
  };

  void build() {
    StopPollScope scope(&poll_);
    // An exception leaving a thread's function would end the process, so it is caught and kept for
    // take().
    try {
      built_.emplace(output_public_table(table_, selection_, chunk_size_));
    } catch (...) {
      failure_ = std::current_exception();
    }
    // Reached after a result and after an exception alike; otherwise take() would wait forever.
    // Setting `done_` under the mutex keeps the wake-up from falling between the waiter's test and
    // its wait.
    const std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    done_changed_.notify_one();
  }

  // The table and the selection are borrowed, not owned; both must outlive this object and stay
  // unchanged while the thread runs.
  const OutputTable& table_;
  std::span<const std::uint64_t> selection_;
  std::uint64_t chunk_size_;
  FlagPoll poll_;
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  // Empty until a build returns; a refusal is a held value too, so empty is not the same as
  // refused. Written by the building thread and read after the join.
  std::optional<std::expected<PublicTable, TableRowsError>> built_;
  std::exception_ptr failure_;
  std::thread thread_;
};

// From selecting the declared columns to handing out the output table.
std::expected<HandedOutput, OutputFailure> write_declared_output(
    const RunOutputState& run, const std::shared_ptr<const OutputTable>& table,
    std::string_view label, ImmutableReport& report, bool streamed, CompletedRunOutput& file) {
  QUELT_ASSIGN_OR_RETURN(std::vector<std::uint64_t> selection,
                         select_output_columns(run.declaration.output_columns, *table));
  const std::optional<std::string_view> profile = output_format_from_path(run.declaration.output_path);
  if (!profile) return std::unexpected(OutputProjection{});
  // Any profile other than "csv" takes the Parquet branches below, so a further output format
  // needs its own case at each of them.
  const bool csv = *profile == "csv";
  const std::vector<RowRange> ranges = table_row_ranges(table->rows, run.chunk_size);
  std::optional<PublicTableAhead> public_ahead;
  // Declared after `selection`, so on every return it is destroyed first and joins its thread
  // while the selection it reads still exists. For the same reason `selection` must not be moved
  // from or changed below.
  if (!streamed) public_ahead.emplace(*table, selection, run.chunk_size);

  QUELT_ASSIGN_OR_RETURN(WrittenOutput written,
                         csv ? write_csv_output(run, *table, selection, ranges)
                             : write_parquet_output(*table, selection, ranges));
  const std::uint64_t byte_length = written.bytes.size();
  // A file of exactly the limit passes; one byte more is refused.
  if (byte_length > kOutputBytesLimit) {
    return std::unexpected(output_limit_at(
        LimitExceeded{kOutputBytesResource, kOutputBytesLimit, byte_length}, {kOutputPathSpec}));
  }
  auto bytes = std::make_shared<const std::string>(std::move(written.bytes));
  // The caller's result and the CSV provider share this one string. It is set before the remaining
  // checks, so a later refusal leaves it filled, and complete_run_outcome clears it.
  file.output_bytes = bytes;
  file.output_chunk_ends = std::move(written.chunk_ends);

  std::shared_ptr<const ArtifactContentProvider> provider;
  if (csv) {
    // The empty test comes first because back() needs at least one byte. A CSV text must end its
    // last line with a newline before a provider is made over it.
    if (bytes->empty() || bytes->back() != '\n' || !polled_utf8_lines(*bytes)) {
      return std::unexpected(OutputProjection{});
    }
    provider = csv_content_provider(std::move(bytes));
  } else {
    // The record lines are held to their budgets now, so that writing the
    // report later cannot fail on one.
    const std::uint64_t chunk_rows =
        run.chunk_size == 0 ? table->rows : std::min(run.chunk_size, table->rows);
    // The largest chunk stands for all of them. With 10 rows, a chunk size of 4 checks 4 rows,
    // while 0 (no chunking) or 50 checks all 10.
    QUELT_RETURN_IF_ERROR(check_budgets_at(selection.size(), chunk_rows, {kOutputPathSpec}));
    provider = parquet_content_provider(table, selection, run.chunk_size);
  }

  JsonObject artifact = artifact_entry_json(run, *table, selection, *profile, byte_length);
  // The name is copied before the entry is moved into the document. The content is matched to its
  // entry by this name, so the two must be equal.
  std::string artifact_name = artifact.find("name")->as_string();
  JsonArray artifacts;
  artifacts.push_back(JsonValue::object(std::move(artifact)));
  report.json.document.as_object().insert("artifacts", JsonValue::array(std::move(artifacts)));
  append_outcome_artifact(report, ArtifactContent{std::move(artifact_name), std::move(provider)});

  std::vector<std::uint64_t> chunk_lengths;
  chunk_lengths.reserve(ranges.size());
  for (const RowRange& range : ranges) {
    // Counts all of the table's columns, not the selected ones, because the report's "output"
    // table lists them all. No declared setting is blamed, so the paths are empty.
    QUELT_RETURN_IF_ERROR(check_budgets_at(table->columns.size(), range.end - range.start, {}));
    // The renderer gets lengths rather than positions: ranges 0 to 4, 4 to 8 and 8 to 10 become 4,
    // 4, 2.
    chunk_lengths.push_back(range.end - range.start);
  }
  TableRecord output_record{table_entry_json(table->columns, label, "derived", "output"),
                            output_rows_renderer(table, std::move(chunk_lengths))};
  if (!append_outcome_table(report, std::move(output_record))) {
    return std::unexpected(OutputProjection{});
  }

  // Marked before the handed-out table is settled; if that is refused below, the caller's
  // fail_run_outcome overwrites the word with "failure".
  mark_run_outcome(report.json.document, "success");

  // A streamed output gets no table here: its table is checked and the names from that check are
  // handed out. No building thread was started for it either.
  if (streamed) {
    std::expected<std::vector<std::string>, TableRowsError> names =
        check_output_public_table(*table, selection, run.chunk_size);
    if (!names) return std::unexpected(public_output_failure(names.error()));
    return HandedOutput(std::move(*names));
  }
  // `public_ahead` holds a value here, since the streamed case has returned above.
  std::expected<PublicTable, TableRowsError> public_table = public_ahead->take();
  if (!public_table) return std::unexpected(public_output_failure(public_table.error()));
  return HandedOutput(std::move(*public_table));
}

std::vector<Diagnostic> internal_failure_result() {
  return {new_failure_diagnostic(FailureStep::Report, FailureCode::Internal)};
}

}  // namespace

// Refuses a document without a first node before moving anything into the report, which is what
// later lets mark_run_outcome rely on that node. Entries and row blocks are filled in one pass, so
// element i of "tables" belongs to row block i. An empty list of tables gives an empty array.
std::expected<ImmutableReport, OutcomeShapeRefusal> start_run_outcome(
    JsonValue document, std::vector<TableRecord> tables) {
  if (!has_first_node(document)) return std::unexpected(OutcomeShapeRefusal{});
  ImmutableReport report;
  JsonArray entries;
  entries.reserve(tables.size());
  report.row_blocks.reserve(tables.size());
  for (TableRecord& table : tables) {
    entries.push_back(JsonValue::object(std::move(table.entry)));
    report.row_blocks.push_back(std::move(table.block));
  }
  document.as_object().insert("tables", JsonValue::array(std::move(entries)));
  report.json.document = std::move(document);
  return report;
}

std::expected<void, OutcomeShapeRefusal> append_outcome_table(ImmutableReport& report,
                                                              TableRecord table) {
  JsonValue& document = report.json.document;
  JsonValue* tables = document.is_object() ? document.as_object().find("tables") : nullptr;
  // Tested before either list is touched, so a refusal leaves the report as it was. The entry and
  // its block are then added together, which keeps their positions matched.
  if (tables == nullptr || !tables->is_array()) return std::unexpected(OutcomeShapeRefusal{});
  tables->as_array().push_back(JsonValue::object(std::move(table.entry)));
  report.row_blocks.push_back(std::move(table.block));
  return {};
}

void append_outcome_artifact(ImmutableReport& report, ArtifactContent content) {
  report.artifact_contents.push_back(std::move(content));
}

JsonObject table_entry_json(std::span<const OutputColumn> columns, std::string_view label,
                            std::string_view stage, std::string_view name) {
  // Output columns already carry a ColumnType, so it is passed on unchanged.
  return table_entry_of(
      columns, [](const OutputColumn& column) { return column.type; }, label, stage, name);
}

JsonObject table_entry_json(std::span<const ColumnField> columns, std::string_view label,
                            std::string_view stage, std::string_view name) {
  // Column kinds and declared column types share their codes.
  return table_entry_of(
      columns, [](const ColumnField& field) { return static_cast<ColumnType>(field.kind); },
      label, stage, name);
}

// Gives positions in the declared order, not the table's: for columns a, b, c the names c, a give
// 2, 0. A name declared twice gives its position twice, and the first column wins if the table
// repeats a name. One unknown name refuses the whole selection.
std::expected<std::vector<std::uint64_t>, OutputFailure> select_output_columns(
    std::span<const std::string> names, const OutputTable& table) {
  std::vector<std::uint64_t> selection;
  selection.reserve(names.size());
  for (const std::string& name : names) {
    const auto found = std::find_if(table.columns.begin(), table.columns.end(),
                                    [&](const OutputColumn& column) { return column.name == name; });
    if (found == table.columns.end()) return std::unexpected(OutputProjection{});
    selection.push_back(static_cast<std::uint64_t>(found - table.columns.begin()));
  }
  return selection;
}

ImmutableReport fail_run_outcome(ImmutableReport report, const OutputFailure& failure) {
  Diagnostic diagnostic = std::visit(
      [](const auto& found) -> Diagnostic {
        using Found = std::decay_t<decltype(found)>;
        if constexpr (std::is_same_v<Found, OutputLimit>) {
          return new_limit_failure_diagnostic(FailureStep::Output, FailureCode::OutputLimit,
                                              found.limit.resource, found.limit.limit,
                                              found.limit.actual, found.spec_paths);
        } else {
          return new_failure_diagnostic(FailureStep::Output, FailureCode::OutputProjection);
        }
      },
      failure);
  // The new diagnostic goes after those the report already had, so an earlier one stays at the
  // front, where complete_run_outcome looks up the catalogue entry. The list goes back through
  // replace_report_diagnostics because the document mirrors it.
  std::vector<Diagnostic> diagnostics = report.json.diagnostics;
  diagnostics.push_back(std::move(diagnostic));
  replace_report_diagnostics(report.json, std::move(diagnostics));
  mark_run_outcome(report.json.document, "failure");
  // The "tables" entries and their row blocks are left alone, including an output table appended
  // before the refusal, so their positions still match.
  report.json.document.as_object().insert("artifacts", JsonValue::array());
  // Nothing can be spliced into an empty "artifacts"; the written bytes are
  // let go with their providers.
  report.artifact_contents.clear();
  return report;
}

std::expected<CompletedRunOutput, std::vector<Diagnostic>> complete_run_outcome(
    const RunOutputState& run, std::shared_ptr<const OutputTable> output_table,
    std::string_view label, ImmutableReport report, bool streamed,
    const RunReportWriter& report_writer) {
  // Starts as monostate, which means nothing was handed out; it stays so without an output table
  // and after a refusal.
  HandedOutput output;
  CompletedRunOutput completed;
  if (output_table != nullptr) {
    const std::vector<quelt::OutputFailure> declaration_failures =
        resolve_output_declaration(run.declaration);
    if (!declaration_failures.empty()) {
      std::vector<Diagnostic> diagnostics;
      diagnostics.reserve(declaration_failures.size());
      for (const quelt::OutputFailure& failure : declaration_failures) {
        diagnostics.push_back(build_output_diagnostic(failure));
      }
      replace_report_diagnostics(report.json, std::move(diagnostics));
    } else {
      std::expected<HandedOutput, OutputFailure> handed =
          write_declared_output(run, output_table, label, report, streamed, completed);
      if (handed) {
        output = std::move(*handed);
      } else {
        // The bytes may have been set before a later step refused. Clearing them keeps a failed
        // output from gaining a digest below or being returned as a file.
        completed.output_bytes.reset();
        completed.output_chunk_ends.clear();
        report = fail_run_outcome(std::move(report), handed.error());
      }
    }
  }

  const bool handed_out = !std::holds_alternative<std::monostate>(output);
  std::optional<CatalogueEntry> first_entry;
  if (!handed_out) {
    // A run that hands out nothing must say why. With no table and no diagnostics there is no
    // reason to report, so the result is an internal failure. Having tested this, front() below
    // has an element to read.
    if (report.json.diagnostics.empty()) return std::unexpected(internal_failure_result());
    first_entry = diagnostic_catalogue_entry(report.json.diagnostics.front());
  }
  // The report records the digest of the output file as written, the bytes
  // the save publishes unchanged.
  std::optional<RunOutputFile> output_file;
  // No bytes means no output file, and then both the digest and the file record stay absent rather
  // than zero.
  if (completed.output_bytes != nullptr) {
    output_file = RunOutputFile{completed.output_bytes->size(), digest_bytes(*completed.output_bytes)};
  }
  completed.output_digest = output_file ? std::optional(output_file->digest) : std::nullopt;
  QUELT_ASSIGN_OR_RETURN(std::optional<JsonValue> report_entry,
                         report_writer.write_run_report_entry(report.json.document,
                                                              report.json.diagnostics, first_entry,
                                                              output_table.get(), output_file));
  if (report_entry) {
    JsonValue* artifacts = report.json.document.is_object()
                               ? report.json.document.as_object().find("artifacts")
                               : nullptr;
    // Without an output table, "artifacts" is whatever the caller's document held, so it may be
    // missing or not an array.
    if (artifacts == nullptr || !artifacts->is_array()) {
      return std::unexpected(internal_failure_result());
    }
    JsonArray& elements = artifacts->as_array();
    // Putting the run's entry first shifts the output's artifact along, which does no harm:
    // contents are found by name, not by position.
    elements.insert(elements.begin(), std::move(*report_entry));
  }

  // The result carries at most kRunResultDiagnostics, taken from the front, while the report keeps
  // the full list. The minimum stops the copy from running past a shorter list, and the copy must
  // come before the report is moved away.
  const std::size_t kept = std::min(report.json.diagnostics.size(), kRunResultDiagnostics);
  completed.diagnostics.assign(report.json.diagnostics.begin(),
                               report.json.diagnostics.begin() + static_cast<std::ptrdiff_t>(kept));
  completed.report = std::move(report);
  completed.output = std::move(output);
  return completed;
}

}  // namespace quelt::json_wire

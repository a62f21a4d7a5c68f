/*
 * Prepares a run's plan at once but carries the run out later, either for a stream reader in
 * batches or for an accessor in full. The state variant decides what each caller may do: a first
 * read moves it from Unread through Taken to Open, and the last read to Ended, while an accessor
 * goes from Unread straight to Ended. Code that changes the state of a shared run holds a
 * StreamGuard, whose destructor publishes the status byte and frees the lock. Before risky work
 * the state is set to Cancelled, so a path that leaves early without storing another state leaves
 * a cancelled run behind. The C callbacks at the end wrap one BatchReader and turn its failures
 * into error codes.
 */
#include "facade/runs/streamed_run.h"

#include <cerrno>
#include <limits>
#include <utility>

#include "adapters/arrow_bridge/arrow_c_abi.h"
#include "adapters/output_table/output_table.h"
#include "application/file_entry/preparation/file_entry.h"
#include "application/file_entry/report/entry_report.h"
#include "application/file_entry/report/declared_schema.h"
#include "application/measurements/run_record_finish.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/internal_error.h"
#include "core/overloaded.h"
#include "facade/observers/owner_observer.h"
#include "facade/observers/progress.h"
#include "facade/runs/run_graph.h"

namespace quelt {
namespace {

// Must stay a power of two, because cut_batch rounds down to a multiple of it with a bit mask.
constexpr std::uint64_t kBatchRowCap = 65'536;

RefusedOperation read_of(const StreamedRun& run) {
  return RefusedOperation{RefusalVerb::Read, run.name};
}

Failure stream_failure(const StreamedRun& run, const char* code) {
  return failure_from_kind(read_of(run), failure_kind::Stream{code});
}

// Dereferences the progress, so callers test the pointer first.
Failure progress_failure(const StreamedRun& run) {
  return failure_from_diagnostic(
      read_of(run), progress_failure_diagnostic(*run.progress, FailureStep::Build));
}

// Taken reads as Open, since a reader already owns the run. Ended and Failed both read as Settled,
// so the byte alone does not tell success from failure.
StreamStatus status_of(const StreamState& state) {
  return std::visit(Overloaded{
                        [](const stream_state::Unread&) { return StreamStatus::Unread; },
                        [](const stream_state::Taken&) { return StreamStatus::Open; },
                        [](const stream_state::Open&) { return StreamStatus::Open; },
                        [](const stream_state::Ended&) { return StreamStatus::Settled; },
                        [](const stream_state::Failed&) { return StreamStatus::Settled; },
                        [](const stream_state::Cancelled&) { return StreamStatus::Cancelled; },
                    },
                    state);
}

// A reader dropped while streaming closes what it left.
void apply_close(StreamedRun& run) {
  // The caller holds the lock. A progress failure is weighed first, then whether the last rows
  // were already cut: a reader dropped after the final batch, but before it read the end, still
  // leaves an Ended run. With rows left over, the run is cancelled and its outcome is lost.
  if (auto* open = std::get_if<stream_state::Open>(&run.state)) {
    if (run.progress && run.progress->failed.load()) {
      run.state = stream_state::Failed{progress_failure(run)};
    } else if (open->producer.done) {
      // The new state is built from the open outcome before the assignment destroys the old one.
      run.state = stream_state::Ended{std::move(open->outcome), true};
    } else {
      run.state = stream_state::Cancelled{};
    }
  } else if (std::holds_alternative<stream_state::Taken>(run.state)) {
    run.state = stream_state::Cancelled{};
  }
}

// Takes the lock in one try and never waits. A close left by a reader that met the lock held is
// applied here, before the guard is handed out, so callers see the state after that close.
std::expected<StreamGuard, Failure> lock_run(const std::shared_ptr<StreamedRun>& run) {
  bool expected = false;
  if (!run->locked.compare_exchange_strong(expected, true)) {
    return std::unexpected(stream_failure(*run, "busy"));
  }
  // The guard comes before the pending close, so the lock is released even if closing throws.
  StreamGuard guard(run);
  if (run->close_pending.exchange(false)) apply_close(*run);
  return guard;
}

// Only a run that calls project functions is tied to the thread that created it; other runs may be
// carried out on any thread.
bool thread_refused(const StreamedRun& run) {
  return run.calls_project_functions && std::this_thread::get_id() != run.creator;
}

Failure issues_failure(const StreamedRun& run, const RunOutcome& outcome) {
  return failure_with_issues(read_of(run), outcome.issues);
}

struct CutEnd {};
using CutBatch = std::variant<CutEnd, TableError, ArrowRecordBatch>;

// Cuts the next rows and moves the cursor on. A batch ends at the batch size, the last row or the
// next multiple of 65,536, whichever comes first. With 200,000 rows, a batch size of 10,000 and a
// start of 60,000, the boundary is 65,536, so this batch has 5,536 rows and the next one runs from
// 65,536 to 75,536.
CutBatch cut_batch(BatchProducer& producer) {
  if (producer.done) return CutEnd{};
  const KeptOutputFrame& frame = *producer.frame;
  const OutputTable& table = *frame.table;
  const std::uint64_t rows = table.rows;
  const std::uint64_t start = producer.next_row;
  const std::uint64_t boundary = (start & ~(kBatchRowCap - 1)) + kBatchRowCap;
  const std::uint64_t end = std::min({start + producer.batch_size, rows, boundary});
  std::vector<std::uint64_t> positions(frame.columns.size());
  for (std::size_t column = 0; column < positions.size(); ++column) positions[column] = column;
  // done is set together with the last rows, not after them; the call that follows then answers
  // CutEnd without touching the frame.
  producer.next_row = end;
  producer.done = end >= rows;
  auto columns = fill_table_columns(FrameCells{table.buffers, table.rows},
                                    frame.columns, positions, start, end);
  if (!columns) return table_error(table_error_code::Internal{});
  auto batch_table = new_public_table(*std::move(columns));
  if (!batch_table) return table_error(batch_table.error());
  // The batch borrows the batch table's buffers and holds it.
  std::vector<ArrowRecordBatch> batches = held_arrow_view_batches(*batch_table);
  if (batches.empty()) {
    producer.done = true;
    return table_error(table_error_code::Internal{});
  }
  return std::move(batches.front());
}

// Finished and Draining are answered from the reader alone, without the run's lock. The other
// phases take the lock, claim the run on the first read, carry it out if it is still Taken, and
// then cut one batch.
std::expected<std::optional<ArrowRecordBatch>, Failure> read_next_batch(BatchReader& reader) {
  using Answer = std::expected<std::optional<ArrowRecordBatch>, Failure>;
  if (reader.phase == ReaderPhase::Finished) {
    if (reader.failure) return std::unexpected(*reader.failure);
    return std::nullopt;
  }
  if (reader.phase == ReaderPhase::Draining) {
    if (reader.cursor < reader.stored.size()) return reader.stored[reader.cursor++];
    reader.stored.clear();
    reader.phase = ReaderPhase::Finished;
    return std::nullopt;
  }
  const std::shared_ptr<StreamedRun>& shared = reader.run();
  auto guard = lock_run(shared);
  // A busy lock does not finish the reader: its phase is unchanged, so the same read can be tried
  // again.
  if (!guard) return std::unexpected(std::move(guard).error());
  StreamedRun& run = *shared;
  // Ends the reader and keeps the failure for later reads. It leaves the run's state alone, so a
  // caller that wants a state other than the current one stores it first.
  const auto finish = [&reader](Failure failure) -> Answer {
    reader.phase = ReaderPhase::Finished;
    reader.failure = failure;
    return std::unexpected(std::move(failure));
  };

  if (reader.phase == ReaderPhase::FirstRead) {
    if (auto* unread = std::get_if<stream_state::Unread>(&run.state)) {
      // Refused before anything is claimed: the run stays Unread and the reader stays at its first
      // read, so the creating thread can still read it.
      if (thread_refused(run)) return std::unexpected(stream_failure(run, "host_thread"));
      run.state = stream_state::Taken{std::move(unread->run)};
      // From here on, dropping the reader closes the run.
      reader.phase = ReaderPhase::Streaming;
    } else if (auto* ended = std::get_if<stream_state::Ended>(&run.state);
               ended != nullptr && !ended->stream_read) {
      if (!ended->outcome.output_table) return finish(issues_failure(run, ended->outcome));
      // The whole table is already there, so the reader takes its batches and needs the run no
      // more. The state stays Ended with stream_read false, which lets another reader do the same.
      reader.stored = held_arrow_view_batches(*ended->outcome.output_table);
      reader.cursor = 0;
      reader.phase = ReaderPhase::Draining;
      if (reader.stored.empty()) {
        reader.phase = ReaderPhase::Finished;
        return std::nullopt;
      }
      return reader.stored[reader.cursor++];
    } else if (auto* failed = std::get_if<stream_state::Failed>(&run.state)) {
      return finish(failed->failure);
    } else if (std::holds_alternative<stream_state::Cancelled>(run.state)) {
      return finish(cancelled_failure(read_of(run)));
    } else {
      // Reached when another reader has claimed the run, or when an ended run's output already
      // went out through a stream.
      return finish(stream_failure(run, "stream_taken"));
    }
  }

  if (auto* taken = std::get_if<stream_state::Taken>(&run.state)) {
    if (thread_refused(run)) return std::unexpected(stream_failure(run, "host_thread"));
    DeferredRun deferred = std::move(taken->run);
    // Stands while the run is carried out. If that is cancelled or throws, the run is left
    // Cancelled rather than holding a moved-from DeferredRun.
    run.state = stream_state::Cancelled{};
    std::optional<CarriedRun> carried = carry_out_run(run, std::move(deferred), run.batch_row_limit);
    if (!carried) return finish(cancelled_failure(read_of(run)));
    if (!carried->producer) {
      if (run_succeeded(carried->outcome)) {
        // The output cannot be cut into batches: the failure names the
        // limit the output broke.
        Failure failure = stream_failure(run, "stream_batches");
        failure.diagnostics = carried->outcome.issues;
        failure.issues = std::make_shared<const PublicTable>(issues_table(failure.diagnostics));
        run.state = stream_state::Failed{failure};
        return finish(std::move(failure));
      }
      // The failure copies the issues before the outcome is moved into the state. Accessors can
      // still read the refused run, but a later reader gets "stream_taken".
      Failure failure = issues_failure(run, carried->outcome);
      run.state = stream_state::Ended{std::move(carried->outcome), true};
      return finish(std::move(failure));
    }
    run.state = stream_state::Open{std::move(carried->outcome), *std::move(carried->producer)};
  }

  // The open state is taken out while a batch is cut, and Cancelled stands in its place. Each exit
  // below stores the state it wants; the cancelled exit stores none because Cancelled is already
  // there.
  StreamState taken = std::exchange(run.state, stream_state::Cancelled{});
  auto* open = std::get_if<stream_state::Open>(&taken);
  if (open == nullptr) return finish(cancelled_failure(read_of(run)));
  if (run.progress && run.progress->failed.load()) {
    Failure failure = progress_failure(run);
    run.state = stream_state::Failed{failure};
    return finish(std::move(failure));
  }
  // Once the last rows are cut, a late cancellation is ignored and the stream ends normally.
  if (!open->producer.done && poll_cancellation(run.cancel)) {
    return finish(cancelled_failure(read_of(run)));
  }
  CutBatch cut = cut_batch(open->producer);
  if (std::holds_alternative<CutEnd>(cut)) {
    run.state = stream_state::Ended{std::move(open->outcome), true};
    reader.phase = ReaderPhase::Finished;
    return std::nullopt;
  }
  if (auto* error = std::get_if<TableError>(&cut)) {
    Failure failure = failure_from_kind(read_of(run), failure_kind::Table{*error});
    run.state = stream_state::Failed{failure};
    return finish(std::move(failure));
  }
  ArrowRecordBatch batch = std::get<ArrowRecordBatch>(std::move(cut));
  // Put back before the guard goes, because the guard computes the status byte from this state.
  // Sending progress after the release lets a callback use the run without being answered "busy".
  run.state = std::move(taken);
  guard = std::unexpected(Failure{});  // releases the lock before progress is sent
  reader.batch_count += 1;
  if (run.progress) {
    ProgressEvent event;
    event.name = run.path;
    event.phase = ProgressPhase::Output;
    event.kind = ProgressKind::Batch;
    event.number = reader.batch_count;
    event.rows = static_cast<std::uint64_t>(batch.length);
    send_progress_event(*run.progress, event);
  }
  return batch;
}

// Owned by the C stream through private_data. The error text lives here so that the pointer given
// to the consumer outlasts the callback.
struct StreamPrivate {
  std::unique_ptr<BatchReader> reader;
  std::string last_error;
};

// Exceptions must not cross the C interface, so they become EIO and a stored text.
int stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
  auto* data = static_cast<StreamPrivate*>(stream->private_data);
  try {
    export_arrow_schema(stream_schema(*data->reader), out);
    return 0;
  } catch (...) {
    data->last_error = "the stream's schema could not be exported";
    return EIO;
  }
}

int stream_get_next(ArrowArrayStream* stream, ArrowArray* out) {
  auto* data = static_cast<StreamPrivate*>(stream->private_data);
  auto next = next_stream_batch(*data->reader);
  if (!next) {
    data->last_error = next.error().message;
    return EIO;
  }
  try {
    // The end of a stream is told by success with an array whose release is null, as the Arrow C
    // stream interface has it.
    if (!*next) {
      *out = ArrowArray{};
      out->release = nullptr;
      return 0;
    }
    export_arrow_record_batch(**next, out);
    return 0;
  } catch (...) {
    data->last_error = "the batch could not be exported";
    return EIO;
  }
}

// The pointer holds until a later callback replaces the text or the stream is released. A
// successful call does not clear an older text.
const char* stream_get_last_error(ArrowArrayStream* stream) {
  auto* data = static_cast<StreamPrivate*>(stream->private_data);
  return data->last_error.empty() ? nullptr : data->last_error.c_str();
}

// Deleting the private data destroys the reader, which closes a run that is still streaming. The
// null release marks the stream as released and makes a second call do nothing.
void release_stream(ArrowArrayStream* stream) {
  if (stream->release == nullptr) return;
  delete static_cast<StreamPrivate*>(stream->private_data);
  stream->private_data = nullptr;
  stream->release = nullptr;
}

}  // namespace

// A moved-from guard holds no run and does nothing. The status is written before the lock is
// freed, so it cannot overwrite the status of the next holder.
StreamGuard::~StreamGuard() {
  if (!run_) return;
  run_->status.store(static_cast<std::uint8_t>(status_of(run_->state)));
  run_->locked.store(false);
}

// Leaves the record's state to the caller, which must hold the lock or be the only owner of the
// record. None means the token was cancelled before or during the run, and any outcome is then
// discarded.
std::optional<CarriedRun> carry_out_run(const StreamedRun& record, DeferredRun run,
                                        std::uint64_t batch_row_limit) {
  if (poll_cancellation(record.cancel)) return std::nullopt;
  RunOutcome outcome = execute_run_to_table(*run.host, *run.plan, nullptr, run.observer,
                                            record.cancel, batch_row_limit != 0);
  if (outcome.interrupted || poll_cancellation(record.cancel)) return std::nullopt;
  finish_source_run_record(run.observer->measurements(),
                           run_succeeded(outcome) ? BuildStatus::Accepted : BuildStatus::Refused);
  CarriedRun carried{std::move(outcome), std::nullopt};
  if (record.progress && record.progress->failed.load()) {
    append_outcome_diagnostics(
        carried.outcome,
        {progress_failure_diagnostic(*record.progress, FailureStep::Build)});
  }
  carried.outcome.name += record.name;
  const auto* report =
      std::get_if<std::shared_ptr<const EntryRunReport>>(&carried.outcome.result);
  // Batches need a non-zero limit, a report that succeeded and a kept frame; otherwise the
  // producer stays empty. The limit is capped: 1,000 stays 1,000, while the largest 64-bit value
  // becomes 65,536.
  if (batch_row_limit != 0 && report != nullptr && (*report)->succeeded && (*report)->frame) {
    carried.producer = BatchProducer{(*report)->frame, std::min(batch_row_limit, kBatchRowCap), 0,
                                     false};
  }
  return carried;
}

std::expected<std::shared_ptr<StreamedRun>, Failure> stream_specification(
    const SpecificationRequest& request) {
  const CancelToken cancel = request.cancel ? *request.cancel : new_cancellation_token();
  if (poll_cancellation(cancel)) {
    return std::unexpected(
        cancelled_failure(RefusedOperation{RefusalVerb::Read, request.specification_path}));
  }
  const std::shared_ptr<const CallHostContext>& host = request.host;
  const std::optional<PlanKey> key =
      plan_key_of_request(*host, request.specification_path, request.project_path);
  std::shared_ptr<PlansHolder> holder =
      request.plans ? request.plans : std::make_shared<PlansHolder>();
  { std::vector<StoredPlan> evicted = evict_other_plans(*holder, key); }
  auto record = std::make_shared<StreamedRun>();
  record->progress = new_operation_progress(host->progress_sink);
  auto observer = std::make_shared<OwnerObserver>(request.specification_path, record->progress);
  const PlanRequestPaths paths{request.specification_path, request.project_path};
  RunPlan plan = prepare_run_plan(host, *holder, paths, key, *observer);
  // Only a plan compiled by this call is stored; one that came from the holder is not stored
  // again.
  if (plan.compiled) store_run_plan(*host, *holder, paths, key, plan.plan);

  record->name = plan_domain(*plan.plan).value_or(request.specification_path);
  record->path = request.specification_path;
  record->cancel = cancel;
  record->creator = std::this_thread::get_id();
  // Without a host limit the largest value stands in, which carry_out_run later lowers to its cap.
  record->batch_row_limit = host->batch_rows.value_or(std::numeric_limits<std::uint64_t>::max());
  // The run goes on under this call's context, with its host port.
  DeferredRun deferred{host, plan.plan, std::move(observer)};
  if (const auto* prepared = std::get_if<plan_body::Prepared>(&plan.plan->body)) {
    record->declared_schema = declared_output_schema(*prepared->entry);
    record->calls_project_functions =
        host->host_port != nullptr && prepared->entry->has_project_functions();
    record->state = stream_state::Unread{std::move(deferred)};
  } else {
    // A plan that is not Prepared is carried out here with no batches, so the record is born Ended
    // and its outcome can be read at once.
    std::optional<CarriedRun> carried = carry_out_run(*record, std::move(deferred), 0);
    if (!carried) {
      return std::unexpected(
          cancelled_failure(RefusedOperation{RefusalVerb::Read, request.specification_path}));
    }
    record->state = stream_state::Ended{std::move(carried->outcome), false};
  }
  // No guard was used on the new record, so the status byte has to be written by hand before the
  // record is shared.
  record->status.store(static_cast<std::uint8_t>(status_of(record->state)));
  return record;
}

// The byte changes when a guard is released, so during a run carried out under the lock it still
// shows the earlier status.
StreamStatus stream_status(const StreamedRun& run) {
  return static_cast<StreamStatus>(run.status.load());
}

// An Unread run is carried out in full, and a run open in a reader is refused with "stream_open".
// On success the lock passes to the caller with the guard; on each failure the local guard frees
// it.
std::expected<StreamGuard, Failure> settle_run_for_reading(const std::shared_ptr<StreamedRun>& run) {
  if (stream_status(*run) == StreamStatus::Cancelled) {
    return std::unexpected(cancelled_failure(read_of(*run)));
  }
  auto guard = lock_run(run);
  if (!guard) return guard;
  if (auto* unread = std::get_if<stream_state::Unread>(&run->state)) {
    if (thread_refused(*run)) return std::unexpected(stream_failure(*run, "host_thread"));
    DeferredRun deferred = std::move(unread->run);
    run->state = stream_state::Cancelled{};
    std::optional<CarriedRun> carried = carry_out_run(*run, std::move(deferred), 0);
    if (!carried) return std::unexpected(cancelled_failure(read_of(*run)));
    run->state = stream_state::Ended{std::move(carried->outcome), false};
  }
  return std::visit(
      Overloaded{
          [&](stream_state::Ended&) -> std::expected<StreamGuard, Failure> {
            return std::move(guard);
          },
          [&](stream_state::Failed& failed) -> std::expected<StreamGuard, Failure> {
            return std::unexpected(failed.failure);
          },
          [&](stream_state::Cancelled&) -> std::expected<StreamGuard, Failure> {
            return std::unexpected(cancelled_failure(read_of(*run)));
          },
          [&](auto&) -> std::expected<StreamGuard, Failure> {
            return std::unexpected(stream_failure(*run, "stream_open"));
          },
      },
      run->state);
}

// The guard must come from settle_run_for_reading, and the reference is good only while that guard
// is held.
RunOutcome& ended_run_of_guard(const StreamGuard& guard) {
  auto* ended = std::get_if<stream_state::Ended>(&guard.run().state);
  QUELT_CHECK(ended != nullptr, "a settled guard holds an ended run");
  return ended->outcome;
}

// Only a Streaming reader has a claim to give up. If the lock is held, the close is left for the
// next lock_run; otherwise it is applied here and the pending mark is cleared.
BatchReader::~BatchReader() {
  if (phase != ReaderPhase::Streaming) return;
  bool expected = false;
  if (!run_->locked.compare_exchange_strong(expected, true)) {
    run_->close_pending.store(true);
    return;
  }
  StreamGuard guard(run_);
  run_->close_pending.store(false);
  apply_close(*run_);
}

// Opening claims nothing: the run is claimed by the first read, so a reader dropped unread leaves
// the run as it was.
std::unique_ptr<BatchReader> open_batch_reader(const std::shared_ptr<StreamedRun>& run) {
  return std::make_unique<BatchReader>(run);
}

// An exception finishes the reader with "stream_panic", which later reads repeat. The run's lock
// was already freed as the guard unwound.
std::expected<std::optional<ArrowRecordBatch>, Failure> next_stream_batch(BatchReader& reader) {
  try {
    return read_next_batch(reader);
  } catch (...) {
    reader.phase = ReaderPhase::Finished;
    reader.stored.clear();
    reader.failure = stream_failure(*reader.run(), "stream_panic");
    return std::unexpected(*reader.failure);
  }
}

ArrowSchemaFields stream_schema(const BatchReader& reader) {
  return reader.run()->declared_schema.value_or(ArrowSchemaFields{});
}

void export_arrow_c_stream(std::unique_ptr<BatchReader> reader, ArrowArrayStream* out) {
  auto data = std::make_unique<StreamPrivate>();
  data->reader = std::move(reader);
  *out = ArrowArrayStream{};
  out->get_schema = &stream_get_schema;
  out->get_next = &stream_get_next;
  out->get_last_error = &stream_get_last_error;
  out->release = &release_stream;
  out->private_data = data.release();
}

std::expected<bool, Failure> stream_run_output(const std::shared_ptr<StreamedRun>& run,
                                               ArrowArrayStream* out) {
  const StreamStatus status = stream_status(*run);
  // For a run already open in another reader this still exports a stream, and the first read of it
  // answers "stream_taken".
  if (status == StreamStatus::Unread || status == StreamStatus::Open) {
    export_arrow_c_stream(open_batch_reader(run), out);
    return true;
  }
  auto guard = settle_run_for_reading(run);
  if (!guard) return std::unexpected(std::move(guard).error());
  const RunOutcome& outcome = ended_run_of_guard(*guard);
  // A kept table is exported without a reader and without a change of state, so it can be asked
  // for again.
  if (outcome.output_table) {
    export_public_table_stream(*outcome.output_table, out);
    return true;
  }
  if (!run_succeeded(outcome)) return false;
  // The run succeeded but has no table to give, as after its output was streamed. The export
  // itself succeeds, and the first read answers the failure.
  export_arrow_c_stream(open_batch_reader(run), out);
  return true;
}

}  // namespace quelt

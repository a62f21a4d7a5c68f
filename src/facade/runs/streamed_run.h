// A streamed run: `spec_run` with `stream` set defers the run and carries
// it out only when its output stream is read (the output then goes out in
// record batches of at most 65,536 rows, cut from the run's frame as they
// are read) or when an accessor settles it (the run is then carried out in
// full). The record's state sits behind a try-only lock: it is never waited
// for, and a held lock answers the stream failure "busy", since the only
// way to meet it held is re-entrance on the one thread (a progress
// callback, or a finalizer releasing a stream).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "adapters/arrow_bridge/arrow_bridge.h"
#include "facade/texts/failures.h"
#include "facade/host/host_context.h"
#include "facade/runs/plans_holder.h"
#include "facade/runs/run_outcome.h"
#include "facade/runs/specification_request.h"

struct ArrowArrayStream;

namespace quelt {

struct KeptOutputFrame;
struct OperationProgress;

// Everything a deferred run needs.
struct DeferredRun {
  std::shared_ptr<const CallHostContext> host;
  std::shared_ptr<const CompiledPlan> plan;
  std::shared_ptr<OwnerObserver> observer;
};

// The rows of a finished run's frame still to be cut.
struct BatchProducer {
  std::shared_ptr<const KeptOutputFrame> frame;
  std::uint64_t batch_size = 0;
  std::uint64_t next_row = 0;
  bool done = false;
};

namespace stream_state {
struct Unread {
  DeferredRun run;
};
// A stream reader claimed the run; it has not been carried out yet.
struct Taken {
  DeferredRun run;
};
struct Open {
  RunOutcome outcome;
  BatchProducer producer;
};
struct Ended {
  RunOutcome outcome;
  // The output went out through a stream and is gone.
  bool stream_read = false;
};
struct Failed {
  Failure failure;
};
struct Cancelled {};
}  // namespace stream_state

using StreamState = std::variant<stream_state::Unread, stream_state::Taken, stream_state::Open,
                                 stream_state::Ended, stream_state::Failed,
                                 stream_state::Cancelled>;

// The status byte a caller reads without the lock.
enum class StreamStatus : std::uint8_t { Unread = 0, Open = 1, Settled = 2, Cancelled = 3 };

class StreamedRun {
 public:
  std::string name;
  std::string path;
  CancelToken cancel;
  std::thread::id creator;
  std::uint64_t batch_row_limit = 0;
  std::shared_ptr<OperationProgress> progress;
  std::optional<ArrowSchemaFields> declared_schema;
  bool calls_project_functions = false;

  std::atomic<bool> close_pending{false};
  std::atomic<std::uint8_t> status{0};
  std::atomic<bool> locked{false};
  StreamState state = stream_state::Cancelled{};
};

// The held lock of a streamed run; releasing it rewrites the status byte.
class StreamGuard {
 public:
  explicit StreamGuard(std::shared_ptr<StreamedRun> run) : run_(std::move(run)) {}
  StreamGuard(StreamGuard&& other) noexcept : run_(std::move(other.run_)) {}
  StreamGuard& operator=(StreamGuard&&) = delete;
  ~StreamGuard();

  StreamedRun& run() const { return *run_; }

 private:
  std::shared_ptr<StreamedRun> run_;
};

// Defers the run of the request; a refused plan is carried out at once.
std::expected<std::shared_ptr<StreamedRun>, Failure> stream_specification(
    const SpecificationRequest& request);

StreamStatus stream_status(const StreamedRun& run);

// Readies the run for an accessor: a held lock on an Ended run, or the
// failure that stands in its place.
std::expected<StreamGuard, Failure> settle_run_for_reading(const std::shared_ptr<StreamedRun>& run);
RunOutcome& ended_run_of_guard(const StreamGuard& guard);

enum class ReaderPhase : std::uint8_t { FirstRead, Streaming, Draining, Finished };

class BatchReader {
 public:
  explicit BatchReader(std::shared_ptr<StreamedRun> run) : run_(std::move(run)) {}
  BatchReader(const BatchReader&) = delete;
  BatchReader& operator=(const BatchReader&) = delete;
  // Dropped while streaming: the run is closed, or left close pending when
  // its lock is held.
  ~BatchReader();

  ReaderPhase phase = ReaderPhase::FirstRead;
  std::vector<ArrowRecordBatch> stored;
  std::size_t cursor = 0;
  std::uint64_t batch_count = 0;
  // The failure that finished the reader: every later read answers it
  // again, so that a reader never takes a cancelled or failed stream for one
  // that ended cleanly.
  std::optional<Failure> failure;

  const std::shared_ptr<StreamedRun>& run() const { return run_; }

 private:
  std::shared_ptr<StreamedRun> run_;
};

std::unique_ptr<BatchReader> open_batch_reader(const std::shared_ptr<StreamedRun>& run);
// The next batch, none at the end, or the failure.
std::expected<std::optional<ArrowRecordBatch>, Failure> next_stream_batch(BatchReader& reader);
// The declared schema, or an empty one; never carries the run out.
ArrowSchemaFields stream_schema(const BatchReader& reader);
// Moves the reader into an Arrow C stream, which owns it.
void export_arrow_c_stream(std::unique_ptr<BatchReader> reader, ArrowArrayStream* out);

// What `run_output` answers: a stream was exported into `out`, nothing
// (a failed run without output), or the failure.
std::expected<bool, Failure> stream_run_output(const std::shared_ptr<StreamedRun>& run,
                                               ArrowArrayStream* out);

// Carries out a deferred run with a batch row limit (0: the whole output
// table, no batches); none when cancelled.
struct CarriedRun {
  RunOutcome outcome;
  std::optional<BatchProducer> producer;
};
std::optional<CarriedRun> carry_out_run(const StreamedRun& record, DeferredRun run,
                                        std::uint64_t batch_row_limit);

}  // namespace quelt

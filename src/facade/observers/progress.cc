/*
 * Converts measurement events into the progress events a host sees, delivers them, and turns an
 * owner's finished record into timing rows and a table. progress_phase_of decides what is shown,
 * both for live events and for timing rows, so the two agree on the phases. Delivery state lives
 * in the shared OperationProgress: the first refusal stores a cause and raises the failed flag,
 * and progress_failure_diagnostic later reports that cause.
 */
#include "facade/observers/progress.h"

#include <array>

#include "adapters/public_table/public_table.h"
#include "core/diagnostic/diagnostic.h"
#include "core/overloaded.h"
#include "facade/texts/public_columns.h"

namespace quelt {

namespace {

// Indexed by the numeric value of ProgressPhase, so the order must follow the enumerators, and a
// new phase needs its name at the matching place.
constexpr std::array<std::string_view, 9> kProgressPhaseNames = {
    "preparation", "activation",   "input",  "admission",  "derivation",
    "output_keys", "verification", "output", "composition"};

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

// The cast comes before the multiplication, so the product is formed in 128 bits. In 64 bits it
// would wrap for seconds above roughly 18.4 billion.
unsigned __int128 total_nanos(std::uint64_t seconds, std::uint32_t nanos) {
  return static_cast<unsigned __int128>(seconds) * kNanosPerSecond + nanos;
}

}  // namespace

std::string_view progress_phase_name(ProgressPhase phase) {
  return kProgressPhaseNames[static_cast<std::size_t>(phase)];
}

std::optional<ProgressPhase> progress_phase_of(ApplicationPhase phase) {
  switch (phase) {
    case ApplicationPhase::ExecutionAdmission:
      return ProgressPhase::Admission;
    case ApplicationPhase::ExecutionDerivation:
      return ProgressPhase::Derivation;
    case ApplicationPhase::OutputKeys:
      return ProgressPhase::OutputKeys;
    case ApplicationPhase::Verification:
      return ProgressPhase::Verification;
    case ApplicationPhase::Preparation:
      return ProgressPhase::Preparation;
    case ApplicationPhase::Activation:
      return ProgressPhase::Activation;
    case ApplicationPhase::Input:
      return ProgressPhase::Input;
    case ApplicationPhase::OutputPreparation:
      return ProgressPhase::Output;
    case ApplicationPhase::Composition:
      return ProgressPhase::Composition;
    case ApplicationPhase::ExecutionFinished:
    case ApplicationPhase::BuildService:
    case ApplicationPhase::Execution:
    case ApplicationPhase::Finished:
      return std::nullopt;
  }
  // Reached only for a value that is no enumerator. The switch has no default, which lets a
  // compiler warn when a new phase is left out.
  return std::nullopt;
}

std::string_view progress_kind_name(ProgressKind kind) {
  switch (kind) {
    case ProgressKind::Start:
      return "start";
    case ProgressKind::End:
      return "end";
    case ProgressKind::Partition:
      return "partition";
    case ProgressKind::Batch:
      return "batch";
  }
  return "start";
}

// Stage events pass through the phase filter and may yield nothing. The generic last handler takes
// every kind of event not named before it, such as resource refusals and function calls: these are
// measured but not shown, and a newly added kind falls there silently.
std::optional<ProgressEvent> progress_form(std::string_view name, const MeasurementEvent& event) {
  const auto stage = [name](ApplicationPhase phase, ProgressKind kind,
                            std::optional<RunStatus> outcome) -> std::optional<ProgressEvent> {
    const std::optional<ProgressPhase> shown = progress_phase_of(phase);
    if (!shown) return std::nullopt;
    return ProgressEvent{std::nullopt, std::nullopt, std::string(name), kind, outcome, *shown};
  };
  return std::visit(
      Overloaded{
          [&](const measurement_event::StageEntered& entered) {
            return stage(entered.phase, ProgressKind::Start, std::nullopt);
          },
          [&](const measurement_event::StageCompleted& completed) {
            return stage(completed.phase, ProgressKind::End,
                         completed.failed ? RunStatus::Failed : RunStatus::Succeeded);
          },
          [&](const measurement_event::ProgressOnly& report) -> std::optional<ProgressEvent> {
            // A partition report carries no phase of its own, so it is shown under derivation,
            // with its number and row count and without an outcome.
            return ProgressEvent{report.number,           report.rows,  std::string(name),
                                 ProgressKind::Partition, std::nullopt, ProgressPhase::Derivation};
          },
          [](const auto&) -> std::optional<ProgressEvent> { return std::nullopt; },
      },
      event);
}

std::shared_ptr<OperationProgress> new_operation_progress(std::shared_ptr<ProgressSink> sink) {
  auto progress = std::make_shared<OperationProgress>();
  progress->sink = std::move(sink);
  return progress;
}

void send_progress_event(OperationProgress& progress, const ProgressEvent& event) {
  // A missing sink and an earlier refusal both end here quietly, so callers need not test for
  // either.
  if (progress.sink == nullptr || progress.failed.load()) return;
  auto delivered = progress.sink->deliver(event);
  if (delivered) return;
  {
    const std::lock_guard<std::mutex> hold(progress.cause_lock);
    // Two threads can both pass the flag test above before either is refused. The lock and the
    // emptiness test keep the first non-empty cause from being overwritten.
    if (progress.cause.empty()) progress.cause = std::move(delivered.error().cause);
  }
  // Raised after the cause is stored, so a reader that sees the flag set also finds the cause in
  // place.
  progress.failed.store(true);
}

Diagnostic progress_failure_diagnostic(OperationProgress& progress, FailureStep step) {
  Diagnostic diagnostic = new_failure_diagnostic(step, FailureCode::HostProgressFailure);
  const std::lock_guard<std::mutex> hold(progress.cause_lock);
  // The cause is read, not moved out, so the diagnostic can be built more than once. An empty
  // cause adds no field.
  if (!progress.cause.empty()) diagnostic.with("cause", JsonValue::string(progress.cause));
  return diagnostic;
}

double duration_milliseconds(MeasuredDuration duration) {
  // For 2 seconds and 500,000,000 nanoseconds this is (0.5 + 2) * 1000 = 2500. Changing the order
  // of the operations can change the rounding of the result.
  return (static_cast<double>(duration.nanos) / 1'000'000'000.0 +
          static_cast<double>(duration.seconds)) *
         1000.0;
}

OwnerTimings timing_rows_of_owner(std::string_view name, ApplicationMeasurements& measurements) {
  OwnerTimings timings;
  for (const StageSpan& span : copy_stage_measurements(measurements)) {
    const std::optional<ProgressPhase> phase = progress_phase_of(span.phase);
    if (!phase) continue;
    TimingRow row;
    row.name = std::string(name);
    row.started = MeasuredDuration{span.entered_seconds, span.entered_nanos};
    if (span.completed) {
      const unsigned __int128 entered = total_nanos(span.entered_seconds, span.entered_nanos);
      const unsigned __int128 completed =
          total_nanos(span.completed->first, span.completed->second);
      // The values are unsigned, so a completion earlier than the entry would wrap to a huge
      // number without this test. Entry at 1 s 900,000,000 ns and completion at 3 s 100,000,000 ns
      // give 1,200,000,000, which splits into 1 s and 200,000,000 ns.
      const unsigned __int128 elapsed = completed > entered ? completed - entered : 0;
      row.elapsed = MeasuredDuration{static_cast<std::uint64_t>(elapsed / kNanosPerSecond),
                                     static_cast<std::uint32_t>(elapsed % kNanosPerSecond)};
    }
    // An outcome code other than 0 or 1 leaves the row's outcome absent.
    if (span.outcome == 0) row.outcome = RunStatus::Succeeded;
    if (span.outcome == 1) row.outcome = RunStatus::Failed;
    row.phase = *phase;
    timings.rows.push_back(std::move(row));
  }
  {
    // The block limits the lock to this read; the partition is copied into the result while the
    // lock is held.
    LockedMeasurements locked(measurements);
    if (const std::optional<PartitionMeasurement>& partition = locked.record().partitions) {
      timings.partition = OwnerPartition{std::string(name), *partition};
    }
  }
  return timings;
}

PublicTable timings_table(const std::vector<TimingRow>& rows) {
  PublicColumn name = empty_text_column();
  PublicColumn phase = empty_text_column();
  PublicColumn started = empty_float_column();
  PublicColumn elapsed = empty_float_column();
  PublicColumn outcome = empty_text_column();
  // Each row pushes one cell to each of the five columns, with an empty optional where a value is
  // absent, so that the columns keep equal lengths.
  for (const TimingRow& row : rows) {
    push_text_cell(name.text(), row.name);
    push_text_cell(phase.text(), progress_phase_name(row.phase));
    push_float_cell(started.float64_values(), duration_milliseconds(row.started));
    push_float_cell(elapsed.float64_values(),
                    row.elapsed ? std::optional(duration_milliseconds(*row.elapsed))
                                : std::nullopt);
    push_text_cell(outcome.text(), row.outcome ? std::optional(run_status_word(*row.outcome))
                                               : std::nullopt);
  }
  std::vector<NamedPublicColumn> columns;
  columns.emplace_back("name", std::move(name));
  columns.emplace_back("phase", std::move(phase));
  columns.emplace_back("started_ms", std::move(started));
  columns.emplace_back("elapsed_ms", std::move(elapsed));
  columns.emplace_back("outcome", std::move(outcome));
  return assemble_facade_table(std::move(columns), "the timing columns form one table");
}

}  // namespace quelt

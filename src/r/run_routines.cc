// The routines that read a run or a check through its handle. A built run
// and a check are read under their handle's try-lock; a streamed run is
// settled first and read under its own guard.
#include <memory>
#include <string>
#include <utility>

#include "adapters/arrow_bridge/arrow_c_abi.h"
#include "facade/runs/checks.h"
#include "facade/texts/display_text.h"
#include "facade/texts/issue_table.h"
#include "facade/observers/progress.h"
#include "facade/projects/saves.h"
#include "facade/runs/streamed_run.h"
#include "facade/texts/summary_text.h"
#include "r/argument_conversion.h"
#include "r/arrow_stream.h"
#include "r/facade_calls.h"
#include "r/native_handle.h"
#include "r/routine_bodies.h"

namespace quelt::r {
namespace {

// A streamed run's refusal to settle: a cancelled building answers as
// every cancelled call does, any other refusal with its message alone.
RoutineOutcome settle_refusal(const Failure& failure) {
  // Only the failure's kind decides here. A cancelled failure's own message is dropped, since
  // cancelled_outcome is given nothing of it.
  if (std::holds_alternative<failure_kind::Cancelled>(failure.kind)) return cancelled_outcome();
  return message_outcome(failure.message);
}

// Runs `work` on the run behind `handle`: a built run under its lock, a
// streamed run once settled, under its guard.
template <typename Work>
RoutineOutcome with_run(SEXP handle, Work&& work) {
  // `entry` stays in scope until this function returns, so what it holds is kept through the whole
  // of `work`. A handle that cannot be looked up ends the call before any lock is tried.
  auto entry = lookup_native_handle(handle, HandleKind::Run);
  if (!entry) return message_outcome(std::move(entry).error());
  // HandleKind::Run covers two alternatives of the entry, and get_if answers null for the one not
  // held, so a streamed run falls through to the next test.
  if (auto* built = std::get_if<handle_entry::BuiltRun>(entry->get())) {
    auto guard = lock_handle(built->lock, HandleKind::Run);
    if (!guard) return message_outcome(std::move(guard).error());
    // The payload's type is not checked by the cast: holding BuiltRun is what says it is a
    // RunOutcome. The outcome is built before `guard` is destroyed, so `work` should return
    // finished values and no reference into the run.
    return work(*std::static_pointer_cast<RunOutcome>(built->run));
  }
  if (auto* streamed = std::get_if<handle_entry::StreamedRun>(entry->get())) {
    // Settling comes first because `work` expects an ended run. The guard then has to outlive the
    // call to `work`, which reads the run through it.
    auto guard = settle_run_for_reading(std::static_pointer_cast<StreamedRun>(streamed->run));
    if (!guard) return settle_refusal(guard.error());
    return work(ended_run_of_guard(*guard));
  }
  return message_outcome("unknown run handle");
}

// Names the entry alternative's `outcome` member and the text for a wrong entry, and leaves the
// lookup and the locking to with_locked_handle.
template <typename Work>
RoutineOutcome with_check(SEXP handle, Work&& work) {
  return with_locked_handle<Check>(handle, HandleKind::Check, &handle_entry::Check::outcome,
                                   "unknown check handle", std::forward<Work>(work));
}

}  // namespace

RoutineOutcome run_status_routine(RoutineArguments& arguments) {
  return with_run(arguments.object("handle"), [](const RunOutcome& run) {
    return word_outcome(run_status_word(run_status(run)));
  });
}

// A streamed run leaves before with_run and hands its output over as an Arrow stream, while a
// built run's output goes out as a table under the lock. The streamed path has three ends: a
// refusal, NULL where there is no output, or a pointer to the stream.
RoutineOutcome run_output_routine(RoutineArguments& arguments) {
  auto entry = lookup_native_handle(arguments.object("handle"), HandleKind::Run);
  if (!entry) return message_outcome(std::move(entry).error());
  if (auto* streamed = std::get_if<handle_entry::StreamedRun>(entry->get())) {
    // Zeroed so that `release` is null until something fills the stream, which the test after the
    // export relies on.
    ArrowArrayStream stream{};
    auto made = stream_run_output(std::static_pointer_cast<StreamedRun>(streamed->run), &stream);
    if (!made) return settle_refusal(made.error());
    if (!*made) return value_outcome(R_NilValue);
    auto pointer = export_arrow_stream_to_r(stream);
    // In the Arrow C interface a null `release` marks a stream that was moved away or released.
    // One still set is owned here, so it is released before the error test, on the failing and the
    // succeeding path alike.
    if (stream.release != nullptr) stream.release(&stream);
    if (!pointer) return message_outcome(std::move(pointer).error());
    return value_outcome(*pointer);
  }
  // Streamed runs have already returned, so this second lookup of the same handle serves the built
  // run.
  return with_run(arguments.object("handle"),
                  [](const RunOutcome& run) { return optional_table(run.output_table); });
}

RoutineOutcome run_issues_routine(RoutineArguments& arguments) {
  return with_run(arguments.object("handle"),
                  [](const RunOutcome& run) { return table_outcome(issues_table(run.issues)); });
}

RoutineOutcome run_report_routine(RoutineArguments& arguments) {
  return with_run(arguments.object("handle"),
                  [](const RunOutcome& run) { return optional_table(run.report_table); });
}

RoutineOutcome run_summary_routine(RoutineArguments& arguments) {
  return with_run(arguments.object("handle"), [](const RunOutcome& run) {
    return value_outcome(printed_lines(run_summary_lines(run)));
  });
}

RoutineOutcome run_timings_routine(RoutineArguments& arguments) {
  return with_run(arguments.object("handle"), [](const RunOutcome& run) {
    return table_outcome(timings_table(run_timing_rows(run)));
  });
}

// The save's result travels in `saved`, outside the outcome that with_run returns. An empty
// `saved` therefore means that the save never began, for example because the handle was busy or
// the run refused to settle.
RoutineOutcome run_save_routine(RoutineArguments& arguments) {
  const CancelToken token = facade_token(call_token());
  std::optional<std::expected<std::vector<std::string>, Failure>> saved;
  RoutineOutcome reached = with_run(arguments.object("handle"), [&](RunOutcome& run) {
    saved = save_run(run, token);
    // Only a placeholder: once `saved` is set, the outcome returned here is ignored.
    return value_outcome(R_NilValue);
  });
  // Polled once, after the lock is gone, so that both endings below judge by the same answer. A
  // cancelled call whose save never began answers as cancelled and not with the message in
  // `reached`.
  const bool cancelled = poll_cancellation(token);
  if (!saved) return cancelled ? cancelled_outcome() : std::move(reached);
  return save_outcome(cancelled, *saved);
}

// The flag is read before the handle is locked or settled. The callback takes the run as
// non-const, unlike those of the plain readers.
RoutineOutcome run_observations_routine(RoutineArguments& arguments) {
  const bool include_measurements = arguments.flag("include_measurements");
  return with_run(arguments.object("handle"), [include_measurements](RunOutcome& run) {
    return value_outcome(observations_to_r(run, include_measurements));
  });
}

RoutineOutcome check_status_routine(RoutineArguments& arguments) {
  return with_check(arguments.object("handle"), [](const Check& check) {
    return word_outcome(check_has_issues(check) ? "failed" : "succeeded");
  });
}

RoutineOutcome check_issues_routine(RoutineArguments& arguments) {
  return with_check(arguments.object("handle"), [](const Check& check) {
    return table_outcome(issues_table(gather_member_issues(check)));
  });
}

RoutineOutcome check_summary_routine(RoutineArguments& arguments) {
  return with_check(arguments.object("handle"), [](const Check& check) {
    return value_outcome(printed_lines(summarise_check(check)));
  });
}

RoutineOutcome check_timings_routine(RoutineArguments& arguments) {
  return with_check(arguments.object("handle"), [](const Check& check) {
    return table_outcome(timings_table(collect_member_timings(check.members)));
  });
}

}  // namespace quelt::r

/*
 * Turns one progress event into a named R list, calls the R progress function with it and maps the
 * answer to success or a host failure. The event's numbers index the name tables, so the range
 * checks must pass before any lookup. The function's own return value is ignored: a normal answer
 * just means the run may go on.
 */
#include "r/r_progress_sink.h"

#include <thread>

#include "core/internal_error.h"
#include "facade/texts/display_text.h"
#include "r/interrupt.h"

namespace quelt::r {
namespace {

// Indexed by the event's phase, so order matters: 0 gives "preparation", 5 "output_keys", 8
// "composition". A new phase needs an entry here and a higher bound in the check on `event.phase`.
constexpr const char* kPhaseNames[] = {"preparation",  "activation",   "input",
                                       "admission",    "derivation",   "output_keys",
                                       "verification", "output",       "composition"};
constexpr const char* kKindNames[] = {"start", "end", "partition", "batch"};
constexpr const char* kOutcomeNames[] = {"succeeded", "failed", "skipped"};

// R has no unsigned 64-bit integer, so a count travels as a double, exact up to 2^53. An absent
// count becomes NULL, which R code can tell from 0.
SEXP optional_count(const std::optional<std::uint64_t>& count) {
  return count ? scalar_real(static_cast<double>(*count)) : R_NilValue;
}

}  // namespace

std::expected<void, RHostFailureCase> send_progress_event(const ProgressFunction& function,
                                                          const ProgressEventRecord& event) {
  // Comes before any R object is built, because R's API must not be entered from a second thread.
  if (std::this_thread::get_id() != function.thread) return {};
  QUELT_CHECK_LT(event.phase, 9u, "a progress phase is one of nine");
  QUELT_CHECK_LT(event.kind, 4u, "a progress kind is one of four");
  QUELT_CHECK_LT(event.outcome, 4u, "a progress outcome is one of four");
  // The owner's name reaches R as its text; a name that is not UTF-8 or
  // holds a NUL byte is written out with escapes instead.
  const bool plain = is_utf8(event.name) && event.name.find('\0') == std::string::npos;
  // Each new R object is held before the next one is allocated, since an allocation can run R's
  // garbage collector and reclaim unprotected values.
  Preserved name(utf8_string(plain ? event.name : ascii_text(event.name)));
  Preserved phase(utf8_string(kPhaseNames[event.phase]));
  Preserved kind(utf8_string(kKindNames[event.kind]));
  // Outcome 3 passes the check but has no table entry; it reaches R as NULL, while 2 gives
  // "skipped".
  Preserved outcome(event.outcome < 3 ? utf8_string(kOutcomeNames[event.outcome]) : R_NilValue);
  Preserved number(optional_count(event.number));
  Preserved rows(optional_count(event.rows));
  Preserved record(named_list({"name", "phase", "kind", "outcome", "number", "rows"},
                              {name.get(), phase.get(), kind.get(), outcome.get(), number.get(),
                               rows.get()}));
  auto answer = call_host_function(function.function.get(), {{"event", record.get()}});
  if (!answer) {
    // Only the message of a raised error is carried on, under the progress boundary's name; other
    // failures pass through unchanged.
    if (auto* raised = std::get_if<host_failure::Raised>(&answer.error())) {
      return std::unexpected(host_failure::Boundary{"progress_boundary", std::move(raised->message)});
    }
    return std::unexpected(std::move(answer).error());
  }
  switch (answer->code) {
    case HostAnswer::Code::Value:
      return {};
    case HostAnswer::Code::Condition:
      return std::unexpected(host_failure::RCondition{"R condition", "", nullptr});
    case HostAnswer::Code::Interrupt:
      // The condition is handed over here while `answer` still holds it, and the failure returned
      // next carries a null one.
      remember_interrupt_condition(answer->value.get());
      return std::unexpected(host_failure::Interrupted{nullptr});
  }
  // Reached only when the code is none of the three enumerators.
  return std::unexpected(host_failure::Malformed{});
}

}  // namespace quelt::r

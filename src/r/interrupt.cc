/*
 * Asks R for pending breaks under a handler, so that an interrupt or error comes back as a
 * condition value instead of a jump through native frames. An InterruptScope makes one state
 * current on the thread; tokens reach it through the poll functions, which check the clock before
 * calling R. The first condition stays in the state until take_condition moves it out. With no
 * current state, a streamed run uses a separate per-thread time and learns only yes or no.
 */
#include "r/interrupt.h"

#include <chrono>
#include <thread>

#include "core/internal_error.h"

namespace quelt::r {
namespace {

std::atomic<MonotonicClock> installed_clock{nullptr};

thread_local std::shared_ptr<InterruptState> current_state;
thread_local std::optional<std::int64_t> outside_call_poll;

std::int64_t now_nanoseconds() {
  // Loaded once, so that a clock reset to null by another thread cannot slip in between the test
  // and the call.
  MonotonicClock clock = installed_clock.load();
  return clock != nullptr ? clock() : steady_nanoseconds();
}

SEXP new_interrupt_classes() {
  return r_call([] {
    // Protected because Rf_mkChar allocates and may start a collection. The result comes back
    // unprotected, and callers preserve it at once.
    SEXP classes = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(classes, 0, Rf_mkChar("interrupt"));
    SET_STRING_ELT(classes, 1, Rf_mkChar("error"));
    UNPROTECT(1);
    return classes;
  });
}

// Asks R whether the user interrupted; an error R raises meanwhile is caught
// the same way. Answers the caught condition or R's NULL.
SEXP check_user_interrupt(SEXP classes) {
  return r_call([&] {
    return R_tryCatch(
        [](void*) -> SEXP {
          R_CheckUserInterrupt();
          return R_NilValue;
        },
        nullptr, classes, [](SEXP condition, void*) -> SEXP { return condition; }, nullptr,
        nullptr, nullptr);
  });
}

}  // namespace

// R's own flag, set by a break it has not acted on yet (R exports it; its
// public declaration sits in the graphics device header).
extern "C" int R_interrupts_pending;

std::optional<Preserved> act_on_pending_interrupt() {
  if (R_interrupts_pending == 0) return std::nullopt;
  Preserved classes(new_interrupt_classes());
  SEXP condition = check_user_interrupt(classes.get());
  if (condition == R_NilValue) return std::nullopt;
  return Preserved(condition);
}

std::int64_t steady_nanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void set_monotonic_clock(MonotonicClock clock) { installed_clock.store(clock); }

bool poll_due(std::optional<std::int64_t> last, std::int64_t now) {
  if (!last) return true;
  if (now < *last) return false;
  // With `last` at 5,000,000, a poll at 24,999,999 is not due and one at 25,000,000 is.
  return now - *last >= kPollSpacingNanoseconds;
}

InterruptState::InterruptState() : classes_(new_interrupt_classes()) {}

bool InterruptState::poll(bool force) {
  if (!caught_.empty()) return true;
  const std::int64_t now = now_nanoseconds();
  if (!force && !poll_due(last_poll_, now)) return false;
  QUELT_CHECK(!polling_, "an interrupt state is polled once at a time");
  // Stamped before R is asked, so that a poll that throws still counts towards the spacing.
  last_poll_ = now;
  polling_ = true;
  SEXP condition = R_NilValue;
  try {
    condition = check_user_interrupt(classes_.get());
  } catch (...) {
    // Cleared on this path too, or the next poll that reaches the check above would fail it.
    polling_ = false;
    throw;
  }
  polling_ = false;
  if (condition == R_NilValue) return false;
  caught_ = Preserved(condition);
  return true;
}

std::optional<Preserved> InterruptState::take_condition() {
  if (caught_.empty()) {
    poll(true);
  } else if (!polling_) {
    // A break pressed again after the first one was caught belongs to this
    // call too: it is drained here so that the next call does not see it.
    check_user_interrupt(classes_.get());
  }
  if (caught_.empty()) return std::nullopt;
  return std::move(caught_);
}

void InterruptState::remember(SEXP condition) {
  if (caught_.empty()) caught_ = Preserved(condition);
}

// `own_` is built before `current_state` is moved from: if that throws, the thread keeps the state
// it had.
InterruptScope::InterruptScope()
    : own_(std::make_shared<InterruptState>()), displaced_(std::move(current_state)) {
  current_state = own_;
}

InterruptScope::~InterruptScope() { current_state = std::move(displaced_); }

std::shared_ptr<InterruptState> current_interrupt_state() { return current_state; }

void remember_interrupt_condition(SEXP condition) {
  if (current_state) current_state->remember(condition);
}

bool poll_interrupt_in_call() { return current_state ? current_state->poll(false) : false; }

bool poll_interrupt_anywhere() {
  if (current_state) return current_state->poll(false);
  const std::int64_t now = now_nanoseconds();
  if (!poll_due(outside_call_poll, now)) return false;
  outside_call_poll = now;
  Preserved classes(new_interrupt_classes());
  return check_user_interrupt(classes.get()) != R_NilValue;
}

bool InterruptToken::cancelled() {
  if (cancelled_->load()) return true;
  // A default-made token has no poll function and answers from its flag alone.
  if (poll_ && poll_()) {
    cancelled_->exchange(true);
    return true;
  }
  return false;
}

namespace {
InterruptToken thread_bound_token(bool (*poll)()) {
  const std::thread::id owner = std::this_thread::get_id();
  return InterruptToken(std::make_shared<std::atomic<bool>>(false), [owner, poll] {
    // Both the current state and the outside-call time are per thread, so another thread must not
    // poll. It still sees true once the owner's poll has set the shared flag.
    if (std::this_thread::get_id() != owner) return false;
    return poll();
  });
}
}  // namespace

InterruptToken call_token() { return thread_bound_token(&poll_interrupt_in_call); }
InterruptToken streamed_run_token() { return thread_bound_token(&poll_interrupt_anywhere); }

}  // namespace quelt::r

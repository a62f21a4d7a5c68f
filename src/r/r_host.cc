/*
 * Lets the engine call R functions and turns what comes back into values or typed failures.
 * call_host_function expects a list of an integer code and a value, and RHostPort::resolve sorts
 * that into a value, an interrupt or a classified R condition. bind_function stores the function R
 * returns and hands out a numbered binding, which invoke and call_bound_function_over_rows later
 * redeem. Capabilities and bound functions are tied to one thread, and the condition capability
 * must be locked before resolve runs, because resolve calls it without taking its lock.
 */
#include "r/r_host.h"

#include <cstring>
#include <thread>

#include "adapters/project_source/environment_locks.h"
#include "core/diagnostic/excerpt_text.h"
#include "core/internal_error.h"
#include "facade/texts/display_text.h"
#include "facade/host/host_call_arguments.h"
#include "r/callback_values.h"
#include "r/interrupt.h"

namespace quelt::r {
namespace {

// Takes a capability's lock on its own thread; a held or poisoned lock is
// "host_port", another thread "host_thread".
std::expected<TryLock::Guard, RHostFailureCase> lock_capability(ThreadBoundFunction& capability) {
  std::optional<TryLock::Guard> guard;
  TryLock::Refusal refusal{};
  if (!capability.lock.try_lock(guard, refusal)) return std::unexpected(host_failure::Boundary{"host_port"});
  // The lock is tried before the thread is compared, so another thread that finds the lock held is
  // told "host_port", not "host_thread".
  if (std::this_thread::get_id() != capability.thread) {
    return std::unexpected(host_failure::Boundary{"host_thread"});
  }
  return std::move(*guard);
}

// Text crosses as a raw vector, so it may hold NUL bytes and R attaches no encoding to it. The
// result is unprotected: store it or preserve it before the next allocation.
SEXP raw_text(std::string_view text) {
  SEXP raw = alloc_vector(RAWSXP, static_cast<R_xlen_t>(text.size()));
  if (!text.empty()) std::memcpy(RAW(raw), text.data(), text.size());
  return raw;
}

// Unlike read_raw_utf8_text, this drops the reason for a refusal: a value that is not a raw vector
// and one whose text cannot be read both come back as nothing.
std::optional<std::string> read_raw(SEXP object) {
  if (TYPEOF(object) != RAWSXP) return std::nullopt;
  auto text = read_raw_utf8_text(object);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// One lock finding: (package, kind, expected versions, installed version).
std::optional<EnvironmentIssue> read_environment_issue(SEXP finding) {
  // The shape is checked before any element is touched, since VECTOR_ELT on another type or past
  // the end would be an R error. One bad element refuses the whole finding rather than giving a
  // partly filled issue.
  if (TYPEOF(finding) != VECSXP || Rf_xlength(finding) != 4) return std::nullopt;
  auto package = read_raw(VECTOR_ELT(finding, 0));
  auto kind_name = read_raw(VECTOR_ELT(finding, 1));
  if (!package || !kind_name) return std::nullopt;
  auto kind = parse_environment_issue_kind(*kind_name);
  if (!kind) return std::nullopt;
  EnvironmentIssue issue;
  issue.package = std::move(*package);
  issue.kind = *kind;
  // The expected versions come in three shapes: one raw vector gives one version, a list of raw
  // vectors gives one per element in list order, and NULL gives none. So list("1.0", "1.1"), with
  // both texts as raw vectors, fills `expected` with two entries.
  SEXP expected = VECTOR_ELT(finding, 2);
  if (TYPEOF(expected) == RAWSXP) {
    auto version = read_raw(expected);
    if (!version) return std::nullopt;
    issue.expected.push_back(std::move(*version));
  } else if (TYPEOF(expected) == VECSXP) {
    for (R_xlen_t k = 0; k < Rf_xlength(expected); ++k) {
      auto version = read_raw(VECTOR_ELT(expected, k));
      if (!version) return std::nullopt;
      issue.expected.push_back(std::move(*version));
    }
  } else if (!Rf_isNull(expected)) {
    return std::nullopt;
  }
  // NULL leaves `actual` unset, which keeps a finding without an installed version apart from one
  // whose version cannot be read.
  SEXP actual = VECTOR_ELT(finding, 3);
  if (!Rf_isNull(actual)) {
    auto version = read_raw(actual);
    if (!version) return std::nullopt;
    issue.actual = std::move(*version);
  }
  return issue;
}

HostFailureRef failure_ref(RHostFailureCase failure) { return host_failure_of(std::move(failure)); }

// The names of a call's arguments, in argument order.
SEXP argument_names(std::span<const HostArgument> arguments) {
  // The vector is preserved while it is filled, because making each name can allocate and so
  // collect it. It is returned unpreserved, and both callers put it straight into a Preserved.
  Preserved names(alloc_vector(STRSXP, static_cast<R_xlen_t>(arguments.size())));
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    SET_STRING_ELT(names.get(), static_cast<R_xlen_t>(k),
                   utf8_char(ascii_text(arguments[k].parameter)));
  }
  return names.release();
}

// The list a bound function receives: one element per argument, named by
// `names`; the first argument that has no R value refuses the call.
std::variant<Preserved, HostResultRefused> argument_list(std::span<const HostArgument> arguments,
                                                         SEXP names) {
  Preserved values(alloc_vector(VECSXP, static_cast<R_xlen_t>(arguments.size())));
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    auto value = cell_value_to_r(arguments[k].value);
    // The refusal names the parameter, so the engine can tell which argument had no R value. The
    // arguments after it are not converted, and the half-filled list is released with its holder.
    if (!value) {
      return HostResultRefused{failure_ref(host_failure::Conversion{
          "argument " + std::string(arguments[k].parameter) + ": " + value.error()})};
    }
    SET_VECTOR_ELT(values.get(), static_cast<R_xlen_t>(k), *value);
  }
  set_attribute(values.get(), R_NamesSymbol, names);
  return values;
}

// The message of the error condition a call raised, cut as messages cut
// what they quote; none when the condition or its message cannot be read.
std::optional<std::string> recorded_error_message(SEXP condition) {
  // An interrupt is a condition too, but it does not inherit from "error", so it yields no message
  // here.
  if (condition == R_NilValue || !Rf_inherits(condition, "error")) return std::nullopt;
  // conditionMessage is looked up in base once and kept. A binding of that name in the user's
  // workspace is not consulted.
  static const SEXP condition_message =
      r_call([] { return Rf_findFun(Rf_install("conditionMessage"), R_BaseEnv); });
  int failed = 0;
  Preserved asked(r_call([&] { return Rf_lang2(condition_message, condition); }));
  // Asking for the message can run a method defined in R code, which may itself fail; R_tryEval
  // turns that into `failed` instead of a jump, and the error is then reported without a message.
  Preserved said(r_call([&] { return R_tryEval(asked.get(), R_BaseEnv, &failed); }));
  if (failed != 0 || TYPEOF(said.get()) != STRSXP || Rf_xlength(said.get()) < 1) {
    return std::nullopt;
  }
  auto text = read_r_text(said.get(), 0);
  if (!text) return std::nullopt;
  return excerpt_text(ascii_text(*text));
}

// What an answer outside the protocol was, in R's words.
std::string answered_object(SEXP value) {
  if (value == R_NilValue) return "NULL";
  return describe_r_object(value, r_class_names(value));
}

// What the R lock reader found wrong with a lock, as the host is told it:
// the byte budget with its amounts, the record that is missing or ill-formed
// by its name, the JSON reader's message; a lock the document rules refuse
// carries no detail.
std::string lock_failure_detail(const LockFileError& error) {
  // With a limit of 100 and 250 found, the first case reads "<resource> limit 100, actual 250";
  // the second half is left out when the amount is not known. The last branch takes the remaining
  // case, so a new kind of lock error would end there with an empty text.
  return std::visit(
      [](const auto& failure) -> std::string {
        using T = std::decay_t<decltype(failure)>;
        if constexpr (std::is_same_v<T, LimitExceeded>) {
          std::string text = failure.resource + " limit " + std::to_string(failure.limit);
          if (failure.actual) text += ", actual " + std::to_string(*failure.actual);
          return text;
        } else if constexpr (std::is_same_v<T, LockFieldFailure>) {
          return "missing or invalid " + std::string(failure.word);
        } else if constexpr (std::is_same_v<T, LockJsonFailure>) {
          return "malformed lock: " + failure.message;
        } else {
          return std::string();
        }
      },
      error);
}

}  // namespace

// Maps each failure to the form the engine sees. A classified R condition becomes Raised with its
// own classification; the rest become Refused with a fixed word, or with the boundary's text as
// that word. The text held by a Malformed failure is not passed on here. The last branch reads
// `message`, so a new case that has such a field would be reported as "conversion" without a
// compile error.
HostError RHostFailure::describe() const {
  return std::visit(
      [](const auto& failure) -> HostError {
        using T = std::decay_t<decltype(failure)>;
        if constexpr (std::is_same_v<T, host_failure::RCondition>) {
          return host_error::Raised{failure.classification, failure.message};
        } else if constexpr (std::is_same_v<T, host_failure::EnvironmentIssues>) {
          return host_error::Refused{"environment_issues", std::nullopt};
        } else if constexpr (std::is_same_v<T, host_failure::LockUnreadable>) {
          return host_error::Refused{"lock_unreadable", failure.reason};
        } else if constexpr (std::is_same_v<T, host_failure::Interrupted>) {
          return host_error::Refused{"interrupted", std::nullopt};
        } else if constexpr (std::is_same_v<T, host_failure::Raised>) {
          return host_error::Refused{"raised", failure.message};
        } else if constexpr (std::is_same_v<T, host_failure::Malformed>) {
          return host_error::Refused{"malformed", std::nullopt};
        } else if constexpr (std::is_same_v<T, host_failure::Boundary>) {
          return host_error::Refused{std::string(failure.text), std::nullopt};
        } else {
          return host_error::Refused{"conversion", failure.message};
        }
      },
      failure_);
}

// The pointer looks into this failure object and is valid only as long as that object lives; it is
// null for other failures.
const std::vector<EnvironmentIssue>* RHostFailure::package_issues() const {
  const auto* issues = std::get_if<host_failure::EnvironmentIssues>(&failure_);
  return issues != nullptr ? &issues->issues : nullptr;
}

bool RHostFailure::unreadable_lock() const {
  return std::holds_alternative<host_failure::LockUnreadable>(failure_);
}

HostFailureRef host_failure_of(RHostFailureCase failure) {
  return std::make_shared<RHostFailure>(std::move(failure));
}

// Calls `function` with named arguments and checks that the answer is list(code, value). Raised
// means that the evaluation failed, Malformed that it returned something outside that protocol,
// and an interrupt is a regular answer with its own code. The caller must keep `function` and the
// argument values protected during the call, then pass the answer to resolve.
std::expected<HostAnswer, RHostFailureCase> call_host_function(
    SEXP function, const std::vector<std::pair<const char*, SEXP>>& arguments) {
  // A break left pending by an earlier callback would be acted on as the
  // guard below starts, before its handlers stand: it is taken here instead,
  // and the function is not called.
  if (std::optional<Preserved> pending = act_on_pending_interrupt()) {
    HostAnswer interrupted;
    interrupted.code = HostAnswer::Code::Interrupt;
    interrupted.value = std::move(*pending);
    return interrupted;
  }
  int failed = 0;
  Preserved call(r_call([&] {
    SEXP list = R_NilValue;
    // The pairlist is built from the last argument to the first, because each cons goes in front.
    // Each new cell is protected before its tag is installed, as Rf_install may allocate; that
    // makes one PROTECT per argument, matching the count given to UNPROTECT.
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) {
      list = Rf_cons(it->second, list);
      PROTECT(list);
      SET_TAG(list, Rf_install(it->first));
    }
    SEXP made = Rf_lcons(function, list);
    UNPROTECT(static_cast<int>(arguments.size()));
    return made;
  }));
  // R acts on a pending interrupt at moments of its own choosing, possibly
  // inside the function: the call runs as tryCatch(call, interrupt =
  // identity), so such an interrupt comes back as its condition, which is
  // answered as an interrupt instead of a failed evaluation that would lose
  // it. R may also act on it in tryCatch's own code once the function has
  // returned, outside that handler: an outer calling handler records the
  // condition before the evaluation unwinds.
  // Both functions are bindings of the base namespace, which R never
  // collects: they are looked up once.
  static const SEXP try_catch = r_call([] { return Rf_findFun(Rf_install("tryCatch"), R_BaseEnv); });
  static const SEXP identity = r_call([] { return Rf_findFun(Rf_install("identity"), R_BaseEnv); });
  static const SEXP with_handlers =
      r_call([] { return Rf_findFun(Rf_install("withCallingHandlers"), R_BaseEnv); });
  // The recorder is a closure made here, not a base binding, so it has to be preserved by hand.
  // Its `caught` variable lives in the closure's own environment and is shared by all calls
  // through this function, which is why it is emptied after each evaluation.
  static const SEXP recorder = r_call([] {
    SEXP made = R_ParseEvalString("local({ caught <- NULL; function(condition) caught <<- condition })",
                                  R_BaseEnv);
    R_PreserveObject(made);
    return made;
  });
  // The same handler records an error as it unwinds, so that a function
  // that raises one is reported with its message.
  Preserved guarded(r_call([&] {
    // The finished call reads withCallingHandlers(tryCatch(call, interrupt = identity), interrupt
    // = recorder, error = recorder). CDDR reaches the cell of the first handler and CDR(CDDR) that
    // of the second; the tags on those cells are the handler names R matches.
    SEXP caught_inside = PROTECT(Rf_lang3(try_catch, call.get(), identity));
    SET_TAG(CDDR(caught_inside), Rf_install("interrupt"));
    SEXP made = Rf_lang4(with_handlers, caught_inside, recorder, recorder);
    SET_TAG(CDDR(made), Rf_install("interrupt"));
    SET_TAG(CDR(CDDR(made)), Rf_install("error"));
    UNPROTECT(1);
    return made;
  }));
  // Evaluated silently: an error the function raises is recorded above and
  // reported with its message where the engine reports the failure, never
  // printed by R on its own.
  Preserved value(r_call([&] { return R_tryEvalSilent(guarded.get(), R_GlobalEnv, &failed); }));
  // Reading and clearing go together: a condition left in `caught` would be taken for the outcome
  // of a later call that failed without recording one. The holder keeps the condition alive once
  // the variable no longer refers to it.
  Preserved recorded(r_call([&] {
    SEXP caught_symbol = Rf_install("caught");
    SEXP condition = Rf_findVarInFrame(CLOENV(recorder), caught_symbol);
    Rf_defineVar(caught_symbol, R_NilValue, CLOENV(recorder));
    return condition;
  }));
  if (failed != 0) {
    // A failed evaluation counts as an interrupt only when the recorded condition says so.
    // Anything else, including a failure with nothing recorded, is Raised, and it keeps the call
    // for whoever reports it.
    if (recorded.get() == R_NilValue || !Rf_inherits(recorded.get(), "interrupt")) {
      return std::unexpected(host_failure::Raised{std::make_shared<Preserved>(std::move(call)),
                                                  recorded_error_message(recorded.get())});
    }
    value = std::move(recorded);
  }
  SEXP answer = value.get();
  // This catches both ways an interrupt arrives: returned by tryCatch through identity, or put
  // into `value` just above. It must come before the list check, because a condition object is
  // itself a list and could be misread as an answer.
  if (Rf_inherits(answer, "interrupt")) {
    HostAnswer interrupted;
    interrupted.code = HostAnswer::Code::Interrupt;
    interrupted.value = std::move(value);
    return interrupted;
  }
  // Rf_isNewList also accepts NULL, which the length test then refuses.
  if (!Rf_isNewList(answer) || Rf_xlength(answer) != 2) {
    return std::unexpected(host_failure::Malformed{answered_object(answer)});
  }
  SEXP code = VECTOR_ELT(answer, 0);
  // The code must be one integer that is not NA. A function that answers list(0, x) is refused
  // because 0 is a double in R; list(0L, x) is accepted.
  if (TYPEOF(code) != INTSXP || Rf_xlength(code) != 1 || INTEGER(code)[0] == NA_INTEGER) {
    // An integer of length one can only have come here by being NA, so the text says so; other
    // objects are described by their type and class.
    return std::unexpected(host_failure::Malformed{
        "a list whose first element is " +
        (TYPEOF(code) == INTSXP && Rf_xlength(code) == 1 ? std::string("NA")
                                                          : answered_object(code))});
  }
  HostAnswer out;
  // The codes are part of the protocol with the R side: 0 is a value, 1 a condition, 3 an
  // interrupt. Others, 2 among them, are refused as Malformed with the number in the text.
  switch (INTEGER(code)[0]) {
    case 0:
      out.code = HostAnswer::Code::Value;
      break;
    case 1:
      out.code = HostAnswer::Code::Condition;
      break;
    case 3:
      out.code = HostAnswer::Code::Interrupt;
      break;
    default:
      return std::unexpected(
          host_failure::Malformed{"the code " + std::to_string(INTEGER(code)[0])});
  }
  // The element gets its own holder here because the list around it is released when this function
  // returns.
  out.value = Preserved(VECTOR_ELT(answer, 1));
  return out;
}

// A function R returned for a binding, with the column type its results are converted to. It
// records the thread that bound it: take_bound refuses other threads, and the holder releases the
// function only on that same thread.
struct RHostPort::BoundFunction {
  BoundFunction(SEXP function, ColumnType result)
      : function(function), result(result), thread(std::this_thread::get_id()) {}
  Preserved function;
  ColumnType result;
  std::thread::id thread;
  TryLock lock;
};

RHostPort::RHostPort(std::shared_ptr<HostCapabilities> capabilities)
    : capabilities_(std::move(capabilities)) {
  QUELT_CHECK(capabilities_ != nullptr, "a host port has capabilities");
}

// Defined here, after BoundFunction, because destroying the owned bound functions needs the
// complete type.
RHostPort::~RHostPort() = default;

// Only a Value answer comes out as a success. The caller must hold the condition capability's
// lock, since the Condition case calls that function directly; the four public operations that
// reach this method take it first.
std::expected<HostAnswer, RHostFailureCase> RHostPort::resolve(HostAnswer answer) {
  switch (answer.code) {
    case HostAnswer::Code::Value:
      return answer;
    case HostAnswer::Code::Interrupt:
      // The condition is remembered before its holder is moved into the failure; after the move
      // the answer's holder is empty and would give R's NULL.
      remember_interrupt_condition(answer.value.get());
      return std::unexpected(
          host_failure::Interrupted{std::make_shared<Preserved>(std::move(answer.value))});
    case HostAnswer::Code::Condition:
      break;
  }
  // The condition capability answers list(classification, message) itself,
  // without the code protocol.
  int failed = 0;
  Preserved call(r_call([&] {
    SEXP argument = PROTECT(Rf_cons(answer.value.get(), R_NilValue));
    SET_TAG(argument, Rf_install("condition"));
    SEXP made = Rf_lcons(capabilities_->condition->function.get(), argument);
    UNPROTECT(1);
    return made;
  }));
  Preserved result(r_call([&] { return R_tryEval(call.get(), R_GlobalEnv, &failed); }));
  SEXP texts = result.get();
  // The classifier must answer exactly two raw vectors. If it fails or answers in another shape,
  // the original condition is not passed on and the failure is "host_classification".
  if (failed != 0 || TYPEOF(texts) != VECSXP || Rf_xlength(texts) != 2 ||
      TYPEOF(VECTOR_ELT(texts, 0)) != RAWSXP || TYPEOF(VECTOR_ELT(texts, 1)) != RAWSXP) {
    return std::unexpected(host_failure::Boundary{"host_classification"});
  }
  // Raw vectors whose bytes cannot be read as text still give a classified condition, with these
  // fixed words in place of the unreadable part.
  std::string classification = read_raw(VECTOR_ELT(texts, 0)).value_or("R condition");
  std::string message = read_raw(VECTOR_ELT(texts, 1)).value_or("unavailable R condition message");
  return std::unexpected(host_failure::RCondition{
      std::move(classification), std::move(message),
      std::make_shared<Preserved>(std::move(answer.value))});
}

// Checks the lock's packages and the callables against the R session. The lock is parsed before
// any capability is locked or R is called, so an unreadable lock costs no callback. Success means
// that the R function returned an empty list of findings; one or more findings become an
// EnvironmentIssues failure that carries them all.
std::expected<void, HostFailureRef> RHostPort::verify_lock(std::string_view lock_bytes,
                                                           HostLanguage language,
                                                           HostLanguage lock_kind,
                                                           std::span<const HostLockCall> calls) {
  if (language != HostLanguage::R || lock_kind != HostLanguage::R) {
    return std::unexpected(failure_ref(host_failure::Malformed{}));
  }
  auto lock = read_r_package_lock(lock_bytes);
  if (!lock) {
    return std::unexpected(failure_ref(host_failure::LockUnreadable{lock_failure_detail(lock.error())}));
  }
  auto lock_guard = lock_capability(*capabilities_->lock);
  if (!lock_guard) return std::unexpected(failure_ref(std::move(lock_guard).error()));
  auto condition_guard = lock_capability(*capabilities_->condition);
  if (!condition_guard) return std::unexpected(failure_ref(std::move(condition_guard).error()));

  // Versions and names are filled side by side and share an index, so the names attribute set
  // below lines each version up with its package.
  Preserved versions(alloc_vector(VECSXP, static_cast<R_xlen_t>(lock->packages.size())));
  Preserved names(alloc_vector(STRSXP, static_cast<R_xlen_t>(lock->packages.size())));
  R_xlen_t index = 0;
  for (const auto& [package, version] : lock->packages) {
    // A NUL in a package name is refused here as a failure of the lock, because utf8_char would
    // treat it as a broken internal rule.
    if (package.find('\0') != std::string::npos) return std::unexpected(failure_ref(host_failure::Malformed{}));
    SET_VECTOR_ELT(versions.get(), index, raw_text(version));
    SET_STRING_ELT(names.get(), index, utf8_char(package));
    ++index;
  }
  set_attribute(versions.get(), R_NamesSymbol, names.get());
  Preserved callables(alloc_vector(VECSXP, static_cast<R_xlen_t>(calls.size())));
  for (std::size_t k = 0; k < calls.size(); ++k) {
    SET_VECTOR_ELT(callables.get(), static_cast<R_xlen_t>(k), raw_text(calls[k].callable));
  }
  auto answer = call_host_function(capabilities_->lock->function.get(),
                                   {{"versions", versions.get()}, {"calls", callables.get()}});
  if (!answer) return std::unexpected(failure_ref(std::move(answer).error()));
  auto resolved = resolve(std::move(*answer));
  if (!resolved) return std::unexpected(failure_ref(std::move(resolved).error()));
  SEXP findings = resolved->value.get();
  if (TYPEOF(findings) != VECSXP) {
    return std::unexpected(failure_ref(host_failure::Malformed{}));
  }
  std::vector<EnvironmentIssue> issues;
  // One finding of the wrong shape refuses the whole answer, so a list with a bad entry is not
  // reported as a shorter list of issues.
  for (R_xlen_t k = 0; k < Rf_xlength(findings); ++k) {
    auto issue = read_environment_issue(VECTOR_ELT(findings, k));
    if (!issue) return std::unexpected(failure_ref(host_failure::Malformed{}));
    issues.push_back(std::move(*issue));
  }
  if (issues.empty()) return {};
  return std::unexpected(failure_ref(host_failure::EnvironmentIssues{std::move(issues)}));
}

// Asks the binding capability for the R function behind a callable and keeps it for later calls.
// Both capability locks are held until the function returns, so a nested attempt to bind from
// inside the callback is refused with "host_port" instead of waiting.
std::expected<HostBinding, HostFailureRef> RHostPort::bind_function(
    const HostBindingRequest& request) {
  auto binding_guard = lock_capability(*capabilities_->binding);
  if (!binding_guard) return std::unexpected(failure_ref(std::move(binding_guard).error()));
  auto condition_guard = lock_capability(*capabilities_->condition);
  if (!condition_guard) return std::unexpected(failure_ref(std::move(condition_guard).error()));
  Preserved call(raw_text(request.callable));
  Preserved parameters(alloc_vector(VECSXP, static_cast<R_xlen_t>(request.parameters.size())));
  for (std::size_t k = 0; k < request.parameters.size(); ++k) {
    SET_VECTOR_ELT(parameters.get(), static_cast<R_xlen_t>(k), raw_text(request.parameters[k]));
  }
  auto answer = call_host_function(capabilities_->binding->function.get(),
                                   {{"call", call.get()}, {"parameters", parameters.get()}});
  if (!answer) return std::unexpected(failure_ref(std::move(answer).error()));
  auto resolved = resolve(std::move(*answer));
  if (!resolved) return std::unexpected(failure_ref(std::move(resolved).error()));
  // The protocol only promises some value, so the check that it is callable is made here, at
  // binding, rather than at the first row.
  if (!Rf_isFunction(resolved->value.get())) return std::unexpected(failure_ref(host_failure::Malformed{}));
  bound_.push_back(std::make_unique<BoundFunction>(resolved->value.get(), request.returns));
  // The number is the new size of `bound_`, so bindings count from 1 and 0 is never handed out.
  // The port's address goes along, which lets take_bound refuse a binding made by another port.
  return HostBinding{bound_.size(), reinterpret_cast<std::uintptr_t>(this)};
}

// A failure that is not an RHostFailure answers false instead of being an error, so failures of
// any host can be passed in.
bool RHostPort::is_interruption(const HostFailure& failure) {
  const auto* own = dynamic_cast<const RHostFailure*>(&failure);
  return own != nullptr && std::holds_alternative<host_failure::Interrupted>(own->failure());
}

std::expected<RHostPort::BoundCall, HostFailureRef> RHostPort::take_bound(HostBinding binding) {
  // With three functions bound, numbers 1 to 3 are accepted and map to indexes 0 to 2. Zero must
  // be refused before the subtraction below, which would wrap around.
  if (binding.second != reinterpret_cast<std::uintptr_t>(this) || binding.first == 0 ||
      binding.first > bound_.size()) {
    return std::unexpected(failure_ref(host_failure::Malformed{}));
  }
  BoundFunction& bound = *bound_[binding.first - 1];
  std::optional<TryLock::Guard> guard;
  TryLock::Refusal refusal{};
  if (!bound.lock.try_lock(guard, refusal)) {
    return std::unexpected(failure_ref(host_failure::Malformed{}));
  }
  if (std::this_thread::get_id() != bound.thread) {
    return std::unexpected(failure_ref(host_failure::Boundary{"host_thread"}));
  }
  // The function is handed over as a bare SEXP: it stays alive through the port's own holder, so
  // the port must outlive the BoundCall.
  return BoundCall{bound.function.get(), bound.result};
}

// The bound function gets a single argument named `arguments`, the whole list, rather than one R
// argument per parameter. The caller keeps that list preserved and holds the condition lock that
// resolve relies on.
HostInvocation RHostPort::call_bound(const BoundCall& bound, SEXP arguments) {
  auto answer = call_host_function(bound.function, {{"arguments", arguments}});
  if (!answer) return failure_ref(std::move(answer).error());
  auto resolved = resolve(std::move(*answer));
  if (!resolved) return failure_ref(std::move(resolved).error());
  auto cell = convert_callback_result(resolved->value.get(), bound.result);
  // A result that does not fit the declared column type is a HostResultRefused, kept apart from
  // the plain failures above, in which the function gave no value at all.
  if (!cell) return HostResultRefused{failure_ref(host_failure::Conversion{cell.error()})};
  return std::move(*cell);
}

HostInvocation RHostPort::invoke(HostBinding binding, std::span<const HostArgument> arguments) {
  // The binding is checked before the condition lock is taken and before any argument is
  // converted, so a bad binding is reported ahead of a bad argument.
  auto bound = take_bound(binding);
  if (!bound) return std::move(bound).error();
  auto condition_guard = lock_capability(*capabilities_->condition);
  if (!condition_guard) return failure_ref(std::move(condition_guard).error());
  Preserved names(argument_names(arguments));
  auto values = argument_list(arguments, names.get());
  if (auto* refused = std::get_if<HostResultRefused>(&values)) return std::move(*refused);
  return call_bound(*bound, std::get<Preserved>(values).get());
}

// Does the work of invoke for many rows, with the binding and the condition lock taken once before
// the loop. The first row that fails ends the call, and the results of earlier rows are dropped;
// on success there is one cell per row, in row order. With no rows the function is not called and
// the result is empty.
HostRowsInvocation RHostPort::call_bound_function_over_rows(HostBinding binding,
                                                            std::span<const ArgumentColumn> columns,
                                                            std::uint64_t rows) {
  auto bound = take_bound(binding);
  if (!bound) return std::move(bound).error();
  auto condition_guard = lock_capability(*capabilities_->condition);
  if (!condition_guard) return failure_ref(std::move(condition_guard).error());
  std::vector<HostCallArgument> gathered;
  gathered.reserve(columns.size());
  std::vector<HostArgument> arguments(columns.size());
  for (std::size_t k = 0; k < columns.size(); ++k) arguments[k].parameter = columns[k].name;
  // The names are the same for every row: one vector serves every row's list.
  Preserved names(argument_names(arguments));
  std::vector<OwnedCell> results;
  results.reserve(rows);
  for (std::uint64_t row = 0; row < rows; ++row) {
    gather_host_call_arguments(columns, row, gathered);
    // Only the values change from row to row; the parameter names were set before the loop and
    // must stay in the same order as `columns`.
    for (std::size_t k = 0; k < gathered.size(); ++k) arguments[k].value = gathered[k].value;
    // A fresh list is made for each row, so a function that keeps its argument does not see it
    // change when the next row is filled in.
    auto values = argument_list(arguments, names.get());
    if (auto* refused = std::get_if<HostResultRefused>(&values)) return std::move(*refused);
    HostInvocation answer = call_bound(*bound, std::get<Preserved>(values).get());
    auto* cell = std::get_if<OwnedCell>(&answer);
    if (cell == nullptr) {
      // The row's answer and the result of the whole call are different variants, so the two kinds
      // of refusal are unpacked and passed on separately, each keeping its meaning.
      if (auto* failure = std::get_if<HostFailureRef>(&answer)) return std::move(*failure);
      return std::get<HostResultRefused>(std::move(answer));
    }
    results.push_back(std::move(*cell));
  }
  return results;
}

RHostOptions new_host_port(std::string version, std::shared_ptr<HostCapabilities> capabilities,
                           std::shared_ptr<ProgressFunction> progress) {
  RHostOptions options;
  options.host_version = std::move(version);
  // Without capabilities no port is made, which avoids the constructor's check for a null pointer.
  // The version and the progress function are set either way.
  if (capabilities) options.port = std::make_shared<RHostPort>(std::move(capabilities));
  options.progress = std::move(progress);
  return options;
}

}  // namespace quelt::r

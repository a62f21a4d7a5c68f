/*
 * Carries one call from R through to its result. call_routine picks the table record and enters
 * guarded_entry, which runs run_routine: the arguments are checked against their declared kinds,
 * then answer routines go through answer_in_frame while metadata and text routines return
 * directly. A body's failure comes back as the error half of the answer list; a kind mismatch or
 * an invariant broken outside a body becomes an R error, raised once the C++ frames below are
 * gone. Calls share one process-wide gate flag, which must be open before a gated body runs.
 */
#include "r/routine_frame.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/internal_error.h"
#include "r/argument_conversion.h"
#include "r/data_frame.h"
#include "facade/texts/display_text.h"
#include "facade/texts/issue_table.h"
#include "r/interrupt.h"
#include "r/routine_bodies.h"

namespace quelt::r {
namespace {

// Process-wide state that outlives each call; answer_in_frame reads it once, before the body runs.
bool gate_open = false;

constexpr char kUnavailableMessage[] = "this routine's work is not part of this build of quelt";

// A declared-kind mismatch: raised as an R error once C++ has unwound.
struct ArgumentKindError {
  // Thrown before answer_in_frame is entered, so guarded_entry's own catch turns this text into
  // the R error.
  std::string message;
};

std::string kind_message(std::string_view expected, SEXP object) {
  return "Expected " + std::string(expected) + " got " + r_type_description(object);
}

// 2^64 as a double.
constexpr double kCountLimit = 18446744073709551616.0;

// Checks one argument and fills the slot at `position` in the array for its kind; the slots of
// other kinds keep their defaults. The R object is stored whatever the kind, so a body can still
// reach it by name. The first mismatch throws and ends the conversion of the whole call.
void convert_argument(const RoutineArgument& argument, SEXP object, std::size_t position,
                      RoutineArguments& out) {
  out.objects[position] = object;
  switch (argument.kind) {
    case ArgumentKind::Raw:
      if (TYPEOF(object) != RAWSXP) throw ArgumentKindError{kind_message("Raw", object)};
      return;
    case ArgumentKind::Object:
      return;
    case ArgumentKind::List:
      // NULL passes as well as a generic vector, so a body that reads a List argument must handle
      // both.
      if (TYPEOF(object) != VECSXP && !Rf_isNull(object)) {
        throw ArgumentKindError{kind_message("List", object)};
      }
      return;
    case ArgumentKind::Flag:
      // The length is tested before element 0 is read, so logical(0) is refused without touching
      // its data. NA is refused because as a plain int it is nonzero and would otherwise be stored
      // as true.
      if (TYPEOF(object) != LGLSXP || Rf_xlength(object) != 1 ||
          LOGICAL(object)[0] == NA_LOGICAL) {
        throw ArgumentKindError{kind_message("a logical value that is TRUE or FALSE", object)};
      }
      out.flags[position] = LOGICAL(object)[0] != 0;
      return;
    case ArgumentKind::Count: {
      const std::string refusal = kind_message("a whole number from 0 up", object);
      if (Rf_xlength(object) != 1) throw ArgumentKindError{refusal};
      // R's integer vectors hold 32-bit signed values, so a count beyond 2147483647 has to arrive
      // as a whole double, handled below.
      if (TYPEOF(object) == INTSXP) {
        const int value = INTEGER(object)[0];
        if (value == NA_INTEGER || value < 0) throw ArgumentKindError{refusal};
        out.counts[position] = static_cast<std::uint64_t>(value);
        return;
      }
      if (TYPEOF(object) != REALSXP) throw ArgumentKindError{refusal};
      const double value = REAL(object)[0];
      // NA, NaN and the infinities fail isfinite, and 2.5 fails because trunc gives 2. 2^64 itself
      // is refused because std::uint64_t cannot hold it and the cast would be undefined. 1e6
      // passes and is stored as 1000000.
      if (!std::isfinite(value) || value < 0 || value != std::trunc(value) ||
          value >= kCountLimit) {
        throw ArgumentKindError{refusal};
      }
      out.counts[position] = static_cast<std::uint64_t>(value);
      return;
    }
    case ArgumentKind::Text: {
      // A bare symbol counts as text: quote(quelt) gives "quelt".
      if (TYPEOF(object) == SYMSXP) {
        out.texts[position] = R_CHAR(PRINTNAME(object));
        return;
      }
      if (TYPEOF(object) != STRSXP || Rf_xlength(object) != 1 ||
          STRING_ELT(object, 0) == NA_STRING) {
        throw ArgumentKindError{kind_message("a single string", object)};
      }
      auto text = read_r_text(object, 0);
      // A string that cannot be read is refused with the reader's own message, not with the
      // "Expected ... got ..." form.
      if (!text) throw ArgumentKindError{text.error()};
      out.texts[position] = std::move(*text);
      return;
    }
  }
}

struct NamedBody {
  std::string_view name;
  RoutineBody body;
};

// The order is free, since routine_body searches by name. Each name must match its table record
// exactly: a misspelt one still compiles, and the routine then answers kUnavailableMessage.
constexpr NamedBody kRoutineBodies[] = {
    {"interface_handshake", &answer_interface_request},
    {"live_handles", &live_handle_census},
    {"info", &engine_information_routine},
    {"selftest", &selftest_routine},
    {"selftest_status", &selftest_status_routine},
    {"selftest_cases", &selftest_cases_routine},
    {"selftest_info", &selftest_info_routine},
    {"selftest_summary", &selftest_summary_routine},
    {"conditions", &condition_catalogue_routine},
    {"spec_run", &spec_run_routine},
    {"spec_check", &spec_check_routine},
    {"spec_resolve", &spec_resolve_routine},
    {"spec_summary", &spec_summary_routine},
    {"plans", &plans_routine},
    {"run_status", &run_status_routine},
    {"run_output", &run_output_routine},
    {"run_issues", &run_issues_routine},
    {"run_report", &run_report_routine},
    {"run_summary", &run_summary_routine},
    {"run_timings", &run_timings_routine},
    {"run_save", &run_save_routine},
    {"run_observations", &run_observations_routine},
    {"check_status", &check_status_routine},
    {"check_issues", &check_issues_routine},
    {"check_summary", &check_summary_routine},
    {"check_timings", &check_timings_routine},
    {"schema", &schema_routine},
    {"project_spec", &project_spec_routine},
    {"project_summary", &project_summary_routine},
    {"project_names", &project_names_routine},
    {"project_check", &project_check_routine},
    {"project_run", &project_run_routine},
    {"project_run_status", &project_run_status_routine},
    {"project_run_names", &project_run_names_routine},
    {"project_run_issues", &project_run_issues_routine},
    {"project_run_report", &project_run_report_routine},
    {"project_run_summary", &project_run_summary_routine},
    {"project_run_timings", &project_run_timings_routine},
    {"project_run_save", &project_run_save_routine},
    {"project_run_output", &project_run_output_routine},
    {"project_run_member_status", &project_run_member_status_routine},
    {"project_run_member_issues", &project_run_member_issues_routine},
    {"project_run_member_report", &project_run_member_report_routine},
    {"project_run_member_summary", &project_run_member_summary_routine},
    {"project_run_member_timings", &project_run_member_timings_routine},
    {"read_odm", &read_odm_routine},
    {"project_submission", &project_submission_routine},
    {"submission_status", &submission_status_routine},
    {"submission_created", &submission_created_routine},
    {"submission_issues", &submission_issues_routine},
    {"submission_timings", &submission_timings_routine},
    {"submission_save", &submission_save_routine},
    {"submission_summary", &submission_summary_routine},
    {"lint", &lint_routine},
};

RoutineBody routine_body(std::string_view name) {
  for (const NamedBody& named : kRoutineBodies) {
    if (named.name == name) return named.body;
  }
  return &unavailable_routine_body;
}

// A NULL value beside a NULL error is a success whose result is NULL, so a caller must test
// `error`, not `value`, to recognise a failure.
SEXP answer_list(SEXP value, SEXP error) {
  return named_list({"value", "error"}, {value, error});
}

}  // namespace

// Steps 2 to 7 of the frame, for a routine whose result is the answer list.
SEXP answer_in_frame(const RoutineRecord& record, RoutineBody body, RoutineArguments& arguments) {
  const bool gate = !record.gated || interface_gate_open();
  // Must exist before the body runs and live until take_condition has been called on its state.
  InterruptScope scope;
  std::optional<RoutineOutcome> outcome;
  bool panicked = false;
  if (!gate) {
    // The body is not entered at all; the refusal travels on as an ordinary failure outcome.
    outcome = MessageFailure{kNotNegotiatedMessage};
  } else {
    try {
      outcome = body(arguments);
    } catch (const InternalError&) {
      // The exception's own text is dropped here: R receives kBoundaryFailureMessage instead.
      panicked = true;
    } catch (const std::exception&) {
      panicked = true;
    }
  }
  // A condition held by the scope outranks whatever the body produced: even a finished value is
  // discarded. Its error has the single field `condition` instead of message, issues and paths.
  std::optional<Preserved> condition = scope.state().take_condition();
  if (condition) {
    Preserved error(named_list({"condition"}, {condition->get()}));
    return answer_list(R_NilValue, error.get());
  }
  // This test has to come before `*outcome` is used, because after an exception the optional is
  // still empty.
  if (panicked) {
    Preserved error(condition_record(MessageFailure{kBoundaryFailureMessage}, gate));
    return answer_list(R_NilValue, error.get());
  }
  if (auto* value = std::get_if<ValueOutcome>(&*outcome)) {
    return answer_list(value->value.get(), R_NilValue);
  }
  // The handshake has no gate: its failures carry no issue table.
  const bool tell_gate = record.gated && gate;
  Preserved error(condition_record(*outcome, tell_gate));
  return answer_list(R_NilValue, error.get());
}

namespace {

SEXP run_routine(const RoutineRecord& record, std::span<SEXP> objects) {
  RoutineArguments arguments;
  // Set first, because every lookup by name goes through the record. The record belongs to the
  // constant table, so the pointer outlives the call.
  arguments.record = &record;
  QUELT_CHECK_EQ(objects.size(), record.argument_count, "R passes every declared argument");
  for (std::size_t k = 0; k < record.argument_count; ++k) {
    convert_argument(record.arguments[k], objects[k], k, arguments);
  }
  switch (record.result) {
    case ResultKind::Answer:
      return answer_in_frame(record, routine_body(record.name), arguments);
    case ResultKind::Metadata:
      return module_metadata(record.module);
    case ResultKind::Text:
      // core_version is the one Text routine without arguments. The others are wrapper generators
      // and must declare use_symbols and package_name, or the lookups below end in internal_error.
      if (record.name == "core_version") return core_version_text();
      return utf8_string(
          without_nul(module_wrapper_source(record.module, arguments.flag("use_symbols"),
                                            arguments.text("package_name"))));
  }
  internal_error("a result kind is one of three");
}

// `size` must be at least 1, or `size - 1` wraps round. With guarded_entry's 2048-byte buffer, a
// text of 3000 bytes keeps its first 2047, followed by the terminator.
void copy_message(char* buffer, std::size_t size, std::string_view text) {
  const std::size_t length = std::min(size - 1, text.size());
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  // R's error text ends at the first NUL.
  for (std::size_t i = 0; i < length; ++i) {
    if (buffer[i] == '\0') buffer[i] = ' ';
  }
}

}  // namespace

// Turns a declared name into its index in the parallel arrays: for spec_run, "stream" gives 5, so
// its value is flags[5]. The kind check matters because a slot of another kind holds a default,
// and reading it would quietly yield false, 0 or an empty string. Without a `kind`, any declared
// argument matches.
std::size_t RoutineArguments::position(std::string_view name,
                                       std::optional<ArgumentKind> kind) const {
  QUELT_CHECK(record != nullptr, "routine arguments know their routine");
  for (std::size_t k = 0; k < record->argument_count; ++k) {
    if (record->arguments[k].name != name) continue;
    QUELT_CHECK(!kind || record->arguments[k].kind == *kind,
                "a routine argument is read as its declared kind");
    return k;
  }
  internal_error("a routine reads only the arguments its table record declares");
}

// The lookup that tolerates an unknown name, so a body can ask before reading an argument that its
// routine may not declare.
bool RoutineArguments::declares(std::string_view name) const {
  QUELT_CHECK(record != nullptr, "routine arguments know their routine");
  for (std::size_t k = 0; k < record->argument_count; ++k) {
    if (record->arguments[k].name == name) return true;
  }
  return false;
}

SEXP RoutineArguments::object(std::string_view name) const {
  return objects[position(name, std::nullopt)];
}
bool RoutineArguments::flag(std::string_view name) const {
  return flags[position(name, ArgumentKind::Flag)];
}
std::uint64_t RoutineArguments::count(std::string_view name) const {
  return counts[position(name, ArgumentKind::Count)];
}
// The reference points into this object and is valid only while the arguments live, which is the
// length of the call.
const std::string& RoutineArguments::text(std::string_view name) const {
  return texts[position(name, ArgumentKind::Text)];
}

RoutineOutcome value_outcome(SEXP value) { return ValueOutcome{Preserved(value)}; }
RoutineOutcome message_outcome(std::string message) { return MessageFailure{std::move(message)}; }
// Drops the issues and paths, so the resulting condition has an empty path vector.
RoutineOutcome message_only_failure(const FailureRecord& failure) {
  return MessageFailure{failure.message};
}

RoutineOutcome unavailable_routine_body(RoutineArguments&) {
  return MessageFailure{kUnavailableMessage};
}

// `outcome` must be one of the two failures: a ValueOutcome would make std::get throw. `gate`
// affects a MessageFailure only; a FailureRecord brings its own issues or none. `paths` is a
// character vector in both cases, of length 0 when there is nothing to list.
SEXP condition_record(const RoutineOutcome& outcome, bool gate) {
  std::string message;
  Preserved issues;
  Preserved paths;
  if (const auto* failure = std::get_if<MessageFailure>(&outcome)) {
    message = failure->message;
    paths = Preserved(alloc_vector(STRSXP, 0));
    if (gate) {
      auto frame = table_to_data_frame(issues_table({}));
      if (frame) issues = Preserved(*frame);
    }
  } else {
    const auto& record = std::get<FailureRecord>(outcome);
    message = record.message;
    paths = Preserved(alloc_vector(STRSXP, static_cast<R_xlen_t>(record.paths.size())));
    for (std::size_t k = 0; k < record.paths.size(); ++k) {
      SET_STRING_ELT(paths.get(), static_cast<R_xlen_t>(k),
                     utf8_char(ascii_text(record.paths[k])));
    }
    if (record.issues) {
      auto frame = table_to_data_frame(*record.issues);
      if (frame) {
        issues = Preserved(*frame);
      } else {
        // A failed table conversion must not hide the original failure, so its reason is appended:
        // "x" and "y" become "x; y".
        message += "; " + frame.error();
      }
    }
  }
  Preserved message_text(utf8_string(ascii_text(message)));
  return named_list({"message", "issues", "paths"},
                    {message_text.get(), issues.get(), paths.get()});
}

bool interface_gate_open() { return gate_open; }
void open_interface_gate() { gate_open = true; }
void close_interface_gate() { gate_open = false; }

SEXP guarded_entry(std::string_view name, SEXP (*work)(void*), void* data) {
  // A plain array, because the R calls at the end leave by a long jump that runs no destructors; a
  // std::string here would leak.
  char message[2048];
  message[0] = '\0';
  bool failed = false;
  SEXP unwind = nullptr;
  SEXP result = R_NilValue;
  try {
    result = work(data);
  } catch (const RUnwind& jump) {
    // Only the token is carried out of the handler. Jumping from inside it would skip the
    // destruction of the exception object.
    unwind = jump.token;
  } catch (const ArgumentKindError& error) {
    copy_message(message, sizeof message, error.message);
    failed = true;
  } catch (const InternalError& error) {
    if (error.text().empty()) {
      // A string_view need not end in NUL, hence the explicit length.
      std::snprintf(message, sizeof message, "User function panicked: %.*s",
                    static_cast<int>(name.size()), name.data());
    } else {
      copy_message(message, sizeof message, error.text());
    }
    failed = true;
  } catch (...) {
    std::snprintf(message, sizeof message, "User function panicked: %.*s",
                  static_cast<int>(name.size()), name.data());
    failed = true;
  }
  // Does not return: R goes on with the jump that was interrupted to let C++ unwind.
  if (unwind != nullptr) R_ContinueUnwind(unwind);
  // The "%s" keeps a percent sign in the message from being read as a format directive.
  if (failed) Rf_error("%s", message);
  return result;
}

SEXP call_routine(std::size_t index, std::span<SEXP> arguments) {
  // Bundles both inputs behind one pointer, since `work` is a plain function pointer and its
  // lambda can capture nothing. It lives on this frame, which outlasts guarded_entry's use of it.
  struct Call {
    const RoutineRecord* record;
    std::span<SEXP> arguments;
  } call{&routine_record(index), arguments};
  return guarded_entry(call.record->name,
                       [](void* data) {
                         auto* call = static_cast<Call*>(data);
                         return run_routine(*call->record, call->arguments);
                       },
                       &call);
}

}  // namespace quelt::r

// Native entry points for the R test suites only: they are not registered
// as routines, so R code cannot reach them by name. The tests' own shared
// object looks them up in the loaded module and forwards to them, which
// lets the suites drive the handle registry, the conversions, the host port
// and progress delivery directly from R.
#include <atomic>
#include <thread>

#include "adapters/arrow_bridge/arrow_bridge.h"
#include "adapters/arrow_bridge/arrow_c_abi.h"
#include "adapters/json_wire/exact_json.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/internal_error.h"
#include "facade/host/host_call_arguments.h"
#include "r/argument_conversion.h"
#include "r/arrow_stream.h"
#include "r/callback_values.h"
#include "r/data_frame.h"
#include "r/r_host.h"
#include "r/interrupt.h"
#include "r/native_handle.h"
#include "r/r_progress_sink.h"
#include "r/routine_frame.h"

// R sets this flag when the user breaks; R_CheckUserInterrupt acts on it.
extern "C" int R_interrupts_pending;

namespace quelt::r {
namespace {

// Grows by one with each test stream released and is never set back, so a test has to compare the
// count before and after its own stream.
std::atomic<int> released_test_streams{0};
// The test clock's reading in nanoseconds, set by poll_spacing before each poll.
std::atomic<std::int64_t> test_clock_now{0};

std::int64_t test_clock() { return test_clock_now.load(); }

// Polls a fresh state at the given clock readings (milliseconds), setting a
// pending break before the polls `breaks` marks: a poll that asks R catches
// it, one that does not leaves it pending. Answers each poll's result; the
// clock is the process's own again afterwards.
SEXP poll_spacing(SEXP readings, SEXP breaks) {
  // Installed before the scope opens, so that the fresh state has the test clock from its first
  // reading on.
  set_monotonic_clock(&test_clock);
  std::vector<int> results;
  {
    // The inner block ends the scope before the process's clock is put back, so this state never
    // sees both clocks.
    InterruptScope scope;
    for (R_xlen_t k = 0; k < Rf_xlength(readings); ++k) {
      // Milliseconds become nanoseconds: a reading of 1.5 is stored as 1500000.
      test_clock_now.store(static_cast<std::int64_t>(REAL(readings)[k] * 1e6));
      // The loop sets the flag but does not clear it, so a break that one poll leaves pending is
      // still there for the next.
      if (LOGICAL(breaks)[k] != 0) R_interrupts_pending = 1;
      results.push_back(scope.state().poll(false) ? 1 : 0);
    }
  }
  // Cleared before the answer is allocated. A break left pending would otherwise reach R as if the
  // user had made it.
  R_interrupts_pending = 0;
  set_monotonic_clock(nullptr);
  // Allocated only after the last poll. Nothing after it allocates in R, so `out` needs no
  // protection while it is filled.
  SEXP out = alloc_vector(LGLSXP, static_cast<R_xlen_t>(results.size()));
  for (std::size_t k = 0; k < results.size(); ++k) LOGICAL(out)[k] = results[k];
  return out;
}

// Tokens made in a call and asked after it, with a break pending: the call
// token no longer asks R, the streamed run's token polls through the
// thread's own clock.
SEXP outside_tokens() {
  // Declared outside the block so that both tokens outlive the scope they were made in.
  std::optional<InterruptToken> in_call;
  std::optional<InterruptToken> streamed;
  {
    InterruptScope scope;
    in_call = call_token();
    streamed = streamed_run_token();
  }
  // Set only once the scope has closed, so the break cannot be caught by the call's own state.
  R_interrupts_pending = 1;
  // The call token is asked first. As it leaves the break pending, the streamed token still has
  // something to find; in the other order the break might already be taken.
  const bool call_answer = in_call->cancelled();
  const bool streamed_answer = streamed->cancelled();
  R_interrupts_pending = 0;
  SEXP out = alloc_vector(LGLSXP, 2);
  LOGICAL(out)[0] = call_answer ? 1 : 0;
  LOGICAL(out)[1] = streamed_answer ? 1 : 0;
  return out;
}

// A call token asked on the thread that made it, with a break pending, and
// one asked on another thread.
SEXP token_threads() {
  InterruptScope scope;
  InterruptToken token = call_token();
  // Starts as true, so a false answer must have come from the other thread.
  bool elsewhere = true;
  R_interrupts_pending = 1;
  // Joined before the token is asked here, so the two questions never overlap and `elsewhere` is
  // fully written when it is read.
  std::thread([&] { elsewhere = token.cancelled(); }).join();
  const bool here = token.cancelled();
  R_interrupts_pending = 0;
  SEXP out = alloc_vector(LGLSXP, 2);
  LOGICAL(out)[0] = elsewhere ? 1 : 0;
  LOGICAL(out)[1] = here ? 1 : 0;
  return out;
}

// R strings cannot hold a NUL, so each text answer passes through without_nul first.
SEXP text_answer(std::string_view text) { return utf8_string(without_nul(text)); }

// The numbers are this function's own and not HandleKind's: 1 and 2 are both looked up as
// HandleKind::Run. Any number outside 0 to 5 gives a Plans entry. The payload is a plain int, so
// these handles serve lookups and locks, and must not be given to a routine that casts the payload
// to its real type.
SharedHandleEntry test_entry(int kind) {
  auto payload = std::make_shared<int>(kind);
  switch (kind) {
    case 0:
      return std::make_shared<HandleEntry>(std::in_place_type<handle_entry::Check>, payload);
    case 1:
      return std::make_shared<HandleEntry>(std::in_place_type<handle_entry::BuiltRun>, payload);
    case 2:
      return std::make_shared<HandleEntry>(std::in_place_type<handle_entry::StreamedRun>,
                                           payload);
    case 3:
      return std::make_shared<HandleEntry>(std::in_place_type<handle_entry::ProjectRun>, payload);
    case 4:
      return std::make_shared<HandleEntry>(std::in_place_type<handle_entry::Submission>, payload);
    case 5:
      return std::make_shared<HandleEntry>(std::in_place_type<handle_entry::Selftest>, payload);
    default:
      return std::make_shared<HandleEntry>(std::in_place_type<handle_entry::Plans>, payload);
  }
}

// A stream over a two-column table of three rows whose release is counted.
SEXP test_stream() {
  Text names;
  for (const char* name : {"a", "b", "c"}) push_text_cell(names, name);
  IntValues numbers;
  push_wide_cell(numbers, 1);
  // A missing cell in the middle, so the exported column has to carry its validity as well as the
  // values 1 and 3.
  push_wide_cell(numbers, std::nullopt);
  push_wide_cell(numbers, 3);
  std::vector<NamedPublicColumn> columns;
  columns.emplace_back("name", PublicColumn::str(std::move(names)));
  columns.emplace_back("number", PublicColumn::int64(std::move(numbers)));
  auto table = new_public_table(std::move(columns));
  QUELT_CHECK(table.has_value(), "the test table is a table");
  ArrowArrayStream stream{};
  export_public_table_stream(*table, &stream);
  // Counts the release, then releases the table's stream.
  struct Counted {
    ArrowArrayStream inner;
  };
  // On the heap because the consumer may call the stream long after this function has returned.
  // Copying the struct moves the stream by Arrow's convention, so from here on only `inner` may be
  // released and the local `stream` must be left alone.
  auto* counted = new Counted{stream};
  ArrowArrayStream wrapped{};
  // The callbacks are C function pointers and can capture nothing, so they find the table's stream
  // through private_data. Each passes `inner` on, not `self`, because the inner callback looks for
  // its own private_data there.
  wrapped.get_schema = [](ArrowArrayStream* self, ArrowSchema* out) {
    auto* inner = &static_cast<Counted*>(self->private_data)->inner;
    return inner->get_schema(inner, out);
  };
  wrapped.get_next = [](ArrowArrayStream* self, ArrowArray* out) {
    auto* inner = &static_cast<Counted*>(self->private_data)->inner;
    return inner->get_next(inner, out);
  };
  wrapped.get_last_error = [](ArrowArrayStream* self) {
    auto* inner = &static_cast<Counted*>(self->private_data)->inner;
    return inner->get_last_error(inner);
  };
  // The inner stream is released while its holder still exists, and then the holder is freed.
  // Setting `release` to null is how Arrow marks a released stream. The count comes last, so a
  // counted release is a finished one.
  wrapped.release = [](ArrowArrayStream* self) {
    auto* counted = static_cast<Counted*>(self->private_data);
    counted->inner.release(&counted->inner);
    delete counted;
    self->release = nullptr;
    released_test_streams.fetch_add(1);
  };
  wrapped.private_data = counted;
  // The wrapper is complete before it is exported, and it is not released here afterwards: its
  // release, and with it the count, is left to whoever holds the pointer.
  auto pointer = export_arrow_stream_to_r(wrapped);
  QUELT_CHECK(pointer.has_value(), "the test stream reaches R");
  return *pointer;
}

// Builds the table for one named case. "empty" and "three" share their columns, so the same six
// types are converted both with and without rows. A name that matches no case leaves `columns`
// empty, and new_public_table is then asked for a table without columns.
std::expected<PublicTable, TableErrorCode> data_frame_case(std::string_view name) {
  std::vector<NamedPublicColumn> columns;
  if (name == "empty" || name == "three") {
    const int rows = name == "empty" ? 0 : 3;
    Text text;
    IntValues ints;
    FloatValues floats;
    DayValues days;
    IntValues seconds;
    PublicList list = new_list_builder(PublicColumn::str(Text{}));
    for (int row = 0; row < rows; ++row) {
      // The gaps fall in different rows: text, date and list are missing in row 1, the float in
      // row 2, and the integer and datetime nowhere.
      push_text_cell(text, row == 1 ? std::nullopt : std::optional<std::string_view>("t"));
      // Gives the largest exact integer, then -1 and -2, so the column covers the upper limit and
      // negative values.
      push_wide_cell(ints, row == 0 ? std::optional<std::int64_t>(kLargestExactDouble)
                                    : std::optional<std::int64_t>(-row));
      push_float_cell(floats, row == 2 ? std::nullopt : std::optional<double>(0.5 * row));
      push_date_days_cell(days, row == 1 ? std::nullopt : std::optional<std::int32_t>(row));
      // Gives 0, 86400 and 172800, which are seconds one whole day apart.
      push_wide_cell(seconds, std::optional<std::int64_t>(86400 * row));
      // An entry's items go in before the entry is closed. Row 1 adds none, so the three entries
      // hold four texts between them.
      if (row != 1) {
        push_text_cell(list.items.text(), "x");
        push_text_cell(list.items.text(), "y");
      }
      // Called for the missing row too; without it the list would have fewer entries than the
      // other columns have rows.
      finish_list_entry(list, row != 1);
    }
    columns.emplace_back("text", PublicColumn::str(std::move(text)));
    columns.emplace_back("int", PublicColumn::int64(std::move(ints)));
    columns.emplace_back("float", PublicColumn::float64(std::move(floats)));
    columns.emplace_back("date", PublicColumn::date(std::move(days)));
    columns.emplace_back("datetime", PublicColumn::datetime(std::move(seconds)));
    columns.emplace_back("list", PublicColumn::list(std::move(list)));
  } else if (name == "large" || name == "large_nul_text") {
    // Enough rows for every column's vector to be given a mapping of its own.
    constexpr int kRows = 700'000;
    Text text;
    IntValues ints;
    FloatValues floats;
    DayValues days;
    for (int row = 0; row < kRows; ++row) {
      const std::string_view words[] = {"alpha", "beta", "gamma"};
      // Only the last of the 700,000 rows holds the NUL, so it sits behind 699,999 ordinary cells.
      if (name == "large_nul_text" && row == kRows - 1) {
        // The length is given because a view made from the bare literal would end at the NUL and
        // hold just "a".
        push_text_cell(text, std::string_view("a\0b", 3));
      } else {
        // Rows 0 and 1 are "alpha", 2 and 3 "beta", 4 is missing, 5 is "gamma", and 6 starts again
        // with "alpha". The repeats and the gaps thus fall out of step with each other.
        push_text_cell(text, row % 5 == 4 ? std::nullopt
                                          : std::optional<std::string_view>(words[row / 2 % 3]));
      }
      push_wide_cell(ints, std::optional<std::int64_t>(row));
      push_float_cell(floats, row % 7 == 6 ? std::nullopt : std::optional<double>(0.5 * row));
      push_date_days_cell(days, std::optional<std::int32_t>(row % 1000));
    }
    columns.emplace_back("text", PublicColumn::str(std::move(text)));
    columns.emplace_back("int", PublicColumn::int64(std::move(ints)));
    columns.emplace_back("float", PublicColumn::float64(std::move(floats)));
    columns.emplace_back("date", PublicColumn::date(std::move(days)));
  } else if (name == "beyond_2^53") {
    IntValues ints;
    push_wide_cell(ints, 1);
    // One above the largest integer that the conversion's limit allows, placed after an ordinary 1
    // so that the column is not refused for its first cell.
    push_wide_cell(ints, kLargestExactDouble + 1);
    columns.emplace_back("int", PublicColumn::int64(std::move(ints)));
  } else if (name == "nul_text") {
    Text text;
    push_text_cell(text, std::string_view("a\0b", 3));
    columns.emplace_back("text", PublicColumn::str(std::move(text)));
  }
  return new_public_table(std::move(columns));
}

// Writes the cell's type before its value, so that a test can tell the integer 2 from the float 2
// or the text "2". The types are compared exactly and none is converted to another on the way.
std::string describe_cell(const OwnedCell& cell) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, Missing>) {
          return "Missing";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return "Str " + value;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return "Int " + std::to_string(value);
        } else if constexpr (std::is_same_v<T, double>) {
          return "Float " + render_r_number(value);
        } else if constexpr (std::is_same_v<T, bool>) {
          return value ? "Bool true" : "Bool false";
        } else if constexpr (std::is_same_v<T, CalendarDate>) {
          char text[32];
          // Fixed widths with leading zeros: 8 January 2022 becomes "Date 2022-01-08".
          std::snprintf(text, sizeof text, "Date %04d-%02d-%02d", value.year, value.month,
                        value.day);
          return text;
        } else {
          // The last branch takes whatever is left, which has to be a date and time. A new kind of
          // cell needs its own branch above this one.
          char text[48];
          std::snprintf(text, sizeof text, "DateTime %04d-%02d-%02dT%02d:%02d:%02d",
                        value.date.year, value.date.month, value.date.day, value.hour,
                        value.minute, value.second);
          return text;
        }
      },
      cell);
}

// Only the R host's own failure type can be opened. A dynamic_cast of a null pointer is null as
// well, so an empty reference also reads "foreign failure".
std::string describe_failure(const HostFailureRef& failure) {
  const auto* own = dynamic_cast<const RHostFailure*>(failure.get());
  if (own == nullptr) return "foreign failure";
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, host_failure::RCondition>) {
          return "RCondition " + value.classification + ": " + value.message;
        } else if constexpr (std::is_same_v<T, host_failure::EnvironmentIssues>) {
          // Each issue adds its package, its kind and the size of `expected`, joined by colons.
          // The expected content itself does not appear in the text.
          std::string text = "EnvironmentIssues";
          for (const EnvironmentIssue& issue : value.issues) {
            text += " " + issue.package + ":" +
                    std::string(environment_issue_kind_name(issue.kind)) + ":" +
                    std::to_string(issue.expected.size());
          }
          return text;
        } else if constexpr (std::is_same_v<T, host_failure::LockUnreadable>) {
          // The reason is added only where there is one, so an empty reason leaves no trailing
          // space.
          return value.reason.empty() ? "LockUnreadable" : "LockUnreadable " + value.reason;
        } else if constexpr (std::is_same_v<T, host_failure::Interrupted>) {
          return "Interrupted";
        } else if constexpr (std::is_same_v<T, host_failure::Raised>) {
          return "Raised";
        } else if constexpr (std::is_same_v<T, host_failure::Malformed>) {
          return "Malformed";
        } else if constexpr (std::is_same_v<T, host_failure::Boundary>) {
          return "Boundary " + std::string(value.text);
        } else {
          return "Conversion " + value.message;
        }
      },
      own->failure());
}

// A refused result is described through its report just as a failure is, so the text alone does
// not show which of the two came back.
std::string describe_invocation(const HostInvocation& answer) {
  if (const auto* cell = std::get_if<OwnedCell>(&answer)) return describe_cell(*cell);
  if (const auto* failure = std::get_if<HostFailureRef>(&answer)) return describe_failure(*failure);
  return describe_failure(std::get<HostResultRefused>(answer).report);
}

// For arguments that merely set a test up: text that is not UTF-8 stops the hook. Where the
// refusal is itself under test, the hooks call the reader directly and answer its error.
std::string text_of(SEXP raw) {
  auto text = read_raw_utf8_text(raw);
  QUELT_CHECK(text.has_value(), "a test argument is UTF-8");
  return *text;
}

// A call over three rows of the columns x (2, missing, 4) and y ("a", "b",
// "c"; "over_rows_nul" puts a NUL into the second text): the values in row
// order, one per line, or the failure that ended the call.
SEXP over_rows_case(RHostPort& port, HostBinding bound, const std::string& op) {
  // Both buffers are made at once. `arguments` below points into this vector, so it must not grow
  // after that.
  std::vector<ColumnBuffer> columns(2);
  for (const OwnedCell& cell :
       {OwnedCell(std::int64_t{2}), OwnedCell(Missing{}), OwnedCell(std::int64_t{4})}) {
    push_owned_cell(columns[0], cell);
  }
  // The length of 2 keeps the NUL in the text; without it the string would be the plain "b" of the
  // other case.
  const std::string second = op == "over_rows_nul" ? std::string("b\0", 2) : std::string("b");
  for (const std::string& text : {std::string("a"), second, std::string("c")}) {
    push_owned_cell(columns[1], OwnedCell(text));
  }
  const ArgumentColumn arguments[] = {{"x", &columns[0]}, {"y", &columns[1]}};
  // The row count has to match the three cells pushed into each buffer above.
  HostRowsInvocation answer = port.call_bound_function_over_rows(bound, arguments, 3);
  if (const auto* cells = std::get_if<std::vector<OwnedCell>>(&answer)) {
    std::string out;
    // The separator goes in once `out` has content. describe_cell never answers an empty text, so
    // this puts exactly one line break between two cells: an integer 2 and a missing cell give
    // "Int 2" and "Missing" on two lines.
    for (const OwnedCell& cell : *cells) out += (out.empty() ? "" : "\n") + describe_cell(cell);
    return text_answer(out);
  }
  if (const auto* failure = std::get_if<HostFailureRef>(&answer)) {
    return text_answer(describe_failure(*failure));
  }
  return text_answer(describe_failure(std::get<HostResultRefused>(answer).report));
}

// The host port's operations, driven from R: "lock" (lock text, callables),
// "invoke" (callable, result kind, argument case), "over_rows" and
// "bind_elsewhere".
SEXP host_port_case(SEXP capabilities_list, SEXP operation, SEXP first, SEXP second) {
  // Unreadable capabilities are answered as text and do not stop the hook, so a test can compare
  // the message.
  auto capabilities = read_host_capabilities(capabilities_list);
  if (!capabilities) return text_answer(capabilities.error());
  // The port lives for this one call, so each operation binds and invokes on the same port and
  // nothing is carried over to the next.
  RHostPort port(*capabilities);
  const std::string op = text_of(operation);
  if (op == "lock") {
    std::vector<std::string> callables;
    // The texts are all read before the first HostLockCall is made, so the growing vector cannot
    // move a text that a call already refers to.
    for (R_xlen_t k = 0; k < Rf_xlength(second); ++k) callables.push_back(text_of(VECTOR_ELT(second, k)));
    std::vector<HostLockCall> calls;
    for (const std::string& callable : callables) calls.push_back(HostLockCall{"f", callable});
    auto verified = port.verify_lock(text_of(first), HostLanguage::R, HostLanguage::R, calls);
    return text_answer(verified ? "Ok" : describe_failure(verified.error()));
  }
  const std::string callable = text_of(first);
  const std::string_view parameter_names[] = {"x", "y"};
  HostBindingRequest request{"f", callable, parameter_names,
                             static_cast<ColumnType>(INTEGER(second)[0]), true};
  // Handled ahead of the ordinary binding, so that the only attempt to bind is the one made on the
  // other thread.
  if (op == "bind_elsewhere") {
    // Starts as a failure without a report, which would read "foreign failure". "bound" can
    // therefore only come from the thread's own result.
    std::expected<HostBinding, HostFailureRef> bound = std::unexpected(nullptr);
    std::thread([&] { bound = port.bind_function(request); }).join();
    return text_answer(bound ? "bound" : describe_failure(bound.error()));
  }
  auto bound = port.bind_function(request);
  if (!bound) return text_answer(describe_failure(bound.error()));
  // Takes "over_rows" and "over_rows_nul" alike; over_rows_case looks at the full name to choose
  // the second text.
  if (op.starts_with("over_rows")) return over_rows_case(port, *bound, op);
  const std::string_view nul_text("a\0b", 3);
  std::vector<HostArgument> arguments;
  // The three names differ only in the arguments built here. Another operation name matches no
  // branch and invokes the callable with no arguments.
  if (op == "invoke") {
    arguments = {HostArgument{CellRef(std::int64_t{2}), "x"},
                 HostArgument{CellRef(std::string_view("b")), "y"}};
  } else if (op == "invoke_nul") {
    arguments = {HostArgument{CellRef(nul_text), "x"}};
  } else if (op == "invoke_date") {
    // A date and a datetime in one call; the second is one second past midnight on 2 January 1970,
    // or 86401 seconds after the epoch.
    arguments = {HostArgument{CellRef(CalendarDate{2022, 1, 8}), "x"},
                 HostArgument{CellRef(DateTime{CalendarDate{1970, 1, 2}, 0, 0, 1}), "y"}};
  }
  return text_answer(describe_invocation(port.invoke(*bound, arguments)));
}

// Sends one event and answers "Ok" or the failure's description. For a kind other than "full", the
// event carries only its name and the defaults of its other fields.
SEXP progress_case(SEXP function, SEXP which) {
  auto holder = check_progress_argument(function);
  if (!holder) return text_answer(holder.error());
  ProgressEventRecord event;
  event.name = "DM";
  const std::string kind = text_of(which);
  if (kind == "full") {
    event.phase = 4;
    event.kind = 2;
    event.outcome = 0;
    // 2^60 is far beyond R's 32-bit integers, yet as a power of two it is exact as a double.
    event.number = std::uint64_t{1} << 60;
    event.rows = 12;
  }
  std::expected<void, RHostFailureCase> sent;
  if (kind == "elsewhere") {
    // Joined at once, so `event` and `sent` outlive the thread's use of them and the result is
    // complete when it is tested.
    std::thread([&] { sent = send_progress_event(**holder, event); }).join();
  } else {
    sent = send_progress_event(**holder, event);
  }
  if (sent) return text_answer("Ok");
  return text_answer(describe_failure(host_failure_of(sent.error())));
}

// Picks the hook by name. `argument` reads the list by position without looking at its length, so
// each hook relies on the test for the number and the types of its arguments.
SEXP run_hook(SEXP name_object, SEXP arguments) {
  const std::string name = R_CHAR(STRING_ELT(name_object, 0));
  auto argument = [&](R_xlen_t k) { return VECTOR_ELT(arguments, k); };
  if (name == "new_handle") return new_native_handle(test_entry(INTEGER(argument(0))[0]));
  if (name == "lookup") {
    // The second argument is the number of a HandleKind, a different numbering from the one that
    // "new_handle" takes.
    auto entry = lookup_native_handle(argument(0), static_cast<HandleKind>(INTEGER(argument(1))[0]));
    return text_answer(entry ? "ok" : entry.error());
  }
  if (name == "locked_call") {
    auto entry = lookup_native_handle(argument(0), HandleKind::Check);
    if (!entry) return text_answer(entry.error());
    auto& check = std::get<handle_entry::Check>(**entry);
    // The guard is held while the R function runs, so a function that uses the same handle meets a
    // lock already taken.
    auto guard = lock_handle(check.lock, HandleKind::Check);
    if (!guard) return text_answer(guard.error());
    Preserved call(r_call([&] { return Rf_lang1(argument(1)); }));
    int failed = 0;
    // R_tryEval reports an R error through `failed`. A plain evaluation would jump out past this
    // frame and skip the destructors that give back the lock and the preserved call.
    Preserved value(r_call([&] { return R_tryEval(call.get(), R_GlobalEnv, &failed); }));
    if (failed != 0) internal_error("the callback under the handle's lock failed");
    return value.release();
  }
  if (name == "close_gate") {
    // No hook here opens the gate again, so a test that calls this has to allow for what follows
    // in the same process.
    close_interface_gate();
    return R_NilValue;
  }
  if (name == "stream") return test_stream();
  if (name == "stream_releases") return scalar_integer(released_test_streams.load());
  if (name == "data_frame") {
    auto table = data_frame_case(text_of(argument(0)));
    QUELT_CHECK(table.has_value(), "a test table is a table");
    auto frame = table_to_data_frame(*table);
    // A refused conversion comes back as a text and a successful one as the frame, so the test
    // tells them apart by the value's type.
    return frame ? *frame : text_answer(frame.error());
  }
  if (name == "arrow_type") return text_answer(arrow_type_written_form(text_of(argument(0))));
  if (name == "convert_result") {
    auto cell = convert_callback_result(argument(0), static_cast<ColumnType>(INTEGER(argument(1))[0]));
    // The prefix keeps a refusal apart from a cell's description, which begins with the name of
    // its type.
    return text_answer(cell ? describe_cell(*cell) : "refused: " + cell.error());
  }
  if (name == "json_to_r") {
    auto tree = parse_exact_json(text_of(argument(0)));
    QUELT_CHECK(tree.has_value(), "a test JSON text is JSON");
    auto converted = json_value_to_r(*tree);
    return converted ? *converted : text_answer("refused: " + converted.error());
  }
  if (name == "render_number") return text_answer(render_r_number(REAL(argument(0))[0]));
  if (name == "host") return host_port_case(argument(0), argument(1), argument(2), argument(3));
  if (name == "progress") return progress_case(argument(0), argument(1));
  if (name == "panic") {
    // Outside the work: an R error with the invariant's text.
    internal_error(text_of(argument(0)));
  }
  if (name == "panic_in_work") {
    RoutineArguments none;
    // The frame needs some routine's record, so the one at index 2 is borrowed for a body that
    // only fails. This failure starts inside the work, unlike that of the "panic" hook.
    return answer_in_frame(
        routine_record(2), [](RoutineArguments&) -> RoutineOutcome { internal_error("broken"); },
        none);
  }
  if (name == "read_optional") {
    auto path = read_optional_raw_utf8_path(argument(0));
    if (!path) return text_answer(path.error());
    // Three answers are possible: the reader's message, the path, or NULL where no path was given.
    return *path ? text_answer(**path) : R_NilValue;
  }
  if (name == "read_paths") {
    auto paths = read_raw_utf8_path_list(argument(0));
    if (!paths) return text_answer(paths.error());
    // Kept preserved through the loop because each utf8_char allocates, and a collection at that
    // moment could otherwise free the vector.
    Preserved out(alloc_vector(STRSXP, static_cast<R_xlen_t>(paths->size())));
    for (std::size_t k = 0; k < paths->size(); ++k) {
      SET_STRING_ELT(out.get(), static_cast<R_xlen_t>(k), utf8_char(without_nul((*paths)[k])));
    }
    return out.release();
  }
  if (name == "outside_tokens") return outside_tokens();
  if (name == "poll_spacing") return poll_spacing(argument(0), argument(1));
  if (name == "token_threads") return token_threads();
  if (name == "nested") {
    // A routine called from R code inside a call gets its own state; the
    // outer call's state, with what it caught, is current again afterwards.
    InterruptScope scope;
    // Remembered before the inner call, so that the test can see whether the outer state still
    // holds it afterwards.
    remember_interrupt_condition(argument(0));
    Preserved call(r_call([&] { return Rf_lang1(argument(1)); }));
    int failed = 0;
    Preserved inner(r_call([&] { return R_tryEval(call.get(), R_GlobalEnv, &failed); }));
    // Compares the address of the state and not its content, so an equal but different state would
    // not pass.
    QUELT_CHECK(current_interrupt_state().get() == &scope.state(),
                "the outer call's state is current again");
    auto condition = scope.state().take_condition();
    // `inner` and `condition` are still held by their owners while named_list allocates, and are
    // let go only after the list is built.
    return named_list({"inner", "outer"},
                      {inner.get(), condition ? condition->get() : R_NilValue});
  }
  if (name == "remember") {
    InterruptScope scope;
    remember_interrupt_condition(argument(0));
    // A second condition is remembered before the first is taken, so the single answer shows which
    // of the two the state kept.
    remember_interrupt_condition(argument(1));
    auto condition = scope.state().take_condition();
    return condition ? condition->release() : R_NilValue;
  }
  // A misspelt name stops here and does not pass as an empty answer.
  internal_error("an unknown test hook");
}

}  // namespace
}  // namespace quelt::r

// Unmangled and with default visibility, so that it can be found in the loaded module by its plain
// name.
extern "C" __attribute__((visibility("default"))) SEXP quelt_r_test_hook(SEXP name,
                                                                        SEXP arguments) {
  // guarded_entry passes a single untyped pointer to its callback, so both values travel in this
  // struct. It may stay on the stack because the callback has finished by the time guarded_entry
  // returns its result.
  struct Call {
    SEXP name;
    SEXP arguments;
  } call{name, arguments};
  return quelt::r::guarded_entry("test hook",
                                 [](void* data) {
                                   auto* call = static_cast<Call*>(data);
                                   return quelt::r::run_hook(call->name, call->arguments);
                                 },
                                 &call);
}

/*
 * Carries a routine's arguments from R into a facade call and the facade's answers back to R. On
 * the way in, the version, capabilities and progress function are read into one record, which is
 * then used up to build the call's host context. On the way out, tables, summaries and saved paths
 * become R values, while failures become a message or a record with issues and paths. Cancellation
 * is told apart from other failures and has one fixed message.
 */
#include "r/facade_calls.h"

#include <cstdint>
#include <utility>

#include "core/internal_error.h"
#include "core/specification_run/host_execution.h"
#include "facade/texts/display_text.h"
#include "facade/texts/issue_table.h"
#include "facade/runs/plans_holder.h"
#include "facade/host/progress_sink_port.h"
#include "facade/texts/summary_text.h"
#include "r/data_frame.h"
#include "r/r_host.h"
#include "r/native_handle.h"
#include "r/r_progress_sink.h"

namespace quelt::r {
namespace {

// The facade's progress sink over the routine's R progress function.
class RProgressDelivery final : public ProgressSink {
 public:
  explicit RProgressDelivery(std::shared_ptr<ProgressFunction> function)
      : sink_(std::move(function)) {}

  // Copies the event into the record the R sink takes, with enumerations as their numbers, and
  // turns a failed send into a refusal made of a short text and a longer cause.
  std::expected<void, ProgressRefusal> deliver(const ProgressEvent& event) override {
    ProgressEventRecord record;
    record.name = event.name;
    record.phase = static_cast<std::uint8_t>(event.phase);
    record.kind = static_cast<std::uint8_t>(event.kind);
    // The number 3 stands for an event without an outcome, so no outcome may itself be numbered 3.
    record.outcome = event.outcome ? static_cast<std::uint8_t>(*event.outcome) : 3;
    record.number = event.number;
    record.rows = event.rows;
    auto sent = sink_(record);
    if (sent) return {};
    // Only a Boundary failure brings its own text; the other kinds are reported as
    // "progress_boundary".
    const auto* boundary = std::get_if<host_failure::Boundary>(&sent.error());
    return std::unexpected(
        ProgressRefusal{std::string(boundary ? boundary->text : "progress_boundary"),
                        refusal_cause(sent.error())});
  }

 private:
  // What the progress function did, and what it is expected to answer.
  static std::string refusal_cause(const RHostFailureCase& failure) {
    constexpr std::string_view kExpected = "; expected function(event) answering list(0L, NULL)";
    // A Boundary without a message matches none of the branches and ends with the empty cause
    // below.
    if (const auto* raised = std::get_if<host_failure::Boundary>(&failure);
        raised != nullptr && raised->message) {
      return "the progress function raised an error: " + *raised->message +
             std::string(kExpected);
    }
    if (const auto* malformed = std::get_if<host_failure::Malformed>(&failure)) {
      return "the progress function answered " +
             (malformed->answered.empty() ? std::string("outside its protocol")
                                          : malformed->answered) +
             std::string(kExpected);
    }
    if (std::holds_alternative<host_failure::RCondition>(failure)) {
      return "the progress function answered the code 1 (an R condition)";
    }
    return {};
  }

  RProgressSink sink_;
};

// Any number above 2 is an internal error and not a message to R. internal_error must not return,
// because no value follows it.
ExecutionMode r_execution_mode(std::uint8_t mode) {
  switch (mode) {
    case 0:
      return ExecutionMode::ByChunks;
    case 1:
      return ExecutionMode::ByChunksUnlessPrevented;
    case 2:
      return ExecutionMode::WholeTable;
    default:
      internal_error("an R execution mode from 0 to 2");
  }
}

}  // namespace

std::shared_ptr<const CallHostContext> r_host_context(std::string version,
                                                      std::shared_ptr<HostCapabilities> capabilities,
                                                      std::shared_ptr<ProgressFunction> progress) {
  // `progress` is copied here and moved only further down. Moving it already here would leave the
  // test below with a null pointer, and no sink would be set.
  RHostOptions options = new_host_port(std::move(version), std::move(capabilities), progress);
  CallHostContext settings;
  settings.host_name = options.host_name;
  settings.host_version = options.host_version;
  settings.host_port = options.port;
  if (progress) settings.progress_sink = std::make_shared<RProgressDelivery>(std::move(progress));
  settings.host_language = HostLanguage::R;
  settings.execution = HostExecution{options.partition_rows, options.partition_key_width,
                                     r_execution_mode(options.execution_mode)};
  return build_host_context(std::move(settings));
}

// Callable only on an expiring object, because it moves all three members out. The arguments are
// spent after one context.
std::shared_ptr<const CallHostContext> HostArguments::context() && {
  return r_host_context(std::move(version), std::move(capabilities), std::move(progress));
}

std::expected<HostArguments, std::string> read_host_arguments(const RoutineArguments& arguments) {
  HostArguments host;
  auto version = read_raw_utf8_text(arguments.object("version"));
  if (!version) return std::unexpected(std::move(version).error());
  host.version = std::move(*version);
  // An argument the routine does not declare is not asked for and leaves its pointer null, which
  // later means no capabilities or no progress sink.
  if (arguments.declares("capabilities")) {
    auto capabilities = read_host_capabilities(arguments.object("capabilities"));
    if (!capabilities) return std::unexpected(std::move(capabilities).error());
    host.capabilities = std::move(*capabilities);
  }
  if (arguments.declares("progress")) {
    auto progress = check_progress_argument(arguments.object("progress"));
    if (!progress) return std::unexpected(std::move(progress).error());
    host.progress = std::move(*progress);
  }
  return host;
}

// The outputs count only on success: `plans` may already be set when a host argument is then
// refused. Without `with_plans` it is left untouched.
std::expected<void, std::string> read_plans_and_host(const RoutineArguments& arguments,
                                                     bool with_plans,
                                                     std::shared_ptr<PlansHolder>& plans,
                                                     std::shared_ptr<const CallHostContext>& host) {
  if (with_plans) {
    auto read = lookup_optional_plans(arguments.object("plans"));
    if (!read) return std::unexpected(std::move(read).error());
    plans = std::move(*read);
  }
  auto arguments_of_host = read_host_arguments(arguments);
  if (!arguments_of_host) return std::unexpected(std::move(arguments_of_host).error());
  host = std::move(*arguments_of_host).context();
  return {};
}

CancelToken facade_token(InterruptToken token) {
  CancelToken cancel;
  // The closure owns the interrupt token, so the result can be polled after this function has
  // returned. `mutable` lets the poll change that token.
  cancel.poll = [token = std::move(token)]() mutable { return token.cancelled(); };
  return cancel;
}

RoutineOutcome cancelled_outcome() { return MessageFailure{kCancelledMessage}; }

RoutineOutcome failure_outcome(const Failure& failure) {
  // Tested first, so a cancelled call gives its message alone, without the failure's issues and
  // paths.
  if (std::holds_alternative<failure_kind::Cancelled>(failure.kind)) return cancelled_outcome();
  FailureRecord record;
  record.message = failure.message;
  if (failure.issues) record.issues = *failure.issues;
  record.paths = failure.paths;
  return record;
}

SEXP printed_lines(const Summary& summary) {
  // The length is fixed before filling and must match the writes below: a headline, three body
  // lines and a first issue make 5. The vector stays in its Preserved meanwhile, since making each
  // string may allocate.
  const std::size_t count = 1 + summary.lines.size() + (summary.first_issue ? 1 : 0);
  Preserved lines(alloc_vector(STRSXP, static_cast<R_xlen_t>(count)));
  R_xlen_t at = 0;
  SET_STRING_ELT(lines.get(), at++, utf8_char(ascii_text(summary.headline)));
  for (const std::string& line : summary.lines) {
    SET_STRING_ELT(lines.get(), at++, utf8_char(ascii_text(line)));
  }
  if (summary.first_issue) {
    SET_STRING_ELT(lines.get(), at, utf8_char(ascii_text(*summary.first_issue)));
  }
  return lines.release();
}

RoutineOutcome table_outcome(const PublicTable& table) {
  auto frame = table_to_data_frame(table);
  if (!frame) return message_outcome(std::move(frame).error());
  return value_outcome(*frame);
}

// The table is taken by value and moved on, so it is given up even when the conversion fails.
RoutineOutcome owned_table_outcome(PublicTable table) {
  auto frame = owned_table_to_data_frame(std::move(table));
  if (!frame) return message_outcome(std::move(frame).error());
  return value_outcome(*frame);
}

RoutineOutcome word_outcome(std::string_view word) { return value_outcome(utf8_string(word)); }

RoutineOutcome optional_table(const std::shared_ptr<const PublicTable>& table) {
  if (!table) return value_outcome(R_NilValue);
  return table_outcome(*table);
}

RoutineOutcome save_outcome(bool cancelled,
                            const std::expected<std::vector<std::string>, Failure>& saved) {
  // On success these are the saved paths, on failure those the failure lists. Choosing them before
  // looking at `cancelled` lets both endings report files that are already written.
  const std::vector<std::string>& published = saved ? *saved : saved.error().paths;
  // Cancellation outranks the result, even a complete one: if two files were published and the
  // call was then cancelled, R gets the cancelled message with both paths.
  if (cancelled) {
    FailureRecord record;
    record.message = kCancelledMessage;
    record.issues = issues_table({});
    record.paths = published;
    return record;
  }
  if (!saved) return failure_outcome(saved.error());
  return value_outcome(text_vector(published));
}

std::expected<std::shared_ptr<PlansHolder>, std::string> lookup_plans(SEXP object) {
  auto entry = lookup_native_handle(object, HandleKind::Plans);
  if (!entry) return std::unexpected(std::move(entry).error());
  // The handle's kind is not enough: the entry must also hold the Plans alternative with a holder
  // in it. The cast below checks nothing at run time, so a Plans entry must always be made over a
  // PlansHolder.
  const auto* plans = std::get_if<handle_entry::Plans>(entry->get());
  if (plans == nullptr || plans->holder == nullptr) return std::unexpected("unknown plans handle");
  return std::static_pointer_cast<PlansHolder>(plans->holder);
}

std::expected<std::shared_ptr<PlansHolder>, std::string> lookup_optional_plans(SEXP object) {
  // NULL succeeds with an empty pointer, so callers must tell "no plans" apart from an error.
  if (Rf_isNull(object)) return std::shared_ptr<PlansHolder>();
  return lookup_plans(object);
}

}  // namespace quelt::r

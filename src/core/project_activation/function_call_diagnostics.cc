/*
 * Turns a failed project function call, or the bindings a host rejected, into diagnostic drafts.
 * For a call, the record is first checked for agreement with itself, then its numeric reason picks
 * the diagnostic kind and its cause fills the context. That order matters, because the cause step
 * dereferences the host error without testing it. For bindings, the caller has already checked the
 * records, so a disagreement there trips a QUELT_CHECK and is not returned as a mismatch. Both
 * paths write host errors through add_host_error_context.
 */
#include "core/project_activation/function_call_diagnostics.h"

#include <set>
#include <utility>

#include "core/conversion/value_json.h"
#include "core/diagnostic/cell_context.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/function_definition/function_entries.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/project_activation/activation.h"

namespace quelt {
namespace {

// Depends on the order of the reason codes: 0 to 2 concern the arguments, 3 the call itself, and 4
// upward the result. Reason 4 therefore reports a result problem although, like 3, it comes with a
// host error.
DiagnosticKind call_failure_kind(std::uint8_t reason) {
  if (reason < 3) return DiagnosticKind::RuntimeFunctionArgument;
  if (reason == 3) return DiagnosticKind::RuntimeFunctionCallFailed;
  return DiagnosticKind::RuntimeFunctionResult;
}

ContextValue text_value(std::string_view text) { return ContextValue::text(std::string(text)); }

// The entries a failure reason adds to the call's context.
void add_reason_context(ContextMap& context, const InvocationCause& cause,
                        const std::optional<HostError>& host_error) {
  using namespace invocation_cause;
  std::visit(
      [&](const auto& reason) {
        using Reason = std::decay_t<decltype(reason)>;
        // The alternatives are told apart at compile time, and the final else takes whatever is
        // left. A cause added to the variant without its own branch must have `returned` and
        // `declared` members or this stops compiling.
        if constexpr (std::is_same_v<Reason, UnknownArguments>) {
          ContextList names;
          for (const std::string& name : reason.names) names.push_back(text_value(name));
          context["unknown"] = ContextValue::list(std::move(names));
        } else if constexpr (std::is_same_v<Reason, MissingRequired>) {
          context["argument"] = text_value(reason.parameter);
          context["reason"] = text_value("a required argument was not supplied");
        } else if constexpr (std::is_same_v<Reason, ArgumentType>) {
          context["argument"] = text_value(reason.parameter);
          context["expected_type"] = text_value(value_kind_word(reason.declared));
          context["actual_type"] = text_value(value_kind_word(reason.actual));
        } else if constexpr (std::is_same_v<Reason, HostRaised> ||
                             std::is_same_v<Reason, HostUnconvertible>) {
          // The dereference needs a host error to be present; call_argument_diagnostics has
          // already refused reasons 3 and 4 without one.
          add_host_error_context(context, *host_error);
        } else if constexpr (std::is_same_v<Reason, ReturnedBoolean>) {
          context["reason"] = text_value("a binding returned a Boolean");
          context["returned"] = text_value("bool");
        } else if constexpr (std::is_same_v<Reason, UndeclaredMissing>) {
          context["reason"] = text_value("an invoked binding returned an undeclared missing");
        } else {
          context["actual"] = text_value(value_kind_word(reason.returned));
          context["expected"] = text_value(column_type_word(reason.declared));
        }
      },
      cause);
}

}  // namespace

// The first implementation in the entry's language wins. An empty result is not an error here, but
// call_argument_diagnostics refuses a failure whose call text is empty.
std::string_view entry_call_text(const ProjectFunctionEntry& entry) {
  if (!entry.language) return {};
  for (const ImplementationEntry& implementation : entry.definition.implementations) {
    if (implementation.language == *entry.language) return implementation.callable;
  }
  return {};
}

// Entries are assigned, so a refused error replaces a "reason" already in the context, and a
// caller that wants its own reason must set it afterwards.
void add_host_error_context(ContextMap& context, const HostError& error) {
  if (const auto* raised = std::get_if<host_error::Raised>(&error)) {
    context["host_error"] = ContextValue::text(raised->host_error);
    context["host_message"] = ContextValue::text(raised->host_message);
    return;
  }
  const auto& refused = std::get<host_error::Refused>(error);
  context["reason"] = ContextValue::text(refused.reason);
  if (refused.returned) context["returned"] = ContextValue::text(*refused.returned);
}

std::expected<DiagnosticDraft, RecordMismatch> call_argument_diagnostics(
    std::string_view spec_path, const ProjectCallFailure& failure,
    std::optional<CallRowKeys> row_keys, const std::optional<HostError>& host_error) {
  const std::uint8_t reason = call_failure_reason(failure);
  const bool host_reason = reason == 3 || reason == 4;
  // Tested before the other checks, so a record that also has an empty path or name is still
  // reported as a missing host error, with the payload that lacks its description.
  if (host_reason && !host_error) {
    return std::unexpected(record_mismatch::HostErrorMissing{call_failure_payload(failure)});
  }
  if (!host_reason && host_error) return std::unexpected(record_mismatch::Inconsistent{});
  if (spec_path.empty() || failure.function.empty() || failure.call.empty()) {
    return std::unexpected(record_mismatch::Inconsistent{});
  }
  // The row's keys are gathered before the draft is started, so a bad key ends the call with
  // nothing built. Names and values pair up by position, hence the equal lengths.
  ContextMap keys;
  if (row_keys) {
    if (row_keys->names.size() != row_keys->values.size()) {
      return std::unexpected(record_mismatch::Inconsistent{});
    }
    for (std::size_t key_idx = 0; key_idx < row_keys->names.size(); ++key_idx) {
      const std::string& name = row_keys->names[key_idx];
      // A repeated name would lose one of its values in the map, so it is refused along with an
      // empty name.
      if (name.empty() || keys.contains(name))
        return std::unexpected(record_mismatch::Inconsistent{});
      keys.emplace(name, cell_context_value(row_keys->values[key_idx]));
    }
  }

  DiagnosticDraft draft;
  draft.spec_path = std::string(spec_path);
  draft.kind = call_failure_kind(reason);
  draft.context["function"] = ContextValue::text(failure.function);
  draft.context["call"] = ContextValue::text(failure.call);
  add_reason_context(draft.context, failure.cause, host_error);
  // The map is wrapped in a list of one row. Keys that are given but hold no names still produce
  // "keys" with one empty map, while absent keys leave the entry out.
  if (row_keys) {
    ContextList row;
    row.push_back(ContextValue::map(std::move(keys)));
    draft.context["keys"] = ContextValue::list(std::move(row));
  }
  return draft;
}

std::vector<DiagnosticDraft> invalid_callable_diagnostics(
    std::span<const LocatedFunctionEntry> entries, std::span<const RejectedBinding> rejected,
    std::span<const HostError> host_errors) {
  QUELT_CHECK_EQ(rejected.size(), host_errors.size(), "preflighted ordinary facts");
  std::vector<DiagnosticDraft> drafts;
  drafts.reserve(rejected.size());
  for (std::size_t binding_idx = 0; binding_idx < rejected.size(); ++binding_idx) {
    QUELT_CHECK_LT(rejected[binding_idx].function, entries.size(), "preflighted ordinary facts");
    const LocatedFunctionEntry& located = entries[rejected[binding_idx].function];
    const ProjectFunctionEntry& entry = *located.entry;
    QUELT_CHECK(entry.language.has_value(), "preflighted host language");
    // The reference stays good for this iteration, since the next element is added only at the
    // start of the following one.
    DiagnosticDraft& draft = drafts.emplace_back();
    draft.kind = DiagnosticKind::FunctionFileInvalid;
    // For an R function at "functions[2]" this gives "functions[2].implementations.r"; any other
    // language takes the "python" ending.
    draft.spec_path =
        located.path + ".implementations." + (*entry.language == HostLanguage::R ? "r" : "python");
    draft.context["function"] = ContextValue::text(entry.definition.name.text);
    draft.context["call"] = ContextValue::text(std::string(entry_call_text(entry)));
    add_host_error_context(draft.context, host_errors[binding_idx]);
    // Set after the host error on purpose of order: for a refused binding it overwrites the host's
    // own "reason", while "returned", or "host_error" and "host_message" for a raised one, remain.
    draft.context["reason"] = ContextValue::text("invalid_callable");
  }
  return drafts;
}

}  // namespace quelt

/*
 * Activates project functions against a host and later serves them by slot for execution.
 * activate_project_functions checks all signatures, has the host verify an optional lock, binds
 * each function, and then runs the functions' test cases; each stage starts only if the one before
 * it succeeded. Along the way it records its progress in an observations object that remains
 * readable after a failure. An ActivatedFunctionList holds functions together with their host, and
 * invoke_activated looks one up by slot and calls it with a fresh call context.
 */
#include "core/project_activation/activation.h"

#include <map>
#include <set>
#include <utility>

#include "core/function_definition/function_entries.h"
#include "core/internal_error.h"
#include "core/project_calls/project_call_binder.h"
#include "core/project_function/value_equality.h"

namespace quelt {
namespace {

using Activation = std::expected<std::vector<ActivatedFunction>, ActivationFailure>;

// A missing failure object counts as no interruption, and the null test must come first because
// the pointer is dereferenced next.
bool failure_interrupts(HostPort& port, const HostFailureRef& failure) {
  return failure != nullptr && port.is_interruption(*failure);
}

// Every function checked before the host is consulted: its language, its
// name against the earlier ones, its signature.
std::expected<std::vector<FunctionSignature>, ActivationFailure> check_functions(
    HostLanguage host_language, std::span<const ProjectFunctionEntry* const> functions) {
  std::vector<FunctionSignature> signatures;
  signatures.reserve(functions.size());
  std::set<std::string_view> names;
  // Stops at the first problem and reports its position in the caller's list. The signatures come
  // out in the same order, so signature i belongs to function i.
  for (std::uint64_t position = 0; position < functions.size(); ++position) {
    const ProjectFunctionEntry& entry = *functions[position];
    if (entry.language != host_language) {
      return std::unexpected(
          activation_failure::LanguageMismatch{position, entry.language, host_language});
    }
    // The insertion fails if the name is already in the set. For functions named a, b, a, the
    // duplicate is reported at position 2, the later one.
    if (!names.insert(entry.definition.name.text).second) {
      return std::unexpected(activation_failure::DuplicateFunction{position});
    }
    auto signature = prepare_function_signature(entry.definition, host_language);
    if (!signature)
      return std::unexpected(activation_failure::InvalidFunction{signature.error(), position});
    signatures.push_back(std::move(*signature));
  }
  return signatures;
}

// The case's arguments by name; a name given twice keeps its later value.
std::vector<NamedCallArgument> case_arguments(const FunctionTestCase& test_case) {
  std::map<std::string_view, const OwnedCell*> by_name;
  for (const CaseArgument& argument : test_case.args) by_name[argument.name] = &argument.value;
  std::vector<NamedCallArgument> arguments;
  arguments.reserve(by_name.size());
  // The map is sorted by name, so arguments come out in name order, not as written: y=1, x=2, y=3
  // becomes x=2, y=3. Names and cells are borrowed from the test case, which must outlive the
  // result.
  for (const auto& [name, value] : by_name) arguments.push_back({name, borrow_cell(*value)});
  return arguments;
}

}  // namespace

std::string_view binding_outcome_word(BindingOutcome outcome) {
  switch (outcome) {
    case BindingOutcome::Attempted:
      return "attempted";
    case BindingOutcome::Bound:
      return "bound";
    case BindingOutcome::Rejected:
      return "rejected";
    case BindingOutcome::Interrupted:
      return "interrupted";
  }
  // Reached just for a value outside the enumerators. With no default label, a compiler can warn
  // when a new enumerator lacks its case.
  internal_error("a binding outcome");
}

std::string_view case_outcome_word(CaseOutcome outcome) {
  switch (outcome) {
    case CaseOutcome::Attempted:
      return "attempted";
    case CaseOutcome::Passed:
      return "passed";
    case CaseOutcome::ResultMismatch:
      return "result_mismatch";
    case CaseOutcome::InvocationFailed:
      return "invocation_failed";
    case CaseOutcome::Interrupted:
      return "interrupted";
  }
  internal_error("a case outcome");
}

Activation activate_project_functions(std::optional<HostLanguage> host_language,
                                      std::optional<ActivationLock> lock,
                                      std::span<const ProjectFunctionEntry* const> functions,
                                      HostContext host, ActivationObservations* observations) {
  ActivationObservations scratch;
  ActivationObservations& observed = observations != nullptr ? *observations : scratch;
  // Cleared before the first return, so the caller does not see observations of an earlier run
  // even when this one ends early. Without a caller's object, a local one takes the records.
  observed = ActivationObservations{};
  // Nothing to activate succeeds without a host language, a lock check or a host port.
  if (functions.empty()) return std::vector<ActivatedFunction>{};
  if (!host_language) {
    return std::unexpected(
        activation_failure::LanguageMismatch{0, functions.front()->language, std::nullopt});
  }
  if (lock && lock->kind != *host_language) {
    return std::unexpected(activation_failure::LockKindMismatch{*host_language, lock->kind});
  }
  auto checked = check_functions(*host_language, functions);
  if (!checked) return std::unexpected(std::move(checked).error());
  std::vector<FunctionSignature>& signatures = *checked;
  // The port is required from here on; the checks above fail on their own terms without it.
  QUELT_CHECK(host.port != nullptr, "an activation has its host port");
  HostPort& port = *host.port;

  if (lock) {
    // Written before the host is called, so the attempt is on record even if the call does not
    // return normally.
    observed.lock = LockObservation::Attempted;
    std::vector<HostLockCall> calls;
    calls.reserve(signatures.size());
    for (const FunctionSignature& signature : signatures) {
      calls.push_back(HostLockCall{signature.name, signature.callable});
    }
    auto verified = port.verify_lock(lock->bytes, *host_language, lock->kind, calls);
    if (!verified) {
      // Interruption and plain failure differ in the observation, but both return LockRejected.
      // The error is examined here before it is moved into the result.
      observed.lock = failure_interrupts(port, verified.error()) ? LockObservation::Interrupted
                                                                 : LockObservation::Failed;
      return std::unexpected(activation_failure::LockRejected{std::move(verified).error()});
    }
    observed.lock = LockObservation::Verified;
  }

  std::vector<ActivatedFunction> activated;
  activated.reserve(functions.size());
  std::vector<RejectedBinding> rejected;
  for (std::uint64_t position = 0; position < functions.size(); ++position) {
    const FunctionSignature& signature = signatures[position];
    // Remembers the entry by index, because a reference would dangle if the vector grew during the
    // host call. The index is checked again before it is used.
    const std::size_t observation = observed.bindings.size();
    observed.bindings.push_back(BindingObservation{position, BindingOutcome::Attempted});
    // These are views into the signature, so the binding request must be finished with before the
    // signature is moved into the activated list.
    std::vector<std::string_view> parameters;
    parameters.reserve(signature.params.size());
    for (const SignatureParameter& parameter : signature.params) {
      parameters.push_back(parameter.implementation_name);
    }
    auto bound =
        port.bind_function(HostBindingRequest{signature.name, signature.callable, parameters,
                                              signature.returns, signature.may_return_missing});
    QUELT_CHECK_LT(observation, observed.bindings.size(), "recorded binding");
    BindingOutcome& outcome = observed.bindings[observation].outcome;
    if (bound) {
      outcome = BindingOutcome::Bound;
      // Moves the signature out of the list, so neither `signature` nor signatures[position] may
      // be read for this function afterwards.
      activated.push_back(ActivatedFunction{std::move(signatures[position]), {}, *bound});
      continue;
    }
    // An interruption returns at once and drops the rejections collected so far. An ordinary
    // rejection is stored and the loop goes on, so that all rejected functions are reported
    // together.
    if (failure_interrupts(port, bound.error())) {
      outcome = BindingOutcome::Interrupted;
      return std::unexpected(
          activation_failure::BindingInterrupted{std::move(bound).error(), position});
    }
    outcome = BindingOutcome::Rejected;
    rejected.push_back(RejectedBinding{std::move(bound).error(), position});
  }
  // Also guarantees for the test loop that no function was skipped, so activated[position] and
  // functions[position] are the same function.
  if (!rejected.empty()) {
    return std::unexpected(activation_failure::BindingsRejected{std::move(rejected)});
  }

  std::vector<CaseFailure> failures;
  for (std::uint64_t position = 0; position < activated.size(); ++position) {
    ActivatedFunction& function = activated[position];
    const FunctionDefinition& definition = functions[position]->definition;
    for (std::uint64_t case_position = 0; case_position < definition.tests.size();
         ++case_position) {
      const FunctionTestCase& test_case = definition.tests[case_position];
      const std::vector<NamedCallArgument> arguments = case_arguments(test_case);
      const std::size_t observation = observed.cases.size();
      observed.cases.push_back(
          CaseObservation{std::nullopt, position, case_position, false, CaseOutcome::Attempted});
      QUELT_CHECK_LT(observation, observed.cases.size(), "recorded case");
      CaseObservation& recorded = observed.cases[observation];
      // The context holds a pointer to this observation's `invoked` flag, so no case may be added
      // to the vector until the call is over. Its invocation count starts at 0 for each case.
      ProjectCallContext context{host, function.binding, HostCallStage::Activation, 0,
                                 &recorded.invoked};
      auto result = invoke_project_function(function.signature, arguments, context);
      if (result) {
        const bool equal =
            values_equal_at_decimals(*result, test_case.result, definition.comparison_decimals);
        recorded.outcome = equal ? CaseOutcome::Passed : CaseOutcome::ResultMismatch;
        // Copied first, because either branch below moves the result away.
        recorded.actual = *result;
        if (equal) {
          function.passed_cases.push_back(
              PassedCase{test_case.id.text, std::move(*result), context.invocations > 0});
        } else {
          failures.push_back(case_failure::ResultMismatch{std::move(*result), test_case.result,
                                                          position, case_position});
        }
        continue;
      }
      // A call can fail without a host failure behind it; the payload is then null and the case
      // counts as an ordinary failure. An interruption ends the activation at once, without the
      // case failures gathered before it.
      const HostFailure* payload = call_failure_payload(result.error());
      if (payload != nullptr && port.is_interruption(*payload)) {
        recorded.outcome = CaseOutcome::Interrupted;
        return std::unexpected(activation_failure::CaseInterrupted{std::move(result).error(),
                                                                   position, case_position});
      }
      recorded.outcome = CaseOutcome::InvocationFailed;
      failures.push_back(
          case_failure::CallFailed{std::move(result).error(), position, case_position});
    }
  }
  // A single failed case withholds all functions, including those whose own cases passed.
  if (!failures.empty())
    return std::unexpected(activation_failure::CasesFailed{std::move(failures)});
  return activated;
}

ActivatedFunctionTable::~ActivatedFunctionTable() = default;

ActivatedFunctionList::ActivatedFunctionList(std::vector<ActivatedFunction> functions,
                                             HostContext host)
    : functions_(std::move(functions)), host_(host) {}

const ActivatedFunction* ActivatedFunctionList::activated_function(std::uint64_t slot) const {
  // An unknown slot gives null instead of failing: with two functions, slots 0 and 1 are found and
  // slot 2 is null.
  return slot < functions_.size() ? &functions_[slot] : nullptr;
}

// Unlike the lookup above, this requires a valid slot. Each call returns a new context for the
// execution stage with its count at 0 and no flag to report into.
ProjectCallContext ActivatedFunctionList::call_context(std::uint64_t slot) const {
  QUELT_CHECK_LT(slot, functions_.size(), "preflighted activated slot");
  return ProjectCallContext{host_, functions_[slot].binding, HostCallStage::Execution, 0,
                            nullptr};
}

namespace {

// Has no slots: each lookup gives null, and asking for a call context is an internal error.
class EmptyActivatedFunctionTable final : public ActivatedFunctionTable {
 public:
  std::uint64_t reserved_word() const override { return 0; }
  const ActivatedFunction* activated_function(std::uint64_t) const override { return nullptr; }
  ProjectCallContext call_context(std::uint64_t) const override {
    internal_error("preflighted activated slot");
  }
};

}  // namespace

const ActivatedFunctionTable& empty_activated_function_table() {
  // Constructed on first use and shared by all callers, so the returned reference can be kept
  // without owning anything.
  static const EmptyActivatedFunctionTable kEmpty;
  return kEmpty;
}

std::expected<OwnedCell, ProjectCallFailure> invoke_activated(
    const ActivatedFunctionTable& table, std::uint64_t slot,
    std::span<const NamedCallArgument> arguments) {
  const ActivatedFunction* function = table.activated_function(slot);
  // Callers must pass a slot that the table holds. The check precedes the context request and the
  // dereference, both of which depend on it.
  QUELT_CHECK(function != nullptr, "preflighted activated slot");
  ProjectCallContext context = table.call_context(slot);
  return invoke_project_function(function->signature, arguments, context);
}

}  // namespace quelt

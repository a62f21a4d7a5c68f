// Activation of the project functions a run calls, before the run reads any
// data: the functions are checked against the run's host language, the host
// verifies the packaging lock and binds each function, and every test case
// of every function runs through its binding and is compared with its
// expected result at the function's comparison decimals. Only a fully
// successful activation hands the run its table of activated functions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/host_port/host_port.h"
#include "core/project_calls/function_signature.h"
#include "core/project_calls/project_invocation.h"

namespace quelt {

struct ProjectFunctionEntry;

struct PassedCase {
  std::string id;
  OwnedCell actual;
  bool invoked = false;  // false when the call short-circuited on a missing argument
  friend bool operator==(const PassedCase&, const PassedCase&) = default;
};

struct ActivatedFunction {
  FunctionSignature signature;
  std::vector<PassedCase> passed_cases;
  HostBinding binding;
};

// The positions are the function's in the activated list and the case's in
// its tests.
namespace case_failure {
struct ResultMismatch {
  OwnedCell actual;
  OwnedCell expected;
  std::uint64_t function = 0;
  std::uint64_t case_position = 0;
  friend bool operator==(const ResultMismatch&, const ResultMismatch&) = default;
};
struct CallFailed {
  ProjectCallFailure failure;
  std::uint64_t function = 0;
  std::uint64_t case_position = 0;
  friend bool operator==(const CallFailed&, const CallFailed&) = default;
};
}  // namespace case_failure
using CaseFailure = std::variant<case_failure::ResultMismatch, case_failure::CallFailed>;

struct RejectedBinding {
  HostFailureRef failure;
  std::uint64_t function = 0;
  friend bool operator==(const RejectedBinding&, const RejectedBinding&) = default;
};

namespace activation_failure {
struct LockKindMismatch {
  HostLanguage language = HostLanguage::R;
  HostLanguage lock_kind = HostLanguage::R;
  friend bool operator==(const LockKindMismatch&, const LockKindMismatch&) = default;
};
// A language of none is the run's without a host, or a function recorded
// for none.
struct LanguageMismatch {
  std::uint64_t function = 0;
  std::optional<HostLanguage> recorded;
  std::optional<HostLanguage> host;
  friend bool operator==(const LanguageMismatch&, const LanguageMismatch&) = default;
};
struct DuplicateFunction {
  std::uint64_t function = 0;
  friend bool operator==(const DuplicateFunction&, const DuplicateFunction&) = default;
};
struct InvalidFunction {
  FunctionSignatureFault fault;
  std::uint64_t function = 0;
  friend bool operator==(const InvalidFunction&, const InvalidFunction&) = default;
};
struct LockRejected {
  HostFailureRef failure;
  friend bool operator==(const LockRejected&, const LockRejected&) = default;
};
struct BindingsRejected {
  std::vector<RejectedBinding> bindings;  // in function order
  friend bool operator==(const BindingsRejected&, const BindingsRejected&) = default;
};
struct BindingInterrupted {
  HostFailureRef failure;
  std::uint64_t function = 0;
  friend bool operator==(const BindingInterrupted&, const BindingInterrupted&) = default;
};
struct CasesFailed {
  std::vector<CaseFailure> failures;  // in function, then case order
  friend bool operator==(const CasesFailed&, const CasesFailed&) = default;
};
struct CaseInterrupted {
  ProjectCallFailure failure;
  std::uint64_t function = 0;
  std::uint64_t case_position = 0;
  friend bool operator==(const CaseInterrupted&, const CaseInterrupted&) = default;
};
}  // namespace activation_failure

using ActivationFailure =
    std::variant<activation_failure::LockKindMismatch, activation_failure::LanguageMismatch,
                 activation_failure::DuplicateFunction, activation_failure::InvalidFunction,
                 activation_failure::LockRejected, activation_failure::BindingsRejected,
                 activation_failure::BindingInterrupted, activation_failure::CasesFailed,
                 activation_failure::CaseInterrupted>;

// The codes are fixed.
enum class LockObservation : std::uint8_t {
  NotAttempted = 0,
  Attempted = 1,
  Verified = 2,
  Failed = 3,
  Interrupted = 4,
};
enum class BindingOutcome : std::uint8_t { Attempted = 0, Bound = 1, Rejected = 2, Interrupted = 3 };
enum class CaseOutcome : std::uint8_t {
  Attempted = 0,
  Passed = 1,
  ResultMismatch = 2,
  InvocationFailed = 3,
  Interrupted = 4,
};
std::string_view binding_outcome_word(BindingOutcome outcome);
std::string_view case_outcome_word(CaseOutcome outcome);

struct BindingObservation {
  std::uint64_t function = 0;
  BindingOutcome outcome = BindingOutcome::Attempted;
  friend bool operator==(const BindingObservation&, const BindingObservation&) = default;
};
struct CaseObservation {
  std::optional<OwnedCell> actual;  // present once the call returned a value
  std::uint64_t function = 0;
  std::uint64_t case_position = 0;
  bool invoked = false;
  CaseOutcome outcome = CaseOutcome::Attempted;
  friend bool operator==(const CaseObservation&, const CaseObservation&) = default;
};

// What activation attempted and observed, for the run's observations.
struct ActivationObservations {
  LockObservation lock = LockObservation::NotAttempted;
  std::vector<BindingObservation> bindings;
  std::vector<CaseObservation> cases;
};

// The lock of the run's host language: the format it was recognised as and
// its bytes.
struct ActivationLock {
  HostLanguage kind = HostLanguage::R;
  std::string_view bytes;
};

// Activates `functions` (a function's position in the list is its slot in
// the run). The host is consulted only after every function passed the
// checks; an interrupted lock verification, binding or case ends activation
// at once, while refused bindings and failed cases are collected.
std::expected<std::vector<ActivatedFunction>, ActivationFailure> activate_project_functions(
    std::optional<HostLanguage> host_language, std::optional<ActivationLock> lock,
    std::span<const ProjectFunctionEntry* const> functions, HostContext host,
    ActivationObservations* observations = nullptr);

// The activated functions a run calls by slot, with the host they were
// bound in.
class ActivatedFunctionTable {
 public:
  virtual ~ActivatedFunctionTable();
  // Answers zero in every table built here.
  virtual std::uint64_t reserved_word() const = 0;
  // None when the slot is not below the number of activated functions.
  virtual const ActivatedFunction* activated_function(std::uint64_t slot) const = 0;
  // The call context of the function at a slot; a slot outside the table
  // is a broken invariant.
  virtual ProjectCallContext call_context(std::uint64_t slot) const = 0;
};

class ActivatedFunctionList final : public ActivatedFunctionTable {
 public:
  ActivatedFunctionList(std::vector<ActivatedFunction> functions, HostContext host);
  std::uint64_t reserved_word() const override { return 0; }
  const ActivatedFunction* activated_function(std::uint64_t slot) const override;
  ProjectCallContext call_context(std::uint64_t slot) const override;

 private:
  std::vector<ActivatedFunction> functions_;
  HostContext host_;
};

// The table of a run that calls no project function.
const ActivatedFunctionTable& empty_activated_function_table();

// Calls the function at `slot` of the table.
std::expected<OwnedCell, ProjectCallFailure> invoke_activated(
    const ActivatedFunctionTable& table, std::uint64_t slot,
    std::span<const NamedCallArgument> arguments);

}  // namespace quelt

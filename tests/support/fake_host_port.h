// A scripted host port: failures that describe themselves, and a host whose
// lock verification, bindings and invocations answer from scripts.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/host_port/host_port.h"

namespace quelt::testing {

class FakeHostFailure final : public HostFailure {
 public:
  explicit FakeHostFailure(HostError error, bool interruption = false)
      : error_(std::move(error)), interruption_(interruption) {}
  HostError describe() const override { return error_; }
  // Null means no issues were set, which differs from a pointer to an empty list. The pointer
  // leads into this object, so it must not outlive the failure.
  const std::vector<EnvironmentIssue>* package_issues() const override {
    return issues_ ? &*issues_ : nullptr;
  }
  bool unreadable_lock() const override { return unreadable_; }
  bool interruption() const { return interruption_; }

  std::optional<std::vector<EnvironmentIssue>> issues_;
  bool unreadable_ = false;

 private:
  HostError error_;
  bool interruption_;
};

inline HostFailureRef raised_failure(std::string message, bool interruption = false) {
  return std::make_shared<FakeHostFailure>(host_error::Raised{"simpleError", std::move(message)},
                                           interruption);
}

// Every operation is recorded in `log`; a binding answers from `bindings`
// in order (bound when the queue is empty), an invocation from `invoke`.
class ScriptedHost final : public HostPort {
 public:
  std::vector<std::string> log;
  std::deque<std::expected<HostBinding, HostFailureRef>> bindings;
  // Must be set before invoke() is called, since calling an empty std::function throws
  // std::bad_function_call.
  std::function<HostInvocation(HostBinding, std::span<const HostArgument>)> answer;
  std::optional<HostFailureRef> lock_failure;

  std::expected<void, HostFailureRef> verify_lock(std::string_view, HostLanguage, HostLanguage,
                                                  std::span<const HostLockCall> calls) override {
    // One call of function f with callable g logs "lock f=g"; no calls log just "lock".
    std::string entry = "lock";
    for (const HostLockCall& call : calls) {
      entry += " " + std::string(call.function) + "=" + std::string(call.callable);
    }
    log.push_back(entry);
    // The entry is logged first, so a refused verification still shows in the log.
    if (lock_failure) return std::unexpected(*lock_failure);
    return {};
  }
  std::expected<HostBinding, HostFailureRef> bind_function(
      const HostBindingRequest& request) override {
    log.push_back("bind " + std::string(request.function));
    // The size is taken after this bind was logged, so the default binding numbers differ between
    // calls: a bind straight after one lock check gets 2.
    if (bindings.empty()) return HostBinding{log.size(), 0};
    // A scripted entry is used once, failures included; it is copied before the pop destroys it.
    auto next = bindings.front();
    bindings.pop_front();
    return next;
  }
  bool is_interruption(const HostFailure& failure) override {
    // A failure of another type casts to null and counts as no interruption.
    const auto* fake = dynamic_cast<const FakeHostFailure*>(&failure);
    return fake != nullptr && fake->interruption();
  }
  HostInvocation invoke(HostBinding binding, std::span<const HostArgument> arguments) override {
    log.push_back("invoke");
    return answer(binding, arguments);
  }
};

}  // namespace quelt::testing

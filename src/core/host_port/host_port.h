// The host port: the engine's only way into the host that implements a
// project's functions. Through it a run has the host verify the packaging
// lock, bind each function's implementation, and invoke the bound functions.
// What a binding handle or a host failure holds is the host's own business;
// the engine stores them, hands them back and asks about them.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/host_port/environment_issue.h"
#include "core/host_port/function_call_observer_port.h"
#include "core/project_function/host_language.h"
#include "core/value/owned_cell.h"

namespace quelt {

// The texts that describe a host payload, for diagnostics: an error the
// host raised, or its refusal of a value it cannot hand back.
namespace host_error {
struct Raised {
  std::string host_error;
  std::string host_message;
  friend bool operator==(const Raised&, const Raised&) = default;
};
struct Refused {
  std::string reason;
  std::optional<std::string> returned;
  friend bool operator==(const Refused&, const Refused&) = default;
};
}  // namespace host_error
using HostError = std::variant<host_error::Raised, host_error::Refused>;

// A failure the host returned (or its report that a result does not
// convert). Its identity names it: the diagnostics of a run look up its
// description by the payload.
class HostFailure {
 public:
  virtual ~HostFailure();
  virtual HostError describe() const = 0;
  // A lock verification refused because the installed packages do not
  // match the lock: the host's issues. None for any other failure.
  virtual const std::vector<EnvironmentIssue>* package_issues() const { return nullptr; }
  // A lock verification refused because the lock could not be read.
  virtual bool unreadable_lock() const { return false; }
};
using HostFailureRef = std::shared_ptr<const HostFailure>;

// Two machine words, opaque to the engine.
struct HostBinding {
  std::uintptr_t first = 0;
  std::uintptr_t second = 0;
  friend bool operator==(const HostBinding&, const HostBinding&) = default;
};

// What one invocation passes per parameter, in parameter order; its kind is
// the value's (missing, str, int, float, bool, date, datetime).
struct HostArgument {
  CellRef value;
  std::string_view parameter;
};

struct HostLockCall {
  std::string_view function;
  std::string_view callable;
};

struct HostBindingRequest {
  std::string_view function;
  std::string_view callable;
  std::span<const std::string_view> parameters;
  ColumnType returns = ColumnType::Str;
  bool may_return_missing = false;
};

// The host's report that the returned object does not convert.
struct HostResultRefused {
  HostFailureRef report;
};

// A value, a failure the host raised, or a result that does not convert.
using HostInvocation = std::variant<OwnedCell, HostFailureRef, HostResultRefused>;

class HostPort {
 public:
  virtual std::expected<void, HostFailureRef> verify_lock(std::string_view lock_bytes,
                                                          HostLanguage language,
                                                          HostLanguage lock_kind,
                                                          std::span<const HostLockCall> calls) = 0;
  virtual std::expected<HostBinding, HostFailureRef> bind_function(
      const HostBindingRequest& request) = 0;
  virtual bool is_interruption(const HostFailure& failure) = 0;
  virtual HostInvocation invoke(HostBinding binding, std::span<const HostArgument> arguments) = 0;

 protected:
  ~HostPort() = default;
};

struct HostContext {
  HostPort* port = nullptr;
  FunctionCallObserver* observer = nullptr;  // optional
};

// Passes the arguments to the host with the binding. A float the host
// returns that is not finite becomes the missing value.
HostInvocation invoke_binding(HostPort& port, HostBinding binding,
                              std::span<const HostArgument> arguments);

}  // namespace quelt

// The engine's host port over R: the three capabilities the package passes
// (lock, binding, condition) and the project functions bound through them.
// Every R function on this boundary answers list(code, value): 0 a value,
// 1 a condition, 3 an interrupt.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/host_port/host_port.h"
#include "r/argument_conversion.h"
#include "r/r_api.h"

namespace quelt {
struct ArgumentColumn;
}  // namespace quelt

namespace quelt::r {

namespace host_failure {
struct RCondition {
  std::string classification;
  std::string message;
  std::shared_ptr<Preserved> condition;
};
struct EnvironmentIssues {
  std::vector<EnvironmentIssue> issues;
};
struct LockUnreadable {
  std::string reason;
};
struct Interrupted {
  std::shared_ptr<Preserved> condition;
};
struct Raised {
  std::shared_ptr<Preserved> call;
  // The message of the error the call raised, when R gave one.
  std::optional<std::string> message;
};
// An answer outside the protocol; `answered` says what came back ("a
// double vector of length 1", "the code 7"), empty when nothing was said.
struct Malformed {
  std::string answered;
};
// "host_port", "host_thread", "host_classification", "progress_boundary";
// the last with the message of the error the function raised, when R gave
// one.
struct Boundary {
  explicit Boundary(std::string_view text, std::optional<std::string> message = std::nullopt)
      : text(text), message(std::move(message)) {}
  std::string_view text;
  std::optional<std::string> message;
};
// An argument or a result that does not convert.
struct Conversion {
  std::string message;
};
}  // namespace host_failure

using RHostFailureCase =
    std::variant<host_failure::RCondition, host_failure::EnvironmentIssues,
                 host_failure::LockUnreadable, host_failure::Interrupted, host_failure::Raised,
                 host_failure::Malformed, host_failure::Boundary, host_failure::Conversion>;

class RHostFailure final : public HostFailure {
 public:
  explicit RHostFailure(RHostFailureCase failure) : failure_(std::move(failure)) {}
  HostError describe() const override;
  const std::vector<EnvironmentIssue>* package_issues() const override;
  bool unreadable_lock() const override;
  const RHostFailureCase& failure() const { return failure_; }

 private:
  RHostFailureCase failure_;
};

HostFailureRef host_failure_of(RHostFailureCase failure);

// What an R function of this boundary answered.
struct HostAnswer {
  enum class Code : std::uint8_t { Value = 0, Condition = 1, Interrupt = 3 };
  Code code = Code::Value;
  Preserved value;
};

// Calls `function` with the tagged arguments (names and values) in R's
// global environment and reads its answer. The values must be protected.
std::expected<HostAnswer, RHostFailureCase> call_host_function(
    SEXP function, const std::vector<std::pair<const char*, SEXP>>& arguments);

// What a call over rows gives: the value of every row in row order, or the
// first row's failure in the shape of one call's.
using HostRowsInvocation = std::variant<std::vector<OwnedCell>, HostFailureRef, HostResultRefused>;

// The port over one routine call's capabilities.
class RHostPort final : public HostPort {
 public:
  explicit RHostPort(std::shared_ptr<HostCapabilities> capabilities);
  ~RHostPort();

  std::expected<void, HostFailureRef> verify_lock(std::string_view lock_bytes,
                                                  HostLanguage language, HostLanguage lock_kind,
                                                  std::span<const HostLockCall> calls) override;
  std::expected<HostBinding, HostFailureRef> bind_function(
      const HostBindingRequest& request) override;
  bool is_interruption(const HostFailure& failure) override;
  HostInvocation invoke(HostBinding binding, std::span<const HostArgument> arguments) override;
  // Calls the bound function once for each row from 0 to rows - 1, with the
  // row's cells of the argument columns. Every row is one R evaluation (ten
  // million rows are ten million calls into R); each row's argument list is
  // built once. The first row that gives no value ends the call with its
  // failure, and the rows after it are not called.
  HostRowsInvocation call_bound_function_over_rows(HostBinding binding,
                                                   std::span<const ArgumentColumn> columns,
                                                   std::uint64_t rows);

 private:
  struct BoundFunction;
  // A bound function's R function and declared result kind.
  struct BoundCall {
    SEXP function = nullptr;
    ColumnType result = ColumnType::Str;
  };
  std::expected<HostAnswer, RHostFailureCase> resolve(HostAnswer answer);
  // Reads the binding's function under its lock, on the thread that bound it.
  std::expected<BoundCall, HostFailureRef> take_bound(HostBinding binding);
  // Calls the function with its argument list and converts the answer.
  HostInvocation call_bound(const BoundCall& bound, SEXP arguments);

  std::shared_ptr<HostCapabilities> capabilities_;
  std::vector<std::unique_ptr<BoundFunction>> bound_;
};

// What a routine hands the engine about its host: the same fixed values for
// every routine, the port only when capabilities were given and the
// progress sink only when a progress function was. The facade turns them
// into the run's host context.
struct RHostOptions {
  std::string host_name = "r";
  std::string host_version;
  std::uint64_t partition_rows = 624'640;
  std::uint64_t partition_key_width = 2;
  // Chunk by chunk unless a stage of the dataset's plan prevents it.
  std::uint8_t execution_mode = 1;
  std::shared_ptr<RHostPort> port;
  std::shared_ptr<ProgressFunction> progress;
  // Numbered as the engine information numbers hosts: 1 is R.
  std::uint8_t host_kind = 1;
};

RHostOptions new_host_port(std::string version, std::shared_ptr<HostCapabilities> capabilities,
                           std::shared_ptr<ProgressFunction> progress);

}  // namespace quelt::r

// The failure of the columnar execution of a plan: returned by every stage,
// kernel, read and check of a run, and passed from callee to caller unchanged
// unless the caller says otherwise. Failures travel boxed, so that a result
// stays small on the success path.
#pragma once

#include <memory>
#include <variant>

#include "core/dataset/columnar/buffers/execution_terms.h"

namespace quelt {

// The failure's forms (execution_failure.h); a unit that makes, reads or
// compares one includes that header.
struct ExecutionFailure;

class ExecutionError {
 public:
  ExecutionError(ExecutionFailure failure);  // NOLINT(google-explicit-constructor)
  ExecutionError(const ExecutionError& other);
  ExecutionError(ExecutionError&&) noexcept;
  ExecutionError& operator=(const ExecutionError& other);
  ExecutionError& operator=(ExecutionError&&) noexcept;
  ~ExecutionError();

  const ExecutionFailure& failure() const { return *failure_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(failure_.get());
  }
  bool stopped() const;
  friend bool operator==(const ExecutionError& left, const ExecutionError& right);

 private:
  std::unique_ptr<ExecutionFailure> failure_;
};

}  // namespace quelt

/*
 * Gives the boxed failure value semantics: a copy allocates its own failure, a move hands over the
 * box, and equality compares contents, not pointers.
 */
#include "core/dataset/columnar/buffers/execution_error.h"

#include "core/dataset/columnar/buffers/execution_failure.h"

namespace quelt {

ExecutionError::ExecutionError(ExecutionFailure failure)
    : failure_(std::make_unique<ExecutionFailure>(std::move(failure))) {}
ExecutionError::ExecutionError(const ExecutionError& other)
    : failure_(std::make_unique<ExecutionFailure>(other.failure())) {}
ExecutionError::ExecutionError(ExecutionError&&) noexcept = default;
ExecutionError& ExecutionError::operator=(const ExecutionError& other) {
  // The new box is complete before the old one is released, so a copy that throws leaves this
  // error unchanged.
  if (this != &other) failure_ = std::make_unique<ExecutionFailure>(other.failure());
  return *this;
}
ExecutionError& ExecutionError::operator=(ExecutionError&&) noexcept = default;
ExecutionError::~ExecutionError() = default;

bool ExecutionError::stopped() const {
  // A moved-from error has a null box and answers false.
  return failure_ && std::holds_alternative<execution_failure::Stopped>(*failure_);
}

bool operator==(const ExecutionError& left, const ExecutionError& right) {
  return left.failure() == right.failure();
}

}  // namespace quelt

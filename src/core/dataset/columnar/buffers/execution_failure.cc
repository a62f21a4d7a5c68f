/*
 * Compiles the failure variant's copying, moving, destruction and comparison in one unit.
 */
#include "core/dataset/columnar/buffers/execution_failure.h"

namespace quelt {

ExecutionFailure::ExecutionFailure() = default;
ExecutionFailure::ExecutionFailure(const ExecutionFailure&) = default;
ExecutionFailure::ExecutionFailure(ExecutionFailure&&) noexcept = default;
ExecutionFailure& ExecutionFailure::operator=(const ExecutionFailure&) = default;
ExecutionFailure& ExecutionFailure::operator=(ExecutionFailure&&) noexcept = default;
ExecutionFailure::~ExecutionFailure() = default;

bool operator==(const ExecutionFailure& left, const ExecutionFailure& right) {
  using Base = ExecutionFailure::variant;
  // The casts select the comparison of std::variant, which matches alternative and value;
  // comparing the derived objects would call this operator again without end.
  return static_cast<const Base&>(left) == static_cast<const Base&>(right);
}

}  // namespace quelt

#include "core/dataset/columnar/buffers/execution_error.h"

#include "core/internal_error.h"

namespace quelt {

std::string_view limit_resource_name(LimitResource resource) {
  switch (resource) {
    case LimitResource::Rows:
      return "rows";
    case LimitResource::Cells:
      return "cells";
    case LimitResource::Columns:
      return "columns";
    case LimitResource::Sources:
      return "sources";
    case LimitResource::OutputRows:
      return "output_rows";
    case LimitResource::OutputCells:
      return "output_cells";
    case LimitResource::OutputColumns:
      return "output_columns";
  }
  internal_error("a limit resource code");
}

ExecutionFailure::ExecutionFailure() = default;
ExecutionFailure::ExecutionFailure(const ExecutionFailure&) = default;
ExecutionFailure::ExecutionFailure(ExecutionFailure&&) noexcept = default;
ExecutionFailure& ExecutionFailure::operator=(const ExecutionFailure&) = default;
ExecutionFailure& ExecutionFailure::operator=(ExecutionFailure&&) noexcept = default;
ExecutionFailure::~ExecutionFailure() = default;

bool operator==(const ExecutionFailure& left, const ExecutionFailure& right) {
  using Base = ExecutionFailure::variant;
  return static_cast<const Base&>(left) == static_cast<const Base&>(right);
}

ExecutionError::ExecutionError(ExecutionFailure failure)
    : failure_(std::make_unique<ExecutionFailure>(std::move(failure))) {}
ExecutionError::ExecutionError(const ExecutionError& other)
    : failure_(std::make_unique<ExecutionFailure>(other.failure())) {}
ExecutionError::ExecutionError(ExecutionError&&) noexcept = default;
ExecutionError& ExecutionError::operator=(const ExecutionError& other) {
  if (this != &other) failure_ = std::make_unique<ExecutionFailure>(other.failure());
  return *this;
}
ExecutionError& ExecutionError::operator=(ExecutionError&&) noexcept = default;
ExecutionError::~ExecutionError() = default;

bool ExecutionError::stopped() const {
  return failure_ && std::holds_alternative<execution_failure::Stopped>(*failure_);
}

bool operator==(const ExecutionError& left, const ExecutionError& right) {
  return left.failure() == right.failure();
}

}  // namespace quelt

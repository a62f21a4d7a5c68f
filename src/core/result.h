// Failures are values: operations return std::expected<T, E>. These macros
// propagate a failure to the caller without hand-written unwrapping chains.
#pragma once

#include <expected>
#include <utility>

#define QUELT_CONCAT_INNER_(a, b) a##b
#define QUELT_CONCAT_(a, b) QUELT_CONCAT_INNER_(a, b)

// Evaluates `expr` (an expected); on failure returns its error, otherwise
// moves the value into `lhs` (a declaration such as `auto x` or an lvalue).
#define QUELT_ASSIGN_OR_RETURN(lhs, expr) \
  QUELT_ASSIGN_OR_RETURN_IMPL_(QUELT_CONCAT_(quelt_result_, __LINE__), lhs, expr)

#define QUELT_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)                    \
  auto tmp = (expr);                                                    \
  if (!tmp.has_value()) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(tmp).value()

// As QUELT_ASSIGN_OR_RETURN, but on failure returns `convert(error)`, for a
// caller whose failure maps or wraps the callee's: `convert` names a function
// or a type constructed from the error, and gives what the caller returns.
#define QUELT_ASSIGN_OR_RETURN_WITH(lhs, expr, convert) \
  QUELT_ASSIGN_OR_RETURN_WITH_IMPL_(QUELT_CONCAT_(quelt_result_, __LINE__), lhs, expr, convert)

#define QUELT_ASSIGN_OR_RETURN_WITH_IMPL_(tmp, lhs, expr, convert) \
  auto tmp = (expr);                                               \
  if (!tmp.has_value()) return convert(std::move(tmp).error());    \
  lhs = std::move(tmp).value()

// Evaluates `expr` (an expected<void, E> or any expected whose value is
// ignored) and returns its error on failure.
#define QUELT_RETURN_IF_ERROR(expr)                                                           \
  do {                                                                                        \
    auto quelt_status_ = (expr);                                                              \
    if (!quelt_status_.has_value()) return std::unexpected(std::move(quelt_status_).error()); \
  } while (false)

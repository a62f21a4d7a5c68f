// What the specification tree keeps of an expression text whose compiling
// failed, and the opaque compiled form it keeps of one that compiled.
#pragma once

#include <cstdint>
#include <string>

namespace quelt {

// The compiled form of one expression text (its own node arena, source text
// and root), owned by the expression language; the tree only holds it.
struct CompiledExpression;

// The limit an expression ran into: the nesting depth of the expression, the
// nesting depth of one of its text patterns, or a pattern's compiled size.
enum class ExpressionLimitResource : std::uint8_t { NestingDepth, PatternDepth, PatternSize };

struct ExpressionLimitOverrun {
  ExpressionLimitResource resource = ExpressionLimitResource::NestingDepth;
  std::uint64_t limit = 0;  // the limit exceeded, not the amount reached
  friend bool operator==(const ExpressionLimitOverrun&, const ExpressionLimitOverrun&) = default;
};

// The compiler's error: its kind (11 is a limit overrun, which then carries
// the limit) and its text form.
struct ExpressionCompileFailure {
  static constexpr std::uint8_t kLimitKind = 11;

  std::uint8_t kind = 0;
  ExpressionLimitOverrun limit;  // meaningful only for a limit overrun
  std::string message;

  bool is_limit_overrun() const noexcept { return kind == kLimitKind; }
  friend bool operator==(const ExpressionCompileFailure&,
                         const ExpressionCompileFailure&) = default;
};

inline ExpressionCompileFailure expression_limit_failure(ExpressionLimitResource resource,
                                                         std::uint64_t limit) {
  return ExpressionCompileFailure{ExpressionCompileFailure::kLimitKind, {resource, limit}, {}};
}

}  // namespace quelt

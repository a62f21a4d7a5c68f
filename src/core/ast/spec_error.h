// The failure of the checks over the specification tree, which the binders
// and declaration checks report: a limit overrun, constructs the engine does
// not support, integer literals that overflow, diagnostics, an expression
// that failed to compile at a limit, or a bare refusal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/expression/expression_error.h"

namespace quelt {

// A resource limit that a specification exceeds ("semantic_depth",
// "regex_size", "window_order" …).
struct LimitError {
  std::string resource;
  std::uint64_t limit = 0;
  std::optional<std::uint64_t> actual;
  std::optional<std::string> path;
  friend bool operator==(const LimitError&, const LimitError&) = default;
};

struct UnsupportedConstruct {
  std::string construct;  // "literal", "mapping_dictionary_resource", an operation keyword …
  std::string path;
  friend bool operator==(const UnsupportedConstruct&, const UnsupportedConstruct&) = default;
};

struct IntegerLiteralOverflow {
  std::string path;
  std::string literal;  // the text as written
  friend bool operator==(const IntegerLiteralOverflow&, const IntegerLiteralOverflow&) = default;
};

namespace spec_error {
struct Unsupported {
  std::vector<UnsupportedConstruct> constructs;
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};
struct IntegerOverflow {
  std::vector<IntegerLiteralOverflow> literals;
  friend bool operator==(const IntegerOverflow&, const IntegerOverflow&) = default;
};
struct Diagnostics {
  std::vector<Diagnostic> diagnostics;
  friend bool operator==(const Diagnostics&, const Diagnostics&) = default;
};
// An expression whose compiling failed, with the spec path recorded with it.
struct ExpressionPolicy {
  ExpressionPolicyViolation violation;
  std::string path;
  friend bool operator==(const ExpressionPolicy&, const ExpressionPolicy&) = default;
};
// A refusal without payload: a check that did not apply, a compile failure
// that is no limit.
struct Refusal {
  friend bool operator==(const Refusal&, const Refusal&) = default;
};
}  // namespace spec_error

// The special members and the comparison are defined out of line, so that a
// translation unit that copies or compares errors does not instantiate them
// over every alternative.
struct SpecError
    : std::variant<LimitError, spec_error::Unsupported, spec_error::IntegerOverflow,
                   spec_error::Diagnostics, spec_error::ExpressionPolicy, spec_error::Refusal> {
  using variant::variant;
  using variant::operator=;
  SpecError();
  SpecError(const SpecError&);
  SpecError(SpecError&&) noexcept;
  SpecError& operator=(const SpecError&);
  SpecError& operator=(SpecError&&) noexcept;
  ~SpecError();
  friend bool operator==(const SpecError&, const SpecError&);
};

SpecError spec_refusal();

}  // namespace quelt

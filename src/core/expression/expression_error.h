// What is wrong with an expression text, and where: the one failure of
// parsing and binding.
//
// A violation is built whole at the point of refusal and handed up by value.
// It is either a limit (the nesting depth of the expression, or a limit of a
// STR_CONTAINS pattern) or an invalidity with its kind and message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/expression/reducer.h"
#include "core/value/iso_date.h"

namespace quelt {

// A place in an expression text: the byte offset and the number of code
// points before it.
struct SourcePosition {
  std::uint64_t byte = 0;
  std::uint64_t character = 0;
  friend bool operator==(const SourcePosition&, const SourcePosition&) = default;
};

// The kind an invalid temporal literal was to have.
enum class TemporalKind : std::uint8_t { Date, DateTime };

// The constructs a binding mode can refuse, with their words "comparison",
// "boolean", "string" and "temporal".
enum class ConstructKind : std::uint8_t { Comparison, Boolean, String, Temporal };
std::string_view construct_word(ConstructKind construct);

// The kinds of invalidity, in their declared order (the variant index is the
// kind's number).
namespace expression_error {
struct Syntax {
  friend bool operator==(const Syntax&, const Syntax&) = default;
};
struct InvalidTemporal {
  TemporalKind kind{};
  DateTextError error{};
  friend bool operator==(const InvalidTemporal&, const InvalidTemporal&) = default;
};
struct InvalidEscape {
  friend bool operator==(const InvalidEscape&, const InvalidEscape&) = default;
};
struct InvalidRegex {
  std::uint64_t byte = 0;  // offset in the pattern text
  std::string reason;
  friend bool operator==(const InvalidRegex&, const InvalidRegex&) = default;
};
struct PatternNotLiteral {
  friend bool operator==(const PatternNotLiteral&, const PatternNotLiteral&) = default;
};
struct IntegerOverflow {
  std::string literal;
  friend bool operator==(const IntegerOverflow&, const IntegerOverflow&) = default;
};
struct ProhibitedConstruct {
  ConstructKind construct{};
  friend bool operator==(const ProhibitedConstruct&, const ProhibitedConstruct&) = default;
};
struct ProhibitedFunction {
  std::string function;  // as written, letter case included
  std::optional<std::uint64_t> argument_count;
  friend bool operator==(const ProhibitedFunction&, const ProhibitedFunction&) = default;
};
struct NestedReduction {
  Reducer outer{};
  Reducer inner{};
  friend bool operator==(const NestedReduction&, const NestedReduction&) = default;
};
}  // namespace expression_error

// The special members and the comparison are defined out of line, so that a
// translation unit that copies or compares errors does not instantiate them
// over every alternative.
struct ExpressionError
    : std::variant<expression_error::Syntax, expression_error::InvalidTemporal,
                   expression_error::InvalidEscape, expression_error::InvalidRegex,
                   expression_error::PatternNotLiteral, expression_error::IntegerOverflow,
                   expression_error::ProhibitedConstruct, expression_error::ProhibitedFunction,
                   expression_error::NestedReduction> {
  using variant::variant;
  using variant::operator=;
  ExpressionError();
  ExpressionError(const ExpressionError&);
  ExpressionError(ExpressionError&&) noexcept;
  ExpressionError& operator=(const ExpressionError&);
  ExpressionError& operator=(ExpressionError&&) noexcept;
  ~ExpressionError();
  friend bool operator==(const ExpressionError&, const ExpressionError&);
};

// Which limit was met: the nesting depth of the expression, or a limit of a
// text pattern (its nesting depth or its compiled size).
enum class RegexLimit : std::uint8_t { Depth, Size };
struct NestingDepth {
  friend bool operator==(const NestingDepth&, const NestingDepth&) = default;
};
using PolicyResource = std::variant<NestingDepth, RegexLimit>;

// The resource name a limit is reported under: "semantic_depth" for either
// depth, "regex_size" for the compiled pattern size.
std::string_view policy_resource_name(const PolicyResource& resource);

inline constexpr std::uint64_t expression_nesting_limit = 128;

namespace violation {
struct Limit {
  SourcePosition position;
  PolicyResource resource;
  std::uint64_t limit = 0;  // the limit exceeded, not the amount reached
  friend bool operator==(const Limit&, const Limit&) = default;
};
struct Invalid {
  SourcePosition position;
  ExpressionError failure;
  std::string message;
  friend bool operator==(const Invalid&, const Invalid&) = default;
};
}  // namespace violation

// The special members and the comparison are defined out of line, as for
// ExpressionError: a violation is copied into findings, plan errors and
// expected results across most of the engine.
struct ExpressionPolicyViolation : std::variant<violation::Limit, violation::Invalid> {
  using variant::variant;
  using variant::operator=;
  ExpressionPolicyViolation();
  ExpressionPolicyViolation(const ExpressionPolicyViolation&);
  ExpressionPolicyViolation(ExpressionPolicyViolation&&) noexcept;
  ExpressionPolicyViolation& operator=(const ExpressionPolicyViolation&);
  ExpressionPolicyViolation& operator=(ExpressionPolicyViolation&&) noexcept;
  ~ExpressionPolicyViolation();
  friend bool operator==(const ExpressionPolicyViolation&, const ExpressionPolicyViolation&);
};

const SourcePosition& violation_position(const ExpressionPolicyViolation& violation);

// Text forms, as internal-invariant messages show them (the record text of
// core/diagnostic/record_text.h): a fieldless variant by its name ("Syntax"),
// the others by name and fields in braces ("InvalidTemporal { kind: Date,
// error: InvalidDate }"); texts quoted; optional values as "None" or
// "Some(...)". A span's text form is source_span_record_text.
std::string describe_expression_error(const ExpressionError& error);
std::string describe_source_position(const SourcePosition& position);
std::string describe_policy_violation(const ExpressionPolicyViolation& violation);

}  // namespace quelt

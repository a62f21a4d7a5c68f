/*
 * Turns the kinds of expression errors and policy violations into text, and defines here the
 * special members and comparisons their header only declares. Text forms are built from the inside
 * out: a violation's description embeds those of its position and, when it is an invalidity, of
 * its error, each already formatted as a record. Two vocabularies stay apart: capitalised variant
 * names go into record text, lower-case words and resource names are returned by their own
 * functions. The functions keep no state, and a construct code outside its enumeration ends in
 * internal_error.
 */
#include "core/expression/expression_error.h"

#include <string>
#include <type_traits>

#include "core/diagnostic/record_text.h"
#include "core/internal_error.h"

namespace quelt {

namespace {

std::string_view temporal_kind_name(TemporalKind kind) {
  return kind == TemporalKind::Date ? "Date" : "DateTime";
}

// Gives the capitalised form for record text; construct_word gives the lower-case one, so a new
// construct needs a case in both. With no default label, a compiler that warns about unhandled
// enumerators can point at the gap.
std::string_view construct_kind_name(ConstructKind construct) {
  switch (construct) {
    case ConstructKind::Comparison:
      return "Comparison";
    case ConstructKind::Boolean:
      return "Boolean";
    case ConstructKind::String:
      return "String";
    case ConstructKind::Temporal:
      return "Temporal";
  }
  internal_error("a construct kind code");
}

// Keeps the two depths apart, as "Depth" and "Regex(Depth)", whereas policy_resource_name reports
// both under one name.
std::string describe_resource(const PolicyResource& resource) {
  if (std::holds_alternative<NestingDepth>(resource)) return "Depth";
  return std::get<RegexLimit>(resource) == RegexLimit::Depth ? "Regex(Depth)" : "Regex(Size)";
}

}  // namespace

// The moves below are declared noexcept, so an alternative whose move could throw would end the
// program at run time. This assertion turns that into a compile error.
static_assert(std::is_nothrow_move_constructible_v<ExpressionError::variant> &&
              std::is_nothrow_move_assignable_v<ExpressionError::variant>);

// A default-constructed error holds the first alternative, Syntax, so it is already a real error
// and not an empty state.
ExpressionError::ExpressionError() = default;
ExpressionError::ExpressionError(const ExpressionError&) = default;
ExpressionError::ExpressionError(ExpressionError&&) noexcept = default;
ExpressionError& ExpressionError::operator=(const ExpressionError&) = default;
ExpressionError& ExpressionError::operator=(ExpressionError&&) noexcept = default;
ExpressionError::~ExpressionError() = default;
// Equal means the same alternative with equal fields, as the comparison goes through the variant
// base.
bool operator==(const ExpressionError&, const ExpressionError&) = default;

static_assert(std::is_nothrow_move_constructible_v<ExpressionPolicyViolation::variant> &&
              std::is_nothrow_move_assignable_v<ExpressionPolicyViolation::variant>);

// The default is a Limit at byte 0 with resource NestingDepth and limit 0. It can't stand for "no
// violation"; a caller needs an optional for that.
ExpressionPolicyViolation::ExpressionPolicyViolation() = default;
ExpressionPolicyViolation::ExpressionPolicyViolation(const ExpressionPolicyViolation&) = default;
ExpressionPolicyViolation::ExpressionPolicyViolation(ExpressionPolicyViolation&&) noexcept = default;
ExpressionPolicyViolation& ExpressionPolicyViolation::operator=(const ExpressionPolicyViolation&) =
    default;
ExpressionPolicyViolation& ExpressionPolicyViolation::operator=(
    ExpressionPolicyViolation&&) noexcept = default;
ExpressionPolicyViolation::~ExpressionPolicyViolation() = default;
bool operator==(const ExpressionPolicyViolation&, const ExpressionPolicyViolation&) = default;

std::string_view construct_word(ConstructKind construct) {
  switch (construct) {
    case ConstructKind::Comparison:
      return "comparison";
    case ConstructKind::Boolean:
      return "boolean";
    case ConstructKind::String:
      return "string";
    case ConstructKind::Temporal:
      return "temporal";
  }
  internal_error("a construct kind code");
}

// The pointer is null when the resource is NestingDepth, so it is tested before it is read. Both
// that case and RegexLimit::Depth fall through to the shared name.
std::string_view policy_resource_name(const PolicyResource& resource) {
  if (const auto* regex = std::get_if<RegexLimit>(&resource); regex && *regex == RegexLimit::Size) {
    return "regex_size";
  }
  return "semantic_depth";
}

const SourcePosition& violation_position(const ExpressionPolicyViolation& violation) {
  // Both alternatives have a `position` member, which the generic lambda relies on. Its explicit
  // reference return type matters: plain deduction would return a copy, and the function would
  // hand out a reference to a dead temporary. The result points into `violation` and lives no
  // longer than it does.
  return std::visit([](const auto& form) -> const SourcePosition& { return form.position; },
                    violation);
}

std::string describe_expression_error(const ExpressionError& error) {
  using namespace expression_error;
  // One overload per alternative and no catch-all, so adding an error kind without its text form
  // fails to compile at the visit below.
  struct Describe {
    std::string operator()(const Syntax&) const { return "Syntax"; }
    std::string operator()(const InvalidTemporal& e) const {
      return named_record_text("InvalidTemporal",
                               {{"kind", std::string(temporal_kind_name(e.kind))},
                                {"error", std::string(date_text_error_record_name(e.error))}});
    }
    std::string operator()(const InvalidEscape&) const { return "InvalidEscape"; }
    std::string operator()(const InvalidRegex& e) const {
      return named_record_text("InvalidRegex", {{"byte", std::to_string(e.byte)},
                                                {"reason", quoted_record_text(e.reason)}});
    }
    std::string operator()(const PatternNotLiteral&) const { return "PatternNotLiteral"; }
    std::string operator()(const IntegerOverflow& e) const {
      return named_record_text("IntegerOverflow", {{"literal", quoted_record_text(e.literal)}});
    }
    std::string operator()(const ProhibitedConstruct& e) const {
      return named_record_text("ProhibitedConstruct",
                               {{"construct", std::string(construct_kind_name(e.construct))}});
    }
    std::string operator()(const ProhibitedFunction& e) const {
      // The count becomes text first because optional_record_text wraps a string: a count of 2
      // gives "Some(2)", an absent one "None".
      const std::optional<std::string> count =
          e.argument_count ? std::optional<std::string>(std::to_string(*e.argument_count))
                           : std::nullopt;
      return named_record_text("ProhibitedFunction",
                               {{"function", quoted_record_text(e.function)},
                                {"argument_count", optional_record_text(count)}});
    }
    std::string operator()(const NestedReduction& e) const {
      return named_record_text("NestedReduction",
                               {{"outer", std::string(reducer_variant_name(e.outer))},
                                {"inner", std::string(reducer_variant_name(e.inner))}});
    }
  };
  return std::visit(Describe{}, error);
}

// The two numbers differ once a multi-byte character precedes the place: after one two-byte and
// three one-byte characters the text is "SourcePosition { byte: 5, character: 4 }".
std::string describe_source_position(const SourcePosition& position) {
  return named_record_text("SourcePosition", {{"byte", std::to_string(position.byte)},
                                              {"character", std::to_string(position.character)}});
}

std::string describe_policy_violation(const ExpressionPolicyViolation& violation) {
  if (const auto* limit = std::get_if<violation::Limit>(&violation)) {
    // Nested records go in unquoted, for example "Limit { position: SourcePosition { byte: 0,
    // character: 0 }, resource: Depth, limit: 128 }".
    return named_record_text("Limit", {{"position", describe_source_position(limit->position)},
                                       {"resource", describe_resource(limit->resource)},
                                       {"limit", std::to_string(limit->limit)}});
  }
  // With Limit ruled out, Invalid is the one alternative left; a third alternative would need its
  // own branch before this get.
  const auto& invalid = std::get<violation::Invalid>(violation);
  return named_record_text("Invalid", {{"position", describe_source_position(invalid.position)},
                                       {"failure", describe_expression_error(invalid.failure)},
                                       {"message", quoted_record_text(invalid.message)}});
}

}  // namespace quelt

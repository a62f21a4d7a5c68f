#include "core/expression/expression_error.h"

#include <fmt/format.h>

#include "core/internal_error.h"

namespace quelt {

namespace {

// A text between double quotes: a quote and a backslash escaped, the null
// character, tab, carriage return and line feed as \0 \t \r \n, every other
// control character as \u{hex}.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\0':
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
  return out;
}

std::string_view date_text_error_name(DateTextError error) {
  switch (error) {
    case DateTextError::InvalidForm:
      return "InvalidForm";
    case DateTextError::InvalidDate:
      return "InvalidDate";
    case DateTextError::InvalidTime:
      return "InvalidTime";
  }
  internal_error("a date text error code");
}

std::string_view temporal_kind_name(TemporalKind kind) {
  return kind == TemporalKind::Date ? "Date" : "DateTime";
}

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

std::string describe_resource(const PolicyResource& resource) {
  if (std::holds_alternative<NestingDepth>(resource)) return "Depth";
  return std::get<RegexLimit>(resource) == RegexLimit::Depth ? "Regex(Depth)" : "Regex(Size)";
}

}  // namespace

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

std::string_view policy_resource_name(const PolicyResource& resource) {
  if (const auto* regex = std::get_if<RegexLimit>(&resource); regex && *regex == RegexLimit::Size) {
    return "regex_size";
  }
  return "semantic_depth";
}

const SourcePosition& violation_position(const ExpressionPolicyViolation& violation) {
  return std::visit([](const auto& form) -> const SourcePosition& { return form.position; },
                    violation);
}

std::string describe_expression_error(const ExpressionError& error) {
  using namespace expression_error;
  struct Describe {
    std::string operator()(const Syntax&) const { return "Syntax"; }
    std::string operator()(const InvalidTemporal& e) const {
      return fmt::format("InvalidTemporal {{ kind: {}, error: {} }}", temporal_kind_name(e.kind),
                         date_text_error_name(e.error));
    }
    std::string operator()(const InvalidEscape&) const { return "InvalidEscape"; }
    std::string operator()(const InvalidRegex& e) const {
      return fmt::format("InvalidRegex {{ byte: {}, reason: {} }}", e.byte, quoted(e.reason));
    }
    std::string operator()(const PatternNotLiteral&) const { return "PatternNotLiteral"; }
    std::string operator()(const IntegerOverflow& e) const {
      return fmt::format("IntegerOverflow {{ literal: {} }}", quoted(e.literal));
    }
    std::string operator()(const ProhibitedConstruct& e) const {
      return fmt::format("ProhibitedConstruct {{ construct: {} }}",
                         construct_kind_name(e.construct));
    }
    std::string operator()(const ProhibitedFunction& e) const {
      const std::string count =
          e.argument_count ? fmt::format("Some({})", *e.argument_count) : std::string("None");
      return fmt::format("ProhibitedFunction {{ function: {}, argument_count: {} }}",
                         quoted(e.function), count);
    }
    std::string operator()(const NestedReduction& e) const {
      return fmt::format("NestedReduction {{ outer: {}, inner: {} }}",
                         reducer_variant_name(e.outer), reducer_variant_name(e.inner));
    }
  };
  return std::visit(Describe{}, error);
}

std::string describe_source_position(const SourcePosition& position) {
  return fmt::format("SourcePosition {{ byte: {}, character: {} }}", position.byte,
                     position.character);
}

std::string describe_source_span(const SourceSpan& span) {
  return fmt::format("SourceSpan {{ start: {}, end: {} }}", span.start, span.end);
}

std::string describe_policy_violation(const ExpressionPolicyViolation& violation) {
  if (const auto* limit = std::get_if<violation::Limit>(&violation)) {
    return fmt::format("Limit {{ position: {}, resource: {}, limit: {} }}",
                       describe_source_position(limit->position),
                       describe_resource(limit->resource), limit->limit);
  }
  const auto& invalid = std::get<violation::Invalid>(violation);
  return fmt::format("Invalid {{ position: {}, failure: {}, message: {} }}",
                     describe_source_position(invalid.position),
                     describe_expression_error(invalid.failure), quoted(invalid.message));
}

}  // namespace quelt

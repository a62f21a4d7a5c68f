/*
 * Prepares a pattern and group declaration once, then applies it to cells one at a time.
 * Preparation separates refusals, which yield no operation, from pattern and group problems, which
 * are stored in the operation as a diagnostic. Applying returns that diagnostic first, so the
 * regex and group are used only when both were accepted. Results that carry text are views into
 * the cell, so the cell's text must outlive them.
 */
#include "core/text/text_extract.h"

#include "core/diagnostic/context_diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/text/text_operand_diagnostic.h"

namespace quelt {
namespace {

// The parser's messages that users read better rephrased.
std::string_view pattern_reason(std::string_view message) {
  // The comparison is on the exact wording, so a message reworded in the parser simply passes
  // through unchanged. In that case the result is a view of the argument and lives no longer than
  // it does.
  if (message == "trailing backslash") return "a trailing backslash escapes nothing";
  if (message == "unclosed character class") return "a character class is never closed";
  if (message == "lookahead outside the portable subset") return "a lookahead is not allowed";
  if (message == "lookbehind outside the portable subset") return "a lookbehind is not allowed";
  if (message == "backreference outside the portable subset") {
    return "a backreference is not allowed";
  }
  return message;
}

// The declared group: an optional "-" followed by one or more ASCII digits.
struct DeclaredGroup {
  bool negative = false;
  std::string_view digits;
};
// Checks form only and sets no limit on length, so a huge number is well formed here and is judged
// by group_in_range. An empty text, a lone "-" and "+1" give nullopt. The digits are a view into
// the argument.
std::optional<DeclaredGroup> read_group_text(std::string_view text) {
  DeclaredGroup group;
  if (!text.empty() && text.front() == '-') {
    group.negative = true;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  group.digits = text;
  return group;
}

// The group index when it is a non-negative value that fits in 64 bits.
std::optional<std::uint64_t> group_in_range(const DeclaredGroup& group) {
  std::uint64_t value = 0;
  for (char c : group.digits) {
    // Both steps are checked, so 18446744073709551615 is accepted and the next integer up is not.
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  // "-0" counts as group 0, while "-1" is out of range.
  if (group.negative && value != 0) return std::nullopt;
  return value;
}

Diagnostic extract_pattern_diagnostic(std::string_view spec_path, std::string_view pattern,
                                      std::string_view message) {
  return double_context_diagnostic(DiagnosticKind::RegexInvalidPattern,
                                   std::string(spec_path) + ".pattern",
                                   {"pattern", json_string_value(pattern)},
                                   {"reason", json_string_value(pattern_reason(message))});
}

Diagnostic group_diagnostic(std::string_view spec_path, std::string_view group_text,
                            std::uint64_t group_count, std::string_view pattern) {
  // The number is built from the declared text rather than a 64-bit value, so a group too large
  // for group_in_range can still be shown. The check relies on read_group_text having accepted the
  // text.
  const std::optional<Number> group = Number::parse(canonical_integer_text(group_text));
  QUELT_CHECK(group.has_value(), "a declared group is a number");
  return triple_context_diagnostic(
      DiagnosticKind::ExtractGroup, std::string(spec_path) + ".group",
      {"group", JsonValue::number(*group)},
      {"group_count", JsonValue::number(Number::from_uint(group_count))},
      {"pattern", json_string_value(pattern)});
}

}  // namespace

std::expected<ExtractOperation, ExtractRefusal> prepare_extract_operation(
    std::string_view source, std::string_view spec_path, std::string_view pattern,
    std::string_view group, std::optional<OwnedCell> missing, std::optional<OwnedCell> no_match) {
  const auto declared_group = read_group_text(group);
  // The form is checked before compiling, so a malformed declaration is refused whatever its
  // pattern.
  if (source.empty() || spec_path.empty() || !declared_group) {
    return std::unexpected(ExtractMalformed{});
  }
  ExtractOperation operation;
  auto compiled = compile_portable_regex(pattern);
  if (!compiled) {
    if (const auto* limit = std::get_if<PortableRegexLimitError>(&compiled.error())) {
      // An overrun limit ends preparation, whereas a syntax error below is held and preparation
      // goes on.
      return std::unexpected(*limit);
    }
    operation.held_diagnostic = extract_pattern_diagnostic(
        spec_path, pattern, std::get<PortableRegexSyntaxError>(compiled.error()).message);
  } else {
    // The group can be judged only against a compiled pattern, so at most one diagnostic is held
    // and a pattern error hides a group error.
    const auto index = group_in_range(*declared_group);
    // The bound is inclusive because group 0 is the whole match: a pattern with two groups admits
    // 0, 1 and 2, and 3 is held as a diagnostic.
    if (index && *index <= compiled->group_count()) {
      operation.group = *index;
    } else {
      operation.held_diagnostic =
          group_diagnostic(spec_path, group, compiled->group_count(), pattern);
    }
    // Moved only after the last use of group_count above. The regex is kept even when the group
    // was refused.
    operation.regex = std::move(*compiled);
  }
  operation.source = std::string(source);
  operation.spec_path = std::string(spec_path);
  operation.pattern = std::string(pattern);
  operation.missing = std::move(missing);
  operation.no_match = std::move(no_match);
  return operation;
}

ExtractOutcome apply_extraction(const ExtractOperation& operation, const CellRef& cell) {
  // Comes before any look at the cell, so a missing cell reports the problem too. It also protects
  // the code below, which would otherwise use an absent regex or the default group.
  if (operation.held_diagnostic) return *operation.held_diagnostic;
  // Returned whether or not a substitute was declared, so the caller must look at the operation's
  // missing field. A missing cell is therefore not treated as a type error.
  if (std::holds_alternative<Missing>(cell)) return ExtractSubstitute::Missing;
  const auto* text = std::get_if<std::string_view>(&cell);
  if (text == nullptr) {
    return expected_string_diagnostic(operation.source, operation.spec_path,
                                      value_kind_word(value_kind_of(cell)));
  }
  QUELT_CHECK(operation.regex.has_value(), "admitted pattern");
  const auto captures = first_match_captures(*operation.regex, *text);
  if (!captures) {
    if (operation.no_match) return ExtractSubstitute::NoMatch;
    return ExtractNoMatch{*text};
  }
  // Preparation admits indexes up to group_count, so the captures need an entry for the whole
  // match plus one per group.
  QUELT_CHECK_LT(operation.group, captures->size(), "admitted group");
  // The entry may itself be absent: with (a)|(b) matched against "b", group 1 took no part.
  return ExtractValue{(*captures)[operation.group]};
}

}  // namespace quelt

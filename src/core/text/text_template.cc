/*
 * Parses a template of literals, doubled braces and named placeholders into parts, and renders
 * those parts with given values. Parsing keeps literals as byte ranges of the stored text and
 * gives each distinct name one variable index. Rendering runs over the parts twice, first to
 * validate the values and add up the length, then to write. Values are matched to placeholder
 * occurrences, while the diagnostic functions take a variable index, so the two numberings must
 * not be mixed.
 */
#include "core/text/text_template.h"

#include <limits>
#include <map>

#include "core/diagnostic/context_diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/result.h"

namespace quelt {
namespace {

bool is_template_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_template_name_char(char c) { return is_template_name_start(c) || (c >= '0' && c <= '9'); }

// Segments separated by "."; each an ASCII letter or "_" followed by ASCII
// letters, digits or "_".
bool is_placeholder_name(std::string_view name) {
  // True wherever a new segment must begin, so a leading "." and ".." fail the start test, and
  // "a.b1" passes.
  bool segment_start = true;
  for (char c : name) {
    if (segment_start) {
      if (!is_template_name_start(c)) return false;
      segment_start = false;
    } else if (c == '.') {
      segment_start = true;
    } else if (!is_template_name_char(c)) {
      return false;
    }
  }
  return !segment_start;  // false for the empty name and a trailing "."
}

// The first problem found, as a half-open byte range of the template. `placeholder` is a view into
// the parsed text and is set only when a closed pair of braces holds a bad name.
struct ParseFailure {
  std::size_t start;
  std::size_t end;
  std::string_view reason;
  std::optional<std::string_view> placeholder;
};

constexpr std::string_view kUnmatchedBrace = "unmatched_brace";
constexpr std::string_view kInvalidPlaceholder = "invalid_placeholder";

bool is_value_type_word(std::string_view word) {
  return word == "str" || word == "int" || word == "float" || word == "bool" || word == "date" ||
         word == "datetime";
}

}  // namespace

TextTemplate parse_text_template(std::string_view text, std::string_view spec_path,
                                 std::optional<OwnedCell> replacement) {
  TextTemplate result;
  result.text_ = std::string(text);
  result.spec_path_ = std::string(spec_path);
  result.replacement_ = std::move(replacement);
  // Without a path there is nowhere to place a diagnostic, so the text is stored but not parsed
  // and the state stays at its default.
  if (spec_path.empty()) return result;

  std::vector<TemplatePart> parts;
  std::vector<std::string> variables;
  // The transparent comparator allows a lookup by string_view, so a string is built only for a new
  // name.
  std::map<std::string, std::size_t, std::less<>> index_of;
  std::size_t placeholders = 0;
  std::optional<ParseFailure> failure;

  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && !failure) {
    const char c = text[i];
    // Doubled braces are tested before single ones, reading from the left. "{{{a}}}" therefore
    // becomes a literal "{", the placeholder a and a literal "}".
    if (c == '{' && i + 1 < n && text[i + 1] == '{') {
      parts.emplace_back(TemplateBrace{'{'});
      i += 2;
    } else if (c == '}' && i + 1 < n && text[i + 1] == '}') {
      parts.emplace_back(TemplateBrace{'}'});
      i += 2;
    } else if (c == '}') {
      failure = ParseFailure{i, i + 1, kUnmatchedBrace, std::nullopt};
    } else if (c == '{') {
      if (i + 1 == n) {
        failure = ParseFailure{i, i + 1, kUnmatchedBrace, std::nullopt};
        break;
      }
      // The name runs to the first "}", so "{a{b}" is an invalid placeholder named "a{b" and "{}"
      // fails as an empty name.
      const std::size_t close = text.find('}', i + 1);
      if (close == std::string_view::npos) {
        failure = ParseFailure{i, n, kUnmatchedBrace, std::nullopt};
        break;
      }
      const std::string_view name = text.substr(i + 1, close - i - 1);
      if (!is_placeholder_name(name)) {
        failure = ParseFailure{i, close + 1, kInvalidPlaceholder, name};
        break;
      }
      auto found = index_of.find(name);
      if (found == index_of.end()) {
        // The index is the size before the name is appended, which keeps the map and the list in
        // step. "{a}-{b}-{a}" gives the variables a and b, the indexes 0, 1, 0 and a placeholder
        // count of 3.
        found = index_of.emplace(std::string(name), variables.size()).first;
        variables.emplace_back(name);
      }
      parts.emplace_back(TemplatePlaceholder{found->second});
      ++placeholders;
      i = close + 1;
    } else {
      // The current byte is not a brace, so the range is never empty and the loop moves on. Braces
      // are ASCII and never occur inside a multi-byte UTF-8 character, so a byte search cannot
      // split one.
      const std::size_t stop = text.find_first_of("{}", i);
      const std::size_t end = stop == std::string_view::npos ? n : stop;
      parts.emplace_back(TemplateLiteral{i, end});
      i = end;
    }
  }

  if (failure) {
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::TemplateInvalid, spec_path);
    diagnostic.with("reason", json_string_value(failure->reason));
    if (failure->placeholder) {
      diagnostic.with("placeholder", json_string_value(*failure->placeholder));
    }
    result.state_ = TemplateState::Invalid;
    result.problem_ = TemplateProblem{failure->start, failure->end, std::move(diagnostic)};
    return result;
  }
  // Parts and variables are handed over only here, so a failed parse does not expose the part that
  // was read before the error.
  result.state_ = TemplateState::Valid;
  result.parts_ = std::move(parts);
  result.variables_ = std::move(variables);
  result.placeholder_count_ = placeholders;
  return result;
}

std::expected<std::string, TemplateRenderError> render_text_template(
    const TextTemplate& text_template, std::span<const std::optional<std::string_view>> values) {
  if (!text_template.is_valid()) return std::unexpected(TemplateNotRenderable{});
  const std::string& text = text_template.text();
  constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

  std::uint64_t total = 0;
  bool overflow = false;
  std::size_t next_value = 0;
  for (const TemplatePart& part : text_template.parts()) {
    // A TemplateBrace matches neither branch below and keeps this length, since a doubled brace
    // renders as one character.
    std::uint64_t length = 1;
    if (const auto* literal = std::get_if<TemplateLiteral>(&part)) {
      length = literal->end - literal->start;
    } else if (std::holds_alternative<TemplatePlaceholder>(part)) {
      // Values are consumed one per placeholder, in order, repeats included: "{a}-{b}-{a}" needs
      // three. An absent value stops the render before anything is reserved.
      if (next_value == values.size() || !values[next_value]) {
        return std::unexpected(TemplateNotRenderable{});
      }
      length = values[next_value]->size();
      ++next_value;
    }
    // Once set, the flag stays set and the sum is no longer used, but the loop goes on so that a
    // wrong number of values is still reported ahead of the overflow.
    overflow = overflow || __builtin_add_overflow(total, length, &total);
  }
  if (next_value != values.size()) return std::unexpected(TemplateNotRenderable{});
  if (overflow) {
    return std::unexpected(
        TextResourceError{TextResourceError::Kind::CapacityOverflow, kSaturated});
  }

  QUELT_ASSIGN_OR_RETURN(std::string out, reserve_text_value(total));
  next_value = 0;
  for (const TemplatePart& part : text_template.parts()) {
    if (const auto* literal = std::get_if<TemplateLiteral>(&part)) {
      QUELT_CHECK(literal->start <= literal->end && literal->end <= text.size() &&
                      (literal->start == text.size() ||
                       !is_utf8_continuation(static_cast<unsigned char>(text[literal->start]))) &&
                      (literal->end == text.size() ||
                       !is_utf8_continuation(static_cast<unsigned char>(text[literal->end]))),
                  "admitted span");
      out.append(text, literal->start, literal->end - literal->start);
    } else if (const auto* brace = std::get_if<TemplateBrace>(&part)) {
      out.push_back(brace->brace);
    } else {
      // Needs no test, because the first pass visited the same parts and found a value for each
      // placeholder.
      out.append(*values[next_value]);
      ++next_value;
    }
  }
  return out;
}

std::optional<Diagnostic> template_missing_diagnostic(const TextTemplate& text_template,
                                                      std::size_t variable) {
  // `variable` indexes the distinct names, not the occurrences; an index past the end gives no
  // diagnostic.
  if (variable >= text_template.variables().size()) return std::nullopt;
  return single_context_diagnostic(DiagnosticKind::TemplateMissing, text_template.spec_path(),
                                   "variable", text_template.variables()[variable]);
}

std::optional<Diagnostic> unknown_template_variable_diagnostic(const TextTemplate& text_template,
                                                               std::size_t variable) {
  if (variable >= text_template.variables().size()) return std::nullopt;
  // Placed at the path plus ".template", unlike the missing-value diagnostic, which uses the path
  // itself.
  return single_context_diagnostic(DiagnosticKind::ExtractUnknown,
                                   text_template.spec_path() + ".template", "identifier",
                                   text_template.variables()[variable]);
}

std::optional<Diagnostic> check_text_operand_type(const TextTemplate& text_template,
                                                  std::size_t variable,
                                                  std::string_view type_word) {
  // The type word is only checked to be one of the six known words and is not compared with "str",
  // so the mismatch has to be established before the call.
  if (variable >= text_template.variables().size() || !is_value_type_word(type_word)) {
    return std::nullopt;
  }
  return triple_context_diagnostic(
      DiagnosticKind::StrCaseInput, text_template.spec_path() + ".template",
      {"source", json_string_value(text_template.variables()[variable])},
      {"expected", json_string_value("str")}, {"actual", json_string_value(type_word)});
}

}  // namespace quelt

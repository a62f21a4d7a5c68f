// String templates such as "{STUDYID}-{USUBJID}": literal text, placeholders
// in braces naming the values to insert, and doubled braces for literal
// braces. A template is parsed once when its specification is lowered and
// rendered once per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/text/text_chars.h"
#include "core/value/owned_cell.h"

namespace quelt {

enum class TemplateState : std::uint8_t {
  // No template: only an empty spec path gives it.
  None,
  Valid,
  Invalid,
};

// A run of literal bytes [start, end) of the template text.
struct TemplateLiteral {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const TemplateLiteral&, const TemplateLiteral&) = default;
};
// One brace, "{" or "}", written doubled in the template.
struct TemplateBrace {
  char brace = '{';
  friend bool operator==(const TemplateBrace&, const TemplateBrace&) = default;
};
// A placeholder: the index of its name among the template's variables.
struct TemplatePlaceholder {
  std::size_t variable = 0;
  friend bool operator==(const TemplatePlaceholder&, const TemplatePlaceholder&) = default;
};
using TemplatePart = std::variant<TemplateLiteral, TemplateBrace, TemplatePlaceholder>;

// The offending part of an invalid template: its byte span in the text and
// the TemplateInvalid diagnostic, ready to report.
struct TemplateProblem {
  std::size_t start = 0;
  std::size_t end = 0;
  Diagnostic diagnostic;
};

class TextTemplate {
 public:
  TemplateState state() const noexcept { return state_; }
  bool is_valid() const noexcept { return state_ == TemplateState::Valid; }
  // Present exactly when the template is invalid.
  const std::optional<TemplateProblem>& problem() const noexcept { return problem_; }
  const std::string& text() const noexcept { return text_; }
  const std::string& spec_path() const noexcept { return spec_path_; }
  // Parts in text order; empty when invalid.
  const std::vector<TemplatePart>& parts() const noexcept { return parts_; }
  // The distinct placeholder names in order of first appearance.
  const std::vector<std::string>& variables() const noexcept { return variables_; }
  // The declared replacement value, kept for the evaluator.
  const std::optional<OwnedCell>& replacement() const noexcept { return replacement_; }
  // The number of placeholder parts: the number of values rendering takes.
  std::size_t placeholder_count() const noexcept { return placeholder_count_; }

 private:
  friend TextTemplate parse_text_template(std::string_view, std::string_view,
                                          std::optional<OwnedCell>);
  TemplateState state_ = TemplateState::None;
  std::optional<TemplateProblem> problem_;
  std::string text_;
  std::string spec_path_;
  std::vector<TemplatePart> parts_;
  std::vector<std::string> variables_;
  std::optional<OwnedCell> replacement_;
  std::size_t placeholder_count_ = 0;
};

// Parses the template text; state None when the spec path text is empty.
// A syntax problem makes the template Invalid and never fails the call.
TextTemplate parse_text_template(std::string_view text, std::string_view spec_path,
                                 std::optional<OwnedCell> replacement);

// Rendering is refused for a template that is not valid, a missing value, or
// a number of values other than the number of placeholders.
struct TemplateNotRenderable {
  friend bool operator==(const TemplateNotRenderable&, const TemplateNotRenderable&) = default;
};
using TemplateRenderError = std::variant<TemplateNotRenderable, TextResourceError>;

// Renders the template from one value per placeholder occurrence, in text
// order (a value is absent when missing).
std::expected<std::string, TemplateRenderError> render_text_template(
    const TextTemplate& text_template, std::span<const std::optional<std::string_view>> values);

// TemplateMissing (the variable's value is missing) at the template's path;
// nothing when the index names no variable.
std::optional<Diagnostic> template_missing_diagnostic(const TextTemplate& text_template,
                                                      std::size_t variable);

// ExtractUnknown (the variable names no field or reference) at the
// template's path + ".template"; nothing when the index names no variable.
std::optional<Diagnostic> unknown_template_variable_diagnostic(const TextTemplate& text_template,
                                                               std::size_t variable);

// StrCaseInput for a variable whose value is of type `type_word` ("int",
// "float", "bool", "date" or "datetime"; "str" is not compared), at the
// template's path + ".template"; nothing for an index that names no variable
// or a word that is no value type.
std::optional<Diagnostic> check_text_operand_type(const TextTemplate& text_template,
                                                  std::size_t variable, std::string_view type_word);

}  // namespace quelt

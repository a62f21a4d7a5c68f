// Messages of diagnostics, rendered from their condition's template when the
// diagnostic is reported.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostic/diagnostic.h"

namespace quelt {

struct MessageRenderError {
  std::string placeholder;
  std::string condition;
  friend bool operator==(const MessageRenderError&, const MessageRenderError&) = default;
};

std::optional<std::string_view> lookup_message_template(std::string_view condition);
// The template of the kind's condition, or the condition name itself.
std::string_view kind_message_template(DiagnosticKind kind);

// Lenient rendering writes "null" for an unresolved placeholder and never
// fails; strict rendering reports the first unresolved placeholder.
std::expected<std::string, MessageRenderError> render_diagnostic_message(
    const Diagnostic& diagnostic, bool strict);
std::string diagnostic_message(const Diagnostic& diagnostic);
// Renders a given template against the diagnostic's paths and context: "{{"
// and "}}" give single braces, a lone "}" and a "{" without a later "}" are
// copied, "{name}" is a placeholder.
std::expected<std::string, MessageRenderError> render_message_template(
    std::string_view message_template, const Diagnostic& diagnostic, bool strict);

// The message form of a context value: strings bare, arrays joined with ", "
// (nested arrays and objects as compact JSON), everything else compact JSON.
void render_placeholder_value(const JsonValue& value, std::string& out);

// The number of templates and their condition names, in table order.
std::size_t message_template_count();
std::string_view message_template_condition(std::size_t index);

}  // namespace quelt

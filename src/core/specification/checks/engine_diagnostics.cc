#include "core/specification/checks/engine_diagnostics.h"

#include <limits>

#include "core/json/json_value.h"

namespace quelt {

std::vector<Diagnostic> unsupported_operation_diagnostics(
    std::span<const UnsupportedConstruct> constructs) {
  std::vector<Diagnostic> diagnostics;
  diagnostics.reserve(constructs.size());
  for (const UnsupportedConstruct& construct : constructs) {
    diagnostics.push_back(unsupported_operation_diagnostic(construct.construct, construct.path));
  }
  return diagnostics;
}

Diagnostic invalid_pattern_diagnostic(std::string path, std::string pattern) {
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::RegexInvalidPattern;
  diagnostic.spec_paths.push_back(std::move(path));
  diagnostic.with("pattern", JsonValue::string(std::move(pattern)));
  return diagnostic;
}

Diagnostic lock_mismatch_diagnostic(std::string_view path, JsonObject context) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::ProjectLockMismatch, path);
  diagnostic.context = std::move(context);
  return diagnostic;
}

Diagnostic diagnostic_at_segment(DiagnosticKind kind, std::string_view path,
                                 std::pair<std::string_view, JsonValue> first,
                                 std::pair<std::string_view, JsonValue> second) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, path);
  diagnostic.with(std::string(first.first), std::move(first.second));
  diagnostic.with(std::string(second.first), std::move(second.second));
  return diagnostic;
}

std::optional<std::int64_t> parse_integer_text(std::string_view text) {
  if (text.empty() || text.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated negatively, so that the smallest value needs no negation.
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_sub_overflow(value, static_cast<std::int64_t>(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  if (negative) return value;
  if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return -value;
}

}  // namespace quelt

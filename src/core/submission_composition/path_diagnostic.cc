#include "core/submission_composition/path_diagnostic.h"

#include <utility>

#include "core/diagnostic/diagnostic.h"

namespace quelt {

PathDiagnostic new_path_diagnostic(DiagnosticKind kind, std::string_view spec_path,
                                   std::string_view detail) {
  PathDiagnostic diagnostic{std::string(spec_path), kind, {}};
  diagnostic.context.insert("detail", JsonValue::string(std::string(detail)));
  return diagnostic;
}

PathDiagnostic with_context_text(PathDiagnostic diagnostic, std::string_view key,
                                 std::string_view text) {
  diagnostic.context.insert(std::string(key), JsonValue::string(std::string(text)));
  return diagnostic;
}

PathDiagnostic with_context_value(PathDiagnostic diagnostic, std::string_view key,
                                  JsonValue value) {
  diagnostic.context.insert(std::string(key), std::move(value));
  return diagnostic;
}

PathDiagnostic with_detail_text(PathDiagnostic diagnostic, std::string_view detail) {
  return with_context_text(std::move(diagnostic), "detail", detail);
}

PathDiagnostic path_diagnostic_from_failure(std::string_view spec_path, Diagnostic failure) {
  return PathDiagnostic{std::string(spec_path), failure.code, std::move(failure.context)};
}

}  // namespace quelt

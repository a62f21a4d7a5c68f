/*
 * Turns a window finding into a reportable diagnostic. One visit picks the diagnostic kind from
 * the finding's alternative, starts the diagnostic at the finding's own path and adds the context
 * entries for that kind.
 */
#include "core/specification/diagnostics/window_finding_diagnostic.h"

#include <type_traits>
#include <variant>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {

Diagnostic build_window_finding_diagnostic(const WindowFinding& finding) {
  return std::visit(
      [](const auto& found) -> Diagnostic {
        using F = std::decay_t<decltype(found)>;
        if constexpr (std::is_same_v<F, window_finding::ZeroOffset>) {
          // The only offset this finding is raised for is zero.
          Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::WindowZeroOffset,
                                                         found.path);
          diagnostic.with("offset", JsonValue::integer(0));
          return diagnostic;
        } else if constexpr (std::is_same_v<F, window_finding::Order>) {
          Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::WindowOrderRequired,
                                                         found.path);
          diagnostic.with("operation", json_string_value(found.operation));
          return diagnostic;
        } else {
          // The last branch takes whatever alternative is left, so this assertion makes a new
          // WindowFinding alternative fail to compile here until it gets its own branch.
          static_assert(std::is_same_v<F, window_finding::RepeatedGroup>);
          Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::WindowRepeatedGroup,
                                                         found.path);
          // "expected" is fixed text, while "identifier" names the group at fault.
          diagnostic.with("identifier", json_string_value(found.identifier))
              .with("expected", json_string_value("each variable once"));
          return diagnostic;
        }
      },
      finding);
}

}  // namespace quelt

/*
 * Turns one output-target problem into its diagnostic by visiting the variant with a single
 * generic lambda, in which `if constexpr` compiles the one branch that fits each alternative.
 */
#include "core/specification/diagnostics/output_targets.h"

#include <type_traits>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/specification/diagnostics/output_declaration.h"

namespace quelt {

Diagnostic check_output_targets(const OutputTargetProblem& problem) {
  return std::visit(
      [](const auto& found) -> Diagnostic {
        using P = std::decay_t<decltype(found)>;
        using namespace output_target_problem;
        if constexpr (std::is_same_v<P, MissingReport>) {
          Diagnostic diagnostic =
              new_diagnostic_at_path(DiagnosticKind::MissingReport, "output.report");
          diagnostic.with("warnings",
                          JsonValue::array(json_string_array_from_texts(found.warnings)));
          return diagnostic;
        } else if constexpr (std::is_same_v<P, ReportProfile>) {
          return output_profile_diagnostic(found.path, {"output.report"});
        } else if constexpr (std::is_same_v<P, ReportIsOutput>) {
          // The two colliding fields are both reported, so the spec paths are set directly instead
          // of through the helper that takes one path.
          Diagnostic diagnostic;
          diagnostic.code = DiagnosticKind::ReportPathCollision;
          diagnostic.spec_paths = {"output.path", "output.report"};
          diagnostic.with("path", json_string_value(found.path));
          return diagnostic;
        } else {
          // Collision is the remaining alternative. A new alternative added to the variant without
          // a branch of its own stops the build here, instead of being reported as a path
          // collision.
          static_assert(std::is_same_v<P, Collision>);
          Diagnostic diagnostic;
          diagnostic.code = DiagnosticKind::ReportPathCollision;
          diagnostic.spec_paths = {found.first_spec_path, found.second_spec_path};
          diagnostic.with("path", json_string_value(found.path));
          return diagnostic;
        }
      },
      problem);
}

}  // namespace quelt

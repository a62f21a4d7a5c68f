/*
 * Validates a document, then inlines its window selections, and folds the errors of both steps
 * into one failure type. Inlining runs only after validation has succeeded.
 */
#include "core/schema/schema_windows_check.h"

#include <utility>

#include "core/document/document.h"

namespace quelt {

std::expected<InlinedWindows, SchemaWindowsFailure> check_schema_windows(const SchemaBundle& bundle,
                                                                         const Document& document,
                                                                         SchemaWindowsPass pass) {
  auto validated = validate_against_layer_without_long_forms(bundle, document);
  if (!validated) {
    // Findings from either step end up as the same `SchemaWindowsFindings`, so a caller cannot
    // tell from the type which step reported them.
    if (auto* findings = std::get_if<VersionedLayerFindings>(&validated.error())) {
      return std::unexpected(SchemaWindowsFindings{std::move(findings->findings)});
    }
    return std::unexpected(SchemaWindowsFailure(std::move(validated).error()));
  }
  auto inlined = inline_window_selections(bundle, document, pass == SchemaWindowsPass::Final);
  if (!inlined) {
    if (auto* findings = std::get_if<WindowFindings>(&inlined.error())) {
      return std::unexpected(SchemaWindowsFindings{std::move(findings->findings)});
    }
    // `std::get` requires the remaining error to be a `CompositionError` and throws for any other
    // alternative.
    return std::unexpected(
        SchemaWindowsFailure(std::get<CompositionError>(std::move(inlined).error())));
  }
  return std::move(*inlined);
}

}  // namespace quelt

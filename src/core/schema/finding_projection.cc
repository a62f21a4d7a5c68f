/*
 * Turns a batch of validation findings into diagnostics in two steps: project_document_findings
 * checks the whole batch and hands back a view of its inputs, and projected_finding_diagnostics
 * builds the diagnostics from that view. The bundle, the document and both spans must therefore
 * stay alive until the second step has run.
 */
#include "core/schema/finding_projection.h"

#include <set>
#include <string_view>

#include "core/schema/bundle.h"
#include "core/schema/diagnostic_projection.h"

namespace quelt {

std::optional<FindingProjection> project_document_findings(
    const SchemaBundle& bundle, const Document* document,
    std::span<const ValidationFinding> findings, std::span<const NamedText> extra) {
  for (const ValidationFinding& finding : findings) {
    // The set is fresh for each finding, so two findings may both carry a key such as `field`, but
    // one finding may not carry it twice.
    std::set<std::string_view> keys;
    for (const FindingContextEntry& entry : finding.context) {
      if (!project_value_reference(bundle.definitions(), document, entry.value)) {
        return std::nullopt;
      }
      if (!keys.insert(entry.key).second) return std::nullopt;
    }
    for (const NamedText& entry : extra) {
      if (!keys.insert(entry.name).second) return std::nullopt;
    }
  }
  return FindingProjection{bundle, document, findings, extra};
}

std::vector<Diagnostic> projected_finding_diagnostics(const FindingProjection& projection) {
  std::vector<Diagnostic> diagnostics;
  diagnostics.reserve(projection.findings.size());
  for (const ValidationFinding& finding : projection.findings) {
    Diagnostic diagnostic = new_diagnostic_at_path(finding.kind, finding.path);
    diagnostic.context = project_finding_context(finding.context, projection.extra,
                                                 projection.bundle, projection.document);
    diagnostics.push_back(std::move(diagnostic));
  }
  return diagnostics;
}

}  // namespace quelt

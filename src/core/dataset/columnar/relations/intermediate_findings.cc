/*
 * Supplies the diagnostic kind for duplicate records and merges findings into a list by spec path.
 */
#include "core/dataset/columnar/relations/intermediate_findings.h"

#include <utility>

#include "core/diagnostic/diagnostic_kind.h"

namespace quelt {

DiagnosticKind duplicate_records_kind() { return DiagnosticKind::IntermediateDuplicateRecords; }

void merge_intermediate_finding(std::vector<IntermediateFinding>& findings,
                                IntermediateFinding finding) {
  for (IntermediateFinding& existing : findings) {
    if (existing.spec_path == finding.spec_path) {
      // The newer finding takes over the older one's position, so the list order stays.
      existing = std::move(finding);
      return;
    }
  }
  findings.push_back(std::move(finding));
}

}  // namespace quelt

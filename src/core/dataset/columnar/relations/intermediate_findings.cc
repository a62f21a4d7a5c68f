#include "core/dataset/columnar/relations/intermediate_findings.h"

#include <utility>

namespace quelt {

void merge_intermediate_finding(std::vector<IntermediateFinding>& findings,
                                IntermediateFinding finding) {
  for (IntermediateFinding& existing : findings) {
    if (existing.spec_path == finding.spec_path) {
      existing = std::move(finding);
      return;
    }
  }
  findings.push_back(std::move(finding));
}

}  // namespace quelt

// Helpers of the document reading tests.
#pragma once

#include <string>
#include <vector>

#include "adapters/document_reading/read_document.h"
#include "core/diagnostic/diagnostic.h"

namespace quelt::testing {

// The layer sets of the four classes; the specification set only when all
// its layers are shipped (else that slot is empty).
const ShippedLayerSets& available_layer_sets();

// "Kind at path {context}", the context as compact JSON.
std::string describe_diagnostic(const Diagnostic& diagnostic);
std::vector<std::string> describe_diagnostics(const std::vector<Diagnostic>& diagnostics);

// The findings of a Rejected error, described; a failure of another kind
// fails the calling test.
std::vector<std::string> rejected_findings(const DocumentReadError& error);

}  // namespace quelt::testing

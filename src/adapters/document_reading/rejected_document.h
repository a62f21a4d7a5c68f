// The documents a reader refused with findings, and the header refusals it
// hands back undigested: what a DocumentReadError points to when it keeps
// the decoded tree or the refused header.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "adapters/document_reading/document_read_error.h"
#include "adapters/document_reading/document_source.h"
#include "adapters/document_reading/shipped_layer_set_fwd.h"
#include "core/diagnostic/diagnostic.h"
#include "core/document/document.h"
#include "core/document/language.h"
#include "core/schema/validation_finding.h"

namespace quelt {

// A document refused with findings: the header's one diagnostic, or the
// schema findings of validation. It keeps the decoded tree so that callers
// can place the findings at source positions.
struct RejectedDocument {
  DocumentSource source;
  Document tree;
  std::vector<Diagnostic> findings;
  // The layer set of the class the caller expected.
  SharedLayerSet layers;
  // When set, the findings are reported with `source` and `entry` naming the
  // document (rejected_findings_context). Left clear by the readers here.
  bool entry_context = false;
};

// The header refusals a member reader hands back undigested, for its caller
// to report in its own terms.
using HeaderFailure = std::variant<LegacySchemaVersion, UnsupportedVersion, WrongType>;

struct HeaderRefusal {
  DocumentSource source;
  HeaderFailure failure;
};

// The context added to a rejected document's findings: `source` and `entry`,
// both the source name, when its entry_context flag is set; else none.
std::vector<NamedText> rejected_findings_context(const RejectedDocument& rejected);

// The Rejected error of a document refused with these findings.
DocumentReadError rejected_document_error(SharedLayerSet layers, DocumentSource source,
                                          Document tree, std::vector<Diagnostic> findings);

}  // namespace quelt

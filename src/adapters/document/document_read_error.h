// Why a document could not be read, or could not be validated.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "adapters/document/document_source.h"
#include "adapters/document/shipped_layer_set.h"
#include "adapters/yaml_decode/yaml_decode_failure.h"
#include "core/diagnostic/diagnostic.h"
#include "core/document/language.h"
#include "core/schema/bundle_loading.h"
#include "core/document/document.h"
#include "core/schema/validation_finding.h"
#include "core/schema/versioned_layer.h"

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

struct DocumentReadError {
  // The text is not a document of the accepted YAML subset; the source
  // itself is released.
  struct Yaml {
    std::string source_name;
    YamlDecodeFailure failure;
  };
  // A class's shipped layers did not load into a bundle.
  struct LayerSet {
    BundleLoadFailure failure;
  };
  // Validation ended without a list of findings: a schema type that cannot
  // be read, the depth limit, invalid shipped defaults, a normalised
  // document that is not admitted.
  struct Validation {
    VersionedLayerFailure failure;
  };
  struct Rejected {
    std::unique_ptr<RejectedDocument> document;
  };
  struct HeaderRefused {
    std::unique_ptr<HeaderRefusal> refusal;
  };

  std::variant<Yaml, LayerSet, Validation, Rejected, HeaderRefused> reason;
};

// The context added to a rejected document's findings: `source` and `entry`,
// both the source name, when its entry_context flag is set; else none.
std::vector<NamedText> rejected_findings_context(const RejectedDocument& rejected);

// The Rejected error of a document refused with these findings.
DocumentReadError rejected_document_error(SharedLayerSet layers, DocumentSource source,
                                          Document tree, std::vector<Diagnostic> findings);

}  // namespace quelt

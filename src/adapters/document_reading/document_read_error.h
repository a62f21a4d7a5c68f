// Why a document could not be read, or could not be validated.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "adapters/yaml_decode/yaml_decode_failure.h"
#include "core/schema/bundle_load_failure.h"
#include "core/schema/versioned_layer.h"

namespace quelt {

// Defined in rejected_document.h: an error holds them by pointer, so that
// a file passing errors along needs neither the decoded tree nor the
// diagnostics.
struct RejectedDocument;
struct HeaderRefusal;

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

  // The constructors and special members are defined out of line: there
  // the pointed-to records are complete, and the files that make or move
  // errors do not instantiate them over every alternative.
  struct Reason : std::variant<Yaml, LayerSet, Validation, Rejected, HeaderRefused> {
    Reason();
    Reason(Yaml yaml) noexcept;
    Reason(LayerSet layer_set) noexcept;
    Reason(Validation validation) noexcept;
    Reason(Rejected rejected) noexcept;
    Reason(HeaderRefused header_refused) noexcept;
    Reason(Reason&&) noexcept;
    Reason& operator=(Reason&&) noexcept;
    ~Reason();
  };

  Reason reason;
};

}  // namespace quelt

// The failures of a file entry that keep what was read: the capture's
// faults and the refusal of a captured entry, each with its project source,
// so that its issues can be listed and placed in the source documents.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "adapters/project_source/project_source.h"
#include "core/diagnostic/diagnostic.h"
#include "core/producer_contract/producer_contract.h"
#include "core/resource/file_resolve_error.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"

namespace quelt {

struct LoadedSpecification;
struct SpecificationFileError;

namespace capture_failure {
// The entry document could not be read; the path as the caller spelled it.
struct EntryUnavailable {
  std::string specification_path;
  FileResolveError error;
};
// The entry, an input's producer or a specification the project's
// submission sections list did not load (its chain, its header, its
// decoding). For the last two, `spec_path` is where the entry or the
// project names the file and `document` where it was read from.
struct Load {
  std::shared_ptr<const SpecificationFileError> error;
  std::optional<std::string> spec_path;
  std::optional<std::string> document;
};
// A document or resource could not be read, and no declaration of it is
// known.
struct Resource {
  FileResolveError error;
  std::string resource;
};
// A resource failure placed at the declaration that named the resource.
struct Located {
  Diagnostic diagnostic;
};
// A resource the host registered failed its check once the entry was
// read, with its diagnostic.
struct HostResourceChange {
  std::vector<Diagnostic> diagnostics;
};
// The entry's columns take their values from the submission's datasets,
// and the project names none: it declares no submission section, or a
// listed specification has no text `domain`.
struct Inventory {};
}  // namespace capture_failure

using CaptureFault =
    std::variant<capture_failure::EntryUnavailable, capture_failure::Load,
                 capture_failure::Resource, capture_failure::Located,
                 capture_failure::HostResourceChange, capture_failure::Inventory>;

struct CaptureFailure {
  CaptureFault failure;
  std::string entry_name;
  ProjectSource source;
  // Present when the entry had loaded before the failure.
  std::shared_ptr<const LoadedSpecification> specification;
  // The input whose producer was being loaded.
  std::optional<std::string> current_input;
};

// Why a captured entry was refused: its contract's refusal, or the
// findings of its output targets.
struct EntryRefusal {
  std::string entry_name;
  ProjectSource source;
  std::shared_ptr<const LoadedSpecification> specification;
  std::variant<ProducerContractError, std::vector<PreflightFinding>> refusal;
};

}  // namespace quelt

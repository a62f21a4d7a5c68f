// Capture: everything an entry needs read from files before any check runs,
// the entry with its chain and the producing specifications its inputs
// name, then every resource read so far verified once more.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/file_entry/preparation/entry_failure.h"
#include "application/file_entry/preparation/entry_records.h"
#include "core/inheritance/inheritance_fwd.h"

namespace quelt {

struct DocumentReadError;

namespace inheritance_fault {
struct Undecodable;
}  // namespace inheritance_fault

struct CapturedEntry {
  std::string entry_name;
  ProjectSource source;
  std::shared_ptr<const LoadedSpecification> specification;
  std::vector<InputProducer> input_producers;
  NamedResources named_resources;
};

// The specification's top-level `domain` text; none without a loaded
// specification or a domain.
std::optional<std::string> loaded_specification_domain(const LoadedSpecification* loaded);

// The YAML decoder's refusal behind a layer the capture's resolver could not
// decode, as the read error of the layer's file; none for a fault of another
// decoder.
std::optional<DocumentReadError> layer_decode_read_error(
    const inheritance_fault::Undecodable& fault);

// `parent`, when the entry is a fragment, names the specification it is
// composed on: the path the reader resolves and the text as given.
std::expected<CapturedEntry, std::unique_ptr<CaptureFailure>> capture_file_entry(
    ProjectSource source, std::string_view specification_path, std::string entry_name,
    const ShippedLayerSets& layer_sets, const std::optional<SuppliedParent>& parent);

}  // namespace quelt

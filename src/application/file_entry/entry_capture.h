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

#include "application/file_entry/file_entry.h"

namespace quelt {

struct CapturedEntry {
  std::string entry_name;
  ProjectSource source;
  std::shared_ptr<const LoadedSpecification> specification;
  std::vector<InputProducer> input_producers;
};

// `parent` is the text of a parent path, when the entry is a fragment.
std::expected<CapturedEntry, std::unique_ptr<CaptureFailure>> capture_file_entry(
    ProjectSource source, std::string_view specification_path, std::string entry_name,
    const ShippedLayerSets& layer_sets, std::optional<std::string_view> parent);

}  // namespace quelt

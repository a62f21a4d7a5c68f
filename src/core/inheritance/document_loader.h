// The loader of one specification file preparation and the preparations
// nested in it: it locates the documents a chain names, reads them through
// the reference that located them, and keeps one slot for the resource
// diagnostic of a parent reference that failed, which the caller reports
// when the preparation fails.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/inheritance/layer_loader_port.h"
#include "core/resource/resource_error.h"

namespace quelt {

class DocumentLoader final : public LayerLoader {
 public:
  explicit DocumentLoader(DocumentResolver& resolver) : resolver_(resolver) {}

  std::expected<LayerLocation, LoaderFault> locate_document(
      const LayerReference& reference) override;
  std::expected<SharedBytes, LoaderFault> load_document(const LayerReference& reference) override;
  std::expected<DecodedLayer, SharedDecodeFault> decode_layer(std::string_view text) override;

  // The resource diagnostic of the last parent reference that failed with a
  // resource problem, or nothing.
  const std::optional<Diagnostic>& fault_slot() const noexcept { return fault_slot_; }
  void set_fault_slot(std::optional<Diagnostic> diagnostic) { fault_slot_ = std::move(diagnostic); }

  // The declared references (declaring layer, written text) that located
  // each name, in first-seen order.
  const std::map<std::string, std::vector<std::pair<std::string, std::string>>, std::less<>>&
  references() const noexcept {
    return references_;
  }

 private:
  void record_parent_fault(const LoaderFault& fault, const std::string& declaring,
                           const std::string& text);

  DocumentResolver& resolver_;
  std::optional<Diagnostic> fault_slot_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>, std::less<>> references_;
  std::map<std::string, std::string, std::less<>> root_paths_;
};

// The resource problem a fault reports, when it is one (kinds 2 to 8, and a
// budget that names its limit).
std::optional<ResourceError> resource_error_of(const ReferenceFault& fault);

// The spec path of a reference: none for the entry and the supplied parent,
// "parent", or "include[<index>]".
std::optional<std::string> reference_label(ReferenceKind kind, std::uint64_t index);

// The diagnostic of a resource problem at the spec path `label` of the
// declaring layer, with "path" and, above a budget fault, "source".
Diagnostic reference_resource_diagnostic(const ReferenceFault& fault, std::string_view label,
                                         std::string_view declaring, std::string_view path);

// The diagnostic at "include[<index>]".
Diagnostic resolve_include_entry(const ReferenceFault& fault, std::string_view declaring,
                                 std::uint64_t index, std::string_view text);

// The diagnostic of a resource problem with no spec path (the supplied
// parent, which no layer declares).
Diagnostic unplaced_reference_diagnostic(const ReferenceFault& fault, std::string_view path);

}  // namespace quelt
